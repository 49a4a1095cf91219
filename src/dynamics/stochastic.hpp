// Stochastic momentum updates of the dynamics: the Langevin (Ornstein-Uhlenbeck)
// kicks p <- c1 p + c2 g of the "lan" ensemble, and the pairwise dissipative and
// random forces between listed pseudo-particles (dissipative particle dynamics,
// weight 1 - r/3.5 Å). Momenta in amu Å/fs.
//
// The deviates come from noise streams owned by fixed blocks of particles: the
// particles of a loop are split into noise_blocks contiguous blocks, block b draws
// from stream b in increasing particle order, and the threads take contiguous runs
// of blocks. A particle's deviates therefore depend neither on the thread count nor
// on the schedule. The streams are seeded from the step count of their first draw
// in a run, so a run that continues from a restart draws fresh noise.
#pragma once

#include <cstdint>

#include "state/dynamics_state.hpp"
#include "state/lists_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

inline constexpr int32_t noise_blocks = 64;

// Seeds the noise_blocks streams for a run segment whose first draw is at step.
void seed_noise(ThermostatWork& ns, int32_t step);

// Langevin update of the particles in processing positions ninit..nfin (i =
// natvdw(n)) with the coefficients alpha_langevin; three deviates per particle,
// x, y, z. step is the current step count (seeds the streams at the first call).
void langevin_npt(const StructureState& st, ThermostatWork& ns, int32_t step, int32_t ninit, int32_t nfin, double* pt);

// Pseudo-particle friction over the solvent pair list: every pseudo-particle in
// processing positions nato+1..natc gets p_i <- p_i - c F_i, F_i the sum of its pair
// terms f u (u the unit vector from partner to particle) with f = w (amplitude g +
// gamma ((p_i - p_j).u) w), w = max(0, 1 - r/3.5), one deviate g per listed pair.
void friction(const StructureState& st, const ListState& ls, const ThermostatState& th, ThermostatWork& ns,
              int32_t step, const double* x, double* pt, double c);

}  // namespace quendar
