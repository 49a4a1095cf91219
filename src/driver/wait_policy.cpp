#include "driver/wait_policy.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quendar {

namespace {

// Spins of a waiting thread before it sleeps: some tens of microseconds, enough to
// bridge the short serial steps between the parallel loops of one evaluation. Ten
// times as many kept the team's waiting threads on cores that other programs on a
// busy host needed, the descheduled stragglers of this one among them: there a
// polarizable step at 8 threads took several times as long, and at 15 threads a
// fixed-charge step longer than on one thread.
constexpr const char* short_spin = "1000";

}  // namespace

void settle_wait_policy(char** argv) {
  if (argv == nullptr || argv[0] == nullptr) return;
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (setenv("GOMP_SPINCOUNT", short_spin, 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not started again: the runtime keeps its default, and the setting is withdrawn so
  // that programs this one starts see the user's environment.
  unsetenv("GOMP_SPINCOUNT");
}

}  // namespace quendar
