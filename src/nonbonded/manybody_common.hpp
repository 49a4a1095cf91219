// Raw view of the state read by the many-body terms, and the loops they share: the
// group loop on the thread team with the frame-gradient scatter, the partner loop of
// a group's hydrogen-bond list, and the scans of a group's slots.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "nonbonded/localh.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_alchemy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar::mb {

// Contiguous pointers into the state, taken once per call so that no index
// arithmetic with lower bounds or bounds checks runs per pair, and the scalars the
// terms' kernels read.
struct View {
  const double* x = nullptr;  // x[3(i-1)+k]
  const int32_t* molh = nullptr;
  const int32_t* nblh = nullptr;
  const int64_t* nbfinlt = nullptr;
  const int32_t* nbfinlh = nullptr;
  const int32_t* nbfinmet = nullptr;
  const int32_t* local_molh = nullptr;
  const int32_t* molh_alc = nullptr;
  const int32_t* ntype = nullptr;
  const int32_t* matom = nullptr;
  const int32_t* neq_alc = nullptr;
  const double* ecor = nullptr;
  const double* rvwalc1 = nullptr;
  const double* dsymp = nullptr;  // dsymp[o+1..o+3]
  const int32_t* numpar_ = nullptr;
  const double* parlh_ = nullptr;
  const double* partc_ = nullptr;
  const double* rvw_ = nullptr;
  const double* coxp_ = nullptr;
  const int32_t* malch_ = nullptr;  // malch(r, k) at [(r-1) + 5k]
  const int32_t* numh = nullptr;
  const int32_t* num3tc_ = nullptr;  // set by the charge-transfer term
  double diter1 = 1.0, diter2 = 1.0;
  double rpolh = 0.0, rpolh2 = 0.0;  // Å, Å²: cut-off of the hydrogen-bond terms
  bool grad = true;                  // gradients wanted (cnograd)

  View(const double* xc, const AlchemyOptions& aopt, const RunState& run, const ForceFieldState& ff,
       const StructureState& st, const GroupState& grp, const ListState& ls, const EnergyState& en)
      : x(xc) {
    molh = grp.molh.base();
    nblh = ls.nblh.base();
    nbfinlt = ls.nbfinlt.base();
    nbfinlh = ls.nbfinlh.base();
    nbfinmet = ls.nbfinmet.base();
    local_molh = grp.local_molh.base();
    molh_alc = grp.molh_alc.base();
    ntype = st.ntype.base();
    matom = st.matom.base();
    neq_alc = st.neq_alc.base();
    ecor = st.ecor.base();
    rvwalc1 = st.rvwalc1.base();
    dsymp = &ls.dsymp(1) - 1;
    numpar_ = ff.numpar.data();
    parlh_ = ff.parlh.data();
    partc_ = ff.partc.data();
    rvw_ = ff.rvw.base();
    coxp_ = ff.coxp.base();
    malch_ = aopt.malch.data();
    numh = &grp.numh(0);
    diter1 = en.diter1_alc;
    diter2 = en.diter2_alc;
    rpolh = ff.rpolh;
    rpolh2 = ff.rpolh2;
    grad = run.cnograd;
  }
  int32_t group(int32_t i) const { return local_molh ? local_molh[i] : i; }
  int32_t numpar(int32_t a, int32_t b) const {
    if (a < 1 || b < 1 || a > max_types || b > max_types) return 0;
    return numpar_[(a - 1) + max_types * (b - 1)];
  }
  int32_t num3tc(int32_t a, int32_t b) const { return num3tc_[(a - 1) + max_types * (b - 1)]; }
  double parlh(int k, int32_t n) const { return parlh_[(k - 1) + 50 * n]; }
  double partc(int k, int32_t n) const { return partc_[(k - 1) + 50 * n]; }
  double rvw(int32_t a, int32_t b) const { return rvw_[200 * a + b]; }
  double coxp(int32_t a, int32_t b) const { return coxp_[200 * a + b]; }
  double rv(int32_t i) const { return rvwalc1 ? rvwalc1[i] : 0.0; }
  const double* pos(int32_t i) const { return x + 3 * (i - 1); }
  const double* shift(int32_t o) const { return dsymp + o + 1; }
  // Force-field type and alchemical weight of atom a heading group g. An altered atom
  // heads one group per end (its end-1 group flagged 1, its end-2 copy -1), even when
  // both ends have the same type: each group carries its own end's weight, so that
  // the two together count the term once at every coupling value.
  void type_weight(int32_t g, int32_t a, int32_t& t, double& w) const {
    const int32_t f = molh_alc ? molh_alc[g] : 0;
    if (f == 1 || f == -1) {
      const int32_t k = neq_alc[a];
      t = f == 1 ? malch_[1 + 5 * k] : malch_[2 + 5 * k];
      w = f == 1 ? diter1 : diter2;
      return;
    }
    t = ntype[a];
    w = 1.0;
  }
};

// The short pass of a two-level evaluation only removes the level-1 share from the
// level-2 gradient: its energies are not kept (the full pass holds them).
inline bool subtraction_pass(const EnergyState& en) {
  return en.cshort && en.csplit;
}

// The group a term is working on: its number, central atom, the atom's type and
// alchemical weight, and the calling thread's gradient column.
struct Group {
  int32_t g, o, type;
  double weight;
  double* col;
};

// Runs body(work, group, sums) for the groups first..last whose central atom carries
// a weight, on the thread team, each thread with its own work record make(); localh is
// prepared for the group first (list segment, central atom, weight, zero accumulators
// and count derivatives), and its frame gradient is added to the group's column when
// body returns true. Runs of groups of about equal partner counts are dealt to the
// threads as units, each with its own gradient column and sums; the columns are added
// to the thread columns and the sums to *totals in unit order: two runs give the same
// bits, whichever thread runs which unit.
template <size_t N, class Make, class Body>
void over_groups(const View& v, int32_t first, int32_t last, double* gr, int64_t lopt,
                 const std::array<double*, N>& totals, Make&& make, Body&& body) {
  const int32_t nt = team();
  const int32_t nunit = unit_count(last - first + 1, nt, units_per_thread);
  const std::vector<int32_t> runs =
      dealt_cost_bounds(first, last, nunit, [&](int32_t i) { return std::max(v.nbfinlh[v.group(i)], 0); });
  UnitColumns& units = pass_columns();
  units.shape(nunit, lopt, nt);
  UnitDealer dealer(nunit);
  std::vector<std::array<double, N>> sums(static_cast<size_t>(nunit));
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    thread_num = me;
    auto work = make();
    LocalH& l = localh;
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      double* col = units.open(u, 0, lopt, gr + me * lopt);
      std::array<double, N> acc{};
      for (int32_t i = runs[static_cast<size_t>(u)]; i < runs[static_cast<size_t>(u) + 1]; ++i) {
        const int32_t g = v.group(i);
        const int32_t o = v.molh[8 * g - 7];
        if (v.ecor[o] == 0.0) continue;
        Group grp{g, o, 0, 1.0, col};
        v.type_weight(g, o, grp.type, grp.weight);
        l.start(o, v.pos(o));
        l.coefde = l.coefre = 0.0;
        l.dalch_ni = grp.weight;
        l.ninitlh = v.nbfinlt[g] - 1;
        l.nlastlh = v.nbfinlh[g];
        if (body(work, grp, acc)) l.scatter(col);
      }
      sums[static_cast<size_t>(u)] = acc;
      units.close(u);
    }
    // Each thread adds its fixed block of rows unit by unit as the units close, with
    // no barrier first: the additions of add_into, overlapping the units' uneven ends.
    units.add_closed_into(gr, lopt);
  }
  for (int32_t u = 0; u < nunit; ++u)
    for (size_t k = 0; k < N; ++k) *totals[k] += sums[static_cast<size_t>(u)][k];
}

// Gradient of a cooperativity count over its ntot stored contacts, scaled by the
// derivative coefde of the energy by the count: contact m joins atoms molt(2m-1) and
// molt(2m) with separation valgt(4m-3..4m-1) and (dc/dr)/r in valgt(4m); the first
// atom takes +q d, the second -q d, q = coefde (dc/dr)/r.
inline void count_gradient(int32_t ntot, const int32_t* molt, const double* valgt, double coefde,
                           double* gr, double& virt) {
  for (int32_t m = 1; m <= ntot; ++m) {
    const double* d = valgt + 4 * (m - 1);
    const double q = d[3] * coefde;
    double* g1 = gr + 3 * (molt[2 * m - 2] - 1);
    double* g2 = gr + 3 * (molt[2 * m - 1] - 1);
    for (int c = 0; c < 3; ++c) {
      g1[c] += q * d[c];
      g2[c] -= q * d[c];
    }
    virt += q * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
}

// Whether a partner whose heavy atom carries no weight is visited.
enum class Masked { skip, visit };

// Partners k = first..last of the list segment after ninit (pair k at nblh(ninit + 2k),
// nblh(ninit + 2k + 1)): f(partner group, image offset, image shift, heavy atom).
template <class F>
inline void for_each_partner(const View& v, int64_t ninit, int32_t first, int32_t last, F&& f,
                             Masked masked = Masked::skip) {
  for (int32_t k = first; k <= last; ++k) {
    const int32_t j = v.nblh[ninit + 2 * k];
    const int32_t io = v.nblh[ninit + 2 * k + 1];
    const int32_t a = v.molh[8 * j - 7];
    if (masked == Masked::skip && v.ecor[a] == 0.0) continue;
    f(j, io, v.shift(io), a);
  }
}

// Slots 2..min(n + 1, 8) of group g (slot 1 holds its central atom), in order:
// f(atom) for each, until f returns false.
template <class F>
inline void for_each_slot(const View& v, int32_t g, int32_t n, F&& f) {
  const int32_t* slot = v.molh + 8 * g - 8;
  for (int32_t s = 2; s <= std::min(n + 1, 8); ++s)
    if (!f(slot[s])) break;
}

// The nh donor hydrogens of group g: its slots up to the first that is empty or
// holds no hydrogen.
template <class F>
inline void for_each_donor(const View& v, int32_t g, int32_t nh, F&& f) {
  for_each_slot(v, g, nh, [&](int32_t h) {
    if (h <= 0 || v.matom[h] != 1) return false;
    f(h);
    return true;
  });
}

// The hydrogen bonds that partner group j (heavy atom a, nh hydrogens, image shift t)
// donates to the acceptor atom o at xo, within the squared cut-off rc2:
// f(h, position of h, d = H - O, squared soft-core distance, ga) for each donor
// hydrogen h; f adds the gradient of the donor heavy atom to ga, which goes to atom a
// of the gradient column col after the scan.
template <class F>
inline void for_each_bond(const View& v, int32_t j, int32_t a, int32_t nh, const double* t, int32_t o,
                          const double* xo, double rc2, double* col, F&& f) {
  double ga[3] = {0, 0, 0};
  for_each_donor(v, j, nh, [&](int32_t h) {
    const double* xh = v.pos(h);
    const double d[3] = {xh[0] + t[0] - xo[0], xh[1] + t[1] - xo[1], xh[2] + t[2] - xo[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(o) + v.rv(h);
    if (r2 >= rc2) return;
    f(h, xh, d, r2, ga);
  });
  double* g = col + 3 * (a - 1);
  g[0] += ga[0], g[1] += ga[1], g[2] += ga[2];
}

}  // namespace quendar::mb
