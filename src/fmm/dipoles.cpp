#include "fmm/dipoles.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#include "base/switching.hpp"
#include "fmm/expansion_ops.hpp"
#include "fmm/gathered.hpp"
#include "fmm/kernels/mom7.hpp"

namespace quendar {

using namespace fmmops;

namespace {

// Field at i of the point dipole mu_j: 3 (d.mu) d / r⁵ - mu / r³, d = x_i - x_j.
inline void dip_field(const double* d, double f3, double f5, const double* m, double* out) {
  const double dm = f5 * dot3(d, m);
  for (int k = 0; k < 3; ++k) out[k] += dm * d[k] - f3 * m[k];
}

// Column-3 box and multipole of the dipoles of a leaf: the moments of a dipole at
// its own position are its components (standing for -mu in the charge convention,
// so that the gradient of the evaluated potential is the field of +mu), or -mu
// for the forces, where the expansion is the true potential of the dipoles. The
// multipole is zeroed only where it is formed, the local expansion only where local
// is set: a walk whose decisions are known reads neither elsewhere.
void leaf_mu(DomainTree& t, const double* x, const double* mu, const lbool* npera, int32_t leaf, double sign,
             bool moments = true, bool local = true) {
  FmmCoeff& c = t.fmm(leaf);
  if (moments) zero64(c.m[2]);
  if (local) zero64(c.f[2]);
  ParticleBox& b = t.info(leaf).box_mu;
  box_reset(b, 0);
  const TreeCell& k = t.cell(leaf);
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t p = t.gbl_pid(i);
    if (npera && !npera[p]) continue;
    ++b.n;
    box_widen(b, at(x, p));
  }
  if (b.n == 0) return;
  box_centre(b);
  if (!moments) return;
  double m[mom7_size] = {}, r[3];
  for (int32_t i = k.first; i <= k.last; ++i) {
    const int32_t p = t.gbl_pid(i);
    if (npera && !npera[p]) continue;
    for (int d = 0; d < 3; ++d) m[1 + d] = sign * at(mu, p)[d];
    sub3(b.zp, at(x, p), r);
    mom_es_mshift_add(m, r, c.m[2]);
  }
}

void combine_mu(DomainTree& t, int32_t p, bool moments = true, bool local = true) {
  FmmCoeff& c = t.fmm(p);
  if (moments) zero64(c.m[2]);
  if (local) zero64(c.f[2]);
  ParticleBox& b = t.info(p).box_mu;
  box_reset(b, 0);
  const int32_t kids[2] = {t.cell(p).left, t.cell(p).right};
  for (int32_t ch : kids) {
    if (ch < 0 || !has_mu(t.info(ch).box_mu)) continue;
    box_merge(b, t.info(ch).box_mu);
    b.n += t.info(ch).box_mu.n;
  }
  if (b.n == 0) return;
  box_centre(b);
  if (!moments) return;
  double r[3];
  for (int32_t ch : kids) {
    if (ch < 0 || !has_mu(t.info(ch).box_mu)) continue;
    sub3(b.zp, t.info(ch).box_mu.zp, r);
    mom_es_mshift_add(t.fmm(ch).m[2], r, c.m[2]);
  }
}

thread_local CellLists cell_lists;
thread_local std::vector<int32_t> eval_stack;

}  // namespace

// ---- Dipole-field kernels ----

namespace {

inline void field_pair(const FmmSites& s, const double* x, const double* mu, int32_t i, int32_t j, double* fi,
                       double* fj) {
  double d[3];
  sub3(at(x, i), at(x, j), d);
  const double r2 = dot3(d, d) + s.rv[i] + s.rv[j];
  const double f = 1.0 / r2, f3 = std::sqrt(f) * f, f5 = 3.0 * f3 * f;
  dip_field(d, f3, f5, at(mu, j), fi);
  if (fj) dip_field(d, f3, f5, at(mu, i), fj);
}

}  // namespace

namespace {

thread_local Gathered ga, gb;

// Field at member i (position xi, soft-core rvi, dipole mi) of the dipoles of
// members l0..l1-1 of b, and the field of mi at each of them (into b's result
// columns): d = x_i - x_j, r² = d² + rv_i + rv_j, 3 (d.mu) d / r⁵ - mu / r³ both ways.
inline void field_row(const Gathered::View view, int32_t l0, int32_t l1, const double* xi, double rvi,
                      const double* mi, double* fi) {
  // Local copies of the columns, so that the loop keeps them in registers.
  const double *X = view.x, *Y = view.y, *Z = view.z, *RV = view.rv, *VX = view.vx, *VY = view.vy, *VZ = view.vz;
  double *FX = view.fx, *FY = view.fy, *FZ = view.fz;
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2], m0 = mi[0], m1 = mi[1], m2 = mi[2];
  double fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : fx, fy, fz)
  for (int32_t l = l0; l < l1; ++l) {
    const double dx = x0 - X[l], dy = y0 - Y[l], dz = z0 - Z[l];
    const double r2 = dx * dx + dy * dy + dz * dz + rvi + RV[l];
    const double f = 1.0 / r2, f3 = std::sqrt(f) * f, f5 = 3.0 * f3 * f;
    const double dj = f5 * (dx * VX[l] + dy * VY[l] + dz * VZ[l]);
    fx += dj * dx - f3 * VX[l];
    fy += dj * dy - f3 * VY[l];
    fz += dj * dz - f3 * VZ[l];
    const double di = f5 * (dx * m0 + dy * m1 + dz * m2);
    FX[l] += di * dx - f3 * m0;
    FY[l] += di * dy - f3 * m1;
    FZ[l] += di * dz - f3 * m2;
  }
  fi[0] += fx;
  fi[1] += fy;
  fi[2] += fz;
}

}  // namespace

namespace {

thread_local std::vector<std::pair<int32_t, int32_t>> runs;
thread_local Packed packed;

// The dipole field between the sites of cell k and the sites of the index runs rs
// of the tree-ordered columns, packed into one block (every pair once, both ways);
// with no runs, the pairs of the cell with itself. Results into the thread's
// result columns 0..2.
void field_cells(TreeOrder& o, int32_t thread, const TreeCell& k, const std::vector<std::pair<int32_t, int32_t>>* rs) {
  const Gathered::View own = o.view(thread, 0);
  Gathered::View v = own;
  if (rs) {
    packed.pack(o, *rs, false, false, true, 3);
    v = packed.view();
  }
  for (int32_t i = k.first - 1; i < k.last; ++i) {
    const double xi[3] = {own.x[i], own.y[i], own.z[i]}, mi[3] = {own.vx[i], own.vy[i], own.vz[i]};
    double fi[3] = {0.0, 0.0, 0.0};
    if (rs) field_row(v, 0, packed.n, xi, own.rv[i], mi, fi);
    else field_row(v, i + 1, k.last, xi, own.rv[i], mi, fi);
    own.fx[i] += fi[0];
    own.fy[i] += fi[1];
    own.fz[i] += fi[2];
  }
  if (rs) packed.unpack_add(o, *rs, thread, 3, 0);
}

}  // namespace

void muopt_ut(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu) {
  const int32_t n = A[0];
  if (n < 2) return;
  ga.gather(A, x, s.rv, nullptr, mu);
  for (int32_t k = 0; k + 1 < n; ++k) {
    const double xi[3] = {ga.x[k], ga.y[k], ga.z[k]}, mi[3] = {ga.vx[k], ga.vy[k], ga.vz[k]};
    double fi[3] = {0.0, 0.0, 0.0};
    field_row(ga.view(), k + 1, n, xi, ga.rv[k], mi, fi);
    ga.fx[k] += fi[0];
    ga.fy[k] += fi[1];
    ga.fz[k] += fi[2];
  }
  ga.scatter(A, 1.0, tmu);
}

void muopt_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
              double* tmu) {
  if (A[0] < 1 || B[0] < 1) return;
  gb.gather(B, x, s.rv, nullptr, mu);
  for (int32_t k = 1; k <= A[0]; ++k) {
    const int32_t i = A[static_cast<size_t>(k)];
    double fi[3] = {0.0, 0.0, 0.0};
    field_row(gb.view(), 0, gb.n, at(x, i), s.rv[i], at(mu, i), fi);
    for (int c = 0; c < 3; ++c) tmu[3 * i - 3 + c] += fi[c];
  }
  gb.scatter(B, 1.0, tmu);
}

void muopt_abremote(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
                    double* tmu) {
  for (int32_t k = 1; k <= A[0]; ++k) {
    const int32_t i = A[static_cast<size_t>(k)];
    double fi[3] = {0.0, 0.0, 0.0};
    for (int32_t l = 1; l <= B[0]; ++l) field_pair(s, x, mu, i, B[static_cast<size_t>(l)], fi, nullptr);
    for (int c = 0; c < 3; ++c) tmu[3 * i - 3 + c] += fi[c];
  }
}

void muopt_aadj(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu) {
  if (!s.nmexca->allocated()) return;
  for (int32_t k = 1; k <= A[0]; ++k) {
    const int32_t i = A[static_cast<size_t>(k)];
    double fi[3] = {0.0, 0.0, 0.0};
    for (int32_t m = 1; m <= (*s.nmexca)(i); ++m) field_pair(s, x, mu, i, (*s.naexca)(m, i), fi, nullptr);
    for (int c = 0; c < 3; ++c) tmu[3 * i - 3 + c] -= fi[c];
  }
}

void muopt_adamp(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double* tmu) {
  for (int32_t k = 1; k <= A[0]; ++k) {
    const int32_t i = A[static_cast<size_t>(k)];
    double fi[3] = {0.0, 0.0, 0.0};
    const int32_t n = (*s.nlimita)(1, i);
    for (int32_t m = 0; m < n; ++m) {
      const int32_t j = pol_partner(s, i, m);
      double d[3];
      sub3(at(x, i), at(x, j), d);
      const double r2 = dot3(d, d) + s.rv[i] + s.rv[j];
      const double r = std::sqrt(r2);
      const double u = r2 * r * s.adamp[200 * s.ntype[i] + s.ntype[j]];
      const double g = std::exp(-u) * smooth5_clamped_powers_first((r - s.rmind) * s.dlims);
      const double a3 = (1.0 / r) * g * (1.0 / r) * (1.0 / r);
      const double a5 = -(u + 1.0) * 3.0 * a3 / r2;
      const double* mj = at(mu, j);
      const double* mi = at(mu, i);
      const double dj = a5 * dot3(d, mj), di = a5 * dot3(d, mi);
      for (int c = 0; c < 3; ++c) {
        fi[c] += a3 * mj[c] + dj * d[c];
        tmu[3 * j - 3 + c] += a3 * mi[c] + di * d[c];
      }
    }
    for (int c = 0; c < 3; ++c) tmu[3 * i - 3 + c] += fi[c];
  }
}

// ---- Dipole-field interaction ----

void MuoptInteraction::leaf_moments(DomainTree& t, int32_t leaf) {
  const size_t u = static_cast<size_t>(leaf);
  leaf_mu(t, x, mu, nullptr, leaf, 1.0, !kept || kept->read[u], !kept || kept->live[u]);
  TreeCell& k = t.cell(leaf);
  const ParticleBox& b = t.info(leaf).box_mu;
  k.nactive = b.n;
  k.renc = b.n == 0 ? 0.0 : b.rzp;
}

void MuoptInteraction::combine_child_moments(DomainTree& t, int32_t p) {
  const size_t u = static_cast<size_t>(p);
  combine_mu(t, p, !kept || kept->read[u], !kept || kept->live[u]);
  TreeCell& k = t.cell(p);
  const ParticleBox& b = t.info(p).box_mu;
  k.nactive = b.n;
  k.renc = b.n == 0 ? 0.0 : b.rzp;
}

bool MuoptInteraction::mac(const DomainTree& t, int32_t a, int32_t b) const {
  return separated(t.info(a).box_mu, t.info(b).box_mu, s->fmmthetatol2);
}

// The test reads the dipole boxes alone: they follow the positions, not the
// dipoles, so that every sweep of a solve takes the decisions of the first.
bool MuoptInteraction::walk_key(const DomainTree& t, std::vector<double>& key) const {
  const int32_t ncell = cells_in_use(t);
  key.reserve(key.size() + 11 * static_cast<size_t>(ncell) + 4);
  for (int32_t c = 0; c < ncell; ++c) {
    const ParticleBox& b = t.info(c).box_mu;
    key.insert(key.end(), {b.zp[0], b.zp[1], b.zp[2], b.rzp, static_cast<double>(b.n)});
  }
  return true;
}

// A fresh walk has replaced the kept decisions in the plan that kept points to (the
// walk's own): the upward pass runs again for the multipoles the new decisions read,
// each formed as a pass over every cell forms it, so that the field has the same bits.
void MuoptInteraction::plan_ready(DomainTree& t, bool fresh) {
  if (!fresh || !kept) return;
  parfmm_local_moments(t, *this, domain_leaf);
}

// Result set r of the tree-ordered columns is cleared before run r, and added to
// field column r once the run's sums are done. A dealt unit writes into the running
// thread's set (at zero between units) and into a site column for its corrections,
// both moved into the unit's own block when it ends.
void MuoptInteraction::begin_unit(DomainTree&, int32_t r) {
  if (dealt) {
    direct_units->open_own(r, 0, 3 * static_cast<int64_t>(order->n));
    return;
  }
  if (order) order->zero(r, 0);
}

void MuoptInteraction::end_unit(DomainTree&, int32_t r) {
  if (dealt) {
    direct_units->close(r, order->col(slot(), 0));
    return;
  }
  if (order) order->scatter_one(r, 0, tmu + r * ld);
}

bool MuoptInteraction::deal_units(DomainTree&, int32_t nunit) {
  dealt = order && direct_units;
  if (dealt) direct_units->shape(nunit, 3 * static_cast<int64_t>(order->n), team());
  return dealt;
}

// Each thread's tree-ordered set starts at zero (a run of runs leaves sums there).
void MuoptInteraction::begin_units(DomainTree&) { order->zero(omp_get_thread_num(), 0); }

// The direct units in unit order into the first thread's tree-ordered set, which
// goes to the first field column and back to zero: each thread takes a fixed block of
// tree positions in all three components, so that the engine's barrier (after every
// unit and correction) serves both.
void MuoptInteraction::end_units(DomainTree&) {
  const int64_t n = order->n;
  int64_t k0 = 0, k1 = 0;
  UnitColumns::thread_rows(n, k0, k1);
  double *fx = order->col(0, 0), *fy = order->col(0, 1), *fz = order->col(0, 2);
  for (int64_t c = 0; c < 3; ++c) direct_units->add_rows(fx, c * n + k0, c * n + k1);
  for (int64_t k = k0; k < k1; ++k) {
    double* o = tmu + 3 * static_cast<int64_t>(order->pid[static_cast<size_t>(k)]) - 3;
    o[0] += fx[k];
    o[1] += fy[k];
    o[2] += fz[k];
    fx[k] = fy[k] = fz[k] = 0.0;
  }
}

void MuoptInteraction::m2l_into(DomainTree& t, int32_t target, int32_t source) {
  if (!has_mu(t.info(target).box_mu) || !has_mu(t.info(source).box_mu)) return;
  double L[mom7_size], d[3];
  sub3(t.info(target).box_mu.zp, t.info(source).box_mu.zp, d);
  mom_es_interact(t.fmm(source).m[2], d, L);
  add64(L, t.fmm(target).f[2]);
  t.info(target).interactions |= 1;
  // The walk's parallel loop owns each target, but several targets share a source.
  std::atomic_ref<int32_t>(t.info(source).interactions).fetch_or(1, std::memory_order_relaxed);
}

void MuoptInteraction::shift(DomainTree& t, int32_t from, int32_t to) {
  double d[3];
  sub3(t.info(to).box_mu.zp, t.info(from).box_mu.zp, d);
  mom_es_fshift_add(t.fmm(from).f[2], d, t.fmm(to).f[2]);
}

void MuoptInteraction::eval(DomainTree& t, int32_t icell, int32_t) {
  // Far-field results go to column 0: every site is evaluated by one task, after
  // every near-field sum.
  double* out = tmu;
  eval_stack.clear();
  eval_stack.push_back(icell);
  while (!eval_stack.empty()) {
    const int32_t c = eval_stack.back();
    eval_stack.pop_back();
    if (!has_local_below(c)) continue;
    const TreeCell& k = t.cell(c);
    if (!is_leaf(k)) {
      for (int32_t ch : {k.right, k.left}) {
        if (ch < 0 || !has_mu(t.info(ch).box_mu)) continue;
        if (has_local(c)) shift(t, c, ch);
        eval_stack.push_back(ch);
      }
      continue;
    }
    if (!has_mu(t.info(c).box_mu) || !has_local(c)) continue;
    const double* zp = t.info(c).box_mu.zp;
    for (int32_t i = k.first; i <= k.last; ++i) {
      const int32_t p = t.gbl_pid(i);
      double r[3], phi[10];
      sub3(at(x, p), zp, r);
      mom_es_eval(t.fmm(c).f[2], r, phi);
      for (int d = 0; d < 3; ++d) out[3 * p - 3 + d] += phi[1 + d];
    }
  }
}

void MuoptInteraction::direct_aa(DomainTree& t, int32_t a) {
  if (cell_count(t, a) < 1) return;
  if (order) {
    field_cells(*order, slot(), t.cell(a), nullptr);
    return;
  }
  cell_list(t, a, cell_lists.a);
  muopt_ut(*s, cell_lists.a, x, mu, tmu + slot() * ld);
}

void MuoptInteraction::correct_aa(DomainTree& t, int32_t a) {
  if (cell_count(t, a) < 1) return;
  double* col = tmu + slot() * ld;
  cell_list(t, a, cell_lists.a);
  muopt_aadj(*s, cell_lists.a, x, mu, col);
  muopt_adamp(*s, cell_lists.a, x, mu, col);
}

// Every particle of the dipole tree is a site: the cells' own lists are used.
void MuoptInteraction::direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) {
  if (order) {
    cell_runs(t, b, nb, runs);
    if (cell_count(t, a) > 0 && !runs.empty()) field_cells(*order, slot(), t.cell(a), &runs);
    return;
  }
  CellLists& w = cell_lists;
  w.gather_cells(t, a, b, nb);
  if (w.a[0] < 1 || w.b[0] < 1) return;
  muopt_ab(*s, w.a, w.b, x, mu, tmu + slot() * ld);
}

void MuoptInteraction::direct_abremote(DomainTree& t, int32_t a, int32_t b) {
  CellLists& w = cell_lists;
  w.gather_cells(t, a, &b, 1);
  if (w.a[0] < 1 || w.b[0] < 1) return;
  muopt_abremote(*s, w.a, w.b, x, mu, tmu + slot() * ld);
}

void fmm_muopt(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
               const double* x, const double* mu, double* tmu, int64_t ld, int32_t,
               const std::function<void()>* then) {
  if (s.nato == 0) {
    if (then) (*then)();
    return;
  }
  MuoptInteraction in;
  in.x = x;
  in.s = &s;
  in.cache = &cache;
  in.mu = mu;
  in.tmu = tmu;
  in.ld = ld;
  in.domain_leaf = domain_leaf;
  // The direct sums run over the sites in tree order (every particle of the tree a
  // site), their results added to the columns after the walk.
  const int32_t nt = team();
  fmm_init(fs);
  FmmTimes& times = fs.scratch->times;
  times.pass = 1;
  ++times.calls[1];
  PhaseClock clock(times);
  TreeOrder& order = fs.scratch->mu;
  const int32_t npos = std::max(t.cell(0).last, 0);
  auto pid_of = [&](int32_t k) { return t.gbl_pid(k); };
  in.order = &order;
  in.direct_units = &fs.scratch->mu_direct;
  const FmmWalkSettings ws{s.fmmthetatol2, s.fmmndirectlocal, domain_leaf, &fs.muopt_plan, then};
  // One process: the kept plan's per-cell flags serve while they cover the tree.
  if (parallel.nlproc <= 1 && static_cast<int64_t>(fs.muopt_plan.read.size()) == cells_in_use(t))
    in.kept = &fs.muopt_plan;
  order.shape(npos, nt, 3);
  const std::function<void()> copy = [&] { order.copy(pid_of, x, s.rv, nullptr, nullptr, mu); };
  clock.mark(ph_setup);
  // The near-field sums reach the columns at the end of each unit of direct work.
  parfmm_upward_and_walk(t, in, ws, fs, &copy);
}

// ---- Induced-dipole force kernels ----

namespace {

inline bool dipole_side(const FmmSites& s, int32_t i) {
  return s.agroup[i] > static_cast<double>(1e-4f);
}

// Dipole-dipole pairs of member i (position xi, soft-core rvi, dipole mi) with
// members l0..l1-1 of b (b.w holding each partner's softening 1 - ecor): the
// gradient of C [mu_i.mu_j / r³ - 3 (mu_i.d)(mu_j.d) / r⁵] with respect to x_i goes
// to gi, its negative to the partner's result columns, d.g to v.
inline void dd_row(Gathered& b, int32_t l0, int32_t l1, const double* xi, double rvi, const double* mi,
                   double* gi, double& v) {
  const Gathered::View bv = b.view();
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2], m0 = mi[0], m1 = mi[1], m2 = mi[2];
  double sx = 0.0, sy = 0.0, sz = 0.0, sv = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, sv)
  for (int32_t l = l0; l < l1; ++l) {
    const double dx = x0 - bv.x[l], dy = y0 - bv.y[l], dz = z0 - bv.z[l];
    const double u = 1.0 / (dx * dx + dy * dy + dz * dz + rvi + bv.rv[l] + bv.w[l]);
    const double A = 995.7153813 * u * u * std::sqrt(u);
    const double a = m0 * dx + m1 * dy + m2 * dz, c = bv.vx[l] * dx + bv.vy[l] * dy + bv.vz[l] * dz;
    const double B = 5.0 * a * c * u - (m0 * bv.vx[l] + m1 * bv.vy[l] + m2 * bv.vz[l]);
    const double g0 = A * (B * dx - c * m0 - a * bv.vx[l]);
    const double g1 = A * (B * dy - c * m1 - a * bv.vy[l]);
    const double g2 = A * (B * dz - c * m2 - a * bv.vz[l]);
    sx += g0;
    sy += g1;
    sz += g2;
    bv.fx[l] -= g0;
    bv.fy[l] -= g1;
    bv.fz[l] -= g2;
    sv += dx * g0 + dy * g1 + dz * g2;
  }
  gi[0] += sx;
  gi[1] += sy;
  gi[2] += sz;
  v += sv;
}

// Charges qe (b.w) of members l0..l1-1 of b on dipole mi at member i: gradient of
// -C qe_j (mu_i.d) / r³ with respect to x_i; nothing for the particle itself (ids).
inline void qd_row(Gathered& b, const int32_t* ids, int32_t l0, int32_t l1, int32_t i, const double* xi,
                   double rvi, const double* mi, double* gi, double& v) {
  const Gathered::View bv = b.view();
  const double x0 = xi[0], y0 = xi[1], z0 = xi[2], m0 = mi[0], m1 = mi[1], m2 = mi[2];
  double sx = 0.0, sy = 0.0, sz = 0.0, sv = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, sv)
  for (int32_t l = l0; l < l1; ++l) {
    const double w = ids[l] == i ? 0.0 : 1.0;
    const double dx = x0 - bv.x[l], dy = y0 - bv.y[l], dz = z0 - bv.z[l];
    const double u = w / (dx * dx + dy * dy + dz * dz + rvi + 2.220446049250313e-16 + bv.rv[l] + (1.0 - w));
    const double P = constants::coulomb * bv.w[l] * u * std::sqrt(u);
    const double a = m0 * dx + m1 * dy + m2 * dz;
    const double g0 = 3.0 * u * P * a * dx - P * m0;
    const double g1 = 3.0 * u * P * a * dy - P * m1;
    const double g2 = 3.0 * u * P * a * dz - P * m2;
    sx += g0;
    sy += g1;
    sz += g2;
    bv.fx[l] -= g0;
    bv.fy[l] -= g1;
    bv.fz[l] -= g2;
    sv += dx * g0 + dy * g1 + dz * g2;
  }
  gi[0] += sx;
  gi[1] += sy;
  gi[2] += sz;
  v += sv;
}

// The charge qj (member j, position xj, soft-core rvj) on every dipole of a (a.w
// masking the sites without one): the terms of qd_row with the dipole's side first,
// d = x_site - x_j; each site's gradient into a's result columns, minus their sum
// to gj.
inline void qd_col(Gathered& a, const int32_t* ids, int32_t j, const double* xj, double rvj, double qj,
                   double* gj, double& v) {
  const Gathered::View av = a.view();
  const double x0 = xj[0], y0 = xj[1], z0 = xj[2];
  double sx = 0.0, sy = 0.0, sz = 0.0, sv = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, sv)
  for (int32_t l = 0; l < a.n; ++l) {
    const double w = ids[l] == j ? 0.0 : 1.0;
    const double dx = av.x[l] - x0, dy = av.y[l] - y0, dz = av.z[l] - z0;
    const double u = w / (dx * dx + dy * dy + dz * dz + av.rv[l] + 2.220446049250313e-16 + rvj + (1.0 - w));
    const double P = constants::coulomb * qj * u * std::sqrt(u);
    const double m0 = av.vx[l], m1 = av.vy[l], m2 = av.vz[l];
    const double s_dip = av.w[l];
    const double a_d = m0 * dx + m1 * dy + m2 * dz;
    const double g0 = s_dip * (3.0 * u * P * a_d * dx - P * m0);
    const double g1 = s_dip * (3.0 * u * P * a_d * dy - P * m1);
    const double g2 = s_dip * (3.0 * u * P * a_d * dz - P * m2);
    av.fx[l] += g0;
    av.fy[l] += g1;
    av.fz[l] += g2;
    sx -= g0;
    sy -= g1;
    sz -= g2;
    sv += dx * g0 + dy * g1 + dz * g2;
  }
  gj[0] += sx;
  gj[1] += sy;
  gj[2] += sz;
  v += sv;
}

}  // namespace

void dipole_mu_mu(const FmmSites& s, const WorkList& A, const double* x, const double* mu, double& v, double* g) {
  const int32_t n = A[0];
  if (n < 2) return;
  ga.gather(A, x, s.rv, s.ecor, mu);
  for (int32_t k = 0; k < n; ++k) ga.w[k] = s.ecor ? 1.0 - ga.w[k] : 0.0;
  for (int32_t k = 0; k + 1 < n; ++k) {
    const int32_t i = A[static_cast<size_t>(k) + 1];
    if (!dipole_side(s, i)) continue;
    const double xi[3] = {ga.x[k], ga.y[k], ga.z[k]}, mi[3] = {ga.vx[k], ga.vy[k], ga.vz[k]};
    double gi[3] = {0.0, 0.0, 0.0};
    dd_row(ga, k + 1, n, xi, ga.rv[k], mi, gi, v);
    ga.fx[k] += gi[0];
    ga.fy[k] += gi[1];
    ga.fz[k] += gi[2];
  }
  ga.scatter(A, 1.0, g);
}

void dipole_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
               double& v, double* g) {
  if (A[0] < 1 || B[0] < 1) return;
  gb.gather(B, x, s.rv, s.ecor, mu);
  for (int32_t k = 0; k < gb.n; ++k) gb.w[k] = s.ecor ? 1.0 - gb.w[k] : 0.0;
  for (int32_t p = 1; p <= A[0]; ++p) {
    const int32_t i = A[static_cast<size_t>(p)];
    if (!dipole_side(s, i)) continue;
    double gi[3] = {0.0, 0.0, 0.0};
    dd_row(gb, 0, gb.n, at(x, i), s.rv[i], at(mu, i), gi, v);
    for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] += gi[c];
  }
  gb.scatter(B, 1.0, g);
}

void dipole_qe_ab(const FmmSites& s, const WorkList& A, const WorkList& B, const double* x, const double* mu,
                  double& v, double* g) {
  if (A[0] < 1 || B[0] < 1) return;
  if (A[0] > B[0]) {
    // More dipoles than charges: the vector loop runs over the dipoles, one charge
    // at a time, with the same pair terms; w masks the sites without a dipole.
    ga.gather(A, x, s.rv, nullptr, mu);
    for (int32_t k = 0; k < ga.n; ++k) ga.w[k] = dipole_side(s, A[static_cast<size_t>(k) + 1]) ? 1.0 : 0.0;
    for (int32_t p = 1; p <= B[0]; ++p) {
      const int32_t j = B[static_cast<size_t>(p)];
      double gj[3] = {0.0, 0.0, 0.0};
      qd_col(ga, A.data() + 1, j, at(x, j), s.rv[j], s.qe[j], gj, v);
      for (int c = 0; c < 3; ++c) g[3 * j - 3 + c] += gj[c];
    }
    ga.scatter(A, 1.0, g);
    return;
  }
  gb.gather(B, x, s.rv, s.qe, nullptr);
  for (int32_t p = 1; p <= A[0]; ++p) {
    const int32_t i = A[static_cast<size_t>(p)];
    if (!dipole_side(s, i)) continue;
    double gi[3] = {0.0, 0.0, 0.0};
    qd_row(gb, B.data() + 1, 0, gb.n, i, at(x, i), s.rv[i], at(mu, i), gi, v);
    for (int c = 0; c < 3; ++c) g[3 * i - 3 + c] += gi[c];
  }
  gb.scatter(B, 1.0, g);
}

// ---- Induced-dipole force interaction ----

void DipoleInteraction::leaf_moments(DomainTree& t, int32_t leaf) {
  // The field charges' box and multipole, which the test and the far field read.
  leaf_qe(t, *s, x, leaf);
  zero64(t.fmm(leaf).f[1]);
  leaf_mu(t, x, mu, s->npera, leaf, -1.0);
  TreeCell& k = t.cell(leaf);
  const TreeInfo& info = t.info(leaf);
  k.nactive = std::max(info.box_mu.n, info.box_qe.n);
  k.renc = std::max(info.box_qe.rzp, has_mu(info.box_mu) ? info.box_mu.rzp : 0.0);
}

void DipoleInteraction::combine_child_moments(DomainTree& t, int32_t p) {
  combine_qe(t, p);
  combine_mu(t, p);
  TreeCell& k = t.cell(p);
  const TreeInfo& info = t.info(p);
  k.nactive = std::max(info.box_mu.n, info.box_qe.n);
  k.renc = std::max(info.box_qe.rzp, has_mu(info.box_mu) ? info.box_mu.rzp : 0.0);
}

bool DipoleInteraction::mac(const DomainTree& t, int32_t a, int32_t b) const {
  const TreeInfo &ia = t.info(a), &ib = t.info(b);
  const double th2 = s->fmmthetatol2;
  if (has_mu(ia.box_mu) && has_mu(ib.box_mu) && !separated(ia.box_mu, ib.box_mu, th2)) return false;
  if (has_mu(ia.box_mu) && has_qe(ib.box_qe) && !separated(ia.box_mu, ib.box_qe, th2)) return false;
  if (has_mu(ib.box_mu) && has_qe(ia.box_qe) && !separated(ia.box_qe, ib.box_mu, th2)) return false;
  return true;
}

void DipoleInteraction::m2l_into(DomainTree& t, int32_t target, int32_t source) {
  const TreeInfo &it = t.info(target), &is = t.info(source);
  const FmmCoeff& fs = t.fmm(source);
  FmmCoeff& ft = t.fmm(target);
  double L1[mom7_size], L2[mom7_size], d1[3], d2[3];
  if (has_mu(it.box_mu)) {
    const bool from_mu = has_mu(is.box_mu), from_q = has_qe(is.box_qe);
    sub3(it.box_mu.zp, is.box_mu.zp, d1);
    sub3(it.box_mu.zp, is.box_qe.zp, d2);
    if (from_mu && from_q) {
      mom_es_interact2(fs.m[2], d1, L1, fs.m[1], d2, L2);
      add64(L1, ft.f[2]);
      add64(L2, ft.f[2]);
    } else if (from_mu) {
      mom_es_interact(fs.m[2], d1, L1);
      add64(L1, ft.f[2]);
    } else if (from_q) {
      mom_es_interact(fs.m[1], d2, L2);
      add64(L2, ft.f[2]);
    }
  }
  if (has_qe(it.box_qe) && has_mu(is.box_mu)) {
    sub3(it.box_qe.zp, is.box_mu.zp, d1);
    mom_es_interact(fs.m[2], d1, L1);
    add64(L1, ft.f[1]);
  }
}

void DipoleInteraction::shift(DomainTree& t, int32_t from, int32_t to) {
  const TreeInfo &ifr = t.info(from), &ito = t.info(to);
  double d2[3], d3[3];
  sub3(ito.box_qe.zp, ifr.box_qe.zp, d2);
  sub3(ito.box_mu.zp, ifr.box_mu.zp, d3);
  const bool q = has_qe(ito.box_qe), m = has_mu(ito.box_mu);
  FmmCoeff& f = t.fmm(to);
  const FmmCoeff& g = t.fmm(from);
  if (q && m) mom_es_fshift_add2(g.f[1], d2, f.f[1], g.f[2], d3, f.f[2]);
  else if (q) mom_es_fshift_add(g.f[1], d2, f.f[1]);
  else if (m) mom_es_fshift_add(g.f[2], d3, f.f[2]);
}

void DipoleInteraction::begin_eval(int32_t n) { eval_v.assign(static_cast<size_t>(n), 0.0); }

void DipoleInteraction::eval(DomainTree& t, int32_t icell, int32_t kslot) {
  double V = 0.0;
  double* g0 = gr;  // column 0: disjoint particles, written after the near field
  eval_stack.clear();
  eval_stack.push_back(icell);
  while (!eval_stack.empty()) {
    const int32_t c = eval_stack.back();
    eval_stack.pop_back();
    if (!has_local_below(c)) continue;
    const TreeCell& k = t.cell(c);
    if (!is_leaf(k)) {
      for (int32_t ch : {k.right, k.left}) {
        if (ch < 0) continue;
        const TreeInfo& ic = t.info(ch);
        if (!has_mu(ic.box_mu) && !has_qe(ic.box_qe)) continue;
        if (has_local(c)) shift(t, c, ch);
        eval_stack.push_back(ch);
      }
      continue;
    }
    if (!has_local(c)) continue;
    const TreeInfo& info = t.info(c);
    const FmmCoeff& f = t.fmm(c);
    for (int32_t i = k.first; i <= k.last; ++i) {
      const int32_t p = t.gbl_pid(i);
      const double* xp = at(x, p);
      double gp[3] = {0.0, 0.0, 0.0}, r[3], phi[10];
      if (s->npera[p] && has_mu(info.box_mu)) {
        sub3(xp, info.box_mu.zp, r);
        mom_es_eval(f.f[2], r, phi);
        const double* m = at(mu, p);
        // Hessian rows: xx xy xz / xy yy yz / xz yz zz.
        gp[0] += constants::coulomb * (phi[4] * m[0] + phi[5] * m[1] + phi[6] * m[2]);
        gp[1] += constants::coulomb * (phi[5] * m[0] + phi[7] * m[1] + phi[8] * m[2]);
        gp[2] += constants::coulomb * (phi[6] * m[0] + phi[8] * m[1] + phi[9] * m[2]);
      }
      if (s->npere[p] && has_qe(info.box_qe)) {
        sub3(xp, info.box_qe.zp, r);
        mom_es_eval(f.f[1], r, phi);
        for (int d = 0; d < 3; ++d) gp[d] += constants::coulomb * s->qe[p] * phi[1 + d];
      }
      for (int d = 0; d < 3; ++d) g0[3 * p - 3 + d] += gp[d];
      // Far pairs: sum over pairs of d.g equals the sum over particles of x.g.
      V += dot3(xp, gp);
    }
  }
  eval_v[static_cast<size_t>(kslot)] = V;
}

// A dealt unit adds into the column and virial slot of its own that begin_unit opens.
bool DipoleInteraction::deal_units(DomainTree&, int32_t nunit) {
  dealt = units != nullptr;
  if (!dealt) return false;
  const int32_t nt = team();
  units->shape(nunit, 3 * static_cast<int64_t>(s->nato), nt);
  unit_cols.assign(static_cast<size_t>(nt), nullptr);
  uvirt.assign(16 * static_cast<size_t>(nt - 1) + 1, 0.0);
  unit_v.assign(static_cast<size_t>(nunit), 0.0);
  return true;
}

void DipoleInteraction::begin_unit(DomainTree&, int32_t r) {
  if (!dealt) return;
  // On one thread each unit is added into the first column as it closes, in unit
  // order: the additions end_units makes for a team.
  unit_cols[static_cast<size_t>(slot())] = units->open(r, 0, 3 * static_cast<int64_t>(s->nato), gr);
}

void DipoleInteraction::end_unit(DomainTree&, int32_t r) {
  if (!dealt) return;
  const size_t me = static_cast<size_t>(slot());
  units->close(r);
  unit_cols[me] = nullptr;
  unit_v[static_cast<size_t>(r)] = uvirt[16 * me];
  uvirt[16 * me] = 0.0;
}

// The units' gradients in unit order into the first column, each thread a fixed
// block of rows, their virials in unit order into the first slot.
void DipoleInteraction::end_units(DomainTree&) {
  int64_t r0 = 0, r1 = 0;
  UnitColumns::thread_rows(3 * static_cast<int64_t>(s->nato), r0, r1);
  units->add_rows(gr, r0, r1);
  if (omp_get_thread_num() != 0) return;
  double v = 0.0;
  for (const double u : unit_v) v += u;
  virt[0] += v;
}

void DipoleInteraction::direct_aa(DomainTree& t, int32_t a) {
  if (cell_count(t, a) < 1) return;
  const int32_t me = slot();
  double* g = dealt ? unit_cols[static_cast<size_t>(me)] : gr + me * ld;
  double& v = (dealt ? uvirt : virt)[16 * static_cast<size_t>(me)];
  CellLists& w = cell_lists;
  w.gather(t, *s, a, nullptr, 0);
  dipole_mu_mu(*s, w.pa, x, mu, v, g);
  dipole_qe_ab(*s, w.pa, w.qa, x, mu, v, g);
}

void DipoleInteraction::direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) {
  CellLists& w = cell_lists;
  w.gather(t, *s, a, b, nb);
  if (w.a[0] < 1 || w.b[0] < 1) return;
  const int32_t me = slot();
  double* g = dealt ? unit_cols[static_cast<size_t>(me)] : gr + me * ld;
  double& v = (dealt ? uvirt : virt)[16 * static_cast<size_t>(me)];
  dipole_ab(*s, w.pa, w.pb, x, mu, v, g);
  dipole_qe_ab(*s, w.pa, w.qb, x, mu, v, g);
  dipole_qe_ab(*s, w.pb, w.qa, x, mu, v, g);
}

void DipoleInteraction::direct_abremote(DomainTree& t, int32_t a, int32_t b) { direct_ab(t, a, b); }

void fmm_dipole(DomainTree& t, const FmmSites& s, FmmState& fs, CacheState& cache, int32_t domain_leaf,
                const double* x, const double* mu, double& virt, double* gr, int64_t ld) {
  if (s.nato == 0) return;
  DipoleInteraction in;
  in.x = x;
  in.s = &s;
  in.cache = &cache;
  in.mu = mu;
  in.gr = gr;
  in.ld = ld;
  const int32_t nt = team();
  in.virt.assign(16 * static_cast<size_t>(nt - 1) + 1, 0.0);
  fmm_init(fs);
  in.units = &fs.scratch->dipole_direct;
  FmmTimes& times = fs.scratch->times;
  times.pass = 2;
  ++times.calls[2];
  const FmmWalkSettings ws{s.fmmthetatol2, s.fmmndirectlocal, domain_leaf};
  parfmm_upward_and_walk(t, in, ws, fs, nullptr);
  double v = 0.0;
  for (int32_t k = 0; k < nt; ++k) v += in.virt[16 * static_cast<size_t>(k)];
  for (double vk : in.eval_v) v += vk;
  virt += v;
}

}  // namespace quendar
