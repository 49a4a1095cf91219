// Options read from the parameter file (all option sections), with their defaults.
#pragma once

#include "state/opt_constraint.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_dynamics.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_selection.hpp"

namespace quendar {

struct Options : FileOptions,
                 EnergyOptions,
                 DipoleOptions,
                 MacroOptions,
                 DynamicsOptions,
                 ConstraintOptions,
                 SelectionOptions {};

}  // namespace quendar
