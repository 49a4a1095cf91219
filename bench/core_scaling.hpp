// Parallel efficiency against the cores a team really runs on. On a host whose cores
// run at unequal speeds that change from minute to minute (cores shared with other
// virtual machines), one thread's time depends on the core it lands on, and the
// usual efficiency t(1) / (n t(n)) reads the speed of that core rather than the
// pass. Here one thread's pass is timed on each core of the team in turn (the
// calling thread moved there, then back), and the team's time is read against the
// time that the cores' summed speed allows: 1 / sum(1 / t_core) for a team of one
// thread per core. On cores of equal speed the two efficiencies agree.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <vector>

#include "base/parallel.hpp"

namespace quendar::bench {

// The cores of the team's places when its threads are bound (the calling thread is
// then bound to the first of them), else the cores the calling thread may use.
inline std::vector<int> team_cores() {
  std::vector<int> cores;
  for (int pl = 0; pl < omp_get_num_places(); ++pl) {
    std::vector<int> ids(static_cast<size_t>(omp_get_place_num_procs(pl)));
    omp_get_place_proc_ids(pl, ids.data());
    cores.insert(cores.end(), ids.begin(), ids.end());
  }
  if (cores.empty()) {
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) cores.push_back(c);
  }
  std::sort(cores.begin(), cores.end());
  cores.erase(std::unique(cores.begin(), cores.end()), cores.end());
  return cores;
}

// Seconds that pass() (run by the calling thread alone, returning its own time) takes
// on each core in turn; the calling thread's cores are given back afterwards. Empty
// when the calling thread cannot be moved.
template <class Pass>
std::vector<double> core_times(const std::vector<int>& cores, Pass&& pass) {
  cpu_set_t own;
  CPU_ZERO(&own);
  if (sched_getaffinity(0, sizeof own, &own) != 0) return {};
  std::vector<double> t;
  for (const int c : cores) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(c, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) break;
    t.push_back(pass());
  }
  sched_setaffinity(0, sizeof own, &own);
  if (t.size() != cores.size()) t.clear();
  return t;
}

// The time of a team of nt threads at full efficiency on cores whose one-thread times
// are t: the work over nt times the cores' mean speed.
inline double capacity_time(const std::vector<double>& t, int nt) {
  double speed = 0.0;
  for (const double s : t) speed += 1.0 / s;
  return static_cast<double>(t.size()) / (speed * static_cast<double>(nt));
}

// Seconds that pass() takes on a team of n threads: the program's team size and the
// runtime's set to n first.
template <class Pass>
double team_seconds(int n, Pass&& pass) {
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
  omp_set_num_threads(n);
  const double t0 = omp_get_wtime();
  pass();
  return omp_get_wtime() - t0;
}

// The benchmark's iterations: in each, one() (one thread's pass, returning its seconds)
// on each core in turn and on the calling thread's cores, then team() (the team's
// pass) twice, the second, with its team awake, timed; then the counters.
// efficiency reads the calling thread's core, capacity_efficiency every core.
template <class One, class Team>
void core_scaling(benchmark::State& st, int nt, One&& one, Team&& team) {
  const std::vector<int> cores = team_cores();
  double t1 = 0.0, ta = 0.0, ideal = 0.0, fastest = 0.0, slowest = 0.0;
  for (auto _ : st) {
    const std::vector<double> tc = core_times(cores, one);
    if (tc.empty()) {
      st.SkipWithError("the calling thread cannot be moved from core to core");
      return;
    }
    t1 += one();
    team();
    ta += team();
    ideal += capacity_time(tc, nt);
    fastest += *std::min_element(tc.begin(), tc.end());
    slowest += *std::max_element(tc.begin(), tc.end());
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["threads"] = nt;
  st.counters["cores"] = static_cast<double>(cores.size());
  st.counters["fastest_core_ms"] = 1e3 * fastest / n;
  st.counters["slowest_core_ms"] = 1e3 * slowest / n;
  st.counters["one_thread_ms"] = 1e3 * t1 / n;
  st.counters["awake_ms"] = 1e3 * ta / n;
  st.counters["efficiency"] = t1 / (nt * ta);
  st.counters["capacity_efficiency"] = ideal / ta;
}

}  // namespace quendar::bench
