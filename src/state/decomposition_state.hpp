// Energy decompositions of the single-structure computations: the running sums of
// the N-body decomposition over replayed frames, the four results the phi/psi energy
// map reads, and the residue-pair tables kept from one frame to the next.
#pragma once

#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/opt_files.hpp"

namespace quendar {

// Sums over the analysed frames (kcal/mol, squares in (kcal/mol)²). Per sub-element
// k: the total and its parts (r repulsion, q charges, p polarization, h hydrogen
// bonds, i internal, d dispersion, t charge transfer, c solute-solvent coupling);
// per pair (i, j), i < j: the same interaction parts. Suffix 2: sum of squares.
struct NcorpsSums {
  using Elements = Table<double, 1, max_groups>;
  Elements eim, eim2, eirm, eirm2, eiqm, eiqm2, eipm, eipm2, eihm, eihm2, eiim, eiim2, eidm, eidm2,
      eitm, eitm2, eicm, eicm2;
  using Pairs = Array<double, 2>;
  static Pairs pairs() { return Pairs(Range(max_groups), Range(max_groups)); }
  Pairs eijm = pairs(), eijm2 = pairs(), eijrm = pairs(), eijrm2 = pairs(), eijqm = pairs(),
        eijqm2 = pairs(), eijpm = pairs(), eijpm2 = pairs(), eijhm = pairs(), eijhm2 = pairs(),
        eijim = pairs(), eijim2 = pairs(), eijdm = pairs(), eijdm2 = pairs(), eijtm = pairs(),
        eijtm2 = pairs(), eijcm = pairs(), eijcm2 = pairs();
  double eintm = 0.0, eintm2 = 0.0, encom = 0.0, encom2 = 0.0;
};

// What the last decomposition left for the phi/psi energy map (kcal/mol).
struct NcorpsMapResults {
  double deltae_mono = 0.0, deltae_solvent = 0.0, deltae_pol = 0.0, deltae_coup = 0.0;
};

// Residue pairs between sub-elements A (1) and B (2): the atoms of each grouped by
// residue (residue r at positions msize_res(r-1)+1 .. msize_res(r), from 0), and
// the six sums per residue pair (Etot, Erep, Eqq, Epol, Edis, Elh), column
// i + (j-1) nA, over nstep frames.
struct ResiduePairState {
  std::vector<int32_t> npair_a, npair_b;
  std::vector<int64_t> msize_res_a, msize_res_b;
  int32_t nsize_res_a = 0, nsize_res_b = 0;
  Array<double, 2> ene_pair;
  int32_t nstep = 0;
};

struct DecompositionState : NcorpsSums, NcorpsMapResults, ResiduePairState {};

}  // namespace quendar
