// Which pairs the fields leave out: the exclusion lists of the set-up (a bent chain
// with 1-2, 1-3 and 1-4 pairs and a water), fed to the field kernels and checked
// against direct sums over the pairs that stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "energy/plan.hpp"
#include "../structure/graph_fixture.hpp"
#include "fixture.hpp"
#include "polarization/dipole_field.hpp"
#include "structure/topology_builders.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

using Lists = std::vector<std::vector<int>>;

// Chain 1-2-3-4-5 (gauche-like, the 1-4 pair 2.75 Å apart, inside the damping range)
// and a water 6, 7, 8 near atom 3; every atom charged and polarizable.
System chain_and_water() {
  System s;
  s.atoms = {{0.0, 0.0, 0.0, -0.30, 0.9, 1}, {1.5, 0.0, 0.0, 0.25, 0.6, 2},   {2.0, 1.41, 0.0, -0.20, 0.8, 1},
             {1.2, 2.3, 0.9, 0.35, 0.7, 2},  {1.9, 3.5, 1.6, -0.10, 0.5, 1},  {4.0, 1.0, 1.5, -0.80, 1.2, 1},
             {4.6, 1.6, 1.9, 0.40, 0.3, 2},  {4.2, 0.3, 2.1, 0.40, 0.3, 2}};
  s.pmax1 = 0.8;
  s.pmax2 = 0.4;
  return s;
}

// The set-up's exclusion lists of that molecule, as sets per atom. The topology
// set-up runs on a record of its own; only its lists are kept.
void setup_lists(Lists& field, Lists& pol) {
  const auto record = std::make_unique<Partage>();
  Partage& s = *record;
  Themes t(s);
  make_graph(s, 8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}, 1);
  water_group(s, 1, 6);
  s.ntype_owat = 10;
  s.ntype_hwat = 21;
  s.ntype(6) = 10;
  s.ntype(7) = s.ntype(8) = 21;
  s.natet.allocate(Range(0, 8));
  s.nnate = 8;
  for (int32_t a = 1; a <= 8; ++a) {
    s.natet(a) = a;
    s.npere(a) = 1;
    s.npera(a) = 1;
  }
  Array<double> x(Range(1, 24));
  defang(t.aopt, t.cnt, t.arr, t.con, t.top);
  deftor(t.cnt, t.arr, t.con, t.top);
  nbat(t.eopt, t.cnt, t.arr, t.con, t.ff, t.ff, t.grp, t.top, x);
  field.assign(8, {});
  pol.assign(8, {});
  for (int32_t a = 1; a <= 8; ++a) {
    for (int32_t k = 1; k <= s.nmexce(a); ++k) field[a - 1].push_back(s.naexce_abs(k, a));
    for (int32_t k = 1; k <= s.nmexca(a); ++k) pol[a - 1].push_back(s.naexca(k, a));
  }
}

using Exclusions = PolarTest;

std::set<int> as_set(const std::vector<int>& v) { return {v.begin(), v.end()}; }

double S(double t) { return t < 0 ? 1 : (t > 1 ? 0 : 1 - 10 * t * t * t + 15 * t * t * t * t - 6 * std::pow(t, 5)); }

}  // namespace

TEST_F(Exclusions, FieldsLeaveOutExactlyTheSetUpsPairs) {
  Lists field, pol;
  setup_lists(field, pol);
  // Charge field: a chain atom loses only its own charge, a water atom the charges of
  // its molecule. Dipole field: the polarizable 1-2 and 1-3 partners; 1-4 stays.
  const Lists want_field = {{1}, {2}, {3}, {4}, {5}, {6, 7, 8}, {7, 6, 8}, {8, 6, 7}};
  const Lists want_pol = {{2, 3}, {1, 3, 4}, {1, 2, 4, 5}, {2, 3, 5}, {3, 4}, {7, 8}, {6, 8}, {6, 7}};
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(as_set(field[a]), as_set(want_field[a])) << "atom " << a + 1;
    EXPECT_EQ(as_set(pol[a]), as_set(want_pol[a])) << "atom " << a + 1;
  }

  System s = chain_and_water();
  s.field_excl = field;
  s.pol_excl = pol;
  s.r1 = 3.5;  // the polarization list's first shell covers the damping range
  load(st, s);
  threads(1);
  auto& p = st;
  Themes th(p);
  p.rswap = 1e4;  // S(s/rswap) departs from 1 by at most 2e-9 over these 5 Å
  auto x = coords(st, s);
  charged_sites(st, x.data());
  auto type_a = [&](int i, int j) { return p.adamp(200 * p.ntype(i) + p.ntype(j)); };
  auto dist = [&](int i, int j, double d[3]) {
    for (int c = 0; c < 3; ++c) d[c] = x[3 * i - 3 + c] - x[3 * j - 3 + c];
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  auto in = [](const std::vector<int>& l, int j) { return std::find(l.begin(), l.end(), j) != l.end(); };

  // Field of the charges with the damping factor 1 - exp(-a r³)·W(r).
  std::vector<double> e0(24, 0.0);
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) {
      if (j == i || in(want_field[i - 1], j)) continue;
      double d[3];
      const double r = dist(i, j, d);
      const double g = std::exp(-type_a(i, j) * r * r * r) * S((r - p.rmind) * p.dlims);
      for (int c = 0; c < 3; ++c) e0[3 * i - 3 + c] += p.qe(j) * d[c] * (1 - g) / (r * r * r);
    }
  full_charge_field(Themes(p), x.data(), v1(p.e));
  std::vector<double> es(24);
  electric_field(th.eopt, th.ff, th.ff, th.st, th.chk, th.ls, th.pol, true, x.data(), v1(p.e2));
  for (int c = 0; c < 24; ++c) {
    EXPECT_NEAR(p.e(c + 1), e0[c], 1e-13) << c;
    EXPECT_NEAR(p.e2(c + 1), e0[c], 1e-9) << c;
  }

  // Dipole field of arbitrary dipoles: damped tensor (type of the lower-numbered
  // site first), all pairs and over the list with a cut-off beyond every pair.
  std::vector<double> pm1(p.length_optimal + 4, 0.0), fa(p.length_optimal), fl(p.length_optimal);
  for (int k = 0; k < 24; ++k) pm1[k + 4] = 0.02 * std::cos(1.3 * k + 0.4);
  const double* dip = pm1.data() + 4;
  std::vector<double> t(24, 0.0);
  for (int i = 1; i <= 8; ++i)
    for (int j = 1; j <= 8; ++j) {
      if (j == i || in(want_pol[i - 1], j)) continue;
      double d[3];
      const double r = dist(i, j, d);
      const double a = type_a(std::min(i, j), std::max(i, j)), ar3 = a * r * r * r;
      const double g = std::exp(-ar3) * S((r - p.rmind) * p.dlims);
      const double l3 = 1 - g, l5 = 1 - (1 + ar3) * g;
      const double dp = d[0] * dip[3 * j - 3] + d[1] * dip[3 * j - 2] + d[2] * dip[3 * j - 1];
      for (int c = 0; c < 3; ++c)
        t[3 * i - 3 + c] += 3 * l5 * dp * d[c] / std::pow(r, 5) - l3 * dip[3 * j - 3 + c] / (r * r * r);
    }
  p.nvarc_optimal = p.length_optimal;
  // The list kernel on the reference path, its coefficients in double as the formula's.
  p.double_sweeps = true;
  mind2(th.eopt, th.ff, th.st, th.top, th.chk, th.ls, th.pol, 1, 8, x.data(), 1, p.nsize_stor1.data(), nullptr, dip,
        fa.data());
  mind1(p, p, p, p, p, p, p, 3, 3, 1, 8, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, 1.0, 200.0,
        x.data(), 1, p.nsize_stor2.data(), nullptr, dip, fl.data());
  for (int c = 0; c < 24; ++c) {
    // The exclusion correction and the list kernel take 1/r from a refined
    // single-precision start (~1e-15 relative on fields of order 0.1).
    EXPECT_NEAR(fa[c], t[c], 1e-13) << c;
    EXPECT_NEAR(fl[c], t[c], 1e-13) << c;
  }
}

TEST_F(Exclusions, GradientWithTheSetUpsLists) {
  // The charge-field exclusions hold each atom's own charge: the excluded-pair
  // gradient must take out the self term of the all-pairs pass and nothing else.
  Lists field, pol;
  setup_lists(field, pol);
  System s = chain_and_water();
  s.field_excl = field;
  s.pol_excl = pol;
  s.r1 = 3.5;
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  std::vector<double> g;
  energy_full(st, x.data(), &g);
  const double h = 1e-4;
  for (int k = 0; k < 24; ++k) {
    auto xp = x, xm = x;
    xp[k] += h;
    xm[k] -= h;
    const double fd = (energy_full(st, xp.data()) - energy_full(st, xm.data())) / (2 * h);
    // Central differences: h² times the third derivative, ~1e-7 here.
    EXPECT_NEAR(g[k], fd, 1e-5) << k;
  }
}
