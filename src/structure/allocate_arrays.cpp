/*
 * Sizes and allocates the arrays of a structure from one capacity. The capacity is multiplied by
 * the number of pseudo-particle levels, turned into padded lengths and checked against 32 bits
 * before it is stored. Arrays of the previous structure are then released, those needed by every
 * run are allocated, and the options and work type decide on the rest. Releasing comes first, so
 * that an optional array dropped there stays unallocated when its option is now off.
 */
#include "base/padding.hpp"
#include "structure/allocate_arrays.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"

namespace quendar {

namespace {

// Does nothing for an array that is not allocated, so whole groups can be passed without testing
// each member.
template <class T, int R>
void release(Array<T, R>& a) {
  if (a.allocated()) a.deallocate();
}

template <class... A>
void release_all(A&... a) {
  (release(a), ...);
}

// Does not return, which lets the callers go on as if their values were in range.
[[noreturn]] void overflow() {
  io::put(message_unit(), "(a)", "Integer overflow when calculating the amount of memory to allocate");
  shutdown0("allocate_arrays", 0);
}

// Element count of a table whose byte count must be representable.
int64_t checked_count(int64_t a, int64_t b, int64_t c = 1) {
  // The limit leaves room for elements of 8 bytes. Each product is tested by division before it is
  // formed, because a signed overflow could not be detected reliably afterwards; the tests against
  // zero keep the divisions defined.
  const int64_t lim = std::numeric_limits<int64_t>::max() / 8;
  if (a < 0 || b < 0 || c < 0) overflow();
  if (b != 0 && a > lim / b) overflow();
  const int64_t ab = a * b;
  if (c != 0 && ab > lim / c) overflow();
  return ab * c;
}

}  // namespace

// For 1000 centres, 4 threads and a vector block of 8, tv is 32: 3N = 3000 is padded to 3008, and
// one more block gives a length_optimal of 3040. Thread and block counts below 1 are taken as 1.
Capacities capacities(int64_t n, int64_t nthreads, int64_t nvec) {
  Capacities c;
  const int64_t tv = std::max<int64_t>(1, nthreads) * std::max<int64_t>(1, nvec);
  const int64_t v = std::max<int64_t>(1, nvec);
  c.n = n;
  c.n3 = 3 * n;
  // Whole vector blocks per thread, with one to two blocks of slack after 3N.
  c.length_optimal = pad_length(c.n3, tv) + tv;
  // Room for one group per two centres, with a floor of 20 for small structures: 10 centres give
  // 20, 40 give 20 and 1000 give 500.
  c.maxmol = n < 40 ? 20 : n / 2;
  c.np = pad_length(n, v);
  return c;
}

void allocate_arrays(const StructureReadView& view, int32_t& maxat_size) {
  const FileOptions& fopt = view.fopt;
  const EnergyOptions& eopt = view.eopt;
  const DipoleOptions& dopt = view.dopt;
  const ConstraintOptions& copt = view.copt;
  const TrajectoryOptions& topt = view.topt;
  const AlchemyOptions& aopt = view.aopt;
  StructureState& st = view.st;
  Topology& top = view.top;
  BondedParameters& bp = view.ff;
  PairTables& pt = view.ff;
  GroupState& grp = view.grp;
  PairSegments& lb = view.lb;
  DipoleArrays& da = view.da;
  GroupMultipoleArrays& gm = view.gm;
  DynaOutput& dyn = view.dyn;
  const bool csgp = fopt.work == WorkType::sgp;
  // These arrays are not counted in the memory categories.
  malloc_mod.malloc_init = malloc_mod.malloc_total = 0;
  // maxat_size is a reference. If it were bound to st.maxat, the assignment below would replace it
  // by the multiplied capacity, so the value on entry is kept and written back at the end.
  const int32_t keep = maxat_size;
  const int32_t nlev = eopt.npart_level;
  // The product is formed in 64 bits; 50000 centres with 3 levels give n = 150000, and every
  // per-centre array below is sized by this n.
  const int64_t n = nlev > 0 ? int64_t{maxat_size} * nlev : maxat_size;
  const int64_t v = std::max(1, view.run.n_vec_length);
  const Capacities c = capacities(n, parallel.nthreads, v);
  // Must precede the narrowing casts below. The two tested lengths are padded forms of 3N and N,
  // so when they fit in 32 bits, n3 and n fit as well.
  if (c.length_optimal > std::numeric_limits<int32_t>::max() || c.np > std::numeric_limits<int32_t>::max())
    overflow();
  st.maxat = st.maxent = static_cast<int32_t>(n);
  st.maxat3 = st.maxent3 = static_cast<int32_t>(c.n3);
  st.length_optimal = static_cast<int32_t>(c.length_optimal);
  st.maxmol = static_cast<int32_t>(c.maxmol);
  const int64_t l = c.length_optimal, n3 = c.n3, np = c.np, m = c.maxmol, d = st.mxdom;

  // The allocation state of pid stands for the whole group. Some members, such as ntangle, ntbond,
  // nttor and neq_e, are not allocated again in this function and stay empty until another routine
  // sizes them.
  if (st.pid.allocated())
    release_all(st.npere, st.npera, st.nepol, st.nmpol, st.pid, st.g_x, st.g_pt, st.natvdw, st.pflags, bp.ntangle,
                bp.ntbond, bp.nttor, st.apdb, st.resid, st.resn, st.segn, st.chtype, st.ntype, st.neq, st.neq_alc,
                top.neq_e, st.neq2, st.matom, st.nchelat, st.qq, st.qe, st.cmatom, st.ecor, st.nmet, st.cqmet, st.gr,
                st.natpol, st.natpol_inv, st.agroup, da.e, da.p1, da.p2, st.gr0, st.gr1, st.gr2, lb.nlimite, lb.nlimitv,
                lb.nlimita, lb.nlimitp, top.nmexce, top.nmexcv, top.nmexca, st.natet, st.natn, st.poly_part, st.xe_full,
                st.ye_full, st.ze_full, st.qe_full, da.esc, grp.molh, lb.nbfinlh, lb.nbfinmet, lb.nbfinlt);
  // This group and the two after it, the per-thread work lists and the group multipoles, are only
  // released here; no table sized for the previous structure is left behind.
  if (lb.nbvdw_pp.allocated())
    release_all(lb.nbvdw_pp, lb.nbvdwe_pp, lb.nbalpha_pp, lb.nlimitv_pp, lb.nlimite_pp, lb.nlimita_pp,
                lb.nlimitv_pp_index, lb.nlimite_pp_index, lb.nlimita_pp_index);
  if (top.ntor_omp.allocated())
    release_all(top.nbond_omp, top.nang_omp, top.ntor_omp, top.list_bond_omp, top.list_angle_omp, top.list_mtor_omp,
                top.complement_bond_omp, top.complement_angle_omp, top.complement_mtor_omp);
  if (gm.molh_fmm.allocated())
    release_all(gm.qq_fmm, gm.molh_fmm, gm.qq_group, gm.list_ion_fmm, gm.weight_fmm, gm.xvec_fmm, gm.yvec_fmm,
                gm.zvec_fmm, gm.catom_fmm_mult, gm.length_molh_fmm, gm.member_fmm);
  release_all(pt.ncenter_atom_pp);
  if (lb.nb_level.allocated()) release_all(lb.nb_level, lb.nlimit_level, lb.nlimit_level_index);
  release_all(lb.nbvmet, lb.nbvmeta, lb.nbmet, lb.nbmeta, da.p1store, da.p2store);

  // Arrays of every structure. allocate() releases an array that is still held.
  st.npere.allocate(Range(0, n));
  st.npera.allocate(Range(1, n));
  st.nepol.allocate(Range(0, n));
  st.nmpol.allocate(Range(0, n));
  st.pid_rank.allocate(Range(n));
  st.pid.allocate(Range(n));
  st.lcl_pid.allocate(Range(n));
  // Arrays of length l carry the padding per thread and vector block, while those of length n or
  // n3 end at the last centre.
  st.g_x.allocate(Range(l));
  st.g_pt.allocate(Range(l));
  st.natvdw.allocate(Range(n + 1));
  st.pflags.allocate(Range(n));
  st.pnrep.allocate(Range(n));
  st.gr.allocate(Range(l));
  st.apdb.allocate(Range(n));
  st.resid.allocate(Range(n));
  st.resn.allocate(Range(n));
  st.segn.allocate(Range(n));
  st.chtype.allocate(Range(0, n));
  st.ntype.allocate(Range(0, n));
  st.neq.allocate(Range(0, n + 1));
  st.neq_alc.allocate(Range(0, n));
  st.neq2.allocate(Range(0, n + 1));
  st.matom.allocate(Range(0, n));
  st.nchelat.allocate(Range(n));
  st.qq.allocate(Range(0, n));
  st.qe.allocate(Range(n));
  st.cmatom.allocate(Range(n));
  st.ecor.allocate(Range(n));
  st.cqmet.allocate(Range(0, n));
  st.nmet.allocate(Range(n));
  st.mcel.allocate(Range(n3));
  st.natpol.allocate(Range(0, n));
  st.natpol_inv.allocate(Range(0, n));
  st.agroup.allocate(Range(n));
  da.esc.allocate(Range(l));
  da.e.allocate(Range(l));
  // The lower bound -v puts v + 1 entries ahead of entry 1, which is -8..0 for a block of 8. p1c
  // below has the same bounds.
  da.p1.allocate(Range(-v, l));
  da.p2.allocate(Range(l));
  st.gr0.allocate(Range(l));
  st.gr1.allocate(Range(l));
  st.gr2.allocate(Range(l));
  for (auto* a : {&lb.nlimite, &lb.nlimitv, &lb.nlimita, &lb.nlimitp}) a->allocate(Range(d), Range(n));
  for (auto* a : {&lb.nlimite_index, &lb.nlimitv_index, &lb.nlimita_index, &lb.nlimitp_index})
    a->allocate(Range(n));
  for (auto* a : {&top.nmexce, &top.nmexcv, &top.nmexca}) a->allocate(Range(n));
  st.natet.allocate(Range(0, n));
  st.natn.allocate(Range(n));
  st.poly_part.allocate(Range(6));
  for (auto* a : {&st.xe_full, &st.ye_full, &st.ze_full, &st.qe_full}) a->allocate(Range(np));
  // Eight entries per group: group g starts at 8g - 7, so the last group ends exactly at 8m.
  grp.molh.allocate(Range(8 * m));
  grp.molh_alc.allocate(Range(m));
  lb.nbfinlh.allocate(Range(m));
  lb.nbfinmet.allocate(Range(m));
  lb.nbfinlt.allocate(Range(m));
  checked_count(d, n);
  lb.nbmet.allocate(Range(d), Range(n));
  lb.nbmeta.allocate(Range(d), Range(n));
  lb.nbmet_index.allocate(Range(n));
  lb.nbmeta_index.allocate(Range(n));

  // Arrays that depend on the options and the work type.
  if (!csgp) {
    st.dmatom.allocate(Range(n));
    st.xi.allocate(Range(n3));
  }
  // A run of type sgp skips the arrays above but still needs these two when centres are fixed.
  if (!csgp || copt.cfix) {
    st.xa.allocate(Range(n3));
    st.nalpha.allocate(Range(0, n), Range(0, 10));
  }
  if (nlev >= 1) {
    st.part_ato_search.allocate(Range(n));
    st.nat_part_min.allocate(Range(n));
    st.rmin_part.allocate(Range(n));
    // Called for its check alone; the count is not used. Since n already contains the factor nlev,
    // the table grows with the square of the number of levels.
    checked_count(d, n, nlev);
    lb.nlimit_level.allocate(Range(d), Range(n), Range(nlev));
    lb.nlimit_level_index.allocate(Range(n), Range(nlev));
  }
  if (aopt.calch) {
    st.xa_init.allocate(Range(n3));
    st.xa_last.allocate(Range(n3));
  }
  if (eopt.cfmm || parallel.nlproc > 1) st.atom_group_id.allocate(Range(n));
  if (dopt.cpred) {
    // Three components per centre for each of nmaxdev stored sets: 1000 centres and 6 sets give
    // 18000. Without the predictor the size is 0 and both stores stay released from above.
    st.nsize_pstore = checked_count(n, dopt.nmaxdev, 3);
    da.p1store.allocate(Range(st.nsize_pstore));
    if (eopt.clim1) da.p2store.allocate(Range(st.nsize_pstore));
  } else {
    st.nsize_pstore = 0;
  }
  if (copt.crattle) {
    st.cmassg.allocate(Range(n));
    if (is_dynamics(fopt.work)) {
      st.ptg.allocate(Range(n3));
      st.drg.allocate(Range(n3));
    }
  }
  if (dopt.cmcp) {
    da.p1v.allocate(Range(n3));
    da.pmu.allocate(Range(n));
  }
  if (st.carms.allocated()) release_all(st.carms, lb.xirms);
  if (topt.canrm) st.carms.allocate(Range(n));
  // Released whatever the option says now, so after this call these three arrays are allocated
  // exactly when clim1 is set.
  if (da.p1c.allocated()) release_all(da.p1c, da.p2c, da.e2);
  if (eopt.clim1) {
    da.p1c.allocate(Range(-v, l));
    da.p2c.allocate(Range(l));
    da.e2.allocate(Range(l));
  }
  if (st.cbox) st.marec.allocate(Range(n));
  // Released before the work type is tested, so a run that needs none of them does not keep those
  // of an earlier one. prec is not allocated again here.
  release_all(da.prec, dyn.xdep, dyn.xdepi, st.alpha_langevin, st.natom_search_level);
  if (is_dynamics(fopt.work) || fopt.work == WorkType::rel || fopt.work == WorkType::QUD) {
    dyn.xdep.allocate(Range(n3));
    dyn.xdepi.allocate(Range(n3));
  }
  if (fopt.work == WorkType::dyT && fopt.work1 == WorkType::lan) st.alpha_langevin.allocate(Range(2), Range(n));
  if (nlev > 0) st.natom_search_level.allocate(Range(n));

  // Entry 0 belongs to no centre; its type name is set to four blanks, the width of the other
  // names, so that it can be compared like them.
  st.matom(0) = 0;
  st.chtype(0) = "    ";

  // Every array above reads zero from its allocation (a fresh block is zero, a
  // reused one is zero-filled), so none is filled again here: a second fill would
  // fault in and write pages that their first writer (the readers, in parallel
  // where the loops are parallel) writes anyway, and pages of capacity that a run
  // never uses would become resident. Only the repulsion shell counts start at 40.
  memset_i8(st.pnrep.data(), st.pnrep.size(), 40);
  // The metal count tables (and the metal rows of the pseudo-particles) are written
  // only when the structure holds metal sites: a structure without metals never
  // makes their pages resident.
  malloc_mod.malloc_init = malloc_mod.malloc_total;
  maxat_size = keep;
}

}  // namespace quendar
