// Constant-pressure dynamics of 64 flexible waters in a periodic cube: the box-strain
// virial against finite differences of the energy in the volume (atoms scaled, and
// molecular centres scaled with the molecular virial), the conserved energy of the
// barostat ensemble, the mean pressure at the target, the pressure of whole units
// in closed cases, and the box feedback of the volume optimisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dynamics/barostat.hpp"
#include "support/energy.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "dynamics/volume_opt.hpp"
#include "state/constants.hpp"
#include "input/parameter_file.hpp"
#include "lists/box.hpp"

namespace quendar::test {
namespace {

double fluctuation(double mean, double mean2) {
  const double d = mean2 - mean * mean;
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

// The water box run: real-space cut-off 5.5 Å inside the half edge of 6.2 Å.
MdRun water(const char* work, const char* ensemble) {
  MdRun r;
  r.structure = "water64";
  r.work = work;
  r.ensemble = ensemble;
  r.rlimg2 = 5.5;
  r.nstepd = 2;
  r.ntherm = 1;
  r.nstept = 0;
  return r;
}

struct WaterBox : MdTest {
  // Box edge l with the image table and the Ewald tables following it; the
  // coordinates are the caller's.
  void set_box(double l) {
    p.dlx = p.dly = p.dlz = l;
    p.vbox = l * l * l;
    p.vbox2 = 2.0 / p.vbox;
    rescale_ewald(6, t.eopt, t.run, t.st, t.ls, t.ew, p.vbox_nhpdim_old / p.vbox);
  }
  double energy() {
    double e = 0.0;
    e = fresh_energy(p, p.g_x, p.gr);
    return e;
  }
  // Coordinates x0 scaled to the box edge l0 f: every atom, or every molecular centre
  // of mass with the molecule moved rigidly.
  void scale_to(const std::vector<double>& x0, double l0, double f, bool molecular) {
    double* x = p.g_x.data();
    for (size_t c = 0; c < x0.size(); ++c) x[c] = x0[c];
    if (!molecular) {
      for (size_t c = 0; c < x0.size(); ++c) x[c] *= f;
    } else {
      for (int32_t m = 1; m <= p.molecule_tot_num; ++m) {
        double r[3] = {0.0, 0.0, 0.0}, mass = 0.0;
        for (int32_t k = p.nmolec(m - 1) + 1; k <= p.nmolec(m); ++k) {
          const int32_t i = p.molec(k);
          mass += p.cmatom(i);
          for (int c = 0; c < 3; ++c) r[c] += p.cmatom(i) * x0[3 * (i - 1) + c];
        }
        for (int32_t k = p.nmolec(m - 1) + 1; k <= p.nmolec(m); ++k) {
          const int32_t i = p.molec(k);
          for (int c = 0; c < 3; ++c) x[3 * (i - 1) + c] += (f - 1.0) * r[c] / mass;
        }
      }
    }
    set_box(l0 * f);
  }

  // The start structure taken into a barostat run by hand (the record of an energy
  // run, the ensemble, the thermostat constants and momenta at the target).
  void start_barostat() {
    p.cwork = "dyT";
    p.cwork1 = "NHP";
    set_work_types(p);
    p.cdyn = true;
    p.epot = fresh_energy(p, p.g_x, p.gr);
    xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
    par_therm(ParThermView(Themes(p)), false, p.t);
    vinit(p, false, 1, p.ntot_part, p.ndfc, constants::kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, p.t,
          p.g_x.data(), p.g_pt.data());
  }

  struct Series {
    std::vector<double> press, etot, vol;
  };
  // The run continued on the record for `steps` steps: pressure, conserved energy
  // and volume after each.
  Series continue_run(int32_t steps) {
    Series s;
    int32_t nde = 0;
    Integrator in(p, run_plan(t.fopt, t.eopt));
    for (int32_t k = 0; k < steps; ++k) {
      p.nitdyn += p.npasdyn;
      in.step(p.g_x, p.g_pt, p.epot, p.t);
      etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
      s.press.push_back(p.press);
      s.etot.push_back(p.etots);
      s.vol.push_back(p.vbox);
    }
    return s;
  }
};

// -dU/dV by central differences over a relative volume change of 2e-5 against the
// virial: W/(3V) with W = -pstres(1,1) when every atom is scaled, and the molecular
// virial of pcm when the molecules move rigidly with their centres. Both Ewald
// methods (the mesh keeps its size over the change; the pair lists stay within
// their margin, so the energy is smooth in the volume). The bound, 5 atm (7.3e-5
// kcal/(mol Å³)) on a virial pressure of some 8000 atm, lies far below the error of
// any term left out (the dispersion tail alone makes 640 atm) and below the
// statistical error of a pressure average of this box (hundreds of atm).
TEST_F(WaterBox, StrainVirialIsMinusTheVolumeDerivative) {
  const double bound = 5.0 / constants::atm_per_internal;
  for (bool pme : {false, true}) {
    // The start-structure energy only: after a dynamics run the driver leaves the
    // coordinates in their inertia frame, which a periodic box does not follow.
    MdRun r = water("ene", "   ");
    r.pme = pme;
    ASSERT_EQ(run(r), 0) << listing;
    p.cdyn = true;
    const int64_t n = 3 * static_cast<int64_t>(p.ntot_part);
    // Atoms moved off the lattice waters' equilibrium geometry by up to 0.05 Å, so
    // that the internal water term has forces and a virial of its own.
    std::mt19937 gen(26);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    for (int64_t c = 0; c < n; ++c) p.g_x.data()[c] += u(gen);
    const std::vector<double> x0(p.g_x.data(), p.g_x.data() + n);
    const double l0 = p.dlx, v0 = p.vbox;
    energy();
    const double w = -p.pstres(1, 1);
    double pint = w, ecing = 0.0, tcing = 0.0;
    pcm(p, p, p, constants::kinetic, constants::boltzmann * 300.0, p.cmatom.data(), p.g_x.data(), p.g_pt.data(),
        ecing, tcing, pint);
    for (bool molecular : {false, true}) {
      const double h = 1e-5;
      const double fp = std::cbrt(1.0 + h), fm = std::cbrt(1.0 - h);
      scale_to(x0, l0, fp, molecular);
      const double up = energy();
      scale_to(x0, l0, fm, molecular);
      const double um = energy();
      scale_to(x0, l0, 1.0, molecular);
      const double dudv = (up - um) / (2.0 * h * v0);
      const double virial = molecular ? pint : w;
      EXPECT_NEAR(-dudv, virial / (3.0 * v0), bound) << "pme " << pme << " molecular " << molecular;
    }
  }
}

// The conserved energy of the barostat ensemble (particles, both chains, the
// barostat's kinetic energy and p V) over 50 fs from the same start at 0.5 and
// 0.25 fs, with the same coupling times: its fluctuation is the integrator's, of
// order dt², so the ratio is near 4 (3..5 for the higher orders and trajectories
// that part); a term missing from the sum would not shrink with the step. The box
// moves meanwhile.
TEST_F(WaterBox, ConservedEnergyOfTheBarostatEnsemble) {
  MdRun r = water("dyT", "NHP");
  r.barostat = 100.0;
  r.nstepd = 100;
  r.coupling = "200 none";
  ASSERT_EQ(run(r), 0) << listing;
  const double f1 = fluctuation(p.emtot, p.detot);
  const double v1 = p.vbox;
  r.dt_inner = r.dt_main = 0.25;
  r.nstepd = 200;
  r.coupling = "400 none";
  ASSERT_EQ(run(r), 0) << listing;
  const double f2 = fluctuation(p.emtot, p.detot);
  EXPECT_GT(f1 / f2, 3.0) << f1 << " " << f2;
  EXPECT_LT(f1 / f2, 5.0) << f1 << " " << f2;
  // Against the kinetic energy of 573 degrees of freedom (some 170 kcal/mol).
  EXPECT_LT(f2, 0.01 * p.ecin) << f2;
  EXPECT_GT(std::abs(v1 / std::pow(12.4, 3) - 1.0), 1e-3) << v1;
  EXPECT_NE(listing.find("Thermalization achieved"), std::string::npos);
}

// The mean instantaneous pressure of a barostat run at 1 atm equals the target
// within three standard errors of the mean (block means over ten blocks of 150 fs,
// several barostat periods of 100 fs apart, hence nearly independent), after 0.75 ps
// that take the lattice start (some 10^4 atm) to its density. The standard error
// itself stays below 300 atm, so that the test has teeth. Particle-mesh sum for
// speed; the mean pressure of the form printed differs from the barostat's
// stationary point by kT/V (20 atm) only.
TEST_F(WaterBox, MeanPressureIsTheTarget) {
  MdRun r = water("ene", "   ");
  r.pme = true;
  r.barostat = 100.0;
  r.coupling = "200 none";
  ASSERT_EQ(run(r), 0) << listing;
  start_barostat();
  continue_run(1500);
  const Series s = continue_run(3000);
  const int32_t nb = 10;
  const size_t len = s.press.size() / nb;
  std::vector<double> means(nb, 0.0);
  double mean = 0.0;
  for (int32_t b = 0; b < nb; ++b) {
    for (size_t k = 0; k < len; ++k) means[b] += s.press[b * len + k] / len;
    mean += means[b] / nb;
  }
  double var = 0.0;
  for (double m : means) var += (m - mean) * (m - mean) / (nb - 1);
  const double se = std::sqrt(var / nb);
  const double target = p.copres * p.p;
  EXPECT_LT(std::abs(mean - target), 3.0 * se) << "mean " << mean << " se " << se;
  EXPECT_LT(se, 300.0) << se;
  EXPECT_GT(se, 0.0);
  // The box moved away from its start.
  EXPECT_GT(std::abs(s.vol.back() / std::pow(12.4, 3) - 1.0), 1e-3);
}

// One-atom units: the molecules give the kinetic energy plus 3kT/2 and the
// constraint groups the kinetic energy, both without a virial correction; a rigid
// pair of atoms moving together gives its whole kinetic energy and, with equal and
// opposite gradients along the bond, removes the bond's share of the virial. Sums of
// a few terms: round-off within 1e-14 relative.
TEST(UnitPressure, ClosedCases) {
  StructureState st;
  Topology top;
  ConstraintState cs;
  EnergyOptions eopt;
  const int32_t n = 3;
  st.ntot_part = st.natc = st.nato = n;
  st.cmatom.allocate(Range(n));
  st.gr0.allocate(Range(3 * n));
  st.gr1.allocate(Range(3 * n));
  st.cmassg.allocate(Range(n));
  const double mass[n] = {16.0, 1.0, 2.0};
  const double x[3 * n] = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.0, 1.0};
  const double pt[3 * n] = {1.0, 2.0, -1.0, 0.5, 0.0, 0.25, -0.2, 0.1, 0.3};
  double ek = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    st.cmatom(i) = mass[i - 1];
    for (int c = 0; c < 3; ++c) ek += 0.5 * pt[3 * (i - 1) + c] * pt[3 * (i - 1) + c] / mass[i - 1];
    for (int c = 1; c <= 3; ++c) st.gr0(3 * (i - 1) + c) = 0.1 * i + c, st.gr1(3 * (i - 1) + c) = -0.05 * c;
  }
  ek /= constants::kinetic;
  const double kt = constants::boltzmann * 300.0;
  // Every atom its own molecule and its own group.
  top.molecule_tot_num = n;
  top.nmolec.allocate(Range(0, n));
  top.molec.allocate(Range(1, n));
  for (int32_t m = 0; m <= n; ++m) top.nmolec(m) = m;
  for (int32_t m = 1; m <= n; ++m) top.molec(m) = m;
  cs.ngrat.allocate(Range(1, 2), Range(-1, n));
  cs.mgrat.allocate(Range(1, n));
  cs.ngrat(1, -1) = 0;
  cs.ngrat(1, 0) = n;
  for (int32_t g = 1; g <= n; ++g) cs.ngrat(1, g) = 1, cs.ngrat(2, g) = g, cs.mgrat(g) = g;
  cs.ndfg = 3 * n - 3;
  double ecing = 0.0, tcing = 0.0, pint = 7.0;
  pcm(eopt, top, st, constants::kinetic, kt, st.cmatom.data(), x, pt, ecing, tcing, pint);
  EXPECT_NEAR(ecing / (ek + 1.5 * kt), 1.0, 1e-14);
  EXPECT_NEAR(tcing, 2.0 * ecing / (3.0 * n * constants::boltzmann), 1e-10);
  EXPECT_EQ(pint, 7.0);
  double odnf = 0.0;
  std::vector<double> ptg(3 * n, 0.0);
  pint = 7.0;
  pcons(eopt, cs, st, constants::kinetic, st.cmatom.data(), x, pt, odnf, ecing, pint, ptg.data());
  EXPECT_NEAR(ecing / (ek), 1.0, 1e-14);
  EXPECT_EQ(pint, 7.0);
  EXPECT_DOUBLE_EQ(odnf, 1.0 + 3.0 / cs.ndfg);
  for (int c = 0; c < 3 * n; ++c) EXPECT_EQ(ptg[c], pt[c]);

  // Atoms 1 and 2 one group (and one molecule) moving with one velocity, their
  // gradients +g and -g along the bond: the unit's virial changes by (x1 - x2).g =
  // -0.3 kcal/mol, and its kinetic energy |P|²/(2M) is the atoms' own.
  const double v[3] = {0.1, -0.2, 0.05};
  double pv[3 * n];
  for (int32_t i = 1; i <= n; ++i)
    for (int c = 0; c < 3; ++c) pv[3 * (i - 1) + c] = i < 3 ? mass[i - 1] * v[c] : pt[3 * (i - 1) + c];
  for (int c = 1; c <= 6; ++c) st.gr0(c) = st.gr1(c) = 0.0;
  st.gr0(1) = 0.3, st.gr0(4) = -0.3;
  cs.ngrat(1, -1) = 1;
  cs.ngrat(1, 0) = 2;
  cs.ngrat(1, 1) = 2, cs.ngrat(2, 1) = 1;
  cs.ngrat(1, 2) = 1, cs.ngrat(2, 2) = 3;
  st.cmassg(1) = mass[0] + mass[1];
  top.molecule_tot_num = 2;
  top.nmolec(1) = 2, top.nmolec(2) = 3;
  double ek_pair = 0.0;
  for (int c = 0; c < 3; ++c) ek_pair += 0.5 * (mass[0] + mass[1]) * v[c] * v[c];
  double ek3 = 0.0;
  for (int c = 6; c < 9; ++c) ek3 += 0.5 * pt[c] * pt[c] / mass[2];
  pint = 7.0;
  pcons(eopt, cs, st, constants::kinetic, st.cmatom.data(), x, pv, odnf, ecing, pint, nullptr);
  // The centre of the pair sits at x = 1/17 of the bond from atom 1.
  EXPECT_NEAR(pint, 7.0 + (0.0 - 1.0 / 17.0) * 0.3 + (1.0 - 1.0 / 17.0) * -0.3, 1e-14);
  EXPECT_NEAR(ecing / ((ek_pair + ek3) / constants::kinetic), 1.0, 1e-14);
  pint = 7.0;
  pcm(eopt, top, st, constants::kinetic, kt, st.cmatom.data(), x, pv, ecing, tcing, pint);
  EXPECT_NEAR(pint, 7.0 - 0.3, 1e-14);
  EXPECT_NEAR(ecing / ((ek_pair + ek3) / constants::kinetic + 1.5 * kt), 1.0, 1e-14);
}

// The increment of the box feedback by the deviation from the target (atm).
TEST(VolumeFeedback, IncrementFollowsTheDeviation) {
  const struct {
    double press, target, delta;
  } cases[] = {
      {1.0, 1.0, 1e-08},     // at the target: the box grows
      {101.0, 1.0, 1e-06},   // D = 100
      {-99.0, 1.0, -1e-06},  // D = 100 below
      {11.0, 1.0, 1e-07},    // D = 10
      {-8.99, 1.0, -1e-08},  // D < 10
      {0.5, 1.0, -1e-08},
      {5e4, 1.0, 1e-06},
  };
  for (const auto& c : cases) EXPECT_EQ(vbox_increment(c.press, c.target), c.delta) << c.press;
}

// One feedback step with four inner steps per main step: every edge by the same
// increment, the positions by (L + delta)/L over the inner step and 1 + 4 (xcor - 1)
// over the main step, image translations, Ewald volume factor and cell grids for the
// new edges. On a 100 Å cube with delta = 1e-6 Å: xcor = 1.00000001 and xcor_part =
// 1.00000004 (to the 1e-15 of the cube root).
TEST_F(WaterBox, VolumeFeedbackStep) {
  MdRun r = water("dyE", "   ");
  r.dt_inner = 0.25;
  r.dt_main = 1.0;
  ASSERT_EQ(run(r), 0) << listing;
  ASSERT_EQ(p.niter, 4);
  for (double edge : {12.4, 100.0}) {
    set_box(edge);
    p.press = p.copres * p.p + 150.0;
    double xcor = 0.0, xcor_part = 0.0;
    const Themes t(p);
    optimize_vbox(6, t.eopt, t.mopt, t.dyopt, t.chk, t.ds, t.run, t.st, t.ff, t.ls, t.en, xcor, xcor_part);
    const double l = edge + 1e-6;
    EXPECT_EQ(p.dlx, l);
    EXPECT_EQ(p.dly, l);
    EXPECT_EQ(p.dlz, l);
    EXPECT_EQ(p.vbox, l * l * l);
    EXPECT_NEAR(xcor, l / edge, 1e-15);
    EXPECT_NEAR(xcor_part, 1.0 + 4.0 * (l / edge - 1.0), 1e-15);
    EXPECT_EQ(p.dsymp(79), l);
    EXPECT_EQ(p.dsymp_sp(79), static_cast<float>(l));
    EXPECT_DOUBLE_EQ(p.vbox2, 2.0 / p.vbox);
    if (edge == 100.0) {
      EXPECT_NEAR(xcor, 1.00000001, 1e-15);
      EXPECT_NEAR(xcor_part, 1.00000004, 1e-15);
      EXPECT_GT(p.numcel_x, 1);
    }
  }
}

// A run with the box feedback: the edges move by at most 1e-6 Å per inner step
// during the thermalisation only; production runs at the box reached.
TEST_F(WaterBox, VolumeFeedbackActsWhileThermalising) {
  MdRun r = water("dyE", "    vol");
  r.nstept = 20;
  r.nstepd = 5;
  ASSERT_EQ(run(r), 0) << listing;
  const double moved = std::abs(p.dlx - 12.4);
  EXPECT_GT(moved, 0.5e-8 * 20);
  EXPECT_LE(moved, 1e-6 * 20 + 1e-12);
  EXPECT_EQ(p.dly, p.dlx);
  EXPECT_NEAR(p.vbox, p.dlx * p.dly * p.dlz, 1e-9);
  // The production's integrator has no volume feedback: one production step leaves
  // the box where five do; the run's work codes stay as read.
  EXPECT_EQ(p.cwork2, "vol");
  const double after_five = p.dlx;
  r.nstepd = 1;
  ASSERT_EQ(run(r), 0) << listing;
  EXPECT_EQ(p.dlx, after_five);
}

// Refused set-ups: a barostat or box feedback without a periodic box, a barostat
// without a time constant, the thermostat coupling below 200 main steps, and the
// volume variable of NSP in a periodisol box (it scales a periodique one).
TEST_F(WaterBox, BarostatRefusals) {
  {
    std::string sle = slurp(tmp / "w" / "water64.sle");
    const size_t k = sle.find("periodique");
    ASSERT_NE(k, std::string::npos);
    sle.replace(k, std::string("periodique").size(), "periodisol");
    std::ofstream(tmp / "w" / "water64s.sle") << sle;
    fs::copy_file(tmp / "w" / "water64.xyz", tmp / "w" / "water64s.xyz");
  }
  const struct {
    const char* what;
    std::string structure, ensemble;
    double barostat;
    std::string coupling, message;
  } cases[] = {
      {"isolated NHP", "hexamer", "NHP", 500.0, "200 none", "NPT simulation without any periodic conditions"},
      {"isolated vol", "hexamer", "NVT vol", 500.0, "200 none", "box-volume optimisation (vol) needs a periodic box"},
      {"no barostat time", "water64", "NHP", 0.0, "200 none", "the barostat needs a positive time constant"},
      {"short coupling", "water64", "NHP", 500.0, "100 none", "Variable GGMT too small, must stop"},
      {"periodisol NSP", "water64s", "NSP", 500.0, "200 none",
       "ensemble NSP scales a box of kind periodique only (the box kind of the .sle header), not a periodisol box"},
  };
  for (const auto& c : cases) {
    MdRun r = water("dyT", c.ensemble.c_str());
    r.structure = c.structure;
    r.barostat = c.barostat;
    r.coupling = c.coupling;
    EXPECT_EQ(run(r), 1) << c.what;
    EXPECT_NE(listing.find(c.message), std::string::npos) << c.what << "\n" << listing;
  }
}

}  // namespace
}  // namespace quendar::test

namespace quendar::test {
namespace {

// A barostat run continued from its text restart file ends where the uninterrupted
// run ends. The restart's first evaluation gives the first half-step its forces and
// the barostat its virial, so it must be complete, and the restored box must carry
// the image and Ewald tables with it. Positions are stored to 5e-7 Å; over the 2
// steps (1 fs) that follow, the bound of the hexamer's restart test, 7.3e-7 Å per
// coordinate, gives on the 576 coordinates against forces below 50 kcal/mol/Å at most
// 576 * 50 * 7.3e-7 = 2.1e-2 kcal/mol; the box, driven by the virial sum over all
// of them, moves by under 1e-6 Å. An incomplete first evaluation put the box
// 6e-4 Å off.
// After the box changes of a barostat run the energy of the run is that of a fresh
// single point of the same box and positions: the structure set up anew with the box
// edge of the last step (the header value written with all its digits) and the run's
// coordinates put in. Both Ewald sums, fixed-charge and polarizable water (the box
// shrinks for the one and grows for the other, so that the plain sum's vector set
// changes both ways). The cut-off, 4.5 A, lies within what either box allows, so that
// both evaluations use the same one. The two differ by the order of the sums and, with
// dipoles, by their convergence (1e-8 D, some 1e-8 kcal/mol): the bound is 1e-6
// kcal/mol on energies of some -100 to -250.
TEST_F(WaterBox, EnergyAfterBoxScalingIsThatOfTheBox) {
  for (const bool polarizable : {false, true})
    for (const bool pme : {false, true}) {
      SCOPED_TRACE(std::string(pme ? "mesh" : "plain Ewald") + (polarizable ? ", polarizable" : ""));
      MdRun r = water("ene", "   ");
      r.pme = pme;
      if (polarizable) r.water = "tippp";
      r.rlimg2 = 4.5;
      r.barostat = 100.0;
      r.coupling = "200 none";
      ASSERT_EQ(run(r), 0) << listing;
      ASSERT_EQ(p.rlimg2, 4.5);
      start_barostat();
      continue_run(20);
      const double l = p.dlx, e_run = p.epot;
      ASSERT_GT(std::abs(l - 12.4), 1e-3) << "the box must have moved";
      const int64_t n = 3 * static_cast<int64_t>(p.ntot_part);
      const std::vector<double> x(p.g_x.data(), p.g_x.data() + n);
      {
        std::ifstream in(fs::path(QUENDAR_TEST_DATA) / "dynamics" / "water64.sle");
        std::ofstream o(tmp / "w" / "water64.sle");
        std::string line;
        char head[200];
        std::snprintf(head, sizeof head, "xyz  -  periodique  %.17g  %.17g  %.17g  2  2  2", l, l, l);
        for (int32_t k = 1; std::getline(in, line); ++k) o << (k == 2 ? std::string(head) : line) << "\n";
      }
      ASSERT_EQ(run(r), 0) << listing;
      ASSERT_EQ(p.dlx, l);
      for (int64_t c = 0; c < n; ++c) p.g_x.data()[c] = x[static_cast<size_t>(c)];
      p.cdyn = true;
      EXPECT_NEAR(e_run, energy(), 1e-6);
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "dynamics" / "water64.sle", tmp / "w" / "water64.sle",
                    fs::copy_options::overwrite_existing);
    }
}

TEST_F(WaterBox, RestartContinuesTheBarostatRun) {
  // Fixed-charge water, and polarizable water whose extended-Lagrangian dipoles are
  // restored with their momenta (the dipoles move the atoms far less than the
  // stored positions do: the same bounds hold).
  for (const bool polarizable : {false, true}) {
    SCOPED_TRACE(polarizable ? "extended-Lagrangian dipoles" : "fixed charges");
    for (const char* ext : {".xvg", ".cro"}) fs::remove(tmp / "w" / (std::string("water64") + ext));
    MdRun r = water("dyT", "NHP");
    if (polarizable) r.water = "tippp", r.extended = true;
    r.barostat = 100.0;
    r.coupling = "200 none";
    r.noutput = 2;
    r.nout = 2;
    r.nstepd = 4;
    ASSERT_EQ(run(r), 0) << listing;
    const double l_whole = p.dlx, epot_whole = p.epot, ecin_whole = p.ecin;
    ASSERT_GT(std::abs(l_whole - 12.4), 1e-5) << "the box must have moved";
    r.restart = true;
    r.nresti = 2;
    r.nstepd = 2;
    ASSERT_EQ(run(r), 0) << listing;
    EXPECT_NE(listing.find("Restart d une dynamique a l iteration :           2"), std::string::npos) << listing;
    EXPECT_NEAR(p.dlx, l_whole, 1e-6);
    EXPECT_NEAR(p.epot, epot_whole, 2.1e-2);
    EXPECT_NEAR(p.ecin, ecin_whole, 2.1e-2);
    std::printf("NHP %s: box %.3g epot %.3g ecin %.3g\n", polarizable ? "extended" : "fixed", std::abs(p.dlx - l_whole),
                std::abs(p.epot - epot_whole), std::abs(p.ecin - ecin_whole));
  }
}

}  // namespace
}  // namespace quendar::test
