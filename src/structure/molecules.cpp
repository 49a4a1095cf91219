// Molecules (connected components of the bond graph, each water its own molecule,
// atoms joined by a harmonic distance restraint in one molecule) and segment groups.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {

namespace {

void segment_groups() {
  auto& s = partage;
  const int32_t ng = s.num_seg_mean.allocated() ? s.num_seg_mean(0) : 0;
  const int32_t natc = partage.gbl_natc;
  auto hits = [&](int32_t k, int32_t i) {
    int32_t n = 0;
    for (int32_t e = 1; e <= s.nelem(k); ++e)
      if (s.elemen(e, k) == s.segn(i)) ++n;
    return n;
  };
  int32_t cmax = 0;
  for (int32_t k = 1; k <= ng; ++k) {
    int32_t c = 0;
    for (int32_t i = 1; i <= natc; ++i) c += hits(k, i);
    cmax = std::max(cmax, c);
  }
  if (ng < 1 || cmax == 0) {
    io::put(6, "(a)", " defmol : no atom corresponding to any segname identified, must stop ");
    io::put(6, "(a)", "  Check your input option : Mean geometrical data for segments");
    shutdown0("defmol", 0);
  }
  auto& t = s.nlist_seg_ftor;
  if (!t.allocated() || t.ubound(1) < cmax || t.ubound(2) < ng)
    t.allocate(Range(0, cmax), Range(1, ng));
  for (int32_t k = 1; k <= ng; ++k) {
    t(0, k) = 0;
    for (int32_t i = 1; i <= natc; ++i)
      for (int32_t e = 1; e <= s.nelem(k); ++e)
        if (s.elemen(e, k) == s.segn(i)) t(++t(0, k), k) = i;
  }
  if (s.cftor && !s.cftor_on_atoms && (ng < 2 || t(0, 1) == 0 || t(0, 2) == 0)) {
    io::put(6, "(a)",
            " Error : not enough segname or not no atom identified for a segname , must stop");
    shutdown0("defmol", 0);
  }
}

}  // namespace

void defmol(Array<double>& x) {
  auto& s = partage;
  if (s.cmean_values_seg) segment_groups();

  const int32_t nato = partage.gbl_nato;
  if (nato == 0) {
    s.nmolec.allocate(Range(0, 0));
    s.molecule_tot_num = 0;
    return;
  }
  const int32_t maxent = std::max(s.maxent, nato);
  s.nmolec.allocate(Range(0, maxent));
  s.molec.allocate(Range(1, maxent));
  std::vector<char> pending(static_cast<size_t>(nato) + 1, 1);
  pending[0] = 0;

  // Waters are molecules of their own, placed straight from their groups.
  const int32_t nwat = std::max(0, s.nwf - s.nwi + 1);
  int32_t* molec = s.molec.data() - 1;
  int32_t* nmolec = s.nmolec.data();
#pragma omp parallel for schedule(static)
  for (int32_t w = 1; w <= nwat; ++w) {
    const int32_t g = s.nwi + w - 1;
    for (int r = 1; r <= 3; ++r) {
      const int32_t a = s.molh(8 * g - 8 + r);
      molec[3 * w - 3 + r] = a;
      if (a >= 1 && a <= nato) pending[static_cast<size_t>(a)] = 0;
    }
    nmolec[w] = 3 * w;
  }
  s.molecule_max_num = 3;
  s.molecule_tot_num = nwat;
  int32_t pos = 3 * nwat;

  if (!s.call_water) {
    // Neighbours in compressed rows: bonds in bond order, then the atoms joined by
    // harmonic distance restraints, so that the search order is the table order.
    std::vector<std::pair<int32_t, int32_t>> links;
    links.reserve(static_cast<size_t>(s.nbond) + static_cast<size_t>(s.mctorf));
    for (int32_t b = 1; b <= s.nbond; ++b) links.emplace_back(s.mbond(1, b), s.mbond(2, b));
    if (s.cftor)
      for (int32_t k = 1; k <= s.mctorf; ++k)
        if (s.nctor(0, k) == 2) links.emplace_back(s.nctor(1, k), s.nctor(2, k));
    std::vector<int32_t> start(static_cast<size_t>(nato) + 2, 0), nbr(2 * links.size());
    auto inside = [&](int32_t a) { return a >= 1 && a <= nato; };
    for (const auto& [a, b] : links)
      if (inside(a) && inside(b)) {
        ++start[static_cast<size_t>(a) + 1];
        ++start[static_cast<size_t>(b) + 1];
      }
    for (int32_t a = 1; a <= nato; ++a) start[static_cast<size_t>(a) + 1] += start[static_cast<size_t>(a)];
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (const auto& [a, b] : links)
      if (inside(a) && inside(b)) {
        nbr[static_cast<size_t>(fill[static_cast<size_t>(a)]++)] = b;
        nbr[static_cast<size_t>(fill[static_cast<size_t>(b)]++)] = a;
      }

    // Roots in increasing atom order; a breadth-first search collects each molecule.
    for (int32_t root = 1; root <= nato; ++root) {
      if (!pending[static_cast<size_t>(root)]) continue;
      if (s.molecule_tot_num + 1 > maxent)
        fatal("(/,' Defmol : nombre total de molecule depasse : ',2(i6,1x),/)",
              s.molecule_tot_num + 1, maxent);
      ++s.molecule_tot_num;
      const int32_t first = pos + 1;
      molec[++pos] = root;
      pending[static_cast<size_t>(root)] = 0;
      for (int32_t take = first; take <= pos; ++take) {
        const int32_t a = molec[take];
        for (int32_t e = start[static_cast<size_t>(a)]; e < start[static_cast<size_t>(a) + 1]; ++e) {
          const int32_t b = nbr[static_cast<size_t>(e)];
          if (!pending[static_cast<size_t>(b)]) continue;
          pending[static_cast<size_t>(b)] = 0;
          molec[++pos] = b;
        }
      }
      nmolec[s.molecule_tot_num] = pos;
      s.molecule_max_num = std::max(s.molecule_max_num, pos - first + 1);
    }
  }

  s.cato_mol_id = s.molecule_max_num <= s.fmmnbucket;
  s.list_molec.allocate(Range(1, nato));
  const bool rep = s.cato_mol_id && s.atom_group_id.allocated();
  const int32_t nmol = s.molecule_tot_num;
#pragma omp parallel for schedule(guided)
  for (int32_t m = 1; m <= nmol; ++m) {
    const int32_t lo = nmolec[m - 1] + 1, hi = nmolec[m];
    int32_t r = molec[hi];
    if (rep)
      for (int32_t k = lo; k <= hi; ++k)
        if (s.npera(molec[k])) {
          r = molec[k];
          break;
        }
    for (int32_t k = lo; k <= hi; ++k) {
      if (rep) s.atom_group_id(molec[k]) = r;
      s.list_molec(molec[k]) = m;
    }
  }
  s.local_molec.allocate(Range(1, nmol));
  int32_t* lm = s.local_molec.data() - 1;
#pragma omp parallel for schedule(static)
  for (int32_t m = 1; m <= nmol; ++m) lm[m] = m;
  partage.gbl_molecule_tot_num = partage.dom_molecule_tot_num = nmol;

  // Largest distance of an atom from the plain centroid of its molecule.
  double dmax = 0.0;
  const double* xp = x.data() - 1;
  for (int32_t m = 1; m <= nmol; ++m) {
    const int32_t lo = nmolec[m - 1] + 1, hi = nmolec[m];
    double c[3] = {0.0, 0.0, 0.0};
    for (int32_t k = lo; k <= hi; ++k)
      for (int d = 0; d < 3; ++d) c[d] += xp[3 * molec[k] - 2 + d];
    for (double& v : c) v /= hi - lo + 1;
    for (int32_t k = lo; k <= hi; ++k) {
      double r2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        const double dx = xp[3 * molec[k] - 2 + d] - c[d];
        r2 += dx * dx;
      }
      if (!std::isnan(r2) && r2 > dmax) dmax = r2;
    }
  }
  s.distmol = std::sqrt(dmax);
}

void molecule_tied(bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2,
                   int32_t& nfin_2) {
  auto& s = partage;
  ctest_mol = false;
  if (!s.cftor || s.mctorf < 1) return;
  auto holds = [&](int32_t m, int32_t a) {
    for (int32_t k = s.nmolec(m - 1) + 1; k <= s.nmolec(m); ++k)
      if (s.molec(k) == a) return true;
    return false;
  };
  for (int32_t k = 1; k <= s.mctorf; ++k) {
    if (s.nctor(0, k) == 1) {
      ninit_1 = 0;
      for (int32_t m = 1; m <= s.molecule_tot_num; ++m)
        if (holds(m, s.nctor(1, k))) {
          ninit_1 = m;
          break;
        }
      return;
    }
    if (s.nctor(0, k) != 2) continue;
    const int32_t a = s.nctor(1, k), b = s.nctor(2, k);
    int32_t m1 = 0, m2 = 0;
    for (int32_t m = 1; m <= s.molecule_tot_num && m2 == 0; ++m)
      if (holds(m, a) || holds(m, b)) (m1 == 0 ? m1 : m2) = m;
    if (m2 == 0) continue;
    ctest_mol = true;
    ninit_1 = s.nmolec(m1 - 1) + 1;
    nfin_1 = s.nmolec(m1);
    ninit_2 = s.nmolec(m2 - 1) + 1;
    nfin_2 = s.nmolec(m2);
    return;
  }
}

void largest_molecule(int32_t& moli, bool& ctest) {
  auto& s = partage;
  moli = 0;
  ctest = false;
  if (s.molecule_tot_num < 1) return;
  int32_t big = 0, count = 0;
  for (int32_t m = 1; m <= s.molecule_tot_num; ++m) {
    const int32_t n = s.nmolec(m) - s.nmolec(m - 1);
    if (n > big) {
      big = n;
      count = 0;
    }
    if (n == big) {
      moli = m;
      ++count;
    }
  }
  ctest = count == 1;
}

void define_local_molh() {
  io::put(6, "(a)", " define_local_molh ");
  throw run_stopped(0, "define_local_molh");
}

}  // namespace quendar
