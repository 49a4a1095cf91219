#include "tree/lookup_tables.hpp"

#include <algorithm>
#include <cstdint>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

void check(bool ok) { quendar_assert(ok, "test failed.", __FILE__, __LINE__); }

}  // namespace

void localize_lookup_tables(bool) {
  auto& s = partage;
  auto& g = partage;
  const int32_t nbsym = s.nbsym;
  const int64_t npn = s.pnrep.size();
#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < npn; ++k) s.pnrep.data()[k] = 0;

  const int32_t ng = s.tdom.ghosts.allocated() ? s.tdom.ghosts(1, 0) : 0;
  auto is_atom = [&](int32_t p) { return p <= g.gbl_nato; };
  auto is_extra = [&](int32_t p) { return p > g.gbl_nato && p <= g.gbl_natc; };
  // Counts: [0] atoms, [1] polarizable atoms, [2] charged atoms, [3] extra centres.
  int32_t loc[4] = {0, 0, 0, 0}, gh[4] = {0, 0, 0, 0};
  auto count = [&](int32_t p, int32_t* c) {
    if (is_atom(p)) {
      ++c[0];
      c[1] += s.nmpol(p) == 1 ? 1 : 0;
      c[2] += s.npere(p) ? 1 : 0;
    } else if (is_extra(p)) {
      ++c[3];
    }
  };
  for (int32_t i = 1; i <= g.dom_ntot_part; ++i) count(s.pid(i), loc);
  for (int32_t k = 1; k <= ng; ++k) count(s.tdom.ghosts(1, k), gh);

  g.dom_nato = loc[0];
  s.nato = loc[0] + gh[0];
  g.dom_natc = s.nato + loc[3];
  s.natc = g.dom_natc + gh[3];
  g.dom_nagroua = s.dom_nagroua = loc[1];
  s.nagroua = loc[1] + gh[1];
  g.dom_nagrouc = s.dom_nagrouc = s.nagroua + loc[3];
  s.nagrouc = g.dom_nagrouc + gh[3];
  g.dom_nnate = loc[2];
  s.nnate = loc[2] + gh[2];
  if (s.npart_level < 1) {
    s.ntot_part = s.natc;
    s.ntot_partc = 3 * s.natc;
    check(g.dom_nato + loc[3] == g.dom_ntot_part);
    check(loc[0] + gh[0] + loc[3] + gh[3] == s.ntot_part);
  } else {
    int32_t top = 0;
    for (int32_t l = -2; l <= 5; ++l) top = std::max(top, s.npart_tot(l));
    s.ntot_part = g.dom_ntot_part = top;
    s.ntot_partc = 3 * top;
  }

  int32_t pa = 0, pe = 0, pp = 0, px = s.nato, ppx = s.nagroua, pq = s.natc;
  auto place = [&](int32_t p, int32_t img) {
    if (is_atom(p)) {
      s.natvdw(++pa) = p;
      s.pnrep(pa) = static_cast<int8_t>(img);
      if (s.npere(p)) s.natet(++pe) = p;
      if (s.npera(p)) s.natpol(++pp) = p;
    } else if (is_extra(p)) {
      s.natvdw(++px) = p;
      s.pnrep(px) = static_cast<int8_t>(img);
      s.natpol(++ppx) = p;
    } else {
      s.natvdw(++pq) = p;
      s.pnrep(pq) = static_cast<int8_t>(img);
    }
  };
  for (int32_t i = 1; i <= g.dom_ntot_part; ++i) place(s.pid(i), nbsym);
  const int32_t la = pa, le = pe, lp = pp, lx = px, lpx = ppx;
  pa = g.dom_nato;
  pe = g.dom_nnate;
  pp = g.dom_nagroua;
  px = g.dom_natc;
  ppx = g.dom_nagrouc;
  for (int32_t k = 1; k <= ng; ++k) place(s.tdom.ghosts(1, k), s.tdom.ghosts(2, k));
  s.natvdw(s.ntot_part + 1) = s.ntot_part + 1;

  check(la == g.dom_nato && pa == s.nato && lx == g.dom_natc && px == s.natc);
  check(lp == g.dom_nagroua && pp == s.nagroua && lpx == g.dom_nagrouc && ppx == s.nagrouc);
  check(le == g.dom_nnate && pe == s.nnate);
  s.domain_balance = 0.0f;
}

void domain_simple_decomposition() {
  auto& s = partage;
  auto& g = partage;
  auto& par = parallel;
  const int32_t nproc = std::max(par.nlproc, 1);
  const int32_t n = g.gbl_ntot_part;
  const int32_t stride = n / nproc;
  const int32_t first = par.lrank * stride + 1;
  const int32_t last = par.lrank == nproc - 1 ? n : par.lrank * stride + stride;
  s.pflags.fill(0);
  g.dom_ntot_part = last - first + 1;
  s.ncached_part = 0;
#pragma omp parallel for schedule(static)
  for (int32_t i = 1; i <= n; ++i) s.pid(i) = s.lcl_pid(i) = s.pid_rank(i) = 0;
#pragma omp parallel for schedule(static)
  for (int32_t i = 1; i <= g.dom_ntot_part; ++i) {
    const int32_t q = first - 1 + i;
    s.pflags(q) = static_cast<int8_t>(s.pflags(q) | 1);
    s.pid(i) = q;
    s.lcl_pid(q) = i;
    s.pid_rank(i) = par.lrank;
  }
  if (s.atom_group_id.allocated()) {
#pragma omp parallel for schedule(static)
    for (int32_t i = 1; i <= g.gbl_nato; ++i)
      if (s.atom_group_id(i) != i) s.pflags(i) = static_cast<int8_t>(s.pflags(i) | 1);
    for (int32_t i = 1; i <= n; ++i) {
      s.pid(i) = s.lcl_pid(i) = i;
      s.pid_rank(i) = par.lrank;
    }
    g.dom_ntot_part = n;
  }
  if (!s.tdom.ghosts.allocated() || s.tdom.ghosts.size() < 2) s.tdom.ghosts.allocate(Range(2), Range(0, 0));
  s.tdom.ghosts(1, 0) = s.tdom.ghosts(2, 0) = 0;
  if (!s.tdom.domain_neighbor.allocated() || s.tdom.domain_neighbor.size() < nproc)
    s.tdom.domain_neighbor.allocate(Range(nproc));
  s.tdom.domain_neighbor.fill(0);
  localize_lookup_tables(false);
}

}  // namespace quendar
