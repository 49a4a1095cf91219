// Umbrella sampling over the structure list: each structure is one window run under
// a harmonic restraint on one or two coordinates. The window histograms (bins from
// each coordinate's lower bound; over two coordinates the grid of bin pairs) and, for
// one distance, the sums of the restraint force per bin are filled from the analysed
// frames or from the window's <structure>.seg series; after the last structure the
// potential of mean force is estimated and written to <structure>.prb,
// <structure>.pmf and the report quendar_out.pmf.
#pragma once

#include <cstdint>
#include <string>

#include "freeenergy/collective_variables.hpp"
#include "freeenergy/wham.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The last bin of the window histograms: lround((upper - lower) / width) for one
// coordinate, (n1 + 1)(n2 + 1) - 1 over the grid of two; stops the run for the forms
// the analysis does not have (no coordinate, bounds missing or in the wrong order,
// too many bins), naming the coordinate's line in the parameter file.
int32_t pmf_last_bin(const SolventAnalysisOptions& sopt);

// The histogram axis of PMF coordinate k, from the options and the kind of its
// restraint entry.
PmfAxis pmf_axis(const SolventAnalysisOptions& sopt, const RestraintTables& rt, int32_t k = 1);

// The grid of the two PMF coordinates.
PmfGrid pmf_grid(const SolventAnalysisOptions& sopt, const RestraintTables& rt);

// The start of window j: its restraints' reference values and force constants
// (restraint units) into prob(-2, j) and prob(-1, j) for one coordinate, into
// prob(-4..-1, j) for two (the first coordinate's pair first). Stops when a
// coordinate is not a harmonic restraint of the structure, or when series input is
// asked for an angle, a torsion or two coordinates (the series holds one distance).
void wham_window(const SolventAnalysisOptions& sopt, const ConstraintOptions& copt, const RestraintTables& rt,
                 bool series, int32_t j, Array<double, 2>& prob);

// One frame of window j: the coordinates from x, their bin counted and, for one
// distance between centres, the restraint force 2K(v - xi0) added to gmoy_pmf.
void wham_frame(const CvRecords& cv, const SolventAnalysisOptions& sopt, int32_t j, const double* x,
                int32_t ndim1, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf);

// Window j from the series file <nom3>.seg (records: iteration, value), the records
// of iterations nitini..nitfin; reading ends at the first later record. A missing
// file, or one without a record in the window, leaves the window empty with a line
// on unit out. Returns the number of samples counted.
int32_t wham_series(int32_t out, const SolventAnalysisOptions& sopt, const TrajectoryOptions& topt,
                    const std::string& nom3, int32_t j, int32_t ndim1, Array<double, 2>& prob);

// What the umbrella sampling reads of a record: where its samples come from
// (dyopt.cstore_cftor, the structure's name and index in run), the window's
// coordinate and the estimate's axis and temperature.
struct WhamInputs {
  const DynamicsOptions& dyopt;
  const RunState& run;
  const SolventAnalysisOptions& sopt;
  const TrajectoryOptions& topt;
  const MacroOptions& mopt;
  CvRecords cv;
};
WhamInputs wham_inputs(const Themes& t);

// The entry of the trajectory analysis and of the driver: with cflag the samples of
// the current window (x the frame, or the series once per window), without it the
// estimate after the last structure.
void wham(bool cflag, const WhamInputs& in, const double* x, int32_t ndim1, Array<double, 2>& prob,
          Array<double, 2>& gmoy_pmf);

}  // namespace quendar
