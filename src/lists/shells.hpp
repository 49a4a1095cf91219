// Partition of pair segments into nested distance shells, and the re-ordering pass.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Stable for the inside pairs, outside pairs after them in reverse order; separations
// computed here from x (8-byte counts, used by the metal lists).
void pordre(const ImageTable& img, int32_t ni, const Array<float>& x, float x11, float x12,
            float x13, int32_t nt, float rlim, int64_t nbsize, Array<int32_t>& nbper,
            Array<int64_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t ntmax, int32_t* ntemp,
            int32_t mark);
// In-place exchange partition on the squared separations dtemp (which travel with the pairs).
// A pair is words (1 or 2) consecutive words of nbper.
void pordre_new(int32_t ni, int32_t nt, float rlim, int64_t nbsize, Array<int32_t>& nbper,
                Array<int32_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t ntmax, float* dtemp, int32_t mark,
                int32_t words);
// The same with one squared radius per pair position.
void pordre_new_1(int32_t ni, int32_t nt, const float* rlim, int64_t nbsize, Array<int32_t>& nbper,
                  Array<int32_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t ntmax, float* dtemp,
                  int32_t mark, int32_t words);

// Squared shell radii (single precision, Å²) handed to the re-ordering pass.
struct ShellRadii {
  float rlim0 = 0, rlim0a = 0, rlim1g = 0, rlim1 = 0, rlimd = 0, rlim1a = 0, rlim1s = 0, rlim0s = 0,
        rlim0s_coop = 0;
};

// Shell cuts of one atom-list row, outermost first: cut k (when on) partitions the
// row's first cnt[3 - k] pairs at the squared radius r[k] and sets rows 1..3 - k to
// the number inside. on: the row's shells depend on distance alone.
struct RowCuts {
  bool on = false;
  bool cut[3] = {false, false, false};
  float r[3] = {0, 0, 0};
};
// Whether two cuts cut a row alike (a radius that is not a number equals none).
inline bool same_cuts(const RowCuts& a, const RowCuts& b) {
  if (a.on != b.on) return false;
  for (int32_t k = 0; k < 3; ++k)
    if (a.cut[k] != b.cut[k] || (a.cut[k] && !(a.r[k] == b.r[k]))) return false;
  return true;
}
// The cuts of an atom's rows in the van der Waals, field and dipole lists.
struct AtomCuts {
  RowCuts vdw, field, pol;
};
AtomCuts atom_cuts(const EnergyOptions& eopt, const CheckedSettings& chk, const ForceFieldState& ff,
                   const ShellRadii& r2, bool pol);
// Applies the cuts to a row seg with its count column cnt (rows 1..4) and its pairs'
// squared separations d, which travel with the pairs; scratch holds cnt[3] + 16 entries.
// A pair is words (1 or 2) consecutive words of seg.
void cut_row(int32_t* seg, int32_t* cnt, float* d, const RowCuts& c, int32_t* scratch, int32_t words);
// A row that two lists share (the same pairs): partitioned at the radii of both cuts,
// outermost first, so that the shells of either list are prefixes of the row; each
// count column (ca with cuts a, cb with cuts b) gets exactly the counts cut_row gives
// it alone. False (row untouched) when a radius is not a number: the lists cannot
// share the row then.
bool cut_shared_row(int32_t* seg, int32_t* ca, int32_t* cb, float* d, const RowCuts& a, const RowCuts& b,
                    int32_t* scratch, int32_t words);

// Re-orders every owner's segments for the coordinates x into nested shells (atoms,
// base-level pseudo-particles, higher levels) and derives the pseudo-particles'
// polarizable-partner list nbalpha_pp and metal-partner list nbpho. A full region of
// nbpho stops the run with its message on `out`. rows_cut: the atom rows whose shells
// depend on distance alone were cut by the builder that has just written them.
void shell_order(const EnergyOptions& eopt, const StructureState& st, const CheckedSettings& chk,
                 const ForceFieldState& ff, ListState& ls, const ShellRadii& r2, const Array<float>& x,
                 int32_t out, bool rows_cut = false);

}  // namespace quendar
