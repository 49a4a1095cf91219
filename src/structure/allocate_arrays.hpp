// Sizing and allocation of the per-centre arrays of a structure.
#pragma once

#include <cstdint>

namespace quendar {

// Releases the arrays of the previous structure and allocates them for a capacity of
// maxat_size centres (times npart_level when pseudo-particle levels are generated).
void allocate_arrays(int32_t& maxat_size);

// Capacities derived from one capacity N, T threads and a vector block of V.
struct Capacities {
  int64_t n = 0, n3 = 0, length_optimal = 0, maxmol = 0, np = 0;
};
Capacities capacities(int64_t n, int64_t nthreads, int64_t nvec);

}  // namespace quendar
