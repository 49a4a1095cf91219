// Level polarization: gradient against finite differences of the contact plus
// polarization energy (every particle searched, so that the energy is a function of
// the positions), the search states, and the cell search of the nearest heavy atom
// against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "solvent/level_polarization.hpp"
#include "solvent_fixture.hpp"
#include "state/constants.hpp"

using namespace quendar;
using test::Solvated;

namespace {

struct Eval {
  double esol = 0.0, epol = 0.0;
};

Eval evaluate(Solvated& f) {
  f.place_sites();
  f.s.csearch_min_level = true;
  Eval r;
  f.s.gr1.fill(0.0);
  enepart(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.grp, f.t.ls, f.t.sv, f.t.pol, f.x(), f.s.p1.base() + 1,
          r.esol, r.epol, f.columns(), f.s.gr1.base() + 1);
  return r;
}

void prepare(Solvated& f) {
  f.s.cnopol_part = true;
  f.s.p1.allocate(Range(-4, f.s.length_optimal));
  f.lists();
}

}  // namespace

TEST(LevelPolarization, GradientIsTheDerivativeOfTheEnergy) {
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    Solvated f(40, 31u, false, 120);
    prepare(f);
    f.s.ecor(f.s.natc) = 0.9;
    const Eval e0 = evaluate(f);
    ASSERT_LT(e0.epol, 0.0);
    ASSERT_NE(e0.esol, 0.0);
    // Energy in kcal/mol: the polarization part carries the Coulomb factor here.
    auto energy = [&] {
      const Eval e = evaluate(f);
      return e.esol + constants::coulomb * e.epol;
    };
    energy();
    const std::vector<double> cols = f.cols;
    const std::vector<double> g1(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
    auto grad = [&](int64_t c) {
      if (c >= 3 * 216) return g1[c];
      double v = 0.0;
      for (int32_t t = 0; t < nt; ++t) v += cols[static_cast<size_t>(t * f.s.length_optimal + c)];
      return v;
    };
    // Every level particle in a switching zone and some in the core, the charged-site
    // atoms and the nearest atoms.
    std::vector<int64_t> comps;
    for (int32_t i = 217; i <= 336; i += 3)
      for (int a = 0; a < 3; ++a) comps.push_back(3 * i - 3 + a);
    for (int32_t a : {2, 5, 9, 13, 20, 33, 30, 38, 39})
      for (int q = 0; q < 3; ++q) comps.push_back(3 * a - 3 + q);
    test::expect_gradient(energy, f.x(), comps, grad, 2e-6);
    // Some particles lie in the switching zones, where the nearest atom takes a force.
    int32_t zone = 0, core = 0;
    for (int32_t i = 217; i <= 336; ++i) {
      const double p[3] = {f.x()[3 * i - 3], f.x()[3 * i - 2], f.x()[3 * i - 1]};
      int32_t a;
      double d;
      nearest_heavy_atom(f.s, f.s, nullptr, f.x(), p, a, d);
      zone += (d > 4.0 && d < 5.5) || (d > 6.5 && d < 8.0);
      core += d >= 5.5 && d <= 6.5;
    }
    EXPECT_GT(zone, 10);
    EXPECT_GT(core, 3);
  }
  test::set_threads(1);
}

TEST(LevelPolarization, DipoleIsAlphaTimesTheSwitchedField) {
  test::set_threads(2);
  Solvated f(40, 32u, false, 120);
  prepare(f);
  evaluate(f);
  int32_t polarized = 0;
  for (int32_t n = 217; n <= 336; ++n) {
    const double* pe = f.s.e.base() + 3 * n - 2;
    const double* pp = f.s.p1.base() + 3 * n - 2;
    for (int q = 0; q < 3; ++q) EXPECT_DOUBLE_EQ(pp[q], 1.5 * pe[q]);
    polarized += pe[0] != 0.0;
  }
  EXPECT_GT(polarized, 10);
  test::set_threads(1);
}

TEST(LevelPolarization, SearchStates) {
  test::set_threads(1);
  Solvated f(40, 33u, false, 60);
  prepare(f);
  f.s.dist_search_level = 0.0;
  evaluate(f);
  // After a search: counts of whole Å to the core's edges inside, negative outside.
  for (int32_t i = 217; i <= 276; ++i) {
    const double p[3] = {f.x()[3 * i - 3], f.x()[3 * i - 2], f.x()[3 * i - 1]};
    int32_t a;
    double d;
    nearest_heavy_atom(f.s, f.s, nullptr, f.x(), p, a, d);
    int32_t want = 0;
    if (d > 5.5 && d < 6.5) want = static_cast<int32_t>(std::round(std::min(d - 5.5, 6.5 - d)));
    else if (d < 4.0) want = -static_cast<int32_t>(std::round(4.0 - d));
    else if (d > 8.0) want = -static_cast<int32_t>(std::round(d - 8.0));
    EXPECT_EQ(f.s.natom_search_level(i), want) << i << " at " << d;
  }
  EXPECT_FALSE(f.s.csearch_min_level);
  // Without the polarization switch no particle is searched: +1 polarizes once more as
  // a core particle, every state steps towards zero.
  f.s.cnopol_part = false;
  f.s.natom_search_level(217) = 1;
  f.s.natom_search_level(218) = -1;
  f.s.natom_search_level(219) = 0;
  f.s.natom_search_level(220) = 3;
  f.s.natom_search_level(221) = -2;
  f.s.e.fill(0.0);
  double esol = 0.0, epol = 0.0;
  enepart(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.grp, f.t.ls, f.t.sv, f.t.pol, f.x(), f.s.p1.base() + 1,
          esol, epol, f.columns(), f.s.gr1.base() + 1);
  EXPECT_EQ(f.s.natom_search_level(217), 0);
  EXPECT_EQ(f.s.natom_search_level(218), 0);
  EXPECT_EQ(f.s.natom_search_level(219), -1);
  EXPECT_EQ(f.s.natom_search_level(220), 2);
  EXPECT_EQ(f.s.natom_search_level(221), -1);
  EXPECT_NE(f.s.e(3 * 217 - 2), 0.0);
  for (int32_t i = 218; i <= 221; ++i) EXPECT_EQ(f.s.e(3 * i - 2), 0.0);
  EXPECT_LT(epol, 0.0);
}

TEST(LevelPolarization, HeldStillChangesNothing) {
  test::set_threads(1);
  Solvated f(40, 34u, false, 30);
  prepare(f);
  f.s.cmod_partp = true;
  double esol = 1.0, epol = 2.0;
  f.s.gr1.fill(7.0);
  enepart(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.grp, f.t.ls, f.t.sv, f.t.pol, f.x(), f.s.p1.base() + 1,
          esol, epol, f.columns(), f.s.gr1.base() + 1);
  EXPECT_EQ(esol, 1.0);
  EXPECT_EQ(epol, 2.0);
  EXPECT_EQ(f.s.gr1(3 * 230), 7.0);
}

TEST(NearestHeavyAtom, CellSearchEqualsBruteForce) {
  test::set_threads(2);
  // 150 atoms: more than the brute-force limit, so the energy uses the cells.
  Solvated f(150, 35u, false, 40);
  prepare(f);
  const AtomCells cells = atom_cells(f.s, f.x());
  std::mt19937 gen(9u);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  for (int k = 0; k < 10000; ++k) {
    const double p[3] = {u(gen), u(gen), u(gen)};
    int32_t a1, a2;
    double d1, d2;
    nearest_heavy_atom(f.s, f.s, nullptr, f.x(), p, a1, d1);
    nearest_heavy_atom(f.s, f.s, &cells, f.x(), p, a2, d2);
    ASSERT_EQ(d1, d2) << k;
    ASSERT_GT(a1, 0);
    EXPECT_NE(f.s.matom(a2), 1);
  }
  test::set_threads(1);
}

TEST(LevelPolarization, TwoBufferFormHasTheSameEnergyAndGradient) {
  // With the charged sites' soft cores equal to their atoms' and every particle
  // searched, both forms evaluate the same energy; the two-buffer form puts the whole
  // gradient, the particles' own included, into both buffers.
  test::set_threads(2);
  Solvated f(40, 36u, false, 120);
  prepare(f);
  for (int32_t k = 1; k <= f.s.ncharge_tot; ++k) f.s.rvwalc2(f.s.nmet(k)) = f.s.rvwalc2_met(k);
  const Eval e1 = evaluate(f);
  const std::vector<double> c1 = f.cols;
  const std::vector<double> g1(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
  const int64_t L = f.s.length_optimal;
  std::vector<double> b1(static_cast<size_t>(2 * L), 0.0), b2(b1);
  double esol = 0.0, epol = 0.0;
  f.s.csearch_min_level = true;
  enepart2(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.grp, f.t.ls, f.t.sv, f.t.pol, f.x(), f.s.p1.base() + 1, esol, epol,
           b1.data(), b2.data());
  EXPECT_NEAR(esol, e1.esol, 1e-12 * std::fabs(e1.esol));
  EXPECT_NEAR(epol, e1.epol, 1e-12 * std::fabs(e1.epol));
  for (int64_t c = 0; c < 3 * 336; ++c) {
    const double want = c < 3 * 216 ? c1[c] + c1[L + c] : g1[c];
    EXPECT_NEAR(b1[c] + b1[L + c], want, 1e-10 * std::max(1.0, std::fabs(want))) << c;
    EXPECT_EQ(b1[c] + b1[L + c], b2[c] + b2[L + c]);
  }
  // Search flags of the two-buffer form: -1 outside, +1 in the core, 0 elsewhere.
  for (int32_t i = 217; i <= 336; ++i) {
    const double p[3] = {f.x()[3 * i - 3], f.x()[3 * i - 2], f.x()[3 * i - 1]};
    int32_t a;
    double d;
    nearest_heavy_atom(f.s, f.s, nullptr, f.x(), p, a, d);
    const int32_t want = (d > 5.5 && d < 6.5) ? 1 : ((d < 4.0 || d > 8.0) ? -1 : 0);
    EXPECT_EQ(f.s.natom_search_level(i), want) << i;
  }
  test::set_threads(1);
}
