/*
 * Checks that gbl_init_scalars copies six whole-system counts into their dom_ fields and zeroes
 * ncached_part.
 */
#include "driver/global_counts.hpp"

#include "fixture.hpp"

namespace quendar::test {

using GlobalCountsTest = DriverTest;

TEST_F(GlobalCountsTest, TheDomainOfTheOneProcessIsTheWholeSystem) {
  Partage p;
  p.nato = 3;
  p.natc = 4;
  p.ntot_part = 6;
  p.ntot_partc = 18;
  p.nagroua = 2;
  p.nagrouc = 3;
  // Starts at 9 so that the zero expected below must come from the call.
  p.ncached_part = 9;
  const Themes t(p);
  gbl_init_scalars(t.dom, t.ff, t.run, t.st);
  EXPECT_EQ(p.dom_nato, 3);
  EXPECT_EQ(p.dom_natc, 4);
  EXPECT_EQ(p.dom_ntot_part, 6);
  EXPECT_EQ(p.dom_ntot_partc, 18);
  EXPECT_EQ(p.dom_nagroua, 2);
  EXPECT_EQ(p.dom_nagrouc, 3);
  EXPECT_EQ(p.ncached_part, 0);
}

}  // namespace quendar::test
