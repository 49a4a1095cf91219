// Two-lane kernels and lane packing: each lane identical in every bit to the one-lane
// kernel, lanes independent, worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fmm/helpers.hpp"
#include "fmm/kernels/mom7.hpp"

using namespace quendar;
using namespace fmmtest;

namespace {

// Equal bits, or both NaN (the payload of a NaN made from two NaNs depends on operand
// order, which the language leaves to the compiler).
bool same_value(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }
template <size_t N>
bool same_values(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (size_t i = 0; i < N; ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

// Offsets of any length, some components exactly zero.
R3 any_offset(Random& rng) {
  R3 r = rng.offset(std::pow(10.0, rng.uniform(-3, 3)));
  for (double& x : r)
    if (rng.integer(0, 3) == 0) x = 0.0;
  if (r[0] == 0 && r[1] == 0 && r[2] == 0) r[2] = rng.uniform(0.5, 2);
  return r;
}
Vec any_vec(Random& rng) { return rng.vec(std::pow(10.0, rng.uniform(-30, 30))); }

}  // namespace

// Lane 1 a unit charge at (1, 2, 2), lane 2 a dipole along z at (0, 0, 2), both outputs
// filled with 9 before: lane 1 to the 13 digits its values are given to, lane 2 exactly
// (every quantity is a power of two there).
TEST(Lanes, InteractWorkedValues) {
  const Vec m1 = unit(0), m2 = unit(3);
  const R3 r1 = {1, 2, 2}, r2 = {0, 0, 2};
  Vec f1 = filled(9), f2 = filled(9);
  mom_es_interact2(m1.data(), r1.data(), f1.data(), m2.data(), r2.data(), f2.data());
  const std::vector<std::pair<int, double>> lane1 = {
      {0, 1. / 3},     {1, -1. / 27},    {2, -2. / 27},    {3, -2. / 27},     {4, -2. / 81},
      {5, 2. / 81},    {7, 1. / 81},     {8, 4. / 81},     {9, 22. / 729},    {11, 8. / 729},
      {15, -22. / 729}, {16, 8. / 6561}, {19, -4. / 6561}, {23, -277. / 6561}};
  for (const auto& [i, v] : lane1)
    EXPECT_NEAR(f1[size_t(i)], v, 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 12)) << i;
  Vec want2{};
  const std::vector<std::pair<int, double>> lane2 = {
      {0, -0.25},     {3, 0.25},       {4, 0.1875},     {7, 0.1875},     {11, -0.375},
      {15, -0.375},   {16, -0.703125}, {19, -0.234375}, {23, -0.703125}, {27, 2.109375},
      {35, 2.109375}, {31, 0.703125},  {36, 6.15234375}, {47, 6.15234375}, {39, 1.23046875},
      {43, 1.23046875}};
  for (const auto& [i, v] : lane2) want2[size_t(i)] = v;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f2[size_t(i)], want2[size_t(i)]) << i;
  EXPECT_TRUE(same_bits(f1, interact(m1, r1)));
  EXPECT_TRUE(same_bits(f2, interact(m2, r2)));
}

// 10^5 random problems per two-lane kernel: expansions from 1e-30 to 1e30, offsets from
// 1e-3 to 1e3 with zero components, the engine's pair (m1, -d) and (m2, d) in a third of
// the conversions, any prior content of the shift outputs: every element of both lanes
// equals the one-lane result in every bit.
TEST(Lanes, BitIdenticalToOneLane) {
  Random rng(601);
  const int n = 100000;
  for (int t = 0; t < n; ++t) {
    const Vec a = any_vec(rng), b = any_vec(rng);
    R3 r1 = any_offset(rng), r2 = any_offset(rng);
    if (t % 3 == 0) r1 = {-r2[0], -r2[1], -r2[2]};

    Vec f1, f2;
    mom_es_interact2(a.data(), r1.data(), f1.data(), b.data(), r2.data(), f2.data());
    ASSERT_TRUE(same_bits(f1, interact(a, r1))) << "interact lane 1, case " << t;
    ASSERT_TRUE(same_bits(f2, interact(b, r2))) << "interact lane 2, case " << t;

    const Vec p1 = any_vec(rng), p2 = any_vec(rng);
    Vec s1 = p1, s2 = p2;
    mom_es_fshift_add2(a.data(), r1.data(), s1.data(), b.data(), r2.data(), s2.data());
    ASSERT_TRUE(same_bits(s1, fshift_add(a, r1, p1))) << "shift lane 1, case " << t;
    ASSERT_TRUE(same_bits(s2, fshift_add(b, r2, p2))) << "shift lane 2, case " << t;

    Phi e1, e2;
    mom_es_eval2(a.data(), r1.data(), e1.data(), b.data(), r2.data(), e2.data());
    ASSERT_TRUE(same_bits(e1, eval(a, r1))) << "eval lane 1, case " << t;
    ASSERT_TRUE(same_bits(e2, eval(b, r2))) << "eval lane 2, case " << t;
  }
}

// Same arguments in both lanes (the same arrays), and the two triples exchanged.
TEST(Lanes, SharedInputsAndExchange) {
  Random rng(602);
  const Vec m = rng.vec(), g = rng.vec();
  const R3 r = {0.7, -1.2, 2.5}, q = {-0.3, 0.4, 0.1};
  Vec f1, f2;
  mom_es_interact2(m.data(), r.data(), f1.data(), m.data(), r.data(), f2.data());
  EXPECT_TRUE(same_bits(f1, f2));
  Vec x1, x2, y1, y2;
  mom_es_interact2(m.data(), r.data(), x1.data(), g.data(), q.data(), x2.data());
  mom_es_interact2(g.data(), q.data(), y1.data(), m.data(), r.data(), y2.data());
  EXPECT_TRUE(same_bits(x1, y2));
  EXPECT_TRUE(same_bits(x2, y1));

  Vec s1 = filled(0.5), s2 = filled(0.5);
  mom_es_fshift_add2(m.data(), q.data(), s1.data(), m.data(), q.data(), s2.data());
  EXPECT_TRUE(same_bits(s1, s2));
  Vec u1{}, u2{}, v1{}, v2{};
  mom_es_fshift_add2(m.data(), q.data(), u1.data(), g.data(), r.data(), u2.data());
  mom_es_fshift_add2(g.data(), r.data(), v1.data(), m.data(), q.data(), v2.data());
  EXPECT_TRUE(same_bits(u1, v2));
  EXPECT_TRUE(same_bits(u2, v1));

  Phi e1, e2, h1, h2;
  mom_es_eval2(m.data(), q.data(), e1.data(), m.data(), q.data(), e2.data());
  EXPECT_TRUE(same_bits(e1, e2));
  mom_es_eval2(m.data(), q.data(), e1.data(), g.data(), r.data(), e2.data());
  mom_es_eval2(g.data(), r.data(), h1.data(), m.data(), q.data(), h2.data());
  EXPECT_TRUE(same_bits(e1, h2));
  EXPECT_TRUE(same_bits(e2, h1));
}

// A NaN or an infinity in one lane's expansion or offset stays in that lane: the other
// lane is the one-lane result in every bit; the spoilt lane matches the one-lane kernel
// value for value (NaN for NaN).
TEST(Lanes, NonFiniteStaysInItsLane) {
  Random rng(603);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Vec good = rng.vec();
  const R3 rg = {1.1, -0.6, 0.9};
  for (int spoil = 0; spoil < 4; ++spoil) {
    Vec bad = rng.vec();
    R3 rb = {0.8, 1.3, -0.4};
    if (spoil == 0) bad[17] = nan;
    if (spoil == 1) bad[2] = inf;
    if (spoil == 2) rb[1] = nan;
    if (spoil == 3) rb[0] = inf;
    for (int lane = 1; lane <= 2; ++lane) {
      const Vec& m1 = lane == 1 ? bad : good;
      const Vec& m2 = lane == 1 ? good : bad;
      const R3& r1 = lane == 1 ? rb : rg;
      const R3& r2 = lane == 1 ? rg : rb;
      Vec f1, f2;
      mom_es_interact2(m1.data(), r1.data(), f1.data(), m2.data(), r2.data(), f2.data());
      const Vec& fg = lane == 1 ? f2 : f1;
      const Vec& fb = lane == 1 ? f1 : f2;
      EXPECT_TRUE(same_bits(fg, interact(good, rg))) << spoil << lane;
      EXPECT_TRUE(same_values(fb, interact(bad, rb))) << spoil << lane;

      Vec s1 = filled(1), s2 = filled(1);
      mom_es_fshift_add2(m1.data(), r1.data(), s1.data(), m2.data(), r2.data(), s2.data());
      EXPECT_TRUE(same_bits(lane == 1 ? s2 : s1, fshift_add(good, rg, filled(1)))) << spoil << lane;
      EXPECT_TRUE(same_values(lane == 1 ? s1 : s2, fshift_add(bad, rb, filled(1)))) << spoil << lane;

      Phi e1, e2;
      mom_es_eval2(m1.data(), r1.data(), e1.data(), m2.data(), r2.data(), e2.data());
      EXPECT_TRUE(same_bits(lane == 1 ? e2 : e1, eval(good, rg))) << spoil << lane;
      EXPECT_TRUE(same_values(lane == 1 ? e1 : e2, eval(bad, rb))) << spoil << lane;
    }
  }
}

// A zero separation in one lane: a caller's error, caught before anything is written in
// the builds that check bounds; otherwise that lane is all NaN and the other exact.
TEST(Lanes, ZeroSeparationInOneLane) {
  const Vec m1{}, m2 = unit(0);
  const R3 r2 = {1, 2, 2};
  for (const R3 r1 : {R3{0, 0, 0}, R3{-0.0, 0, -0.0}}) {
    Vec f1 = filled(3), f2 = filled(3);
#ifdef QUENDAR_CHECK_BOUNDS
    EXPECT_THROW(mom_es_interact2(m1.data(), r1.data(), f1.data(), m2.data(), r2.data(), f2.data()),
                 std::domain_error);
    EXPECT_TRUE(same_bits(f1, filled(3)));
    EXPECT_TRUE(same_bits(f2, filled(3)));
    EXPECT_THROW(mom_es_interact2(m2.data(), r2.data(), f1.data(), m1.data(), r1.data(), f2.data()),
                 std::domain_error);
#else
    mom_es_interact2(m1.data(), r1.data(), f1.data(), m2.data(), r2.data(), f2.data());
    for (double v : f1) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(same_bits(f2, interact(m2, r2)));
#endif
  }
}

// Outputs that are inputs: each lane converts its input as it was at entry; one array as
// both outputs ends with lane 2's result; what the outputs held does not matter.
TEST(Lanes, InteractOutputsMayBeInputs) {
  Random rng(604);
  const Vec a = rng.vec(), b = rng.vec();
  const R3 r1 = {1.5, 0.2, -0.7}, r2 = {-0.4, 2.2, 0.3};
  const Vec fa = interact(a, r1), fb = interact(b, r2);

  Vec m1 = a, f2;
  mom_es_interact2(m1.data(), r1.data(), m1.data(), b.data(), r2.data(), f2.data());
  EXPECT_TRUE(same_bits(m1, fa));
  EXPECT_TRUE(same_bits(f2, fb));

  Vec x = a, y = b;  // f1 is m2 and f2 is m1
  mom_es_interact2(x.data(), r1.data(), y.data(), y.data(), r2.data(), x.data());
  EXPECT_TRUE(same_bits(y, fa));
  EXPECT_TRUE(same_bits(x, fb));

  Vec both;
  mom_es_interact2(a.data(), r1.data(), both.data(), b.data(), r2.data(), both.data());
  EXPECT_TRUE(same_bits(both, fb));

  // Prior contents, NaN included, are never read.
  Vec n1 = filled(std::nan("")), n2 = filled(std::nan(""));
  mom_es_interact2(a.data(), r1.data(), n1.data(), b.data(), r2.data(), n2.data());
  EXPECT_TRUE(same_bits(n1, fa));
  EXPECT_TRUE(same_bits(n2, fb));
}

// Packing: the layout of the pair array; exactly the first l elements move.
TEST(Lanes, Packing) {
  const double a1[3] = {1, 2, 3}, a2[3] = {4, 5, 6};
  double a[6];
  pack2(3, a1, a2, a);
  const double want[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], want[i]);
  double b1[3], b2[3];
  unpack2(3, b1, b2, a);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b1[i], a1[i]);
    EXPECT_EQ(b2[i], a2[i]);
  }
  unpack2_add(3, b1, b2, a);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b1[i], 2 * a1[i]);
    EXPECT_EQ(b2[i], 2 * a2[i]);
  }

  for (int l : {-2, 0, 1, 3, 64}) {
    std::vector<double> p1(66), p2(66), pa(134, -1.0), q1(66, -1.0), q2(66, -1.0);
    for (int i = 0; i < 66; ++i) p1[size_t(i)] = i + 1, p2[size_t(i)] = -(i + 1);
    pack2(l, p1.data(), p2.data(), pa.data());
    for (int i = 0; i < 134; ++i) {
      const bool moved = i < 2 * l;
      const double w = moved ? (i % 2 ? p2[size_t(i / 2)] : p1[size_t(i / 2)]) : -1.0;
      EXPECT_EQ(pa[size_t(i)], w) << l << " " << i;
    }
    unpack2(l, q1.data(), q2.data(), pa.data());
    for (int i = 0; i < 66; ++i) {
      EXPECT_EQ(q1[size_t(i)], i < l ? p1[size_t(i)] : -1.0) << l << " " << i;
      EXPECT_EQ(q2[size_t(i)], i < l ? p2[size_t(i)] : -1.0) << l << " " << i;
    }
    unpack2_add(l, q1.data(), q2.data(), pa.data());
    for (int i = 0; i < 66; ++i) {
      EXPECT_EQ(q1[size_t(i)], i < l ? 2 * p1[size_t(i)] : -1.0) << l << " " << i;
      EXPECT_EQ(q2[size_t(i)], i < l ? 2 * p2[size_t(i)] : -1.0) << l << " " << i;
    }
  }
}

// Lane 1 f(i) = (i+1)/64 by (0.1, -0.2, 0.3) into ones, lane 2 f(i) = (-1)^i/(i+1) by
// (-0.25, 0.125, 0.5) into zeros; the listed values to their 12 digits.
TEST(Lanes, ShiftAndEvaluationWorkedValues) {
  Vec f1, f2;
  for (int i = 0; i < 64; ++i) f1[size_t(i)] = (i + 1) / 64.0, f2[size_t(i)] = (i % 2 ? -1.0 : 1.0) / (i + 1);
  const R3 r1 = {0.1, -0.2, 0.3}, r2 = {-0.25, 0.125, 0.5};
  Vec s1 = filled(1), s2{};
  mom_es_fshift_add2(f1.data(), r1.data(), s1.data(), f2.data(), r2.data(), s2.data());
  const int idx[7] = {0, 1, 2, 3, 4, 49, 63};
  const double w1[7] = {1.01585085214, 1.03224248175, 1.04974533301, 0.987164732118,
                        1.08264351432, 1.78125, 2};
  const double w2[7] = {1.03145959028, -0.495901090726, 0.398051358105, -0.306456645807,
                        0.193230062769, -0.02, -0.015625};
  auto tol = [](double v) { return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 11); };
  for (int k = 0; k < 7; ++k) {
    EXPECT_NEAR(s1[size_t(idx[k])], w1[k], tol(w1[k])) << idx[k];
    EXPECT_NEAR(s2[size_t(idx[k])], w2[k], tol(w2[k])) << idx[k];
  }
  Phi p1, p2;
  mom_es_eval2(f1.data(), r1.data(), p1.data(), f2.data(), r2.data(), p2.data());
  const double e1[10] = {0.0158508521382, 0.0322424817491,  0.0497453330078, -0.0128352678819,
                         0.0826435143229, 0.100146634115,   -0.0202178125,   0.134146779948,
                         -0.00580711197917, -0.216790294271};
  const double e2[10] = {1.03145959028,  -0.495901090726, 0.398051358105,  -0.306456645807,
                         0.193230062769, -0.204440384266, 0.163486051547,  -0.157042451351,
                         0.0267693670742, -0.0361876114182};
  for (int e = 0; e < 10; ++e) {
    EXPECT_NEAR(p1[size_t(e)], e1[e], tol(e1[e])) << e;
    EXPECT_NEAR(p2[size_t(e)], e2[e], tol(e2[e])) << e;
  }
  // The record agrees with the shift into a zero vector to a few units in the last
  // place (4 ulp of the larger terms: 1e-15 here).
  Vec z1{}, z2{};
  mom_es_fshift_add2(f1.data(), r1.data(), z1.data(), f2.data(), r2.data(), z2.data());
  for (int e = 0; e < 9; ++e) {
    EXPECT_NEAR(p1[size_t(e)], z1[size_t(e)], 1e-15) << e;
    EXPECT_NEAR(p2[size_t(e)], z2[size_t(e)], 1e-15) << e;
  }
  EXPECT_NEAR(p1[9], -(z1[4] + z1[7]), 1e-15);
  EXPECT_NEAR(p2[9], -(z2[4] + z2[7]), 1e-15);
}

// Zero offset in lane 1 adds exactly f1 and evaluates to the coefficients; order 7 is
// carried over exactly whatever the offsets; prior records have no effect.
TEST(Lanes, ShiftAndEvaluationEdgeCases) {
  Random rng(605);
  const Vec f1 = rng.vec(), f2 = rng.vec(), pre1 = rng.vec(), pre2 = rng.vec();
  const R3 zero = {0, 0, 0}, r2 = {0.3, -0.1, 0.45};
  Vec s1 = pre1, s2 = pre2;
  mom_es_fshift_add2(f1.data(), zero.data(), s1.data(), f2.data(), r2.data(), s2.data());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(same_bits(s1[size_t(i)], pre1[size_t(i)] + f1[size_t(i)])) << i;
  for (int i = 49; i < 64; ++i) EXPECT_TRUE(same_bits(s2[size_t(i)], pre2[size_t(i)] + f2[size_t(i)])) << i;

  Phi p1, p2;
  p1.fill(std::nan(""));
  p2.fill(std::nan(""));
  mom_es_eval2(f1.data(), zero.data(), p1.data(), f2.data(), r2.data(), p2.data());
  for (int e = 0; e < 9; ++e) EXPECT_EQ(p1[size_t(e)], f1[size_t(e)]) << e;
  EXPECT_EQ(p1[9], -(f1[4] + f1[7]));
  EXPECT_TRUE(same_bits(p2, eval(f2, r2)));
}
