// Compaction of the processing order natvdw, read as four segments: own atoms
// (..dom_nato), other atoms held (..nato), own centres (..dom_natc), other centres
// (..natc). Each position's image code moves with it.
#include "lists/order_compaction.hpp"

#include <vector>

namespace quendar {

void reordre_mpi(StructureState& st, ForceFieldState& ff, ListState& ls, GlobalVars& dom) {
  int32_t* bounds[4] = {&dom.dom_nato, &st.nato, &dom.dom_natc, &st.natc};
  const int32_t old_end[4] = {dom.dom_nato, st.nato, dom.dom_natc, st.natc};
  std::vector<int32_t> keep_p, keep_r;
  keep_p.reserve(static_cast<size_t>(st.natc));
  keep_r.reserve(static_cast<size_t>(st.natc));
  int32_t from = 1;
  auto dropped = [&](int32_t n) { return ls.cfind_pp.allocated() && n <= ls.cfind_pp.ubound() && ls.cfind_pp(n); };
  for (int k = 0; k < 4; ++k) {
    for (int32_t n = from; n <= old_end[k]; ++n) {
      if (dropped(n)) continue;
      keep_p.push_back(st.natvdw(n));
      keep_r.push_back(st.pnrep(n));
    }
    *bounds[k] = static_cast<int32_t>(keep_p.size());
    from = old_end[k] + 1;
  }
  for (size_t m = 0; m < keep_p.size(); ++m) {
    st.natvdw(static_cast<int64_t>(m) + 1) = keep_p[m];
    st.pnrep(static_cast<int64_t>(m) + 1) = static_cast<int8_t>(keep_r[m]);
  }

  // Atom slots: the own polarizable atoms first, then the other ones held.
  const int32_t old_nagroua = ff.nagroua, old_dom2 = dom.dom_nagrou2, old_nagrou2 = ls.nagrou2;
  std::vector<int32_t> old_slots(st.natpol.begin(), st.natpol.end());
  const int64_t lb = st.natpol.lbound();
  auto old_natpol = [&](int32_t k) { return old_slots[static_cast<size_t>(k - lb)]; };
  int32_t k = 0;
  for (int32_t n = 1; n <= dom.dom_nato; ++n) {
    const int32_t i = st.natvdw(n);
    if (!st.npera(i)) continue;
    st.natpol(++k) = i;
    st.natpol_inv(i) = k;
  }
  ff.dom_nagroua = k;
  for (int32_t n = dom.dom_nato + 1; n <= st.nato; ++n) {
    const int32_t i = st.natvdw(n);
    if (st.npera(i)) st.natpol(++k) = i;
  }
  ff.nagroua = k;
  // Pseudo-particle slots follow: the own ones, then the others.
  for (int32_t s = old_nagroua + 1; s <= old_dom2; ++s) {
    const int32_t g = old_natpol(s);
    st.natpol(++k) = g;
    st.natpol_inv(g) = k;
  }
  dom.dom_nagrou1 = dom.dom_nagrou2 = k;
  for (int32_t s = old_dom2 + 1; s <= old_nagrou2; ++s) st.natpol(++k) = old_natpol(s);
  ls.nagrou1 = ls.nagrou2 = k;
  ls.cfind_pp.deallocate();
}

}  // namespace quendar
