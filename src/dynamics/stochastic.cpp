/*
 * Applies random momentum changes: independent Langevin kicks per particle, and pair forces
 * between listed neighbours. Both updates share the streams in ThermostatWork, seeded on first use
 * and then continued from step to step, so the order in which the updates are called decides which
 * deviates each one gets. Work is divided by noise block, not by thread, and since one thread owns
 * a block and its stream, drawing needs no locks. langevin_npt writes momenta directly, while
 * friction gathers forces first and changes the momenta at the end.
 */
#include "dynamics/stochastic.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/blocks.hpp"
#include "dynamics/random_streams.hpp"

namespace quendar {

namespace {

// Park-Miller seeds are taken modulo 2^31 - 1; a seed of zero is not allowed.
double stream_seed(int32_t step, int32_t b) {
  // Before the modulo, each (step, b) with b in 0..63 gives a different odd number: step 0 covers
  // 129 to 255 and step 1 starts at 257. Step 16777214 with b = 63 gives exactly 2^31 - 1, hence
  // remainder zero, which wellinit would answer by stopping the run; 1 is used instead. Working in
  // double avoids 32-bit overflow.
  const double s = std::fmod(2.0 * (static_cast<double>(noise_blocks) * (static_cast<double>(step) + 1.0) + b) + 1.0,
                             2147483647.0);
  return s == 0.0 ? 1.0 : s;
}

void ensure_seeded(ThermostatWork& ns, int32_t step) {
  // Once the streams exist, step is ignored here; reseeding at each step would break off the
  // sequences.
  if (ns.noise_seed_step < 0 || ns.noise.size() != static_cast<size_t>(noise_blocks)) seed_noise(ns, step);
}

// Runs body(b, lo, hi) for every noise block b of a loop over n positions, [lo, hi)
// its positions, the threads taking contiguous runs of blocks.
template <class F>
void over_noise_blocks(int64_t n, F body) {
  const int32_t nt = std::min(team_for(4 * n), noise_blocks);
#pragma omp parallel num_threads(nt)
  {
    // The team size is asked for inside the region because the runtime may grant fewer threads
    // than requested; every block must still have an owner.
    const Block tb = static_block(noise_blocks, omp_get_num_threads(), omp_get_thread_num());
    for (int64_t b = tb.lo; b < tb.hi; ++b) {
      // These bounds depend on n and b alone, which ties a position to its stream whatever the
      // team size.
      const Block pb = static_block(n, noise_blocks, static_cast<int32_t>(b));
      body(static_cast<int32_t>(b), pb.lo, pb.hi);
    }
  }
}

int32_t particle_at(const StructureState& st, int64_t n) {
  return st.natvdw.allocated() ? st.natvdw(static_cast<int32_t>(n)) : static_cast<int32_t>(n);
}

}  // namespace

void seed_noise(ThermostatWork& ns, int32_t step) {
  ns.noise.assign(static_cast<size_t>(noise_blocks), WellStream{});
  for (int32_t b = 0; b < noise_blocks; ++b) wellinit(stream_seed(step, b), ns.noise[static_cast<size_t>(b)]);
  ns.noise_seed_step = step;
}

void langevin_npt(const StructureState& st, ThermostatWork& ns, int32_t step, int32_t ninit, int32_t nfin, double* pt) {
  // An empty range returns before seeding, so it neither creates nor advances a stream.
  if (nfin < ninit) return;
  ensure_seeded(ns, step);
  const int64_t n = nfin - ninit + 1;
  const double* alpha = st.alpha_langevin.data();  // (c1, c2) of particle i at 2(i-1)
  over_noise_blocks(n, [&](int32_t b, int64_t lo, int64_t hi) {
    WellStream& ws = ns.noise[static_cast<size_t>(b)];
    for (int64_t k = lo; k < hi; ++k) {
      const int32_t i = particle_at(st, ninit + k);
      const double c1 = alpha[2 * (i - 1)], c2 = alpha[2 * (i - 1) + 1];
      double* p = pt + 3 * (i - 1);
      for (int c = 0; c < 3; ++c) {
        const double g = random_normal(ws);
        p[c] = c1 * p[c] + c2 * g;
      }
    }
  });
}

void friction(const StructureState& st, const ListState& ls, const ThermostatState& th, ThermostatWork& ns,
              int32_t step, const double* x, double* pt, double c) {
  const int64_t n = st.natc - st.nato;
  if (n <= 0) return;
  ensure_seeded(ns, step);
  constexpr double inv_range = 0.2857142857142857;  // 1/3.5 Å
  const int64_t len = 3 * static_cast<int64_t>(st.ntot_part);
  // Shifted by one so that ds[k] is dsymp(k); an offset o = 0 in the pair list then selects
  // dsymp(1) to dsymp(3).
  const double* ds = &ls.dsymp(1) - 1;
  const double amp = th.friction_amplitude, gam = th.friction_gamma_pp;
  // One accumulator per noise block's owner thread, added in thread order.
  const int32_t nt = std::min(team_for(64 * n), noise_blocks);
  std::vector<std::vector<double>> acc(static_cast<size_t>(nt));
#pragma omp parallel num_threads(nt)
  {
    const int32_t t = omp_get_thread_num();
    std::vector<double>& F = acc[static_cast<size_t>(t)];
    // Full length, because a partner j can belong to a block owned by another thread; a shared
    // array would need atomic updates.
    F.assign(static_cast<size_t>(len), 0.0);
    const Block tb = static_block(noise_blocks, omp_get_num_threads(), t);
    for (int64_t b = tb.lo; b < tb.hi; ++b) {
      WellStream& ws = ns.noise[static_cast<size_t>(b)];
      const Block pb = static_block(n, noise_blocks, static_cast<int32_t>(b));
      for (int64_t k = pb.lo; k < pb.hi; ++k) {
        const int32_t i = particle_at(st, st.nato + 1 + k);
        const double* xi = x + 3 * (i - 1);
        const double* pi = pt + 3 * (i - 1);
        const double dmi = st.dmatom(i);  // 1/m
        const int64_t s = ls.nlimitv_pp_index(i);
        const int32_t npair = ls.nlimitv_pp(3, i);
        double Ai[3] = {0.0, 0.0, 0.0};
        for (int32_t m = 0; m < npair; ++m) {
          const int32_t j = ls.nbvdw_pp(s + 2 * m), o = ls.nbvdw_pp(s + 2 * m + 1);
          const double* xj = x + 3 * (j - 1);
          const double* pj = pt + 3 * (j - 1);
          const double dmj = st.dmatom(j);
          double d[3], r2 = 0.0;
          for (int a = 0; a < 3; ++a) {
            d[a] = xi[a] - (xj[a] + ds[o + 1 + a]);
            r2 += d[a] * d[a];
          }
          // The deviate is drawn for every listed pair, inside the range or not.
          const double g = random_normal(ws);
          const double r = std::sqrt(r2);
          double w = 1.0 - r * inv_range;
          // At r = 1.75 the weight is 0.5 and from 3.5 on the pair is skipped. r = 0 is left out
          // because the division below would have no direction to give.
          if (!(w > 0.0) || r == 0.0) continue;
          double u[3], vrel = 0.0;
          for (int a = 0; a < 3; ++a) {
            u[a] = d[a] / r;
            // Relative velocity along the line of centres (momenta over masses).
            vrel += (pi[a] * dmi - pj[a] * dmj) * u[a];
          }
          const double q = vrel * w * gam;
          const double f = w * (amp * g + q);
          for (int a = 0; a < 3; ++a) {
            // The partner receives the opposite of what the particle gets, so each pair's
            // contributions to F cancel in the sum.
            F[static_cast<size_t>(3 * (j - 1) + a)] -= f * u[a];
            Ai[a] += f * u[a];
          }
        }
        for (int a = 0; a < 3; ++a) F[static_cast<size_t>(3 * (i - 1) + a)] += Ai[a];
      }
    }
  }
  // Momenta change only after all pairs are done, so every relative velocity above was computed
  // from the momenta at entry. Updating inside the pair loop would make results depend on the
  // order of the pairs.
  for (int64_t k = 0; k < n; ++k) {
    const int32_t i = particle_at(st, st.nato + 1 + k);
    for (int a = 0; a < 3; ++a) {
      const size_t e = static_cast<size_t>(3 * (i - 1) + a);
      double f = 0.0;
      for (int32_t t = 0; t < nt; ++t) f += acc[static_cast<size_t>(t)][e];
      pt[e] -= c * f;
    }
  }
}

}  // namespace quendar
