// Approximate (weighted) median of particle coordinates along one axis: the values
// within one standard deviation of the mean are binned into 1001 equal bins and the
// bin where the cumulative weight reaches one half is taken. Accurate to one bin.
#pragma once

#include <cstdint>

#include "state/tree_state.hpp"

namespace quendar {

inline constexpr int32_t median_last_bin = 1000;  // bins 0..1000

// Weighted, interval widened by 1e-10 on both sides, tie rule; safe in many tasks.
// `p` points at `n` particles; `d` is the axis 1..3.
void wbinapprox(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft_out, double& median);
// Weighted, no margin and no tie rule (global build).
void wbinapprox_mpi(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft_out, double& median);
// Unweighted over the first n particles.
void binapprox(const MiniParticle* p, int32_t n, int32_t d, int32_t& nleft, double& median);
// Unweighted over all `size` particles, the count passed through single precision.
void binapprox_mpi(const MiniParticle* p, int32_t size, int32_t d, int32_t& nleft, double& median);

}  // namespace quendar
