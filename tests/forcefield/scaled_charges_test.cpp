/*
 * Runs defqs on acetate, a sodium ion and a water, and checks the two charge sets it leaves in st,
 * qs and qelec. The structure is built anew for each test; install() puts it into st and sets the
 * options, so a test makes its own changes to st between install() and defqs. With shares on, qs
 * must add up to zero over a molecule and qelec to the sum of qq.
 */
#include "forcefield/scaled_charges.hpp"

#include <cmath>

#include "ff_fixture.hpp"

namespace fft {
namespace {

using quendar::defqs;

// Acetate (atoms 1-7), a sodium cation (8), a water (9-11), pseudo-particles after.
class ScaledCharges : public FFTest {
 protected:
  void SetUp() override {
    FFTest::SetUp();
    // The seven acetate charges add up to 3 x 0.05 - 0.1 + 0.6 - 2 x 0.825 = -1; defqs stops on
    // totals that are not integers.
    const int ct = s.add({1, "CT", 6, -0.1});
    const int h1 = s.add({2, "HA", 1, 0.05}), h2 = s.add({2, "HA", 1, 0.05}),
              h3 = s.add({2, "HA", 1, 0.05});
    const int cc = s.add({5, "CC", 6, 0.6});
    const int o1 = s.add({19, "OC", 8, -0.825}), o2 = s.add({19, "OC", 8, -0.825});
    s.bonds = {{ct, h1}, {ct, h2}, {ct, h3}, {ct, cc}, {cc, o1}, {cc, o2}};
    na = s.sodium();
    s.water();
    s.extra = 2;
  }
  void install() {
    s.install(st);
    auto& p = st;
    p.cmloc = true;
    p.factlp = 0.8;
    p.cmod_part = true;
    p.ncharge_tot = 2;
    p.nmeti = 1;
    p.nmet(1) = na;
    // The carboxylate as the one oxo-anion group after the water.
    p.nooi = 2, p.noof = 2, p.nforf = 2, p.nch3i = 3, p.nch3f = 2;
    p.molh(9) = 5, p.molh(10) = 6, p.molh(11) = 7;
  }
  // Sums of qq, qs and qelec over each molecule.
  void balanced() {
    // Molecule m owns the entries nmolec(m - 1) + 1 to nmolec(m) of molec. Call this only after a
    // defqs run with cmod_part set, as qelec is not allocated otherwise.
    const auto& p = st;
    for (int m = 1; m <= p.molecule_tot_num; ++m) {
      double q = 0, qs = 0, e = 0;
      for (int k = p.nmolec(m - 1) + 1; k <= p.nmolec(m); ++k) {
        q += p.qq(p.molec(k)), qs += p.qs(p.molec(k)), e += p.qelec(p.molec(k));
      }
      if (p.nmolec(m) - p.nmolec(m - 1) < 2) continue;
      EXPECT_NEAR(qs, 0.0, 1e-12) << "molecule " << m;
      EXPECT_NEAR(e, q, 1e-12) << "molecule " << m;
    }
  }
  Structure s;
  int na = 0;
};

TEST_F(ScaledCharges, SharesBalanceEveryMolecule) {
  install();
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  const auto& p = st;
  balanced();
  EXPECT_DOUBLE_EQ(p.qs(na), 0.0);
  EXPECT_DOUBLE_EQ(p.qelec(na), 1.0);
  EXPECT_DOUBLE_EQ(p.qs(2), 0.04);
  // The carboxylate carbon takes the residues: S = 0.8 x 0.05 of the methyl group,
  // Q - E = -1 - (0.6 - 2 x 0.825) = 0.05.
  EXPECT_NEAR(p.qs(5), -0.04, 1e-15);
  EXPECT_NEAR(p.qelec(5), 0.65, 1e-15);
  EXPECT_DOUBLE_EQ(p.qs(6), 0.0);
  EXPECT_DOUBLE_EQ(p.qelec(6), -0.825);
  EXPECT_DOUBLE_EQ(p.qs(9), 0.8 * -0.8);  // water oxygen
  EXPECT_EQ(p.qelec(0), 0.0);
}

TEST_F(ScaledCharges, WithoutSharesOrSolvent) {
  install();
  st.cmod_part = false;
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  EXPECT_DOUBLE_EQ(st.qs(5), 0.48);
  EXPECT_FALSE(st.qelec.allocated());
  install();
  st.cmloc = false;
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  EXPECT_DOUBLE_EQ(st.qs(5), 0.6);
  s.extra = 0;
  install();
  // Without pseudo-particles defqs must leave qs alone, which the 7.0 reveals.
  st.qs.fill(7.0);
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  EXPECT_EQ(st.qs(5), 7.0);
}

TEST_F(ScaledCharges, CarbonInANeighbourSlotAndAlchemicalMarks) {
  install();
  auto& p = st;
  p.ntype(1) = 50;  // no carbon type ...
  p.molh(12) = 1;   // ... in slot 4 of the group
  p.ntype(5) = 51;
  p.calch = true;
  p.nalch = 1;
  p.malch(1, 1) = 1, p.malch(2, 1) = 50, p.malch(3, 1) = 1;  // ... but its final type is
  p.neq_alc(1) = 1;
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  balanced();
  // The hydrogens hold 3 x 0.04 = 0.12, so atom 1 takes -0.12. Its qelec is -0.1 plus the missing
  // -1 - (0.6 - 1.65 - 0.1) = 0.15.
  EXPECT_NEAR(p.qs(1), -0.12, 1e-15);
  EXPECT_NEAR(p.qelec(1), 0.05, 1e-15);
  EXPECT_EQ(p.qs(5), 0.0);
}

TEST_F(ScaledCharges, GroupsOfTheOtherStateAreIgnored) {
  install();
  st.molh_alc(2) = 1;
  defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1);
  balanced();
  // In state -1 the marked group drops out, no carbon takes the residue, and the scaled acetate
  // adds up to 0.8 x -1 = -0.80.
  EXPECT_EQ(stops([&] { defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, -1); }),
            "\n\n Error defqs : total charges are not integers    -0.80     0.00  must stop \n\n\n");
}

TEST_F(ScaledCharges, AlchemicalPseudoParticleIsRefused) {
  install();
  st.calch = true;
  st.nalch = 1;
  // The structure has 11 atoms, so 12 is the first pseudo-particle.
  st.malch(1, 1) = 12;
  st.qs.fill(3.0);
  EXPECT_EQ(stops([&] { defqs(t.eopt, t.aopt, t.st, t.st, t.ff, t.grp, t.top, 1); }),
            "\n\n Error : can not handle pseudo-particle for free energy computations, must stop \n\n\n");
  // The fill value survives: the stop comes before qs is written.
  EXPECT_EQ(st.qs(1), 3.0);
}

}  // namespace
}  // namespace fft
