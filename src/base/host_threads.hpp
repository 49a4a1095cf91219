// How many threads a run takes: the cores the process may run on (its affinity
// mask and the CPU quota of its control group), bounded by OMP_NUM_THREADS, then
// fitted to the work of the structure (one thread per `atoms_per_thread` atoms).
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

// What set the thread count of a structure.
enum class ThreadLimit : int32_t {
  affinity,  // the cores of the affinity mask
  quota,     // the CPU quota of the control group
  bound,     // OMP_NUM_THREADS (or the program's caller)
  fixed,     // OMP_NUM_THREADS with OMP_DYNAMIC=false: exactly as asked
  work,      // the atoms of the structure
};

// What the host allows.
struct HostCores {
  int32_t affinity = 1;  // cores in the affinity mask
  double quota = 0.0;    // CPU quota of the control group in cores, 0 without one
};

// The thread count of a structure and why.
struct ThreadFit {
  int32_t threads = 1;   // threads of the structure's parallel regions
  int32_t host = 1;      // threads the host and the bound allow, before the work fit
  ThreadLimit limit = ThreadLimit::affinity;
  HostCores cores;
  int32_t bound = 0;     // the runtime's thread bound, 0 when none was given
  bool adjust = true;    // the count may be fitted to the work (OMP_DYNAMIC not false)
  int64_t atoms = 0;     // atoms and centres of the structure, once the work is fitted
};

// Atoms and centres per thread below which a further thread does not pay: measured
// on the whole evaluation of water clusters and boxes (README, "Threads").
inline constexpr int64_t atoms_per_thread = 300;

// Cores in the calling thread's affinity mask (at least 1).
int32_t affinity_cores();

// CPU quota in cores of the control group named in `proc_cgroup` (a file of the
// /proc/self/cgroup form) under the cgroup mount `root`: the smallest quota/period
// of the group and its parents, from cpu.max (version 2) or cpu.cfs_quota_us and
// cpu.cfs_period_us (version 1). 0 when no level sets one or the files are not there.
double cgroup_quota(const std::string& proc_cgroup, const std::string& root);

// What this process may use: its affinity mask and its control group's quota.
HostCores host_cores();

// The team the host allows: the affinity cores, fewer under a quota (its whole cores,
// at least 1), fewer again under a given `bound`. With `adjust` false a given bound
// is taken as it stands, even above the cores.
ThreadFit fit_to_host(const HostCores& cores, int32_t bound, bool adjust);

// The same fit narrowed to a structure of `atoms` atoms and centres: one thread per
// `per_thread` of them, at least 1; unchanged when the count may not be adjusted.
ThreadFit fit_to_work(const ThreadFit& host, int64_t atoms, int64_t per_thread = atoms_per_thread);

// Whether OMP_DYNAMIC, when set, forbids adjusting the thread count ("false", in any
// case, blanks around it).
bool dynamic_forbidden(const char* omp_dynamic);

}  // namespace quendar
