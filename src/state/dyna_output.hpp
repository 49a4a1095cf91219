// Dynamics statistics: step counters and running averages of the periodic report.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

// Filled by the dynamics driver; the list-update test keeps the mean displacement.
struct DynaOutput {
  int32_t nitdyn = 0;  // dynamics step counter
  // Running mean of the largest displacement between list rebuilds and a reciprocal
  // derived from it; the pair-table set-up starts them from the inner list margin.
  double aveg_distance = 0.0, daveg_distance = 0.0;
  int32_t nmoy_ref_alc = 0;   // free-energy samples of the accumulation stage
  Array<double> xdep, xdepi;  // 1..3N displacements since the start
  // Optimisation report: stage name, energies of the new and the previous point
  // (kcal/mol), gradient measure, RMSD to the reference (Å), trajectory unit.
  std::string caopt = std::string(18, ' ');
  double ecins = 0.0, etots = 0.0, grad = 0.0, vrmsd = 0.0;
  int32_t numout = 0;
};

}  // namespace quendar
