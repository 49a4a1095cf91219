#include "polarization/field_rows.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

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

RowPairs& row_pairs() {
  thread_local RowPairs rp;
  return rp;
}

void RowPairs::gather(const FieldDamping& fd, int32_t i, int32_t count, const double* x, const double* ds) {
  n = count;
  if (jn.size() < static_cast<size_t>(n)) {
    jn.resize(static_cast<size_t>(n));
    buf.resize(10 * static_cast<size_t>(n));
  }
  const int64_t L = static_cast<int64_t>(jn.size());
  double** arrays[] = {&dx, &dy, &dz, &rj, &qj, &own, &par, &a_own, &a_par, &cp};
  for (size_t k = 0; k < 10; ++k) *arrays[k] = buf.data() + static_cast<int64_t>(k) * L;
  const int32_t* e = n > 0 ? fd.rows + fd.start[i] : nullptr;
  const double* rv = fd.soft.b;
  const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
  const int32_t ti = fd.ty[i];
  for (int32_t m = 0; m < n; ++m) {
    const int32_t w = e[m];
    const int32_t j = pair_partner(w), o = pair_image(w);
    jn[static_cast<size_t>(m)] = j;
    dx[m] = xi - (x[3 * j - 3] + ds[o]);
    dy[m] = yi - (x[3 * j - 2] + ds[o + 1]);
    dz[m] = zi - (x[3 * j - 1] + ds[o + 2]);
    rj[m] = rv[j];
    qj[m] = fd.qe[j];
    own[m] = field_owner_side(w);
    par[m] = field_partner_side(w);
  }
  // The damping exponents only where the damping reads them: the shell-1 prefix.
  const int32_t n1 = std::min(n, fd.count(1, i));
  for (int32_t m = 0; m < n1; ++m) {
    const int32_t tj = fd.ty[jn[static_cast<size_t>(m)]];
    a_own[m] = fd.adamp[max_types * ti + tj];
    a_par[m] = fd.adamp[max_types * tj + ti];
  }
}

void FieldDamping::damp(const RowPairs& rp, int32_t i, double* col, int64_t stride) const {
  const int32_t n = count(1, i);
  const double *dx = rp.dx, *dy = rp.dy, *dz = rp.dz, *rj = rp.rj, *qj = rp.qj, *own = rp.own, *par = rp.par,
               *a_own = rp.a_own, *a_par = rp.a_par;
  double* cp = rp.cp;
  const double qi = qe[i], rvi = soft.b[i];
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t m = 0; m < n; ++m) {
    const double s2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + rvi + rj[m];
    const double y = frsqrt(s2);
    const double s = s2 * y;
    // Weight 1 below rmind, the quintic switch over [rmind, rmind + 1/dlims], 0 beyond.
    const double wd = smooth5_clamped_powers_first((s - rmind) * dlims);
    // The exponent depends on which end feels the field: a(t_owner, t_partner) at the
    // owner, a(t_partner, t_owner) at the partner. A side that takes no field from the
    // pair is multiplied by 0.
    const double c_own = -qj[m] * y * y * y * std::exp(-a_own[m] * s2 * s) * wd * own[m];
    cp[m] = -qi * y * y * y * std::exp(-a_par[m] * s2 * s) * wd * par[m];
    fx += c_own * dx[m];
    fy += c_own * dy[m];
    fz += c_own * dz[m];
  }
  const double f[3] = {fx, fy, fz};
  rp.add(i, f, cp, n, col, stride);
}

void FieldDamping::row(int32_t i, const double* x, const double* ds, double* col, int64_t stride) const {
  const int32_t n = count(1, i);
  if (n <= 0) return;
  RowPairs& rp = row_pairs();
  rp.gather(*this, i, n, x, ds);
  damp(rp, i, col, stride);
}

DipoleRow& dipole_row() {
  thread_local DipoleRow row;
  return row;
}

void DipoleRow::reserve(int32_t count) {
  if (jn.size() >= static_cast<size_t>(count) && !jn.empty()) return;
  const size_t L = static_cast<size_t>(std::max(count, 1));
  jn.resize(L);
  buf.resize(9 * L);
  double** arrays[] = {&dx, &dy, &dz, &fx, &fy, &fz, &s2, &a1, &a2};
  for (size_t k = 0; k < std::size(arrays); ++k) *arrays[k] = buf.data() + k * L;
}

void DipoleRow::gather(const int32_t* w, int32_t count, const double* xi, const double* x, const double* ds) {
  reserve(count);
  n = count;
  // Local restrict pointers: the loops' stores cannot change the row's arrays.
  int32_t* __restrict j_ = jn.data();
  double *__restrict dx_ = dx, *__restrict dy_ = dy, *__restrict dz_ = dz;
  const double x0 = xi[0], x1 = xi[1], x2 = xi[2];
  int32_t l = pair_partner_limit, h = 0;
  for (int32_t m = 0; m < count; ++m) {
    const int32_t j = pair_partner(w[m]), o = pair_image(w[m]);
    j_[m] = j;
    l = j < l ? j : l;
    h = j > h ? j : h;
    dx_[m] = x0 - x[3 * j - 3] - ds[o];
    dy_[m] = x1 - x[3 * j - 2] - ds[o + 1];
    dz_[m] = x2 - x[3 * j - 1] - ds[o + 2];
  }
  lo = l;
  hi = h;
}

void DipoleRow::apply(const int32_t* w, int32_t count, const double* c1, const double* c2, const double* xi,
                      const double* pi, const double* x, const double* ds, const double* pm1, double* col,
                      double f[3]) {
  n = count;
  const double x0 = xi[0], x1 = xi[1], x2 = xi[2];
  const double pix = pi[0], piy = pi[1], piz = pi[2];
  const int32_t* __restrict w_ = w;
  const double *__restrict b1_ = c1, *__restrict b2_ = c2, *__restrict x_ = x, *__restrict p_ = pm1,
               *__restrict ds_ = ds;
  double* __restrict col_ = col;
  double Fx = 0.0, Fy = 0.0, Fz = 0.0;
  int32_t l = pair_partner_limit, h = 0;
  // One pass in pair order: each pair's displacement and partner dipole read where
  // they lie, the owner's field summed and the partner's added at once (a partner may
  // come twice, in two images). Scalar: gathering the partners' values into vector
  // lanes costs more than the arithmetic it would share.
  for (int32_t m = 0; m < count; ++m) {
    const int32_t j = pair_partner(w_[m]), o = pair_image(w_[m]);
    l = j < l ? j : l;
    h = j > h ? j : h;
    const double dx = x0 - x_[3 * j - 3] - ds_[o], dy = x1 - x_[3 * j - 2] - ds_[o + 1],
                 dz = x2 - x_[3 * j - 1] - ds_[o + 2];
    const double pjx = p_[3 * j - 3], pjy = p_[3 * j - 2], pjz = p_[3 * j - 1];
    const double b1 = b1_[m], b2 = b2_[m];
    const double dpj = b2 * (dx * pjx + dy * pjy + dz * pjz);
    const double dpi = b2 * (dx * pix + dy * piy + dz * piz);
    Fx += b1 * pjx + dpj * dx;
    Fy += b1 * pjy + dpj * dy;
    Fz += b1 * pjz + dpj * dz;
    double* fj = col_ + 3 * static_cast<int64_t>(j) - 3;
    fj[0] += b1 * pix + dpi * dx;
    fj[1] += b1 * piy + dpi * dy;
    fj[2] += b1 * piz + dpi * dz;
  }
  lo = l;
  hi = h;
  f[0] = Fx;
  f[1] = Fy;
  f[2] = Fz;
}

double* field_column(int64_t n) {
  thread_local std::vector<double> column;
  if (column.size() < static_cast<size_t>(n)) column.resize(static_cast<size_t>(n));
  return column.data();
}

}  // namespace quendar
