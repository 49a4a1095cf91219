// Periodic dipoles: the field of a simple-cubic lattice of parallel dipoles inside a
// conducting boundary is the Lorentz field 4 pi P/3 (the cubic lattice sum of the
// near dipoles vanishes), P = p/a³, by both reciprocal methods and any alpha.
#include <gtest/gtest.h>

#include <cmath>

#include "ewald/mufull.hpp"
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
      if (pme) qreal(s.eopt, s.st, s.x.data(), false, s.en);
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

}  // namespace
}  // namespace quendar
