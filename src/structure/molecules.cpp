// Molecules (connected components of the bond graph, each water its own molecule,
// atoms joined by a harmonic distance restraint in one molecule) and segment groups.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/units.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// Lists for each group k the atoms whose segment name is among its names: t(0, k) holds the count,
// the rows after it the atom numbers in increasing order. A first pass finds the largest count to
// size the table, a second fills it. A name given twice in a group lists its atoms twice.
void segment_groups(const FileOptions& fopt, const ConstraintOptions& copt, const TrajectoryOptions& topt,
                    const StructureCounts& cnt, const StructureArrays& arr, Topology& top) {
  const int32_t ng = topt.num_seg_mean.allocated() ? topt.num_seg_mean(0) : 0;
  const int32_t natc = cnt.natc;
  auto hits = [&](int32_t k, int32_t i) {
    int32_t n = 0;
    for (int32_t e = 1; e <= fopt.nelem(k); ++e)
      if (fopt.elemen(e, k) == arr.segn(i)) ++n;
    return n;
  };
  int32_t cmax = 0;
  for (int32_t k = 1; k <= ng; ++k) {
    int32_t c = 0;
    for (int32_t i = 1; i <= natc; ++i) c += hits(k, i);
    cmax = std::max(cmax, c);
  }
  if (ng < 1 || cmax == 0) {
    io::put(message_unit(), "(a)", " defmol : no atom corresponding to any segname identified, must stop ");
    io::put(message_unit(), "(a)", "  Check your input option : Mean geometrical data for segments");
    shutdown0("defmol", 0);
  }
  auto& t = top.nlist_seg_ftor;
  if (!t.allocated() || t.ubound(1) < cmax || t.ubound(2) < ng)
    t.allocate(Range(0, cmax), Range(1, ng));
  for (int32_t k = 1; k <= ng; ++k) {
    t(0, k) = 0;
    for (int32_t i = 1; i <= natc; ++i)
      for (int32_t e = 1; e <= fopt.nelem(k); ++e)
        if (fopt.elemen(e, k) == arr.segn(i)) t(++t(0, k), k) = i;
  }
  // Here groups 1 and 2 must both have atoms; otherwise an empty group passes as long as another
  // one is filled.
  if (copt.cftor && !copt.cftor_on_atoms && (ng < 2 || t(0, 1) == 0 || t(0, 2) == 0)) {
    io::put(message_unit(), "(a)",
            " Error : not enough segname or not no atom identified for a segname , must stop");
    shutdown0("defmol", 0);
  }
}

}  // namespace

// Stores the molecules back to back: molecule m owns molec(nmolec(m - 1) + 1) to molec(nmolec(m)).
// Waters come first, then the components found from bonds and restraints; the identifiers, reverse
// list and largest radius are then derived from this layout.
void defmol(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const TrajectoryOptions& topt, const RestraintTables& rt, const StructureCounts& cnt, StructureArrays& arr,
            const ConnectivityState& con, const GroupState& grp, Topology& top, GlobalVars& dom,
            const Array<double>& x) {
  if (topt.cmean_values_seg) segment_groups(fopt, copt, topt, cnt, arr, top);

  const int32_t nato = cnt.nato;
  if (nato == 0) {
    top.nmolec.allocate(Range(0, 0));
    top.molecule_tot_num = 0;
    return;
  }
  const int32_t maxent = std::max(cnt.maxent, nato);
  top.nmolec.allocate(Range(0, maxent));
  top.molec.allocate(Range(1, maxent));
  std::vector<char> pending(static_cast<size_t>(nato) + 1, 1);
  pending[0] = 0;

  // Waters are molecules of their own, placed straight from their groups.
  const int32_t nwat = std::max(0, grp.nwf - grp.nwi + 1);
  int32_t* molec = top.molec.data() - 1;
  int32_t* nmolec = top.nmolec.data();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t w = 1; w <= nwat; ++w) {
    // Water w owns slots 3w - 2 to 3w, so threads never share one: water 2 fills molec 4 to 6.
    // Clearing pending keeps the search below from collecting these atoms again, even when a
    // restraint links them to another molecule.
    const int32_t g = grp.nwi + w - 1;
    for (int r = 1; r <= 3; ++r) {
      const int32_t a = grp.molh(8 * g - 8 + r);
      molec[3 * w - 3 + r] = a;
      if (a >= 1 && a <= nato) pending[static_cast<size_t>(a)] = 0;
    }
    nmolec[w] = 3 * w;
  }
  top.molecule_max_num = 3;
  top.molecule_tot_num = nwat;
  int32_t pos = 3 * nwat;

  if (!con.call_water) {
    // Neighbours in compressed rows: bonds in bond order, then the atoms joined by
    // harmonic distance restraints, so that the search order is the table order.
    std::vector<std::pair<int32_t, int32_t>> links;
    links.reserve(static_cast<size_t>(con.nbond) + static_cast<size_t>(copt.mctorf));
    for (int32_t b = 1; b <= con.nbond; ++b) links.emplace_back(con.mbond(1, b), con.mbond(2, b));
    if (copt.cftor)
      for (int32_t k = 1; k <= copt.mctorf; ++k)
        if (rt.nctor(0, k) == 2) links.emplace_back(rt.nctor(1, k), rt.nctor(2, k));
    // Neighbours of atom a sit in nbr from start[a] to start[a + 1] - 1. Counts are stored one
    // place ahead so that the running sum turns them into row starts: links 1-2 and 2-3 among
    // three atoms give counts 1, 2, 1 and starts 0, 1, 3, 4.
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
      if (top.molecule_tot_num + 1 > maxent)
        fatal("(/,' Defmol : nombre total de molecule depasse : ',2(i6,1x),/)",
              top.molecule_tot_num + 1, maxent);
      ++top.molecule_tot_num;
      const int32_t first = pos + 1;
      molec[++pos] = root;
      pending[static_cast<size_t>(root)] = 0;
      // The stretch of molec being written is also the queue: pos grows while take walks it. An
      // atom leaves pending as it is appended, so rings and repeated links cannot enter it twice.
      for (int32_t take = first; take <= pos; ++take) {
        const int32_t a = molec[take];
        for (int32_t e = start[static_cast<size_t>(a)]; e < start[static_cast<size_t>(a) + 1]; ++e) {
          const int32_t b = nbr[static_cast<size_t>(e)];
          if (!pending[static_cast<size_t>(b)]) continue;
          pending[static_cast<size_t>(b)] = 0;
          molec[++pos] = b;
        }
      }
      nmolec[top.molecule_tot_num] = pos;
      top.molecule_max_num = std::max(top.molecule_max_num, pos - first + 1);
    }
  }

  // Atoms share an identifier per molecule only if the largest molecule fits in fmmnbucket;
  // otherwise atom_group_id is left as it was.
  top.cato_mol_id = top.molecule_max_num <= eopt.fmmnbucket;
  top.list_molec.allocate(Range(1, nato));
  const bool rep = top.cato_mol_id && arr.atom_group_id.allocated();
  const int32_t nmol = top.molecule_tot_num;
#pragma omp parallel for schedule(guided) num_threads(team())
  for (int32_t m = 1; m <= nmol; ++m) {
    const int32_t lo = nmolec[m - 1] + 1, hi = nmolec[m];
    // The shared identifier is the molecule's first polarizable atom, or its last atom when it has
    // none: atoms 4, 5, 6 with only 5 polarizable all get 5, with none they get 6.
    int32_t r = molec[hi];
    if (rep)
      for (int32_t k = lo; k <= hi; ++k)
        if (arr.npera(molec[k])) {
          r = molec[k];
          break;
        }
    for (int32_t k = lo; k <= hi; ++k) {
      if (rep) arr.atom_group_id(molec[k]) = r;
      top.list_molec(molec[k]) = m;
    }
  }
  top.local_molec.allocate(Range(1, nmol));
  int32_t* lm = top.local_molec.data() - 1;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t m = 1; m <= nmol; ++m) lm[m] = m;
  dom.dom_molecule_tot_num = nmol;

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
      // A NaN coordinate makes the centroid NaN too, so the whole molecule drops out of the
      // maximum.
      if (!std::isnan(r2) && r2 > dmax) dmax = r2;
    }
  }
  top.distmol = std::sqrt(dmax);
}

// Walks the restraints in table order and stops at the first that settles the answer. A row with
// nctor(0, k) = 1 puts a molecule number in ninit_1, 0 if not found, and leaves ctest_mol false; a
// row with 2 whose atoms lie in two molecules gives both ranges in molec. Outputs not set on the
// path taken keep the caller's values.
void molecule_tied(const ConstraintOptions& copt, const RestraintTables& rt, const Topology& top,
                   bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2, int32_t& nfin_2) {
  ctest_mol = false;
  if (!copt.cftor || copt.mctorf < 1) return;
  auto holds = [&](int32_t m, int32_t a) {
    for (int32_t k = top.nmolec(m - 1) + 1; k <= top.nmolec(m); ++k)
      if (top.molec(k) == a) return true;
    return false;
  };
  for (int32_t k = 1; k <= copt.mctorf; ++k) {
    if (rt.nctor(0, k) == 1) {
      ninit_1 = 0;
      for (int32_t m = 1; m <= top.molecule_tot_num; ++m)
        if (holds(m, rt.nctor(1, k))) {
          ninit_1 = m;
          break;
        }
      return;
    }
    if (rt.nctor(0, k) != 2) continue;
    const int32_t a = rt.nctor(1, k), b = rt.nctor(2, k);
    int32_t m1 = 0, m2 = 0;
    // Molecules are tried in number order, so the first range is that of the lower number, not
    // always that of atom a: a in molecule 5 and b in 3 give m1 = 3, m2 = 5.
    for (int32_t m = 1; m <= top.molecule_tot_num && m2 == 0; ++m)
      if (holds(m, a) || holds(m, b)) (m1 == 0 ? m1 : m2) = m;
    // Fewer than two molecules hold the pair, as when defmol has merged it, so the next restraint
    // is tried.
    if (m2 == 0) continue;
    ctest_mol = true;
    ninit_1 = top.nmolec(m1 - 1) + 1;
    nfin_1 = top.nmolec(m1);
    ninit_2 = top.nmolec(m2 - 1) + 1;
    nfin_2 = top.nmolec(m2);
    return;
  }
}

void largest_molecule(const Topology& top, int32_t& moli, bool& ctest) {
  moli = 0;
  ctest = false;
  if (top.molecule_tot_num < 1) return;
  int32_t big = 0, count = 0;
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    const int32_t n = top.nmolec(m) - top.nmolec(m - 1);
    if (n > big) {
      big = n;
      // The test below then counts this molecule as the first of its size. Sizes 3, 5, 5 end with
      // moli = 3 and count = 2: on a tie moli is the last of the largest and ctest is false.
      count = 0;
    }
    if (n == big) {
      moli = m;
      ++count;
    }
  }
  ctest = count == 1;
}

void define_local_molh(int32_t out) {
  io::put(out, "(a)", " define_local_molh ");
  throw run_stopped(0, "define_local_molh");
}

}  // namespace quendar
