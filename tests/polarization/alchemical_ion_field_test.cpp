// The field of the ion sites at the base-level pseudo-particles that the alchemical
// field adds or removes, against a direct sum over the periodic images of each
// particle: an image within the solute-solvent reach of some solute atom sees the ion
// sites, switched off by its distance to the nearest solute atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../solvent/solvent_fixture.hpp"
#include "polarization/alchemical_field.hpp"

namespace quendar {
namespace {

using test::Solvated;

constexpr int32_t nat = 40;  // 6 ion sites on atoms 2, 5, 9, 13, 20, 33

// The solvated fixture without alchemical sites, so that only the ion field is added;
// soft cores on a few atoms, one of them an ion site (20).
void prepare(Solvated& f) {
  f.polarized_with_soft_cores();
  f.s.qelec.allocate(Range(0, f.s.ntot_part));
  for (int32_t c = 1; c <= f.s.ncharge_tot; ++c) f.s.qelec(f.s.nmet(c)) = f.s.q_met(c);
  f.s.nalch = 0;
  f.lists();
}

void field(Solvated& f, double cvalue, std::vector<double>& e) {
  champe(f.t.aopt, f.t.eopt, f.t.st, f.t.top, f.t.chk, f.t.ff, f.t.grp, f.t.ls, f.t.run, f.t.al, true, cvalue, f.x(),
         e.data());
}

double quintic(double t) { return 1.0 + t * t * t * (15.0 * t - 10.0 - 6.0 * t * t); }

// What the direct sum met, to show that the fixture reaches every branch.
struct Reached {
  int32_t several = 0, switched = 0, full = 0, none = 0;
};

// Direct sum over the 27 images of every base-level particle and all solute atoms
// (no pair list): image t is used when some atom j is nearer than rlsolv by
// sqrt(|r_n - t - r_j|^2 + c2_j) + cs_j, with weight S of its nearest such distance.
std::vector<double> direct(const Solvated& f, Reached& seen) {
  const Partage& s = f.s;
  const double* x = f.rec->g_x.base() + 1;
  std::vector<double> e(static_cast<size_t>(3 * s.nagrou2), 0.0);
  const double ron = s.rlsolv - s.rswas;
  for (int32_t k = s.nagroua + 1; k <= s.nagrou2; ++k) {
    const int32_t n = s.natpol(k);
    int32_t used = 0;
    for (int32_t m = 1; m <= 27; ++m) {
      const int32_t o = 3 * (m - 1);
      double rmin = 1e300;
      for (int32_t j = 1; j <= s.nato; ++j) {
        double d2 = s.rvwalc2(j);
        for (int c = 0; c < 3; ++c) {
          const double d = x[3 * n - 3 + c] - (x[3 * j - 3 + c] + s.dsymp(o + 1 + c));
          d2 += d * d;
        }
        rmin = std::min(rmin, std::sqrt(d2) + s.rvwalcs(j));
      }
      if (!(rmin < s.rlsolv)) continue;
      ++used;
      const double u = (rmin - ron) / s.rswas;
      const double w = u < 0.0 ? 1.0 : quintic(u);
      (u < 0.0 ? seen.full : seen.switched) += 1;
      for (int32_t c = 1; c <= s.ncharge_tot; ++c) {
        const int32_t a = s.nmet(c);
        double d[3], d2 = s.rvwalc2(a);
        for (int q = 0; q < 3; ++q) {
          d[q] = x[3 * n - 3 + q] - s.dsymp(o + 1 + q) - x[3 * a - 3 + q];
          d2 += d[q] * d[q];
        }
        for (int q = 0; q < 3; ++q) e[3 * (k - 1) + q] += w * s.qelec(a) * d[q] / std::pow(d2, 1.5);
      }
    }
    seen.several += used > 1;
    seen.none += used == 0;
  }
  return e;
}

TEST(AlchemicalIonField, EqualsTheDirectSumOverTheImages) {
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    Solvated f(nat, 41u);
    prepare(f);
    ASSERT_GT(f.s.nagrou2 - f.s.nagroua, 50);
    std::vector<double> e(static_cast<size_t>(3 * f.s.nagrou2), 0.0);
    field(f, 1.0, e);
    Reached seen;
    const std::vector<double> ref = direct(f, seen);
    // Particles with images across the box faces, switched and unswitched images, and
    // particles out of reach.
    EXPECT_GT(seen.several, 0);
    EXPECT_GT(seen.switched, 0);
    EXPECT_GT(seen.full, 0);
    EXPECT_GT(seen.none, 0);
    // Fields up to ~0.5 e/Å² summed over at most a few images of 6 sites in another
    // order: rounding of a few ulps of the largest term; 1e-13 leaves room for that
    // and nothing for a wrong image, weight or sign.
    for (int32_t k = 1; k <= f.s.nagrou2; ++k)
      for (int q = 0; q < 3; ++q)
        EXPECT_NEAR(e[static_cast<size_t>(3 * (k - 1) + q)], ref[static_cast<size_t>(3 * (k - 1) + q)], 1e-13)
            << "site " << k << " component " << q;
    // The ion sites are known from here on.
    EXPECT_FALSE(f.s.cfirst_champe);
  }
  test::set_threads(1);
}

TEST(AlchemicalIonField, PutBackAndRemovedRestoresTheFieldOnAnyThreadCount) {
  std::vector<double> plus1;
  for (int32_t nt : {1, 2, 3}) {
    test::set_threads(nt);
    Solvated f(nat, 7u);
    prepare(f);
    const size_t len = static_cast<size_t>(3 * f.s.nagrou2);
    std::vector<double> e0(len), e(len), plus(len, 0.0), minus(len, 0.0);
    for (size_t q = 0; q < len; ++q) e0[q] = 0.3 * std::sin(0.7 * static_cast<double>(q));
    e = e0;
    field(f, 1.0, e);
    field(f, -1.0, e);
    // x + f - f is x up to one rounding of the sum (|x| <= 0.3, |f| < 1).
    for (size_t q = 0; q < len; ++q) EXPECT_NEAR(e[q], e0[q], 1e-15) << q;
    field(f, 1.0, plus);
    field(f, -1.0, minus);
    double size = 0.0;
    for (size_t q = 0; q < len; ++q) {
      EXPECT_EQ(minus[q], -plus[q]);  // the factor flips only the sign
      size = std::max(size, std::fabs(plus[q]));
    }
    EXPECT_GT(size, 1e-3);
    // The polarizable atoms keep their entries.
    for (size_t q = 0; q < static_cast<size_t>(3 * f.s.nagroua); ++q) EXPECT_EQ(plus[q], 0.0);
    // Each particle's sum is made by one thread in list order: the same bits on any
    // number of threads.
    if (plus1.empty()) plus1 = plus;
    for (size_t q = 0; q < len; ++q) EXPECT_EQ(plus[q], plus1[q]) << nt << " threads, entry " << q;
  }
  test::set_threads(1);
}

TEST(AlchemicalIonField, NothingWithoutReachOrIonSites) {
  // Pseudo-particle polarization off, a single-level model, no ion site: nothing is
  // added; the set-up is kept only once the ion sites have been seen.
  struct Case {
    bool pol, multi;
    int32_t ions;
    bool kept;
  };
  for (const Case c : {Case{false, true, 6, true}, Case{true, false, 6, true}, Case{true, true, 0, false}}) {
    Solvated f(nat, 41u);
    prepare(f);
    f.s.cnopol_part = c.pol;
    f.s.cmod_part = c.multi;
    f.s.ncharge_tot = c.ions;
    std::vector<double> e(static_cast<size_t>(3 * f.s.nagrou2), 0.0);
    field(f, 1.0, e);
    for (double v : e) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(f.s.cfirst_champe, !c.kept);
  }
}

}  // namespace
}  // namespace quendar
