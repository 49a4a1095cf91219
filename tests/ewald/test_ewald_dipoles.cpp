// Periodic dipoles: the field of a simple-cubic lattice of parallel dipoles inside a
// conducting boundary is the Lorentz field 4 pi P/3 (the cubic lattice sum of the
// near dipoles vanishes), P = p/a³, by both reciprocal methods and any alpha. The
// sweeps of a solve that read the pairs' stored coefficients give the field of the
// computing sweep.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/parallel.hpp"
#include "ewald/mufull.hpp"
#include "ewald/reciprocal.hpp"
#include "ewald_system.hpp"

namespace quendar {
namespace {

TEST(EwaldDipoles, CubicLatticeLorentzField) {
  const double a = 3.0, p = 0.1;
  const int32_t n = 4;
  std::vector<double> xyz, q;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) {
        xyz.insert(xyz.end(), {i * a - 6.0 + 0.3, j * a - 6.0 + 0.3, k * a - 6.0 + 0.3});
        q.push_back(0.0);
      }
  test::EwaldSystem s;
  s.build(xyz, q, n * a, 5.9, 0.5);
  const int32_t ns = s.st.nato;
  std::vector<double> pm(3 * static_cast<size_t>(ns), 0.0);
  for (int32_t i = 0; i < ns; ++i) pm[3 * static_cast<size_t>(i) + 2] = p;
  const double lorentz = 4.0 * M_PI * p / (3.0 * a * a * a);
  for (bool pme : {false, true})
    for (double eps : {1e-8, 1e-10}) {
      s.setup(eps, pme, 8, 0.3);
      if (pme) qreal(s.eopt, s.st, s.x.data(), s.en);
      std::vector<double> f(pm.size(), 0.0);
      double epij = 0.0;
      mufull_ewald(s.eopt, s.pt, s.st, s.top, s.chk, s.ls, s.en, 1, ns, s.x.data(), pm.data(), f.data(), nullptr, epij);
      // The precision bounds erfc(alpha rc)/rc; the dipole kernel's tail at the
      // cut-off is larger by its Gaussian term (about 2 alpha² rc² ~ 30), so the
      // field holds to 1e-7 e/Å² absolute (Lorentz field 0.0155).
      for (int32_t i = 0; i < ns; ++i) {
        EXPECT_NEAR(f[3 * static_cast<size_t>(i)], 0.0, 1e-8);
        EXPECT_NEAR(f[3 * static_cast<size_t>(i) + 1], 0.0, 1e-8);
        EXPECT_NEAR(f[3 * static_cast<size_t>(i) + 2], lorentz, 1e-7) << "pme " << pme << " eps " << eps;
      }
    }
}

// Within a solve the first sweep forms the screened pairs' coefficients and the later
// sweeps read them: with other dipoles every later sweep must give the field of a
// plain computing sweep to the last bit (the same products in the same order), at one
// thread and at three, damped pairs included; once the solve is closed the field is
// computed again (a store of an older geometry is never read).
TEST(EwaldDipoles, StoredSweepsGiveTheComputedFieldBitForBit) {
  std::mt19937 gen(11u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  std::vector<double> xyz, q;
  test::random_atoms(60, 7.0, gen, xyz, q);
  test::EwaldSystem s;
  s.build(xyz, q, 14.0, 6.0, 1.0);
  // The innermost partners of each row damped (exp(-0.3 r³), switched off from 1 Å).
  for (int32_t i = 1; i <= s.st.nato; ++i) s.ls.nlimita(1, i) = std::min(s.ls.nlimita(3, i), 4);
  s.pt.adamp(201) = 0.3;
  s.chk.rmind = 1.0;
  s.eopt.dlims = 1.0;
  s.setup(1e-6, true, 6, 0.5);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  const int32_t ns = s.st.nato;
  // Three pairs of polarizable sites taken as excluded: their correction is kept by the
  // solve too.
  s.top.madj = 6;
  s.top.nadj.allocate(Range(6));
  for (int32_t k = 1; k <= 6; ++k) s.top.nadj(k) = 3 * k - 2 + (k % 2 == 0 ? -2 : 0);
  s.st.npera.allocate(Range(ns));
  for (int32_t i = 1; i <= ns; ++i) s.st.npera(i) = true;
  auto dipoles = [&] {
    std::vector<double> pm(3 * static_cast<size_t>(ns));
    for (double& v : pm) v = up(gen);
    return pm;
  };
  auto sweep = [&](const std::vector<double>& pm, SweepStores* keep) {
    std::vector<double> f(pm.size(), 0.0);
    double epij = 0.0;
    mufull_ewald(s.eopt, s.pt, s.st, s.top, s.chk, s.ls, s.en, 1, ns, s.x.data(), pm.data(), f.data(), nullptr, epij,
                 keep);
    f.push_back(epij);
    return f;
  };
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    SweepStores stores;
    stores.reset(true);
    for (int32_t k = 0; k < 4; ++k) {
      const std::vector<double> pm = dipoles();
      const std::vector<double> plain = sweep(pm, nullptr), kept = sweep(pm, &stores);
      ASSERT_EQ(plain.size(), kept.size());
      for (size_t c = 0; c < plain.size(); ++c) ASSERT_EQ(plain[c], kept[c]) << "threads " << nt << " sweep " << k;
      EXPECT_TRUE(stores.store[0].formed);
    }
    stores.reset(false);
    EXPECT_FALSE(stores.store[0].formed);
    EXPECT_EQ(stores.slot(0, 1, ns, 3, 1, 0.0, 0.0), nullptr);
  }
  test::set_threads(1);
}

}  // namespace
}  // namespace quendar
