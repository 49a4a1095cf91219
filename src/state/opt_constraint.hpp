// Cavity wall, RATTLE, restraint list, positional restraints, metal and
// coordination-sphere options.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

inline constexpr int32_t max_fix_lists = 10;  // atom-name lists of positional restraints
inline constexpr int32_t max_fix_names = 50;  // names per list

struct ConstraintOptions {
  bool cmur = false;          // elastic cavity wall
  bool cmur_mpi = false;      // smooth repulsive wall
  bool cmur_not_all = false;
  double rmurl = 0.0;         // wall radius, Å
  double const_mur = 0.0;     // wall type
  bool crattle = false;
  bool cratful = false;
  double crit_rattle = 1.0;   // 10^-n
  bool cftor = false;
  bool cftor_on_atoms = true;
  // aftor(f, k): field f (0..12, 8 characters) of restraint list entry k.
  Array<std::string, 2> aftor;
  int32_t mctor_init = 0;
  int32_t mctorf = 0, mctorr = 0, mctora = 0;
  int32_t mctor = 0;
  Table<std::string, 1, max_fix_lists> tfix = Table<std::string, 1, max_fix_lists>::filled(" No");
  bool cfix = false;
  bool caxe_fix = false;
  bool csthr = false;
  Table<double, 1, max_fix_lists> ckfix;
  double ckfix0 = 0.0;
  double ckfix_init = 0.0;
  double dfixli = 0.0;
  bool cancla = false;
  bool cmet = false;
  double rmetal = 0.0;        // Å
  double rnonc = 0.0;
  Table<std::string, 1, max_fix_lists> atomf;  // raw name-list lines, 1024 characters
  Table<int32_t, 1, max_fix_lists> natomh;
  // catomh(k, i): k-th 4-character atom name of list i.
  Array<std::string, 2> catomh =
      Array<std::string, 2>(Range(max_fix_names), Range(max_fix_lists));
  Table<int32_t, 0, 4> mnatoh;
  bool constrain_coordination = false;
  int32_t n_atom_coordination = 0;
  int32_t ntype_coordination = 0;
  double r0_coordination = 0.0;
  double sigma_coordination = 0.0;  // reciprocal of the width entered
  double dn_coordination = 0.0;
  double k_coordination = 0.0;
};

}  // namespace quendar
