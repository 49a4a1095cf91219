/*
 * Provides a wmol overload that ignores its arguments and only calls note.
 */
#include "output/wmol_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void wmol(bool, int32_t, int32_t, std::string&, Array<double, 1>&, double) {
  note("Structure writer .mol (wmol)");
}

}  // namespace quendar
