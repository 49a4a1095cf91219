// Vector forms of the exponential and of the complementary error function (several
// pairs per call, from the vector math library linked with the program: exp to 1 ulp,
// erfc to 1.5 ulp), so that pair loops marked `omp simd` that call std::exp and
// std::erfc vectorise. Every kernel that needs them takes them from here. The hot pair
// loops take the exponential inline instead (inline_exp, also to 1 ulp).
//
// The screened pair sums need both exp(-x²) and erfc(x) at x = αR: there erfc(x) is
// formed as exp(-x²)·erfcx(x), the scaled function erfcx(x) = exp(x²) erfc(x) from a
// polynomial, so that one exponential serves both.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/rsqrt.hpp"

extern "C" {
#pragma omp declare simd notinbranch
double exp(double) noexcept;
#pragma omp declare simd notinbranch
double erfc(double) noexcept;
}

namespace quendar {

// exp(x) inline, to within 1 ulp, for the pair loops: x = k ln 2 + r with k the
// nearest integer to x/ln 2 (read from the low bits of x/ln 2 + 1.5·2⁵² after the
// rounding), r reduced in two steps (ln 2 split in a high part and the rest),
// e^r from its Taylor polynomial of degree 13 (|r| <= ln 2/2: the first term left out
// is below 1e-17 of the sum), and 2^k added to the exponent bits. Inline, the loops
// that call it keep their vectors in registers, where a call of the vector library
// would make them save and reload every live vector around it. Below -708 (where exp
// is subnormal, under 3.4e-308) it gives 0; above 709, infinity; NaN stays NaN.
// exp_in_range is the same for -708 <= x <= 709 without the clamps and selects, to the
// bit, for loops whose arguments stay there or whose other lanes are redone.
[[gnu::always_inline]] inline double exp_in_range(double xc) {
  constexpr double log2e = 1.4426950408889634, shift = 6755399441055744.0;  // 1.5·2⁵²
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  const double ks = std::fma(xc, log2e, shift);
  const double k = ks - shift;
  const double r = std::fma(k, -ln2_lo, std::fma(k, -ln2_hi, xc));
  double p = 1.0 / 6227020800.0;
  p = std::fma(p, r, 1.0 / 479001600.0);
  p = std::fma(p, r, 1.0 / 39916800.0);
  p = std::fma(p, r, 1.0 / 3628800.0);
  p = std::fma(p, r, 1.0 / 362880.0);
  p = std::fma(p, r, 1.0 / 40320.0);
  p = std::fma(p, r, 1.0 / 5040.0);
  p = std::fma(p, r, 1.0 / 720.0);
  p = std::fma(p, r, 1.0 / 120.0);
  p = std::fma(p, r, 1.0 / 24.0);
  p = std::fma(p, r, 1.0 / 6.0);
  p = std::fma(p, r, 0.5);
  p = std::fma(p, r, 1.0);
  p = std::fma(p, r, 1.0);
  // k lies in -1021..1023, so its two's complement in the low bits of ks, moved to
  // the exponent's place, adds k to the exponent of p (within 0.7..1.42).
  return std::bit_cast<double>(std::bit_cast<uint64_t>(p) + (std::bit_cast<uint64_t>(ks) << 52));
}
[[gnu::always_inline]] inline double inline_exp(double x) {
  const double v = exp_in_range(std::min(std::max(x, -708.0), 709.0));
  return x < -708.0 ? 0.0 : (x <= 709.0 ? v : x + HUGE_VAL);
}

// exp(-u) of a damping, u >= 0. From u = 500 on it is below 1e-217, nothing next to
// any other term of a sum, and taken as zero (the pair searches cut the damping's
// reach there).
inline constexpr double damping_exp_top = 500.0;
[[gnu::always_inline]] inline double damping_exp(double u) {
  return u < damping_exp_top ? inline_exp(-u) : 0.0;
}

// The squared distance s from which a damping exp(-a s^(3/2)) of an owner of type ti is
// cut to zero by damping_exp for each partner present: a s^(3/2) >= damping_exp_top
// there for the smallest exponent a of the owner's row of the table (element
// ntypes ti + tj, owner types 1..ntypes, partner types 0..ntypes), over the types
// ty[1..n] present. Infinite where that exponent is zero and for an owner type
// without a row (0) or not present. A pair beyond it adds less than 1e-217 of its
// bare term, nothing in any sum.
struct DampingReach {
  std::vector<double> s2;  // by owner type
  // Cuts nothing.
  DampingReach() = default;
  DampingReach(const double* table, int32_t ntypes, const int32_t* ty, int32_t n)
      : s2(static_cast<size_t>(ntypes) + 1, HUGE_VAL) {
    std::vector<uint8_t> present(static_cast<size_t>(ntypes) + 1, 0);
    for (int32_t j = 1; j <= n; ++j)
      if (ty[j] >= 0 && ty[j] <= ntypes) present[static_cast<size_t>(ty[j])] = 1;
    for (int32_t ti = 1; ti <= ntypes; ++ti) {
      if (!present[static_cast<size_t>(ti)]) continue;
      double amin = HUGE_VAL;
      for (int32_t tj = 0; tj <= ntypes; ++tj)
        if (present[static_cast<size_t>(tj)]) amin = std::min(amin, table[static_cast<size_t>(ntypes) * ti + tj]);
      if (amin > 0.0) s2[static_cast<size_t>(ti)] = std::pow(damping_exp_top / amin, 2.0 / 3.0);
    }
  }
  // Owner types outside 0..ntypes cut nothing.
  double operator()(int32_t ti) const {
    return ti >= 0 && static_cast<size_t>(ti) < s2.size() ? s2[static_cast<size_t>(ti)] : HUGE_VAL;
  }
};

// Upper end of the range of erfc_scaled: αR of the real-space sums stays below it
// (erfc(5) = 1.5e-12, far under any direct-sum precision).
inline constexpr double erfc_scaled_top = 5.0;

// erfcx(x) = exp(x²) erfc(x) for 0 <= x <= 5, to a few ulp: a polynomial of degree 17
// in t = (x - 4)/(x + 4), on which erfcx is smooth over [0, 5] (t from -1 to 1/9).
[[gnu::always_inline]] inline double erfc_scaled(double x) {
  const double t = (x - 4.0) / (x + 4.0);
  double p = -1.1875831001806575e-7;
  p = std::fma(p, t, -7.6012016280273867e-7);
  p = std::fma(p, t, -9.4210440165920407e-7);
  p = std::fma(p, t, 2.673092620053789e-6);
  p = std::fma(p, t, -1.8316999945332481e-6);
  p = std::fma(p, t, -2.233545931925902e-5);
  p = std::fma(p, t, 7.9152763022610329e-5);
  p = std::fma(p, t, -2.1690088262471909e-5);
  p = std::fma(p, t, -0.00079910984947341582);
  p = std::fma(p, t, 0.0040602651723731795);
  p = std::fma(p, t, -0.01284394625904481);
  p = std::fma(p, t, 0.031299056451934161);
  p = std::fma(p, t, -0.063107815642362408);
  p = std::fma(p, t, 0.10896317739948745);
  p = std::fma(p, t, -0.16425781669726918);
  p = std::fma(p, t, 0.21871967891826316);
  p = std::fma(p, t, -0.25906804876017173);
  return std::fma(p, t, 0.13699945762506139);
}

// erfc(x) from ex = exp(-x²) computed by the caller: ex·erfcx(x) on [0, 5], the
// library erfc elsewhere (a branch: for pair-by-pair code, not for vector loops).
inline double erfc_in_range(double x, double ex) {
  return x >= 0.0 && x <= erfc_scaled_top ? ex * erfc_scaled(x) : std::erfc(x);
}

// After a vector loop that set sc[k] = exp(-a2 s)·erfc_scaled(a r) for the n squared
// distances s2: the lanes whose a r lies beyond the polynomial's range get the
// library erfc (r formed as the loops form it). Rarely any: a scalar pass.
inline void erfc_beyond(int32_t n, const double* s2, double a, double* sc) {
  for (int32_t k = 0; k < n; ++k) {
    const double r = s2[k] * frsqrt(s2[k]);
    if (a * r > erfc_scaled_top) sc[k] = std::erfc(a * r);
  }
}

// The Ewald screening functions exp(-a2 s) and erfc(a r), r = s·(1/sqrt(s)), of n
// squared distances s, in one vector loop (r formed as the pair loops form it).
inline void screening(int32_t n, const double* s2, double a, double a2, double* sx, double* sc) {
  int32_t beyond = 0;
#pragma omp simd reduction(| : beyond)
  for (int32_t k = 0; k < n; ++k) {
    const double y = frsqrt(s2[k]), r = s2[k] * y;
    sx[k] = inline_exp(-a2 * s2[k]);
    sc[k] = sx[k] * erfc_scaled(a * r);
    beyond |= static_cast<int32_t>(a * r > erfc_scaled_top);
  }
  if (beyond) erfc_beyond(n, s2, a, sc);
}

}  // namespace quendar
