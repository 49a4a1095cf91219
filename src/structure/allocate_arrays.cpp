#include "base/padding.hpp"
#include "structure/allocate_arrays.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

template <class T, int R>
void release(Array<T, R>& a) {
  if (a.allocated()) a.deallocate();
}

template <class... A>
void release_all(A&... a) {
  (release(a), ...);
}

template <int R>
void zero(Array<double, R>& a) {
  memset_dp(a.data(), a.size(), 0.0);
}
template <int R>
void zero(Array<int32_t, R>& a) {
  memset_i32(a.data(), a.size(), 0);
}
template <int R>
void zero(Array<int64_t, R>& a) {
  memset_isize(a.data(), a.size(), 0);
}

[[noreturn]] void overflow() {
  io::put(6, "(a)", "Integer overflow when calculating the amount of memory to allocate");
  shutdown0("allocate_arrays", 0);
}

// Element count of a table whose byte count must be representable.
int64_t checked_count(int64_t a, int64_t b, int64_t c = 1) {
  const int64_t lim = std::numeric_limits<int64_t>::max() / 8;
  if (a < 0 || b < 0 || c < 0) overflow();
  if (b != 0 && a > lim / b) overflow();
  const int64_t ab = a * b;
  if (c != 0 && ab > lim / c) overflow();
  return ab * c;
}

}  // namespace

Capacities capacities(int64_t n, int64_t nthreads, int64_t nvec) {
  Capacities c;
  const int64_t tv = std::max<int64_t>(1, nthreads) * std::max<int64_t>(1, nvec);
  const int64_t v = std::max<int64_t>(1, nvec);
  c.n = n;
  c.n3 = 3 * n;
  // Whole vector blocks per thread, with one to two blocks of slack after 3N.
  c.length_optimal = pad_length(c.n3, tv) + tv;
  c.maxmol = n < 40 ? 20 : n / 2;
  c.np = pad_length(n, v);
  return c;
}

void allocate_arrays(int32_t& maxat_size) {
  auto& s = partage;
  const bool csgp = s.cwork == "sgp";
  // These arrays are not counted in the memory categories.
  malloc_mod.malloc_init = malloc_mod.malloc_total = 0;
  const int32_t keep = maxat_size;
  const int32_t nlev = s.npart_level;
  const int64_t n = nlev > 0 ? int64_t{maxat_size} * nlev : maxat_size;
  const int64_t v = std::max(1, s.n_vec_length);
  const Capacities c = capacities(n, parallel.nthreads, v);
  if (c.length_optimal > std::numeric_limits<int32_t>::max() || c.np > std::numeric_limits<int32_t>::max())
    overflow();
  s.maxat = s.maxent = static_cast<int32_t>(n);
  s.maxat3 = s.maxent3 = static_cast<int32_t>(c.n3);
  s.length_optimal = static_cast<int32_t>(c.length_optimal);
  s.maxmol = static_cast<int32_t>(c.maxmol);
  const int64_t l = c.length_optimal, n3 = c.n3, np = c.np, m = c.maxmol, d = s.mxdom;

  if (s.pid.allocated())
    release_all(s.npere, s.npera, s.nepol, s.nmpol, s.pid, s.g_x, s.g_pt, s.natvdw, s.pflags, s.ntangle,
                s.ntbond, s.nttor, s.apdb, s.resid, s.resn, s.segn, s.chtype, s.ntype, s.neq, s.neq_alc,
                s.neq_e, s.neq2, s.matom, s.nchelat, s.qq, s.qe, s.cmatom, s.ecor, s.nmet, s.cqmet, s.gr,
                s.natpol, s.natpol_inv, s.agroup, s.e, s.p1, s.p2, s.gr0, s.gr1, s.gr2, s.nlimite, s.nlimitv,
                s.nlimita, s.nlimitp, s.nmexce, s.nmexcv, s.nmexca, s.natet, s.natn, s.poly_part, s.xe_full,
                s.ye_full, s.ze_full, s.qe_full, s.esc, s.molh, s.nbfinlh, s.nbfinmet, s.nbfinlt);
  if (s.nbvdw_pp.allocated())
    release_all(s.nbvdw_pp, s.nbvdwe_pp, s.nbalpha_pp, s.nlimitv_pp, s.nlimite_pp, s.nlimita_pp,
                s.nlimitv_pp_index, s.nlimite_pp_index, s.nlimita_pp_index);
  if (s.ntor_omp.allocated())
    release_all(s.nbond_omp, s.nang_omp, s.ntor_omp, s.list_bond_omp, s.list_angle_omp, s.list_mtor_omp,
                s.complement_bond_omp, s.complement_angle_omp, s.complement_mtor_omp);
  if (s.molh_fmm.allocated())
    release_all(s.qq_fmm, s.molh_fmm, s.qq_group, s.list_ion_fmm, s.weight_fmm, s.xvec_fmm, s.yvec_fmm,
                s.zvec_fmm, s.catom_fmm_mult);
  release_all(s.ncenter_atom_pp);
  if (s.nb_level.allocated()) release_all(s.nb_level, s.nlimit_level, s.nlimit_level_index);
  release_all(s.nbvmet, s.nbvmeta, s.nbmet, s.nbmeta, s.p1store, s.p2store);

  // Arrays of every structure. allocate() releases an array that is still held.
  s.npere.allocate(Range(0, n));
  s.npera.allocate(Range(1, n));
  s.nepol.allocate(Range(0, n));
  s.nmpol.allocate(Range(0, n));
  s.pid_rank.allocate(Range(n));
  s.pid.allocate(Range(n));
  s.lcl_pid.allocate(Range(n));
  s.g_x.allocate(Range(l));
  s.g_pt.allocate(Range(l));
  s.natvdw.allocate(Range(n + 1));
  s.pflags.allocate(Range(n));
  s.pnrep.allocate(Range(n));
  s.gr.allocate(Range(l));
  s.apdb.allocate(Range(n));
  s.resid.allocate(Range(n));
  s.resn.allocate(Range(n));
  s.segn.allocate(Range(n));
  s.chtype.allocate(Range(0, n));
  s.ntype.allocate(Range(0, n));
  s.neq.allocate(Range(0, n + 1));
  s.neq_alc.allocate(Range(0, n));
  s.neq2.allocate(Range(0, n + 1));
  s.matom.allocate(Range(0, n));
  s.nchelat.allocate(Range(n));
  s.qq.allocate(Range(0, n));
  s.qe.allocate(Range(n));
  s.cmatom.allocate(Range(n));
  s.ecor.allocate(Range(n));
  s.cqmet.allocate(Range(0, n));
  s.nmet.allocate(Range(n));
  s.mcel.allocate(Range(n3));
  s.natpol.allocate(Range(0, n));
  s.natpol_inv.allocate(Range(0, n));
  zero(s.natpol);
  zero(s.natpol_inv);
  s.agroup.allocate(Range(n));
  s.esc.allocate(Range(l));
  s.e.allocate(Range(l));
  s.p1.allocate(Range(-v, l));
  s.p2.allocate(Range(l));
  s.gr0.allocate(Range(l));
  s.gr1.allocate(Range(l));
  s.gr2.allocate(Range(l));
  for (auto* a : {&s.p1, &s.p2, &s.gr0, &s.gr1, &s.gr2}) zero(*a);
  for (auto* a : {&s.nlimite, &s.nlimitv, &s.nlimita, &s.nlimitp}) a->allocate(Range(d), Range(n));
  for (auto* a : {&s.nlimite_index, &s.nlimitv_index, &s.nlimita_index, &s.nlimitp_index})
    a->allocate(Range(n));
  for (auto* a : {&s.nmexce, &s.nmexcv, &s.nmexca}) a->allocate(Range(n));
  s.natet.allocate(Range(0, n));
  s.natn.allocate(Range(n));
  s.poly_part.allocate(Range(6));
  for (auto* a : {&s.xe_full, &s.ye_full, &s.ze_full, &s.qe_full}) a->allocate(Range(np));
  s.molh.allocate(Range(8 * m));
  s.molh_alc.allocate(Range(m));
  s.nbfinlh.allocate(Range(m));
  s.nbfinmet.allocate(Range(m));
  s.nbfinlt.allocate(Range(m));
  checked_count(d, n);
  s.nbmet.allocate(Range(d), Range(n));
  s.nbmeta.allocate(Range(d), Range(n));
  s.nbmet_index.allocate(Range(n));
  s.nbmeta_index.allocate(Range(n));

  // Arrays that depend on the options and the work type.
  if (!csgp) {
    s.dmatom.allocate(Range(n));
    s.xi.allocate(Range(n3));
  }
  if (!csgp || s.cfix) {
    s.xa.allocate(Range(n3));
    s.nalpha.allocate(Range(0, n), Range(0, 10));
  }
  if (nlev >= 1) {
    s.part_ato_search.allocate(Range(n));
    s.nat_part_min.allocate(Range(n));
    s.rmin_part.allocate(Range(n));
    checked_count(d, n, nlev);
    s.nlimit_level.allocate(Range(d), Range(n), Range(nlev));
    s.nlimit_level_index.allocate(Range(n), Range(nlev));
  }
  if (s.calch) {
    s.xa_init.allocate(Range(n3));
    s.xa_last.allocate(Range(n3));
  }
  if (s.cfmm || parallel.nlproc > 1) s.atom_group_id.allocate(Range(n));
  if (s.cpred) {
    s.nsize_pstore = checked_count(n, s.nmaxdev, 3);
    s.p1store.allocate(Range(s.nsize_pstore));
    zero(s.p1store);
    if (s.clim1) {
      s.p2store.allocate(Range(s.nsize_pstore));
      zero(s.p2store);
    }
  } else {
    s.nsize_pstore = 0;
  }
  if (s.crattle) {
    s.cmassg.allocate(Range(n));
    if (s.cwork.compare(0, 2, "dy") == 0) {
      s.ptg.allocate(Range(n3));
      s.drg.allocate(Range(n3));
    }
  }
  if (s.cmcp) {
    s.p1v.allocate(Range(n3));
    s.pmu.allocate(Range(n));
  }
  if (s.carms.allocated()) release_all(s.carms, s.xirms);
  if (s.canrm) s.carms.allocate(Range(n));
  if (s.p1c.allocated()) release_all(s.p1c, s.p2c, s.e2);
  if (s.clim1) {
    s.p1c.allocate(Range(-v, l));
    s.p2c.allocate(Range(l));
    s.e2.allocate(Range(l));
    memset_dp(s.p1c.data(), v + 1 + n3, 0.0);
    memset_dp(s.p2c.data(), n3, 0.0);
  }
  if (s.cbox) s.marec.allocate(Range(n));
  release_all(s.prec, partage.xdep, partage.xdepi, s.alpha_langevin, s.natom_search_level);
  s.prec.allocate(Range(s.cbox ? n3 : 1));
  if (s.cwork.compare(0, 2, "dy") == 0 || s.cwork == "rel" || s.cwork == "QUD") {
    partage.xdep.allocate(Range(n3));
    partage.xdepi.allocate(Range(n3));
    zero(partage.xdep);
    zero(partage.xdepi);
  }
  if (s.cwork == "dyT" && s.cwork1 == "lan") s.alpha_langevin.allocate(Range(2), Range(n));
  if (nlev > 0) s.natom_search_level.allocate(Range(n));

  s.matom(0) = 0;
  s.chtype(0) = "    ";

  // First touch of the large arrays by the threads that use them.
  zero(s.g_x);
  zero(s.g_pt);
  zero(s.gr);
  zero(s.qq);
  zero(s.qe);
  memset_i8(s.pnrep.data(), s.pnrep.size(), 40);
  for (auto* a : {&s.natvdw, &s.nchelat, &s.nmexcv, &s.nmexce, &s.nmexca, &s.ntype, &s.molh, &s.molh_alc})
    zero(*a);
  for (auto* a : {&s.nlimitv, &s.nlimite, &s.nlimita, &s.nlimitp}) zero(*a);
  if (nlev > 0) zero(s.nlimit_level);
  zero(s.nbmet);
  zero(s.nbmeta);
  malloc_mod.malloc_init = malloc_mod.malloc_total;
  maxat_size = keep;
}

}  // namespace quendar
