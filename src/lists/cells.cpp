/*
 * Bins particles into the cells of box-shaped grids that are set up from the run's state. A
 * binning takes two steps over the same points and grid: celsize counts the points per cell to
 * find a column height, then defcel writes each cell's members and counts. Both choose grid and
 * points by one mode number, so a change to a mode has to reach both. Other functions give the
 * cell displacements within a radius and a compact table of the cells that hold heavy atoms.
 */
#include "lists/cells.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/parallel.hpp"

namespace quendar {

namespace {

// Grid of a mode (0, 2: atom grid; 1: level-0 grid; 3: grid of nlevel), centred on the origin.
CellGrid grid_of(const StructureState& st, const ListState& ls, int32_t nflag, int32_t nlevel) {
  if (nflag == 0 || nflag == 2) {
    const float half[3] = {static_cast<float>(st.dlx / 2.0), static_cast<float>(st.dly / 2.0),
                           static_cast<float>(st.dlz / 2.0)};
    return atom_grid(ls, half);
  }
  return level_grid(st, ls, nflag == 1 ? 0 : nlevel);
}

// Points of a mode as a list of particle numbers (for mode 2: heavy atoms of the groups).
void points_of(const StructureState& st, const GroupState& grp, int32_t nflag,
               int32_t nlevel, std::vector<int32_t>& pts, std::vector<int32_t>& member) {
  pts.clear();
  member.clear();
  if (nflag == 0 || nflag == 1) {
    for (int32_t i = 1; i <= st.natc; ++i) pts.push_back(i), member.push_back(i);
  } else if (nflag == 2) {
    // The member kept for a group is its number lg, while its point is entry 8 lg - 7 of molh:
    // group 1 reads entry 1, group 2 entry 9. With local_molh allocated, g is only a position in
    // that list.
    for (int32_t g = 1; g <= grp.nioxy; ++g) {
      const int32_t lg = grp.local_molh.allocated() ? grp.local_molh(g) : g;
      pts.push_back(grp.molh(8 * lg - 7));
      member.push_back(lg);
    }
  } else if (nflag == 3) {
    for (int32_t i = st.npart_tot(nlevel - 1) + 1; i <= st.npart_tot(nlevel); ++i)
      pts.push_back(i), member.push_back(i);
  }
}

// The cell of each point pts[k] of grid g (coordinates m, 3 each, when asked): each
// point's alone, so taken by the whole team where there are enough of them (some
// hundreds of points a thread: a point costs about a hundred instructions).
void cells_of(const CellGrid& g, const Array<float>& x, const std::vector<int32_t>& pts,
              std::vector<int32_t>& cell, std::vector<int32_t>* m) {
  const int64_t n = static_cast<int64_t>(pts.size());
  cell.resize(pts.size());
  if (m) m->resize(3 * pts.size());
  const float* px = x.base();
#pragma omp parallel for schedule(static) num_threads(team_for(n, 256))
  // Each turn writes only slot k of cell and of m, so the result does not depend on the team size.
  for (int64_t k = 0; k < n; ++k) {
    int32_t c[3];
    const size_t q = static_cast<size_t>(k);
    cell[q] = g.cell(px + 3 * pts[q] - 2, c);
    if (m) std::copy(c, c + 3, m->data() + 3 * q);
  }
}

}  // namespace

CellGrid atom_grid(const ListState& ls, const float shift[3]) {
  CellGrid g{{ls.numcel_x, ls.numcel_y, ls.numcel_z},
             {ls.numtest_x, ls.numtest_y, ls.numtest_z},
             ls.numcel2,
             ls.numcel3,
             {ls.dicel(1), ls.dicel(2), ls.dicel(3)},
             {shift[0], shift[1], shift[2]}};
  return g;
}

namespace {

CellGrid part_grid(const ListState& ls, int32_t l, const float shift[3]) {
  CellGrid g{};
  for (int a = 0; a < 3; ++a) {
    g.numcel[a] = ls.numcel_part(a + 1, l);
    g.numtest[a] = ls.numtest_part(a + 1, l);
    g.dicel[a] = ls.dicel_part(a + 1, l);
    g.shift[a] = shift[a];
  }
  g.numcel2 = ls.numcel2_part(l);
  g.numcel3 = ls.numcel3_part(l);
  return g;
}

}  // namespace

CellGrid level_grid(const StructureState& st, const ListState& ls, int32_t l) {
  float half[3];
  if (l == 0) {
    half[0] = static_cast<float>(0.5 * st.dlx);
    half[1] = static_cast<float>(0.5 * st.dly);
    half[2] = static_cast<float>(0.5 * st.dlz);
  } else {
    // Level l owns three consecutive entries: l = 1 reads 1 to 3, l = 2 reads 4 to 6.
    for (int a = 0; a < 3; ++a) half[a] = static_cast<float>(0.5 * st.dbox_level(3 * l - 2 + a));
  }
  return part_grid(ls, l, half);
}

CellGrid domain_grid(const ListState& ls) {
  // c + (-corner) is c - corner to the bit.
  const float shift[3] = {-static_cast<float>(ls.tmp_dlx_min), -static_cast<float>(ls.tmp_dly_min),
                          -static_cast<float>(ls.tmp_dlz_min)};
  return part_grid(ls, 0, shift);
}

CellGrid top_grid(const ListState& ls, const float shift[3]) {
  CellGrid g{{ls.numcel_level_x, ls.numcel_level_y, ls.numcel_level},
             {ls.numtest_level_x, ls.numtest_level_y, ls.numtest_level_z},
             ls.numcel2_level,
             ls.numcel3_level,
             {ls.dicel_level(1), ls.dicel_level(2), ls.dicel_level(3)},
             {shift[0], shift[1], shift[2]}};
  return g;
}

std::vector<int32_t> displacements(const CellGrid& g, float r) {
  int32_t n[3];
  // One cell more than the truncated reach covers a point anywhere in its home cell: with dicel
  // 0.25 and r = 10, 2.5 becomes 2 + 1 = 3. The cap at numcel keeps a displaced index within one
  // period of the grid, as celvec folds only once.
  for (int a = 0; a < 3; ++a) n[a] = std::min(static_cast<int32_t>(g.dicel[a] * r) + 1, g.numcel[a]);
  std::vector<int32_t> nvc{0, 0, 0};
  nvc.reserve(static_cast<size_t>(3 * (2 * n[0] + 1) * (2 * n[1] + 1) * (2 * n[2] + 1)));
  for (int32_t dx = -n[0]; dx <= n[0]; ++dx)
    for (int32_t dy = -n[1]; dy <= n[1]; ++dy)
      for (int32_t dz = -n[2]; dz <= n[2]; ++dz)
        if (std::abs(dx) + std::abs(dy) + std::abs(dz) != 0) nvc.insert(nvc.end(), {dx, dy, dz});
  return nvc;
}

std::vector<int32_t> CellBins::second_in_cell_order() const {
  std::vector<int32_t> order;
  for (size_t c = 0; c < first.size(); ++c)
    for (int32_t s = first[c]; s < count[c]; ++s) order.push_back(entry[c * static_cast<size_t>(ncmax) + s]);
  return order;
}

void heavy_atoms_by_cell(const CellGrid& g, const StructureState& st, const Array<float>& x, SolventState& sv) {
  const int32_t nato = st.nato;
  // cellof goes by list position, so the second loop fills without binning again; it must skip the
  // same atoms, whose entries stay 0.
  std::vector<int32_t> count(static_cast<size_t>(g.numcel3) + 1, 0), cellof(static_cast<size_t>(nato) + 1);
  int32_t m[3];
  for (int32_t n = 1; n <= nato; ++n) {
    const int32_t i = st.natvdw(n);
    if (st.matom(i) == 1) continue;
    const float p[3] = {x(3 * i - 2), x(3 * i - 1), x(3 * i)};
    cellof[n] = g.cell(p, m);
    ++count[cellof[n]];
  }
  std::vector<int32_t> with(count.size(), 0);
  int32_t K = 0, big = 0;
  // Occupied cells get ranks 1..K in index order and empty ones keep 0: counts 0, 3, 0, 2 give
  // ranks 0, 1, 0, 2 with K = 2 and big = 3.
  for (size_t c = 0; c < count.size(); ++c) {
    big = std::max(big, count[c]);
    if (count[c] > 0) with[c] = ++K;
  }
  sv.natoms_in_level_cell.allocate(Range(0, K));
  sv.natoms_in_level_cell(0) = K;
  sv.natoms_list_cell.allocate(Range(big + 1), Range(0, K));
  for (int32_t n = 1; n <= nato; ++n) {
    const int32_t i = st.natvdw(n);
    if (st.matom(i) == 1) continue;
    const int32_t j = with[cellof[n]];
    // The cell's atom count serves as its row cursor, raised before use so that rows start at 1.
    sv.natoms_list_cell(++sv.natoms_in_level_cell(j), j) = i;
  }
}

void celsize(const StructureState& st, const GroupState& grp, ListState& ls,
             int32_t nflag, int32_t nlevel, const Array<float>& x) {
  if (nflag < 0 || nflag > 3) return;
  const CellGrid g = grid_of(st, ls, nflag, nlevel);
  std::vector<int32_t> pts, member;
  points_of(st, grp, nflag, nlevel, pts, member);
  std::vector<int32_t> ntemp(static_cast<size_t>(g.numcel3) + 1, 0), cell;
  cells_of(g, x, pts, cell, nullptr);
  for (const int32_t c : cell) ++ntemp[static_cast<size_t>(c)];
  // One more than the fullest cell; without points it is 1, since ntemp still has its zeros.
  const int32_t cap = *std::max_element(ntemp.begin(), ntemp.end()) + 1;
  if (nflag == 0 || nflag == 2) ls.ncmax = cap;
  else ls.ncmax_part = cap;
}

void defcel(StructureState& st, const GroupState& grp, ListState& ls,
            int32_t nflag, int32_t nlevel, int32_t nlimit, Array<int32_t>& ncel1,
            Array<int32_t>& ncel2, const Array<float>& x) {
  // A negative nlimit clears nothing, so the counts then go on from what ncel1 holds.
  if (nlimit >= 0) {
    for (int32_t c = 0; c <= nlimit; ++c) ncel1(c) = ncel2(c) = 0;
  }
  if (nflag < 0 || nflag > 3) return;
  const CellGrid g = grid_of(st, ls, nflag, nlevel);
  int32_t m[3];
  auto put = [&](int32_t i, int32_t mem, bool store_mcel) {
    const int32_t c = g.cell(x.base() + 3 * i - 2, m);
    if (store_mcel) {
      st.mcel(3 * i - 2) = m[0];
      st.mcel(3 * i - 1) = m[1];
      st.mcel(3 * i) = m[2];
    }
    const int32_t k = ++ncel1(c);
    ls.natcel_ato(k, c) = mem;
  };
  if (nflag == 0 || nflag == 1) {
    for (int32_t i = 1; i <= st.nato; ++i) put(i, i, true);
    // This copy must sit between the two loops: ncel2(c) then counts the atoms 1..nato of cell c,
    // which fill its first rows, and the later particles follow up to ncel1(c).
    for (int32_t c = 0; c <= nlimit; ++c) ncel2(c) = ncel1(c);
    for (int32_t i = st.nato + 1; i <= st.natc; ++i) put(i, i, true);
    if (nflag == 0) {
      ls.nlist_cel.allocate(Range(std::max(st.natc, 1)));
      int32_t n = 0;
      // Lists the atoms 1..nato cell by cell; cells above nlimit are left out because ncel2 was
      // not set there.
      for (int32_t c = 0; c <= ls.numcel3 && c <= nlimit; ++c)
        for (int32_t k = 1; k <= ncel2(c); ++k) ls.nlist_cel(++n) = ls.natcel_ato(k, c);
    }
  } else {
    std::vector<int32_t> pts, member, cell, mk;
    points_of(st, grp, nflag, nlevel, pts, member);
    cells_of(g, x, pts, cell, &mk);
    // The cells were found in parallel, but rows are handed out serially, so each column keeps the
    // order of the points. mcel goes by particle number, while the table holds the member, in mode
    // 2 the group number.
    for (size_t k = 0; k < pts.size(); ++k) {
      const int32_t i = pts[k];
      for (int a = 0; a < 3; ++a) st.mcel(3 * i - 2 + a) = mk[3 * k + static_cast<size_t>(a)];
      ls.natcel_ato(++ncel1(cell[k]), cell[k]) = member[k];
    }
  }
}

void procel(int32_t nv, int32_t& ns1, Array<int32_t>& nvc) {
  if (nv < 0) return;
  for (int32_t ix = -nv; ix <= nv; ++ix)
    for (int32_t iy = -nv; iy <= nv; ++iy)
      for (int32_t iz = -nv; iz <= nv; ++iz) {
        // Triples are appended after the ns1 already there, with (0, 0, 0) in its natural place:
        // nv = 1 adds 27, of which it is the 14th.
        ++ns1;
        nvc(3 * ns1 - 2) = ix;
        nvc(3 * ns1 - 1) = iy;
        nvc(3 * ns1) = iz;
      }
}

}  // namespace quendar
