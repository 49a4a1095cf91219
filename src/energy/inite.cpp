// The energy entry point: every computation that needs a complete energy and
// gradient of the current coordinates comes through here.
#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "energy/bonded.hpp"
#include "energy/eneri.hpp"
#include "energy/gradient_buffers.hpp"
#include "lists/list_driver.hpp"
#include "restraints/define_group_rat_standin.hpp"
#include "state/partage.hpp"
#include "tree/lookup_tables.hpp"

namespace quendar {

namespace {


// Every item in the complement, evaluated on one thread: valid for any table.
void serial_list(Array<int32_t>& range, Array<int32_t>& list, Array<int32_t>& comp,
                 int32_t first, int32_t last) {
  range.allocate(Range(0, team()));
  list.allocate(Range(1, 1));
  const int32_t n = last >= first ? last - first + 1 : 0;
  comp.allocate(Range(0, n));
  comp(0) = n;
  for (int32_t k = 0; k < n; ++k) comp(k + 1) = first + k;
}

bool has_force(double k) { return k > static_cast<double>(1.0e-4f); }

}  // namespace

void compact_ghost_bonds() {
  auto& p = partage;
  // Bonds.
  {
    int32_t m = 0;
    for (int32_t i = 1; i <= p.nbond; ++i) {
      const int32_t e = p.ntbond(i);
      if (e == 0 || !has_force(p.ckbond(e))) continue;
      ++m;
      p.mbond(1, m) = p.mbond(1, i);
      p.mbond(2, m) = p.mbond(2, i);
      p.ntbond(m) = e;
    }
    if (p.calch && p.nbond + 1 <= p.mbond.ubound(2)) {
      // The alchemical block (header pair, then its columns) follows the bonds.
      const int32_t h = p.nbond + 1;
      const int32_t first = p.mbond(1, h), last = p.mbond(2, h);
      const int32_t ncol = 1 + (last >= first ? last - first + 1 : 0);
      for (int32_t c = 0; c < ncol; ++c) {
        p.mbond(1, m + 1 + c) = p.mbond(1, h + c);
        p.mbond(2, m + 1 + c) = p.mbond(2, h + c);
      }
    }
    p.nbond = m;
  }
  // Angles.
  {
    int32_t m = 0;
    for (int32_t i = 1; i <= p.nang; ++i) {
      const int32_t e = p.ntangle(i);
      if (e == 0 || !has_force(p.ckang(e))) continue;
      ++m;
      for (int r = 1; r <= 3; ++r) p.mangle(r, m) = p.mangle(r, i);
      p.ntangle(m) = e;
    }
    if (p.calch && p.nang + 1 <= p.mangle.ubound(2)) {
      const int32_t h = p.nang + 1;
      const int32_t first = p.mangle(1, h), last = p.mangle(2, h);
      const int32_t ncol = 1 + (last >= first ? last - first + 1 : 0);
      for (int32_t c = 0; c < ncol; ++c) {
        p.mangle(1, m + 1 + c) = p.mangle(1, h + c);
        p.mangle(2, m + 1 + c) = p.mangle(2, h + c);
      }
    }
    p.nang = m;
  }
  // The per-thread lists point at table positions that have just moved: evaluate
  // every item on one thread so that no two threads write one atom.
  serial_list(p.nbond_omp, p.list_bond_omp, p.complement_bond_omp, 1, p.nbond);
  serial_list(p.nang_omp, p.list_angle_omp, p.complement_angle_omp, 1, p.nang);
  serial_list(p.ntor_omp, p.list_mtor_omp, p.complement_mtor_omp, p.ntor(1) + 1, p.ntor(2));
}

void inite(bool cflag, Array<double>& x, Array<double>& gr, double& etot) {
  auto& p = partage;
  auto& g = partage;
  if (cflag) {
    if (p.canrm) {
      p.xave.deallocate();
      p.xave.allocate(Range(2 * 3 * p.nato));
    }
    if (p.cghost_atom && p.cfirst) compact_ghost_bonds();
    if (p.npart_level > 0) p.csearch_part = true;
    p.cfirst_part = true;
    const int32_t nt = team();
    if (p.cfirst) {
      reset_water_reference();
      p.surfm1.deallocate();
      p.surfm2.deallocate();
      if (p.nato < p.natc) {
        const int32_t L = nt * p.n_vec_length;
        p.ninit_dim_surfm = g.gbl_nato - g.gbl_nato % L;
        p.length_surfm = L + g.gbl_natc - g.gbl_natc % L;
        p.surfm1.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
        p.surfm2.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
      }
      auto& tt = partage.tordre_thread;
      tt.deallocate();
      tt.allocate(Range(5), Range(0, nt));
#pragma omp parallel num_threads(nt)
      {
        const int32_t t = omp_get_thread_num();
        for (int r = 1; r <= 5; ++r) tt(r, t) = 1;
      }
      for (int r = 1; r <= 5; ++r) tt(r, nt) = 0;
    }

    // Reset of what every evaluation fills, each thread its own block first.
    const bool hre = p.c_rep_exc && p.n_rep_type == 1 && p.n_segname_hre >= 1;
    auto zero = [](Array<double>& a, int64_t n) {
      if (!a.allocated()) return;
      double* d = a.base() + 1;
#pragma omp for schedule(static)
      for (int64_t i = 0; i < n; ++i) d[i] = 0.0;
    };
#pragma omp parallel num_threads(nt)
    {
      if (p.npart_level > 0) {
        if (p.natom_search_level.allocated()) {
          int32_t* d = p.natom_search_level.data();
          const int64_t n = p.natom_search_level.size();
#pragma omp for schedule(static)
          for (int64_t i = 0; i < n; ++i) d[i] = 0;
        }
#pragma omp for schedule(static)
        for (int32_t i = g.gbl_natc + 1; i <= g.gbl_ntot_part; ++i) {
          if (p.part_ato_search.allocated()) p.part_ato_search(i) = 0;
          if (p.nat_part_min.allocated()) p.nat_part_min(i) = 0;
          if (p.rmin_part.allocated()) p.rmin_part(i) = 0.0;
        }
      }
      const int64_t nc = g.gbl_ntot_partc;
      zero(p.e, nc);
      zero(p.esc, nc);
      zero(p.p1, nc);
      zero(p.p2, nc);
      zero(p.gr0, nc);
      zero(p.gr1, nc);
      zero(p.gr2, nc);
      if (!hre && p.ecor.allocated()) {
#pragma omp for schedule(static)
        for (int32_t i = 1; i <= g.gbl_ntot_part; ++i) p.ecor(i) = 1.0;
      }
#pragma omp for schedule(static)
      for (int32_t i = g.gbl_nato + 1; i <= g.gbl_ntot_part; ++i) p.qq(i) = 0.0;
      zero(p.qe_full, g.gbl_nato);
      if (p.spm.allocated()) {
#pragma omp for schedule(static)
        for (int32_t k = 1; k <= p.nveck; ++k) p.spm(k) = 0.0;
      }
      if (p.clim1) {
        zero(p.p1c, nc);
        zero(p.p2c, nc);
        zero(p.e2, nc);
      }
#pragma omp for schedule(static)
      for (int32_t k = 1; k <= g.gbl_nnate; ++k) p.qe_full(k) = p.qe(p.natet(k));
    }
    if (g.gbl_nato < g.gbl_natc && p.q_met.allocated()) {
#pragma omp parallel for schedule(static) num_threads(nt)
      for (int32_t i = 1; i <= g.gbl_nato; ++i) {
        p.q_met_damp(i) = p.qs(i);
        p.q_met(i) = 0.0;
      }
      if (p.qelec.allocated()) {
#pragma omp parallel for schedule(static) num_threads(nt)
        for (int32_t k = 1; k <= p.ncharge_tot; ++k) {
          const int32_t j = p.nmet(k);
          p.q_met(k) = p.qelec(j);
          p.q_met_damp(j) = p.qelec(j);
        }
      }
    }
    p.ntmax_size = 0;
    p.ccorre0 = true;
    p.epij = 0.0;
    if (!p.clim1) p.clim2 = false;
    p.ccorre1 = p.clim1;
    define_group_rat();
    if (p.cfirst) {
      // The saturating law divides by the maximum dipole: a polarizable atom of a
      // type without one would give NaN dipoles.
      if (p.agroup.allocated() && p.ntype.allocated())
        for (int32_t i = 1; i <= p.nato; ++i) {
          const int32_t t = p.ntype(i);
          if (p.agroup(i) > static_cast<double>(1e-4f) && t >= 1 && t <= 200 && !(p.dmumax(t) > 0.0))
            fatal("(//,' Error : atom ',i0,' of type ',i0,' is polarizable but its type has no maximum',"
                  "' induced dipole (GENERAL.FFM columns 64-69), must stop ',//)",
                  i, t);
        }
      domain_simple_decomposition();
      p.npart_tot(-2) = 0;
      p.npart_tot(-1) = g.gbl_nato;
      p.npart_tot(0) = g.gbl_natc;
      if (hre) {
        p.ecor_hre.deallocate();
        p.ecor_hre.allocate(Range(g.gbl_nato));
        p.ecor_hre.fill(1.0);
      }
    }
    p.cstnew = true;
    rordre(cflag, x);
  }
  const bool keep = p.cdyn;
  p.cdyn = false;
  p.ccorre2 = p.clim2;
  eneri(x, etot, gr);
  p.cdyn = keep;
  p.cfirst = false;
}

}  // namespace quendar
