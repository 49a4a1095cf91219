// Isotropic constant-pressure coupling: the half-step operator of a Nosé-Hoover chain
// on the particles and a barostat velocity with its own chain (Martyna-Tuckerman-Klein
// form), and the pressure of rigid constraint groups or of whole molecules.
//
// Pressure P = (2K + W) copres / (3V): K kcal/mol, W = sum r.F kcal/mol (the energy
// engine keeps -W in pstres(1,1)), V Å³; copres turns kcal/(mol Å³) into atm.
#pragma once

#include <cstdint>

#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_dynamics.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_macro.hpp"
#include "state/restraint_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Kinetic energy of the centres of mass of the constraint groups (ecing, kcal/mol),
// the barostat coupling factor odnf = 1 + 3/ndfg, and pint (in: the atomic virial
// sum r.F) turned into the group virial sum R_g.F_g. When ptg is not null the group
// momenta go to ptg[3(g-1)..3g-1].
// The gradient is the sum of the levels of the last energy call (the slow one with
// the short/long split only).
void pcons(const EnergyOptions& eopt, const ConstraintState& cs, const StructureState& st, double coef,
           const double* cmatom, const double* x, const double* pt, double& odnf, double& ecing, double& pint,
           double* ptg);

// The same for the molecules: ecing is the kinetic energy of the molecular centres of
// mass plus 3kT/2, tcing its temperature (K); kt is kT in kcal/mol.
void pcm(const EnergyOptions& eopt, const Topology& top, const StructureState& st, double coef, double kt,
         const double* cmatom, const double* x, const double* pt, double& ecing, double& tcing, double& pint);

// Instantaneous pressure (atm) on whole units: the constraint groups when H-X-H
// angles are held (cratful), else the molecules; virial is pstres(1,1).
double molecular_pressure(const EnergyOptions& eopt, const ConstraintOptions& copt, const ConstraintState& cs,
                          const Topology& top, const StructureState& st, const CheckedSettings& chk, double kt,
                          double virial, const double* x, const double* pt);

// Half-step operator of the thermostat-barostat part over h = dt: moves both chains
// and the barostat velocity vv, scales the momenta of particles 1..natc by one
// factor, and records in press the pressure of the state on entry.
void nhcp(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
          const ConstraintOptions& copt, const ConstraintState& cs, const StructureState& st, const EnergyState& en,
          const CheckedSettings& chk, ThermostatState& th, DynaStatistics& ds, double coef, const double* x,
          double* pt, double dt);

}  // namespace quendar
