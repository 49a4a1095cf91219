// Listing lines and the relaxed-structure file of the relaxation and of the
// quenched dynamics. Energies in kcal/mol, temperatures in K, positions in Å.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The framed titles of the relaxation's stages.
void relax_title(int32_t out, const std::string& dashed80);
void quench_title(int32_t out, const std::string& dashed80);
void final_data_title(int32_t out, const std::string& dashed80);
void geometric_data_title(int32_t out, const std::string& dashed80);

// The first stage (atom positions held by the restraints only) and the second.
void constrained_stage_line(int32_t out);
void free_stage_line(int32_t out);

// Quenched dynamics: the header of a stored frame's quench, the relaxation's
// header, one progress line (steps done, potential and kinetic energies,
// temperature, potential minus kinetic energy), and the warning when the step cap
// ended the quench before it cooled down.
void quench_header(int32_t out, int32_t miter, double emin, double tinit);
void quench_relax_header(int32_t out);
void quench_progress(int32_t out, int32_t ni, double etot, double ecin, double tcin, double esum);
void quench_cap_warning(int32_t steps, double tcin, double ecin);

// <name>_rel.xyz on unit: the energy line, then atomic number and laboratory
// position of every centre in file order.
void write_rel_xyz(int32_t unit, const StructureState& st, const Array<double>& x, double etot);

}  // namespace quendar
