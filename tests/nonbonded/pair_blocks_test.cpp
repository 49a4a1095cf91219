// The cut of the atom positions into per-thread blocks of about equal pair work, and
// the space order of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <omp.h>

#include "nonbonded/pair_math.hpp"
#include "state/array.hpp"

namespace quendar {
namespace {

// Team sizes for the plans made by a whole team: one slice per thread, combined in
// slice order, so that every size must give the one-thread plan bit for bit (2 and 3
// do not divide the positions evenly; 8 leaves slices empty in the small cases).
constexpr int team_sizes[] = {2, 3, 8};

TEST(PairBlocks, ContiguousCoverWithBalancedWork) {
  const int64_t per_atom = 8;  // the fixed cost per atom the cut assumes
  struct Case {
    const char* what;
    std::vector<int32_t> counts;  // row-2 count of the atom at each position
    int32_t nt;
  } cases[] = {
      {"uniform", std::vector<int32_t>(1000, 40), 8},
      {"one heavy atom first", [] {
         std::vector<int32_t> c(500, 2);
         c[0] = 5000;
         return c;
       }(), 4},
      {"rising counts", [] {
         std::vector<int32_t> c(777);
         for (size_t k = 0; k < c.size(); ++k) c[k] = static_cast<int32_t>(k % 300);
         return c;
       }(), 7},
      {"fewer atoms than threads", {3, 9, 1}, 8},
      {"no pairs", std::vector<int32_t>(50, 0), 3},
      {"one thread", {5, 6, 7}, 1},
      {"no atom", {}, 4},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.counts.size());
    Array<int32_t, 2> nl(Range(5), Range(std::max(n, 1)));
    // Positions map to atoms in reverse, as processing order need not be atom order.
    std::vector<int32_t> nv(static_cast<size_t>(n) + 1, 0);
    for (int32_t k = 1; k <= n; ++k) {
      nv[static_cast<size_t>(k)] = n + 1 - k;
      nl(2, n + 1 - k) = c.counts[static_cast<size_t>(k - 1)];
    }
    const pairs::Counts<int32_t> cn(nl);
    const pairs::Blocks b = pairs::pair_blocks(cn, 2, nv.data(), n, c.nt);
    for (int nth : team_sizes) {
      pairs::BlockWork w;
      auto pairs = [&](int32_t i) -> int32_t { return cn(2, i); };
      std::vector<int32_t> first(b.first.size() * static_cast<size_t>(nth)), longest(static_cast<size_t>(nth));
      // Every thread reads the whole cut for itself.
#pragma omp parallel num_threads(nth)
      {
        pairs::team_blocks(pairs, pairs, nv.data(), n, c.nt, w);
        const size_t me = static_cast<size_t>(omp_get_thread_num());
        for (int32_t t = 0; t <= c.nt; ++t) first[me * b.first.size() + static_cast<size_t>(t)] = w.start(t);
        longest[me] = w.longest_row();
      }
      for (size_t me = 0; me < static_cast<size_t>(nth); ++me) {
        const std::vector<int32_t> mine(first.begin() + static_cast<std::ptrdiff_t>(me * b.first.size()),
                                        first.begin() + static_cast<std::ptrdiff_t>((me + 1) * b.first.size()));
        EXPECT_EQ(mine, b.first) << c.what << " team of " << nth << ", thread " << me;
        EXPECT_EQ(longest[me], b.longest) << c.what << " team of " << nth << ", thread " << me;
      }
    }
    ASSERT_EQ(b.first.size(), static_cast<size_t>(c.nt) + 1) << c.what;
    EXPECT_EQ(b.first.front(), 1) << c.what;
    EXPECT_EQ(b.first.back(), n + 1) << c.what;
    int32_t longest = 0;
    int64_t total = 0;
    for (int32_t v : c.counts) {
      longest = std::max(longest, v);
      total += v + per_atom;
    }
    EXPECT_EQ(b.longest, longest) << c.what;
    // Each block holds its share, give or take the one atom at each of its ends.
    for (int32_t t = 0; t < c.nt; ++t) {
      const int32_t k0 = b.first[static_cast<size_t>(t)], k1 = b.first[static_cast<size_t>(t) + 1];
      ASSERT_LE(k0, k1) << c.what << " block " << t;
      int64_t work = 0;
      for (int32_t k = k0; k < k1; ++k) work += c.counts[static_cast<size_t>(k - 1)] + per_atom;
      EXPECT_LE(work, total / c.nt + 2 * (longest + per_atom)) << c.what << " block " << t;
    }
  }
}


// The space order is a permutation of the rows whatever the coordinates, and walks
// the points so that consecutive rows lie close: on a random cloud the mean step is
// far below the mean distance of two random points.
TEST(PairBlocks, SpaceOrderIsAPermutationOfNearbyRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<double> x;  // 3 per point
  } cases[] = {
      {"no point", {}},
      {"one point", {1.0, 2.0, 3.0}},
      {"all at one place", std::vector<double>(3 * 40, 5.0)},
      {"a NaN coordinate", {0.0, 0.0, 0.0, nan, 1.0, 2.0, 4.0, 4.0, 4.0, -1.0, 0.5, 9.0}},
      {"a line 1e5 Å long", [] {
         std::vector<double> x;
         for (int k = 0; k < 300; ++k) x.insert(x.end(), {333.0 * k, 0.0, -1.0});
         return x;
       }()},
      {"a random cloud", [] {
         std::mt19937 gen(7u);
         std::uniform_real_distribution<double> u(-30.0, 30.0);
         std::vector<double> x(3 * 3000);
         for (double& v : x) v = u(gen);
         return x;
       }()},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.x.size() / 3);
    // Positions map to atoms in reverse.
    std::vector<int32_t> nv(static_cast<size_t>(n) + 1, 0);
    for (int32_t k = 1; k <= n; ++k) nv[static_cast<size_t>(k)] = n + 1 - k;
    const std::vector<int32_t> ord = pairs::spatial_order(c.x.data(), nv.data(), n);
    ASSERT_EQ(ord.size(), static_cast<size_t>(n) + 1) << c.what;
    std::vector<int32_t> sorted(ord.begin() + 1, ord.end());
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 1; k <= n; ++k) ASSERT_EQ(sorted[static_cast<size_t>(k - 1)], k) << c.what;
    EXPECT_EQ(pairs::spatial_order(c.x.data(), nv.data(), n), ord) << c.what;
    for (int nth : team_sizes) {
      std::vector<int32_t> tord;
      pairs::OrderWork w;
#pragma omp parallel num_threads(nth)
      pairs::team_order(c.x.data(), nv.data(), n, tord, w);
      EXPECT_EQ(tord, ord) << c.what << " team of " << nth;
    }
    if (n == 3000) {
      auto dist = [&](int32_t a, int32_t b) {
        double s = 0.0;
        for (int d = 0; d < 3; ++d) {
          const double t = c.x[static_cast<size_t>(3 * a - 3 + d)] - c.x[static_cast<size_t>(3 * b - 3 + d)];
          s += t * t;
        }
        return std::sqrt(s);
      };
      double step = 0.0, random = 0.0;
      for (int32_t k = 2; k <= n; ++k) {
        step += dist(ord[static_cast<size_t>(k)], ord[static_cast<size_t>(k - 1)]);
        random += dist(nv[static_cast<size_t>(k)], nv[static_cast<size_t>(k - 1)]);
      }
      // Two random points of the 60 Å cube lie about 40 Å apart; a curve through
      // 3 Å cells of 3000 points (about 0.5 a cell) steps a few Å on average.
      EXPECT_LT(step, 0.2 * random) << step / (n - 1) << " " << random / (n - 1);
    }
  }
}

}  // namespace
}  // namespace quendar
