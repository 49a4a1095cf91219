// The field of the charges over rows that list each pair once: the all-pairs and the
// short-range passes give, at each polarizable site, the field of every charge the
// site does not exclude, damped as the pass damps, whichever end of a pair owns it;
// and the same bits whichever thread runs a unit.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "energy/plan.hpp"
#include "field_pairs.hpp"
#include "fixture.hpp"
#include "support/held_thread.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

using SidedFields = PolarTest;

// Components of sites 1..n of a field array (element 1 first).
std::vector<double> sites(const Array<double>& a, int32_t n) { return {a.data(), a.data() + 3 * n}; }

}  // namespace

TEST_F(SidedFields, ListPassesGiveTheDirectField) {
  const System s = sided_system();
  for (const RowLayout& l : row_layouts) {
    SCOPED_TRACE(l.name);
    load_sided(st, s, l);
    auto& p = st;
    Themes t(p);
    // The rows hold pairs with only the owner's side and pairs with only the partner's
    // side, and no pair with neither.
    int32_t only_owner = 0, only_partner = 0, neither = 0;
    for (int32_t i = 1; i <= p.nato; ++i)
      for (int32_t m = 0; m < p.nlimite(4, i); ++m) {
        const int32_t w = p.nbvdwe(p.nlimite_index(i) + m);
        only_owner += field_owner_side(w) && !field_partner_side(w);
        only_partner += field_partner_side(w) && !field_owner_side(w);
        neither += !field_owner_side(w) && !field_partner_side(w);
      }
    ASSERT_GT(only_owner, 0);
    ASSERT_GT(only_partner, 0);
    ASSERT_EQ(neither, 0);
    threads(1);
    p.rswap = 4.0;
    const auto x = coords(p, s);
    charged_sites(p, x.data());
    DirectField ref = direct_field(p, s, x, l.box);
    auto damping = [&](int32_t i, int32_t j, double r) { return -damped(p, p.ntype(i), p.ntype(j), r); };
    auto all_pairs = [&](int32_t i, int32_t j, double r) { return 1.0 + damping(i, j, r); };
    auto short_range = [&](int32_t i, int32_t j, double r) { return quintic(r / p.rswap) + damping(i, j, r); };
    const std::vector<double> want_esc = ref.field(damping), want_full = ref.field(all_pairs),
                              want_short = ref.field(short_range), scale = ref.sum_abs;
    // The passes take 1/s from a refined single-precision root, good to ~5e-15: 1.5e-14
    // in 1/s³, and an error of s of ~1.5e-14 Å at 3 Å that the damping switch (slope
    // at most 1.875 dlims = 3.75/Å) turns into ~6e-14 of the bare term q d/s³: 1e-13
    // of the summed magnitudes of a component's bare terms.
    auto expect_near = [&scale](const std::vector<double>& got, const std::vector<double>& want,
                                const std::string& what) {
      for (size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(got[c], want[c], 1e-13 * scale[c]) << what << " " << c;
    };
    const int32_t na = npol(s);
    p.esc.fill(0.0);
    std::vector<bool> cflags = {true, false};
    if (l.box == 0.0) {
      // The all-pairs method sums without images. The short range then takes the
      // damping it kept, before computing it itself.
      p.e.fill(0.0);
      full_charge_field(Themes(p), x.data(), v1(p.e));
      expect_near(sites(p.e, na), want_full, "all pairs");
      expect_near(sites(p.esc, na), want_esc, "all-pairs damping");
      cflags = {false, true};
    }
    for (bool cflag : cflags) {
      p.e2.fill(0.0);
      electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, cflag, x.data(), v1(p.e2));
      expect_near(sites(p.e2, na), want_short, cflag ? "short range" : "short range, kept damping");
      expect_near(sites(p.esc, na), want_esc, "short-range damping");
    }
  }
}

TEST_F(SidedFields, SameBitsWhicheverThreadRunsAUnit) {
  const System s = sided_chain(700);
  load(st, s);
  auto& p = st;
  Themes t(p);
  p.rswap = 4.0;
  const auto x = coords(p, s);
  charged_sites(p, x.data());
  const int32_t na = npol(s);
  struct Result {
    std::vector<double> full, esc, part;
  };
  auto evaluate = [&] {
    Result r;
    p.e.fill(0.0);
    full_charge_field(Themes(p), x.data(), v1(p.e));
    r.full = sites(p.e, na);
    p.e2.fill(0.0);
    p.esc.fill(0.0);
    electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, true, x.data(), v1(p.e2));
    r.part = sites(p.e2, na);
    r.esc = sites(p.esc, na);
    return r;
  };
  threads(1);
  const Result one = evaluate();
  ASSERT_GT(max_abs(one.esc), 0.0);
  for (int nt : {3, 4}) {
    SCOPED_TRACE("threads " + std::to_string(nt));
    threads(nt);
    const Result a = evaluate(), b = evaluate();
    const Result h = run_held(nt - 1, evaluate);
    for (const Result* r : std::initializer_list<const Result*>{&b, &h}) {
      EXPECT_EQ(r->full, a.full);
      EXPECT_EQ(r->part, a.part);
      EXPECT_EQ(r->esc, a.esc);
    }
    // Against one thread only the order of the additions differs (a unit's column is
    // added to the others in unit order): 1e-12 of the largest entry covers the
    // rounding of a site's hundred-odd terms of either sign.
    EXPECT_LE(rel_diff(one.full, a.full), 1e-12);
    EXPECT_LE(rel_diff(one.part, a.part), 1e-12);
    EXPECT_LE(rel_diff(one.esc, a.esc), 1e-12);
  }
  threads(1);
}

// A failed check inside the dealt region of the all-pairs field (here the exclusion
// counts cut short, so that the last sites read past them) leaves the region as the
// checked error, raised on the calling thread, instead of ending the program.
TEST_F(SidedFields, FailedCheckInsideTheAllPairsRegionIsRaised) {
#ifndef QUENDAR_CHECK_BOUNDS
  GTEST_SKIP() << "needs the bounds-checked build";
#else
  const System s = sided_chain(700);
  load(st, s);
  auto& p = st;
  const auto x = coords(p, s);
  charged_sites(p, x.data());
  ASSERT_EQ(p.modlong, LongRange::all_pairs);
  p.nmexce.allocate(Range(p.nato / 2));
  for (int nt : {1, 4}) {
    threads(nt);
    p.e.fill(0.0);
    EXPECT_THROW(full_charge_field(Themes(p), x.data(), v1(p.e)), std::out_of_range)
        << nt << " threads";
  }
#endif
}
