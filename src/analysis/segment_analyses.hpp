// Analyses of segment groups over the frames of a replay: the centres of chosen
// groups with their mean positions and spreads, and per-group means of rotational
// constants, size, charge, dipoles and the kinetic temperatures of the group's
// translation and rotation.
#pragma once

#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Per frame (cflag): the unweighted centre of each element (segment group
// ntab_elem_rmsd(j)) on unit numdata, added to xmean and its square to xmean2 (three
// entries per element, element j at 3j-2..3j; both hold at least 3 num_elem_rmsd). At the end (not cflag): xmean holding the means and xmean2
// the spreads, the table of mean positions, spreads and ellipsoid volumes on unit out.
// An element whose group has no atom stops the run.
void xdeviation(const TrajectoryOptions& topt, const Topology& top, const StructureArrays& arr, bool cflag,
                int32_t numdata, int32_t out, const Array<double, 1>& xd, Array<double, 1>& xmean,
                Array<double, 1>& xmean2);

// Running sums of one segment group over the frames.
struct SegmentSums {
  double dm1 = 0.0, dm2 = 0.0, dm3 = 0.0;  // principal moments, amu Å^2
  double xmax = 0.0;                       // mean distance from the centre of mass, Å
  double gyration = 0.0;                   // gyration radius, Å
  double total_charge = 0.0;               // e
  double dipole_static = 0.0, dipole_dynamic = 0.0;  // e Å
  double kmomentum = 0.0, amomentum = 0.0;           // K
};

// State of the mean values from the first frame of a replay to its final report.
struct SegmentMeans {
  std::vector<SegmentSums> sums;
  int32_t ndata = 0;
  bool cfirst = true;
};

// Kinetic temperatures of a group (K) by equipartition: of the motion of its centre
// of mass (three degrees of freedom) and of its rotation about the centre of mass
// (one degree per non-zero principal moment).
struct GroupTemperatures {
  double kinetic_momentum = 0.0, angular_momentum = 0.0;
};
GroupTemperatures consg_mean_values(const Topology& top, const StructureArrays& arr, int32_t mi,
                                    const Array<double, 1>& x, const Array<double, 1>& pt);

// With cflag: takes one frame (coordinates x, momenta pt, induced dipoles p1 by
// polarizable site) and writes each group's rotational constants, gyration radius
// and dipoles on unit numout. Without: writes the means of the frames taken on unit
// numout and resets the state. A group without atoms and a report before any frame
// stop the run.
void mean_values(const FileOptions& fopt, const Topology& top, const StructureArrays& arr, SegmentMeans& s, bool cflag,
                 const Array<double, 1>& x, const Array<double, 1>& pt, const Array<double, 1>& p1, int32_t numout);

}  // namespace quendar
