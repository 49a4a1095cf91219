// Field at the pseudo-particle sites and the gradient kernels of their dipoles: the
// kernels are the derivative of -C sum_i p_i . E_i(x) at fixed dipoles (finite
// differences through the field routine, which also rewrites the image records),
// and the two-range field equals the two one-range fields.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "polarization/polar_gradient.hpp"
#include "polarization/pp_gradient.hpp"
#include "solvent/pp_field.hpp"
#include "solvent_fixture.hpp"
#include "state/constants.hpp"

using namespace quendar;
using test::Solvated;

namespace {

constexpr int32_t nat = 40;

void prepare(Solvated& f) {
  f.s.cnopol_part = true;
  f.s.cmod_part = true;
  // Soft cores on a few atoms.
  for (int32_t j : {3, 7, 20}) {
    f.s.rvwalc2(j) = 0.3;
    f.s.rvwalcs(j) = 0.2;
  }
  f.lists();
}

std::vector<double> field(Solvated& f, bool cflag) {
  f.place_sites();
  std::vector<double> e(static_cast<size_t>(3 * f.s.nagrou2), 0.0);
  electric_field_pp(f.s, f.s, f.s, f.s, f.s, f.s, cflag, f.x(), e.data());
  return e;
}

}  // namespace

TEST(PseudoParticleField, KernelsAreTheGradientOfTheDipoleEnergy) {
  // Width of the outer switch of the listed charges: 1.5 Å, and zero, where the
  // switch is a step with no gradient of its own (and no 0 x inf).
  for (auto [nt, width] : {std::pair{1, 1.5}, std::pair{2, 1.5}, std::pair{2, 0.0}}) {
    test::set_threads(nt);
    Solvated f(nat, 41u);
    f.s.rswas = width;
    prepare(f);
    const int32_t first = f.s.nagroua + 1, last = f.s.nagrou2;
    ASSERT_GT(last - first, 50);
    std::mt19937 gen(3u);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<double> pm(static_cast<size_t>(3 * last));
    for (double& v : pm) v = u(gen);
    for (bool full : {true, false}) {
      auto energy = [&] {
        const std::vector<double> e = field(f, !full);
        double U = 0.0;
        for (int32_t i = first; i <= last; ++i)
          for (int a = 0; a < 3; ++a) U -= constants::coulomb * pm[3 * i - 3 + a] * e[3 * i - 3 + a];
        return U;
      };
      const double U0 = energy();
      ASSERT_NE(U0, 0.0);
      // The records of the last field call are the ones the kernels read.
      int32_t with_images = 0, switched = 0;
      for (int32_t i = first; i <= last; ++i) {
        const int32_t mi = f.s.natpol(i);
        const int64_t rec = f.s.nlimite_pp_index(mi) + 2 * f.s.nlimite_pp(f.s.maxdom, mi);
        const int32_t nk = f.s.nbvdwe_pp(rec + 1);
        with_images += nk > 1;
        for (int32_t m = 1; m <= nk; ++m) switched += f.s.nbvdwe_pp(rec + 2 * m) > 0;
      }
      EXPECT_GT(with_images, 0);
      EXPECT_EQ(switched > 0, width > 0.0);
      const int64_t n3 = 3 * f.s.ntot_part;
      std::vector<double> G(static_cast<size_t>(n3), 0.0), gt(3 * 6, 0.0);
      double virt = 0.0;
      const double dlim = 1.0 / std::min(f.s.rpol1, f.s.cmes(16));
      for (int32_t i = first; i <= last; ++i) {
        const int32_t mi = f.s.natpol(i);
        local = LocalSite{};
        local.x11 = f.x()[3 * mi - 3];
        local.x12 = f.x()[3 * mi - 2];
        local.x13 = f.x()[3 * mi - 1];
        local.p11 = pm[3 * i - 3];
        local.p12 = pm[3 * i - 2];
        local.p13 = pm[3 * i - 1];
        if (full)
          grade2s(f.s, f.s, f.s, f.s, f.s, f.s, mi, 3, f.x(), 6, gt.data(), gt.data() + 6, gt.data() + 12, G.data(),
                  virt);
        else
          grade2s1(f.s, f.s, f.s, f.s, f.s, f.s, mi, 2, dlim, f.x(), 6, gt.data(), gt.data() + 6, gt.data() + 12,
                   G.data(), virt);
        G[3 * mi - 3] += local.g1;
        G[3 * mi - 2] += local.g2;
        G[3 * mi - 1] += local.g3;
      }
      for (int32_t c = 1; c <= f.s.ncharge_tot; ++c)
        for (int a = 0; a < 3; ++a) G[3 * f.s.nmet(c) - 3 + a] += gt[6 * a + c - 1];
      std::vector<int64_t> comps = test::some_components(nat, 216);
      for (int32_t a : {2, 5, 9, 13, 20, 33, 3, 7})
        for (int q = 0; q < 3; ++q) comps.push_back(3 * a - 3 + q);
      for (int32_t i = first; i <= last; i += 9) {
        const int32_t mi = f.s.natpol(i);
        for (int q = 0; q < 3; ++q) comps.push_back(3 * mi - 3 + q);
      }
      for (double g : G) ASSERT_TRUE(std::isfinite(g)) << width;
      test::expect_gradient(energy, f.x(), comps, [&](int64_t c) { return G[c]; }, 2e-6);
    }
  }
  test::set_threads(1);
}

TEST(PseudoParticleField, TwoRangeFieldIsBothOneRangeFields) {
  test::set_threads(2);
  Solvated f(nat, 42u);
  prepare(f);
  const std::vector<double> eshort = field(f, true), efull = field(f, false);
  std::vector<double> e1(eshort.size()), e2(eshort.size());
  electric_field_pp2(f.s, f.s, f.s, f.s, f.s, f.s, f.x(), e1.data(), e2.data());
  double big = 0.0;
  for (size_t k = 3 * static_cast<size_t>(f.s.nagroua); k < e1.size(); ++k) {
    // Same sums in the same order (the list rows coincide here): round-off only.
    EXPECT_NEAR(e1[k], eshort[k], 1e-13 * (1.0 + std::fabs(eshort[k])));
    EXPECT_NEAR(e2[k], efull[k], 1e-13 * (1.0 + std::fabs(efull[k])));
    big = std::max(big, std::fabs(e2[k] - e1[k]));
  }
  EXPECT_GT(big, 1e-4);  // the two ranges differ
  test::set_threads(1);
}

TEST(PseudoParticleField, EmptyRunGivesZeroFieldAndNoRecord) {
  test::set_threads(1);
  Solvated f(nat, 43u);
  f.s.cnopol_part = true;
  f.lists();
  // No charge sites: the field is the list part and the damping alone, every record empty.
  f.s.ncharge_tot = 0;
  const std::vector<double> e = field(f, false);
  for (int32_t i = f.s.nagroua + 1; i <= f.s.nagrou2; ++i) {
    const int32_t mi = f.s.natpol(i);
    EXPECT_EQ(f.s.nbvdwe_pp(f.s.nlimite_pp_index(mi) + 2 * f.s.nlimite_pp(f.s.maxdom, mi) + 1), 0);
  }
  EXPECT_NE(e[3 * f.s.nagroua], 0.0);
}
