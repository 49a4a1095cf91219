// Local solvent density around selected residues over the replayed frames: for each
// selected atom the pseudo-particle solvent centres within rdensw (Å) (count, dipole
// magnitudes, surface quantities, nearest distance), the atom's own induced dipole,
// two side-chain dihedrals of its residue and its position in the body frame of the
// alpha carbons; the selection read from <structure>.def and the report
// <structure>.den of means and root-mean-square deviations.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

using Axes = std::array<std::array<double, 3>, 3>;  // row k: axis k (u, v, w)

// Body frame of the alpha carbons (atoms named " CA "), sized from the structure and
// carried from frame to frame: the axes keep their labels and senses by matching
// each frame's principal axes to the previous ones.
struct AlphaFrame {
  int32_t nlocal = 0;
  Array<int32_t, 1> atoms;             // the alpha carbons in atom order
  Array<double, 1> xr, cmass_xr;       // their coordinates (3 each) and masses (amu)
  bool first = true;
  Axes ux_old{};
  // The frame of the last call: centre (Å) and axes; valid false when the structure
  // has too few alpha carbons to define one.
  std::array<double, 3> centre{};
  Axes axes{};
  bool valid = false;
};

// The alpha carbons of atoms 1..nato of the structure.
AlphaFrame alpha_frame(const StructureState& st);

// The selection and sums that the replay keeps for the local density: column ml for
// the ml-th selected atom ndensw(ml), its dihedral torsions chi_resid(1:num_chi, ml)
// (0: none) and the sums densp(1:mdims, ml).
struct LocalDensity {
  static constexpr int32_t mdims = 22, num_chi = 2;
  static constexpr int32_t max_entries = 30;  // lines of the selection file
  int32_t maxlres = 0;
  Array<int32_t, 1> ndensw;
  Array<int32_t, 2> chi_resid;
  Array<double, 2> densp;
  AlphaFrame frame;
};

// Adds one frame (x in Å, induced dipoles pm in e Å, three per particle) to the sums:
// rows 1-12 the solvent shell and the atom's dipole, 13.. the dihedrals (radians),
// 2 num_chi + 13 .. + 18 the body-frame position and its squares. Each quantity is
// added with its square. The body frame is the one af keeps; the shared frame of the
// structure is left as it is.
void dlocal(const MacroOptions& mopt, const EnergyState& en, const StructureState& st,
            const SolventAnalysisOptions& sopt, const SolventState& sv, AlphaFrame& af, int32_t maxlres,
            int32_t mdims, int32_t num_chi, const Array<double, 1>& x, const Array<double, 1>& pm,
            const Array<int32_t, 1>& ndensw, const Array<int32_t, 2>& chi_resid, Array<double, 2>& densp);

// Set-up of the replay: the selection file <nom3>.def when it exists (else every
// " CA " atom), the listing of the selection on unit out, the dihedral slots and the
// alpha-carbon frame; the sums start at zero.
LocalDensity density_setup(int32_t out, const StructureState& st, const Topology& top, const std::string& nom3);

// The report <nom3>.den after niter >= 1 frames. xd: the mean structure or the last
// frame (the RMS reference positions replace those of the selected atoms); xave: the
// means of each coordinate and of its square, (1:2, 1:3 nato) column by column, or
// unallocated without the RMS analysis; carms and xirms the RMS selection and its
// reference positions.
void density_report(const StructureState& st, const SolventAnalysisOptions& sopt, const LocalDensity& ld,
                    const Array<double, 1>& xd, const Array<double, 1>& xave, const Array<double, 1>& xirms,
                    int32_t niter, const std::string& nom3);

}  // namespace quendar
