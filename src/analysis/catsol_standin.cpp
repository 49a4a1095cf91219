#include "analysis/catsol_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void catsol(bool, Array<double, 1>&, Array<double, 1>&) {
  note("Counter-ion placement (catsol)");
}

}  // namespace quendar
