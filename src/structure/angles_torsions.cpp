// Bending angles and proper torsions derived from the bond list.
#include <algorithm>

#include "base/errors.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {

namespace {

// The atom of bond j that is not `a`.
inline int32_t far_atom(const Array<int32_t, 2>& mbond, int32_t j, int32_t a) {
  return mbond(1, j) == a ? mbond(2, j) : mbond(1, j);
}

// A dummy atom's type name starts with an upper-case X; no torsion contains one.
inline bool dummy(const std::string& type) { return !type.empty() && type[0] == 'X'; }

}  // namespace

void torsion_capacity(int32_t col) {
  auto& s = partage;
  if (s.mtor.allocated() && col <= s.mtor.ubound(2)) return;
  const int32_t old = s.mtor.allocated() ? static_cast<int32_t>(s.mtor.ubound(2)) : -1;
  const int32_t cap = std::max(col, std::max(2 * old, 16));
  Array<int32_t, 2> grown(Range(1, 4), Range(0, cap));
  for (int32_t k = 0; k <= old; ++k)
    for (int r = 1; r <= 4; ++r) grown(r, k) = s.mtor(r, k);
  s.mtor = std::move(grown);
  s.maxtor = cap;
}

void defang() {
  auto& s = partage;
  const auto& mb = s.mbond;
  const auto& ls = s.list_stretch;
  const int32_t nb = s.nbond;

  int32_t count = 0;
  for (int32_t i = 1; i <= nb; ++i) {
    for (int32_t a : {mb(1, i), mb(2, i)})
      for (int32_t l = 1; l <= ls(0, a); ++l)
        if (ls(l, a) > i) ++count;
  }
  s.maxang = count + (s.calch ? 100 : 0);
  s.nang = 0;
  s.mangle.allocate(Range(1, 3), Range(0, s.maxang));

  for (int32_t i = 1; i <= nb; ++i) {
    const int32_t p = mb(1, i), q = mb(2, i);
    for (int32_t l = 1; l <= ls(0, p); ++l) {
      const int32_t j = ls(l, p);
      if (j <= i) continue;
      ++s.nang;
      s.mangle(1, s.nang) = q;
      s.mangle(2, s.nang) = p;
      s.mangle(3, s.nang) = far_atom(mb, j, p);
    }
    for (int32_t l = 1; l <= ls(0, q); ++l) {
      const int32_t j = ls(l, q);
      if (j <= i) continue;
      ++s.nang;
      s.mangle(1, s.nang) = p;
      s.mangle(2, s.nang) = q;
      s.mangle(3, s.nang) = far_atom(mb, j, q);
    }
  }

  s.list_bending.allocate(Range(0, 20), Range(1, std::max(s.nato, 1)));
  auto& lb = s.list_bending;
  for (int32_t k = 1; k <= s.nang; ++k) {
    const int32_t a[3] = {s.mangle(1, k), s.mangle(2, k), s.mangle(3, k)};
    for (int r = 0; r < 3; ++r)
      if (lb(0, a[r]) + 1 > 20)
        fatal("(//,' Error in defang: nmax_angle too small, must stop ',(3i9,1x),//)",
              s.neq2(a[0]), s.neq2(a[1]), s.neq2(a[2]));
    for (int r = 0; r < 3; ++r) {
      const int32_t n = ++lb(0, a[r]);
      lb(n, a[r]) = k;
    }
  }
}

void deftor() {
  auto& s = partage;
  for (int r = 1; r <= 4; ++r) s.ntor(r) = 0;
  if (s.mtor.allocated()) s.mtor.fill(0);
  if (s.call_water || s.nbond == 0) return;

  const auto& mb = s.mbond;
  const auto& ls = s.list_stretch;
  int32_t nt = 0;
  for (int32_t i = 1; i <= s.nbond; ++i) {
    const int32_t b = mb(1, i), c = mb(2, i);
    for (int32_t l = 1; l <= ls(0, b); ++l) {
      const int32_t j = ls(l, b);
      if (j == i || dummy(s.chtype(mb(1, j))) || dummy(s.chtype(mb(2, j)))) continue;
      const int32_t a = far_atom(mb, j, b);
      for (int32_t m = 1; m <= ls(0, c); ++m) {
        const int32_t k = ls(m, c);
        if (k == i || dummy(s.chtype(mb(1, k))) || dummy(s.chtype(mb(2, k)))) continue;
        const int32_t d = far_atom(mb, k, c);
        if (a == d) continue;
        torsion_capacity(++nt);
        s.mtor(1, nt) = a;
        s.mtor(2, nt) = b;
        s.mtor(3, nt) = c;
        s.mtor(4, nt) = d;
      }
    }
  }
  s.ntor(1) = nt;

  s.list_torsion_0.allocate(Range(0, 50), Range(1, std::max(s.nato, 1)));
  auto& lt = s.list_torsion_0;
  for (int32_t t = 1; t <= nt; ++t) {
    for (int r = 1; r <= 4; ++r)
      if (lt(0, s.mtor(r, t)) + 1 > 50)
        fatal("(//,' error deftor : nmax_tor_',i1,' too small, must stop ',//)", 0);
    for (int r = 1; r <= 4; ++r) {
      const int32_t a = s.mtor(r, t);
      const int32_t n = ++lt(0, a);
      lt(n, a) = t;
    }
  }
}

}  // namespace quendar
