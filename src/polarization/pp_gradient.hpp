// Gradient of the interaction of a pseudo-particle's induced dipole with the solute's
// fixed charges (kcal/(mol Å)), for the site held in `local`: the listed scaled charges
// (switched), the damping correction of the nearest charged-site atoms, and the
// charged sites in every image the field routine recorded, with the gradient of the
// image switch on the image's nearest atom. No energy: the callers sum it per site.
#pragma once

#include <cstdint>

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Full level: the listed charges switched from rlsolv - rswas to rlsolv. gr: the
// thread's gradient column (element 1 at [0]); gtx..gtz: the charged sites' gradients.
void grade2s(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
             const CheckedSettings& chk, const GroupState& grp, const ListState& ls, int32_t n1, int32_t ndom,
             const double* x, int64_t nsize, double* gtx, double* gty, double* gtz, double* gr, double& virt);

// Short level: the listed charges switched by S(r dlim).
void grade2s1(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
              const CheckedSettings& chk, const GroupState& grp, const ListState& ls, int32_t n1, int32_t ndom,
              double dlim, const double* x, int64_t nsize, double* gtx, double* gty, double* gtz, double* gr,
              double& virt);

}  // namespace quendar
