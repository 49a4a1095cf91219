/*
 * Passes a set-up label to note, leaving nfic and x untouched.
 */
#include "structure/defpar_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void defpar(bool, int32_t&, Array<double, 1>&) {
  note("Set-up of the structure (defpar)");
}

}  // namespace quendar
