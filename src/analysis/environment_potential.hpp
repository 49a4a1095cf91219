// Frames of the potential-map file <structure>.pot: the potential (e/Å, times
// conversion_pot) and, with caele, the field (e/Å², unscaled) at the atoms of an
// extracted aggregate due to the rest of the system, or at every centre of a
// structure when no aggregate is cut out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "state/array.hpp"
#include "state/lists_state.hpp"
#include "state/opt_trajectory.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// One frame for the aggregate of msolut (solute atom numbers) and msolv (nsolv
// solvent atoms; in a periodic system each the pair atom, image offset o with the
// translation dsymp(o..o+2)): per aggregate atom, vpot and eelec less the potential
// and field of the aggregate's own charges qq and dipoles pm (three per particle; an
// atom beyond pm has none). A source at the field point adds nothing.
// Lines follow the order of the aggregate's atom lines, solute first.
// The values of those lines, one per aggregate atom: the potential (not yet times
// conversion_pot) and the three field components.
struct EnvironmentValue {
  int32_t atom = 0;
  double phi = 0.0;
  double e[3] = {0.0, 0.0, 0.0};
};
std::vector<EnvironmentValue> environment_values(const StructureState& st, const ImageTable& img,
                                                 const Array<double, 1>& xd, const Array<double, 1>& pm,
                                                 const Array<double, 1>& vpot, const Array<double, 1>& eelec,
                                                 std::span<const int32_t> msolut, std::span<const int32_t> msolv,
                                                 int32_t nsolv, bool periodic);

void environment_potential(int32_t numpot, const TrajectoryOptions& topt, const StructureState& st,
                           const ImageTable& img, const Array<double, 1>& xd, const Array<double, 1>& pm,
                           const Array<double, 1>& vpot, const Array<double, 1>& eelec,
                           std::span<const int32_t> msolut, std::span<const int32_t> msolv, int32_t nsolv,
                           bool periodic);

// One frame with the total potential (and field) at every centre 1..natc, in the
// program's order of the centres.
void site_potential_frame(int32_t numpot, const TrajectoryOptions& topt, const StructureState& st,
                          const Array<double, 1>& vpot, const Array<double, 1>& eelec);

}  // namespace quendar
