// Vector forms of the exponential and of the complementary error function (several
// pairs per call, from the vector math library linked with the program: exp to 1 ulp,
// erfc to 1.5 ulp), so that pair loops marked `omp simd` that call std::exp and
// std::erfc vectorise. Every kernel that needs them takes them from here.
//
// The screened pair sums need both exp(-x²) and erfc(x) at x = αR: there erfc(x) is
// formed as exp(-x²)·erfcx(x), the scaled function erfcx(x) = exp(x²) erfc(x) from a
// polynomial, so that one exponential serves both.
#pragma once

#include <algorithm>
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

// exp(-u) of a damping, u >= 0. From u = 500 on it is below 1e-217, nothing next to
// any other term of a sum, and taken as zero; the argument is held there, so that
// neither the vector exp nor the library's scalar exp (of the loops' remainders) takes
// its slow path of large arguments (|x| from 512, the underflow).
inline constexpr double damping_exp_top = 500.0;
inline double damping_exp(double u) {
  const double e = std::exp(-std::min(u, damping_exp_top));
  return u < damping_exp_top ? e : 0.0;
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
    sx[k] = std::exp(-a2 * s2[k]);
    sc[k] = sx[k] * erfc_scaled(a * r);
    beyond |= static_cast<int32_t>(a * r > erfc_scaled_top);
  }
  if (beyond) erfc_beyond(n, s2, a, sc);
}

}  // namespace quendar
