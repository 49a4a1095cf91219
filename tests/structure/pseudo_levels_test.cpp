#include <cmath>

#include "fixture.hpp"
#include "input/parameter_file.hpp"
#include "structure/structure_reader.hpp"

namespace quendar::test {

class Levels : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    auto& s = st;
    s.npart_level = 1;
    s.cfact_level(1) = 2.0;
    s.csize_part(1) = 1.0;
    s.cmod_pp = pad("water", 40);
    s.nlength_cmod_pp = 5;
    s.cwork1 = "NVT";
    set_work_types(s);
    name("levels");
  }
};

TEST_F(Levels, LatticeOfLevelOne) {
  read(false, false);
  const auto& s = st;
  // Base box 20 Å, template mass 18 amu, 1 g/cm^3: 13 particles per edge of the
  // doubled box, 2197 in all, after the 5 centres of the file.
  EXPECT_EQ(s.natc, 5);
  EXPECT_EQ(s.npart_tot(0), 5);
  EXPECT_EQ(s.npart_tot(1), 5 + 2197);
  EXPECT_EQ(s.ntot_part, 2202);
  EXPECT_EQ(s.ntot_partp, 2197);
  EXPECT_GE(s.maxat, 2202);  // room made beyond the 11 centres of the header rule
  EXPECT_EQ(s.ctsolv, pad("water", 20));
  EXPECT_EQ(s.nval_elesol, 3);
  const double l = s.dbox_level(1);
  EXPECT_NEAR(l, 40.344, 5e-4);  // hand value to the printed digits
  EXPECT_DOUBLE_EQ(s.dbox_level(2), l);
  EXPECT_DOUBLE_EQ(s.dbox_level(-2), 20.0);
  EXPECT_EQ(s.dbox_level_sp(1), static_cast<float>(l));
  // The box holds its particles at exactly the requested density (single-precision
  // Avogadro and 1e-24 as in the scaling); only rounding of a cube root remains.
  const double dens = 2197 * 18.0 / (6.022136680382177e+23 * 1.0000000195414814e-24) / (l * l * l);
  EXPECT_NEAR(dens, 1.0, 1e-14);
  EXPECT_DOUBLE_EQ(s.rpart(1, 1), l / 2);
  EXPECT_DOUBLE_EQ(s.rpart(1, 0), 10.0);
  // Cell-centred lattice: first particle half a spacing inside the corner.
  const double a = l / 13;
  EXPECT_DOUBLE_EQ(s.g_x(3 * 6 - 2), 0.5 * a - l / 2);
  EXPECT_DOUBLE_EQ(s.g_x(3 * 2202), 12.5 * a - l / 2);
  EXPECT_EQ(s.matom(6), -2);
  EXPECT_EQ(s.resid(6), 3);
  EXPECT_EQ(s.apdb(6), "L1  ");
  EXPECT_EQ(s.resn(2202), "LEV1");
  EXPECT_EQ(s.segn(6), "LEV1");
  EXPECT_DOUBLE_EQ(s.agroup(6), 1.47);
  EXPECT_EQ(s.neq(2202), 2202);
  EXPECT_EQ(s.neq2(6), 6);
  EXPECT_DOUBLE_EQ(s.cmastotp, 2197 * 18.0);
  // The particles move: they enter the degrees of freedom and the total mass.
  EXPECT_FALSE(s.cmod_partp);
  EXPECT_EQ(s.ndfc, 3 * 2202 - 6);
  EXPECT_NEAR(s.cmastot, 15.999 + 2 * 1.008 + 36.0 + 2197 * 18.0, 1e-9);
}

TEST_F(Levels, HeldStillWithNsp) {
  st.cwork1 = "NSP";
  set_work_types(st);
  read(false, false);
  const auto& s = st;
  EXPECT_TRUE(s.cmod_partp);
  EXPECT_EQ(s.ndfc, 3 * 5 - 6);
  EXPECT_EQ(s.ndfc_p, 3 * 2197 - 6);
  EXPECT_NEAR(s.cmastot, 15.999 + 2 * 1.008 + 36.0, 1e-12);
}

TEST_F(Levels, NoRoomForTheLattice) {
  // Particles a hundred times smaller: about 1.3 10^9 of them do not fit any array.
  st.csize_part(1) = 0.01;
  EXPECT_EQ(stop_status([&] { read(false, false); }), 1);
  // The count needs more than the six columns of its field; the capacity is the
  // 2 x 5 + 1 centres of the header rule.
  EXPECT_EQ(out.str(), framed(" Erreur : depassement du nombre max d atome :******    11"));
}

TEST_F(StructureTest, GridExtensionFillsTheWidenedBox) {
  auto& s = st;
  s.cexsol = true;
  s.facsol = 2.0;
  name("grid");
  read(false, false);
  // 10 Å box on a 2 Å grid doubled: 1000 points, 216 inside the old box.
  EXPECT_EQ(s.natc, 2 + 784);
  EXPECT_DOUBLE_EQ(s.dlx, 20.0);
  EXPECT_DOUBLE_EQ(s.dlz, 20.0);
  EXPECT_DOUBLE_EQ(s.g_x(7), -9.0);
  EXPECT_DOUBLE_EQ(s.g_x(9), -9.0);
  EXPECT_EQ(s.matom(3), -1);
  EXPECT_DOUBLE_EQ(s.cmatom(786), 18.0);
  EXPECT_DOUBLE_EQ(s.agroup(786), 1.47);
  EXPECT_DOUBLE_EQ(s.qq(786), 0.0);
  EXPECT_EQ(s.resn(786), " PPS");
  EXPECT_EQ(s.neq(786), 786);
  EXPECT_EQ(s.neq2(3), 3);
  EXPECT_TRUE(s.npera(786));
}

TEST_F(StructureTest, GridExtensionWithFactorOne) {
  auto& s = st;
  s.cexsol = true;
  s.facsol = 1.0;
  name("grid");
  read(false, false);
  // Half-count 2.5 rounds to 3: a 12 Å box whose points all lie inside.
  EXPECT_EQ(s.natc, 2);
  EXPECT_DOUBLE_EQ(s.dlx, 12.0);
}

}  // namespace quendar::test
