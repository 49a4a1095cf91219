// Centre of mass, principal frame and rotational partition factor against their
// definitions; the system dipole against translation.
#include "geometry/inertia.hpp"

#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "support/nma.hpp"

namespace quendar {
namespace {

using Vec = std::array<double, 3>;

// N-methylacetamide heavy atoms and hydrogens: an asymmetric top.
const std::vector<Vec>& nma = test::nma_positions;

// A water molecule with bonds stretched unequally.
const std::vector<Vec> water = {{0.0, 0.0, 0.0}, {1.01, 0.03, -0.02}, {-0.2, 0.93, 0.05}};

class Geometry : public ::testing::Test {
 protected:
  MacroOptions mopt;
  EnergyState en;
  StructureState st;
  GeometryState geo;
  Array<double> x;

  void SetUp() override { threads(1); }
  void TearDown() override { threads(1); }

  static void threads(int n) {
    omp_set_num_threads(n);
    parallel.nthreads = n;
    parallel.cthreads = n > 1;
  }

  // Atoms of unit mass at the given positions, uncharged.
  void load(const std::vector<Vec>& r) {
    const int32_t n = static_cast<int32_t>(r.size());
    st.nato = st.natc = n;
    st.cmatom.allocate(Range(n));
    st.cmatom.fill(1.0);
    st.qq.allocate(Range(0, n));
    x.allocate(Range(3 * n));
    for (int32_t i = 1; i <= n; ++i)
      for (int k = 0; k < 3; ++k) x(3 * i - 2 + k) = r[static_cast<size_t>(i - 1)][static_cast<size_t>(k)];
  }
  void inertia(bool cflag) { inertie(mopt, en, st, geo, cflag, 1, st.nato, 3 * st.nato, st.cmatom, x); }
};

TEST_F(Geometry, AsymmetricTopAndDegenerateFrames) {
  load(nma);
  mopt.t = 300.0;
  mopt.sigma = 1.0;
  inertia(true);
  // Rotational temperature h^2/(8 pi^2 I k) from the SI constants, I in kg·m²
  // (the moments are in amu·Å²).
  const double h = 6.62607015e-34, kb = 1.380649e-23, amu = 1.66053906660e-27;
  double z = M_PI;
  for (int k = 1; k <= 3; ++k) z *= 300.0 / (h * h / (8.0 * M_PI * M_PI * geo.trot(k) * amu * 1e-20 * kb));
  // The partition factor is the closed form of the moments to the rounding of the
  // constants (the amu is known to 3e-10).
  EXPECT_NEAR(geo.zrot, std::sqrt(z), 1e-9 * std::sqrt(z));
  // Moved to the centre of mass, in the principal frame: off-diagonal moments vanish
  // (to the round-off of the coordinates, about 1e-15 Å times the extent of 5 Å).
  double c[3] = {0, 0, 0}, ixy = 0;
  for (int i = 1; i <= st.nato; ++i) {
    for (int k = 0; k < 3; ++k) c[k] += x(3 * i - 2 + k);
    ixy += x(3 * i - 2) * x(3 * i - 1);
  }
  for (double v : c) EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_NEAR(ixy, 0.0, 1e-10);
  EXPECT_GE(st.ux, 0.0);

  // A single atom and a linear molecule keep finite coordinates and an orthonormal
  // frame (to the round-off of one normalisation).
  for (int na : {1, 2}) {
    std::vector<Vec> r = {{1.0, 2.0, 3.0}, {2.0, 2.5, 3.5}};
    r.resize(static_cast<size_t>(na));
    load(r);
    inertia(true);
    for (int i = 1; i <= 3 * na; ++i) EXPECT_TRUE(std::isfinite(x(i)));
    const double uu = st.ux * st.ux + st.uy * st.uy + st.uz * st.uz;
    const double uv = st.ux * st.vx + st.uy * st.vy + st.uz * st.vz;
    EXPECT_NEAR(uu, 1.0, 1e-14);
    EXPECT_NEAR(uv, 0.0, 1e-14);
  }
}

TEST_F(Geometry, MomentsDoNotDependOnTheThreadCount) {
  // The per-thread sums are added in thread order: another partition of the atoms
  // changes the moments by round-off only (1e-12 relative bounds a few ulps of the
  // sums of twelve terms).
  load(nma);
  inertia(true);
  const Table<double, 1, 3> one = geo.trot;
  const Array<double> x1 = x;
  threads(3);
  geo = GeometryState{};
  load(nma);
  inertia(true);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(geo.trot(k), one(k), 1e-12 * one(k));
  for (int i = 1; i <= 3 * st.nato; ++i) EXPECT_NEAR(x(i), x1(i), 1e-12);
}

TEST_F(Geometry, NeutralDipoleDoesNotDependOnPosition) {
  load(water);
  st.qq(1) = -0.8;
  st.qq(2) = st.qq(3) = 0.4;
  Array<double> p1(Range(-4, 12));
  system_dipole(st, st, geo, false, x, p1);
  const double v = geo.vdsta;
  for (int i = 1; i <= 9; ++i) x(i) += 3.0;
  system_dipole(st, st, geo, true, x, p1);
  // A neutral set of charges: the shift adds 3 (q1 + q2 + q3) = 0 up to round-off.
  EXPECT_NEAR(geo.vdsta, v, 1e-14);
  EXPECT_EQ(geo.vddyn, geo.vdsta);  // no polarizable site
  EXPECT_EQ(geo.pmoy_x, geo.ddyn(1));
}

}  // namespace
}  // namespace quendar
