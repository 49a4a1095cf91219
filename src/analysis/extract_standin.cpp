/*
 * Answers an aggregate extraction call with a note alone.
 */
#include "analysis/extract_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

// The arguments are unnamed, so arrays and units stay untouched.
void extract(int32_t, int32_t, Array<double, 1>&, Array<double, 1>&, Array<double, 1>&, Array<double, 1>&, Array<int32_t, 2>&, double, double, int32_t, int32_t) {
  note("Aggregate extraction (extract)");
}

}  // namespace quendar
