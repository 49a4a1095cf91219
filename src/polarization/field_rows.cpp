#include "polarization/field_rows.hpp"

#include <algorithm>
#include <cmath>

#include "base/rsqrt.hpp"
#include "base/switching.hpp"

namespace quendar {

FieldDamping::FieldDamping(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                           const CheckedSettings& chk, const ListState& ls)
    : rows(ls.nbvdwe.allocated() && ls.nlimite.allocated() && ls.nlimite_index.allocated() ? ls.nbvdwe.base()
                                                                                            : nullptr),
      start(ls.nlimite_index.base()),
      counts(ls.nlimite),
      qe(st.qe.base()),
      adamp(pt.adamp.base()),
      ty(st.ntype.base()),
      soft(st.rvwalc1, st.nato),
      rmind(chk.rmind),
      dlims(eopt.dlims) {}

void FieldDamping::row(int32_t i, const double* x, const double* ds, double* col, int64_t stride) const {
  const int32_t n = count(1, i);
  if (n <= 0) return;
  const int32_t* e = rows + start[i];
  const double* rv = soft.b;
  const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
  const double qi = qe[i], rvi = rv[i];
  const int32_t ti = ty[i];
  double fx = 0.0, fy = 0.0, fz = 0.0;
  for (int32_t m = 0; m < n; ++m) {
    const int32_t w = e[m];
    const int32_t j = pair_partner(w), o = pair_image(w), tj = ty[j];
    const double dx = xi - x[3 * j - 3] - ds[o], dy = yi - x[3 * j - 2] - ds[o + 1], dz = zi - x[3 * j - 1] - ds[o + 2];
    const double s2 = dx * dx + dy * dy + dz * dz + rvi + rv[j];
    const double y = frsqrt(s2);
    const double s = s2 * y;
    // Weight 1 below rmind, the quintic switch over [rmind, rmind + 1/dlims], 0 beyond.
    const double wd = smooth5_clamped_powers_first((s - rmind) * dlims);
    // The exponent depends on which end feels the field: a(t_owner, t_partner) at the
    // owner, a(t_partner, t_owner) at the partner. A side that takes no field from the
    // pair is multiplied by 0.
    const double c_own =
        -qe[j] * y * y * y * std::exp(-adamp[max_types * ti + tj] * s2 * s) * wd * field_owner_side(w);
    const double c_par =
        -qi * y * y * y * std::exp(-adamp[max_types * tj + ti] * s2 * s) * wd * field_partner_side(w);
    fx += c_own * dx;
    fy += c_own * dy;
    fz += c_own * dz;
    double* fj = col + stride * (j - 1);
    fj[0] -= c_par * dx;
    fj[1] -= c_par * dy;
    fj[2] -= c_par * dz;
  }
  double* fi = col + stride * (i - 1);
  fi[0] += fx;
  fi[1] += fy;
  fi[2] += fz;
}

void field_damping(const FieldDamping& fd, int32_t nato, const double* x, const double* ds, double* d) {
  const int64_t ld = 3 * static_cast<int64_t>(std::max(nato, 0));
  if (!fd.rows) {
    std::fill(d, d + ld, 0.0);
    return;
  }
  row_pass(fd, 1, nato, 3, d, [&](int32_t i, double* col) { fd.row(i, x, ds, col); });
}

double* field_column(int64_t n) {
  thread_local std::vector<double> column;
  if (column.size() < static_cast<size_t>(n)) column.resize(static_cast<size_t>(n));
  return column.data();
}

}  // namespace quendar
