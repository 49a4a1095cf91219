// The tree multipole method as the long-range electrostatics of an isolated system:
// the charge pass of an energy evaluation (Coulomb energy, gradient and the field
// of the charges at the sites, before the dipole solver), the dipole field of each
// solver sweep and the forces of the converged dipoles.
#pragma once

#include <cstdint>
#include <functional>

#include "polarization/long_range_field.hpp"
#include "state/fmm_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/tree_state.hpp"

namespace quendar {

// Charge pass over the atom tree: the field at the atom sites is assigned into eelec
// and the damping correction into pol.esc (the pseudo-particle sites after them are
// left alone); the
// Coulomb energy, virial and gradient are kept in fs for fmm_charges_add.
void fmm_charges(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st, const Topology& top,
                 const CheckedSettings& chk, const ListState& ls, TreeState& tr, FmmState& fs,
                 PolarizationState& pol, const double* x, double* eelec);
// Adds the kept Coulomb result of the charge pass: energy into eqr, virial into
// pstres11 (subtracted, as the scalar virials of the terms), gradient into the first
// column of gr.
void fmm_charges_add(FmmState& fs, double& eqr, double& pstres11, double* gr);

// Field of the dipoles pm1 at the sites, added into the per-thread columns pm2 of
// pol.nvarc_optimal values; then (when given) run by every thread of the walk's team
// once the field is whole, as FmmWalkSettings::then.
void fmm_dipole_field(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                      const Topology& top, const CheckedSettings& chk, const ListState& ls,
                      const PolarizationState& pol, TreeState& tr, FmmState& fs, const double* x,
                      const double* pm1, double* pm2, const std::function<void()>* then = nullptr);

// Gradient of the charge-dipole and dipole-dipole interactions at the dipoles pm1,
// added into the per-thread columns gr of length_optimal values, and its virial.
void fmm_dipole_forces(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                       const Topology& top, const CheckedSettings& chk, const ListState& ls, TreeState& tr,
                       FmmState& fs, const double* x, const double* pm1, double& virt, double* gr);

// Tree multipoles as the long-range method of an isolated structure.
const LongRangeField& tree_field();

}  // namespace quendar
