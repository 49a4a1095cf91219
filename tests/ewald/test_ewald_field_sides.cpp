// The real-space Ewald field of the charges over rows that list each pair once: at
// each polarizable site, the screened field of every charge it does not exclude (of
// every image in a periodic cube) under the cut-off switch, less the damped bare field
// of near pairs, whichever end of a pair owns it; and the same bits whichever thread
// runs a unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ewald/dipole_field.hpp"
#include "polarization/field_pairs.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

// Screening parameter (1/Å) and the constants of the real-space kernel it gives.
void screening(Partage& p, double alpha) {
  p.aper = alpha;
  p.aper2 = alpha * alpha;
  p.gper1 = 2.0 * alpha / std::sqrt(M_PI);
}

std::vector<double> real_space(Partage& p, const std::vector<double>& x, int32_t na) {
  Themes t(p);
  std::vector<double> f(static_cast<size_t>(p.length_optimal), 0.0);
  enepere(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, p.nagroua, x.data(), f.data());
  return {f.begin(), f.begin() + 3 * na};
}

TEST(EwaldFieldSides, RealSpaceFieldIsTheDirectSum) {
  const auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const System s = sided_system();
  // At 1.3/Å a r passes 5, the end of the polynomial form of erfc, beyond 3.85 Å: the
  // rows that reach there take erfc from the library.
  for (const double alpha : {0.35, 1.3})
  for (const RowLayout& l : row_layouts) {
    SCOPED_TRACE(std::string(l.name) + ", alpha " + std::to_string(alpha));
    load_sided(p, s, l);
    threads(1);
    p.rlimg2 = 4.2;
    screening(p, alpha);
    const auto x = coords(p, s);
    DirectField ref = direct_field(p, s, x, l.box);
    const double rs = p.rlimg2 - p.rclh;
    const std::vector<double> want = ref.field([&](int32_t i, int32_t j, double r) {
      const double screened = std::erfc(p.aper * r) + p.gper1 * r * std::exp(-p.aper2 * r * r);
      return screened * quintic((r - rs) / p.rclh) - damped(p, p.ntype(i), p.ntype(j), r);
    });
    const std::vector<double> got = real_space(p, x, npol(s));
    // The pass takes 1/s from a refined single-precision root, good to ~5e-15, so s is
    // good to ~2e-14 Å at 4.2 Å; the cut-off switch over the last rclh = 0.3 Å (slope up
    // to 1.875/rclh = 6.25/Å) turns that into ~1.3e-13 of the bare term q d/s³: 3e-13
    // of the summed magnitudes of a component's bare terms.
    for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], 3e-13 * ref.sum_abs[c]) << c;
  }
}

TEST(EwaldFieldSides, OnlyTheFirstShellIsDamped) {
  const auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const System s = sided_system();
  for (const RowLayout& l : row_layouts) {
    SCOPED_TRACE(l.name);
    load_sided(p, s, l);
    threads(1);
    p.rlimg2 = 4.2;
    screening(p, 0.35);
    // The damping switch moved out to 3.0-3.5 Å, past the end of shell 1 at rdamp +
    // rclh = 3.3 Å: the pairs of shell 2 inside it (3.32 Å and more) keep their bare
    // field, as the list says, whatever their place in their rows.
    p.rmind = 3.0;
    p.dlims = 2.0;
    const double shell1 = p.rdamp + p.rclh;
    const auto x = coords(p, s);
    DirectField ref = direct_field(p, s, x, l.box);
    const double rs = p.rlimg2 - p.rclh;
    int32_t undamped = 0;
    const std::vector<double> want = ref.field([&](int32_t i, int32_t j, double r) {
      // The rows' shells go by the distance without the soft-core terms.
      const double bare_r = std::sqrt(r * r - ref.rv[i - 1] - ref.rv[j - 1]);
      const double screened = std::erfc(p.aper * r) + p.gper1 * r * std::exp(-p.aper2 * r * r);
      const bool damped_pair = bare_r < shell1;
      undamped += !damped_pair && r < p.rmind + 1.0 / p.dlims;
      return screened * quintic((r - rs) / p.rclh) - (damped_pair ? damped(p, p.ntype(i), p.ntype(j), r) : 0.0);
    });
    ASSERT_GT(undamped, 0);
    const std::vector<double> got = real_space(p, x, npol(s));
    // As for the direct sum above, with the damping switch's slope (1.875 dlims =
    // 3.75/Å) no steeper than the cut-off switch's.
    for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], 3e-13 * ref.sum_abs[c]) << c;
  }
}

TEST(EwaldFieldSides, SameBitsWhicheverThreadRunsAUnit) {
  const auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const System s = sided_chain(700);
  load(p, s);
  p.rlimg2 = 6.0;
  screening(p, 0.35);
  const auto x = coords(p, s);
  const int32_t na = npol(s);
  threads(1);
  const std::vector<double> one = real_space(p, x, na);
  const double largest = std::abs(*std::max_element(one.begin(), one.end(), [](double a, double b) {
    return std::abs(a) < std::abs(b);
  }));
  ASSERT_GT(largest, 0.0);
  for (int nt : {3, 4}) {
    SCOPED_TRACE("threads " + std::to_string(nt));
    threads(nt);
    const std::vector<double> a = real_space(p, x, na), b = real_space(p, x, na);
    const std::vector<double> h = run_held(nt - 1, [&] { return real_space(p, x, na); });
    // A thread stalled within its unit: the others reach the units' sums before that
    // unit closes, and add its rows only once it has.
    std::vector<double> stalled;
    {
      HoldThread hold(nt - 1, 3000, true);
      stalled = real_space(p, x, na);
    }
    EXPECT_EQ(b, a);
    EXPECT_EQ(h, a);
    EXPECT_EQ(stalled, a);
    // Against one thread only the order of the additions differs (a unit's column is
    // added to the others in unit order): 1e-12 of the largest entry covers the
    // rounding of a site's hundred-odd terms of either sign.
    for (size_t c = 0; c < one.size(); ++c) EXPECT_NEAR(a[c], one[c], 1e-12 * largest) << c;
  }
  threads(1);
}

}  // namespace
}  // namespace quendar::test
