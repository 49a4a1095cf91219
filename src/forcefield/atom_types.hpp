// Atom-type list of the general force-field file and the special-type bindings.
#pragma once

namespace quendar {

// Binds the special types from the type lines of GENERAL.FFM; with cextract also
// writes GENERAL_red.FFM holding the lines of the types present.
void readty(bool cextract);

}  // namespace quendar
