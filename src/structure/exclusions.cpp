// Exclusion lists: per atom the partners left out of the non-bonded pair sums.
// The van der Waals list holds the distinct 1-2 and 1-3 partners, the
// polarizable-pair list those of them that are polarizable, and the electrostatic
// list of a polarizable atom the charged atoms whose field it does not feel: itself
// and the atoms of its hydrogen-bonding and special chemical groups.
#include <algorithm>
#include <array>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

using Index = std::vector<std::vector<int32_t>>;

inline int32_t slot(const GroupState& grp, int32_t g, int s) { return grp.molh(8 * g - 8 + s); }

// Per-thread working storage of the candidate sequence.
struct Work {
  const GroupState& grp;
  std::vector<char> held;   // 0..nato
  std::vector<int32_t> c;   // candidates, in order
  void add(int32_t g, int r, int e) {
    for (int k = r; k <= e; ++k) {
      const int32_t a = slot(grp, g, k);
      c.push_back(a);
      held[static_cast<size_t>(a)] = 0;
    }
  }
  void hold(int32_t g) {
    for (int k = 1; k <= 8; ++k) held[static_cast<size_t>(slot(grp, g, k))] = 1;
  }
};

// Group sets of cationic-nitrogen groups that share a guanidinium-type carbon (up
// to three) or an imidazolium-type ring (two).
struct GroupSets {
  std::vector<std::vector<int32_t>> gua, his;
  std::vector<int32_t> first_gua, first_his;  // per atom: first set holding it in slots 1..4 (+1)
};

GroupSets group_sets(const StructureArrays& arr, const SpecialTypes& sp, const GroupState& grp, int32_t nato) {
  GroupSets gs;
  const int32_t n0 = grp.nch3i, n1 = grp.nch3f;
  gs.first_gua.assign(static_cast<size_t>(nato) + 1, 0);
  gs.first_his.assign(static_cast<size_t>(nato) + 1, 0);
  if (n1 < n0) return gs;
  auto valid = [&](int32_t a) { return a >= 1 && a <= nato; };

  // Guanidinium-type: the groups sharing a slot-4 carbon, in group order, by threes.
  std::vector<int32_t> open(static_cast<size_t>(nato) + 1, -1);
  for (int32_t k = n0; k <= n1; ++k) {
    const int32_t c = slot(grp, k, 4);
    if (!valid(c) || arr.ntype(c) != sp.ntype_cgua) continue;
    int32_t& o = open[static_cast<size_t>(c)];
    if (o >= 0 && gs.gua[static_cast<size_t>(o)].size() < 3) {
      gs.gua[static_cast<size_t>(o)].push_back(k);
    } else {
      o = static_cast<int32_t>(gs.gua.size());
      gs.gua.push_back({k});
    }
  }

  // Imidazolium-type: the partner of k is the first later group whose slot-2 atom,
  // or its ring atom, is k's carbon or k's ring atom; partners are found through an
  // index of the groups by those two atoms.
  Index by_atom(static_cast<size_t>(nato) + 1);
  std::vector<char> paired(static_cast<size_t>(n1 - n0 + 1), 0);
  for (int32_t k = n0; k <= n1; ++k) {
    const int32_t b1 = slot(grp, k, 2);
    const int32_t s3 = slot(grp, k, 3);
    const int32_t b2 = valid(s3) && arr.chtype(s3) == "CPH1" ? slot(grp, k, 4) : s3;
    if (valid(b1)) by_atom[static_cast<size_t>(b1)].push_back(k);
    if (valid(b2) && b2 != b1) by_atom[static_cast<size_t>(b2)].push_back(k);
  }
  for (int32_t k = n0; k <= n1; ++k) {
    const int32_t c = slot(grp, k, 4);
    if (paired[static_cast<size_t>(k - n0)] || !valid(c) || arr.ntype(c) != sp.ntype_cimid) continue;
    const int32_t s3 = slot(grp, k, 3);
    const int32_t a = valid(s3) && arr.chtype(s3) == "CPH1" ? c : s3;
    int32_t best = 0;
    for (int32_t atom : {c, a}) {
      if (!valid(atom)) continue;
      const auto& l = by_atom[static_cast<size_t>(atom)];
      const auto it = std::upper_bound(l.begin(), l.end(), k);
      if (it != l.end() && (best == 0 || *it < best)) best = *it;
    }
    gs.his.push_back({k});
    if (best != 0) {
      gs.his.back().push_back(best);
      paired[static_cast<size_t>(best - n0)] = 1;
    }
  }

  auto mark = [&](const std::vector<std::vector<int32_t>>& sets, std::vector<int32_t>& first) {
    for (size_t m = 0; m < sets.size(); ++m)
      for (int32_t g : sets[m])
        for (int r = 1; r <= 4; ++r) {
          const int32_t a = slot(grp, g, r);
          if (valid(a) && first[static_cast<size_t>(a)] == 0)
            first[static_cast<size_t>(a)] = static_cast<int32_t>(m) + 1;
        }
  };
  mark(gs.gua, gs.first_gua);
  mark(gs.his, gs.first_his);
  return gs;
}

// Index of the groups g0..g1 by the atoms of slots r..e (up to the first empty slot
// when `stop` is set), each group once per atom, in group order.
Index groups_by_atom(const GroupState& grp, int32_t nato, int32_t g0, int32_t g1, int r, int e, bool stop) {
  Index idx(static_cast<size_t>(nato) + 1);
  for (int32_t g = g0; g <= g1; ++g)
    for (int k = r; k <= e; ++k) {
      const int32_t a = slot(grp, g, k);
      if (a == 0 && stop) break;
      if (a < 1 || a > nato) continue;
      auto& l = idx[static_cast<size_t>(a)];
      if (l.empty() || l.back() != g) l.push_back(g);
    }
  return idx;
}

}  // namespace

void nbat(const EnergyOptions&, const StructureCounts& cnt, const StructureArrays& arr,
          const ConnectivityState& con, const SpecialTypes& sp, const SiteCounts& sc, const GroupState& grp,
          Topology& top, const Array<double>&) {
  const int32_t nato = cnt.nato, natc = std::max(cnt.natc, cnt.nato);
  const int32_t maxexc = cnt.maxexc;

  // Lists not yet sized for this structure are sized here.
  const int32_t ncol = std::max(natc, 1);
  for (auto* l : {&top.naexcv, &top.naexca, &top.naexce, &top.naexce_abs})
    if (!l->allocated() || l->ubound(2) < ncol || l->ubound(1) != maxexc)
      l->allocate(Range(0, maxexc), Range(1, ncol));
  for (auto* c : {&top.nmexcv, &top.nmexca, &top.nmexce})
    if (!c->allocated() || c->ubound(1) < ncol) c->allocate(Range(1, ncol));

  // 1. Charged-site numbers, cleared lists, water lists.
  top.neq_e.allocate(Range(0, nato));
  for (int32_t k = 1; k <= sc.nnate; ++k) {
    const int32_t a = arr.natet(k);
    if (a >= 1 && a <= nato) top.neq_e(a) = k;
  }
  const int64_t rows = maxexc + 1;
  int32_t* v = top.naexcv.data();
  int32_t* pa = top.naexca.data();
  int32_t* e = top.naexce.data();
  int32_t* ea = top.naexce_abs.data();
  int32_t* nv = top.nmexcv.data() - 1;
  int32_t* na = top.nmexca.data() - 1;
  int32_t* ne = top.nmexce.data() - 1;
  const int32_t* neq_e = top.neq_e.data();
  // Group slots may name extra centres beyond the atoms; they carry no site number.
  const int32_t ne_hi = static_cast<int32_t>(top.neq_e.ubound());
  auto site = [&](int32_t a) { return a >= 0 && a <= ne_hi ? neq_e[a] : 0; };
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= nato; ++i) {
    const int64_t o = (i - 1) * rows;
    std::fill(v + o, v + o + rows, 0);
    std::fill(pa + o, pa + o + rows, 0);
    std::fill(e + o, e + o + rows, 0);
    std::fill(ea + o, ea + o + rows, 0);
    nv[i] = na[i] = ne[i] = 0;
  }
  for (int32_t i = nato + 1; i <= natc; ++i) nv[i] = na[i] = ne[i] = 0;

  auto pol = [&](int32_t a) { return a >= 1 && arr.npera(a) != 0; };
  auto too_many = [&](int32_t i) {
    fatal("(//,' Error nbat : more than ',i0,' exclusions for atom ',i9,', must stop ',//)",
          maxexc, arr.neq2(i));
  };
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
    if (grp.molh_alc.allocated() && grp.molh_alc(g) == -1) continue;
    const int32_t w[3] = {slot(grp, g, 1), slot(grp, g, 2), slot(grp, g, 3)};
    for (int self = 0; self < 3; ++self) {
      const int32_t i = w[self];
      const int32_t others[2] = {w[self == 0 ? 1 : 0], w[self == 2 ? 1 : 2]};
      if (maxexc < 3) too_many(i);
      const int64_t o = (i - 1) * rows;
      int32_t n = 0;
      for (int32_t a : {i, others[0], others[1]})
        if (site(a) != 0) {
          ++n;
          e[o + n] = site(a);
          ea[o + n] = a;
        }
      ne[i] = n;
      v[o + 1] = others[0];
      v[o + 2] = others[1];
      nv[i] = 2;
      n = 0;
      if (pol(i))
        for (int32_t a : others)
          if (pol(a)) pa[o + (++n)] = a;
      na[i] = n;
    }
  }

  // 2. A pure-water structure needs nothing more.
  if (con.call_water) return;

  // 3. Group sets and the indexes that replace scans of whole group ranges.
  const GroupSets gs = group_sets(arr, sp, grp, nato);
  const Index alc_or_pyr = [&] {
    Index a = groups_by_atom(grp, nato, grp.nalci, grp.nalcf, 1, 8, false);
    const Index p = groups_by_atom(grp, nato, grp.npi, grp.npf, 1, 8, false);
    for (size_t k = 0; k < a.size(); ++k) a[k].insert(a[k].end(), p[k].begin(), p[k].end());
    return a;
  }();
  const Index carbonyl = groups_by_atom(grp, nato, grp.noi, grp.nof, 1, 8, true);
  const Index coo_by_c = groups_by_atom(grp, nato, grp.nooi, grp.noof, 4, 4, false);
  const Index alc_by_c = groups_by_atom(grp, nato, grp.nalci, grp.nalcf, 3, 3, false);
  const Index nh4_by_atom = groups_by_atom(grp, nato, grp.nh4i, grp.nh4f, 1, 5, false);
  std::vector<char> special(static_cast<size_t>(natc) + 1, 0);
  for (int32_t g = grp.nlh_si; g <= grp.nlh_sf; ++g) {
    const int32_t a = slot(grp, g, 1);
    if (a >= 0 && a <= natc) special[static_cast<size_t>(a)] = 1;
  }
  // Group numbers follow their ranges in table order; alcohol groups precede pyridine ones.
  const bool lh = grp.list_lh_gs.allocated();
  const int64_t lh_hi = lh ? grp.list_lh_gs.ubound(2) : 0;
  auto ngroups = [&](int32_t a) { return lh && a >= 1 && a <= lh_hi ? grp.list_lh_gs(0, a) : 0; };
  auto group = [&](int32_t a, int32_t k) { return grp.list_lh_gs(k, a); };
  auto holds = [&](int32_t g, int32_t a, int upto) {
    for (int k = 1; k <= upto; ++k)
      if (slot(grp, g, k) == a) return true;
    return false;
  };

  int32_t max_bonds = 0, max_angles = 0;
  for (int32_t i = 1; i <= nato; ++i) {
    max_bonds = std::max(max_bonds, con.list_stretch(0, i));
    max_angles = std::max(max_angles, top.list_bending(0, i));
  }

  // 4. Per-atom lists: each iteration writes only column i.
  int32_t overflow = 0;
#pragma omp parallel num_threads(team())
  {
    Work w{grp, {}, {}};
    w.held.assign(static_cast<size_t>(natc) + 1, 0);
    w.c.reserve(static_cast<size_t>(8 * (2 * max_bonds + 3 * max_angles)));
    std::vector<int32_t> mine;
#pragma omp for schedule(guided, 1)
    for (int32_t i = 1; i <= nato; ++i) {
      const int32_t ti = arr.ntype(i);
      if (ti == sp.ntype_owat || ti == sp.ntype_hwat) continue;
      const int64_t o = (i - 1) * rows;
      bool full = false;
      w.c.clear();
      if (pol(i)) {
        // E1: own groups; neighbouring groups that do not contain i are held.
        mine.clear();
        for (int32_t k = 1; k <= ngroups(i); ++k) mine.push_back(group(i, k));
        for (int32_t g : mine) {
          w.add(g, 1, 8);
          for (int r = 1; r <= 8; ++r) {
            const int32_t a = slot(grp, g, r);
            if (a == 0) break;
            if (a == i) continue;
            for (int32_t k = 1; k <= ngroups(a); ++k) {
              const int32_t g2 = group(a, k);
              if (g2 != g && !holds(g2, i, 8)) w.hold(g2);
            }
          }
        }
        // E2: alcohol and pyridine-type groups reached by an all-aromatic torsion
        // that starts or ends at i.
        if (ti == sp.ntype_cphen) {
          std::vector<int32_t> found;
          for (int32_t l = 1; l <= top.list_torsion_0(0, i); ++l) {
            const int32_t t = top.list_torsion_0(l, i);
            if (con.mtor(1, t) != i && con.mtor(4, t) != i) continue;
            bool all = true;
            for (int r = 1; r <= 4 && all; ++r) all = arr.ntype(con.mtor(r, t)) == sp.ntype_cphen;
            if (!all) continue;
            for (int r = 1; r <= 4; ++r) {
              const auto& l2 = alc_or_pyr[static_cast<size_t>(con.mtor(r, t))];
              found.insert(found.end(), l2.begin(), l2.end());
            }
          }
          // Alcohol groups in order, then pyridine-type groups in order.
          auto rank = [&](int32_t g) {
            const bool isalc = g >= grp.nalci && g <= grp.nalcf;
            return std::pair<int, int32_t>(isalc ? 0 : 1, g);
          };
          std::sort(found.begin(), found.end(), [&](int32_t a, int32_t b) { return rank(a) < rank(b); });
          found.erase(std::unique(found.begin(), found.end()), found.end());
          for (int32_t g : found) w.add(g, 1, 8);
        }
        // E3: at most one group set, a guanidinium-type one first.
        if (gs.first_gua[static_cast<size_t>(i)] != 0) {
          for (int32_t g : gs.gua[static_cast<size_t>(gs.first_gua[static_cast<size_t>(i)] - 1)]) w.add(g, 1, 4);
        } else if (gs.first_his[static_cast<size_t>(i)] != 0) {
          for (int32_t g : gs.his[static_cast<size_t>(gs.first_his[static_cast<size_t>(i)] - 1)]) w.add(g, 1, 4);
        }
        // E4: pyridine-type groups, and the groups of backbone atoms of ammonium
        // and oxo-anion groups.
        for (int32_t g : mine) {
          if (g >= grp.npi && g <= grp.npf) {
            w.add(g, 1, 6);
          } else if ((g >= grp.nh4i && g <= grp.nh4f) || (g >= grp.nooi && g <= grp.noof)) {
            for (int r = 1; r <= 8; ++r) {
              const int32_t a = slot(grp, g, r);
              if (a == 0) break;
              if (arr.ntype(a) != sp.ntype_cback) continue;
              for (int32_t k = 1; k <= ngroups(a); ++k)
                if (group(a, k) != g) w.add(group(a, k), 1, 8);
            }
          }
        }
        // E5: carbonyl-type groups sharing an atom with the first carbonyl group of i.
        if (ti != sp.ntype_nnitro && ti != sp.ntype_onitro) {
          int32_t g0 = 0;
          for (int32_t g : mine)
            if (g >= grp.noi && g <= grp.nof && holds(g, i, 8)) {
              g0 = g;
              break;
            }
          if (g0 != 0) {
            std::vector<int32_t> found;
            for (int r = 1; r <= 8; ++r) {
              const int32_t a = slot(grp, g0, r);
              if (a < 1) continue;
              for (int32_t g2 : carbonyl[static_cast<size_t>(a)])
                if (g2 >= g0) found.push_back(g2);
            }
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            for (int32_t g2 : found) w.add(g2, 1, 8);
          }
        }
        // E6, E7: ammonium next to carboxylate or alcohol carbons, and back.
        const bool nh4 = ti == sp.ntype_nnh4;
        const bool acid = ti == sp.ntype_ccoo || ti == sp.ntype_ohol;
        if (nh4 || acid)
          for (int32_t l = 1; l <= con.list_stretch(0, i); ++l) {
            const int32_t j = con.list_stretch(l, i);
            const int32_t b = con.mbond(1, j) == i ? con.mbond(2, j) : con.mbond(1, j);
            if (arr.matom(b) != 6) continue;
            if (nh4) {
              for (int32_t g : coo_by_c[static_cast<size_t>(b)]) w.add(g, 1, 8);
              for (int32_t g : alc_by_c[static_cast<size_t>(b)]) w.add(g, 1, 8);
            }
            if (acid)
              for (int32_t g : nh4_by_atom[static_cast<size_t>(b)]) w.add(g, 1, 8);
          }
        // E8: the first atom of every special group is released.
        for (int32_t a : w.c)
          if (special[static_cast<size_t>(a)]) w.held[static_cast<size_t>(a)] = 0;

        w.held[0] = 1;
        int32_t n = 0;
        if (site(i) != 0) {
          w.held[static_cast<size_t>(i)] = 1;
          n = 1;
          e[o + 1] = site(i);
          ea[o + 1] = i;
        }
        for (int32_t a : w.c) {
          if (!w.held[static_cast<size_t>(a)] && site(a) != 0) {
            if (n == maxexc) {
              full = true;
              break;
            }
            ++n;
            e[o + n] = site(a);
            ea[o + n] = a;
          }
          w.held[static_cast<size_t>(a)] = 1;
        }
        ne[i] = n;
      } else {
        ne[i] = 0;
      }

      // 1-2 and 1-3 partners, distinct, in order of first appearance.
      w.c.clear();
      for (int32_t l = 1; l <= top.list_bending(0, i); ++l) {
        const int32_t k = top.list_bending(l, i);
        for (int r = 1; r <= 3; ++r) w.c.push_back(top.mangle(r, k));
      }
      for (int32_t l = 1; l <= con.list_stretch(0, i); ++l) {
        const int32_t k = con.list_stretch(l, i);
        w.c.push_back(con.mbond(1, k));
        w.c.push_back(con.mbond(2, k));
      }
      for (int32_t a : w.c) w.held[static_cast<size_t>(a)] = 0;
      w.held[0] = 1;
      w.held[static_cast<size_t>(i)] = 1;
      int32_t n = 0, m = 0;
      const bool pi = pol(i);
      for (int32_t a : w.c) {
        if (!w.held[static_cast<size_t>(a)]) {
          if (n == maxexc) {
            full = true;
            break;
          }
          v[o + (++n)] = a;
          if (pi && pol(a)) pa[o + (++m)] = a;
        }
        w.held[static_cast<size_t>(a)] = 1;
      }
      nv[i] = n;
      na[i] = m;
      if (full) {
#pragma omp critical(nbat_overflow)
        if (overflow == 0 || i < overflow) overflow = i;
      }
    }
  }
  if (overflow != 0) too_many(overflow);
}

}  // namespace quendar
