// Listing lines of the list builders: the sizing table printed when the lists do not
// fit in memory, the growth of the capacity factor, the displacement alarm of the
// update test.
#pragma once

#include <cstdint>

#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Capacities, needs and per-owner maxima of every list, and the memory categories.
void report_list_sizes(int32_t out, const SiteCounts& sc, const StructureCounts& cnt,
                       const ListState& ls);

// A builder ran out of room: the capacity factor grows to `factor`.
void report_list_factor(int32_t out, int32_t factor);

// The largest atom displacement since the last list update (Å), when far beyond the
// margin of the lists.
void report_displacement(int32_t out, double dmax);

// A thread's region of the metal-partner list is full (the word it would reach, the
// region's size, the thread): both lines, then the error stop.
[[noreturn]] void report_nbpho_overflow(int32_t out, int64_t word, int64_t region, int32_t thread);

}  // namespace quendar
