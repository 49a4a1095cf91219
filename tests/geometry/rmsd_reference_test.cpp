// The superposition on the RMSD reference against rigid motions (which it must undo
// exactly), an independent optimal superposition (quaternion eigenvalue form, proper
// and mirror), the move into the reference frame, the coordinate sums, thread counts
// and the refused selections.
#include "geometry/rmsd_reference.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "geometry/inertia.hpp"
#include "geometry/rotations.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/nma.hpp"
#include "support/superposition.hpp"

namespace quendar {
namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

void threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

Mat rotation(double q0, double q1, double q2, double q3) {
  const double n = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  q0 /= n, q1 /= n, q2 /= n, q3 /= n;
  return {{{q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
           {2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
           {2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}}};
}

std::vector<Vec> transformed(const std::vector<Vec>& r, const Mat& m, const Vec& t, bool mirror = false) {
  std::vector<Vec> out;
  for (Vec p : r) {
    if (mirror) p[0] = -p[0];
    Vec q{};
    for (int i = 0; i < 3; ++i) q[size_t(i)] = m[size_t(i)][0] * p[0] + m[size_t(i)][1] * p[1] + m[size_t(i)][2] * p[2] + t[size_t(i)];
    out.push_back(q);
  }
  return out;
}

// r with every coordinate displaced by a normal deviate of spread sigma (Å).
std::vector<Vec> distorted(const std::vector<Vec>& r, double sigma, std::mt19937_64& rng) {
  std::normal_distribution<double> n01;
  std::vector<Vec> d = r;
  for (Vec& p : d)
    for (double& c : p) c += sigma * n01(rng);
  return d;
}

// N-methylacetamide as the selection (all its atoms), followed by two centres that
// are not selected, so that the move of all centres is seen.
class RmsdReference : public ::testing::Test {
 protected:
  Partage p;
  const std::vector<Vec>& ref = test::nma_positions;
  int32_t nsel = 0;

  void SetUp() override {
    threads(1);
    io::reset_units();
    nsel = int32_t(ref.size());
    p.nato = nsel + 2;
    p.natc = nsel + 2;
    p.carms.allocate(Range(p.nato));
    p.cmatom.allocate(Range(p.nato));
    for (int32_t i = 1; i <= p.nato; ++i) {
      p.carms(i) = i <= nsel;
      p.cmatom(i) = i <= nsel ? test::nma_masses[size_t(i - 1)] : 1.0;
    }
    // The reference as the set-up holds it: the selected atoms, centred and turned
    // into their principal frame.
    p.natrms = nsel;
    p.cmass_rms.allocate(Range(nsel));
    p.xirms.allocate(Range(3 * nsel));
    for (int32_t i = 1; i <= nsel; ++i) {
      p.cmass_rms(i) = p.cmatom(i);
      for (int k = 0; k < 3; ++k) p.xirms(3 * i - 2 + k) = ref[size_t(i - 1)][size_t(k)];
    }
    GeometryState g;
    InertiaFrame f;
    inertia_axes(g, true, 1, nsel, p.cmass_rms, p.xirms, f);
    p.xave.allocate(Range(6 * p.nato));
  }
  void TearDown() override { threads(1); }

  // The selection at r, the two other centres at fixed far points.
  Array<double, 1> frame(const std::vector<Vec>& r) const {
    Array<double, 1> x(Range(3 * p.natc));
    for (int32_t i = 1; i <= nsel; ++i)
      for (int k = 0; k < 3; ++k) x(3 * i - 2 + k) = r[size_t(i - 1)][size_t(k)];
    const Vec extra[2] = {{7.0, -3.0, 2.0}, {-5.0, 4.0, 8.0}};
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 3; ++k) x(3 * (nsel + 1 + e) - 2 + k) = extra[e][size_t(k)];
    return x;
  }
  double rmsd(Array<double, 1>& x, bool cflag = false, bool move = false) {
    return rmsdyn(p, p, p, p, cflag, move, x, p.xave);
  }
  // RMSD of the selected atoms of x to the reference as they stand.
  double direct(const Array<double, 1>& x) const {
    double s = 0.0;
    for (int32_t i = 1; i <= 3 * nsel; ++i) s += (x(i) - p.xirms(i)) * (x(i) - p.xirms(i));
    return std::sqrt(s / nsel);
  }
};

TEST_F(RmsdReference, RigidMotionsAndMirrorsFitExactly) {
  // Rotations are undone through the principal frames and the axis order search; the
  // six-parameter refinement then starts at its minimum. The only error is rounding
  // in the two eigen-solutions of the inertia tensors: 1e-9 Å.
  std::mt19937_64 rng(17);
  std::normal_distribution<double> n01;
  struct Case {
    Mat m;
    Vec t;
    bool mirror;
  };
  std::vector<Case> cases = {
      {rotation(1, 0, 0, 0), {0, 0, 0}, false},                             // identity
      {rotation(std::sqrt(0.5), 0, 0, std::sqrt(0.5)), {0, 0, 0}, false},   // 90 degrees about z
      {rotation(std::sqrt(0.5), std::sqrt(0.5), 0, 0), {1, -2, 3}, false},  // 90 degrees about x, moved
      {rotation(1, 0, 0, 0), {0, 0, 0}, true},                              // mirror image
  };
  for (int k = 0; k < 6; ++k)
    cases.push_back({rotation(n01(rng), n01(rng), n01(rng), n01(rng)), {5 * n01(rng), 5 * n01(rng), 5 * n01(rng)}, false});
  for (const Case& c : cases) {
    Array<double, 1> x = frame(transformed(ref, c.m, c.t, c.mirror));
    const Array<double, 1> before = x;
    EXPECT_NEAR(rmsd(x), 0.0, 1e-9);
    for (int64_t i = 1; i <= x.size(); ++i) ASSERT_EQ(x(i), before(i)) << "moved without being asked";
  }
}

TEST_F(RmsdReference, DistortedCopiesAgreeWithTheOptimalSuperposition) {
  // Random displacements of 0.05 to 0.2 Å (thermal motion of a frame), then a random
  // rigid motion. The fit stops when a refinement round gains at most 0.001 Å; for
  // such frames its RMSD then lies within 0.001 Å above the optimum over proper and
  // mirror superpositions, and never below it (1e-9 Å for rounding). (Far from the
  // reference the descent is slower and stops further off: 0.0016 Å at 0.4 Å noise.)
  std::mt19937_64 rng(5);
  std::normal_distribution<double> n01;
  const std::vector<double> w(ref.size(), 1.0);
  for (double sigma : {0.05, 0.1, 0.2}) {
    for (int rep = 0; rep < 3; ++rep) {
      const auto moved = transformed(distorted(ref, sigma, rng), rotation(n01(rng), n01(rng), n01(rng), n01(rng)), {n01(rng), n01(rng), n01(rng)});
      const double proper = std::sqrt(std::max(test::optimal(w, ref, moved).sum, 0.0) / nsel);
      std::vector<Vec> mirrored = moved;
      for (Vec& r : mirrored) r[0] = -r[0];
      const double mirror = std::sqrt(std::max(test::optimal(w, ref, mirrored).sum, 0.0) / nsel);
      const double best = std::min(proper, mirror);
      Array<double, 1> x = frame(moved);
      const double fit = rmsd(x);
      EXPECT_GE(fit, best - 1e-9) << sigma;
      EXPECT_LE(fit, best + 1e-3) << sigma;
    }
  }
}

TEST_F(RmsdReference, MoveTakesEveryCentreIntoTheReferenceFrame) {
  std::mt19937_64 rng(3);
  const std::vector<Vec> d = distorted(ref, 0.2, rng);
  const Mat m = rotation(0.3, -0.5, 0.7, 0.2);
  const Vec t = {2.0, 1.0, -4.0};
  Array<double, 1> x = frame(transformed(d, m, t));
  const Array<double, 1> start = x;
  const StructureBox box_before = p;
  const double uxl = p.uxl, vxl = p.vxl;
  const double fit = rmsd(x, false, true);
  // Moved rigidly: the selected atoms now deviate from the reference by the value
  // returned (rounding of the moves, 1e-9 Å), and every distance is kept (1e-9 Å).
  EXPECT_NEAR(direct(x), fit, 1e-9);
  auto dist = [](const Array<double, 1>& a, int32_t i, int32_t j) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += std::pow(a(3 * i - 2 + k) - a(3 * j - 2 + k), 2);
    return std::sqrt(s);
  };
  for (int32_t i = 1; i <= p.natc; ++i)
    for (int32_t j = i + 1; j <= p.natc; ++j) EXPECT_NEAR(dist(x, i, j), dist(start, i, j), 1e-9);
  // The shared inertia frame is left as it was found.
  EXPECT_EQ(p.xg1, box_before.xg1);
  EXPECT_EQ(p.ux, box_before.ux);
  EXPECT_EQ(p.wz, box_before.wz);
  EXPECT_EQ(p.uxl, uxl);
  EXPECT_EQ(p.vxl, vxl);
  EXPECT_FALSE(p.ctemp_rmsd);
}

TEST_F(RmsdReference, SumsTakeEveryFrameAndNoOtherAtom) {
  // The reference itself (in its principal frame) fits with the identity order: the
  // sums are its coordinates, whatever the RMSD, also for the exact fit.
  Array<double, 1> x = frame(ref);
  rmsd(x, true);
  rmsd(x, true);
  for (int32_t j = 1; j <= 3 * nsel; ++j) {
    EXPECT_NEAR(p.xave(2 * j - 1), 2.0 * p.xirms(j), 1e-9);
    EXPECT_NEAR(p.xave(2 * j), 2.0 * p.xirms(j) * p.xirms(j), 1e-9);
  }
  for (int32_t j = 3 * nsel + 1; j <= 3 * p.nato; ++j) EXPECT_EQ(p.xave(2 * j - 1), 0.0);
}

TEST_F(RmsdReference, ThreadCountsAgree) {
  std::mt19937_64 rng(11);
  const auto moved = transformed(distorted(ref, 0.3, rng), rotation(1, 2, 3, 4), {1, 1, 1});
  Array<double, 1> x1 = frame(moved), x3 = frame(moved);
  const double one = rmsd(x1, false, true);
  threads(3);
  const double three = rmsd(x3, false, true);
  // Per-thread sums differ by rounding only; the line searches may then take other
  // steps of the same fit: 1e-6 Å.
  EXPECT_NEAR(one, three, 1e-6);
}

TEST_F(RmsdReference, RefusedSelections) {
  std::ostringstream listing;
  io::set_listing(&listing);
  Array<double, 1> x = frame(ref);
  // One atom more in the mask than the reference holds.
  p.carms(nsel + 1) = 1;
  EXPECT_THROW(rmsd(x), run_stopped);
  EXPECT_NE(listing.str().find(" Erreur dans fonction rmsdyn "), std::string::npos);
  // Two selected atoms have no principal frame.
  p.carms.fill(0);
  p.carms(1) = p.carms(2) = 1;
  p.natrms = 2;
  EXPECT_THROW(rmsd(x), run_stopped);
  EXPECT_NE(listing.str().find("at least 3 are needed"), std::string::npos);
  io::set_listing(nullptr);
}

TEST(AxisOrders, SixOrdersAndNothingElse) {
  const int32_t want[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {3, 1, 2}, {2, 3, 1}, {3, 2, 1}};
  for (int32_t k = 1; k <= 6; ++k) {
    int32_t n[3] = {0, 0, 0};
    permut(k, n[0], n[1], n[2]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(n[c], want[k - 1][c]) << k;
  }
  for (int32_t k : {0, 7, -1}) {
    int32_t n[3] = {9, 8, 7};
    permut(k, n[0], n[1], n[2]);
    EXPECT_EQ(n[0], 9);
    EXPECT_EQ(n[1], 8);
    EXPECT_EQ(n[2], 7);
  }
  // An axis number other than 1..3 leaves the point; a quarter turn about z maps
  // (1, 0, 0) to (0, -1, 0) by the rotation's own convention.
  double x = 1.0, y = 2.0, z = 3.0;
  rotxyz(0, x, y, z, 0.0, 1.0);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 2.0);
  EXPECT_EQ(z, 3.0);
  x = 1.0, y = 0.0, z = 0.0;
  rotxyz(3, x, y, z, 0.0, 1.0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, -1.0);
  EXPECT_EQ(z, 0.0);
}

}  // namespace
}  // namespace quendar
