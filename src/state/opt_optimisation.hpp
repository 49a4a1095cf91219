// Options of the geometry optimisation: steepest-descent steps, then
// conjugate-gradient steps with a line search.
#pragma once

#include <cstdint>

namespace quendar {

struct OptimisationOptions {
  int32_t nopt = 1;    // line-search mode
  int32_t ncong = 0;   // stop once the gradient norm is below 10**(-ncong)
  int32_t naffi = 0;   // report interval, steps
  int32_t nsteep = 0;  // steepest-descent steps before the conjugate gradients
  int32_t nconj = 0;   // conjugate-gradient steps
};

}  // namespace quendar
