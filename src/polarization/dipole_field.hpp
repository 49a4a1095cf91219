// Field of the induced dipoles at the polarizable sites: the short range over the
// polarization pair lists, all pairs in blocks, the damping correction over a list,
// and the driver that assembles them for the solver.
//
// Site vectors are passed as pointers to their element 1 (site k at [3k-3..3k-1]);
// per-thread field buffers are columns of nvarc_optimal values, column t for thread t.
// Pair stores: ntemp points to offset 1 (ntemp[i-1] = first position of site i, and
// ntemp[0] < 0 marks an empty store), dtemp to position 1. ndopt selects plain
// computing (1), computing into the store (2) or reading the store (3).
#pragma once

#include <cstdint>
#include <functional>

#include "polarization/long_range_field.hpp"
#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"
#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Number of innermost-shell pairs of site i of the atom polarization list that the
// damping walks: shell 1 when its radius reaches the end of the damping switch,
// else the next shell (clipped to the n visited pairs).
int32_t damp_count(const PairTables& pt, const CheckedSettings& chk, const Array<int32_t, 2>& nlim, int32_t i,
                   int32_t n, bool atom_list);

// The key of the store of mind1's coefficients for the sites ninit..nlast (pseudo-
// particles past nagroua), the shells walked and the switch.
inline SweepKey list_field_key(int32_t ninit, int32_t nlast, int32_t nagroua, int32_t ndom_ato, int32_t ndom_part,
                               double rsw, double rpol) {
  return {nlast > nagroua ? 2 : 1, ninit, nlast, ndom_ato, ndom_part, rsw, rpol};
}

// Switched, damped dipole field of the sites ninit..nlast over a pair list (cut off
// between rpol - rsw and rpol), walking shell ndom_ato of an atom site's row and
// shell ndom_part of a pseudo-particle site's; a pseudo-particle site's own field
// goes to p2 (p2c while the full-level dipoles are solved). With zero_first, the
// first zero_first values of pm2 are set to zero first, by the pass's own region.
// then (when given, raising nothing) is run by every thread of the pass's region once
// the field is whole in pm2, so that the caller's next pass over it needs no region.
void mind1(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EnergyState& en, PolarizationState& pol,
           int32_t ndom_ato, int32_t ndom_part, int32_t ninit, int32_t nlast, int64_t maxnb,
           const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index, const Array<int32_t>& nb,
           double rsw, double rpol, const double* x, int32_t ndopt, int64_t* ntemp, double* dtemp,
           const double* pm1, double* pm2, int64_t zero_first = 0, const std::function<void()>* then = nullptr);

// Damped dipole field of the atom sites ndebut..nfin against every later atom site,
// in blocks of length_block partners, the excluded pairs taken out.
void mind2(const EnergyOptions& eopt, const ForceFieldState& ff,
           const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
           const PolarizationState& pol, int32_t ndebut, int32_t nfin, const double* x, int32_t ndopt,
           int64_t* ntemp, double* dtemp, const double* pm1, double* pm2);

// Damping correction of the dipole field over the innermost shell of a list.
void mudamp(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const CheckedSettings& chk,
            const ListState& ls, int32_t ninit, int32_t nfin, const Array<int32_t, 2>& nlim,
            const Array<int32_t>& nb, const double* x, const double* pm1, double* pm2);

// The per-thread columns of one sweep's dipole field before they are summed: entry c
// of thread t at cols[t ld + c]. The field is entries 0..n3-1 of their sum; the
// columns are zero beyond n3 up to nzero (padding the kernels may add into). With
// one thread (cols null) the field is already in pm2.
struct FieldColumns {
  double* cols = nullptr;
  int32_t nt = 1;
  int64_t ld = 0, n3 = 0, nzero = 0;
  // Entry c: the columns added in thread order (the field does not depend on the
  // schedule) into pm2[c] when c < n3, each column left at zero for the next sweep.
  void take(int64_t c, double* pm2) const {
    double s = 0.0;
    for (int32_t t = 0; t < nt; ++t) {
      double& v = cols[t * ld + c];
      s += v;
      v = 0.0;
    }
    if (c < n3) pm2[c] = s;
  }
};

// The caller's pass over a sweep's field (summing the columns, reading the field):
// ready is called on the calling thread once the columns are laid out, before any
// sum; run is called by every thread of a team once the field is whole, and raises
// nothing. done tells whether the sweep's last region ran it; if not, the caller
// runs it after the sweep.
struct SweepPass {
  std::function<void(const FieldColumns&)> ready;
  std::function<void()> run;
  bool done = false;
};

// The sweep's field of muind left in the per-thread columns, so that the caller sums
// them in the loop that reads the field. Once summed by take over 0..nzero-1, the
// caller sets pol.columns_zero = nzero and the next sweep skips the zeroing. With a
// pass, the full-range field's method may run it in its own region (pass->done).
FieldColumns muind_columns(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run,
                           const ForceFieldState& ff, const StructureState& st, const Topology& top,
                           const CheckedSettings& chk, const ListState& ls, const EnergyState& en,
                           PolarizationState& pol, bool cpmem, bool cflag,
                           bool cfold, const double* x, int64_t* ntemp, double* dtemp, const double* pm1, double* pm2,
                           TreeState& tr, FmmState& fs, SweepPass* pass = nullptr);

// Field pm2 of the dipoles pm1 for one sweep of the solver: the full range (cfold, by
// the structure's long-range method) or the short range, of the full-level (cflag) or
// short-level solve; the pair stores are used when cpmem is set.
void muind(const LongRangeField& field, const EnergyOptions& eopt, const RunState& run, const ForceFieldState& ff,
           const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
           const EnergyState& en, PolarizationState& pol, bool cpmem, bool cflag, bool cfold, const double* x,
           int64_t* ntemp, double* dtemp, const double* pm1, double* pm2, TreeState& tr, FmmState& fs);

// The direct all-pairs sum as the long-range method of an isolated structure.
const LongRangeField& all_pairs_field();

}  // namespace quendar
