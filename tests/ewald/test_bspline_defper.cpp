// B-spline values, moduli and the Ewald set-up: closed forms and worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "ewald/bspline.hpp"
#include "ewald/defper.hpp"
#include "io/units.hpp"
#include "ewald_system.hpp"

namespace quendar {
namespace {

struct Tables4 {
  std::vector<double> ci{1, 2, 3, 4};
  std::vector<double> c0 = spline_coefficients(4), c1 = spline_coefficients(3),
                      c2 = spline_coefficients(2);
  double m4(double x) const { return bspline_tp(ci, c0, x, 4, 4.0, 3.0) / factor(3); }
  double m3(double x) const { return bspline_tp(ci, c1, x, 3, 3.0, 2.0) / factor(2); }
  double m2(double x) const { return bspline_tp(ci, c2, x, 2, 2.0, 1.0) / factor(1); }
};

TEST(BSpline, CoefficientTables) {
  EXPECT_EQ(spline_coefficients(4), (std::vector<double>{-4, 6, -4, 1}));
  EXPECT_EQ(spline_coefficients(3), (std::vector<double>{-3, 3, -1}));
  EXPECT_EQ(spline_coefficients(2), (std::vector<double>{-2, 1}));
}

TEST(BSpline, FactorialsExact) {
  EXPECT_EQ(factor(0), 1.0);
  EXPECT_EQ(factor(1), 1.0);
  EXPECT_EQ(factor(5), 120.0);
  EXPECT_EQ(factor(12), 479001600.0);
}

// Closed values of M4 and of its derivatives by the difference rules (rounding only).
TEST(BSpline, FourthOrderValues) {
  const Tables4 t;
  const struct { double x, m; } values[] = {{1, 1.0 / 6}, {2, 2.0 / 3}, {3, 1.0 / 6}, {0.5, 1.0 / 48},
                                            {3.5, 1.0 / 48}, {0, 0}, {4, 0}, {-0.1, 0}, {4.2, 0}};
  for (const auto& v : values) EXPECT_NEAR(t.m4(v.x), v.m, 1e-15) << v.x;
  const struct { double x, d; } d1[] = {{0.5, 0.125}, {1, 0.5}, {2, 0}, {3, -0.5}};
  for (const auto& v : d1) EXPECT_NEAR(t.m3(v.x) - t.m3(v.x - 1), v.d, 1e-15) << v.x;
  const struct { double x, d; } d2[] = {{1, 1}, {2, -2}, {3, 1}};
  for (const auto& v : d2) EXPECT_NEAR(t.m2(v.x) - 2 * t.m2(v.x - 1) + t.m2(v.x - 2), v.d, 1e-15) << v.x;
}

// The recursion of the mesh loops agrees with the truncated powers, for every order,
// to the rounding of the truncated-power sum: its terms reach C(n,i) n^(n-1)/(n-1)!,
// so it cancels to about 1e-16 times their sum.
TEST(BSpline, RecursionMatchesTruncatedPowers) {
  for (int32_t n = 4; n <= 12; ++n) {
    std::vector<double> ci(static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) ci[static_cast<size_t>(i - 1)] = i;
    const auto c0 = spline_coefficients(n), c1 = spline_coefficients(n - 1), c2 = spline_coefficients(n - 2);
    const double tol = 1e-16 * std::pow(2.0, n) * std::pow(n, n - 1) / factor(n - 1) + 1e-15;
    for (double frac : {0.0, 0.137, 0.5, 0.999}) {
      double w[12], d1[12], d2[12];
      bspline_fill(frac, n, w, d1, d2);
      for (int32_t j = 0; j < n; ++j) {
        const double x = frac + j;
        auto mk = [&](const std::vector<double>& c, int32_t k, double y) {
          return bspline_tp(ci, c, y, k, k, k - 1.0) / factor(k - 1);
        };
        EXPECT_NEAR(w[j], mk(c0, n, x), tol);
        EXPECT_NEAR(d1[j], mk(c1, n - 1, x) - mk(c1, n - 1, x - 1), 2 * tol);
        EXPECT_NEAR(d2[j], mk(c2, n - 2, x) - 2 * mk(c2, n - 2, x - 1) + mk(c2, n - 2, x - 2), 4 * tol);
      }
    }
  }
}

TEST(BSpline, ModuliOnEightPoints) {
  const Tables4 t;
  EXPECT_NEAR(std::norm(coefb(t.ci, t.c0, 4, 0, 8)), 1.0, 1e-14);
  EXPECT_NEAR(std::norm(coefb(t.ci, t.c0, 4, 1, 8)), 1.228094, 1e-6);
  const auto b2 = coefb(t.ci, t.c0, 4, 2, 8);
  EXPECT_NEAR(b2.real(), -1.5, 1e-14);
  EXPECT_NEAR(b2.imag(), 0.0, 1e-14);
  EXPECT_NEAR(std::norm(coefb(t.ci, t.c0, 4, 4, 8)), 9.0, 1e-13);
}

struct Setup : ::testing::Test {
  test::EwaldSystem s;
  void SetUp() override { s.build({0, 0, 0, 1, 0, 0}, {1.0, -1.0}, 30.0, 9.0, 1.0); }
};

TEST_F(Setup, AlphaAndReciprocalCutoff) {
  s.setup(1e-6, false);
  EXPECT_DOUBLE_EQ(s.en.aper, 0.35);
  EXPECT_EQ(s.en.maxper, 8);
  EXPECT_DOUBLE_EQ(s.en.gper1, 2 * 0.35 / std::sqrt(M_PI));
  EXPECT_DOUBLE_EQ(s.en.fmg2, 4 * std::pow(0.35, 3) / std::sqrt(M_PI) / 3);
  // A tighter precision raises alpha in steps of 0.01.
  s.setup(1e-10, false);
  EXPECT_GT(s.en.aper, 0.35);
  EXPECT_NEAR(s.en.aper * 100, std::round(s.en.aper * 100), 1e-9);
  // Self energy of the two unit charges.
  EXPECT_NEAR(s.en.eself0, -331.9051271 * s.en.aper / std::sqrt(M_PI) * 2, 1e-9);
}

TEST_F(Setup, PlainListHoldsBothSignsAndNoZero) {
  s.setup(1e-6, false);
  ASSERT_GT(s.en.nveck, 0);
  ASSERT_EQ(s.en.nveck % 2, 0);
  double sum[3] = {0, 0, 0};
  for (int32_t k = 0; k < s.en.nveck; ++k) {
    double m2 = 0;
    for (int32_t c = 0; c < 3; ++c) {
      sum[c] += s.en.dveck[3 * k + c];
      m2 += s.en.dveck[3 * k + c] * s.en.dveck[3 * k + c];
    }
    EXPECT_GT(m2, 0.0);
  }
  for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-9);
}

// The kept vectors are exactly those of the plain search over the whole index cube
// with the weight evaluated for each, in the same order, for boxes of unequal edges
// and precisions from loose to tight.
TEST_F(Setup, PlainListEqualsTheFullCubeSearch) {
  const struct { double lx, ly, lz, eps; } cases[] = {
      {30.0, 30.0, 30.0, 1e-6}, {30.0, 41.7, 23.3, 1e-4}, {18.2, 18.2, 55.0, 1e-10}, {62.5, 31.0, 47.9, 1e-8}};
  for (const auto& c : cases) {
    s.st.dlx = c.lx, s.st.dly = c.ly, s.st.dlz = c.lz;
    s.st.vbox = c.lx * c.ly * c.lz;
    s.setup(c.eps, false);
    const double qcut = s.en.maxper * std::sqrt(3.0) / std::max({c.lx, c.ly, c.lz});
    const int32_t kx = static_cast<int32_t>(std::ceil(qcut * c.lx)), ky = static_cast<int32_t>(std::ceil(qcut * c.ly)),
                  kz = static_cast<int32_t>(std::ceil(qcut * c.lz));
    std::vector<double> want;
    for (int32_t nx = -kx; nx <= kx; ++nx)
      for (int32_t ny = -ky; ny <= ky; ++ny)
        for (int32_t nz = -kz; nz <= kz; ++nz) {
          if (nx == 0 && ny == 0 && nz == 0) continue;
          const double mx = nx / c.lx, my = ny / c.ly, mz = nz / c.lz;
          const double m2 = mx * mx + my * my + mz * mz;
          if (std::exp(-s.en.pi2per * m2) / m2 >= c.eps) want.insert(want.end(), {mx, my, mz});
        }
    ASSERT_GT(want.size(), 0u) << c.lx << " " << c.eps;
    EXPECT_EQ(s.en.dveck, want) << c.lx << " " << c.ly << " " << c.lz << " " << c.eps;
    EXPECT_EQ(3 * static_cast<size_t>(s.en.nveck), want.size());
  }
}

TEST_F(Setup, MeshSizesAndInfluenceFunction) {
  // L/rpme = 24.4 -> 24; 24.6 -> 25 -> 26.
  s.setup(1e-6, true, 4, 30.0 / 24.4);
  EXPECT_EQ(s.en.nkx, 24);
  s.setup(1e-6, true, 4, 30.0 / 24.6);
  EXPECT_EQ(s.en.nkx, 26);
  const int32_t k = s.en.nkx;
  EXPECT_EQ(s.en.gf[0], 0.0);
  // The tables cover the half spectrum, hx = 0..k/2 fastest; the axis factors hold
  // the indices 0..k/2 along x and every index along y and z.
  const size_t nh = static_cast<size_t>(k / 2 + 1);
  ASSERT_EQ(s.en.gf.size(), nh * static_cast<size_t>(k) * static_cast<size_t>(k));
  for (const auto* a : {&s.en.mrec_x, &s.en.bmod_x}) EXPECT_EQ(a->size(), nh);
  for (const auto* a : {&s.en.mrec_y, &s.en.mrec_z, &s.en.bmod_y, &s.en.bmod_z})
    EXPECT_EQ(a->size(), static_cast<size_t>(k));
  // Nyquist planes are empty; other points are positive.
  EXPECT_EQ(s.en.gf[static_cast<size_t>(k / 2)], 0.0);
  EXPECT_EQ(s.en.gf[nh * static_cast<size_t>(k / 2)], 0.0);
  EXPECT_EQ(s.en.gf[nh * static_cast<size_t>(k) * static_cast<size_t>(k / 2)], 0.0);
  EXPECT_GT(s.en.gf[1], 0.0);
  EXPECT_EQ(s.en.bmod_x[static_cast<size_t>(k / 2)], 0.0);
  EXPECT_EQ(s.en.bmod_z[static_cast<size_t>(k / 2)], 0.0);
  // Indices above k/2 stand for the negative frequencies i - k; components in 1/Å of
  // the 30 Å cube.
  EXPECT_DOUBLE_EQ(s.en.mrec_x[static_cast<size_t>(k / 2)], (k / 2) / 30.0);
  EXPECT_DOUBLE_EQ(s.en.mrec_y[static_cast<size_t>(k / 2 + 1)], (k / 2 + 1 - k) / 30.0);
  EXPECT_DOUBLE_EQ(s.en.mrec_z[static_cast<size_t>(k - 1)], -1.0 / 30.0);
}

// Out-of-range order, too small a mesh and a non-positive spacing stop the set-up.
TEST_F(Setup, RefusedMeshSettings) {
  const struct { int32_t order; double spacing; } bad[] = {{3, 1.0}, {13, 1.0}, {8, 0.0}, {8, -1.0}, {8, 10.0}, {4, 40.0}};
  for (const auto& b : bad) EXPECT_THROW(s.setup(1e-6, true, b.order, b.spacing), run_stopped) << b.order << " " << b.spacing;
  EXPECT_THROW(s.setup(0.0, false), run_stopped);
}

// The plain sum takes a large box up to its vector bound; a box whose count grows
// past it (one edge stretched to 1e5 A, a huge cube) is refused at set-up with a
// message that names the box and the particle-mesh method, while the mesh method
// still sets the stretched box up.
TEST_F(Setup, PlainSumBoundedByTheBox) {
  s.st.dlx = s.st.dly = s.st.dlz = 100.0;
  s.setup(1e-6, false);
  EXPECT_GT(s.en.nveck, 100000);
  EXPECT_LE(s.en.nveck, max_plain_vectors);
  const struct { double lx, ly, lz, eps; } too_large[] = {
      {30.0, 30.0, 1e5, 1e-6}, {1e5, 1e5, 1e5, 1e-6}, {400.0, 400.0, 400.0, 1e-10}};
  for (const auto& c : too_large) {
    s.st.dlx = c.lx, s.st.dly = c.ly, s.st.dlz = c.lz;
    s.st.vbox = c.lx * c.ly * c.lz;
    std::ostringstream out;
    io::set_listing(&out);
    EXPECT_THROW(s.setup(c.eps, false), run_stopped) << c.lz;
    io::set_listing(nullptr);
    const std::string msg = out.str();
    EXPECT_NE(msg.find("plain Ewald sum of the box"), std::string::npos) << msg;
    EXPECT_NE(msg.find("PME : Yes"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(max_plain_vectors)), std::string::npos) << msg;
  }
  s.st.dlx = s.st.dly = 30.0, s.st.dlz = 1e5;
  s.st.vbox = 30.0 * 30.0 * 1e5;
  EXPECT_NO_THROW(s.setup(1e-6, true, 4, 6.0));
}

TEST_F(Setup, NothingWithoutBox) {
  s.st.cbox = false;
  s.en.nveck = 5;
  s.setup(1e-6, false);
  EXPECT_EQ(s.en.nveck, 0);
  EXPECT_EQ(s.st.nimag, 27);
}

}  // namespace
}  // namespace quendar
