// Bending angles and proper torsions derived from the bond list.
#include <algorithm>
#include <vector>

#include "base/errors.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// The atom of bond j that is not `a`.
inline int32_t far_atom(const Array<int32_t, 2>& mbond, int32_t j, int32_t a) {
  // Requires that `a` is an end of bond j; for any other atom the first end would be returned
  // without notice.
  return mbond(1, j) == a ? mbond(2, j) : mbond(1, j);
}

// A dummy atom's type name starts with an upper-case X; no torsion contains one.
inline bool dummy(const std::string& type) { return !type.empty() && type[0] == 'X'; }

}  // namespace

// Makes column col of mtor usable, keeping the columns already filled. Capacity at least doubles,
// so adding torsions one at a time copies rarely: column 1 gives 16 columns, column 17 gives 32
// and column 33 gives 64. Growth replaces the array, so no reference to an element may be held
// across a call.
void torsion_capacity(ConnectivityState& con, int32_t col) {
  if (con.mtor.allocated() && col <= con.mtor.ubound(2)) return;
  const int32_t old = con.mtor.allocated() ? static_cast<int32_t>(con.mtor.ubound(2)) : -1;
  const int32_t cap = std::max(col, std::max(2 * old, 16));
  Array<int32_t, 2> grown(Range(1, 4), Range(0, cap));
  for (int32_t k = 0; k <= old; ++k)
    for (int r = 1; r <= 4; ++r) grown(r, k) = con.mtor(r, k);
  con.mtor = std::move(grown);
  con.maxtor = cap;
}

// Each pair of bonds that share an atom gives one angle with that atom as apex. The pair is taken
// from the bond with the lower number: for bonds 1 = (1,2) and 2 = (1,3), bond 1 yields the angle
// 2-1-3 and bond 2 skips bond 1.
void defang(const AlchemyOptions& aopt, const StructureCounts& cnt, const StructureArrays& arr,
            ConnectivityState& con, Topology& top) {
  const auto& mb = con.mbond;
  const auto& ls = con.list_stretch;
  const int32_t nb = con.nbond;

  // This pass counts with the same condition as the filling loops below, so mangle cannot run out
  // of columns; a change to one must be made in both.
  int32_t count = 0;
  for (int32_t i = 1; i <= nb; ++i) {
    for (int32_t a : {mb(1, i), mb(2, i)})
      for (int32_t l = 1; l <= ls(0, a); ++l)
        if (ls(l, a) > i) ++count;
  }
  con.maxang = count + (aopt.calch ? 100 : 0);
  top.nang = 0;
  top.mangle.allocate(Range(1, 3), Range(0, con.maxang));

  for (int32_t i = 1; i <= nb; ++i) {
    const int32_t p = mb(1, i), q = mb(2, i);
    for (int32_t l = 1; l <= ls(0, p); ++l) {
      const int32_t j = ls(l, p);
      if (j <= i) continue;
      ++top.nang;
      top.mangle(1, top.nang) = q;
      top.mangle(2, top.nang) = p;
      top.mangle(3, top.nang) = far_atom(mb, j, p);
    }
    for (int32_t l = 1; l <= ls(0, q); ++l) {
      const int32_t j = ls(l, q);
      if (j <= i) continue;
      ++top.nang;
      top.mangle(1, top.nang) = p;
      top.mangle(2, top.nang) = q;
      top.mangle(3, top.nang) = far_atom(mb, j, q);
    }
  }

  // Angles of each atom, at most max_angles_atom: the per-atom index list gets as many
  // rows as the most angles one atom has.
  std::vector<int32_t> per_atom(static_cast<size_t>(std::max(cnt.nato, 1)) + 1, 0);
  // The limit is tested before the count is raised, so an atom may have 20 angles and the 21st
  // stops the run. An apex with 7 bonded neighbours already has 7 * 6 / 2 = 21.
  int32_t rows = 0;
  for (int32_t k = 1; k <= top.nang; ++k) {
    const int32_t a[3] = {top.mangle(1, k), top.mangle(2, k), top.mangle(3, k)};
    for (int r = 0; r < 3; ++r)
      if (per_atom[static_cast<size_t>(a[r])] + 1 > max_angles_atom)
        fatal("(//,' Error in defang: nmax_angle too small, must stop ',(3i9,1x),//)",
              arr.neq2(a[0]), arr.neq2(a[1]), arr.neq2(a[2]));
    for (int r = 0; r < 3; ++r) rows = std::max(rows, ++per_atom[static_cast<size_t>(a[r])]);
  }
  top.list_bending.allocate(Range(0, rows), Range(1, std::max(cnt.nato, 1)));
  auto& lb = top.list_bending;
  for (int32_t k = 1; k <= top.nang; ++k)
    for (int32_t r = 1; r <= 3; ++r) {
      // Row 0 serves as the running count and must start at zero. As k rises, the entries of each
      // atom come out in ascending order.
      const int32_t a = top.mangle(r, k);
      const int32_t n = ++lb(0, a);
      lb(n, a) = k;
    }
}

// Takes each bond in turn as the central bond b-c and combines every other bond at b with every
// other bond at c. In a chain 1-2-3-4 only the bond 2-3 has neighbours on both sides, giving the
// single torsion 1-2-3-4. With call_water set or no bonds, the counts are zero and the per-atom
// list is left as it was.
void deftor(const StructureCounts& cnt, const StructureArrays& arr, ConnectivityState& con, Topology& top) {
  for (int r = 1; r <= 4; ++r) top.ntor(r) = 0;
  if (con.mtor.allocated()) con.mtor.fill(0);
  if (con.call_water || con.nbond == 0) return;

  const auto& mb = con.mbond;
  const auto& ls = con.list_stretch;
  int32_t nt = 0;
  for (int32_t i = 1; i <= con.nbond; ++i) {
    const int32_t b = mb(1, i), c = mb(2, i);
    for (int32_t l = 1; l <= ls(0, b); ++l) {
      const int32_t j = ls(l, b);
      if (j == i || dummy(arr.chtype(mb(1, j))) || dummy(arr.chtype(mb(2, j)))) continue;
      const int32_t a = far_atom(mb, j, b);
      for (int32_t m = 1; m <= ls(0, c); ++m) {
        const int32_t k = ls(m, c);
        if (k == i || dummy(arr.chtype(mb(1, k))) || dummy(arr.chtype(mb(2, k)))) continue;
        const int32_t d = far_atom(mb, k, c);
        // In a ring of three both outer atoms are the same one, which defines no torsion.
        if (a == d) continue;
        torsion_capacity(con, ++nt);
        con.mtor(1, nt) = a;
        con.mtor(2, nt) = b;
        con.mtor(3, nt) = c;
        con.mtor(4, nt) = d;
      }
    }
  }
  top.ntor(1) = nt;

  top.list_torsion_0.allocate(Range(0, 50), Range(1, std::max(cnt.nato, 1)));
  auto& lt = top.list_torsion_0;
  for (int32_t t = 1; t <= nt; ++t) {
    // All four atoms are tested before any count is raised. Row 0 holds the count, so 50 torsions
    // per atom fit and the 51st stops the run.
    for (int r = 1; r <= 4; ++r)
      if (lt(0, con.mtor(r, t)) + 1 > 50)
        fatal("(//,' error deftor : nmax_tor_',i1,' too small, must stop ',//)", 0);
    for (int r = 1; r <= 4; ++r) {
      const int32_t a = con.mtor(r, t);
      const int32_t n = ++lt(0, a);
      lt(n, a) = t;
    }
  }
}

}  // namespace quendar
