// Group-multipole electrostatics: the structure is split into small molecular groups,
// each expanded in charge, dipole and second moments about its centre; far group pairs
// meet through the expansions, near ones and the single atoms (ions) atom by atom.
// Fields in e/Å² without the Coulomb factor; energies in kcal/mol; gradients in
// kcal/(mol·Å) added into one column of length_optimal values per thread.
#pragma once

#include <cstdint>

#include "polarization/long_range_field.hpp"
#include "state/forcefield_state.hpp"
#include "state/group_multipole.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Builds the group tables of a structure from the chemical groups: merges lone
// polarizable atoms into bonded groups, cleans the polarizable range, takes
// non-overlapping groups, weights shared atoms, lists the ions and checks that every
// charged and polarizable atom is covered. Diagnostic lines go to `out`. A structure in
// a periodique box runs under Ewald whatever its long-range option and builds none;
// one in a periodisol box builds them as an isolated one does (its atoms have no
// images).
void extract_molh_fmm(int32_t out, const StructureCounts& cnt, const StructureArrays& arr,
                      const ConnectivityState& con, const SpecialTypes& sp, const RunState& run, GroupState& grp,
                      GroupMultipoleArrays& gm);

// Set-up limits of the method, once the option checks have fixed the short-range
// switch: its start must lie below the group cut-off.
void check_fmm_new(const EnergyOptions& eopt, const CheckedSettings& chk);

// The operations read the group tables through the structure record st.

// Coulomb energy of the charges and switched dispersion without polarization.
void coulomb_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const Topology& top,
                     const ListState& ls, const double* x, double& eqc, double& epr, double* gr);

// Field of the field charges at every polarizable atom site (replaced), its damping
// part in esc.
void electric_field_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                            const StructureState& st, const Topology& top, const CheckedSettings& chk,
                            const ListState& ls, const double* x, double* eelec, double* esc);

// Field of the induced dipoles pm1 at the polarizable sites, added into the caller's
// per-thread columns of pm2 (rows length_optimal).
void dipole_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc, const StructureState& st,
                    const Topology& top, const CheckedSettings& chk, const ListState& ls, const double* x,
                    const double* pm1, double* pm2);

// Coulomb energy of the charges, switched dispersion, and the gradient of the
// charge–charge, charge–dipole and dipole–dipole interactions with the dipoles pm1 held.
void eneri_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const Topology& top,
                   const CheckedSettings& chk, const ListState& ls, const double* x, const double* pm1, double& eqc,
                   double& epc, double* gr);

// Group multipoles as the long-range method of an isolated structure.
const LongRangeField& group_field();

}  // namespace quendar
