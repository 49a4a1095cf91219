// Wall of the droplet: the molecules of an isolated system are kept inside a sphere
// of radius rbulle about the origin, through the geometric centre of each molecule.
// Elastic mode: a molecule that has left is mirrored back at the surface with one
// momentum towards the origin. Smooth mode: a harmonic energy const_mur (|c| - rbulle)²
// whose net force on the system is then removed, and the escape record.
#pragma once

#include <cstdint>
#include <functional>

#include "state/dynamics_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_files.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// x, pt, gr: element 1 at [0]. remove_motion removes the atoms' total linear momentum
// and overall rotation (called after a reflection); out: the listing unit.
void caveau(const FileOptions& fopt, const ConstraintOptions& copt, const StructureState& st, const Topology& top,
            const ListState& ls, SolventState& sv, DynamicsState& ds, const std::function<void()>& remove_motion,
            int32_t out, double* x, double* pt, double* gr, double& ecav);

}  // namespace quendar
