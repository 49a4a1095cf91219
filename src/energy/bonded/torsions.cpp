// Proper torsions: a cosine series of up to three terms per dihedral on the medium
// level, with the accelerated-dynamics boost of the torsional energy and the
// alchemical torsion terms of the other end state.
#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/bonded/dihedral.hpp"
#include "energy/gradient_buffers.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Words per proper torsion in the store between the two passes: its energy and the
// gradient of atoms a, b, d (x, y, z each), so that the dihedrals are computed once
// whatever the boost scale turns out to be.
constexpr int kStore = 10;

// Energy and d/dcos(phi) of the series for torsion column t with entries e[0..2];
// `kscale` multiplies every amplitude.
void series(const double* x, const int32_t* mtor, const double* vtor, int32_t t,
            const int32_t e[3], double kscale, double& energy, double ga[3], double gb[3],
            double gd[3]) {
  const int32_t* a4 = mtor + 4 * t;
  Dihedral h;
  dihedral_setup(x + 3 * (a4[0] - 1), x + 3 * (a4[1] - 1), x + 3 * (a4[2] - 1),
                 x + 3 * (a4[3] - 1), h);
  constexpr double pi = constants::pi;
  double co = h.co, phi, sn = 0.0;
  bool small = false;
  if (co > 1.0 || std::isnan(co)) {
    co = 1.0;
    phi = 0.0;
    small = true;
  } else if (co < -1.0) {
    co = -1.0;
    phi = pi;
    sn = sin_pi;
  } else {
    phi = std::acos(co);
    small = phi < tiny_sp;
    sn = std::sin(phi);
  }
  energy = 0.0;
  double G = 0.0;
  for (int j = 0; j < 3; ++j) {
    const double* v = vtor + 4 * e[j];
    const double K = kscale * v[1], n = v[2], delta = v[3];
    energy += K * (1.0 + std::cos(n * phi - delta));
    if (small)
      G += K * n * n * std::cos(delta) * (1.0 - n * n * phi * phi / 6.0) / (1.0 - phi * phi / 6.0);
    else
      G += K * n * std::sin(n * phi - delta) / sn;
  }
  dihedral_dcos(h, co, ga, gb, gd);
  for (int k = 0; k < 3; ++k) {
    ga[k] *= G;
    gb[k] *= G;
    gd[k] *= G;
  }
}

}  // namespace

void enervt(const AccelOptions& amdopt, const AlchemyOptions& aopt, const Topology& top, const StructureState& st,
            const BondedParameters& bp, EnergyState& en, const double* x, double& et, double* gr) {
  const int32_t ntp = top.ntor(1);
  int32_t ndebut_alc = 0, nlast_alc = -1;
  if (aopt.calch && en.calch_tor) {
    const int32_t h = std::max({top.ntor(1), top.ntor(2), top.ntor(3), top.ntor(4)}) + 1;
    ndebut_alc = st.mtor(1, h);
    nlast_alc = st.mtor(2, h);
  }
  if (!en.calch_tor && ntp < 1) return;
  const int32_t* mtor = st.mtor.data() - 4 * st.mtor.lbound(2);
  const double* vtor = bp.vtor.data() - bp.vtor.lbound(1) - 4 * bp.vtor.lbound(2);
  const int32_t* nttor = bp.nttor.base();
  const double* ecor = st.ecor.base();
  const int64_t lopt = st.length_optimal;

  if (ntp >= 1) {
    std::vector<double>& store = en.torsion_store;
    if (store.size() < static_cast<size_t>(ntp) * kStore)
      store.resize(static_cast<size_t>(ntp) * kStore);
    double* buf = store.data();
    const int32_t nt = team();
    double scale = 1.0;
    // The torsions run in units cut for the work alone, each scattering into a column
    // of its own, and the columns go into the team's first column in unit order: the
    // same bits on any team, one thread included (it runs the units in unit order).
    // Without the boost a unit forms and scatters its torsions in one go; the
    // boost scales every gradient by a factor of the total energy, so that the torsions
    // are formed first, summed, and scattered after.
    const bool boost = amdopt.camd_tor;
    const int32_t nunit = unit_count(ntp, nt, units_per_thread);
    const bool after = 12 * int64_t{ntp} <= few_kept;  // few rows: added after the region
    UnitColumns& units = pass_columns();
    units.shape(nunit, lopt, nt);
    UnitDealer dealer(nunit);
    auto form = [&](int64_t t) {
      const int32_t e[3] = {nttor[3 * t - 2], nttor[3 * t - 1], nttor[3 * t]};
      double* s = buf + (t - 1) * kStore;
      double e_t;
      series(x, mtor, vtor, static_cast<int32_t>(t), e, 1.0, e_t, s + 1, s + 4, s + 7);
      const int32_t* a4 = mtor + 4 * t;
      s[0] = e_t * ecor[a4[0]] * ecor[a4[3]];
    };
    // Torsion energies summed in torsion order: the same for every thread count.
    auto total = [&] {
      double e = 0.0;
      for (int32_t t = 1; t <= ntp; ++t) e += buf[(t - 1) * kStore];
      if (amdopt.camd_tor && e < amdopt.ecut_amd_tor) {
        const double dv = amdopt.ecut_amd_tor - e;
        const double f = dv / (amdopt.alpha_amd_tor + dv);
        en.vamd_tor = dv * f;
        e += en.vamd_tor;
        scale = (f - 2.0) * f + 1.0;
      }
      et += e;
    };
#pragma omp parallel num_threads(nt)
    {
      if (boost) {
        int64_t first, last;
        thread_block(ntp, omp_get_num_threads(), omp_get_thread_num(), first, last);
        for (int64_t t = first; t <= last; ++t) form(t);
#pragma omp barrier
#pragma omp single
        total();
      }
      for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
        const Run r = even_run(ntp, nunit, u);
        double* g = units.open(u, 0, lopt, gr);
        int64_t lo = lopt, hi = 0;  // the rows the unit writes
        for (int32_t t = r.i0; t <= r.i1; ++t) {
          if (!boost) form(t);
          const double* s = buf + (t - 1) * kStore;
          const int32_t* a4 = mtor + 4 * t;
          for (int k = 0; k < 4; ++k) {
            lo = std::min<int64_t>(lo, 3 * static_cast<int64_t>(a4[k]) - 3);
            hi = std::max<int64_t>(hi, 3 * static_cast<int64_t>(a4[k]));
          }
          dihedral_scatter(g, a4, scale, s + 1, s + 4, s + 7);
        }
        units.close(u, lo, std::max(lo, hi));
      }
      if (!after) units.add_into(gr, 0, lopt);
    }
    if (!boost) total();
    if (after) units.add_after(gr);
  }

  if (en.calch_tor) {
    // Terms of the other end state, weighted by its coupling weight; neither boosted
    // nor scaled.
    double* g = gr + thread_num * lopt;
    // Pairs of columns (c, c+1) from the first to the last pair: the end-2 entries are
    // in the second column of each pair.
    for (int32_t col = ndebut_alc + 1; col <= nlast_alc + 1; col += 2) {
      const int32_t t = st.mtor(1, col);
      const int32_t e[3] = {st.mtor(2, col), st.mtor(3, col), st.mtor(4, col)};
      double e_t, ga[3], gb[3], gd[3];
      series(x, mtor, vtor, t, e, en.diter2_alc, e_t, ga, gb, gd);
      et += e_t;
      dihedral_scatter(g, mtor + 4 * t, 1.0, ga, gb, gd);
    }
  }
}

}  // namespace quendar
