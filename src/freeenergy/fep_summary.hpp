// Free-energy summary of a stage of an alchemical dynamics, the text file
// <base>.fep: per energy type the results of every window and, for FEP and TI, the
// free energy of the whole path closed at lambda = 1 and 0 by extrapolation.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct FepSummarySetting {
  int32_t nmethal = 1;  // 0 FEP, 1 TI, 2 JAR
  int32_t n_alchem = 0;
  int32_t icav = 1, ncavfin = 1;
  double cl_alc = 0.0;  // window width
  double x_fep = 0.0;   // offset of the end windows from the end points
  double ert = 0.0;     // kT, kcal/mol
};

// Free energy of the whole path per energy type (FEP and TI), the end-point
// extrapolations, and the rows as the summary prints them.
struct FepPath {
  double dg[10] = {}, val_init[10] = {}, val_fin[10] = {};
};

// The path free energies from the results table val(0:33, 1..W) (the end values
// extrapolated through three windows, through both when W = 2). cumulative
// receives, per window and type, the free energy from the first window to that one
// (TI: trapezoids; FEP: sum of the window free energies).
FepPath fep_path(const FepSummarySetting& s, const Array<double, 2>& val, Array<double, 2>& cumulative);

// Writes the stage's summary into the file `name`: a new file for the first stage,
// appended to for the second stage of a two-stage run.
void write_fep_summary(const std::string& name, const FepSummarySetting& s, const Array<double, 2>& val);

}  // namespace quendar
