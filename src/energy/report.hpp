// Results of an evaluation: the gradient measure with the net-force check, and the
// printed energy decomposition of a structure.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/geometry_state.hpp"
#include "state/groups.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_energy.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// grad = sqrt(sum of squared components) / particle count; warns when the gradients
// of all particles do not sum to zero.
void graval(const StructureState& st, const DynaOutput& dyn, const Array<double, 1>& gr,
            double& grad, std::string_view label);

// The energy decomposition on unit out when cmpi is set, then the performance report
// when asked for.
void presen(int32_t out, const EnergyOptions& eopt, const DipoleOptions& dopt, const ConstraintOptions& copt,
            const RunState& run, const StructureState& st, const SiteCounts& sc, const GroupState& grp,
            const EnergyState& en, const GeometryState& geo, const DipoleStatistics& ds, bool cmpi, double etot,
            double grad);

// One line on unit out for every energy component that is NaN.
bool report_nan(int32_t out, const EnergyState& en);

}  // namespace quendar
