// Local solvent density around residues on a four-residue chain (ALA, GLY, SER, ASP)
// with pseudo-particle centres placed by hand: the selection file and its default,
// the dihedral slots, the sums of one frame against the constructed geometry, the
// alpha-carbon frame under rigid motion and its axis matching, and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/local_density.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"
#include "support/text_lines.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::vector<std::string> lines(const std::string& s) { return test::lines_with(s, ""); }
using test::numbers_from;

constexpr double deg = M_PI / 180.0;

class LocalDensityTest : public ::testing::Test {
 protected:
  struct A {
    const char* res;
    const char* name;
  };
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_density_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    nom3 = (dir / "chain").string();
    io::set_listing(&listing);
    const std::vector<std::vector<A>> residues = {
        {{" ALA", " N  "}, {" ALA", " CA "}, {" ALA", " CB "}},
        {{" GLY", " N  "}, {" GLY", " CA "}},
        {{" SER", " N  "}, {" SER", " CA "}, {" SER", " CB "}, {" SER", " OG "}},
        {{" ASP", " N  "}, {" ASP", " CA "}, {" ASP", " CB "}, {" ASP", " CG "}, {" ASP", " OD1"}}};
    int32_t n = 0;
    for (const auto& r : residues) n += int32_t(r.size());
    const int32_t extra = 9;
    st.nato = n;
    st.natc = st.ntot_part = n + extra;
    const int32_t nc = st.natc;
    st.apdb.allocate(Range(0, nc));
    st.resn.allocate(Range(0, nc));
    st.segn.allocate(Range(0, nc));
    st.resid.allocate(Range(0, nc));
    st.neq2.allocate(Range(0, nc + 1));
    st.cmatom.allocate(Range(0, nc));
    int32_t i = 0;
    for (size_t r = 0; r < residues.size(); ++r)
      for (const A& a : residues[r]) {
        ++i;
        st.apdb(i) = a.name, st.resn(i) = a.res, st.segn(i) = "PROT", st.resid(i) = int32_t(r) + 1;
        st.neq2(i) = 100 + i;
        st.cmatom(i) = 12.0 + i;  // unequal masses: a centre of mass that is not the centroid
      }
    for (int32_t j = n + 1; j <= nc; ++j) st.apdb(j) = " W  ", st.resn(j) = " WAT", st.segn(j) = "SOLV";
    // Torsions at the alpha carbons: SER chi1, ASP chi1, ASP chi2 written backwards,
    // and one that is no side-chain dihedral.
    const int32_t tors[4][4] = {{6, 7, 8, 9}, {10, 11, 12, 13}, {14, 13, 12, 11}, {1, 2, 3, 6}};
    st.mtor.allocate(Range(4), Range(0, 4));
    top.list_torsion_0.allocate(Range(0, 50), Range(1, n));
    top.list_torsion_0.fill(0);
    for (int32_t t = 1; t <= 4; ++t)
      for (int r = 1; r <= 4; ++r) {
        const int32_t a = tors[t - 1][r - 1];
        st.mtor(r, t) = a;
        top.list_torsion_0(++top.list_torsion_0(0, a), a) = t;
      }
    x.allocate(Range(3 * nc));
    pm.allocate(Range(3 * nc));
    place(150.0, 150.0);
    sopt.rdensw = 4.0;
    sv.surfm1.allocate(Range(n + 1, nc));
    sv.surfm2.allocate(Range(n + 1, nc));
    for (int32_t j = n + 1; j <= nc; ++j) sv.surfm1(j) = 0.5 * (j - n), sv.surfm2(j) = 0.25;
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(dir);
  }
  void set(int32_t i, double px, double py, double pz) { x(3 * i - 2) = px, x(3 * i - 1) = py, x(3 * i) = pz; }
  // Residue bases at non-collinear points; each side chain N, CA, CB with the dihedral
  // N-CA-CB-X set to chi (degrees) for SER's OG and ASP's CG.
  void place(double chi_ser, double chi_asp) {
    const double base[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 8, 0}, {0, 8, 3}};
    const int32_t first[4] = {1, 4, 6, 10};
    for (int r = 0; r < 4; ++r) {
      const double* b = base[r];
      const int32_t a = first[r];
      set(a, b[0], b[1] + 1.5, b[2]);  // N
      set(a + 1, b[0], b[1], b[2]);    // CA
      if (r == 1) continue;
      set(a + 2, b[0] + 1.5, b[1], b[2]);  // CB
      const double chi = r == 2 ? chi_ser : chi_asp;
      if (r >= 2) set(a + 3, b[0] + 1.5, b[1] + 1.5 * std::cos(chi * deg), b[2] + 1.5 * std::sin(chi * deg));
      if (r == 3) set(a + 4, b[0] + 2.5, b[1] + 1.0, b[2] + 2.0);
    }
    // Solvent centres around the ALA alpha carbon (origin): five inside, one exactly at
    // rdensw, three outside; all at least 6 Å from the other alpha carbons.
    const double inside[6][3] = {{1, 1, 1}, {-2, 0.5, 0}, {0, -3, 1}, {0.5, 0.5, -2.5}, {-1, -1, -1}, {0, 0, -4}};
    const double outside[3][3] = {{-4.5, 0, 0}, {0, -5, 0}, {-3, -3, -3}};
    for (int k = 0; k < 6; ++k) set(st.nato + 1 + k, inside[k][0], inside[k][1], inside[k][2]);
    for (int k = 0; k < 3; ++k) set(st.nato + 7 + k, outside[k][0], outside[k][1], outside[k][2]);
    for (int32_t j = st.nato + 1; j <= st.natc; ++j) pm(3 * j - 2) = 0.01 * (j - st.nato), pm(3 * j) = 0.02;
    pm(3 * 2 - 1) = 0.3;  // ALA CA's own dipole
  }
  void def(const std::string& text) { std::ofstream(nom3 + ".def") << text; }
  void frame(LocalDensity& ld) {
    dlocal(mopt, en, st, sopt, sv, ld.frame, ld.maxlres, ld.mdims, ld.num_chi, x, pm, ld.ndensw, ld.chi_resid,
           ld.densp);
  }
  std::vector<int32_t> columns(const LocalDensity& ld) {
    std::vector<int32_t> v;
    for (int32_t j = 1; j <= ld.maxlres; ++j) v.push_back(ld.ndensw(j));
    return v;
  }

  fs::path dir;
  std::string nom3;
  std::ostringstream listing;
  StructureState st;
  Topology top;
  SolventAnalysisOptions sopt;
  SolventState sv;
  MacroOptions mopt;
  EnergyState en;
  Array<double, 1> x, pm;
};

// Selections by file and by default; dihedral slots only from the alpha carbon of
// the column's own residue.
TEST_F(LocalDensityTest, SelectionsSelectWhatTheyName) {
  struct Case {
    const char* file;  // nullptr: no file
    std::vector<int32_t> atoms;
    std::vector<std::array<int32_t, 2>> chi;
  } const cases[] = {
      {nullptr, {2, 5, 7, 11}, {{0, 0}, {0, 0}, {1, 0}, {2, 3}}},  // glycine and alanine: no dihedral
      {"# comment only\n#\n", {2, 5, 7, 11}, {{0, 0}, {0, 0}, {1, 0}, {2, 3}}},
      {"ALA CA\n", {2}, {{0, 0}}},
      {"ALA  CA  more words\n", {2}, {{0, 0}}},
      {"ALAA CA\n", {}, {}},  // a four-character residue name matches nothing
      {"SER CA\n\nSER CA\n", {7, 7}, {{1, 0}, {1, 0}}},
      {"ASP CG\nASP N\n", {10, 13}, {{2, 3}, {0, 0}}},  // ASP's N, selected before its CA, gets them
      {"ALA CB\nSER CB\n", {3, 8}, {{0, 0}, {0, 0}}},   // SER's CA follows ALA's CB: no column of its residue
      {"SER OG\n", {9}, {{0, 0}}},
      {"CA\n", {2, 5, 7, 11}, {{0, 0}, {0, 0}, {1, 0}, {2, 3}}},  // a line of one word gives no entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    fs::remove(nom3 + ".def");
    if (c.file) def(c.file);
    listing.str("");
    const LocalDensity ld = density_setup(6, st, top, nom3);
    EXPECT_EQ(columns(ld), c.atoms);
    std::vector<std::array<int32_t, 2>> chi;
    for (int32_t j = 1; j <= ld.maxlres; ++j) chi.push_back({ld.chi_resid(1, j), ld.chi_resid(2, j)});
    EXPECT_EQ(chi, c.chi);
    const auto l = lines(listing.str());
    int listed = 0;
    for (const auto& s : l) listed += s.rfind(" - ", 0) == 0;
    EXPECT_EQ(listed, int(c.atoms.size()));
    EXPECT_NE(listing.str().find("List of atom selected to perform the solvent local density analysis :"),
              std::string::npos);
    if (!c.atoms.empty()) {
      const int32_t a = c.atoms[0];
      const std::string want = " - " + std::string(7, ' ') + std::to_string(100 + a) + " PROT " + st.resn(a) + " " +
                               st.apdb(a);
      EXPECT_NE(std::find(l.begin(), l.end(), want), l.end()) << listing.str();
    }
  }
}

TEST_F(LocalDensityTest, SelectionFileLongerThanItsRoomIsRefused) {
  std::string text = "# thirty-one entries\n";
  for (int k = 0; k < 31; ++k) text += "ALA CA\n";
  def(text);
  EXPECT_THROW(density_setup(6, st, top, nom3), run_stopped);
  const std::string out = listing.str();
  EXPECT_NE(out.find(nom3 + ".def line 32"), std::string::npos) << out;
  EXPECT_NE(out.find("more than 30 selection lines"), std::string::npos) << out;
  // Thirty are accepted.
  text = "";
  for (int k = 0; k < 30; ++k) text += "ALA CA\n";
  def(text);
  EXPECT_EQ(density_setup(6, st, top, nom3).maxlres, 30);
}

// One frame: the shell of the ALA alpha carbon against the constructed centres, the
// glycine's empty shell, the dihedrals (ASP folded), and the density of the report.
TEST_F(LocalDensityTest, OneFrameSumsAndDensity) {
  LocalDensity ld = density_setup(6, st, top, nom3);
  ASSERT_EQ(ld.maxlres, 4);
  const StructureBox before = st;
  frame(ld);
  // ALA: six centres (one exactly at rdensw), the nearest at sqrt(3) Å.
  double psum = 0.0, s1 = 0.0;
  for (int k = 1; k <= 6; ++k) {
    psum += std::hypot(0.01 * k, 0.02);
    s1 += 0.5 * k;
  }
  // Sums of a few terms of order 1: 1e-14 is far above their rounding.
  EXPECT_EQ(ld.densp(9, 1), 6.0);
  EXPECT_EQ(ld.densp(10, 1), 36.0);
  EXPECT_NEAR(ld.densp(1, 1), psum, 1e-14);
  EXPECT_NEAR(ld.densp(2, 1), psum * psum, 1e-14);
  EXPECT_NEAR(ld.densp(3, 1), s1, 1e-14);
  EXPECT_NEAR(ld.densp(5, 1), 6 * 0.25, 1e-14);
  EXPECT_NEAR(ld.densp(7, 1), std::sqrt(3.0), 1e-14);
  EXPECT_NEAR(ld.densp(11, 1), 0.3, 1e-15);
  EXPECT_NEAR(ld.densp(12, 1), 0.09, 1e-15);
  // GLY: no centre within rdensw.
  for (int r : {1, 2, 3, 4, 5, 6, 9, 10}) EXPECT_EQ(ld.densp(r, 2), 0.0) << r;
  EXPECT_EQ(ld.densp(7, 2), 4.0);
  EXPECT_EQ(ld.densp(8, 2), 16.0);
  // Dihedrals: SER 150 degrees as it is; ASP 150 folds to 30; the unset slots add
  // nothing. acos near its ends loses digits: 1e-7 rad.
  EXPECT_NEAR(ld.densp(13, 3), 150 * deg, 1e-7);
  EXPECT_EQ(ld.densp(15, 3), 0.0);
  EXPECT_NEAR(ld.densp(13, 4), 30 * deg, 1e-7);
  EXPECT_EQ(ld.densp(13, 1), 0.0);
  // The structure's own frame is left as it was.
  EXPECT_EQ(st.xg1, before.xg1);
  EXPECT_EQ(st.ux, before.ux);
  EXPECT_EQ(st.vy, before.vy);

  density_report(st, sopt, ld, x, Array<double, 1>{}, Array<double, 1>{}, 1, nom3);
  const auto den = lines(slurp(nom3 + ".den"));
  ASSERT_EQ(den.size(), 2u + 4u + 2u + 4u);
  EXPECT_EQ(den[0], "# mean values ");
  EXPECT_EQ(den[6], "# root mean square deviations ");
  EXPECT_EQ(den[2].substr(0, 18), "  PROT   ALA     1");
  const auto ala = numbers_from(den[2], 18), gly = numbers_from(den[3], 18);
  ASSERT_EQ(ala.size(), 13u);
  // density = 3 n / (4 pi rdensw^3), printed f8.5.
  EXPECT_NEAR(ala[0], 3.0 * 6 / (4 * M_PI * 64.0), 5e-6);
  EXPECT_NEAR(ala[1], std::sqrt(3.0), 5e-4);
  EXPECT_NEAR(ala[2], 4.8 * psum / 6, 5e-4);
  EXPECT_NEAR(ala[3], 4.8 * 0.3, 5e-4);
  EXPECT_EQ(ala[6], 0.0);  // no RMS analysis: rmsf and rmsdi 0
  EXPECT_EQ(ala[7], 0.0);
  EXPECT_EQ(gly[0], 0.0);
  EXPECT_EQ(gly[1], 4.0);
  EXPECT_EQ(gly[2], 0.0);
  EXPECT_EQ(gly[4], 0.0);
  EXPECT_NEAR(numbers_from(den[4], 18)[8], 150.0, 5e-4);
  EXPECT_NEAR(numbers_from(den[5], 18)[8], 30.0, 5e-4);
  // One frame: every deviation 0.
  for (size_t l = 8; l < den.size(); ++l)
    for (double v : numbers_from(den[l], 12)) EXPECT_EQ(v, 0.0) << den[l];
}

// ASP folds an angle beyond 90 degrees only; the other residues keep theirs.
TEST_F(LocalDensityTest, AspartateDihedralsFold) {
  const struct {
    double chi;
    double ser, asp;
  } cases[] = {{150, 150, 30}, {90, 90, 90}, {60, 60, 60}, {179, 179, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chi);
    place(c.chi, c.chi);
    LocalDensity ld = density_setup(6, st, top, nom3);
    frame(ld);
    // acos loses digits near 0 and pi: 1e-7 rad.
    EXPECT_NEAR(ld.densp(13, 3), c.ser * deg, 1e-7);
    EXPECT_NEAR(ld.densp(13, 4), c.asp * deg, 1e-7);
  }
}

// The body-frame position of an atom does not change when the whole structure moves
// rigidly by small steps; a reversed or swapped axis of the previous frame is
// followed.
TEST_F(LocalDensityTest, BodyFrameFollowsRigidMotion) {
  LocalDensity ld = density_setup(6, st, top, nom3);
  ASSERT_EQ(ld.frame.nlocal, 4);
  std::vector<std::array<double, 3>> seen;
  Array<double, 1> x0 = x;
  for (int f = 0; f < 5; ++f) {
    // Turn by 4 degrees per frame about (1, 2, 2)/3 and shift.
    const double th = 4.0 * f * deg, c = std::cos(th), s = std::sin(th);
    const double k[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    for (int32_t i = 1; i <= st.natc; ++i) {
      const double* r = &x0(3 * i - 2);
      const double kr = k[0] * r[0] + k[1] * r[1] + k[2] * r[2];
      const double kx[3] = {k[1] * r[2] - k[2] * r[1], k[2] * r[0] - k[0] * r[2], k[0] * r[1] - k[1] * r[0]};
      for (int q = 0; q < 3; ++q)
        x(3 * i - 2 + q) = r[q] * c + kx[q] * s + k[q] * kr * (1 - c) + (q == 0 ? 2.0 * f : -1.0 * f);
    }
    const std::array<double, 3> prev = {ld.densp(17, 3), ld.densp(18, 3), ld.densp(19, 3)};
    frame(ld);
    seen.push_back({ld.densp(17, 3) - prev[0], ld.densp(18, 3) - prev[1], ld.densp(19, 3) - prev[2]});
  }
  // Coordinates of order 10 Å through a 3 x 3 eigen-solver: 1e-9 Å is far above its
  // round-off and far below any change of axis.
  for (size_t f = 1; f < seen.size(); ++f)
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(seen[f][size_t(q)], seen[0][size_t(q)], 1e-9) << f;
  // The position is the atom's offset from the mass centre, in whatever orientation.
  const double r2 = seen[0][0] * seen[0][0] + seen[0][1] * seen[0][1] + seen[0][2] * seen[0][2];
  EXPECT_GT(r2, 1.0);

  // The previous axes with v reversed, then with u and v swapped: the same frame comes
  // back matched to them.
  const Axes a = ld.frame.axes;
  Axes reversed = a, swapped = a;
  for (int q = 0; q < 3; ++q) reversed[1][size_t(q)] = -a[1][size_t(q)];
  swapped[0] = a[1], swapped[1] = a[0];
  for (const Axes& want : {reversed, swapped}) {
    ld.frame.ux_old = want;
    frame(ld);
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) EXPECT_NEAR(ld.frame.axes[size_t(r)][size_t(q)], want[size_t(r)][size_t(q)], 1e-12);
  }
}

// Constant quantities over frames give deviations of 0 (never NaN) even when rounding
// puts the mean square below the squared mean; rmsf and rmsdi from the RMS sums.
TEST_F(LocalDensityTest, ConstantQuantitiesReportZeroSpreads) {
  def("ALA CA\n");
  LocalDensity ld = density_setup(6, st, top, nom3);
  ASSERT_EQ(ld.maxlres, 1);
  // Three frames of 0.1 in every quantity, each with its square.
  const int32_t pairs[11][2] = {{1, 2},   {3, 4},   {5, 6},   {7, 8},   {9, 10},  {11, 12},
                                {13, 14}, {15, 16}, {17, 20}, {18, 21}, {19, 22}};
  for (int f = 0; f < 3; ++f)
    for (const auto& pq : pairs) {
      ld.densp(pq[0], 1) += 0.1;
      ld.densp(pq[1], 1) += 0.1 * 0.1;
    }
  // Sums that make the mean square fall just below the squared mean.
  ld.densp(9, 1) = 3 * 0.7, ld.densp(10, 1) = 3 * 0.49 - 1e-15;
  Array<double, 1> xave(Range(2 * 3 * st.nato));
  for (int64_t c = 4; c <= 6; ++c) xave(2 * (c - 1) + 1) = 0.1, xave(2 * (c - 1) + 2) = 0.01 - 1e-17;
  st.carms.allocate(Range(st.nato));
  st.carms(2) = 1;
  Array<double, 1> xirms(Range(3));
  xirms(1) = 1.0, xirms(2) = 2.0, xirms(3) = 2.0;
  density_report(st, sopt, ld, x, xave, xirms, 3, nom3);
  const std::string text = slurp(nom3 + ".den");
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  const auto den = lines(text);
  ASSERT_EQ(den.size(), 6u);
  const auto mean = numbers_from(den[2], 18);
  EXPECT_EQ(mean[6], 0.0);                                                  // rmsf of a still atom
  EXPECT_NEAR(mean[7], std::sqrt(0.81 + 1.9 * 1.9 * 2), 5e-4);              // rmsdi from the reference
  for (double v : numbers_from(den[5], 12)) EXPECT_EQ(v, 0.0) << den[5];
}

// Columns whose atom or torsion numbers are unset or out of range are passed over:
// nothing is read or written for them.
TEST_F(LocalDensityTest, UnsetItemsAreNeverIndices) {
  LocalDensity ld = density_setup(6, st, top, nom3);
  ASSERT_EQ(ld.maxlres, 4);
  ld.ndensw(1) = 0;              // no atom
  ld.ndensw(2) = st.natc + 5;    // past the centres
  ld.chi_resid(1, 3) = 999;      // past the torsion table
  ld.chi_resid(2, 3) = -1;
  frame(ld);
  for (int32_t r = 1; r <= ld.mdims; ++r) {
    EXPECT_EQ(ld.densp(r, 1), 0.0);
    EXPECT_EQ(ld.densp(r, 2), 0.0);
  }
  EXPECT_EQ(ld.densp(13, 3), 0.0);
  EXPECT_EQ(ld.densp(15, 3), 0.0);
  EXPECT_EQ(ld.densp(7, 3), 4.0);  // the rest of the column is filled
}

// Nothing selected: the body frame is still kept, the report holds its headers.
TEST_F(LocalDensityTest, EmptySelection) {
  def("TRP CA\n");
  LocalDensity ld = density_setup(6, st, top, nom3);
  EXPECT_EQ(ld.maxlres, 0);
  frame(ld);
  EXPECT_TRUE(ld.frame.valid);
  density_report(st, sopt, ld, x, Array<double, 1>{}, Array<double, 1>{}, 1, nom3);
  EXPECT_EQ(lines(slurp(nom3 + ".den")).size(), 4u);
}

}  // namespace
}  // namespace quendar
