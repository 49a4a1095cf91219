// Shared helpers of the multipole kernel tests: coefficient vectors, random inputs,
// bitwise comparison.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "fmm/kernels/mom7.hpp"

namespace fmmtest {

using Vec = std::array<double, 64>;
using Phi = std::array<double, 10>;
using R3 = std::array<double, 3>;

inline Vec filled(double v) {
  Vec a;
  a.fill(v);
  return a;
}

inline Vec unit(int i, double v = 1.0) {
  Vec a{};
  a[size_t(i)] = v;
  return a;
}

inline int order_of(int i) {
  int l = 0;
  while ((l + 1) * (l + 1) <= i) ++l;
  return l;
}

// The same bits (so NaNs of one pattern compare equal, and -0 differs from +0).
inline bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
template <size_t N>
inline bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (size_t i = 0; i < N; ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

// Negates the coefficients of odd order.
inline Vec odd_negated(const Vec& v) {
  Vec r = v;
  for (int i = 0; i < 64; ++i)
    if (order_of(i) % 2) r[size_t(i)] = -r[size_t(i)];
  return r;
}

// The one-lane kernels returning their results.
inline Vec new_vec(double w, const R3& r) {
  Vec m;
  quendar::mom_es_new(w, r.data(), m.data());
  return m;
}
inline Vec interact(const Vec& m, const R3& r) {
  Vec f;
  quendar::mom_es_interact(m.data(), r.data(), f.data());
  return f;
}
inline Vec mshift(const Vec& m, const R3& r) {
  Vec ms;
  quendar::mom_es_mshift(m.data(), r.data(), ms.data());
  return ms;
}
inline Vec fshift(const Vec& f, const R3& r) {
  Vec fs;
  quendar::mom_es_fshift(f.data(), r.data(), fs.data());
  return fs;
}
inline Vec fshift_add(const Vec& f, const R3& r, Vec fs) {
  quendar::mom_es_fshift_add(f.data(), r.data(), fs.data());
  return fs;
}
inline Phi eval(const Vec& f, const R3& r) {
  Phi phi;
  quendar::mom_es_eval(f.data(), r.data(), phi.data());
  return phi;
}

struct Random {
  std::mt19937_64 gen;
  explicit Random(uint64_t seed) : gen(seed) {}
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(gen() >> 11) * 0x1.0p-53);
  }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  // Stored components uniform in [-1, 1]: any such vector is a traceless tensor set.
  Vec vec(double scale = 1.0) {
    Vec v;
    for (double& x : v) x = scale * uniform(-1, 1);
    return v;
  }
  R3 point(double half) { return {uniform(-half, half), uniform(-half, half), uniform(-half, half)}; }
  // A direction times a length.
  R3 offset(double len) {
    R3 d;
    double n2;
    do {
      d = point(1.0);
      n2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    } while (n2 < 1e-4 || n2 > 1.0);
    const double s = len / std::sqrt(n2);
    return {d[0] * s, d[1] * s, d[2] * s};
  }
};

}  // namespace fmmtest
