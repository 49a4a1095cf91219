// Bonded topology built from the bond list: angles, torsions, impropers, molecules,
// adjacency pairs, exclusion lists and the per-thread bonded work lists.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

void defang();
void deftor();
void defimp();
void reordering_bond_angle_imp_omp();
void defmol(Array<double>& x);
void molecule_tied(bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2,
                   int32_t& nfin_2);
void largest_molecule(int32_t& moli, bool& ctest);
void define_local_molh();
void defadj();
void nbat(Array<double>& x);

// Makes room in the torsion table for column `col`, growing it when it is full.
void torsion_capacity(int32_t col);

// The set-up driver of a structure that has been read.
void defpar(bool cflag, int32_t& nfic, Array<double>& x);

}  // namespace quendar
