// Hamiltonian replica exchange.
#pragma once

#include <cstdint>

namespace quendar {

struct ReplicaOptions {
  bool c_rep_exc = false;         // replica exchange on
  int32_t n_rep_type = 0;         // type; 1 with n_segname_hre > 0 scales per segment
  double vrep_int = 0.0;          // interval between neighbouring replicas
  int32_t n_rep_exc = 2;          // number of replicas, at least 2
  int32_t niter_rep_exc = 0;      // exchange period, steps
  bool cbias_adaptative = false;  // adaptive bias (type 1 only)
  double vadapt_rate = 0.0;       // adaptation rate as a fraction (read in percent)
  int32_t niter_adapt_bias = 0;   // adaptation period, steps (at least 1 once read)
  bool c_rep_qq_zero = false;     // read by the group perception
  bool c_rep_bias_pp = false;     // read by the pseudo-particle terms and the scaling
  bool c_rep_bending = false;     // smoothing of the bending energy in the replicas
  int32_t n_segname_hre = 0;      // number of segment names whose Hamiltonian is scaled
};

}  // namespace quendar
