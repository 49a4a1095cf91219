// The rigid-body fit by rotation angles against closed forms (worked rotations, a
// translated copy), central differences of its gradient, an independent optimal
// superposition (the quaternion eigenvalue form), thread counts, and the inputs on
// which a line search could run for ever.
#include "geometry/rmsd_fit.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/rotations.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "support/nma.hpp"
#include "support/superposition.hpp"

namespace quendar {
namespace {

using test::optimal;
using test::Superposition;
using Vec = std::array<double, 3>;

// N-methylacetamide with its hydrogens: an asymmetric, non-planar selection.
const std::vector<Vec>& nma = test::nma_positions;
const std::vector<double>& nma_mass = test::nma_masses;

void threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

Array<double, 1> flat(const std::vector<Vec>& r) {
  Array<double, 1> a(Range(3 * int64_t(r.size())));
  for (size_t i = 0; i < r.size(); ++i)
    for (int k = 0; k < 3; ++k) a(3 * int64_t(i) + 1 + k) = r[i][size_t(k)];
  return a;
}

Array<double, 1> weights(const std::vector<double>& w) {
  Array<double, 1> a(Range(int64_t(w.size())));
  for (size_t i = 0; i < w.size(); ++i) a(int64_t(i) + 1) = w[i];
  return a;
}

// Moves every point of r by Rz Ry Rx p + t, through the fit itself.
Array<double, 1> moved(const RmsdParams& th, const Array<double, 1>& r) {
  Array<double, 1> out = r;
  const int32_t n = int32_t(r.size() / 3);
  double sum;
  RmsdParams g;
  frmsd(th, sum, g, 1, n, weights(std::vector<double>(size_t(n), 1.0)), r, r, true, n, out);
  return out;
}

struct Fit {
  RmsdParams theta{};
  double sum = 0.0;
  int steps = 0;
};

// Alternates gradient and line search from zero parameters until the sum stops
// falling, as the superposition of a frame on its reference does.
Fit fit(const Array<double, 1>& w, const Array<double, 1>& ref, const Array<double, 1>& pts, int max_steps) {
  const int32_t n = int32_t(w.size());
  Fit f;
  RmsdParams g;
  Array<double, 1> none;
  frmsd(f.theta, f.sum, g, 1, n, w, ref, pts, false, 0, none);
  for (; f.steps < max_steps && f.sum > 0.0; ++f.steps) {
    const double next = linrms(f.theta, g, 1, n, w, ref, pts);
    const bool progress = next < f.sum;
    frmsd(f.theta, f.sum, g, 1, n, w, ref, pts, false, 0, none);
    if (!progress) break;
  }
  return f;
}

class RmsdFit : public ::testing::Test {
 protected:
  void SetUp() override { threads(1); }
  void TearDown() override { threads(1); }
};

TEST_F(RmsdFit, WorkedRotationsFollowTheAxisConvention) {
  struct Case {
    RmsdParams theta;
    Vec from, to;
  };
  const double h = std::acos(-1.0) / 2.0;
  const Case cases[] = {{{h, 0, 0, 0, 0, 0}, {0, 1, 0}, {0, 0, -1}},
                        {{0, h, 0, 0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
                        {{0, 0, h, 0, 0, 0}, {1, 0, 0}, {0, -1, 0}},
                        {{0, 0, 0, 1.5, -2.0, 0.25}, {1, 2, 3}, {2.5, 0.0, 3.25}}};
  for (const Case& c : cases) {
    const Array<double, 1> r = moved(c.theta, flat({c.from}));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r(k + 1), c.to[size_t(k)], 1e-15);
  }
  // An axis number outside 1..3 names no rotation: the point stays.
  for (int32_t axis : {0, 4, -1}) {
    double x = 1.0, y = 2.0, z = 3.0;
    rotxyz(axis, x, y, z, 0.0, 1.0);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 2.0);
    EXPECT_EQ(z, 3.0);
  }
}

TEST_F(RmsdFit, IdenticalEmptyAndWeightlessSetsGiveZero) {
  const Array<double, 1> a = flat(nma), w = weights(nma_mass);
  const int32_t n = int32_t(nma.size());
  Array<double, 1> xd = a;
  RmsdParams theta{}, g;
  g.fill(7.0);  // what the gradient held on entry does not survive
  double sum = 1.0;
  frmsd(theta, sum, g, 1, n, w, a, a, false, n, xd);
  EXPECT_EQ(sum, 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(linrms(theta, g, 1, n, w, a, a), 0.0);
  for (double v : theta) EXPECT_EQ(v, 0.0);

  const Array<double, 1> b = moved({0.3, -0.2, 0.1, 1, 2, 3}, a);
  frmsd(theta, sum, g, 5, 4, w, a, b, false, 0, xd);  // no point compared
  EXPECT_EQ(sum, 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  frmsd(theta, sum, g, 1, n, weights(std::vector<double>(size_t(n), 0.0)), a, b, false, 0, xd);
  EXPECT_EQ(sum, 0.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
}

TEST_F(RmsdFit, TranslatedCopyIsFoundInOneLineSearch) {
  // Reference centred on its weighted centre, the copy shifted by u.
  std::vector<Vec> ref = nma;
  double wt = 0.0;
  Vec c{};
  for (size_t i = 0; i < ref.size(); ++i) {
    wt += nma_mass[i];
    for (int k = 0; k < 3; ++k) c[size_t(k)] += nma_mass[i] * ref[i][size_t(k)];
  }
  for (auto& r : ref)
    for (int k = 0; k < 3; ++k) r[size_t(k)] -= c[size_t(k)] / wt;
  const Vec u = {0.7, -1.1, 0.4};
  std::vector<Vec> pts = ref;
  for (auto& r : pts)
    for (int k = 0; k < 3; ++k) r[size_t(k)] += u[size_t(k)];
  const Array<double, 1> a = flat(ref), b = flat(pts), w = weights(nma_mass);
  const int32_t n = int32_t(ref.size());
  RmsdParams theta{}, g;
  double sum;
  Array<double, 1> none;
  frmsd(theta, sum, g, 1, n, w, a, b, false, 0, none);
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  // Sums of a dozen terms of order 10^2: a few units of the last place.
  EXPECT_NEAR(sum, wt * uu, 1e-12 * wt * uu);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[size_t(k)], 0.0, 1e-12 * wt);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[size_t(3 + k)], 2.0 * wt * u[size_t(k)], 1e-12 * wt);
  // The sum is quadratic in the translation: the parabola through three points is exact.
  const double end = linrms(theta, g, 1, n, w, a, b);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(theta[size_t(3 + k)], -u[size_t(k)], 1e-8);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(theta[size_t(k)], 0.0, 1e-12);
  EXPECT_LT(end, 1e-12);
}

TEST_F(RmsdFit, GradientMatchesCentralDifferences) {
  std::mt19937_64 gen(58);
  std::uniform_real_distribution<double> ang(-3.0, 3.0), shift(-2.0, 2.0);
  const Array<double, 1> a = flat(nma), w = weights(nma_mass);
  const Array<double, 1> b = moved({0.4, 1.2, -0.7, 0.3, -0.5, 1.1}, a);
  const int32_t n = int32_t(nma.size());
  Array<double, 1> none;
  for (int trial = 0; trial < 5; ++trial) {
    RmsdParams theta = {ang(gen), ang(gen), ang(gen), shift(gen), shift(gen), shift(gen)};
    RmsdParams g, scratch;
    double sum;
    frmsd(theta, sum, g, 1, n, w, a, b, false, 0, none);
    for (size_t k = 0; k < 6; ++k) {
      // h = 1e-6: truncation error h^2 f''' ~ 1e-10 of the sum, rounding eps sum / h ~ 1e-10.
      const double h = 1e-6;
      RmsdParams tp = theta, tm = theta;
      tp[k] += h, tm[k] -= h;
      double fp, fm;
      frmsd(tp, fp, scratch, 1, n, w, a, b, false, 0, none);
      frmsd(tm, fm, scratch, 1, n, w, a, b, false, 0, none);
      const double fd = (fp - fm) / (2.0 * h);
      EXPECT_NEAR(g[k], fd, 1e-7 * std::max(1.0, sum)) << "component " << k + 1 << " trial " << trial;
    }
  }
}

TEST_F(RmsdFit, RotatedAndTranslatedCopyFitsToZero) {
  const Array<double, 1> a = flat(nma), w = weights(nma_mass);
  for (const RmsdParams& th : {RmsdParams{0.3, -0.2, 0.25, 1.5, -0.8, 2.0}, RmsdParams{-0.6, 0.5, 1.0, 0, 0, -3.0}}) {
    const Array<double, 1> b = moved(th, a);
    const Fit f = fit(w, a, b, 5000);
    const double rmsd = std::sqrt(f.sum / double(nma.size()));
    EXPECT_LT(rmsd, 1e-10) << "after " << f.steps << " line searches";
  }
}

TEST_F(RmsdFit, RandomRotationsAgreeWithTheOptimalSuperposition) {
  std::mt19937_64 gen(5858);
  std::normal_distribution<double> noise(0.0, 0.15);
  std::uniform_real_distribution<double> ang(-0.9, 0.9), shift(-3.0, 3.0);
  const Array<double, 1> a = flat(nma), w = weights(nma_mass);
  const int32_t n = int32_t(nma.size());
  for (int trial = 0; trial < 6; ++trial) {
    // A rotated, shifted and distorted copy: the best fit leaves a residual.
    std::vector<Vec> pts = nma;
    for (auto& p : pts)
      for (double& c : p) c += noise(gen);
    const Array<double, 1> b = moved({ang(gen), ang(gen), ang(gen), shift(gen), shift(gen), shift(gen)}, flat(pts));
    std::vector<Vec> bv(nma.size());
    for (int32_t i = 1; i <= n; ++i)
      for (int k = 0; k < 3; ++k) bv[size_t(i - 1)][size_t(k)] = b(3 * i - 2 + k);
    const Superposition s = optimal(nma_mass, nma, bv);
    const Fit f = fit(w, a, b, 20000);
    const double mass = [&] {
      double m = 0.0;
      for (double v : nma_mass) m += v;
      return m;
    }();
    // The root of the mean weighted square, in Å.
    EXPECT_NEAR(std::sqrt(f.sum / mass), std::sqrt(std::max(0.0, s.sum) / mass), 1e-6) << "trial " << trial;
    // The fitted points against R (p - c_pts) + c_ref of the optimal rotation.
    const Array<double, 1> fitted = moved(f.theta, b);
    double worst = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = bv[size_t(i - 1)][size_t(k)] - s.cpts[size_t(k)];
      for (int r = 0; r < 3; ++r) {
        const double want = s.cref[size_t(r)] + s.rot[size_t(r)][0] * d[0] + s.rot[size_t(r)][1] * d[1] +
                            s.rot[size_t(r)][2] * d[2];
        worst = std::max(worst, std::abs(fitted(3 * i - 2 + r) - want));
      }
    }
    EXPECT_LT(worst, 1e-6) << "trial " << trial;
  }
}

TEST_F(RmsdFit, ThreadCountChangesOnlyRounding) {
  std::vector<Vec> big;
  std::vector<double> wb;
  for (int c = 0; c < 40; ++c)
    for (size_t i = 0; i < nma.size(); ++i) {
      big.push_back({nma[i][0] + 5.0 * c, nma[i][1] - 0.3 * c, nma[i][2] + 0.1 * c});
      wb.push_back(nma_mass[i]);
    }
  const Array<double, 1> a = flat(big), w = weights(wb);
  const Array<double, 1> b = moved({0.2, -0.4, 0.6, 1.0, 2.0, -1.0}, a);
  const int32_t n = int32_t(big.size());
  const RmsdParams theta = {-0.1, 0.3, -0.5, -0.5, -1.5, 0.5};
  double ref_sum = 0.0;
  RmsdParams ref_g{};
  Array<double, 1> ref_x;
  for (int nt : {1, 2, 3, 8}) {
    threads(nt);
    double sum;
    RmsdParams g;
    Array<double, 1> xd = b, untouched = b;
    frmsd(theta, sum, g, 1, n, w, a, b, true, n, xd);
    frmsd(theta, sum, g, 1, n, w, a, b, false, n, untouched);
    for (int64_t k = 1; k <= untouched.size(); ++k) ASSERT_EQ(untouched(k), b(k));  // bitwise
    if (nt == 1) {
      ref_sum = sum, ref_g = g, ref_x = xd;
      continue;
    }
    // Partial sums in another grouping: a few units of the last place of each total.
    EXPECT_NEAR(sum, ref_sum, 1e-13 * ref_sum);
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(g[k], ref_g[k], 1e-12 * std::abs(ref_g[k]) + 1e-10);
    for (int64_t k = 1; k <= xd.size(); ++k) EXPECT_EQ(xd(k), ref_x(k));  // each point by one thread, same arithmetic
  }
}

TEST_F(RmsdFit, DegenerateSearchesEnd) {
  const Array<double, 1> w = weights({1.0, 1.0, 1.0, 1.0});
  Array<double, 1> none;
  // A zero direction at a residual: the stationary point stays.
  {
    const Array<double, 1> a = flat({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}});
    const Array<double, 1> b = flat({{2, 0, 0}, {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}});
    RmsdParams theta{}, g{};
    const double end = linrms(theta, g, 1, 4, w, a, b);
    EXPECT_DOUBLE_EQ(end, 4.0);
    for (double v : theta) EXPECT_EQ(v, 0.0);
  }
  // A planar square centred at the origin against its copy turned half a turn about
  // the normal: the gradient is zero to rounding, the fit ends without a hang.
  {
    const Array<double, 1> a = flat({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
    const Array<double, 1> b = flat({{-1, 0, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}});
    const Fit f = fit(w, a, b, 200);
    EXPECT_TRUE(std::isfinite(f.sum));
    EXPECT_LE(f.sum, 16.0 + 1e-12);
  }
  // A collinear selection: the rotation about its own line changes nothing.
  {
    const Array<double, 1> a = flat({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
    const Array<double, 1> b = moved({0.2, 0.1, 0.0, 0.5, 0.0, 0.0}, a);
    const Fit f = fit(w, a, b, 5000);
    EXPECT_LT(std::sqrt(f.sum / 4.0), 1e-6);
  }
  // Non-finite coordinates or direction stop the run with a message.
  {
    const Array<double, 1> a = flat({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}});
    Array<double, 1> b = a;
    b(2) = std::nan("");
    RmsdParams theta{};
    RmsdParams g = {1, 0, 0, 0, 0, 0};
    EXPECT_THROW(linrms(theta, g, 1, 4, w, a, b), run_stopped);
    g[0] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(linrms(theta, g, 1, 4, w, a, a), run_stopped);
  }
}

}  // namespace
}  // namespace quendar
