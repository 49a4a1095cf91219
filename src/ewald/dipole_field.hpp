// Real-space Ewald fields at the polarizable sites: of the fixed charges (with the
// short-range damping) and of the induced dipoles (with their damping), and the
// correction of the excluded pairs. Fields in e/Å² without the Coulomb factor.
#pragma once

#include <cstdint>
#include <functional>

#include "base/work_units.hpp"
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
// With stores (those of the next solve, none running), sites that screened_sites_alike
// accepts and charge-field rows that list the dipole rows' pairs (which the pass checks
// row by row as it reads them), the field is formed with the store of the screened
// dipole pairs of the sites 1..nagroua, kept for the solve's first sweep (check_ahead);
// so is, beside it, the store of the list field that the cheap sweeps of the last
// full-level solve formed (stores->list_ahead), where its rows allow. The items of
// beside (null for none) are taken by the team of that pass beside its rows; on the
// other paths they are left to the caller (GatedPhases::done tells).
void enepere(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t nagroua,
             const double* x, double* eelec, SweepStores* stores = nullptr, GatedPhases* beside = nullptr);

// Whether every atom is a site (its own particle, nagroua of them), both kinds of rows
// are there and the damping exponents of the types present are the same from either
// end of a pair. Where, too, each atom's charge-field row lists the pairs of its dipole
// row in the same order with the same shells 1 and 3 (rows_list_same_pairs), the
// charges' real-space field is minus the first coefficient of the screened dipole
// tensor of each pair, times the partner's charge and the separation.
bool screened_sites_alike(const PairTables& pt, const StructureState& st, const ListState& ls, int32_t nagroua);
// Whether atom i's charge-field row lists the pairs of its dipole row in the same order
// with the same shells 1 and 3 (the side bits of the words aside).
bool rows_list_same_pairs(const ListState& ls, int32_t i);

// The key of the store of the screened real-space pairs of the sites first..last, as
// the sweeps, the charges' field and the polarization gradient name it: shell 3 of
// the atoms' rows, shell 1 of the pseudo-particles', no switch of its own.
inline SweepKey screened_pairs_key(int32_t first, int32_t last) { return {0, first, last, 3, 1, 0.0, 0.0}; }

// The stores that the charges' field formed ahead of the solve, for the sites 1..nfin:
// kept formed when the coordinates, image shifts, soft-core terms and list generation
// are those they were formed for, else left to be formed again; then no longer marked
// ahead (a store still marked so is not handed out formed: SweepStores::slot). Called
// before the solve's first sweep takes a store.
void check_ahead(SweepStores& stores, const StructureState& st, const ListState& ls, int32_t nfin, const double* x);

// The store of the screened pairs of the sites 1..nfin that the charges' field of this
// evaluation formed with the derivatives of its coefficients, when the coordinates,
// image shifts, soft-core terms and list generation are still those it was formed
// for; else null.
const SweepCoefficients* gradient_store(const SweepStores& stores, const StructureState& st, const ListState& ls,
                                        int32_t nfin, const double* x);

// Screened dipole field of the sites ndebut..nfin and of their partners over shell 3
// of the polarization list, under the cut-off switch, with the damping of shell 1
// switched off from rmind over 1/dlims; written into field (3 nfin values). With keep
// (the store of these sites in the running solve), the coefficients of the pairs that
// add to the field are read from it when formed, else formed.
// With charges (from place 1, of sites that screened_sites_alike accepts; keep then a
// store not formed, pm1 not read) the pairs are those of the charge-field rows: the
// store is formed from them, and field receives the real-space field of the charges at
// the sites in place of the dipoles' field. Each row is checked as it is read to list
// its dipole row's pairs (rows_list_same_pairs); where one does not, the pass stops
// early, the store is left not formed, field holds no result and false is returned
// (else true).
// With list too (a store of the list field of the sites 1..nfin, its key set: kind 1,
// its shell and switch), the pass forms that store beside, as mind1 would form it for
// its key from the same rows, where every row's pairs of its shell lie within the
// row's shell 1: list is then formed, else left not formed.
// With beside (phases set up by the caller, their results its own), the pass's team
// also runs every item of those phases: the first beside->owners() threads start on
// them, every thread takes the items it can take without a wait between its units,
// and all join them once the pass's units are dealt out; they are all done when mudir
// returns.
// With tail (a team's pass, with beside), the field is made whole in chunks of
// field_chunk sites, dealt to the team once its units are dealt out, and each chunk k
// of sites s0..s1 is handed to (*tail)(k, s0, s1) by the thread that made it, within
// the pass's region: for a caller whose next loops over the sites follow the pass
// there instead of in regions of their own.
inline constexpr int32_t field_chunk = 256;
using FieldTail = std::function<void(int32_t chunk, int32_t s0, int32_t s1)>;
bool mudir(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut, int32_t nfin,
           const double* x, const double* pm1, double* field, SweepCoefficients* keep = nullptr,
           const double* charges = nullptr, GatedPhases* beside = nullptr, SweepCoefficients* list = nullptr,
           const FieldTail* tail = nullptr);

// Minus the erf-screened field of the partner's dipole and charge for every excluded
// pair, added into pm2 at the polarizable ends. With keep (the store of the running
// solve), the pairs' coefficients are read from it when formed, else formed.
void muadj(const StructureState& st, const Topology& top, const EwaldState& ew, const double* x,
           const double* pm1, double* pm2, SweepCoefficients* keep = nullptr);

// muadj in two parts, for a caller that adds the atoms' terms within a region of its
// own: the excluded pairs' two coefficients and each atom's list of its pairs, read
// from keep when formed there, else formed (on a team of their own) and kept there
// when given; then the terms of any run of atoms.
struct ExcludedPairs {
  const int32_t* adj = nullptr;    // the pairs' atoms, 2 per pair from place 1
  const double* coef = nullptr;    // two per pair
  const int64_t* start = nullptr;  // atom a's pairs at start[a] .. start[a + 1] - 1 of side
  const int32_t* side = nullptr;   // 2 p for the first end of pair p, 2 p + 1 for its second
  int32_t nmax = 0;                // the last atom in a pair (0: no pairs)
  int32_t team = 1;                // the team muadj adds the atoms' terms with
};
ExcludedPairs excluded_pairs(const Topology& top, const EwaldState& ew, const double* x, SweepCoefficients* keep);
// The terms of the polarizable atoms a0..a1 (those up to e.nmax) added into pm2, each
// atom's pairs in pair order: the same bits as muadj's for those atoms.
void excluded_terms(const ExcludedPairs& e, const StructureState& st, const double* x, const double* pm1,
                    double* pm2, int32_t a0, int32_t a1);

// The largest change of a dipole component since the reference of the mesh field for
// which a solver sweep takes the field of the change (MeshReference): mesh_change_ratio
// times the solve's tolerance on the largest change (e Å; 0, none, outside a solve).
inline constexpr double mesh_change_ratio = 1e4;
double mesh_change_bound(const PolarizationState& pol);

// Ewald summation as the long-range method of a periodic box.
const LongRangeField& ewald_field();

}  // namespace quendar
