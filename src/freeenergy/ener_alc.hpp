// Energy of the current coordinates at another coupling value, and the state
// snapshot that keeps such evaluations off the trajectory.
#pragma once

#include "freeenergy/alchem.hpp"
#include "freeenergy/snapshot.hpp"
#include "state/partage.hpp"

namespace quendar {

// The ten components at (diter1, diter2): the parameters are switched there and,
// on the approximate road, energy_alc runs; otherwise the full energy driver runs with every gradient level summed, on the same Hamiltonian
// as the dynamics (the pseudo-particle solvent as configured). The parameters stay
// at (diter1, diter2); the run's switches come back as they were.
Components ener_alc(Partage& p, double diter1, double diter2, Array<double>& x);

// The full energy of the record at x, every gradient level summed, on the same
// Hamiltonian as the dynamics.
Components full_energy(Partage& p, Array<double>& x);

// Components of the energy terms in the record, with the total etot.
Components energy_components(const EnergyState& en, double etot);

// The approximate evaluation of the terms the transformation changes (energy_alc)
// serves the kinds other than 2, 3, 4 when the full evaluation is not asked for.
bool approximate_road(const AlchemyOptions& aopt);

// Store the state of the record into s (on the approximate road the field of the
// sites' charges is then taken out of the charge field at the coordinates x);
// restore it, the parameters switched back to (diter1, diter2) first so that the
// stored values are those the dynamics goes on with.
void ener_alc_store(Partage& p, StateSnapshot& s, const Array<double>& x);
void ener_alc_restore(Partage& p, const StateSnapshot& s, double diter1, double diter2, Array<double>& x);

}  // namespace quendar
