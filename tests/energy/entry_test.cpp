// The entry point's preparation and the level dispatchers' rules.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/errors.hpp"
#include "energy/dispatchers.hpp"
#include "io/units.hpp"
#include "structure/topology_builders.hpp"
#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

using Entry = MoleculeTest;
using Dispatch = MoleculeTest;

// The structure set-up's compaction on a molecule with its parameters read.
TEST_F(Entry, GhostCompactionDropsBondsWithoutConstant) {
  load(butane());
  auto& p = st;
  const Themes t(p);
  p.cghost_atom = true;
  p.ckbond(2) = static_cast<double>(1.0e-4f);  // exactly the threshold: removed
  p.ntbond(5) = 0;                             // no parameter entry: removed
  p.ckang(1) = 0.0;
  const int nb = p.nbond, na = p.nang;
  const int b3a = p.mbond(1, 3), b3b = p.mbond(2, 3);
  compact_ghost_bonds(t.aopt, t.con, t.top, t.bp);
  EXPECT_EQ(p.nbond, nb - 2);
  EXPECT_EQ(p.nang, na - 1);
  EXPECT_EQ(p.mbond(1, 2), b3a);
  EXPECT_EQ(p.mbond(2, 2), b3b);
  EXPECT_EQ(p.complement_bond_omp(0), p.nbond);
}

// A perturbed bond of an alchemical run has an entry of its own beyond the file's; it
// stays although its end-1 constant is 0, as end 2 gives it one.
TEST_F(Entry, GhostCompactionKeepsPerturbedBonds) {
  load(butane());
  auto& p = st;
  const Themes t(p);
  p.cghost_atom = true;
  p.calch = true;
  const int nb = p.nbond;
  // The alchemical block after the bonds: an empty header (first entry above the last).
  Array<int32_t, 2> wide(Range(2), Range(0, nb + 2));
  for (int32_t c = 0; c <= nb; ++c)
    for (int32_t r = 1; r <= 2; ++r) wide(r, c) = p.mbond(r, c);
  wide(1, nb + 1) = nb + 1;
  wide(2, nb + 1) = nb;
  p.mbond = std::move(wide);
  p.ntbmax = nb - 1;            // the last bond's entry is a perturbed one
  p.ckbond(nb) = 0.0;           // no constant at end 1
  p.ckbond(2) = 0.0;            // a file entry without constant: removed
  compact_ghost_bonds(t.aopt, t.con, t.top, t.bp);
  EXPECT_EQ(p.nbond, nb - 1);
  EXPECT_EQ(p.ntbond(p.nbond), nb);
  EXPECT_EQ(p.mbond(1, p.nbond + 1), nb + 1);  // the header moved behind the bonds
  EXPECT_EQ(p.mbond(2, p.nbond + 1), nb);
}

TEST_F(Entry, ResetsAndFlags) {
  load(butane());
  auto& p = st;
  p.ecor(3) = 0.0;
  p.p1(2) = 5.0;
  p.cdyn = true;
  p.clim1 = false;
  energy();
  EXPECT_EQ(p.ecor(3), 1.0);
  EXPECT_EQ(p.p1(2), 0.0);
  EXPECT_TRUE(p.cdyn);
  EXPECT_FALSE(p.cfirst);
  EXPECT_FALSE(p.surfm1.allocated());  // nato = natc
  EXPECT_EQ(p.tordre_thread(1, 0), 1);
  EXPECT_EQ(p.tordre_thread(5, 1), 1);  // the list driver sets every entry to 1
}

TEST_F(Dispatch, RestraintConstantsSplitAtTen) {
  auto& p = st;
  p = Partage{};
  EXPECT_EQ(largest_ocmeg(p), 0.0);
  p.ocmeg(2, 7) = 10.0;
  EXPECT_FALSE(largest_ocmeg(p) > 10.0);  // exactly 10 is soft
  p.ocmeg(2, 900) = 10.000001;
  EXPECT_TRUE(largest_ocmeg(p) > 10.0);
  p.ocmeg(2, 1) = std::nan("");
  EXPECT_DOUBLE_EQ(largest_ocmeg(p), 10.000001);
  for (int i = 1; i <= 10; ++i) p.ckfix(i) = std::nan("");
  EXPECT_TRUE(std::isnan(largest_ckfix(p)));
}

TEST_F(Dispatch, InvalidLongRangeMethodStops) {
  load(butane());
  auto& p = st;
  p.modlong = static_cast<LongRange>(7);
  double a = 0, b = 0, c = 0, d = 0;
  const std::string out =
      stop_listing([&] { enefull(Themes(p), p.g_x.data(), nullptr, a, b, c, d, p.gr1.data()); });
  EXPECT_NE(out.find("[enefull:"), std::string::npos);
  EXPECT_NE(out.find("modlong = 7"), std::string::npos);
  EXPECT_NE(out.find("Invalid modlong value."), std::string::npos);
}

TEST_F(Dispatch, PotentialBoostScalesLevelOneBeforeTheTorsions) {
  load(butane(), {true, true, false, false});
  auto& p = st;
  p.camd_pot = true;
  p.ecut_amd_pot = 6.0;
  p.alpha_amd_pot = 2.0;
  p.gr1.fill(1.0);
  eneshort(Themes(p), EnergyRequest{}, p.g_x.data(), p.gr1.data(), p.gr1, false);
  // e_nb = 0 below E = 6: boost 36/8, gradient factor (2/8)^2.
  EXPECT_DOUBLE_EQ(p.vamd_pot, 4.5);
  EXPECT_DOUBLE_EQ(p.e_nb, 4.5);
  for (int i = 1; i <= 3 * p.nato; ++i) EXPECT_DOUBLE_EQ(p.gr1(i), 0.0625);
  // Above the threshold nothing changes and the last boost is kept.
  p.ecut_amd_pot = -1.0;
  p.gr1.fill(1.0);
  eneshort(Themes(p), EnergyRequest{}, p.g_x.data(), p.gr1.data(), p.gr1, false);
  EXPECT_DOUBLE_EQ(p.vamd_pot, 4.5);
  EXPECT_DOUBLE_EQ(p.e_nb, 0.0);
  EXPECT_DOUBLE_EQ(p.gr1(1), 1.0);
}

// A polarizable atom whose type has no maximum dipole would give NaN dipoles.
TEST_F(Entry, PolarizableTypeWithoutMaximumDipoleStops) {
  load(butane());
  auto& p = st;
  p.agroup.allocate(Range(0, p.nato));
  p.agroup(2) = 0.878;
  p.ntype(2) = 4;
  const std::string out = stop_listing([&] { energy(); });
  EXPECT_NE(out.find(" Error : atom 2 of type 4 is polarizable but its type has no maximum induced dipole"),
            std::string::npos)
      << out;
  load(butane());
  p.agroup.allocate(Range(0, p.nato));
  p.agroup(2) = 0.878;
  p.ntype(2) = 4;
  p.dmumax(4) = 1.2 / 4.8;
  EXPECT_NO_THROW(energy());
}

}  // namespace
}  // namespace quendar::test
