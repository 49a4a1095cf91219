// The energy entry point: every computation that needs a complete energy and
// gradient of the current coordinates comes through here.
#include <omp.h>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/eneri.hpp"
#include "energy/gradient_buffers.hpp"
#include "lists/list_driver.hpp"
#include "restraints/constraints.hpp"
#include "solvent/solvent_checks.hpp"
#include "state/partage.hpp"
#include "tree/lookup_tables.hpp"

namespace quendar {

namespace {



}  // namespace

void inite(Partage& p, bool cflag, Array<double>& x, Array<double>& gr, double& etot) {
  Themes t(p);
  if (cflag) {
    refuse_solvent_ewald(t.eopt, t.st, t.chk);
    // The coordinate sums of the RMS analysis grow over every frame of a structure:
    // zeroed on its first evaluation only.
    if (p.canrm && (p.cfirst || !p.xave.allocated())) {
      p.xave.deallocate();
      p.xave.allocate(Range(2 * 3 * p.nato));
    }
    if (p.npart_level > 0) p.csearch_part = true;
    const int32_t nt = team();
    if (p.cfirst) {
      reset_water_reference(p);
      p.surfm1.deallocate();
      p.surfm2.deallocate();
      if (p.nato < p.natc) {
        const int32_t L = nt * p.n_vec_length;
        // The surface arrays cover the extra centres: from the start of the block of L
        // that holds the last atom to the padded end of the centres.
        p.ninit_dim_surfm = p.nato - p.nato % L;
        p.length_surfm = static_cast<int32_t>(pad_length(p.natc, L));
        p.surfm1.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
        p.surfm2.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
      }
      auto& tt = p.tordre_thread;
      tt.deallocate();
      tt.allocate(Range(5), Range(0, nt));
#pragma omp parallel num_threads(nt)
      {
        const int32_t t = omp_get_thread_num();
        for (int r = 1; r <= 5; ++r) tt(r, t) = 1;
      }
      for (int r = 1; r <= 5; ++r) tt(r, nt) = 0;
    }

    // Reset of what every evaluation fills, each thread its own block first. The arrays
    // are independent of one another: no thread waits for the others between them,
    // only before the charges of the field sites are copied into the zeroed array.
    const bool hre = p.c_rep_exc && p.n_rep_type == 1 && p.n_segname_hre >= 1;
    auto zero = [](Array<double>& a, int64_t n) {
      if (!a.allocated()) return;
      double* d = a.base() + 1;
#pragma omp for schedule(static) nowait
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
        for (int32_t i = p.natc + 1; i <= p.ntot_part; ++i) {
          if (p.part_ato_search.allocated()) p.part_ato_search(i) = 0;
          if (p.nat_part_min.allocated()) p.nat_part_min(i) = 0;
          if (p.rmin_part.allocated()) p.rmin_part(i) = 0.0;
        }
      }
      const int64_t nc = p.ntot_partc;
      zero(p.e, nc);
      zero(p.esc, nc);
      zero(p.p1, nc);
      zero(p.p2, nc);
      zero(p.gr0, nc);
      zero(p.gr1, nc);
      zero(p.gr2, nc);
      if (!hre && p.ecor.allocated()) {
#pragma omp for schedule(static) nowait
        for (int32_t i = 1; i <= p.ntot_part; ++i) p.ecor(i) = 1.0;
      }
#pragma omp for schedule(static) nowait
      for (int32_t i = p.nato + 1; i <= p.ntot_part; ++i) p.qq(i) = 0.0;
      zero(p.qe_full, p.nato);
      if (p.spm.allocated()) {
#pragma omp for schedule(static) nowait
        for (int32_t k = 0; k < p.nveck; ++k) p.spm(k) = 0.0;  // one per vector, from 0
      }
      if (p.clim1) {
        zero(p.p1c, nc);
        zero(p.p2c, nc);
        zero(p.e2, nc);
      }
#pragma omp barrier
#pragma omp for schedule(static)
      for (int32_t k = 1; k <= p.nnate; ++k) p.qe_full(k) = p.qe(p.natet(k));
    }
    if (p.nato < p.natc && p.q_met.allocated()) {
#pragma omp parallel for schedule(static) num_threads(nt)
      for (int32_t i = 1; i <= p.nato; ++i) {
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
    define_group_rat(t.copt, t.cs);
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
      domain_simple_decomposition(t.eopt, t.run, t.st, t.ff, t.ls, t.tr, t.dom);
      p.npart_tot(-2) = 0;
      p.npart_tot(-1) = p.nato;
      p.npart_tot(0) = p.natc;
      if (hre) {
        p.ecor_hre.deallocate();
        p.ecor_hre.allocate(Range(p.nato));
        p.ecor_hre.fill(1.0);
      }
    }
    p.cstnew = true;
    rordre(p, cflag, x);
  }
  const bool keep = p.cdyn;
  p.cdyn = false;
  p.ccorre2 = p.clim2;
  eneri(p, x, etot, gr);
  p.cdyn = keep;
  p.cfirst = false;
}

}  // namespace quendar
