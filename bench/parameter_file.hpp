// The parameter file the program-level benchmarks run on: all pairs, no short/long
// split, no pseudo-particle level, the force field's own polarizable water model,
// dipoles converged to 10^-convergence D, and one structure in the work directory "w".
#pragma once

#include <string>

namespace quendar::bench {

struct BenchRun {
  std::string work;            // the work codes
  std::string ff;              // the force-field directory
  std::string before_energy;   // sections between the work directory and the energy options
  bool performance_report = false;
  int convergence = 4;
  std::string after_dipoles;   // sections between the dipole options and the structure list
  std::string structure = "cluster";
};

inline std::string parameter_file(const BenchRun& r) {
  return "Type de calcul : " + r.work + "\n\n"
         "---------------------------------\n|   repertoire champ de force   |\n"
         "---------------------------------\n\n" + r.ff + "\n"
         "-----------------------------\n|   Repertoire de travail   |\n"
         "-----------------------------\n\nw\n" + r.before_energy +
         "-----------------------\n|   Options energie   |\n-----------------------\n\n"
         " split : No\n mordre : 1\n rpol1 : 6.0\n rpol2 : 8.0\n rswap : 1.0\n ffm : No\n"
         " pp : PP\n water : hovik\n anh : No\n sttor : No\n classic : No\n ---- levels ----\n"
         "     - Niveau 1 : 0\n x\n x\n after levels\n rlimg2 : 10.0\n ---- Ewald ----\n"
         " precision : 5\n dielec : 1.\n pme : No\n splines : 4\n grid : 1.0\n" +
         (r.performance_report ? "     Write performance report : Yes\n" : "") + " end\n\n"
         "-------------------------------\n|   Options moments induits   |\n"
         "-------------------------------\n\n"
         " Iterations                            : 100\n"
         " Convergence moyenne                   : " + std::to_string(r.convergence) + "\n"
         " Ecart maximal                         : 3\n"
         " Correction                            : 0.0\n"
         " Memoire PME                           : No\n"
         " Prediction                            : No\n"
         " Ordre predicteur                      : 1\n\n" + r.after_dipoles +
         "--------------------------\n|   Fichiers a analyser  |\n--------------------------\n\n" +
         r.structure + "\n\n";
}

}  // namespace quendar::bench
