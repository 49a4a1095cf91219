/*
 * Runs the bond, angle and torsion readers on small molecules and checks which entry of CHARMM.FFM
 * each bonded term receives, with which constants, and which warnings or stops result. A test
 * edits a scratch copy of the file where it needs to, installs a structure in st, then calls
 * read_all. Entry numbers follow the order of the lines within a section, dihedrals and impropers
 * sharing one numbering, so an inserted line shifts the entries behind it. The expected slots and
 * line numbers depend on that.
 */
#include "forcefield/bonded_params.hpp"

#include <cmath>

#include "ff_fixture.hpp"
#include "input/parameter_file.hpp"
#include "state/constants.hpp"

namespace fft {
namespace {

using quendar::constants::pir;

class Bonded : public FFTest {
 protected:
  // The structure is only built here. Each test installs it itself, so that it can first add atoms
  // or edit the parameter file.
  void SetUp() override {
    FFTest::SetUp();
    s.methanol();  // atoms 1-6
    s.nma();       // atoms 7-18
  }
  // The three readers share one CharmmFrame and run in this order, each going on from the frame as
  // the previous one left it. The unit must be closed once readvt returns.
  void read_all() {
    quendar::CharmmFrame unit;
    quendar::readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, unit, false);
    quendar::readkt(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.top, t.ff, t.ff, unit, false);
    quendar::readvt(t.aopt, t.st, t.top, t.ff, unit, false);
    EXPECT_FALSE(quendar::io::is_open(unit.unit));
  }
  // Entry of the bond between atoms a and b.
  int bond_entry(int a, int b) {
    // The result is the parameter entry, not the index of the bond. Either order of the two atoms
    // matches.
    for (int j = 1; j <= st.nbond; ++j)
      if (std::minmax(st.mbond(1, j), st.mbond(2, j)) == std::minmax(a, b))
        return st.ntbond(j);
    // No such bond in the list, as distinct from 0, the null entry of a bond that exists.
    return -1;
  }
  // Gives the index in the angle list, to be passed through ntangle for the entry. The apex c must
  // match; the outer atoms may be swapped.
  int angle_of(int a, int c, int b) {
    for (int j = 1; j <= st.nang; ++j)
      if (st.mangle(2, j) == c &&
          std::minmax(st.mangle(1, j), st.mangle(3, j)) == std::minmax(a, b))
        return j;
    return -1;
  }
  // Searches up to ntor(2), so the proper torsions and the impropers behind them are both covered,
  // and accepts the four atoms forwards or backwards. The -1 for no match is not a valid argument
  // for slots.
  int torsion_of(int a, int b, int c, int d) {
    for (int j = 1; j <= st.ntor(2); ++j) {
      const auto& m = st.mtor;
      if ((m(1, j) == a && m(2, j) == b && m(3, j) == c && m(4, j) == d) ||
          (m(1, j) == d && m(2, j) == c && m(3, j) == b && m(4, j) == a))
        return j;
    }
    return -1;
  }
  // Each torsion owns three consecutive places in nttor: torsion 1 has 1 to 3, torsion 2 has 4 to
  // 6. A 0 marks an unused place.
  std::array<int, 3> slots(int j) {
    return {st.nttor(3 * j - 2), st.nttor(3 * j - 1), st.nttor(3 * j)};
  }
  Structure s;
};

TEST_F(Bonded, FixtureParameterisesMethanolAndNma) {
  s.install(st);
  read_all();
  const auto& p = st;
  EXPECT_EQ(p.ntbmax, 12);
  EXPECT_EQ(p.ntamax, 16);
  EXPECT_EQ(p.ntvmax, 9);
  // Entry 0 is the null entry. Its zero constant makes a term that points to it contribute
  // nothing, which the dummy atoms rely on.
  EXPECT_EQ(p.ckbond(0), 0.0);
  EXPECT_EQ(p.r0(0), 0.0);
  EXPECT_EQ(bond_entry(1, 2), 1);
  EXPECT_EQ(bond_entry(5, 6), 3);
  EXPECT_EQ(bond_entry(11, 13), 6);
  EXPECT_DOUBLE_EQ(p.ckbond(1), 340.0);
  EXPECT_DOUBLE_EQ(p.r0(1), 1.09);
  const int hch = angle_of(2, 1, 3);
  EXPECT_EQ(p.ntangle(hch), 1);
  EXPECT_DOUBLE_EQ(p.ckang(1), 35.5);
  EXPECT_NEAR(p.theta0(1), 1.9111355, 1e-7);  // 109.5 degrees
  EXPECT_EQ(p.ntangle(angle_of(12, 11, 13)), 7);
  // Methanol H-C-O-H: its specific entry, K halved.
  EXPECT_EQ(slots(torsion_of(2, 1, 5, 6)), (std::array<int, 3>{1, 0, 0}));
  // Row 1 of vtor is the constant, row 2 the multiplicity and row 3 the phase in radians.
  EXPECT_DOUBLE_EQ(p.vtor(1, 1), 0.167);
  EXPECT_DOUBLE_EQ(p.vtor(2, 1), 3.0);
  // CT-C-N-CT: the wildcard entry stands first, the specific one becomes the second term.
  EXPECT_EQ(slots(torsion_of(7, 11, 13, 15)), (std::array<int, 3>{3, 4, 0}));
  EXPECT_DOUBLE_EQ(p.vtor(3, 3), quendar::constants::pi);
  EXPECT_EQ(slots(torsion_of(12, 11, 13, 14)), (std::array<int, 3>{3, 0, 0}));
  EXPECT_EQ(slots(torsion_of(8, 7, 11, 12)), (std::array<int, 3>{2, 0, 0}));
  // Impropers: wildcard entries, K kept, multiplicity 0 read as 2.
  const int i1 = p.ntor(1) + 1, i2 = p.ntor(1) + 2;
  // Six dihedral entries come before the impropers, so C X X O, the first improper line, is entry
  // 7.
  EXPECT_EQ(slots(i1), (std::array<int, 3>{7, 0, 0}));
  EXPECT_DOUBLE_EQ(p.vtor(1, 7), 10.5);
  EXPECT_DOUBLE_EQ(p.vtor(2, 7), 2.0);
  EXPECT_EQ(slots(i2), (std::array<int, 3>{9, 0, 0}));
  EXPECT_DOUBLE_EQ(p.vtor(2, 9), 2.0);
  EXPECT_DOUBLE_EQ(p.vtor(3, 9), 180.0 * pir);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Bonded, HydrogenStiffeningUnderConstraints) {
  struct Case {
    std::string cwork;
    bool crattle, cratful;
    double kbond, kangle;
  };
  // With "opt" or "rel", crattle adds 2000 to a bond with hydrogen (340 to 2340) and cratful adds
  // 500 to an angle with hydrogen at both ends (35.5 to 535.5). Each flag acts alone, and with
  // "dyE" neither has an effect.
  const std::vector<Case> cases = {
      {"opt", true, true, 2340.0, 535.5},
      {"rel", true, false, 2340.0, 35.5},
      {"rel", false, true, 340.0, 535.5},
      {"dyE", true, true, 340.0, 35.5},
  };
  for (const Case& c : cases) {
    // Installed anew on every pass, with the flags set before read_all, because the stiffening is
    // already in the constants when the readers return.
    s.install(st);
    st.cwork = c.cwork;
    set_work_types(st);
    st.crattle = c.crattle;
    st.cratful = c.cratful;
    read_all();
    EXPECT_DOUBLE_EQ(st.ckbond(1), c.kbond) << c.cwork;
    EXPECT_DOUBLE_EQ(st.ckbond(2), 320.0);  // CT-OH has no hydrogen
    EXPECT_DOUBLE_EQ(st.ckang(1), c.kangle) << c.cwork;
    EXPECT_DOUBLE_EQ(st.ckang(2), 50.0);  // HA-CT-OH: one end only
  }
}

// A bond or angle entry given again for the same types replaces the earlier one for
// every item, and a warning names both lines of the file.
TEST_F(Bonded, LaterEntryForTheSamePairWins) {
  {
    ScratchFF ff(st);
    ff.insert_before("CHARMM.FFM", "OT   HT", "HA   CT      330.000    1.100");
    ff.insert_before("CHARMM.FFM", "OT   HT", "     again");
    s.install(st);
    read_all();
    EXPECT_EQ(bond_entry(1, 2), 12);
    EXPECT_DOUBLE_EQ(st.r0(12), 1.1);
    EXPECT_EQ(out.str(),
              "Warning: Bond HA   CT   at entry 12 supercedes entry 1\n"
              " CHARMM.FFM line 27 gives again the types of line 5, the later entry is used\n");
  }
  {
    ScratchFF ff(st);
    ff.insert_before("CHARMM.FFM", "HT   OT   HT", "HA   CT   HA      30.000   109.000");
    s.install(st);
    // The warning of the first block is still in out, and the comparison below is with the whole
    // text.
    out.str("");
    read_all();
    EXPECT_EQ(st.ntangle(angle_of(2, 1, 3)), 16);
    EXPECT_DOUBLE_EQ(st.ckang(16), 30.0);
    EXPECT_EQ(out.str(),
              "Warning: Angle HA   CT   HA   at entry 16 supercedes entry 1\n"
              " CHARMM.FFM line 47 gives again the types of line 32, the later entry is used\n");
  }
}

// A dihedral entry given twice (in either direction) with the same multiplicity would
// count its term twice: refused, naming both lines.
TEST_F(Bonded, DihedralGivenTwiceIsRefused) {
  ScratchFF ff(st);
  // The types are in reverse order compared with entry 1, yet count as the same dihedral. The new
  // line becomes entry 5, at 51 + 4 = 55.
  ff.insert_before("CHARMM.FFM", "X    CT   N    X", "HO   OH   CT   HA      0.334   3.0     0.0");
  s.install(st);
  EXPECT_EQ(stops([&] { read_all(); }),
            "\n\n Error in CHARMM.FFM at line 55 : dihedral HA CT OH HO given again with the same multiplicity "
            "(line 51), must stop \n\n\n");
  // Another multiplicity is a further term of the same torsion.
  ScratchFF ff2(st);
  // ff2 holds the fixture's file without the line added to ff, which would be refused again.
  // Multiplicity 1 beside the 3 of entry 1 fills the second slot.
  ff2.insert_before("CHARMM.FFM", "X    CT   N    X", "HO   OH   CT   HA      0.100   1.0     0.0");
  s.install(st);
  out.str("");
  read_all();
  EXPECT_EQ(slots(torsion_of(2, 1, 5, 6)), (std::array<int, 3>{1, 5, 0}));
  EXPECT_EQ(out.str(), "");
}

// An improper's three terms (harmonic, Gaussian pair, sine power) come from three
// specific lines of the same four types; the harmonic one is given with multiplicity 0
// (stored as 2) and may stand beside a line with multiplicity 2. Only a line repeating
// a multiplicity as written is the same entry given twice.
TEST_F(Bonded, ImproperWithSeveralTermsEach) {
  {
    ScratchFF ff(st);
    // The six lines become entries 7 to 12, ahead of the wildcards, which are then not taken. Two
    // of them name their types in reverse order and still join the same improper.
    for (const char* l : {"C    CT   N    O      10.000   0.0     0.0", "O    N    CT   C       0.300   4.0    20.0",
                          "C    CT   N    O       0.500   2.0     0.0", "N    C    CT   H       8.000   0.0     0.0",
                          "N    C    CT   H       0.200   4.0    10.0", "H    CT   C    N       0.700   2.0     0.0"})
      ff.insert_before("CHARMM.FFM", "C    X    X    O", l);
    s.install(st);
    read_all();
    const int i1 = st.ntor(1) + 1, i2 = st.ntor(1) + 2;
    EXPECT_EQ(slots(i1), (std::array<int, 3>{7, 8, 9}));
    EXPECT_EQ(slots(i2), (std::array<int, 3>{10, 11, 12}));
    EXPECT_DOUBLE_EQ(st.vtor(2, 7), 2.0);
    EXPECT_DOUBLE_EQ(st.vtor(2, 8), 4.0);
    EXPECT_DOUBLE_EQ(st.vtor(3, 8), 20.0 * pir);
    EXPECT_DOUBLE_EQ(st.vtor(2, 9), 2.0);
    // An improper constant is stored as written, where a dihedral one is halved.
    EXPECT_DOUBLE_EQ(st.vtor(1, 12), 0.7);
    EXPECT_EQ(out.str(), "");
  }
  {
    ScratchFF ff(st);
    // Both lines have multiplicity 0 as written, so the second is a repeat, although its types are
    // reversed and its constant differs.
    for (const char* l : {"C    CT   N    O      10.000   0.0     0.0", "O    N    CT   C       5.000   0.0     0.0"})
      ff.insert_before("CHARMM.FFM", "C    X    X    O", l);
    s.install(st);
    out.str("");
    EXPECT_EQ(stops([&] { read_all(); }),
              "\n\n Error in CHARMM.FFM at line 65 : improper C CT N O given again with the same multiplicity "
              "(line 64), must stop \n\n\n");
  }
}

TEST_F(Bonded, UndefinedBondsAndAngles) {
  {
    ScratchFF ff(st);
    // The line is present but its stretch constant is zero, which readkb treats like a missing
    // entry.
    ff.replace("CHARMM.FFM", "CT   OH", "CT   OH        0.000    1.410");
    s.install(st);
    quendar::CharmmFrame unit;
    EXPECT_EQ(stops([&] { quendar::readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, unit, false); }),
              "Stretch non defini : CT  -OH  " "    " "    1" "  " "    5\n"
              " No entry for these bonds in the section BONDS of " + ff.path("CHARMM.FFM") + "\n");
  }
  {
    ScratchFF ff(st);
    ff.remove("CHARMM.FFM", "CT   OH   HO");
    s.install(st);
    quendar::CharmmFrame unit;
    // Called outside stops because it must succeed: the bonds are complete here, and readkt needs
    // the frame that readkb has advanced.
    quendar::readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, unit, false);
    EXPECT_EQ(stops([&] { quendar::readkt(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.top, t.ff, t.ff, unit, false); }),
              " Atomes n.  :         1-        5-        6-\n"
              " Bending ND : CT  -OH  -HO  -\n"
              " No entry for these angles in the section ANGLES of " + ff.path("CHARMM.FFM") + "\n");
  }
}

TEST_F(Bonded, DummyAtomsKeepTheNullEntry) {
  // The added atom has atomic number 0. Its bond and angle have no line in the file, yet they get
  // entry 0 without the stop that real atoms cause.
  const int x = s.add({98, "XD", 0});
  s.bonds.push_back({5, x});
  s.install(st);
  read_all();
  EXPECT_EQ(bond_entry(5, x), 0);
  EXPECT_EQ(st.ntangle(angle_of(1, 5, x)), 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Bonded, LinearAngleAtTcO) {
  for (const double angle : {180.0, 179.9}) {
    ScratchFF ff(st);
    ff.insert_before("CHARMM.FFM", "OT   HT", "OX   TcO     500.000    1.700");
    ff.insert_before("CHARMM.FFM", "OT   HT", "     Tc=O");
    ff.insert_before("CHARMM.FFM", "HT   OT   HT", "OX   TcO  OX      80.000   " + std::to_string(angle));
    // This t hides the fixture's t inside the loop only. read_all is a member function and still
    // uses the fixture's.
    Structure t;
    const int a = t.add({40, "OX", 8}), c = t.add({41, "TcO", 43}), b = t.add({40, "OX", 8});
    t.bonds = {{a, c}, {c, b}};
    t.install(st);
    read_all();
    const auto& p = st;
    if (angle == 180.0) {
      // For exactly 180 degrees the angle a-c-b is stored as c-a-b, with an end atom as apex. In a
      // straight line the angle at a between c and b is 0, hence theta0 = 0. At 179.9 the apex
      // stays at c.
      EXPECT_EQ(p.mangle(1, 1), c);
      EXPECT_EQ(p.mangle(2, 1), a);
      EXPECT_EQ(p.theta0(p.ntangle(1)), 0.0);
    } else {
      EXPECT_EQ(p.mangle(2, 1), c);
      EXPECT_NEAR(p.theta0(p.ntangle(1)), 179.9 * pir, 1e-15);
    }
  }
}

TEST_F(Bonded, AlchemicalWaterTakesTheModelGeometry) {
  Structure w;
  const int o = w.add({10, "OT", 8}), h1 = w.add({21, "HT", 1}), h2 = w.add({21, "HT", 1});
  w.bonds = {{o, h1}, {o, h2}};
  w.install(st);
  // The water settings must be in place before read_all, since the readers put the model's
  // geometry into the water entries: 12 for the OT-HT bond and 16 for the HT-OT-HT angle.
  st.calch = true;
  st.cmodlh = "tip3p";
  st.st2 = 450.0;
  read_all();
  EXPECT_DOUBLE_EQ(st.r0(12), 0.9572);
  EXPECT_DOUBLE_EQ(st.ckbond(12), 450.0);  // tip3p leaves the stretch constant
  EXPECT_DOUBLE_EQ(st.theta0(16), 104.52 * pir);
  EXPECT_DOUBLE_EQ(st.ckang(16), 500.0);
}

TEST_F(Bonded, TorsionEntriesInFileOrder) {
  ScratchFF ff(st);
  // Two specific entries before the wildcard: both terms, the wildcard unused.
  ff.insert_before("CHARMM.FFM", "X    CT   C    X", "HA   CT   C    O       0.200   3.0     0.0");
  // Each insertion goes directly before the wildcard, so the lines keep the order of the calls:
  // entries 2 and 3, with the wildcard moved to 4.
  ff.insert_before("CHARMM.FFM", "X    CT   C    X", "HA   CT   C    O       0.500   1.0   180.0");
  s.install(st);
  read_all();
  EXPECT_EQ(slots(torsion_of(8, 7, 11, 12)), (std::array<int, 3>{2, 3, 0}));
  // Half of the 0.200 in the file; the next constant is half of 0.500.
  EXPECT_DOUBLE_EQ(st.vtor(1, 2), 0.1);
  EXPECT_DOUBLE_EQ(st.vtor(1, 3), 0.25);
  EXPECT_DOUBLE_EQ(st.vtor(3, 3), quendar::constants::pi);
  // The other torsion of that bond keeps the wildcard.
  EXPECT_EQ(slots(torsion_of(8, 7, 11, 13)), (std::array<int, 3>{4, 0, 0}));
}

TEST_F(Bonded, PhaseCheckCoversEveryTorsion) {
  {
    ScratchFF ff(st);
    ff.replace("CHARMM.FFM", "HA   CT   OH   HO", "HA   CT   OH   HO      0.334   3.0    90.0");
    s.install(st);
    const std::string l = " warning readvt : invalid torsional phase : HA   CT   OH   HO  \n";
    // Methanol has three H-C-O-H torsions. Each gives its own line before the run stops, so the
    // stop does not come at the first bad phase.
    EXPECT_EQ(stops([&] { read_all(); }), l + l + l);
  }
  {
    ScratchFF ff(st);
    ff.replace("CHARMM.FFM", "HA   CT   OH   HO", "HA   CT   OH   HO      0.334   3.0    90.0");
    // With a second term of another multiplicity beside it, the 90 degree entry is accepted
    // without a message.
    ff.insert_before("CHARMM.FFM", "X    CT   C    X", "HA   CT   OH   HO      0.100   1.0   270.0");
    s.install(st);
    out.str("");
    read_all();
    EXPECT_EQ(out.str(), "");
  }
  {
    // Only one torsion, the last of the list, with a bad phase.
    ScratchFF ff(st);
    // The phase is checked even though the constant is zero. Replacing the wildcard also leaves
    // C-N-CT-HA without an entry, so the message is searched for the one text rather than compared
    // whole.
    ff.replace("CHARMM.FFM", "X    CT   N    X", "HA   CT   N    H       0.000   3.0    45.0");
    s.install(st);
    // The H-N-CT-HA torsions close the list of proper torsions.
    const std::string msg = stops([&] { read_all(); });
    EXPECT_NE(msg.find("invalid torsional phase : H    N    CT   HA"), std::string::npos) << msg;
  }
}

TEST_F(Bonded, TorsionsWithoutParametersAreReported) {
  ScratchFF ff(st);
  ff.remove("CHARMM.FFM", "X    CT   N    X");
  s.install(st);
  read_all();
  // One warning per type quadruple, with its number of torsions and the file.
  const std::string where = " torsion(s) of these types taken as zero: no entry in the section DIHEDRALS of " +
                            ff.path("CHARMM.FFM") + "\n";
  // Missing dihedral parameters only warn, unlike missing bonds or angles. The count of 3 comes
  // from the three hydrogens of the methyl group on N.
  const std::string a = " warning readvt : no parameters for the dihedral angle : C    N    CT   HA  \n";
  const std::string b = " warning readvt : no parameters for the dihedral angle : H    N    CT   HA  \n";
  EXPECT_EQ(out.str(), a + "   3" + where + b + "   3" + where);
}

TEST_F(Bonded, TorsionOverflows) {
  {
    ScratchFF ff(st);
    // CT-C-N-CT already has the wildcard 3 and the specific entry 4. The first of these lines
    // takes the last slot and the next one finds none.
    for (const char* n : {"2.0", "3.0", "4.0"})
      ff.insert_before("CHARMM.FFM", "X    CT   N    X", std::string("CT   C    N    CT      1.600   ") + n + "     0.0");
    s.install(st);
    EXPECT_EQ(stops([&] { read_all(); }),
              "\n\n error readvt : too many parameters for dihedral angles : CT   C    N    CT   must stop\n\n\n");
  }
  {
    ScratchFF ff(st);
    // The specific line now follows the wildcard C X X O. An improper wildcard stands alone, so
    // even one further term is too many.
    ff.insert_before("CHARMM.FFM", "N    X    X    H", "C    CT   N    O       5.000   2.0     0.0");
    s.install(st);
    EXPECT_EQ(stops([&] { read_all(); }),
              "\n\n error readvt : too many parameters for the improper angle : C    CT   N    O    must stop         20\n\n\n");
  }
  {
    // A second wildcard replaces the first one's entry.
    ScratchFF ff(st);
    // The same wildcard in reverse order, inserted as entry 9, takes the place of entry 7 instead
    // of adding a term.
    ff.insert_before("CHARMM.FFM", "N    X    X    H", "O    X    X    C       7.000   2.0     0.0");
    s.install(st);
    read_all();
    EXPECT_EQ(slots(st.ntor(1) + 1), (std::array<int, 3>{9, 0, 0}));
  }
}

TEST_F(Bonded, FileWithoutImproperList) {
  ScratchFF ff(st);
  // Without the title of the improper list only the six dihedral entries are read. The impropers
  // keep empty slots, with no warning.
  ff.remove("CHARMM.FFM", "# LISTE DES PARAMETRES");
  s.install(st);
  read_all();
  EXPECT_EQ(st.ntvmax, 6);
  EXPECT_EQ(slots(st.ntor(1) + 1), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(out.str(), "");
}

TEST_F(Bonded, MalformedEntries) {
  struct Case {
    std::string head, line, message;
  };
  const std::vector<Case> cases = {
      {"CT   HA", "CT   HA      340.000",
       "\n\n Error in CHARMM.FFM at line 5 : 4 words expected, 3 found, must stop \n\n\n"},
      {"HA   CT   OH  ", "HA   CT   OH      50.000",
       "\n\n Error in CHARMM.FFM at line 33 : 5 words expected, 4 found, must stop \n\n\n"},
      {"X    CT   C    X", "X    CT   C    X       0.000   2.0",
       "\n\n Error in CHARMM.FFM at line 52 : 7 words expected, 6 found, must stop \n\n\n"},
      {"N    X    X    H", "N    X    X    H       1.000   2.0",
       "\n\n Error in CHARMM.FFM at line 66 : 7 words expected, 6 found, must stop \n\n\n"},
      {"BONDS", "BOND", "\n\n Error in CHARMM.FFM at line 67 : title BONDS not found, must stop \n\n\n"},
      // A value no bonded term has: its energy would not fit the listing.
      {"OH   HO", "OH   HO      553.000    99999999999",
       "\n\n Error in CHARMM.FFM at line 9 : value 1.000E+11 outside -1E4..1E4, must stop \n\n\n"},
  };
  for (const Case& c : cases) {
    ScratchFF ff(st);
    // One line is exchanged for one line, so the line numbers in the messages are those of the
    // fixture's file.
    ff.replace("CHARMM.FFM", c.head, c.line);
    s.install(st);
    EXPECT_EQ(stops([&] { read_all(); }), c.message) << c.line;
  }
}

}  // namespace
}  // namespace fft
