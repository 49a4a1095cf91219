// Memory counters, in bytes, one per category of use. The pair-list builders and
// the Ewald set-up add what they allocate; the driver clears them per structure.
#pragma once

#include <cstdint>

namespace quendar {

struct MallocMod {
  int64_t malloc_total = 0;   // all categories together
  int64_t malloc_init = 0;    // start-up arrays
  int64_t malloc_pol = 0;     // induced-dipole work arrays of the pair lists
  int64_t malloc_ewald = 0;   // Ewald and particle-mesh arrays
  int64_t malloc_rordre = 0;  // sizing work arrays of the pair lists
  int64_t malloc_tordre = 0;  // the pair lists
  int64_t malloc_trees = 0;   // spatial trees
  int64_t malloc_track = 0;   // running sum zeroed and read back by a caller
};

inline MallocMod malloc_mod;

// Memory budget of the pair-list builder (bytes): 2^38.
inline constexpr int64_t mem_budget = 274877906944LL;

}  // namespace quendar
