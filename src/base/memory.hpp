// Memory accounting (counters in bytes, one per category of use) and first-touch
// parallel fills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "state/array.hpp"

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

// Block of elements [first, last] (from 1) of thread t among nthr threads for a
// static contiguous division of 1..s: floor(s/nthr) each, one more for the first
// s mod nthr threads. An empty block has last = first - 1.
std::pair<int64_t, int64_t> static_block(int64_t s, int32_t nthr, int32_t t);

// Size of the current thread team and the calling thread's number in it.
int32_t omp_team_size();
int32_t omp_team_rank();

// Sets a[0..s-1] to v, each thread of the team writing its own block (first touch),
// a short array on one thread.
template <class T>
void memset_fill(T* a, int64_t s, T v) {
  if (s <= 0) return;
#pragma omp parallel num_threads(team_for(s))
  {
    const auto [lo, hi] = static_block(s, omp_team_size(), omp_team_rank());
    for (int64_t i = lo; i <= hi; ++i) a[i - 1] = v;
  }
}

void memset_dp(double* a, int64_t s, double v);
void memset_sp(float* a, int64_t s, float v);
void memset_isize(int64_t* a, int64_t s, int64_t v);
void memset_ilong(int32_t* a, int64_t s, int32_t v);
void memset_i64(int64_t* a, int64_t s, int64_t v);
void memset_i32(int32_t* a, int64_t s, int32_t v);
void memset_i8(int8_t* a, int64_t s, int8_t v);

// The same on a whole array's first s elements; s may not exceed its size.
template <class T, int R>
void memset_array(Array<T, R>& a, int64_t s, T v) {
  quendar_assert(s <= a.size(), "fill beyond the end of an array", __FILE__, __LINE__);
  memset_fill(a.data(), s, v);
}

void malloc_zero();
void malloc_reset_sum();
void malloc_get_sum(int64_t& sz);

// Virtual and resident size of the process in bytes (0, 0 when unreadable).
void get_memory_usage(int64_t& vmem, int64_t& rmem);
void get_memory_usage_linux(int64_t& vmem, int64_t& rmem);
// The same from a file of the /proc/<pid>/stat form.
void get_memory_usage_file(const std::string& name, int64_t& vmem, int64_t& rmem);

// Byte count in the form "   1.50 KB", blank-padded to 20 characters.
std::string malloc_prettyprint(int64_t n);

// Allocation-failure report, then the run ends.
[[noreturn]] void malloc_fail(std::string_view fname, int32_t fline, int32_t errnum);
void malloc_report0(int32_t out, std::string_view fname, int32_t fline);
// The per-process memory lines of a dynamics run (`wanted`), on unit `out`.
void malloc_report0_mpi(int32_t out, bool wanted);
void malloc_report1_mpi(int32_t out, bool wanted);
// Probes how much memory the system would grant.
void memtest(int64_t& mem_avail);

}  // namespace quendar
