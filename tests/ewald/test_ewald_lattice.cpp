// Ewald sums of periodic charges against physics: the Madelung constant of rock
// salt, independence of alpha, agreement of the mesh and plain sums, finite
// differences of the forces and of the box-strain derivative (virial), zero net force.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <omp.h>

#include "base/parallel.hpp"
#include "ewald_system.hpp"
#include "support/held_thread.hpp"

namespace quendar {
namespace {

constexpr double coulomb = 331.9051271;
constexpr double madelung = 1.747564594633;  // rock salt, nearest-neighbour distance
constexpr double r0 = 2.82;

struct Salt : ::testing::Test {
  test::EwaldSystem s;
  void SetUp() override {
    std::vector<double> xyz, q;
    test::rock_salt(2, r0, xyz, q);  // 64 ions in an 11.28 Å cube
    s.build(xyz, q, 4 * r0, 5.5, 0.5);
  }
  double per_pair(double e) const { return e / (s.st.nato / 2); }
};

// Energy per ion pair -1.747565 C/r0 to 1e-6 relative, by both reciprocal methods
// and several precisions (alpha from 0.6 to 1.0 1/Å).
TEST_F(Salt, MadelungEnergyIndependentOfAlpha) {
  const double exact = -madelung * coulomb / r0;
  for (bool pme : {false, true})
    for (double eps : {1e-7, 1e-9, 1e-11}) {
      s.setup(eps, pme, 10, 0.3);
      const double e = per_pair(s.energy());
      EXPECT_NEAR(e / exact, 1.0, 1e-6) << "pme " << pme << " eps " << eps << " alpha " << s.en.aper;
    }
}

// A distorted, charged lattice: forces and virial by central differences.
struct Distorted : Salt {
  void SetUp() override {
    Salt::SetUp();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-0.25, 0.25);
    for (double& c : s.x) c += u(gen);
    s.st.qq(1) = s.st.qe(1) = 0.6;  // net charge 0.6 e: background term active
    s.st.qtot = 0.0;
    for (int32_t i = 1; i <= s.st.nato; ++i) s.st.qtot += s.st.qq(i);
    s.relist();
  }
  // Fixed dipoles of the ions, each component uniform in ±0.3 e Å, drawn from seed.
  std::vector<double> dipoles(unsigned seed) const {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    std::vector<double> pm(3 * static_cast<size_t>(s.st.nato));
    for (double& c : pm) c = u(gen);
    return pm;
  }
};

TEST_F(Distorted, GradientMatchesFiniteDifferences) {
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 8, 0.35);
    std::vector<double> g;
    s.energy(&g);
    // Central differences, h = 1e-4 Å: truncation ~h² E''' ~ 1e-6 and rounding
    // ~1e-11 E/h ~ 1e-3 relative to nothing; 2e-5 kcal/(mol Å) absolute.
    const double h = 1e-4;
    double gnet[3] = {0, 0, 0};
    for (int32_t c = 0; c < 3 * s.st.nato; ++c) gnet[c % 3] += g[static_cast<size_t>(c)];
    for (int32_t c : {0, 1, 2, 50, 100, 191}) {
      const double x0 = s.x[static_cast<size_t>(c)];
      s.x[static_cast<size_t>(c)] = x0 + h;
      const double ep = s.energy();
      s.x[static_cast<size_t>(c)] = x0 - h;
      const double em = s.energy();
      s.x[static_cast<size_t>(c)] = x0;
      EXPECT_NEAR(g[static_cast<size_t>(c)], (ep - em) / (2 * h), 2e-4) << "pme " << pme << " c " << c;
    }
    // Net force: zero by translation invariance; the mesh sum keeps it to its
    // interpolation error, the plain sum to rounding.
    for (double v : gnet) EXPECT_NEAR(v, 0.0, pme ? 1e-3 : 1e-8) << "pme " << pme;
  }
}

// The scalar virial sum r dE/dr equals dE/ds for coordinates and box scaled by s.
TEST_F(Distorted, VirialMatchesStrainDerivative) {
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 8, 0.35);
    double virt = 0.0;
    s.energy(nullptr, &virt);
    const double h = 1e-5;
    test::EwaldSystem a = s, b = s;
    a.scale(1 + h);
    a.setup(1e-9, pme, 8, 0.35);
    b.scale(1 - h);
    b.setup(1e-9, pme, 8, 0.35);
    ASSERT_EQ(a.en.nkx, s.en.nkx);
    ASSERT_EQ(a.en.aper, s.en.aper);
    // alpha is kept; the vector list may gain or lose vectors below the precision.
    const double fd = (a.energy() - b.energy()) / (2 * h);
    EXPECT_NEAR(virt, fd, 1e-4 * std::abs(fd) + 1e-3) << "pme " << pme;
  }
}

// The mesh sum agrees with the plain sum within its interpolation error: finer mesh
// and higher order bring it closer.
TEST_F(Distorted, MeshConvergesToPlainSum) {
  s.setup(1e-10, false);
  std::vector<double> gp;
  const double ep = s.energy(&gp);
  double last = 1e30;
  for (auto [order, spacing] : {std::pair{4, 1.0}, std::pair{6, 0.6}, std::pair{10, 0.3}}) {
    s.setup(1e-10, true, order, spacing);
    std::vector<double> gm;
    const double em = s.energy(&gm);
    double dg = 0;
    for (size_t c = 0; c < gm.size(); ++c) dg = std::max(dg, std::abs(gm[c] - gp[c]));
    const double de = std::abs(em - ep);
    EXPECT_LT(de, last) << order;
    last = de;
    // Order 10 on a 0.3 Å mesh: the interpolation error is below 1e-6 of the energy
    // and 1e-3 kcal/(mol Å) on the forces (of order 10-100).
    if (order == 10) {
      EXPECT_LT(de, 1e-6 * std::abs(ep));
      EXPECT_LT(dg, 1e-3);
    }
  }
}

// 1 and 4 threads give the same energy and gradient to rounding.
TEST_F(Distorted, ThreadCountIndependent) {
  const int32_t saved = parallel.nthreads;
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 6, 0.5);
    parallel.nthreads = 1;
    std::vector<double> g1, g4;
    const double e1 = s.energy(&g1);
    parallel.nthreads = 4;
    const double e4 = s.energy(&g4);
    EXPECT_NEAR(e1, e4, 1e-10 * std::abs(e1));
    for (size_t c = 0; c < g1.size(); ++c) EXPECT_NEAR(g1[c], g4[c], 1e-9);
  }
  parallel.nthreads = saved;
}

}  // namespace
}  // namespace quendar

namespace quendar {
namespace {

// Reciprocal energy of the charges and of fixed dipoles pm, with its scalar virial
// (both parts: the charges' and the dipoles').
double reciprocal(test::EwaldSystem& s, const std::vector<double>& pm, double* virt = nullptr,
                  std::vector<double>* g = nullptr) {
  std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
  double erec = 0.0;
  s.en.virt_rec0 = s.en.virt_rec1 = 0.0;
  if (s.eopt.cpme) {
    qreal(s.eopt, s.st, s.x.data(), s.en);
    mrecm(s.eopt, s.st, s.st.nato, pm.data(), nullptr, s.en, erec);
  }
  enerec(s.eopt, s.st, s.st.nato, s.x.data(), pm.data(), gr.data(), s.en, s.en.pstres_full, erec);
  if (virt) *virt = s.en.virt_rec0 + s.en.virt_rec1;
  if (g) {
    g->assign(static_cast<size_t>(3 * s.st.nato), 0.0);
    for (size_t t = 0; t < 64; ++t)
      for (size_t c = 0; c < g->size(); ++c) (*g)[c] += gr[t * static_cast<size_t>(s.st.length_optimal) + c];
  }
  return erec;
}

// Forces on the charges and fixed dipoles from the reciprocal sum, both methods,
// against central differences of its energy.
TEST_F(Distorted, DipoleForcesMatchFiniteDifferences) {
  std::vector<double> pm = dipoles(13);
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 8, 0.35);
    std::vector<double> g;
    reciprocal(s, pm, nullptr, &g);
    // As for the charges: h = 1e-4 Å, truncation h² E''' and rounding, 2e-4.
    const double h = 1e-4;
    for (int32_t c : {0, 1, 2, 50, 100, 191}) {
      const double x0 = s.x[static_cast<size_t>(c)];
      s.x[static_cast<size_t>(c)] = x0 + h;
      const double ep = reciprocal(s, pm);
      s.x[static_cast<size_t>(c)] = x0 - h;
      const double em = reciprocal(s, pm);
      s.x[static_cast<size_t>(c)] = x0;
      EXPECT_NEAR(g[static_cast<size_t>(c)], (ep - em) / (2 * h), 2e-4) << "pme " << pme << " c " << c;
    }
  }
}

// The dipoles' mesh forces need the stencils' second derivatives, made by the first
// force evaluation on a spreading. After an evaluation at other coordinates, the
// forces are those of a system that never saw them, to the last bit: the derivatives
// are made anew for each spreading, not read from the last one.
TEST_F(Distorted, DipoleMeshForcesFollowTheirSpreading) {
  std::vector<double> pm = dipoles(19);
  s.setup(1e-9, true, 8, 0.35);
  test::EwaldSystem fresh = s;
  const std::vector<double> x0 = s.x;
  for (size_t c = 0; c < s.x.size(); c += 7) s.x[c] += 0.05;
  std::vector<double> moved, after, first;
  reciprocal(s, pm, nullptr, &moved);
  s.x = x0;
  reciprocal(s, pm, nullptr, &after);
  reciprocal(fresh, pm, nullptr, &first);
  EXPECT_EQ(after, first);
  double change = 0.0;
  for (size_t c = 0; c < first.size(); ++c) change = std::max(change, std::abs(moved[c] - first[c]));
  EXPECT_GT(change, 1e-3);
}

// The excluded-pair correction with charges and fixed dipoles: forces against
// central differences of its energy (h = 1e-5 Å, truncation h² E''' ~ 1e-8).
TEST_F(Distorted, ExcludedPairForcesMatchFiniteDifferences) {
  std::vector<double> pm = dipoles(17);
  s.setup(1e-9, false);
  s.top.madj = 8;
  s.top.nadj.allocate(Range(1, 8));
  const int32_t pairs[4][2] = {{1, 2}, {1, 9}, {5, 40}, {3, 4}};
  for (int32_t k = 0; k < 4; ++k) {
    s.top.nadj(2 * k + 1) = pairs[k][0];
    s.top.nadj(2 * k + 2) = pairs[k][1];
  }
  s.st.qe(3) = 0.2;  // field charges other than the permanent ones at one atom
  auto adj = [&](std::vector<double>* g) {
    std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
    double v = 0.0;
    const double e = eneadj(s.st, s.top, s.en, s.x.data(), pm.data(), v, gr.data());
    if (g) {
      g->assign(static_cast<size_t>(3 * s.st.nato), 0.0);
      for (size_t t = 0; t < 64; ++t)
        for (size_t c = 0; c < g->size(); ++c) (*g)[c] += gr[t * static_cast<size_t>(s.st.length_optimal) + c];
    }
    return e;
  };
  std::vector<double> g;
  adj(&g);
  const double h = 1e-5;
  for (int32_t c : {0, 1, 2, 3, 4, 5, 8, 12, 26, 119}) {
    const double x0 = s.x[static_cast<size_t>(c)];
    s.x[static_cast<size_t>(c)] = x0 + h;
    const double ep = adj(nullptr);
    s.x[static_cast<size_t>(c)] = x0 - h;
    const double em = adj(nullptr);
    s.x[static_cast<size_t>(c)] = x0;
    EXPECT_NEAR(g[static_cast<size_t>(c)], (ep - em) / (2 * h), 1e-5 * (1.0 + std::abs(g[static_cast<size_t>(c)])))
        << "c " << c;
  }
}

// With dipoles held fixed in Cartesian components, the strain derivative of the
// reciprocal energy holds a share of the dipoles (their components on the
// reciprocal vectors shrink as the box grows): the virial of both parts equals the
// central difference of the energy over box and coordinates scaled together.
TEST_F(Distorted, DipoleVirialMatchesStrainDerivative) {
  std::vector<double> pm = dipoles(11);
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 8, 0.35);
    double virt = 0.0;
    reciprocal(s, pm, &virt);
    EXPECT_NE(s.en.virt_rec1, 0.0);
    const double h = 1e-5;
    test::EwaldSystem a = s, b = s;
    a.scale(1 + h);
    a.setup(1e-9, pme, 8, 0.35);
    b.scale(1 - h);
    b.setup(1e-9, pme, 8, 0.35);
    const double fd = (reciprocal(a, pm) - reciprocal(b, pm)) / (2 * h);
    // As for the charges alone: the differences' truncation h² E''' and the vectors
    // that cross the precision limit, 1e-4 relative.
    EXPECT_NEAR(virt, fd, 1e-4 * std::abs(fd) + 1e-3) << "pme " << pme;
  }
}

// Without dipoles (none passed) the excluded pairs give the energy, virial and forces
// of zero dipoles to the bit, and so does a team whose threads add the units' sums as
// the units close: one pair per neighbouring atoms, cut into many units.
TEST_F(Distorted, ExcludedPairsWithoutDipolesOnAnyTeam) {
  s.setup(1e-9, false);
  const int32_t n = s.st.nato;
  s.top.madj = 2 * (n - 1);
  s.top.nadj.allocate(Range(1, s.top.madj));
  for (int32_t k = 1; k < n; ++k) {
    s.top.nadj(2 * k - 1) = k;
    s.top.nadj(2 * k) = k + 1;
  }
  struct Result {
    double e = 0.0, v = 0.0;
    std::vector<double> g;
  };
  auto adj = [&](const double* pm) {
    Result r;
    std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
    r.e = eneadj(s.st, s.top, s.en, s.x.data(), pm, r.v, gr.data());
    r.g.assign(static_cast<size_t>(3 * n), 0.0);
    for (size_t t = 0; t < 64; ++t)
      for (size_t c = 0; c < r.g.size(); ++c) r.g[c] += gr[t * static_cast<size_t>(s.st.length_optimal) + c];
    return r;
  };
  const std::vector<double> zero(3 * static_cast<size_t>(n), 0.0);
  const int32_t saved = parallel.nthreads;
  parallel.nthreads = 1;
  const Result want = adj(zero.data());
  EXPECT_NE(want.e, 0.0);
  for (const int32_t nt : {1, 3, 4}) {
    parallel.nthreads = nt;
    for (const bool none : {true, false}) {
      const Result r = adj(none ? nullptr : zero.data());
      EXPECT_EQ(r.e, want.e) << nt << " threads, " << (none ? "none" : "zero dipoles");
      EXPECT_EQ(r.v, want.v) << nt << " threads, " << (none ? "none" : "zero dipoles");
      EXPECT_EQ(r.g, want.g) << nt << " threads, " << (none ? "none" : "zero dipoles");
    }
  }
  parallel.nthreads = saved;
}

// The stored B-spline tables only save their evaluations: a second evaluation at the
// same coordinates, which reads them, gives the same energy, virial, forces and sweep
// field as the first, which made them, at 1 and 4 threads, with field charges that
// differ from the permanent ones (the charge-charge correction pass) and with fixed
// dipoles. The sweep field keeps its bits with a thread held back, so that the others
// take its share of the passes.
TEST_F(Distorted, StoredSplineTablesChangeNothing) {
  std::vector<double> pm = dipoles(19);
  for (int32_t i = 1; i <= s.st.nato; i += 3) s.st.qe(i) = 0.9 * s.st.qq(i);
  const int32_t saved = parallel.nthreads;
  for (int32_t order : {5, 6, 8}) {
    for (int32_t nt : {1, 4}) {
      parallel.nthreads = nt;
      s.setup(1e-9, true, order, 0.5);
      double e[2], v[2];
      std::vector<double> g[2], f[2];
      for (int32_t k = 0; k < 2; ++k) {
        e[k] = reciprocal(s, pm, &v[k], &g[k]);
        f[k].assign(pm.size(), 0.0);
        mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), f[k].data());
      }
      EXPECT_EQ(e[0], e[1]) << "order " << order << " threads " << nt;
      EXPECT_EQ(v[0], v[1]) << "order " << order << " threads " << nt;
      EXPECT_EQ(g[0], g[1]) << "order " << order << " threads " << nt;
      EXPECT_EQ(f[0], f[1]) << "order " << order << " threads " << nt;
      {
        test::HoldThread hold(nt - 1, 2000);
        std::vector<double> held(pm.size(), 0.0);
        mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), held.data());
        EXPECT_EQ(held, f[0]) << "order " << order << " threads " << nt << " held";
      }
      // The sweep field reuses the charge mesh of these coordinates; spread afresh with
      // the dipoles at other coordinates and back, it agrees to rounding (1e-12 of
      // the largest component).
      std::vector<double> moved = s.x, fa(pm.size(), 0.0), fb(pm.size(), 0.0);
      moved[0] += 0.1;
      mrec_field(s.eopt, s.st, s.en, s.st.nato, moved.data(), pm.data(), fa.data());
      qreal(s.eopt, s.st, moved.data(), s.en);
      mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), fb.data());
      double big = 0.0;
      for (double c : f[0]) big = std::max(big, std::abs(c));
      for (size_t c = 0; c < fb.size(); ++c) EXPECT_NEAR(fb[c], f[0][c], 1e-12 * big) << "c " << c;
      EXPECT_GT(std::abs(fa[0] - f[0][0]), 1e-6 * big);
    }
  }
  parallel.nthreads = saved;
}

// The charge mesh serves the sweeps only at the coordinates and in the box it was
// spread for, and only until the mesh is made anew: the same coordinates in a box 2 %
// longer along x are scaled anew, so that the sweep field (the charges and dipoles
// spread afresh) is the field of a new spreading in that box, to the rounding of sums
// taken in another order (1e-12 of the largest component), and not the field of the
// old box; after the mesh set-up is run again (which clears the charge mesh) a sweep
// at the coordinates of the last spreading spreads afresh too and gives the first
// box's field.
TEST_F(Distorted, ChargeMeshServesOnlyItsOwnBoxAndMesh) {
  std::vector<double> pm = dipoles(31);
  s.setup(1e-9, true, 6, 0.5);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  EXPECT_TRUE(mesh_current(s.eopt, s.st, s.x.data(), s.en));
  std::vector<double> f0(pm.size()), fa(pm.size()), fb(pm.size());
  mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), f0.data());
  const double dlx = s.st.dlx;
  s.st.dlx = 1.02 * dlx;
  EXPECT_FALSE(mesh_current(s.eopt, s.st, s.x.data(), s.en));
  mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), fa.data());
  qreal(s.eopt, s.st, s.x.data(), s.en);
  EXPECT_TRUE(mesh_current(s.eopt, s.st, s.x.data(), s.en));
  mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), fb.data());
  double big = 0.0, moved = 0.0;
  for (double c : fb) big = std::max(big, std::abs(c));
  for (size_t c = 0; c < fb.size(); ++c) {
    EXPECT_NEAR(fa[c], fb[c], 1e-12 * big) << "c " << c;
    moved = std::max(moved, std::abs(fb[c] - f0[c]));
  }
  EXPECT_GT(moved, 1e-3 * big);
  // Back in the first box, with the mesh set up anew after a spreading there.
  s.st.dlx = dlx;
  qreal(s.eopt, s.st, s.x.data(), s.en);
  s.setup(1e-9, true, 6, 0.5);
  EXPECT_FALSE(mesh_current(s.eopt, s.st, s.x.data(), s.en));
  mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), fa.data());
  for (size_t c = 0; c < f0.size(); ++c) EXPECT_NEAR(fa[c], f0[c], 1e-12 * big) << "c " << c;
}

// A shift of every atom by whole mesh cells, (j, 2j, 3j) cells for j = 1..K-1, moves
// each stencil through every position on the mesh: rows in place, rows whose vector
// lanes run past the edge, and rows that wrap. The reciprocal energy, virial, forces
// and sweep field of charges and fixed dipoles do not change, at orders whose rows
// take 8 and 12 lanes. Tolerances: the shifted coordinates carry a rounding of
// about 1e-15 Å, and the sums are taken in another order, which moves the energy by
// about 1e-14 relative; 1e-11 relative (1e-9 of the largest component for the
// forces and fields) leaves room for that and nothing else.
TEST_F(Distorted, WholeCellShiftsChangeNothing) {
  std::vector<double> pm = dipoles(23);
  const std::vector<double> x0 = s.x;
  for (int32_t order : {5, 6, 9, 12}) {
    s.setup(1e-9, true, order, 0.5);
    const int32_t k = s.en.nkx;
    ASSERT_GE(k, 2 * order) << order;
    const double cell = s.l / k;
    s.x = x0;
    double v0 = 0.0;
    std::vector<double> g0, f0(pm.size());
    const double e0 = reciprocal(s, pm, &v0, &g0);
    mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), f0.data());
    double gmax = 0.0, fmax = 0.0;
    for (double c : g0) gmax = std::max(gmax, std::abs(c));
    for (double c : f0) fmax = std::max(fmax, std::abs(c));
    for (int32_t j = 1; j < k; ++j) {
      const int32_t shift[3] = {j, 2 * j % k, 3 * j % k};
      for (size_t c = 0; c < s.x.size(); ++c) s.x[c] = x0[c] + shift[c % 3] * cell;
      double v = 0.0;
      std::vector<double> g, f(pm.size());
      const double e = reciprocal(s, pm, &v, &g);
      mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), f.data());
      EXPECT_NEAR(e / e0, 1.0, 1e-11) << "order " << order << " shift " << j;
      EXPECT_NEAR(v / v0, 1.0, 1e-11) << "order " << order << " shift " << j;
      double dg = 0.0, df = 0.0;
      for (size_t c = 0; c < g.size(); ++c) dg = std::max(dg, std::abs(g[c] - g0[c]));
      for (size_t c = 0; c < f.size(); ++c) df = std::max(df, std::abs(f[c] - f0[c]));
      EXPECT_LT(dg, 1e-9 * gmax) << "order " << order << " shift " << j;
      EXPECT_LT(df, 1e-9 * fmax) << "order " << order << " shift " << j;
    }
  }
  s.x = x0;
}

// Atoms crowded into a layer a fifth of the box thick, across the periodic edge in
// z: the spreading's z slabs are cut by the atoms that reach each plane, so that some
// slabs hold few planes and others many. 1, 3 and 8 threads give the energy, virial,
// forces and sweep field of one thread, to the rounding of sums taken over another
// partition (1e-12 relative; 1e-10 of the largest component).
TEST_F(Distorted, CrowdedLayerThreadCounts) {
  std::vector<double> pm = dipoles(29);
  for (size_t c = 2; c < s.x.size(); c += 3) s.x[c] = 0.2 * s.x[c] + 0.5 * s.l;
  const int32_t saved = parallel.nthreads;
  s.setup(1e-9, true, 6, 0.5);
  double e[3], v[3];
  std::vector<double> g[3], f[3];
  const int32_t counts[3] = {1, 3, 8};
  for (int32_t k = 0; k < 3; ++k) {
    parallel.nthreads = counts[k];
    e[k] = reciprocal(s, pm, &v[k], &g[k]);
    f[k].assign(pm.size(), 0.0);
    mrec_field(s.eopt, s.st, s.en, s.st.nato, s.x.data(), pm.data(), f[k].data());
  }
  parallel.nthreads = saved;
  double gmax = 0.0, fmax = 0.0;
  for (double c : g[0]) gmax = std::max(gmax, std::abs(c));
  for (double c : f[0]) fmax = std::max(fmax, std::abs(c));
  for (int32_t k = 1; k < 3; ++k) {
    EXPECT_NEAR(e[k] / e[0], 1.0, 1e-12) << counts[k];
    EXPECT_NEAR(v[k] / v[0], 1.0, 1e-12) << counts[k];
    for (size_t c = 0; c < g[0].size(); ++c) EXPECT_NEAR(g[k][c], g[0][c], 1e-10 * gmax) << counts[k] << " " << c;
    for (size_t c = 0; c < f[0].size(); ++c) EXPECT_NEAR(f[k][c], f[0][c], 1e-10 * fmax) << counts[k] << " " << c;
  }
}

}  // namespace
}  // namespace quendar
