/*
 * Hands one fixed message to note and leaves the coordinates untouched.
 */
#include "dynamics/maindyna_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void maindyna(Partage&, const std::string&, Array<double, 1>&) {
  note("Molecular dynamics (dyE, dyT)");
}

}  // namespace quendar
