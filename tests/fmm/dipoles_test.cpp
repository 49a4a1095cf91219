// The dipole interactions of the tree multipole method: the field of the induced
// dipoles at every solver sweep and the forces of the converged dipoles. With every
// pair summed directly they equal the all-pairs method; with an opening angle the
// error falls with it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cluster.hpp"
#include "fmm/dipoles.hpp"
#include "fmm/long_range.hpp"
#include "polarization/dipole_field.hpp"

namespace quendar::test {
namespace {

class Dipoles : public ::testing::Test {
 protected:
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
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
      fmm_dipole_field(p, p, p, p, p, p, p, p, p, x.data(), mu.data(), cols.data());
    } else {
      mind2(p, p, p, p, p, p, p, p, 1, p.nagroua, x.data(), 1, nullptr, nullptr, mu.data(), cols.data());
    }
    for (int t = 0; t < team(); ++t)
      for (int64_t c = 0; c < L; ++c) f[c] += cols[t * L + c];
    return f;
  }
  // One-level polarization: field of the charges, dipoles solved from zero, energy
  // and gradient of the polarization term; by all pairs or by the tree.
  double polarization(bool tree, std::vector<double>& g, std::vector<double>& dip) {
    p.modlong = tree ? 2 : 1;
    p.p1.fill(0.0);
    p.p2.fill(0.0);
    p.e.fill(0.0);
    if (tree) fmm_charges(p, p, p, p, p, p, p, p, p, x.data(), v1(p.e));
    else electric_field_full(p, p, p, p, p, p, p, p, p, x.data(), v1(p.e));
    dipole_moments2(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, x.data(), v1(p.e), v1(p.p1), v1(p.p2), p, p);
    const int64_t L = p.length_optimal;
    std::vector<double> cols(static_cast<size_t>(L * team()), 0.0);
    double eq = 0.0, eh = 0.0, ep = 0.0, vir = 0.0;
    enepol2(p, p, p, p, p, p, p, p, p, p, x.data(), v1(p.e), v1(p.p1), v1(p.p2), eq, eh, ep, vir, cols.data(),
            p.gr1, p.gr2, p, p);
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

}  // namespace
}  // namespace quendar::test
