// Extract mode: the readers copy the entries that the structure uses.
#include "ff_fixture.hpp"
#include "forcefield/bonded_params.hpp"
#include "forcefield/hbond_params.hpp"

namespace fft {
namespace {

// The loop copies each line, leaving the input as it is. On a blank or empty line find_last_not_of
// gives npos, npos + 1 wraps to 0 and everything is erased.
std::vector<std::string> trimmed(const std::vector<std::string>& v) {
  std::vector<std::string> r;
  for (std::string l : v) {
    l.erase(l.find_last_not_of(' ') + 1);
    r.push_back(l);
  }
  return r;
}

class Extract : public FFTest {
 protected:
  void SetUp() override {
    // ff is built before SetUp runs, so this call points nomff back at the shared data directory.
    // The scratch copy serves as the current directory, where the tests look for the _red files.
    FFTest::SetUp();
    cwd = std::filesystem::current_path();
    std::filesystem::current_path(ff.path());
    s.water();
    s.methanol();
    s.install(st);
  }
  void TearDown() override {
    // Must happen before the destructor of ff deletes the directory being left.
    std::filesystem::current_path(cwd);
    FFTest::TearDown();
  }
  ScratchFF ff{st};
  Structure s;
  std::filesystem::path cwd;
};

// The readers run in section order on one unit. Methanol has three HA-CT-HA angles, yet the entry
// is expected once. Water appears only under ANGLES because its O-H bonds are not in the bond
// list.
TEST_F(Extract, CharmmKeepsTheEntriesInUse) {
  quendar::CharmmFrame unit;
  quendar::readkb(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.ff, t.ff, unit, true);
  quendar::readkt(t.fopt, t.eopt, t.copt, t.aopt, t.st, t.top, t.ff, t.ff, unit, true);
  quendar::readvt(t.aopt, t.st, t.top, t.ff, unit, true);
  const std::vector<std::string> v = trimmed(ff.lines("CHARMM_red.FFM"));
  const std::vector<std::string> want = {
      "Bonded parameters of the test force field: methanol, N-methylacetamide, acetate,",
      "ammonium, water. Bonds: k (kcal/mol/A^2), r0 (A); angles: k (kcal/mol/rad^2),",
      "theta0 (deg); torsions: K, n, phase (deg).",
      "BONDS",
      "CT   HA      340.000    1.090",
      "     methyl C-H",
      "CT   OH      320.000    1.410",
      "     methanol C-O",
      "OH   HO      553.000    0.945",
      "     hydroxyl O-H",
      "",
      "ANGLES",
      "HA   CT   HA      35.500   109.500",
      "HA   CT   OH      50.000   109.500",
      "CT   OH   HO      55.000   108.500",
      "HT   OT   HT      55.000   104.520",
      "",
      "DIHEDRALS",
      "HA   CT   OH   HO      0.334   3.0     0.0",
      "",
      "IMPROPER AND SPECIAL PARAMETER",
      "# special parameters: four type numbers and values (not read by the bonded readers)",
      "# LISTE DES PARAMETRES IMPROPRES ET SPECIALS",
      "",
  };
  EXPECT_EQ(v, want);
}

TEST_F(Extract, LiahKeepsThePairsOfPresentTypes) {
  quendar::readlh(t.fopt, t.eopt, t.copt, t.grp, t.st, t.ff, true);
  const std::vector<std::string> v = trimmed(ff.lines("LIAH_red.FFM"));
  const std::vector<std::string> file = trimmed(ff.lines("LIAH.FFM"));
  // Fatal on mismatch, since the checks below index up to v[20]: 15 head lines, five pair lines
  // and the end mark.
  ASSERT_EQ(v.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(v.begin(), v.begin() + 15),
            std::vector<std::string>(file.begin(), file.begin() + 15));
  EXPECT_EQ(v[15], file[15]);  // (10, 10)
  EXPECT_EQ(v[18], file[18]);  // (10, 3)
  EXPECT_EQ(v[19], file[24]);  // (6, 6)
  EXPECT_EQ(v[20], "#end of file#");
}

TEST_F(Extract, MetCopiesEveryRecordOnce) {
  st.nlh_sf = 1;
  quendar::readtc(t.fopt, t.grp, t.ff, true);
  // Comparing whole files makes a lost, repeated or moved record fail.
  EXPECT_EQ(trimmed(ff.lines("MET_red.FFM")), trimmed(ff.lines("MET.FFM")));
}

}  // namespace
}  // namespace fft
