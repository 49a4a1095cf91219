// Induced-dipole solver, predictor and extended-Lagrangian options.
#pragma once

#include <cstdint>

namespace quendar {

struct DipoleOptions {
  int32_t nitermu = 1;   // largest number of solver sweeps
  int32_t nconmu = 1;    // mean criterion 10^-nconmu Debye
  int32_t nconmax = 1;
  double cmcor = 0.0;
  bool cpmem = false;
  bool cpred = false;
  int32_t nmaxdev = 1;   // predictor order
  bool cmcp = false;     // Car-Parrinello dipoles
  double cmom = 0.0;     // virtual mass of the dipoles
  double thaum = 0.0;    // temperature of the fictitious dipole momenta, K
};

}  // namespace quendar
