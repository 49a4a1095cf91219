// The line minimisation and the two-phase optimiser on analytic potentials, and the
// work type through the energy engine on a bonded molecule.
#include "single/optimise.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "energy/molecules.hpp"
#include "single/butane_optimisation.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

Array<double, 1> vec(std::vector<double> v) {
  Array<double, 1> a(Range(static_cast<int64_t>(v.size())));
  for (size_t k = 0; k < v.size(); ++k) a(static_cast<int64_t>(k) + 1) = v[k];
  return a;
}

double measure_of(const Array<double, 1>& g, int32_t nparticles) {
  double s = 0.0;
  for (double v : g) s += v * v;
  return std::sqrt(s) / nparticles;
}

// A one-dimensional f(x) with its derivative, every trial point recorded.
struct Line1 {
  Line1(std::function<double(double)> f0, std::function<double(double)> df0) : f(std::move(f0)), df(std::move(df0)) {}
  std::function<double(double)> f, df;
  std::vector<double> trials;
  std::vector<std::string> labels;
  LineSearch search() {
    LineSearch ls;
    ls.energy = [this](bool rebuild, Array<double, 1>& x, Array<double, 1>& g) {
      EXPECT_TRUE(rebuild);  // every trial point asks for a list rebuild
      trials.push_back(x(1));
      g(1) = df(x(1));
      return f(x(1));
    };
    ls.measure = [this](const Array<double, 1>& g, std::string_view label) {
      labels.emplace_back(label);
      return std::fabs(g(1));
    };
    return ls;
  }
  double run(double x0, double d, int32_t nopt = 0, LineSearch* custom = nullptr, bool* ok = nullptr) {
    auto x = vec({x0}), gr = vec({d}), xt = vec({0.0}), gt = vec({0.0});
    LineSearch ls = custom ? *custom : search();
    const bool r = linmin(nopt, x, gr, std::fabs(d), 1, xt, gt, ls);
    if (ok) *ok = r;
    return x(1);
  }
};

TEST(LineMinimisation, ParabolaIsFoundExactly) {
  Line1 l{[](double x) { return (x - 3.0) * (x - 3.0) + 1.0; }, [](double x) { return 2.0 * (x - 3.0); }};
  // The vertex of a parabola through three points of a parabola is its minimum: to
  // rounding of the bracket sums (values of order 10), 1e-9.
  EXPECT_NEAR(l.run(0.0, 2.0), 3.0, 1e-9);
  // Minimising the gradient measure |f'| reaches the same point.
  Line1 m{l.f, l.df};
  EXPECT_NEAR(m.run(0.0, 2.0, 1), 3.0, 1e-6);
  ASSERT_FALSE(m.labels.empty());
  for (const auto& s : m.labels) EXPECT_EQ(s, "linmin");
}

TEST(LineMinimisation, ZeroDirectionDoesNotMove) {
  Line1 l{[](double x) { return x * x; }, [](double x) { return 2.0 * x; }};
  bool ok = false;
  EXPECT_EQ(l.run(0.7, 0.0, 0, nullptr, &ok), 0.7);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(l.trials.empty());  // no evaluation, no division by zero
}

TEST(LineMinimisation, InitialStepJumpsAboveUnitDirection) {
  // First two trial points: 0 and the initial step times the direction.
  struct Case {
    double d, second;
  };
  for (const Case c : {Case{1.0, 0.01}, Case{std::nextafter(1.0, 2.0), 0.05}, Case{4.0, 0.05}, Case{0.5, 0.005}}) {
    Line1 l{[](double x) { return (x - 10.0) * (x - 10.0); }, [](double x) { return 2.0 * (x - 10.0); }};
    l.run(0.0, c.d);
    ASSERT_GE(l.trials.size(), 2u);
    EXPECT_EQ(l.trials[0], 0.0);
    EXPECT_NEAR(l.trials[1], c.second, 1e-15) << "direction " << c.d;
  }
}

TEST(LineMinimisation, UphillFirstTrialSearchesBehind) {
  Line1 l{[](double x) { return (x + 3.0) * (x + 3.0); }, [](double x) { return 2.0 * (x + 3.0); }};
  EXPECT_NEAR(l.run(0.0, 1.0), -3.0, 1e-9);
  ASSERT_GE(l.trials.size(), 3u);
  EXPECT_NEAR(l.trials[2], -0.01, 1e-17);  // extension on the other side: a negative alpha
}

TEST(LineMinimisation, FlatFunctionEndsAtTheMiddlePoint) {
  Line1 l{[](double) { return 5.0; }, [](double) { return 0.0; }};
  EXPECT_DOUBLE_EQ(l.run(1.0, 0.5), 1.0 + 0.01 * 0.5);
  EXPECT_EQ(l.trials.size(), 3u);
}

TEST(LineMinimisation, UnboundedFallStopsAtTheBoundWithAWarning) {
  Line1 l{[](double x) { return -x; }, [](double) { return -1.0; }};
  LineSearch ls = l.search();
  ls.max_walk = 50;
  std::ostringstream out;
  io::set_listing(&out);
  bool ok = true;
  const double x = l.run(0.0, 1.0, 0, &ls, &ok);
  io::set_listing(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_GT(x, 0.0);
  EXPECT_LE(l.trials.size(), 60u);
  EXPECT_NE(out.str().find("line search stopped after a walk of 50 steps"), std::string::npos) << out.str();
}

TEST(LineMinimisation, LargestComponentOfTheDirection) {
  EXPECT_EQ(find_difmax(vec({0.5, -3.0, 2.0}), 3), 3.0);
  EXPECT_EQ(find_difmax(vec({0.5, -3.0, 2.0}), 1), 0.5);
  EXPECT_EQ(find_difmax(vec({1.0}), 0), 0.0);
}

// Anisotropic quadratic bowl over two particles: E = sum c_k (x_k - a_k)^2 / 2.
struct Bowl {
  std::vector<double> c{1.0, 3.0, 0.5, 2.0, 7.0, 1.5}, a{0.3, -0.2, 1.0, 2.0, 0.1, -1.0};
  int calls = 0;
  std::vector<int32_t> reported;
  std::vector<double> reported_e;
  std::vector<std::string> stages;
  OptimiserHooks hooks(DynaOutput& dyn) {
    OptimiserHooks h;
    h.line.energy = [this](bool, Array<double, 1>& x, Array<double, 1>& g) {
      ++calls;
      double e = 0.0;
      for (size_t k = 0; k < c.size(); ++k) {
        const double d = x(static_cast<int64_t>(k) + 1) - a[k];
        e += 0.5 * c[k] * d * d;
        g(static_cast<int64_t>(k) + 1) = c[k] * d;
      }
      return e;
    };
    h.line.measure = [](const Array<double, 1>& g, std::string_view) { return measure_of(g, 2); };
    h.report = [this, &dyn](Array<double, 1>&, Array<double, 1>& g, double) {
      dyn.grad = measure_of(g, 2);
      reported.push_back(dyn.nitdyn);
      reported_e.push_back(dyn.ecins);
      stages.push_back(dyn.caopt);
    };
    return h;
  }
  struct Run {
    DynaOutput dyn;
    OptimisationOptions oopt;
    Array<double, 1> x;
    double etot = 0.0;
  };
  // Optimises from x0; the line mode starts at 0 (energy).
  Run run(const std::vector<double>& x0, int32_t ncong, int32_t nsteep, int32_t nconj, int32_t naffi,
          double etot0 = 0.0) {
    Run r;
    r.oopt.nopt = 0;
    r.oopt.ncong = ncong;
    r.oopt.nsteep = nsteep;
    r.oopt.nconj = nconj;
    r.oopt.naffi = naffi;
    r.x = vec(x0);
    auto gr = vec(std::vector<double>(x0.size(), 0.0));
    r.etot = etot0;
    minimise(r.oopt, r.dyn, static_cast<int32_t>(x0.size()), r.x, gr, r.etot, hooks(r.dyn));
    return r;
  }
};

const std::vector<double> bowl_start = {2.0, 1.0, -1.0, 0.0, 0.5, 0.5};

struct OptCase {
  int32_t nsteep, nconj, naffi;
  std::vector<int32_t> reports;  // iteration numbers of the report steps
};

TEST(Optimiser, PhasesAndReportSteps) {
  const std::vector<OptCase> cases = {
      {0, 0, 1, {0}},                  // only the initial report
      {3, 0, 1, {0, 1, 2, 3}},         // steepest descent only
      {0, 3, 1, {0, 1, 2, 3}},         // conjugate gradient from the start point
      {2, 3, 1, {0, 1, 2, 3, 4, 5}},   // CG numbers continue from nsteep
      {4, 5, 0, {0, 4, 9}},            // naffi 0: the last step of each phase
      {4, 5, 9, {0, 4, 9}},            // naffi above the phase length: the same
      {4, 6, 2, {0, 2, 4, 6, 8, 10}},  // every second step
  };
  for (const auto& c : cases) {
    Bowl b;
    // ncong = 300: a threshold no step reaches, so every phase runs its count.
    const auto r = b.run(bowl_start, 300, c.nsteep, c.nconj, c.naffi);
    EXPECT_EQ(b.reported, c.reports) << c.nsteep << " " << c.nconj << " " << c.naffi;
    if (c.nsteep == 0 && c.nconj == 0) {
      for (int k = 1; k <= 6; ++k) EXPECT_EQ(r.x(k), bowl_start[static_cast<size_t>(k - 1)]);
    }
    for (size_t k = 1; k < b.reported_e.size(); ++k) EXPECT_LE(b.reported_e[k], b.reported_e[k - 1]);
    if (c.nconj > 0) {
      EXPECT_EQ(b.stages.back(), "conjugate gradient");
    } else if (c.nsteep > 0) {
      EXPECT_EQ(b.stages.back(), "steepest descent  ");
    }
  }
}

TEST(Optimiser, ConvergesBelowTheThresholdAndSetsTheLineMode) {
  Bowl b;
  const auto r = b.run(bowl_start, 6, 5, 200, 1);
  EXPECT_LT(r.dyn.grad, 1e-6);
  EXPECT_LT(b.reported.back(), 205);  // ended early, on convergence
  EXPECT_EQ(r.oopt.nopt, 1);          // the gradient measure fell below 0.1
  // A gradient measure below 1e-6 over curvatures >= 0.5 leaves each coordinate
  // within 2 * 1e-6 / 0.5 of the minimum.
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(r.x(k), b.a[static_cast<size_t>(k - 1)], 4e-6);
}

TEST(Optimiser, StartBelowThresholdStillTakesOneStep) {
  Bowl b;
  b.run({0.3001, -0.2, 1.0, 2.0, 0.1, -1.0}, 2, 10, 10, 1);
  EXPECT_EQ(b.reported, (std::vector<int32_t>{0, 1}));
}

TEST(Optimiser, ZeroPreviousGradientEndsTheConjugateGradients) {
  Bowl b;
  const auto r = b.run(b.a, 300, 0, 5, 0, 1.0);
  // The start evaluation and one step (the line search does not move along a zero
  // direction); gg = 0 then ends the phase instead of four more steps.
  EXPECT_EQ(b.calls, 2);
  EXPECT_EQ(r.etot, 0.0);
}

// Two rigid-ish water models (harmonic O-H and H-H springs) with point charges
// between the molecules and a Lennard-Jones O-O term; a pair potential with its
// analytic gradient.
struct Dimer {
  static constexpr double kcoul = 331.9051271;
  std::vector<double> q{-0.834, 0.417, 0.417, -0.834, 0.417, 0.417};
  enum Kind { spring, coul, lj };
  // phi(r) and dphi/dr of one pair term.
  static void term(Kind kind, double r, double a, double b, double& phi, double& dphi) {
    switch (kind) {
      case spring:  // a (r - b)^2
        phi = a * (r - b) * (r - b);
        dphi = 2.0 * a * (r - b);
        break;
      case coul:  // Coulomb of the charge product a
        phi = kcoul * a / r;
        dphi = -phi / r;
        break;
      case lj: {  // 4 eps ((sig/r)^12 - (sig/r)^6), eps = a, sig = b
        const double s6 = std::pow(b / r, 6);
        phi = 4.0 * a * (s6 * s6 - s6);
        dphi = 4.0 * a * (-12.0 * s6 * s6 + 6.0 * s6) / r;
        break;
      }
    }
  }
  double energy(const Array<double, 1>& x, Array<double, 1>& g) const {
    for (int k = 1; k <= 18; ++k) g(k) = 0.0;
    double e = 0.0;
    auto pair = [&](int i, int j, Kind kind, double a, double b) {
      double d[3], r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        d[c] = x(3 * i - 2 + c) - x(3 * j - 2 + c);
        r2 += d[c] * d[c];
      }
      const double r = std::sqrt(r2);
      double phi = 0.0, dphi = 0.0;
      term(kind, r, a, b, phi, dphi);
      e += phi;
      for (int c = 0; c < 3; ++c) {
        g(3 * i - 2 + c) += dphi * d[c] / r;
        g(3 * j - 2 + c) -= dphi * d[c] / r;
      }
    };
    for (int m : {0, 3}) {
      pair(m + 1, m + 2, spring, 450.0, 0.9572);
      pair(m + 1, m + 3, spring, 450.0, 0.9572);
      pair(m + 2, m + 3, spring, 55.0, 1.5139);
    }
    for (int i = 1; i <= 3; ++i)
      for (int j = 4; j <= 6; ++j) pair(i, j, coul, q[static_cast<size_t>(i - 1)] * q[static_cast<size_t>(j - 1)], 0.0);
    pair(1, 4, lj, 0.1521, 3.1507);
    return e;
  }
};

TEST(Optimiser, WaterDimerFromTwoStartsReachesOneEnergy) {
  const Dimer dim;
  auto run = [&](std::vector<double> start) {
    DynaOutput dyn;
    OptimisationOptions oopt;
    oopt.nopt = 0;
    oopt.ncong = 5;
    oopt.nsteep = 20;
    oopt.nconj = 4000;
    oopt.naffi = 1;
    OptimiserHooks h;
    h.line.energy = [&](bool, Array<double, 1>& x, Array<double, 1>& g) { return dim.energy(x, g); };
    h.line.measure = [](const Array<double, 1>& g, std::string_view) { return measure_of(g, 6); };
    std::vector<double> es;
    h.report = [&](Array<double, 1>&, Array<double, 1>& g, double) {
      dyn.grad = measure_of(g, 6);
      es.push_back(dyn.ecins);
    };
    auto x = vec(start), gr = vec(std::vector<double>(18, 0.0));
    double etot = 0.0;
    minimise(oopt, dyn, 18, x, gr, etot, h);
    EXPECT_LT(dyn.grad, 1e-5);
    for (size_t r = 1; r < es.size(); ++r) EXPECT_LE(es[r], es[r - 1] + 1e-12);
    return es.back();
  };
  // Donor water 1 (H2 pointing at O4), acceptor water 2; the second start is turned
  // and pulled apart.
  const double e1 = run({0.0, 0.0, 0.0, 0.9572, 0.0, 0.0, -0.24, 0.93, 0.0,
                         2.9, 0.0, 0.0, 3.2, 0.5, 0.75, 3.2, 0.5, -0.75});
  const double e2 = run({0.0, 0.0, 0.0, 0.93, 0.2, 0.05, -0.3, 0.9, 0.1,
                         3.4, 0.3, -0.2, 3.7, 0.9, 0.4, 3.6, 0.2, -1.1});
  // At a gradient measure of 1e-5 over 6 particles the energy is within
  // |g|^2 / (2 lambda_min) of the minimum; with the softest intermolecular curvature
  // well above 0.01 kcal/mol/Å^2 both runs agree to 1e-4 kcal/mol.
  EXPECT_NEAR(e1, e2, 1e-4);
  EXPECT_LT(e1, -5.0);  // a hydrogen-bonded minimum, not two separate molecules
}

// The work type on a bonded molecule through the energy entry point.
TEST(Congra, OptimisesAMoleculeThroughTheEnergyEngine) {
  set_threads(1);
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const auto dir = std::filesystem::temp_directory_path() / ("quendar_congra_" + std::to_string(getpid()));
  butane_optimisation(p, dir);
  double etot = 0.0;
  const double e0 = energy(p);
  std::ostringstream out;
  io::set_listing(&out);
  congra(p, p.g_x, p.gr, etot);
  EXPECT_TRUE(std::filesystem::exists(dir / "butane.xpt"));
  std::filesystem::remove_all(dir);
  io::set_listing(nullptr);
  const std::string s = out.str();
  EXPECT_NE(s.find("Optimization"), std::string::npos);
  EXPECT_NE(s.find("Optimized structure"), std::string::npos);
  EXPECT_NE(s.find("Optimisation scheme       : conjugate gradient"), std::string::npos);
  EXPECT_LT(p.grad, 1e-3);
  EXPECT_LT(etot, e0);
  // Energies of the report lines (f15.2 after " Etot : ") never rise.
  std::vector<double> es;
  for (size_t at = s.find(" Etot : "); at != std::string::npos; at = s.find(" Etot : ", at + 1))
    es.push_back(std::stod(s.substr(at + 8, 15)));
  ASSERT_GE(es.size(), 2u);
  for (size_t r = 1; r < es.size(); ++r) EXPECT_LE(es[r], es[r - 1]);
  EXPECT_EQ(p.nopt, 1);
}

}  // namespace
}  // namespace quendar::test
