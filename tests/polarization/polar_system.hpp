// A small polarizable system laid directly into a test's simulation record: atoms
// with charges, polarizabilities and maximum dipoles, exclusions, and brute-force pair
// lists (full charge-field list, half polarization list) with their distance shells.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "energy/plan.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "polarization/dipole_solver.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/polar_gradient.hpp"
#include "state/partage.hpp"

namespace quendar::test {

struct Atom {
  double x, y, z, q, alpha;
  int type;
};

struct System {
  std::vector<Atom> atoms;               // polarizable atoms first
  std::vector<std::array<int, 2>> excl;  // excluded pairs (1-based)
  // Per-atom exclusion lists as the set-up builds them (1-based atom numbers): the
  // charges left out of the field at each atom (itself included) and the
  // polarizable partners left out of the dipole-dipole field. When empty, the pairs
  // of `excl` serve both.
  std::vector<std::vector<int>> field_excl, pol_excl;
  double pmax1 = 1.0, pmax2 = 1.0;       // maximum dipoles of types 1 and 2, e Å
  // Shell radii of rows 1 and 2 (row 1 of the polarization list; row 1 of the
  // charge-field list is the damping radius, as the list builder makes it), Å.
  double r1 = 3.5, r2 = 8.0;
  double rlist = 1e9;  // partners beyond this distance are left out of the lists, Å
};

inline void threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

// Polarizable atoms: those with alpha > 0, which must come first.
inline int npol(const System& s) {
  int n = 0;
  for (const auto& a : s.atoms) n += a.alpha > 0.0;
  return n;
}

inline void load(Partage& p, const System& s) {
  p = Partage{};
  const int n = static_cast<int>(s.atoms.size());
  const int na = npol(s);
  p.nato = p.natc = n;
  p.nagroua = p.nagrou1 = p.nagrou2 = na;
  p.n_vec_length = 4;
  p.length_optimal = static_cast<int32_t>(pad_length(3 * n, 32) + 32);
  p.maxat3 = p.length_optimal;
  const int L = p.length_optimal;
  for (auto* a : {&p.e, &p.e2, &p.esc, &p.p2, &p.p2c, &p.gr1, &p.gr2, &p.prec}) a->allocate(Range(L));
  p.p1.allocate(Range(-4, L));
  p.p1c.allocate(Range(-4, L));
  for (auto* a : {&p.qe, &p.agroup, &p.rvwalc1, &p.rvwalc2}) a->allocate(Range(0, n + 1));
  p.ntype.allocate(Range(0, n + 1));
  p.natpol.allocate(Range(0, n));
  p.natet.allocate(Range(0, n));
  for (int i = 1; i <= n; ++i) {
    const auto& a = s.atoms[i - 1];
    p.qe(i) = a.q;
    p.agroup(i) = a.alpha;
    p.ntype(i) = a.type;
    p.natpol(i) = i;
  }
  p.dmumax(1) = s.pmax1;
  p.dmumax(2) = s.pmax2;
  p.adamp.fill(0.0);
  p.adamp(201) = 0.35;
  p.adamp(202) = 0.25;
  p.adamp(401) = 0.30;
  p.adamp(402) = 0.20;
  p.rdamp = 3.0;
  p.rmind = 2.5;
  p.dlims = 2.0;
  p.rpol3 = 3.0;
  p.rclh = 0.3;
  p.modlong = LongRange::all_pairs;
  p.nitermu = 500;
  p.nconmu = 10;
  p.nconmax = 2;
  p.cmcor = 0.0;
  p.length_block = 100000;
  p.rpol1 = 9.0;
  p.rpol2 = 9.0;
  p.rswap = 2.0;
  // Charged sites in atom order.
  int nc = 0;
  for (int i = 1; i <= n; ++i)
    if (std::abs(p.qe(i)) > 1e-4) p.natet(++nc) = i;
  p.nnate = nc;
  for (auto* a : {&p.xe_full, &p.ye_full, &p.ze_full, &p.qe_full, &p.rvwalc1_full}) a->allocate(Range(nc + 4));
  // Exclusions in both atoms' lists.
  const int mx = 20;
  p.naexca.allocate(Range(0, mx), Range(n));
  p.naexce.allocate(Range(0, mx), Range(n));
  p.naexce_abs.allocate(Range(0, mx), Range(n));
  p.nmexca.allocate(Range(n));
  p.nmexce.allocate(Range(n));
  std::set<std::pair<int, int>> exset;
  for (const auto& e : s.excl) exset.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
  std::vector<int> site_of(n + 1, 0);
  for (int c = 1; c <= nc; ++c) site_of[p.natet(c)] = c;
  const bool lists = !s.field_excl.empty();
  auto in = [](const std::vector<std::vector<int>>& l, int i, int j) {
    return std::find(l[i - 1].begin(), l[i - 1].end(), j) != l[i - 1].end();
  };
  auto field_excluded = [&](int i, int j) {
    return lists ? in(s.field_excl, i, j) : exset.count({std::min(i, j), std::max(i, j)}) > 0;
  };
  auto pol_excluded = [&](int i, int j) {
    return lists ? in(s.pol_excl, i, j) : exset.count({std::min(i, j), std::max(i, j)}) > 0;
  };
  auto field_exc = [&](int i, int j) {
    if (i > na || site_of[j] == 0) return;
    const int k = ++p.nmexce(i);
    p.naexce(k, i) = site_of[j];
    p.naexce_abs(k, i) = j;
  };
  if (lists) {
    for (int i = 1; i <= n; ++i) {
      for (int j : s.field_excl[i - 1]) field_exc(i, j);
      for (int j : s.pol_excl[i - 1])
        if (i <= na && j <= na) p.naexca(++p.nmexca(i), i) = j;
    }
  } else {
    for (const auto& e : s.excl)
      for (int w = 0; w < 2; ++w) {
        const int i = e[w], j = e[1 - w];
        if (i <= na && j <= na) p.naexca(++p.nmexca(i), i) = j;
        field_exc(i, j);
      }
  }
  p.nlimite.allocate(Range(5), Range(n));
  p.nlimita.allocate(Range(5), Range(n));
  p.nlimite_index.allocate(Range(n));
  p.nlimita_index.allocate(Range(n));
  std::vector<int32_t> be, ba;
  auto dist2 = [&](int i, int j) {
    const auto &a = s.atoms[i - 1], &b = s.atoms[j - 1];
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
  };
  // A row of words (partner in the low bits), ordered by distance from its owner.
  auto add_list = [&](int i, std::vector<int32_t> partners, std::vector<int32_t>& list, Array<int32_t, 2>& cnt,
                      Array<int64_t>& idx, double r1) {
    std::stable_sort(partners.begin(), partners.end(),
                     [&](int32_t a, int32_t b) { return dist2(i, pair_partner(a)) < dist2(i, pair_partner(b)); });
    idx(i) = static_cast<int64_t>(list.size()) + 1;
    int c1 = 0, c2 = 0;
    for (int32_t w : partners) {
      const int j = pair_partner(w);
      list.push_back(w);
      c1 += dist2(i, j) < (r1 + p.rclh) * (r1 + p.rclh);
      c2 += dist2(i, j) < (s.r2 + p.rclh) * (s.r2 + p.rclh);
    }
    cnt(1, i) = c1;
    cnt(2, i) = c2;
    cnt(3, i) = cnt(4, i) = static_cast<int32_t>(partners.size());
  };
  // Partners within rlist: from a grid of cells of side rlist (the 27 cells around
  // an atom) when the lists are cut, so that large clusters set up in O(n); every
  // atom when they are not. Candidates are taken in atom order either way.
  const bool cut = s.rlist < 1e8 && n > 0;
  double lo[3] = {0.0, 0.0, 0.0};
  int dim[3] = {1, 1, 1};
  std::vector<std::vector<int>> bins;
  auto bin_of = [&](int i, int d) {
    const double c[3] = {s.atoms[i - 1].x, s.atoms[i - 1].y, s.atoms[i - 1].z};
    return std::min(dim[d] - 1, static_cast<int>((c[d] - lo[d]) / s.rlist));
  };
  if (cut) {
    double hi[3] = {-1e300, -1e300, -1e300};
    lo[0] = lo[1] = lo[2] = 1e300;
    for (const auto& a : s.atoms) {
      const double c[3] = {a.x, a.y, a.z};
      for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], c[d]), hi[d] = std::max(hi[d], c[d]);
    }
    for (int d = 0; d < 3; ++d) dim[d] = std::max(1, std::min(1024, static_cast<int>((hi[d] - lo[d]) / s.rlist) + 1));
    bins.resize(static_cast<size_t>(dim[0]) * dim[1] * dim[2]);
    for (int j = 1; j <= n; ++j)
      bins[(static_cast<size_t>(bin_of(j, 2)) * dim[1] + bin_of(j, 1)) * dim[0] + bin_of(j, 0)].push_back(j);
  }
  std::vector<int> cand;
  auto candidates = [&](int i) {
    cand.clear();
    if (!cut) {
      for (int j = 1; j <= n; ++j) cand.push_back(j);
      return;
    }
    const int b[3] = {bin_of(i, 0), bin_of(i, 1), bin_of(i, 2)};
    for (int z = std::max(b[2] - 1, 0); z <= std::min(b[2] + 1, dim[2] - 1); ++z)
      for (int y = std::max(b[1] - 1, 0); y <= std::min(b[1] + 1, dim[1] - 1); ++y)
        for (int x = std::max(b[0] - 1, 0); x <= std::min(b[0] + 1, dim[0] - 1); ++x) {
          const auto& v = bins[(static_cast<size_t>(z) * dim[1] + y) * dim[0] + x];
          cand.insert(cand.end(), v.begin(), v.end());
        }
    std::sort(cand.begin(), cand.end());
  };
  // The charge-field rows list each pair once, in the row of its lower atom, with the
  // sides that take a field: the owner's (a polarizable owner, a charged partner it
  // does not exclude) and the partner's (the same, roles exchanged).
  for (int i = 1; i <= n; ++i) {
    std::vector<int32_t> ce, ca;
    candidates(i);
    for (int j : cand) {
      if (j <= i || dist2(i, j) > s.rlist * s.rlist) continue;
      const bool owner = i <= na && site_of[j] > 0 && !field_excluded(i, j);
      const bool partner = j <= na && site_of[i] > 0 && !field_excluded(j, i);
      if (owner || partner) ce.push_back(field_word(j, 39, owner, partner));
      if (i <= na && j <= na && !pol_excluded(i, j)) ca.push_back(pair_word(j, 39));
    }
    add_list(i, ce, be, p.nlimite, p.nlimite_index, p.rdamp);
    add_list(i, ca, ba, p.nlimita, p.nlimita_index, s.r1);
  }
  be.push_back(0);
  ba.push_back(0);
  p.nbvdwe.allocate(Range(static_cast<int64_t>(be.size())));
  p.nbalpha.allocate(Range(static_cast<int64_t>(ba.size())));
  std::copy(be.begin(), be.end(), p.nbvdwe.data());
  std::copy(ba.begin(), ba.end(), p.nbalpha.data());
  p.maxnb_pol_aa = static_cast<int64_t>(ba.size());
  // Pair stores of the all-pairs method.
  p.nsize_stor1.allocate(Range(na + 1));
  p.nsize_stor2.allocate(Range(na + 1));
  p.nsize_stor1(1) = p.nsize_stor2(1) = 1;
  for (int k = 2; k <= na + 1; ++k) p.nsize_stor1(k) = static_cast<int64_t>(k - 1) * (2 * na - k) + 1;
  for (int k = 2; k <= na + 1; ++k) p.nsize_stor2(k) = p.nsize_stor2(k - 1) + 2 * p.nlimita(4, k - 1);
  p.ndsize1 = static_cast<int64_t>(na) * (na + 1) + 2;
  p.ndsize2 = p.nsize_stor2(na + 1) + 2;
  p.dom_nagroua = na;
  p.dom_nagrou1 = p.dom_nagrou2 = na;
}

// Coordinates of the system as the flat vector the kernels read.
inline std::vector<double> coords(const Partage& p, const System& s) {
  std::vector<double> x(p.length_optimal, 0.0);
  for (size_t i = 0; i < s.atoms.size(); ++i) {
    x[3 * i] = s.atoms[i].x;
    x[3 * i + 1] = s.atoms[i].y;
    x[3 * i + 2] = s.atoms[i].z;
  }
  return x;
}

inline void charged_sites(Partage& p, const double* x) {
  for (int c = 1; c <= p.nnate; ++c) {
    const int j = p.natet(c);
    p.xe_full(c) = x[3 * j - 3];
    p.ye_full(c) = x[3 * j - 2];
    p.ze_full(c) = x[3 * j - 1];
    p.qe_full(c) = p.qe(j);
    p.rvwalc1_full(c) = p.rvwalc1(j);
  }
}

inline double* v1(Array<double>& a) { return a.base() + 1; }

// One-level evaluation: fields, dipoles re-solved from zero, energy; gradient into g
// (one column per thread).
inline double energy_full(Partage& p, const double* x, std::vector<double>* g = nullptr) {
  Themes t(p);
  charged_sites(p, x);
  p.p2.fill(0.0);
  p.e.fill(0.0);
  full_charge_field(Themes(p), x, v1(p.e));
  dipole_moments2(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, x, v1(p.e), v1(p.p1),
                  v1(p.p2));
  const int nt = std::max(parallel.nthreads, 1);
  std::vector<double> cols(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  double ep = 0.0, eq = 0.0, eh = 0.0, vir = 0.0;
  enepol2(long_range_field(p.modlong), t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, x, v1(p.e),
          v1(p.p1), v1(p.p2), eq, eh, ep, vir, cols.data(), p.gr1, p.gr2, t.tr, t.fs);
  if (g) {
    g->assign(p.length_optimal, 0.0);
    for (int t = 0; t < nt; ++t)
      for (int c = 0; c < p.length_optimal; ++c) (*g)[c] += cols[static_cast<size_t>(t) * p.length_optimal + c];
  }
  return ep;
}

// Short level of the split: short-range field and dipoles, short-level energy.
inline double energy_short(Partage& p, const double* x, std::vector<double>* g = nullptr) {
  Themes t(p);
  charged_sites(p, x);
  p.p2.fill(0.0);
  p.e.fill(0.0);
  electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, true, x, v1(p.e));
  dipole_moments(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, false, x, v1(p.e), v1(p.p1),
                 v1(p.p2));
  const int nt = std::max(parallel.nthreads, 1);
  std::vector<double> cols(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  double ep = 0.0, vir = 0.0;
  enepol1(t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, x, v1(p.e), v1(p.p1), v1(p.p2), ep, vir, cols.data(),
          p.gr1, p.gr2);
  if (g) {
    g->assign(p.length_optimal, 0.0);
    for (int t = 0; t < nt; ++t)
      for (int c = 0; c < p.length_optimal; ++c) (*g)[c] += cols[static_cast<size_t>(t) * p.length_optimal + c];
  }
  return ep;
}

// Two-level evaluation as the energy driver runs it: full-range field into e2, the
// short-range field into e (reusing the damping correction), the short solve, the
// full solve started from it, the short-level energy and gradient (g1, one column
// per thread summed) and the full-level ones (gfull). Both solves start from zero
// remainders, so that the result is a function of the coordinates alone. Returns
// the full-level energy; the short-level one goes to *e1.
inline double energy_two_level(Partage& p, const double* x, double* e1, std::vector<double>* g1 = nullptr,
                               std::vector<double>* gfull = nullptr) {
  Themes t(p);
  charged_sites(p, x);
  for (auto* a : {&p.e, &p.e2, &p.p2, &p.p2c}) a->fill(0.0);
  full_charge_field(Themes(p), x, v1(p.e2));
  electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, false, x, v1(p.e));
  p.cdipole_pc = false;
  dipole_moments(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, false, x, v1(p.e), v1(p.p1),
                 v1(p.p2));
  p.cdipole_pc = true;
  dipole_moments2(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, x, v1(p.e2), v1(p.p1c),
                  v1(p.p2c));
  const int nt = std::max(parallel.nthreads, 1);
  const size_t L = static_cast<size_t>(p.length_optimal);
  std::vector<double> c1(L * nt, 0.0), c2(L * nt, 0.0);
  double ep1 = 0.0, ep2 = 0.0, eq = 0.0, eh = 0.0, vir = 0.0;
  enepol1(t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, x, v1(p.e), v1(p.p1), v1(p.p2), ep1, vir, c1.data(),
          p.gr1, p.gr2);
  enepol2(long_range_field(p.modlong), t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, x, v1(p.e2),
          v1(p.p1c), v1(p.p2c), eq, eh, ep2, vir, c2.data(), p.gr1, p.gr2, t.tr, t.fs);
  auto sum = [&](const std::vector<double>& c, std::vector<double>* g) {
    if (!g) return;
    g->assign(L, 0.0);
    for (int t = 0; t < nt; ++t)
      for (size_t k = 0; k < L; ++k) (*g)[k] += c[t * L + k];
  };
  sum(c1, g1);
  sum(c2, gfull);
  *e1 = ep1;
  return ep2;
}

// A 30-atom chain-like molecule: atoms on a distorted helix 1.5 Å apart, charges
// alternating, neighbours along the chain excluded.
inline System molecule30() {
  System s;
  for (int i = 0; i < 30; ++i) {
    const double t = 0.9 * i;
    Atom a{2.2 * std::cos(t) + 0.05 * (i % 3), 2.2 * std::sin(t), 0.55 * i, (i % 2 ? 0.35 : -0.35) * (1 + 0.1 * (i % 5)),
           i % 3 == 2 ? 0.3 : 0.7, i % 3 == 2 ? 2 : 1};
    s.atoms.push_back(a);
  }
  for (int i = 1; i < 30; ++i) s.excl.push_back({i, i + 1});
  for (int i = 1; i < 29; ++i) s.excl.push_back({i, i + 2});
  s.pmax1 = 0.9;
  s.pmax2 = 0.5;
  return s;
}

// Six waters on a ring (O polarizable, H charges polarizable too, intramolecular
// pairs excluded).
inline System hexamer() {
  System s;
  for (int w = 0; w < 6; ++w) {
    const double t = w * 2.0 * M_PI / 6.0, R = 2.75 / (2.0 * std::sin(M_PI / 6.0));
    const double ox = R * std::cos(t), oy = R * std::sin(t), oz = 0.3 * ((w % 2) ? 1 : -1);
    s.atoms.push_back({ox, oy, oz, -0.82, 1.2, 1});
    s.atoms.push_back({ox - 0.8 * std::sin(t), oy + 0.8 * std::cos(t), oz + 0.55, 0.41, 0.3, 2});
    s.atoms.push_back({ox + 0.25 * std::cos(t), oy + 0.25 * std::sin(t), oz - 0.92, 0.41, 0.3, 2});
  }
  for (int w = 0; w < 6; ++w) {
    const int o = 3 * w + 1;
    s.excl.push_back({o, o + 1});
    s.excl.push_back({o, o + 2});
    s.excl.push_back({o + 1, o + 2});
  }
  s.pmax1 = 0.6;
  s.pmax2 = 0.25;
  return s;
}

}  // namespace quendar::test
