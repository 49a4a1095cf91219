/*
 * Reports the structure reader through note and ignores both flags.
 */
#include "structure/rxyzf_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void rxyzf(bool, bool) {
  note("Structure reader (rxyzf)");
}

}  // namespace quendar
