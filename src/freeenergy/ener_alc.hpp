// Energy of the current coordinates at another coupling value, evaluated in a
// workspace of its own so that the trajectory's stays as it was.
#pragma once

#include "energy/engine.hpp"
#include "freeenergy/alchem.hpp"
#include "state/partage.hpp"

namespace quendar {

// The ten components at (diter1, diter2), in the engine's workspace: the parameters
// are switched there and, on the approximate road, energy_alc runs; otherwise every
// level is evaluated, on the same Hamiltonian as the dynamics (the pseudo-particle
// solvent as configured), or with one segment alone that sub-element on a copy of the
// record. The parameters stay at (diter1, diter2). A test-area trial deforms the box
// and the coordinates for diter1 and puts both back after its energy.
Components ener_alc(EnergyEngine& engine, double diter1, double diter2, Array<double>& x);

// Components of the energy terms, with the total etot.
Components energy_components(const EnergyTerms& en, double etot);

// The approximate evaluation of the terms the transformation changes (energy_alc)
// serves the kinds other than 2, 3, 4 when the full evaluation is not asked for.
bool approximate_road(const AlchemyOptions& aopt);

// The engine's workspace (a second one) made a copy of the record's, before the
// evaluations of a sampling step; on the approximate road the field of the sites'
// charges at the coordinates x is then taken out of its charge field. The close
// switches the parameters back to (diter1, diter2), the coupling value of the
// dynamics, which goes on in the record's workspace as it left it; the test area
// changes no parameter, and its close switches none (a switch would deform the box).
void ener_alc_store(EnergyEngine& engine, const Array<double>& x);
void ener_alc_restore(EnergyEngine& engine, double diter1, double diter2, Array<double>& x);

}  // namespace quendar
