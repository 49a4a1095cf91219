// Runs of the program on the water-hexamer fixture: a parameter file written into
// a scratch directory, the run through the driver on a record the test owns, and
// the listing kept for the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "driver/quendar_main.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {

namespace fs = std::filesystem;

struct MdRun {
  std::string work = "dyE";    // work codes of the "Type de calcul" line
  std::string ensemble = "   ";
  double dt_inner = 0.5, dt_main = 0.5;  // fs
  int32_t nstepd = 10, ntherm = 1, nstept = 0;  // exact step counts
  double temperature = 300.0;
  std::string coupling = "100 none";  // thermostat coupling in main steps
  int32_t nhoover = 3, mnos = 2, nyos = 5;
  int32_t nout = 1000;
  bool rattle = false;
  int32_t rattle_criterion = 10;
  std::string structure = "hexamer";
  std::string water = "spcfw";  // "tippp": polarizable oxygens
  bool predictor = false;
  int32_t predictor_order = 1;
  bool extended = false;  // extended-Lagrangian dipoles, virtual mass dipole_mass
  // The saturating law stiffens a dipole near its cap: along the dipole, dField/dp =
  // clangi'(x)/(3 alpha) at x = |p|/pmax, so that the dipole's angular frequency is
  // sqrt(clangi'(x)/(3 alpha m)) per fs. The example water's hydrogens (cap 0.02 D,
  // alpha 0.41 Å^3) sit at x = 0.977 in a hydrogen bond of the hexamer, where
  // clangi'/(3 alpha) = 1.56e3: a mass of 10 gives 12.5/fs, beyond the 2/dt1 = 4/fs
  // that the 0.5 fs inner step can follow (the dipole overshoots its cap and the run
  // stops), a mass of 2000 gives 0.88/fs, some 14 steps per period.
  double dipole_mass = 2000.0;
  double dipole_temperature = 0.3;  // kK, of the extended-Lagrangian dipoles
  // Periodic runs: real-space cut-off (Å), particle-mesh sum, target pressure (atm),
  // barostat time constant (fs).
  double rlimg2 = 10.0;
  bool pme = false;
  double pressure = 1.0, barostat = 500.0;
  bool restart = false;   // start from the restart file
  bool restart_alc = false;  // "Reprise : Yes alc": from an alchemical state
  int32_t nresti = 0;     // its block (< 1: the last complete one)
  int32_t noutput = 0;    // trajectory mode
  int32_t convergence = 8;  // dipoles converged to 10^-convergence D
  double langevin = 0.0;  // Langevin friction coefficient (amu/fs); no line when 0
  // Lines added as they stand: restraint lines after the RATTLE criterion, optional
  // output lines after the trajectory mode, whole sections before the structures.
  std::string restraints, outputs, sections;
  // Positional restraint: its type ("No", "pos" ...), force constants and the
  // atom-name lines of its classes.
  std::string fix_type = "No", fix_constants = "0. 0.", fix_lists;
  // Pseudo-particle solvent: the parameter set of SOLV.FFM and the level block
  // (three lines per level, ended by a level 0 and its two lines).
  std::string solvent = "PP";
  std::string levels = "     - Niveau 1 : 0\n x\n x\n";
  std::string wall;  // droplet-wall lines at the head of the constraints section
  std::string ff = QUENDAR_SOURCE_DIR "/examples/ff";  // force-field directory
  bool perf_report = false;  // "Write performance report" in the energy options
  std::string long_range;    // optional long-range method lines after rlimg2
  // The short/long split of the electrostatics and polarization (the slow level) and
  // the middle steps per outer step.
  bool split = false;
  int32_t order = 1;
  double rpol1 = 6.0;  // short-range cut-off of the split (Å)
};

inline std::string parameter_file(const MdRun& r) {
  std::ostringstream s;
  s << "Dynamics of the water hexamer fixture.\n\nType de calcul : " << r.work << " " << r.ensemble << "\n\n"
    << "---------------------------------\n|   repertoire champ de force   |\n---------------------------------\n\n"
    << r.ff << "\n"
    << "-----------------------------\n|   Repertoire de travail   |\n-----------------------------\n\nw\n"
    << "-----------------------\n|   Options energie   |\n-----------------------\n\n"
    << " Short/long split                 : " << (r.split ? "Yes" : "No") << "\n"
    << " Order                            : " << r.order << "\n"
    << " rpol1                            : " << r.rpol1 << "\n rpol2                            : 8.0\n"
       " rswap                            : 1.0\n Force-field water                : No\n"
       " Pseudo-particles                 : "
    << r.solvent << "\n All atom water model             : " << r.water << "\n"
    << " Anharmonic                       : No\n Stretch-torsion                  : No\n"
       " Classic                          : No\n ---- levels ----\n"
    << r.levels << " after levels\n"
    << " rlimg2                           : "
    << r.rlimg2 << "\n" << r.long_range << " ---- Ewald ----\n Precision                        : 5\n"
       " Dielectric                       : 1.\n PME                              : "
    << (r.pme ? "Yes" : "No") << "\n Splines                          : 6\n Grid                             : 1.0\n"
    << (r.perf_report ? "     Write performance report : Yes\n" : "") << " end\n\n"
    << "-------------------------------\n|   Options moments induits   |\n-------------------------------\n\n"
       " Iterations                            : 200\n Convergence moyenne                   : "
    << r.convergence << "\n"
       " Ecart maximal                         : 1\n Correction                            : 0.0\n"
       " Memoire PME                           : No\n"
    << " Prediction                            : " << (r.predictor ? "Yes" : "No") << "\n"
    << " Ordre predicteur                      : " << r.predictor_order << "\n"
    << (r.extended ? "     Moments induits predits par Car-Parinello : Yes\n"
                     " Masse virtuelle                       : " + std::to_string(r.dipole_mass) + "\n"
                     " Temperature dipoles (kK)              : " + std::to_string(r.dipole_temperature) + "\n"
                   : "")
    << "\n"
    << "---------------------------\n|   Options contraintes   |\n---------------------------\n\n"
    << r.wall << " RATTLE                                : " << (r.rattle ? "Yes" : "No") << "\n"
    << " RATTLE angles                         : No\n"
    << " Critere RATTLE                        : " << r.rattle_criterion << "\n"
    << r.restraints
    << " Type de contrainte positionnelle      : " << r.fix_type << "\n Seuil                                 : No\n"
    << " Constantes de force                   : " << r.fix_constants << "\n ---- listes d atomes ----\n"
    << r.fix_lists << "\n"
    << "-------------------------------\n|   Grandeurs macroscopiques  |\n-------------------------------\n\n"
    << " Temperature                           : " << r.temperature << "\n Pression                              : "
    << r.pressure << "\n\n"
    << "--------------------------\n|   Options dynamiques   |\n--------------------------\n\n"
    << " Pas de production (milliers)          : " << -r.nstepd << "\n"
    << " Etapes de thermalisation              : " << r.ntherm << "\n"
    << " Pas par etape (centaines)             : " << -r.nstept << "\n"
    << " Reprise                               : " << (r.restart ? (r.restart_alc ? "Yes alc" : "Yes") : "No") << "\n"
    << " Bloc de reprise                       : " << r.nresti << "\n"
    << " Pas interne (fs)                      : " << r.dt_inner << "\n"
    << " Pas principal (fs)                    : " << r.dt_main << "\n ---- thermostat ----\n"
    << " Couplage thermostat                   : " << r.coupling << "\n"
    << (r.langevin != 0.0 ? "     - Constante de couplage Langevin : " + std::to_string(r.langevin) + "\n" : "")
    << " Couplage barostat                     : " << r.barostat << "\n"
    << " Thermostats en chaine                 : " << r.nhoover << "\n"
    << " Boucle thermostat                     : " << r.mnos << "\n"
    << " Ordre Yoshida                         : " << r.nyos << "\n ---- sorties ----\n"
    << " Intervalle de sortie                  : " << r.nout << "\n"
    << " Mode trajectoire                      : " << r.noutput << "\n"
    << r.outputs << "\n" << r.sections
    << "--------------------------\n|   Fichiers a analyser  |\n--------------------------\n\n"
    << r.structure << "\n\n";
  return s.str();
}

class MdTest : public ::testing::Test {
 protected:
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  fs::path tmp;
  std::string listing;

  void SetUp() override {
    io::reset_units();
    parallel = Parallel{};
    malloc_mod = MallocMod{};
    timers_mod = TimersMod{};
    perf = Perf{};
    tmp = fs::temp_directory_path() / ("quendar_md_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp / "w");
    for (const char* ext : {".sle", ".xyz"}) {
      for (const char* name : {"hexamer", "water64"})
        fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "dynamics" / (std::string(name) + ext),
                      tmp / "w" / (std::string(name) + ext));
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "periodic" / (std::string("water27") + ext),
                    tmp / "w" / (std::string("water27") + ext));
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "solvent" / (std::string("droplet") + ext),
                    tmp / "w" / (std::string("droplet") + ext));
    }
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(tmp);
  }

  // Runs the program on the parameter file of r (the listing goes to
  // w/<structure>.out) and returns the exit status.
  int run(const MdRun& r) {
    *rec = Partage{};
    io::reset_units();
    parallel = Parallel{};
    const fs::path don = tmp / "donnee";
    std::ofstream(don) << parameter_file(r);
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp);
    std::string a0 = "quendar", a1 = "donnee";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    const int status = quendar_run(p, 2, argv);
    fs::current_path(cwd);
    std::ifstream f(tmp / "w" / (r.structure + ".out"));
    std::stringstream ss;
    ss << f.rdbuf();
    listing = ss.str();
    return status;
  }

  // The same run through the executable, in its own process; `output` gets what it
  // wrote on standard output and standard error.
  int run_exe(const MdRun& r, std::string& output) {
    std::ofstream(tmp / "donnee") << parameter_file(r);
    const std::string cmd = "cd '" + tmp.string() + "' && OMP_NUM_THREADS=2 '" QUENDAR_EXE "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream e(tmp / "exe.out");
    std::stringstream es;
    es << e.rdbuf();
    output = es.str();
    std::ifstream f(tmp / "w" / (r.structure + ".out"));
    std::stringstream ss;
    ss << f.rdbuf();
    listing = ss.str();
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

}  // namespace quendar::test
