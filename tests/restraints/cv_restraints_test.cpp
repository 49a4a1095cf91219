// Collective-variable restraints: closed-form energies, finite-difference
// gradients of every kind, net force and rigid-motion checks, the ramp.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "builder.hpp"
#include "restraints/cv_restraints.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

// Seven atoms in general position; molecules {1,2,3}, {4,5}, {6,7}.
const std::vector<test::AtomSpec> atoms = {
    {{0.1, 0.2, -0.3}, 6, 1, 12.0}, {{1.4, 0.1, 0.2}, 6, 1, 12.0}, {{1.9, 1.3, -0.1}, 8, 1, 16.0},
    {{2.6, 1.8, 1.0}, 7, 1, 14.0},  {{-1.2, 2.0, 0.7}, 6, 1, 12.0}, {{0.5, -1.7, 1.6}, 8, 1, 16.0},
    {{-0.9, -0.8, -1.4}, 6, 1, 12.0}};

class CvRestraints : public ::testing::Test {
 protected:
  Partage p;
  Themes t{p};
  void SetUp() override {
    test::build(p, atoms, {});
    p.cfirst = false;
    test::molecules(p, {3, 5, 7});
  }
  void entry(int32_t j, int32_t kind, std::array<int32_t, 4> a, double ref, double k) {
    p.nctor(0, j) = kind;
    for (int r = 0; r < 4; ++r) p.nctor(r + 1, j) = a[r];
    p.ocmeg(1, j) = ref;
    p.ocmeg(2, j) = k;
    p.mctorf = p.mctorr = p.mctora = p.mctor = std::max(p.mctor, j);
    if (!p.axe_cons.allocated()) {
      p.axe_cons.allocate(Range(1, 3), Range(1, 1000));
      p.axe_cons.fill(1.0);
    }
  }
  double eval(const std::vector<double>& x, std::vector<double>* g = nullptr,
              double* vir = nullptr) {
    std::vector<double> gl(x.size(), 0.0);
    double e = 0.0, w = 0.0;
    // The set-up runs where the evaluation plan runs it: on the structure's first
    // evaluation.
    if (p.cfirst) ephi_setup(t.copt, t.rt, t.rr, t.st, t.top, t.fopt);
    ephi(t.copt, t.rt, t.rr, t.run, t.st, t.top, t.dyopt, t.dom, x.data(), e, gl.data(), w);
    if (g) *g = gl;
    if (vir) *vir = w;
    return e;
  }
  std::vector<double> coords() const { return std::vector<double>(p.g_x.begin(), p.g_x.end()); }
  // Coordinates less their mass centre.
  std::vector<double> about_com(std::vector<double> x) const {
    double c[3] = {0, 0, 0};
    for (int32_t i = 1; i <= 7; ++i)
      for (int a = 0; a < 3; ++a) c[a] += p.cmatom(i) * x[3 * i - 3 + a] * p.dmastot;
    for (int32_t i = 1; i <= 7; ++i)
      for (int a = 0; a < 3; ++a) x[3 * i - 3 + a] -= c[a];
    return x;
  }
  // Central differences, step 1e-6 Å: truncation ~1e-12 and rounding ~1e-10 for
  // these energies of order 1, so 1e-7 is a tight bound. In a box the droplet
  // centre is the origin, held at the mass centre by the balancing force: the
  // gradient is that of the energy measured from the mass centre, taken at a
  // structure whose mass centre is the origin.
  void check_fd(bool com) {
    std::vector<double> x = com ? about_com(coords()) : coords(), g;
    eval(x, &g);
    const auto e = [&](const std::vector<double>& y) { return eval(com ? about_com(y) : y); };
    for (size_t c = 0; c < x.size(); ++c) {
      std::vector<double> xp = x, xm = x;
      xp[c] += 1e-6;
      xm[c] -= 1e-6;
      EXPECT_NEAR(g[c], (e(xp) - e(xm)) / 2e-6, 1e-7) << "coordinate " << c;
    }
  }
};

TEST_F(CvRestraints, FiniteDifferenceGradientOfEveryKind) {
  struct Case {
    const char* name;
    int32_t kind;
    std::array<int32_t, 4> a;
    double ref;
    bool box;
    bool segments;
  };
  const double deg = constants::pir;
  const std::vector<Case> cases = {
      {"distance", 2, {1, 4, 0, 0}, 1.5, false, false},
      {"segment centres", 2, {0, 0, 0, 0}, 0.8, false, true},
      {"droplet atom", 1, {3, 0, 0, 0}, 0.7, false, false},
      {"droplet atom in box", 1, {3, 0, 0, 0}, 0.7, true, false},
      {"droplet molecule pair", 1, {0, 0, 0, 0}, 0.4, false, false},
      {"droplet pair in box", 1, {0, 0, 0, 0}, 0.4, true, false},
      {"angle", 3, {1, 2, 3, 0}, 80 * deg, false, false},
      {"angle reference 180", 3, {1, 2, 3, 0}, 180 * deg, false, false},
      {"angle reference 0", 3, {5, 1, 7, 0}, 0.0, false, false},
      {"torsion", 4, {1, 2, 3, 4}, 40 * deg, false, false},
      {"torsion reference 180", 4, {5, 1, 2, 6}, 180 * deg, false, false},
      {"torsion reference 0", 4, {7, 1, 2, 3}, 0.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    p.cbox = c.box;
    p.cftor_on_atoms = !c.segments;
    p.axe_cons.deallocate();
    entry(1, c.kind, c.a, c.ref, 2.5);
    p.axe_cons(1, 1) = 0.8;  // weights act only in a box
    p.axe_cons(3, 1) = 1.3;
    p.ncom_droplet(1, 1) = c.a[0] == 0 ? 2 : 1;
    p.ncom_droplet(2, 1) = 3;
    p.nlist_seg_ftor.allocate(Range(0, 3), Range(1, 2));
    p.nlist_seg_ftor(0, 1) = 2;
    p.nlist_seg_ftor(1, 1) = 1;
    p.nlist_seg_ftor(2, 1) = 2;
    p.nlist_seg_ftor(0, 2) = 3;
    p.nlist_seg_ftor(1, 2) = 5;
    p.nlist_seg_ftor(2, 2) = 6;
    p.nlist_seg_ftor(3, 2) = 7;
    check_fd(c.box);
    std::vector<double> g;
    eval(coords(), &g);
    // No net force (1e-12: sums of terms of order 1): the distance, angle and
    // torsion terms by construction, the box term through the mass balance.
    for (int a = 0; a < 3; ++a) {
      double s = 0.0;
      for (int32_t i = 1; i <= 7; ++i) s += g[3 * i - 3 + a];
      if (c.kind != 1 || c.box) {
        EXPECT_NEAR(s, 0.0, 1e-12);
      }
    }
  }
}

TEST_F(CvRestraints, ClosedFormEnergiesVirialAndRecordedDistance) {
  const std::vector<double> x = coords();
  const auto d = [&](int a, int b) { return test::dist(p, a, b); };
  entry(1, 2, {1, 4, 0, 0}, 1.5, 2.0);
  entry(2, 0, {1, 2, 0, 0}, 1.0, 5.0);  // kind 0: nothing
  entry(3, 3, {0, 2, 3, 0}, 1.0, 5.0);  // water-centre angle: nothing
  entry(4, 7, {1, 2, 3, 4}, 1.0, 5.0);  // unknown kind: nothing
  double vir = 0.0;
  std::vector<double> g;
  const double e = eval(x, &g, &vir);
  const double r = d(1, 4);
  EXPECT_NEAR(e, 2.0 * (r - 1.5) * (r - 1.5), 1e-14);
  EXPECT_NEAR(vir, r * 4.0 * (r - 1.5), 1e-14);
  EXPECT_DOUBLE_EQ(p.rg_seg_ftor, r);

  // An unsigned torsion: a negative reference is never reached.
  p.mctorf = p.mctor = 0;
  entry(1, 4, {1, 2, 3, 4}, -0.5, 1.0);
  double phi = 0.0;
  {
    const double* a = test::xyz(p, 1);
    const double* b = test::xyz(p, 2);
    const double* c = test::xyz(p, 3);
    const double* dd = test::xyz(p, 4);
    double u[3], v[3], w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = a[k] - b[k];
      v[k] = c[k] - b[k];
      w[k] = dd[k] - c[k];
    }
    const double A[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double B[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    phi = std::acos((A[0] * B[0] + A[1] * B[1] + A[2] * B[2]) /
                    std::sqrt((A[0] * A[0] + A[1] * A[1] + A[2] * A[2]) * (B[0] * B[0] + B[1] * B[1] + B[2] * B[2])));
  }
  EXPECT_NEAR(eval(x), (phi + 0.5) * (phi + 0.5), 1e-12);
  EXPECT_GE(eval(x), 0.25);

  // No harmonic entry: nothing changes.
  p.mctorf = 0;
  p.rg_seg_ftor = -3.0;
  vir = 0.0;
  EXPECT_EQ(eval(x, &g, &vir), 0.0);
  EXPECT_EQ(vir, 0.0);
  EXPECT_EQ(p.rg_seg_ftor, -3.0);
  for (double v : g) EXPECT_EQ(v, 0.0);
}

TEST_F(CvRestraints, RigidMotionLeavesInternalRestraintsUnchanged) {
  const double deg = constants::pir;
  entry(1, 2, {1, 4, 0, 0}, 1.5, 2.0);
  entry(2, 3, {1, 2, 3, 0}, 70 * deg, 3.0);
  entry(3, 4, {1, 2, 3, 4}, 30 * deg, 1.5);
  const std::vector<double> x = coords();
  const double e0 = eval(x);
  // Rotation by 0.7 rad about (1,2,2)/3 and a shift: 1e-12 relative, rounding.
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  const std::vector<double> y = test::rigid_motion(x, n, 0.7, 3.0);
  EXPECT_NEAR(eval(y), e0, 1e-12 * e0);
}

TEST_F(CvRestraints, RampActsOnDropletEntriesOnly) {
  p.ncom_droplet(1, 1) = 1;
  entry(1, 1, {3, 0, 0, 0}, 0.2, 4.0);
  entry(2, 2, {1, 4, 0, 0}, 1.5, 2.0);
  p.nstept = 2;
  p.ntherm = 2;
  p.cfirst = true;
  p.list_molec.allocate(Range(1, 7));
  for (int32_t i = 1; i <= 7; ++i) p.list_molec(i) = i <= 3 ? 1 : (i <= 5 ? 2 : 3);
  const std::vector<double> x = coords();
  // Energies of the two entries alone at full constant.
  p.mctorf = 1;
  const double e1 = eval(x);
  p.cfirst = true;
  p.mctorf = 2;
  const double e12 = eval(x);
  const double e2 = e12 - e1;
  // Ramped: 1/4, 2/4, 3/4, 1, 1 of the droplet constant.
  p.cftor_shift = true;
  p.cfirst = true;
  for (int n = 1; n <= 5; ++n) {
    const double f = std::min(n, 4) / 4.0;
    EXPECT_NEAR(eval(x), f * e1 + e2, 1e-12) << n;
    p.cfirst = false;
  }
  // Switched off, the factor keeps its last value.
  p.cftor_shift = false;
  EXPECT_DOUBLE_EQ(p.grad_step, 1.0);
}

}  // namespace
}  // namespace quendar
