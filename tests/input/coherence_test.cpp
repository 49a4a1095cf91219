#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "../structure/graph_fixture.hpp"
#include "base/errors.hpp"
#include "input/coherence.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

Array<double> gx;

// A three-atom chain molecule on the x axis (x = 1.5, 3, 4.5 Å), the state the set-up
// leaves before the checks.
void base() {
  test::make_graph(partage, 3, {{1, 2}, {2, 3}});
  partage.reset<DynaOutput>();
  gx.allocate(Range(1, 9));
  for (int32_t i = 1; i <= 3; ++i) gx(3 * i - 2) = 1.5 * i;
  defmol(partage, partage, partage, partage, partage, partage, partage, partage, gx);
  partage.t = 300.0;
}

// Runs the checks with the listing captured; returns the listing and the exit
// status (-1 when the run goes on).
std::pair<std::string, int> checks(bool cwrite = false) {
  std::ostringstream out;
  io::set_listing(&out);
  int status = -1;
  try {
    coherence(cwrite, gx);
  } catch (const run_stopped& e) {
    status = e.status;
  }
  io::set_listing(nullptr);
  return {out.str(), status};
}

struct Refusal {
  const char* name;
  std::function<void()> set;
  const char* listing;
};

// Inconsistent option sets, each refused with its own message and the error stop.
TEST(Coherence, RefusesInconsistentOptionSets) {
  const Refusal cases[] = {
      {"rmsd without mean displacement",
       [] { partage.celem_rmsd = true; },
       "  RMSD computations not allowed for mean displacement, must stop \n"},
      {"stiff restraint with pseudo-particles",
       [] {
         partage.cftor = true;
         partage.cftor_on_atoms = true;
         partage.ocmeg(2, 17) = 10.5;
         partage.gbl_natc = 4;
       },
       " Harmonic constrain constant too large when using pseudo particle, must stop \n"},
      {"two pairs of restrained groups",
       [] {
         partage.cftor = true;
         partage.cftor_on_atoms = false;
         partage.mctorf = 2;
       },
       " When using group of atoms harmonically restrained, no more than 1 pair of groups, must stop \n"},
      {"periodic short-range dipoles",
       [] {
         partage.cbox = true;
         partage.celectric_pol = true;
       },
       "  Short range dipole/dipole interaction not allowed in all atoms periodic conditions, must stop \n"},
      {"light atoms",
       [] { partage.cmatom(2) = partage.cmatom(3) = 0.0099; },
       " Atom with a zero mass          2    1\n Atom with a zero mass          3    1\n"
       " Atom with a zero mass detected, must stop \n"},
      {"multiple time steps with accelerated dynamics",
       [] {
         partage.clim1 = true;
         partage.camd_tor = true;
       },
       "\n\n Quendar input error : MTS scheme not allowed with accelerated dynamics, must stop.\n\n\n"},
      {"tree method and particle-mesh Ewald",
       [] {
         partage.cfmm = true;
         partage.cpme = true;
       },
       "\n\n Quendar input error : PME and FMM approaches cannot be used together, must stop.\n\n\n"},
      {"torsion PMF below -180",
       [] {
         partage.cadis = partage.cftor = true;
         partage.mctorp(0) = 1;
         partage.mctorp(1) = 1;
         partage.nctor(0, 1) = 4;
         partage.vftor(1, 1) = -200.0;
         partage.vftor(1, 2) = 100.0;
       },
       "\n\n Domain for WHAM analysis problem : min value too weak, must stop \n\n\n"},
      {"torsion PMF wider than a turn",
       [] {
         partage.cadis = partage.cftor = true;
         partage.mctorp(0) = 1;
         partage.mctorp(1) = 1;
         partage.nctor(0, 1) = 4;
         partage.vftor(1, 1) = -180.0;
         partage.vftor(1, 2) = 181.0;
       },
       "\n\n Domain for WHAM analysis too large, must stop\n\n\n"},
      {"negative thermodynamic steps",
       [] {
         partage.calch = true;
         partage.nitalch = -1;
       },
       "\n\n Number of thermodynamic steps too low, must stop\n\n\n"},
      {"test area without a periodic box",
       [] {
         partage.calch = true;
         partage.n_alchem = 4;
       },
       "\n Test area method to be used only with periodic systems and NVT simulations, must stop \n\n"},
      {"decoupling without pseudo-particles",
       [] {
         partage.calch = true;
         partage.n_alchem = 1;
       },
       "\n Incompatible alchmey computation option no pseudo-particle, must stop \n\n\n"},
      {"replica exchange interval",
       [] {
         partage.cwork = "dyT";
         partage.cwork1 = "NVT";
         partage.c_rep_exc = true;
         partage.niter_rep_exc = 3;
         partage.n_rep_exc = 4;
       },
       "\n Replica exchange interval and replica number not compatible, must stop \n\n\n"},
      {"replica exchange with free energy",
       [] {
         partage.cwork = "dyT";
         partage.c_rep_exc = partage.calch = true;
         partage.niter_rep_exc = 8;
         partage.n_rep_exc = 4;
         partage.vrep_int = 5.0;
       },
       "\n Replica exchange simulations and free energy computations not allowed, must stop \n\n\n"},
      {"friction in multiple time steps",
       [] {
         partage.cfriction = true;
         partage.clim1 = true;
       },
       "  Friction not allowed in MTS mode, must stop \n"},
      {"solvent box smaller than the margin",
       [] {
         partage.cboxs = true;
         partage.dlx = partage.dly = partage.dlz = 10.0;
         partage.rdom = 11.0;
       },
       "\n\n Warning : negative distance in coherence, must stop \n\n\n"},
      {"barostat without a periodic system",
       [] { partage.cwork1 = "NHP"; },
       "\n\n NPT simulation without any periodic conditions \n\n\n"},
      {"thermostat at zero temperature",
       [] {
         partage.cwork = "dyT";
         partage.cwork1 = "NVT";
         partage.t = 0.0;
       },
       "\n\n Temperature set to zero or below while 1/kT is needed, must stop \n\n\n"},
      {"no dipole sweep",
       [] { partage.nitermu = 0; },
       "\n\n Number of induced dipole iterations below 1, must stop \n\n\n"},
  };
  for (const Refusal& c : cases) {
    base();
    c.set();
    const auto [listing, status] = checks();
    EXPECT_EQ(status, 1) << c.name;
    // The free-format refusals are written whatever cwrite; the others only with it.
    if (listing.empty()) {
      const auto [written, st] = [&] {
        base();
        c.set();
        return checks(true);
      }();
      EXPECT_EQ(st, 1) << c.name;
      EXPECT_EQ(written, c.listing) << c.name;
    } else {
      EXPECT_EQ(listing, c.listing) << c.name;
    }
  }
}

TEST(Coherence, RelaxationTimeSteps) {
  base();
  partage.cwork = "rel";
  partage.dt = 0.5;
  partage.diter = 4.0;
  checks();
  EXPECT_DOUBLE_EQ(partage.dtint, 1.0);
  EXPECT_DOUBLE_EQ(partage.diter, 2.0);
  EXPECT_EQ(partage.niter, 2);
  EXPECT_DOUBLE_EQ(partage.dtc, -0.0002093 * 0.5);
  base();
  partage.cwork = "rel";
  partage.dt = 2.0;
  partage.diter = 3.0;
  checks();
  EXPECT_DOUBLE_EQ(partage.dt, 1.0);
  EXPECT_DOUBLE_EQ(partage.dtint, 1.0);
  EXPECT_DOUBLE_EQ(partage.diter, 1.0);
  EXPECT_EQ(partage.niter, 1);
  EXPECT_EQ(partage.mordre, 1);
}

TEST(Coherence, StepsPerReportAndClamps) {
  base();
  partage.clim1 = true;
  partage.mordre = 3;
  partage.nout = 7;
  partage.nhoover = 12;
  partage.mnos = 11;
  partage.nyos = 4;
  partage.length_block = 50;
  checks();
  EXPECT_EQ(partage.npasdyn, 3);
  EXPECT_EQ(partage.nout, 6);
  EXPECT_EQ(partage.nhoover, 10);
  EXPECT_EQ(partage.mnos, 10);
  EXPECT_EQ(partage.nyos, 5);
  EXPECT_EQ(partage.length_block, 104);
  base();
  partage.clim1 = true;
  partage.mordre = 3;
  partage.nout = 2;
  partage.nyos = 2;
  partage.cwork1 = "yos";
  partage.length_block = 100000;
  checks();
  EXPECT_EQ(partage.nout, 3);
  EXPECT_EQ(partage.nhoover, 2);
  EXPECT_EQ(partage.nyos, 3);
  EXPECT_EQ(partage.length_block, 100004);
  // Without the multiple-time-step split the levels collapse.
  base();
  partage.mordre = 3;
  partage.nout = 7;
  checks();
  EXPECT_EQ(partage.mordre, 1);
  EXPECT_EQ(partage.nout, 7);
  EXPECT_EQ(partage.rpol4, std::numeric_limits<double>::max());
}

TEST(Coherence, ZeroTimeStepsDoNotDivide) {
  base();
  partage.cmtst = true;
  partage.cggmt = 5.0;
  partage.dt = 0.0;
  partage.nout = 5;
  checks();
  EXPECT_EQ(partage.mordre2, 1);
  EXPECT_EQ(partage.nout, 5);
  base();
  partage.cwork = "rel";
  partage.dt = 0.0;
  partage.diter = 2.0;
  checks();
  EXPECT_EQ(partage.niter, 1);
}

TEST(Coherence, TreeMethodSizes) {
  base();
  partage.cfmm = true;
  partage.fmmnbucket = 6;
  partage.fmmthetatol = 0.5;
  partage.gbl_ntot_part = 1000;
  checks();
  EXPECT_EQ(partage.modlong, 2);
  EXPECT_EQ(partage.fmmndirectlocal, 64);
  EXPECT_EQ(partage.fmmndirectremote, 64);
  EXPECT_EQ(partage.fmmwlsize, 64);
  EXPECT_DOUBLE_EQ(partage.fmmthetatol2, 0.25);
  EXPECT_EQ(partage.fmmrdipole, static_cast<double>(1.0e-5f));
  base();
  partage.cfmm = true;
  partage.fmmnbucket = 10;
  partage.gbl_ntot_part = 50;
  checks();
  EXPECT_EQ(partage.fmmndirectlocal, 100);
  EXPECT_EQ(partage.fmmwlsize, 50);
}

TEST(Coherence, LongRangeMethodFollowsTheBox) {
  base();
  partage.cfmm = true;
  partage.cbox = true;
  partage.dlx = partage.dly = partage.dlz = 30.0;
  checks();
  EXPECT_EQ(partage.modlong, 3);
  EXPECT_FALSE(partage.cfmm);
  base();
  partage.cpme = true;
  partage.rlimg2 = 9.0;
  checks();
  EXPECT_FALSE(partage.cpme);
  EXPECT_EQ(partage.modlong, 1);
  EXPECT_DOUBLE_EQ(partage.rlimg2, 1.0);
  base();
  partage.cfmm_new = true;
  partage.rlimg2 = 9.0;
  checks();
  EXPECT_EQ(partage.modlong, 4);
  EXPECT_DOUBLE_EQ(partage.rlimg2, 9.0);
}

TEST(Coherence, PressureConvertedOncePerStructure) {
  base();
  partage.p = 1.0;
  checks();
  const double once = 1.4576996746343632e-05;
  EXPECT_DOUBLE_EQ(partage.p, once);
  // A second structure starts from the converted value: converted from the read one.
  checks();
  EXPECT_DOUBLE_EQ(partage.p, once);
  EXPECT_DOUBLE_EQ(partage.copres, 68601.23641386085);
  // A per-structure option file reading a new pressure is converted from that value.
  partage.p = 2.0;
  checks();
  EXPECT_DOUBLE_EQ(partage.p, 2.0 * once);
}

TEST(Coherence, PeriodicCutoffs) {
  base();
  partage.cbox = true;
  partage.dlx = 20.0;
  partage.dly = partage.dlz = 30.0;
  partage.rlimg2 = 100.0;
  partage.rpol1 = 12.0;
  partage.rdom = 1.0;
  partage.rclh = 0.5;
  partage.rpol2 = 15.0;
  partage.rdamp = 14.0;
  checks();
  // distmol of the chain: 1.5 Å; min(100, 20 - 1.5 - 1, 10 - 0.5) = 9.5.
  EXPECT_DOUBLE_EQ(partage.rlimg2, 9.5);
  EXPECT_DOUBLE_EQ(partage.rpol1, 9.5);
  EXPECT_DOUBLE_EQ(partage.rpol2, 9.5);
  EXPECT_DOUBLE_EQ(partage.rdamp, 9.5);
  EXPECT_DOUBLE_EQ(partage.rmind, 9.0);
}

TEST(Coherence, LevelsOfPseudoParticlesFromACompactSolute) {
  // Two molecules tied by a harmonic distance restraint between them: one body.
  test::make_graph(partage, 4, {{1, 2}, {3, 4}});
  Array<double> x(Range(1, 12));
  for (int32_t i = 1; i <= 4; ++i) x(3 * i - 2) = i;  // on x = 1..4, centroid 2.5
  defmol(partage, partage, partage, partage, partage, partage, partage, partage, x);
  partage.t = 300.0;
  partage.cftor = true;
  partage.mctorf = 1;
  partage.nctor(0, 1) = 2;
  partage.nctor(1, 1) = 2;
  partage.nctor(2, 1) = 3;
  partage.npart_level = 1;
  partage.gbl_natc = 5;  // a pseudo-particle present
  partage.rpart(1, 0) = 3.0;
  partage.rpart(1, 1) = 20.0;
  partage.rdom = 1.0;
  partage.rswas = 2.0;
  partage.rlsolv = 6.0;
  coherence(false, x);
  // dloc = 1.2 x 1.5 = 1.8; 20 - 1.8 - 1 (margin) = 17.2.
  EXPECT_DOUBLE_EQ(partage.rpart(1, 1), 20.0 - 1.2 * 1.5 - 1.0);
  EXPECT_DOUBLE_EQ(partage.rpart(1, 0), 6.0);
  // With the restraint on an angle the solute is two bodies: rpart(1,0) is taken off.
  partage.nctor(0, 1) = 3;
  partage.rpart(1, 0) = 3.0;
  partage.rpart(1, 1) = 20.0;
  coherence(false, x);
  EXPECT_DOUBLE_EQ(partage.rpart(1, 1), 20.0 - 3.0 - 1.0);
}

TEST(Coherence, LevelsTooCloseStopWithTwoLines) {
  base();
  partage.npart_level = 1;
  partage.rpart(1, 0) = 3.0;
  partage.rpart(1, 1) = 4.0;
  partage.rdom = 1.0;
  partage.rswas = 2.0;
  const auto [listing, status] = checks(true);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(listing,
            "\n\n Error : difference in distance multilevel too short, must stop.\n\n\n"
            "  Level  1 rlimit     4.00 diff     3.00\n");
}

}  // namespace
}  // namespace quendar
