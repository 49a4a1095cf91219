/*
 * Tests what coherence() does with a set of options: it stops the run on contradictory ones, and
 * otherwise clamps, rounds or derives values in the record itself. A typical case calls base() to
 * rebuild a small molecule in the shared record, sets a few options, then calls checks(), which
 * gives back the listing and the exit status. The results are then read from the same record, so
 * base() has to come before the options, and a case that calls checks() twice without it tests the
 * second pass on already processed values. The pseudo-particle level test builds its own molecules
 * and calls coherence() directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "../structure/graph_fixture.hpp"
#include "checks_view.hpp"
#include "base/errors.hpp"
#include "input/coherence.hpp"
#include "input/parameter_file.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

// The record under test. The structure builders that set it up (make_graph, defmol)
// still fill the process-wide record, so it is that one until they take a record.
Partage& st = test::test_record();

// Positions handed to the checks, numbered from 1 with x, y, z for each atom in turn. base()
// allocates and fills them, so it must have run before checks().
Array<double> gx;

// A three-atom chain molecule on the x axis (x = 1.5, 3, 4.5 Å), the state the set-up
// leaves before the checks.
void base() {
  // The bonds come first and the positions next, because defmol works out the molecules and their
  // sizes from both. The cut-off tests below count on the 1.5 Å it finds for this chain.
  test::make_graph(st, 3, {{1, 2}, {2, 3}});
  st.reset<DynaOutput>();
  gx.allocate(Range(1, 9));
  for (int32_t i = 1; i <= 3; ++i) gx(3 * i - 2) = 1.5 * i;
  const Themes t(st);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, gx);
  // Positive, so that the refusal of a zero temperature shows up only in the case that asks for
  // it.
  st.t = 300.0;
}

// Runs the checks with the listing captured; returns the listing and the exit
// status (-1 when the run goes on).
std::pair<std::string, int> checks(bool cwrite = false) {
  std::ostringstream out;
  io::set_listing(&out);
  int status = -1;
  // The codes set by the cases below, typed as the parameter file types them.
  set_work_types(st);
  try {
    coherence(6, test::coherence_view(st), cwrite, gx);
  } catch (const run_stopped& e) {
    status = e.status;
  }
  // The stream is local to this function, so the listing must be detached from it before
  // returning.
  io::set_listing(nullptr);
  return {out.str(), status};
}

// One refused option set: set() is applied on top of a fresh base(), and listing is the whole text
// expected, compared character by character.
struct Refusal {
  const char* name;
  std::function<void()> set;
  const char* listing;
};

// Inconsistent option sets, each refused with its own message and the error stop.
TEST(Coherence, RefusesInconsistentOptionSets) {
  const Refusal cases[] = {
      {"rmsd without mean displacement",
       [] { st.celem_rmsd = true; },
       "  RMSD computations not allowed for mean displacement, must stop \n"},
      {"stiff restraint with pseudo-particles",
       [] {
         st.cftor = true;
         st.cftor_on_atoms = true;
         st.ocmeg(2, 17) = 10.5;
         // One more than the three atoms of the base molecule, which is how a pseudo-particle is
         // made present.
         st.natc = 4;
       },
       " Harmonic constrain constant too large when using pseudo particle, must stop \n"},
      {"two pairs of restrained groups",
       [] {
         st.cftor = true;
         st.cftor_on_atoms = false;
         st.mctorf = 2;
       },
       " When using group of atoms harmonically restrained, no more than 1 pair of groups, must stop \n"},
      {"periodic short-range dipoles",
       [] {
         st.cbox = true;
         st.celectric_pol = true;
       },
       "  Short range dipole/dipole interaction not allowed in all atoms periodic conditions, must stop \n"},
      {"light atoms",
       [] { st.cmatom(2) = st.cmatom(3) = 0.0099; },
       " Atom with a zero mass          2    1\n Atom with a zero mass          3    1\n"
       " Atom with a zero mass detected, must stop \n"},
      {"multiple time steps with accelerated dynamics",
       [] {
         st.clim1 = true;
         st.camd_tor = true;
       },
       "\n\n Quendar input error : MTS scheme not allowed with accelerated dynamics, must stop.\n\n\n"},
      {"tree method and particle-mesh Ewald",
       [] {
         st.cfmm = true;
         st.cpme = true;
       },
       "\n\n Quendar input error : PME and FMM approaches cannot be used together, must stop.\n\n\n"},
      {"torsion PMF below -180",
       [] {
         st.cadis = st.cftor = true;
         st.mctorp(0) = 1;
         st.mctorp(1) = 1;
         // nctor(0, i) is the number of atoms in restraint i: 2 for a distance, 3 for an angle, 4
         // for a torsion. The bounds follow in vftor(i, 1) and vftor(i, 2), and here the lower one
         // is under -180.
         st.nctor(0, 1) = 4;
         st.vftor(1, 1) = -200.0;
         st.vftor(1, 2) = 100.0;
       },
       "\n\n Domain for WHAM analysis problem : min value too weak, must stop \n\n\n"},
      {"torsion PMF wider than a turn",
       [] {
         st.cadis = st.cftor = true;
         st.mctorp(0) = 1;
         st.mctorp(1) = 1;
         st.nctor(0, 1) = 4;
         // The lower bound is exactly -180, which is accepted, so the refusal comes from the
         // width: 181 - (-180) = 361 degrees, more than a full turn.
         st.vftor(1, 1) = -180.0;
         st.vftor(1, 2) = 181.0;
       },
       "\n\n Domain for WHAM analysis too large, must stop\n\n\n"},
      {"negative thermodynamic steps",
       [] {
         st.calch = true;
         st.nitalch = -1;
       },
       "\n\n Number of thermodynamic steps too low, must stop\n\n\n"},
      {"test area without a periodic box",
       [] {
         st.calch = true;
         st.n_alchem = 4;
       },
       "\n Test area method to be used only with periodic systems and NVT simulations, must stop \n\n"},
      {"decoupling without pseudo-particles",
       [] {
         st.calch = true;
         st.n_alchem = 1;
       },
       "\n Incompatible alchmey computation option no pseudo-particle, must stop \n\n\n"},
      {"replica exchange interval",
       [] {
         st.cwork = "dyT";
         st.cwork1 = "NVT";
         st.c_rep_exc = true;
         st.niter_rep_exc = 3;
         st.n_rep_exc = 4;
       },
       "\n Replica exchange interval and replica number not compatible, must stop \n\n\n"},
      {"replica exchange with free energy",
       [] {
         st.cwork = "dyT";
         st.c_rep_exc = st.calch = true;
         // An interval of 8 steps for 4 replicas passes the check that refuses 3 for 4 in the case
         // above, so the free energy conflict is what stops the run.
         st.niter_rep_exc = 8;
         st.n_rep_exc = 4;
         st.vrep_int = 5.0;
       },
       "\n Replica exchange simulations and free energy computations not allowed, must stop \n\n\n"},
      {"friction in multiple time steps",
       [] {
         st.cfriction = true;
         st.clim1 = true;
       },
       "  Friction not allowed in MTS mode, must stop \n"},
      {"solvent box smaller than the margin",
       [] {
         st.cboxs = true;
         st.dlx = st.dly = st.dlz = 10.0;
         // The margin is longer than the box side, so the distance left is negative: 10 - 11 is
         // already below zero.
         st.rdom = 11.0;
       },
       "\n\n Warning : negative distance in coherence, must stop \n\n\n"},
      {"barostat without a periodic system",
       [] { st.cwork1 = "NHP"; },
       "\n\n NPT simulation without any periodic conditions \n\n\n"},
      {"thermostat at zero temperature",
       [] {
         st.cwork = "dyT";
         st.cwork1 = "NVT";
         st.t = 0.0;
       },
       "\n\n Temperature set to zero or below while 1/kT is needed, must stop \n\n\n"},
      {"no dipole sweep",
       [] { st.nitermu = 0; },
       "\n\n Number of induced dipole iterations below 1, must stop \n\n\n"},
  };
  for (const Refusal& c : cases) {
    base();
    c.set();
    const auto [listing, status] = checks();
    EXPECT_EQ(status, 1) << c.name;
    // The free-format refusals are written whatever cwrite; the others only with it.
    if (listing.empty()) {
      // The set-up is done again because the first run may have changed the record before it
      // stopped. In this block st is the exit status and hides the record of the same name.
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
  st.cwork = "rel";
  st.dt = 0.5;
  st.diter = 4.0;
  checks();
  // The expected values agree with niter being diter over dtint: 2.0 / 1.0 = 2 here and 1.0 / 1.0
  // = 1 in the second set, where dt is also brought down from 2.0 to 1.0.
  EXPECT_DOUBLE_EQ(st.dtint, 1.0);
  EXPECT_DOUBLE_EQ(st.diter, 2.0);
  EXPECT_EQ(st.niter, 2);
  EXPECT_DOUBLE_EQ(st.dtc, -0.0002093 * 0.5);
  base();
  st.cwork = "rel";
  st.dt = 2.0;
  st.diter = 3.0;
  checks();
  EXPECT_DOUBLE_EQ(st.dt, 1.0);
  EXPECT_DOUBLE_EQ(st.dtint, 1.0);
  EXPECT_DOUBLE_EQ(st.diter, 1.0);
  EXPECT_EQ(st.niter, 1);
  EXPECT_EQ(st.mordre, 1);
}

TEST(Coherence, StepsPerReportAndClamps) {
  base();
  st.clim1 = true;
  st.mordre = 3;
  st.nout = 7;
  st.nhoover = 12;
  st.mnos = 11;
  st.nyos = 4;
  st.length_block = 50;
  checks();
  // With three levels a report can only fall on a multiple of 3 steps: nout goes from 7 down to 6,
  // and in the second set from 2 up to 3, never to 0. nhoover and mnos are held at 10, and nyos
  // goes to 3 or 5, from 2 and 4.
  EXPECT_EQ(st.npasdyn, 3);
  EXPECT_EQ(st.nout, 6);
  EXPECT_EQ(st.nhoover, 10);
  EXPECT_EQ(st.mnos, 10);
  EXPECT_EQ(st.nyos, 5);
  // Both block lengths fit a floor of 100 with 4 added: 50 gives 104, and 100000 gives 100004.
  EXPECT_EQ(st.length_block, 104);
  base();
  st.clim1 = true;
  st.mordre = 3;
  st.nout = 2;
  st.nyos = 2;
  st.cwork1 = "yos";
  st.length_block = 100000;
  checks();
  EXPECT_EQ(st.nout, 3);
  EXPECT_EQ(st.nhoover, 2);
  EXPECT_EQ(st.nyos, 3);
  EXPECT_EQ(st.length_block, 100004);
  // Without the multiple-time-step split the levels collapse.
  base();
  st.mordre = 3;
  st.nout = 7;
  checks();
  EXPECT_EQ(st.mordre, 1);
  EXPECT_EQ(st.nout, 7);
  // The largest double, a cut-off that no distance can exceed.
  EXPECT_EQ(st.rpol4, std::numeric_limits<double>::max());
}

TEST(Coherence, ZeroTimeStepsDoNotDivide) {
  base();
  st.cmtst = true;
  st.cggmt = 5.0;
  // A zero dt leaves nothing to divide cggmt or diter by, so mordre2 here and niter in the
  // relaxation case below must come out as 1.
  st.dt = 0.0;
  st.nout = 5;
  checks();
  EXPECT_EQ(st.mordre2, 1);
  EXPECT_EQ(st.nout, 5);
  base();
  st.cwork = "rel";
  st.dt = 0.0;
  st.diter = 2.0;
  checks();
  EXPECT_EQ(st.niter, 1);
}

TEST(Coherence, TreeMethodSizes) {
  base();
  st.cfmm = true;
  st.fmmnbucket = 6;
  st.fmmthetatol = 0.5;
  st.ntot_part = 1000;
  checks();
  EXPECT_EQ(st.modlong, LongRange::tree);
  // The direct-sum sizes are the bucket squared but at least 64: 6 x 6 = 36 gives 64, and 10 x 10
  // = 100 stays. The work list takes the same size, limited by the number of particles: 64 of 1000
  // here, 50 of 50 in the second set.
  EXPECT_EQ(st.fmmndirectlocal, 64);
  EXPECT_EQ(st.fmmndirectremote, 64);
  EXPECT_EQ(st.fmmwlsize, 64);
  EXPECT_DOUBLE_EQ(st.fmmthetatol2, 0.25);
  // The constant is single precision widened to double, which is not the same number as 1.0e-5, so
  // an exact comparison needs the cast.
  EXPECT_EQ(st.fmmrdipole, static_cast<double>(1.0e-5f));
  base();
  st.cfmm = true;
  st.fmmnbucket = 10;
  st.ntot_part = 50;
  checks();
  EXPECT_EQ(st.fmmndirectlocal, 100);
  EXPECT_EQ(st.fmmwlsize, 50);
  // A bucket above 46340 squares beyond 4 bytes: the direct-sum sizes stop at the
  // largest 4-byte count (the square overflowed before), the work list at the
  // particle count.
  for (const int32_t bucket : {46340, 46341, 1000000, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(bucket);
    base();
    st.cfmm = true;
    st.fmmnbucket = bucket;
    st.ntot_part = 50;
    checks();
    // Multiplied in 8 bytes. 46340 squared is 2147395600 and still fits 4 bytes; 46341 squared is
    // 2147488281 and does not.
    const int64_t square = int64_t{bucket} * bucket;
    EXPECT_EQ(st.fmmndirectlocal, std::min<int64_t>(square, std::numeric_limits<int32_t>::max()));
    EXPECT_EQ(st.fmmndirectremote, st.fmmndirectlocal);
    EXPECT_EQ(st.fmmwlsize, 50);
  }
}

TEST(Coherence, LongRangeMethodFollowsTheBox) {
  base();
  st.cfmm = true;
  st.cbox = true;
  st.dlx = st.dly = st.dlz = 30.0;
  checks();
  // A periodic box turns the tree method into Ewald sums. In the next set particle-mesh Ewald
  // without a box falls back to all pairs, and rlimg2 drops to 1.0, while the group method keeps
  // the 9.0 it was given.
  EXPECT_EQ(st.modlong, LongRange::ewald);
  EXPECT_FALSE(st.cfmm);
  base();
  st.cpme = true;
  st.rlimg2 = 9.0;
  checks();
  EXPECT_FALSE(st.cpme);
  EXPECT_EQ(st.modlong, LongRange::all_pairs);
  EXPECT_DOUBLE_EQ(st.rlimg2, 1.0);
  base();
  st.cfmm_new = true;
  st.rlimg2 = 9.0;
  checks();
  EXPECT_EQ(st.modlong, LongRange::groups);
  EXPECT_DOUBLE_EQ(st.rlimg2, 9.0);
}

TEST(Coherence, PressureConvertedOncePerStructure) {
  base();
  st.p = 1.0;
  checks();
  // 1 atm = 101325 Pa; 1 kcal/(mol Å^3) = 4184 J / (6.02214076e23 * 1e-30 m^3).
  const double pa_per_internal = 4184.0 / (6.02214076e23 * 1.0e-30);
  const double once = 101325.0 / pa_per_internal;
  EXPECT_NEAR(st.p, once, 1e-12 * once);
  // A second structure starts from the converted value: converted from the read one.
  checks();
  EXPECT_NEAR(st.p, once, 1e-12 * once);
  // About 68568.4 atm per kcal/(mol Å^3), and the two conversions are reciprocal.
  EXPECT_NEAR(st.copres, 68568.42, 0.01);
  // True only while the pressure read was 1 atm, since copres is the number of atmospheres in one
  // internal unit.
  EXPECT_NEAR(st.copres * st.p, 1.0, 1e-14);
  // A per-structure option file reading a new pressure is converted from that value.
  st.p = 2.0;
  checks();
  EXPECT_NEAR(st.p, 2.0 * once, 2e-12 * once);
}

TEST(Coherence, PeriodicCutoffs) {
  base();
  st.cbox = true;
  // The sides differ so that the shortest one must decide: 20 - 1.5 - 1 = 17.5 and 20 / 2 - 0.5 =
  // 9.5, the latter being the smaller. The other radii, all set above 9.5, must then come down to
  // the same value.
  st.dlx = 20.0;
  st.dly = st.dlz = 30.0;
  st.rlimg2 = 100.0;
  st.rpol1 = 12.0;
  st.rdom = 1.0;
  st.rclh = 0.5;
  st.rpol2 = 15.0;
  st.rdamp = 14.0;
  checks();
  // distmol of the chain: 1.5 Å; min(100, 20 - 1.5 - 1, 10 - 0.5) = 9.5.
  EXPECT_DOUBLE_EQ(st.rlimg2, 9.5);
  EXPECT_DOUBLE_EQ(st.rpol1, 9.5);
  EXPECT_DOUBLE_EQ(st.rpol2, 9.5);
  EXPECT_DOUBLE_EQ(st.rdamp, 9.5);
  EXPECT_DOUBLE_EQ(st.rmind, 9.0);
}

TEST(Coherence, LevelsOfPseudoParticlesFromACompactSolute) {
  // Two molecules tied by a harmonic distance restraint between them: one body.
  test::make_graph(st, 4, {{1, 2}, {3, 4}});
  Array<double> x(Range(1, 12));
  for (int32_t i = 1; i <= 4; ++i) x(3 * i - 2) = i;  // on x = 1..4, centroid 2.5
  const Themes t(st);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, x);
  st.t = 300.0;
  st.cftor = true;
  st.mctorf = 1;
  st.nctor(0, 1) = 2;
  // The restraint ties atom 2 of the first molecule to atom 3 of the second.
  st.nctor(1, 1) = 2;
  st.nctor(2, 1) = 3;
  st.npart_level = 1;
  st.natc = 5;  // a pseudo-particle present
  st.rpart(1, 0) = 3.0;
  st.rpart(1, 1) = 20.0;
  st.rdom = 1.0;
  st.rswas = 2.0;
  st.rlsolv = 6.0;
  // Called directly because checks() would pass the positions of the base molecule. A stop is not
  // caught here and would fail the test.
  coherence(6, test::coherence_view(st), false, x);
  // dloc = 1.2 x 1.5 = 1.8; 20 - 1.8 - 1 (margin) = 17.2.
  EXPECT_DOUBLE_EQ(st.rpart(1, 1), 20.0 - 1.2 * 1.5 - 1.0);
  EXPECT_DOUBLE_EQ(st.rpart(1, 0), 6.0);
  // With the restraint on an angle the solute is two bodies: rpart(1,0) is taken off.
  st.nctor(0, 1) = 3;
  // Both radii are set again, since the first call has overwritten them. This time 20 - 3 - 1 = 16
  // is expected instead of 17.2.
  st.rpart(1, 0) = 3.0;
  st.rpart(1, 1) = 20.0;
  coherence(6, test::coherence_view(st), false, x);
  EXPECT_DOUBLE_EQ(st.rpart(1, 1), 20.0 - 3.0 - 1.0);
}

TEST(Coherence, LevelsTooCloseStopWithTwoLines) {
  base();
  st.npart_level = 1;
  st.rpart(1, 0) = 3.0;
  st.rpart(1, 1) = 4.0;
  st.rdom = 1.0;
  st.rswas = 2.0;
  // The listing is collected up to the stop, so the message and the line describing the level must
  // both be written before the run ends.
  const auto [listing, status] = checks(true);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(listing,
            "\n\n Error : difference in distance multilevel too short, must stop.\n\n\n"
            "  Level  1 rlimit     4.00 diff     3.00\n");
}

}  // namespace
}  // namespace quendar
