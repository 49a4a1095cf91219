// How idle OpenMP threads wait, chosen before the program does anything else.
#pragma once

#include <cstdint>

namespace quendar {

// The spin (GOMP_SPINCOUNT) of a team of `threads` threads waiting on a host whose
// other programs leave `free_cores` cores free. Where the team fits in the free cores
// (a single thread always does: none of its threads ever waits), each waiting thread
// spins long enough to bridge the serial steps between parallel loops without a
// wake-up. Where it does not fit, waiting threads spinning on cores that others need
// hold up those programs and this one's descheduled stragglers at every loop, so they
// spin only briefly before they sleep.
const char* spin_for_load(int32_t free_cores, int32_t threads);

// Threads that have finished their share of a parallel loop wait for the others. The
// runtime's default lets them spin on their core for a long while first, which on a
// machine shared with other programs takes the cores those programs need (and that
// the stragglers of this one need). Unless the user has chosen (OMP_WAIT_POLICY or
// GOMP_SPINCOUNT set), the program starts itself again with the spin of
// spin_for_load: for the largest team the host lets it take (host_team) against the
// cores of its affinity mask less the tasks other programs are running at the start
// (busy_tasks). The runtime reads these settings when the program is loaded, hence
// the new start; when it cannot start again it runs on with the runtime's default.
void settle_wait_policy(char** argv);

}  // namespace quendar
