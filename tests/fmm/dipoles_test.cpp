// The dipole interactions of the tree multipole method: the field of the induced
// dipoles at every solver sweep and the forces of the converged dipoles. With every
// pair summed directly they equal the all-pairs method; with an opening angle the
// error falls with it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "energy/plan.hpp"
#include "cluster.hpp"
#include "fmm/dipoles.hpp"
#include "fmm/long_range.hpp"
#include "polarization/dipole_field.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

class Dipoles : public ::testing::Test {
 protected:
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  std::vector<double> x;
  void make(int n, int npol, uint32_t seed, int32_t bucket) { x = tree_cluster(p, n, npol, seed, bucket); }
  std::vector<double> random_dipoles(uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> mu(p.length_optimal, 0.0);
    for (int c = 0; c < 3 * p.nagroua; ++c) mu[c] = u(gen);
    return mu;
  }
  // Field of the dipoles mu by the given method, columns summed.
  std::vector<double> field(const std::vector<double>& mu, bool tree) {
    const int64_t L = p.length_optimal;
    std::vector<double> cols(static_cast<size_t>(L * team()), 0.0), f(L, 0.0);
    if (tree) {
      fmm_dipole_field(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, t.tr, t.fs, x.data(), mu.data(), cols.data());
    } else {
      mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, p.nagroua, x.data(), 1, nullptr, nullptr, mu.data(),
            cols.data());
    }
    for (int t = 0; t < team(); ++t)
      for (int64_t c = 0; c < L; ++c) f[c] += cols[t * L + c];
    return f;
  }
  // One-level polarization: field of the charges, dipoles solved from zero, energy
  // and gradient of the polarization term; by all pairs or by the tree (or by the
  // method given).
  double polarization(bool tree, std::vector<double>& g, std::vector<double>& dip,
                      const LongRangeField* method = nullptr) {
    p.modlong = tree ? LongRange::tree : LongRange::all_pairs;
    const LongRangeField& m = method ? *method : long_range_field(p.modlong);
    p.p1.fill(0.0);
    p.p2.fill(0.0);
    p.e.fill(0.0);
    full_charge_field(Themes(p), x.data(), v1(p.e));
    dipole_moments2(m, SolverView(Themes(p)), p.stdout_mult_file, x.data(), v1(p.e), v1(p.p1), v1(p.p2));
    const int64_t L = p.length_optimal;
    std::vector<double> cols(static_cast<size_t>(L * team()), 0.0);
    double eq = 0.0, eh = 0.0, ep = 0.0, vir = 0.0;
    enepol2(m, t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, x.data(), v1(p.e), v1(p.p1),
            v1(p.p2), eq, eh, ep, vir, cols.data(), p.gr1, p.gr2, t.tr, t.fs);
    g.assign(static_cast<size_t>(L), 0.0);
    for (int t = 0; t < team(); ++t)
      for (int64_t c = 0; c < L; ++c) g[c] += cols[t * L + c];
    dip.assign(v1(p.p1), v1(p.p1) + 3 * p.nagroua);
    return ep;
  }
};

TEST_F(Dipoles, FieldEveryPairDirectEqualsAllPairs) {
  // Rounded inverse square root on the all-pairs side (~1e-15 relative): 1e-12.
  for (int32_t bucket : {1, 6, 200}) {
    make(100, 70, 3, bucket);
    const std::vector<double> mu = random_dipoles(5);
    const std::vector<double> ref = field(mu, false);
    const std::vector<double> got = field(mu, true);
    EXPECT_LT(rel_diff(got.data(), ref.data(), 3 * p.nagroua), 1e-12) << bucket;
  }
}

TEST_F(Dipoles, PolarizationEveryPairDirectEqualsAllPairs) {
  for (int32_t bucket : {1, 7}) {
    make(90, 60, 9, bucket);
    std::vector<double> g1, g2, d1, d2;
    const double e1 = polarization(false, g1, d1);
    const double e2 = polarization(true, g2, d2);
    // Both solves start from zero and run the same sweeps on fields that agree to
    // ~1e-15: dipoles, energy and gradient agree to 1e-12 relative.
    EXPECT_NEAR(e2, e1, 1e-12 * std::abs(e1)) << bucket;
    EXPECT_LT(rel_diff(d2.data(), d1.data(), 3 * p.nagroua), 1e-12) << bucket;
    EXPECT_LT(rel_diff(g2.data(), g1.data(), 3 * p.nato), 1e-12) << bucket;
  }
}

TEST_F(Dipoles, SolveDoesNotDependOnThreadsOrOnTheSolveBefore) {
  // 620 sites: the sweep loop of the solver runs over several blocks of sites. Each
  // sweep leaves the per-thread field columns at zero for the next sweep and the
  // next solve; a solve after one with another team lays the columns out afresh.
  make(900, 620, 17, 8);
  p.fmmthetatol2 = 0.25;
  p.fmmndirectlocal = 64;
  struct Solve {
    double e = 0.0;
    int32_t sweeps = 0;
    std::vector<double> g, dip;
  };
  auto solve = [&](int nt, bool tree) {
    threads(nt);
    Solve o;
    o.e = polarization(tree, o.g, o.dip);
    o.sweeps = p.optind_iter;
    return o;
  };
  for (bool tree : {false, true}) {
    const Solve one = solve(1, tree), four = solve(4, tree), again = solve(4, tree), three = solve(3, tree),
                back = solve(4, tree);
    // Every team, one thread included, gives the same bits, also after a solve with
    // the same team or another.
    for (const Solve* o : {&one, &three, &again, &back}) {
      EXPECT_EQ(o->sweeps, four.sweeps) << tree;
      EXPECT_EQ(std::bit_cast<uint64_t>(o->e), std::bit_cast<uint64_t>(four.e)) << tree;
      EXPECT_EQ(o->dip, four.dip) << tree;
      EXPECT_EQ(o->g, four.g) << tree;
    }
  }
  threads(1);
}

// The tree method whose walk leaves the solver's pass over each sweep's field to a
// region of the solver's own.
class TreeWithoutPassInWalk final : public LongRangeField {
 public:
  const LongRangeField& tree = tree_field();
  LongRange method() const override { return tree.method(); }
  Remainder remainder() const override { return tree.remainder(); }
  bool field_in_place() const override { return tree.field_in_place(); }
  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    tree.charge_field(v, x, eelec);
  }
  void dipole_field(const SweepView& v, int32_t ndebut, int32_t nfin, const double* x, const SweepStore& store,
                    const double* pm1, double* pm2, double* prec, double& epij) const override {
    tree.dipole_field(v, ndebut, nfin, x, store, pm1, pm2, prec, epij);
  }
  void charge_energy(const ChargeEnergyView& v, const double* x, const double* pm1, double& edr, double& eqr,
                     double& epr, double* gr) const override {
    tree.charge_energy(v, x, pm1, edr, eqr, epr, gr);
  }
  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override { tree.polar_gradient(v, f); }
};

TEST_F(Dipoles, SolverPassInTheWalksRegionGivesTheBitsOfItsOwnRegion) {
  // The full sweeps' pass over the field (columns summed, law, change, next dipoles)
  // runs in the walk's region, after its downward pass, which a tree of this size
  // otherwise runs on one thread after the region. 620 sites in three blocks of the
  // pass; the cheap sweeps' pass runs in the list field's region either way.
  make(900, 620, 17, 8);
  p.fmmthetatol2 = 0.25;
  p.fmmndirectlocal = 64;
  const TreeWithoutPassInWalk own;
  struct Solve {
    double e = 0.0;
    int32_t sweeps = 0;
    std::vector<double> g, dip;
  };
  auto solve = [&](int nt, const LongRangeField* m) {
    threads(nt);
    Solve o;
    o.e = polarization(true, o.g, o.dip, m);
    o.sweeps = p.optind_iter;
    return o;
  };
  const Solve ref = solve(1, &own);
  ASSERT_GT(ref.sweeps, 4);
  struct Case {
    int nt;
    const LongRangeField* method;
    int held;  // thread held back in every dealt pass (-1: none)
  };
  for (const Case& c : {Case{1, nullptr, -1}, Case{4, nullptr, -1}, Case{3, nullptr, -1}, Case{4, &own, -1},
                        Case{4, nullptr, 0}, Case{4, nullptr, 3}}) {
    const Solve o = c.held < 0 ? solve(c.nt, c.method) : run_held(c.held, [&] { return solve(c.nt, c.method); });
    const std::string what = std::to_string(c.nt) + (c.method ? " own region" : " in the walk") +
                             (c.held < 0 ? "" : " held " + std::to_string(c.held));
    EXPECT_EQ(o.sweeps, ref.sweeps) << what;
    EXPECT_EQ(std::bit_cast<uint64_t>(o.e), std::bit_cast<uint64_t>(ref.e)) << what;
    EXPECT_EQ(o.dip, ref.dip) << what;
    EXPECT_EQ(o.g, ref.g) << what;
  }
  threads(1);
}

TEST_F(Dipoles, FieldErrorFallsWithTheOpeningAngle) {
  make(1500, 1500, 13, 8);
  const std::vector<double> mu = random_dipoles(17);
  const std::vector<double> ref = field(mu, true);  // every pair direct
  // As for the charges: order-7 expansions, the error falls at least as
  // (theta1/theta2)^6 between two opening angles.
  double prev = 0.0, prev_t = 0.0;
  for (double theta : {0.8, 0.5, 0.3}) {
    p.fmmthetatol2 = theta * theta;
    p.fmmndirectlocal = 64;
    const std::vector<double> f = field(mu, true);
    const double err = rms_rel(f.data(), ref.data(), 3 * p.nagroua);
    std::printf("theta %.2f: dipole field %.3e\n", theta, err);
    if (prev > 0.0) {
      EXPECT_LT(err, prev / std::pow(prev_t / theta, 6.0));
    }
    prev = err;
    prev_t = theta;
  }
}

TEST_F(Dipoles, ForceErrorFallsWithTheOpeningAngle) {
  make(1200, 800, 19, 8);
  std::vector<double> gref, dref;
  polarization(true, gref, dref);  // every pair direct
  double prev = 0.0, prev_t = 0.0;
  for (double theta : {0.8, 0.5, 0.3}) {
    p.fmmthetatol2 = theta * theta;
    p.fmmndirectlocal = 64;
    std::vector<double> g, d;
    polarization(true, g, d);
    const double err = rms_rel(g.data(), gref.data(), 3 * p.nato);
    std::printf("theta %.2f: polarization force %.3e  dipoles %.3e\n", theta, err,
                rms_rel(d.data(), dref.data(), 3 * p.nagroua));
    if (prev > 0.0) {
      EXPECT_LT(err, prev / std::pow(prev_t / theta, 6.0));
    }
    prev = err;
    prev_t = theta;
  }
}

TEST_F(Dipoles, FieldWalkIsKeptWhileTheGeometryStays) {
  // The sweeps of a solve reuse the decisions of the first walk; a moved geometry
  // is walked again. Each result must equal, bit for bit, that of a state that
  // never walked before.
  make(600, 400, 23, 8);
  p.fmmthetatol2 = 0.5 * 0.5;
  p.fmmndirectlocal = 64;
  auto fresh = [&](const std::vector<double>& mu) {
    const FmmWalkPlan kept = p.muopt_plan;
    p.muopt_plan = FmmWalkPlan{};
    std::vector<double> f = field(mu, true);
    p.muopt_plan = kept;
    return f;
  };
  const std::vector<double> mu1 = random_dipoles(29), mu2 = random_dipoles(31);
  const std::vector<double> a1 = field(mu1, true);
  const FmmWalkPlan first = p.muopt_plan;
  ASSERT_FALSE(first.key.empty());
  const std::vector<double> a2 = field(mu2, true);  // the kept plan
  EXPECT_EQ(p.muopt_plan.key, first.key);
  EXPECT_EQ(a2, fresh(mu2));
  EXPECT_EQ(field(mu1, true), a1);
  // Half the sites pulled 40 % outwards: the boxes and the decisions change.
  for (int i = 1; i <= p.nagroua; i += 2)
    for (int d = 0; d < 3; ++d) x[3 * i - 3 + d] *= 1.4;
  const std::vector<double> b = field(mu2, true);
  EXPECT_NE(p.muopt_plan.key, first.key);
  EXPECT_NE(p.muopt_plan.nm2l + static_cast<int64_t>(p.muopt_plan.ab.size()),
            first.nm2l + static_cast<int64_t>(first.ab.size()));
  EXPECT_EQ(b, fresh(mu2));
}

TEST_F(Dipoles, LargeTreeFieldDoesNotDependOnTheTeamNorOnTheKeptWalk) {
  // 4400 sites, a tree of 4096 particles and more: the upward pass runs as tasks of
  // the walk's team at the start of the walk's region, beside the copy into tree
  // order, and a walk that decides afresh forms its multipoles there again. Every
  // team gives one thread's bits on a first walk, on the kept walk of the next sweep
  // and on the walk of a moved geometry, and that last equals a walk with no kept
  // plan. The tree's walk reads the lists only within the damping's reach: they are
  // cut at 10 Å, so that the fixture is set up in a moment.
  x = tree_cluster(p, 4400, 4400, 37, 8, 10.0);
  p.fmmthetatol2 = 0.5 * 0.5;
  p.fmmndirectlocal = 64;
  const std::vector<double> mu1 = random_dipoles(41), mu2 = random_dipoles(43);
  const std::vector<double> x0 = x;
  auto walks = [&](int nt) {
    threads(nt);
    x = x0;
    p.muopt_plan = FmmWalkPlan{};
    std::vector<std::vector<double>> f{field(mu1, true), field(mu2, true)};
    // Half the sites pulled 40 % outwards: the boxes and the decisions change.
    for (int i = 1; i <= p.nagroua; i += 2)
      for (int d = 0; d < 3; ++d) x[3 * i - 3 + d] *= 1.4;
    f.push_back(field(mu2, true));
    p.muopt_plan = FmmWalkPlan{};
    f.push_back(field(mu2, true));
    return f;
  };
  const std::vector<std::vector<double>> one = walks(1);
  EXPECT_EQ(one[2], one[3]);
  for (int nt : {3, 4}) {
    const std::vector<std::vector<double>> team = walks(nt);
    for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(team[k], one[k]) << nt << " threads, walk " << k;
  }
  threads(1);
  x = x0;
}

// The one-sided kernels between sites and charges run their vector loop over the
// longer list; either way they must give the plain double sum of the pair terms.
TEST(SiteChargeKernels, EitherOrientationGivesThePairSum) {
  const int n = 40;
  std::mt19937 gen(7u);
  std::uniform_real_distribution<double> u(-4.0, 4.0), q(-0.8, 0.8), small(0.0, 0.3);
  std::vector<double> x(3 * n), qe(n + 1), rv(n + 1), alpha(n + 1), mu(3 * n);
  for (double& c : x) c = u(gen);
  for (int i = 1; i <= n; ++i) {
    qe[i] = q(gen);
    rv[i] = small(gen);
    alpha[i] = i % 5 == 0 ? 0.0 : 1.2;  // every fifth site carries no dipole
  }
  for (double& c : mu) c = 0.1 * q(gen);
  FmmSites s;
  s.nato = n;
  s.qe = qe.data();
  s.rv = rv.data();
  s.agroup = alpha.data();
  auto list = [](int first, int last) {
    WorkList w{last - first + 1};
    for (int i = first; i <= last; ++i) w.push_back(i);
    return w;
  };
  struct Case {
    int a0, a1, b0, b1;  // sites a0..a1, charges b0..b1
  };
  // Fewer sites than charges, more sites than charges, and one list with itself
  // (each particle's own charge left out).
  for (const Case c : {Case{1, 4, 5, 40}, Case{1, 36, 37, 40}, Case{1, 30, 1, 30}}) {
    const WorkList A = list(c.a0, c.a1), B = list(c.b0, c.b1);
    std::vector<double> ef(3 * n, 0.0), g(3 * n, 0.0), ef_ref(3 * n, 0.0), g_ref(3 * n, 0.0);
    double v = 0.0, v_ref = 0.0;
    coulomb_qe_ab(s, A, B, x.data(), ef.data());
    dipole_qe_ab(s, A, B, x.data(), mu.data(), v, g.data());
    for (int i = c.a0; i <= c.a1; ++i)
      for (int j = c.b0; j <= c.b1; ++j) {
        if (i == j) continue;
        double d[3], dm = 0.0, r2 = 0.0;
        for (int k = 0; k < 3; ++k) {
          d[k] = x[3 * i - 3 + k] - x[3 * j - 3 + k];
          dm += d[k] * mu[3 * i - 3 + k];
          r2 += d[k] * d[k];
        }
        // Field of q_j at site i: q d / r³ with the soft-core r² = d² + rv_i + rv_j.
        const double r2e = r2 + rv[i] + rv[j];
        for (int k = 0; k < 3; ++k) ef_ref[3 * i - 3 + k] += qe[j] * d[k] / (r2e * std::sqrt(r2e));
        if (alpha[i] == 0.0) continue;
        // Gradient of -C q_j (mu_i.d) / r³ at site i; the charge takes its negative.
        const double w = 1.0 / (r2e + 2.220446049250313e-16);
        const double P = constants::coulomb * qe[j] * w * std::sqrt(w);
        for (int k = 0; k < 3; ++k) {
          const double gk = 3.0 * w * P * dm * d[k] - P * mu[3 * i - 3 + k];
          g_ref[3 * i - 3 + k] += gk;
          g_ref[3 * j - 3 + k] -= gk;
          v_ref += d[k] * gk;
        }
      }
    // The same terms summed in another order: 1e-13 relative to the largest value.
    EXPECT_LT(rel_diff(ef.data(), ef_ref.data(), 3 * n), 1e-13) << c.a1 << " " << c.b1;
    EXPECT_LT(rel_diff(g.data(), g_ref.data(), 3 * n), 1e-13) << c.a1 << " " << c.b1;
    EXPECT_NEAR(v, v_ref, 1e-13 * std::abs(v_ref)) << c.a1 << " " << c.b1;
  }
}

}  // namespace
}  // namespace quendar::test
