// Quasi-harmonic modes of group centres and the flooding bias, on hand-built
// structures of two-atom groups, a water and metal ions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"
#include "single/quasi_harmonic.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

// Groups given by their atoms (at most eight), then metal ions given by their atom;
// masses by atom.
struct Entities {
  GroupState grp;
  StructureState st;
  Entities(const std::vector<std::vector<int32_t>>& groups, const std::vector<int32_t>& metals,
           const std::vector<double>& masses) {
    const int32_t n = static_cast<int32_t>(masses.size());
    st.nato = st.natc = n;
    st.cmatom.allocate(Range(1, n));
    for (int32_t a = 1; a <= n; ++a) st.cmatom(a) = masses[size_t(a - 1)];
    grp.nwi = 1;
    grp.nch3f = static_cast<int32_t>(groups.size());
    grp.molh.allocate(Range(1, std::max<int64_t>(8, 8 * int64_t(groups.size()))));
    grp.molh.fill(0);
    for (size_t g = 0; g < groups.size(); ++g)
      for (size_t s = 0; s < groups[g].size(); ++s) grp.molh(int64_t(8 * g + s + 1)) = groups[g][s];
    st.nmeti = static_cast<int32_t>(metals.size());
    st.nmet.allocate(Range(1, std::max<int64_t>(1, int64_t(metals.size()))));
    for (size_t m = 0; m < metals.size(); ++m) st.nmet(int64_t(m + 1)) = metals[m];
  }
};

class QuasiHarmonicTest : public ::testing::Test {
 protected:
  std::ostringstream listing;
  void SetUp() override {
    io::reset_units();
    parallel = Parallel{};
    io::set_listing(&listing);
  }
  void TearDown() override { io::reset_units(); }
};

// The Part's two samples: an entity at (0,0,0) then at (2,0,0).
TEST_F(QuasiHarmonicTest, TwoSamplesGiveTheMeanAndTheVariance) {
  Entities e({}, {1}, {24.0});
  QhSums s = qh_sums(e.grp, e.st);
  ASSERT_EQ(s.ndim, 3);
  for (double x : {0.0, 2.0}) {
    const double pos[3] = {x, 0.0, 0.0};
    matcov(e.grp, e.st, pos, s);
  }
  qh_covariance(1, 1, 2, s);
  EXPECT_DOUBLE_EQ(s.xmoy[0], 1.0);
  EXPECT_EQ(s.xmoy[1], 0.0);
  EXPECT_EQ(s.xmoy[2], 0.0);
  EXPECT_DOUBLE_EQ(s.z[0], 1.0);
  // One entity has only translations: the projection leaves nothing.
  QhSums again = qh_sums(e.grp, e.st);
  for (double x : {0.0, 2.0}) {
    const double pos[3] = {x, 0.0, 0.0};
    matcov(e.grp, e.st, pos, again);
  }
  std::vector<double> d, w;
  diagcov(1, 1, 2, again, d, w);
  for (double v : d) EXPECT_LT(std::abs(v), 1e-12);
}

// Samples of three entities (a two-atom group of unequal masses, two metal ions)
// whose centres follow a correlated Gaussian; the atoms of the group are placed
// around its sampled centre of mass along a random bond.
struct GaussianRun {
  Entities e{{{1, 2}}, {3, 4}, {12.0, 1.0, 24.3, 65.4}};
  std::vector<std::vector<double>> centres;  // per sample, 9 values
  QhSums s = qh_sums(e.grp, e.st);
  explicit GaussianRun(int n) {
    std::mt19937_64 gen(12345);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double mu[9] = {0.5, -1.0, 2.0, 3.0, 0.2, -0.4, -2.0, 1.5, 1.0};
    for (int k = 0; k < n; ++k) {
      double xi[9], c[9];
      for (double& v : xi) v = normal(gen);
      // A fixed lower-triangular factor couples the entities' components.
      for (int r = 0; r < 9; ++r) {
        c[r] = mu[r];
        for (int q = 0; q <= r; ++q) c[r] += (0.1 + 0.05 * ((r + 2 * q) % 5)) * xi[q] * (q == r ? 3.0 : 1.0);
      }
      double b[3] = {normal(gen), normal(gen), normal(gen)};
      std::vector<double> x(12);
      const double m1 = 12.0, m2 = 1.0, mt = m1 + m2;
      for (int q = 0; q < 3; ++q) {
        x[size_t(q)] = c[q] + m2 / mt * b[q];
        x[size_t(3 + q)] = c[q] - m1 / mt * b[q];
        x[size_t(6 + q)] = c[3 + q];
        x[size_t(9 + q)] = c[6 + q];
      }
      centres.emplace_back(c, c + 9);
      matcov(e.grp, e.st, x.data(), s);
    }
  }
};

TEST_F(QuasiHarmonicTest, CovarianceOfGaussianSamplesMatchesNumpy) {
  if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "numpy for /usr/bin/python3 is not installed";
  const int n = 2000;
  GaussianRun g(n);
  qh_covariance(1, 3, n, g.s);
  const fs::path dir = fs::temp_directory_path() / ("quendar_qh_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "samples.txt");
    f.precision(17);
    for (const auto& c : g.centres) {
      for (double v : c) f << v << ' ';
      f << '\n';
    }
  }
  const std::string cmd = "/usr/bin/python3 -c \"import numpy as np; X = np.loadtxt('" + (dir / "samples.txt").string() +
                          "'); np.savetxt('" + (dir / "cov.txt").string() +
                          "', np.cov(X.T, bias=True), fmt='%.17e'); np.savetxt('" + (dir / "mean.txt").string() +
                          "', X.mean(axis=0), fmt='%.17e')\"";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream cf(dir / "cov.txt"), mf(dir / "mean.txt");
  std::vector<double> cov(81), mean(9);
  for (double& v : cov) ASSERT_TRUE(cf >> v);
  for (double& v : mean) ASSERT_TRUE(mf >> v);
  fs::remove_all(dir);
  // Sums of 2000 products of coordinates of a few Å: the one-pass difference
  // <xy> - <x><y> loses a few units of 1e-15 Å² against numpy's two-pass sum.
  for (int r = 0; r < 9; ++r) {
    EXPECT_NEAR(g.s.xmoy[size_t(r)], mean[size_t(r)], 1e-12);
    for (int c = 0; c < 9; ++c) {
      const double z = g.s.z[size_t(c * 9 + r)];
      if (r % 3 == c % 3)
        EXPECT_NEAR(z, cov[size_t(r * 9 + c)], 1e-12) << r << " " << c;
      else
        EXPECT_EQ(z, 0.0) << r << " " << c;  // products of different components are not formed
    }
  }
}

TEST_F(QuasiHarmonicTest, ModesAreOrthonormalSortedAndFreeOfRigidMotion) {
  const int n = 500;
  GaussianRun g(n);
  std::vector<double> d, w;
  diagcov(1, 3, n, g.s, d, w);
  ASSERT_EQ(d.size(), 9u);
  // Three entities not on a line: three translations and three rotations of the
  // mean structure are projected out, exactly up to round-off on variances of
  // order 1 Å².
  for (int k = 0; k < 6; ++k) EXPECT_LT(std::abs(d[size_t(k)]), 1e-10) << k;
  for (int k = 6; k < 9; ++k) EXPECT_GT(d[size_t(k)], 1e-3) << k;
  for (int k = 1; k < 9; ++k) EXPECT_LE(d[size_t(k - 1)], d[size_t(k)]);
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b) {
      double dot = 0.0;
      for (int r = 0; r < 9; ++r) dot += g.s.z[size_t(a * 9 + r)] * g.s.z[size_t(b * 9 + r)];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
    }
}

// Four entities: two two-atom groups of unequal masses, a water, a metal ion.
struct FloodRun {
  Entities e{{{1, 2}, {3, 4}, {5, 6, 7}}, {8}, {12.0, 1.0, 14.0, 16.0, 16.0, 1.008, 1.008, 40.08}};
  QhSums s = qh_sums(e.grp, e.st);
  std::vector<double> d, work, x0;
  FloodRun() {
    x0 = {0.0, 0.0, 0.0, 1.1, 0.0, 0.0, 3.0, 0.5, 0.0, 3.0, 1.7, 0.3, -1.5, 2.5, 1.0,
          -0.8, 3.1, 1.0, -2.3, 3.0, 1.2, 1.0, -2.5, 0.5};
    std::mt19937_64 gen(777);
    std::normal_distribution<double> normal(0.0, 0.2);
    for (int k = 0; k < 200; ++k) {
      std::vector<double> x = x0;
      for (double& v : x) v += normal(gen);
      matcov(e.grp, e.st, x.data(), s);
    }
    diagcov(1, 4, 200, s, d, work);
  }
  // A structure whose entities sit exactly at their mean positions.
  std::vector<double> at_mean() const {
    std::vector<double> x = x0;
    const std::vector<double> c = entity_positions(e.grp, e.st, x.data());
    for (int32_t g = 1; g <= 3; ++g)
      for (int32_t slot = 1; slot <= 8; ++slot) {
        const int32_t a = e.grp.molh(8 * g - 8 + slot);
        if (a == 0) continue;
        for (int q = 0; q < 3; ++q) x[size_t(3 * (a - 1) + q)] += s.xmoy[size_t(3 * (g - 1) + q)] - c[size_t(3 * (g - 1) + q)];
      }
    for (int q = 0; q < 3; ++q) x[size_t(21 + q)] = s.xmoy[size_t(9 + q)];
    return x;
  }
};

TEST_F(QuasiHarmonicTest, FloodingGradientMatchesCentralDifferences) {
  FloodRun f;
  ASSERT_EQ(f.s.ndim, 12);
  std::vector<int32_t> mask(12, 0);
  const double vfl = 0.5, temp = 300.0;
  // A structure away from the mean along every mode, each Gaussian well inside its
  // slope.
  std::vector<double> x = f.at_mean();
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal(0.0, 0.15);
  for (double& v : x) v += normal(gen);
  std::vector<double> g(24, 0.0);
  double prodf = 0.0;
  const double e0 = eflood(6, f.e.grp, f.e.st, vfl, 6, temp, false, x.data(), f.d, f.s, mask, prodf, g.data());
  EXPECT_GT(e0, 0.0);
  EXPECT_LT(e0, 6 * vfl);
  EXPECT_LT(prodf, 1.0);
  // Central differences with h = 1e-5 Å: truncation h^2 E''' and round-off
  // 1e-16 E / h both lie below 1e-9 of the largest component.
  const double h = 1e-5;
  double gmax = 0.0;
  for (double v : g) gmax = std::max(gmax, std::abs(v));
  ASSERT_GT(gmax, 1e-3);
  for (size_t i = 0; i < x.size(); ++i) {
    std::vector<double> xp = x, xm = x, scratch(24, 0.0);
    xp[i] += h;
    xm[i] -= h;
    double pf = 0.0;
    const double ep = eflood(6, f.e.grp, f.e.st, vfl, 6, temp, false, xp.data(), f.d, f.s, mask, pf, scratch.data());
    const double em = eflood(6, f.e.grp, f.e.st, vfl, 6, temp, false, xm.data(), f.d, f.s, mask, pf, scratch.data());
    EXPECT_NEAR(g[i], (ep - em) / (2 * h), 1e-6 * gmax) << i;
  }
}

TEST_F(QuasiHarmonicTest, FloodingAtTheMeanMaskedModesAndTheModeRange) {
  FloodRun f;
  const std::vector<double> x = f.at_mean();
  const double vfl = 0.25;
  struct Case {
    int32_t nvec;
    int32_t masked;  // mode switched off (0: none)
    int32_t active;
  };
  // Modes 7..12 of the 12 are flooded at most, whatever nvec asks.
  for (const Case c : {Case{6, 0, 6}, Case{100, 0, 6}, Case{3, 0, 3}, Case{6, 12, 5}, Case{3, 9, 3}}) {
    SCOPED_TRACE(c.nvec * 100 + c.masked);
    std::vector<int32_t> mask(12, 0);
    if (c.masked) mask[size_t(c.masked - 1)] = 1;
    std::vector<double> g(24, 0.0);
    double prodf = 0.0;
    const double e = eflood(6, f.e.grp, f.e.st, vfl, c.nvec, 300.0, false, x.data(), f.d, f.s, mask, prodf, g.data());
    EXPECT_NEAR(e, vfl * c.active, 1e-12);
    for (double v : g) EXPECT_NEAR(v, 0.0, 1e-9);
  }
  // With cvalf every mode of the range prints a line, and the mode of the smallest
  // factor is marked.
  std::vector<double> xs = x;
  xs[21] += 0.3;
  std::vector<int32_t> mask(12, 0);
  std::vector<double> g(24, 0.0);
  double prodf = 0.0;
  listing.str("");
  eflood(6, f.e.grp, f.e.st, vfl, 6, 300.0, true, xs.data(), f.d, f.s, mask, prodf, g.data());
  const std::string text = listing.str();
  size_t lines = 0;
  for (size_t at = text.find("Suppression du mode"); at != std::string::npos; at = text.find("Suppression du mode", at + 1))
    ++lines;
  EXPECT_EQ(lines, 6u) << text;
  int32_t marked = 0;
  for (int32_t v : mask) marked += v;
  EXPECT_GE(marked, 1);
  EXPECT_LT(prodf, 1.0);
}

TEST_F(QuasiHarmonicTest, RefusedInputs) {
  FloodRun f;
  std::vector<int32_t> mask(12, 0);
  std::vector<double> g(24, 0.0);
  double prodf = 0.0;
  for (double vfl : {0.0, -1.0}) {
    try {
      eflood(6, f.e.grp, f.e.st, vfl, 6, 300.0, false, f.x0.data(), f.d, f.s, mask, prodf, g.data());
      ADD_FAILURE() << "vfl " << vfl << " accepted";
    } catch (const run_stopped& e) {
      EXPECT_EQ(e.status, 1);
    }
  }
  QhSums s = qh_sums(f.e.grp, f.e.st);
  matcov(f.e.grp, f.e.st, f.x0.data(), s);
  std::vector<double> d, w;
  EXPECT_THROW(diagcov(1, 4, 1, s, d, w), run_stopped);
  // A group with no atom has no centre.
  Entities empty({{1, 2}, {}}, {}, {12.0, 1.0});
  const double x[6] = {0, 0, 0, 1, 0, 0};
  EXPECT_THROW(entity_positions(empty.grp, empty.st, x), run_stopped);
  EXPECT_NE(listing.str().find("must stop"), std::string::npos);
}

}  // namespace
}  // namespace quendar::test
