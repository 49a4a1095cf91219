// The solvent-structure analyses on small hand-made frames: coordination shells of a
// simple cubic lattice, the bins of single pairs, the mean dipole of a bin, the
// permanent dipole of rigid water models, the bins of known angles, the profile
// about a group's long axis, the selections a run refuses, and the radial
// distribution of pseudo-particles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/solvent_structure.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

// The records an analysis reads, for n particles of type 1 (neq the identity).
struct Frame {
  SolventAnalysisOptions sopt;
  FileOptions fopt;
  StructureState st;
  Topology top;
  GroupState grp;
  ListState ls;
  Array<double> x, pm;
  AnalyseBins bins;
  SolventStructure s;

  explicit Frame(int32_t n) {
    st.nato = st.natc = st.natr = st.ntot_part = n;
    st.ntype.allocate(Range(0, n));
    st.matom.allocate(Range(0, n));
    st.cmatom.allocate(Range(0, n));
    st.qq.allocate(Range(0, n));
    st.segn.allocate(Range(0, n));
    st.neq.allocate(Range(0, n + 1));
    for (int32_t i = 0; i <= n; ++i) {
      st.ntype(i) = 1, st.matom(i) = 8, st.cmatom(i) = 16.0, st.segn(i) = "WAT ";
      st.neq(i) = i;
    }
    x.allocate(Range(3 * n));
    pm.allocate(Range(3 * n));
    sopt.nanad.allocate(Range(0, 4));
    sopt.ndistri_ang.allocate(Range(0, 6));
    sopt.nanad.fill(-1);
    sopt.ndistri_ang.fill(-1);
    sopt.canoo = true;
    solvent_setup(bins, s);
  }
  SolventView view() const { return {sopt, fopt, st, top, grp, ls}; }
  void put(int32_t i, double a, double b, double c) { x(3 * i - 2) = a, x(3 * i - 1) = b, x(3 * i) = c; }
  // A periodic cube of edge L with its 27 image shifts.
  void cube(double L) {
    st.cbox = true;
    st.dlx = st.dly = st.dlz = L;
    st.nimag = 27;
    ls.nbsym = 40;
    int32_t n = 0;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c)
          for (int s : {a, b, c}) ls.dsymp(++n) = s * L;
  }
  void items(int32_t v1, int32_t k1, int32_t v2, int32_t k2) {
    sopt.nanad(1) = v1, sopt.nanad(2) = k1, sopt.nanad(3) = v2, sopt.nanad(4) = k2;
  }
  void frame(bool first = true) { anawat(view(), bins, st.cbox, first, x, pm, s, 6); }
};

struct GdiLine {
  double d, g, s, mu;
};
// The header and the lines of a .gdi file.
std::vector<GdiLine> read_gdi(const fs::path& f, std::string& header) {
  std::ifstream in(f);
  std::getline(in, header);
  std::vector<GdiLine> v;
  GdiLine l;
  while (in >> l.d >> l.g >> l.s >> l.mu) v.push_back(l);
  return v;
}

class Solvent : public ::testing::Test {
 protected:
  fs::path tmp;
  void SetUp() override {
    io::reset_units();
    tmp = fs::temp_directory_path() / ("quendar_solvent_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(tmp);
  }
};

// 27 atoms on a 3 Å simple cubic lattice filling a periodic 9 Å cube, every atom a
// centre and a target: the running integral of the .gdi file counts the 6 first,
// 12 second and 8 third neighbours, just above 3, 3·√2 and 3·√3 Å.
TEST_F(Solvent, CubicLatticeCoordinationShells) {
  Frame f(27);
  f.cube(9.0);
  int32_t i = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c) f.put(++i, 3.0 * a + 0.25, 3.0 * b + 0.5, 3.0 * c + 0.125);
  f.items(1, 1, 1, 1);
  // The same frame twice: the integral is per centre and per frame.
  f.frame(true);
  f.frame(false);
  EXPECT_EQ(f.s.natgr, 27);
  const std::string nom3 = (tmp / "lattice").string();
  write_gdi(nom3, f.bins, f.s, 2, 27.0 / 729.0, false);
  std::string header;
  const auto g = read_gdi(nom3 + ".gdi", header);
  ASSERT_EQ(g.size(), 5000u);
  EXPECT_NE(header.find("densite   0.037037 integrant   0.0100"), std::string::npos) << header;
  // Shells at exactly 3, 4.2426 and 5.1962 Å: their half counts sit in the bin of the
  // distance and the next one, the integral is whole from the next line on, and
  // nothing more comes before 6 Å. The integral sums halves of counts over 54
  // centre-frames: 1e-12 is its rounding.
  const struct {
    size_t line;
    double integral;
  } shells[] = {{299, 0.0}, {300, 3.0}, {301, 6.0}, {423, 6.0}, {424, 12.0}, {425, 18.0},
                {518, 18.0}, {519, 22.0}, {520, 26.0}, {599, 26.0}};
  for (const auto& sh : shells) EXPECT_NEAR(g[sh.line - 1].s, sh.integral, 1e-12) << sh.line;
  // g at the first shell: the 6 neighbours as two half counts over the shell volume.
  EXPECT_NEAR(g[299].g, 3.0 / (4.0 * constants::pi * 0.01 * 3.0 * 3.0), 1e-9);
}

// Single pairs in an isolated system: the bins a distance reaches or is dropped
// from, and the .gdi lines of a pair at 2.345 Å.
TEST_F(Solvent, SinglePairBins) {
  const struct {
    double d;
    int32_t bin;  // 0: dropped
  } cases[] = {{2.345, 234}, {0.005, 0}, {0.01, 1}, {49.995, 4999}, {50.0, 0}, {61.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    Frame f(2);
    f.put(2, c.d, 0.0, 0.0);
    f.items(1, 0, 2, 0);
    f.frame();
    double total = 0.0;
    for (int32_t n = 1; n <= f.bins.maxdis; ++n) total += f.s.gdoo(n);
    EXPECT_EQ(total, c.bin == 0 ? 0.0 : 1.0);
    if (c.bin > 0) {
      EXPECT_EQ(f.s.gdoo(c.bin), 0.5);
      EXPECT_EQ(f.s.gdoo(c.bin + 1), 0.5);
    }
    if (c.d != 2.345) continue;
    const std::string nom3 = (tmp / "pair").string();
    write_gdi(nom3, f.bins, f.s, 1, 0.0, false);
    std::string header;
    const auto g = read_gdi(nom3 + ".gdi", header);
    EXPECT_NE(header.find("densite   0.000000"), std::string::npos) << header;
    // f18.12 columns: 1e-11 is their rounding.
    EXPECT_NEAR(g[233].g, 0.5 / (4.0 * constants::pi * 0.01 * 2.34 * 2.34), 1e-11);
    EXPECT_NEAR(g[234].g, 0.5 / (4.0 * constants::pi * 0.01 * 2.35 * 2.35), 1e-11);
    EXPECT_EQ(g[233].s, 0.5);
    EXPECT_EQ(g[234].s, 1.0);
    EXPECT_EQ(g[232].s, 0.0);
    EXPECT_EQ(g[10].mu, 0.0);  // an empty bin has no dipole
  }
}

// A centre that is its own target adds nothing directly, but its periodic images
// count: 6 at one edge, 12 at √2 and 8 at √3 edges.
TEST_F(Solvent, OwnImagesOfACentre) {
  Frame f(1);
  f.cube(9.0);
  f.put(1, 4.0, 4.0, 4.0);
  f.items(1, 0, 1, 0);
  f.frame();
  EXPECT_EQ(f.s.gdoo(900), 3.0);
  EXPECT_EQ(f.s.gdoo(901), 3.0);
  const int32_t n2 = int32_t(9.0 * std::sqrt(2.0) * 100.0), n3 = int32_t(9.0 * std::sqrt(3.0) * 100.0);
  EXPECT_EQ(f.s.gdoo(n2) + f.s.gdoo(n2 + 1), 12.0);
  EXPECT_EQ(f.s.gdoo(n3) + f.s.gdoo(n3 + 1), 8.0);
  // Without images only the direct distance, zero here.
  Frame g(1);
  g.put(1, 4.0, 4.0, 4.0);
  g.items(1, 0, 1, 0);
  g.frame();
  double total = 0.0;
  for (int32_t n = 1; n <= g.bins.maxdis; ++n) total += g.s.gdoo(n);
  EXPECT_EQ(total, 0.0);
}

// The near neighbours of the frame log: the targets within rpop of the centre, a
// target across the box edge at its minimum image.
TEST_F(Solvent, NearNeighbours) {
  Frame f(4);
  f.cube(9.0);
  f.put(1, 0.5, 0.5, 0.5);
  f.put(2, 2.5, 0.5, 0.5);  // 2 Å
  f.put(3, 0.5, 8.5, 0.5);  // 8 Å stored, 1 Å at its minimum image
  f.put(4, 4.5, 4.5, 4.5);  // 6.9 Å
  for (int i = 2; i <= 4; ++i) f.st.ntype(i) = 2;
  f.items(1, 0, 2, 1);
  f.sopt.rpop = 2.5;
  f.frame();
  EXPECT_EQ(f.s.nclose, 2);
  EXPECT_EQ(f.s.gdoo(100), 0.5);  // the minimum image of atom 3
  f.sopt.rpop = 0.0;
  f.frame(false);
  EXPECT_EQ(f.s.nclose, 0);
}

// Rigid water at the TIP3P geometry (0.9572 Å, 104.52°) on atoms 1-3 of a frame.
void rigid_water(Frame& f, int32_t o, double qo, const double shift[3]) {
  const double r = 0.9572, half = 0.5 * 104.52 * constants::pir;
  f.put(o, shift[0], shift[1], shift[2]);
  f.put(o + 1, shift[0] + r * std::sin(half), shift[1] + r * std::cos(half), shift[2]);
  f.put(o + 2, shift[0] - r * std::sin(half), shift[1] + r * std::cos(half), shift[2]);
  f.st.qq(o) = qo, f.st.qq(o + 1) = f.st.qq(o + 2) = -0.5 * qo;
  f.st.ntype(o) = 10, f.st.ntype(o + 1) = f.st.ntype(o + 2) = 21;
  f.st.matom(o + 1) = f.st.matom(o + 2) = 1;
}
void water_groups(Frame& f, int32_t nw) {
  f.grp.molh.allocate(Range(8 * nw));
  for (int32_t w = 1; w <= nw; ++w)
    for (int k = 0; k < 3; ++k) f.grp.molh(8 * w - 7 + k) = 3 * w - 2 + k;
  f.grp.nwi = 1, f.grp.nwf = nw;
}

// The permanent dipole of rigid water: 0.48863 e·Å, 2.345 D, with the TIP3P charges
// and 1.850 D with those of the polarizable model; an induced dipole adds to the
// total only. The H-O-H angle falls in bins 1045 and 1046.
TEST_F(Solvent, RigidWaterDipoleAndAngle) {
  const struct {
    double qo, debye;
  } models[] = {{-0.834, 2.345}, {-0.658, 1.850}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.qo);
    Frame f(3);
    const double at[3] = {1.0, -2.0, 0.5};
    rigid_water(f, 1, m.qo, at);
    water_groups(f, 1);
    f.sopt.canoo = false;
    f.sopt.calin = true;
    f.sopt.rangli = 1.2;
    // First neighbours and second ones of the hydrogen type, around the oxygen type.
    for (int k = 1; k <= 6; ++k) f.sopt.ndistri_ang(k) = (k % 2 == 0) ? 1 : (k == 3 ? 1 : 2);
    f.pm(1) = 0.1;  // an induced dipole on the oxygen, e·Å
    f.frame();
    // The printed dipole has three decimals: 5e-4 D is its rounding.
    EXPECT_NEAR(constants::debye * f.s.water.pqmoy, m.debye, 5e-4);
    EXPECT_NEAR(f.s.water.pqmoy2, f.s.water.pqmoy * f.s.water.pqmoy, 1e-12);
    EXPECT_NEAR(f.s.water.pmoy * f.s.water.pmoy, f.s.water.pqmoy * f.s.water.pqmoy + 0.01, 1e-12);  // the dipoles are orthogonal
    EXPECT_NEAR(f.s.water.pmtot, f.s.water.pmoy, 1e-12);
    EXPECT_EQ(f.s.glin(1045), 0.5);
    EXPECT_EQ(f.s.glin(1046), 0.5);
    double total = 0.0;
    for (int32_t n = 0; n <= f.bins.maxdia; ++n) total += f.s.glin(n);
    EXPECT_EQ(total, 1.0);
  }
  // No water group: the sums stay.
  Frame f(1);
  f.sopt.canoo = false;
  f.frame();
  EXPECT_EQ(f.s.water.pmoy, 0.0);
  EXPECT_EQ(f.s.water.pmtot2, 0.0);
}

// Angles at the ends of the histogram, a neighbour and its own image, no neighbour.
TEST_F(Solvent, AngleEdges) {
  const struct {
    const char* what;
    double b[3], c[3];
    double box, rangli;
    int32_t bin;     // bin receiving the count (-1: none)
    double weight;   // in that bin
  } cases[] = {
      {"straight", {1.0, 0.0, 0.0}, {-1.3, 0.0, 0.0}, 0.0, 2.0, 1800, 1.0},
      {"null", {1.0, 1.0, 1.0}, {0.3, 0.3, 0.3}, 0.0, 2.0, 0, 0.5},
      {"beyond the cut-off", {1.0, 0.0, 0.0}, {0.0, 2.5, 0.0}, 0.0, 2.0, -1, 0.0},
      {"own image", {1.5, 0.0, 0.0}, {1.5, 0.0, 0.0}, 3.0, 2.0, -1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool one = std::string(c.what) == "own image";
    Frame f(one ? 2 : 3);
    if (c.box > 0.0) f.cube(c.box);
    f.put(2, c.b[0], c.b[1], c.b[2]);
    if (!one) f.put(3, c.c[0], c.c[1], c.c[2]);
    f.st.ntype(1) = 2;
    f.sopt.canoo = false;
    f.sopt.calin = true;
    f.sopt.rangli = c.rangli;
    // Neighbours of type 1 (kind type, shared lists) around the central type 2.
    f.sopt.ndistri_ang(1) = 2, f.sopt.ndistri_ang(2) = 1, f.sopt.ndistri_ang(3) = 1;
    f.sopt.ndistri_ang(4) = 1, f.sopt.ndistri_ang(5) = 2, f.sopt.ndistri_ang(6) = 1;
    f.frame();
    double total = 0.0;
    for (int32_t n = 0; n <= f.bins.maxdia; ++n) total += f.s.glin(n);
    if (c.bin < 0) {
      EXPECT_EQ(total, 0.0);
      continue;
    }
    EXPECT_EQ(total, 1.0);
    EXPECT_EQ(f.s.glin(c.bin), c.weight);
  }
}

// The dipole profile: a neutral molecule's dipole magnitude shared between the two
// bins of its mass centre, and the .gdi column the mean dipole of those bins; a
// charged molecule is left out.
TEST_F(Solvent, DipoleProfileOfNeutralMolecules) {
  for (const double extra : {0.0, 0.1}) {
    SCOPED_TRACE(extra);
    Frame f(4);
    const double at[3] = {0.0, 0.0, 0.0};
    rigid_water(f, 1, -0.834, at);
    f.st.qq(1) += extra;
    f.put(4, 0.0, 0.0, -3.003);  // the centre, an ion
    f.top.molecule_tot_num = 1;
    f.top.nmolec.allocate(Range(0, 1));
    f.top.molec.allocate(Range(3));
    f.top.nmolec(0) = 0, f.top.nmolec(1) = 3;
    for (int k = 1; k <= 3; ++k) f.top.molec(k) = k;
    f.items(4, 0, 1, 0);
    f.frame();
    double sum = 0.0;
    int32_t first = 0;
    for (int32_t n = 1; n <= f.bins.maxdis; ++n) {
      sum += f.s.gmu(n);
      if (first == 0 && f.s.gmu(n) != 0.0) first = n;
    }
    if (extra != 0.0) {
      EXPECT_EQ(sum, 0.0);
      continue;
    }
    const double mu = 0.417 * 2.0 * 0.9572 * std::cos(0.5 * 104.52 * constants::pir);
    EXPECT_NEAR(sum, mu, 1e-12);
    EXPECT_NEAR(f.s.gmu(first), 0.5 * mu, 1e-12);
    EXPECT_NEAR(f.s.gmu(first + 1), 0.5 * mu, 1e-12);
    // The .gdi column: the mean dipole of the bin in Debye, not twice it.
    const std::string nom3 = (tmp / "dipole").string();
    write_gdi(nom3, f.bins, f.s, 1, 0.0, false);
    std::string header;
    const auto g = read_gdi(nom3 + ".gdi", header);
    EXPECT_NEAR(g[size_t(first) - 1].mu, constants::debye * mu, 1e-9);
    EXPECT_NEAR(g[size_t(first)].mu, constants::debye * mu, 1e-9);
  }
}

// The cylindrical mode: targets on a 3.005 Å ring about the long axis of a linear
// group peak at 3 Å; a target on the axis and one beyond the half-length are dropped.
TEST_F(Solvent, CylinderAboutALinearGroup) {
  Frame f(13);
  for (int k = 0; k < 3; ++k) f.put(k + 1, 0.2 * (k - 1), 0.3 * (k - 1), 1.0 * (k - 1));  // the group, along (0.2, 0.3, 1)
  const double ax[3] = {0.2, 0.3, 1.0};
  const double len = std::sqrt(0.04 + 0.09 + 1.0);
  // Two unit vectors normal to the axis.
  double e1[3] = {1.0, 0.0, -0.2}, e2[3];
  const double n1 = std::sqrt(1.04);
  for (double& e : e1) e /= n1;
  e2[0] = (ax[1] * e1[2] - ax[2] * e1[1]) / len;
  e2[1] = (ax[2] * e1[0] - ax[0] * e1[2]) / len;
  e2[2] = (ax[0] * e1[1] - ax[1] * e1[0]) / len;
  for (int k = 0; k < 8; ++k) {
    const double phi = k * constants::pi / 4.0, r = 3.005;
    f.put(4 + k, r * (std::cos(phi) * e1[0] + std::sin(phi) * e2[0]), r * (std::cos(phi) * e1[1] + std::sin(phi) * e2[1]),
          r * (std::cos(phi) * e1[2] + std::sin(phi) * e2[2]));
    f.st.ntype(4 + k) = 5;
  }
  f.put(12, 0.5 * ax[0] / len, 0.5 * ax[1] / len, 0.5 * ax[2] / len);  // on the axis
  f.put(13, 3.005 * e1[0] + 1.5 * ax[0] / len, 3.005 * e1[1] + 1.5 * ax[1] / len, 3.005 * e1[2] + 1.5 * ax[2] / len);
  f.st.ntype(12) = f.st.ntype(13) = 5;
  f.top.nlist_seg_ftor.allocate(Range(0, 3), Range(1));
  f.top.nlist_seg_ftor(0, 1) = 3;
  for (int k = 1; k <= 3; ++k) f.top.nlist_seg_ftor(k, 1) = k;
  f.items(1, 3, 5, 1);
  f.sopt.dlength_cylindrical = 1.0;
  f.frame();
  EXPECT_EQ(f.s.natgr, 1);
  EXPECT_EQ(f.s.gdoo(300), 4.0);
  EXPECT_EQ(f.s.gdoo(301), 4.0);
  double total = 0.0;
  for (int32_t n = 1; n <= f.bins.maxdis; ++n) total += f.s.gdoo(n);
  EXPECT_EQ(total, 8.0);
}

// Selections: a type that matches nothing is the particle of that number; an item
// not given, a particle or a segment group that does not exist stop the run; a
// cylindrical target is refused with its message at every frame.
TEST_F(Solvent, Selections) {
  {
    Frame f(3);
    f.put(2, 2.5, 0.0, 0.0);
    f.items(2, 1, 1, 0);  // type 2 matches no particle: particle 2
    f.frame();
    ASSERT_EQ(f.s.ncenter.size(), 1u);
    EXPECT_EQ(f.s.ncenter[0], 2);
    EXPECT_EQ(f.s.gdoo(250), 0.5);
  }
  const struct {
    int32_t v1, k1, v2, k2;
  } refused[] = {{-1, -1, 1, 0}, {1, 1, -1, -1}, {7, 1, 1, 0}, {4, 2, 1, 0}, {2, 3, 1, 1}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r.v1 << " " << r.k1 << " " << r.v2 << " " << r.k2);
    Frame f(3);
    f.items(r.v1, r.k1, r.v2, r.k2);
    std::ostringstream os;
    io::set_listing(&os);
    EXPECT_THROW(f.frame(), run_stopped);
    io::set_listing(nullptr);
    EXPECT_NE(os.str().find("must stop"), std::string::npos) << os.str();
  }
  Frame f(3);
  f.put(2, 2.5, 0.0, 0.0);
  f.items(1, 0, 1, 3);
  std::ostringstream os;
  io::set_listing(&os);
  f.frame();
  f.frame(false);
  io::set_listing(nullptr);
  EXPECT_EQ(os.str(), "\n Cylindrical for target not allowed in anawat, ignoring \n\n"
                      "\n Cylindrical for target not allowed in anawat, ignoring \n\n");
  double total = 0.0;
  for (int32_t n = 1; n <= f.bins.maxdis; ++n) total += f.s.gdoo(n);
  EXPECT_EQ(total, 0.0);
}

// The angle file: 1801 lines from 0 to 180 degrees, per centre and frame.
TEST_F(Solvent, AngleFile) {
  Frame f(1);
  f.s.glin(1045) = 3.0;
  f.s.natgr = 2;
  const std::string nom3 = (tmp / "angles").string();
  write_gda(nom3, f.bins, f.s, 3);
  std::ifstream in(nom3 + ".gda");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "# Angle " + std::string(6, ' ') + " glin ");
  std::vector<std::pair<double, double>> v;
  double a, g;
  while (in >> a >> g) v.push_back({a, g});
  ASSERT_EQ(v.size(), 1801u);
  EXPECT_EQ(v.front().first, 0.0);
  EXPECT_EQ(v.back().first, 180.0);
  EXPECT_EQ(v[1045].second, 0.5);
}

// Pseudo-particles 3.005 Å apart: each sees the other in bins 300 and 301 and never
// itself; a negative mode does nothing; a periodic solvent without images only
// counts the centres; a centre list longer than the table is refused.
TEST_F(Solvent, PseudoParticleDistribution) {
  auto pseudo = [] {
    Frame f(3);
    f.st.nato = 1;
    f.st.npart_tot(-1) = 1, f.st.npart_tot(0) = 3;
    f.put(2, 0.0, 0.0, 0.0);
    f.put(3, 3.005, 0.0, 0.0);
    f.pm(4) = 0.2;  // the dipole of particle 2
    return f;
  };
  {
    Frame f = pseudo();
    f.sopt.nanad(1) = 0;
    int64_t nref = -1;
    anasol(f.view(), f.bins, f.x, f.pm, f.s.gdoo, f.s.gmu, nref);
    EXPECT_EQ(nref, 2);
    EXPECT_EQ(f.s.gdoo(300), 1.0);
    EXPECT_EQ(f.s.gdoo(301), 1.0);
    EXPECT_EQ(f.s.gdoo(1), 0.0);
    EXPECT_NEAR(f.s.gmu(300), 0.2, 1e-15);  // the dipole of 2, seen from 3
  }
  {
    Frame f = pseudo();
    f.sopt.nanad(1) = -1;
    int64_t nref = -1;
    anasol(f.view(), f.bins, f.x, f.pm, f.s.gdoo, f.s.gmu, nref);
    EXPECT_EQ(nref, 0);
    EXPECT_EQ(f.s.gdoo(300), 0.0);
  }
  {
    Frame f = pseudo();
    f.st.cboxs = true;
    f.st.nimag = 0;
    f.sopt.nanad(1) = 1, f.sopt.nanad(0) = 1;
    int64_t nref = -1;
    anasol(f.view(), f.bins, f.x, f.pm, f.s.gdoo, f.s.gmu, nref);
    EXPECT_EQ(nref, 1);
    EXPECT_EQ(f.s.gdoo(300), 0.0);
  }
  {
    Frame f = pseudo();
    f.sopt.nanad(1) = 2, f.sopt.nanad(0) = 5;
    int64_t nref = 0;
    std::ostringstream os;
    io::set_listing(&os);
    EXPECT_THROW(anasol(f.view(), f.bins, f.x, f.pm, f.s.gdoo, f.s.gmu, nref), run_stopped);
    io::set_listing(nullptr);
  }
}

}  // namespace
}  // namespace quendar::test
