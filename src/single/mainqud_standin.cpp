#include "single/mainqud_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void mainqud(Array<double, 1>&) {
  note("Quenching (QUD)");
}

}  // namespace quendar
