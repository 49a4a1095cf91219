// The ordered sums: the same bits at any team size, and the step that follows them in
// the same region sees that sum and shares the loop over the sites with the team; the
// sums of values made by the team have the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/blocks.hpp"
#include "base/parallel.hpp"

namespace quendar::test {
namespace {

struct Team {
  int32_t saved = parallel.nthreads;
  explicit Team(int32_t n) { parallel.nthreads = n; }
  ~Team() { parallel.nthreads = saved; }
};

// Terms of widely different sizes, so that a sum in another order has other bits.
double term(int64_t i, int k) { return std::pow(10.0, static_cast<double>((7 * i + k) % 23 - 11)) * std::sin(1.0 + i + k); }

TEST(OrderedSums, SameBitsAtAnyTeamAndTheStepAfterSeesThem) {
  // Below the size at which the team takes a loop, and above it.
  for (const int64_t n : {int64_t{100}, int64_t{10007}}) {
    std::vector<double> want;
    for (const int32_t nt : {1, 3, 4}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", threads " + std::to_string(nt));
      Team team(nt);
      double plain[2], then[2];
      ordered_sums<2>(n, plain, [](int64_t i, double* acc) {
        acc[0] += term(i, 0);
        acc[1] += term(i, 1);
      });
      std::vector<double> seen(2 * static_cast<size_t>(n), 0.0);
      ordered_sums<2>(
          n, then,
          [](int64_t i, double* acc) {
            acc[0] += term(i, 0);
            acc[1] += term(i, 1);
          },
          [&](const double* t) {
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
              seen[2 * static_cast<size_t>(i)] += t[0];
              seen[2 * static_cast<size_t>(i) + 1] += t[1];
            }
          });
      EXPECT_EQ(std::memcmp(plain, then, sizeof plain), 0);
      if (want.empty()) want.assign(plain, plain + 2);
      EXPECT_EQ(std::memcmp(want.data(), plain, sizeof plain), 0) << "the sum depends on the team";
      // Every index once, with the total's own bits.
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(seen[2 * static_cast<size_t>(i)], plain[0]) << i;
        ASSERT_EQ(seen[2 * static_cast<size_t>(i) + 1], plain[1]) << i;
      }
    }
  }
}

// The sums of values made by the team have the bits of ordered_sums adding the same
// values in its own loop, at any team and grain: for one block (the values made apart,
// then added in item order) and for the fixed blocks; every item's value is made once.
TEST(OrderedValueSums, SameBitsAsTheOrderedSumAtAnyTeam) {
  for (const int64_t n : {int64_t{1}, int64_t{2197}, int64_t{10007}}) {
    double want[2];
    {
      Team one(1);
      ordered_sums<2>(n, want, [](int64_t i, double* acc) {
        acc[0] += term(i, 0);
        acc[1] += term(i, 1) / (1.0 + static_cast<double>(i % 3));
      });
    }
    for (const int32_t nt : {1, 3, 4}) {
      for (const int64_t per_thread : {int64_t{16}, cheap_per_thread}) {
        SCOPED_TRACE("n " + std::to_string(n) + ", threads " + std::to_string(nt) + ", grain " +
                     std::to_string(per_thread));
        Team team(nt);
        std::vector<int32_t> made(static_cast<size_t>(n), 0);
        double got[2];
        ordered_value_sums<2>(n, got, [&](int64_t i, double* v) {
          ++made[static_cast<size_t>(i)];
          v[0] = term(i, 0);
          v[1] = term(i, 1) / (1.0 + static_cast<double>(i % 3));
        }, per_thread);
        EXPECT_EQ(std::memcmp(want, got, sizeof want), 0) << got[0] - want[0] << " " << got[1] - want[1];
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(made[static_cast<size_t>(i)], 1) << i;
      }
    }
  }
}

// The team's comparison finds one changed value wherever it lies (first, last, on either
// side of a block's edge), a zero of the other sign and a changed NaN, at sizes below
// and above the team's threshold; equal bits (NaNs among them) compare the same.
TEST(TeamSameBits, FindsAnyChangedValueAtAnyTeam) {
  for (const int64_t n : {int64_t{0}, int64_t{1}, int64_t{100}, int64_t{10007}}) {
    std::vector<double> a(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = term(i, 0);
    if (n > 3) a[3] = std::nan("1");
    for (const int32_t nt : {1, 3, 8}) {
      SCOPED_TRACE("n " + std::to_string(n) + ", threads " + std::to_string(nt));
      Team team(nt);
      const std::vector<double> same = a;
      EXPECT_TRUE(team_same_bits(a.data(), same.data(), n));
      if (n == 0) continue;
      // The edges of the static blocks of nt threads, and the ends.
      std::vector<int64_t> places = {0, n - 1};
      for (int32_t t = 1; t < nt; ++t) {
        const int64_t edge = static_block(n, nt, t).lo;
        if (edge > 0 && edge < n) {
          places.push_back(edge);
          places.push_back(edge - 1);
        }
      }
      for (const int64_t p : places) {
        for (const int change : {0, 1, 2}) {
          std::vector<double> b = a;
          double& v = b[static_cast<size_t>(p)];
          if (change == 0) v = std::nextafter(v, 1e300);
          else if (change == 1) v = std::isnan(v) ? std::nan("2") : -v;
          else v = v == 0.0 ? 0.0 : 0.0 * v;
          if (std::memcmp(&v, &a[static_cast<size_t>(p)], sizeof(double)) == 0) continue;
          EXPECT_FALSE(team_same_bits(a.data(), b.data(), n)) << "place " << p << ", change " << change;
        }
      }
    }
  }
  // +0 and -0 are equal numbers but not the same bits.
  const double pz = 0.0, nz = -0.0;
  EXPECT_FALSE(team_same_bits(&pz, &nz, 1));
}

}  // namespace
}  // namespace quendar::test
