// Aggregate extraction: the solute (the atoms of the first sub-element) with every
// solvent molecule that has a heavy atom within rexagr (Å) of one of its chosen
// atoms, periodic images included, written as one frame of <structure>.agr, and the
// potential (e/Å) and field (e/Å²) of the rest of the system at the aggregate's
// atoms as one frame of <structure>.pot.
#pragma once

#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/lists_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_files.hpp"
#include "state/opt_trajectory.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// A selected solvent atom: its number and the position in the image table of the x
// component of its translation (0 in an isolated system: no translation).
struct SolventAtom {
  int32_t atom = 0;
  int32_t offset = 0;
};

struct Aggregate {
  std::vector<int32_t> msolut;     // solute atoms in ascending order
  std::vector<SolventAtom> msolv;  // selected solvent, molecule by molecule, image by image
  double charqq = 0.0;             // solute charge, e
};

// The aggregate of the coordinates xd (three per particle, Å).
Aggregate select_aggregate(const FileOptions& fopt, const TrajectoryOptions& topt, const StructureState& st,
                           const Topology& top, const ImageTable& im, const Array<double, 1>& xd);

// Values of the analysed restraint entries mctorr+1 .. mctora of xd: distances in Å,
// angles in degrees, torsions in degrees from 0 to 360; other kinds 0.
std::vector<double> analysed_coordinates(const ConstraintOptions& copt, const RestraintTables& rt,
                                         const Array<double, 1>& xd);

// One aggregate frame of xd and its dipoles pm on unit numex (and the environment
// potential on numpot when capot is set without canexq); the first two analysed
// coordinates add one count to the population map nd2(0:ndim1, 0:ndim2), whose axes
// have d1_prec and d2_prec bins per unit. With canpop the comment line carries the
// puckering phase and amplitude of the ring ic5.
void extract(const FileOptions& fopt, const TrajectoryOptions& topt, const ConstraintOptions& copt,
             const StructureState& st, const Topology& top, const RestraintTables& rt, const ImageTable& im,
             int32_t ndim1, int32_t ndim2, const Array<double, 1>& xd, const Array<double, 1>& pm,
             const Array<double, 1>& vpot, const Array<double, 1>& eelec, Array<int32_t, 2>& nd2, double d1_prec,
             double d2_prec, int32_t numex, int32_t numpot);

}  // namespace quendar
