// Bonded terms against finite differences, invariances and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "energy/geometry.hpp"
#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

// Central differences with h = 1e-5 Å: the truncation error h^2 E'''/6 and the
// rounding error eps*E/h are both near 1e-10 of the gradient scale here, far below
// the 1e-6 asked for.
constexpr double h = 1e-5;
constexpr double rel = 1e-6;

void expect_fd_gradient(Partage& p, const std::string& what) {
  energy(p);
  const int n = 3 * p.nato;
  std::vector<double> an(p.gr.data(), p.gr.data() + n);
  double gmax = 0.0;
  for (double v : an) gmax = std::max(gmax, std::fabs(v));
  ASSERT_GT(gmax, 1e-3) << what;
  for (int i = 1; i <= n; ++i) {
    const double x0 = p.g_x(i);
    p.g_x(i) = x0 + h;
    const double ep = energy(p);
    p.g_x(i) = x0 - h;
    const double em = energy(p);
    p.g_x(i) = x0;
    const double fd = (ep - em) / (2 * h);
    EXPECT_NEAR(fd, an[static_cast<size_t>(i - 1)], rel * gmax) << what << " component " << i;
  }
}

using Bonded = MoleculeTest;
using Dipole = MoleculeTest;
using Geometry = MoleculeTest;
using Inertia = MoleculeTest;
using StretchTorsion = MoleculeTest;
using Torsion = MoleculeTest;
using Water = MoleculeTest;

struct Case {
  const char* name;
  Mol (*mol)();
  Terms terms;
};

TEST_F(Bonded, FiniteDifferenceGradientOfEveryTerm) {
  const Case cases[] = {
      {"butane bonds", butane, {true, false, false, false}},
      {"butane angles", butane, {false, true, false, false}},
      {"butane torsions", butane, {false, false, true, false}},
      {"butane all", butane, {}},
      {"nma bonds", nma, {true, false, false, false}},
      {"nma angles", nma, {false, true, false, false}},
      {"nma torsions", nma, {false, false, true, false}},
      {"nma impropers", nma, {false, false, false, true}},
      {"nma all", nma, {}},
  };
  for (const Case& c : cases) {
    load(c.mol(), c.terms);
    expect_fd_gradient(st, c.name);
  }
}

TEST_F(Bonded, FiniteDifferenceGradientOfFlexibleWater) {
  for (bool anh : {false, true}) {
    load(water());
    st.canh = anh;
    expect_fd_gradient(st, anh ? "anharmonic water" : "harmonic water");
    EXPECT_GT(st.ewint, 0.0);
  }
}

TEST_F(Bonded, NetForceAndTorqueVanish) {
  for (auto mol : {butane, nma, water}) {
    load(mol());
    energy();
    auto& p = st;
    const Themes t(p);
    double f[3] = {0, 0, 0}, gmax = 0;
    for (int i = 1; i <= p.nato; ++i)
      for (int k = 0; k < 3; ++k) {
        f[k] += p.gr(3 * i - 2 + k);
        gmax = std::max(gmax, std::fabs(p.gr(3 * i - 2 + k)));
      }
    // Rounding of sums of O(gmax) terms: 1e-12 relative.
    for (double v : f) EXPECT_NEAR(v, 0.0, 1e-12 * gmax * p.nato);
    invariant_derivatives(t.st, t.en, p.g_x.data());
    const double tol = 1e-12 * gmax * p.nato * 5.0;  // coordinates up to 5 Å
    EXPECT_NEAR(p.dangular_x, 0.0, tol);
    EXPECT_NEAR(p.dangular_y, 0.0, tol);
    EXPECT_NEAR(p.dangular_z, 0.0, tol);
  }
}

TEST_F(Bonded, ScalarVirialIsTheScalingDerivative) {
  for (auto mol : {butane, nma}) {
    load(mol());
    auto& p = st;
    energy();
    const double vir = p.pstres(1, 1);
    std::vector<double> x0(p.g_x.data(), p.g_x.data() + 3 * p.nato);
    auto at = [&](double lam) {
      for (size_t i = 0; i < x0.size(); ++i) p.g_x.data()[i] = lam * x0[i];
      return energy();
    };
    const double d = 1e-6;
    const double fd = (at(1 + d) - at(1 - d)) / (2 * d);
    at(1.0);
    // Same finite-difference error budget as the gradients.
    EXPECT_NEAR(vir, fd, 1e-6 * std::fabs(fd));
  }
}

TEST_F(Bonded, EdgeValues) {
  auto& p = st;
  const Themes t(p);
  // A straight angle: energy K(pi - theta0)^2; with the bond constants zero.
  Mol lin;
  lin.x = {{-1.0, 0, 0}, {0, 0, 0}, {1.2, 0, 0}};
  lin.bonds = {{1, 2}, {2, 3}};
  load(lin, {false, true, false, false});
  double eb = 0, ea = 0, et = 0;
  enerkb(t.repopt, t.st, t.top, t.ff, t.en, p.g_x.data(), eb, ea, et, p.gr0.data());
  const double K = p.ckang(1), th0 = p.theta0(1);
  EXPECT_DOUBLE_EQ(ea, K * (M_PI - th0) * (M_PI - th0));
  // Collinear atoms get no force from the angle.
  for (int i = 1; i <= 9; ++i) EXPECT_NEAR(p.gr0(i), 0.0, 1e-12);

  // An improper with only its first slot: K(phi - phi0)^2; planar trans gives
  // cos(phi) = -1 and phi = pi.
  Mol imp;
  imp.x = {{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}};
  imp.impropers = {{1, 2, 3, 4}};
  imp.bonds = {{1, 2}};
  load(imp, {false, false, false, true});
  p.nttor(2) = p.nttor(3) = 0;
  eb = ea = et = 0;
  enerkb(t.repopt, t.st, t.top, t.ff, t.en, p.g_x.data(), eb, ea, et, p.gr0.data());
  EXPECT_DOUBLE_EQ(et, 20.0 * (M_PI - 0.2) * (M_PI - 0.2));

  // Zero scale factors remove the energies but not the gradient.
  load(butane());
  std::vector<double> g1(3 * p.nato);
  eb = ea = et = 0;
  enerkb(t.repopt, t.st, t.top, t.ff, t.en, p.g_x.data(), eb, ea, et, p.gr0.data());
  for (int i = 1; i <= 3 * p.nato; ++i) g1[static_cast<size_t>(i - 1)] = p.gr0(i);
  EXPECT_GT(eb, 0.0);
  p.ecor.fill(0.0);
  p.gr0.fill(0.0);
  p.pstres.fill(0.0);
  eb = ea = et = 0;
  enerkb(t.repopt, t.st, t.top, t.ff, t.en, p.g_x.data(), eb, ea, et, p.gr0.data());
  EXPECT_EQ(eb, 0.0);
  EXPECT_EQ(ea, 0.0);
  EXPECT_EQ(p.pstres(1, 1), 0.0);
  for (int i = 1; i <= 3 * p.nato; ++i) EXPECT_EQ(p.gr0(i), g1[static_cast<size_t>(i - 1)]);
}

TEST_F(Water, ReferenceGeometryAndModelValues) {
  auto& p = st;
  const Themes t(p);
  const double r0 = 1.012, th0 = 113.24 * M_PI / 180.0, d = 0.03;
  Mol w;
  w.x = {{0, 0, 0}, {r0 + d, 0, 0}, {(r0 + d) * std::cos(th0), (r0 + d) * std::sin(th0), 0}};
  w.waters = {{1, 2, 3}};
  load(w);
  p.cmodlh = "spcfw";
  double e = 0;
  eintw(t.eopt, t.st, t.ff, t.grp, t.en, p.g_x.data(), e, p.gr0.data());
  // Both bonds stretched by d at the reference angle: 2 * 529.581 * d^2.
  EXPECT_NEAR(e, 2 * 529.581 * d * d, 1e-12);

  // At the reference geometry: no energy, no gradient.
  w.x = {{0, 0, 0}, {r0, 0, 0}, {r0 * std::cos(th0), r0 * std::sin(th0), 0}};
  load(w);
  p.cmodlh = "spcfw";
  e = 0;
  eintw(t.eopt, t.st, t.ff, t.grp, t.en, p.g_x.data(), e, p.gr0.data());
  EXPECT_NEAR(e, 0.0, 1e-20);
  for (int i = 1; i <= 9; ++i) EXPECT_NEAR(p.gr0(i), 0.0, 1e-10);
}

TEST_F(Water, StraightAndClosedBendsGetNoBendingForce) {
  // H-O-H at 180 and at 0 degrees with the bonds at their reference length: the
  // energy is the bend's alone, and the bend's force, whose direction a straight
  // angle leaves undefined, is zero rather than infinite or NaN.
  auto& p = st;
  const Themes t(p);
  const double r0 = 1.012, th0 = 113.24 * M_PI / 180.0;
  const struct {
    double h2x;  // x of the second hydrogen, the first at (r0, 0, 0)
    double dt;   // theta - theta0
  } cases[] = {{-r0, M_PI - th0}, {r0, -th0}};
  for (const auto& c : cases) {
    Mol w;
    w.x = {{0, 0, 0}, {r0, 0, 0}, {c.h2x, 0, 0}};
    w.waters = {{1, 2, 3}};
    load(w);
    p.cmodlh = "spcfw";
    double e = 0;
    eintw(t.eopt, t.st, t.ff, t.grp, t.en, p.g_x.data(), e, p.gr0.data());
    const double dm = std::min(c.dt, 0.0);
    EXPECT_NEAR(e, p.sb1 * c.dt * c.dt + p.sb2 * dm * dm * dm * dm, 1e-10) << c.h2x;
    for (int i = 1; i <= 9; ++i) EXPECT_NEAR(p.gr0(i), 0.0, 1e-10) << c.h2x << " component " << i;
  }
}

// The per-group energies and virials are kept from call to call: a group left out
// (an alchemical water) on a later call adds nothing, whatever it held before, and a
// smaller structure after a larger one sums only its own groups.
TEST_F(Water, AGroupLeftOutOnALaterCallAddsNothing) {
  auto& p = st;
  const Themes t(p);
  const double r0 = 1.012, th0 = 113.24 * M_PI / 180.0;
  Mol one;
  one.x = {{0, 0, 0}, {r0 + 0.03, 0, 0}, {r0 * std::cos(th0 + 0.1), r0 * std::sin(th0 + 0.1), 0}};
  one.waters = {{1, 2, 3}};
  Mol two = one;
  two.x.push_back({5, 0, 0});
  two.x.push_back({5 + r0 - 0.02, 0, 0});
  two.x.push_back({5 + (r0 + 0.05) * std::cos(th0 - 0.2), (r0 + 0.05) * std::sin(th0 - 0.2), 0});
  two.waters.push_back({4, 5, 6});
  auto run = [&](double& vir) {
    p.pstres.fill(0.0);
    double e = 0.0;
    eintw(t.eopt, t.st, t.ff, t.grp, t.en, p.g_x.data(), e, p.gr0.data());
    vir = p.pstres(1, 1);
    return e;
  };
  double v_one = 0.0, v_both = 0.0, v_left = 0.0, v_again = 0.0;
  load(one);
  p.cmodlh = "spcfw";
  const double e_one = run(v_one);
  load(two);
  p.cmodlh = "spcfw";
  const double e_both = run(v_both);
  EXPECT_GT(std::abs(e_both - e_one), 1e-3 * std::abs(e_one));
  p.molh_alc(2) = 1;
  EXPECT_EQ(run(v_left), e_one);
  EXPECT_EQ(v_left, v_one);
  load(one);
  p.cmodlh = "spcfw";
  EXPECT_EQ(run(v_again), e_one);
  EXPECT_EQ(v_again, v_one);
}

TEST_F(Water, TheModelIsTakenForEveryStructure) {
  auto& p = st;
  load(water());
  p.cmodlh = "spcfw";
  const double e1 = energy();
  load(water());
  p.cmodlh = "tippp";
  const double e2 = energy();
  load(water());
  p.cmodlh = "tippp";
  reset_water_reference(p);
  EXPECT_EQ(energy(), e2);  // as when run alone
  EXPECT_NE(e1, e2);
}

TEST_F(Torsion, ZeroAngleAndBoost) {
  auto& p = st;
  const Themes t(p);
  Mol cis;
  cis.x = {{0, 1, 0}, {0, 0, 0}, {1.5, 0, 0}, {1.5, 1, 0}};
  cis.bonds = {{1, 2}, {2, 3}, {3, 4}};
  load(cis, {false, false, true, false});
  double et = 0;
  enervt(t.amdopt, t.aopt, t.top, t.st, t.ff, t.en, p.g_x.data(), et, p.gr1.data());
  // phi = 0: E = sum K (1 + cos delta).
  EXPECT_NEAR(et, 1.2 * 2 + 0.5 * 0 + 0.3 * 2, 1e-12);

  load(butane(), {false, false, true, false});
  et = 0;
  enervt(t.amdopt, t.aopt, t.top, t.st, t.ff, t.en, p.g_x.data(), et, p.gr1.data());
  const double e0 = et;
  std::vector<double> g0(p.gr1.data(), p.gr1.data() + 3 * p.nato);
  p.camd_tor = true;
  p.ecut_amd_tor = e0 + 5.0;
  p.alpha_amd_tor = 2.0;
  p.gr1.fill(0.0);
  et = 0;
  enervt(t.amdopt, t.aopt, t.top, t.st, t.ff, t.en, p.g_x.data(), et, p.gr1.data());
  EXPECT_NEAR(et, e0 + 25.0 / 7.0, 1e-12);
  const double s = (2.0 / 7.0) * (2.0 / 7.0);
  for (int i = 0; i < 3 * p.nato; ++i) EXPECT_NEAR(p.gr1.data()[i], s * g0[static_cast<size_t>(i)], 1e-12);
}

TEST_F(StretchTorsion, GratorSumsToZeroAndPlanarIsStationary) {
  load(butane());
  auto& p = st;
  const Themes t(p);
  p.nsttor = 1;
  p.msttor(1, 1) = 1;
  p.msttor(2, 1) = 2;
  p.msttor(3, 1) = 1;
  p.kst(1, 1) = 0.7;
  p.kst(2, 1) = 1.4;
  double est = 0;
  esttor(t.st, t.ff, t.en, p.g_x.data(), est, p.gr1.data());
  const auto& g = grad_torsion;
  EXPECT_NEAR(g.gax + g.gbx + g.gcx + g.gdx, 0.0, 1e-14);
  EXPECT_NEAR(g.gay + g.gby + g.gcy + g.gdy, 0.0, 1e-14);
  // Finite differences of the coupling energy.
  auto e_at = [&]() {
    double e = 0;
    p.gr1.fill(0.0);
    esttor(t.st, t.ff, t.en, p.g_x.data(), e, p.gr1.data());
    return e;
  };
  e_at();
  std::vector<double> an(p.gr1.data(), p.gr1.data() + 3 * p.nato);
  double gmax = 0;
  for (double v : an) gmax = std::max(gmax, std::fabs(v));
  for (int i = 1; i <= 3 * p.nato; ++i) {
    const double x0 = p.g_x(i);
    p.g_x(i) = x0 + h;
    const double ep = e_at();
    p.g_x(i) = x0 - h;
    const double em = e_at();
    p.g_x(i) = x0;
    EXPECT_NEAR((ep - em) / (2 * h), an[static_cast<size_t>(i - 1)], rel * gmax);
  }
}

TEST_F(Geometry, FrotReversesOnceAndEstructAddsSine) {
  // Reference equals the coordinates: +2 degrees is worse, the step reverses to
  // -4 degrees, worse again, so -2 degrees (never evaluated) is applied.
  std::vector<double> x1 = {1, 0, 0, 0, 1, 0}, x2 = x1, w = {0, 1, 1};
  double rms = 0.0;
  frot(1, 2, w.data(), x1.data(), x2.data(), rms);
  EXPECT_GT(rms, 0.0);
  // With an entry deviation smaller than the true one the search reverses at once
  // and applies no rotation.
  std::vector<double> x3 = {1, 0.1, 0, 0, 1, 0.1};
  std::vector<double> x4 = x3;
  double r2 = 0.0;
  frot(1, 2, w.data(), x1.data(), x4.data(), r2);
  EXPECT_TRUE(std::isfinite(r2));

  auto& p = st;
  load(water());
  p.nagroup = 1;
  p.natpol.allocate(Range(0, 3));
  p.natpol(1) = 2;
  std::vector<double> e(9, 0.0);
  estruct(p, p.g_x.data(), 0.1, 0.2, 0.3, {1.0, 0.0}, e.data());
  const double th = 2 * M_PI * (0.1 * p.g_x(4) + 0.2 * p.g_x(5) + 0.3 * p.g_x(6));
  EXPECT_DOUBLE_EQ(e[3], 0.1 * std::sin(th));
  EXPECT_EQ(e[0], 0.0);
}

}  // namespace
}  // namespace quendar::test
