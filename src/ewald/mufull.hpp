// Field of the induced dipoles at the polarizable sites over the full range by the
// Ewald method.
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The field of the dipoles pm1 of the sites ndebut..nfin over the full range, added
// into pm2: the real-space field (its product with the dipoles in epij), the
// excluded-pair correction, the reciprocal field (also stored in prec, when given)
// and the dipole self-field fmg2 p. keep: the running solve's coefficient stores, for
// the real-space pairs (null: computed). With keep and change_bound > 0 (e Å), the
// mesh field of a sweep whose dipoles lie within change_bound of those of an earlier
// mesh field on the same spreading is made from that field and the field of the
// change (MeshReference).
void mufull_ewald(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                  const Topology& top, const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut,
                  int32_t nfin, const double* x, const double* pm1, double* pm2, double* prec,
                  double& epij, SweepStores* keep = nullptr, double change_bound = 0.0);

}  // namespace quendar
