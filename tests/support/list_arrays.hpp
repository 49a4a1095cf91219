// Per-atom arrays that the pair-list builder and the domain tables read, allocated
// in record s for n atoms in nmol molecules of n/nmol atoms each, for fixtures that
// lay a system directly into a record instead of reading a structure.
#pragma once

#include <cstdint>
#include <random>

#include "base/memory.hpp"
#include "state/partage.hpp"

namespace quendar::test {

inline void allocate_list_arrays(Partage& s, int32_t n, int32_t nmol, int32_t max_excluded = 50) {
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
  for (auto* a : {&s.nlimitv_index, &s.nlimite_index, &s.nlimita_index, &s.nlimitp_index, &s.nbmet_index,
                  &s.nbmeta_index})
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

// nmol water-like molecules (O, H, H) with centres uniform in a cube of edge
// spread·L about the origin and hydrogens within 0.9 Å of their oxygen along each axis,
// in g_x; the per-atom arrays sized for them by allocate_list_arrays(3·nmol, nmol, ...)
// with types (O 10, H 1), masses, polarizable oxygens and, per atom, the two other
// atoms of its molecule excluded.
inline void water_molecules(Partage& s, int32_t nmol, double L, double spread, uint32_t seed,
                            int32_t max_excluded) {
  const int32_t n = 3 * nmol;
  s.g_x.allocate(Range(3 * n));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int32_t m = 0; m < nmol; ++m) {
    const double c[3] = {u(gen) * L * spread, u(gen) * L * spread, u(gen) * L * spread};
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t j = 0; j < 3; ++j)
        s.g_x(9 * m + 3 * a + 1 + j) = c[j] + (a == 0 ? 0.0 : 0.9 * u(gen) * 2.0);
  }
  allocate_list_arrays(s, n, nmol, max_excluded);
  for (int32_t i = 1; i <= n; ++i) {
    const bool oxy = (i - 1) % 3 == 0;
    s.ntype(i) = oxy ? 10 : 1;
    s.matom(i) = oxy ? 8 : 1;
    s.cmatom(i) = oxy ? 16.0 : 1.0;
    s.nmpol(i) = oxy ? 1 : 0;
    s.npera(i) = oxy;
    s.nepol(i) = s.npere(i) = 1;
    const int32_t first = i - (i - 1) % 3;
    int32_t k = 0;
    for (int32_t j = first; j < first + 3; ++j)
      if (j != i) {
        ++k;
        s.naexcv(k, i) = s.naexca(k, i) = s.naexce_abs(k, i) = j;
      }
    s.nmexcv(i) = s.nmexca(i) = s.nmexce(i) = 2;
  }
}

}  // namespace quendar::test
