// Approximate energy at the current coupling value: only the terms the alchemical
// transformation can change, without gradient. Bonded terms and pairs touching a
// site (no images, no long-range method), the hydrogen-bond and charge-transfer
// terms, the site / pseudo-particle and metal three-body terms, and the polarization
// energy of the whole system with its dipoles solved again. kcal/mol.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// Fills eitot, erep, eqq, ephob, elh, eslh, etcm, ecoup, epol of the record and
// returns their sum. The term lists are built on the first call of a structure
// (run.cfirst_alc). The field of the alchemical charges must have been taken out of
// the charge field beforehand (champe with -1): it is added at the current charges
// for the dipole solve and removed again, so that the field comes back as it was;
// the dipoles are left at their new solution.
double energy_alc(Partage& p, const double* x);

}  // namespace quendar
