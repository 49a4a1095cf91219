// Restraint table from restraint lines, its refusals, and the energy map file.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "builder.hpp"
#include "restraints/restraint_table.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

using Line = std::vector<std::string>;

// Atoms: 1-2-3 nearly straight at 2 (170 degrees), 4 off the line, 5 a hydrogen.
const std::vector<test::AtomSpec> atoms = {
    {{0, 0, 0}, 6, 1, 12.0},  {{1.5, 0, 0}, 6, 1, 12.0},  {{2.977, 0.26, 0}, 6, 1, 12.0},
    {{3.5, 1.2, 0.9}, 7, 1, 14.0}, {{-0.5, -0.9, 0.1}, 1, 2, 1.0}};

// Fixture that turns restraint lines, given as words, into the table held in p. lines() must run
// before setup() or stops(), because both read the words it stores in aftor.
class RestraintTable : public ::testing::Test {
 protected:
  Partage p;
  // Bound to p, hence declared after it. Tests renew p by assignment, so t goes on serving the new
  // contents.
  Themes t{p};
  // Also called by hand in RefusedLines, since assigning a new Partage drops the atoms and the
  // cftor flag set here.
  void SetUp() override {
    test::build(p, atoms, {});
    p.cftor = true;
  }
  // Column k + 1 of aftor holds line k, one word per row from 0: atoms in 0 to 3, the kind letter
  // in 4, numbers from 5 on. Words are padded or cut to 8 characters and omitted fields stay
  // blank, which the set-up takes as not given. A line may have at most 13 words.
  void lines(const std::vector<Line>& ls) {
    p.aftor.allocate(Range(0, 12), Range(static_cast<int64_t>(ls.size())));
    p.aftor.fill(std::string(8, ' '));
    for (size_t k = 0; k < ls.size(); ++k)
      for (size_t f = 0; f < ls[k].size(); ++f) {
        std::string w = ls[k][f];
        w.resize(8, ' ');
        p.aftor(static_cast<int64_t>(f), static_cast<int64_t>(k + 1)) = w;
      }
    p.mctor_init = static_cast<int32_t>(ls.size());
  }
  // Returns the reported values, where element k - 1 belongs to table entry k.
  std::vector<double> setup() { return restraint_setup(t.copt, t.run, t.rt, t.rr, t.st, t.top, t.grp, t.fopt, p.g_x); }
  // Expects the set-up to stop the run and returns what was listed until then, so that callers can
  // look for the message.
  std::string stops() {
    test::Listing l;
    EXPECT_THROW(setup(), run_stopped);
    return l.text();
  }
};

TEST_F(RestraintTable, EntriesReferencesAndReportedValues) {
  lines({{"1", "4", "", "", "F", "2.5"},
         {"1", "4", "", "", "F", "2.5", "1.2"},
         {"1", "2", "3", "", "F", "3.0"},
         {"1", "2", "3", "4", "F", "1.0"},
         {"1", "2", "3", "4", "F", "1.0", "35"},
         {"3", "", "", "", "F", "4.0", "0.5", "", "2", "0.3"},
         {"2", "4", "", "", "R"},
         {"1", "2", "", "", "A", "0.1", "0.2"}});
  const std::vector<double> oloc = setup();
  // The three bounds are cumulative: entries 1 to 6 are F, entry 7 is R and entry 8 is A.
  EXPECT_EQ(p.mctorf, 6);
  EXPECT_EQ(p.mctorr, 7);
  EXPECT_EQ(p.mctora, 8);
  // Centre distance: current value (reported with 4 decimals), or the given one.
  const double r14 = test::dist(p, 1, 4);
  EXPECT_EQ(p.nctor(0, 1), 2);
  // Row 1 of ocmeg is the reference and row 2 the force constant. Here r14 = sqrt(12.25 + 1.44 +
  // 0.81) = 3.80789, stored in full and reported as 3.8079.
  EXPECT_DOUBLE_EQ(p.ocmeg(1, 1), r14);
  EXPECT_DOUBLE_EQ(p.ocmeg(2, 1), 2.5);
  EXPECT_DOUBLE_EQ(oloc[0], std::nearbyint(r14 * 1e4) / 1e4);
  EXPECT_DOUBLE_EQ(p.ocmeg(1, 2), 1.2);
  // An angle above 150 degrees is restrained at its other end: vertex 3.
  EXPECT_EQ(p.nctor(0, 3), 3);
  // The vertex stays in the middle place, so atoms 1, 2, 3 are stored as 1, 3, 2. The angle at
  // atom 3 is about 4.99 degrees, kept in radians and reported as 5.
  EXPECT_EQ(p.nctor(2, 3), 3);
  EXPECT_EQ(p.nctor(3, 3), 2);
  const double* a = test::xyz(p, 1);
  const double* b = test::xyz(p, 2);
  const double* c = test::xyz(p, 3);
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - c[k];
    v[k] = b[k] - c[k];
  }
  const double at3 = std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                               std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                                         (v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  EXPECT_NEAR(p.ocmeg(1, 3), at3, 1e-14);
  EXPECT_EQ(oloc[2], std::nearbyint(at3 * constants::dpir));
  // Torsion 1-2-3-4: unsigned reference, signed whole degrees in the map.
  EXPECT_EQ(p.nctor(0, 4), 4);
  EXPECT_GT(p.ocmeg(1, 4), 0.0);
  // The sign exists only in the reported value, so it is removed before comparing with the stored
  // reference.
  EXPECT_EQ(std::fabs(oloc[3]), std::nearbyint(p.ocmeg(1, 4) * constants::dpir));
  // A given torsion reference is read in degrees, stored in radians and reported in degrees again.
  EXPECT_NEAR(p.ocmeg(1, 5), 35 * constants::pir, 1e-15);
  EXPECT_NEAR(oloc[4], 35.0, 1e-12);
  // Droplet-centre distance of one atom, with its axis weights and reference.
  EXPECT_EQ(p.nctor(0, 6), 1);
  EXPECT_EQ(p.nctor(1, 6), 3);
  // With a single atom, words 6 to 8 are the axis weights and word 9 the reference, whereas a
  // distance has its reference in word 6. The blank second weight becomes 1.
  EXPECT_DOUBLE_EQ(p.axe_cons(1, 6), 0.5);
  EXPECT_DOUBLE_EQ(p.axe_cons(2, 6), 1.0);
  EXPECT_DOUBLE_EQ(p.axe_cons(3, 6), 2.0);
  EXPECT_DOUBLE_EQ(p.ocmeg(1, 6), 0.3);
  EXPECT_EQ(oloc[5], 0.0);
  // Rigid and analysed entries.
  EXPECT_EQ(p.nctor(0, 7), 2);
  // An analysed entry puts its two numbers in rows 2 and 3.
  EXPECT_DOUBLE_EQ(p.ocmeg(2, 8), 0.1);
  EXPECT_DOUBLE_EQ(p.ocmeg(3, 8), 0.2);
  EXPECT_TRUE(p.cftor_shift);
}

TEST_F(RestraintTable, ZeroReferencesLeaveTheRampOff) {
  // The references are written as 0 and not left blank, because a blank one would be replaced by
  // the current value.
  lines({{"1", "4", "", "", "F", "2.5", "0"}, {"1", "2", "3", "", "F", "1", "0"}});
  setup();
  EXPECT_FALSE(p.cftor_shift);
}

TEST_F(RestraintTable, RefusedLines) {
  struct Case {
    Line line;
    const char* message;
  };
  // The molecule has 5 atoms, so atom 9 is too high. An A line needs two numbers, so one is
  // refused like an F line with none. Both torsion cases lie just outside the two ends of the
  // accepted range.
  const std::vector<Case> cases = {
      {{"1", "9", "", "", "F", "1"}, " Erreur vphipsi : atome en contrainte harmonique trop eleve "},
      {{"1", "4", "", "", "F"}, " Erreur vphipsi : constante de contrainte harmonique non precisee "},
      {{"1", "4", "", "", "A", "1"}, " Erreur vphipsi : constante de contrainte harmonique non precisee "},
      {{"-1", "4", "", "", "F", "1"}, " Erreur vphipsi : numero d'atome negatif ligne 1"},
      {{"1", "-4", "3", "", "F", "1"}, " Erreur vphipsi : numero d'atome negatif ligne 1"},
      {{"1", "x4", "", "", "F", "1"}, " Erreur vphipsi : champ illisible ligne 1 : x4"},
      {{"1", "4", "", "", "F", "1.o"}, " Erreur vphipsi : champ illisible ligne 1 : 1.o"},
      {{"1", "2", "3", "4", "F", "1", "-10"}, " Erreur vphipsi : reference de torsion hors de [0,180]"},
      {{"1", "2", "3", "4", "F", "1", "190"}, " Erreur vphipsi : reference de torsion hors de [0,180]"},
      {{"0", "", "", "", "F", "1"},
       " Error vphipsi : not enough element to define a center of mass, must stop "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts from a new state, so nothing left by the previous stopped set-up can
    // influence it.
    p = Partage{};
    SetUp();
    lines({c.line});
    EXPECT_NE(stops().find(c.message), std::string::npos);
  }
  // RATTLE on X-H bonds cannot meet a restrained hydrogen.
  p = Partage{};
  SetUp();
  p.crattle = true;
  lines({{"5", "1", "", "", "F", "1"}});
  EXPECT_NE(stops().find(" Error vphipsi : using rattle and a constrained hydrogen atom, must stop "),
            std::string::npos);
  // A water-centre angle belongs to trajectory analysis.
  p = Partage{};
  SetUp();
  // A leading -1 passes the negative-number check only because three atoms are given; with two
  // atoms the same word is refused as negative.
  lines({{"-1", "2", "3", "", "F", "1"}});
  EXPECT_NE(stops().find(" Error vphipsi : not allowed when not analyzing a trajectory "),
            std::string::npos);
}

TEST_F(RestraintTable, ThousandEntriesAndNoMore) {
  std::vector<Line> ls(1000, Line{"1", "4", "", "", "F", "1", "1.5"});
  lines(ls);
  setup();
  EXPECT_EQ(p.mctorf, 1000);
  ls.push_back(Line{"2", "4", "", "", "F", "1", "1.5"});
  // The same p is used again: a direct set-up reads the lines anew, and the count reaches 1001
  // against the limit of 1000.
  lines(ls);
  const std::string out = stops();
  EXPECT_NE(out.find(" Erreur vphipsi : nombre de contrainte trop grand ,    1001     1000"),
            std::string::npos)
      << out;
}

TEST_F(RestraintTable, BackboneLineExpandsIntoTorsions) {
  for (int32_t i = 1; i <= 5; ++i) p.apdb(i) = "    ";
  p.apdb(1) = " N  ";
  p.apdb(2) = " CA ";
  p.apdb(3) = " CB ";
  p.mtor.allocate(Range(1, 4), Range(0, 2));
  const int32_t t[2][4] = {{1, 2, 3, 4}, {1, 2, 3, 5}};  // the second ends on a hydrogen
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 4; ++r) p.mtor(r + 1, k + 1) = t[k][r];
  p.ntor(1) = 2;
  lines({{"backbone", "", "", "", "F", "2.0"}, {"1", "4", "", "", "F", "3.0"}});
  setup();
  EXPECT_TRUE(p.cbackbone);
  // Two entries remain: torsion 1-2-3-4 and the distance. The torsion ending on hydrogen 5 gets
  // none, so the distance line moves up to entry 2.
  EXPECT_EQ(p.mctorf, 2);
  EXPECT_EQ(p.nctor(0, 1), 4);
  EXPECT_EQ(p.nctor(4, 1), 4);
  EXPECT_DOUBLE_EQ(p.ocmeg(2, 1), 2.0);
  EXPECT_EQ(p.nctor(0, 2), 2);
  EXPECT_DOUBLE_EQ(p.ocmeg(2, 2), 3.0);
  // Later calls for the structure do nothing.
  p.nctor(0, 1) = 9;
  vphipsi(torsion_map_records(Themes(p)), true, true, p.g_x, 0.0);
  EXPECT_EQ(p.nctor(0, 1), 9);
}

TEST_F(RestraintTable, EnergyMapLayout) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quendar_map_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  p.nomrep = dir.string();
  p.nomrep.resize(1024, ' ');
  p.nfile = 2;
  // 9 harmonic entries and 2 analysed ones: 23 values a row, so rows continue on a
  // second line.
  std::vector<Line> ls;
  // References run from 1.0 to 2.0. Their text, such as 1.125000, just fills the 8 characters of a
  // word.
  for (int k = 0; k < 9; ++k) ls.push_back({"1", "4", "", "", "F", "1", std::to_string(1.0 + 0.125 * k)});
  ls.push_back({"1", "2", "", "", "A", "1", "2"});
  ls.push_back({"1", "2", "3", "", "A", "1", "2", "90"});
  lines(ls);
  p.erep = 1.5;
  p.etimp = -2.25;
  // The charges are opposite, so the dipole does not depend on the origin. 0.75 e Å printed as
  // 3.6000 implies a factor of 4.8; 4.8032 would print 3.6024.
  p.qq(1) = 0.5;  // dipole 0.5 e x 1.5 Å = 3.6 D
  p.qq(2) = -0.5;
  // No setup() here: the table is built on the first call. The last argument is the total energy
  // of the row.
  vphipsi(torsion_map_records(Themes(p)), true, true, p.g_x, -10.0);
  p.erep = 2.5;
  vphipsi(torsion_map_records(Themes(p)), true, true, p.g_x, -20.0);
  // With both flags false no row is added, so the file keeps 1 + 2 x 2 = 5 lines.
  vphipsi(torsion_map_records(Themes(p)), false, false, p.g_x, 0.0);
  std::ifstream in(dir / "quendar.map");
  std::vector<std::string> got;
  for (std::string s; std::getline(in, s);) got.push_back(s);
  ASSERT_EQ(got.size(), 5u);
  const std::string head =
      " ksi1 ksi2 ksi3 ksi4 ksi5 ksi6 ksi7 ksi8 ksi9 DE_hovik Erep Eqq Epol Edisp Elh Eitot Ebond "
      "Eang Etor Etimp dipole ";
  // The labels take 114 characters, padded to 120. The two analysed entries have no label although
  // their values are in the rows.
  EXPECT_EQ(got[0], (head + std::string(120, ' ')).substr(0, 120));
  // Row: 9 references, etot, erep, 9 other energies, the dipole in Debye, then the
  // analysed entries, whose field 6 is their reported value (2 Å, 2 degrees).
  std::string row1;
  // One value takes 13 characters, a blank and 12 digits' width, which the offsets below rely on.
  const auto f = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, " %12.4f", v);
    return std::string(b);
  };
  for (int k = 0; k < 9; ++k) row1 += f(1.0 + 0.125 * k);
  row1 += f(-10.0) + f(1.5);
  for (int k = 0; k < 9; ++k) row1 += f(k == 8 ? -2.25 : 0.0);
  EXPECT_EQ(got[1], row1);
  // The first line took 9 + 2 + 9 = 20 values, leaving the dipole and the two analysed entries.
  EXPECT_EQ(got[2], f(3.6) + f(2.0) + f(2.0));
  EXPECT_EQ(got[3].substr(9 * 13, 26), f(-20.0) + f(2.5));
  std::filesystem::remove_all(dir);
}

TEST_F(RestraintTable, LongHeaderIsCutAt120Characters) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quendar_map2_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  p.nomrep = dir.string();
  p.nomrep.resize(1024, ' ');
  // Thirty labels need 9 x 5 + 21 x 6 = 171 characters, so the cut falls among them and no energy
  // label fits.
  std::vector<Line> ls(30, Line{"1", "4", "", "", "F", "1", "1.5"});
  lines(ls);
  vphipsi(torsion_map_records(Themes(p)), true, true, p.g_x, 0.0);
  vphipsi(torsion_map_records(Themes(p)), false, false, p.g_x, 0.0);
  std::ifstream in(dir / "quendar.map");
  std::string head, l1, l2;
  std::getline(in, head);
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(head.size(), 120u);
  EXPECT_EQ(head.substr(0, 11), " ksi1 ksi2 ");
  EXPECT_EQ(head.find("DE_hovik"), std::string::npos);
  // The cut concerns the header alone: the values still fill 20 columns, or 260 characters.
  EXPECT_EQ(l1.size(), 20u * 13);  // 42 values: 20 + 20 + 2
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quendar
