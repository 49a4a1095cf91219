// The state of the vector registers around calls into the C library's SSE code.
#pragma once

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace quendar {

// Clears the upper halves of the vector registers before a call into library code
// built for SSE alone (the C library's sinh and tanh, and the wrapper of its log1p,
// have no AVX forms). In the solver's sweeps and the polarization gradient, each such
// call entered from the pair passes' vector code was measured at about seven times
// its cost from code with the upper halves cleared; the instruction costs a cycle and
// changes no value.
inline void clear_vector_uppers() {
#if defined(__AVX__)
  _mm256_zeroupper();
#endif
}

}  // namespace quendar
