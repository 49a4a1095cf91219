// The charge interaction of the tree multipole method against direct sums: with
// every pair summed directly it equals the all-pairs Coulomb energy, gradient and
// field of the charges at the sites; with the default opening angle its error is
// small and falls with the angle as an order-7 expansion predicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cluster.hpp"
#include "fmm/charges.hpp"
#include "fmm/long_range.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/field_pairs.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

struct Direct {
  double e = 0.0;
  std::vector<double> g;
};

// Coulomb energy and gradient over all pairs, the excluded pairs left out.
Direct coulomb_direct(const Partage& p, const double* x) {
  const int n = p.nato;
  Direct d;
  d.g.assign(3 * static_cast<size_t>(n), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      bool excl = false;
      for (int k = 1; k <= p.nmexcv(i); ++k) excl = excl || p.naexcv(k, i) == j;
      if (excl) continue;
      double r[3];
      for (int c = 0; c < 3; ++c) r[c] = x[3 * i - 3 + c] - x[3 * j - 3 + c];
      const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + p.rvwalc1(i) + p.rvwalc1(j);
      const double e = constants::coulomb * p.qq(i) * p.qq(j) / std::sqrt(r2);
      d.e += e;
      for (int c = 0; c < 3; ++c) {
        d.g[3 * i - 3 + c] -= e / r2 * r[c];
        d.g[3 * j - 3 + c] += e / r2 * r[c];
      }
    }
  return d;
}

class Charges : public ::testing::Test {
 protected:
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  std::vector<double> x;
  void make(int n, int npol, uint32_t seed) {
    threads(1);
    const System s = cluster(n, npol, seed);
    load_cluster(p, s);
    x = coords(p, s);
    charged_sites(p, x.data());
  }
  // Energy, gradient and field of one tree pass with bucket size b.
  void run(int32_t b, double& e, std::vector<double>& g, std::vector<double>& f) {
    build_tree(p.tatoms, x.data(), first_n(p.nato), b);
    f.assign(p.length_optimal, 0.0);
    fmm_charges(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, t.pol, x.data(), f.data());
    e = 0.0;
    g.assign(3 * static_cast<size_t>(p.nato), 0.0);
    double vir = 0.0;
    fmm_charges_add(p, e, vir, g.data());
  }
};

TEST_F(Charges, EveryPairDirectEqualsAllPairs) {
  make(120, 80, 7);
  const Direct ref = coulomb_direct(p, x.data());
  std::vector<double> fref(p.length_optimal, 0.0);
  p.modlong = LongRange::all_pairs;
  electric2(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, t.pol, x.data(), fref.data());
  const std::vector<double> esc_ref(p.esc.data(), p.esc.data() + p.esc.size());
  p.modlong = LongRange::tree;
  // Leaves of one particle, of a few and one leaf for all: the sums, the excluded
  // pairs and the damping correction are each counted once whatever the cells. The
  // all-pairs side uses a rounded inverse square root (relative error ~1e-15): 1e-12.
  for (int32_t bucket : {1, 5, 16, 200}) {
    double e = 0.0;
    std::vector<double> g, f;
    run(bucket, e, g, f);
    EXPECT_NEAR(e, ref.e, 1e-12 * std::abs(ref.e)) << bucket;
    EXPECT_LT(rel_diff(g.data(), ref.g.data(), 3 * p.nato), 1e-12) << bucket;
    EXPECT_LT(rel_diff(f.data(), fref.data(), 3 * p.nagroua), 1e-12) << bucket;
    EXPECT_LT(rel_diff(p.esc.data(), esc_ref.data(), 3 * p.nagroua), 1e-12) << bucket;
  }
}

TEST_F(Charges, ErrorFallsWithTheOpeningAngle) {
  make(1500, 1000, 11);
  const Direct ref = coulomb_direct(p, x.data());
  std::vector<double> fref;
  {
    double e = 0.0;
    std::vector<double> g;
    run(8, e, g, fref);  // every pair direct
  }
  // Relative RMS gradient and field error at three opening angles (the largest
  // ratio of the cells' radii to their distance that is accepted). The expansions
  // stop at order 7: the error of an accepted pair goes as theta^8, so going from
  // theta1 to theta2 must gain at least (theta1/theta2)^6 (the bound leaves room
  // for the spread of the accepted ratios below theta).
  double prev_g = 0.0, prev_f = 0.0, prev_t = 0.0;
  for (double theta : {0.8, 0.5, 0.3}) {
    p.fmmthetatol2 = theta * theta;
    p.fmmndirectlocal = 64;
    double e = 0.0;
    std::vector<double> g, f;
    run(8, e, g, f);
    const double eg = rms_rel(g.data(), ref.g.data(), 3 * p.nato);
    const double ef = rms_rel(f.data(), fref.data(), 3 * p.nagroua);
    std::printf("theta %.2f: energy %.3e  force %.3e  field %.3e\n", theta, std::abs(e - ref.e) / std::abs(ref.e),
                eg, ef);
    if (prev_g > 0.0) {
      const double gain = std::pow(prev_t / theta, 6.0);
      EXPECT_LT(eg, prev_g / gain);
      EXPECT_LT(ef, prev_f / gain);
    }
    prev_t = theta;
    prev_g = eg;
    prev_f = ef;
  }
}

TEST_F(Charges, FieldOverRowsListedOnceIsTheDirectField) {
  // A charged atom that is not polarizable, a polarizable one without charge and
  // exclusions held by one end of a pair; leaves of one, two and six atoms, so that
  // the damped pairs join atoms of different leaves and of the same leaf; the rows as
  // the fixture lays them and with every pair owned by its other end.
  const System s = sided_system();
  for (bool flipped : {false, true})
    for (int32_t bucket : {1, 2, 6}) {
      SCOPED_TRACE(std::string(flipped ? "flipped rows, " : "") + "bucket " + std::to_string(bucket));
      threads(1);
      load_cluster(p, s);
      soft_cores(p);
      if (flipped) flip_field_rows(p);
      x = coords(p, s);
      charged_sites(p, x.data());
      DirectField ref = direct_field(p, s, x);
      auto damping = [&](int32_t i, int32_t j, double r) { return -damped(p, p.ntype(i), p.ntype(j), r); };
      const std::vector<double> want_esc = ref.field(damping);
      const std::vector<double> want =
          ref.field([&](int32_t i, int32_t j, double r) { return 1.0 + damping(i, j, r); });
      double e = 0.0;
      std::vector<double> g, f;
      run(bucket, e, g, f);
      // Every pair direct (no opening angle). The damping takes 1/s from a refined
      // single-precision root, good to ~5e-15: with the slope of its switch (at most
      // 3.75/Å) an error of ~6e-14 of the bare term q d/s³, hence 1e-13 of the summed
      // magnitudes of a component's bare terms.
      for (size_t c = 0; c < want.size(); ++c) {
        EXPECT_NEAR(f[c], want[c], 1e-13 * ref.sum_abs[c]) << c;
        EXPECT_NEAR(p.esc(static_cast<int64_t>(c) + 1), want_esc[c], 1e-13 * ref.sum_abs[c]) << c;
      }
    }
}

TEST_F(Charges, FieldHasTheSameBitsWhicheverThreadRunsAUnit) {
  threads(1);
  const System s = sided_chain(700);
  load_cluster(p, s);
  x = coords(p, s);
  charged_sites(p, x.data());
  p.fmmthetatol2 = 0.25;
  p.fmmndirectlocal = 64;
  const int32_t na = p.nagroua;
  struct Out {
    std::vector<double> f, esc;
  };
  auto pass = [&] {
    Out o;
    double e = 0.0;
    std::vector<double> g;
    run(8, e, g, o.f);
    o.f.resize(3 * static_cast<size_t>(na));
    o.esc.assign(p.esc.data(), p.esc.data() + 3 * na);
    return o;
  };
  const Out one = pass();
  double largest = 0.0;
  for (double v : one.esc) largest = std::max(largest, std::abs(v));
  ASSERT_GT(largest, 0.0);  // the chain has damped pairs
  for (int nt : {3, 4}) {
    SCOPED_TRACE("threads " + std::to_string(nt));
    threads(nt);
    const Out a = pass(), b = pass();
    const Out h = run_held(nt - 1, pass);
    for (const Out* o : std::initializer_list<const Out*>{&b, &h}) {
      EXPECT_EQ(o->f, a.f);
      EXPECT_EQ(o->esc, a.esc);
    }
    // Other thread counts sum the same terms in another grouping: 1e-12 relative, as
    // for the engine's other results.
    EXPECT_LT(rel_diff(a.f.data(), one.f.data(), 3 * na), 1e-12);
    EXPECT_LT(rel_diff(a.esc.data(), one.esc.data(), 3 * na), 1e-12);
  }
  threads(1);
}

}  // namespace
}  // namespace quendar::test
