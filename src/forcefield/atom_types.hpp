// Atom-type list of the general force-field file and the special-type bindings.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Binds the special types from the type lines of GENERAL.FFM; with cextract also
// writes GENERAL_red.FFM holding the lines of the types present among the centres.
void readty(const FileOptions& fopt, const StructureState& st, SpecialTypes& sp, bool cextract);

}  // namespace quendar
