// Structure writers: PDB files and trajectory models, multi-frame XYZ frames, and the
// element symbols they print. Coordinates are written in Å, in file order (record i
// describes internal particle neq(i)) and in the laboratory frame.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Two-character element symbol of atomic number n1 (two blanks for the elements the
// table does not name; " X", the dummy element, for a pseudo-particle, -1).
std::string cvtype(int32_t n1);

// The element symbol of a PDB atom record (columns 77-78): upper case, right-justified,
// for atomic numbers 1 to 118; " X" (the dummy element) for pseudo-particles, extra
// centres and anything else.
std::string pdb_element(int32_t z);

// Number of PDB records: the atoms, or with cwsol every particle up to the last
// pseudo-particle level.
int32_t pdb_records(const StructureState& st, bool cwsol, int32_t npart_level);

// ctest true: writes <nom2>.pdb on the first free unit >= num (CRYST1, nrec ATOM
// records, END) and closes it; with from_bin the coordinates are those of the binary
// particle frame <nom2>.xpt.bin. ctest false: appends one model numbered nditer to the
// open unit num (CRYST1, MODEL, ATOM records, TER, ENDMDL). The CRYST1 record is the
// periodic box; an isolated structure gets none.
void wpdb(bool ctest, int32_t num, const std::string& nom2, const Array<double>& x, int32_t nditer,
          const StructureState& st, int32_t nrec, bool from_bin = false);

// One frame of natc particles with its energy etot (kcal/mol). ctest true: writes
// <nom3>.mol on unit numfile (its name goes to nomlocal) and closes it; ctest false:
// appends the frame to the open unit numfile. With cproj_inertia the stored
// coordinates are written instead of the laboratory ones.
void wmol(bool ctest, int32_t numfile, std::string& nomlocal, const Array<double>& x, double etot,
          const StructureState& st, bool cproj_inertia, const std::string& nom3);

}  // namespace quendar
