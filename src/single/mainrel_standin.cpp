#include "single/mainrel_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void mainrel(Array<double, 1>&, double&) {
  note("Relaxation (rel)");
}

}  // namespace quendar
