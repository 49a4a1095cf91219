// Three-vectors of the analyses: a particle's three values taken from an array that
// holds three per particle (particle i at 3i-2 .. 3i), and the products they use.
#pragma once

#include <array>
#include <cstdint>

#include "state/array.hpp"

namespace quendar::vec3 {

using Vec = std::array<double, 3>;

// Number of particles whose three values the array holds.
inline int64_t particles(const Array<double, 1>& a) { return a.allocated() ? a.ubound() / 3 : 0; }
inline Vec at(const Array<double, 1>& a, int64_t i) { return {a(3 * i - 2), a(3 * i - 1), a(3 * i)}; }
// The same, or zero where the array stops short of the particle (dipoles of a
// structure that has fewer of them).
inline Vec at_or_zero(const Array<double, 1>& a, int64_t i) {
  if (!a.allocated() || 3 * i - 2 < a.lbound() || 3 * i > a.ubound()) return {0.0, 0.0, 0.0};
  return at(a, i);
}
inline Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace quendar::vec3
