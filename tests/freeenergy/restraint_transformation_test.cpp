// The restraint transformations as a user runs them, from the examples
// fep_restraint_switch (kind 3) and fep_restraint_pull (kind 2): six carbon atoms far
// apart (examples/work/octahedron), their restraint the first restrained class, under
// Langevin dynamics at 300 K. The class's restraint is harmonic in its 3 x 6 - 6 = 12
// internal coordinates, so that at a constant K its mean energy is 12 kT / 2 and
// F(lambda) = -(12 kT / 2) ln K(lambda) + const. TI gives per window
//   kind 3, K = 50 lambda:                     dF/d(1 - lambda) = -6 kT / lambda;
//   kind 2, K = 200 exp(-20 (lambda - 1/2)^2):  dF/d(1 - lambda) = 240 kT (lambda - 1/2),
// and the path of kind 2 from lambda = 1 to 0 has the free energy 0 (the same constant
// at both ends; moving the references costs nothing).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "freeenergy/fep_files.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;


struct Window {
  double lambda, mean, error;
};

// The examples' TI windows: lambda and the window mean from the summary, the error
// of the mean from eight consecutive blocks of the window's samples in the listing.
std::vector<Window> windows(const fs::path& dir, quendar::test::Summary& s) {
  s = quendar::test::summary(slurp(dir / "work" / "octahedron.fep"));
  // The neighbouring step of TI over two coupling steps: 0.01 of the window width.
  const double h = 0.01 * (1.0 - 2.0 * 4.0 * 0.01 / 2) / 2;
  const auto samples = quendar::test::ti_samples(slurp(dir / "work" / "octahedron.out"), h);
  std::vector<Window> w;
  if (samples.size() != s.lambda.size()) return w;
  for (size_t k = 0; k < samples.size(); ++k) {
    EXPECT_EQ(samples[k].size(), 16000u / 50u);
    w.push_back({s.lambda[k], s.value[k], quendar::test::block_error(samples[k], 8)});
  }
  return w;
}

const double kt = 300.0 * 0.001986266113817692;

// Each window against the closed form within three of its standard errors, and a
// part the model leaves: the force field between the atoms (7 Å apart: some
// hundredths of kcal/mol) and the curvature of the class frame (the atoms move by
// some 5 percent of their distance from the centre in the softest window), 2
// percent of the value.
TEST(RestraintTransformation, SwitchingOffTheConstant) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("restraint_switch_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"fep_restraint_switch"});
  ASSERT_EQ(quendar::test::run_example(dir, "fep_restraint_switch"), 0) << slurp(dir / "fep_restraint_switch.log");
  quendar::test::Summary s;
  const std::vector<Window> w = windows(dir, s);
  ASSERT_EQ(w.size(), 3u);
  for (const Window& x : w) {
    const double exact = -6.0 * kt / x.lambda;
    EXPECT_NEAR(x.mean, exact, 3.0 * x.error + 0.02 * std::abs(exact)) << "lambda " << x.lambda << " +- " << x.error;
    RecordProperty("lambda_" + std::to_string(x.lambda),
                   std::to_string(x.mean) + " +- " + std::to_string(x.error) + " against " + std::to_string(exact));
  }
  // FEP over the same windows (lambda = 0.995, 0.5, 0.005, neighbours h = 0.2475
  // away): the middle window's F(lambda - h) - F(lambda + h) = 6 kT ln((lambda - h) /
  // (lambda + h)), within three standard errors: kT times the relative spread of its
  // exponentials over the square root of its independent samples (the samples over
  // the statistical inefficiency of the TI samples of the same window). The end
  // windows compare a soft restraint with one fifty times stiffer, beyond what the
  // exponential averages of 320 samples resolve.
  const auto ti = quendar::test::ti_samples(slurp(dir / "work" / "octahedron.out"), 0.01 * 0.48);
  ASSERT_EQ(ti.size(), 3u);
  const double g = std::max(1.0, std::pow(w[1].error / quendar::test::naive_error(ti[1]), 2));
  std::string text = slurp(dir / "fep_restraint_switch");
  const std::string ti_line = " Methode                           : TI\n";
  ASSERT_NE(text.find(ti_line), std::string::npos);
  text.replace(text.find(ti_line), ti_line.size(), " Methode                           : FEP\n");
  std::ofstream(dir / "fep_restraint_switch") << text;
  ASSERT_EQ(quendar::test::run_example(dir, "fep_restraint_switch"), 0) << slurp(dir / "fep_restraint_switch.log");
  const quendar::test::Summary f = quendar::test::summary(slurp(dir / "work" / "octahedron.fep"));
  ASSERT_EQ(f.lambda.size(), 3u);
  const double lam = f.lambda[1], h = 0.2475;
  ASSERT_NEAR(lam, 0.5, 1e-3);
  const double exact = 6.0 * kt * std::log((lam - h) / (lam + h));
  const double err = kt * f.spread[1] / std::sqrt(320.0 / g);
  EXPECT_NEAR(f.value[1], exact, 3.0 * err) << "+- " << err;
  RecordProperty("fep_window_2", std::to_string(f.value[1]) + " +- " + std::to_string(err) + " against " +
                                     std::to_string(exact));
  fs::remove_all(dir);
}

TEST(RestraintTransformation, PullingToAnotherShape) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("restraint_pull_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"fep_restraint_pull"});
  ASSERT_EQ(quendar::test::run_example(dir, "fep_restraint_pull"), 0) << slurp(dir / "fep_restraint_pull.log");
  quendar::test::Summary s;
  const std::vector<Window> w = windows(dir, s);
  ASSERT_EQ(w.size(), 3u);
  double v = 0.0;
  for (size_t k = 0; k < w.size(); ++k) {
    const double exact = 240.0 * kt * (w[k].lambda - 0.5);
    EXPECT_NEAR(w[k].mean, exact, 3.0 * w[k].error + 0.02 * std::abs(exact))
        << "lambda " << w[k].lambda << " +- " << w[k].error;
    RecordProperty("lambda_" + std::to_string(w[k].lambda),
                   std::to_string(w[k].mean) + " +- " + std::to_string(w[k].error) + " against " + std::to_string(exact));
    v += std::pow(quendar::test::weight(s, k) * w[k].error, 2);
  }
  // The path closes at 0 within the errors of its windows.
  EXPECT_NEAR(s.dg, 0.0, 3.0 * std::sqrt(v)) << s.dg;
  RecordProperty("path", std::to_string(s.dg) + " +- " + std::to_string(std::sqrt(v)));
  fs::remove_all(dir);
}

// Bad values of the restraint transformations stop the run before its first step,
// naming the parameter file and the line: no restrained classes (the kind's line), a
// kind beyond the five, a force constant of the target class that is not above 0 or
// that does not convert (the class line), and one segment alone, which a restraint
// does not change.
TEST(RestraintTransformation, BadValuesStop) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("restraint_refused_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  quendar::test::copy_example_inputs(dir, {"fep_restraint_switch"});
  const std::string text = slurp(dir / "fep_restraint_switch");
  // The 1-based number of the line that starts with `key`.
  const auto line_of = [&](const std::string& key) {
    const size_t at = text.find("\n" + key);
    return at == std::string::npos ? 0 : 2 + std::count(text.begin(), text.begin() + long(at), '\n');
  };
  const std::string kind = " Type de transformation            : 3", cls = "work/octahedron_target.xla segname CLAS 0. 50.0";
  const std::string prod = " Production (milliers de pas)      : -16000";
  struct Case {
    std::string from, to, message;
    long line;
    int status;
  };
  const Case cases[] = {
      {" Classes restreintes                   : Yes", " Classes restreintes                   : No",
       "the restraint transformations (kinds 2 and 3) act on the restrained classes", line_of(kind), 1},
      {kind, " Type de transformation            : 7",
       "the transformation kind must be 0 (the site list), 1 (the solvent), 2 (restraint pulling), 3 (restraint "
       "switching) or 4 (test area), not 7",
       line_of(kind), 1},
      {cls, "work/octahedron_target.xla segname CLAS 0. -50.0",
       "the restraint transformations need a force constant above 0 on the target class line, not -50", line_of(cls), 1},
      {cls, "work/octahedron_target.xla segname CLAS 0. 0", "force constant above 0 on the target class line, not 0",
       line_of(cls), 1},
      {cls, "work/octahedron_target.xla segname CLAS 0. abc",
       "the target class line needs its distance and force constant after the selector", line_of(cls), 2},
      {cls, "work/octahedron_target.xla segname CLAS 0.",
       "the target class line needs its distance and force constant after the selector", line_of(cls), 2},
      {prod, prod + "\n     - prise en compte uniquement du segname      : 1",
       "the free energy of one segment alone (segname 1) is that of a change of the force field; transformation kind 3 "
       "changes none",
       line_of(prod) + 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string t = text;
    ASSERT_NE(t.find(c.from), std::string::npos) << c.from;
    t.replace(t.find(c.from), c.from.size(), c.to);
    std::ofstream(dir / "fep_restraint_switch") << t;
    EXPECT_EQ(quendar::test::run_example(dir, "fep_restraint_switch"), c.status);
    const std::string log = slurp(dir / "fep_restraint_switch.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    const std::string where = c.status == 2 ? "in fep_restraint_switch, line " : "In fep_restraint_switch, line ";
    EXPECT_NE(log.find(where + std::to_string(c.line)), std::string::npos) << log;
  }
  fs::remove_all(dir);
}

}  // namespace
