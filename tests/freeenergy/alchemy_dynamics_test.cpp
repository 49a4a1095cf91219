// Alchemical dynamics end to end: the sodium cation of the example cluster taken
// from charge 1 to charge 1/2 in windows of lambda at 300 K; the sampling leaves the
// trajectory alone, the estimators agree, and a restart in mid-window gives the
// summary of the uninterrupted run.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "freeenergy/ener_alc.hpp"
#include "freeenergy/fep_files.hpp"
#include "freeenergy/palchem.hpp"
#include "support/energy.hpp"

namespace quendar::test {
namespace {

const fs::path na_data = fs::path(QUENDAR_TEST_DATA) / "freeenergy" / "na";

std::string alchemy_section(const std::string& method, int nitalch, int ndalch1, int ndalch2, int kind = 0,
                            const std::string& target = "cible") {
  return "----------------------------\n|     Options Alchemy    |\n----------------------------\n\n"
         " Transformation alchimique         : Yes full\n"
         " Type de transformation            : " + std::to_string(kind) + "\n"
         " Methode                           : " + method + "\n"
         " Nombre de fenetres                : " + std::to_string(nitalch) + "\n"
         " Equilibration (milliers de pas)   : " + std::to_string(-ndalch1) + "\n"
         " Production (milliers de pas)      : " + std::to_string(-ndalch2) + "\n"
         " Classe cible, selecteur, distance, constante\n" +
         target + "\n fin\n\n";
}

class AlchemyDynamics : public MdTest {
 protected:
  void SetUp() override {
    MdTest::SetUp();
    for (const char* name : {"sodium_water", "sodium_half", "sodium_drop", "sodium_drop_low"})
      for (const char* ext : {".sle", ".xyz", ".alc"})
        fs::copy_file(na_data / (std::string(name) + ext), tmp / "w" / (std::string(name) + ext));
  }
  // NVT dynamics of the cluster at 300 K, no thermalisation, a report every nout steps.
  MdRun cluster(const std::string& method, int nitalch, int ndalch1, int ndalch2, int nout) {
    MdRun r;
    r.work = "dyT";
    r.ensemble = "NVT";
    r.structure = "sodium_water";
    r.water = "tippp";
    r.ntherm = 0;
    r.nstept = 0;
    r.nstepd = 1;  // the alchemical windows set the production length
    r.coupling = "20 none";
    r.nout = nout;
    r.noutput = 2;  // text restart blocks at every report
    r.sections = alchemy_section(method, nitalch, ndalch1, ndalch2);
    return r;
  }
  // The report block of step n in the restart file: the lines from its "# Iteration"
  // line to the next one.
  std::string block(int n) {
    const std::string xvg = slurp(tmp / "w" / "sodium_water.xvg");
    std::ostringstream key;
    key << n;
    size_t at = 0;
    for (;;) {
      at = xvg.find("# Iteration : ", at);
      if (at == std::string::npos) return "";
      const size_t eol = xvg.find('\n', at);
      std::istringstream line(xvg.substr(at + 14, eol - at - 14));
      int step = -1;
      line >> step;
      if (step == n) break;
      at = eol;
    }
    const size_t end = xvg.find("# Iteration : ", at + 1);
    return xvg.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // The coordinate lines of a block (those that do not begin with "#").
  static std::string coordinates(const std::string& b) {
    std::istringstream in(b);
    std::string line, out;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
  }
  void TearDown() override {
    if (!std::getenv("KEEP_I65")) MdTest::TearDown();
  }
  std::string fep(const std::string& name = "sodium_water") { return slurp(tmp / "w" / (name + ".fep")); }
  // Switching off the restraint of the octahedron of the examples (kind 3, K0 = 50,
  // Kinit = 25) by TI in three windows of 100 + 200 steps of the ensemble given.
  MdRun octahedron_switch(const char* ensemble) {
    const fs::path work = fs::path(QUENDAR_SOURCE_DIR) / "examples" / "work";
    for (const char* f : {"octahedron.sle", "octahedron.xyz", "octahedron.xla", "octahedron_target.xla"})
      fs::copy_file(work / f, tmp / "w" / f, fs::copy_options::overwrite_existing);
    MdRun r;
    r.work = "dyT", r.ensemble = ensemble, r.structure = "octahedron";
    r.ntherm = 0, r.nstepd = 1;
    r.fix_type = "pos";
    r.fix_constants = "50. 25.\n     - exposant d attenuation de contriante : 0\n classes : Yes\n metal : No\n r : 0.\n n : 0.";
    r.sections = alchemy_section("TI", 2, 100, 200, 3, "w/octahedron_target.xla segname CLAS 0. 50.");
    return r;
  }
};

// Sampling is an observer: window 1 sampled every 50 steps from its start against
// the same window held in equilibration; the coordinates and momenta written at step
// 200 are the same text.
TEST_F(AlchemyDynamics, SamplingLeavesTheTrajectoryAlone) {
  for (const char* method : {"TI", "FEP"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(run(cluster(method, 2, 0, 200, 200)), 0) << listing;
    const std::string sampled = coordinates(block(200));
    ASSERT_FALSE(sampled.empty());
    ASSERT_EQ(run(cluster(method, 2, 200, 200, 200)), 0) << listing;
    EXPECT_EQ(coordinates(block(200)), sampled);
  }
}

// What the windows cannot divide, and the transformations dynamics does not run, stop
// before the first step with a framed message.
TEST_F(AlchemyDynamics, RefusedRuns) {
  struct Case {
    const char* method;
    int nitalch, ndalch1, ndalch2, kind;
    const char* message;
  };
  const Case cases[] = {
      {"TI", 0, 0, 200, 0, "an alchemical run needs at least one coupling step"},
      {"TI", 2, 0, 120, 0, "the sampling steps of a window must be a positive multiple of the sampling interval"},
      {"FEP", 2, 30, 200, 0, "the equilibration steps of a window must be a multiple of the sampling interval"},
      {"JAR", 2, 0, 50, 0, "a Jarzynski sweep needs two samples at least"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MdRun r = cluster(c.method, c.nitalch, c.ndalch1, c.ndalch2, 200);
    r.sections = alchemy_section(c.method, c.nitalch, c.ndalch1, c.ndalch2, c.kind);
    EXPECT_EQ(run(r), 1);
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
    EXPECT_EQ(listing.find("NVT molecular dynamics"), std::string::npos);
  }
}

// The evaluations at other coupling values leave the trajectory as it was, bit for
// bit: from the state a run ends in, the sampler's evaluations at lambda -+ h (and at
// the sweep end and lambda itself) in a second workspace leave the record's dipoles
// and energy terms as they were, and the twenty steps after them are those of a twin
// that made none.
TEST_F(AlchemyDynamics, EvaluationsAtOtherCouplingValuesLeaveTheTrajectory) {
  for (const char* method : {"TI", "FEP", "JAR"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(run(cluster(method, 2, 0, 100, 1000)), 0) << listing;
    p.cdyn = true;
    auto copy = std::make_unique<Partage>(p);
    Partage& q = *copy;
    const double lam = q.diter1_alc, h = 0.01;
    EnergyWorkspace side;
    EnergyEngine beside{q, &side};
    ener_alc_store(beside, q.g_x);
    std::vector<Components> c;
    for (double l : {lam - h, lam + h, 0.0, lam}) c.push_back(ener_alc(beside, l, 1.0 - l, q.g_x));
    ener_alc_restore(beside, lam, 1.0 - lam, q.g_x);
    EXPECT_NE(c[0][0], c[1][0]);
    const size_t nd = size_t(3 * p.ntot_part) * sizeof(double);
    EXPECT_EQ(std::memcmp(p.p1.data(), q.p1.data(), nd), 0);
    EXPECT_EQ(std::memcmp(p.p2.data(), q.p2.data(), nd), 0);
    EXPECT_EQ(std::memcmp(static_cast<EnergyTerms*>(&p), static_cast<EnergyTerms*>(&q), sizeof(EnergyTerms)), 0);
    for (Partage* r : {&p, &q}) {
      const Themes t(*r);
      Integrator in(*r, run_plan(t.fopt, t.eopt));
      for (int i = 0; i < 20; ++i) in.step(r->g_x, r->g_pt, r->epot, r->t);
    }
    const size_t n = size_t(3 * p.ntot_part) * sizeof(double);
    EXPECT_EQ(std::memcmp(p.g_x.data(), q.g_x.data(), n), 0);
    EXPECT_EQ(std::memcmp(p.g_pt.data(), q.g_pt.data(), n), 0);
    EXPECT_EQ(p.epot, q.epot);
  }
}

// Every energy component of the record after an evaluation with total etot.
std::vector<double> all_components(const Partage& p, double etot) {
  return {etot,   p.ebond, p.eang,  p.etor, p.etimp, p.erep, p.eqq,  p.epol,  p.ephob, p.elh,  p.eslh,
          p.etcm, p.ecoup, p.eitot, p.edir, p.ereac, p.ecion, p.e3tc, p.eself, p.esol, p.ereplh, p.ewint};
}

// The energy and gradient of the coordinates x in record q, its parameters at the
// coupling value lambda (lambda < 0: a record without alchemy, as set up).
std::vector<double> energy_at(Partage& q, const std::vector<double>& x, double lambda) {
  std::copy(x.begin(), x.end(), q.g_x.data());
  q.cdyn = false;
  if (lambda >= 0.0) {
    Themes t(q);
    talchem(alchemy_records(t), lambda, 1.0 - lambda, q.g_x);
  }
  double e = 0.0;
  e = fresh_energy(q, q.g_x, q.gr);
  return all_components(q, e);
}

// The two directions of the charge scaling see one Hamiltonian, and their ends are
// the plain runs of the two structures: one configuration (the forward run's last)
// has every energy component equal at the forward run's lambda = 0 end, the backward
// run's lambda = 1 end and the plain run of the half-charged structure, and alike at
// the other end. The cation heads a charge-transfer group at either end with one
// type: the term is counted once. Tolerance 1e-10 of the largest magnitude (1 kcal/mol
// at least): the evaluations sum the same terms with the weights 1 and 0.
TEST_F(AlchemyDynamics, BothDirectionsHaveTheEndsOfThePlainRuns) {
  auto record = [&](const std::string& name, bool alchemy) {
    MdRun r = cluster("TI", 2, 0, 100, 1000);
    r.structure = name;
    if (!alchemy) r.sections.clear(), r.nstepd = 100;
    EXPECT_EQ(run(r), 0) << listing;
    return std::make_unique<Partage>(p);
  };
  const auto forward = record("sodium_water", true), backward = record("sodium_half", true);
  const auto full = record("sodium_water", false), half = record("sodium_half", false);
  const std::vector<double> x(forward->g_x.data(), forward->g_x.data() + 3 * forward->natc);
  const struct {
    const char* what;
    Partage *a, *b;
    double la, lb;
  } cases[] = {
      {"forward 0 / backward 1", forward.get(), backward.get(), 0.0, 1.0},
      {"forward 0 / plain half", forward.get(), half.get(), 0.0, -1.0},
      {"forward 1 / backward 0", forward.get(), backward.get(), 1.0, 0.0},
      {"forward 1 / plain full", forward.get(), full.get(), 1.0, -1.0},
      {"forward 0.3 / backward 0.7", forward.get(), backward.get(), 0.3, 0.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> a = energy_at(*c.a, x, c.la), b = energy_at(*c.b, x, c.lb);
    for (size_t k = 0; k < a.size(); ++k)
      EXPECT_LE(std::abs(a[k] - b[k]), 1e-10 * std::max({1.0, std::abs(a[k]), std::abs(b[k])}))
          << "component " << k << ": " << a[k] << " " << b[k];
  }
  EXPECT_LT(full->etcm, -0.1);  // the cluster's charge transfer is there to be compared
}

// The dynamics at a window samples the Hamiltonian the sampler evaluates there: at
// lambda = 0.3 the gradient of the forward record is that of the energy at lambda
// (central differences of 1e-5 A on the cation and a water, whose truncation, h^2/6
// times the third derivative, and the dipoles' 1e-8 D convergence stay below 1e-6
// kcal/mol/A); and the energy the dynamics ended its run with is the energy the
// sampler evaluates at the run's last lambda (to the dipole convergence, 1e-6
// kcal/mol).
TEST_F(AlchemyDynamics, WindowForcesAreTheGradientOfTheSampledEnergy) {
  ASSERT_EQ(run(cluster("TI", 2, 0, 100, 1000)), 0) << listing;
  Partage& q = p;
  const double last = q.diter1_alc, epot = q.epot;
  EnergyEngine engine{q};
  EXPECT_NEAR(ener_alc(engine, last, 1.0 - last, q.g_x)[0], epot, 1e-6);
  const std::vector<double> x(q.g_x.data(), q.g_x.data() + 3 * q.natc);
  const double lambda = 0.3, d = 1e-5;
  energy_at(q, x, lambda);
  const std::vector<double> g(q.gr.data(), q.gr.data() + 3 * q.natc);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7}) {
    std::vector<double> y = x;
    y[size_t(i)] += d;
    const double ep = energy_at(q, y, lambda)[0];
    y[size_t(i)] -= 2.0 * d;
    const double em = energy_at(q, y, lambda)[0];
    EXPECT_NEAR((ep - em) / (2.0 * d), g[size_t(i)], 1e-6) << "coordinate " << i;
  }
}

// Charge scaling of the cation, 1 -> 0.9, in a closed droplet of eight waters at 300
// K: the harmonic wall (10 kcal/mol/A^2, 2 A beyond the farthest start atom) keeps
// every water, so that each lambda has an equilibrium ensemble (the open cluster's
// waters evaporate, the more the weaker the charge, and its two directions then
// sample different systems). TI forward and backward and FEP forward, each in two
// windows of 2000 equilibration and 8000 sampling steps (160 samples, 25 fs apart)
// after 2000 steps of thermalisation at its start state. Errors: TI from the means of
// four consecutive blocks per window (1 ps each), added in quadrature with the
// trapezoid weights (the end segments with the end windows); a FEP window's free
// energy has the error kT times the relative spread of its exponentials over the
// square root of its independent samples, the sample count over the TI run's
// statistical inefficiency. The droplet's slow motions outlast the 1-ps blocks: in
// 50-ps windows of the same droplet the error of a window mean from 12.5-ps blocks
// is 2.7 times the one from 1-ps blocks, and the errors here are taken that much
// larger. TI and FEP are to agree within two standard errors, and the backward
// transformation is to give the opposite free energy within two standard errors of
// the two. A small change of the charge, so that windows of a few ps relax; the whole
// change 1 -> 1/2 needs windows of tens of ps and runs in
// examples/charge_scaling_check.py.
// About 5 s (25 s under the sanitizers). The builds round otherwise and run their own
// trajectories: TI 10.68 +- 0.20, FEP 10.53 +- 0.21, backward -10.73 +- 0.22 kcal/mol
// in the optimised build, 10.64 +- 0.31, 10.33 +- 0.32, -10.71 +- 0.21 under the
// sanitizers; the three estimates of the two builds agree within 0.05 (TI) and 0.2
// (FEP) kcal/mol, well inside their errors.
TEST_F(AlchemyDynamics, ChargeScalingInADropletEstimatorsAndDirectionsAgree) {
  constexpr int nit = 1, eq = 2000, sa = 8000, th = 2000, nb = 4;
  constexpr double slow = 2.7;  // long-block over 1-ps block error, measured as above
  // One thread: 25 atoms give a team nothing to share, and a team waiting on itself
  // while other test programs hold the cores runs these 66000 steps many times slower.
  struct OneThread {
    const int before = omp_get_max_threads();
    OneThread() { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(before); }
  } one_thread;
  const int n = sa / 50;
  const double kt = 300.0 * 0.001986266113817692;
  auto droplet = [&](const std::string& name, const char* method) {
    MdRun r = cluster(method, nit, eq, sa, eq + sa);
    r.structure = name;
    r.ntherm = 1, r.nstept = th;
    r.wall = "     Mur repulsif exterieur en phase gazeuse : Yes\n Rayon du mur                          : 2\n"
             "     - Type de mur repulsif (elastique = 0) : 10\n";
    return r;
  };
  const double h = window_layout(1, nit, 50, sa).dh_alc;
  auto ti_run = [&](const std::string& name, Summary& s, double& err, double& inefficiency) {
    ASSERT_EQ(run(droplet(name, "TI")), 0) << listing;
    s = summary(fep(name));
    const auto samples = ti_samples(listing, h);
    ASSERT_EQ(samples.size(), size_t(nit + 1));
    ASSERT_EQ(s.lambda.size(), size_t(nit + 1));
    double v = 0.0, g = 0.0;
    for (size_t w = 0; w <= size_t(nit); ++w) {
      ASSERT_EQ(samples[w].size(), size_t(n));
      const double e = block_error(samples[w], nb);
      v += weight(s, w) * weight(s, w) * e * e;
      g += std::pow(e / std::max(naive_error(samples[w]), 1e-12), 2) / (nit + 1);
    }
    err = slow * std::sqrt(v);
    inefficiency = slow * slow * std::max(g, 1.0);
  };
  Summary ti, bk;
  double e_ti = 0, e_bk = 0, g_ti = 1, g_bk = 1;
  ti_run("sodium_drop", ti, e_ti, g_ti);
  ti_run("sodium_drop_low", bk, e_bk, g_bk);
  ASSERT_EQ(run(droplet("sodium_drop", "FEP")), 0) << listing;
  const Summary fe = summary(fep("sodium_drop"));
  ASSERT_EQ(fe.lambda.size(), size_t(nit + 1));
  double v = 0.0;
  for (double r : fe.spread) v += (kt * r) * (kt * r) * g_ti / n;
  const double e_fe = std::sqrt(v);
  std::printf("TI %.3f +- %.3f  FEP %.3f +- %.3f  backward TI %.3f +- %.3f kcal/mol (inefficiency %.1f %.1f)\n",
              ti.dg, e_ti, fe.dg, e_fe, bk.dg, e_bk, g_ti, g_bk);
  // Weakening the cation's charge costs solvation free energy.
  EXPECT_GT(ti.dg, 1.0);
  EXPECT_LT(std::abs(ti.dg - fe.dg), 2.0 * std::hypot(e_ti, e_fe));
  EXPECT_LT(std::abs(ti.dg + bk.dg), 2.0 * std::hypot(e_ti, e_bk));
}

// A restart in the middle of the last window, from the restart block of step 550,
// writes the summary of the uninterrupted run: the closed windows come from the
// table of the restart file, the last one from its saved accumulators, counts and
// sums and the 50 steps after the restart.
TEST_F(AlchemyDynamics, RestartInMidWindowReproducesTheSummary) {
  for (const char* method : {"TI", "FEP", "JAR"}) {
    SCOPED_TRACE(method);
    MdRun r = cluster(method, 2, 0, 200, 50);
    ASSERT_EQ(run(r), 0) << listing;
    const std::string whole = fep();
    r.restart = true;
    r.nresti = 550;
    ASSERT_EQ(run(r), 0) << listing;
    EXPECT_NE(listing.find("Restart d une dynamique a l iteration :         550"), std::string::npos);
    // Every number of the summary: the restored coordinates carry their f16.6
    // rounding (5e-7 A), which the 50 steps after the restart leave below the last
    // printed digit but for its rounding (1e-3 kcal/mol).
    const std::vector<double> a = numbers(whole), b = numbers(fep());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1.5e-3) << "number " << i;
  }
}

// A restart whose block and options disagree on the alchemy stops before its first
// step, naming the restart file and the options: a block of an alchemical run
// restarted without the alchemy section (also with "Reprise : Yes alc"), a block of
// a plain run restarted with it or from an alchemical state, and a block of another
// estimator.
TEST_F(AlchemyDynamics, RestartOfAnotherAlchemyIsRefused) {
  MdRun alc = cluster("TI", 2, 0, 200, 50);
  ASSERT_EQ(run(alc), 0) << listing;
  MdRun plain = alc;
  plain.sections.clear();
  plain.nstepd = 300;
  struct Case {
    const char* what;
    MdRun r;
    const char* message;
  };
  std::vector<Case> cases;
  MdRun r = plain;
  r.restart = true, r.nresti = 150;
  cases.push_back({"plain options, alchemical block", r,
                   "holds the free-energy section of an alchemical run, and the options have no alchemical "
                   "transformation (Transformation alchimique : No)"});
  r.restart_alc = true;
  cases.push_back({"Yes alc without the section, alchemical block", r, "(Transformation alchimique : No)"});
  r = alc;
  r.restart = true, r.nresti = 150;
  r.sections = alchemy_section("FEP", 2, 0, 200);
  cases.push_back({"another estimator", r, "holds the free-energy section of a TI run, and the options ask for FEP"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.r), 1);
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
    EXPECT_NE(listing.find("sodium_water.xvg (block of step 150)"), std::string::npos);
  }
  // The blocks of a plain run.
  ASSERT_EQ(run(plain), 0) << listing;
  cases.clear();
  r = alc;
  r.restart = true, r.nresti = 150;
  cases.push_back({"alchemical options, plain block", r,
                   "the options ask for an alchemical transformation (Transformation alchimique : Yes), and the "
                   "restart file "});
  r = plain;
  r.restart = true, r.restart_alc = true, r.nresti = 150;
  cases.push_back({"Yes alc, plain block", r, "the options ask for a restart from an alchemical state (Reprise : Yes alc)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.r), 1);
    EXPECT_NE(listing.find(c.message), std::string::npos) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
    EXPECT_NE(listing.find("holds no free-energy section, must stop"), std::string::npos);
  }
}

// Restarts of the restraint transformation at the first step of its last window and
// in the equilibration of that window, where the constant ramps: the summary is that
// of the uninterrupted run, the ramp taken up at the restored step (the window's first
// forces are those of its first constant). The restored coordinates carry their
// f16.6 rounding, which 250 steps leave within 2e-3 of the printed summary.
TEST_F(AlchemyDynamics, RestraintRestartInTheRampReproducesTheSummary) {
  MdRun r = octahedron_switch("NVT");
  r.nout = 50, r.noutput = 2;
  r.coupling = "20 none";
  ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
  const std::string whole = fep("octahedron");
  r.restart = true;
  for (int32_t block : {650, 700}) {
    SCOPED_TRACE(block);
    r.nresti = block;
    ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
    const std::vector<double> a = numbers(whole), b = numbers(fep("octahedron"));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 2e-3) << "number " << i;
  }
}

// The restraint transformation of kind 3 on the octahedron of the examples: after
// its last sample the run goes on with the constant of the sampled coupling value,
// lambda K0 = 0.02 x 50, not with that of the last neighbour evaluated (lambda + h).
TEST_F(AlchemyDynamics, RestraintStaysAtTheSampledCouplingValue) {
  MdRun r = octahedron_switch("lan");
  r.langevin = 0.12, r.nout = 100000;
  ASSERT_EQ(run(r), 0) << listing.substr(listing.size() > 2000 ? listing.size() - 2000 : 0);
  // The last window's lambda, 1 - x - 2 cl with x = 0.02 and cl = 0.48 (the stage's
  // end sets the pair back to end 1 for a next stage, not the constant).
  EXPECT_NEAR(p.ckfix(1), 0.02 * 50.0, 1e-12);
}

}  // namespace
}  // namespace quendar::test
