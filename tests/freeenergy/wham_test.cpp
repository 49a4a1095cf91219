// Potential of mean force from window histograms: a double well sampled by 19
// harmonic windows, fed with the windows' exact histograms and with samples drawn at
// the quantiles of the exact window densities, against the exact profile, against an
// independent multistate estimator, and under a change of the coordinate's unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/stop.hpp"
#include "freeenergy/collective_variables.hpp"
#include "freeenergy/wham.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar {
namespace {

constexpr double temp = 300.0;
const double kt = constants::boltzmann * temp;

// A(xi) = 2((xi - 3)^2 - 1)^2 kcal/mol: minima at 2 and 4 Å, barrier 2 kcal/mol.
double well(double xi) {
  const double u = (xi - 3.0) * (xi - 3.0) - 1.0;
  return 2.0 * u * u;
}

// A window series on a histogram axis: reference values and force constants in the
// restraint's unit.
struct Windows {
  std::vector<double> xi0, k;
};

Windows double_well_windows() {
  Windows w;
  for (int j = 0; j < 19; ++j) w.xi0.push_back(1.2 + 0.2 * j), w.k.push_back(10.0);
  return w;
}

// Histogram arrays of nf windows over bins 0..ndim1, the window parameters of m
// coordinates in rows -2m .. -1.
struct Histograms {
  int32_t ndim1 = 0;
  Array<double, 2> prob, gmoy;
  Histograms(int32_t n, int32_t nf, int m = 1)
      : ndim1(n), prob(Range(-2 * m, n), Range(1, nf)), gmoy(Range(0, n), Range(1, nf)) {}
};

// Expected counts of n samples per window: the window density exp(-beta(A + U_j))
// integrated over each bin (Simpson, 20 panels a bin) and normalised over the
// histogram. a(xi) and the bias are in the restraint's unit, xi = (lower + b w) conv.
Histograms exact_histograms(const PmfAxis& ax, int32_t ndim1, const Windows& w,
                            const std::function<double(double)>& a, double n,
                            const std::function<double(double)>& fold = nullptr) {
  const int32_t nf = int32_t(w.xi0.size());
  Histograms h(ndim1, nf);
  const double step = ax.width * ax.conv;
  for (int32_t j = 1; j <= nf; ++j) {
    h.prob(-2, j) = w.xi0[size_t(j - 1)], h.prob(-1, j) = w.k[size_t(j - 1)];
    const auto dens = [&](double xi) {
      const double q = fold ? fold(xi) : xi, d = q - w.xi0[size_t(j - 1)];
      return std::exp(-(a(xi) + w.k[size_t(j - 1)] * d * d) / kt);
    };
    double total = 0.0;
    for (int32_t b = 0; b <= ndim1; ++b) {
      const double lo = (ax.lower + b * ax.width) * ax.conv - 0.5 * step;
      const int panels = 20;
      const double dx = step / panels;
      double s = dens(lo) + dens(lo + step);
      for (int i = 1; i < panels; ++i) s += (i % 2 ? 4.0 : 2.0) * dens(lo + i * dx);
      h.prob(b, j) = s * dx / 3.0;
      total += h.prob(b, j);
    }
    for (int32_t b = 0; b <= ndim1; ++b) h.prob(b, j) *= n / total;
  }
  return h;
}

// Largest |p - exact| over the bins whose centre lies in [from, to], both profiles
// taken with their minimum over that range at 0.
double max_deviation(const PmfAxis& ax, const PmfResult& r, const std::vector<double>& p,
                     const std::function<double(double)>& exact, double from, double to) {
  std::vector<double> got, want;
  for (size_t t = 0; t < p.size(); ++t) {
    const double x = ax.lower + (r.nmin + int32_t(t)) * ax.width;
    if (x < from - 1e-9 || x > to + 1e-9) continue;
    got.push_back(p[t]);
    want.push_back(exact(x));
  }
  double g0 = 1e300, w0 = 1e300, dev = 0.0;
  for (size_t i = 0; i < got.size(); ++i) g0 = std::min(g0, got[i]), w0 = std::min(w0, want[i]);
  for (size_t i = 0; i < got.size(); ++i) dev = std::max(dev, std::abs((got[i] - g0) - (want[i] - w0)));
  return dev;
}

const PmfAxis distance_axis{1.0, 0.05, 1.0, false};
constexpr int32_t distance_bins = 80;  // 1 to 5 Å

TEST(Wham, DoubleWellFromExactHistograms) {
  Histograms h = exact_histograms(distance_axis, distance_bins, double_well_windows(), well, 1e6);
  const PmfResult r = pmf_estimate(distance_axis, temp, h.ndim1, h.prob, h.gmoy);
  EXPECT_TRUE(r.converged);
  EXPECT_TRUE(r.empty.empty());
  // The estimate takes each window's bias at the bin centre, the histogram holds the
  // bin's integral: the profile differs from A at the centres by O(w^2 A''), about
  // 0.002 kcal/mol here; 0.01 kcal/mol is the accuracy asked of the method.
  EXPECT_LT(max_deviation(distance_axis, r, r.wham, well, 1.6, 4.4), 0.01);
  // Umbrella integration, trapezoid rule: the slope form differentiates the
  // histograms by central differences (error O(w^2), 0.014 kcal/mol here); the
  // Gaussian form replaces each window by its first two moments, a model error of
  // 0.045 kcal/mol on this quartic well (the windows are skewed on its flanks). 0.05
  // bounds both; a rectangle rule would be off by O(w A'), some 0.3 kcal/mol.
  EXPECT_LT(max_deviation(distance_axis, r, r.ui_der, well, 1.6, 4.4), 0.05);
  EXPECT_LT(max_deviation(distance_axis, r, r.ui_gau, well, 1.6, 4.4), 0.05);
  // Every profile has its minimum at 0.
  for (const auto* p : {&r.wham, &r.ui_gau, &r.ui_der, &r.force})
    EXPECT_EQ(*std::min_element(p->begin(), p->end()), 0.0);
}

// The same windows with one window that has no sample and one whose samples all lie
// in one bin: the empty window is left out (the profile does not move), the one-bin
// window has no spread and stays out of the Gaussian form only.
TEST(Wham, EmptyAndOneBinWindows) {
  Histograms ref = exact_histograms(distance_axis, distance_bins, double_well_windows(), well, 1e6);
  const PmfResult r0 = pmf_estimate(distance_axis, temp, ref.ndim1, ref.prob, ref.gmoy);

  Windows w = double_well_windows();
  w.xi0.push_back(2.0), w.k.push_back(10.0);
  Histograms h = exact_histograms(distance_axis, distance_bins, w, well, 1e6);
  for (int32_t b = 0; b <= h.ndim1; ++b) h.prob(b, 20) = 0.0;
  const PmfResult r = pmf_estimate(distance_axis, temp, h.ndim1, h.prob, h.gmoy);
  ASSERT_EQ(r.empty, std::vector<int32_t>{20});
  EXPECT_EQ(r.nmin, r0.nmin);
  ASSERT_EQ(r.wham.size(), r0.wham.size());
  // Same arithmetic on the same 19 windows: equal to round-off of the iteration.
  for (size_t t = 0; t < r.wham.size(); ++t) {
    EXPECT_NEAR(r.wham[t], r0.wham[t], 1e-9);
    EXPECT_NEAR(r.ui_gau[t], r0.ui_gau[t], 1e-9);
  }

  // A stiff window at 3 Å whose every sample falls in the bin of 3 Å.
  w = double_well_windows();
  w.xi0.push_back(3.0), w.k.push_back(1e4);
  Histograms one = exact_histograms(distance_axis, distance_bins, w, well, 1e6);
  for (int32_t b = 0; b <= one.ndim1; ++b) one.prob(b, 20) = b == 40 ? 1000.0 : 0.0;
  const PmfResult r1 = pmf_estimate(distance_axis, temp, one.ndim1, one.prob, one.gmoy);
  EXPECT_EQ(r1.var[19], 0.0);
  for (size_t t = 0; t < r1.ui_gau.size(); ++t) {
    EXPECT_TRUE(std::isfinite(r1.ui_gau[t])) << "bin " << t;
    EXPECT_TRUE(std::isfinite(r1.ui_der[t])) << "bin " << t;
  }
  EXPECT_LT(max_deviation(distance_axis, r1, r1.wham, well, 1.6, 4.4), 0.01);
}

// An angle coordinate: the same well and windows, the coordinate 0.4 rad per Å,
// histogram bins in degrees and restraint values per radian. Every profile, in
// kcal/mol, is the distance one.
TEST(Wham, AngleProfilesAreInEnergyWhateverTheUnit) {
  Histograms hd = exact_histograms(distance_axis, distance_bins, double_well_windows(), well, 1e6);
  const PmfResult rd = pmf_estimate(distance_axis, temp, hd.ndim1, hd.prob, hd.gmoy);

  const double s = 0.4;
  const PmfAxis angle{1.0 * s * constants::dpir, 0.05 * s * constants::dpir, constants::pir, false};
  Windows w = double_well_windows();
  for (size_t j = 0; j < w.xi0.size(); ++j) w.xi0[j] *= s, w.k[j] /= s * s;
  Histograms ha = exact_histograms(angle, distance_bins, w, [&](double th) { return well(th / s); }, 1e6);
  const PmfResult ra = pmf_estimate(angle, temp, ha.ndim1, ha.prob, ha.gmoy);
  ASSERT_EQ(ra.wham.size(), rd.wham.size());
  // The same numbers through other units: round-off of the unit changes only.
  for (size_t t = 0; t < rd.wham.size(); ++t) {
    EXPECT_NEAR(ra.wham[t], rd.wham[t], 1e-8);
    EXPECT_NEAR(ra.ui_gau[t], rd.ui_gau[t], 1e-8);
    EXPECT_NEAR(ra.ui_der[t], rd.ui_der[t], 1e-8);
  }
  for (size_t j = 0; j < w.xi0.size(); ++j) {
    EXPECT_NEAR(ra.xi0[j], rd.xi0[j] * s * constants::dpir, 1e-9);  // degrees
    EXPECT_NEAR(ra.fwin[j], rd.fwin[j], 1e-8);
  }
}

// A signed torsion under restraints on the unsigned angle (as the torsion restraint
// acts), over -180..180 degrees, with no underlying potential: the windows at +-xi0
// share one restraint, and the profile is flat over both signs.
TEST(Wham, SignedTorsionUnderUnsignedRestraintsIsFlat) {
  // Bins of 2 degrees: averaging a bias of curvature 2K over a bin of w rad shifts
  // the estimate by about K w^2/12, 0.013 kcal/mol for 5 degrees, 0.002 for 2.
  const PmfAxis ax{-180.0, 2.0, constants::pir, true};
  const int32_t nbins = 180;
  Windows w;
  for (int j = 0; j <= 12; ++j) w.xi0.push_back(j * 15.0 * constants::pir), w.k.push_back(20.0);
  const auto fold = [](double phi) { return unsigned_torsion(phi); };
  Histograms h = exact_histograms(ax, nbins, w, [](double) { return 0.0; }, 1e6, fold);
  const PmfResult r = pmf_estimate(ax, temp, h.ndim1, h.prob, h.gmoy);
  EXPECT_EQ(r.nmin, 0);
  EXPECT_EQ(r.nmax, nbins);
  // Both halves of the circle are populated and the profile is flat within the
  // bin-centre error of the bias (0.01 kcal/mol as for the distance).
  EXPECT_LT(max_deviation(ax, r, r.wham, [](double) { return 0.0; }, -170.0, 170.0), 0.01);
}

// Samples of one window at the quantiles (i + 1/2)/n of its exact density over the
// histogram: the histogram of such samples is the exact one to within one count a
// bin, with no random draw.
std::vector<double> quantile_samples(const PmfAxis& ax, int32_t ndim1, double xi0, double k, int n) {
  const double lo = ax.lower - 0.5 * ax.width, hi = ax.lower + (ndim1 + 0.5) * ax.width;
  const int m = 40000;
  const double dx = (hi - lo) / m;
  std::vector<double> cdf(size_t(m + 1), 0.0);
  const auto dens = [&](double x) { return std::exp(-(well(x) + k * (x - xi0) * (x - xi0)) / kt); };
  for (int i = 1; i <= m; ++i) cdf[size_t(i)] = cdf[size_t(i - 1)] + 0.5 * dx * (dens(lo + (i - 1) * dx) + dens(lo + i * dx));
  std::vector<double> out;
  int i = 0;
  for (int s = 0; s < n; ++s) {
    const double target = (s + 0.5) / n * cdf[size_t(m)];
    while (cdf[size_t(i + 1)] < target) ++i;
    const double f = (target - cdf[size_t(i)]) / (cdf[size_t(i + 1)] - cdf[size_t(i)]);
    out.push_back(lo + (i + f) * dx);
  }
  return out;
}

// The same samples through an independent multistate estimator (python3-pymbar):
// both estimate the free energy of each bin from the same data.
TEST(Wham, DoubleWellAgainstMultistateEstimator) {
  if (std::system("/usr/bin/python3 -c 'import pymbar' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-pymbar is not installed (scripts/test installs it)";
  const Windows w = double_well_windows();
  const int n = 5000;
  // Bins of 0.02 Å: see the tolerance below.
  const PmfAxis axis{1.0, 0.02, 1.0, false};
  const int32_t bins = 200;
  Histograms h(bins, int32_t(w.xi0.size()));
  const std::string path = ::testing::TempDir() + "wham_samples_" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream f(path);
    f.precision(17);
    for (size_t j = 0; j < w.xi0.size(); ++j) {
      const int32_t jj = int32_t(j + 1);
      h.prob(-2, jj) = w.xi0[j], h.prob(-1, jj) = w.k[j];
      f << "# " << w.xi0[j] << " " << w.k[j] << "\n";
      for (double x : quantile_samples(axis, bins, w.xi0[j], w.k[j], n)) {
        f << x << "\n";
        h.prob(std::lround((x - axis.lower) / axis.width), jj) += 1.0;
      }
    }
  }
  const PmfResult r = pmf_estimate(axis, temp, h.ndim1, h.prob, h.gmoy);
  const std::string script = std::string(QUENDAR_SOURCE_DIR) + "/tests/freeenergy/mbar_pmf.py";
  const std::string out = path + ".pmf";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " 300 1.0 0.02 201 > " + out).c_str()), 0);
  std::ifstream in(out);
  std::vector<double> mbar(size_t(bins + 1), std::nan(""));
  int b = 0;
  double f = 0.0;
  while (in >> b >> f) mbar[size_t(b)] = f;
  const auto at = [&](double x) { return mbar[size_t(std::lround((x - axis.lower) / axis.width))]; };
  // The other estimator gives the free energy of each bin (the bin's integral of
  // exp(-beta A)), this one takes each bias at the bin centre: on the steep flanks
  // the two differ by about w^2/24 (beta A'^2 - A''), 0.017 kcal/mol at 1.6 Å with
  // bins of 0.05 Å and 0.003 with these; 0.01 kcal/mol is the agreement asked. The
  // samples give the exact profile to the same 0.01.
  EXPECT_LT(max_deviation(axis, r, r.wham, at, 1.6, 4.4), 0.01);
  EXPECT_LT(max_deviation(axis, r, r.wham, well, 1.6, 4.4), 0.01);
  std::remove(path.c_str());
  std::remove(out.c_str());
}

// One populated bin in all: one row, every profile 0.
TEST(Wham, OnePopulatedBin) {
  Histograms h(10, 2);
  h.prob(-2, 1) = 0.5, h.prob(-1, 1) = 100.0, h.prob(-2, 2) = 0.5, h.prob(-1, 2) = 200.0;
  h.prob(4, 1) = 7.0, h.prob(4, 2) = 3.0;
  h.gmoy(4, 1) = 7.0 * 2.0, h.gmoy(4, 2) = 3.0 * 4.0;
  const PmfAxis ax{0.0, 0.1, 1.0, false};
  const PmfResult r = pmf_estimate(ax, temp, h.ndim1, h.prob, h.gmoy);
  EXPECT_EQ(r.nmin, 4);
  EXPECT_EQ(r.nmax, 4);
  ASSERT_EQ(r.wham.size(), 1u);
  EXPECT_EQ(r.wham[0], 0.0);
  EXPECT_EQ(r.ui_gau[0], 0.0);
  EXPECT_EQ(r.ui_der[0], 0.0);
  EXPECT_EQ(r.force[0], 0.0);
  // The force sums became means; the histograms were normalised.
  EXPECT_DOUBLE_EQ(h.gmoy(4, 1), 2.0);
  EXPECT_DOUBLE_EQ(h.gmoy(4, 2), 4.0);
  EXPECT_DOUBLE_EQ(h.prob(4, 1), 1.0);
  // Two windows of one bin: f_j = -kT ln exp(-beta U_j(0.4)), U_j = K_j 0.01.
  EXPECT_NEAR(r.fwin[0] - r.fwin[1], (100.0 - 200.0) * 0.01, 1e-9);
}

TEST(Wham, NoSampleStops) {
  std::ostringstream listing;
  io::set_listing(&listing);
  Histograms h(5, 3);
  try {
    pmf_estimate(distance_axis, temp, h.ndim1, h.prob, h.gmoy);
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  io::set_listing(nullptr);
  EXPECT_EQ(listing.str(), "\n\n  Erreur wham : probabilite totale nulle, must stop \n\n\n");
}

// The files: window table and normalised histograms, then the profiles; a bin no
// window visited has an infinite profile.
TEST(Wham, WrittenFiles) {
  Histograms h(4, 2);
  h.prob(-2, 1) = 1.1, h.prob(-1, 1) = 5.0, h.prob(-2, 2) = 1.3, h.prob(-1, 2) = 5.0;
  h.prob(1, 1) = 3.0, h.prob(3, 2) = 1.0;
  const PmfAxis ax{1.0, 0.1, 1.0, false};
  const PmfResult r = pmf_estimate(ax, temp, h.ndim1, h.prob, h.gmoy);
  ASSERT_EQ(r.wham.size(), 3u);
  EXPECT_TRUE(std::isinf(r.wham[1]));
  std::ostringstream out;
  io::set_listing(&out);
  pmf_write(ax, r, h.ndim1, h.prob, "w", 6, 6, 6);
  io::set_listing(nullptr);
  std::istringstream lines(out.str());
  std::string l;
  std::vector<std::string> all;
  while (std::getline(lines, l)) all.push_back(l);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0].substr(0, 25), "  Ecriture du fichier w.p");
  EXPECT_EQ(all[3].substr(0, 37), "   - Nombre d iteration SCF        : ");
  size_t k = 4;
  if (!r.converged) {
    EXPECT_EQ(all[k++], "   - Warning : convergence SCF non atteinte ");
  }
  ASSERT_EQ(all.size(), k + 13);
  EXPECT_EQ(all[k], "#  Detail analyse umbrella sampling ");
  EXPECT_EQ(all[k + 1].substr(0, 31), "#    1.10000000     1.10000000 ");
  EXPECT_EQ(all[k + 3], "# Coordonnee, probabilite et resultat analyse ");
  EXPECT_EQ(all[k + 5], "    1.10000000     1.00000000     0.00000000");
  EXPECT_EQ(all[k + 9], "# Coordonnee    pmf_wham    pmf_ui_gau  pmf_ui_der   pmf_force");
  EXPECT_EQ(all[k + 10].substr(0, 30), "    1.10000000     0.00000000 ");
  EXPECT_NE(all[k + 11].find("Infinity"), std::string::npos) << all[k + 11];
}

// Two coordinates on a separable surface A(x, y) = A1(x) + A2(y): the double well
// along x (1.5..4.5 Å) and a tilted double well along y (1.5..3.5 Å), sampled by the
// product of 8 windows along x and 7 along y. Each window's density is then the
// product of a window of x and a window of y, whose marginals are the windows of the
// one-coordinate analyses of x and of y.
double tilted(double y) { return 3.0 * (y - 2.0) * (y - 2.0) * (y - 3.0) * (y - 3.0) + 0.5 * (y - 2.0); }

struct Separable {
  PmfGrid g;
  Windows wx, wy;
  Separable() {
    g.axis[0] = PmfAxis{1.5, 0.1, 1.0, false};
    g.axis[1] = PmfAxis{1.5, 0.1, 1.0, false};
    g.n1 = 30, g.n2 = 20;
    for (int a = 0; a < 8; ++a) wx.xi0.push_back(1.6 + 0.4 * a), wx.k.push_back(8.0);
    for (int b = 0; b < 7; ++b) wy.xi0.push_back(1.6 + 0.3 * b), wy.k.push_back(10.0);
  }
  int32_t windows() const { return int32_t(wx.xi0.size() * wy.xi0.size()); }
  int32_t window(size_t a, size_t b) const { return int32_t(b * wx.xi0.size() + a + 1); }
  // The 2-D histogram arrays with the window parameters set.
  Histograms arrays() const {
    Histograms h(g.last_bin(), windows(), 2);
    for (size_t a = 0; a < wx.xi0.size(); ++a)
      for (size_t b = 0; b < wy.xi0.size(); ++b) {
        const int32_t j = window(a, b);
        h.prob(-4, j) = wx.xi0[a], h.prob(-3, j) = wx.k[a];
        h.prob(-2, j) = wy.xi0[b], h.prob(-1, j) = wy.k[b];
      }
    return h;
  }
};

// The profile of the 2-D estimate against a reference r(b1, b2) over the grid points
// where the exact surface lies within 3 kcal/mol of its minimum, both taken with
// their values at the exact minimum as 0: the largest difference.
double max_deviation_2d(const Separable& s, const PmfResult2& r, const std::function<double(int32_t, int32_t)>& ref) {
  const auto exact = [&](int32_t b1, int32_t b2) { return well(s.g.x(0, b1)) + tilted(s.g.x(1, b2)); };
  int32_t m1 = 0, m2 = 0;
  for (int32_t b2 = 0; b2 <= s.g.n2; ++b2)
    for (int32_t b1 = 0; b1 <= s.g.n1; ++b1)
      if (exact(b1, b2) < exact(m1, m2)) m1 = b1, m2 = b2;
  const double g0 = r.wham[size_t(s.g.bin(m1, m2))], r0 = ref(m1, m2);
  double dev = 0.0;
  for (int32_t b2 = 0; b2 <= s.g.n2; ++b2)
    for (int32_t b1 = 0; b1 <= s.g.n1; ++b1)
      if (exact(b1, b2) - exact(m1, m2) < 3.0)
        dev = std::max(dev, std::abs((r.wham[size_t(s.g.bin(b1, b2))] - g0) - (ref(b1, b2) - r0)));
  return dev;
}

TEST(Wham, TwoCoordinatesOfASeparableSurfaceFromExactHistograms) {
  const Separable s;
  // The one-coordinate analyses of x and y from their own exact window histograms.
  Histograms hx = exact_histograms(s.g.axis[0], s.g.n1, s.wx, well, 1.0);
  Histograms hy = exact_histograms(s.g.axis[1], s.g.n2, s.wy, tilted, 1.0);
  const PmfResult rx = pmf_estimate(s.g.axis[0], temp, hx.ndim1, hx.prob, hx.gmoy);
  const PmfResult ry = pmf_estimate(s.g.axis[1], temp, hy.ndim1, hy.prob, hy.gmoy);
  ASSERT_EQ(rx.nmin, 0);
  ASSERT_EQ(ry.nmin, 0);
  // The 2-D windows: products of the two (hx, hy are normalised by then).
  Histograms h = s.arrays();
  for (size_t a = 0; a < s.wx.xi0.size(); ++a)
    for (size_t b = 0; b < s.wy.xi0.size(); ++b)
      for (int32_t b2 = 0; b2 <= s.g.n2; ++b2)
        for (int32_t b1 = 0; b1 <= s.g.n1; ++b1)
          h.prob(s.g.bin(b1, b2), s.window(a, b)) = 1e6 * hx.prob(b1, int32_t(a + 1)) * hy.prob(b2, int32_t(b + 1));
  const PmfResult2 r = pmf_estimate_2d(s.g, temp, h.prob);
  EXPECT_TRUE(r.converged);
  EXPECT_TRUE(r.empty.empty());
  // Separable windows on a product grid keep the iteration separable: its fixed point
  // is the product of the two one-coordinate solutions, reached to the stopping rule
  // (an rms change of 1e-10 kcal/mol of the window free energies; 1e-6 on a profile
  // of the differences of logarithms).
  const auto sum = [&](int32_t b1, int32_t b2) { return rx.wham[size_t(b1)] + ry.wham[size_t(b2)]; };
  EXPECT_LT(max_deviation_2d(s, r, sum), 1e-6);
  // And the surface itself: the free energy of each grid cell, -kT ln of the cell's
  // mean of exp(-A/kT) (which the histograms hold), is the sum of those of its two
  // bins.
  const auto cell = [&](const PmfAxis& ax, const std::function<double(double)>& a, int32_t b) {
    const double lo = ax.lower + (b - 0.5) * ax.width, dx = ax.width / 20;
    double sum = std::exp(-a(lo) / kt) + std::exp(-a(lo + ax.width) / kt);
    for (int i = 1; i < 20; ++i) sum += (i % 2 ? 4.0 : 2.0) * std::exp(-a(lo + i * dx) / kt);
    return -kt * std::log(sum * dx / 3.0 / ax.width);
  };
  const auto exact = [&](int32_t b1, int32_t b2) { return cell(s.g.axis[0], well, b1) + cell(s.g.axis[1], tilted, b2); };
  // Within the errors of the two one-coordinate profiles against their own cells
  // added (each takes the windows' biases at the bin centres: 0.025 kcal/mol apiece
  // from end to end in bins of 0.1 Å), over the bins of the region's projections.
  const auto spread = [&](const PmfResult& r1, const PmfAxis& ax, const std::function<double(double)>& a, int32_t n) {
    double low = 1e300, lo = 1e300, hi = -1e300;
    for (int32_t b = 0; b <= n; ++b) low = std::min(low, a(ax.lower + b * ax.width));
    for (int32_t b = 0; b <= n; ++b)
      if (a(ax.lower + b * ax.width) - low < 3.0) {
        const double d = r1.wham[size_t(b)] - cell(ax, a, b);
        lo = std::min(lo, d), hi = std::max(hi, d);
      }
    return hi - lo;
  };
  const double ex = spread(rx, s.g.axis[0], well, s.g.n1), ey = spread(ry, s.g.axis[1], tilted, s.g.n2);
  EXPECT_LT(max_deviation_2d(s, r, exact), ex + ey + 1e-6) << ex << " + " << ey;
  // The window free energies add as well: f_ab = f_a + f_b.
  for (size_t a = 0; a < s.wx.xi0.size(); ++a)
    for (size_t b = 0; b < s.wy.xi0.size(); ++b)
      EXPECT_NEAR(r.fwin[size_t(s.window(a, b) - 1)] - r.fwin[0], (rx.fwin[a] - rx.fwin[0]) + (ry.fwin[b] - ry.fwin[0]),
                  1e-6);
}

// Random samples from the separable windows: the 2-D estimate equals the sum of the
// two one-coordinate estimates from the same samples' marginals within its own
// statistical error, taken from the spread of the 2-D estimate over independent
// repeats.
TEST(Wham, TwoCoordinatesOfASeparableSurfaceFromSamples) {
  const Separable s;
  // The inverse of each one-coordinate window's distribution, tabulated finely.
  const auto inverse = [&](const PmfAxis& ax, int32_t n, double xi0, double k, const std::function<double(double)>& a) {
    const double lo = ax.lower - 0.5 * ax.width, hi = ax.lower + (n + 0.5) * ax.width;
    const int m = 20000;
    const double dx = (hi - lo) / m;
    std::vector<double> cdf(size_t(m + 1), 0.0);
    const auto dens = [&](double x) { return std::exp(-(a(x) + k * (x - xi0) * (x - xi0)) / kt); };
    for (int i = 1; i <= m; ++i) cdf[size_t(i)] = cdf[size_t(i - 1)] + 0.5 * dx * (dens(lo + (i - 1) * dx) + dens(lo + i * dx));
    return [cdf, lo, dx, m](double u) {
      const double target = u * cdf[size_t(m)];
      const size_t i = size_t(std::upper_bound(cdf.begin(), cdf.end(), target) - cdf.begin());
      const size_t j = std::clamp<size_t>(i, 1, size_t(m));
      const double f = (target - cdf[j - 1]) / std::max(cdf[j] - cdf[j - 1], 1e-300);
      return lo + (double(j - 1) + f) * dx;
    };
  };
  std::vector<std::function<double(double)>> ix, iy;
  for (size_t a = 0; a < s.wx.xi0.size(); ++a) ix.push_back(inverse(s.g.axis[0], s.g.n1, s.wx.xi0[a], s.wx.k[a], well));
  for (size_t b = 0; b < s.wy.xi0.size(); ++b) iy.push_back(inverse(s.g.axis[1], s.g.n2, s.wy.xi0[b], s.wy.k[b], tilted));

  const int repeats = 6, n = 3000;
  const size_t points = size_t(s.g.last_bin() + 1);
  std::vector<std::vector<double>> p2(static_cast<size_t>(repeats)), psum(static_cast<size_t>(repeats));
  std::mt19937_64 rng(20261224);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  for (int rep = 0; rep < repeats; ++rep) {
    Histograms h = s.arrays();
    Histograms hx(s.g.n1, int32_t(s.wx.xi0.size())), hy(s.g.n2, int32_t(s.wy.xi0.size()));
    for (size_t a = 0; a < s.wx.xi0.size(); ++a) hx.prob(-2, int32_t(a + 1)) = s.wx.xi0[a], hx.prob(-1, int32_t(a + 1)) = s.wx.k[a];
    for (size_t b = 0; b < s.wy.xi0.size(); ++b) hy.prob(-2, int32_t(b + 1)) = s.wy.xi0[b], hy.prob(-1, int32_t(b + 1)) = s.wy.k[b];
    for (size_t a = 0; a < s.wx.xi0.size(); ++a)
      for (size_t b = 0; b < s.wy.xi0.size(); ++b)
        for (int i = 0; i < n; ++i) {
          const double x = ix[a](uni(rng)), y = iy[b](uni(rng));
          const long b1 = std::lround((x - s.g.axis[0].lower) / s.g.axis[0].width);
          const long b2 = std::lround((y - s.g.axis[1].lower) / s.g.axis[1].width);
          if (b1 < 0 || b1 > s.g.n1 || b2 < 0 || b2 > s.g.n2) continue;
          h.prob(s.g.bin(int32_t(b1), int32_t(b2)), s.window(a, b)) += 1.0;
          hx.prob(int32_t(b1), int32_t(a + 1)) += 1.0;  // the marginals: the same samples
          hy.prob(int32_t(b2), int32_t(b + 1)) += 1.0;
        }
    const PmfResult2 r = pmf_estimate_2d(s.g, temp, h.prob);
    const PmfResult rx = pmf_estimate(s.g.axis[0], temp, hx.ndim1, hx.prob, hx.gmoy);
    const PmfResult ry = pmf_estimate(s.g.axis[1], temp, hy.ndim1, hy.prob, hy.gmoy);
    ASSERT_TRUE(r.converged);
    for (int32_t b2 = 0; b2 <= s.g.n2; ++b2)
      for (int32_t b1 = 0; b1 <= s.g.n1; ++b1) {
        const bool in = b1 >= rx.nmin && b1 <= rx.nmax && b2 >= ry.nmin && b2 <= ry.nmax;
        p2[size_t(rep)].push_back(r.wham[size_t(s.g.bin(b1, b2))]);
        psum[size_t(rep)].push_back(in ? rx.wham[size_t(b1 - rx.nmin)] + ry.wham[size_t(b2 - ry.nmin)] : INFINITY);
      }
  }
  // Over the points within 3 kcal/mol of the minimum, the profiles anchored at it:
  // the difference 2-D minus the sum, averaged over the repeats, is its systematic
  // part; its rms over the points must stay below the 2-D estimate's own standard
  // deviation over the repeats (without a systematic difference it is about
  // 1/sqrt(repeats) of it, the 2-D estimate being the noisier: it bins the same
  // samples on a grid).
  const Separable& g = s;
  const auto exact = [&](size_t b) { return well(g.g.x(0, int32_t(b % size_t(g.g.n1 + 1)))) + tilted(g.g.x(1, int32_t(b / size_t(g.g.n1 + 1)))); };
  size_t m = 0;
  for (size_t b = 0; b < points; ++b)
    if (exact(b) < exact(m)) m = b;
  double bias2 = 0.0, var = 0.0;
  int used = 0;
  for (size_t b = 0; b < points; ++b) {
    if (exact(b) - exact(m) >= 3.0) continue;
    double mean = 0.0, mean2 = 0.0, diff = 0.0;
    for (int rep = 0; rep < repeats; ++rep) {
      const double v2 = p2[size_t(rep)][b] - p2[size_t(rep)][m], vs = psum[size_t(rep)][b] - psum[size_t(rep)][m];
      ASSERT_TRUE(std::isfinite(v2) && std::isfinite(vs)) << "point " << b;
      diff += v2 - vs;
      mean += v2, mean2 += v2 * v2;
    }
    mean /= repeats, diff /= repeats;
    var += (mean2 / repeats - mean * mean) * repeats / (repeats - 1.0);
    bias2 += diff * diff;
    ++used;
  }
  ASSERT_GT(used, 50);
  const double systematic = std::sqrt(bias2 / used), sigma = std::sqrt(var / used);
  RecordProperty("systematic_difference", std::to_string(systematic));
  RecordProperty("standard_deviation", std::to_string(sigma));
  EXPECT_GT(sigma, 0.0);
  EXPECT_LT(systematic, sigma) << "systematic difference " << systematic << ", standard deviation " << sigma;
}

// The files of the two-coordinate analysis: the report lines, one .prb row per grid
// point (the two coordinates, each window's histogram, the unbiased probability),
// the profile per grid point in the .pmf.
TEST(Wham, TwoCoordinateFiles) {
  PmfGrid g;
  g.axis[0] = PmfAxis{1.0, 0.5, 1.0, false};
  g.axis[1] = PmfAxis{-1.0, 1.0, 1.0, false};
  g.n1 = 1, g.n2 = 2;
  Histograms h(g.last_bin(), 2, 2);
  h.prob(-4, 1) = 1.0, h.prob(-3, 1) = 2.0, h.prob(-2, 1) = 0.0, h.prob(-1, 1) = 2.0;
  h.prob(-4, 2) = 1.5, h.prob(-3, 2) = 2.0, h.prob(-2, 2) = 0.0, h.prob(-1, 2) = 2.0;
  h.prob(g.bin(0, 1), 1) = 3.0, h.prob(g.bin(1, 1), 1) = 1.0, h.prob(g.bin(1, 1), 2) = 4.0;
  const PmfResult2 r = pmf_estimate_2d(g, temp, h.prob);
  EXPECT_EQ(r.wham[size_t(g.bin(1, 1))], 0.0);  // the most visited point
  EXPECT_TRUE(std::isinf(r.wham[size_t(g.bin(0, 0))]));
  std::ostringstream rep, prb, pmf;
  const auto lines = [](const std::ostringstream& o) {
    std::vector<std::string> all;
    std::istringstream in(o.str());
    std::string l;
    while (std::getline(in, l)) all.push_back(l);
    return all;
  };
  io::set_listing(&rep);
  pmf_write_2d(g, r, h.prob, "w", 6, 6, 6);
  io::set_listing(nullptr);
  const std::vector<std::string> all = lines(rep);
  size_t k = r.converged ? 4 : 5;
  ASSERT_EQ(all.size(), k + 1 + 2 * 6);
  EXPECT_EQ(all[0].substr(0, 25), "  Ecriture du fichier w.p");
  // The rows alternate .prb / .pmf on the one unit of this test: point (0, 0) first,
  // the first coordinate running fastest.
  EXPECT_EQ(all[k], "# Coordonnee 1  Coordonnee 2    pmf_wham");
  EXPECT_EQ(all[k + 1], "    1.00000000    -1.00000000     0.00000000     0.00000000     0.00000000");
  EXPECT_EQ(all[k + 3], "    1.50000000    -1.00000000     0.00000000     0.00000000     0.00000000");
  EXPECT_EQ(all[k + 5].substr(0, 60), "    1.00000000     0.00000000     0.75000000     0.00000000 ");
  EXPECT_EQ(all[k + 7].substr(0, 60), "    1.50000000     0.00000000     0.25000000     1.00000000 ");
  EXPECT_EQ(all[k + 8], "    1.50000000     0.00000000     0.00000000");
  EXPECT_NE(all[k + 2].find("Infinity"), std::string::npos) << all[k + 2];
}

// A coordinate beyond the fixed fields (a range up to 10^5 A) prints its rows in the
// exponent form, the others stay as they are: no field of asterisks in either file.
TEST(Wham, RowsBeyondTheFixedFieldsInTheExponentForm) {
  Histograms h(4, 1);
  h.prob(-2, 1) = 99999.95, h.prob(-1, 1) = 0.0;
  h.prob(0, 1) = 1.0, h.prob(2, 1) = 1.0;
  const PmfAxis ax{99999.9, 0.05, 1.0, false};
  const PmfResult r = pmf_estimate(ax, temp, h.ndim1, h.prob, h.gmoy);
  std::ostringstream out;
  io::set_listing(&out);
  pmf_write(ax, r, h.ndim1, h.prob, "w", 6, 6, 6);
  io::set_listing(nullptr);
  const std::string text = out.str();
  EXPECT_EQ(text.find("***"), std::string::npos) << text;
  // Bin 1 at 99999.95 still fits; bin 2 at 100000.0 does not.
  EXPECT_NE(text.find("\n99999.95000000     0.00000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  1.000000E+05   5.000000E-01\n"), std::string::npos) << text;

  // The same on a grid of two coordinates: the point at 100000.0 in the exponent
  // form in both files, the unvisited point's infinite profile left in its row.
  PmfGrid g;
  g.axis[0] = PmfAxis{99999.9, 0.05, 1.0, false};
  g.axis[1] = PmfAxis{0.0, 1.0, 1.0, false};
  g.n1 = 2, g.n2 = 0;
  Histograms h2(g.last_bin(), 1, 2);
  h2.prob(-4, 1) = 100000.0, h2.prob(-3, 1) = 2.0, h2.prob(-2, 1) = 0.0, h2.prob(-1, 1) = 2.0;
  h2.prob(g.bin(0, 0), 1) = 1.0, h2.prob(g.bin(2, 0), 1) = 2.0;
  const PmfResult2 r2 = pmf_estimate_2d(g, temp, h2.prob);
  std::ostringstream out2;
  io::set_listing(&out2);
  pmf_write_2d(g, r2, h2.prob, "w", 6, 6, 6);
  io::set_listing(nullptr);
  const std::string text2 = out2.str();
  EXPECT_EQ(text2.find("***"), std::string::npos) << text2;
  EXPECT_NE(text2.find("\n  1.000000E+05   0.000000E+00   6.666667E-01"), std::string::npos) << text2;
  bool unvisited = false;
  std::istringstream rows(text2);
  for (std::string l; std::getline(rows, l);)
    if (l.rfind("99999.95000000     0.00000000 ", 0) == 0 && l.find("Infinity") != std::string::npos) unvisited = true;
  EXPECT_TRUE(unvisited) << text2;
}

}  // namespace
}  // namespace quendar
