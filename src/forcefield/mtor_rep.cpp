/*
 * Selects the torsions that stand for distinct 1-4 pairs and stores their numbers for the energy
 * code. One flag per torsion starts set and is cleared for repeated end pairs, for pairs `keep`
 * refuses and for excluded pairs. build_mtor_rep copies the surviving numbers into the shared
 * state.
 */
#include "forcefield/mtor_rep.hpp"

#include <vector>


namespace quendar {

namespace {

// Looks in the list of atom a alone, so the caller asks in both directions. Without lists nothing
// is excluded.
bool excluded(const Topology& top, int32_t a, int32_t d) {
  if (!top.naexcv.allocated() || !top.nmexcv.allocated()) return false;
  for (int32_t k = 1; k <= top.nmexcv(a); ++k)
    if (top.naexcv(k, a) == d) return true;
  return false;
}

}  // namespace

std::vector<int32_t> distinct_14_torsions(const ConnectivityState& con, const Topology& top,
                                          const std::function<bool(int32_t)>& keep) {
  const int32_t nt = top.ntor(1);
  std::vector<char> ftor(static_cast<size_t>(nt > 0 ? nt : 0) + 1, 1);
  const bool lists = top.list_torsion_0.allocated();
  for (int32_t k = 1; k <= nt; ++k) {
    const int32_t a = con.mtor(1, k), d = con.mtor(4, k);
    // The same end pair through another torsion: listed only at its first torsion.
    auto clear_later = [&](int32_t atom) {
      // Element 0 holds the length of the atom's list. Torsions up to k are skipped, so the first
      // one of a pair keeps its flag.
      for (int32_t l2 = 1; l2 <= top.list_torsion_0(0, atom); ++l2) {
        const int32_t l = top.list_torsion_0(l2, atom);
        if (l <= k || l > nt) continue;
        const int32_t la = con.mtor(1, l), ld = con.mtor(4, l);
        if ((la == a && ld == d) || (la == d && ld == a)) ftor[static_cast<size_t>(l)] = 0;
      }
    };
    if (lists) {
      clear_later(a);
      clear_later(d);
    } else {
      for (int32_t l = k + 1; l <= nt; ++l) {
        const int32_t la = con.mtor(1, l), ld = con.mtor(4, l);
        if ((la == a && ld == d) || (la == d && ld == a)) ftor[static_cast<size_t>(l)] = 0;
      }
    }
    // Later duplicates are cleared before this test, so a pair refused at its first torsion does
    // not come back. With ends 5-9 in torsion 3 and 9-5 in torsion 7, only torsion 3 is tested.
    if (!ftor[static_cast<size_t>(k)]) continue;
    if (keep && !keep(k)) {
      ftor[static_cast<size_t>(k)] = 0;
      continue;
    }
    if (excluded(top, a, d) || excluded(top, d, a)) ftor[static_cast<size_t>(k)] = 0;
  }
  std::vector<int32_t> out;
  for (int32_t k = 1; k <= nt; ++k)
    if (ftor[static_cast<size_t>(k)]) out.push_back(k);
  return out;
}

void build_mtor_rep(EnergyState& en, RunState& run, const ConnectivityState& con,
                    const Topology& top, const std::function<bool(int32_t)>& keep) {
  const std::vector<int32_t> t = distinct_14_torsions(con, top, keep);
  const int32_t n = static_cast<int32_t>(t.size());
  run.ntor_rep = n;
  // Drops the previous list, so the selection can be rebuilt with another length.
  en.mtor_rep.deallocate();
  en.mtor_rep.allocate(Range(n));
  for (int32_t m = 1; m <= n; ++m) en.mtor_rep(m) = t[static_cast<size_t>(m - 1)];
}

}  // namespace quendar
