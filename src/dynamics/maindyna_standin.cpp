#include "dynamics/maindyna_standin.hpp"

#include "driver/standin_note.hpp"

namespace quendar {

void maindyna(const std::string&, Array<double, 1>&) {
  note("Molecular dynamics (dyE, dyT)");
}

}  // namespace quendar
