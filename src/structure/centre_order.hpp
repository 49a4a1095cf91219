// Internal order of the centres and the extension of the solvent grid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/opt_trajectory.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Copies of the per-centre fields of positions 1..n (coordinates three per centre).
struct CentreFields {
  std::vector<double> x, qq, qe, cmatom, agroup;
  std::vector<int32_t> matom, ntype, resid;
  std::vector<std::string> apdb, resn, segn, chtype;
  std::vector<uint8_t> npera, npere;

  void resize(size_t n);
  // Takes position i of the per-centre arrays into slot k, and gives slot k back to
  // position i.
  void take(size_t k, int64_t i, StructureArrays& arr, Array<double>& xs);
  void give(size_t k, int64_t i, StructureArrays& arr, Array<double>& xs);
};

// Puts the natloc centre records into the internal order (polarizable atoms, other
// atoms, then the other centres); with counter-ions the first of the other centres
// become the ions, which then count as atoms. Fewer centres than ions stop the run.
void eqvat(TrajectoryOptions& topt, const RunState& run, StructureState& st, int32_t natloc, Array<double>& x);

// Number of monovalent counter-ions that neutralise a total charge qtot: the nearest
// integer to |qtot|, halves away from zero (a charge beyond the integer range, or not
// a number, gives the largest count, more than any structure has centres for).
int32_t counter_ions_for(double qtot);

// Number of counter-ions that eqvat appends (0 without cancio; cancio is switched
// off for a neutral structure).
int32_t counter_ion_count(TrajectoryOptions& topt, const StructureBox& box);

// Widens the solvent grid by facsol and fills the added shell with new centres.
void defgri(const TrajectoryOptions& topt, const RunState& run, StructureState& st, Array<double>& x);

// The extended grid of defgri: half-counts, box and number of added centres.
struct GridExtension {
  int64_t nx = 0, ny = 0, nz = 0;
  double dlx = 0, dly = 0, dlz = 0;
  int64_t added = 0;
};
GridExtension grid_extension(const TrajectoryOptions& topt, const StructureBox& box);

}  // namespace quendar
