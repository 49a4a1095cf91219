/*
 * Turns the lists of own particles and ghosts into local counts and processing-order tables.
 * domain_simple_decomposition deals out contiguous blocks of the global numbering, empties the
 * ghost list and ends by calling localize_lookup_tables. That function first counts each kind of
 * particle, derives the section boundaries from the counts, and then places every particle in its
 * section. It replaces the whole-system counts in st by local ones, so the limits that tell the
 * kinds apart are saved before anything is overwritten.
 */
#include "tree/lookup_tables.hpp"

#include <algorithm>
#include <cstdint>

#include "base/errors.hpp"
#include "base/parallel.hpp"

namespace quendar {

namespace {

void check(bool ok) { quendar_assert(ok, "test failed.", __FILE__, __LINE__); }

}  // namespace

void localize_lookup_tables(const EnergyOptions& eopt, StructureState& st, ForceFieldState& ff,
                            const ListState& ls, TreeState& tr, GlobalVars& dom, bool) {
  const int32_t nbsym = ls.nbsym;
  const int64_t npn = st.pnrep.size();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int64_t k = 0; k < npn; ++k) st.pnrep.data()[k] = 0;

  // Column 0 of the ghost list holds the number of ghosts; a list not yet allocated counts as
  // empty.
  const int32_t ng = tr.tdom.ghosts.allocated() ? tr.tdom.ghosts(1, 0) : 0;
  // Particle kinds by the whole-system numbering, before the counts become local.
  const int32_t nato_all = st.nato, natc_all = st.natc;
  auto is_atom = [&](int32_t p) { return p <= nato_all; };
  auto is_extra = [&](int32_t p) { return p > nato_all && p <= natc_all; };
  // Counts: [0] atoms, [1] polarizable atoms, [2] charged atoms, [3] extra centres.
  int32_t loc[4] = {0, 0, 0, 0}, gh[4] = {0, 0, 0, 0};
  // A particle numbered above natc_all is counted in no class. Polarizable atoms are counted
  // through nmpol here but placed through npera below, so the closing checks pass only if both
  // give the same totals.
  auto count = [&](int32_t p, int32_t* c) {
    if (is_atom(p)) {
      ++c[0];
      c[1] += st.nmpol(p) == 1 ? 1 : 0;
      c[2] += st.npere(p) ? 1 : 0;
    } else if (is_extra(p)) {
      ++c[3];
    }
  };
  for (int32_t i = 1; i <= dom.dom_ntot_part; ++i) count(st.pid(i), loc);
  for (int32_t k = 1; k <= ng; ++k) count(tr.tdom.ghosts(1, k), gh);

  // Sections follow each other as own atoms, ghost atoms, own extra centres, ghost extra centres.
  // With 5, 2, 1 and 3 of them, dom_nato = 5, nato = 7, dom_natc = 8 and natc = 11.
  dom.dom_nato = loc[0];
  st.nato = loc[0] + gh[0];
  dom.dom_natc = st.nato + loc[3];
  st.natc = dom.dom_natc + gh[3];
  ff.dom_nagroua = loc[1];
  ff.nagroua = loc[1] + gh[1];
  ff.dom_nagrouc = ff.nagroua + loc[3];
  ff.nagrouc = ff.dom_nagrouc + gh[3];
  dom.dom_nnate = loc[2];
  ff.nnate = loc[2] + gh[2];
  if (eopt.npart_level < 1) {
    st.ntot_part = st.natc;
    st.ntot_partc = 3 * st.natc;
    check(dom.dom_nato + loc[3] == dom.dom_ntot_part);
    check(loc[0] + gh[0] + loc[3] + gh[3] == st.ntot_part);
  } else {
    // With particle levels in use the largest total over levels -2 to 5 sets both the own and the
    // overall count.
    int32_t top = 0;
    for (int32_t l = -2; l <= 5; ++l) top = std::max(top, st.npart_tot(l));
    st.ntot_part = dom.dom_ntot_part = top;
    st.ntot_partc = 3 * top;
  }

  // Each cursor stands one slot before its section because place increments before it writes.
  int32_t pa = 0, pe = 0, pp = 0, px = st.nato, ppx = ff.nagroua, pq = st.natc;
  auto place = [&](int32_t p, int32_t img) {
    if (is_atom(p)) {
      st.natvdw(++pa) = p;
      st.pnrep(pa) = static_cast<int8_t>(img);
      if (st.npere(p)) st.natet(++pe) = p;
      if (st.npera(p)) st.natpol(++pp) = p;
    } else if (is_extra(p)) {
      st.natvdw(++px) = p;
      st.pnrep(px) = static_cast<int8_t>(img);
      st.natpol(++ppx) = p;
    } else {
      st.natvdw(++pq) = p;
      st.pnrep(pq) = static_cast<int8_t>(img);
    }
  };
  for (int32_t i = 1; i <= dom.dom_ntot_part; ++i) place(st.pid(i), nbsym);
  // Keep where the own sections ended for the checks, then move the cursors to the ghost sections.
  // pq is not moved, so ghosts of the remaining kind follow the own ones directly.
  const int32_t la = pa, le = pe, lp = pp, lx = px, lpx = ppx;
  pa = dom.dom_nato;
  pe = dom.dom_nnate;
  pp = ff.dom_nagroua;
  px = dom.dom_natc;
  ppx = ff.dom_nagrouc;
  for (int32_t k = 1; k <= ng; ++k) place(tr.tdom.ghosts(1, k), tr.tdom.ghosts(2, k));
  // The entry after the last particle maps to itself, so natvdw needs room for ntot_part + 1
  // entries.
  st.natvdw(st.ntot_part + 1) = st.ntot_part + 1;

  // Each section must end exactly where the next begins; otherwise entries were overwritten or
  // left unset.
  check(la == dom.dom_nato && pa == st.nato && lx == dom.dom_natc && px == st.natc);
  check(lp == ff.dom_nagroua && pp == ff.nagroua && lpx == ff.dom_nagrouc && ppx == ff.nagrouc);
  check(le == dom.dom_nnate && pe == ff.nnate);
  tr.domain_balance = 0.0f;
}

// Splits the numbering evenly and gives the remainder to the last process: 10 particles on 3
// processes become 1-3, 4-6 and 7-10.
void domain_simple_decomposition(const EnergyOptions& eopt, RunState& run, StructureState& st,
                                 ForceFieldState& ff, const ListState& ls, TreeState& tr,
                                 GlobalVars& dom) {
  auto& par = parallel;
  const int32_t nproc = std::max(par.nlproc, 1);
  const int32_t n = st.ntot_part;
  const int32_t stride = n / nproc;
  const int32_t first = par.lrank * stride + 1;
  const int32_t last = par.lrank == nproc - 1 ? n : par.lrank * stride + stride;
  st.pflags.fill(0);
  dom.dom_ntot_part = last - first + 1;
  run.ncached_part = 0;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= n; ++i) st.pid(i) = st.lcl_pid(i) = st.pid_rank(i) = 0;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= dom.dom_ntot_part; ++i) {
    const int32_t q = first - 1 + i;
    st.pflags(q) = static_cast<int8_t>(st.pflags(q) | 1);
    st.pid(i) = q;
    st.lcl_pid(q) = i;
    st.pid_rank(i) = par.lrank;
  }
  // With group ids present the block split is replaced: this process lists all n particles under
  // their own numbers. Atoms whose group id differs from their own number are flagged as well.
  if (st.atom_group_id.allocated()) {
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.atom_group_id(i) != i) st.pflags(i) = static_cast<int8_t>(st.pflags(i) | 1);
    for (int32_t i = 1; i <= n; ++i) {
      st.pid(i) = st.lcl_pid(i) = i;
      st.pid_rank(i) = par.lrank;
    }
    dom.dom_ntot_part = n;
  }
  // Even an empty ghost list needs column 0, because the count is stored there.
  if (!tr.tdom.ghosts.allocated() || tr.tdom.ghosts.size() < 2) tr.tdom.ghosts.allocate(Range(2), Range(0, 0));
  tr.tdom.ghosts(1, 0) = tr.tdom.ghosts(2, 0) = 0;
  if (!tr.tdom.domain_neighbor.allocated() || tr.tdom.domain_neighbor.size() < nproc)
    tr.tdom.domain_neighbor.allocate(Range(nproc));
  tr.tdom.domain_neighbor.fill(0);
  // Must come last, since it reads pid, dom_ntot_part and the ghost count set above.
  localize_lookup_tables(eopt, st, ff, ls, tr, dom, false);
}

}  // namespace quendar
