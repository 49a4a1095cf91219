// Reading of one structure: topology (.sle), coordinates (.xyz or .cop) and the type
// switches of GENERAL.FFM.
#pragma once

#include <cstdint>

#include "state/opt_files.hpp"
#include "state/opt_macro.hpp"
#include "state/structure_state.hpp"
#include "structure/allocate_arrays.hpp"

namespace quendar {

// Reads the structure named by run.nom3. cflag takes the coordinates from the .cop
// file; with cflag or just_read the reader stops after the bond block. It sizes the
// arrays of the structure (see allocate_arrays), fills the structure record, the bond
// block and the water groups, and turns the atom numbers of the options into
// internal numbers (options it finds void for this structure are switched off).
void rxyzf(const StructureReadView& view, bool cflag, bool just_read);

// Hydrogen-mass repartitioning over the records 1..nato (file order).
void modify_mass(const MacroOptions& mopt, StructureState& st, int32_t nato);

// Capacity asked for from the header count of the .sle file.
int64_t header_capacity(int64_t nato, int32_t npart_level);

// Type switches of GENERAL.FFM: dummy type, metal type lists, maximum dipoles.
void read_type_switches(const FileOptions& fopt, StructureBox& box);

}  // namespace quendar
