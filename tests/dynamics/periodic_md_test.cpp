// Flexible water in a periodic box under particle-mesh Ewald, through the program's
// run set-up and then step by step: the conserved energy of NVE (its drift and
// fluctuation, and the fluctuation's dt² scaling) and of the Nosé–Hoover chain, and
// the chain's mean temperature against its target.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <numeric>
#include <vector>

#include "base/timers.hpp"
#include "support/energy.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "state/constants.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

// 27 flexible point-charge waters (spcfw) in a 12.4 Å cube: 81 atoms, 240 degrees
// of freedom; particle-mesh Ewald with a 6 Å real-space cut-off. Point charges keep
// these tests free of the dipole solver's tolerance; the polarizable box runs in
// the end-to-end dynamics tests of the driver.
MdRun water_box_run() {
  MdRun r;
  r.structure = "water27";
  r.water = "spcfw";
  r.rlimg2 = 6.0;
  r.pme = true;
  r.convergence = 8;
  r.temperature = 300.0;
  return r;
}

struct Series {
  std::vector<double> t, e, temp;  // time (fs), conserved quantity (kcal/mol), temperature (K)
};

// After a run has set up the record (velocities, thermostat, lists), `steps` more
// main steps of the same integrator, with the energy bookkeeping of the run after each.
Series continue_run(Partage& p, int32_t steps) {
  Themes t(p);
  p.cdyn = true;
  p.epot = fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
  int32_t nde = 0;
  Series s;
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (int32_t k = 1; k <= steps; ++k) {
    in.step(p.g_x, p.g_pt, p.epot, p.t);
    etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
    s.t.push_back(k * p.dtnhc);  // one call advances the thermostat step
    s.e.push_back(p.etots);
    s.temp.push_back(p.tcin);
  }
  return s;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

// Least-squares line e = a + b t: the slope b and the rms of the residuals.
struct Fit {
  double slope = 0.0, rms = 0.0;
};
Fit fit(const std::vector<double>& t, const std::vector<double>& e) {
  const double tm = mean(t), em = mean(e);
  double stt = 0.0, ste = 0.0;
  for (size_t k = 0; k < t.size(); ++k) {
    stt += (t[k] - tm) * (t[k] - tm);
    ste += (t[k] - tm) * (e[k] - em);
  }
  Fit f;
  f.slope = ste / stt;
  double r2 = 0.0;
  for (size_t k = 0; k < t.size(); ++k) {
    const double d = e[k] - em - f.slope * (t[k] - tm);
    r2 += d * d;
  }
  f.rms = std::sqrt(r2 / t.size());
  return f;
}

// The box's forces are the derivative of its energy along every displacement that
// keeps the centre of mass in place, which is what conserves the energy of a run
// whose total momentum is zero. The particle-mesh sum has a small net force (its
// aliasing error) that the energy driver takes off; taken off by mass it does no
// work along such displacements, taken off evenly it would (by about 1e-3
// kcal/mol/Å along the directions below, with this box's mesh), and the conserved
// energy of NVE would wander by 0.05 kcal/mol with the mesh's aliasing error.
TEST_F(MdTest, PeriodicGradientIsTheEnergyDerivativeAtRestingCentreOfMass) {
  MdRun r = water_box_run();
  r.nstepd = 20;  // a few steps away from the lattice start
  ASSERT_EQ(run(r), 0) << listing;
  p.cdyn = false;
  const int64_t n3 = 3 * static_cast<int64_t>(p.nato);
  const std::vector<double> x0(p.g_x.data(), p.g_x.data() + n3);
  auto energy_at = [&](const std::vector<double>& y) {
    std::copy(y.begin(), y.end(), p.g_x.data());
    double e = 0.0;
    e = fresh_energy(p, p.g_x, p.gr);
    return e;
  };
  energy_at(x0);
  const std::vector<double> g(p.gr.data(), p.gr.data() + n3);
  const double* m = p.cmatom.data();
  uint64_t seed = 2025;
  for (int32_t dir = 0; dir < 4; ++dir) {
    // A random unit direction with the centre of mass held: sum m_i d_i = 0.
    std::vector<double> d(static_cast<size_t>(n3));
    for (double& v : d) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      v = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
    double mtot = 0.0, shift[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < p.nato; ++i) {
      mtot += m[i];
      for (int c = 0; c < 3; ++c) shift[c] += m[i] * d[3 * i + c];
    }
    double norm = 0.0;
    for (int64_t k = 0; k < n3; ++k) {
      d[k] -= shift[k % 3] / mtot;
      norm += d[k] * d[k];
    }
    double slope = 0.0;
    for (int64_t k = 0; k < n3; ++k) {
      d[k] /= std::sqrt(norm);
      slope += g[k] * d[k];
    }
    // Central difference over 1e-4 Å: its truncation (h² E'''/6) and round-off
    // (1e-13 of an energy near 100 kcal/mol over 2h) stay below 2e-7 kcal/mol/Å, as
    // the same check with plain Ewald shows; the bound of 1e-6 stands above that and
    // far below the work of a force that is not the energy's derivative.
    const double h = 1e-4;
    std::vector<double> xp(x0), xm(x0);
    for (int64_t k = 0; k < n3; ++k) {
      xp[k] += h * d[k];
      xm[k] -= h * d[k];
    }
    const double fd = (energy_at(xp) - energy_at(xm)) / (2.0 * h);
    EXPECT_NEAR(slope, fd, 1e-6) << "direction " << dir;
  }
}

// After a dynamics run or an optimisation the driver reports the energy of the final
// structure. An isolated cluster is turned into its inertia frame first (its energy
// does not change); a periodic box keeps the frame of its axis-aligned cell, since
// turned, its coordinates would no longer fit the box and its energy would be that
// of another structure (+140.7 against -12.1 kcal/mol after dynamics).
// The mesh's net gradient is taken off the particles by the reduction of the threads'
// columns where a team evaluates (as it writes the atoms' sums): the box's gradient
// then has no net force, and it is the one-thread gradient to the bit. Every other
// term's forces come in equal and opposite pairs (or, for the box dipole's surface
// term, in proportion to the charges of a neutral box): the net is round-off of sums
// of 81 gradients (about 1e-14 kcal/mol/Å here), while the mesh's own net (its
// aliasing error, 0.002-0.14 kcal/mol/Å by component on this box) left in, or taken
// off twice, would stand far above the bound of 1e-8.
TEST_F(MdTest, PeriodicGradientHasNoNetForceAtAnyTeam) {
  MdRun r = water_box_run();
  r.nstepd = 4;
  const FixedTeam fixed;
  const int32_t before = omp_get_max_threads();
  std::vector<std::vector<double>> g;
  for (const int32_t threads : {1, 3}) {
    omp_set_num_threads(threads);
    ASSERT_EQ(run(r), 0) << listing;
    EXPECT_EQ(parallel.nthreads, threads);
    p.cdyn = false;
    fresh_energy(p, p.g_x, p.gr);
    const int64_t n3 = 3 * static_cast<int64_t>(p.nato);
    g.emplace_back(p.gr.data(), p.gr.data() + n3);
    double net[3] = {0.0, 0.0, 0.0};
    for (int64_t k = 0; k < n3; ++k) net[k % 3] += g.back()[static_cast<size_t>(k)];
    for (int c = 0; c < 3; ++c) EXPECT_LT(std::abs(net[c]), 1e-8) << threads << " threads, component " << c;
  }
  omp_set_num_threads(before);
  EXPECT_EQ(g[0], g[1]);
}

TEST_F(MdTest, FinalStructureKeepsTheFrameOfItsBox) {
  // The 27 waters as an isolated cluster, in a cube far larger than the cut-offs.
  {
    std::ifstream in(fs::path(QUENDAR_TEST_DATA) / "periodic" / "water27.sle");
    std::ofstream o(tmp / "w" / "cluster27.sle");
    std::string line;
    for (int32_t n = 1; std::getline(in, line); ++n)
      o << (n == 2 ? "xyz  -  nonperiodique  40.0  40.0  40.0  4  4  4" : line) << "\n";
    fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "periodic" / "water27.xyz", tmp / "w" / "cluster27.xyz");
  }
  // 5 steepest-descent and 10 conjugate-gradient steps.
  const std::string optimisation =
      "----------------------------\n|   Options optimisation   |\n----------------------------\n\n"
      " Line search on the gradient           : 0\n Convergence exponent                  : 4\n"
      " Correction                            : non\n Report interval                       : 20\n"
      " Steepest-descent steps                : 5\n Conjugate-gradient steps              : 10\n\n";
  for (const char* work : {"dyE", "opt"})
    for (const bool periodic : {true, false}) {
      SCOPED_TRACE(std::string(work) + (periodic ? ", periodic box" : ", isolated cluster"));
      MdRun r = water_box_run();
      r.work = work;
      if (!periodic) {
        r.structure = "cluster27";
        r.pme = false;
      }
      r.nstepd = 20;
      if (r.work == "opt") r.sections = optimisation;
      ASSERT_EQ(run(r), 0) << listing;
      // The energy the work ended with: the last step's potential energy, or the
      // total the driver printed for the optimised structure (f27.15).
      double e_last = p.epot;
      if (r.work == "opt") {
        const std::string tag = "  Total energy               :  ";
        const size_t at = listing.rfind(tag);
        ASSERT_NE(at, std::string::npos) << listing;
        e_last = std::stod(listing.substr(at + tag.size(), 27)) - p.elrc_vdw;
      }
      const int64_t n3 = 3 * static_cast<int64_t>(p.nato);
      const std::vector<double> x(p.g_x.data(), p.g_x.data() + n3);
      p.cdyn = false;
      double e = 0.0;
      e = fresh_energy(p, p.g_x, p.gr);
      // The same structure up to a rigid motion: the same energy to the round-off of
      // the sums and the dipole-free rebuild of the lists (1e-8 kcal/mol of about 100).
      EXPECT_NEAR(e, e_last, 1e-8 * std::abs(e_last));
      // Products of inertia about the centre of mass: zero in the inertia frame.
      const double* m = p.cmatom.data();
      double mt = 0.0, c[3] = {0.0, 0.0, 0.0};
      for (int32_t i = 0; i < p.nato; ++i) {
        mt += m[i];
        for (int k = 0; k < 3; ++k) c[k] += m[i] * x[3 * i + k];
      }
      for (double& v : c) v /= mt;
      double ixy = 0.0, ixz = 0.0, iyz = 0.0, ixx = 0.0;
      for (int32_t i = 0; i < p.nato; ++i) {
        const double dx = x[3 * i] - c[0], dy = x[3 * i + 1] - c[1], dz = x[3 * i + 2] - c[2];
        ixy += m[i] * dx * dy;
        ixz += m[i] * dx * dz;
        iyz += m[i] * dy * dz;
        ixx += m[i] * (dy * dy + dz * dz);
      }
      const double off = std::max({std::abs(ixy), std::abs(ixz), std::abs(iyz)}) / ixx;
      // A turned structure has products of inertia at round-off (below 1e-12 of the
      // moments); the waters left in the frame of their box have them far above it.
      if (periodic)
        EXPECT_GT(off, 1e-6);
      else
        EXPECT_LT(off, 1e-10);
    }
}

// Group multipoles asked for a periodic structure: the box runs under Ewald like any
// other periodic structure, with the energy of the same run without the option.
TEST_F(MdTest, GroupMultipolesAskedForAPeriodicBoxRunUnderEwald) {
  auto total = [&](const std::string& long_range) {
    MdRun r = water_box_run();
    r.work = "ene";
    r.long_range = long_range;
    EXPECT_EQ(run(r), 0) << listing;
    const std::string tag = "  Total energy               :  ";
    const size_t at = listing.rfind(tag);
    EXPECT_NE(at, std::string::npos) << listing;
    return at == std::string::npos ? 0.0 : std::stod(listing.substr(at + tag.size(), 27));
  };
  const double ewald = total("");
  const double asked = total("     New Fast Multipole Method : Yes\n");
  EXPECT_EQ(p.modlong, LongRange::ewald);
  EXPECT_FALSE(p.cfmm_new);
  EXPECT_EQ(asked, ewald);
  EXPECT_NE(ewald, 0.0);
}

// A cut-off of 10 A asked for a box of 12.4 A: the cut-offs are shortened to what the
// box allows, and the cut-offs used are given as a warning on the listing and on
// standard error.
TEST_F(MdTest, ShortenedCutOffsAreWarnedOf) {
  MdRun r = water_box_run();
  r.work = "ene";
  r.rlimg2 = 10.0;
  ::testing::internal::CaptureStderr();
  const int status = run(r);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << listing;
  EXPECT_LT(p.rlimg2, 6.2);
  const std::string head = " Warning : the periodic box (smallest edge    12.4000 A) is narrower than twice the cut-off:";
  EXPECT_NE(listing.find(head), std::string::npos) << listing;
  EXPECT_NE(err.find(head), std::string::npos) << err;
  EXPECT_NE(err.find("(asked   10.000 A)"), std::string::npos) << err;
  // Within the box the asked cut-off stays, without a word.
  r.rlimg2 = 4.5;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("narrower"), std::string::npos);
  EXPECT_EQ(listing.find("narrower"), std::string::npos);
}

// The long-range assembly (the excluded pairs and the reciprocal sum, plain or on the
// mesh) runs under its own timer: with the performance report on, the "fulc" timer
// is resumed at every evaluation of the run, whichever Ewald sum the box uses.
TEST_F(MdTest, LongRangeAssemblyHasItsTimer) {
  for (bool pme : {false, true}) {
    SCOPED_TRACE(pme ? "mesh" : "plain");
    timers_mod = TimersMod{};
    perf = Perf{};
    MdRun r = water_box_run();
    r.pme = pme;
    r.nstepd = 2;
    r.perf_report = true;
    ASSERT_EQ(run(r), 0) << listing;
    ASSERT_TRUE(timers_mod.timer.allocated());
    EXPECT_GE(timers_mod.timer(static_cast<int32_t>(Timer::enefulc), 0).calls, 2);
    EXPECT_NE(listing.find(" fulc :"), std::string::npos);
  }
}

TEST_F(MdTest, PeriodicWaterNveEnergyFluctuation) {
  // 200 fs at 1 fs, then the same start at 0.5 fs (the initial velocities come
  // from the same random stream).
  MdRun r = water_box_run();
  r.dt_inner = r.dt_main = 1.0;
  r.nstepd = 1;
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_EQ(listing.find("not available in this build"), std::string::npos);
  const Series s1 = continue_run(p, 200);
  r.dt_inner = r.dt_main = 0.5;
  r.nstepd = 2;
  ASSERT_EQ(run(r), 0) << listing;
  const Series s2 = continue_run(p, 400);
  const Fit f1 = fit(s1.t, s1.e), f2 = fit(s2.t, s2.e);
  // Verlet shadow-energy fluctuation ~ dt²: the ratio is 4; 3..5 allows for the
  // higher orders, for trajectories that part over 200 fs and for the jumps of about
  // 0.01 kcal/mol that do not scale with the step (see the drift test below).
  EXPECT_GT(f1.rms / f2.rms, 3.0) << f1.rms << " " << f2.rms;
  EXPECT_LT(f1.rms / f2.rms, 5.0) << f1.rms << " " << f2.rms;
  // A usable step keeps the fluctuation below 1 % of the kinetic energy,
  // N_f kT/2 = 72 kcal/mol.
  EXPECT_LT(f1.rms, 0.72);
}

// Atom pairs of different molecules (the box holds waters only, three atoms each in
// order) closer than cut in x, over the 27 images of the box (a plain enumeration),
// and how many of them the screened pair sum reads: the
// first nlimitv(3, i) entries of each atom's van der Waals row.
struct PairCount {
  int64_t within = 0, listed = 0;
};
PairCount pairs_within_cut(const Partage& p, const double* x, double cut) {
  const double cut2 = cut * cut;
  auto d2 = [&](int32_t i, int32_t j, int32_t o) {
    double s = 0.0;
    for (int32_t a = 0; a < 3; ++a) {
      const double d = x[3 * i - 3 + a] - (x[3 * j - 3 + a] + p.dsymp(o + 1 + a));
      s += d * d;
    }
    return s;
  };
  PairCount c;
  for (int32_t i = 1; i <= p.nato; ++i)
    for (int32_t j = i + 1; j <= p.nato; ++j)
      if ((i - 1) / 3 != (j - 1) / 3)
        for (int32_t o = 0; o < 81; o += 3) c.within += d2(i, j, o) < cut2;
  for (int32_t i = 1; i <= p.nato; ++i) {
    const int32_t* e = &p.nbvdw(p.nlimitv_index(i));
    for (int32_t k = 0; k < p.nlimitv(3, i); ++k) c.listed += d2(i, PackedPairs::partner(e, k), PackedPairs::image(e, k)) < cut2;
  }
  return c;
}

// A hot box (the 27 waters started at 1500 K, NVE, 1 fs): the lists are cut again and
// rebuilt as the update test decides, several times over the run. At every step the
// screened pair sum reads every pair within the real-space cut-off (against the plain
// count), and the energy and gradient from the lists as they stand are those of lists
// built afresh at the same positions, to 1e-10 relative (the sums are the same up to
// their order, which moves the last bits only).
// The same at 300 K with three molecules four times as fast as the others (momenta
// scaled): the updates follow their moves, and the slow molecules' pairs must be
// listed as well.
TEST_F(MdTest, KeptListsHoldEveryPairWithinTheCutOffAlongAHotRun) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast molecules" : "hot box");
    MdRun r = water_box_run();
    r.temperature = fast ? 300.0 : 1500.0;
    r.dt_inner = r.dt_main = 1.0;
    r.nstepd = 1;
    ASSERT_EQ(run(r), 0) << listing;
    if (fast)
      for (const int32_t m : {0, 13, 26})
        for (int32_t k = 9 * m + 1; k <= 9 * m + 9; ++k) p.g_pt(k) *= 4.0;
    Themes t(p);
    p.cdyn = true;
    p.epot = fresh_energy(p, p.g_x, p.gr);
    xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
    Integrator in(p, run_plan(t.fopt, t.eopt));
    const int32_t updates0 = p.naveg, builds0 = p.navec;
    const int64_t n = 3 * static_cast<int64_t>(p.nato);
    for (int32_t step = 1; step <= 150; ++step) {
      in.step(p.g_x, p.g_pt, p.epot, p.t);
      const PairCount c = pairs_within_cut(p, p.g_x.data(), p.rlimg2);
      ASSERT_GT(c.within, 0);
      ASSERT_EQ(c.listed, c.within) << "step " << step;
      Partage kept = p, fresh = p;
      Array<double> gk{Range(n)}, gf{Range(n)};
      const double ek = warm_energy(kept, kept.g_x, gk), ef = fresh_energy(fresh, fresh.g_x, gf);
      ASSERT_NEAR(ek, ef, 1e-10 * std::abs(ef)) << "step " << step;
      double gmax = 0.0, dmax = 0.0;
      for (int64_t k = 1; k <= n; ++k) {
        gmax = std::max(gmax, std::abs(gf(k)));
        dmax = std::max(dmax, std::abs(gk(k) - gf(k)));
      }
      ASSERT_LE(dmax, 1e-10 * gmax) << "step " << step;
    }
    // The run went through several cuts of the shells and at least one full build.
    EXPECT_GE(p.naveg - updates0, 5);
    EXPECT_GE(p.navec - builds0, 1);
  }
}

// The conserved quantity of NVE and of the Nosé–Hoover chain at 0.25 fs, fitted by a
// line over 3 ps after 1.5 ps in which the lattice start relaxes. A force that is not
// the gradient of the energy (a net mesh force shared out evenly instead of by mass,
// terms cut off without a switch, pairs missing from the lists) makes the conserved
// quantity wander about its line: with the even share of the mesh force the rms about
// the line was 0.031 to 0.041 kcal/mol in NVE and 0.010 to 0.012 in NVT, and 0.0065 to
// 0.007 and 0.0032 to 0.0034 without it (fitted after 0.5 ps, trajectories at 1 and 2
// threads, which part after a few hundred steps; after 1.5 ps, at 1 to 6 threads,
// 0.0051 to 0.0069 and 0.0034 to 0.0043); the bounds of 0.015 and 0.007 stand between.
// The slope bound is 5e-4 kT per degree of freedom per 10 ps. The integrator's own
// drift at this step, fitted over 40 ps, is -5e-5 in both ensembles, whatever the
// chain's sub-steps (1 to 10), and falls with the step (-6e-6 at 0.125 fs; an isolated
// cluster without Ewald sums drifts by 5e-6 over 10 ps). What the start leaves relaxes
// the chain's quantity for longer than the particles': from 0.5 to 2 ps its slope was
// -4e-4 to -8e-4 at 1 to 6 threads, and the 3 ps fits after 0.5 ps gave -1.9e-4 to
// -4.2e-4, near the bound; after 1.5 ps they give -0.8e-4 to -2.5e-4 (NVE -0.7e-4 to
// -1.7e-4), the spread of independent 3 ps trajectories about the integrator's drift.
TEST_F(MdTest, PeriodicConservedQuantityDoesNotDrift) {
  const struct {
    const char* work;
    const char* ensemble;
    double rms_bound;  // kcal/mol
  } cases[] = {{"dyE", "   ", 0.015}, {"dyT", "NVT", 0.007}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work);
    MdRun r = water_box_run();
    r.work = c.work;
    r.ensemble = c.ensemble;
    r.dt_inner = r.dt_main = 0.25;
    r.nstepd = 6000;
    ASSERT_EQ(run(r), 0) << listing;
    const Series s = continue_run(p, 12000);
    const Fit f = fit(s.t, s.e);
    const double kt = constants::boltzmann * r.temperature;
    const double drift = f.slope * 1e4 / (kt * p.ndfc);  // kT per degree of freedom per 10 ps
    EXPECT_LT(std::abs(drift), 5e-4) << f.slope << " kcal/mol/fs";
    EXPECT_LT(f.rms, c.rms_bound);
  }
}

TEST_F(MdTest, PeriodicWaterNoseHooverChain) {
  // 0.5 ps of 0.5 fs steps after the run's set-up, under a chain of three with a
  // coupling time of 50 fs.
  MdRun r = water_box_run();
  r.work = "dyT";
  r.ensemble = "NVT";
  r.dt_inner = 0.5;
  r.dt_main = 0.5;
  r.coupling = "100 none";
  r.ntherm = 1;
  r.nstept = 0;
  r.nstepd = 2;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_NE(listing.find("NVT molecular dynamics"), std::string::npos);
  const Series s = continue_run(p, 1000);
  ASSERT_TRUE(std::isfinite(mean(s.temp)));
  // The mean temperature against the target within three standard errors, the
  // error from the means of ten blocks of 50 fs (as long as the chain's coupling
  // time, so that the block means are close to independent).
  const int32_t nb = 10;
  const size_t len = s.temp.size() / nb;
  std::vector<double> blocks;
  for (int32_t b = 0; b < nb; ++b)
    blocks.push_back(std::accumulate(s.temp.begin() + b * len, s.temp.begin() + (b + 1) * len, 0.0) / len);
  const double tm = mean(blocks);
  double var = 0.0;
  for (double b : blocks) var += (b - tm) * (b - tm);
  const double se = std::sqrt(var / (nb - 1) / nb);
  EXPECT_NEAR(tm, 300.0, 3.0 * se) << "standard error " << se;
  // The bound above means something: one sample spreads by T sqrt(2/N_f) = 27 K,
  // and 0.5 ps holds about ten independent stretches of the chain, so the standard
  // error is near 3 % of the target; more than 5 % would be a chain that does not mix.
  EXPECT_LT(se, 15.0);
  // The conserved quantity of the chain: a fluctuation at the level of the
  // particles' Verlet error, below 1 % of the kinetic energy.
  const Fit f = fit(s.t, s.e);
  EXPECT_LT(f.rms, 0.72);
}

}  // namespace
}  // namespace quendar::test
