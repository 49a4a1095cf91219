#include "fmm/charges.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#include "fmm/expansion_ops.hpp"
#include "fmm/gathered.hpp"
#include "fmm/kernels/mom7.hpp"

namespace quendar {

// ---- Boxes ----

void box_reset(ParticleBox& b, int32_t n) {
  b = ParticleBox{};
  b.n = n;
}

void box_widen(ParticleBox& b, const double* p) {
  for (int k = 0; k < 3; ++k) {
    b.xmin[k] = std::min(b.xmin[k], p[k]);
    b.xmax[k] = std::max(b.xmax[k], p[k]);
  }
}

void box_merge(ParticleBox& b, const ParticleBox& c) {
  for (int k = 0; k < 3; ++k) {
    b.xmin[k] = std::min(b.xmin[k], c.xmin[k]);
    b.xmax[k] = std::max(b.xmax[k], c.xmax[k]);
  }
}

void box_centre(ParticleBox& b) {
  double h2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    b.zp[k] = 0.5 * (b.xmin[k] + b.xmax[k]);
    const double h = std::max(b.zp[k] - b.xmin[k], b.xmax[k] - b.zp[k]);
    h2 += h * h;
  }
  b.rzp = std::sqrt(h2);
}

using namespace fmmops;

namespace {

const double* pos(const double* x, int32_t p) { return at(x, p); }

}  // namespace

void leaf_qe(DomainTree& t, const FmmSites& s, const double* x, int32_t leaf) {
  FmmCoeff& c = t.fmm(leaf);
  zero64(c.m[1]);
  zero64(c.f[1]);
  ParticleBox& b = t.info(leaf).box_qe;
  box_reset(b, 0);
  const TreeCell& k = t.cell(leaf);
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t j = t.gbl_pid(i);
    if (!s.npere[j]) continue;
    ++b.n;
    b.qm += std::abs(s.qe[j]);
    box_widen(b, pos(x, j));
  }
  if (b.qm == 0.0) {
    b.zp[0] = b.zp[1] = b.zp[2] = 0.0;
    b.rzp = 0.0;
    return;
  }
  box_centre(b);
  double m[mom7_size], r[3];
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t j = t.gbl_pid(i);
    if (!s.npere[j]) continue;
    sub3(b.zp, pos(x, j), r);
    mom_es_new(s.qe[j], r, m);
    add64(m, c.m[1]);
  }
}

void combine_qe(DomainTree& t, int32_t p) {
  FmmCoeff& c = t.fmm(p);
  zero64(c.m[1]);
  zero64(c.f[1]);
  ParticleBox& b = t.info(p).box_qe;
  box_reset(b, 0);
  const int32_t kids[2] = {t.cell(p).left, t.cell(p).right};
  for (int32_t ch : kids) {
    if (ch < 0) continue;
    const ParticleBox& cb = t.info(ch).box_qe;
    if (!has_qe(cb)) continue;
    box_merge(b, cb);
    b.qm += cb.qm;
    b.n += cb.n;
  }
  if (b.qm == 0.0 || b.n == 0) return;
  box_centre(b);
  double r[3];
  for (int32_t ch : kids) {
    if (ch < 0 || !has_qe(t.info(ch).box_qe)) continue;
    sub3(b.zp, t.info(ch).box_qe.zp, r);
    mom_es_mshift_add(t.fmm(ch).m[1], r, c.m[1]);
  }
}

// ---- Work lists ----

void cell_list(const DomainTree& t, int32_t c, WorkList& wl) {
  const TreeCell& k = t.cell(c);
  const int32_t n = std::max(k.last - k.first + 1, 0);
  wl.resize(static_cast<size_t>(n) + 1);
  wl[0] = n;
  for (int32_t i = 0; i < n; ++i) wl[static_cast<size_t>(i) + 1] = t.gbl_pid(k.first + i);
}

void filter_list(const WorkList& wl, const int32_t* flag, WorkList& out) {
  out.resize(wl.size());
  int32_t n = 0;
  // Branch-free: every member is written at the end, the end moves by its flag.
  for (int32_t i = 1; i <= wl[0]; ++i) {
    const int32_t p = wl[static_cast<size_t>(i)];
    out[static_cast<size_t>(n) + 1] = p;
    n += flag[p];
  }
  out[0] = n;
}

// ---- Coulomb near-field kernels ----

namespace {

struct QQPair {
  double e, g, d[3];
};

inline QQPair qq_pair(const FmmSites& s, const double* x, int32_t i, int32_t j) {
  QQPair p;
  const double* xi = pos(x, i);
  const double* xj = pos(x, j);
  sub3(xi, xj, p.d);
  const double r2 = p.d[0] * p.d[0] + p.d[1] * p.d[1] + p.d[2] * p.d[2] + s.rv[i] + s.rv[j];
  const double r = std::sqrt(r2);
  p.e = s.qq[i] * s.qq[j] / r;
  p.g = constants::coulomb * p.e / r2;
  return p;
}

// Field at site i of the charge qe(j): qe(j) d / r³, zero for j = i.
inline void qe_term(const FmmSites& s, const double* x, int32_t i, int32_t j, double* f) {
  const double w = i == j ? 0.0 : 1.0;
  double d[3];
  sub3(pos(x, i), pos(x, j), d);
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + s.rv[i] + s.rv[j] + (1.0 - w);
  const double r = std::sqrt(r2);
  const double c = w * s.qe[j] / (r2 * r);
  for (int k = 0; k < 3; ++k) f[k] += c * d[k];
}

}  // namespace

namespace {

thread_local Gathered ga, gb;

// Coulomb pairs of member i (position xi, soft-core rvi, charge qi) with members
// l0..l1-1 of b (charges b.w), both particles at full weight: C qi qj / r to e and
// v, the gradient -g d to i and +g d to the partner's result columns.
inline void qq_row(Gathered& b, int32_t l0, int32_t l1, const double* xi, double rvi, double qi, double* gi,
                   double& e, double& v) {
  const Gathered::View bv = b.view();
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2];
  double sx = 0.0, sy = 0.0, sz = 0.0, se = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, se)
  for (int32_t l = l0; l < l1; ++l) {
    const double dx = x0 - bv.x[l], dy = y0 - bv.y[l], dz = z0 - bv.z[l];
    const double r2 = dx * dx + dy * dy + dz * dz + rvi + bv.rv[l];
    const double r = std::sqrt(r2);
    const double pe = qi * bv.w[l] / r;
    const double g = constants::coulomb * pe / r2;
    se += constants::coulomb * pe;
    bv.fx[l] += g * dx;
    bv.fy[l] += g * dy;
    bv.fz[l] += g * dz;
    sx -= g * dx;
    sy -= g * dy;
    sz -= g * dz;
  }
  gi[0] += sx;
  gi[1] += sy;
  gi[2] += sz;
  e += se;
  v += se;
}

// Field at member i of the field charges b.w of members l0..l1-1 of b:
// qe_j d / r³, nothing from the particle itself (ids).
inline void qe_row(Gathered& b, const int32_t* ids, int32_t l0, int32_t l1, int32_t i, const double* xi,
                   double rvi, double* fi) {
  const Gathered::View bv = b.view();
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2];
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t l = l0; l < l1; ++l) {
    const double w = ids[l] == i ? 0.0 : 1.0;
    const double dx = x0 - bv.x[l], dy = y0 - bv.y[l], dz = z0 - bv.z[l];
    const double r2 = dx * dx + dy * dy + dz * dz + rvi + bv.rv[l] + (1.0 - w);
    const double r = std::sqrt(r2);
    const double c = w * bv.w[l] / (r2 * r);
    fx += c * dx;
    fy += c * dy;
    fz += c * dz;
  }
  fi[0] += fx;
  fi[1] += fy;
  fi[2] += fz;
}

// Field of the charge qj (member j, position xj, soft-core rvj) at every member of
// the sites a, into a's result columns: the terms of qe_row, d = x_site - x_j.
inline void qe_col(Gathered& a, const int32_t* ids, int32_t j, const double* xj, double rvj, double qj) {
  const Gathered::View av = a.view();
  const double x0 = xj[0], y0 = xj[1], z0 = xj[2];
#pragma omp simd
  for (int32_t l = 0; l < a.n; ++l) {
    const double w = ids[l] == j ? 0.0 : 1.0;
    const double dx = av.x[l] - x0, dy = av.y[l] - y0, dz = av.z[l] - z0;
    const double r2 = dx * dx + dy * dy + dz * dz + av.rv[l] + rvj + (1.0 - w);
    const double r = std::sqrt(r2);
    const double c = w * qj / (r2 * r);
    av.fx[l] += c * dx;
    av.fy[l] += c * dy;
    av.fz[l] += c * dz;
  }
}

// Coulomb pairs and the field of the field charges between member i (position
// xi, soft-core rvi, charge qi, field charge ei) and indices l0..l1-1 of the
// tree-ordered columns o (charges w, field charges e, zero where a particle
// carries none), every pair once: C qi qj / r to se, the gradient -g d to gi and
// +g d to the partner (result columns 0..2); the field ej d / r³ to fi and
// -ei d / r³ to the partner (columns 3..5). One distance, root and division serve
// all of them.
inline void qq_qe_row(Packed& b, int32_t l0, int32_t l1, const double* xi, double rvi, double qi, double ei,
                      double* gi, double* fi, double& se) {
  const double *X = b.x.data(), *Y = b.y.data(), *Z = b.z.data(), *RV = b.rv.data(), *W = b.w.data(),
               *E = b.e.data();
  double *gx = b.r[0].data(), *gy = b.r[1].data(), *gz = b.r[2].data();
  double *fx = b.r[3].data(), *fy = b.r[4].data(), *fz = b.r[5].data();
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2];
  double sx = 0.0, sy = 0.0, sz = 0.0, tx = 0.0, ty = 0.0, tz = 0.0, s_e = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, tx, ty, tz, s_e)
  for (int32_t l = l0; l < l1; ++l) {
    const double dx = x0 - X[l], dy = y0 - Y[l], dz = z0 - Z[l];
    const double r2 = dx * dx + dy * dy + dz * dz + rvi + RV[l];
    const double inv2 = 1.0 / r2, inv = std::sqrt(inv2), inv3 = inv * inv2;
    const double pe = constants::coulomb * qi * W[l] * inv;
    const double g = pe * inv2;
    s_e += pe;
    gx[l] += g * dx;
    gy[l] += g * dy;
    gz[l] += g * dz;
    sx -= g * dx;
    sy -= g * dy;
    sz -= g * dz;
    const double ci = E[l] * inv3, cl = ei * inv3;
    tx += ci * dx;
    ty += ci * dy;
    tz += ci * dz;
    fx[l] -= cl * dx;
    fy[l] -= cl * dy;
    fz[l] -= cl * dz;
  }
  gi[0] += sx;
  gi[1] += sy;
  gi[2] += sz;
  fi[0] += tx;
  fi[1] += ty;
  fi[2] += tz;
  se += s_e;
}

thread_local std::vector<std::pair<int32_t, int32_t>> runs;

thread_local Packed packed;

// The Coulomb and field pairs of the particles of cell k with the index runs rs
// of the tree-ordered columns; with no runs, the pairs of the cell with itself.
void qq_qe_cells(TreeOrder& o, int32_t thread, const TreeCell& k, const std::vector<std::pair<int32_t, int32_t>>* rs,
                 double& e, double& v) {
  double se = 0.0;
  double *gx = o.col(thread, 0), *gy = o.col(thread, 1), *gz = o.col(thread, 2);
  double *fx = o.col(thread, 3), *fy = o.col(thread, 4), *fz = o.col(thread, 5);
  // The partners packed into one block; the pairs of a cell with itself run over
  // the cell's own block, which the packed copy then is.
  std::vector<std::pair<int32_t, int32_t>> self;
  if (!rs) self.push_back({k.first - 1, k.last});
  packed.pack(o, rs ? *rs : self, true, true, false, 6);
  for (int32_t i = k.first - 1; i < k.last; ++i) {
    const double xi[3] = {o.x[i], o.y[i], o.z[i]};
    double gi[3] = {0.0, 0.0, 0.0}, fi[3] = {0.0, 0.0, 0.0};
    const int32_t l0 = rs ? 0 : i - (k.first - 1) + 1;
    qq_qe_row(packed, l0, packed.n, xi, o.rv[i], o.w[i], o.e[i], gi, fi, se);
    if (rs) {
      gx[i] += gi[0];
      gy[i] += gi[1];
      gz[i] += gi[2];
      fx[i] += fi[0];
      fy[i] += fi[1];
      fz[i] += fi[2];
    } else {
      const size_t u = static_cast<size_t>(i - (k.first - 1));
      packed.r[0][u] += gi[0];
      packed.r[1][u] += gi[1];
      packed.r[2][u] += gi[2];
      packed.r[3][u] += fi[0];
      packed.r[4][u] += fi[1];
      packed.r[5][u] += fi[2];
    }
  }
  packed.unpack_add(o, rs ? *rs : self, thread, 6, 0);
  e += se;
  v += se;
}

}  // namespace

void coulomb_qq_ut(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e, double& v,
                   double* g) {
  if (B[0] == 0) return;
  const int32_t n = A[0];
  if (n < 2) return;
  ga.gather(A, x, s.rv, s.qq, nullptr);
  for (int32_t k = 0; k + 1 < n; ++k) {
    const double xi[3] = {ga.x[k], ga.y[k], ga.z[k]};
    double gi[3] = {0.0, 0.0, 0.0};
    qq_row(ga, k + 1, n, xi, ga.rv[k], ga.w[k], gi, e, v);
    ga.fx[k] += gi[0];
    ga.fy[k] += gi[1];
    ga.fz[k] += gi[2];
  }
  ga.scatter(A, 1.0, g);
}

void coulomb_qq_adja(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e,
                     double& v, double* g) {
  if (B[0] == 0 || !s.nmexcv->allocated()) return;
  for (int32_t u = 1; u <= A[0]; ++u) {
    const int32_t i = A[static_cast<size_t>(u)];
    for (int32_t k = 1; k <= (*s.nmexcv)(i); ++k) {
      const int32_t j = (*s.naexcv)(k, i);
      const QQPair p = qq_pair(s, x, i, j);
      e -= 0.5 * constants::coulomb * p.e;
      v -= 0.5 * constants::coulomb * p.e;
      for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] += p.g * p.d[c];
    }
  }
}

void coulomb_qq_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e, double& v,
                   double* g) {
  if (B[0] == 0 || A[0] < 1) return;
  gb.gather(B, x, s.rv, s.qq, nullptr);
  for (int32_t u = 1; u <= A[0]; ++u) {
    const int32_t i = A[static_cast<size_t>(u)];
    double gi[3] = {0.0, 0.0, 0.0};
    qq_row(gb, 0, gb.n, pos(x, i), s.rv[i], s.qq[i], gi, e, v);
    for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] += gi[c];
  }
  gb.scatter(B, 1.0, g);
}

void coulomb_qq_abremote(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double& e,
                         double& v, double* g) {
  if (B[0] == 0) return;
  for (int32_t u = 1; u <= A[0]; ++u) {
    const int32_t i = A[static_cast<size_t>(u)];
    for (int32_t w = 1; w <= B[0]; ++w) {
      const QQPair p = qq_pair(s, x, i, B[static_cast<size_t>(w)]);
      e += 0.5 * constants::coulomb * p.e;
      v += 0.5 * constants::coulomb * p.e;
      for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] -= p.g * p.d[c];
    }
  }
}

void coulomb_qe_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, double* ef) {
  if (B[0] == 0 || A[0] <= 0) return;
  if (A[0] > B[0]) {
    // More sites than charges: the vector loop runs over the sites, one charge at a
    // time, with the same pair terms.
    ga.gather(A, x, s.rv, nullptr, nullptr);
    for (int32_t u = 1; u <= B[0]; ++u) {
      const int32_t j = B[static_cast<size_t>(u)];
      qe_col(ga, A.data() + 1, j, pos(x, j), s.rv[j], s.qe[j]);
    }
    ga.scatter(A, 1.0, ef);
    return;
  }
  gb.gather(B, x, s.rv, s.qe, nullptr);
  for (int32_t u = 1; u <= A[0]; ++u) {
    const int32_t i = A[static_cast<size_t>(u)];
    double f[3] = {0.0, 0.0, 0.0};
    qe_row(gb, B.data() + 1, 0, gb.n, i, pos(x, i), s.rv[i], f);
    for (int c = 0; c < 3; ++c) ef[3 * i - 3 + c] += f[c];
  }
}

// Every site of A loses the field of its excluded charges, wherever they lie; this
// runs for every leaf, also one without field charges of its own.
void coulomb_qe_adja(const FmmSites& s, const WorkList& A, const double* x, double* ef) {
  if (A[0] < 1 || !s.nmexce->allocated()) return;
  for (int32_t u = 1; u <= A[0]; ++u) {
    const int32_t i = A[static_cast<size_t>(u)];
    double f[3] = {0.0, 0.0, 0.0};
    for (int32_t k = 1; k <= (*s.nmexce)(i); ++k) qe_term(s, x, i, (*s.naexce_abs)(k, i), f);
    for (int c = 0; c < 3; ++c) ef[3 * i - 3 + c] -= f[c];
  }
}

// ---- The interactions ----

void CellLists::gather_cells(const DomainTree& t, int32_t ca, const int32_t* cb, int32_t nb) {
  cell_list(t, ca, a);
  // The group's particles one cell after the other, in the order of the cells.
  b.assign(1, 0);
  for (int32_t k = 0; k < nb; ++k) {
    const TreeCell& c = t.cell(cb[k]);
    for (int32_t i = c.first; i <= c.last; ++i) b.push_back(t.gbl_pid(i));
  }
  b[0] = static_cast<int32_t>(b.size()) - 1;
}

void CellLists::gather(const DomainTree& t, const FmmSites& s, int32_t ca, const int32_t* cb, int32_t nb) {
  gather_cells(t, ca, cb, nb);
  filter_list(a, s.nmpol, pa);
  filter_list(a, s.nepol, qa);
  filter_list(b, s.nmpol, pb);
  filter_list(b, s.nepol, qb);
}

namespace {

thread_local CellLists cell_lists;

}  // namespace

void SiteInteraction::direct_abremote_all(DomainTree& t, const InteractList& il) {
  for (int32_t k = 0; k < il.len; ++k) direct_abremote(t, il.l[static_cast<size_t>(k)].a, il.l[static_cast<size_t>(k)].b);
}
void SiteInteraction::open_cache(DomainTree&) { cache->cache_fmm_phase = phase; }
void SiteInteraction::close_cache(DomainTree&) { cache->cache_fmm_phase = 0; }

void EsInteraction::leaf_moments(DomainTree& t, int32_t leaf) {
  FmmCoeff& c = t.fmm(leaf);
  zero64(c.m[0]);
  zero64(c.f[0]);
  TreeCell& k = t.cell(leaf);
  TreeInfo& info = t.info(leaf);
  ParticleBox& b = info.box_qq;
  box_reset(b, std::max(k.last - k.first + 1, 0));
  if (b.n == 0) {
    // An empty leaf: every box and column reset, so that no parent reads stale data.
    zero64(c.m[1]);
    zero64(c.f[1]);
    box_reset(info.box_qe, 0);
    box_reset(info.box_mu, 0);
    k.nactive = 0;
    k.renc = 0.0;
    return;
  }
  // Inverted cell bounds, widened by every particle (zero charges too).
  for (int d = 0; d < 3; ++d) {
    b.xmin[d] = info.xmax[d];
    b.xmax[d] = info.xmin[d];
  }
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t j = t.gbl_pid(i);
    box_widen(b, pos(x, j));
    b.qm += std::abs(s->qq[j]);
  }
  if (b.qm != 0.0) {
    box_centre(b);
    double m[mom7_size], r[3];
    for (int32_t i = k.first; i <= k.last; ++i) {
      const int32_t j = t.gbl_pid(i);
      sub3(b.zp, pos(x, j), r);
      mom_es_new(s->qq[j], r, m);
      add64(m, c.m[0]);
    }
  }
  leaf_qe(t, *s, x, leaf);
  ParticleBox& bm = info.box_mu;
  box_reset(bm, 0);
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t j = t.gbl_pid(i);
    if (!s->npera[j]) continue;
    ++bm.n;
    box_widen(bm, pos(x, j));
  }
  if (bm.n != 0) box_centre(bm);
  k.nactive = b.n;
  k.renc = std::max({b.rzp, info.box_qe.rzp, bm.rzp});
}

void EsInteraction::combine_child_moments(DomainTree& t, int32_t p) {
  FmmCoeff& c = t.fmm(p);
  zero64(c.m[0]);
  zero64(c.f[0]);
  TreeInfo& info = t.info(p);
  ParticleBox& b = info.box_qq;
  box_reset(b, 0);
  const int32_t kids[2] = {t.cell(p).left, t.cell(p).right};
  for (int32_t ch : kids) {
    if (ch < 0) continue;
    const ParticleBox& cb = t.info(ch).box_qq;
    if (cb.qm == 0.0) continue;
    box_merge(b, cb);
    b.qm += cb.qm;
    b.n += cb.n;
  }
  if (b.qm != 0.0 && b.n != 0) {
    box_centre(b);
    double r[3];
    for (int32_t ch : kids) {
      if (ch < 0 || t.info(ch).box_qq.qm == 0.0) continue;
      sub3(b.zp, t.info(ch).box_qq.zp, r);
      mom_es_mshift_add(t.fmm(ch).m[0], r, c.m[0]);
    }
  }
  combine_qe(t, p);
  ParticleBox& bm = info.box_mu;
  box_reset(bm, 0);
  for (int32_t ch : kids) {
    if (ch < 0 || !has_mu(t.info(ch).box_mu)) continue;
    box_merge(bm, t.info(ch).box_mu);
    bm.n += t.info(ch).box_mu.n;
  }
  if (bm.n != 0) box_centre(bm);
  // A cell whose charges qq are all zero keeps going: its radius is that of the
  // boxes it does have, so that the walk can still split it.
  TreeCell& k = t.cell(p);
  k.nactive = b.n;
  k.renc = std::max({b.rzp, info.box_qe.rzp, bm.rzp});
}

bool EsInteraction::mac(const DomainTree& t, int32_t a, int32_t b) const {
  // Every column that the conversion of this pair would translate is tested.
  const TreeInfo &ia = t.info(a), &ib = t.info(b);
  const double th2 = s->fmmthetatol2;
  if (ia.box_qq.qm != 0.0 && ib.box_qq.qm != 0.0 && !separated(ia.box_qq, ib.box_qq, th2)) return false;
  if (has_mu(ia.box_mu) && has_qe(ib.box_qe) && !separated(ia.box_mu, ib.box_qe, th2)) return false;
  if (has_mu(ib.box_mu) && has_qe(ia.box_qe) && !separated(ib.box_mu, ia.box_qe, th2)) return false;
  return true;
}

void EsInteraction::m2l_into(DomainTree& t, int32_t target, int32_t source) {
  const TreeInfo &it = t.info(target), &is = t.info(source);
  const bool c1 = it.box_qq.qm != 0.0 && is.box_qq.qm != 0.0;
  const bool c2 = has_mu(it.box_mu) && has_qe(is.box_qe);
  double L1[mom7_size], L2[mom7_size], d1[3], d2[3];
  sub3(it.box_qq.zp, is.box_qq.zp, d1);
  sub3(it.box_mu.zp, is.box_qe.zp, d2);
  FmmCoeff& ft = t.fmm(target);
  const FmmCoeff& fs = t.fmm(source);
  if (c1 && c2) {
    mom_es_interact2(fs.m[0], d1, L1, fs.m[1], d2, L2);
    add64(L1, ft.f[0]);
    add64(L2, ft.f[1]);
  } else if (c1) {
    mom_es_interact(fs.m[0], d1, L1);
    add64(L1, ft.f[0]);
  } else if (c2) {
    mom_es_interact(fs.m[1], d2, L2);
    add64(L2, ft.f[1]);
  }
}

void EsInteraction::shift(DomainTree& t, int32_t from, int32_t to) {
  const TreeInfo &ifr = t.info(from), &ito = t.info(to);
  double d1[3], d2[3];
  sub3(ito.box_qq.zp, ifr.box_qq.zp, d1);
  FmmCoeff& f = t.fmm(to);
  const FmmCoeff& g = t.fmm(from);
  if (has_mu(ito.box_mu)) {
    sub3(ito.box_mu.zp, ifr.box_mu.zp, d2);
    mom_es_fshift_add2(g.f[0], d1, f.f[0], g.f[1], d2, f.f[1]);
  } else {
    mom_es_fshift_add(g.f[0], d1, f.f[0]);
  }
}

void EsInteraction::begin_eval(int32_t n) { eval_e.assign(static_cast<size_t>(n), 0.0); }

void EsInteraction::eval(DomainTree& t, int32_t icell, int32_t kslot) {
  double E = 0.0;
  thread_local std::vector<int32_t> stack;
  stack.clear();
  stack.push_back(icell);
  while (!stack.empty()) {
    const int32_t c = stack.back();
    stack.pop_back();
    if (t.info(c).box_qq.n == 0 || !has_local_below(c)) continue;
    const TreeCell& k = t.cell(c);
    if (!is_leaf(k)) {
      for (int32_t ch : {k.left, k.right}) {
        if (ch < 0) continue;
        if (has_local(c)) shift(t, c, ch);
        stack.push_back(ch);
      }
      continue;
    }
    if (!has_local(c)) continue;
    const TreeInfo& info = t.info(c);
    const FmmCoeff& f = t.fmm(c);
    // Far-field results of disjoint leaves go to column 0: each particle is written
    // by one task, after every near-field sum.
    double* g0 = gr;
    double* e0 = ef.data();
    const bool any_q = info.box_qq.qm != 0.0;
    for (int32_t i = k.first; i <= k.last; ++i) {
      const int32_t j = t.gbl_pid(i);
      double r1[3], r2[3], phi1[10], phi2[10];
      sub3(pos(x, j), info.box_qq.zp, r1);
      if (s->npera[j]) {
        sub3(pos(x, j), info.box_mu.zp, r2);
        mom_es_eval2(f.f[0], r1, phi1, f.f[1], r2, phi2);
        for (int d = 0; d < 3; ++d) e0[3 * j - 3 + d] -= phi2[1 + d];
      } else if (any_q) {
        mom_es_eval(f.f[0], r1, phi1);
      } else {
        continue;
      }
      if (!any_q) continue;
      const double q = s->qq[j];
      E += q * phi1[0];
      for (int d = 0; d < 3; ++d) g0[3 * j - 3 + d] += constants::coulomb * q * phi1[1 + d];
    }
  }
  eval_e[static_cast<size_t>(kslot)] = coulomb_half * E;
}

// A dealt unit adds into the running thread's six tree-ordered columns (left at
// zero between units) and its energy and virial slots of ueqc and uvirt.
bool EsInteraction::deal_units(DomainTree&, int32_t nunit) {
  dealt = order && units;
  if (!dealt) return false;
  units->shape(nunit, 6 * static_cast<int64_t>(order->n), nt);
  ueqc.assign(eqc.size(), 0.0);
  uvirt.assign(virt.size(), 0.0);
  unit_e.assign(static_cast<size_t>(nunit), 0.0);
  unit_v.assign(static_cast<size_t>(nunit), 0.0);
  return true;
}

void EsInteraction::begin_unit(DomainTree&, int32_t r) {
  if (dealt) units->open_own(r, 0, 6 * static_cast<int64_t>(order->n));
}

void EsInteraction::end_unit(DomainTree&, int32_t r) {
  if (!dealt) return;
  const size_t me = static_cast<size_t>(slot());
  units->close(r, order->col(slot(), 0));
  unit_e[static_cast<size_t>(r)] = ueqc[16 * me];
  unit_v[static_cast<size_t>(r)] = uvirt[16 * me];
  ueqc[16 * me] = uvirt[16 * me] = 0.0;
}

// The units' columns in unit order into the first thread's tree-ordered columns
// (the others stay at zero), each thread a fixed block of rows, their energies and
// virials in unit order into the first slots.
void EsInteraction::end_units(DomainTree&) {
  int64_t r0 = 0, r1 = 0;
  UnitColumns::thread_rows(6 * static_cast<int64_t>(order->n), r0, r1);
  units->add_rows(order->col(0, 0), r0, r1);
  if (omp_get_thread_num() != 0) return;
  double e = 0.0, v = 0.0;
  for (size_t u = 0; u < unit_e.size(); ++u) {
    e += unit_e[u];
    v += unit_v[u];
  }
  eqc[0] += e;
  virt[0] += v;
}

void EsInteraction::direct_aa(DomainTree& t, int32_t a) {
  if (cell_count(t, a) < 1) return;
  const int32_t me = slot();
  double* g = gr + me * ld;
  double* f = ef.data() + me * 3 * static_cast<int64_t>(s->nato);
  double& e = (dealt ? ueqc : eqc)[16 * static_cast<size_t>(me)];
  double& v = (dealt ? uvirt : virt)[16 * static_cast<size_t>(me)];
  if (order) {
    qq_qe_cells(*order, me, t.cell(a), nullptr, e, v);
    return;
  }
  CellLists& w = cell_lists;
  w.gather(t, *s, a, nullptr, 0);
  coulomb_qq_ut(*s, w.a, w.a, x, e, v, g);
  coulomb_qe_ab(*s, w.pa, w.qa, x, f);
}

void EsInteraction::correct_aa(DomainTree& t, int32_t a) {
  if (cell_count(t, a) < 1) return;
  const int32_t me = slot();
  double* g = gr + me * ld;
  double* f = ef.data() + me * 3 * static_cast<int64_t>(s->nato);
  CellLists& w = cell_lists;
  w.gather(t, *s, a, nullptr, 0);
  coulomb_qq_adja(*s, w.a, w.a, x, eqc[16 * static_cast<size_t>(me)], virt[16 * static_cast<size_t>(me)], g);
  coulomb_qe_adja(*s, w.pa, x, f);
}

void EsInteraction::direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) {
  if (order) {
    cell_runs(t, b, nb, runs);
    if (cell_count(t, a) < 1 || runs.empty()) return;
    const size_t me = static_cast<size_t>(slot());
    qq_qe_cells(*order, slot(), t.cell(a), &runs, (dealt ? ueqc : eqc)[16 * me], (dealt ? uvirt : virt)[16 * me]);
    return;
  }
  CellLists& w = cell_lists;
  w.gather(t, *s, a, b, nb);
  if (w.a[0] < 1 || w.b[0] < 1) return;
  const int32_t me = slot();
  double* g = gr + me * ld;
  double* f = ef.data() + me * 3 * static_cast<int64_t>(s->nato);
  coulomb_qq_ab(*s, w.a, w.b, x, eqc[16 * static_cast<size_t>(me)], virt[16 * static_cast<size_t>(me)], g);
  coulomb_qe_ab(*s, w.pa, w.qb, x, f);
  coulomb_qe_ab(*s, w.pb, w.qa, x, f);
}

void EsInteraction::direct_abremote(DomainTree& t, int32_t a, int32_t b) {
  // One process holds every particle: the remote cell's particles are its own.
  CellLists& w = cell_lists;
  w.gather(t, *s, a, &b, 1);
  if (w.a[0] < 1 || w.b[0] < 1) return;
  const int32_t me = slot();
  double* g = gr + me * ld;
  double* f = ef.data() + me * 3 * static_cast<int64_t>(s->nato);
  coulomb_qq_abremote(*s, w.a, w.b, x, eqc[16 * static_cast<size_t>(me)], virt[16 * static_cast<size_t>(me)], g);
  coulomb_qe_ab(*s, w.pa, w.qb, x, f);
}


void fmm_electrostatic(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
                       const double* x, double& eqc, double& pstres11, double* eelec, double* gr, int64_t ld,
                       bool only_tree) {
  if (s.nato == 0) return;
  EsInteraction in;
  in.x = x;
  in.s = &s;
  in.cache = &cache;
  in.nt = team();
  const size_t slots = 16 * static_cast<size_t>(in.nt - 1) + 1;
  in.eqc.assign(slots, 0.0);
  in.virt.assign(slots, 0.0);
  in.gr = gr;
  in.ld = ld;
  const int64_t n3 = 3 * static_cast<int64_t>(s.nato);
  fmm_init(fs);
  FmmTimes& times = fs.scratch->times;
  times.pass = 0;
  ++times.calls[0];
  PhaseClock clock(times);
  if (only_tree) {
    parfmm_local_moments(t, in, domain_leaf);
    if (parallel.nlproc > 1) parfmm_global_moments(t, in, domain_leaf);
    clock.mark(ph_upward);
    return;
  }
  // The field columns are kept in the engine's state between calls.
  in.ef.swap(fs.scratch->ef);
  struct Give {
    std::vector<double>& from;
    std::vector<double>& to;
    ~Give() { from.swap(to); }
  } give{in.ef, fs.scratch->ef};
  const size_t nef = static_cast<size_t>(n3 * in.nt);
  if (in.ef.size() < nef) in.ef.resize(nef);
  in.clear_cache = true;
  // The direct sums run over the particles in tree order, with the field charges
  // of the charged atoms; their results are added to the columns after the walk,
  // the field only at the sites.
  std::vector<double> qe_charged(static_cast<size_t>(s.nato) + 1, 0.0);
  for (int32_t p = 1; p <= s.nato; ++p) qe_charged[static_cast<size_t>(p)] = s.nepol[p] ? s.qe[p] : 0.0;
  TreeOrder& order = fs.scratch->es;
  order.shape(std::max(t.cell(0).last, 0), in.nt, 6);
  in.order = &order;
  in.units = &fs.scratch->es_direct;
  // The copy into tree order and the zeroed result and field columns, by the walk's
  // team while the upward pass runs (it reads the particles, not these).
  const std::function<void()> first = [&] {
    order.copy([&](int32_t k) { return t.gbl_pid(k); }, x, s.rv, s.qq, qe_charged.data(), nullptr);
    order.zero_res(in.nt);
    zero_share(in.ef.data(), nef);
  };
  const FmmWalkSettings ws{s.fmmthetatol2, s.fmmndirectlocal, domain_leaf};
  clock.mark(ph_setup);
  parfmm_upward_and_walk(t, in, ws, fs, &first);
  times.pass = 0;
  PhaseClock finish(times);
  in.order = nullptr;
  order.scatter(in.nt, 0, gr, ld);
  order.scatter(in.nt, 3, in.ef.data(), n3, s.nmpol);
  // Per-thread sums in thread order, then the far field of every subtree in frontier order.
  double e = 0.0, v = 0.0;
  for (int32_t k = 0; k < in.nt; ++k) {
    e += in.eqc[16 * static_cast<size_t>(k)];
    v += in.virt[16 * static_cast<size_t>(k)];
  }
  // The Coulomb pair virial equals its energy (1/r is homogeneous of degree -1), so
  // the far field adds its energy to both.
  for (double ek : in.eval_e) {
    e += ek;
    v += ek;
  }
  eqc += e;
  pstres11 -= v;
  const double* efs = in.ef.data();
#pragma omp parallel for schedule(static) num_threads(in.nt) if (in.nt > 1 && s.nato >= min_parallel_particles)
  for (int64_t c = 0; c < n3; ++c) {
    double f = 0.0;
    for (int32_t k = 0; k < in.nt; ++k) f += efs[k * n3 + c];
    eelec[c] += f;
  }
  finish.mark(ph_finish);
}

}  // namespace quendar
