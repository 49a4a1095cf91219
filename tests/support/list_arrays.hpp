// Per-atom arrays that the pair-list builder and the domain tables read, allocated
// for n atoms in nmol molecules of n/nmol atoms each, for fixtures that lay a
// system directly into the shared state instead of reading a structure.
#pragma once

#include <cstdint>

#include "state/memory.hpp"
#include "state/partage.hpp"

namespace quendar::test {

inline void allocate_list_arrays(int32_t n, int32_t nmol, int32_t max_excluded = 50) {
  auto& s = partage;
  auto from0 = [&](auto&... a) { (a.allocate(Range(0, n + 1)), ...); };
  from0(s.ntype, s.nmpol, s.nepol, s.matom, s.npere, s.npera, s.cmatom);
  s.natvdw.allocate(Range(n + 1));
  s.pnrep.allocate(Range(n + 1));
  for (auto* a : {&s.pid, &s.lcl_pid, &s.pid_rank}) a->allocate(Range(n));
  s.pflags.allocate(Range(n));
  for (auto* a : {&s.natet, &s.natpol, &s.natpol_inv}) a->allocate(Range(0, n));
  s.mcel.allocate(Range(3 * n));
  for (auto* a : {&s.naexcv, &s.naexca, &s.naexce_abs}) a->allocate(Range(0, max_excluded), Range(n));
  for (auto* a : {&s.nmexcv, &s.nmexca, &s.nmexce}) a->allocate(Range(n));
  for (auto* a : {&s.nlimitv, &s.nlimite, &s.nlimita, &s.nlimitp}) a->allocate(Range(5), Range(n));
  for (auto* a : {&s.nlimitv_index, &s.nlimite_index, &s.nlimita_index, &s.nbmet_index, &s.nbmeta_index})
    a->allocate(Range(n));
  s.nbmet.allocate(Range(5), Range(n));
  s.nbmeta.allocate(Range(5), Range(n));
  s.molec.allocate(Range(n));
  s.nmolec.allocate(Range(0, nmol));
  s.molecule_tot_num = nmol;
  const int32_t per = n / nmol;
  for (int32_t i = 1; i <= n; ++i) s.molec(i) = i;
  for (int32_t m = 0; m <= nmol; ++m) s.nmolec(m) = per * m;
  for (int32_t i = 1; i <= n + 1; ++i) s.natvdw(i) = i;
  s.mem_avail = mem_budget;
}

}  // namespace quendar::test
