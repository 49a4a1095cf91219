/*
 * These tests check how readrp fills the repulsion tables from REP.FFM, derives the list margins
 * from the box and the cut-off, and refuses incomplete or malformed input. A test adjusts the
 * structure, the state or a scratch copy of the file, installs the structure in st, calls readrp
 * and inspects st or the message caught by stops(). The pair tables are flat arrays addressed
 * through pr(), with -1 marking a pair that has no line. Several tests call readrp more than once
 * on the same state, so a read must not depend on what the previous one left.
 */
#include "forcefield/pair_params.hpp"

#include <cmath>

#include "ff_fixture.hpp"
#include "input/parameter_file.hpp"

namespace fft {
namespace {

using quendar::readrp;

// Flat index of an ordered type pair: pr(1, 3) = 203 and pr(3, 1) = 601. Types run from 1 to 200,
// so pairs do not collide: (1, 200) gives 400 and (2, 1) gives 401.
inline int pr(int i, int j) { return 200 * i + j; }

class Repulsion : public FFTest {
 protected:
  // The structure is built but not installed here, because a test may still add atoms to it or
  // change the state before calling install.
  void SetUp() override {
    FFTest::SetUp();
    s.methanol();
    s.water();
    s.sodium();
  }
  Structure s;
};

TEST_F(Repulsion, FixtureHeaderAndMargins) {
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  const auto& p = st;
  EXPECT_DOUBLE_EQ(p.rpol3, 9.0);
  EXPECT_DOUBLE_EQ(p.rdamp, 8.0);
  EXPECT_DOUBLE_EQ(p.cor_vdw_14, -0.5);
  EXPECT_NEAR(p.cor_elec_14, -276.5876059166667, 1e-12);  // -331.9051271 / 1.2
  EXPECT_DOUBLE_EQ(p.cfact6, 1.0);
  EXPECT_DOUBLE_EQ(p.cor_lj, 1.0);
  EXPECT_EQ(p.n_lj_exp, 12);
  // rdamp = 8: inner margin 0.8, outer 4 x 0.8 + 1.
  EXPECT_DOUBLE_EQ(p.rclh, 0.8);
  EXPECT_DOUBLE_EQ(p.rdom, 4.2);
  EXPECT_DOUBLE_EQ(st.aveg_distance, 0.8);
  // The reciprocal of the distance above: 1 / 0.8 = 1.25.
  EXPECT_DOUBLE_EQ(st.daveg_distance, 1.25);
  EXPECT_FALSE(p.cmloc);
  EXPECT_FALSE(p.dqmet.allocated());
  // An upper bound of 0 means that there are no centres, yet element 0 exists and can be read, so
  // a running total can start from it.
  EXPECT_EQ(p.ncenter_atom_pp.ubound(1), 0);
  EXPECT_EQ(p.ncenter_atom_pp(0), 0);
  EXPECT_EQ(p.rmet_max, 0.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Repulsion, PairTablesAreSymmetricAndComplete) {
  s.install(st);
  st.ntype_dummy = 98;
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  const auto& p = st;
  // The types that have lines with one another in the fixture file. A type added here needs a line
  // with each of the others, or the prefactor check below fails on the -1 mark.
  const std::vector<int> given = {1, 2, 3, 4, 5, 6, 10, 12, 14, 15, 19, 20, 21, 22, 30};
  for (const int i : given)
    for (const int j : given) {
      EXPECT_EQ(p.rvw(pr(i, j)), p.rvw(pr(j, i)));
      EXPECT_EQ(p.coxp(pr(i, j)), p.coxp(pr(j, i)));
      EXPECT_EQ(p.ceps(pr(i, j)), p.ceps(pr(j, i)));
      // Prefactors below 100 are reported as a generic wall, as the value 50 is in a later test,
      // so this also shows that the fixture holds none for these types.
      EXPECT_GT(p.rvw(pr(i, j)), 100.0);
    }
  // Line "1 3": exponent (3.6+3.8)/2, prefactor sqrt(40000*120000), cdet sqrt(400*550).
  EXPECT_DOUBLE_EQ(p.coxp(pr(3, 1)), 3.7);
  // sqrt(40000 x 120000) = sqrt(4.8e9) = 69282.032. The line is given as 1-3 and is read back here
  // as 3-1.
  EXPECT_DOUBLE_EQ(p.rvw(pr(3, 1)), 69282.032);
  // The table keeps the value with its sign reversed: sqrt(400 x 550) = 469.0416 in the file
  // becomes -469.0416.
  EXPECT_DOUBLE_EQ(p.ceps(pr(1, 3)), -469.0416);
  EXPECT_DOUBLE_EQ(p.adamp(pr(1, 3)), 2.0);
  // Dummy pairs carry no repulsion; pairs no line gave stay marked -1.
  EXPECT_EQ(p.rvw(pr(98, 1)), 0.0);
  // The mark has to differ from 0, because 0 is a legal value meaning that the pair has no
  // repulsion.
  EXPECT_EQ(p.rvw(pr(7, 7)), -1.0);
  EXPECT_EQ(p.rvw(pr(100, 100)), -1.0);
}

TEST_F(Repulsion, LineForLikeTypesSetsOneEntry) {
  ScratchFF ff(st);
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  // For like types (i, j) and (j, i) are the same entry, 200 x 5 + 5 = 1005, so the mirrored entry
  // must not be taken for a duplicate.
  EXPECT_EQ(pr(5, 5), 1005);
  EXPECT_DOUBLE_EQ(st.rvw(1005), 40000.0);
}

TEST_F(Repulsion, WaterModelsOtherThanHovikTakeTheWaterPairsOut) {
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_DOUBLE_EQ(st.rvw(pr(10, 10)), 120000.0);
  st.cmodlh = "tip3p";
  st.cmodtp = true;
  // The first read left 120000 for the pair 10-10. This one has to clear the pairs among types 10
  // and 21 in both orders, while the pair of water with type 3 keeps its wall.
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  for (const auto& [i, j] : {std::pair(10, 10), {10, 21}, {21, 10}, {21, 21}})
    EXPECT_EQ(st.rvw(pr(i, j)), 0.0);
  EXPECT_DOUBLE_EQ(st.rvw(pr(10, 3)), 120000.0);
}

TEST_F(Repulsion, ClassicForceFieldScalesEveryExponent) {
  ScratchFF ff(st);
  ff.replace("REP.FFM", "  Prefactor lennard johnes", "  Prefactor lennard johnes            : 0.5");
  st.cffm_classic = true;
  s.install(st);
  st.ntype_dummy = 98;
  // It shows that the factor 0.5 is applied to the whole table and not just to the pairs read: 3.0
  // becomes 1.5, just as the 3.7 of the pair 1-3 becomes 1.85.
  st.coxp(pr(7, 7)) = 3.0;  // an entry no file sets
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_DOUBLE_EQ(st.coxp(pr(1, 3)), 1.85);
  EXPECT_DOUBLE_EQ(st.coxp(pr(7, 7)), 1.5);
  // The classic dummy pair: unit prefactor, no second exponential.
  EXPECT_EQ(st.rvw(pr(98, 1)), 1.0);
  EXPECT_EQ(st.crtor(2, pr(98, 1)), 0.0);
}

TEST_F(Repulsion, LeadingExponentOneSquaresThePrefactor) {
  ScratchFF ff(st);
  ff.insert_before("REP.FFM", "  i-  j", "  Leading Lennard-Jones exponential   : 1");
  ff.replace("REP.FFM", "  1   2", "  1   2   0.5000   3.0   2.0000   0.0000   0.0000  0.0000");
  s.install(st);
  st.calch = true;  // no pair check: the wall below 100 is wanted here
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_EQ(st.n_lj_exp, 1);
  EXPECT_DOUBLE_EQ(st.rvw(pr(1, 2)), 9.0);
  EXPECT_DOUBLE_EQ(st.rvw(pr(2, 1)), 9.0);
  // The other column is changed as well: -331.9051271 x 0.5 x 0.5 = -82.976281775, with 0.5 from
  // the edited line. The prefactor 3.0 is squared to 9.
  EXPECT_NEAR(st.coxp(pr(2, 1)), -82.976281775, 1e-9);
}

TEST_F(Repulsion, OptionLabelsNeedTheirBlankColumns) {
  ScratchFF ff(st);
  // The colon follows the label directly, without the blank columns the reader expects, so the 2.0
  // is not taken and cfact6 stays at 1.
  ff.replace("REP.FFM", "  Prefactor dispersion", "  Prefactor dispersion: 2.0");
  ff.replace("REP.FFM", "  Correction 1-4 vdw", "# Correction 1-4 vdw (1/correction)   : 4.0");
  ff.replace("REP.FFM", "  Correction 1-4 elec", "  Correction 1-4 electrostatique      : 0");
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_DOUBLE_EQ(st.cfact6, 1.0);
  EXPECT_EQ(st.cor_vdw_14, 0.0);  // '#' in column 1: a comment
  // A correction of 0 means no term at all: the result is 0 and not -331.9051271 divided by zero.
  EXPECT_EQ(st.cor_elec_14, 0.0);
}

// The outer margin depends on the smallest box side, the cut-off and the work type. In the first
// case the room is 25 - 12 = 13, so the margin is capped at 5; in the second it is 11 - 10 = 1,
// which is below the cap of 2. The cases with sides 12 and 11.9 lie on either side of the switch
// between the caps 5 and 2. The last two cases give a margin of 1.
TEST_F(Repulsion, ListMargins) {
  struct Case {
    bool cboxs;
    double dlx, dly, dlz, rpol1;
    std::string cwork;
    double rclh, rdom;
  };
  const std::vector<Case> cases = {
      {true, 30, 25, 40, 12, "dyE", 0.5, 5.0},    // min(5, 25 - 12)
      {true, 11, 20, 20, 10, "dyE", 0.5, 1.0},    // min(2, 11 - 10)
      {true, 12, 12, 12, 6, "dyE", 0.5, 5.0},     // 12 - 5 = 7 is not below 7
      {true, 11.9, 12, 12, 6, "dyE", 0.5, 2.0},
      {true, 30, 30, 30, 12, "tra", 0.5, 1.0},
      {false, 0, 0, 0, 12, "sgp", 0.5, 1.0},
  };
  s.install(st);
  for (const Case& c : cases) {
    st.cboxs = c.cboxs;
    st.dlx = c.dlx, st.dly = c.dly, st.dlz = c.dlz;
    st.rpol1 = c.rpol1;
    st.cwork = c.cwork;
    // Must be repeated whenever cwork changes, since readrp would otherwise see the work type of
    // the previous case.
    set_work_types(st);
    readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
    EXPECT_DOUBLE_EQ(st.rclh, c.rclh) << c.dlx;
    EXPECT_DOUBLE_EQ(st.rdom, c.rdom) << c.dlx;
  }
}

TEST_F(Repulsion, BoxSmallerThanTheCutOffIsRefused) {
  s.install(st);
  st.cboxs = true;
  st.dlx = st.dly = st.dlz = 9.0;
  // The side of 9 less the cut-off of 10 leaves -1, the margin printed in the message. A negative
  // margin has to stop the run.
  st.rpol1 = 10.0;
  EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }),
            "\n\n Error in readrp : box smaller than the cut-off, list margin    -1.0000, must stop \n\n\n");
}

TEST_F(Repulsion, MissingPairAndGenericWall) {
  ScratchFF ff(st);
  ff.remove("REP.FFM", "  1   3 ");
  ff.replace("REP.FFM", "  1   2 ", "  1   2   3.7500     50.000   2.0000   109.5445   0.0000  0.0000");
  s.install(st);
  // The generic wall of a pair that has its line; the missing pair framed once, with
  // the first atoms of its two types (no wall warning for it).
  const std::string missing = stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); });
  // The comparison ends before "(atoms " because the atom details after it depend on the structure
  // and are not the subject here.
  EXPECT_EQ(missing.substr(0, missing.find("(atoms ")),
            " Warning mur repulsif generique :   1   2 :  50.0000\n"
            "\n\n Error, repulsion and solvation parameter undefined :   1   3, must stop\n"
            "   no line for the types 1 and 3 in REP.FFM ")
      << missing;
  EXPECT_EQ(missing.substr(missing.size() - 4), ")\n\n\n") << missing;
  // A type without a line in GENERAL.FFM is the cause: one sentence naming its first
  // atom, and none of the pairs it is in.
  st.general_read = true;
  st.general_type.fill(true);
  // Type 3 is the one type without a line. The pair 1-3 is still missing from REP.FFM, but its
  // cause is now the type, so the pair message must give way to the atom message.
  st.general_type(3) = false;
  const std::string untyped = stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); });
  // rfind with position 0 tests that the text starts this way: the wall warning comes first and
  // the atom message follows it.
  EXPECT_EQ(untyped.rfind(" Warning mur repulsif generique :   1   2 :  50.0000\n\n\n Atom ", 0), 0u) << untyped;
  EXPECT_NE(untyped.find(", type 3) on line "), std::string::npos) << untyped;
  EXPECT_NE(untyped.find(" has a type with no line in GENERAL.FFM: add the type there or correct the atom line, "
                         "must stop\n\n\n"),
            std::string::npos)
      << untyped;
  EXPECT_EQ(untyped.find("undefined"), std::string::npos) << untyped;
}

TEST_F(Repulsion, DummyPairsPassTheCheckOnlyWhenGiven) {
  ScratchFF ff(st);
  // The dummy atom must be added before install, since the pair check covers the types present in
  // the structure.
  s.add({98, "XD", 0});
  s.install(st);
  st.ntype_dummy = 98;
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  // Zero passes the check because it differs from the -1 mark.
  EXPECT_EQ(st.rvw(pr(1, 98)), 0.0);
  // With the line gone the second read has to end with the pair marked as missing. This works only
  // if readrp resets the table, or the 0 of the first read would pass.
  ff.remove("REP.FFM", "  1  98");
  const std::string text = stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); });
  EXPECT_EQ(text.substr(0, text.find("(atoms ")),
            "\n\n Error, repulsion and solvation parameter undefined :   1  98, must stop\n"
            "   no line for the types 1 and 98 in REP.FFM ")
      << text;
}

TEST_F(Repulsion, MalformedFiles) {
  struct Case {
    std::string head, line, message;
  };
  const std::vector<Case> cases = {
      {"  3   3 ", "  3   1   3.7  69282.032  2.0  469.0  0.0  0.0",
       " Warning, repulsion parameters for types   3   1  already read\n"
       "\n Error when reading REP.FFM, must stop \n\n"},
      {"  3   3 ", "  3   3   3.8  120000.0  2.0  550.0  0.0",
       "\n\n Error in REP.FFM at line 42 : 8 words expected, 7 found, must stop \n\n\n"},
      {"  3   3 ", "  3 201   3.8  120000.0  2.0  550.0  0.0  0.0",
       "\n\n Error in REP.FFM at line 42 : atom type 201 outside 1-200, must stop \n\n\n"},
      {"  3   3 ", "", "\n\n Error in REP.FFM at line 42 : 8 words expected, 0 found, must stop \n\n\n"},
      {"Damping radius", "Damping radius of the polarization fields (A) : 0.0",
       "\n\n Error in REP.FFM at line 4 : the damping radius rdamp must be positive, must stop \n\n\n"},
      {"Damping radius", "Damping radius of the polarization fields (A)   8.0",
       "\n\n Erreur lecture options subroutine :               readrp must stop \n\n\n"},
  };
  s.install(st);
  for (const Case& c : cases) {
    // Renewed for each case, so that an earlier broken line does not stop the read before the one
    // under test.
    ScratchFF ff(st);
    ff.replace("REP.FFM", c.head, c.line);
    EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }), c.message)
        << c.line;
  }
}

TEST_F(Repulsion, SeparatorMustBeBlank) {
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("REP.FFM");
  // Index 9 is the tenth line, because the vector counts from 0 and the message from 1.
  v[9] = "  --";
  ff.write("REP.FFM", v);
  s.install(st);
  EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }),
            "\n Expecting a blank line at line 10 of REP.FFM, must stop \n\n");
}

TEST_F(Repulsion, DuplicateIsStoredBeforeTheStop) {
  ScratchFF ff(st);
  ff.insert_before("REP.FFM", "  2   2 ", "  3   1   3.0  5000.0  2.0  1.0  0.0  0.0");
  s.install(st);
  // The returned message is ignored on purpose; what counts is the state left behind after the
  // stop.
  stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); });
  // The second value has replaced the 69282.032 of the first line, in the mirrored entry too, so
  // the tables must not be used after a refused read.
  EXPECT_DOUBLE_EQ(st.rvw(pr(1, 3)), 5000.0);
}

}  // namespace
}  // namespace fft
