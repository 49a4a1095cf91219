/*
 * Inverts the exclusion table by a counting sort: one walk counts the entries naming each atom, a
 * running sum makes offsets, and an identical second walk places the owners.
 */
#include "lists/field_sides.hpp"

#include <algorithm>

namespace quendar {

void reverse_field_exclusions(const Topology& top, int32_t nato, ReverseExclusions& r) {
  r.start.assign(static_cast<size_t>(std::max(nato, 0)) + 2, 0);
  r.atom.clear();
  // start is already all zeros, so each atom reads as an empty range.
  if (nato <= 0 || !top.nmexce.allocated()) return;
  const int32_t last = static_cast<int32_t>(std::min<int64_t>(nato, top.nmexce.ubound()));
  auto each = [&](auto&& f) {
    for (int32_t j = 1; j <= last; ++j)
      for (int32_t k = 1; k <= top.nmexce(j); ++k) {
        const int32_t i = top.naexce_abs(k, j);
        if (i >= 1 && i <= nato) f(i, j);
      }
  };
  each([&](int32_t i, int32_t) { ++r.start[static_cast<size_t>(i) + 1]; });
  for (size_t i = 1; i < r.start.size(); ++i) r.start[i] += r.start[i - 1];
  r.atom.resize(static_cast<size_t>(r.start.back()));
  // Filling advances these cursors and leaves start intact. With nato = 3 and atoms 1 and 2 both
  // naming 3, start is 0 0 0 0 2 and atom holds 1, 2.
  r.next.assign(r.start.begin(), r.start.end() - 1);
  each([&](int32_t i, int32_t j) { r.atom[static_cast<size_t>(r.next[static_cast<size_t>(i)]++)] = j; });
}

}  // namespace quendar
