#include "driver/wait_policy.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/host_threads.hpp"
#include "base/parallel.hpp"

namespace quendar {

namespace {

// Spins of a waiting thread before it sleeps where the team fits in the free cores:
// some hundreds of microseconds, across the serial steps between the parallel loops
// of one evaluation. On an idle host it made the 15-thread steps of a small box
// faster than the short spin did.
constexpr const char* long_spin = "10000";
// The same where it does not fit: some tens of microseconds. Ten times as many kept
// the team's waiting threads on cores that other programs on a busy host needed, the
// descheduled stragglers of this one among them: there a polarizable step at 8
// threads took several times as long, and at 15 threads a fixed-charge step longer
// than on one thread.
constexpr const char* short_spin = "1000";

}  // namespace

const char* spin_for_load(int32_t free_cores, int32_t threads) {
  return threads <= 1 || threads <= free_cores ? long_spin : short_spin;
}

void settle_wait_policy(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  const ThreadFit team = host_team();
  const int32_t free_cores = std::max(0, team.cores.affinity - busy_tasks());
  if (setenv("GOMP_SPINCOUNT", spin_for_load(free_cores, team.host), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not started again: the runtime keeps its default, and the setting is withdrawn so
  // that programs this one starts see the user's environment.
  unsetenv("GOMP_SPINCOUNT");
}

}  // namespace quendar
