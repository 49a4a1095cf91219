#include "polarization/electric_field.hpp"

#include <omp.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "polarization/field_rows.hpp"

namespace quendar {

void electric_field(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                    const StructureState& st, const CheckedSettings& chk, const ListState& ls,
                    PolarizationState& pol, bool cflag, const double* x, double* eelec) {
  if (eopt.cffm_classic) return;
  ScopedTimer tm(Timer::enevdwc_time);
  std::fenv_t env;
  std::feholdexcept(&env);
  const double drswap = 1.0 / eopt.rswap;
  const int32_t na = sc.dom_nagroua > 0 ? sc.dom_nagroua : sc.nagroua;
  // Every atom owns a row, polarizable or not (each pair is listed once). The one
  // process holds every atom, so the rows of atoms 1..nato give the field at every
  // site of its domain.
  const int32_t nato = st.nato;
  const FieldDamping damp(eopt, pt, st, chk, ls);
  double* esc = pol.esc.base() + 1;
  const double* ds = ls.dsymp.v.data();
  const int32_t* natpol = st.natpol.base();
  // Atom column: the switched field of atom i at stride (i - 1), the damping correction
  // (computed here when cflag) right after it.
  const int64_t stride = cflag ? 6 : 3;
  double* field = field_column(stride * nato);
  // The switch depends on r alone: one factor y³·S serves both ends of a pair, with
  // the partner's charge at the owner and the owner's charge, at -d, at the partner.
  // The damping reads the same gathered pairs (shell 1 is a prefix of shell 2). Beyond
  // rswap (s² above rswap² by a margin far over the rounding of s) the switch is zero:
  // those pairs are not gathered.
  const double keep = eopt.rswap * eopt.rswap * (1.0 + 1e-9);
  auto row = [&](int32_t i, double* col) {
    const int32_t n = damp.count(2, i);
    if (n <= 0) return;
    RowPairs& rp = row_pairs();
    rp.gather(damp, i, n, x, ds, keep);
    const double* s2 = rp.s2;
    both_ends(rp, i, col, stride, [=](int32_t m) {
      const double y = frsqrt(s2[m]);
      const double t = s2[m] * y * drswap;
      return y * y * y * (t <= 1.0 ? smooth5_clamped_powers_first(t) : 0.0);
    });
    if (cflag) damp.damp(rp, i, col + 3, stride);
  };
  // The sites take their fields from their atoms' rows.
  auto gather = [&] {
#pragma omp for schedule(static) nowait
    for (int32_t k = 1; k <= na; ++k) {
      const double* f = field + stride * (natpol[k] - 1);
      for (int c = 0; c < 3; ++c) {
        if (cflag) esc[3 * k - 3 + c] = f[3 + c];
        eelec[3 * k - 3 + c] = f[c] + esc[3 * k - 3 + c];
      }
    }
  };
  try {
    row_pass(damp, 2, nato, stride, field, row, gather);
  } catch (...) {
    std::feupdateenv(&env);
    throw;
  }
  std::feupdateenv(&env);
}

void electric2(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
               const StructureState& st, const Topology& top, const CheckedSettings& chk, const ListState& ls,
               PolarizationState& pol, const double* x, double* eelec) {
  std::fenv_t env;
  std::feholdexcept(&env);
  const int32_t na = sc.nagroua;
  const int32_t nn = sc.nnate;
  const FieldDamping damp(eopt, pt, st, chk, ls);
  const double* xe = st.xe_full.base() + 1;
  const double* ye = st.ye_full.base() + 1;
  const double* ze = st.ze_full.base() + 1;
  const double* qf = st.qe_full.base() + 1;
  const double* rf = st.rvwalc1_full.base() + 1;
  const double* rv = st.rvwalc1.base();
  double* esc = pol.esc.base() + 1;
  const auto& nmexce = top.nmexce;
  const auto& naexce = top.naexce;
  // The damping of every row first, without images; site i is atom i here.
  double* dcol = field_column(3 * static_cast<int64_t>(st.nato));
  field_damping(damp, st.nato, x, no_images, dcol);
  // Plain term with the 1/s³ factor capped at s² = 0.1 Å² (its value there).
  auto plain = [](double dx, double dy, double dz, double s2, double q, double f[3], double sign) {
    const double y3 = s2 < 0.1 ? 31.622776601683775 : [&] {
      const double y = frsqrt(s2);
      return y * y * y;
    }();
    const double c = sign * q * y3;
    f[0] += c * dx;
    f[1] += c * dy;
    f[2] += c * dz;
  };
  // Each site's field is its own result: runs of sites dealt as units, small ones,
  // since nothing is kept per unit.
  const int32_t nt = team();
  const int32_t nunit = item_units(na, nt, 8 * units_per_thread);
  UnitDealer dealer(nunit);
  // A failed check of the exclusion tables inside the region is carried out of it and
  // raised after.
  RegionFailure fail;
#pragma omp parallel num_threads(nt)
  for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
    const Run sites = even_run(na, nunit, u);
    for (int32_t i = sites.i0; i <= sites.i1; ++i) {
      const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
      // Every charge site as one vector loop: the capped factor and the site's own
      // charge (r² = 0, no term) are selects.
      double fx = 0.0, fy = 0.0, fz = 0.0;
      const double rvi = rv[i];
#pragma omp simd reduction(+ : fx, fy, fz)
      for (int32_t j = 0; j < nn; ++j) {
        const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
        const double r2 = dx * dx + dy * dy + dz * dz;
        const double s2 = r2 + rvi + rf[j];
        const double y = frsqrt(s2);
        const double y3f = y * y * y;
        const double y3 = s2 < 0.1 ? 31.622776601683775 : y3f;
        const double c = qf[j] * y3;
        const double cx = c * dx, cy = c * dy, cz = c * dz;
        const bool own = r2 == 0.0;
        fx += own ? 0.0 : cx;
        fy += own ? 0.0 : cy;
        fz += own ? 0.0 : cz;
      }
      double f[3] = {fx, fy, fz};
      fail.guard([&] {
        for (int32_t k = 1; k <= nmexce(i); ++k) {
          const int32_t j = naexce(k, i) - 1;
          const double dx = xi - xe[j], dy = yi - ye[j], dz = zi - ze[j];
          const double r2 = dx * dx + dy * dy + dz * dz;
          if (r2 == 0.0) continue;
          plain(dx, dy, dz, r2 + rv[i] + rf[j], qf[j], f, -1.0);
        }
      });
      for (int c = 0; c < 3; ++c) {
        const double d = dcol[3 * i - 3 + c];
        esc[3 * i - 3 + c] = d;
        eelec[3 * i - 3 + c] = f[c] + d;
      }
    }
  }
  std::feupdateenv(&env);
  fail.raise();
}

}  // namespace quendar
