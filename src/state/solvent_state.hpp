// State of the pseudo-particle solvent: the thread tables of its list builders, the
// top-level atom table, the escape record of the droplet
// wall, the nearest-atom grids and the dipole copies kept across a slot re-sort.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// Thread segment tables of the base-level and level builders, kept between calls.
struct PseudoParticleListTables {
  Array<int64_t, 2> ntab_pp, mtab_pp;  // (1:2, 0:nthreads), (1:3, 0:nthreads)
  int64_t ntv_pp = 0, nte_pp = 0, nta_pp = 0;
  Array<int64_t, 2> ntab_lv;           // (1:2, 0:nthreads-1)
  Array<int64_t> mtab_lv;              // (0:nthreads)
  int64_t ntv_lv = 0;
  // Top-level grid table of the heavy atoms: natoms_in_level_cell(0) = K non-empty
  // cells, then the atom count of each; natoms_list_cell(1.., j) their atoms.
  Array<int32_t> natoms_in_level_cell;
  Array<int32_t, 2> natoms_list_cell;
};

// Per-evaluation data of the solvent terms: the shell occupations of the base-level
// pseudo-particles (formed by the solute-solvent term, read by the pair term), the
// search switch and the factor of the level polarization energy.
struct SolventTerms {
  bool csearch_part = false;
  Array<double> surfm1, surfm2;
  int32_t ninit_dim_surfm = 0, length_surfm = 0;
  double coef_pol = 0.5;  // chosen at the first call of a structure
};

// Droplet wall: escape flags per molecule and their count.
struct DropletWall {
  Array<uint8_t> cevap;  // (1:molecules)
  int32_t nevap = 0;
};

// Nested cubic grids of the nearest-atom search, kept while the depth stays the same.
struct NearestAtomGrids {
  int32_t nlevel_cel = 0, nlevel_cel_old = -1;
  Array<int32_t> ncel1, ncel;  // (0:L)
  Array<double> dcel, dicel;   // (0:L)
  Array<int32_t> ncount;       // members per numbered cell
  Array<int32_t, 2> natcel;    // (1:max_cel, 1:cells)
  Array<double> xcel1, xcel2, xcel3;
};

// Copies of the pseudo-particle dipole vectors kept from a save to a restore.
struct DipoleOrderCopies {
  Array<int32_t> natpol_old;
  Array<double> p2old, p2cold;
  bool saved = false;
};

struct SolventState : PseudoParticleListTables, SolventTerms, DropletWall, NearestAtomGrids, DipoleOrderCopies {};

}  // namespace quendar
