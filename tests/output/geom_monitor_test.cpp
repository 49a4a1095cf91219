#include "output/geom_monitor.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quendar {
namespace {

// Three groups (residues 1, 2, 3) of four atoms each: group 1 a planar square in
// the xy plane (axis of largest moment: z), group 2 the same square turned to the xz
// plane (axis y), group 3 a copy of group 1 moved by (3, 4, 0).
class GeomMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    st.nato = 12;
    st.carms.allocate(12);
    st.resid.allocate(12);
    st.carms.fill(1);
    x.allocate(36);
    const double sq[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int a = 0; a < 4; ++a) {
      set(a + 1, 1, sq[a][0], sq[a][1], 0.0);
      set(a + 5, 2, 10.0 + sq[a][0], 0.0, sq[a][1]);
      set(a + 9, 3, 3.0 + sq[a][0], 4.0 + sq[a][1], 0.0);
    }
    for (int k = 1; k <= 3; ++k) nrefgm(2 * k - 1) = nrefgm(2 * k) = k;
  }
  void set(int a, int res, double px, double py, double pz) {
    st.resid(a) = res;
    x(3 * a - 2) = px, x(3 * a - 1) = py, x(3 * a) = pz;
  }
  StructureState st;
  Array<double> x;
  Table<int32_t, 1, 40> nrefgm{};
  GeomMonitorState gm;
  bool cangm = true;
};

// Angles and distances to 1e-12: exact geometry through a 3 x 3 eigen-solver.
TEST_F(GeomMonitor, PlanarGroupsGiveTheirNormals) {
  gmdyn(x, 3, nrefgm, st, cangm, gm);
  EXPECT_TRUE(cangm);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 2)), 10.0, 1e-12);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 2) + 1), 90.0, 1e-9);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 3)), 5.0, 1e-12);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 3) + 1), 0.0, 1e-6);  // same axis: arccos near 1 amplifies rounding
  EXPECT_NEAR(std::abs(gm.xorig[0][2]), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(gm.xorig[1][1]), 1.0, 1e-12);
}

// Turning group 3 upside down flips its eigenvector; the first call's reference keeps
// the angle where it was (0, not 180 degrees).
TEST_F(GeomMonitor, FirstAxesFixTheDirection) {
  gmdyn(x, 3, nrefgm, st, cangm, gm);
  for (int a = 9; a <= 12; ++a) x(3 * a - 1) = 8.0 - x(3 * a - 1), x(3 * a) = -x(3 * a);
  gmdyn(x, 3, nrefgm, st, cangm, gm);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 3) + 1), 0.0, 1e-6);
}

TEST_F(GeomMonitor, NothingToMonitorSwitchesOff) {
  gmdyn(x, 0, nrefgm, st, cangm, gm);
  EXPECT_FALSE(cangm);
  cangm = true;
  st.carms.fill(0);
  gmdyn(x, 3, nrefgm, st, cangm, gm);
  EXPECT_FALSE(cangm);
  // One group: nothing written to the pair table.
  cangm = true;
  st.carms.fill(1);
  gm.vgm.fill(-1.0);
  gmdyn(x, 1, nrefgm, st, cangm, gm);
  EXPECT_TRUE(cangm);
  for (double v : gm.vgm) EXPECT_EQ(v, -1.0);
}

TEST_F(GeomMonitor, IdenticalGroupsAndTwentyGroupsStayInTheTable) {
  nrefgm(3) = nrefgm(4) = 1;  // group 2 = group 1
  gmdyn(x, 2, nrefgm, st, cangm, gm);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 2)), 0.0, 1e-15);
  EXPECT_NEAR(gm.vgm(gm_slot(1, 2) + 1), 0.0, 1e-6);
  for (int k = 1; k <= 20; ++k) nrefgm(2 * k - 1) = 1, nrefgm(2 * k) = 3;
  gmdyn(x, 20, nrefgm, st, cangm, gm);
  EXPECT_EQ(gm_slot(19, 20) + 1, gm.vgm.ubound());
  EXPECT_NEAR(gm.vgm(gm_slot(19, 20)), 0.0, 1e-12);
}

}  // namespace
}  // namespace quendar
