// Solvent structure around chosen centres over the replayed frames: the radial
// distribution of target particles (half counts in two neighbouring 0.01 Å bins),
// the dipole profile of the neutral molecules holding them, the cylindrical profile
// about the long axis of a segment group, the b-a-c angle distribution in 0.1° bins
// and the running sums of the water dipoles (e Å); the radial distribution of the
// solvent pseudo-particles; the .gdi and .gda files of these histograms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analyse_bins.hpp"
#include "analysis/replay_report.hpp"
#include "state/array.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_files.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// What the solvent analyses read of the structure and the options.
struct SolventView {
  const SolventAnalysisOptions& sopt;
  const FileOptions& fopt;   // the first segment name of sub-element 1
  const StructureState& st;  // counts, types, masses, charges, box, images count
  const Topology& top;       // molecules, segment groups
  const GroupState& grp;     // water groups
  const ListState& ls;       // image translations
};

// The accumulators of the solvent structure, owned by the replay for one structure,
// and the selection lists built at its first frame.
struct SolventStructure {
  Array<double> gdoo, glh, gmu;  // 1..maxdis
  Array<double> nmu;             // 1..maxdis, the dipoles added to each bin of gmu (half counts)
  Array<double> glin;            // 0..maxdia
  int64_t natgr = 1;             // centres of the last frame
  int32_t nclose = 0;            // targets within rpop of the centres in the last frame
  // Water dipoles per frame: mean |total| and |total|^2 per water, the same for the
  // permanent dipole, |sum of the total dipoles| and its square (e Å, (e Å)^2).
  WaterDipoleSums water;
  // Lists of the structure.
  std::vector<int32_t> ncenter, ntarget, nmol;
  bool cppp = false;  // targets of type 100: dipole profile of the particles after the atoms
  double dlim = 0.0;  // squared half-length of the cylinder, Å^2
  std::vector<int32_t> nang1, nang2, nang3;  // first neighbours, central atoms, second neighbours
  bool shared_neighbours = false;            // the second neighbours are the first ones
  bool built = false;                        // the lists are those of this structure
};

// Zeroed accumulators for bins b.
void solvent_setup(const AnalyseBins& b, SolventStructure& s);

// One frame: xd the coordinates, pm the induced dipoles, three per particle (Å, e Å);
// cb takes the minimum image and the other periodic images; first builds the lists
// (first analysed frame of the structure; they are also built at the first call that
// finds none). A bad selection stops the run with a framed message; a target item of
// the cylindrical kind is refused with a message on unit out, every frame.
void anawat(const SolventView& v, const AnalyseBins& b, bool cb, bool first, const Array<double>& xd,
            const Array<double>& pm, SolventStructure& s, int32_t out);

// The radial distribution of the base-level pseudo-particles (and the profile of their
// induced-dipole magnitude) around the centres of nanad: mode nanad(1) 0 the
// pseudo-particles themselves, 1 the particles 1..nanad(0), above 1 the particles
// nanad(1..nanad(0)); negative: nothing. nref receives the centres treated (untouched
// when canoo is off).
void anasol(const SolventView& v, const AnalyseBins& b, const Array<double>& xd, const Array<double>& pm,
            Array<double>& gdoo, Array<double>& gmu, int64_t& nref);

// The water dipole statistics of the frame alone (also summed by anawat).
void water_dipoles(const SolventView& v, const Array<double>& xd, const Array<double>& pm, SolventStructure& s);

// <nom3>.gdi: g(r) per centre (counts per Å^3), its running integral and the mean
// dipole (Debye) of the molecules binned in each bin (0 where none is); rho the solvent density written in the header (0 for an
// isolated system); niter the frames analysed.
void write_gdi(const std::string& nom3, const AnalyseBins& b, const SolventStructure& s, int32_t niter, double rho,
               bool cylindrical);
// <nom3>.gda: the angle distribution per centre, 0..180°.
void write_gda(const std::string& nom3, const AnalyseBins& b, const SolventStructure& s, int32_t niter);

}  // namespace quendar
