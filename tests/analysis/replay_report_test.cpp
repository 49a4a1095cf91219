// End-of-run reports of the replay from its sums, on hand-made frames: the dielectric
// constant of the frames' total dipoles, the water dipole line, the N-body means, the
// orientation table of the monitored groups, the mean local coordinates of the first
// constrained class and the populated bins of the aggregate map.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "analysis/replay_report.hpp"
#include "geometry/inertia.hpp"
#include "analysis/listing_capture.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& f) {
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch directory entered for the length of a test.
struct Scratch {
  fs::path dir, cwd = fs::current_path();
  Scratch() {
    dir = fs::temp_directory_path() / ("quendar_replay_report_" + std::to_string(getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    io::reset_units();
  }
  ~Scratch() {
    io::reset_units();
    fs::current_path(cwd);
    fs::remove_all(dir);
  }
};

// Three charged atoms with polarizable sites in another order than the atoms; frames
// whose positions and induced dipoles change: the total dipole M_f = sum q r + sum p is
// summed by the system dipole and the replay sums, and the dielectric constant of
// those sums is the formula on the M_f computed here.
TEST(ReplayReport, DielectricConstantOfTheFrameDipoles) {
  StructureState st;
  const int32_t n = 3;
  st.nato = st.natc = st.ntot_part = n;
  st.ntot_partc = 3 * n;
  st.qq = Array<double>(Range(0, n));
  st.natpol_inv = Array<int32_t>(Range(0, n));
  const double q[] = {0.8, -0.5, -0.3};
  for (int32_t i = 1; i <= n; ++i) st.qq(i) = q[i - 1];
  st.natpol_inv(1) = 2, st.natpol_inv(3) = 1;  // atom 2 has no site
  GeometryState geo;
  ReplaySums s;
  const int nframes = 7;
  double m2 = 0.0, mx = 0.0, my = 0.0, mz = 0.0, vsum = 0.0, tsum = 0.0;
  for (int f = 0; f < nframes; ++f) {
    Array<double, 1> x{Range(9)}, pm{Range(9)};
    for (int k = 1; k <= 9; ++k) x(k) = std::sin(0.7 * k + 1.3 * f) * (1.0 + 0.1 * k);
    for (int k = 1; k <= 6; ++k) pm(k) = 0.05 * std::cos(0.9 * k - 0.4 * f);
    system_dipole(st, st, geo, true, x, pm);
    double m[3];
    for (int c = 0; c < 3; ++c) {
      m[c] = 0.0;
      for (int32_t i = 1; i <= n; ++i) m[c] += q[i - 1] * x(3 * i - 2 + c);
      m[c] += pm(1 + c) + pm(4 + c);  // the two sites
    }
    ReplayFrameValues v;
    v.vddyn = geo.vddyn;
    v.voli = 900.0 + 10.0 * f;
    v.tcin = 290.0 + 3.0 * f;
    replay_add(s, v);
    m2 += m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    mx += m[0], my += m[1], mz += m[2];
    vsum += v.voli, tsum += v.tcin;
  }
  const double nf = nframes;
  const double fluct = m2 / nf - (mx * mx + my * my + mz * mz) / (nf * nf);
  const double eps = 1.0 + 4.0 * M_PI * 331.9051271 * fluct / (0.005958798341453075 * (vsum / nf) * (tsum / nf));
  const Dielectric d = replay_dielectric(s, geo.pmoy_x, geo.pmoy_y, geo.pmoy_z);
  // Sums of seven terms of order 1: rounding near 1e-15; the fluctuation is a
  // difference of numbers of the same size, so 1e-6 relative keeps a wide margin.
  EXPECT_NEAR(d.fluct, fluct, 1e-6 * std::fabs(fluct));
  EXPECT_NEAR(d.eps, eps, 1e-6 * std::fabs(eps));
  ASSERT_GT(fluct, 0.0);

  // The water line: a periodic system with only waters prints epsilon and the
  // Kirkwood factor; an isolated one neither.
  WaterDipoleSums w;
  w.pmoy = nf * 0.4, w.pmoy2 = nf * 0.17, w.pqmoy = nf * 0.3, w.pqmoy2 = nf * 0.09;
  {
    Listing l;
    water_dipole_report(6, s, geo.pmoy_x, geo.pmoy_y, geo.pmoy_z, w, true, true, 4);
    char expect[256];
    // <mu> 0.4 e Å = 1.920 D, spread sqrt(0.17 - 0.16) = 0.1 e Å = 0.480 D; the
    // charge dipole 1.440 D without spread; G = F / (4 <mu²>).
    std::snprintf(expect, sizeof expect,
                  "\n     <Dipole> eau    :    1.920  +/-  0.480 Debye   1.440  +/-  0.000 Debye epsilon : %6.2f\n"
                  "\n    Facteur de Kirkwood      : %8.4f\n",
                  eps, fluct / (4 * 0.17));
    EXPECT_EQ(l.text(), expect);
  }
  {
    // No water dipole summed: the Kirkwood line says so instead of dividing by 0.
    Listing l;
    water_dipole_report(6, s, geo.pmoy_x, geo.pmoy_y, geo.pmoy_z, WaterDipoleSums{}, true, true, 4);
    const std::string t = l.text();
    EXPECT_NE(t.find("\n    Facteur de Kirkwood      :   no water dipole\n"), std::string::npos) << t;
  }
  {
    Listing l;
    water_dipole_report(6, s, geo.pmoy_x, geo.pmoy_y, geo.pmoy_z, w, false, true, 4);
    EXPECT_EQ(l.text(), "\n     <Dipole> eau    :    1.920  +/-  0.480 Debye   1.440  +/-  0.000 Debye\n");
  }
}

TEST(ReplayReport, NbodyMeansAndSpreads) {
  // Two frames with sub-element energies -10 and -12, a pair -3 both times.
  NcorpsSums m;
  for (double e : {-10.0, -12.0}) m.eim(1) += e, m.eim2(1) += e * e;
  for (int f = 0; f < 2; ++f) m.eijm(1, 2) += -3.0, m.eijm2(1, 2) += 9.0;
  m.eintm = -6.0, m.eintm2 = 18.0;
  ncorps_means(m, 2, 2);
  EXPECT_DOUBLE_EQ(m.eim(1), -11.0);
  EXPECT_DOUBLE_EQ(m.eim2(1), 1.0);
  EXPECT_DOUBLE_EQ(m.eijm(1, 2), -3.0);
  // A constant value: the rounding remainder of <E²> - <E>² is clamped to 0.
  EXPECT_EQ(m.eijm2(1, 2), 0.0);
  EXPECT_EQ(m.eintm2, 0.0);
}

TEST(ReplayReport, OrientationTableOfTheMonitoredGroups) {
  // Three groups: angles of pairs (1,2), (1,3), (2,3) over two frames.
  const int32_t maxgm = 3;
  std::vector<double> avegm(2 * maxgm * maxgm, 0.0);
  Array<double> vgm{Range(2 * (20 * 18 + 20))};
  const double angles[2][3] = {{10.0, 20.0, 30.0}, {14.0, 20.0, 50.0}};
  std::ostringstream log_text;
  for (int f = 0; f < 2; ++f) {
    int p = 0;
    for (int32_t i = 1; i <= maxgm; ++i)
      for (int32_t j = i + 1; j <= maxgm; ++j, ++p) {
        vgm(2 * (20 * (i - 1) + j) - 1) = 5.0 + p;  // distance
        vgm(2 * (20 * (i - 1) + j)) = angles[f][p];
      }
    Listing l;
    avegm_add(avegm, maxgm, vgm, 6);
    log_text << l.text();
  }
  EXPECT_EQ(log_text.str().substr(0, 33), " Angle   1-  2     5.00    10.00\n");
  Listing l;
  avegm_table(6, avegm, maxgm, 2);
  EXPECT_EQ(l.text(), "\n Orientation moyenne des sous-elements :\n\n"
                      "        1-  2    12.00     2.00\n"
                      "        1-  3    20.00     0.00\n"
                      "        2-  3    40.00    10.00\n");
}

// Atoms 1 to 3 of the class frame on the axes of the laboratory: the frame is the
// laboratory's, the local coordinates are the offsets from the class centre.
TEST(ReplayReport, LocalCoordinatesOfTheConstrainedClass) {
  Scratch scratch;
  StructureState st;
  Topology top;
  const int32_t n = 4;
  st.nato = st.natc = st.ntot_part = n;
  st.ntot_partc = 3 * n;
  st.neq = Array<int32_t>(Range(0, n + 1));
  st.neq2 = Array<int32_t>(Range(0, n + 1));
  st.matom = Array<int32_t>(Range(0, n));
  // File order 1..4 is internal order 2, 1, 3, 4.
  const int32_t to_internal[] = {2, 1, 3, 4};
  for (int32_t i = 1; i <= n; ++i) {
    st.neq(i) = to_internal[i - 1];
    st.neq2(to_internal[i - 1]) = i;
    st.matom(i) = 6;
  }
  st.nalpha = Array<int32_t, 2>(Range(0, n), Range(0, 10));
  top.nca(1) = 3;
  for (int32_t k = 1; k <= 3; ++k) st.nalpha(k, 1) = k;
  st.nalpha(1, 0) = 1, st.nalpha(2, 0) = 2;  // frame atoms
  ASSERT_TRUE(class_frame_ready(st));
  LocalFrameSums s;
  // Class centre at the origin: atoms 1, 2, 3 at (3, 0, 0), (0, 3, 0), (-3, -3, 0);
  // atom 4 at (1, 2, z) with z = 1 then 3.
  for (double z : {1.0, 3.0}) {
    Array<double, 1> x{Range(12)};
    x(1) = 3.0, x(5) = 3.0, x(7) = -3.0, x(8) = -3.0;
    x(10) = 1.0, x(11) = 2.0, x(12) = z;
    local_frame_add(st, top, x, s);
  }
  cla_files("cls", st, s, 2, *std::make_unique<FrameFileState>());
  const std::string cla = slurp("cls.cla");
  std::istringstream in(cla);
  std::string header, line;
  std::getline(in, header);
  EXPECT_EQ(header, "# Fichier vecteur morpholgie, atomes definissant le repere local :      2      1");
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::vector<double> v;
    for (double d; w >> d;) v.push_back(d);
    rows.push_back(v);
  }
  ASSERT_EQ(rows.size(), 4u);
  // File atom 1 is internal atom 2 at (0, 3, 0); file atom 4 has <c> = 2, <c²> = 5.
  const std::vector<double> first = {1, 0, 3, 0, 0, 9, 0, 0, 0, 0};
  const std::vector<double> last = {4, 1, 2, 2, 1, 4, 5, 2, 2, 4};
  for (size_t c = 0; c < 10; ++c) {
    // Four decimals in the file.
    EXPECT_NEAR(rows[0][c], first[c], 5e-5 + 1e-12) << c;
    EXPECT_NEAR(rows[3][c], last[c], 5e-5 + 1e-12) << c;
  }
  EXPECT_TRUE(fs::exists("cls.xla"));
}

TEST(ReplayReport, HistogramListsThePopulatedBins) {
  Scratch scratch;
  Array<int32_t, 2> nahist(Range(0, 100), Range(0, 100));
  {
    his_file("none", nahist, -180.0, 3.6, 0.0, 0.5);
    EXPECT_EQ(slurp("none.his"), "#  par1      par2      freq \n");
  }
  nahist(0, 3) = 2, nahist(50, 0) = 7;
  his_file("map", nahist, -180.0, 3.6, 0.0, 0.5);
  EXPECT_EQ(slurp("map.his"), "#  par1      par2      freq \n"
                              "-180.0000     1.5000       2\n"
                              "   0.0000     0.0000       7\n");
}

}  // namespace
}  // namespace quendar::test
