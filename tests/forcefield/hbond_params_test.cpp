/*
 * These tests check how the LIAH.FFM, MET.FFM and ST.FFM parameter files end up in the shared
 * state st, and that polylh joins its target curve smoothly. A test builds a Structure, installs
 * it in st, runs a reader and then compares st, the listing text in out, or the message that
 * stops() returns when a read is refused. ScratchFF lets a test edit the parameter files first.
 * Order matters between readers: readlh and readtc both write numpar, so readtc can refuse a pair
 * that readlh has already defined.
 */
#include "forcefield/hbond_params.hpp"

#include <cmath>

#include "ff_fixture.hpp"
#include "forcefield/stretch_torsion.hpp"
#include "input/parameter_file.hpp"
#include "state/constants.hpp"

namespace fft {
namespace {

using quendar::constants::pi;
using quendar::polylh;
using quendar::readlh;
using quendar::readtc;

// Water goes in before methanol, so atoms 1 to 3 and group 1 are the water, and atom 4 is the
// first atom of methanol. The charge checks depend on this numbering.
class LiahFile : public FFTest {
 protected:
  void SetUp() override {
    FFTest::SetUp();
    s.water(-0.8, 0.4);
    s.methanol();
    s.install(st);
  }
  Structure s;
};

TEST_F(LiahFile, FixtureConstantsAndSets) {
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  const auto& p = st;
  EXPECT_EQ(p.modele_lh, 1);
  EXPECT_DOUBLE_EQ(p.rte, 0.9572);
  // Angles are written in degrees in the file and kept in radians: 104.52 becomes about 1.8242.
  EXPECT_DOUBLE_EQ(p.thetae, 104.52 * pi / 180.0);
  EXPECT_DOUBLE_EQ(p.st2, 529.6);
  EXPECT_DOUBLE_EQ(p.st3, -400.0);
  EXPECT_DOUBLE_EQ(p.sb, 10.0);
  EXPECT_DOUBLE_EQ(p.sb1, 37.95);
  EXPECT_DOUBLE_EQ(p.sb2, -5.0);
  EXPECT_DOUBLE_EQ(p.rpolh, 6.25);
  EXPECT_DOUBLE_EQ(p.rpolhm, 5.75);
  // This is the square of rpolh, 6.25 x 6.25, so the two must change together. The inner limit
  // rpolhm lies 0.5 below rpolh.
  EXPECT_DOUBLE_EQ(p.rpolh2, 39.0625);
  EXPECT_DOUBLE_EQ(p.max_molh_dist, 1.5);
  // Set numbers are the line numbers of the parameter section.
  EXPECT_EQ(p.numpar(10, 10), 1);
  EXPECT_EQ(p.numpar(3, 10), 3);
  EXPECT_EQ(p.numpar(3, 11), 3);   // copy of a pair with water
  EXPECT_EQ(p.numpar(12, 11), 6);
  EXPECT_EQ(p.numpar(10, 12), 5);
  EXPECT_EQ(p.numpar(6, 6), 0);    // a line that defines no set
  // Like-type set after the closing line (line 11) for a type that only meets water.
  EXPECT_EQ(p.numpar(12, 12), 12);
  // The set stored in column 12 has slot 13 filled while slot 1 stays zero, which tells it apart
  // from a full set such as number 1.
  EXPECT_DOUBLE_EQ(p.parlh(13, 12), -2.0);
  EXPECT_EQ(p.parlh(1, 12), 0.0);
  // Set 1 slots.
  EXPECT_DOUBLE_EQ(p.parlh(1, 1), -6.0);
  EXPECT_DOUBLE_EQ(p.parlh(2, 1), 2.8);
  EXPECT_DOUBLE_EQ(p.parlh(3, 1), -10.0);
  // 20 degrees is stored as about 0.349 rad, the unit polylh also takes for its angle.
  EXPECT_DOUBLE_EQ(p.parlh(4, 1), 20.0 * pi / 180.0);
  EXPECT_DOUBLE_EQ(p.parlh(5, 1), -20.0);
  EXPECT_DOUBLE_EQ(p.parlh(10, 1), -10.0);  // grt 0 stands for g0
  // Slot 10 holds a negative reciprocal: 0.12 gives -1 / 0.12, about -8.33, ready to multiply a
  // squared angle in an exponential.
  EXPECT_DOUBLE_EQ(p.parlh(10, 3), -1.0 / 0.12);
  EXPECT_DOUBLE_EQ(p.parlh(13, 1), -2.0);
  EXPECT_DOUBLE_EQ(p.parlh(21, 1), 1.0);
  // Repulsion cut-off: sqrt(8 ln10 / 2) + 2.8 = 5.835 below rpolh.
  EXPECT_NEAR(p.parlh(18, 1), std::sqrt(8.0 * std::log(10.0) / 2.0) + 2.8, 1e-12);
  // The switch starts 0.5 before the cut-off: 5.835 - 0.5 = 5.335 for set 1.
  EXPECT_NEAR(p.parlh(19, 1), p.parlh(18, 1) - 0.5, 1e-12);
  // vrep 0.5, rref 2: sqrt(36.84) + 2 = 8.07 exceeds rpolh, so 6.25 and 5.75.
  EXPECT_DOUBLE_EQ(p.parlh(18, 5), 6.25);
  EXPECT_DOUBLE_EQ(p.parlh(19, 5), 5.75);
  EXPECT_DOUBLE_EQ(p.parlh(20, 5), -0.5);
  // The (6, 6) line writes its cut-off slots in column 0 only.
  EXPECT_NEAR(p.parlh(18, 0), std::sqrt(8.0 * std::log(10.0) / 2.0) + 2.5, 1e-12);
  EXPECT_EQ(p.parlh(1, 0), 0.0);
  // hovik water: charges of the water group scaled by 0.975.
  EXPECT_DOUBLE_EQ(p.qq(1), -0.8 * 0.975);
  // The two charge arrays are scaled in opposite directions, 0.975 for qq and 2 - 0.975 = 1.025
  // for qe. Atom 1 gets qq = -0.78 and atom 2 gets qe = 0.41.
  EXPECT_DOUBLE_EQ(p.qe(2), 0.4 * 1.025);
  // The group value follows the 1.025 factor, 1.2 becoming 1.23, while the methanol group keeps
  // its 0.3.
  EXPECT_DOUBLE_EQ(p.agroup(1), 1.2 * 1.025);
  EXPECT_DOUBLE_EQ(p.agroup(2), 0.3);
  EXPECT_DOUBLE_EQ(p.qq(4), 0.1);  // not a water
}

// With the three labelled lines turned into '#' lines the read must still succeed, and rpolh and
// cdip_wat come out at the same 6.25 and 0.975 as in the first test. The header line selects the
// model, and the constraint setup gives st2 = 2000 and sb = 500 in place of 529.6 and 10.
TEST_F(LiahFile, OptionalLinesHeaderAndConstraints) {
  ScratchFF ff(st);
  ff.replace("LIAH.FFM", "rpolh", "# default cut-off");
  ff.replace("LIAH.FFM", "cdip_wat", "# default scale");
  ff.replace("LIAH.FFM", "prec_vec", "# default precision");
  ff.replace("LIAH.FFM", "# Hydrogen-bond model", "# model      :exponent");
  st.cwork = "opt";
  // Must follow the change of cwork and come before the read, so that the state depending on the
  // work type agrees with "opt".
  set_work_types(st);
  st.crattle = true;
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  EXPECT_EQ(st.modele_lh, 2);
  EXPECT_DOUBLE_EQ(st.rpolh, 6.25);
  EXPECT_DOUBLE_EQ(st.cdip_wat, 0.975);
  EXPECT_DOUBLE_EQ(st.st2, 2000.0);
  EXPECT_DOUBLE_EQ(st.sb, 500.0);
  // The model word is case-sensitive: "exponent" gives model 2, while "Exponent" is not recognised
  // and gives model 1.
  ff.replace("LIAH.FFM", "# model      :exponent", "# model      :Exponent");
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  EXPECT_EQ(st.modele_lh, 1);
}

// An explicit water model changes the outcome only when there is more than one water. With one
// water, rpol1 = 9 is ignored and the charge is still scaled, -0.8 x 0.975 = -0.78. With two,
// rpolh takes rpol1, its square becomes 81 and the scale becomes 1.
TEST_F(LiahFile, ExplicitWaterModels) {
  st.cmodtp = true;
  st.rpol1 = 9.0;
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);  // one water group: the file's scale
  EXPECT_DOUBLE_EQ(st.rpolh, 6.25);
  EXPECT_DOUBLE_EQ(st.qq(1), -0.78);
  EXPECT_EQ(st.max_molh_dist, 0.0);
  // The new structure is installed over the first one, so atom 4 is now the first atom of the
  // second water and no longer belongs to methanol.
  Structure two;
  two.water(-0.8, 0.4);
  two.water(-0.8, 0.4);
  two.install(st);
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  EXPECT_DOUBLE_EQ(st.rpolh, 9.0);
  EXPECT_DOUBLE_EQ(st.rpolh2, 81.0);
  EXPECT_DOUBLE_EQ(st.cdip_wat, 1.0);
  EXPECT_DOUBLE_EQ(st.qq(4), -0.8);
}

TEST_F(LiahFile, DuplicatesAndMalformedLines) {
  // Fifteen values. With the two atom types in front they make the 17 words a parameter line
  // needs, which is why the line "10 3 2.80 5.50" is reported with 4.
  const std::string row = "   2.80   5.50   0.10  20.00   0.05   0.10   0.10   0.20   0.10   1.00   0.00   2.00   1.00   0.00   1.00";
  struct Case {
    std::string line, message;
  };
  const std::vector<Case> cases = {
      {"  10    3" + row,
       "\n\n Error, parameter LIAH.FFM for types  10-  3 already defined, must stop\n\n\n"},
      {"  10    3   2.80   5.50",
       "\n\n Error in LIAH.FFM at line 24 : 17 words expected, 4 found, must stop \n\n\n"},
      {" 250    3" + row,
       "\n\n Error in LIAH.FFM at line 24 : atom type 250 outside 1-200, must stop \n\n\n"},
      {"  10    5   2.80   5.50   0.10  90.00   0.05   0.10   0.10   0.20   0.10   1.00   0.00   2.00   1.00   0.00   1.00",
       "\n\n Error in LIAH.FFM at line 24 : reference angle t1 of 90 degrees, must stop \n\n\n"},
  };
  // A fresh ScratchFF per case keeps the inserted lines from piling up; otherwise the expected
  // line number 24 would shift and the first bad line would stop the later cases too.
  for (const Case& c : cases) {
    ScratchFF ff(st);
    ff.insert_before("LIAH.FFM", "# a pair that defines", c.line);
    EXPECT_EQ(stops([&] { readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false); }), c.message) << c.line;
  }
  // Pairs with type 11 second may come twice: the later wins.
  ScratchFF ff(st);
  ff.insert_before("LIAH.FFM", "# a pair that defines", "   5   11" + row);
  ff.insert_before("LIAH.FFM", "# a pair that defines", "   5   11" + row);
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  EXPECT_EQ(st.numpar(5, 11), 10);  // lines 9 and 10 of the section
}

// The set number is the section line number, so comment lines use up numbers as well. The end of
// the file also takes one, and the test checks both sides of the limit: 199 is accepted and 200 is
// refused.
TEST_F(LiahFile, SectionLongerThanTheTableStops) {
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("LIAH.FFM");
  v.resize(16);  // the first parameter line is line 1 of the section
  for (int k = 0; k < 198; ++k) v.push_back("# filler");
  ff.write("LIAH.FFM", v);
  // The end of the file would take number 200.
  EXPECT_EQ(stops([&] { readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false); }),
            "\n\n Erreur readlh : depassement MAXTYP \n\n\n");
  // One filler fewer: 1 + 197 = 198 lines, so the end of the file gets 199 and the read passes.
  v.resize(16 + 197);
  ff.write("LIAH.FFM", v);
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);  // the end of the file takes number 199
}

TEST_F(LiahFile, EndOfFileInTheConstants) {
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("LIAH.FFM");
  v.resize(8);
  ff.write("LIAH.FFM", v);
  EXPECT_EQ(stops([&] { readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false); }),
            "\n\n Erreur readlh : lecture fichier LIAH.FFM \n\n\n");
}

// P(th) = dlh0 + dlh3 x^3 + dlh4 x^4 + dlh5 x^5 against the double Gaussian G at th0:
// value, first and second derivatives of G by central differences (step 1e-4 rad,
// error O(h^2) ~ 1e-8 relative, so 1e-6 of the scale of G'' is a safe bound).
TEST(Polylh, JoinsTheDoubleGaussianAndIsFlatAtRightAngle) {
  const double half = pi / 2.0;
  // 90 degrees is left out because th0 would equal half. Then x is 0, the three power terms vanish
  // and no coefficients can match the Gaussian there, which is why readlh refuses a reference
  // angle of 90. Values on both sides of it are tried, so x takes both signs.
  for (const double t1 : {10.0, 20.0, 35.0, 60.0, 80.0, 100.0, 150.0}) {
    for (const double width : {0.05, 0.2, 1.0}) {
      // The same negative reciprocal as in the parameter slots: a width of 0.05 gives g = -20.
      const double g = -1.0 / width, th0 = t1 * pi / 180.0;
      double d0, d3, d4, d5;
      polylh(g, th0, d0, d3, d4, d5);
      auto G = [&](double t) {
        // The second term is the mirror image centred at -th0. It makes G even in t, and it still
        // counts at small angles with large widths, so polylh has to include it when it matches
        // value and slope.
        return std::exp(g * (t - th0) * (t - th0)) + std::exp(g * (t + th0) * (t + th0));
      };
      auto P = [&](double t) {
        // Powers are taken from the right angle. With no x or x^2 term, value d0, zero slope and
        // zero curvature at half follow from the form itself, leaving d0, d3, d4 and d5 to meet
        // the conditions at th0.
        const double x = t - half;
        return d0 + d3 * x * x * x + d4 * x * x * x * x + d5 * x * x * x * x * x;
      };
      const double h = 1e-4;
      auto d1 = [&](auto f, double t) { return (f(t + h) - f(t - h)) / (2 * h); };
      auto d2 = [&](auto f, double t) { return (f(t + h) - 2 * f(t) + f(t - h)) / (h * h); };
      // The floor of 1 keeps the tolerances from shrinking to nothing when G'' is small. For width
      // 0.05 and t1 = 60 the mirror term is negligible, G'' is about 2g = -40, and the slope
      // tolerance becomes 4e-5.
      const double scale = std::max(1.0, std::abs(d2(G, th0)));
      EXPECT_NEAR(P(th0), G(th0), 1e-12) << t1 << " " << width;
      EXPECT_NEAR(d1(P, th0), d1(G, th0), 1e-6 * scale) << t1 << " " << width;
      EXPECT_NEAR(d2(P, th0), d2(G, th0), 1e-5 * scale) << t1 << " " << width;
      EXPECT_DOUBLE_EQ(P(half), d0);
      // A tolerance is needed although the true slope is zero: the central difference of d3 x^3 at
      // x = 0 leaves d3 h^2, that is 1e-8 x d3.
      EXPECT_NEAR(d1(P, half), 0.0, 1e-7 * scale);
      EXPECT_NEAR(d2(P, half), 0.0, 1e-5 * scale);
    }
  }
}

class MetFile : public FFTest {
 protected:
  void SetUp() override {
    FFTest::SetUp();
    s.water();
    s.sodium();
    s.install(st);
    // readtc opens MET.FFM when nlh_sf and nioxy differ, here 1 against 0. Making them equal skips
    // the file.
    st.nlh_sf = 1;  // one charge-transfer site
    st.nioxy = 0;
  }
  Structure s;
};

TEST_F(MetFile, FixtureSets) {
  readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
  readtc(t.fopt, t.grp, t.ff, false);
  const auto& p = st;
  // These numbers count the MET.FFM entries and point into partc. The pair (10, 10) of LIAH.FFM
  // also has number 1, but that one points into parlh.
  EXPECT_EQ(p.numpar(30, 10), 1);
  EXPECT_EQ(p.numpar(30, 19), 2);
  EXPECT_DOUBLE_EQ(p.partc(1, 1), -12.0);
  // Stored values are prepared for the energy formula while the listing below shows the input
  // form: 0.35 is kept as -1 / 0.35, and the printed 12.0 and 0.2 are kept as -12.0 and -0.2.
  EXPECT_DOUBLE_EQ(p.partc(2, 1), -1.0 / 0.35);
  EXPECT_DOUBLE_EQ(p.partc(3, 1), 6.0);
  EXPECT_DOUBLE_EQ(p.partc(4, 1), 0.5);
  EXPECT_DOUBLE_EQ(p.partc(5, 1), 2.5);
  EXPECT_DOUBLE_EQ(p.partc(6, 1), 3.5);
  EXPECT_DOUBLE_EQ(p.partc(7, 1), 0.5);
  EXPECT_DOUBLE_EQ(p.partc(8, 1), 6.5);
  EXPECT_DOUBLE_EQ(p.partc(9, 1), 0.1);
  EXPECT_DOUBLE_EQ(p.partc(10, 1), 3.0);
  EXPECT_DOUBLE_EQ(p.partc(11, 1), -0.2);
  EXPECT_DOUBLE_EQ(p.partc(12, 1), -2.0);
  EXPECT_DOUBLE_EQ(p.partc(13, 1), 0.02);
  // coop = 0: the switch range is 2 to 3 whatever was read; no correction block.
  EXPECT_DOUBLE_EQ(p.partc(5, 2), 2.0);
  EXPECT_DOUBLE_EQ(p.partc(6, 2), 3.0);
  EXPECT_EQ(p.partc(4, 2), 0.0);
  EXPECT_EQ(p.partc(12, 2), 0.0);
  // The overall cut-offs equal those of the pair 30-10, 6.0 and 6.5, which are larger than the 5.5
  // and 6.0 of the pair 30-19.
  EXPECT_DOUBLE_EQ(p.rltc, 6.0);
  EXPECT_DOUBLE_EQ(p.rltcm, 6.5);
  const std::string dashes(33, '-');
  EXPECT_EQ(out.str(),
            dashes + " enertc parameters" + dashes + "\n" +
                "    30  10        6.0000     6.5000    12.0000     0.3500     0.5000     0.1000"
                "     0.0200     0.0000     0.2000     3.0000     0.5000     0.5000\n"
                "    30  19        5.5000     6.0000    10.0000     0.3000     0.0000     0.0000"
                "     0.0000     0.0000     0.0000     0.0000     0.0000     0.0000\n"
                "         \n");
}

TEST_F(MetFile, NotOpenedWithoutChargeTransferSites) {
  ScratchFF ff(st);
  // With the file gone, any attempt to open it would show up as a stop or a message, so the empty
  // listing proves that it was not tried.
  std::filesystem::remove(ff.path() + "/MET.FFM");
  st.nlh_sf = st.nioxy;
  // A leftover from an earlier run: the early return must still clear the cut-off, or the old 3.0
  // would survive.
  st.rltc = 3.0;
  readtc(t.fopt, t.grp, t.ff, false);
  EXPECT_EQ(st.rltc, 0.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(MetFile, EntryRules) {
  ScratchFF ff(st);
  // A ligand line alone, then an entry whose first cut-off is 0 (skipped with the rest
  // of its cation block), and beta = 0.
  ff.write("MET.FFM",
           "# test\n"
           "Cation type = 30\n"
           "Type of the ligand atom bound to the cation : 12\n"
           "Type of the ligand atom bound to the cation : 19\n"
           "Parameters of the exponential\n"
           "alpha = 2.0\n"
           "beta = 0.0\n"
           "Cation type = 31\n"
           "Type of the ligand atom bound to the cation : 10\n"
           "Global cutoff distances\n"
           "rc1 = 0.0\n"
           "rc2 = 6.5\n"
           "Parameters of the exponential\n"
           "Cation type = 30\n"
           "Type of the ligand atom bound to the cation : 21\n"
           "End of file\n");
  readtc(t.fopt, t.grp, t.ff, false);
  const auto& p = st;
  EXPECT_EQ(p.numpar(30, 12), 1);
  EXPECT_EQ(p.numpar(30, 19), 2);
  // The entry with rc1 = 0 gets no set and uses up no number, so the next accepted pair, 30-21, is
  // number 3.
  EXPECT_EQ(p.numpar(31, 10), 0);
  EXPECT_EQ(p.numpar(30, 21), 3);
  // This is -2^52, the negative reciprocal of the double-precision epsilon 2^-52. A beta of 0 is
  // replaced by that epsilon, which avoids a division by zero.
  EXPECT_DOUBLE_EQ(p.partc(2, 2), -4503599627370496.0);
  EXPECT_EQ(p.partc(3, 3), 0.0);
  const std::string text = out.str();
  EXPECT_NE(text.find("\n Cut off distance in MET.FFM for cation type   31, set to zero, not accounted \n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n\n No cation type found in MET.FFM \n\n\n"), std::string::npos);
}

TEST_F(MetFile, Refusals) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"Cation type = 30\nType of the ligand atom bound to the cation : 10\n"
       "Cooperativity parameters\ncoop first = 0.5\ncoop second order = 0.1\n"
       "coop third order = 0.0\ncoop fourth order = 0.0\nrange rmin/rmax = 5.0 4.0\nEnd of file\n",
       "\n\n Error in readtc : rmin > rmax , must stop, type :  30  10\n\n\n"},
      // A pair that LIAH.FFM already defines.
      {"Cation type = 10\nType of the ligand atom bound to the cation : 10\nEnd of file\n",
       "\n\n Error in readtc : parameters already assigned for types :   10    10\n\n\n"},
      {"Cation type = 300\n", "\n\n Error in MET.FFM at line 2 : atom type 300 outside 1-200, must stop \n\n\n"},
      // Values too large for any parameter of the term (and for the printed tables).
      {"Cation type = 30\nType of the ligand atom bound to the cation : 10\nGlobal cutoff distances\n"
       "rc1 = 6.0\nrc2 = 2147483648\nEnd of file\n",
       "\n\n Error in MET.FFM at line 6 : value 2.147E+09 outside -1E4..1E4, must stop \n\n\n"},
      {"Cation type = 30\nType of the ligand atom bound to the cation : 10\n"
       "Cooperativity parameters\ncoop first = 0.5\ncoop second order = 0.1\n"
       "coop third order = 0.0\ncoop fourth order = -2147483648\nrange rmin/rmax = 2.5 3.5\nEnd of file\n",
       "\n\n Error in MET.FFM at line 8 : value -2.147E+09 outside -1E4..1E4, must stop \n\n\n"},
      // Entries cut by the end of the file, before their End of file line.
      {"Cation type = 30\n", " : end of file inside the entry of cation type 30, must stop \n\n\n"},
      {"Cation type = 30\nType of the ligand atom bound to the cation : 12\nGlobal cutoff distances\n"
       "rc1 = 4.0\nrc2 = 6.5\n",
       " : end of file inside the entry of cation type 30, must stop \n\n\n"},
  };
  for (const Case& c : cases) {
    ScratchFF ff(st);
    ff.write("MET.FFM", "# test\n" + c.text);
    // Has to run before readtc, since the "already assigned" case needs the pair 10-10 that
    // LIAH.FFM puts in numpar.
    readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, false);
    const std::string msg = stops([&] { readtc(t.fopt, t.grp, t.ff, false); });
    // A search, not an equality: the cases cut off inside an entry give just the end of their
    // message, and other text comes before it.
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
  }
}

TEST_F(MetFile, TooManySets) {
  ScratchFF ff(st);
  std::string text = "# test\n";
  // The 201 pairs are all different, so the duplicate check cannot stop the read first: t = 100
  // gives 1-100, t = 101 gives 2-1 and t = 201 gives 3-1. The types also stay inside 1-200.
  for (int t = 1; t <= 201; ++t)
    text += "Cation type = " + std::to_string(1 + (t - 1) / 100) + "\n" +
            "Type of the ligand atom bound to the cation : " + std::to_string(1 + (t - 1) % 100) + "\n";
  ff.write("MET.FFM", text + "End of file\n");
  const std::string msg = stops([&] { readtc(t.fopt, t.grp, t.ff, false); });
  EXPECT_NE(msg.find("\n\n Error in readtc : maximum size of partc exceeded \n\n\n"), std::string::npos);
}

class StretchTorsion : public FFTest {};

TEST_F(StretchTorsion, CouplingsOfMethanol) {
  Structure s;
  s.methanol();
  s.install(st);
  st.csttor = true;
  quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff);
  const auto& p = st;
  // An ASSERT, because the loop below reads entries 1 to 3 and would check meaningless ones if
  // fewer were found.
  ASSERT_EQ(p.nsttor, 3);  // the three H-C-O-H torsions, forward
  for (int k = 1; k <= 3; ++k) {
    const int j = p.msttor(1, k);
    EXPECT_EQ(p.chtype(p.mtor(1, j)), "HA  ");
    EXPECT_EQ(p.msttor(2, k), 5);  // the O-H bond
    // The three couplings share column 1 of kst, so the constants are stored once per parameter
    // line and not once per torsion.
    EXPECT_EQ(p.msttor(3, k), 1);
  }
  EXPECT_DOUBLE_EQ(p.kst(1, 1), 1.2345);
  EXPECT_DOUBLE_EQ(p.kst(2, 1), 0.5);
  EXPECT_TRUE(p.csttor);
}

// The switch is set on beforehand, so the false at the end must come from defst finding no
// coupling in this molecule.
TEST_F(StretchTorsion, NoCouplingSwitchesTheTermOff) {
  Structure s;
  s.nma();
  s.install(st);
  st.csttor = true;
  quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff);
  EXPECT_EQ(st.nsttor, 0);
  EXPECT_FALSE(st.csttor);
}

// Four methanols with three couplings each give 12, above the ten that fit. The later cases keep
// this structure but fail with a message about the file, which shows that ST.FFM is read and
// checked before the couplings are counted.
TEST_F(StretchTorsion, Limits) {
  Structure s;
  s.methanol();
  s.methanol();
  s.methanol();
  s.methanol();
  s.install(st);
  {
    // Twelve couplings exceed the table of ten.
    EXPECT_EQ(stops([&] { quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff); }),
              "\n\n Erreur defst : more than 10 stretch-torsion couplings -->    12\n\n\n");
  }
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("ST.FFM");
  // The 19 extra rows bring the count of parameter lines to 21, past the limit. The made-up types
  // do not matter, since the stop comes before any matching.
  for (int k = 0; k < 19; ++k) v.push_back("      XX   YY      1    1   0.0000   0.0000");
  v.push_back("");
  ff.write("ST.FFM", v);
  EXPECT_EQ(stops([&] { quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff); }),
            "\n\n Erreur defst : augmenter MAXST -->    21\n\n\n");
  // Drops the extra rows again so that the count is within the limit and the read gets as far as
  // the unreadable number 1.23x5.
  v.resize(3);
  v.push_back("      HA   CT      8    1   1.23x5   0.5000");
  ff.write("ST.FFM", v);
  EXPECT_EQ(stops([&] { quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff); }), "\n\n Erreur defst \n\n\n");
}

TEST_F(StretchTorsion, UnbondedCouplingIsSkipped) {
  Structure s;
  s.nma();
  s.install(st);
  ScratchFF ff(st);
  // The improper C-CT-N-O read forwards couples its atoms 4 and 3, O and N, which are
  // not bonded.
  ff.write("ST.FFM", "# test\n      C    CT      7    8   1.0000   1.0000\n");
  quendar::defst(t.eopt, t.fopt, t.st, t.top, t.ff);
  // A coupling needs a bond between its two atoms to stretch. Without one the entry is dropped
  // with a warning and the run goes on, unlike the stops above.
  EXPECT_EQ(st.nsttor, 0);
  EXPECT_EQ(out.str(),
            " Warning defst : atoms 6 and 7 of torsion 17 are not bonded, coupling skipped\n");
}

}  // namespace
}  // namespace fft
