// Lindemann index of the heavy centres over the analysed frames: the mean, over pairs
// of centres with an atomic number above 1, of the relative fluctuation of their
// distance, sqrt(<r²> - <r>²) / <r> (distances in Å).
#pragma once

#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The centres taken into account and, per pair of them (upper triangle, packed by the
// positions in that list), the sums of r and r² over the frames.
struct LindemannSums {
  std::vector<int32_t> centre;  // centre numbers, ascending
  std::vector<double> rm, rm2;
  size_t slot(size_t a, size_t b) const { return a * centre.size() - a * (a + 1) / 2 + (b - a - 1); }
};

// The selection of the structure: centres 1 .. natc with an atomic number above 1
// (hydrogens, extra centres and pseudo-particles take no part); sums zeroed.
LindemannSums lindemann_setup(const StructureState& st);

// Adds the distances of one frame (x: three coordinates per centre).
void lindet(const Array<double, 1>& x, LindemannSums& s);

// The index after nit frames; pairs whose mean distance is 0.001 Å or less add nothing
// but are counted. False when there is no pair (fewer than two centres) or no frame.
bool lindemann_index(int32_t nit, const LindemannSums& s, double& index);

// The index on the listing unit out.
void lindem(int32_t out, int32_t nit, const LindemannSums& s);

}  // namespace quendar
