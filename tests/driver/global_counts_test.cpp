#include "driver/global_counts.hpp"

#include "fixture.hpp"

namespace quendar::test {

using GlobalCountsTest = DriverTest;

TEST_F(GlobalCountsTest, CopiesTheCountsAndTheDomainEqualsTheWhole) {
  Partage p;
  p.nato = 3;
  p.natc = 4;
  p.ntot_part = 6;
  p.ntot_partc = 18;
  p.nagroua = 2;
  p.nagrouc = 3;
  p.nnate = 4;
  p.nbond = 2;
  p.nang = 1;
  for (int k = 1; k <= 4; ++k) p.ntor(k) = 10 * k;
  p.ntor_rep = 5;
  p.nwi = 1;
  p.nwf = 2;
  p.nioxy = 7;
  p.nfinlh = 6;
  p.ncached_part = 9;
  p.gbl_nagrou1 = 11;  // set by the pair-list builder, not copied
  gbl_init_scalars(p, p, p, p, p, p, p, p);
  const auto& g = p;
  EXPECT_EQ(g.gbl_nato, 3);
  EXPECT_EQ(g.gbl_natc, 4);
  EXPECT_EQ(g.gbl_ntot_part, 6);
  EXPECT_EQ(g.gbl_ntot_partc, 18);
  EXPECT_EQ(g.gbl_nnate, 4);
  EXPECT_EQ(g.gbl_nang, 1);
  EXPECT_EQ(g.gbl_ntor(3), 30);
  EXPECT_EQ(g.gbl_ntor_rep, 5);
  EXPECT_EQ(g.gbl_nwf, 2);
  EXPECT_EQ(g.gbl_nioxy, 7);
  EXPECT_EQ(g.gbl_nfinlh, 6);
  EXPECT_EQ(g.gbl_nagrou1, 11);
  EXPECT_EQ(g.dom_nato, g.gbl_nato);
  EXPECT_EQ(g.dom_natc, g.gbl_natc);
  EXPECT_EQ(g.dom_ntot_part, g.gbl_ntot_part);
  EXPECT_EQ(g.dom_ntot_partc, g.gbl_ntot_partc);
  EXPECT_EQ(g.dom_nagroua, 2);
  EXPECT_EQ(g.dom_nagrouc, 3);
  EXPECT_EQ(p.ncached_part, 0);
}

TEST_F(GlobalCountsTest, RestrainedClassesOnlyWithFixedAtoms) {
  Partage p;
  for (int k = 1; k <= 10; ++k) p.nca(k) = k;
  gbl_init_scalars(p, p, p, p, p, p, p, p);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(p.gbl_nca(k), 0);
  p.cfix = true;
  gbl_init_scalars(p, p, p, p, p, p, p, p);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(p.gbl_nca(k), k);
}

}  // namespace quendar::test
