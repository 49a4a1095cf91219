// Single Nosé thermostat with a volume variable: the thermostat rate zeta = xt(1)
// (1/fs) damps the momenta, the volume rate epsilon = xv (1/fs) scales the positions
// (dr/dt = p/m + epsilon r) and the cubic box (dV/dt = 3 epsilon V). Their forces:
//   dzeta/dt = qt(1) (2K/(N_f kT) - 1),
//   depsilon/dt = qv (-W - 3 p V)/(N_f kT) + 2 qt(2) zeta^2,
// W the scalar virial of the energy engine with that of the fast level, p the target pressure (kcal/(mol Å^3)).
// The conserved quantity is K + U + p V + N_f kT (epsilon^2/(2 qv) + zeta^2/(2 qt(1))
// + sigxv), sigxv = integral of zeta dt.
#pragma once

#include <cstdint>

#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/restraint_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Kinetic energy and pressure of the momenta pt; advances zeta and epsilon over dt.
void nspt(const MacroOptions& mopt, const StructureState& st, const EnergyState& en, const CheckedSettings& chk,
          DynamicsState& ds, const double* pt, double dt);

// Over the components 3 ninit-2 .. 3 nfin: x <- the solution after dt of
// x' = b x + coef dx with dx constant (series form when |b dt| < 1e-6).
void psidt(int32_t ninit, int32_t nfin, double* x, const double* dx, double coef, double b, double dt);

// The integral form (x + dx/b)(exp(b dt) - 1) - dx dt of the same equation; below
// |b dt| = 1e-6 its series (x b + dx b dt/2 + ...) dt.
void psigdt(int32_t ninit, int32_t nfin, double* x, const double* dx, double b, double dt);

// One half of the coupled step over dt: the momenta get a half-kick from gloc damped
// by zeta, epsilon its zeta^2 term, sigxv its share; with cflag the positions of
// particles ninit..nfin drift with the volume rate, the cubic box, its image
// translations and the Ewald tables follow, and distance receives the largest
// squared displacement from the list reference.
void nspdim(const EnergyOptions& eopt, StructureState& st, ListState& ls, EwaldState& ew, DynamicsState& ds,
            bool cflag, int32_t ninit, int32_t nfin, double* x, double* pt, const double* gloc, double dt,
            double& distance);

// What the coupled step needs: a periodic cubic box, one time-step level, no
// constraints and no dipole predictor or extended-Lagrangian dipoles; else the run
// stops with a framed message.
void check_nsp(const EnergyOptions& eopt, const DipoleOptions& dopt, const DynamicsOptions& dyopt,
               const ConstraintOptions& copt, const StructureBox& box);

}  // namespace quendar
