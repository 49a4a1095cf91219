// The row of the dipole field against the direct sum of its pairs' tensors, with a
// partner that comes twice (in two images) and an owner whose row is empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "polarization/field_rows.hpp"
#include "state/lists_state.hpp"

using namespace quendar;

namespace {

struct RowCase {
  const char* name;
  std::vector<int32_t> partner;  // partners of owner 1
  std::vector<int32_t> image;    // their images (0 .. 26, 13 the central one)
};

class DipoleRowProduct : public ::testing::TestWithParam<RowCase> {};

TEST_P(DipoleRowProduct, MatchesTheDirectSumOfTheTensors) {
  const RowCase& rc = GetParam();
  constexpr int32_t nsite = 5;
  // Sites at irregular places with irregular dipoles (values of order 1).
  std::vector<double> x(3 * nsite), p(3 * nsite);
  for (int32_t k = 0; k < 3 * nsite; ++k) {
    x[static_cast<size_t>(k)] = 1.7 * std::sin(1.3 * k + 0.4) + 0.25 * k;
    p[static_cast<size_t>(k)] = std::cos(0.9 * k + 0.2);
  }
  // Image shifts: 27 images of a cell of 7.5 x 8.25 x 9 Å.
  std::vector<double> ds(81);
  for (int32_t k = 0; k < 27; ++k) {
    ds[static_cast<size_t>(3 * k)] = 7.5 * (k % 3 - 1);
    ds[static_cast<size_t>(3 * k + 1)] = 8.25 * (k / 3 % 3 - 1);
    ds[static_cast<size_t>(3 * k + 2)] = 9.0 * (k / 9 - 1);
  }
  const int32_t n = static_cast<int32_t>(rc.partner.size());
  std::vector<int32_t> w(static_cast<size_t>(n));
  std::vector<double> c1(static_cast<size_t>(n)), c2(static_cast<size_t>(n));
  for (int32_t m = 0; m < n; ++m) {
    w[static_cast<size_t>(m)] = pair_word(rc.partner[static_cast<size_t>(m)], 3 * rc.image[static_cast<size_t>(m)]);
    c1[static_cast<size_t>(m)] = -0.3 - 0.1 * m;
    c2[static_cast<size_t>(m)] = 0.05 + 0.02 * m;
  }
  // Direct sum: the tensor a1 I + a2 d d, d = x_1 - x_j - ds, at both ends.
  std::vector<double> want(3 * nsite, 0.0);
  for (int32_t m = 0; m < n; ++m) {
    const int32_t j = rc.partner[static_cast<size_t>(m)], o = 3 * rc.image[static_cast<size_t>(m)];
    double d[3];
    for (int32_t q = 0; q < 3; ++q)
      d[q] = x[static_cast<size_t>(q)] - x[static_cast<size_t>(3 * j - 3 + q)] - ds[static_cast<size_t>(o + q)];
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t b = 0; b < 3; ++b) {
        const double t = c1[static_cast<size_t>(m)] * (a == b) + c2[static_cast<size_t>(m)] * d[a] * d[b];
        want[static_cast<size_t>(a)] += t * p[static_cast<size_t>(3 * j - 3 + b)];
        want[static_cast<size_t>(3 * j - 3 + a)] += t * p[static_cast<size_t>(b)];
      }
  }
  DipoleRow& dr = dipole_row();
  // apply adds the partners' fields into col and gives the owner's in f.
  std::vector<double> col(3 * nsite, 0.0);
  double f[3];
  dr.apply(w.data(), n, c1.data(), c2.data(), x.data(), p.data(), x.data(), ds.data(), p.data(), col.data(), f);
  for (int32_t q = 0; q < 3; ++q) col[static_cast<size_t>(q)] += f[q];
  // A few products of values of order 10 summed in another order: 1e-13 absolute.
  for (int32_t k = 0; k < 3 * nsite; ++k)
    EXPECT_NEAR(col[static_cast<size_t>(k)], want[static_cast<size_t>(k)], 1e-13) << rc.name << " value " << k;
  // gather, from which coefficients are formed, gives each pair's partner and the
  // separation of the direct sum (the same subtraction in the same order: the same bits).
  dr.gather(w.data(), n, x.data(), x.data(), ds.data());
  for (int32_t m = 0; m < n; ++m) {
    const int32_t j = rc.partner[static_cast<size_t>(m)], o = 3 * rc.image[static_cast<size_t>(m)];
    const double* d[3] = {dr.dx, dr.dy, dr.dz};
    EXPECT_EQ(dr.jn[static_cast<size_t>(m)], j) << rc.name << " pair " << m;
    for (int32_t q = 0; q < 3; ++q)
      EXPECT_EQ(d[q][m], x[static_cast<size_t>(q)] - x[static_cast<size_t>(3 * j - 3 + q)] - ds[static_cast<size_t>(o + q)])
          << rc.name << " pair " << m << " component " << q;
  }
  if (n > 0) {
    int32_t lo = nsite, hi = 0;
    for (int32_t j : rc.partner) {
      lo = std::min(lo, j);
      hi = std::max(hi, j);
    }
    EXPECT_EQ(dr.lo, lo);
    EXPECT_EQ(dr.hi, hi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DipoleRowProduct,
    ::testing::Values(RowCase{"central images", {2, 3, 4, 5}, {13, 13, 13, 13}},
                      RowCase{"one partner in two images", {3, 2, 3, 5}, {13, 13, 22, 4}},
                      RowCase{"empty row", {}, {}}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

}  // namespace
