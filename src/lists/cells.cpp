#include "lists/cells.hpp"

#include <algorithm>
#include <vector>

#include "base/parallel.hpp"

namespace quendar {

namespace {

struct Grid {
  int32_t tx, ty, tz, p, z, total;
  float d1, d2, d3, hx, hy, hz;
  int32_t cell(const Array<float>& x, int32_t i, int32_t* m) const {
    const float* xi = x.base() + 3 * i - 2;
    m[0] = cell_coord(xi[0], hx, d1, tx);
    m[1] = cell_coord(xi[1], hy, d2, ty);
    m[2] = cell_coord(xi[2], hz, d3, tz);
    return m[0] * p + m[1] * z + m[2];
  }
};

// Grid and box of a mode (0, 2: atom grid; 1: level-0 grid; 3: grid of nlevel).
Grid grid_of(const StructureState& st, const ListState& ls, int32_t nflag, int32_t nlevel) {
  Grid g{};
  double ex = st.dlx, ey = st.dly, ez = st.dlz;
  if (nflag == 0 || nflag == 2) {
    g = {ls.numtest_x, ls.numtest_y, ls.numtest_z, ls.numcel2, ls.numcel, ls.numcel3,
         ls.dicel(1), ls.dicel(2), ls.dicel(3), 0, 0, 0};
  } else {
    const int32_t l = nflag == 1 ? 0 : nlevel;
    if (nflag == 3) {
      ex = st.dbox_level(3 * l - 2);
      ey = st.dbox_level(3 * l - 1);
      ez = st.dbox_level(3 * l);
    }
    g = {ls.numtest_part(1, l), ls.numtest_part(2, l), ls.numtest_part(3, l), ls.numcel2_part(l),
         ls.numcel_part(3, l), ls.numcel3_part(l), ls.dicel_part(1, l), ls.dicel_part(2, l),
         ls.dicel_part(3, l), 0, 0, 0};
  }
  g.hx = static_cast<float>(ex / 2.0);
  g.hy = static_cast<float>(ey / 2.0);
  g.hz = static_cast<float>(ez / 2.0);
  return g;
}

// Points of a mode as a list of particle numbers (for mode 2: heavy atoms of the groups).
void points_of(const StructureState& st, const GroupState& grp, int32_t nflag,
               int32_t nlevel, std::vector<int32_t>& pts, std::vector<int32_t>& member) {
  pts.clear();
  member.clear();
  if (nflag == 0 || nflag == 1) {
    for (int32_t i = 1; i <= st.natc; ++i) pts.push_back(i), member.push_back(i);
  } else if (nflag == 2) {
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

}  // namespace

void celsize(const StructureState& st, const GroupState& grp, ListState& ls,
             int32_t nflag, int32_t nlevel, const Array<float>& x) {
  if (nflag < 0 || nflag > 3) return;
  const Grid g = grid_of(st, ls, nflag, nlevel);
  std::vector<int32_t> pts, member;
  points_of(st, grp, nflag, nlevel, pts, member);
  std::vector<int32_t> ntemp(static_cast<size_t>(g.total) + 1, 0);
  int32_t m[3];
  for (int32_t i : pts) ++ntemp[static_cast<size_t>(g.cell(x, i, m))];
  const int32_t cap = *std::max_element(ntemp.begin(), ntemp.end()) + 1;
  if (nflag == 0 || nflag == 2) ls.ncmax = cap;
  else ls.ncmax_part = cap;
}

void defcel(StructureState& st, const GroupState& grp, ListState& ls,
            int32_t nflag, int32_t nlevel, int32_t nlimit, Array<int32_t>& ncel1,
            Array<int32_t>& ncel2, const Array<float>& x) {
  if (nlimit >= 0) {
    for (int32_t c = 0; c <= nlimit; ++c) ncel1(c) = ncel2(c) = 0;
  }
  if (nflag < 0 || nflag > 3) return;
  const Grid g = grid_of(st, ls, nflag, nlevel);
  int32_t m[3];
  auto put = [&](int32_t i, int32_t mem, bool store_mcel) {
    const int32_t c = g.cell(x, i, m);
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
    for (int32_t c = 0; c <= nlimit; ++c) ncel2(c) = ncel1(c);
    for (int32_t i = st.nato + 1; i <= st.natc; ++i) put(i, i, true);
    if (nflag == 0) {
      ls.nlist_cel.allocate(Range(std::max(st.natc, 1)));
      int32_t n = 0;
      for (int32_t c = 0; c <= ls.numcel3 && c <= nlimit; ++c)
        for (int32_t k = 1; k <= ncel2(c); ++k) ls.nlist_cel(++n) = ls.natcel_ato(k, c);
    }
  } else {
    std::vector<int32_t> pts, member;
    points_of(st, grp, nflag, nlevel, pts, member);
    for (size_t k = 0; k < pts.size(); ++k) put(pts[k], member[k], true);
  }
}

void procel(int32_t nv, int32_t& ns1, Array<int32_t>& nvc) {
  if (nv < 0) return;
  for (int32_t ix = -nv; ix <= nv; ++ix)
    for (int32_t iy = -nv; iy <= nv; ++iy)
      for (int32_t iz = -nv; iz <= nv; ++iz) {
        ++ns1;
        nvc(3 * ns1 - 2) = ix;
        nvc(3 * ns1 - 1) = iy;
        nvc(3 * ns1) = iz;
      }
}

}  // namespace quendar
