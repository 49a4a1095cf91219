// Solvent profiles over the replayed frames: along a box axis in a periodic box
// (slabs on both sides of the solute's mass centre folded together) or along the
// distance from it in an isolated system (shells): number of sites, water dipole
// magnitude, charge, induced-dipole and water dipole and second-moment densities,
// and in shells the dipole of everything inside a radius; the .axe file of them.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/groups.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/lists_state.hpp"

namespace quendar {

// The profiles, bins 0..maxaxe of 1/drprec Å, added to frame after frame.
struct AxialProfiles {
  int32_t maxaxe = 0;
  double drprec = 100.0;              // bins per Å
  Array<double> gaxe, grho_axe;       // number profile, water dipole magnitude (e Å)
  Array<double> dens_q, dens_p;       // charge (e), projected induced dipole (e Å)
  Array<double, 2> dens_pq;           // (1:2, 0:maxaxe) projected water dipole, second moment
  Array<double, 2> dipole_tot;        // (1:4, 0:maxaxe) dipole inside the radius and its square
};

// The bins of a structure: half the box edge along the axis (periodic), the bubble
// radius when at least 10 Å, else 10 Å; zeroed profiles.
void axial_setup(const SolventAnalysisOptions& sopt, const StructureBox& box, double rbulle, AxialProfiles& a);

// One frame (xd, pm three per particle, Å and e Å). The atoms of xd are moved so that
// their mass centre is at the origin, as the later analyses of the frame see them.
void axesol(const SolventAnalysisOptions& sopt, const StructureState& st, const Topology& top,
            const GroupState& grp, Array<double>& xd, const Array<double>& pm, AxialProfiles& a);

// <nom3>.axe after niter frames; periodic: slabs (eight columns), else shells with the
// enclosed dipole (twelve).
void write_axe(const std::string& nom3, const AxialProfiles& a, int32_t niter, bool periodic);

}  // namespace quendar
