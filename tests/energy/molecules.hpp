// Small molecules laid directly into a simulation record, with their bonds, the
// angles and proper torsions that follow from the bonds, impropers and water
// groups, and hand-chosen parameters; the fixture of the energy tests.
#pragma once

#include <omp.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/padding.hpp"
#include "support/energy.hpp"
#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "io/units.hpp"
#include "lists/box.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"
#include "support/list_arrays.hpp"
#include "support/record.hpp"

namespace quendar::test {

using Vec = std::array<double, 3>;

struct Mol {
  std::vector<Vec> x;
  std::vector<std::array<int, 2>> bonds;
  std::vector<std::array<int, 4>> impropers;
  std::vector<std::array<int, 3>> waters;  // O, H1, H2
};

// Which bonded terms keep their constants (the others get zero constants).
struct Terms {
  bool bond = true, angle = true, torsion = true, improper = true;
};

inline void set_threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

inline Mol butane() {
  Mol m;
  // Carbon chain with a gauche-like twist, hydrogens roughly tetrahedral, then
  // distorted so that no term sits at its minimum.
  m.x = {{0.0, 0.0, 0.0},    {1.54, 0.05, 0.0},   {2.05, 1.49, 0.1},  {3.58, 1.55, 0.6},
         {-0.38, -1.02, 0.1}, {-0.35, 0.55, 0.88}, {-0.4, 0.5, -0.9},  {1.9, -0.5, 0.86},
         {1.93, -0.45, -0.92}, {1.7, 2.0, -0.8},   {1.65, 2.02, 0.95}, {3.95, 2.57, 0.55},
         {3.9, 1.1, 1.55},   {4.0, 0.98, -0.25}};
  m.bonds = {{1, 2}, {2, 3}, {3, 4}, {1, 5}, {1, 6}, {1, 7}, {2, 8},
             {2, 9}, {3, 10}, {3, 11}, {4, 12}, {4, 13}, {4, 14}};
  return m;
}

// N-methylacetamide: C1 H3 - C2(=O3) - N4(H5) - C6 H3, with impropers on the
// carbonyl carbon and on the nitrogen.
inline Mol nma() {
  Mol m;
  m.x = {{0.0, 0.0, 0.0},     {1.52, 0.02, 0.05},  {2.1, 1.1, 0.1},   {2.2, -1.15, 0.12},
         {1.7, -2.02, 0.2},  {3.65, -1.2, 0.25},  {-0.37, 1.02, 0.1}, {-0.4, -0.5, 0.9},
         {-0.35, -0.55, -0.85}, {4.0, -0.2, 0.5},  {4.05, -1.6, -0.7}, {3.95, -1.9, 1.05}};
  m.bonds = {{1, 2}, {2, 3}, {2, 4}, {4, 5}, {4, 6}, {1, 7}, {1, 8}, {1, 9}, {6, 10}, {6, 11}, {6, 12}};
  m.impropers = {{3, 1, 2, 4}, {5, 2, 4, 6}};
  return m;
}

inline Mol water() {
  Mol m;
  // Bonds stretched unequally, angle closed below the reference.
  m.x = {{0.0, 0.0, 0.0}, {1.01, 0.03, -0.02}, {-0.2, 0.93, 0.05}};
  m.waters = {{1, 2, 3}};
  return m;
}

// Copies of a molecule side by side (for the thread tests).
inline Mol replicate(const Mol& m, int copies) {
  Mol r;
  const int n = static_cast<int>(m.x.size());
  for (int c = 0; c < copies; ++c) {
    for (Vec v : m.x) r.x.push_back({v[0] + 10.0 * c, v[1] + 0.1 * c, v[2] - 0.05 * c});
    for (auto b : m.bonds) r.bonds.push_back({b[0] + c * n, b[1] + c * n});
    for (auto t : m.impropers)
      r.impropers.push_back({t[0] + c * n, t[1] + c * n, t[2] + c * n, t[3] + c * n});
    for (auto w : m.waters) r.waters.push_back({w[0] + c * n, w[1] + c * n, w[2] + c * n});
  }
  return r;
}

inline void load(Partage& p, const Mol& m, Terms use = {}) {
  p = Partage{};
  const int n = static_cast<int>(m.x.size());
  p.nato = p.natc = p.ntot_part = n;
  p.ntot_partc = 3 * n;
  auto& g = p;
  Themes t(g);
  g.dom_nato = g.dom_natc = g.dom_ntot_part = n;
  const int L = team() * p.n_vec_length;
  p.length_optimal = static_cast<int32_t>(pad_length(3 * n, L) + L);
  for (auto* a : {&p.g_x, &p.gr, &p.gr0, &p.gr1, &p.gr2, &p.e, &p.esc, &p.p2})
    a->allocate(Range(p.length_optimal));
  p.p1.allocate(Range(-p.n_vec_length, p.length_optimal));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) p.g_x(3 * i + 1 + k) = m.x[static_cast<size_t>(i)][k];
  p.ecor.allocate(Range(n));
  p.ecor.fill(1.0);
  // What the pair lists and the domain tables read: no charges, no polarizable
  // sites, each atom its own list molecule.
  allocate_list_arrays(p, n, n);
  for (int i = 1; i <= n; ++i) p.ntype(i) = 1;
  p.cmatom.fill(1.0);
  p.qq.allocate(Range(0, n));
  // List radii of a usual force-field set-up.
  p.rpol1 = 6.0;
  p.rpol3 = 5.0;
  p.rlimg2 = 9.0;
  p.rdamp = 2.5;
  p.rclh = 0.5;
  p.rdom = 1.0;

  // Bonds, each with its own parameter entry.
  const int nb = static_cast<int>(m.bonds.size());
  p.nbond = nb;
  p.mbond.allocate(Range(2), Range(0, nb + 1));
  p.ntbond.allocate(Range(0, nb + 1));
  p.ckbond.allocate(Range(0, nb + 1));
  p.r0.allocate(Range(0, nb + 1));
  std::vector<std::vector<int>> nbr(static_cast<size_t>(n) + 1);
  p.list_stretch.allocate(Range(0, 6), Range(n));
  for (int b = 1; b <= nb; ++b) {
    const auto [i, j] = m.bonds[static_cast<size_t>(b - 1)];
    p.mbond(1, b) = i;
    p.mbond(2, b) = j;
    p.ntbond(b) = b;
    p.ckbond(b) = use.bond ? 300.0 + 7.0 * b : 0.0;
    p.r0(b) = 1.0 + 0.05 * (b % 5);
    nbr[static_cast<size_t>(i)].push_back(j);
    nbr[static_cast<size_t>(j)].push_back(i);
    for (int a : {i, j}) p.list_stretch(++p.list_stretch(0, a), a) = b;
  }
  // Angles i-j-k for every pair of neighbours of j.
  std::vector<std::array<int, 3>> ang;
  for (int j = 1; j <= n; ++j) {
    const auto& v = nbr[static_cast<size_t>(j)];
    for (size_t a = 0; a < v.size(); ++a)
      for (size_t c = a + 1; c < v.size(); ++c) ang.push_back({v[a], j, v[c]});
  }
  const int na = static_cast<int>(ang.size());
  p.nang = na;
  p.mangle.allocate(Range(3), Range(0, na + 1));
  p.ntangle.allocate(Range(0, na + 1));
  p.ckang.allocate(Range(0, na + 1));
  p.theta0.allocate(Range(0, na + 1));
  for (int a = 1; a <= na; ++a) {
    for (int r = 1; r <= 3; ++r) p.mangle(r, a) = ang[static_cast<size_t>(a - 1)][r - 1];
    p.ntangle(a) = a;
    p.ckang(a) = use.angle ? 40.0 + a : 0.0;
    p.theta0(a) = 1.85 + 0.01 * (a % 7);
  }
  // Proper torsions i-j-k-l along every bond j-k, then the impropers.
  std::vector<std::array<int, 4>> tor;
  for (auto [j, k] : m.bonds)
    for (int i : nbr[static_cast<size_t>(j)])
      for (int l : nbr[static_cast<size_t>(k)])
        if (i != k && l != j && i != l) tor.push_back({i, j, k, l});
  const int np = static_cast<int>(tor.size());
  for (auto t : m.impropers) tor.push_back(t);
  const int nt = static_cast<int>(tor.size());
  p.ntor(1) = np;
  p.ntor(2) = p.ntor(3) = p.ntor(4) = nt;
  p.mtor.allocate(Range(4), Range(0, nt + 1));
  p.nttor.allocate(Range(0, 3 * nt));
  // Entries: 1-3 the cosine terms of a proper torsion, 4-6 the three improper slots.
  p.vtor.allocate(Range(0, 3), Range(0, 6));
  const double e[7][3] = {{0, 0, 0},     {1.2, 3.0, 0.0},   {0.5, 1.0, M_PI}, {0.3, 2.0, 0.0},
                          {20.0, 0.0, 0.2}, {2.0, 3.0, 0.5}, {1.5, 2.0, 0.0}};
  for (int k = 0; k <= 6; ++k)
    for (int r = 1; r <= 3; ++r) p.vtor(r, k) = e[k][r - 1];
  for (int t = 1; t <= nt; ++t) {
    for (int r = 1; r <= 4; ++r) p.mtor(r, t) = tor[static_cast<size_t>(t - 1)][r - 1];
    const bool proper = t <= np;
    const bool on = proper ? use.torsion : use.improper;
    for (int s = 1; s <= 3; ++s) p.nttor(3 * t - 3 + s) = on ? (proper ? s : 3 + s) : 0;
  }
  p.list_torsion_0.allocate(Range(0, 50), Range(n));
  for (int t = 1; t <= np; ++t)
    for (int r : {1, 4}) {
      const int a = p.mtor(r, t);
      p.list_torsion_0(++p.list_torsion_0(0, a), a) = t;
    }
  // Water groups.
  const int nw = static_cast<int>(m.waters.size());
  p.molh.allocate(Range(8 * std::max(1, nw)));
  p.molh_alc.allocate(Range(std::max(1, nw)));
  p.nwi = 1;
  p.nwf = nw;
  for (int w = 1; w <= nw; ++w)
    for (int s = 0; s < 3; ++s) p.molh(8 * w - 7 + s) = m.waters[static_cast<size_t>(w - 1)][s];
  p.call_water = nb == 0 && nw > 0;
  p.cmodlh = "tippp";
  p.st2 = 450.0;
  p.st3 = -2.1;
  p.st5 = 0.8;
  p.st8 = 0.3;
  p.sb = 40.0;
  p.sb1 = 60.0;
  p.sb2 = 25.0;
  reset_water_reference(p);
  reordering_bond_angle_imp_omp(t.st, t.st, t.top);
  defmur(BoxView(Themes(p)), p.g_x);  // isolated box and cell grids, as the structure set-up does
  p.cfirst = true;
}

// Complete energy of the coordinates in the record (through the entry point).
inline double energy(Partage& p) {
  double etot = 0.0;
  etot = fresh_energy(p, p.g_x, p.gr);
  return etot;
}

// N-methylacetamide with induced dipoles on every atom: field charges (no Coulomb
// charges), polarizabilities, damping, the 1-2 and 1-3 partners left out of the
// dipole-dipole field and each atom's own charge out of its field.
inline void polarize(Partage& p, bool two_level) {
  auto& g = p;
  const int n = p.nato;
  const double q[12] = {-0.27, 0.51, -0.51, -0.47, 0.31, -0.11, 0.09, 0.09, 0.09, 0.09, 0.09, 0.09};
  const double a[12] = {1.2, 0.9, 0.8, 1.0, 0.3, 1.1, 0.25, 0.25, 0.25, 0.3, 0.3, 0.3};
  for (auto* v : {&p.qe, &p.agroup, &p.rvwalc1, &p.rvwalc2}) v->allocate(Range(0, n + 1));
  for (auto* v : {&p.e2, &p.p2c, &p.prec}) v->allocate(Range(p.length_optimal));
  p.p1c.allocate(Range(-p.n_vec_length, p.length_optimal));
  for (auto* v : {&p.xe_full, &p.ye_full, &p.ze_full, &p.qe_full, &p.rvwalc1_full}) v->allocate(Range(n + 4));
  p.naexce.allocate(Range(0, 50), Range(n));
  for (int i = 1; i <= n; ++i) {
    p.qe(i) = q[i - 1];
    p.agroup(i) = a[i - 1];
    p.ntype(i) = i == 5 || i >= 7 ? 2 : 1;  // hydrogens type 2
    p.nmpol(i) = p.nepol(i) = 1;
    p.npera(i) = p.npere(i) = 1;
    p.natpol(i) = p.natpol_inv(i) = p.natet(i) = i;
    p.naexce(1, i) = p.naexce_abs(1, i) = i;
    p.nmexce(i) = 1;
  }
  // Dipole-dipole exclusions: bonded and angle partners, listed under both atoms.
  auto exclude = [&](int i, int j) {
    for (int k = 1; k <= p.nmexca(i); ++k)
      if (p.naexca(k, i) == j) return;
    p.naexca(++p.nmexca(i), i) = j;
    p.naexcv(++p.nmexcv(i), i) = j;
  };
  for (int b = 1; b <= p.nbond; ++b) {
    exclude(p.mbond(1, b), p.mbond(2, b));
    exclude(p.mbond(2, b), p.mbond(1, b));
  }
  for (int k = 1; k <= p.nang; ++k) {
    exclude(p.mangle(1, k), p.mangle(3, k));
    exclude(p.mangle(3, k), p.mangle(1, k));
  }
  p.nnate = p.nagroua = p.nagrou1 = p.nagrou2 = p.nagrouc = p.dom_nagroua = p.dom_nagrouc = n;
  g.dom_nagrou1 = g.dom_nagrou2 = n;
  p.dmumax(1) = 0.8;
  p.dmumax(2) = 0.3;
  p.adamp(201) = 0.35;
  p.adamp(202) = p.adamp(401) = 0.3;
  p.adamp(402) = 0.25;
  p.rmind = p.rdamp - 0.5;
  p.dlims = 2.0;
  p.modlong = LongRange::all_pairs;
  p.nitermu = 500;
  p.nconmu = 10;
  p.nconmax = 2;
  p.rpol2 = 6.0;
  p.rswap = 2.0;
  p.length_block = 100000;
  p.clim1 = two_level;
}

// Runs f, which must end in an error stop with status 1, and returns what it printed
// on the listing.
template <class F>
std::string stop_listing(F f) {
  std::ostringstream out;
  io::set_listing(&out);
  try {
    f();
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& s) {
    EXPECT_EQ(s.status, 1);
  }
  io::set_listing(nullptr);
  return out.str();
}

// The fixture of the energy tests: one record, one thread unless a test asks for more
// (and one thread again after it).
class MoleculeTest : public ::testing::Test {
 protected:
  void SetUp() override { set_threads(1); }
  void TearDown() override { set_threads(1); }
  void load(const Mol& m, Terms use = {}) { test::load(st, m, use); }
  double energy() { return test::energy(st); }
  Partage& st = test_record();
};

}  // namespace quendar::test
