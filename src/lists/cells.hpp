// Cell grids: binning of points into box-shaped cells and the periodic fold of cell indices.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "state/array.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/run_state.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// The image offset of step f (0, 1, 2) along axis a and central along the other two.
inline int32_t axis_image(int a, int32_t f) {
  constexpr int32_t stride[3] = {27, 9, 3};
  return central_image + stride[a] * (f - 1);
}

// Whether the image table ts (ts[o + 1 + a]: the shift along axis a of the image at
// offset o) shifts along each axis by the image's step along that axis alone (a box
// with right angles): then the gap along an axis between a home and a cell at a
// neighbour offset is known from the offset along that axis, and each axis of an
// image's shift is that of its step along the axis.
inline bool axis_shifts(const float* ts) {
  for (int32_t fx = 0; fx < 3; ++fx)
    for (int32_t fy = 0; fy < 3; ++fy)
      for (int32_t fz = 0; fz < 3; ++fz) {
        const int32_t o = 27 * fx + 9 * fy + 3 * fz;
        const int32_t f[3] = {fx, fy, fz};
        for (int a = 0; a < 3; ++a)
          if (ts[o + 1 + a] != ts[axis_image(a, f[a]) + 1 + a]) return false;
      }
  return true;
}

// Folds one cell index back into 0..numtest; ndx = image shift + 1 (0 below, 1 inside, 2 above).
inline void celvec(int32_t numcel, int32_t numtest, int32_t& mx, int32_t& ndx) {
  ndx = 1;
  if (mx > numtest) {
    mx -= numcel;
    ndx = 2;
  } else if (mx < 0) {
    mx += numcel;
    ndx = 0;
  }
}

// Cell coordinate along one axis: truncation toward zero, clamped to 0..numtest.
inline int32_t cell_coord(float c, float half, float dinv, int32_t numtest) {
  const float t = (c + half) * dinv;
  int32_t m = t >= static_cast<float>(numtest) ? numtest : static_cast<int32_t>(t);
  if (m < 0) m = 0;
  return m;
}

// A box-shaped cell grid: cells and last cell index per axis, inverse cell edges
// (1/Å) and the shift added to a coordinate before it is scaled (half the box for a
// grid centred on the origin, minus the lower corner for a domain's grid). Cell
// m = (mx, my, mz) has the index mx * numcel2 + my * numcel[2] + mz.
struct CellGrid {
  int32_t numcel[3], numtest[3], numcel2, numcel3;
  float dicel[3], shift[3];

  int32_t index(const int32_t m[3]) const { return m[0] * numcel2 + m[1] * numcel[2] + m[2]; }
  // Cell of point p, each coordinate clamped into the grid; m receives the coordinates.
  int32_t cell(const float p[3], int32_t m[3]) const {
    for (int a = 0; a < 3; ++a) m[a] = cell_coord(p[a], shift[a], dicel[a], numtest[a]);
    return index(m);
  }
  // Cell of coordinates m folded back into the grid.
  int32_t folded(const int32_t m[3]) const {
    int32_t c[3], f;
    for (int a = 0; a < 3; ++a) {
      c[a] = m[a];
      celvec(numcel[a], numtest[a], c[a], f);
    }
    return index(c);
  }
};

// The atom grid with the given shift.
CellGrid atom_grid(const ListState& ls, const float shift[3]);
// The grid of pseudo-particle level l (0: the base level), centred on the origin.
CellGrid level_grid(const StructureState& st, const ListState& ls, int32_t l);
// The base-level grid of a domain, from the domain's lower corner.
CellGrid domain_grid(const ListState& ls);
// The top-level grid of the heavy atoms, with the shift of the base-level grid.
CellGrid top_grid(const ListState& ls, const float shift[3]);

// Cell displacements that reach a distance r: (0,0,0) first, then x outermost, z
// innermost, at most a grid's width along each axis.
std::vector<int32_t> displacements(const CellGrid& g, float r);

// Entries binned into the cells of a grid, the first class before the second in every
// cell and each class in increasing order of position: the column of cell c holds the
// first class at [0, first[c]) and the second at [first[c], count[c]).
struct CellBins {
  int32_t ncmax = 1;  // column height: one more than the fullest cell
  std::vector<int32_t> first, count, entry;

  const int32_t* column(int32_t c) const { return entry.data() + static_cast<size_t>(c) * ncmax; }
  // The second class, cell by cell.
  std::vector<int32_t> second_in_cell_order() const;
};

// Bins the positions ninit..nfin of a list order, those up to nsplit being the first
// class (of which only those with keep(n) are binned): position n puts the entry id(n)
// in the cell of point(n, p), and that cell's coordinates in mcel(3 id(n) - 2 ..).
template <class Keep, class Id, class Point>
void bin_entries(const CellGrid& g, int32_t ninit, int32_t nsplit, int32_t nfin, Keep keep, Id id, Point point,
                 Array<int32_t>& mcel, CellBins& b) {
  b.first.assign(static_cast<size_t>(g.numcel3) + 1, 0);
  b.count.assign(b.first.size(), 0);
  int32_t m[3];
  float p[3];
  for (int32_t n = ninit; n <= nfin; ++n) {
    if (n <= nsplit && !keep(n)) continue;
    point(n, p);
    ++b.first[g.cell(p, m)];
  }
  b.ncmax = 1 + *std::max_element(b.first.begin(), b.first.end());
  std::fill(b.first.begin(), b.first.end(), 0);
  b.entry.assign(static_cast<size_t>(b.ncmax) * b.first.size(), 0);
  for (int32_t n = ninit; n <= nfin; ++n) {
    if (n <= nsplit && !keep(n)) continue;
    if (n == nsplit + 1) b.first = b.count;
    point(n, p);
    const int32_t c = g.cell(p, m);
    const int32_t e = id(n);
    for (int a = 0; a < 3; ++a) mcel(3 * e - 2 + a) = m[a];
    b.entry[static_cast<size_t>(c) * b.ncmax + b.count[c]++] = e;
  }
}

// The heavy atoms (matom other than 1) of list positions 1..nato by cell of the
// top-level grid g: natoms_in_level_cell(0) cells hold any, natoms_in_level_cell(j)
// atoms in the j-th of them (cells in index order), natoms_list_cell(1.., j) those atoms.
void heavy_atoms_by_cell(const CellGrid& g, const StructureState& st, const Array<float>& x, SolventState& sv);

void celsize(const StructureState& st, const GroupState& grp, ListState& ls,
             int32_t nflag, int32_t nlevel, const Array<float>& x);
void defcel(StructureState& st, const GroupState& grp, ListState& ls,
            int32_t nflag, int32_t nlevel, int32_t nlimit, Array<int32_t>& ncel1,
            Array<int32_t>& ncel2, const Array<float>& x);
void procel(int32_t nv, int32_t& ns1, Array<int32_t>& nvc);

}  // namespace quendar
