// Shared set-up of the driver tests: fresh state records, the listing captured in
// a string, a scratch directory removed afterwards, and the parameter files.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fixture.hpp"
#include "driver/quendar_main.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

namespace quendar::test {

namespace fs = std::filesystem;

class DriverTest : public ServiceTest {
 protected:
  // The record the program runs on. The set-up and energy code the driver calls
  // still work on the process-wide record, so it is that one until they take one.
  Partage& st = test::test_record();
  const char* scratch_prefix() const override { return "quendar_driver_"; }

  // The working directory before the test, restored after it whatever the test did.
  fs::path old_cwd;

  void SetUp() override {
    st = Partage{};
    ServiceTest::SetUp();
    old_cwd = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd);
    ServiceTest::TearDown();
  }
  // Runs the program in this process on the parameter file `file` of the scratch
  // directory, on `threads` threads (0: the count set), the record st keeping what the
  // run leaves; the working directory and the thread count are put back. Returns the
  // exit status.
  int run_here(const std::string& file = "donnee", int threads = 0) {
    const int before = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    fs::current_path(tmp);
    std::vector<std::string> args = {"quendar", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    const int status = quendar_run(st, 2, argv.data());
    fs::current_path(old_cwd);
    omp_set_num_threads(before);
    return status;
  }
  // Runs the test from its scratch directory, with no parameter file, force-field or
  // work directory taken from the environment.
  void enter_scratch() {
    fs::current_path(tmp);
    unsetenv("QUENDAR_DONNEE");
    unsetenv("QUENDAR_FF");
    unsetenv("QUENDAR_WORK");
  }
};

// The induced-dipole section of a parameter file: the largest number of solver
// sweeps and the mean convergence criterion 10^-convergence Debye.
struct DipoleSolver {
  int32_t iterations = 1;
  int32_t convergence = 1;
};

// A parameter file of the driver tests: the work codes, the force-field directory
// `ff`, the work directory "w", the energy options the fixtures share (no
// short/long split, all pairs, no pseudo-particle level, optionally the performance
// report), the induced-dipole section when given, and the structure list.
inline std::string parameter_file(const std::string& ff, const std::vector<std::string>& names,
                                  std::optional<DipoleSolver> dipoles = {},
                                  const std::string& codes = "opt", bool perf_report = false) {
  std::string s = "Type de calcul : " + codes + "\n\n";
  s += "---------------------------------\n|   repertoire champ de force   |\n"
       "---------------------------------\n\n" + ff + "\n";
  s += "-----------------------------\n|   Repertoire de travail   |\n"
       "-----------------------------\n\nw\n";
  s += "-----------------------\n|   Options energie   |\n-----------------------\n\n"
       " split : No\n mordre : 1\n rpol1 : 6.0\n rpol2 : 8.0\n rswap : 1.0\n ffm : No\n"
       " pp : PP\n water : tip3p\n anh : No\n sttor : No\n classic : No\n ---- levels ----\n"
       "     - Niveau 1 : 0\n x\n x\n after levels\n rlimg2 : 10.0\n ---- Ewald ----\n"
       " precision : 5\n dielec : 1.\n pme : No\n splines : 4\n grid : 1.0\n";
  if (perf_report) s += "     Write performance report : Yes\n";
  s += " end\n\n";
  if (dipoles) {
    s += "-------------------------------\n|   Options moments induits   |\n"
         "-------------------------------\n\n";
    s += " Iterations                            : " + std::to_string(dipoles->iterations) + "\n";
    s += " Convergence moyenne                   : " + std::to_string(dipoles->convergence) + "\n";
    s += " Ecart maximal                         : 3\n"
         " Correction                            : 0.0\n"
         " Memoire PME                           : No\n"
         " Prediction                            : No\n"
         " Ordre predicteur                      : 1\n\n";
  }
  s += "--------------------------\n|   Fichiers a analyser  |\n--------------------------\n\n";
  for (const auto& n : names) s += n + "\n";
  return s + "\n";
}

}  // namespace quendar::test
