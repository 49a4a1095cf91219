// The line a step of the run prints when this build does not have it yet; the
// run goes on with the next step.
#pragma once

#include <string_view>

#include "io/format.hpp"
#include "state/parallel.hpp"

namespace quendar {

inline void note(std::string_view what) {
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(6, "(1x,a,' not available in this build')", what);
}

}  // namespace quendar
