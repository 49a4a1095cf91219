// Energy of the current coordinates at another coupling value, and the state
// snapshot that keeps such evaluations off the trajectory.
#pragma once

#include "freeenergy/alchem.hpp"
#include "freeenergy/snapshot.hpp"
#include "state/partage.hpp"

namespace quendar {

// The ten components at (diter1, diter2): the parameters are switched there and the
// full energy driver runs with every gradient level summed, on the same Hamiltonian
// as the dynamics (the pseudo-particle solvent as configured). The parameters stay
// at (diter1, diter2); the run's switches come back as they were.
Components ener_alc(Partage& p, double diter1, double diter2, Array<double>& x);

// Components of the energy terms in the record, with the total etot.
Components energy_components(const EnergyState& en, double etot);

// Store the state of the record into s; restore it, the parameters switched back to
// (diter1, diter2) first so that the stored values are those the dynamics goes on
// with.
void ener_alc_store(Partage& p, StateSnapshot& s);
void ener_alc_restore(Partage& p, const StateSnapshot& s, double diter1, double diter2, Array<double>& x);

}  // namespace quendar
