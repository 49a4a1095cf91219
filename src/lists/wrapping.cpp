/*
 * Re-centres the system and brings atoms and pseudo-particles back towards their periodic boxes,
 * changing x in place. pcor picks the route: periodic_box when cbox is set, otherwise solvent_box
 * when cboxs is set and there are particles beyond the atoms. Both settle their reference while
 * run.cfirst is set and keep the decision in ls, so later calls depend on that first one.
 * Pseudo-particles are folded one by one, but atoms move only in groups that share a shift, which
 * leaves the distances inside a molecule unchanged.
 */
#include "lists/wrapping.hpp"

#include <cmath>
#include <cstdint>

#include "base/parallel.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// Whole box edges to remove from a centre at c: the nearest integer of c/L, so that
// every centre ends inside [-L/2, L/2].
double shift_of(double c, double L) { return L > 0.0 ? std::round(c / L) : 0.0; }

// With an edge of 30 a coordinate of 40 gives round(1.33) = 1 and becomes 10. An edge of zero or
// less leaves the coordinate as it is.
void fold(double* p, const double L[3]) {
  for (int32_t j = 0; j < 3; ++j) p[j] -= shift_of(p[j], L[j]) * L[j];
}

void periodic_box(const EnergyOptions& eopt, const ConstraintOptions& copt, const RestraintTables& rt,
                  const RunState& run, const StructureState& st, const Topology& top, ListState& ls, double* x) {
  if (run.cfirst) {
    ls.ninit_1 = ls.nfin_1 = ls.ninit_2 = ls.nfin_2 = 0;
    molecule_tied(copt, rt, top, ls.ctest_mol, ls.ninit_1, ls.nfin_1, ls.ninit_2, ls.nfin_2);
    ls.ctest_large = false;
    if (!ls.ctest_mol) {
      // Without tied molecules a positive ninit_1 is read as a molecule number, not as a position
      // in molec as in the tied case below.
      if (ls.ninit_1 > 0) {
        ls.ctest_large = true;
        ls.largest_mol = ls.ninit_1;
      } else {
        largest_molecule(top, ls.largest_mol, ls.ctest_large);
      }
    }
  }
  const int32_t nato = st.nato;
  double G[3] = {0, 0, 0}, f[3] = {1, 1, 1};
  bool shift = false;
  // Adds coordinates to acc and returns the count; the caller divides. Two ranges can thus share
  // one mean, and an empty range (b = a - 1) adds nothing and returns 0.
  auto mean = [&](int32_t a, int32_t b, double* acc) {
    for (int32_t k = a; k <= b; ++k) {
      const int32_t i = top.molec(k);
      for (int32_t j = 0; j < 3; ++j) acc[j] += x[3 * i - 3 + j];
    }
    return b - a + 1;
  };
  if (ls.ctest_mol) {
    const int32_t n = mean(ls.ninit_1, ls.nfin_1, G) + mean(ls.ninit_2, ls.nfin_2, G);
    for (double& g : G) g /= n;
    // With n = 0 the division has left G unusable; shift stays false, and G is read only where
    // shift is true.
    shift = n > 0;
  } else if (ls.ctest_large && ls.largest_mol >= 1) {
    const int32_t m = ls.largest_mol;
    const int32_t n = mean(top.nmolec(m - 1) + 1, top.nmolec(m), G);
    for (double& g : G) g /= n;
    // Only the largest-molecule reference is scaled axis by axis: a factor of 0 leaves that axis
    // where it is, 1 centres it fully. Tied molecules keep f = 1.
    for (int32_t j = 0; j < 3; ++j) f[j] = eopt.reset_coor_cbox(j + 1);
    shift = n > 0;
  }
  if (shift) {
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t n = 1; n <= nato; ++n) {
      const int32_t i = st.natvdw(n);
      for (int32_t j = 0; j < 3; ++j) x[3 * i - 3 + j] -= G[j] * f[j];
    }
  }
  const double L[3] = {st.dlx, st.dly, st.dlz};
  // The pseudo-particles go with the re-centred atoms, so that their places relative to
  // the solute stay what they were, and are folded into their boxes: each interacts with
  // the atoms and the other particles through its lists' periodic images.
  if (st.natc > nato || (eopt.npart_level >= 1 && !st.cmod_partp)) {
    const double s[3] = {shift ? G[0] * f[0] : 0.0, shift ? G[1] * f[1] : 0.0, shift ? G[2] * f[2] : 0.0};
    auto move = [&](int32_t n, const double box[3]) {
      double* q = x + 3 * st.natvdw(n) - 3;
      for (int32_t j = 0; j < 3; ++j) q[j] -= s[j];
      fold(q, box);
    };
    for (int32_t n = nato + 1; n <= st.natc; ++n) move(n, L);
    if (!st.cmod_partp)
      for (int32_t l = 1; l <= eopt.npart_level; ++l) {
        // Each level has its own three edges in dbox_level, so its particles are folded into that
        // box and not into the atoms' box.
        const double Ll[3] = {st.dbox_level(3 * l - 2), st.dbox_level(3 * l - 1), st.dbox_level(3 * l)};
        for (int32_t n = st.npart_tot(l - 1) + 1; n <= st.npart_tot(l); ++n) move(n, Ll);
      }
  }
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    double c[3] = {0, 0, 0};
    const int32_t n = mean(top.nmolec(m - 1) + 1, top.nmolec(m), c);
    if (n < 1) continue;
    double k[3];
    // The centre is taken from the coordinates after re-centring, and the whole molecule moves by
    // the same number of edges; folding its atoms singly would tear a molecule that lies across a
    // face.
    for (int32_t j = 0; j < 3; ++j) k[j] = shift_of(c[j] / n, L[j]);
    if (std::fabs(k[0]) + std::fabs(k[1]) + std::fabs(k[2]) < 1.0) continue;
    for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q) {
      const int32_t i = top.molec(q);
      for (int32_t j = 0; j < 3; ++j) x[3 * i - 3 + j] -= k[j] * L[j];
    }
  }
}

void solvent_box(const EnergyOptions& eopt, const ConstraintOptions& copt, const RestraintTables& rt,
                 const RunState& run, const StructureState& st, ListState& ls, const GlobalVars& dom, double* x) {
  if (run.cfirst) {
    ls.c_constrain = false;
    if (copt.cftor)
      for (int32_t k = 1; k <= copt.mctorf; ++k)
        if (rt.nctor(0, k) == 1) ls.c_constrain = true;
  }
  const double L[3] = {st.dlx, st.dly, st.dlz};
  // Counts in dom replace the structure's own when they are positive; zero means the full range.
  const int32_t dom_nato = dom.dom_nato > 0 ? dom.dom_nato : st.nato;
  const int32_t dom_natc = dom.dom_natc > 0 ? dom.dom_natc : st.natc;
  double G[3] = {0, 0, 0};
  if (st.nato == 0) {
    for (int32_t n = 1; n <= dom_natc; ++n) fold(x + 3 * st.natvdw(n) - 3, L);
  } else {
    double mt = 0.0;
    for (int32_t n = 1; n <= dom_nato; ++n) {
      const int32_t i = st.natvdw(n);
      mt += st.cmatom(i);
      for (int32_t j = 0; j < 3; ++j) G[j] += st.cmatom(i) * x[3 * i - 3 + j];
    }
    // G is the mass-weighted centre of the atoms; a total mass of zero gives no shift instead of a
    // division by zero.
    for (double& g : G) g = mt > 0.0 ? g / mt : 0.0;
    if (ls.c_constrain) {
      double k[3];
      // With the constraint flag set the atoms move by whole edges only, so their absolute
      // position changes by nothing but a periodic image. Otherwise their centre goes to the
      // origin.
      for (int32_t j = 0; j < 3; ++j) k[j] = shift_of(G[j], L[j]);
      if (std::fabs(k[0]) + std::fabs(k[1]) + std::fabs(k[2]) >= 1.0)
        for (int32_t n = 1; n <= dom_nato; ++n)
          for (int32_t j = 0; j < 3; ++j) x[3 * st.natvdw(n) - 3 + j] -= k[j] * L[j];
    } else {
      for (int32_t n = 1; n <= dom_nato; ++n)
        for (int32_t j = 0; j < 3; ++j) x[3 * st.natvdw(n) - 3 + j] -= G[j];
    }
    for (int32_t n = dom_nato + 1; n <= dom_natc; ++n) {
      double* p = x + 3 * st.natvdw(n) - 3;
      if (!ls.c_constrain)
        for (int32_t j = 0; j < 3; ++j) p[j] -= G[j];
      fold(p, L);
    }
  }
  if (st.cmod_partp || eopt.npart_level < 1) return;
  for (int32_t l = 1; l <= eopt.npart_level; ++l) {
    const double Ll[3] = {st.dbox_level(3 * l - 2), st.dbox_level(3 * l - 1), st.dbox_level(3 * l)};
    for (int32_t n = st.npart_tot(l - 1) + 1; n <= st.npart_tot(l); ++n) {
      double* p = x + 3 * st.natvdw(n) - 3;
      if (st.nato > 0)
        for (int32_t j = 0; j < 3; ++j) p[j] -= G[j];
      fold(p, Ll);
    }
  }
}

}  // namespace

void pcor(const EnergyOptions& eopt, const ConstraintOptions& copt, const RunState& run, const StructureState& st,
          const Topology& top, const RestraintTables& rt, ListState& ls, const GlobalVars& dom, Array<double>& x) {
  if (st.cbox) periodic_box(eopt, copt, rt, run, st, top, ls, x.base() + 1);
  else if (st.cboxs && st.natc > st.nato) solvent_box(eopt, copt, rt, run, st, ls, dom, x.base() + 1);
}

}  // namespace quendar
