// Bins of the replay's solvent analyses.
#pragma once

#include <cstdint>

#include "state/constants.hpp"

namespace quendar {

// Bins of the solvent analyses: distances in bins of rprec Å (drprec per Å), angles in
// maxdia bins over 180 degrees (dpreca per radian); maxdis distance bins up to rdistri.
struct AnalyseBins {
  double rprec = 0.01, drprec = 100.0;
  int32_t maxdia = 1800;
  double dpreca = 1800.0 / constants::pi, rdistri = 50.0;
  int32_t maxdis = 5000;
};

}  // namespace quendar
