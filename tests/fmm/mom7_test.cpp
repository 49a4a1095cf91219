// One-lane multipole kernels: worked values, edge cases, and agreement with the
// independent long-double reference (Taylor series of 1/|r| by series arithmetic).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmm/helpers.hpp"
#include "fmm/kernels/mom7.hpp"
#include "fmm/reference.hpp"

using namespace quendar;
using namespace fmmtest;
using fmmref::ld;

namespace {

struct Entry {
  int i;
  double v;
};

// Half a unit in the last of `sig` significant digits of v: the precision to which a
// printed value is given.
double digits_tol(double v, int sig) {
  if (v == 0) return 0;
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(v))) + 1 - sig);
}

std::string label(int i) {
  static const auto comps = fmmref::stored_comps();
  const auto& s = comps[size_t(i)];
  std::string t = std::string(size_t(s.a), 'x') + std::string(size_t(s.b), 'y') +
                  std::string(size_t(s.c), 'z');
  return t;
}

std::string sci(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

double norm(const R3& r) { return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]); }

// Derivative multi-indices of the entries of the potential record.
const int phi_index[10][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                              {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};

}  // namespace

// ---------------------------------------------------------------------------
// Coefficient vector and point multipoles

// The storage order of the components: the table of the layout, which the reference
// of these tests uses to name every index.
TEST(Mom7Layout, IndexStrings) {
  const char* names =
      " x y z xx xy xz yy yz xxx xxy xxz xyy xyz yyy yyz xxxx xxxy xxxz xxyy xxyz xyyy xyyz "
      "yyyy yyyz xxxxx xxxxy xxxxz xxxyy xxxyz xxyyy xxyyz xyyyy xyyyz yyyyy yyyyz xxxxxx "
      "xxxxxy xxxxxz xxxxyy xxxxyz xxxyyy xxxyyz xxyyyy xxyyyz xyyyyy xyyyyz yyyyyy yyyyyz "
      "xxxxxxx xxxxxxy xxxxxxz xxxxxyy xxxxxyz xxxxyyy xxxxyyz xxxyyyy xxxyyyz xxyyyyy "
      "xxyyyyz xyyyyyy xyyyyyz yyyyyyy yyyyyyz";
  std::string all;
  for (int i = 0; i < 64; ++i) all += (i ? " " : "") + label(i);
  EXPECT_EQ(all, names);
  for (int l = 0; l <= 7; ++l) EXPECT_EQ(label(l * l), std::string(size_t(l), 'x'));
}

// Multipole of a unit charge one unit along x and of a charge 2 along z: the listed
// entries, every other exactly zero. Tolerance 1e-14 |w| |r|^l.
TEST(Mom7New, WorkedAxes) {
  struct Case {
    double w;
    R3 r;
    std::vector<Entry> nonzero;
  };
  const std::vector<Case> cases = {
      {1.0, {1, 0, 0}, {{0, 1.}, {1, 1.}, {4, 2. / 3}, {7, -1. / 3}, {9, 2. / 5}, {12, -1. / 5},
                        {16, 8. / 35}, {19, -4. / 35}, {23, 3. / 35}, {25, 8. / 63}, {28, -4. / 63},
                        {32, 1. / 21}, {36, 16. / 231}, {39, -8. / 231}, {43, 2. / 77},
                        {47, -5. / 231}, {49, 16. / 429}, {52, -8. / 429}, {56, 2. / 143},
                        {60, -5. / 429}}},
      {2.0, {0, 0, 1}, {{0, 2.}, {3, 2.}, {4, -2. / 3}, {7, -2. / 3}, {11, -2. / 5}, {15, -2. / 5},
                        {16, 6. / 35}, {23, 6. / 35}, {19, 2. / 35}, {27, 2. / 21}, {35, 2. / 21},
                        {31, 2. / 63}, {36, -10. / 231}, {47, -10. / 231}, {39, -2. / 231},
                        {43, -2. / 231}, {51, -10. / 429}, {63, -10. / 429}, {55, -2. / 429},
                        {59, -2. / 429}}},
  };
  for (const auto& cs : cases) {
    const Vec m = new_vec(cs.w, cs.r);
    Vec want{};
    for (const auto& e : cs.nonzero) want[size_t(e.i)] = e.v;
    for (int i = 0; i < 64; ++i) {
      if (want[size_t(i)] == 0)
        EXPECT_EQ(m[size_t(i)], 0.0) << i;
      else
        EXPECT_NEAR(m[size_t(i)], want[size_t(i)], 1e-14 * cs.w) << i;
    }
  }
  // All-x entries of the unit charge along x: l!/(2l-1)!!.
  const Vec m = new_vec(1.0, {1, 0, 0});
  for (int l = 0; l <= 7; ++l)
    EXPECT_NEAR(m[size_t(l * l)], double(fmmref::fact(l) / fmmref::dfact(2 * l - 1)), 1e-14);
  // Completed: zz = -(xx + yy) = 4/3 for the charge 2 along z.
  const Vec mz = new_vec(2.0, {0, 0, 1});
  EXPECT_NEAR(-(mz[4] + mz[7]), 4.0 / 3.0, 1e-14);
}

// A general offset: the listed values (exact decimals, or 12 significant digits),
// within 1e-14 |r|^l or the printed precision.
TEST(Mom7New, WorkedGeneral) {
  const R3 r = {0.3, -0.2, 0.5};
  const Vec m = new_vec(1.0, r);
  const std::vector<Entry> exact = {{0, 1}, {1, 0.3}, {2, -0.2}, {3, 0.5}, {4, -11. / 300},
                                    {5, -0.06}, {6, 0.15}, {7, -13. / 150}, {8, -0.1},
                                    {9, -0.0414}, {10, -0.0028}, {11, 0.007}, {12, -0.0108},
                                    {13, -0.03}, {14, 0.0376}, {15, -0.018}};
  const std::vector<Entry> printed = {{16, -0.00883714285714}, {19, 0.000668571428571},
                                      {25, 0.00134428571429},  {36, 0.00125129437229},
                                      {41, -0.000195272727273}, {49, 0.000246788111888},
                                      {63, 0.000270275058275}};
  const double rn = norm(r);
  for (const auto& e : exact)
    EXPECT_NEAR(m[size_t(e.i)], e.v, 1e-14 * std::pow(rn, order_of(e.i))) << e.i;
  for (const auto& e : printed)
    EXPECT_NEAR(m[size_t(e.i)], e.v, digits_tol(e.v, 12) + 1e-14 * std::pow(rn, order_of(e.i)))
        << e.i;
}

// Against the reference <r^l> = D^(l)(r) |r|^(2l+1) / ((-1)^l (2l-1)!!) over random
// charges and offsets of several lengths; tolerance 1e-14 |w| |r|^l (ordinary rounding
// of the 15-digit arithmetic, with margin).
TEST(Mom7New, AgreesWithReference) {
  Random rng(101);
  for (int t = 0; t < 200; ++t) {
    const double w = rng.uniform(-2, 2);
    const R3 r = rng.offset(std::pow(10.0, rng.uniform(-2, 1)));
    const Vec m = new_vec(w, r);
    const ld rl[3] = {r[0], r[1], r[2]};
    const auto ref = fmmref::new_ref(w, rl);
    for (int i = 0; i < 64; ++i)
      ASSERT_NEAR(m[size_t(i)], double(ref[size_t(i)]),
                  1e-14 * std::fabs(w) * std::pow(norm(r), order_of(i)))
          << "case " << t << " index " << i;
  }
}

// Completing the stored components gives the projection at every component with two or
// more z; the full contraction with r^l is (l!/(2l-1)!!) |r|^(2l).
TEST(Mom7New, CompletionAndContraction) {
  const Vec mz = new_vec(1.0, {0, 0, 1});
  const auto full = fmmref::complete(fmmref::to_ld(mz.data()).data());
  EXPECT_NEAR(double(full(0, 0, 2)), 2.0 / 3, 1e-14);
  EXPECT_NEAR(double(full(0, 0, 3)), 2.0 / 5, 1e-14);
  EXPECT_NEAR(double(full(0, 0, 4)), 8.0 / 35, 1e-14);

  Random rng(102);
  for (int t = 0; t < 20; ++t) {
    const R3 r = rng.offset(rng.uniform(0.2, 2.0));
    const Vec m = new_vec(1.0, r);
    const auto c = fmmref::complete(fmmref::to_ld(m.data()).data());
    const ld rl[3] = {r[0], r[1], r[2]};
    const auto d = fmmref::inv_r_derivs(rl);
    const ld rn = std::sqrt(rl[0] * rl[0] + rl[1] * rl[1] + rl[2] * rl[2]);
    for (int l = 0; l <= 7; ++l) {
      const ld proj = std::pow(rn, 2 * l + 1) / ((l % 2 ? -1 : 1) * fmmref::dfact(2 * l - 1));
      const double tol = 1e-14 * std::pow(double(rn), l);
      ld contraction = 0;
      for (int a = 0; a <= l; ++a)
        for (int b = 0; a + b <= l; ++b) {
          const int cc = l - a - b;
          EXPECT_NEAR(double(c(a, b, cc)), double(d(a, b, cc) * proj), tol);
          contraction += fmmref::fact(l) / (fmmref::fact(a) * fmmref::fact(b) * fmmref::fact(cc)) *
                         c(a, b, cc) * std::pow(rl[0], a) * std::pow(rl[1], b) * std::pow(rl[2], cc);
        }
      const double want = double(fmmref::fact(l) / fmmref::dfact(2 * l - 1) * std::pow(rn, 2 * l));
      EXPECT_NEAR(double(contraction), want, 1e-13 * want) << l;
    }
  }
}

// Zero offset, zero charge, prior contents, parity and linearity (the last two exactly:
// negation and doubling are exact in every operation of the formula).
TEST(Mom7New, EdgeCases) {
  Vec m = new_vec(1.5, {0, 0, 0});
  EXPECT_EQ(m[0], 1.5);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(m[size_t(i)], 0.0) << i;

  const R3 r = {0.3, -0.2, 0.5};
  m = new_vec(0.0, r);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m[size_t(i)], 0.0) << i;

  Vec pre = filled(std::nan(""));
  mom_es_new(0.7, r.data(), pre.data());
  EXPECT_TRUE(same_bits(pre, new_vec(0.7, r)));

  const Vec a = new_vec(0.7, r);
  EXPECT_TRUE(same_bits(new_vec(0.7, {-r[0], -r[1], -r[2]}), odd_negated(a)));
  const Vec twice = new_vec(1.4, r);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(twice[size_t(i)], 2 * a[size_t(i)]) << i;

  // Two charges about x0 = 0: total charge and dipole sum w_i (x0 - x_i).
  const R3 x1 = {0.1, 0.2, -0.3}, x2 = {-0.4, 0.05, 0.2};
  const double w1 = 0.6, w2 = -1.1;
  const Vec m1 = new_vec(w1, {-x1[0], -x1[1], -x1[2]});
  const Vec m2 = new_vec(w2, {-x2[0], -x2[1], -x2[2]});
  EXPECT_DOUBLE_EQ(m1[0] + m2[0], w1 + w2);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(m1[size_t(k + 1)] + m2[size_t(k + 1)], -(w1 * x1[size_t(k)] + w2 * x2[size_t(k)]), 1e-15);
}

// ---------------------------------------------------------------------------
// Local expansion evaluation

// Worked values; tolerance 1e-14 times the sum of the magnitudes of the terms of each
// entry (the reference's scale), unlisted entries zero.
TEST(Mom7Eval, WorkedValues) {
  struct Case {
    Vec f;
    R3 r;
    Phi phi;
  };
  const std::vector<Case> cases = {
      {Vec{}, {0.3, -0.2, 0.5}, {}},
      {unit(0), {0.3, -0.2, 0.5}, {1}},
      {unit(1), {0.5, 0, 0}, {0.5, 1}},
      {unit(4), {1, 2, 3}, {-4, 1, 0, -3, 1, 0, 0, 0, 0, -1}},
      {unit(5), {1, 2, 3}, {2, 2, 1, 0, 0, 1}},
      {unit(9), {1, 2, 3}, {-13. / 3, -4, 0, -3, 1, 0, -3, 0, 0, -1}},
      {unit(49), {1, 0, 0}, {1. / 5040, 1. / 720, 0, 0, 1. / 120, 0, 0, 0, 0, -1. / 120}},
      {unit(49), {0, 0, 1}, {0, -1. / 720, 0, 0, 0, 0, -1. / 120}},
      {unit(63), {0, 1, 1}, {-1. / 630, 0, -1. / 90, 0, 0, 0, 0, -1. / 30, -1. / 30, 1. / 30}},
      {filled(1.0), {0.1, 0.2, 0.3},
       {1.6231005925, 1.6230981625, 1.6230981625, 0.4443467875, 1.623085, 1.623085, 0.44430325,
        1.623085, 0.44430325, -3.24617}},
  };
  for (size_t t = 0; t < cases.size(); ++t) {
    const auto& cs = cases[t];
    const Phi phi = eval(cs.f, cs.r);
    const auto ref = fmmref::taylor_ref(cs.f.data(), cs.r.data());
    for (int e = 0; e < 10; ++e) {
      const auto* d = phi_index[e];
      const double scale = double(ref.scale(d[0], d[1], d[2]));
      EXPECT_NEAR(phi[size_t(e)], cs.phi[size_t(e)], 1e-14 * scale) << "case " << t << " entry " << e;
    }
  }
  // A zero expansion gives zeros whatever the offset.
  const Phi z = eval(Vec{}, {1e3, -7, 0.25});
  for (double v : z) EXPECT_EQ(v, 0.0);
}

// Random expansions and offsets against the expanded Taylor polynomial; each entry
// within 3e-15 of the sum of the magnitudes of its terms (the kernel's stated rounding).
TEST(Mom7Eval, AgreesWithReference) {
  Random rng(201);
  double worst = 0;
  for (int t = 0; t < 400; ++t) {
    const Vec f = rng.vec(std::pow(10.0, rng.uniform(-3, 3)));
    const R3 r = rng.point(std::pow(10.0, rng.uniform(-2, 0.5)));
    const Phi phi = eval(f, r);
    const auto ref = fmmref::taylor_ref(f.data(), r.data());
    for (int e = 0; e < 10; ++e) {
      const auto* d = phi_index[e];
      const double err = std::fabs(phi[size_t(e)] - double(ref.v(d[0], d[1], d[2])));
      const double scale = double(ref.scale(d[0], d[1], d[2]));
      worst = std::max(worst, err / scale);
      ASSERT_LE(err, 3e-15 * scale) << "case " << t << " entry " << e;
    }
  }
  RecordProperty("worst_relative_to_terms", sci(worst));
}

// Zero offset, the traceless record, linearity, which orders enter which entries,
// parity (exact), finite differences.
TEST(Mom7Eval, EdgeCases) {
  Random rng(202);
  const Vec f = rng.vec();
  Phi phi = eval(f, {0, 0, 0});
  for (int e = 0; e < 9; ++e) EXPECT_EQ(phi[size_t(e)], f[size_t(e)]) << e;
  EXPECT_EQ(phi[9], -(f[4] + f[7]));

  const R3 r = {0.31, -0.17, 0.44};
  phi = eval(f, r);
  EXPECT_EQ((phi[7] + phi[4]) + phi[9], 0.0);

  Phi pre;
  pre.fill(std::nan(""));
  mom_es_eval(f.data(), r.data(), pre.data());
  EXPECT_TRUE(same_bits(pre, phi));

  // Linearity to rounding (1e-15 relative to the larger of the two sides' terms).
  const Vec g = rng.vec();
  Vec sum;
  for (int i = 0; i < 64; ++i) sum[size_t(i)] = 2 * f[size_t(i)] - 3 * g[size_t(i)];
  const Phi ps = eval(sum, r), pf = eval(f, r), pg = eval(g, r);
  for (int e = 0; e < 10; ++e)
    EXPECT_NEAR(ps[size_t(e)], 2 * pf[size_t(e)] - 3 * pg[size_t(e)], 1e-14) << e;

  // Every coefficient enters phi(0) at a general offset; order 0 only phi(0), order 1
  // only phi(0:3).
  for (int i = 0; i < 64; ++i) {
    const Phi p = eval(unit(i), r);
    EXPECT_NE(p[0], 0.0) << i;
    if (i == 0) {
      for (int e = 1; e < 10; ++e) EXPECT_EQ(p[size_t(e)], 0.0) << e;
    }
    if (i >= 1 && i <= 3) {
      for (int e = 4; e < 10; ++e) EXPECT_EQ(p[size_t(e)], 0.0) << e;
    }
  }

  // Negating r and the odd orders leaves phi(0), phi(4:9) and negates phi(1:3), bitwise.
  const Phi pn = eval(odd_negated(f), {-r[0], -r[1], -r[2]});
  for (int e = 0; e < 10; ++e) {
    const double want = (e >= 1 && e <= 3) ? -phi[size_t(e)] : phi[size_t(e)];
    EXPECT_TRUE(same_bits(pn[size_t(e)], want)) << e;
  }

  // Central differences of phi(0) and phi(1:3) (step 1e-5: error h^2 times third
  // derivatives of order one, plus 1e-16/h rounding; 1e-8 covers both).
  const double h = 1e-5;
  for (int k = 0; k < 3; ++k) {
    R3 rp = r, rm = r;
    rp[size_t(k)] += h;
    rm[size_t(k)] -= h;
    const Phi a = eval(f, rp), b = eval(f, rm);
    EXPECT_NEAR((a[0] - b[0]) / (2 * h), phi[size_t(1 + k)], 1e-8) << k;
    // d phi(1)/d r_k: xx, xy, xz entries.
    const int second[3] = {4, 5, 6};
    EXPECT_NEAR((a[1] - b[1]) / (2 * h), phi[size_t(second[k])], 1e-8) << k;
  }
}

// ---------------------------------------------------------------------------
// Multipole-to-local conversion

// A unit charge two units along z: these entries exactly, every other exactly zero.
TEST(Mom7Interact, UnitChargeOnAxis) {
  const Vec f = interact(unit(0), {0, 0, 2});
  const std::vector<Entry> want = {
      {0, 0.5},         {3, -0.25},        {4, -0.125},      {7, -0.125},       {11, 0.1875},
      {15, 0.1875},     {16, 0.28125},     {23, 0.28125},    {19, 0.09375},     {27, -0.703125},
      {35, -0.703125},  {31, -0.234375},   {36, -1.7578125}, {47, -1.7578125},  {39, -0.3515625},
      {43, -0.3515625}, {51, 6.15234375},  {63, 6.15234375}, {55, 1.23046875},  {59, 1.23046875}};
  Vec w{};
  for (const auto& e : want) w[size_t(e.i)] = e.v;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(f[size_t(i)], w[size_t(i)]) << i;
}

// Charge, dipole and quadrupole at |r| = 3: the listed values to their 13 digits.
TEST(Mom7Interact, WorkedGeneral) {
  Vec m{};
  m[0] = 1;
  m[1] = 0.1, m[2] = -0.2, m[3] = 0.3;
  m[4] = 0.05, m[5] = 0.02, m[6] = -0.01, m[7] = -0.03, m[8] = 0.04;
  const R3 r = {1, 2, 2};
  const Vec f = interact(m, r);
  const std::vector<Entry> want = {
      {0, 0.3235185185185},     {1, -0.03689300411523},  {2, -0.06020576131687},
      {3, -0.07884773662551},   {4, -0.02107910379515},  {5, 0.02070873342478},
      {6, 0.02657978966621},    {7, -0.002005029721079}, {8, 0.04539551897577},
      {9, 0.02702331961591},    {13, -0.02556012802926}, {15, -0.01694863587868},
      {16, -0.001513996850074}, {19, 0.002928923436468}, {24, -0.02038307168623},
      {25, -0.04239304080792},  {35, 0.07140623324132},  {36, 0.06209532196424},
      {43, -0.0001072555561201}, {48, -0.08207308054892}, {49, 0.1275023944332},
      {50, -0.1433084763878},   {56, -0.03332448945414}, {63, 0.1637246655791}};
  for (const auto& e : want) EXPECT_NEAR(f[size_t(e.i)], e.v, digits_tol(e.v, 13)) << e.i;

  // The adding form on a vector of ones: one plus each value, rounded once.
  Vec g = filled(1.0);
  mom_es_interact_add(m.data(), r.data(), g.data());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(same_bits(g[size_t(i)], 1.0 + f[size_t(i)])) << i;
  EXPECT_NEAR(g[0], 1.3235185185185, 1e-13);
  Vec z{};
  mom_es_interact_add(m.data(), r.data(), z.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[size_t(i)], f[size_t(i)]) << i;

  // Old contents never read.
  Vec nan = filled(std::nan(""));
  mom_es_interact(m.data(), r.data(), nan.data());
  EXPECT_TRUE(same_bits(nan, f));

  // The order-7 multipole reaches f(0) alone.
  const Vec f7 = interact(unit(49), r);
  EXPECT_NEAR(f7[0], -5.418966754750e-5, digits_tol(5.418966754750e-5, 13));
  for (int i = 1; i < 64; ++i) EXPECT_EQ(f7[size_t(i)], 0.0) << i;
}

// Random multipoles and separations against the reference contraction of the series
// derivatives. Judged against the size of the terms (|M| / a'!b'!c'! times the size of
// the terms of the derivative polynomial it multiplies): the expanded polynomials cancel
// near their zeros, so the result alone is no scale. 1e-14 of it: a few roundings of
// 1e-16 in sums of up to 120 terms and polynomials of up to 10.
TEST(Mom7Interact, AgreesWithReference) {
  Random rng(301);
  double worst = 0;
  for (int t = 0; t < 300; ++t) {
    const Vec m = rng.vec(std::pow(10.0, rng.uniform(-2, 2)));
    const R3 r = rng.offset(std::pow(10.0, rng.uniform(-0.5, 1.5)));
    const Vec f = interact(m, r);
    const auto ref = fmmref::interact_ref(m.data(), r.data());
    for (int i = 0; i < 64; ++i) {
      const double err = std::fabs(f[size_t(i)] - double(ref.v[size_t(i)]));
      const double scale = double(ref.scale[size_t(i)]);
      worst = std::max(worst, err / scale);
      ASSERT_LE(err, 1e-14 * scale) << "case " << t << " index " << i;
    }
  }
  RecordProperty("worst_relative_to_terms", sci(worst));
}

// A pure charge gives q (-1)^n (2n-1)!! <r^n> / |r|^(2n+1); parity and power-of-two
// scaling hold in every bit. The parity in every bit is what makes the two directions
// of a cell pair (separations d and -d) consistent: the derivative tensor at -d is the
// one at d with its odd orders negated exactly.
TEST(Mom7Interact, ChargeParityScaling) {
  Random rng(302);
  const R3 r = {1.3, -0.4, 2.1};
  const double q = -0.8;
  const Vec f = interact(unit(0, q), r);
  const Vec s = new_vec(1.0, r);
  const double rn = norm(r);
  for (int i = 0; i < 64; ++i) {
    const int n = order_of(i);
    const double want = q * (n % 2 ? -1 : 1) * double(fmmref::dfact(2 * n - 1)) * s[size_t(i)] /
                        std::pow(rn, 2 * n + 1);
    EXPECT_NEAR(f[size_t(i)], want, 1e-14 * std::fabs(q) * double(fmmref::dfact(2 * n - 1) *
                                    fmmref::fact(n)) / std::pow(rn, n + 1)) << i;
  }

  for (int t = 0; t < 50; ++t) {
    const Vec m = rng.vec();
    const R3 d = rng.offset(rng.uniform(0.5, 5));
    const Vec fd = interact(m, d);
    EXPECT_TRUE(same_bits(interact(odd_negated(m), {-d[0], -d[1], -d[2]}), odd_negated(fd)));
    for (double sc : {2.0, 0.5, 8.0}) {
      Vec ms = m;
      for (int i = 0; i < 64; ++i) ms[size_t(i)] *= std::pow(sc, order_of(i));
      const Vec fs = interact(ms, {sc * d[0], sc * d[1], sc * d[2]});
      for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(same_bits(fs[size_t(i)], fd[size_t(i)] * std::pow(sc, -(order_of(i) + 1))))
            << sc << " " << i;
    }
  }
}

// Charge pair through point multipole, conversion and evaluation in the engine's
// offsets; the reversed offsets give the same potential (to rounding, 1e-17 absolute on
// a potential of 7e-4).
TEST(Mom7Interact, ChainOfTwoCharges) {
  const std::vector<std::pair<double, R3>> q = {{1.0, {0.5, 0, 0}}, {-1.0, {0, 0.5, 0.25}}};
  const R3 a = {0, 0, 0}, b = {6, 8, 0}, p = {6.5, 7.5, 0.5};
  auto chain = [&](double sign) {
    Vec m{};
    for (const auto& [w, x] : q) {
      const Vec mi = new_vec(w, {sign * (a[0] - x[0]), sign * (a[1] - x[1]), sign * (a[2] - x[2])});
      for (int i = 0; i < 64; ++i) m[size_t(i)] += mi[size_t(i)];
    }
    const Vec f = interact(m, {sign * (b[0] - a[0]), sign * (b[1] - a[1]), sign * (b[2] - a[2])});
    return eval(f, {sign * (p[0] - b[0]), sign * (p[1] - b[1]), sign * (p[2] - b[2])});
  };
  const Phi fwd = chain(1), rev = chain(-1);
  EXPECT_NEAR(fwd[0], -6.7390373108e-4, digits_tol(6.7390373108e-4, 11));
  EXPECT_NEAR(rev[0], fwd[0], 1e-17);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(rev[size_t(k)], -fwd[size_t(k)], 1e-17);
  std::vector<std::array<ld, 4>> charges;
  for (const auto& [w, x] : q) charges.push_back({x[0], x[1], x[2], w});
  const ld pl[3] = {p[0], p[1], p[2]};
  ld pot, grad[3];
  fmmref::direct(charges, pl, pot, grad);
  EXPECT_NEAR(double(pot), -6.7390298851e-4, digits_tol(6.7390298851e-4, 11));
}

// Unit charge, its multipole about the origin, local expansion about (4, 0, 0),
// evaluated nearby: the listed potential and gradient against the direct values.
TEST(Mom7Interact, ChainOfOneCharge) {
  const R3 s = {0.1, 0.2, -0.1}, b = {4, 0, 0}, p = {4.2, -0.1, 0.3};
  const Vec m = new_vec(1.0, {-s[0], -s[1], -s[2]});
  const Phi phi = eval(interact(m, b), {p[0] - b[0], p[1] - b[1], p[2] - b[2]});
  EXPECT_NEAR(phi[0], 0.2421087517, digits_tol(0.2421087517, 10));
  const double g[3] = {-0.0581855, 0.0042575, -0.0056766};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(phi[size_t(k + 1)], g[k], 5e-8) << k;
  const R3 d = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
  EXPECT_NEAR(1 / norm(d), 0.2421087506, digits_tol(0.2421087506, 10));
}

// Truncation: a cluster of charges of radius a seen from distance R through point
// multipoles, conversion and evaluation at the local centre. The relative error of the
// potential falls as (a/R)^8; fitted over R/a = 4..40, the slope is -8 up to the
// next-order correction (relative size a/R, 0.25 at the near end, which bends the fit by
// about 0.1): accepted within 0.3. At R/a = 40 the error (~1e-13) is still far above
// rounding (~1e-16).
TEST(Mom7Interact, TruncationFallsAsEighthPower) {
  Random rng(303);
  const double a = 0.5;
  std::vector<std::array<ld, 4>> charges;
  Vec m{};
  for (int i = 0; i < 30; ++i) {
    R3 x;
    do x = rng.point(a);
    while (norm(x) > a);
    const double w = rng.uniform(0.2, 1.0);
    charges.push_back({x[0], x[1], x[2], w});
    const Vec mi = new_vec(w, {-x[0], -x[1], -x[2]});
    for (int k = 0; k < 64; ++k) m[size_t(k)] += mi[size_t(k)];
  }
  std::vector<R3> dirs;
  for (int i = 0; i < 12; ++i) dirs.push_back(rng.offset(1.0));
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const int np = 11;
  for (int j = 0; j < np; ++j) {
    const double ratio = 4 * std::pow(10.0, j / double(np - 1));
    const double big_r = ratio * a;
    double sq = 0;
    for (const R3& u : dirs) {
      const R3 b = {big_r * u[0], big_r * u[1], big_r * u[2]};
      const Phi phi = eval(interact(m, b), {0, 0, 0});
      const ld bl[3] = {b[0], b[1], b[2]};
      ld pot, grad[3];
      fmmref::direct(charges, bl, pot, grad);
      const double rel = double((phi[0] - pot) / pot);
      sq += rel * rel;
    }
    const double err = std::sqrt(sq / double(dirs.size()));
    const double lx = std::log(ratio), ly = std::log(err);
    sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly;
  }
  const double slope = (np * sxy - sx * sy) / (np * sxx - sx * sx);
  RecordProperty("slope", sci(slope));
  EXPECT_NEAR(slope, -8.0, 0.3);
}

// Zero separation has no finite coefficient: a caller's error, caught in the builds that
// check bounds; otherwise every coefficient is NaN.
TEST(Mom7Interact, ZeroSeparation) {
  const Vec m = unit(0);
  Vec f{};
  for (const R3 r : {R3{0, 0, 0}, R3{-0.0, 0, -0.0}}) {
#ifdef QUENDAR_CHECK_BOUNDS
    EXPECT_THROW(mom_es_interact(m.data(), r.data(), f.data()), std::domain_error);
    EXPECT_THROW(mom_es_interact_add(m.data(), r.data(), f.data()), std::domain_error);
#else
    mom_es_interact(m.data(), r.data(), f.data());
    for (double v : f) EXPECT_TRUE(std::isnan(v));
#endif
  }
}

// ---------------------------------------------------------------------------
// Multipole shift

namespace {
// Listed values within 3e-15, every unlisted entry within 3e-15 of zero.
void expect_table(const Vec& got, const std::vector<Entry>& want, double base = 0.0) {
  Vec w = filled(base);
  for (const auto& e : want) w[size_t(e.i)] = base + e.v;
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(got[size_t(i)], w[size_t(i)], 3e-15) << i;
}
}  // namespace

TEST(Mom7Mshift, WorkedValues) {
  // A dipole along z shifted along x.
  const std::vector<Entry> dip = {
      {3, 1.},           {6, 1. / 2},        {11, 1. / 5},      {15, -1. / 20},
      {18, 1. / 14},     {22, -1. / 56},     {27, 1. / 42},     {31, -1. / 168},
      {35, 1. / 336},    {38, 1. / 132},     {42, -1. / 528},   {46, 1. / 1056},
      {51, 1. / 429},    {55, -1. / 1716},   {59, 1. / 3432},   {63, -5. / 27456}};
  expect_table(mshift(unit(3), {0.5, 0, 0}), dip);
  Vec ones = filled(1.0);
  const Vec d3 = unit(3);
  const R3 rx = {0.5, 0, 0};
  mom_es_mshift_add(d3.data(), rx.data(), ones.data());
  expect_table(ones, dip, 1.0);

  // A pure quadrupole (xx = 1, zz = -1) shifted along z.
  expect_table(mshift(unit(4), {0, 0, 1}),
               {{4, 1.},          {11, 7. / 5},      {15, 2. / 5},      {16, -6. / 5},
                {19, -9. / 35},   {23, -12. / 35},   {27, -22. / 21},   {31, -5. / 21},
                {35, -8. / 21},   {36, 5. / 7},      {39, 26. / 231},   {43, 19. / 231},
                {47, 20. / 77},   {51, 75. / 143},   {55, 12. / 143},   {59, 9. / 143},
                {63, 30. / 143}});

  // Charge 2 with a dipole along x, shifted along y: orders 0 to 3 and two of order 7.
  Vec cd{};
  cd[0] = 2, cd[1] = 1;
  const Vec s = mshift(cd, {0, 1, 0});
  const double low[16] = {2, 1, 2, 0, -2. / 3, 1, 0, 4. / 3, 0, -3. / 5, -2. / 5, 0, 4. / 5, 0, 4. / 5, 0};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(s[size_t(i)], low[i], 3e-15) << i;
  EXPECT_NEAR(s[49], -35. / 429, 3e-15);
  EXPECT_NEAR(s[62], 32. / 429, 3e-15);

  // A monopole becomes the point multipole at the offset.
  const R3 r = {0.3, -0.2, 0.5};
  const Vec mono = mshift(unit(0), r);
  const Vec pm = new_vec(1.0, r);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(mono[size_t(i)], pm[size_t(i)], 3e-15) << i;
  EXPECT_NEAR(mono[4], -11. / 300, 3e-15);
  EXPECT_NEAR(mono[5], -0.06, 3e-15);
  EXPECT_NEAR(mono[9], -0.0414, 3e-15);
}

// Random multipoles and offsets against the harmonic projection of the shifted
// polynomial; within 1e-14 of the order's scale sum_k C(l,k) max|M^(k)| |r|^(l-k).
TEST(Mom7Mshift, AgreesWithReference) {
  Random rng(401);
  double worst = 0;
  for (int t = 0; t < 150; ++t) {
    const Vec m = rng.vec(std::pow(10.0, rng.uniform(-2, 2)));
    const R3 r = rng.point(std::pow(10.0, rng.uniform(-1.5, 0.5)));
    const Vec ms = mshift(m, r);
    const auto ref = fmmref::mshift_ref(m.data(), r.data());
    for (int i = 0; i < 64; ++i) {
      const double err = std::fabs(ms[size_t(i)] - double(ref.v[size_t(i)]));
      const double scale = double(ref.scale[size_t(i)]);
      worst = std::max(worst, err / scale);
      ASSERT_LE(err, 1e-14 * scale) << "case " << t << " index " << i;
    }
  }
  RecordProperty("worst_relative_to_scale", sci(worst));
}

// The shift of the point multipole at d is the point multipole at d + r; two shifts
// compose; a shift and its inverse restore the vector (1e-14 of the magnitudes).
TEST(Mom7Mshift, PointChargesAndComposition) {
  Random rng(402);
  for (int t = 0; t < 50; ++t) {
    const R3 d = rng.point(0.5), r1 = rng.point(0.5), r2 = rng.point(0.5);
    const double w = rng.uniform(-1, 1);
    const Vec a = mshift(new_vec(w, d), r1);
    const Vec b = new_vec(w, {d[0] + r1[0], d[1] + r1[1], d[2] + r1[2]});
    const double len = norm(d) + norm(r1);
    for (int i = 0; i < 64; ++i)
      ASSERT_NEAR(a[size_t(i)], b[size_t(i)], 1e-14 * std::fabs(w) * std::pow(len, order_of(i)) + 1e-300) << i;

    const Vec m = rng.vec();
    const Vec two = mshift(mshift(m, r1), r2);
    const Vec one = mshift(m, {r1[0] + r2[0], r1[1] + r2[1], r1[2] + r2[2]});
    const Vec back = mshift(mshift(m, r1), {-r1[0], -r1[1], -r1[2]});
    const double len2 = 1 + norm(r1) + norm(r2);
    for (int i = 0; i < 64; ++i) {
      const double tol = 1e-14 * 7 * std::pow(len2, order_of(i));
      ASSERT_NEAR(two[size_t(i)], one[size_t(i)], tol) << i;
      ASSERT_NEAR(back[size_t(i)], m[size_t(i)], tol) << i;
    }
  }
}

// Zero offset, order coupling, prior contents and the adding form.
TEST(Mom7Mshift, EdgeCases) {
  Random rng(403);
  const Vec m = rng.vec();
  const Vec s0 = mshift(m, {0, 0, 0});
  for (int i = 0; i < 64; ++i) {
    if (order_of(i) <= 3)
      EXPECT_EQ(s0[size_t(i)], m[size_t(i)]) << i;
    else
      EXPECT_NEAR(s0[size_t(i)], m[size_t(i)], 2e-15) << i;
  }
  // Order k reaches orders k..7 only.
  const R3 r = {0.4, -0.3, 0.2};
  for (int k = 0; k <= 7; ++k) {
    Vec mk{};
    for (int i = k * k; i <= k * k + 2 * k; ++i) mk[size_t(i)] = m[size_t(i)];
    const Vec sk = mshift(mk, r);
    for (int i = 0; i < k * k; ++i) EXPECT_EQ(sk[size_t(i)], 0.0) << k << " " << i;
  }
  Vec nan = filled(std::nan(""));
  mom_es_mshift(m.data(), r.data(), nan.data());
  const Vec s = mshift(m, r);
  EXPECT_TRUE(same_bits(nan, s));
  Vec z{};
  mom_es_mshift_add(m.data(), r.data(), z.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[size_t(i)], s[size_t(i)]) << i;
  Vec acc = rng.vec();
  const Vec old = acc;
  mom_es_mshift_add(m.data(), r.data(), acc.data());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(same_bits(acc[size_t(i)], old[size_t(i)] + s[size_t(i)])) << i;
}

// ---------------------------------------------------------------------------
// Local expansion shift

TEST(Mom7Fshift, WorkedValues) {
  // xx = 1 (zz = -1) shifted by (1, 2, 3).
  Vec fs = fshift(unit(4), {1, 2, 3});
  const double want4[9] = {-4, 1, 0, -3, 1, 0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(fs[size_t(i)], i < 9 ? want4[i] : 0.0, 1e-14) << i;

  // xxxxxxx = 1 shifted along z picks up z through its completed components.
  fs = fshift(unit(49), {0, 0, 1});
  Vec w{};
  w[1] = -1. / 720, w[6] = -1. / 120, w[9] = 1. / 24, w[18] = 1. / 6, w[25] = -1. / 2;
  w[38] = -1, w[49] = 1;
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(fs[size_t(i)], w[size_t(i)], 1e-14) << i;

  // f(i) = 1/(i+1): the listed values to their 15 digits plus 2e-15 of the terms.
  Vec f;
  for (int i = 0; i < 64; ++i) f[size_t(i)] = 1.0 / (i + 1);
  const R3 r = {0.5, -0.25, 1};
  fs = fshift(f, r);
  const auto ref = fmmref::taylor_ref(f.data(), r.data());
  const auto comps = fmmref::stored_comps();
  const std::vector<Entry> listed = {
      {0, 1.26509776632219},      {1, 0.61481823509972},       {2, 0.418245698972541},
      {3, -0.123761672957531},    {4, 0.255603349240831},      {8, -0.0781211713345289},
      {9, 0.129482170638091},     {16, 0.0756127774324585},    {25, 0.0572275652186132},
      {36, 0.0513558354734825},   {48, -0.00825573902105037},  {49, 0.02},
      {63, 0.015625}};
  for (const auto& e : listed) {
    const auto& c = comps[size_t(e.i)];
    EXPECT_NEAR(fs[size_t(e.i)], e.v, digits_tol(e.v, 15) + 2e-15 * double(ref.scale(c.a, c.b, c.c))) << e.i;
  }
  Vec ones = filled(1.0);
  mom_es_fshift_add(f.data(), r.data(), ones.data());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(same_bits(ones[size_t(i)], 1.0 + fs[size_t(i)])) << i;
}

// Random expansions and shifts against the expanded Taylor polynomial at the shifted
// argument; each element within 2e-15 of the sum of the magnitudes of its terms.
TEST(Mom7Fshift, AgreesWithReference) {
  Random rng(501);
  const auto comps = fmmref::stored_comps();
  double worst = 0;
  for (int t = 0; t < 300; ++t) {
    const Vec f = rng.vec(std::pow(10.0, rng.uniform(-3, 3)));
    const R3 r = rng.point(std::pow(10.0, rng.uniform(-2, 0.5)));
    const Vec fs = fshift(f, r);
    const auto ref = fmmref::taylor_ref(f.data(), r.data());
    for (int i = 0; i < 64; ++i) {
      const auto& c = comps[size_t(i)];
      const double err = std::fabs(fs[size_t(i)] - double(ref.v(c.a, c.b, c.c)));
      const double scale = double(ref.scale(c.a, c.b, c.c));
      worst = std::max(worst, err / scale);
      ASSERT_LE(err, 2e-15 * scale) << "case " << t << " index " << i;
    }
  }
  RecordProperty("worst_relative_to_terms", sci(worst));
}

// Exact cases, composition, inverse, agreement with the evaluation, linearity and the
// adding form.
TEST(Mom7Fshift, EdgeCases) {
  Random rng(502);
  const Vec f = rng.vec();
  EXPECT_TRUE(same_bits(fshift(f, {0, 0, 0}), f));
  const R3 r = {0.35, -0.6, 0.25};
  const Vec fs = fshift(f, r);
  for (int i = 49; i < 64; ++i) EXPECT_TRUE(same_bits(fs[size_t(i)], f[size_t(i)])) << i;
  const Vec c = fshift(unit(0, 2.5), r);
  EXPECT_EQ(c[0], 2.5);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c[size_t(i)], 0.0) << i;

  // Composition and inverse, to rounding: the coefficients are of order one and the
  // shifts below one, so 1e-13 absolute bounds a few roundings of sums of ~100 terms.
  const R3 r2 = {-0.2, 0.15, 0.4};
  const Vec two = fshift(fshift(f, r), r2);
  const Vec one = fshift(f, {r[0] + r2[0], r[1] + r2[1], r[2] + r2[2]});
  const Vec back = fshift(fs, {-r[0], -r[1], -r[2]});
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(two[size_t(i)], one[size_t(i)], 1e-13) << i;
    EXPECT_NEAR(back[size_t(i)], f[size_t(i)], 1e-13) << i;
  }

  // The shifted vector's entries 0..8 are the evaluation at r; evaluating either
  // expansion at one point gives one record (1e-13: same rounding argument).
  const Phi at = eval(f, r);
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(fs[size_t(e)], at[size_t(e)], 1e-14) << e;
  EXPECT_NEAR(-(fs[4] + fs[7]), at[9], 1e-14);
  const R3 u = {0.1, 0.2, -0.15};
  const Phi pnew = eval(fs, u), pold = eval(f, {u[0] + r[0], u[1] + r[1], u[2] + r[2]});
  for (int e = 0; e < 10; ++e) EXPECT_NEAR(pnew[size_t(e)], pold[size_t(e)], 1e-13) << e;

  const Vec g = rng.vec();
  Vec lin;
  for (int i = 0; i < 64; ++i) lin[size_t(i)] = 0.5 * f[size_t(i)] + 1.5 * g[size_t(i)];
  const Vec sl = fshift(lin, r), sg = fshift(g, r);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(sl[size_t(i)], 0.5 * fs[size_t(i)] + 1.5 * sg[size_t(i)], 1e-13) << i;

  Vec nan = filled(std::nan(""));
  mom_es_fshift(f.data(), r.data(), nan.data());
  EXPECT_TRUE(same_bits(nan, fs));
  Vec z{};
  mom_es_fshift_add(f.data(), r.data(), z.data());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(z[size_t(i)], fs[size_t(i)]) << i;
  Vec acc = rng.vec();
  const Vec old = acc;
  mom_es_fshift_add(f.data(), r.data(), acc.data());
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(same_bits(acc[size_t(i)], old[size_t(i)] + fs[size_t(i)])) << i;
}
