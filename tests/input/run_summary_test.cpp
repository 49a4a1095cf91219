/*
 * Runs coherence on a three-atom record and compares the run summary it writes with expected text,
 * down to blanks and line ends. A test calls base() for the molecule and common options, changes
 * the fields it is about, then calls summary(), which returns the captured listing and the stop
 * status. The record st and the coordinates gx are shared by the whole program run, and base()
 * assigns a fixed list of fields, so the settings of a test must come after it. The last two tests
 * look for single lines, and for asterisks that mark a number too wide for its field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "../structure/graph_fixture.hpp"
#include "checks_view.hpp"
#include "base/errors.hpp"
#include "input/coherence.hpp"
#include "input/parameter_file.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {
namespace {

// The record under test. The structure builders that set it up (make_graph, defmol)
// still fill the process-wide record, so it is that one until they take a record.
Partage& st = test::test_record();

// Coordinates shared by base(), which fills them, and by the coherence calls; three values per
// atom, indexed from 1.
Array<double> gx;

// A three-atom chain molecule and the options every summary below shares.
void base() {
  // The bonds 1-2 and 2-3 join all three atoms, which is why the summaries below count one
  // molecule.
  test::make_graph(st, 3, {{1, 2}, {2, 3}});
  gx.allocate(Range(1, 9));
  // Index 3i-2 is the first of the three slots of atom i: slots 1, 4 and 7 receive 1.5, 3.0 and
  // 4.5.
  for (int32_t i = 1; i <= 3; ++i) gx(3 * i - 2) = 1.5 * i;
  const Themes t(st);
  defmol(t.fopt, t.eopt, t.copt, t.topt, t.rt, t.cnt, t.arr, t.con, t.grp, t.top, t.dom, gx);
  auto& s = st;
  s.t = 300.0;
  // The expected texts show 100004 for this setting, so the printed block size is a value derived
  // from it and not the setting itself.
  s.length_block = 100000;
  // These values reappear in the expected texts: 6.25 as the hydrogen bonding cutoff, nconmu = 6
  // as 1e-6, and the water model and its correction in dipoles_water_rattle. Change them together.
  s.rpolh = 6.25;
  s.nconmu = 6;
  s.nconmax = 3;
  s.nmaxdev = 1;
  s.cmcor = 0.0;
  s.cpmem = false;
  s.cmodlh = "tip3p";
  s.cdip_wat = 0.975;
}

// Returns what coherence printed and how it ended: -1 when it returned normally, otherwise the
// status carried by run_stopped. The text written before a stop is kept, so a test can check both.
std::pair<std::string, int> summary() {
  std::ostringstream out;
  io::set_listing(&out);
  int status = -1;
  // The codes set by the tests, typed as the parameter file types them.
  set_work_types(st);
  try {
    // The third argument marks the writing process; with false, as in
    // StretchTorsionSwitchOffWithoutTerms, the summary and its switches are skipped.
    coherence(6, test::coherence_view(st), true, gx);
  } catch (const run_stopped& e) {
    status = e.status;
  }
  // The listing holds a pointer to the local stream, so it has to be detached before that stream
  // is destroyed on return.
  io::set_listing(nullptr);
  return {out.str(), status};
}

// Lines common to the three summaries that are compared in full and run to the end. The comparison
// is exact, so the spelling and the trailing blanks belong to the expected output.
const std::string dipoles_water_rattle =
    "  - Induced dipole moments : \n"
    "    - Mean comvergence criterium (Debye)     :   1e-6\n"
    "    - Largest individual deviation           :  3\n"
    "    - Iterative procedure              \n"
    "      - Predictor expansion                  :  1\n"
    "      - SCF pseudo-gradient correction       :  0.000\n"
    "  - All atom water model                     :  tip3p\n"
    "  - Water dipole correction                  :  0.975\n"
    "  - No RATTLE constrain             \n";

TEST(RunSummary, SingleMoleculeEnergy) {
  base();
  const auto [text, status] = summary();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(text,
            "  - Total number of atoms                    :         3\n"
            "  - Total number of molecules                :         1\n"
            "  - Decompositon block size, standard O(N2)  :    100004\n"
            "  - O(N2) all atom interactions \n"
            "  - Hydrogen bonding cutoff distance         :   6.25\n" +
                dipoles_water_rattle);
}

TEST(RunSummary, DynamicsWithRestraints) {
  base();
  auto& s = st;
  s.cwork = "dyT";
  s.cwork1 = "lan";
  s.cggmt_lan = 0.05;  // the Langevin ensemble needs its friction
  s.clim1 = true;
  // With dt = 0.5 and diter = 2.0 the printed steps are dt0 = 0.50, dt1 = 0.5 x 2.0 = 1.00 and dt2
  // = 2.00 fs.
  s.mordre = 2;
  s.dt = 0.5;
  s.diter = 2.0;
  s.rpol1 = 12.0;
  s.rpol2 = 10.0;
  s.rswap = 1.0;
  s.nhoover = 3;
  s.mnos = 5;
  s.nyos = 3;
  // The printed duration counts steps of dt x diter: 4000 x 1.0 fs = 4.000 ps. Thermalisation is
  // printed as the product 2 x 100 = 200 steps.
  s.nstepd = 4000;
  s.ntherm = 2;
  s.nstept = 100;
  s.cftor = true;
  s.cftor_on_atoms = true;
  // These are running ends in the restraint list, not separate counts: entries 1-2 are harmonic, 3
  // is rattle and 4 is analysed, hence the printed counts 2, 1 and 1.
  s.mctorf = 2;
  s.mctorr = 3;
  s.mctora = 4;
  // Row 0 of nctor is the number of atoms in the entry and decides the unit: two atoms print a
  // distance in Angs, three or four an angle. Angles are stored in radians, so pi/3 prints as
  // 60.00 and pi/2 as 90.00.
  s.nctor(0, 1) = 2;
  s.ocmeg(1, 1) = 3.5;
  s.nctor(0, 2) = 4;
  s.ocmeg(1, 2) = constants::pi / 3.0;
  s.nctor(0, 3) = 2;
  s.ocmeg(1, 3) = 1.0;
  s.nctor(0, 4) = 3;
  s.ocmeg(1, 4) = constants::pi / 2.0;
  const auto [text, status] = summary();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(text,
            "  - Total number of atoms                    :         3\n"
            "  - Total number of molecules                :         1\n"
            "  - Decompositon block size, standard O(N2)  :    100004\n"
            "  - Molecular dynamics, using a time step of:\n"
            "    - dt0 =  0.50 fs\n"
            "    - dt1 =  1.00 fs\n"
            "    - dt2 =  2.00 fs\n"
            "  - Using multiple time step : \n"
            "   - Coulombic cutoff distance               :  12.00\n"
            "   - Dipole cutoff distance                  :  10.00\n"
            "   - Switching length to zero                :   1.00\n"
            "  - Hydrogen bonding cutoff distance         :   6.25\n" +
                dipoles_water_rattle +
                "  - Number of constrains    harmonic        :      2\n"
                "    - Reference constraint value    1 :   3.50 Angs\n"
                "    - Reference constraint value    2 :  60.00°, \n"
                "  - Number of constrains     rattle         :      1\n"
                "    - Reference constraint value    3 :   1.00 Angs\n"
                "  - Number of analyzed parameters            :      1\n"
                "    - Reference parameter values         4 :  90.00 degree\n"
                "  - Molecular dynamics setups :\n"
                "    - Type of simulation                     :  NVT\n"
                "    - Ensemble                               :  Langevin dynamics at 300.00 K, friction 0.0500 amu/fs\n"
                "    - Production steps                       :       4000 (4.000 ps)\n"
                "    - Thermalisation steps                   :        200 (2 stages of 100)\n"
                "    - Number of thermostats                  :    3\n"
                "    - Length of the thermostat loop          :    5\n"
                "    - Yoshida expansion order                :    3\n");
}

TEST(RunSummary, AcceleratedDynamicsAndTreeMethod) {
  base();
  auto& s = st;
  s.cwork = "opt";
  s.camd_pot = s.camd_tor = true;
  s.ecut_amd_pot = 100.5;
  s.alpha_amd_pot = 20.25;
  s.ecut_amd_tor = 7.25;
  s.alpha_amd_tor = 0.125;
  // The expected text has no block-size line here, unlike the other full comparisons. Its
  // expansion order 7 and direct-sum sizes 100 are not set by this test.
  s.cfmm = true;
  s.fmmnbucket = 10;
  s.fmmthetatol = 0.5;
  s.fmmlocalparworkcutoff = 1000;
  s.angular_target = 300.0;
  const auto [text, status] = summary();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(text,
            "  - Total number of atoms                    :         3\n"
            "  - Total number of molecules                :         1\n"
            "  - O(N2) all atom interactions \n"
            "  - Hydrogen bonding cutoff distance         :   6.25\n" +
                dipoles_water_rattle +
                "  - Accelerated molecular dynamics on total potential energy\n"
                "    - Cutoff energy value :   100.5000\n"
                "    - Parameter alpha     :    20.2500\n"
                "  - Accelerated molecular dynamics on   torsional energy \n"
                "    - Cutoff energy value :     7.2500\n"
                "    - Parameter alpha     :     0.1250\n"
                "  - FMM Parameters\n"
                "    - Expansion order              : 7\n"
                "    - Opening angle                : 0.50\n"
                "    - Bucket size                  : 10 particles\n"
                "    - Direct-sum local/remote      : 100  100 particles\n"
                "    - Parallelize local work until : 1000 particles\n"
                "    - Rescale ang. momentum temp   :  3.000E+02 K\n");
}

TEST(RunSummary, WaterCountAndZeroTimeStep) {
  base();
  // First and last water molecule, both included: 4 - 4 + 1 = 1 is the count printed.
  st.nwi = 4;
  st.nwf = 4;
  st.cwork = "dyE";
  // A zero step stops the run with status 1 right after the dt0 line, so the expected text ends
  // with the message and has no dt1 line.
  st.dt = 0.0;
  const auto [text, status] = summary();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text,
            "  - Total number of atoms                    :         3\n"
            "  - Total number of molecules                :         1\n"
            "  - Total number of water molecules          :         1\n"
            "  - Decompositon block size, standard O(N2)  :    100004\n"
            "  - Molecular dynamics, using a time step of:\n"
            "    - dt0 =  0.00 fs\n"
            "\n Stretching/bending time step set to zero, not allowed. Must stop. \n\n\n");
}

TEST(RunSummary, StretchTorsionSwitchOffWithoutTerms) {
  base();
  st.csttor = true;
  st.nsttor = 0;
  // Called for its effect on the record: csttor is cleared because nsttor is 0.
  summary();
  EXPECT_FALSE(st.csttor);
  // Not printed, not switched: the settings of the summary need the writing process.
  base();
  st.csttor = true;
  coherence(6, test::coherence_view(st), false, gx);
  EXPECT_TRUE(st.csttor);
}

}  // namespace
}  // namespace quendar

namespace quendar {
namespace {

// The target temperature of the pseudo-particle solvent keeps f6.2 below 1000 K and
// takes a field that holds it above (f6.2 printed asterisks from 1000 K on).
TEST(RunSummary, SolventTargetTemperatureFitsItsField) {
  for (const auto& [t, shown] : {std::pair<double, const char*>{298.15, "Target temperature                     : 298.15\n"},
                                 {1500.0, "Target temperature                     :   1500.00\n"},
                                 {99999.0, "Target temperature                     :  99999.00\n"}}) {
    SCOPED_TRACE(t);
    base();
    // One more centre than nato makes the summary print the solvent lines that hold the target
    // temperature.
    st.natc = st.nato + 1;
    st.t = t;
    const auto [text, status] = summary();
    EXPECT_NE(text.find(shown), std::string::npos) << text;
    // 298.15 fills the six columns of f6.2 and 1500.00 needs seven. Searching the whole text also
    // catches an overflow in another field.
    EXPECT_EQ(text.find("***"), std::string::npos) << text;
  }
}

// An alchemical site's end-2 values inside their ranges that the fixed fields of its
// line cannot hold (a polarizability of 1000 A^3, a charge of -10 e) print in the
// exponent form; values that fit keep the fixed fields.
TEST(RunSummary, AlchemicalSiteValuesFitTheirLine) {
  // One value that does not fit moves all four numbers of the line to the exponent form: in the
  // second case an atot of 1000.0 also turns the charge 0.50 into 5.000E-01.
  const struct {
    double mass, charge, atot;
    const char* shown;
  } cases[] = {
      {22.99, 0.5, 0.24, "      type  30 NA   mass   22.99000 charge  0.50 elec  0.50 atot  0.24\n"},
      {22.99, 0.5, 1000.0, "      type  30 NA   mass  2.29900E+01 charge  5.000E-01 elec  5.000E-01 atot  1.000E+03\n"},
      {1.0e5, -10.0, 0.24, "      type  30 NA   mass  1.00000E+05 charge -1.000E+01 elec  5.000E-01 atot  2.400E-01\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    base();
    st.calch = true;
    st.n_alchem = 0;
    st.nalch = 1;
    st.malch(1, 1) = 2;
    // Row 3 of malch is the type printed on the line, and rows 5 to 8 of cpalch are its mass,
    // charge, elec and atot; elec stays at 0.5 in the three cases.
    st.malch(3, 1) = 30;
    st.chalch(2, 1) = "NA  ";
    st.cpalch(5, 1) = c.mass, st.cpalch(6, 1) = c.charge, st.cpalch(7, 1) = 0.5, st.cpalch(8, 1) = c.atot;
    const auto [text, status] = summary();
    EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    EXPECT_EQ(text.find("***"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace quendar
