// The scaled complementary error function and the screening functions of the pair
// loops against the library's erfc and exp (long double references where the double
// ones would carry more error than the function tested).
#include "base/vector_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace quendar;

namespace {

constexpr double ulp = std::numeric_limits<double>::epsilon();

// erfcx(x) in extended precision: erfc and exp of long double (64-bit mantissa) are
// some 2000 times finer than a double ulp, so their error does not count here.
double erfcx_ref(double x) {
  const long double xl = x;
  return static_cast<double>(std::erfc(xl) * std::exp(xl * xl));
}

}  // namespace

TEST(VectorMath, ScaledErfcWithinFourUlpOnItsRange) {
  // The polynomial fits erfcx to 2e-17 relative; the 18 rounded products of its
  // Horner sum and the division forming t leave a few ulp: 4 ulp bounds it.
  double worst = 0.0;
  for (int32_t k = 0; k <= 50000; ++k) {
    const double x = erfc_scaled_top * k / 50000.0;
    const double ref = erfcx_ref(x);
    const double rel = std::abs(erfc_scaled(x) - ref) / ref;
    worst = std::max(worst, rel);
    ASSERT_LE(rel, 4.0 * ulp) << x;
  }
  EXPECT_GT(worst, 0.0);
  EXPECT_DOUBLE_EQ(erfc_scaled(0.0), 1.0);
}

TEST(VectorMath, ErfcInRangeAgreesWithLibraryErfc) {
  // ex = exp(-x²) is formed in double: the rounding of x² moves it by up to x² ulp
  // relative, the exponential adds 1 and erfcx 4, the library erfc its own 1.5: the
  // bound is (x² + 8) ulp. Beyond the range (and below zero) the library value itself.
  for (int32_t k = 0; k <= 20000; ++k) {
    const double x = 6.0 * k / 20000.0 - 0.5;
    const double want = std::erfc(x);
    const double got = erfc_in_range(x, std::exp(-x * x));
    if (x < 0.0 || x > erfc_scaled_top) {
      EXPECT_EQ(got, want) << x;
      continue;
    }
    ASSERT_LE(std::abs(got - want), (x * x + 8.0) * ulp * want) << x;
  }
}

TEST(VectorMath, ScreeningMatchesLibraryFunctionsInsideAndBeyondRange) {
  // Squared distances whose αR runs from 0.1 to 6 (past the polynomial's range, where
  // the library erfc takes over): exp(-α² s) within 2 ulp of the scalar library exp
  // (each to 1 ulp). erfc(αR) as in the test above, but here
  // α² s and (αR)² differ by the roundings of α², of the product, of R from s (square
  // root, division, product: 3 ulp on R²) and of αR: up to 5 ulp relative, which the
  // exponential turns into 5 x² ulp; with the 8 ulp of the rest the bound is (5 x² + 8) ulp.
  const double a = 0.35, a2 = a * a;
  std::vector<double> s2, sx, sc;
  for (double x = 0.1; x <= 6.0; x += 0.01) s2.push_back((x / a) * (x / a));
  const int32_t n = static_cast<int32_t>(s2.size());
  sx.resize(s2.size());
  sc.resize(s2.size());
  screening(n, s2.data(), a, a2, sx.data(), sc.data());
  for (int32_t k = 0; k < n; ++k) {
    const double r = s2[k] * frsqrt(s2[k]), x = a * r;
    EXPECT_LE(std::abs(sx[k] - std::exp(-a2 * s2[k])), 2.0 * ulp * sx[k]) << x;
    const double want = std::erfc(x);
    if (x > erfc_scaled_top) EXPECT_EQ(sc[k], want) << x;
    else EXPECT_LE(std::abs(sc[k] - want), (5.0 * x * x + 8.0) * ulp * want) << x;
  }
}

TEST(VectorMath, InlineExpWithinOneUlpOverItsRangeAndLimitsBeyond) {
  // Against exp of long double (some 2000 times finer than a double ulp): the
  // polynomial's truncation is under 1e-17 relative, and the rounded reduction and
  // Horner sum leave less than one ulp; 1 ulp (epsilon relative) bounds it. The same
  // bits in a vector loop as in scalar calls (the loops' remainders), and from
  // exp_in_range (no clamps) over the whole range, in a vector loop too. Below -708 the
  // value (subnormal, under 3.4e-308) is taken as zero; above 709 it is infinite.
  std::vector<double> x;
  for (double v = -708.0; v <= 709.0; v += 0.0137) x.push_back(v);
  for (double v = -1.0; v <= 1.0; v += 1.3e-4) x.push_back(v);
  for (double v : {-708.0, 709.0, -0.0, 0.0, 1e-300, -1e-300, 0.5 * std::log(2.0), -0.5 * std::log(2.0)}) x.push_back(v);
  const int32_t n = static_cast<int32_t>(x.size());
  std::vector<double> e(x.size());
  const double* in = x.data();
  double* out = e.data();
  std::vector<double> e_range(x.size());
  double* out_range = e_range.data();
#pragma omp simd
  for (int32_t k = 0; k < n; ++k) out[k] = inline_exp(in[k]);
#pragma omp simd
  for (int32_t k = 0; k < n; ++k) out_range[k] = exp_in_range(in[k]);
  double worst = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const double ref = static_cast<double>(std::exp(static_cast<long double>(x[k])));
    ASSERT_EQ(e[k], inline_exp(x[k])) << x[k];
    ASSERT_EQ(std::bit_cast<uint64_t>(e_range[k]), std::bit_cast<uint64_t>(e[k])) << x[k];
    const double rel = std::abs(static_cast<long double>(e[k]) - std::exp(static_cast<long double>(x[k]))) / ref;
    worst = std::max(worst, rel);
    ASSERT_LE(rel, ulp) << x[k];
  }
  EXPECT_GT(worst, 0.0);
  EXPECT_EQ(inline_exp(0.0), 1.0);
  EXPECT_EQ(inline_exp(-0.0), 1.0);
  EXPECT_GT(inline_exp(-708.0), 0.0);
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {-708.01, -745.2, -1e300, -inf}) EXPECT_EQ(inline_exp(v), 0.0) << v;
  for (double v : {709.8, 1e300, inf}) EXPECT_EQ(inline_exp(v), inf) << v;
  EXPECT_TRUE(std::isnan(inline_exp(std::numeric_limits<double>::quiet_NaN())));
}

TEST(VectorMath, DampingExpIsTheInlineExpBelowItsTopAndZeroFromIt) {
  // Below the top exp(-u) as inline_exp forms it, the same bits in a vector loop as in
  // scalar calls; from the top on exactly zero, the dropped values being below
  // exp(-500) = 7.1e-218, also for the arguments far beyond it and for NaN.
  std::vector<double> u, e;
  for (double v = 0.0; v < 2000.0; v += 0.37) u.push_back(v);
  for (double v : {damping_exp_top - 1e-12, damping_exp_top, 746.0, 1e300}) u.push_back(v);
  e.resize(u.size());
  const int32_t n = static_cast<int32_t>(u.size());
  double* out = e.data();
  const double* in = u.data();
#pragma omp simd
  for (int32_t k = 0; k < n; ++k) out[k] = damping_exp(in[k]);
  for (int32_t k = 0; k < n; ++k) {
    const double want = u[k] < damping_exp_top ? inline_exp(-u[k]) : 0.0;
    EXPECT_EQ(damping_exp(u[k]), want) << u[k];
    EXPECT_EQ(e[k], want) << u[k];
  }
  EXPECT_GT(damping_exp(damping_exp_top - 1e-12), 0.0);
  EXPECT_EQ(damping_exp(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

TEST(DampingReach, CutsWhereTheSmallestExponentPresentReachesTheTop) {
  // Owner types 1..3 with exponents a(ti, tj) at element 3 ti + tj (elements 3..12: no
  // row for type 0, which a pseudo-particle may carry); type 3 is not present. Beyond
  // the reach of owner type ti, a s^(3/2) >= 500 for every partner present; inside it,
  // some partner's damping is still formed.
  // Elements 0..2 hold a negative exponent that a read of them would show.
  std::vector<double> row_table(13, 0.0);
  std::fill(row_table.begin(), row_table.begin() + 3, -1.0);
  const double* table = row_table.data();
  auto a = [&](int32_t ti, int32_t tj) -> double& { return row_table[static_cast<size_t>(3 * ti + tj)]; };
  a(1, 0) = 0.0, a(1, 1) = 10.0, a(1, 2) = 4.0, a(1, 3) = 0.5;
  a(2, 0) = 0.0, a(2, 1) = 2.0, a(2, 2) = 0.0, a(2, 3) = 1.0;
  const int32_t ty[] = {0, 1, 2, 1, 1};  // particles 1..4
  const DampingReach reach(table, 3, ty, 4);
  // Owner 1: smallest present exponent 4 (type 3 absent); owner 2: 0, nothing cut;
  // type 3 owns no row, nor type 0.
  EXPECT_DOUBLE_EQ(reach(1), std::pow(500.0 / 4.0, 2.0 / 3.0));
  EXPECT_EQ(reach(2), HUGE_VAL);
  EXPECT_EQ(reach(3), HUGE_VAL);
  EXPECT_EQ(reach(0), HUGE_VAL);
  // A particle of type 0 among the partners: its exponent (element 3 ti) counts.
  const int32_t ty0[] = {0, 1, 0};
  EXPECT_EQ(DampingReach(table, 3, ty0, 2)(1), HUGE_VAL);
  // The reach of a sweep that forms nothing cuts nothing.
  EXPECT_EQ(DampingReach()(1), HUGE_VAL);
  const double s = reach(1);
  EXPECT_GE(4.0 * s * std::sqrt(s), 500.0 * (1.0 - 1e-12));
  EXPECT_EQ(damping_exp(10.0 * s * std::sqrt(s)), 0.0);
}
