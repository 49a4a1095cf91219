/*
 * Checks the eigen-solver on small matrices whose answers are known or can be multiplied back.
 * Each test fills a column-major matrix and passes it through a helper that reduces it and then
 * diagonalises it, leaving eigenvalues in one array and eigenvectors in the columns of the matrix.
 */
#include "base/eigen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using quendar::tqli;
using quendar::tred2;

namespace {
// The order is fixed: tred2 fills d and e, which tqli then takes along with the transformed
// matrix. The input in a is lost, so a caller that needs it must keep a copy.
void solve(int n, std::vector<double>& a, std::vector<double>& d) {
  std::vector<double> e(n);
  d.assign(n, 0.0);
  tred2(n, d.data(), e.data(), a.data());
  tqli(n, d.data(), e.data(), a.data());
}
}  // namespace

TEST(Eigen, OrderOneAndEmpty) {
  std::vector<double> a = {5.0}, d;
  solve(1, a, d);
  EXPECT_EQ(d[0], 5.0);
  EXPECT_EQ(a[0], 1.0);
  tred2(0, nullptr, nullptr, nullptr);
  tqli(0, nullptr, nullptr, nullptr);
}

TEST(Eigen, DiagonalKeepsOrder) {
  std::vector<double> a = {3, 0, 0, 0, 1, 0, 0, 0, 2}, d;
  solve(3, a, d);
  EXPECT_EQ(d, (std::vector<double>{3, 1, 2}));
  EXPECT_EQ(a, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Eigen, TwoByTwo) {
  std::vector<double> a = {2, 1, 1, 2}, d;
  solve(2, a, d);
  EXPECT_NEAR(d[0], 1.0, 1e-15);
  EXPECT_NEAR(d[1], 3.0, 1e-15);
  const double s = 1.0 / std::sqrt(2.0);
  // An eigenvector's sign is free, so only magnitudes and the relation between components are
  // compared.
  EXPECT_NEAR(std::fabs(a[0]), s, 1e-15);
  EXPECT_NEAR(a[0], -a[1], 1e-15);
  EXPECT_NEAR(a[2], a[3], 1e-15);
}

TEST(Eigen, RandomSymmetricReconstructsAndIgnoresUpperTriangle) {
  const int n = 7;
  std::vector<double> m(n * n);
  unsigned s = 12345;
  // Unsigned arithmetic wraps, so the sequence repeats exactly; values lie in [-0.5, 0.5).
  auto rnd = [&] { s = s * 1103515245u + 12345u; return ((s >> 8) & 0xffff) / 65536.0 - 0.5; };
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) m[i + j * n] = m[j + i * n] = rnd();
  std::vector<double> a = m, d;
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) a[i + j * n] = 99.0;  // upper triangle is scratch
  solve(n, a, d);
  // A·v_k = d_k·v_k and V orthonormal, to ~1e-14 (rounding of O(n) operations).
  for (int k = 0; k < n; ++k) {
    for (int i = 0; i < n; ++i) {
      double av = 0.0;
      for (int j = 0; j < n; ++j) av += m[i + j * n] * a[j + k * n];
      EXPECT_NEAR(av, d[k] * a[i + k * n], 1e-13);
    }
    for (int l = 0; l < n; ++l) {
      double dot = 0.0;
      for (int i = 0; i < n; ++i) dot += a[i + k * n] * a[i + l * n];
      EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13);
    }
  }
}
