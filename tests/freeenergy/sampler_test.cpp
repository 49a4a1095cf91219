// The free-energy sampler on a stub energy: window bookkeeping, the three
// estimators against closed forms, the path free energy of the summary, and the
// refusal of window lengths it cannot divide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/errors.hpp"
#include "freeenergy/alchem.hpp"
#include "freeenergy/fep_summary.hpp"
#include "io/units.hpp"

namespace quendar {
namespace {

// Energy linear in lambda, E_k = a_k lambda + b_k: F(lambda) = E(lambda) at every
// temperature (no fluctuation), so the path 1 -> 0 has Delta F_k = -a_k exactly.
struct Stub {
  Components a{}, b{};
  int stores = 0, restores = 0, windows = 0, restarts = 0;
  std::vector<int> samples_per_window{0};
  double lo = 1.0, hi = 0.0;  // coupling values evaluated
  SamplerHooks hooks() {
    SamplerHooks h;
    h.energy = [this](double l1, double l2) {
      EXPECT_NEAR(l1 + l2, 1.0, 1e-15);
      lo = std::min(lo, l1), hi = std::max(hi, l1);
      Components e{};
      for (int k = 0; k < 10; ++k) e[k] = a[k] * l1 + b[k];
      return e;
    };
    h.store = [this] { ++stores, ++samples_per_window.back(); };
    h.restore = [this](double, double) { ++restores; };
    h.next_window = [this](double, double) { ++windows, samples_per_window.push_back(0); };
    h.jar_restart = [this] { ++restarts; };
    return h;
  }
};

struct Result {
  Array<double, 2> val;
  FepProgress fp;
  Stub stub;
};

// One stage as the dynamics drives it: a call at every multiple of nalcm of the
// production, then the closing call.
Result stage(int nmethal, int nitalch, int nalcm, int ndalch1, int ndalch2) {
  Result r;
  for (int k = 0; k < 10; ++k) r.stub.a[k] = 3.0 * (k + 1) - 7.5, r.stub.b[k] = 100.0 * k;
  SamplerSetting s;
  s.nmethal = nmethal, s.nitalch = nitalch, s.nalcm = nalcm, s.ndalch1 = ndalch1, s.ndalch2 = ndalch2;
  s.ert = 0.596;
  s.print_samples = false;
  const WindowLayout l = window_layout(nmethal, nitalch, nalcm, ndalch2);
  r.fp.nmethal = nmethal, r.fp.cl_alc = l.cl_alc, r.fp.dh_alc = l.dh_alc;
  r.fp.diter1_alc = nmethal == 2 ? 1.0 : 1.0 - l.x_fep;
  r.fp.diter2_alc = 1.0 - r.fp.diter1_alc;
  r.val.allocate(Range(0, 33), Range(nitalch + 1));
  r.val.fill(0.0);
  const SamplerHooks h = r.stub.hooks();
  const int nstepd = (ndalch1 + ndalch2) * (nitalch + 1);
  int32_t nde = 5;
  std::ostringstream out;
  io::set_listing(&out);
  for (int step = nalcm; step <= nstepd; step += nalcm) alchem(s, r.fp, r.val, {}, h, nde);
  alchem(s, r.fp, r.val, {}, h, nde);
  io::set_listing(nullptr);
  return r;
}

TEST(Sampler, WindowLayoutOfTheEstimators) {
  // Exact binary fractions do not arise here: compared to a few ulps.
  const WindowLayout fep = window_layout(0, 4, 50, 1000);
  EXPECT_NEAR(fep.x_fep, 0.0025, 1e-15);
  EXPECT_NEAR(fep.cl_alc, 0.24875, 1e-15);
  EXPECT_NEAR(fep.dh_alc, 0.124375, 1e-15);
  const WindowLayout ti = window_layout(1, 10, 50, 1000);
  EXPECT_NEAR(ti.x_fep, 0.004, 1e-15);
  EXPECT_NEAR(ti.cl_alc, 0.0992, 1e-15);
  EXPECT_NEAR(ti.dh_alc, 0.000992, 1e-15);
  EXPECT_NEAR(window_layout(2, 3, 50, 1050).cl_alc, 0.05, 1e-15);
}

// Every window adds ndalch2 / nalcm samples and divides by them, with or without
// equilibration; exactly nitalch + 1 windows close and lambda stays in [0, 1].
TEST(Sampler, SamplesEqualDivisorsInEveryWindow) {
  for (int nmethal : {0, 1, 2})
    for (int ndalch1 : {0, 5}) {
      SCOPED_TRACE(testing::Message() << "nmethal " << nmethal << " ndalch1 " << ndalch1);
      const Result r = stage(nmethal, 4, 5, ndalch1, 20);
      ASSERT_EQ(r.stub.samples_per_window.size(), 5u);
      for (int n : r.stub.samples_per_window) EXPECT_EQ(n, 4);
      EXPECT_EQ(r.stub.stores, r.stub.restores);
      EXPECT_EQ(r.fp.niter_alc, 5);
      EXPECT_EQ(r.fp.miter, 5);
      EXPECT_GE(r.stub.lo, 0.0);
      EXPECT_LE(r.stub.hi, 1.0);
      EXPECT_GE(r.fp.diter1_alc, 0.0);
      EXPECT_LE(r.fp.diter1_alc, 1.0);
    }
}

// The three estimators give the exact free-energy difference of a lambda-linear
// energy: TI means -a in every window, FEP windows F(l - h) - F(l + h), the
// Jarzynski work of each sweep -a; the path of the summary closes at -a. Tolerance
// 1e-9 kcal/mol: the samples are differences of energies of size 1e3 over steps
// of 1e-3, so about 1e-13 relative rounding times 1e3 / 1e-3.
// Two windows (one coupling step) close the path too: their end segments, 2 x of
// it, extrapolated linearly.
TEST(Sampler, LinearEnergyGivesTheExactFreeEnergy) {
  for (int nmethal : {0, 1, 2})
    for (int nitalch : {4, 1}) {
      SCOPED_TRACE(testing::Message() << "nmethal " << nmethal << " nitalch " << nitalch);
      const Result r = stage(nmethal, nitalch, 5, 0, 25);
      const int nw = nitalch + 1;
      for (int k = 1; k <= 10; ++k) {
        const double a = r.stub.a[size_t(k - 1)];
        if (nmethal == 2) {
          for (int w = 1; w <= nw; ++w) EXPECT_NEAR(r.val(10 + k, w), -a, 1e-9) << "window " << w;
          continue;
        }
        if (nmethal == 1) {
          for (int w = 1; w <= nw; ++w) EXPECT_NEAR(r.val(10 + k, w), -a, 1e-9);
        }
        FepSummarySetting s;
        s.nmethal = nmethal, s.cl_alc = r.fp.cl_alc, s.x_fep = window_layout(nmethal, nitalch, 5, 25).x_fep;
        s.ert = 0.596;
        Array<double, 2> cum;
        const FepPath path = fep_path(s, r.val, cum);
        EXPECT_NEAR(path.dg[k - 1], -a, 1e-9);
      }
    }
  EXPECT_EQ(stage(2, 4, 5, 0, 25).stub.restarts, 4);  // each new sweep from its start coordinates
}

// The summary's column lines stand over the columns of the total-energy rows: every
// number of a row ends where a name of the header line above it ends, and no name
// stands beyond the last number; TI names its third column the window width (what it
// holds in every row), FEP 1 - lambda; a Jarzynski sweep's two lines each have their
// own header line.
TEST(Sampler, SummaryHeadersStandOverTheirColumns) {
  // The ends (1-based columns) of the numbers of a line.
  const auto ends = [](const std::string& l) {
    std::vector<size_t> e;
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i] != ' ' && (i + 1 == l.size() || l[i + 1] == ' ')) e.push_back(i + 1);
    return e;
  };
  for (int form : {0, 1, 2, 4}) {
    const int nmethal = form == 4 ? 0 : form;
    SCOPED_TRACE(testing::Message() << "form " << form);
    const Result r = stage(nmethal, 2, 5, 0, 25);
    FepSummarySetting s;
    s.n_alchem = form == 4 ? 4 : 0;
    s.nmethal = nmethal, s.cl_alc = r.fp.cl_alc, s.x_fep = window_layout(nmethal, 2, 5, 25).x_fep;
    s.ert = 0.596;
    const std::string name = ::testing::TempDir() + "summary_" + std::to_string(::getpid()) + ".fep";
    write_fep_summary(name, s, r.val);
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::remove(name.c_str());
    ASSERT_GT(lines.size(), 8u);
    const std::vector<std::string> heads =
        nmethal == 2 ? std::vector<std::string>{lines[1], lines[2]} : std::vector<std::string>{lines[1]};
    EXPECT_NE(heads[0].find(form == 4 ? "  gamma " : nmethal == 1 ? "  width " : nmethal == 0 ? "  1-lambda " : "  W Etot "),
              std::string::npos)
        << heads[0];
    // The first row of the total energy, and its continuation line for a sweep.
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("# Energy type :  Etot", 0) != 0) ++at;
    ASSERT_LT(at + 2 + heads.size(), lines.size());
    for (size_t h = 0; h < heads.size(); ++h) {
      const std::string& row = lines[at + 2 + h];
      const std::vector<size_t> e = ends(row);
      ASSERT_EQ(e.size(), nmethal == 2 ? (h == 0 ? 9u : 6u) : 9u) << row;
      for (size_t c : e)
        EXPECT_TRUE(heads[h][c - 1] != ' ' && (c == heads[h].size() || heads[h][c] == ' '))
            << "column ending at " << c << "\n" << heads[h] << "\n" << row;
      EXPECT_EQ(heads[h].size(), e.back()) << heads[h];
    }
    if (nmethal == 1) {
      // Every row's third column is the window width.
      for (size_t w = 0; w < 3; ++w) {
        std::istringstream f(lines[at + 2 + w]);
        int iw = 0;
        double lam = 0.0, width = 0.0;
        f >> iw >> lam >> width;
        EXPECT_NEAR(width, r.fp.cl_alc, 5e-4);
      }
    }
  }
}

// The test-area window: FEP trials at lambda +- 1 around lambda = 0 whatever the
// bounds; an energy linear in the deformation, E = c lambda, gives F(A - dA) -
// F(A + dA) = -2c and the surface tension c / (2 ds A) exactly. Every later call closes
// the window again from the sums of all samples, which the close leaves as they are.
TEST(Sampler, TestAreaSurfaceTensionOfALinearEnergy) {
  const double c = 0.3, ds = 0.02, area = 150.0;
  SamplerSetting s;
  s.nmethal = 0, s.nitalch = 0, s.nalcm = 5, s.ndalch1 = 10, s.ndalch2 = 20;
  s.ert = 0.596;
  s.test_area = true, s.area = area, s.dsurface_ta = ds;
  FepProgress fp;
  fp.nmethal = 0, fp.diter1_alc = 0.0, fp.diter2_alc = 1.0, fp.dh_alc = 0.37;
  Array<double, 2> val(Range(0, 33), Range(1));
  val.fill(0.0);
  std::vector<double> asked;
  int stores = 0, restores = 0;
  SamplerHooks h;
  h.energy = [&](double l1, double) {
    asked.push_back(l1);
    Components e{};
    for (int k = 0; k < 10; ++k) e[k] = c * (k + 1) * l1;
    return e;
  };
  h.store = [&] { ++stores; };
  h.restore = [&](double l1, double) {
    ++restores;
    EXPECT_EQ(l1, 0.0);
  };
  h.next_window = [](double, double) { ADD_FAILURE() << "a test-area run has one window"; };
  h.jar_restart = [] {};
  std::ostringstream out;
  io::set_listing(&out);
  int32_t nde = 3;
  for (int step = 5; step <= 30; step += 5) alchem(s, fp, val, {}, h, nde);
  // Two equilibration calls, four samples of three energies each, no close yet.
  EXPECT_EQ(fp.nsample_alc, 4);
  EXPECT_EQ(asked.size(), 12u);
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i % 3 == 0 ? 0.0 : i % 3 == 1 ? 1.0 : -1.0);
  EXPECT_EQ(stores, 4);
  EXPECT_EQ(restores, 4);
  EXPECT_EQ(alchem(s, fp, val, {}, h, nde), SampleStep::window_closed);
  for (int k = 1; k <= 10; ++k) {
    EXPECT_NEAR(val(10 + k, 1), c * k / (2.0 * ds * area), 1e-12) << k;
    EXPECT_NEAR(val(20 + k, 1), 0.0, 1e-12);  // no spread
  }
  EXPECT_EQ(val(0, 1), 0.0);
  EXPECT_EQ(fp.niter_alc, 1);
  EXPECT_EQ(nde, 3);  // the running means go on
  // The sums stay sums of the four samples: exp(beta c) backward (E_b = -c).
  EXPECT_NEAR(fp.deltaf(1), 4.0 * std::exp(c / 0.596), 1e-12);
  EXPECT_NEAR(fp.deltaff(1), 4.0 * std::exp(-c / 0.596), 1e-12);
  // A later call closes the window again (a replay from stored frames).
  EXPECT_EQ(alchem(s, fp, val, {}, h, nde), SampleStep::window_closed);
  EXPECT_NEAR(val(11, 1), c / (2.0 * ds * area), 1e-12);
  io::set_listing(nullptr);
  const std::string text = out.str();
  EXPECT_NE(text.find(" Surface tension :   0.050000 kcal/mol/angs**2 (   34.7500 mdyn)"), std::string::npos) << text;
  EXPECT_EQ(face_area("Z", 2.0, 3.0, 5.0), 6.0);
  EXPECT_EQ(face_area("X", 2.0, 3.0, 5.0), 15.0);
  EXPECT_EQ(face_area("Y", 2.0, 3.0, 5.0), 10.0);
}

// Restraint classes: every call sets the window's restraint constant from the steps
// of its equilibration done, the target from its end on; the next window starts its
// ramp again.
TEST(Sampler, RestraintConstantRampsOverTheEquilibration) {
  SamplerSetting s;
  s.nmethal = 1, s.nitalch = 1, s.nalcm = 5, s.ndalch1 = 20, s.ndalch2 = 10;
  s.ert = 0.596;
  s.print_samples = false;
  FepProgress fp;
  const WindowLayout l = window_layout(1, 1, 5, 10);
  fp.nmethal = 1, fp.cl_alc = l.cl_alc, fp.dh_alc = l.dh_alc, fp.diter1_alc = 1.0 - l.x_fep;
  fp.diter2_alc = l.x_fep;
  Array<double, 2> val(Range(0, 33), Range(2));
  val.fill(0.0);
  std::vector<double> f;
  SamplerHooks h;
  h.energy = [](double l1, double) {
    Components e{};
    e[0] = l1;
    return e;
  };
  h.store = [] {};
  h.restore = [](double, double) {};
  h.next_window = [&](double, double) { f.push_back(-1.0); };
  h.jar_restart = [] {};
  h.restraint = [&](double v) { f.push_back(v); };
  int32_t nde = 0;
  std::ostringstream out;
  io::set_listing(&out);
  for (int step = 5; step <= 60; step += 5) alchem(s, fp, val, {}, h, nde);
  io::set_listing(nullptr);
  const std::vector<double> want = {0.25, 0.5, 0.75, 1.0, 1.0, 1.0, -1.0, 0.25, 0.5, 0.75, 1.0, 1.0, 1.0};
  ASSERT_EQ(f.size(), want.size());
  for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], want[i]) << i;
}

TEST(Sampler, RefusesWindowsItCannotDivide) {
  struct Case {
    int nmethal, n_alchem, nitalch, nalcm, ndalch1, ndalch2;
  };
  const Case refused[] = {{1, 0, 0, 50, 0, 1000},  {1, 0, 4, 0, 0, 1000},  {1, 0, 4, 30, 0, 1000},
                          {1, 0, 4, 50, 20, 1000}, {2, 0, 4, 50, 0, 50},   {1, 0, 4, 50, 0, 0},
                          {5, 0, 4, 50, 0, 1000},
                          // 11 windows of 2e8 steps: 2.2e9 steps wrapped a 4-byte count (a run of
                          // no step with status 0); 2 windows of 1.1e9 likewise.
                          {1, 0, 10, 50, 100000000, 100000000}, {1, 0, 1, 50, 50, 1100000000}};
  for (const Case& c : refused) {
    try {
      check_alchemy_windows(c.nmethal, c.n_alchem, c.nitalch, c.nalcm, c.ndalch1, c.ndalch2);
      ADD_FAILURE() << "accepted " << c.nitalch << " " << c.nalcm << " " << c.ndalch1 << " " << c.ndalch2;
    } catch (const run_stopped& s) {
      EXPECT_EQ(s.status, 1);
    }
  }
  EXPECT_NO_THROW(check_alchemy_windows(2, 0, 4, 50, 0, 100));
  EXPECT_NO_THROW(check_alchemy_windows(1, 0, 1, 50, 1000, 1000));
  EXPECT_NO_THROW(check_alchemy_windows(1, 0, 1, 50, 0, 1073741800));  // 2147483600 steps fit
}

}  // namespace
}  // namespace quendar
