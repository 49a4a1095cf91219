// Options read from the parameter file (all option sections), with their defaults.
#pragma once

#include "state/opt_accel.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_dynamics.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_optimisation.hpp"
#include "state/opt_relaxation.hpp"
#include "state/opt_replica.hpp"
#include "state/opt_selection.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/opt_trajectory.hpp"

namespace quendar {

// Joins the option sections by inheritance, so a field of any section is read directly on the
// record and a reference to the whole converts implicitly to a reference to one section. Partage
// derives from this, and Themes binds its section references through that conversion, which needs
// each section to appear just once among the bases. Field names must also differ between sections,
// since a name found in two bases is ambiguous when used unqualified. Each section stays a
// separate subobject, so reset<Theme>() can restore one to its member initialisers and leave the
// others as they are.
struct Options : FileOptions,
                 EnergyOptions,
                 DipoleOptions,
                 MacroOptions,
                 DynamicsOptions,
                 ConstraintOptions,
                 SelectionOptions,
                 OptimisationOptions,
                 RelaxationOptions,
                 AccelOptions,
                 ReplicaOptions,
                 TrajectoryOptions,
                 SolventAnalysisOptions,
                 AlchemyOptions {};

}  // namespace quendar
