// Changes of the periodic box during a run: the isotropic barostat's box step, the
// periodic image translations, and the reciprocal Ewald tables that follow the box
// lengths (plain k-vectors or the particle-mesh influence function).
#pragma once

#include <cstdint>

#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Advances the barostat position xv = ln(V)/3 by vv dt, scales the box isotropically
// to the new volume and rescales the image table and the Ewald tables. Returns the
// factors of the coming drift x <- xcor x + pxcor dt p/m: xcor = exp(vv dt) and
// pxcor = exp(a) sinh(a)/a, a = vv dt/2 (series to a^8).
void nhpdim(int32_t out, const EnergyOptions& eopt, RunState& run, StructureState& st, ListState& ls,
            EwaldState& ew, ThermostatState& th, double dt, double& xcor, double& pxcor);

// After the caller stored new box lengths (and vbox, vbox2): the image translations,
// then the mesh rebuilt when its rounded size changes (with the line on `out`), else
// the reciprocal tables rescaled. v_correction = reference volume / current volume.
void rescale_ewald(int32_t out, const EnergyOptions& eopt, RunState& run, StructureState& st, ListState& ls,
                   EwaldState& ew, double v_correction);

// Reciprocal tables for the current lengths: the plain k-vectors chosen again for the
// box as it is (the set a fresh set-up of that box takes), mesh tables recomputed
// point by point.
void newsym(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew, double v_correction);

// Image translations dsymp = ssymp times the box lengths, and their single-precision copy.
void rescale_dsymp(const StructureState& st, ListState& ls);

}  // namespace quendar
