// Axial and radial solvent profiles on hand-made frames: mirror-image waters fold
// into the same slabs with the same outward dipole, a water stored one box away is
// taken at its minimum image, one water in shells gives the enclosed dipole step,
// the atoms end centred, and the .axe file has the columns of its mode.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/axial_profiles.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

// A heavy solute at the origin and nw rigid waters.
struct Waters {
  SolventAnalysisOptions sopt;
  StructureState st;
  Topology top;
  GroupState grp;
  Array<double> x, pm;
  AxialProfiles a;

  explicit Waters(int32_t nw) {
    const int32_t n = 1 + 3 * nw;
    st.nato = st.natc = n;
    st.ntype.allocate(Range(0, n));
    st.cmatom.allocate(Range(0, n));
    st.qq.allocate(Range(0, n));
    x.allocate(Range(3 * n));
    pm.allocate(Range(3 * n));
    st.cmatom(1) = 1.0e6, st.ntype(1) = 50;
    grp.molh.allocate(Range(8 * nw));
    for (int32_t w = 1; w <= nw; ++w) {
      const int32_t o = 3 * w - 1;
      for (int k = 0; k < 3; ++k) grp.molh(8 * w - 7 + k) = o + k;
      st.qq(o) = -0.834, st.qq(o + 1) = st.qq(o + 2) = 0.417;
      st.cmatom(o) = 15.999, st.cmatom(o + 1) = st.cmatom(o + 2) = 1.008;
      st.ntype(o) = 10, st.ntype(o + 1) = st.ntype(o + 2) = 21;
    }
    grp.nwi = 1, grp.nwf = nw;
    sopt.naxial_type = 10;
  }
  // Water w with its oxygen at o (Å), hydrogens at o + h1, o + h2, induced dipole
  // p on the oxygen; sz mirrors it through the xy plane (-1).
  void water(int32_t w, const double o[3], double sz, double pz) {
    const int32_t io = 3 * w - 1;
    const double h1[3] = {0.7570, 0.0, 0.5859}, h2[3] = {-0.7570, 0.0, 0.5859};
    for (int k = 0; k < 3; ++k) {
      const double m = k == 2 ? sz : 1.0;
      x(3 * io - 2 + k) = o[k];
      x(3 * io + 1 + k) = o[k] + m * h1[k];
      x(3 * io + 4 + k) = o[k] + m * h2[k];
    }
    pm(3 * io) = sz * pz;
  }
  void periodic(double L) {
    st.cbox = true;
    st.dlx = st.dly = st.dlz = L;
    sopt.axial_dens = "Z";
  }
};

// Every profile array of a frame, flattened.
std::vector<double> profiles(const AxialProfiles& a) {
  std::vector<double> v;
  for (int32_t k = 0; k <= a.maxaxe; ++k) {
    v.insert(v.end(), {a.gaxe(k), a.grho_axe(k), a.dens_q(k), a.dens_p(k), a.dens_pq(1, k), a.dens_pq(2, k)});
    for (int r = 1; r <= 4; ++r) v.push_back(a.dipole_tot(r, k));
  }
  return v;
}

// A water at +5 Å along z and its mirror image at -5 Å: the same bins, the same
// outward dipole density; stored one box edge further up, the mirror is the same.
TEST(AxialProfiles, MirrorWatersFoldTogether) {
  const double up[3] = {1.0, 2.0, 5.003}, down[3] = {1.0, 2.0, -5.003}, stored[3] = {1.0, 2.0, -5.003 + 20.0};
  std::vector<double> single[2];
  for (int side = 0; side < 2; ++side) {
    Waters w(1);
    w.periodic(20.0);
    axial_setup(w.sopt, w.st, 0.0, w.a);
    ASSERT_EQ(w.a.maxaxe, 1000);
    w.water(1, side == 0 ? up : down, side == 0 ? 1.0 : -1.0, 0.1);
    axesol(w.sopt, w.st, w.top, w.grp, w.x, w.pm, w.a);
    single[side] = profiles(w.a);
  }
  // The heavy solute keeps the centre within 1e-4 Å of the origin, far from a bin
  // edge; the sums are the same to rounding.
  ASSERT_EQ(single[0].size(), single[1].size());
  for (size_t k = 0; k < single[0].size(); ++k) EXPECT_NEAR(single[0][k], single[1][k], 1e-12) << k;

  Waters w(2);
  w.periodic(20.0);
  axial_setup(w.sopt, w.st, 0.0, w.a);
  w.water(1, up, 1.0, 0.1);
  w.water(2, stored, -1.0, 0.1);
  axesol(w.sopt, w.st, w.top, w.grp, w.x, w.pm, w.a);
  const double f = 0.5 / (20.0 * 20.0);
  EXPECT_EQ(w.a.gaxe(500), 1.0);
  EXPECT_EQ(w.a.gaxe(501), 1.0);
  // Both oxygen dipoles point away from the solute: positive on both sides.
  EXPECT_NEAR(w.a.dens_p(500), 2.0 * 0.1 * f, 1e-15);
  EXPECT_NEAR(w.a.dens_q(500), 2.0 * -0.834 * f, 1e-15);
  const auto both = profiles(w.a);
  for (size_t k = 0; k < both.size(); ++k) EXPECT_NEAR(both[k], 2.0 * single[0][k], 1e-12) << k;
  // The atoms are left with their mass centre at the origin.
  double m = 0.0, c[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 1; i <= w.st.nato; ++i) {
    m += w.st.cmatom(i);
    for (int k = 0; k < 3; ++k) c[k] += w.st.cmatom(i) * w.x(3 * i - 2 + k);
  }
  for (double e : c) EXPECT_NEAR(e / m, 0.0, 1e-12);
}

// One water in shells: the enclosed dipole is zero inside its shell, half its dipole
// in the first bin of the shell and the whole of it from the next bin on.
TEST(AxialProfiles, EnclosedDipoleOfOneWater) {
  Waters w(1);
  axial_setup(w.sopt, w.st, 0.0, w.a);
  ASSERT_EQ(w.a.maxaxe, 1000);
  const double o[3] = {0.0, 0.0, 4.003};
  w.water(1, o, 1.0, 0.05);
  axesol(w.sopt, w.st, w.top, w.grp, w.x, w.pm, w.a);
  int32_t k0 = 0;
  while (k0 <= w.a.maxaxe && w.a.gaxe(k0) == 0.0) ++k0;
  ASSERT_LT(k0, w.a.maxaxe);
  EXPECT_EQ(k0, 400);
  const double mu_z = 0.834 * 0.5859 + 0.05;  // charges and induced dipole, along z
  for (int32_t k : {k0 - 1, k0, k0 + 1, k0 + 50}) {
    const double share = k < k0 ? 0.0 : (k == k0 ? 0.5 : 1.0);
    EXPECT_NEAR(w.a.dipole_tot(3, k), share * mu_z, 1e-12) << k;
    EXPECT_NEAR(w.a.dipole_tot(1, k), 0.0, 1e-12);
    EXPECT_NEAR(w.a.dipole_tot(4, k), share * share * mu_z * mu_z, 1e-12);
  }
  // The mean dipole of the shell, and the twelve columns of an isolated system.
  fs::path tmp = fs::temp_directory_path() / ("quendar_axe_" + std::to_string(getpid()));
  fs::create_directories(tmp);
  io::reset_units();
  write_axe((tmp / "one").string(), w.a, 1, false);
  std::ifstream in(tmp / "one.axe");
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("# distribution interval :  0.010"), std::string::npos) << line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1000u);
  std::istringstream words(lines[size_t(k0) - 1]);
  std::vector<double> v;
  double d;
  while (words >> d) v.push_back(d);
  ASSERT_EQ(v.size(), 12u);
  EXPECT_NEAR(v[1], 0.5, 1e-12);
  EXPECT_NEAR(v[2], constants::debye * mu_z, 1e-9);
  io::reset_units();
  // A periodic box writes eight columns.
  Waters p(1);
  p.periodic(20.0);
  axial_setup(p.sopt, p.st, 0.0, p.a);
  write_axe((tmp / "slab").string(), p.a, 1, true);
  std::ifstream sl(tmp / "slab.axe");
  std::getline(sl, line);
  std::getline(sl, line);
  std::istringstream w8(line);
  v.clear();
  while (w8 >> d) v.push_back(d);
  EXPECT_EQ(v.size(), 8u);
  io::reset_units();
  fs::remove_all(tmp);
}

// A site in bin 0 or past the last usable bin adds nothing; an axis letter that
// names no axis adds nothing.
TEST(AxialProfiles, SitesOutOfRange) {
  const struct {
    double z;
    const char* axis;
  } cases[] = {{0.004, "Z"}, {9.995, "Z"}, {5.003, "Q"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    Waters w(1);
    w.periodic(20.0);
    w.sopt.axial_dens = c.axis;
    axial_setup(w.sopt, w.st, 0.0, w.a);
    w.sopt.axial_dens = c.axis;
    const double o[3] = {3.0, 3.0, c.z};
    w.water(1, o, 1.0, 0.1);
    axesol(w.sopt, w.st, w.top, w.grp, w.x, w.pm, w.a);
    double total = 0.0;
    for (int32_t k = 0; k <= w.a.maxaxe; ++k) total += w.a.gaxe(k);
    EXPECT_EQ(total, 0.0);
  }
}

}  // namespace
}  // namespace quendar::test
