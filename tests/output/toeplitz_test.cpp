/*
 * Checks the Toeplitz solver against hand-worked systems, a dense residual and inputs it must
 * refuse. The 2n - 1 coefficients sit in one vector, from the top-right corner through the
 * diagonal at index n - 1 to the bottom-left corner. A singular leading minor returns false with a
 * message, while an order out of range throws.
 */
#include "output/toeplitz.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar {
namespace {

// Captures the listing in text; the destructor detaches it so that no pointer to the destroyed
// stream remains, even when a test leaves early.
struct Listing {
  std::ostringstream text;
  Listing() { io::set_listing(&text); }
  ~Listing() { io::set_listing(nullptr); }
};

// Dense residual of sum_j r1(n+i-j) x(j) - y(i).
double residual(const std::vector<double>& r1, const std::vector<double>& y, const std::vector<double>& x) {
  const int n = int(y.size());
  double worst = 0.0;
  for (int i = 1; i <= n; ++i) {
    double s = -y[i - 1];
    // For n = 3, i = 1, j = 3 reads r1[0] and i = 3, j = 1 reads r1[4], the two ends of the
    // vector.
    for (int j = 1; j <= n; ++j) s += r1[size_t(n + i - j - 1)] * x[size_t(j - 1)];
    worst = std::max(worst, std::abs(s));
  }
  return worst;
}

TEST(Toeplitz, ClosedFormSolutions) {
  struct Case {
    std::vector<double> r1, y, want;
  };
  const Case cases[] = {
      {{4.0}, {2.0}, {0.5}},                      // n = 1: y / r1(1)
      {{1.0, 4.0, 1.0}, {5.0, 5.0}, {1.0, 1.0}},  // symmetric 2 x 2
      // [[2, 3], [1, 2]] (1, 2) = (8, 5).
      {{3.0, 2.0, 1.0}, {8.0, 5.0}, {1.0, 2.0}},
      // Unsymmetric [[4, 3, 5], [1, 4, 3], [2, 1, 4]] (1, -1, 2) = (11, 3, 9).
      {{5.0, 3.0, 4.0, 1.0, 2.0}, {11.0, 3.0, 9.0}, {1.0, -1.0, 2.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> x(c.y.size(), 0.0);
    EXPECT_TRUE(toeplitz(6, c.r1.data(), c.y.data(), x.data(), int32_t(c.y.size())));
    // Exact small integers: the recursion loses a few ulps at most.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.want[i], 1e-13) << i;
  }
}

// Order 7 (the largest), diagonally dominant and unsymmetric: the solution satisfies
// the dense system to round-off (1e-12 relative to entries of order 1).
TEST(Toeplitz, OrderSevenSatisfiesTheDenseSystem) {
  const int n = 7;
  std::vector<double> r1(2 * n - 1), y(n), x(n, 0.0);
  for (int k = 0; k < 2 * n - 1; ++k) r1[size_t(k)] = 0.3 * std::sin(1.7 * k + 0.4);
  // Six off-diagonal entries of at most 0.3 sum to at most 1.8 per row, below this diagonal.
  r1[n - 1] = 3.0;
  for (int i = 0; i < n; ++i) y[size_t(i)] = 1.0 + 0.5 * i - 0.1 * i * i;
  EXPECT_TRUE(toeplitz(6, r1.data(), y.data(), x.data(), n));
  EXPECT_LT(residual(r1, y, x), 1e-12);
}

TEST(Toeplitz, SingularMinorPrintsAndLeavesX) {
  Listing l;
  // The matrix [[0, 1], [1, 0]] is invertible, but its first leading minor is 0, which already
  // ends the recursion.
  std::vector<double> r1{1.0, 0.0, 1.0}, y{1.0, 1.0}, x{-7.0, -7.0};
  EXPECT_FALSE(toeplitz(6, r1.data(), y.data(), x.data(), 2));
  EXPECT_EQ(x, (std::vector<double>{-7.0, -7.0}));
  EXPECT_EQ(l.text.str(), "\n Singular principal minor in Toeplitz \n\n");
  // [[1, 1], [1, 1]]: the second bordered minor vanishes.
  l.text.str("");
  std::vector<double> r2{1.0, 1.0, 1.0};
  EXPECT_FALSE(toeplitz(6, r2.data(), y.data(), x.data(), 2));
  EXPECT_EQ(l.text.str(), "\n Singular principal minor in Toeplitz \n\n");
}

TEST(Toeplitz, OrderOutsideTheWorkVectorsStops) {
  Listing l;
  // Fifteen coefficients are what order 8 needs, so only the order itself is out of range.
  std::vector<double> r1(15, 1.0), y(8, 1.0), x(8, 0.0);
  EXPECT_THROW(toeplitz(6, r1.data(), y.data(), x.data(), 8), run_stopped);
  EXPECT_THROW(toeplitz(6, r1.data(), y.data(), x.data(), 0), run_stopped);
}

}  // namespace
}  // namespace quendar
