// Approximate weighted median: the documented cases and, on random weighted sets,
// agreement with the exact weighted median to one bin width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tree/median.hpp"

using namespace quendar;

namespace {

std::vector<MiniParticle> on_x(const std::vector<double>& xs, const std::vector<float>& ws) {
  std::vector<MiniParticle> p(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    p[i].x[0] = xs[i];
    p[i].x[1] = -3.0;
    p[i].w = ws.empty() ? 1.0f : ws[i];
    p[i].id = static_cast<int32_t>(i + 1);
  }
  return p;
}

}  // namespace

TEST(Median, TwoClustersTieAcrossTheLastBin) {
  auto p = on_x({1, 1, 1, 1, 1, 3, 3, 3, 3, 3}, {});
  int32_t nl = 0;
  double m = 0.0;
  wbinapprox(p.data(), 10, 1, nl, m);
  const double left = 1.0 - static_cast<double>(1.0e-10f);
  const double dx = (3.0 + static_cast<double>(1.0e-10f) - left) / 1001.0;
  EXPECT_DOUBLE_EQ(m, left + dx * 0.5);
  EXPECT_NEAR(m, 1.000999, 1e-6);
  EXPECT_EQ(nl, 10);
}

TEST(Median, TieBetweenBinCentres) {
  auto p = on_x({1.0, 1.1, 1.2, 2.9, 3.0, 3.1}, {});
  int32_t nl = 0;
  double m = 0.0;
  wbinapprox(p.data(), 6, 1, nl, m);
  // Halfway between the centres of bins 54 and 946 of the interval mu -/+ sigma.
  EXPECT_NEAR(m, 2.05, 1e-12);
  EXPECT_EQ(nl, 4);
}

TEST(Median, ZeroWeightsOnlyWidenTheRange) {
  auto a = on_x({0.5, 1.0, 2.0, 4.0}, {1, 1, 1, 1});
  auto b = on_x({0.5, 1.0, 2.0, 4.0, -50.0, 80.0}, {1, 1, 1, 1, 0, 0});
  int32_t na = 0, nb = 0;
  double ma = 0.0, mb = 0.0;
  wbinapprox(a.data(), 4, 1, na, ma);
  wbinapprox(b.data(), 6, 1, nb, mb);
  EXPECT_EQ(ma, mb);
  EXPECT_EQ(na, nb);
}

// A particle exactly at the largest coordinate is binned by the widened interval
// only; without the margin it lies at the right end and is ignored.
TEST(Median, ParticleAtTheUpperEnd) {
  auto p = on_x({0.0, 10.0}, {});
  int32_t nl = 0;
  double m = 0.0;
  wbinapprox(p.data(), 2, 1, nl, m);
  // One half exactly at bin 0; the tie search adds the last bin, which holds 10.0.
  EXPECT_EQ(nl, 2);
  wbinapprox_mpi(p.data(), 2, 1, nl, m);
  EXPECT_EQ(nl, 1);
  auto q = on_x({0.0, 10.0, 10.0}, {});
  binapprox(q.data(), 3, 1, nl, m);
  // Two of three are at the upper end and not binned: the half is never reached.
  EXPECT_EQ(m, huge_dp);
  EXPECT_EQ(nl, 0);
}

TEST(Median, UnweightedOddAndEvenCounts) {
  auto odd = on_x({1, 2, 3, 4, 5}, {0, 0, 0, 0, 0});  // weights are not read
  int32_t nl = 0;
  double m = 0.0;
  binapprox(odd.data(), 5, 1, nl, m);
  EXPECT_EQ(nl, 3);
  EXPECT_NEAR(m, 3.0, 1e-2);
  binapprox_mpi(odd.data(), 5, 1, nl, m);
  EXPECT_EQ(nl, 3);
  auto even = on_x({1, 2, 3, 4}, {});
  binapprox(even.data(), 4, 1, nl, m);
  EXPECT_EQ(nl, 3);  // the second particle, then the tie search adds the third
  EXPECT_GT(m, 2.0);
  EXPECT_LT(m, 3.0);
}

// The approximate median lies within one bin width of the exact weighted median when
// the exact one falls inside the binned interval mu -/+ sigma (always, for
// unimodal sets), and the count equals the weighted particles up to the chosen bin.
TEST(Median, WithinOneBinOfTheExactWeightedMedian) {
  struct Case { int n; double spread; bool skew; bool zero_weights; };
  const Case cases[] = {{100, 1.0, false, false}, {1000, 20.0, false, true},
                        {777, 5.0, true, false},  {5000, 0.01, true, true}};
  std::mt19937 gen(3);
  for (const Case& c : cases) {
    std::normal_distribution<double> nd(2.0, c.spread);
    std::exponential_distribution<double> ed(1.0 / c.spread);
    std::uniform_int_distribution<int> wd(0, 3);
    std::vector<double> xs;
    std::vector<float> ws;
    for (int i = 0; i < c.n; ++i) {
      xs.push_back(c.skew ? ed(gen) : nd(gen));
      ws.push_back(c.zero_weights ? static_cast<float>(wd(gen)) : 1.0f);
    }
    auto p = on_x(xs, ws);
    for (int axis : {1}) {
      int32_t nl = 0;
      double m = 0.0;
      wbinapprox(p.data(), c.n, axis, nl, m);
      // Exact weighted median: first coordinate where the cumulative weight reaches half.
      std::vector<size_t> ord(xs.size());
      for (size_t i = 0; i < ord.size(); ++i) ord[i] = i;
      std::sort(ord.begin(), ord.end(), [&](size_t a, size_t b) { return xs[a] < xs[b]; });
      double wt = 0.0, mu = 0.0, var = 0.0, lo = 1e300, hi = -1e300;
      for (size_t i = 0; i < xs.size(); ++i) {
        wt += ws[i];
        mu += ws[i] * xs[i];
        lo = std::min(lo, xs[i]);
        hi = std::max(hi, xs[i]);
      }
      mu /= wt;
      for (size_t i = 0; i < xs.size(); ++i) var += ws[i] * (xs[i] - mu) * (xs[i] - mu);
      const double sigma = std::sqrt(var / wt);
      const double width = (std::min(mu + sigma, hi) - std::max(mu - sigma, lo)) / 1001.0;
      // Exact weighted median: any value from the coordinate where the cumulative
      // weight reaches one half up to the next weighted coordinate when it reaches
      // exactly one half there.
      double acc = 0.0, lower = 0.0, upper = 0.0;
      bool exact_half = false, have_lower = false;
      for (size_t k : ord) {
        if (ws[k] == 0.0f) continue;
        if (have_lower) {
          upper = exact_half ? xs[k] : lower;
          break;
        }
        acc += ws[k];
        if (acc >= 0.5 * wt) {
          lower = upper = xs[k];
          have_lower = true;
          exact_half = acc == 0.5 * wt;
        }
      }
      // One bin width plus the 1e-10 margins of the interval.
      const double tol = width * (1.0 + 1e-6) + 1e-9;
      EXPECT_GE(m, lower - tol) << c.n;
      EXPECT_LE(m, upper + tol) << c.n;
      int32_t below = 0;
      for (size_t i = 0; i < xs.size(); ++i) below += (ws[i] != 0.0f && xs[i] < m) ? 1 : 0;
      // The chosen bin holds about 0.1% of the particles; 1% bounds it.
      EXPECT_NEAR(nl, below, c.n / 100 + 2) << c.n;
    }
  }
}
