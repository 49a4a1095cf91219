// The matching rules of the bonded entries, which the parameter readers and the
// alchemical end-2 look-up share.
#include <gtest/gtest.h>

#include "forcefield/bonded_lookup.hpp"

namespace quendar {
namespace {

using N4 = std::array<std::string, 4>;

TEST(BondedLookup, BondsAndAnglesTakeTheLastEntryInEitherOrder) {
  BondedEntryNames n;
  add_bond_entry(n, 1, "CT  ", "HA  ");
  add_bond_entry(n, 2, "OH  ", "CT  ");
  add_bond_entry(n, 3, "HA  ", "CT  ");  // the same pair again: supersedes entry 1
  EXPECT_EQ(bond_entry(n, "CT  ", "HA  "), 3);
  EXPECT_EQ(bond_entry(n, "CT  ", "OH  "), 2);  // found reversed
  EXPECT_EQ(bond_entry(n, "CT  ", "HB  "), 0);
  add_angle_entry(n, 1, "HA  ", "CT  ", "OH  ");
  add_angle_entry(n, 2, "HA  ", "OH  ", "CT  ");
  EXPECT_EQ(angle_entry(n, "OH  ", "CT  ", "HA  "), 1);  // reversed, apex kept
  EXPECT_EQ(angle_entry(n, "CT  ", "HA  ", "OH  "), 0);  // another apex is another angle
  EXPECT_EQ(angle_entry(n, "HA  ", "CT  ", "OH  ", 1), 0);  // nothing after entry 1
}

TEST(BondedLookup, TorsionTermsFollowTheWildcardRules) {
  BondedEntryNames n;
  Array<double, 2> vtor(Range(0, 3), Range(0, 8));
  const double mult[9] = {0, 2, 3, 1, 2, 3, 2, 2, 2};
  for (int e = 1; e <= 8; ++e) vtor(2, e) = mult[e];
  add_torsion_entry(n, 1, {"X   ", "CT  ", "OH  ", "X   "}, false, 10);
  add_torsion_entry(n, 2, {"HO  ", "OH  ", "CT  ", "HA  "}, false, 11);  // reversed form
  add_torsion_entry(n, 3, {"HA  ", "CT  ", "OH  ", "HO  "}, false, 12);
  add_torsion_entry(n, 4, {"HB  ", "CT  ", "CT  ", "HB  "}, false, 13);
  add_torsion_entry(n, 5, {"X   ", "CT  ", "CT  ", "X   "}, false, 14);
  // The wildcard comes first, so it is a term; the specific entries add theirs.
  const TorsionTerms a = dihedral_terms(n, vtor, {"HA  ", "CT  ", "OH  ", "HO  "});
  EXPECT_EQ(a.e, (std::array<int32_t, 3>{1, 2, 3}));
  // A specific entry before the wildcard: the wildcard is not taken.
  const TorsionTerms b = dihedral_terms(n, vtor, {"HB  ", "CT  ", "CT  ", "HB  "});
  EXPECT_EQ(b.e, (std::array<int32_t, 3>{4, 0, 0}));
  const TorsionTerms c = dihedral_terms(n, vtor, {"HA  ", "CT  ", "CT  ", "OH  "});
  EXPECT_EQ(c.e, (std::array<int32_t, 3>{5, 0, 0}));
  EXPECT_EQ(dihedral_terms(n, vtor, {"HA  ", "C   ", "N   ", "H   "}).e, (std::array<int32_t, 3>{0, 0, 0}));

  // Impropers: found by the outer pair; a wildcard stands alone.
  add_torsion_entry(n, 6, {"C   ", "X   ", "X   ", "O   "}, true, 20);
  add_torsion_entry(n, 7, {"N   ", "C   ", "CT  ", "H   "}, true, 21);
  add_torsion_entry(n, 8, {"H   ", "CT  ", "C   ", "N   "}, true, 22);  // same multiplicity, reversed
  EXPECT_EQ(improper_terms(n, vtor, {"O   ", "CT  ", "N   ", "C   "}).e, (std::array<int32_t, 3>{6, 0, 0}));
  const TorsionTerms twice = improper_terms(n, vtor, {"N   ", "C   ", "CT  ", "H   "});
  EXPECT_EQ(twice.fault, TorsionTerms::Fault::repeated);
  EXPECT_EQ(twice.repeat_line, 21);
  EXPECT_EQ(twice.fault_line, 22);
}

TEST(BondedLookup, AFourthDihedralTermIsTooMany) {
  BondedEntryNames n;
  Array<double, 2> vtor(Range(0, 3), Range(0, 4));
  for (int e = 1; e <= 4; ++e) {
    vtor(2, e) = e;
    add_torsion_entry(n, e, {"HA  ", "CT  ", "OH  ", "HO  "}, false, e);
  }
  EXPECT_EQ(dihedral_terms(n, vtor, {"HA  ", "CT  ", "OH  ", "HO  "}).fault, TorsionTerms::Fault::too_many);
}

}  // namespace
}  // namespace quendar
