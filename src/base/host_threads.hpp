// How many threads a run takes: the cores the process may run on (its affinity
// mask and the CPU quota of its control group), bounded by OMP_NUM_THREADS, then
// fitted to the work of the structure (one thread per `atoms_per_thread` atoms) and
// to the cores other programs leave free when the structure is read.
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
  busy,      // the cores other work keeps busy when the structure is read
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
  int32_t busy = 0;      // tasks of other programs running when the structure was read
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

// Tasks running on the host, from a file of the /proc/stat form (its
// "procs_running" line); -1 when the file or the line is not there.
int32_t running_tasks(const std::string& proc_stat);

// Tasks of other programs running now: the median of a few looks at /proc/stat,
// less this process's running threads; 0 when it cannot be read.
int32_t busy_tasks();

// The work fit narrowed to the cores that `busy` running tasks of other programs
// leave free: a thread that has to share its core with them holds up the whole team
// at every parallel loop. The count stays at 2 or more when the work asks for two
// or more, so that whether a structure runs on one thread or on a team depends on
// the structure alone, never on the host's load; teams of different sizes may still
// sum some terms in another order (the last digits of a large system), which a team
// fixed with OMP_DYNAMIC=false rules out. Unchanged when the count may not be
// adjusted or the work asks for one thread.
ThreadFit fit_to_load(const ThreadFit& work, int32_t busy);

// Whether OMP_DYNAMIC, when set, forbids adjusting the thread count ("false", in any
// case, blanks around it).
bool dynamic_forbidden(const char* omp_dynamic);

}  // namespace quendar
