// The row of the dipole field against the direct sum of its pairs' tensors and, to the
// bit, against the order in which its blocks sum, with a partner that comes twice (in
// two images), an owner whose row is empty, rows longer than the product's blocks of
// four and eight pairs, central images whose shift is not zero
// (the product reads the zero shifts of a central block only when they are zero) and
// partners past the sites' records (read from the positions and dipoles themselves),
// read from the records and from the arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/parallel.hpp"
#include "base/vector_math.hpp"
#include "polarization/field_rows.hpp"
#include "state/lists_state.hpp"

using namespace quendar;

namespace {

struct RowCase {
  const char* name;
  std::vector<int32_t> partner;  // partners of owner 1
  std::vector<int32_t> image;    // their images (0 .. 26, 13 the central one)
  double offset = 0.0;           // added to every image shift, the central one included
  int32_t records = 5;           // sites with records (of the five)
};

class DipoleRowProduct : public ::testing::TestWithParam<RowCase> {};

// The packed words w as the entries of the lists' form F (the partner and flags of
// each word).
template <class F>
std::vector<int32_t> entries_of(const std::vector<int32_t>& w) {
  std::vector<int32_t> e(F::words * w.size() + 1);
  for (size_t k = 0; k < w.size(); ++k) F::put(e.data(), static_cast<int64_t>(k), pair_partner(w[k]), w[k]);
  e.resize(F::words * w.size());
  return e;
}

// The row's product as its blocks form it, one pair at a time: with AVX2, the owner's
// field summed in four lanes (pair m into lane m mod 4) over the leading blocks of four
// pairs (with records, up to the first block with a partner past them), the lanes
// added pairwise as lanes_sum adds them, the rest of the row added after; without it,
// in pair order. Each pair's terms take the operations of the one-pair loop (mul_add
// fused where the machine fuses), and the partners' terms are added in pair order. The
// wider blocks of a machine with AVX-512 must give these numbers too. The places as
// apply leaves them (four per site, the owner's field added into site 1's).
std::vector<double> in_block_order(const RowCase& rc, const std::vector<double>& x, const std::vector<double>& p,
                                   const std::vector<double>& ds, const std::vector<double>& c, int32_t records,
                                   double padding) {
  const int32_t n = static_cast<int32_t>(rc.partner.size());
  const int32_t nsite = static_cast<int32_t>(x.size() / 3);
  std::vector<double> col(4 * static_cast<size_t>(nsite), 0.0);
  for (int32_t k = 0; k < nsite; ++k) col[static_cast<size_t>(4 * k + 3)] = padding;
#if defined(__AVX2__)
  constexpr int32_t width = 4;
#else
  constexpr int32_t width = 1;
#endif
  int32_t blocks = 0;
  if (width > 1)
    while (blocks + width <= n &&
           (records == 0 || std::all_of(rc.partner.begin() + blocks, rc.partner.begin() + blocks + width,
                                        [&](int32_t j) { return j <= records; })))
      blocks += width;
  double lanes[3][4] = {}, owner[3] = {};
  for (int32_t m = 0; m < n; ++m) {
    const int32_t j = rc.partner[static_cast<size_t>(m)], o = 3 * rc.image[static_cast<size_t>(m)];
    const double* xj = &x[3 * static_cast<size_t>(j) - 3];
    const double* pj = &p[3 * static_cast<size_t>(j) - 3];
    const double dx = x[0] - xj[0] - ds[static_cast<size_t>(o)], dy = x[1] - xj[1] - ds[static_cast<size_t>(o) + 1],
                 dz = x[2] - xj[2] - ds[static_cast<size_t>(o) + 2];
    const double b1 = c[2 * static_cast<size_t>(m)], b2 = c[2 * static_cast<size_t>(m) + 1];
    const double dpj = b2 * mul_add(dz, pj[2], mul_add(dy, pj[1], dx * pj[0]));
    const double dpi = b2 * mul_add(dz, p[2], mul_add(dy, p[1], dx * p[0]));
    const double d[3] = {dx, dy, dz};
    if (m == blocks && width > 1)
      for (int32_t q = 0; q < 3; ++q) owner[q] = (lanes[q][0] + lanes[q][2]) + (lanes[q][1] + lanes[q][3]);
    for (int32_t q = 0; q < 3; ++q) {
      double& sum = m < blocks ? lanes[q][m % 4] : owner[q];
      sum = mul_add(dpj, d[q], mul_add(b1, pj[q], sum));
    }
    double* fj = &col[4 * static_cast<size_t>(j) - 4];
    for (int32_t q = 0; q < 3; ++q) fj[q] += mul_add(dpi, d[q], b1 * p[q]);
  }
  if (blocks == n && width > 1)
    for (int32_t q = 0; q < 3; ++q) owner[q] = (lanes[q][0] + lanes[q][2]) + (lanes[q][1] + lanes[q][3]);
  for (int32_t q = 0; q < 3; ++q) col[static_cast<size_t>(q)] += owner[q];
  return col;
}

// The five sites of the rows: at irregular places with irregular dipoles and charges
// (values of order 1), and the 27 image shifts of a cell of 7.5 x 8.25 x 9 Å, each
// with the case's offset added.
struct RowSites {
  static constexpr int32_t nsite = 5;
  std::vector<double> x, p, q, ds;
  explicit RowSites(double offset) : x(3 * nsite), p(3 * nsite), q(nsite + 1, 0.0), ds(81) {
    for (int32_t k = 0; k < 3 * nsite; ++k) {
      x[static_cast<size_t>(k)] = 1.7 * std::sin(1.3 * k + 0.4) + 0.25 * k;
      p[static_cast<size_t>(k)] = std::cos(0.9 * k + 0.2);
    }
    for (int32_t j = 1; j <= nsite; ++j) q[static_cast<size_t>(j)] = 0.8 * std::cos(2.1 * j) - 0.15;
    for (int32_t k = 0; k < 27; ++k) {
      ds[static_cast<size_t>(3 * k)] = 7.5 * (k % 3 - 1);
      ds[static_cast<size_t>(3 * k + 1)] = 8.25 * (k / 3 % 3 - 1);
      ds[static_cast<size_t>(3 * k + 2)] = 9.0 * (k / 9 - 1);
    }
    for (double& v : ds) v += offset;
  }
};

TEST_P(DipoleRowProduct, MatchesTheDirectSumOfTheTensors) {
  const RowCase& rc = GetParam();
  constexpr int32_t nsite = RowSites::nsite;
  const RowSites sites_of_row(rc.offset);
  const std::vector<double>&x = sites_of_row.x, &p = sites_of_row.p, &ds = sites_of_row.ds;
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
  // apply adds the partners' fields into col, four places per site, and gives the
  // owner's in f; the padding places keep what they held. A team of one thread reads
  // the partners from the sites' records, a team of two from the arrays: where every
  // partner has a record, both give the same bits.
  constexpr double padding = 7.25;
  std::vector<double> c(2 * static_cast<size_t>(n));
  for (int32_t m = 0; m < n; ++m) {
    c[2 * static_cast<size_t>(m)] = c1[static_cast<size_t>(m)];
    c[2 * static_cast<size_t>(m) + 1] = c2[static_cast<size_t>(m)];
  }
  const int32_t threads = parallel.nthreads;
  // Both forms of the lists' entries: the same bits.
  std::vector<double> cols[2], packed_col;
  for (const bool wide : {false, true}) {
  const std::vector<int32_t> we = wide ? entries_of<WidePairs>(w) : w;
  for (int32_t t : {1, 2}) {
    parallel.nthreads = t;
    std::vector<double>& col = cols[t - 1];
    col.assign(4 * nsite, 0.0);
    for (int32_t k = 0; k < nsite; ++k) col[static_cast<size_t>(4 * k + 3)] = padding;
    double f[3];
    const SiteRecords sites(x.data(), p.data(), ds.data(), rc.records);
    EXPECT_EQ(sites.n, t == 1 ? rc.records : 0);
    sites.fill();
    if (wide)
      dr.apply<WidePairs>(we.data(), n, c.data(), x.data(), p.data(), sites, col.data(), f);
    else
      dr.apply<PackedPairs>(we.data(), n, c.data(), x.data(), p.data(), sites, col.data(), f);
    for (int32_t q = 0; q < 3; ++q) col[static_cast<size_t>(q)] += f[q];
    // The partner bounds the product follows: those of the row, whichever blocks took
    // its pairs.
    if (n > 0) {
      EXPECT_EQ(dr.lo, *std::min_element(rc.partner.begin(), rc.partner.end())) << rc.name << " threads " << t;
      EXPECT_EQ(dr.hi, *std::max_element(rc.partner.begin(), rc.partner.end())) << rc.name << " threads " << t;
    }
    const std::vector<double> order = in_block_order(rc, x, p, ds, c, sites.n, padding);
    for (size_t k = 0; k < col.size(); ++k)
      EXPECT_EQ(std::bit_cast<uint64_t>(col[k]), std::bit_cast<uint64_t>(order[k]))
          << rc.name << " place " << k << " threads " << t;
    // A few products of values of order 10 summed in another order: 1e-13 absolute.
    for (int32_t k = 0; k < nsite; ++k) {
      for (int32_t q = 0; q < 3; ++q)
        EXPECT_NEAR(col[static_cast<size_t>(4 * k + q)], want[static_cast<size_t>(3 * k + q)], 1e-13)
            << rc.name << " site " << k + 1 << " component " << q << " threads " << t;
      EXPECT_EQ(col[static_cast<size_t>(4 * k + 3)], padding) << rc.name << " site " << k + 1;
    }
  }
  parallel.nthreads = threads;
  if (rc.records == nsite) {
    EXPECT_EQ(std::memcmp(cols[0].data(), cols[1].data(), cols[0].size() * sizeof(double)), 0) << rc.name;
  }
  if (!wide) packed_col = cols[0];
  else
    EXPECT_EQ(std::memcmp(cols[0].data(), packed_col.data(), packed_col.size() * sizeof(double)), 0) << rc.name;
  // Coefficients kept in single precision: to the bit the product of their values in
  // double (the reader takes them to double exactly), on records and on the arrays,
  // in either form of the entries.
  {
    std::vector<float> cf(c.size());
    std::vector<double> cr(c.size());
    for (size_t k = 0; k < c.size(); ++k) cr[k] = cf[k] = static_cast<float>(c[k]);
    auto apply = [&](const auto* cv, const SiteRecords& sites, double* col, double* f) {
      if (wide)
        dr.apply<WidePairs>(we.data(), n, cv, x.data(), p.data(), sites, col, f);
      else
        dr.apply<PackedPairs>(we.data(), n, cv, x.data(), p.data(), sites, col, f);
    };
    for (int32_t t : {1, 2}) {
      parallel.nthreads = t;
      const SiteRecords sites(x.data(), p.data(), ds.data(), rc.records);
      sites.fill();
      std::vector<double> a(4 * nsite, padding), b(4 * nsite, padding);
      double fa[3], fb[3];
      apply(cf.data(), sites, a.data(), fa);
      apply(cr.data(), sites, b.data(), fb);
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
          << rc.name << " threads " << t << " wide " << wide;
      EXPECT_EQ(std::memcmp(fa, fb, sizeof fa), 0) << rc.name << " threads " << t << " wide " << wide;
    }
    parallel.nthreads = threads;
  }
  // gather, from which coefficients are formed, gives each pair's partner and the
  // separation of the direct sum (the same subtraction in the same order: the same bits).
  if (wide)
    dr.gather<WidePairs>(we.data(), n, x.data(), x.data(), ds.data());
  else
    dr.gather<PackedPairs>(we.data(), n, x.data(), x.data(), ds.data());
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
}

// The field of the charges over the row's pairs (charge_product) against the one-pair
// loop in pair order, to the bit, and against the direct sum -a1 q_j d at the owner and
// a1 q_1 d at the partner: each pair's sides vary (owner's, partner's, both, neither),
// the padding places (one of them -0.0) keep their values, and the partner bounds are
// those of the row. In both forms of the lists' entries.
TEST_P(DipoleRowProduct, ChargeFieldMatchesThePairOrderAndTheDirectSum) {
  const RowCase& rc = GetParam();
  constexpr int32_t nsite = RowSites::nsite;
  const RowSites s(rc.offset);
  const int32_t n = static_cast<int32_t>(rc.partner.size());
  // Sides by pair: an irregular pattern that puts every combination in the blocks.
  auto owner_side = [](int32_t m) { return (m * 5 + 1) % 7 < 5; };
  auto partner_side = [](int32_t m) { return (m * 3 + 2) % 5 < 3; };
  std::vector<int32_t> w(static_cast<size_t>(n));
  std::vector<double> c(2 * static_cast<size_t>(n));
  for (int32_t m = 0; m < n; ++m) {
    const size_t u = static_cast<size_t>(m);
    w[u] = field_word(rc.partner[u], 3 * rc.image[u], owner_side(m), partner_side(m));
    c[2 * u] = -0.3 - 0.1 * m + 0.013 * m * m;
    c[2 * u + 1] = 1e300;  // a2, not read
  }
  const double qi = s.q[1];
  // The one-pair loop and the direct sum, both with the owner's field apart.
  std::vector<double> order(4 * nsite, 0.0), direct(4 * nsite, 0.0);
  double fo[3] = {0.0, 0.0, 0.0}, direct_f[3] = {0.0, 0.0, 0.0};
  for (int32_t m = 0; m < n; ++m) {
    const size_t u = static_cast<size_t>(m);
    const int32_t j = rc.partner[u], o = 3 * rc.image[u];
    const double a1 = c[2 * u];
    const double co = owner_side(m) ? -a1 * s.q[static_cast<size_t>(j)] : 0.0, cp = partner_side(m) ? a1 * qi : 0.0;
    for (int32_t e = 0; e < 3; ++e) {
      const double d = s.x[static_cast<size_t>(e)] - s.x[static_cast<size_t>(3 * j - 3 + e)] - s.ds[static_cast<size_t>(o + e)];
      fo[e] += co * d;
      order[4 * static_cast<size_t>(j) - 4 + static_cast<size_t>(e)] += cp * d;
      if (owner_side(m)) direct_f[e] -= a1 * s.q[static_cast<size_t>(j)] * d;
      if (partner_side(m)) direct[4 * static_cast<size_t>(j) - 4 + static_cast<size_t>(e)] += a1 * qi * d;
    }
  }
  DipoleRow& dr = dipole_row();
  for (const bool wide : {false, true}) {
    const std::vector<int32_t> we = wide ? entries_of<WidePairs>(w) : w;
    std::vector<double> col(4 * nsite, 0.0);
    for (int32_t k = 0; k < nsite; ++k) col[static_cast<size_t>(4 * k + 3)] = k == 2 ? -0.0 : 7.25;
    double f[3] = {1.0, 1.0, 1.0};
    if (wide)
      dr.charge_product<WidePairs>(we.data(), n, c.data(), s.x.data(), qi, s.x.data(), s.ds.data(), s.q.data(),
                                   col.data(), f);
    else
      dr.charge_product<PackedPairs>(we.data(), n, c.data(), s.x.data(), qi, s.x.data(), s.ds.data(), s.q.data(),
                                     col.data(), f);
    const std::string at = std::string(rc.name) + (wide ? " wide" : " packed");
    for (int32_t e = 0; e < 3; ++e) {
      EXPECT_EQ(std::bit_cast<uint64_t>(f[e]), std::bit_cast<uint64_t>(fo[e])) << at << " owner component " << e;
      // A few products of values of order 10 summed in another order: 1e-13 absolute.
      EXPECT_NEAR(f[e], direct_f[e], 1e-13) << at << " owner component " << e;
    }
    for (int32_t k = 0; k < nsite; ++k) {
      for (int32_t e = 0; e < 3; ++e) {
        const size_t v = static_cast<size_t>(4 * k + e);
        EXPECT_EQ(std::bit_cast<uint64_t>(col[v]), std::bit_cast<uint64_t>(order[v])) << at << " site " << k + 1;
        EXPECT_NEAR(col[v], direct[v], 1e-13) << at << " site " << k + 1 << " component " << e;
      }
      const double pad = k == 2 ? -0.0 : 7.25;
      EXPECT_EQ(std::bit_cast<uint64_t>(col[static_cast<size_t>(4 * k + 3)]), std::bit_cast<uint64_t>(pad))
          << at << " site " << k + 1;
    }
    if (n > 0) {
      EXPECT_EQ(dr.lo, *std::min_element(rc.partner.begin(), rc.partner.end())) << at;
      EXPECT_EQ(dr.hi, *std::max_element(rc.partner.begin(), rc.partner.end())) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DipoleRowProduct,
    ::testing::Values(RowCase{"central images", {2, 3, 4, 5}, {13, 13, 13, 13}},
                      RowCase{"central images shifted", {2, 3, 4, 5, 3, 2, 5, 4}, {13, 13, 13, 13, 13, 13, 13, 22}, 0.5},
                      RowCase{"one partner in two images", {3, 2, 3, 5}, {13, 13, 22, 4}},
                      RowCase{"empty row", {}, {}},
                      // Several blocks of four pairs and a remainder of three, with the
                      // last site and the last image (rows read near the arrays' ends)
                      // and partners that come again within a block.
                      RowCase{"eleven pairs over blocks of four",
                              {5, 2, 3, 4, 5, 2, 3, 5, 4, 2, 3},
                              {26, 13, 0, 13, 22, 4, 13, 13, 26, 8, 13}},
                      // Rows over the blocks of eight pairs of a machine with AVX-512:
                      // one block alone; a block of eight, one of four and one pair;
                      // two blocks of central images, one partner four times in each;
                      // blocks of mixed images with a remainder of five.
                      RowCase{"eight pairs", {2, 3, 4, 5, 3, 2, 5, 4}, {13, 22, 13, 4, 13, 13, 26, 0}},
                      RowCase{"thirteen pairs", {5, 4, 3, 2, 5, 4, 3, 2, 5, 4, 3, 2, 5},
                              {13, 13, 13, 13, 13, 13, 13, 13, 22, 13, 4, 13, 26}},
                      RowCase{"sixteen central pairs",
                              {3, 2, 3, 4, 3, 5, 3, 2, 4, 4, 2, 4, 5, 4, 3, 2},
                              std::vector<int32_t>(16, 13)},
                      RowCase{"twenty one pairs",
                              {2, 3, 4, 5, 2, 3, 4, 5, 5, 4, 3, 2, 5, 4, 3, 2, 3, 3, 4, 2, 5},
                              {0, 13, 26, 13, 4, 22, 13, 8, 13, 13, 13, 13, 13, 13, 13, 13, 1, 25, 13, 13, 13},
                              0.5},
                      // A block whose partner 4 has no record: it and the rest of the
                      // row are taken pair by pair.
                      RowCase{"partners past the records",
                              {2, 3, 2, 3, 5, 2, 4, 3, 2, 3, 3, 2},
                              {13, 13, 4, 13, 13, 13, 22, 13, 13, 13, 13, 0},
                              0.0,
                              3},
                      // A step of two blocks whose second block has a partner without
                      // a record: the first is taken alone, the rest pair by pair.
                      RowCase{"partners past the records in a second block",
                              {2, 3, 2, 3, 3, 2, 4, 2, 3, 2, 3},
                              {13, 22, 13, 13, 13, 13, 13, 4, 13, 13, 0},
                              0.0,
                              3},
                      // The same past a first block of eight whose partners all have
                      // records: the partner without one comes in the second.
                      RowCase{"partners past the records after eight",
                              {2, 3, 2, 3, 3, 2, 2, 3, 2, 3, 5, 2, 4, 3, 2, 3, 3, 2},
                              {13, 13, 4, 13, 13, 13, 22, 13, 13, 13, 13, 13, 22, 13, 13, 13, 13, 0},
                              0.0,
                              3}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

}  // namespace

// A team of one thread forms the sites' records below SiteRecords::max_sites sites
// (a partner's byte offset in the product must fit in 32 bits), none from there on.
TEST(SiteRecords, FormedOnlyBelowTheLargestSiteCount) {
  const RowSites s(0.0);
  const int32_t threads = parallel.nthreads;
  parallel.nthreads = 1;
  EXPECT_EQ(SiteRecords(s.x.data(), s.p.data(), s.ds.data(), RowSites::nsite).n, RowSites::nsite);
  EXPECT_EQ(SiteRecords(s.x.data(), s.p.data(), s.ds.data(), SiteRecords::max_sites).n, 0);
  parallel.nthreads = threads;
}

// The row compactions against one pass that keeps entries in order: lengths around
// the vector widths (eight and sixteen), in place and into other arrays, with every
// entry kept, none and a mixture; a NaN distance is dropped, a NaN coefficient kept.
// In both forms of the lists' entries, the wide one with partners past the packed
// word's 25 bits.
template <class F>
class RowCompaction : public ::testing::Test {};
using RowForms = ::testing::Types<PackedPairs, WidePairs>;
TYPED_TEST_SUITE(RowCompaction, RowForms);

TYPED_TEST(RowCompaction, KeepsTheEntriesOfOnePassInOrder) {
  using F = TypeParam;
  const int32_t base = F::words == 1 ? 0 : int32_t{1} << 26;
  // Entry k of a row of form F as a partner and flags, for the comparisons.
  auto entry = [](const std::vector<int32_t>& e, int32_t k) {
    return std::pair(F::partner(e.data(), k), F::flags(e.data(), k) & ~static_cast<int32_t>(pair_partner_limit - 1));
  };
  auto equal = [&](const std::vector<int32_t>& a, const std::vector<int32_t>& b, int32_t m) {
    for (int32_t k = 0; k < m; ++k)
      if (entry(a, k) != entry(b, k)) return false;
    return true;
  };
  for (int32_t n : {0, 1, 7, 8, 9, 15, 16, 17, 37}) {
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      // pattern 0: none kept, 1: all kept, 2 and 3: mixtures.
      auto kept = [&](int32_t k) { return pattern == 1 || (pattern >= 2 && (k * 7 + pattern) % 5 < 2); };
      const std::string at = "n " + std::to_string(n) + " pattern " + std::to_string(pattern);
      std::vector<int32_t> w(static_cast<size_t>(F::words * n));
      std::vector<double> s2(static_cast<size_t>(n)), a1(s2.size()), a2(s2.size());
      for (int32_t k = 0; k < n; ++k) {
        const size_t u = static_cast<size_t>(k);
        F::put(w.data(), k, base + (kept(k) ? 3 + k : 50 + k), pair_word(0, 3 * (k % 27)));
        s2[u] = kept(k) ? 0.5 + 0.1 * k : (k % 3 == 0 ? std::nan("") : 9.0 + k);
        a1[u] = kept(k) && k % 2 == 0 ? -0.1 * (k + 1) : 0.0;
        a2[u] = kept(k) && k % 2 != 0 ? (k % 4 == 1 ? std::nan("") : 0.2 * k) : 0.0;
      }
      std::vector<int32_t> wk;
      std::vector<double> s2k, a1k, a2k;
      for (int32_t k = 0; k < n; ++k)
        if (kept(k)) {
          for (int32_t q = 0; q < F::words; ++q) wk.push_back(w[static_cast<size_t>(F::words * k + q)]);
          s2k.push_back(s2[static_cast<size_t>(k)]);
          a1k.push_back(a1[static_cast<size_t>(k)]);
          a2k.push_back(a2[static_cast<size_t>(k)]);
        }
      const int32_t nk = static_cast<int32_t>(wk.size()) / F::words;
      auto same_bits = [](const std::vector<double>& a, const std::vector<double>& b, int32_t m) {
        for (int32_t k = 0; k < m; ++k)
          if (std::memcmp(&a[static_cast<size_t>(k)], &b[static_cast<size_t>(k)], sizeof(double)) != 0) return false;
        return true;
      };
      // Partners up to 49: into another array, then in place.
      std::vector<int32_t> out(w.size(), -1);
      ASSERT_EQ(words_up_to<F>(w.data(), n, base + 49, out.data()), nk) << at;
      EXPECT_TRUE(equal(wk, out, nk)) << at;
      std::vector<int32_t> in = w;
      ASSERT_EQ(words_up_to<F>(in.data(), n, base + 49, in.data()), nk) << at;
      EXPECT_TRUE(equal(wk, in, nk)) << at;
      // Distances below 9.
      std::vector<int32_t> wb = w;
      std::vector<double> sb = s2;
      ASSERT_EQ(entries_below<F>(n, 9.0, wb.data(), sb.data()), nk) << at;
      EXPECT_TRUE(equal(wk, wb, nk)) << at;
      EXPECT_TRUE(same_bits(sb, s2k, nk)) << at;
      // Coefficients not both zero: the words into another array, then in place; both
      // coefficients side by side, and nothing written past the row's n pairs (the
      // one-at-a-time compaction may write the slot after the last kept pair).
      std::vector<double> c12;
      for (int32_t k = 0; k < nk; ++k) {
        c12.push_back(a1k[static_cast<size_t>(k)]);
        c12.push_back(a2k[static_cast<size_t>(k)]);
      }
      std::vector<int32_t> kw(w.size(), -1);
      std::vector<double> c(2 * s2.size() + 1, 7.0);
      ASSERT_EQ(nonzero_pairs<F>(n, w.data(), a1.data(), a2.data(), kw.data(), c.data()), nk) << at;
      EXPECT_TRUE(equal(wk, kw, nk)) << at;
      EXPECT_TRUE(same_bits(c, c12, 2 * nk)) << at;
      EXPECT_TRUE(std::all_of(c.begin() + 2 * n, c.end(), [](double v) { return v == 7.0; })) << at;
      std::vector<int32_t> wi = w;
      std::vector<double> ci(2 * s2.size() + 1, 7.0);
      ASSERT_EQ(nonzero_pairs<F>(n, wi.data(), a1.data(), a2.data(), wi.data(), ci.data()), nk) << at;
      EXPECT_TRUE(equal(wk, wi, nk)) << at;
      EXPECT_TRUE(same_bits(ci, c12, 2 * nk)) << at;
      // Into single precision: the same pairs, each coefficient rounded to nearest
      // (NaN kept), and nothing written past the row's n pairs.
      std::vector<float> cf(2 * w.size() + 1, 7.0f);
      std::vector<int32_t> kf(w.size(), -1);
      ASSERT_EQ(nonzero_pairs<F>(n, w.data(), a1.data(), a2.data(), kf.data(), cf.data()), nk) << at;
      EXPECT_TRUE(equal(wk, kf, nk)) << at;
      for (int32_t k = 0; k < 2 * nk; ++k) {
        const float want = static_cast<float>(c12[static_cast<size_t>(k)]);
        EXPECT_EQ(std::bit_cast<uint32_t>(cf[static_cast<size_t>(k)]), std::bit_cast<uint32_t>(want)) << at << " " << k;
      }
      EXPECT_TRUE(std::all_of(cf.begin() + 2 * n, cf.end(), [](float v) { return v == 7.0f; })) << at;
    }
  }
}

// Streamed copies: every value to the bit (NaNs and signed zeros among them), into
// double as it is and into single precision rounded to nearest, at every start within
// a vector's alignment and lengths around the vector widths, and nothing written
// before the start or past the end.
template <class C, class Bits>
void check_streamed_copies() {
  std::vector<double> src(64);
  for (size_t k = 0; k < src.size(); ++k) src[k] = k % 5 == 0 ? -0.0 : (k % 7 == 0 ? std::nan("") : 1.0 / (k + 1.0));
  for (int32_t start = 0; start < 64 / static_cast<int32_t>(sizeof(C)); ++start)
    for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33}) {
      alignas(64) C d[96];
      std::fill(std::begin(d), std::end(d), C(3.5));
      stream_values(src.data() + 1, n, d + start);
      stream_fence();
      const std::string at = "start " + std::to_string(start) + " n " + std::to_string(n);
      for (int32_t k = 0; k < 96; ++k) {
        const bool inside = k >= start && k < start + n;
        const C want = inside ? static_cast<C>(src[static_cast<size_t>(k - start + 1)]) : C(3.5);
        EXPECT_EQ(std::bit_cast<Bits>(d[k]), std::bit_cast<Bits>(want)) << at << " place " << k;
      }
    }
}

TEST(StreamValues, CopiesEveryValueAndNothingElse) {
  check_streamed_copies<double, uint64_t>();
  check_streamed_copies<float, uint32_t>();
}

// The values a store keeps in single precision: each rounded to nearest as a one-value
// conversion rounds it (ties, values past float's range, below its normal range, NaNs
// and signed zeros among them), at every start within a vector's alignment and lengths
// around the vector widths, and nothing written before the start or past the end.
TEST(PutValues, RoundsEveryValueAloneAndWritesNothingElse) {
  std::vector<double> src(48);
  const double tie = 1.0 + std::ldexp(1.0, -24);  // halfway between two floats: to even
  const double specials[] = {-0.0, std::nan(""), tie, -tie, 1e300, -1e300, 1e-40, -3e-45, 0.1, 1.0 / 3.0};
  for (size_t k = 0; k < src.size(); ++k)
    src[k] = k % 3 == 0 ? specials[(k / 3) % std::size(specials)] : std::sin(1.0 + static_cast<double>(k)) * 7.0;
  for (int32_t start = 0; start < 8; ++start)
    for (int32_t n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 33}) {
      float d[64];
      std::fill(std::begin(d), std::end(d), 3.5f);
      put_values(src.data() + 1, n, d + start);
      const std::string at = "start " + std::to_string(start) + " n " + std::to_string(n);
      for (int32_t k = 0; k < 64; ++k) {
        const bool inside = k >= start && k < start + n;
        const double v = inside ? src[static_cast<size_t>(k - start + 1)] : 3.5;
        const float want = static_cast<float>(v);
        EXPECT_EQ(std::bit_cast<uint32_t>(d[k]), std::bit_cast<uint32_t>(want)) << at << " place " << k;
      }
    }
}

// The near pairs of a row: the places whose squared separation lies below the reach,
// in increasing order, for rows shorter and longer than the vector loop's width, with
// separations exactly at the reach (not near), NaNs (not near) and every pattern of
// near and far places within a block of four.
TEST(NearPairs, ListsThePlacesBelowTheReachInOrder) {
  const double reach = 4.0;
  DipoleRow dr;
  for (int32_t n : {0, 1, 3, 4, 5, 8, 11, 16, 37}) {
    for (uint32_t pattern = 0; pattern < 16; ++pattern) {
      std::vector<double> s2(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        const bool near = (pattern >> (k % 4) & 1) != 0 || k % 7 == 6;
        s2[static_cast<size_t>(k)] = near ? 3.999 - 0.01 * k : (k % 5 == 0 ? std::nan("") : (k % 3 ? reach : 9.0));
      }
      std::vector<int32_t> want;
      for (int32_t k = 0; k < n; ++k)
        if (s2[static_cast<size_t>(k)] < reach) want.push_back(k);
      const int32_t nn = dr.near_pairs(s2.data(), n, reach);
      ASSERT_EQ(nn, static_cast<int32_t>(want.size())) << "n " << n << " pattern " << pattern;
      for (int32_t q = 0; q < nn; ++q) EXPECT_EQ(dr.near[static_cast<size_t>(q)], want[static_cast<size_t>(q)]);
    }
  }
}

// The damped pairs moved to the front of a row's first nd entries, against a plain
// stable partition: the near places whose damping switch is not yet off, in order, then
// every other entry below nd in order, words and both coefficients moving together and
// the damped pairs' derivatives with them (with slopes); the entries from nd on and the
// derivatives behind the damped ones left as they were. Rows whose damped pairs already
// lead, lie apart, come last or in runs, with near pairs past the switch's end and
// none damped; in both forms of the entries.
template <class F>
void check_damped_first(bool slopes) {
  const double rmind = 1.0, dlims = 0.5;  // damped below 3 Å
  const int32_t n = 23, nd = 19;
  // Separations by place: damped (d), near but past the switch (p), far (f).
  const std::vector<std::string> rows = {"ddddfffffffffffffff", "fdfdfpdffffdffffddf", "fffffffffffffffffdd",
                                         "ppppffffffffffffffp", "dddpdddfddffffffffd", "fffffffffffffffffff",
                                         "ddddddddddddddddddd", "dpdfdpdfdpdfdpdfdpd"};
  for (const std::string& row : rows) {
    DipoleRow dr;
    dr.reserve(n);
    std::vector<int32_t> w(F::words * static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      const char kind = k < nd ? row[static_cast<size_t>(k)] : 'f';
      const double r = kind == 'd' ? 1.5 + 0.01 * k : (kind == 'p' ? 3.2 + 0.01 * k : 6.0 + 0.01 * k);
      dr.s2[k] = r * r;
      dr.fy[k] = 1.0 / r;
      dr.a1[k] = 100.0 + k;
      dr.a2[k] = 200.0 + k;
      dr.g1[k] = 300.0 + k;
      dr.g2[k] = 400.0 + k;
      F::put(w.data(), k, 10 + k, pair_word(10 + k, k % 27));
    }
    const std::vector<int32_t> w0 = w;
    const std::vector<double> a10(dr.a1, dr.a1 + n), a20(dr.a2, dr.a2 + n), g10(dr.g1, dr.g1 + n),
        g20(dr.g2, dr.g2 + n);
    std::vector<int32_t> order;
    for (int32_t pass = 0; pass < 2; ++pass)
      for (int32_t k = 0; k < nd; ++k)
        if ((row[static_cast<size_t>(k)] == 'd') == (pass == 0)) order.push_back(k);
    const int32_t nn = dr.near_pairs(dr.s2, nd, 4.0 * 4.0);
    const int32_t q = damped_first<F>(dr, nd, nn, w.data(), rmind, dlims, slopes);
    const int32_t want_q = static_cast<int32_t>(std::count(row.begin(), row.end(), 'd'));
    ASSERT_EQ(q, want_q) << row;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t from = k < nd ? order[static_cast<size_t>(k)] : k;
      for (int32_t c = 0; c < F::words; ++c)
        EXPECT_EQ(w[F::words * static_cast<size_t>(k) + c], w0[F::words * static_cast<size_t>(from) + c]) << row << " " << k;
      EXPECT_EQ(dr.a1[k], a10[static_cast<size_t>(from)]) << row << " " << k;
      EXPECT_EQ(dr.a2[k], a20[static_cast<size_t>(from)]) << row << " " << k;
      const int32_t slope_from = slopes && k < q ? from : k;
      EXPECT_EQ(dr.g1[k], g10[static_cast<size_t>(slope_from)]) << row << " " << k;
      EXPECT_EQ(dr.g2[k], g20[static_cast<size_t>(slope_from)]) << row << " " << k;
    }
  }
}

TEST(DampedFirst, MovesTheDampedNearPairsToTheFrontInOrder) {
  for (bool slopes : {false, true}) {
    SCOPED_TRACE(slopes ? "with slopes" : "coefficients alone");
    check_damped_first<PackedPairs>(slopes);
    check_damped_first<WidePairs>(slopes);
  }
}

// The damping of a row's near pairs against its closed form: f = exp(-a r³) S(u)/r³
// into a1, -3 (1 + a r³) f/r² into a2, and with the derivatives, (da1/dr)/r and
// (da2/dr)/r of those terms from central differences in r. Separations on both sides
// of the damping switch (u below 0, within 0..1, above 1), an exponent of which
// a r³ passes the damping's cut (the term is zero), two partner types, and a row
// longer than the vector loop's width, of which the places not near are untouched.
TEST(NearPairDamping, MatchesTheClosedFormAndItsRadialDerivatives) {
  const double rmind = 1.2, dlims = 1.0 / 1.5;  // switched off from 1.2 to 2.7 Å
  // Exponents by partner type: type 1 a soft one, type 2 one that cuts at 0.8 Å.
  std::vector<double> adi(200, 0.0);
  adi[1] = 0.37;
  adi[2] = 500.0 / (0.8 * 0.8 * 0.8);
  const std::vector<int32_t> ty = {0, 1, 2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const int32_t n = 19;
  auto separation = [](int32_t k) { return 0.55 + 0.17 * k; };  // 0.55 .. 3.61 Å
  // The terms of one pair in long double; the damping's cut as the kernel takes it.
  struct Terms {
    long double t1, t2;
  };
  auto terms = [&](long double r, int32_t t) {
    const long double a = adi[static_cast<size_t>(t)], du = a * r * r * r;
    const long double u = (r - rmind) * dlims;
    const long double s = u < 0 ? 1.0L : (u <= 1 ? 1 + u * u * u * (15 * u - 10 - 6 * u * u) : 0.0L);
    const long double f = du < damping_exp_top ? std::exp(-du) * s / (r * r * r) : 0.0L;
    return Terms{f, -3 * (1 + du) * f / (r * r)};
  };
  DipoleRow dr;
  dr.reserve(n);
  for (int32_t k = 0; k < n; ++k) {
    const double r = separation(k);
    dr.s2[k] = r * r;
    dr.fy[k] = 1.0 / r;
    dr.jn[static_cast<size_t>(k)] = k + 1;
    dr.a1[k] = dr.a2[k] = dr.g1[k] = dr.g2[k] = 0.25;  // each term is added to what is there
  }
  // Near: all but the last two places.
  const int32_t nn = dr.near_pairs(dr.s2, n, separation(n - 2) * separation(n - 2) * 0.999);
  ASSERT_EQ(nn, n - 2);
  damp_near_pairs<true>(dr, nn, adi.data(), ty.data(), rmind, dlims);
  const long double h = 1e-5L;
  for (int32_t k = 0; k < n; ++k) {
    const long double r = separation(k);
    const int32_t t = ty[static_cast<size_t>(k) + 1];
    const std::string at = "pair " + std::to_string(k) + " at " + std::to_string(separation(k)) + " A";
    if (k >= nn) {
      EXPECT_EQ(dr.a1[k], 0.25) << at;
      EXPECT_EQ(dr.a2[k], 0.25) << at;
      EXPECT_EQ(dr.g1[k], 0.25) << at;
      EXPECT_EQ(dr.g2[k], 0.25) << at;
      continue;
    }
    const Terms c = terms(r, t), up = terms(r + h, t), down = terms(r - h, t);
    // The terms to a few units of rounding of the larger of the term and the 0.25 it
    // is added to (the exponential to 1 ulp, a handful of products).
    const double scale1 = std::max(std::fabs(static_cast<double>(c.t1)), 0.25);
    const double scale2 = std::max(std::fabs(static_cast<double>(c.t2)), 0.25);
    EXPECT_NEAR(dr.a1[k] - 0.25, static_cast<double>(c.t1), 1e-14 * scale1) << at;
    EXPECT_NEAR(dr.a2[k] - 0.25, static_cast<double>(c.t2), 1e-14 * scale2) << at;
    // The derivatives: central differences of step 1e-5 Å in long double have a
    // truncation error of about h² times the third derivative, far below 1e-8 of the
    // largest derivative here.
    const double d1 = static_cast<double>((up.t1 - down.t1) / (2 * h) / r);
    const double d2 = static_cast<double>((up.t2 - down.t2) / (2 * h) / r);
    EXPECT_NEAR(dr.g1[k] - 0.25, d1, 1e-8 * std::max(std::fabs(d1), 1.0)) << at;
    EXPECT_NEAR(dr.g2[k] - 0.25, d2, 1e-8 * std::max(std::fabs(d2), 1.0)) << at;
  }
}
