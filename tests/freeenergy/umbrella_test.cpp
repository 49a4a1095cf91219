// Collective-variable values against the restraint energy that applies them, the
// sign and turn of torsions, and the window histograms filled from frames and from
// the restrained-coordinate series.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "freeenergy/umbrella.hpp"
#include "io/units.hpp"
#include "restraints/builder.hpp"
#include "restraints/cv_restraints.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

// Seven atoms in general position; molecules {1,2,3}, {4,5}, {6,7}; atoms 1 and 4
// are the oxygens of two water groups.
const std::vector<test::AtomSpec> atoms = {
    {{0.1, 0.2, -0.3}, 8, 1, 16.0}, {{1.4, 0.1, 0.2}, 6, 1, 12.0}, {{1.9, 1.3, -0.1}, 8, 1, 16.0},
    {{2.6, 1.8, 1.0}, 8, 1, 16.0},  {{-1.2, 2.0, 0.7}, 6, 1, 12.0}, {{0.5, -1.7, 1.6}, 8, 1, 16.0},
    {{-0.9, -0.8, -1.4}, 6, 1, 12.0}};

class Umbrella : public ::testing::Test {
 protected:
  Partage p;
  Themes t{p};
  void SetUp() override {
    test::build(p, atoms, {});
    p.cfirst = false;
    test::molecules(p, {3, 5, 7});
    p.axe_cons.allocate(Range(1, 3), Range(1, 1000));
    p.axe_cons.fill(1.0);
    p.nlist_seg_ftor.allocate(Range(0, 3), Range(1, 2));
    p.nlist_seg_ftor(0, 1) = 2, p.nlist_seg_ftor(1, 1) = 1, p.nlist_seg_ftor(2, 1) = 2;
    p.nlist_seg_ftor(0, 2) = 3, p.nlist_seg_ftor(1, 2) = 5, p.nlist_seg_ftor(2, 2) = 6, p.nlist_seg_ftor(3, 2) = 7;
    p.molh(1) = 1, p.molh(9) = 4;  // water groups 1 and 2: oxygens 1 and 4
    p.nwi = 1, p.nwf = 2;
    p.cftor_on_atoms = true;
  }
  CvRecords cv() const { return {t.copt, t.rt, t.rr, t.st, t.top, t.grp}; }
  void entry(int32_t j, int32_t kind, std::array<int32_t, 4> a, double ref, double k) {
    p.nctor(0, j) = kind;
    for (int r = 0; r < 4; ++r) p.nctor(r + 1, j) = a[r];
    p.ocmeg(1, j) = ref;
    p.ocmeg(2, j) = k;
    p.mctorf = p.mctorr = p.mctora = p.mctor = std::max(p.mctor, j);
  }
  // The restraint energy of the table as it stands, and the distance it recorded.
  double restraint_energy(const std::vector<double>& x) {
    std::vector<double> g(x.size(), 0.0);
    double e = 0.0, w = 0.0;
    ephi(t.copt, t.rt, t.rr, t.run, t.st, t.top, t.dyopt, t.dom, x.data(), e, g.data(), w);
    return e;
  }
  std::vector<double> coords() const { return std::vector<double>(p.g_x.begin(), p.g_x.end()); }
  double value(int32_t i, const std::vector<double>& x, double cref = 0.0) {
    double v = -999.0;
    varval(cv(), p.nctor(0, i), i, x.data(), cref, v);
    return v;
  }
};

// Every kind the restraint applies, in and out of a box: the value is the one the
// restraint measures. With a reference 0 and a constant 1 the restraint energy is
// the value squared (radians for angles); distances are recorded as they are.
TEST_F(Umbrella, ValueIsTheRestraintsOwn) {
  struct Case {
    const char* name;
    int32_t kind;
    std::array<int32_t, 4> a;
    bool box, segments;
  };
  const std::vector<Case> cases = {
      {"distance", 2, {1, 4, 0, 0}, false, false},     {"segment centres", 2, {3, 7, 0, 0}, false, true},
      {"droplet atom", 1, {3, 0, 0, 0}, false, false}, {"droplet atom in box", 1, {3, 0, 0, 0}, true, false},
      {"droplet pair", 1, {0, 0, 0, 0}, false, false}, {"droplet pair in box", 1, {0, 0, 0, 0}, true, false},
      {"angle", 3, {1, 2, 3, 0}, false, false},        {"torsion", 4, {1, 2, 3, 4}, false, false},
      {"other torsion", 4, {5, 1, 2, 6}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    p.cbox = c.box;
    p.cftor_on_atoms = !c.segments;
    // Entry 2 is measured, entry 1 is a harmless distance with its own molecules:
    // the droplet pair of entry 2 is its own column.
    entry(1, 2, {6, 7, 0, 0}, 0.0, 0.0);
    entry(2, c.kind, c.a, 0.0, 1.0);
    p.axe_cons(1, 2) = 0.8, p.axe_cons(3, 2) = 1.3;
    p.ncom_droplet(1, 1) = 3, p.ncom_droplet(2, 1) = 1;
    p.ncom_droplet(1, 2) = c.a[0] == 0 ? 2 : 1, p.ncom_droplet(2, 2) = 3;
    const std::vector<double> x = coords();
    const double e = restraint_energy(x);
    const double v = value(2, x);
    if (c.kind <= 2) {
      EXPECT_EQ(v, p.rg_seg_ftor);
    } else {
      // The torsion restraint acts on the unsigned angle; the torsion's sign is the
      // value's. Angles agree to the rounding of acos near these angles (1e-13 rad).
      EXPECT_NEAR(std::abs(v) * constants::pir, std::sqrt(e), 1e-13);
      EXPECT_NEAR(unsigned_torsion(value(2, x, constants::pi2) * constants::pir), std::sqrt(e), 1e-13);
    }
  }
}

// Four atoms b at the origin, c on z, a on x, d at azimuth phi about z: the torsion
// a-b-c-d is phi (seen along b->c the far bond turns clockwise for phi > 0).
std::vector<double> torsion_frame(double phi_deg, double tilt = 0.0) {
  const double f = phi_deg * constants::pir;
  return {1.0, 0.0, tilt, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5, std::cos(f), std::sin(f), 1.5 + tilt};
}

TEST_F(Umbrella, TorsionSignAndTurn) {
  entry(1, 4, {1, 2, 3, 4}, 0.0, 1.0);
  const struct {
    double phi, with0, with2pi;
  } cases[] = {{60.0, 60.0, 60.0},     {-60.0, -60.0, 300.0}, {0.0, 0.0, 0.0}, {180.0, 180.0, 180.0},
               {-179.0, -179.0, 181.0}, {135.0, 135.0, 135.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phi);
    const std::vector<double> x = torsion_frame(c.phi, 0.3);
    // 1e-12 degrees: acos of a cosine exact to a few ulp away from 0 and 180.
    EXPECT_NEAR(value(1, x, 0.0), c.with0, 1e-12);
    EXPECT_NEAR(value(1, x, constants::pi2), c.with2pi, 1e-12);
  }
  // A planar trans and cis arrangement: a cosine rounded past -1 or 1 is held there.
  EXPECT_EQ(value(1, {1, 0, 0, 0, 0, 0, 0, 0, 1.5, -1, 0, 1.5}), 180.0);
  EXPECT_EQ(value(1, {1, 0, 0, 0, 0, 0, 0, 0, 1.5, 2, 0, 1.5}, constants::pi2), 0.0);
  // Planes at an angle to the axes: the cosine may round a few ulp past -1 or 1,
  // and acos is held at 180 or 0; a few ulp from 1 acos moves by ~2e-8 rad, so 1e-5
  // degrees.
  const double trans = value(1, {0.1, 0.7, 0.3, 0, 0, 0, 0, 0, 1.5, -0.1, -0.7, 2.2});
  const double cis = value(1, {0.1, 0.7, 0.3, 0, 0, 0, 0, 0, 1.5, 0.3, 2.1, 2.2});
  EXPECT_NEAR(std::abs(trans), 180.0, 1e-5);
  EXPECT_NEAR(cis, 0.0, 1e-5);
  // The angle at b between a and c.
  entry(2, 3, {1, 2, 3, 0}, 0.0, 1.0);
  EXPECT_NEAR(value(2, torsion_frame(10.0, 1.0)), 45.0, 1e-12);
  // A kind outside 1..4 leaves the value as the caller set it; kind 2 on atoms at one
  // place is 0.
  entry(3, 7, {1, 2, 3, 4}, 0.0, 1.0);
  EXPECT_EQ(value(3, torsion_frame(10.0)), -999.0);
  entry(4, 2, {2, 2, 0, 0}, 0.0, 1.0);
  EXPECT_EQ(value(4, torsion_frame(10.0)), 0.0);
}

TEST_F(Umbrella, GroupCentreReplacesTheFirstAtom) {
  // Without a box: the mean of the water oxygens 1 and 4; in a box, weighted by the
  // entry's axes, the mass centre of the atoms.
  entry(1, 3, {0, 2, 3, 0}, 0.0, 1.0);
  std::vector<double> x = coords();
  const auto angle = [](const double* a, const double* b, const double* c) {
    double u[3], w[3], uu = 0, ww = 0, uw = 0;
    for (int k = 0; k < 3; ++k) u[k] = a[k] - b[k], w[k] = c[k] - b[k];
    for (int k = 0; k < 3; ++k) uu += u[k] * u[k], ww += w[k] * w[k], uw += u[k] * w[k];
    return std::acos(uw / std::sqrt(uu * ww)) * constants::dpir;
  };
  double g[3];
  for (int k = 0; k < 3; ++k) g[k] = 0.5 * (x[k] + x[9 + k]);
  EXPECT_NEAR(value(1, x), angle(g, &x[3], &x[6]), 1e-12);
  p.cbox = true;
  p.axe_cons(3, 1) = 0.0;
  double m = 0.0, c[3] = {0, 0, 0};
  for (int32_t a = 1; a <= 7; ++a) {
    m += p.cmatom(a);
    for (int k = 0; k < 3; ++k) c[k] += p.cmatom(a) * x[size_t(3 * a - 3 + k)];
  }
  double arm[3];
  for (int k = 0; k < 3; ++k) arm[k] = (c[k] / m - x[size_t(3 + k)]) * (k == 2 ? 0.0 : 1.0) + x[size_t(3 + k)];
  EXPECT_NEAR(value(1, x), angle(arm, &x[3], &x[6]), 1e-12);
}

// The PMF options of one coordinate: restraint entry 1, bounds and bin width.
void pmf_options(Partage& p, double lower, double upper, double width) {
  p.cadis = true;
  p.mctorp(0) = 1, p.mctorp(1) = 1;
  p.vftor(1, 1) = lower, p.vftor(1, 2) = upper, p.vftor(1, 3) = 1.0 / width;
}

TEST_F(Umbrella, FramesFillTheirWindowsBin) {
  entry(1, 2, {1, 2, 0, 0}, 1.0, 5.0);
  pmf_options(p, 0.5, 2.0, 0.1);
  const int32_t ndim1 = pmf_last_bin(t.sopt);
  EXPECT_EQ(ndim1, 15);
  Array<double, 2> prob(Range(-2, ndim1), Range(1, 2)), gm(Range(0, ndim1), Range(1, 2));
  wham_window(t.sopt, t.copt, t.rt, false, 2, prob);
  EXPECT_EQ(prob(-2, 2), 1.0);
  EXPECT_EQ(prob(-1, 2), 5.0);
  // Atom 2 on the x axis from atom 1 at the origin: the distance is x. Bins from
  // the lower bound 0.5; a value at a bin's upper edge goes up.
  const auto frame = [&](double d) {
    std::vector<double> x = coords();
    x[0] = x[1] = x[2] = 0.0;
    x[3] = d, x[4] = x[5] = 0.0;
    wham(true, wham_inputs(Themes(p)), x.data(), ndim1, prob, gm);
  };
  p.inom = 2;
  frame(1.23), frame(1.23), frame(0.75), frame(0.4), frame(2.06), frame(0.46);
  EXPECT_EQ(prob(7, 2), 2.0);
  EXPECT_NEAR(gm(7, 2), 2.0 * 2.0 * 5.0 * 0.23, 1e-12);
  EXPECT_EQ(prob(3, 2), 1.0);  // 0.75 = (2 + 1/2) w above 0.5
  EXPECT_EQ(prob(0, 2), 1.0);  // 0.46 within half a bin of the lower bound
  double total = 0.0, other = 0.0;
  for (int32_t b = 0; b <= ndim1; ++b) total += prob(b, 2), other += prob(b, 1);
  EXPECT_EQ(total, 4.0);  // 0.4 and 2.06 lie outside
  EXPECT_EQ(other, 0.0);
}

TEST_F(Umbrella, NegativeTorsionsAreCountedAndCarryNoForce) {
  entry(1, 4, {1, 2, 3, 4}, 60.0 * constants::pir, 3.0);
  pmf_options(p, -180.0, 180.0, 10.0);
  const int32_t ndim1 = pmf_last_bin(t.sopt);
  EXPECT_EQ(ndim1, 36);
  Array<double, 2> prob(Range(-2, ndim1), Range(1, 1)), gm(Range(0, ndim1), Range(1, 1));
  wham_window(t.sopt, t.copt, t.rt, false, 1, prob);
  p.inom = 1;
  for (double phi : {-60.0, -61.0, 60.0, -178.0, 179.0}) {
    std::vector<double> x = coords();
    const std::vector<double> f = torsion_frame(phi, 0.2);
    for (size_t k = 0; k < f.size(); ++k) x[k] = f[k];
    wham(true, wham_inputs(Themes(p)), x.data(), ndim1, prob, gm);
  }
  EXPECT_EQ(prob(12, 1), 2.0);  // -60 and -61
  EXPECT_EQ(prob(24, 1), 1.0);
  EXPECT_EQ(prob(0, 1), 1.0);
  EXPECT_EQ(prob(36, 1), 1.0);
  for (int32_t b = 0; b <= ndim1; ++b) EXPECT_EQ(gm(b, 1), 0.0);
  EXPECT_EQ(pmf_axis(t.sopt, t.rt).conv, constants::pir);
  EXPECT_TRUE(pmf_axis(t.sopt, t.rt).torsion);
}

// The series of a window: records before the first iteration are skipped, reading
// ends at the first record after the last; the same values as frames give the same
// histogram.
TEST_F(Umbrella, SeriesAndFramesGiveOneHistogram) {
  const std::string base = ::testing::TempDir() + "umbrella_series_" + std::to_string(::getpid());
  {
    std::ofstream f(base + ".seg");
    f << " 10 1.20\n 20 1.31\n 30 1.31\n 40 0.96\n 50 5.0\n 60 1.1\n 70 1.2\n";
  }
  entry(1, 2, {1, 2, 0, 0}, 1.2, 5.0);
  pmf_options(p, 0.5, 2.0, 0.1);
  p.nitini = 20, p.nitfin = 55;
  const int32_t ndim1 = pmf_last_bin(t.sopt);
  Array<double, 2> series(Range(-2, ndim1), Range(1, 1)), frames(Range(-2, ndim1), Range(1, 1));
  Array<double, 2> gm(Range(0, ndim1), Range(1, 1));
  std::ostringstream listing;
  io::set_listing(&listing);
  EXPECT_EQ(wham_series(6, t.sopt, t.topt, base, 1, ndim1, series), 4);
  for (double d : {1.31, 1.31, 0.96, 5.0}) {
    std::vector<double> x = coords();
    x[0] = x[1] = x[2] = 0.0;
    x[3] = d, x[4] = x[5] = 0.0;
    wham_frame(cv(), t.sopt, 1, x.data(), ndim1, frames, gm);
  }
  for (int32_t b = 0; b <= ndim1; ++b) EXPECT_EQ(series(b, 1), frames(b, 1)) << "bin " << b;
  EXPECT_EQ(series(8, 1), 2.0);

  // A window without records in the range, a missing file, a broken record.
  p.nitini = 100, p.nitfin = 200;
  EXPECT_EQ(wham_series(6, t.sopt, t.topt, base, 1, ndim1, series), 0);
  EXPECT_EQ(wham_series(6, t.sopt, t.topt, base + "_none", 1, ndim1, series), 0);
  {
    std::ofstream f(base + ".seg");
    f << " 10 1.20\n 20 x\n 30 1.31\n";
  }
  p.nitini = 0;
  EXPECT_EQ(wham_series(6, t.sopt, t.topt, base, 1, ndim1, series), 1);
  io::set_listing(nullptr);
  EXPECT_EQ(listing.str(),
            " Number of read data for PMF analysis 4\n"
            " No data read to analyse in routine wham  70 100 200\n"
            " Warning wham : no series file " + base + "_none.seg, window 1 has no sample\n"
            " Warning wham : record 2 of " + base + ".seg is not an iteration and a value, the series ends there\n"
            " Number of read data for PMF analysis 1\n");
  EXPECT_FALSE(io::exists(base + "_none.seg"));
  std::remove((base + ".seg").c_str());
}

// The estimate after the last structure: the report in the current directory, the
// two files after the last structure, and a window without samples named on the
// listing and left out.
TEST_F(Umbrella, EstimateWritesItsFilesAndNamesAnEmptyWindow) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("umbrella_estimate_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  const int32_t rank = parallel.nrampi;
  parallel.nrampi = 0;  // the process that writes
  entry(1, 2, {1, 2, 0, 0}, 1.0, 5.0);
  pmf_options(p, 0.5, 2.0, 0.1);
  p.t = 300.0;
  p.nom3 = "last";
  p.nom3.resize(1024, ' ');
  const int32_t ndim1 = pmf_last_bin(t.sopt);
  Array<double, 2> prob(Range(-2, ndim1), Range(1, 3)), gm(Range(0, ndim1), Range(1, 3));
  for (int32_t j = 1; j <= 3; ++j) prob(-2, j) = 0.9 + 0.2 * j, prob(-1, j) = 5.0;
  prob(5, 1) = 3.0, prob(6, 1) = 2.0, prob(6, 3) = 1.0, prob(7, 3) = 4.0;
  std::ostringstream listing;
  io::set_listing(&listing);
  wham(false, wham_inputs(Themes(p)), nullptr, ndim1, prob, gm);
  io::set_listing(nullptr);
  EXPECT_EQ(listing.str(), "\n Warning wham : window 2 has no sample and is left out of the estimate\n\n");
  for (const char* f : {"quendar_out.pmf", "last.prb", "last.pmf"}) EXPECT_TRUE(fs::exists(f)) << f;
  std::ifstream pmf("last.pmf");
  std::string line;
  int n = 0;
  while (std::getline(pmf, line)) ++n;
  EXPECT_EQ(n, 1 + 3);  // the header and bins 5 to 7
  parallel.nrampi = rank;
  fs::current_path(here);
  fs::remove_all(dir);
}

// Two coordinates: a frame's pair of bins on the grid (the first coordinate running
// fastest), both windows' parameters, and no force summed.
TEST_F(Umbrella, TwoCoordinateFramesFillTheGrid) {
  entry(1, 2, {1, 2, 0, 0}, 1.0, 5.0);
  entry(2, 2, {1, 3, 0, 0}, 2.0, 7.0);
  pmf_options(p, 0.5, 2.0, 0.1);
  p.mctorp(0) = 2, p.mctorp(2) = 2;
  p.vftor(2, 1) = 1.0, p.vftor(2, 2) = 3.0, p.vftor(2, 3) = 1.0 / 0.5;
  const int32_t ndim1 = pmf_last_bin(t.sopt);
  EXPECT_EQ(ndim1, 16 * 5 - 1);
  Array<double, 2> prob(Range(-4, ndim1), Range(1, 2)), gm(Range(0, ndim1), Range(1, 2));
  wham_window(t.sopt, t.copt, t.rt, false, 2, prob);
  EXPECT_EQ(prob(-4, 2), 1.0);
  EXPECT_EQ(prob(-3, 2), 5.0);
  EXPECT_EQ(prob(-2, 2), 2.0);
  EXPECT_EQ(prob(-1, 2), 7.0);
  // Atom 2 on the x axis and atom 3 on the y axis of atom 1 at the origin.
  const auto frame = [&](double d1, double d2) {
    std::vector<double> x = coords();
    x[0] = x[1] = x[2] = 0.0;
    x[3] = d1, x[4] = x[5] = 0.0;
    x[6] = 0.0, x[7] = d2, x[8] = 0.0;
    wham(true, wham_inputs(Themes(p)), x.data(), ndim1, prob, gm);
  };
  p.inom = 2;
  frame(1.23, 2.1), frame(1.23, 2.1), frame(0.75, 1.0), frame(1.0, 3.3), frame(2.2, 2.0);
  const PmfGrid g = pmf_grid(t.sopt, t.rt);
  EXPECT_EQ(g.n1, 15);
  EXPECT_EQ(g.n2, 4);
  EXPECT_EQ(prob(g.bin(7, 2), 2), 2.0);
  EXPECT_EQ(prob(g.bin(3, 0), 2), 1.0);
  double total = 0.0;
  for (int32_t b = 0; b <= ndim1; ++b) {
    total += prob(b, 2);
    EXPECT_EQ(gm(b, 2), 0.0);
  }
  EXPECT_EQ(total, 3.0);  // each of the last two frames lies outside one axis
}

// Forms the analysis refuses, each with its framed message.
TEST_F(Umbrella, RefusedForms) {
  const auto stops = [&](const std::function<void()>& f, const std::string& text) {
    std::ostringstream listing;
    io::set_listing(&listing);
    try {
      f();
      ADD_FAILURE() << "no stop: " << text;
    } catch (const run_stopped& e) {
      EXPECT_EQ(e.status, 1);
    }
    io::set_listing(nullptr);
    EXPECT_NE(listing.str().find(text), std::string::npos) << listing.str();
  };
  entry(1, 2, {1, 2, 0, 0}, 1.0, 5.0);
  Array<double, 2> prob2(Range(-4, 10), Range(1, 1));
  pmf_options(p, 0.5, 2.0, 0.1);
  p.mctorp(0) = 0;
  stops([&] { pmf_last_bin(t.sopt); }, "no PMF coordinate line");
  p.mctorp(0) = 1;
  p.vftor(1, 2) = 0.5;
  stops([&] { pmf_last_bin(t.sopt); }, "not above the lower bound");
  p.vftor(1, 2) = 1e300;
  stops([&] { pmf_last_bin(t.sopt); }, "needs its lower and upper bounds");
  // A line without its bin width: the reader keeps the largest double there, and its
  // inverse as the inverse width.
  p.vftor(1, 2) = 2.0;
  p.vftor(1, 3) = 1.0 / DBL_MAX;
  stops([&] { pmf_last_bin(t.sopt); }, "needs its lower and upper bounds and a positive bin width");
  p.vftor(1, 3) = 1.0 / 5.0;
  stops([&] { pmf_last_bin(t.sopt); }, "is wider than the range");
  p.vftor(1, 3) = 10.0;
  // A coordinate read from the parameter file is named by its file and line; the
  // second coordinate's values are checked as the first's, and so is their grid.
  p.vftor(1, 2) = 2.0;
  p.mctorp(0) = 2, p.mctorp(2) = 1;
  p.vftor(2, 1) = 1.0, p.vftor(2, 2) = 1.0, p.vftor(2, 3) = 10.0;
  p.pmf_file = "donnee_pmf", p.pmf_line(2) = 41;
  stops([&] { pmf_last_bin(t.sopt); }, "not above the lower bound 1, must stop \n In donnee_pmf, line 41 (PMF coordinate 2)");
  p.vftor(2, 2) = 1e3, p.vftor(2, 3) = 1e3;
  stops([&] { pmf_last_bin(t.sopt); }, "grid points, more than 10000000");
  p.vftor(2, 2) = 3.0;
  EXPECT_EQ(pmf_last_bin(t.sopt), 16 * 2001 - 1);
  stops([&] { wham_window(t.sopt, t.copt, t.rt, true, 1, prob2); }, "series holds one coordinate");
  p.mctorp(0) = 1;
  Array<double, 2> prob(Range(-2, 10), Range(1, 1));
  entry(1, 3, {1, 2, 3, 0}, 1.0, 2.0);
  stops([&] { wham_window(t.sopt, t.copt, t.rt, true, 1, prob); }, "series holds distances only");
  // An angle from the water centre is measured but not restrained: no bias.
  entry(1, 3, {0, 2, 3, 0}, 1.0, 2.0);
  wham_window(t.sopt, t.copt, t.rt, false, 1, prob);
  EXPECT_EQ(prob(-2, 1), 1.0);
  EXPECT_EQ(prob(-1, 1), 0.0);
  p.mctorf = 0;
  stops([&] { wham_window(t.sopt, t.copt, t.rt, false, 1, prob); }, "is not a harmonic restraint");
}

}  // namespace
}  // namespace quendar
