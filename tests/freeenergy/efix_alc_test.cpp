// The restraint of the first class at a coupling value: the constants of the two
// restraint transformations, the ramp of a window's equilibration and the
// references of the pulling.
#include <gtest/gtest.h>

#include <cmath>

#include "freeenergy/efix_alc.hpp"
#include "freeenergy/palchem.hpp"
#include "state/partage.hpp"

namespace quendar {
namespace {

TEST(EfixAlc, ConstantsAndReferencesAtACouplingValue) {
  Partage p;
  p.nca(1) = 2;
  p.xa.allocate(Range(6)), p.xa_init.allocate(Range(6)), p.xa_last.allocate(Range(6));
  for (int32_t j = 1; j <= 6; ++j) p.xa(j) = 9.0, p.xa_init(j) = j, p.xa_last(j) = -2.0 * j;
  p.ckfix0 = 8.0, p.ckfix_init = 2.0;
  p.cpalch(1, 1) = 8.0, p.cpalch(2, 1) = 2.0;  // as the set-up of kind 3 keeps them
  const Themes t(p);
  // Kind 3: the constant goes from ckfix0 at lambda = 1 to 0, the references stay.
  p.n_alchem = 3;
  ClassRestraint c = class_restraint_at(t.aopt, t.copt, t.st, t.top, 0.25);
  EXPECT_EQ(c.k, 2.0);
  ASSERT_EQ(c.xa.size(), 6u);
  for (double v : c.xa) EXPECT_EQ(v, 9.0);
  EXPECT_EQ(restraint_start(t.aopt, t.copt, 0.25), 0.5);
  // The ramp of the equilibration: the start constant, halfway, the target; a
  // fraction beyond 1 stays at the target.
  EXPECT_EQ(restraint_ramp(t.aopt, t.copt, 0.25, 0.0), 0.5);
  EXPECT_EQ(restraint_ramp(t.aopt, t.copt, 0.25, 0.5), 1.25);
  EXPECT_EQ(restraint_ramp(t.aopt, t.copt, 0.25, 1.0), 2.0);
  EXPECT_EQ(restraint_ramp(t.aopt, t.copt, 0.25, 3.0), 2.0);
  // Kind 2: ckfix0 exp(-20 (lambda - 1/2)^2), the references between the two shapes.
  p.n_alchem = 2;
  c = class_restraint_at(t.aopt, t.copt, t.st, t.top, 0.25);
  EXPECT_DOUBLE_EQ(c.k, 8.0 * std::exp(-20.0 * 0.0625));
  EXPECT_EQ(c.k, fckfix(8.0, 0.25));
  for (int32_t j = 1; j <= 6; ++j) EXPECT_DOUBLE_EQ(c.xa[size_t(j - 1)], 0.25 * j - 0.75 * 2.0 * j);
  EXPECT_EQ(restraint_start(t.aopt, t.copt, 0.25), 2.0);
  EXPECT_EQ(class_restraint_at(t.aopt, t.copt, t.st, t.top, 1.0).xa[2], 3.0);
  EXPECT_EQ(class_restraint_at(t.aopt, t.copt, t.st, t.top, 0.0).xa[2], -6.0);
}

}  // namespace
}  // namespace quendar
