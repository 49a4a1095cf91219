// The phi/psi map: restraint coordinates against hand-built geometries (the sign of
// a dihedral, the planar trans case, collinear atoms), the bins of the histogram, and
// basin maps of synthetic histograms with exact populations (two basins, equal peaks,
// a basin across +-180, an empty histogram, a range that is not a multiple of the
// coarse step).
#include "analysis/phipsi_map.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "io/units.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;

class PhiPsi : public ::testing::Test {
 protected:
  FileOptions fopt;
  ConstraintOptions copt;
  SolventAnalysisOptions sopt;
  std::unique_ptr<RestraintTables> rt = std::make_unique<RestraintTables>();
  GeometryState geo;
  std::unique_ptr<DecompositionState> dec = std::make_unique<DecompositionState>();
  PhiPsiGrids g;
  std::ostringstream listing;
  fs::path dir = fs::temp_directory_path() / ("quendar_phipsi_" + std::to_string(getpid()));

  void SetUp() override {
    io::reset_units();
    io::set_listing(&listing);
    fs::create_directories(dir);
    fopt.cwork = "tra";
    fopt.work = WorkType::tra;
    // Bins of one degree from -180 to 180, coarse cells of 10 bins.
    for (int k = 1; k <= 2; ++k) {
      sopt.vftor(k, 1) = -180.0;
      sopt.vftor(k, 2) = 180.0;
      sopt.vftor(k, 3) = 1.0;
      sopt.vftor(k, 4) = 10.0;
    }
  }
  void TearDown() override {
    io::set_listing(nullptr);
    fs::remove_all(dir);
  }

  // Entry k of the restraint table: its kind and atoms.
  void entry(int32_t k, int32_t kind, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0) {
    rt->nctor(0, k) = kind;
    rt->nctor(1, k) = a, rt->nctor(2, k) = b, rt->nctor(3, k) = c, rt->nctor(4, k) = d;
  }
  std::vector<std::string> map_lines() {
    bassin_map(sopt, g, (dir / "run").string());
    std::ifstream in(dir / "run.map");
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

Array<double, 1> points(const std::vector<std::array<double, 3>>& r) {
  Array<double, 1> x(Range(3 * int64_t(r.size())));
  for (size_t i = 0; i < r.size(); ++i)
    for (int c = 0; c < 3; ++c) x(3 * int64_t(i) + 1 + c) = r[i][size_t(c)];
  return x;
}

TEST_F(PhiPsi, CoordinatesOfTheRestraintTable) {
  phipsi_grids(sopt, g);
  // Atoms 1-2-3-4: b at the origin, c on x, a along y; d turned by phi about x from y
  // toward z, which is the dihedral a-b-c-d by the usual convention.
  auto dihedral = [&](double phi_deg) {
    const double t = phi_deg * M_PI / 180.0;
    return points({{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, std::cos(t), std::sin(t)}, {0, 0, 0}, {2, 0, 0}});
  };
  copt.mctor = 5;
  entry(1, 4, 1, 2, 3, 4);
  entry(2, 2, 1, 3);     // distance sqrt(2)
  entry(3, 3, 1, 2, 3);  // angle 90
  entry(4, 1, 1);        // distance to the droplet centre: 0 here
  entry(5, 3, 2, 5, 6);  // 2, 5, 6 collinear with 5 = 2: no angle, printed 0
  const struct {
    double phi, expected;
  } cases[] = {{60.0, 60.0}, {-60.0, -60.0}, {120.0, 120.0}};
  for (const auto& c : cases) {
    listing.str("");
    mphi(fopt, copt, sopt, *rt, geo, *dec, g, dihedral(c.phi), 6);
    std::istringstream in(listing.str().substr(listing.str().find(":") + 1));
    double v[5];
    for (double& e : v) in >> e;
    EXPECT_NEAR(v[0], c.expected, 5e-4) << c.phi;  // f9.3
    EXPECT_NEAR(v[1], std::sqrt(2.0), 5e-4);
    EXPECT_NEAR(v[2], 90.0, 5e-4);
    EXPECT_EQ(v[3], 0.0);
    EXPECT_EQ(v[4], 0.0);
  }
  // The planar trans case (cosine -1, triple product exactly 0) is -180.
  int32_t before = 0;
  for (int32_t v : g.phipsi) before += v;
  EXPECT_EQ(before, 3);
  listing.str("");
  copt.mctor = 1;
  mphi(fopt, copt, sopt, *rt, geo, *dec, g, points({{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}}), 6);
  EXPECT_NE(listing.str().find(" Geometrical parameters :  -180.000"), std::string::npos) << listing.str();
  // With one entry nothing is binned.
  int32_t total = 0;
  for (int32_t v : g.phipsi) total += v;
  EXPECT_EQ(total, before);
  // Outside the replay nothing is written.
  PhiPsiGrids other;
  fopt.cwork = "opt";
  fopt.work = WorkType::opt;
  listing.str("");
  mphi(fopt, copt, sopt, *rt, geo, *dec, other, dihedral(60.0), 6);
  EXPECT_EQ(listing.str(), "");
}

TEST_F(PhiPsi, BinsTruncateTowardZero) {
  phipsi_grids(sopt, g);
  copt.mctor = 4;
  // phi and psi are dihedrals of two copies of the same four atoms; values 3 and 4
  // are a distance and an angle.
  auto frame = [&](double phi_deg, double psi_deg) {
    const double t = phi_deg * M_PI / 180.0, u = psi_deg * M_PI / 180.0;
    return points({{0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, std::cos(t), std::sin(t)}, {1, std::cos(u), std::sin(u)}});
  };
  entry(1, 4, 1, 2, 3, 4);
  entry(2, 4, 1, 2, 3, 5);
  entry(3, 2, 1, 3);
  entry(4, 3, 1, 2, 3);
  geo.vddyn = 0.5;
  dec->deltae_pol = -2.0;
  mphi(fopt, copt, sopt, *rt, geo, *dec, g, frame(-0.5, 0.5), 6);
  mphi(fopt, copt, sopt, *rt, geo, *dec, g, frame(0.5, -0.5), 6);
  mphi(fopt, copt, sopt, *rt, geo, *dec, g, frame(-1.0, 30.7), 6);
  EXPECT_EQ(g.phipsi(0, 0), 2);
  EXPECT_EQ(g.phipsi(-1, 30), 1);
  EXPECT_DOUBLE_EQ(g.dipole_phipsi(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(g.ener_phipsi(0, 0, 1), -4.0);
  EXPECT_NEAR(g.ksi1(0, 0), 2.0 * std::sqrt(2.0), 1e-6);  // single-precision values
  EXPECT_NEAR(g.ksi22(0, 0), 2.0 * 90.0 * 90.0, 1e-2);
}

TEST_F(PhiPsi, TwoBasinsWithExactPopulations) {
  phipsi_grids(sopt, g);
  // Coarse cell (a, b) starts at bin (-180 + 10 a, -180 + 10 b); every count goes to
  // the second bin of its cell. Basin A: peak 120 at cell (12, 14) (phi -60, psi -40),
  // its 8 neighbours 30 each; basin B: peak 80 at cell (24, 32), neighbours 20.
  auto put = [&](int32_t a, int32_t b, int32_t n) {
    g.phipsi(-179 + 10 * a, -179 + 10 * b) = n;
    g.dipole_phipsi(-179 + 10 * a, -179 + 10 * b) = 0.5 * n;
    g.ksi1(-179 + 10 * a, -179 + 10 * b) = 3.0 * n;
    g.ksi12(-179 + 10 * a, -179 + 10 * b) = 9.0 * n * (1.0 - 1e-15);  // a rounding below the mean squared
  };
  for (int da = -1; da <= 1; ++da)
    for (int db = -1; db <= 1; ++db) {
      put(12 + da, 14 + db, da == 0 && db == 0 ? 120 : 30);
      put(24 + da, 32 + db, da == 0 && db == 0 ? 80 : 20);
    }
  const auto lines = map_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], " #  Bassin_centers phi_centers psi_centers cg population ");
  EXPECT_EQ(lines[1], "   1   -59.0000   -39.0000          120    0.6000");
  EXPECT_EQ(lines[2], "   2    61.0000   141.0000           80    0.4000");
  EXPECT_EQ(lines[3], "# phi  psi  prob  dipole  Epol  Ecoup Emono Esolvent ksi1 dksi1 ksi2 dksi2 bassin ");
  EXPECT_EQ(lines.size(), 4u + 18u);  // every populated bin once (none on a cell edge)
  bool peak = false;
  for (size_t k = 4; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].find("NaN"), std::string::npos) << lines[k];
    if (lines[k].rfind("   -59.000   -39.000         120", 0) == 0) {
      peak = true;
      EXPECT_NE(lines[k].find("      2.4000"), std::string::npos) << lines[k];  // 4.8 x 0.5 Debye
      EXPECT_NE(lines[k].find("      3.0000        0.0000"), std::string::npos) << lines[k];
      EXPECT_EQ(lines[k].substr(lines[k].size() - 6), "     1");
    }
  }
  EXPECT_TRUE(peak);
  EXPECT_FALSE(g.phipsi.allocated());  // the grids are released
}

TEST_F(PhiPsi, EqualPeaksWrapAndEmptyMaps) {
  // Two separate peaks of 120: one basin, both regions carry its number.
  phipsi_grids(sopt, g);
  g.phipsi(-119, -119) = 120;
  g.phipsi(61, 61) = 120;
  auto lines = map_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "   1  -119.0000  -119.0000          120    1.0000");
  EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "     1");
  EXPECT_EQ(lines[4].substr(lines[4].size() - 6), "     1");
  // A basin across phi = +-180: the cell at +170..180 (with the +180 bin) climbs to
  // the first cell.
  phipsi_grids(sopt, g);
  g.phipsi(-179, 1) = 100;
  g.phipsi(180, 1) = 60;
  lines = map_lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "   1  -179.0000     1.0000          100    1.0000");
  EXPECT_EQ(lines[2].substr(0, 1), "#");
  // At most 50 frames in any cell: no basin, every bin with -10.
  phipsi_grids(sopt, g);
  g.phipsi(1, 1) = 50;
  lines = map_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 1), "#");
  EXPECT_EQ(lines[2].substr(lines[2].size() - 6), "   -10");
  // An empty histogram: the two header lines.
  phipsi_grids(sopt, g);
  EXPECT_EQ(map_lines().size(), 2u);
}

TEST_F(PhiPsi, RangeNotAMultipleOfTheStepAndRefusedSteps) {
  // Bins 0..25 with cells of 10: the last cell reaches bin 25.
  sopt.vftor(1, 1) = sopt.vftor(2, 1) = 0.0;
  sopt.vftor(1, 2) = sopt.vftor(2, 2) = 25.0;
  phipsi_grids(sopt, g);
  g.phipsi(25, 25) = 70;
  auto lines = map_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "   1    25.0000    25.0000           70    1.0000");
  // A coarse step below one bin is refused.
  phipsi_grids(sopt, g);
  sopt.vftor(1, 4) = 0.5;
  EXPECT_THROW(map_lines(), run_stopped);
  sopt.vftor(1, 3) = 0.0;
  EXPECT_THROW(phipsi_grids(sopt, g), run_stopped);
}

}  // namespace
}  // namespace quendar
