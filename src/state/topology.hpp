// Topology of a structure: bonds, angles, torsions, molecules, adjacency, exclusions,
// bonded work lists; beside it the restraint tables and the settings of the option
// checks.
//
// Atom numbers are internal numbers (the order in which the structure reader puts
// the centres). Per-atom index lists are stored as columns: entry 0 of column a is
// the count, entries 1..count the item numbers in ascending order.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/run_control.hpp"

namespace quendar {

// Most angles one atom may belong to.
inline constexpr int32_t max_angles_atom = 20;

struct Topology {
  // Angles: mangle(1:3, 0:maxang), apex in row 2.
  int32_t nang = 0;
  Array<int32_t, 2> mangle;        // (1:3, 0:maxang)
  // Angles of each atom: count in row 0, indices in rows 1.. (0:most angles of one atom, 1:nato).
  Array<int32_t, 2> list_bending;

  // Torsions: class 1 proper (1..ntor(1)), class 2 impropers then special 1-4
  // dihedrals (ntor(1)+1..ntor(2)); the central bond is rows 2-3.
  Table<int32_t, 1, 4> ntor{};
  Array<int32_t, 2> list_torsion_0;  // (0:50, 1:nato) proper torsions per atom
  Array<int32_t, 2> list_torsion_1;  // (0:20, 1:nato) class-2 columns per atom

  // Molecules: atoms of molecule m are molec(nmolec(m-1)+1 .. nmolec(m)).
  int32_t molecule_tot_num = 0;
  int32_t molecule_max_num = 3;
  Array<int32_t> nmolec;          // (0:maxent)
  Array<int32_t> molec;           // (1:maxent)
  Array<int32_t> list_molec;      // (1:nato) molecule of each atom
  Array<int32_t> local_molec;     // (1:molecule_tot_num)
  bool cato_mol_id = false;       // every molecule fits one tree bucket
  double distmol = 0.0;           // largest atom distance from its molecule's centroid, Å
  Array<int32_t, 2> nlist_seg_ftor;  // (0:C, 1:G) atoms of each segment group

  // Adjacency pairs of a periodic system (1-2, 1-3 and water pairs), two entries a pair.
  Array<int32_t> nadj;
  int32_t madj = 0;

  // Per-thread bonded work lists: thread t evaluates entries n*_omp(t)+1..n*_omp(t+1);
  // complement_*(0) counts the items evaluated on one thread after the region.
  Array<int32_t> nbond_omp, list_bond_omp, complement_bond_omp;
  Array<int32_t> nang_omp, list_angle_omp, complement_angle_omp;
  Array<int32_t> ntor_omp, list_mtor_omp, complement_mtor_omp;

  // Exclusion lists, rows 1..count of column a (row 0 unused).
  Array<int32_t, 2> naexcv, naexca, naexce, naexce_abs;  // (0:maxexc, 1:maxent)
  Array<int32_t> nmexcv, nmexca, nmexce;                 // (1:maxent)
  Array<int32_t> neq_e;                                  // (0:nato) charged-site number
  // Scratch of the exclusion partners of one site, sized with the lists: dipoles
  // (1:3 maxexc), charges and field charges (1:maxexc).
  Array<double> p1old, qold, qeold;

  Table<int32_t, 1, 10> nca{};  // atoms per fixed or restrained class
};

// Restraint tables of the restraint set-up: nctor(0, k) is the number of atoms of
// restraint k and nctor(1.., k) its atoms; ocmeg(1, k) is its reference value and
// ocmeg(2..3, k) its constants.
struct RestraintTables {
  Array<int32_t, 2> nctor = Array<int32_t, 2>(Range(0, 4), Range(1, 1000));
  Array<double, 2> ocmeg = Array<double, 2>(Range(1, 3), Range(1, 1000));
};

// Settings derived from the options and the structure by the option checks.
struct CheckedSettings {
  // Target pressure as read, kept so that every structure converts the read value once.
  double p_read = 0.0;
  double p_internal = 0.0;

  double fmmthetatol2 = 0.0, fmmrdipole = 0.0, fmmneutraladapt = 0.0, fmmcut = 0.0;
  int32_t fmmndirectlocal = 0, fmmndirectremote = 0, fmmnnbrdirect = 0, fmmwlsize = 0;
  int32_t npasdyn = 1;
  Table<double, 1, 2> vrep_init{};
  bool cbox_size = false;
  double copres = 0.0, drt = 0.0;
  LongRange modlong = LongRange::all_pairs;
  int32_t nnsize = 0, ndsize = 0;
  double rpol4 = 0.0, rmin3 = 0.0, rmind = 0.0;
  bool cbound = false, cuse_simd = false;
};

}  // namespace quendar
