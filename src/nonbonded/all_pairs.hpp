// All-pairs Coulomb and dispersion of long-range method 1.
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Full-range Coulomb (to eqc) and dispersion (to ephob) over every atom pair, no
// cut-off and no image, the excluded pairs removed; gradient into the threads'
// columns of gr, R·dE/dR into pstres(1,1). With celectric only the field charges'
// Coulomb is summed; with cffm_classic the work goes to enevdwc4.
void enevdwc2(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
              const Topology& top, const RunState& run, EnergyState& en, const double* x,
              double& eqc, double& ephob, double* gr);

// Classic fixed-charge all-pairs form (12-6 with 1-4 corrections, or the general
// exponent and screened forms with their switch).
void enevdwc4(const PairTables& pt, const StructureState& st, const Topology& top,
              EnergyState& en, const double* x, double& eqc, double& ephob, double* gr);

// Adds dtemp1..3(m) to the three components of atom ntable(ni+m), m = 1..loc_nfin
// (arrays 1-based: pass pointers to element 1). loc_gbl_nato is not read.
void reduc_gr_table(int32_t ni, int32_t loc_nfin, const int32_t* ntable, int32_t loc_gbl_nato,
                    const double* dtemp1, const double* dtemp2, const double* dtemp3,
                    double* gr);

// Adds dtemp1..3(m) to the components of atom m, m = 1..nlast.
void reduc_gr(int32_t nlast, int32_t loc_gbl_nato, const double* dtemp1, const double* dtemp2,
              const double* dtemp3, double* gr);

}  // namespace quendar
