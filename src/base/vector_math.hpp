// Vector forms of the exponential and of the complementary error function (several
// pairs per call, from the vector math library linked with the program: exp to 1 ulp,
// erfc to 1.5 ulp), so that pair loops marked `omp simd` that call std::exp and
// std::erfc vectorise. Every kernel that needs them takes them from here.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/rsqrt.hpp"

extern "C" {
#pragma omp declare simd notinbranch
double exp(double) noexcept;
#pragma omp declare simd notinbranch
double erfc(double) noexcept;
}

namespace quendar {

// The Ewald screening functions exp(-a2 s) and erfc(a r), r = s·(1/sqrt(s)), of n
// squared distances s, in one vector loop (r formed as the pair loops form it).
inline void screening(int32_t n, const double* s2, double a, double a2, double* sx, double* sc) {
#pragma omp simd
  for (int32_t k = 0; k < n; ++k) {
    const double y = frsqrt(s2[k]), r = s2[k] * y;
    sx[k] = std::exp(-a2 * s2[k]);
    sc[k] = std::erfc(a * r);
  }
}

}  // namespace quendar
