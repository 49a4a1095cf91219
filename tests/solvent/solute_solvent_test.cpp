// Solute-solvent and pseudo-particle pair terms against finite differences of their
// own energies, the short-level gradients against the short-level energies, and the
// two-level forms against the one-level ones.
#include <gtest/gtest.h>

#include <cmath>

#include "base/switching.hpp"
#include "solvent/pp_pair_energy.hpp"
#include "solvent/solute_solvent.hpp"
#include "solvent_fixture.hpp"

using namespace quendar;
using test::Solvated;

namespace {

constexpr int32_t nat = 40;

// Relative tolerance of the gradient checks (see expect_gradient).
constexpr double tol = 2e-6;

double solute_solvent(Solvated& f, bool cflag) {
  double e = 0.0, v = 0.0;
  elesol(f.t.eopt, f.t.repopt, f.t.ff, f.t.st, f.t.ls, f.t.en, f.t.sv, cflag, f.x(), e, v, f.columns(),
         f.s.gr1.base() + 1);
  return e;
}

// Short-level pair energy of the base level, written out from its definition: half
// the pair law switched off between rvdws and rshort over every listed pair, plus
// the first-shell surface term of the occupations left by the solute-solvent term.
double short_pair_energy(const Partage& s, const double* x, double rshort) {
  const double r0 = s.rvw(20100), eps = s.coxp(20100);
  double e = 0.0;
  for (int32_t i = s.nato + 1; i <= s.natc; ++i) {
    e += s.cmes(3) * s.surfm1(i) * s.surfm1(i);
    for (int32_t m = 0; m < s.nlimitv_pp(3, i); ++m) {
      const int64_t w = s.nlimitv_pp_index(i) + 2 * m;
      const int32_t j = s.nbvdw_pp(w), o = s.nbvdw_pp(w + 1);
      double r2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double d = x[3 * i - 3 + a] - x[3 * j - 3 + a] - s.dsymp(o + 1 + a);
        r2 += d * d;
      }
      const double a = r0 / std::sqrt(r2);
      e += 0.5 * eps * (std::pow(a, 12) - 4.0 * std::pow(a, 3)) *
           smooth5_clamped((std::sqrt(r2) - r0) / (rshort - r0));
    }
  }
  return s.ecor(s.natc) * e;
}

}  // namespace

TEST(SoluteSolvent, GradientIsTheDerivativeOfTheEnergy) {
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    Solvated f(nat, 21u);
    f.s.ecor(f.s.natc) = 0.9;
    f.lists();
    for (bool cflag : {false, true}) {
      solute_solvent(f, cflag);
      const std::vector<double> cols = f.cols;
      const std::vector<double> g1(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
      auto grad = [&](int64_t c) {
        if (c < 3 * nat) {
          double v = 0.0;
          for (int32_t t = 0; t < nt; ++t) v += cols[static_cast<size_t>(t * f.s.length_optimal + c)];
          return v;
        }
        return g1[static_cast<size_t>(c)];
      };
      test::expect_gradient([&] { return solute_solvent(f, cflag); }, f.x(), test::some_components(nat, 216), grad,
                            tol);
      EXPECT_NE(solute_solvent(f, cflag), 0.0);
    }
  }
  test::set_threads(1);
}

TEST(SoluteSolvent, TwoLevelsSplitTheOneLevelGradients) {
  test::set_threads(2);
  Solvated f(nat, 22u);
  f.lists();
  std::vector<double> c1(static_cast<size_t>(2 * f.s.length_optimal)), c2(c1.size());
  double e2 = 0.0, v2 = 0.0;
  elesol2(f.t.eopt, f.t.repopt, f.t.ff, f.t.st, f.t.ls, f.t.en, f.t.sv, f.x(), e2, v2, c1.data(), c2.data(),
          f.s.gr1.base() + 1, f.s.gr2.base() + 1);
  const std::vector<double> s1(f.s.surfm1.data(), f.s.surfm1.data() + f.s.surfm1.size());
  const std::vector<double> g1(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
  const std::vector<double> g2(f.s.gr2.data(), f.s.gr2.data() + f.s.gr2.size());
  auto at = [&](const std::vector<double>& c, int64_t k) { return c[k] + c[f.s.length_optimal + k]; };
  // Full level: the one-level term without the split; short level: the one-level term
  // with the short cut-off. Same sums in the same order, so agreement to round-off.
  const double e_full = solute_solvent(f, false);
  EXPECT_NEAR(e2, e_full, 1e-12 * std::fabs(e_full));
  const std::vector<double> full_cols = f.cols, full_g1(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
  solute_solvent(f, true);
  for (int64_t k = 0; k < 3 * 216; ++k) {
    const bool atom = k < 3 * nat;
    const double full = atom ? at(c2, k) : g1[k] + g2[k];
    const double shrt = atom ? at(c1, k) : g1[k];
    const double want_full = atom ? full_cols[k] + full_cols[f.s.length_optimal + k] : full_g1[k];
    const double want_short = atom ? f.col_sum(k) : f.s.gr1(k + 1);
    EXPECT_NEAR(full, want_full, 1e-10 * std::max(1.0, std::fabs(want_full))) << k;
    EXPECT_NEAR(shrt, want_short, 1e-10 * std::max(1.0, std::fabs(want_short))) << k;
  }
  // The occupations do not depend on the level split.
  for (int32_t i = nat + 1; i <= 216; ++i) EXPECT_EQ(f.s.surfm1(i), s1[i - 1 + 1 - f.s.surfm1.lbound()]);
  test::set_threads(1);
}

TEST(SoluteSolvent, NoPseudoParticleChangesNothing) {
  test::set_threads(1);
  Solvated f(nat, 23u);
  f.s.natc = f.s.nato;
  double e = 7.0, v = 3.0;
  elesol(f.t.eopt, f.t.repopt, f.t.ff, f.t.st, f.t.ls, f.t.en, f.t.sv, false, f.x(), e, v, f.columns(),
         f.s.gr1.base() + 1);
  EXPECT_EQ(e, 7.0);
  EXPECT_EQ(v, 3.0);
}

TEST(PseudoParticlePairs, GradientsAreDerivativesOfTheirEnergies) {
  test::set_threads(3);
  Solvated f(nat, 24u);
  f.s.ecor(f.s.natc) = 0.85;
  f.lists();
  // Full evaluation: the occupations come from the solute-solvent term of the same
  // positions, as in an energy evaluation.
  auto full = [&] {
    solute_solvent(f, false);
    double e = 0.0, v = 0.0;
    f.s.gr1.fill(0.0);
    enesol(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.ls, f.t.sv, f.x(), e, v, f.s.gr1.base() + 1);
    return e;
  };
  std::vector<int64_t> comps;
  for (int32_t i : {nat + 1, nat + 5, 100, 150, 216})
    for (int a = 0; a < 3; ++a) comps.push_back(3 * i - 3 + a);
  // Outer occupation switch from cmes(17) to rlsat: of zero width when cmes(17)
  // reaches rlsat, where it is a step with no gradient of its own (and no 0 x inf),
  // then of 1 Å, the width the rest of the test keeps.
  double e_full = 0.0;
  std::vector<double> gA;
  for (double inner : {f.s.rlsat, 4.0}) {
    f.s.cmes(17) = inner;
    e_full = full();
    ASSERT_NE(e_full, 0.0);
    double surf = 0.0;
    for (int32_t i = nat + 1; i <= 216; ++i) surf += f.s.surfm1(i) + f.s.surfm2(i);
    ASSERT_GT(surf, 10.0);  // the surface term takes part
    gA.assign(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
    for (double g : gA) ASSERT_TRUE(std::isfinite(g)) << inner;
    test::expect_gradient(full, f.x(), comps, [&](int64_t c) { return gA[c]; }, tol);
  }

  // Two levels: the same energy; full gradient = short + remainder equals the full
  // evaluation's; the short gradient is the derivative of the short-level energy.
  solute_solvent(f, false);
  double e2 = 0.0, v2 = 0.0;
  f.s.gr1.fill(0.0);
  f.s.gr2.fill(0.0);
  enesol2(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.ls, f.t.sv, f.x(), e2, v2, f.s.gr1.base() + 1, f.s.gr2.base() + 1);
  EXPECT_NEAR(e2, e_full, 1e-12 * std::fabs(e_full));
  const std::vector<double> gs(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
  for (int64_t c : comps) EXPECT_NEAR(gs[c] + f.s.gr2(c + 1), gA[c], 1e-10 * std::max(1.0, std::fabs(gA[c])));
  const double rshort = std::min(f.s.r1sol, f.s.rpol1);
  auto short2 = [&] {
    solute_solvent(f, false);
    return short_pair_energy(f.s, f.x(), rshort);
  };
  test::expect_gradient(short2, f.x(), comps, [&](int64_t c) { return gs[c]; }, tol);

  // One level with the split: only the short-level gradient, of the occupations
  // counted with the split's inner radius.
  f.s.clim1 = true;
  auto short1 = [&] {
    solute_solvent(f, true);
    return short_pair_energy(f.s, f.x(), rshort);
  };
  solute_solvent(f, true);
  double e = 5.0, v = 6.0;
  f.s.gr1.fill(0.0);
  enesol(f.t.eopt, f.t.run, f.t.ff, f.t.st, f.t.ls, f.t.sv, f.x(), e, v, f.s.gr1.base() + 1);
  EXPECT_EQ(e, 5.0);
  EXPECT_EQ(v, 6.0);
  const std::vector<double> gB(f.s.gr1.data(), f.s.gr1.data() + f.s.gr1.size());
  test::expect_gradient(short1, f.x(), comps, [&](int64_t c) { return gB[c]; }, tol);
  test::set_threads(1);
}
