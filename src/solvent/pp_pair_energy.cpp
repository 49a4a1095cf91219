/*
 * Adds up the energy, virial and gradient of the pseudo-particle solvent acting on itself: a
 * switched 12-3 pair law plus terms quadratic in each particle's first- and second-shell
 * occupations. enesol and enesol2 pick a mode and run does the single pass. The occupations surfm1
 * and surfm2 are only read, so they must be complete before the call. Each pair is met from both
 * ends, so a thread writes the gradient of its own particle alone and the pair sums are halved at
 * the end.
 */
#include "solvent/pp_pair_energy.hpp"

#include <algorithm>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/timers.hpp"
#include "solvent/common.hpp"

namespace quendar {

namespace {

using solvent::dswitch;
using solvent::quintic;

// full gives everything in one gradient, short_only just the short-range gradient, and two splits
// the gradient between gr1 and gr2.
enum class Mode { full, short_only, two };

struct Law {
  double rvdws, evdws, gevdws, smeso1, smeso2, rmes2;
  double drlims, drlims1, dlim1, dlim2;
  // E(r) and E'(r) of the 12-3 law for a = rvdws/r, rho = 1/r.
  void eval(double rho, double r, double& e, double& de) const {
    // At r = rvdws a is 1, which gives E = -3 evdws and a zero slope; the switches start from this
    // distance.
    const double a = rvdws * rho, a3 = a * a * a, a12 = a3 * a3 * a3 * a3;
    e = evdws * (a12 - 4.0 * a3);
    de = gevdws * (a12 - a3) / r;
  }
};

void run(Mode mode, const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
         const ListState& ls, const SolventState& sv, const double* x, double& esol, double& virt, double* gr1,
         double* gr2) {
  ScopedTimer tm(Timer::enesol);
  Law L{};
  L.rvdws = ff.rvw(20100);
  L.evdws = ff.coxp(20100);
  L.gevdws = -12.0 * L.evdws;
  L.smeso1 = ff.cmes(3);
  L.smeso2 = ff.cmes(6);
  L.rmes2 = std::min(ff.rlsat, ff.cmes(17));
  // The argument order matters: std::min returns its first argument when the second is NaN, so an
  // unset rpol1 leaves r1sol.
  const double rshort = std::min(ff.r1sol, eopt.rpol1);
  const double rlims = mode == Mode::short_only ? rshort : ff.rlsat;
  const double rmes1 = std::min(ff.cmes(2), rlims);
  // Reciprocal widths turn r into a switch argument: with rvdws 3 and rlims 12, r = 7.5 gives 0.5.
  L.drlims = 1.0 / (rlims - L.rvdws);
  L.drlims1 = 1.0 / (rshort - L.rvdws);
  L.dlim1 = 1.0 / (rmes1 - L.rvdws);
  L.dlim2 = 1.0 / (ff.rlsat - L.rmes2);
  // The energy scale of the solvent multiplies its energy, gradient and virial alike.
  const double scale = st.ecor(st.natc);
  const double* ds = &ls.dsymp(1) - 1;
  const double* s1v = sv.surfm1.base();
  const double* s2v = sv.surfm2.base();
  const int32_t nt = team();
  // Each particle's sums kept apart and added in particle order: the same bits on any
  // team.
  const size_t npp = static_cast<size_t>(std::max(st.natc - st.nato, 0));
  std::vector<double> As(npp, 0.0), Bs(As), Ws(As);
#pragma omp parallel num_threads(nt)
  {
    std::vector<double> keep;
    // Blocks of particles, as the solute-solvent pass shares its units: each thread
    // reads the occupations it wrote there.
#pragma omp for schedule(static)
    for (int32_t k = st.nato + 1; k <= st.natc; ++k) {
      const int32_t i = st.natvdw(k);
      double A = 0.0, B = 0.0, W = 0.0;
      const double s1 = s1v[i], s2 = s2v[i];
      const int64_t s = ls.nlimitv_pp_index(i);
      const int32_t n1 = ls.nlimitv_pp(1, i), n2 = ls.nlimitv_pp(2, i), n3 = ls.nlimitv_pp(3, i);
      double G[3] = {0, 0, 0}, Gs[3] = {0, 0, 0};
      // Fetches pair m, stored as a particle and an image offset, and returns the vector from the
      // shifted image of j to i.
      auto pair = [&](int32_t m, double d[3], double& r2, int32_t& j) {
        j = ls.nbvdw_pp(s + 2 * m);
        const int32_t o = ls.nbvdw_pp(s + 2 * m + 1);
        r2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          d[a] = x[3 * i - 3 + a] - (x[3 * j - 3 + a] + ds[o + 1 + a]);
          r2 += d[a] * d[a];
        }
      };
      if (mode == Mode::short_only) {
        for (int32_t m = 0; m < n2; ++m) {
          double d[3], r2;
          int32_t j;
          pair(m, d, r2, j);
          const double rho = frsqrt(r2), r = r2 * rho;
          double e, de, sw, dsw, s1w, ds1;
          L.eval(rho, r, e, de);
          quintic((r - L.rvdws) * L.drlims, sw, dsw);
          quintic((r - L.rvdws) * L.dlim1, s1w, ds1);
          // g is dE/dr divided by r, ready to multiply d. Moving one pair changes both occupations
          // alike, hence the sum s1 + s1v[j] from the derivative of the two squares.
          const double g = dswitch(ds1, L.dlim1) * (s1 + s1v[j]) * 2.0 * L.smeso1 * rho + (dswitch(dsw, L.drlims) * e + de * sw) * rho;
          for (int a = 0; a < 3; ++a) G[a] += g * d[a];
        }
        for (int a = 0; a < 3; ++a) gr1[3 * i - 3 + a] += scale * G[a];
        continue;
      }
      // Belongs to the particle itself and enters once, so it is summed apart from the pair
      // energy.
      A += L.smeso1 * s1 * s1 + L.smeso2 * s2 * s2;
      const int32_t ninner = mode == Mode::two ? n2 : n1;
      for (int32_t m = 0; m < n3; ++m) {
        double d[3], r2;
        int32_t j;
        pair(m, d, r2, j);
        const double rho = frsqrt(r2), r = r2 * rho;
        double e, de, sw, dsw, s2w, ds2;
        L.eval(rho, r, e, de);
        quintic((r - L.rvdws) * L.drlims, sw, dsw);
        B += e * sw;
        quintic((r - L.rmes2) * L.dlim2, s2w, ds2);
        // The second-shell weight changes only between rmes2 and rlsat.
        const double g2 = dswitch(ds2, L.dlim2) * (s2 + s2v[j]) * 2.0 * L.smeso2 * rho;
        const double g = (dswitch(dsw, L.drlims) * e + de * sw) * rho + g2;
        for (int a = 0; a < 3; ++a) G[a] += g * d[a];
        // r2 * g equals r dE/dr, the pair's virial contribution.
        W += r2 * g;
        // Relies on the list holding the near pairs first; those past ninner have no first-shell
        // part.
        if (m >= ninner) continue;
        // First-shell surface term (and, for two levels, the short pair law).
        if (mode == Mode::two) {
          double s1w, ds1;
          quintic((r - L.rvdws) * L.drlims1, s1w, ds1);
          const double gs = (de * s1w + dswitch(ds1, L.drlims1) * e) * rho;
          for (int a = 0; a < 3; ++a) Gs[a] += gs * d[a];
        }
        if (r > L.rvdws) {
          double s1w, ds1;
          quintic((r - L.rvdws) * L.dlim1, s1w, ds1);
          const double h = dswitch(ds1, L.dlim1) * rho;
          const double g1 = 2.0 * L.smeso1 * (s1 + s1v[j]) * h;
          // The first-shell weight enters the second-shell occupation with a minus sign: what a
          // neighbour adds to the first shell it takes from the second.
          const double gb = g1 - 2.0 * L.smeso2 * (s2 + s2v[j]) * h;
          for (int a = 0; a < 3; ++a) {
            // The smeso2 part is left out of Gs and so ends up in gr2.
            if (mode == Mode::two) Gs[a] += g1 * d[a];
            G[a] += gb * d[a];
          }
          W += r2 * gb;
        }
      }
      for (int a = 0; a < 3; ++a) {
        if (mode == Mode::two) {
          gr1[3 * i - 3 + a] += scale * Gs[a];
          // gr2 takes the remainder, so the two add up to the full gradient: G = 5 and Gs = 3 give
          // 3 and 2.
          gr2[3 * i - 3 + a] += scale * (G[a] - Gs[a]);
        } else {
          gr1[3 * i - 3 + a] += scale * G[a];
        }
      }
      const size_t p = static_cast<size_t>(k - st.nato - 1);
      As[p] = A;
      Bs[p] = B;
      Ws[p] = W;
    }
  }
  // esol and virt stay untouched in this mode.
  if (mode == Mode::short_only) return;
  double A = 0.0, B = 0.0, W = 0.0;
  for (size_t p = 0; p < npp; ++p) {
    A += As[p];
    B += Bs[p];
    W += Ws[p];
  }
  // Two particles with a pair energy of -0.4 give B = -0.8, and the half restores -0.4; A is not
  // doubled.
  esol += scale * (0.5 * B + A);
  virt += scale * 0.5 * W;
}

}  // namespace

void enesol(const EnergyOptions& eopt, const RunState& run_state, const ForceFieldState& ff, const StructureState& st,
            const ListState& ls, const SolventState& sv, const double* x, double& esol, double& virt, double* gr) {
  if (run_state.cnosol || !(st.nato + 1 < st.natc)) return;
  // With clim1 set, the caller gets a gradient but no energy or virial. gr2 can be null because
  // only the two-level mode writes it.
  run(eopt.clim1 ? Mode::short_only : Mode::full, eopt, ff, st, ls, sv, x, esol, virt, gr, nullptr);
}

void enesol2(const EnergyOptions& eopt, const RunState& run_state, const ForceFieldState& ff, const StructureState& st,
             const ListState& ls, const SolventState& sv, const double* x, double& esol, double& virt, double* gr1,
             double* gr2) {
  if (run_state.cnosol || st.natc == st.nato) return;
  run(Mode::two, eopt, ff, st, ls, sv, x, esol, virt, gr1, gr2);
}

}  // namespace quendar
