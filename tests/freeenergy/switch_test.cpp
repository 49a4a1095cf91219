// The kinds of transformation that change no force-field table: the test-area box
// deformation, the restraint pulling profile and the restraint switch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/errors.hpp"
#include "freeenergy/palchem.hpp"
#include "state/partage.hpp"

namespace quendar {
namespace {

struct Record {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  AlchemyRecords r = alchemy_records(t);
};

// Two diatomic molecules and two pseudo-particles in a 10 x 12 x 14 box, area step 2 %.
TEST(TestArea, DeformationKeepsTheVolumeAndMovesMoleculesRigidly) {
  Record s;
  Partage& p = s.p;
  p.calch = true;
  p.n_alchem = 4;
  p.dsurface_ta = 0.02;
  p.axial_dens = "Z";
  p.nato = 4;
  p.natc = p.ntot_part = 6;
  p.dlx = 10.0, p.dly = 12.0, p.dlz = 14.0;
  p.cmatom.allocate(Range(0, 6));
  const double mass[7] = {0, 12.0, 16.0, 1.0, 1.0, 18.0, 18.0};
  for (int i = 1; i <= 6; ++i) p.cmatom(i) = mass[i];
  p.molecule_tot_num = 2;
  p.nmolec.allocate(Range(0, 2));
  p.molec.allocate(Range(1, 4));
  p.nmolec(0) = 0, p.nmolec(1) = 2, p.nmolec(2) = 4;
  for (int i = 1; i <= 4; ++i) p.molec(i) = i;
  Array<double> x(Range(18));
  const double x0[18] = {1, 2, 3, 2.1, 2, 3, -3, 4, 5, -3, 4.9, 5.4, 2, 2, 2, -1, -2, -3};
  for (int k = 0; k < 18; ++k) x(k + 1) = x0[k];
  palchem(s.r, x);
  talchem(s.r, 1.0, 0.0, x);
  const double g = std::sqrt(1.02);
  // Each length is one or two roundings from its closed form.
  EXPECT_NEAR(p.dlx, 10.0 * g, 1e-14);
  EXPECT_NEAR(p.dly, 12.0 * g, 1e-14);
  EXPECT_NEAR(p.dlz, 14.0 / 1.02, 1e-14);
  EXPECT_NEAR(p.dlx * p.dly * p.dlz, 1680.0, 1e-11);
  EXPECT_NEAR(p.vbox2, 2.0 / 1680.0, 1e-17);
  // A molecule keeps its shape: its bond vector is unchanged, its centre of mass scales.
  for (int c = 1; c <= 3; ++c) EXPECT_NEAR(x(3 + c) - x(c), x0[3 + c - 1] - x0[c - 1], 1e-14);
  const double ratio[3] = {g, g, 1.0 / 1.02};
  for (int c = 0; c < 3; ++c) {
    const double before = (12.0 * x0[c] + 16.0 * x0[3 + c]) / 28.0;
    const double after = (12.0 * x(1 + c) + 16.0 * x(4 + c)) / 28.0;
    EXPECT_NEAR(after, ratio[c] * before, 1e-13);
    EXPECT_NEAR(x(13 + c), ratio[c] * x0[12 + c], 1e-14);  // pseudo-particles scale with the box
  }
}

TEST(TestArea, NormalOtherThanAnAxisIsRefused) {
  Record s;
  s.p.calch = true;
  s.p.n_alchem = 4;
  s.p.axial_dens = "z";
  s.p.dlx = s.p.dly = s.p.dlz = 10.0;
  Array<double> x(Range(3));
  palchem(s.r, x);
  EXPECT_THROW(talchem(s.r, 1.0, 0.0, x), run_stopped);
  EXPECT_EQ(s.p.dlx, 10.0);
}

TEST(Restraints, PullingProfileAndSwitch) {
  EXPECT_DOUBLE_EQ(fckfix(7.0, 0.5), 7.0);
  EXPECT_DOUBLE_EQ(fckfix(7.0, 0.0), 7.0 * std::exp(-5.0));
  EXPECT_DOUBLE_EQ(fckfix(7.0, 1.0), 7.0 * std::exp(-5.0));
  Record s;
  Partage& p = s.p;
  p.calch = true;
  p.n_alchem = 3;
  p.ckfix0 = 40.0;
  p.ckfix_init = 25.0;
  Array<double> x(Range(3));
  palchem(s.r, x);
  talchem(s.r, 0.25, 0.75, x);
  EXPECT_DOUBLE_EQ(p.ckfix0, 10.0);
  EXPECT_DOUBLE_EQ(p.ckfix_init, 6.25);
  // Every call starts from the recorded targets, not from the last values.
  talchem(s.r, 1.0, 0.0, x);
  EXPECT_DOUBLE_EQ(p.ckfix0, 40.0);
}

}  // namespace
}  // namespace quendar
