// Trajectory frames of the output cadence: XYZ frames (count, energy line, element
// and laboratory position per particle) and plain coordinate lines, in file order.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// "(i0)" particle count, "scf done: " with epot, then one "(a2,3f16.6)" line per particle.
void xyz_frame(int32_t unit, const Array<double>& x, const StructureState& st, double epot);
// One "(i5,2x,3(f15.10,2x))" line per particle: file index and laboratory position.
void coordinate_lines(int32_t unit, const Array<double>& x, const StructureState& st);
// The chelation analysis line of the report: the prefix alone.
void dchelatd(char chali, int32_t numfile);

}  // namespace quendar
