// Dipolar surface term of a finite dielectric around the periodic array: its
// gradient, its virial (the derivative under box and atoms scaled together, the
// dipoles held fixed) and its field at the sites (-1/C times the derivative of the
// energy with respect to each dipole), all against central differences of its energy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ewald_system.hpp"
#include "polarization/surface_terms.hpp"

namespace quendar {
namespace {

constexpr double coulomb = 331.9051271;

TEST(EwaldSurface, GradientVirialAndFieldMatchTheEnergy) {
  // Eight ions of a charged, distorted cube (field charges differing from the
  // permanent ones at two of them) with dipoles of up to 0.3 e Å.
  std::vector<double> xyz, q;
  test::rock_salt(1, 2.5, xyz, q);
  test::EwaldSystem s;
  s.build(xyz, q, 5.0, 2.4, 0.5);
  std::mt19937 gen(37);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (double& c : s.x) c += u(gen);
  s.st.qq(3) = s.st.qe(3) = 0.5;
  s.st.qe(1) = 0.7;
  s.st.qe(6) = -0.4;
  std::vector<double> pm(s.x.size());
  for (double& c : pm) c = u(gen);
  const int32_t n = s.st.nato;
  for (double diel : {0.0, 1.0, 80.0}) {
    s.eopt.cdielec = diel;
    auto energy = [&](const test::EwaldSystem& t, const std::vector<double>& p, std::vector<double>* g,
                      double* virt) {
      std::vector<double> gr(t.x.size(), 0.0);
      double v = 0.0;
      const double e = enesurf(t.eopt, t.st, n, t.x.data(), p.data(), v, gr.data());
      if (g) *g = gr;
      if (virt) *virt = v;
      return e;
    };
    std::vector<double> g;
    double virt = 0.0;
    const double e0 = energy(s, pm, &g, &virt);
    ASSERT_GT(e0, 0.0) << diel;
    // The energy is a quadratic form in the coordinates and dipoles and goes as 1/V:
    // central differences with h = 1e-4 (Å, e Å, or relative strain) leave only the
    // truncation of the 1/V factor, h² E, and rounding 1e-16 E/h; 1e-7 (1 + |value|).
    const double h = 1e-4;
    for (size_t c = 0; c < s.x.size(); ++c) {
      test::EwaldSystem a = s, b = s;
      a.x[c] += h;
      b.x[c] -= h;
      const double fd = (energy(a, pm, nullptr, nullptr) - energy(b, pm, nullptr, nullptr)) / (2 * h);
      EXPECT_NEAR(g[c], fd, 1e-7 * (1.0 + std::abs(fd))) << "dielectric " << diel << " component " << c;
    }
    test::EwaldSystem a = s, b = s;
    a.scale(1 + h);
    b.scale(1 - h);
    const double fdv = (energy(a, pm, nullptr, nullptr) - energy(b, pm, nullptr, nullptr)) / (2 * h);
    EXPECT_NEAR(virt, fdv, 1e-7 * (1.0 + std::abs(fdv))) << "dielectric " << diel;
    std::vector<double> field(pm.size(), 0.0);
    musurf(s.eopt, s.st, n, s.x.data(), pm.data(), field.data());
    for (size_t c = 0; c < pm.size(); ++c) {
      std::vector<double> pp = pm, pn = pm;
      pp[c] += h;
      pn[c] -= h;
      const double fd = -(energy(s, pp, nullptr, nullptr) - energy(s, pn, nullptr, nullptr)) / (2 * h) / coulomb;
      EXPECT_NEAR(field[c], fd, 1e-7 * (1.0 + std::abs(fd))) << "dielectric " << diel << " component " << c;
    }
  }
  // A conducting boundary: nothing at all.
  s.eopt.cdielec = 1000.0;
  std::vector<double> gr(s.x.size(), 0.0), field(pm.size(), 0.0);
  double v = 0.0;
  EXPECT_EQ(enesurf(s.eopt, s.st, n, s.x.data(), pm.data(), v, gr.data()), 0.0);
  musurf(s.eopt, s.st, n, s.x.data(), pm.data(), field.data());
  EXPECT_EQ(v, 0.0);
  for (double c : gr) EXPECT_EQ(c, 0.0);
  for (double c : field) EXPECT_EQ(c, 0.0);
}

// The field of the box dipole at the sites of a box large enough that the team takes
// the sums (3000 atoms, 2500 of them polarizable): the closed form -4 pi M/((2 eps + 1) V)
// with M = sum q_e x + sum p, to 1e-12 of its size (the sums' order differs from the
// plain loop's: round-off of some 3000 terms), and the same bits on 1, 2, 3 and 5
// threads.
TEST(EwaldSurface, FieldOfTheBoxDipoleOnTeams) {
  const int32_t n = 3000, npol = 2500;
  StructureState st;
  st.nato = n;
  st.cbox = true;
  st.dlx = st.dly = st.dlz = 30.0;
  st.vbox = 27000.0;
  st.qq.allocate(Range(0, n));
  st.qe.allocate(Range(0, n));
  EnergyOptions eopt;
  eopt.cdielec = 4.0;
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(3 * static_cast<size_t>(n)), pm(3 * static_cast<size_t>(npol));
  for (int32_t i = 1; i <= n; ++i) st.qq(i) = st.qe(i) = 0.8 * u(gen);
  for (double& c : x) c = 15.0 * u(gen);
  for (double& c : pm) c = 0.3 * u(gen);
  double m[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t a = 0; a < 3; ++a) m[a] += st.qe(i) * x[3 * i - 3 + a] + (i <= npol ? pm[3 * i - 3 + a] : 0.0);
  const double gd = -4.0 * M_PI / ((2.0 * eopt.cdielec + 1.0) * st.vbox);
  std::vector<double> one;
  for (int32_t nt : {1, 2, 3, 5}) {
    test::set_threads(nt);
    std::vector<double> field(pm.size(), 0.0);
    musurf(eopt, st, npol, x.data(), pm.data(), field.data());
    for (size_t c = 0; c < field.size(); ++c) {
      const double want = gd * m[c % 3];
      ASSERT_NEAR(field[c], want, 1e-12 * std::abs(gd) * (std::abs(m[0]) + std::abs(m[1]) + std::abs(m[2])))
          << nt << " threads, " << c;
    }
    if (nt == 1) one = field;
    for (size_t c = 0; c < field.size(); ++c) ASSERT_EQ(field[c], one[c]) << nt << " threads, " << c;
  }
  test::set_threads(1);
}

}  // namespace
}  // namespace quendar
