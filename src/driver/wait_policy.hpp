// How idle OpenMP threads wait, chosen before the program does anything else.
#pragma once

namespace quendar {

// Threads that have finished their share of a parallel loop wait for the others. The
// runtime's default lets them spin on their core for a long while first, which on a
// machine shared with other programs takes the cores those programs need (and that
// the stragglers of this one need). Unless the user has chosen (OMP_WAIT_POLICY or
// GOMP_SPINCOUNT set), the program starts itself again with a short spin before
// sleeping. The runtime reads these settings when the program is loaded, hence the
// new start; when it cannot start again it runs on with the runtime's default.
void settle_wait_policy(char** argv);

}  // namespace quendar
