/*
 * Hands a fixed label to note and fills no site table.
 */
#include "input/alc_list_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void alc_list() {
  note("Alchemical atom list (alc_list)");
}

}  // namespace quendar
