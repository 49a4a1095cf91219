// Real-space Ewald fields at the polarizable sites: of the fixed charges (with the
// short-range damping) and of the induced dipoles (with their damping), and the
// correction of the excluded pairs. Fields in e/Å² without the Coulomb factor.
#pragma once

#include <cstdint>

#include "polarization/long_range_field.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// q (erfc(alpha r) + 2 alpha r/sqrt(pi) exp(-alpha² r²)) d/r³ over shell 3 of the
// charge-field list, switched off over the last rclh before rlimg2, minus the damped
// bare field q exp(-a r³) d/r³ over shell 1 (switched from rmind over 1/dlims);
// overwrites eelec for the sites 1..nagroua.
void enepere(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t nagroua,
             const double* x, double* eelec);

// Screened dipole field of the sites ndebut..nfin and of their partners over shell 3
// of the polarization list, under the cut-off switch, with the damping of shell 1
// switched off from rmind over 1/dlims; written into field (3 nfin values). With keep
// (the store of these sites in the running solve), the coefficients of the pairs that
// add to the field are read from it when formed, else formed.
void mudir(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut, int32_t nfin,
           const double* x, const double* pm1, double* field, SweepCoefficients* keep = nullptr);

// Minus the erf-screened field of the partner's dipole and charge for every excluded
// pair, added into pm2 at the polarizable ends. With keep (the store of the running
// solve), the pairs' coefficients are read from it when formed, else formed.
void muadj(const StructureState& st, const Topology& top, const EwaldState& ew, const double* x,
           const double* pm1, double* pm2, SweepCoefficients* keep = nullptr);

// Ewald summation as the long-range method of a periodic box.
const LongRangeField& ewald_field();

}  // namespace quendar
