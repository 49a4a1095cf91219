// Vector sum and the kernel diagnostics: the consistency chains against the direct sum
// (seeded charges and fixed draws), their printed records, the timing record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "fmm/helpers.hpp"
#include "fmm/kernels/moments.hpp"

using namespace quendar;
using namespace fmmtest;

namespace {

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The numbers of a record (text items skipped).
std::vector<double> numbers(const std::string& rec) {
  std::vector<double> v;
  std::istringstream in(rec);
  for (std::string w; in >> w;) {
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') v.push_back(x);
  }
  return v;
}

ConsistencyChains seeded(uint64_t seed) {
  std::mt19937_64 gen(seed);
  return fmm_es_consistency_chains([&gen] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; });
}

double rel(double a, double b) { return (a - b) / b; }

// Runs a diagnostic to its stop, capturing both output streams.
struct Stopped {
  int status = -1;
  std::string out, err;
};
Stopped run_to_stop(void (*diagnostic)()) {
  Stopped s;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    diagnostic();
  } catch (const run_stopped& e) {
    s.status = e.status;
  }
  s.out = testing::internal::GetCapturedStdout();
  s.err = testing::internal::GetCapturedStderr();
  return s;
}

}  // namespace

TEST(MomAdd, StridedViews) {
  std::vector<double> a(64), b(64);
  for (int i = 0; i < 64; ++i) a[size_t(i)] = i, b[size_t(i)] = 0.5 * i;
  mom_add({a.data(), 64, 1}, {b.data(), 64, 1});
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[size_t(i)], 1.5 * i);

  // Every second element of b from every third of a; the others untouched.
  std::vector<double> s(9), t(6, 10.0);
  for (int i = 0; i < 9; ++i) s[size_t(i)] = i + 1;
  mom_add({s.data(), 3, 3}, {t.data(), 3, 2});
  EXPECT_EQ(t, (std::vector<double>{11, 10, 14, 10, 17, 10}));

  // A negative stride walks backwards from the first element.
  std::vector<double> u = {1, 2, 3}, v(3, 0.0);
  mom_add({u.data() + 2, 3, -1}, {v.data(), 3, 1});
  EXPECT_EQ(v, (std::vector<double>{3, 2, 1}));

  // An empty b changes nothing; a shorter a is refused before anything changes.
  mom_add({u.data(), 0, 1}, {v.data(), 0, 1});
  EXPECT_EQ(v, (std::vector<double>{3, 2, 1}));
  EXPECT_THROW(mom_add({u.data(), 2, 1}, {v.data(), 3, 1}), std::out_of_range);
  EXPECT_EQ(v, (std::vector<double>{3, 2, 1}));
}

// Free-format items: 25 characters with 17 significant digits, fixed form for
// 0.1 <= |v| < 1e17 (five trailing blanks where the exponent would stand), exponent
// form with three digits otherwise; integers in 11 characters.
TEST(Diagnostics, FreeFormat) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "  1.0000000000000000     "},
      {-270.5, " -270.50000000000000     "},
      {0.1, " 0.10000000000000001     "},
      {-0.0, " -0.0000000000000000     "},
      {0.0, "  0.0000000000000000     "},
      {1e-5, "  1.0000000000000001E-005"},
      {-2.5e-300, " -2.5000000000000000E-300"},
      {1e17, "  1.0000000000000000E+017"},
      {1e16, "  10000000000000000.     "},
      {std::nan(""), "                      NaN"},
      {-INFINITY, "                -Infinity"},
  };
  for (const auto& [v, s] : cases) {
    EXPECT_EQ(free_real(v), s) << v;
    EXPECT_EQ(free_real(v).size(), 25u);
  }
  EXPECT_EQ(free_int(100), "        100");
  EXPECT_EQ(free_int(-7), "         -7");
}

// Seeded draws of 100 charges: the multipole columns agree to rounding (the shift by a
// zero offset), the direct conversion matches the direct sum within the truncation of
// an order-7 expansion of sources at most sqrt(3)*0.05 from its centre seen from 0.3704
// ((0.2338)^8 = 8.9e-6 for the worst placement, about 1e-7 for random ones), the chain
// through the local shift is low by a few 1e-5, and the difference of the local vectors
// grows with order.
TEST(Diagnostics, ConsistencyChainsSeeded) {
  std::vector<double> deficits;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    const ConsistencyChains c = seeded(seed);
    EXPECT_EQ(c.m1s[0], 100.0);
    EXPECT_EQ(c.m2[0], 100.0);
    double mmax[8] = {}, mdiff[8] = {}, fmax[8] = {}, fdiff[8] = {};
    for (int i = 0; i < 64; ++i) {
      const int l = order_of(i);
      const size_t k = size_t(i);
      mmax[l] = std::max(mmax[l], std::fabs(c.m2[k]));
      mdiff[l] = std::max(mdiff[l], std::fabs(c.m1s[k] - c.m2[k]));
      fmax[l] = std::max(fmax[l], std::fabs(c.f2[k]));
      fdiff[l] = std::max(fdiff[l], std::fabs(c.f1s[k] - c.f2[k]));
    }
    for (int l = 0; l <= 7; ++l) EXPECT_LE(mdiff[l], 2e-15 * mmax[l]) << seed << " " << l;
    // Second chain against the direct sum: "about 1e-7" for a random draw; bounded by the
    // worst placement in any case.
    EXPECT_LT(std::fabs(rel(c.phi2[0], c.pot)), 2e-7) << seed;
    EXPECT_LT(std::fabs(rel(c.phi2[0], c.pot)), 1e-5) << seed;
    // The charges lie between 0.3704 -/+ 0.0866 from the target.
    EXPECT_GT(c.pot, 100 / (0.3704 + 0.0867));
    EXPECT_LT(c.pot, 100 / (0.3704 - 0.0867));
    // First chain: lower, by less than 1e-4.
    EXPECT_LT(c.phi1[0], c.pot) << seed;
    deficits.push_back(-rel(c.phi1[0], c.pot));
    EXPECT_LT(deficits.back(), 1e-4) << seed;
    // Local vectors: about 1e-3 of the largest coefficient at order 1, 1e-2 at order 2
    // (each within a factor of ten), larger than the coefficients from order 5 on.
    EXPECT_GT(fdiff[1] / fmax[1], 1e-4) << seed;
    EXPECT_LT(fdiff[1] / fmax[1], 1e-2) << seed;
    EXPECT_GT(fdiff[2] / fmax[2], 1e-3) << seed;
    EXPECT_LT(fdiff[2] / fmax[2], 1e-1) << seed;
    for (int l = 5; l <= 7; ++l) EXPECT_GT(fdiff[l], fmax[l]) << seed << " " << l;
  }
  // The typical draw: the median deficit lies in 2e-5 .. 6e-5.
  std::sort(deficits.begin(), deficits.end());
  const double median = 0.5 * (deficits[4] + deficits[5]);
  EXPECT_GT(median, 2e-5);
  EXPECT_LT(median, 6e-5);
}

// Every draw 0.5: all charges at the origin. The direct sum is 100 terms of
// 2.700103004993174 summed in turn; the direct conversion reproduces 100/|target| to the
// last bit; the chain through the local shift is 9.15e-6 low; the target lies on the body
// diagonal, so xx, yy and zz of the second chain vanish and their quotients are infinite.
TEST(Diagnostics, AllChargesAtOrigin) {
  const ConsistencyChains c = fmm_es_consistency_chains([] { return 0.5; });
  EXPECT_EQ(c.pot, 270.01030049931705);
  EXPECT_EQ(c.phi2[0], 270.0103004993174);
  EXPECT_NEAR(c.phi1[0], 270.00782973649, 5e-12);
  EXPECT_NEAR(rel(c.phi1[0], c.phi2[0]), -9.15e-6, 0.005e-6);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(c.m2[size_t(i)], 0.0) << i;
  for (int i : {4, 7, 9}) EXPECT_EQ(c.phi2[size_t(i)], 0.0) << i;

  const auto rec = lines(fmm_es_consistency_records(c));
  ASSERT_EQ(rec.size(), 68u);
  EXPECT_EQ(rec[0], " True potential:    270.01030049931705     ");
  EXPECT_EQ(rec[2], "   4.0620192261626609E-002   4.0620192261626609E-002   4.0620192261626609E-002");
  for (int i = 0; i < 64; ++i) {
    const auto v = numbers(rec[size_t(4 + i)]);
    ASSERT_EQ(v.size(), i < 10 ? 11u : 7u) << i;
    EXPECT_EQ(v[0], i);
    EXPECT_EQ(v[3], 0.0) << i;  // m1s - m2
  }
  EXPECT_EQ(numbers(rec[4])[8], 270.0103004993174);
  for (int i : {4, 7, 9}) {
    const std::string& r = rec[size_t(4 + i)];
    const std::string last = r.substr(r.size() - 25);
    EXPECT_TRUE(last.find("Infinity") != std::string::npos || last.find("NaN") != std::string::npos) << r;
  }
}

// Every draw 0: all charges in the corner farthest from the target. The first chain is
// 5.6e-3 low, the second within 9e-6 (both to the two digits they are stated with).
TEST(Diagnostics, ChargesInFarCorner) {
  const ConsistencyChains c = fmm_es_consistency_chains([] { return 0.0; });
  EXPECT_NEAR(rel(c.phi1[0], c.pot), -5.6e-3, 0.05e-3);
  EXPECT_NEAR(std::fabs(rel(c.phi2[0], c.pot)), 9e-6, 0.5e-6);
}

// The records: the potential, the three geometry records (each value three times), 64
// rows of 11 or 7 items carrying the chains' values.
TEST(Diagnostics, ConsistencyRecords) {
  ConsistencyChains c = seeded(42);
  c.m1s[5] = -0.25;  // a fixed-form number that fills its field stays set off
  c.f2[7] = -1e-300;
  const auto rec = lines(fmm_es_consistency_records(c));
  ASSERT_EQ(rec.size(), 68u);
  EXPECT_EQ(rec[0].rfind(" True potential: ", 0), 0u);
  EXPECT_EQ(numbers(rec[0]), std::vector<double>{c.pot});
  const double geometry[3] = {0.17320508333784457, 0.04062019226162661, 0.21382527559947118};
  for (int g = 0; g < 3; ++g)
    EXPECT_EQ(numbers(rec[size_t(1 + g)]), std::vector<double>(3, geometry[g])) << g;
  for (int i = 0; i < 64; ++i) {
    const size_t k = size_t(i);
    const auto v = numbers(rec[4 + k]);
    std::vector<double> want = {double(i), c.m1s[k], c.m2[k], c.m1s[k] - c.m2[k],
                                c.f1s[k],  c.f2[k],  c.f1s[k] - c.f2[k]};
    if (i < 10) {
      const double d = c.phi1[k] - c.phi2[k];
      for (double x : {c.phi1[k], c.phi2[k], d, d / c.phi2[k]}) want.push_back(x);
    }
    EXPECT_EQ(v, want) << i;
  }
  // Row 0 prints the total charge twice and the first chain's relative deficit.
  const auto row0 = numbers(rec[4]);
  EXPECT_EQ(row0[1], 100.0);
  EXPECT_EQ(row0[2], 100.0);
  EXPECT_NEAR(row0[10], rel(c.phi1[0], c.pot), 1e-7);
}

// The diagnostic as the program would run it: records on standard output, the stop
// message on standard error, a stop with status 0.
TEST(Diagnostics, ConsistencyTestStops) {
  const Stopped run = run_to_stop(fmm_es_consistency_test);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "STOP Stop in fmm_es_consistency_test\n");
  const auto rec = lines(run.out);
  ASSERT_EQ(rec.size(), 68u);
  const double pot = numbers(rec[0])[0];
  EXPECT_GT(pot, 100 / (0.3704 + 0.0867));
  EXPECT_LT(pot, 100 / (0.3704 - 0.0867));
  EXPECT_LT(std::fabs(numbers(rec[4])[8] - pot) / pot, 1e-5);
}

// The timing diagnostic: one record, elapsed seconds and one two-hundred-thousandth of
// them; a stop without a message.
TEST(Diagnostics, PerfTestRecord) {
  const Stopped run = run_to_stop(fmm_es_perf_test);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto rec = lines(run.out);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].rfind(" fmm perf test", 0), 0u);
  const auto v = numbers(rec[0]);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_GE(v[0], 0.0);
  EXPECT_NEAR(v[1], v[0] / 200000, 1e-15 * v[0]);
}
