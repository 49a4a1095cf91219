// Reciprocal-space Ewald sum.
//
// Mesh method: Q(n) = sum_i q_i theta_i(n) + p'_i . grad_u theta_i(n), theta the
// product of the three B-spline weights, p' the dipole in mesh units; E = C/2 sum_m
// gf(m) |FFT Q(m)|², gf = exp(-pi² m²/alpha²)/(pi V m²) |b(m)|²; the mesh potential
// Phi = gf * Q (convolution) gives forces and fields by differentiating theta.
#include "ewald/reciprocal.hpp"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "ewald/bspline.hpp"
#include "ewald/fft_mesh.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr int32_t max_order = 12;
constexpr double half_coulomb = 0.5 * constants::coulomb;

// Reciprocal-space work timed under one of the two reciprocal timers when the
// performance report is on.
class RecTimer {
 public:
  explicit RecTimer(int32_t id = ewald_rec_timer) : id_(id), on_(perf.c_perfreport) {
    if (on_) timers_resume(id_, id_ == ewald_rec_timer ? "ewald_rec" : "ewald_rec_field");
  }
  ~RecTimer() {
    if (on_) timers_suspend(id_, id_ == ewald_rec_timer ? "ewald_rec" : "ewald_rec_field");
  }
  RecTimer(const RecTimer&) = delete;
  RecTimer& operator=(const RecTimer&) = delete;

 private:
  int32_t id_;
  bool on_;
};

// Stencil of one atom along one axis: n nodes, weights, derivatives, mesh indices.
struct Axis {
  double w[max_order], d1[max_order], d2[max_order];
  int32_t idx[max_order];
};

// Nodes k0 - j (j = 0..n-1) of scaled coordinate u in [0, K]; node k0 - j has the
// distance frac + j. The node k0 - n, weight M_n(n + frac) = 0, is left out.
inline void stencil(double u, int32_t k, int32_t n, bool derivs, Axis& a) {
  const int32_t k0 = static_cast<int32_t>(u);
  bspline_fill(u - k0, n, a.w, derivs ? a.d1 : nullptr, derivs ? a.d2 : nullptr);
  for (int32_t j = 0; j < n; ++j) {
    int32_t node = k0 - j;
    if (node < 0) node += k;
    if (node >= k) node -= k;
    a.idx[j] = node;
  }
}

// Three axes of atom i from the scaled coordinates.
inline void stencils(const EwaldState& ew, const double* xs, int32_t n, int32_t i, bool derivs, Axis& ax,
                     Axis& ay, Axis& az) {
  const double* u = xs + 3 * static_cast<size_t>(i - 1);
  stencil(u[0], ew.nkx, n, derivs, ax);
  stencil(u[1], ew.nky, n, derivs, ay);
  stencil(u[2], ew.nkz, n, derivs, az);
}

// Spreads charges q (per atom, from place 1; null for none) and dipoles pm (null for none; sites
// 1..npol) onto mesh: one mesh per thread, summed plane by plane in thread order so
// that the result does not depend on the schedule.
void spread(const EwaldState& ew, const double* xs, int32_t n, int32_t nat, const double* q, const double* pm,
            int32_t npol, double sx, double sy, double sz, std::vector<double>& mesh) {
  const int32_t nkx = ew.nkx, nky = ew.nky, nkz = ew.nkz;
  const size_t np = static_cast<size_t>(nkx) * nky * nkz;
  const int32_t nt = team();
  mesh.resize(np);
  std::vector<std::vector<double>> part(static_cast<size_t>(nt > 1 ? nt - 1 : 0));
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    std::vector<double>& own = me == 0 ? mesh : part[static_cast<size_t>(me - 1)];
    if (me > 0) own.resize(np);
    std::fill(own.begin(), own.end(), 0.0);
    double* g = own.data();
    Axis ax, ay, az;
    const int32_t lo = static_cast<int32_t>(static_cast<int64_t>(nat) * me / nt) + 1;
    const int32_t hi = static_cast<int32_t>(static_cast<int64_t>(nat) * (me + 1) / nt);
    for (int32_t i = lo; i <= hi; ++i) {
      const double qi = q != nullptr ? q[i] : 0.0;
      const bool dip = pm != nullptr && i <= npol;
      const double px = dip ? pm[3 * i - 3] * sx : 0.0, py = dip ? pm[3 * i - 2] * sy : 0.0,
                   pz = dip ? pm[3 * i - 1] * sz : 0.0;
      const bool has_p = px != 0.0 || py != 0.0 || pz != 0.0;
      if (qi == 0.0 && !has_p) continue;
      stencils(ew, xs, n, i, has_p, ax, ay, az);
      for (int32_t jx = 0; jx < n; ++jx) {
        for (int32_t jy = 0; jy < n; ++jy) {
          // Coefficients of Mz and Mz' along the z column of (jx, jy).
          const double cw = qi * ax.w[jx] * ay.w[jy] +
                            (has_p ? px * ax.d1[jx] * ay.w[jy] + py * ax.w[jx] * ay.d1[jy] : 0.0);
          const double cd = has_p ? pz * ax.w[jx] * ay.w[jy] : 0.0;
          double* row = g + ax.idx[jx] + static_cast<size_t>(nkx) * ay.idx[jy];
          for (int32_t jz = 0; jz < n; ++jz)
            row[static_cast<size_t>(nkx) * nky * az.idx[jz]] +=
                cw * az.w[jz] + (has_p ? cd * az.d1[jz] : 0.0);
        }
      }
    }
#pragma omp barrier
    // Sum of the thread meshes in thread order, split over contiguous blocks.
    const size_t a = np * static_cast<size_t>(me) / static_cast<size_t>(nt);
    const size_t b = np * static_cast<size_t>(me + 1) / static_cast<size_t>(nt);
    for (int32_t t = 1; t < nt; ++t) {
      const double* src = part[static_cast<size_t>(t - 1)].data();
      for (size_t p = a; p < b; ++p) mesh[p] += src[p];
    }
  }
}

// Results of one transform pass.
struct MeshSums {
  double e = 0.0, v = 0.0, sxy = 0.0, sxz = 0.0, syz = 0.0;
};

// Forward transform of mesh, energy and virial sums, convolution with gf, back
// transform into phi (the potential, without the Coulomb factor).
MeshSums transform(const EwaldState& ew, FftPlans& f, const std::vector<double>& mesh, std::vector<double>& phi) {
  const int32_t nkx = ew.nkx, nky = ew.nky, nkz = ew.nkz, nh = nkx / 2 + 1;
  const size_t np = static_cast<size_t>(nkx) * nky * nkz;
  const int32_t nt = team();
  std::copy(mesh.begin(), mesh.end(), f.real);
  fftw_execute(f.forward);
  std::vector<MeshSums> sums(static_cast<size_t>(nt));
  const double* gf = ew.gf.data();
  const double* gv = ew.gf_virt.data();
  const double* dm = ew.dm_rec.data();
#pragma omp parallel num_threads(nt)
  {
    MeshSums s;
#pragma omp for schedule(static)
    for (int32_t iz = 0; iz < nkz; ++iz)
      for (int32_t iy = 0; iy < nky; ++iy) {
        fftw_complex* row = f.spec + static_cast<size_t>(nh) * (iy + static_cast<size_t>(nky) * iz);
        const size_t base = static_cast<size_t>(nkx) * (iy + static_cast<size_t>(nky) * iz);
        for (int32_t hx = 0; hx < nh; ++hx) {
          // The half spectrum stands for m and -m: weight 2 except on the planes
          // hx = 0 and hx = nkx/2, which are their own mirror.
          const double wt = (hx == 0 || 2 * hx == nkx) ? 1.0 : 2.0;
          const size_t p = base + static_cast<size_t>(hx);
          const double re = row[hx][0], im = row[hx][1];
          const double e = wt * gf[p] * (re * re + im * im);
          s.e += e;
          // Strain derivative of exp(-pi² m²/alpha²)/(m² V): 2 pi² m²/alpha² - 1.
          s.v += (-gv[p] - 3.0) * e;
          s.sxy += dm[3 * p] * e;
          s.sxz += dm[3 * p + 1] * e;
          s.syz += dm[3 * p + 2] * e;
          row[hx][0] = re * gf[p];
          row[hx][1] = im * gf[p];
        }
      }
    sums[static_cast<size_t>(omp_get_thread_num())] = s;
  }
  fftw_execute(f.backward);
  phi.assign(f.real, f.real + np);
  MeshSums tot;
  for (const MeshSums& s : sums) {
    tot.e += s.e;
    tot.v += s.v;
    tot.sxy += s.sxy;
    tot.sxz += s.sxz;
    tot.syz += s.syz;
  }
  return tot;
}

// Gradient of C sum_n Q(n) Phi(n) for the charges qsign*q and dipoles pm (null for
// none), added to gr; gnet receives its sum over the atoms.
void gather(const EwaldState& ew, const double* xs, const StructureBox& box, int32_t n, int32_t nat, const double* q,
            double qsign, const double* pm, int32_t npol, const std::vector<double>& phi, double* gr,
            double gnet[3]) {
  const int32_t nkx = ew.nkx, nky = ew.nky;
  const size_t plane = static_cast<size_t>(nkx) * nky;
  const double sx = nkx / box.dlx, sy = nky / box.dly, sz = ew.nkz / box.dlz;
  const int32_t nt = team();
  std::vector<double> net(3 * static_cast<size_t>(nt), 0.0);
  const double* ph = phi.data();
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    Axis ax, ay, az;
    double nx = 0.0, ny = 0.0, nz = 0.0;
#pragma omp for schedule(static)
    for (int32_t i = 1; i <= nat; ++i) {
      const double qi = qsign * q[i];
      const bool dip = pm != nullptr && i <= npol;
      const double px = dip ? pm[3 * i - 3] * sx : 0.0, py = dip ? pm[3 * i - 2] * sy : 0.0,
                   pz = dip ? pm[3 * i - 1] * sz : 0.0;
      if (qi == 0.0 && px == 0.0 && py == 0.0 && pz == 0.0) continue;
      stencils(ew, xs, n, i, true, ax, ay, az);
      double gx = 0.0, gy = 0.0, gz = 0.0;
      for (int32_t jx = 0; jx < n; ++jx)
        for (int32_t jy = 0; jy < n; ++jy) {
          const double* col = ph + ax.idx[jx] + static_cast<size_t>(nkx) * ay.idx[jy];
          const double w_w = ax.w[jx] * ay.w[jy], d_w = ax.d1[jx] * ay.w[jy],
                       w_d = ax.w[jx] * ay.d1[jy], d_d = ax.d1[jx] * ay.d1[jy],
                       dd_w = ax.d2[jx] * ay.w[jy], w_dd = ax.w[jx] * ay.d2[jy];
          for (int32_t jz = 0; jz < n; ++jz) {
            const double f = col[plane * az.idx[jz]];
            const double mz = az.w[jz], dz = az.d1[jz], ddz = az.d2[jz];
            gx += f * (qi * d_w * mz + px * dd_w * mz + py * d_d * mz + pz * d_w * dz);
            gy += f * (qi * w_d * mz + px * d_d * mz + py * w_dd * mz + pz * w_d * dz);
            gz += f * (qi * w_w * dz + px * d_w * dz + py * w_d * dz + pz * w_w * ddz);
          }
        }
      gx *= constants::coulomb * sx;
      gy *= constants::coulomb * sy;
      gz *= constants::coulomb * sz;
      gr[3 * i - 3] += gx;
      gr[3 * i - 2] += gy;
      gr[3 * i - 1] += gz;
      nx += gx;
      ny += gy;
      nz += gz;
    }
    net[3 * me] = nx;
    net[3 * me + 1] = ny;
    net[3 * me + 2] = nz;
  }
  for (int32_t t = 0; t < nt; ++t)
    for (int32_t c = 0; c < 3; ++c) gnet[c] += net[3 * t + c];
}

// Field -grad phi of the mesh potential at the sites 1..npol.
void mesh_field(const EwaldState& ew, const double* xs, const StructureBox& box, int32_t n, int32_t npol,
                const std::vector<double>& phi, double* field) {
  const int32_t nkx = ew.nkx, nky = ew.nky;
  const size_t plane = static_cast<size_t>(nkx) * nky;
  const double sx = nkx / box.dlx, sy = nky / box.dly, sz = ew.nkz / box.dlz;
  const double* ph = phi.data();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= npol; ++i) {
    Axis ax, ay, az;
    stencils(ew, xs, n, i, true, ax, ay, az);
    double ex = 0.0, ey = 0.0, ez = 0.0;
    for (int32_t jx = 0; jx < n; ++jx)
      for (int32_t jy = 0; jy < n; ++jy) {
        const double* col = ph + ax.idx[jx] + static_cast<size_t>(nkx) * ay.idx[jy];
        const double w_w = ax.w[jx] * ay.w[jy], d_w = ax.d1[jx] * ay.w[jy], w_d = ax.w[jx] * ay.d1[jy];
        for (int32_t jz = 0; jz < n; ++jz) {
          const double f = col[plane * az.idx[jz]];
          ex += d_w * az.w[jz] * f;
          ey += w_d * az.w[jz] * f;
          ez += w_w * az.d1[jz] * f;
        }
      }
    field[3 * i - 3] = -sx * ex;
    field[3 * i - 2] = -sy * ey;
    field[3 * i - 1] = -sz * ez;
  }
}

// Scaled coordinate: u = x/L + 1/2 folded into [0, 1), times the mesh size. Atoms of
// a long run wander any number of boxes away; a coordinate that is not finite (a run
// that has blown up, stopped by the energy check after this call) is put at 0 rather
// than indexing outside the mesh.
inline double scaled(double x, double l, int32_t k) {
  double u = x / l + 0.5;
  u -= std::floor(u);
  if (!(u >= 0.0 && u < 1.0)) u = 0.0;
  return u * k;
}

// Scaled coordinates of the atoms 1..nat into xs (three per atom).
void scale_coordinates(const StructureState& st, const EwaldState& ew, const double* x, int32_t nat,
                       std::vector<double>& xs) {
  xs.resize(3 * static_cast<size_t>(nat));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= nat; ++i) {
    double* u = &xs[3 * static_cast<size_t>(i - 1)];
    u[0] = scaled(x[3 * i - 3], st.dlx, ew.nkx);
    u[1] = scaled(x[3 * i - 2], st.dly, ew.nky);
    u[2] = scaled(x[3 * i - 1], st.dlz, ew.nkz);
  }
}

}  // namespace

void qreal(const EnergyOptions& eopt, const StructureState& st, const double* x, EwaldState& ew) {
  RecTimer tm;
  const int32_t nat = st.nato;
  scale_coordinates(st, ew, x, nat, ew.x_pme_rec);
  const double* xs = ew.x_pme_rec.data();
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  ew.cq_differ = false;
  for (int32_t i = 1; i <= nat; ++i)
    if (qq[i] != qe[i]) ew.cq_differ = true;
  spread(ew, xs, eopt.nspline, nat, qe, nullptr, 0, 0.0, 0.0, 0.0, ew.qr);
  if (ew.cq_differ)
    spread(ew, xs, eopt.nspline, nat, qq, nullptr, 0, 0.0, 0.0, 0.0, ew.qr_qq);
  else
    ew.qr_qq.clear();
  fft_plans(ew);
}

void mrecm(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
           const double* pm1, double* field, EwaldState& ew, double& ereac) {
  RecTimer tm;
  ew.pstres_full_rec0.fill(0.0);
  ew.virt_rec0 = 0.0;
  const int32_t n = eopt.nspline;
  std::vector<double> mesh;
  const std::vector<double>* q = &ew.qr;
  if (pm1 != nullptr && nagroua > 0) {
    // Dipoles on a copy of the charge mesh: the charges are spread once per evaluation.
    spread(ew, ew.x_pme_rec.data(), n, std::min(nagroua, st.nato), nullptr, pm1, nagroua, ew.nkx / st.dlx,
           ew.nky / st.dly, ew.nkz / st.dlz, mesh);
    for (size_t p = 0; p < mesh.size(); ++p) mesh[p] += ew.qr[p];
    q = &mesh;
  }
  const MeshSums s = transform(ew, fft_plans(ew), *q, ew.phi);
  ereac = half_coulomb * s.e;
  ew.virt_rec0 = half_coulomb * s.v;
  ew.pstres_full_rec0(1, 2) = half_coulomb * s.sxy;
  ew.pstres_full_rec0(1, 3) = half_coulomb * s.sxz;
  ew.pstres_full_rec0(2, 3) = half_coulomb * s.syz;
  if (field != nullptr) mesh_field(ew, ew.x_pme_rec.data(), st, n, nagroua, ew.phi, field);
}

namespace {

// Strain derivative of the reciprocal energy through the dipoles: a dipole fixed in
// Cartesian components has the component p·m on a reciprocal vector m, which
// shrinks as the box grows; the derivative is C sum_i p_i·E_i, E the reciprocal
// field of charges and dipoles at the sites.
double dipole_virial(const double* pm1, const std::vector<double>& field, int32_t npol) {
  double s = 0.0;
  for (size_t c = 0; c < 3 * static_cast<size_t>(npol); ++c) s += pm1[c] * field[c];
  return constants::coulomb * s;
}

// Plain Ewald structure factors of vector k: S_(qe+p), S_qq, S_qe.
struct Factors {
  std::complex<double> sm, sq, sqe;
};

Factors structure_factors(const double* m, int32_t nat, const double* x, const double* qq,
                          const double* qe, const double* pm, int32_t npol) {
  Factors f;
  for (int32_t i = 1; i <= nat; ++i) {
    const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
    const std::complex<double> ph(std::cos(th), std::sin(th));
    const double mp = (pm != nullptr && i <= npol)
                          ? constants::pi2 * (m[0] * pm[3 * i - 3] + m[1] * pm[3 * i - 2] + m[2] * pm[3 * i - 1])
                          : 0.0;
    f.sm += std::complex<double>(qe[i], mp) * ph;
    f.sq += qq[i] * ph;
    f.sqe += qe[i] * ph;
  }
  return f;
}

}  // namespace

void enerec(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua, const double* x,
            const double* pm1, double* gr, EwaldState& ew, double& erec) {
  RecTimer tm;
  const int32_t nat = st.nato;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = pm1 != nullptr ? std::min(nat, nagroua) : 0;
  double gnet[3] = {0.0, 0.0, 0.0};
  if (eopt.cpme) {
    const int32_t n = eopt.nspline;
    const double* xs = ew.x_pme_rec.data();
    gather(ew, xs, st, n, nat, qe, 1.0, pm1, npol, ew.phi, gr, gnet);
    if (ew.cq_differ) {
      // E[qq] - E[qe]: the charge-charge part with the permanent charges.
      std::vector<double> phi;
      const MeshSums a = transform(ew, fft_plans(ew), ew.qr_qq, phi);
      gather(ew, xs, st, n, nat, qq, 1.0, nullptr, 0, phi, gr, gnet);
      const MeshSums b = transform(ew, fft_plans(ew), ew.qr, phi);
      gather(ew, xs, st, n, nat, qe, -1.0, nullptr, 0, phi, gr, gnet);
      erec += half_coulomb * (a.e - b.e);
      ew.virt_rec0 += half_coulomb * (a.v - b.v);
      ew.pstres_full_rec0(1, 2) += half_coulomb * (a.sxy - b.sxy);
      ew.pstres_full_rec0(1, 3) += half_coulomb * (a.sxz - b.sxz);
      ew.pstres_full_rec0(2, 3) += half_coulomb * (a.syz - b.syz);
    }
    ew.gx_pme += gnet[0];
    ew.gy_pme += gnet[1];
    ew.gz_pme += gnet[2];
    if (npol > 0) {
      std::vector<double> field(3 * static_cast<size_t>(npol));
      mesh_field(ew, xs, st, n, npol, ew.phi, field.data());
      ew.virt_rec1 = dipole_virial(pm1, field, npol);
    }
    return;
  }
  // Plain Ewald: E = C/(2 pi V) sum_k g_k (|S_qq|² + |S_(qe+p)|² - |S_qe|²).
  const int32_t nk = ew.nveck;
  std::vector<Factors> sf(static_cast<size_t>(nk));
  std::vector<double> ek(static_cast<size_t>(nk)), vk(static_cast<size_t>(nk));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nk; ++k) {
    const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
    const Factors f = structure_factors(m, nat, x, qq, qe, pm1, npol);
    sf[static_cast<size_t>(k)] = f;
    ew.spm(k) = f.sm;
    const double e = (std::norm(f.sq) + std::norm(f.sm) - std::norm(f.sqe)) * ew.gfexp[static_cast<size_t>(k)];
    const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    ek[static_cast<size_t>(k)] = e;
    // Strain derivative of exp(-pi² m²/alpha²)/(m² V): 2 pi² m²/alpha² - 1.
    vk[static_cast<size_t>(k)] = (2.0 * ew.pi2per * m2 - 1.0) * e;
  }
  double e = 0.0, v = 0.0;
  for (int32_t k = 0; k < nk; ++k) {
    e += ek[static_cast<size_t>(k)];
    v += vk[static_cast<size_t>(k)];
  }
  const double scale = constants::coulomb / (constants::pi2 * st.vbox);
  erec = e * scale;
  ew.virt_rec0 += v * scale;
  if (npol > 0) {
    std::vector<double> field(3 * static_cast<size_t>(npol));
    mrec_plain_field(st, npol, x, pm1, ew, field.data());
    ew.virt_rec1 = dipole_virial(pm1, field, npol);
  }
  const double gscale = ew.vbox2 * constants::coulomb;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= nat; ++i) {
    const double mpx = (i <= npol) ? pm1[3 * i - 3] : 0.0, mpy = (i <= npol) ? pm1[3 * i - 2] : 0.0,
                 mpz = (i <= npol) ? pm1[3 * i - 1] : 0.0;
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int32_t k = 0; k < nk; ++k) {
      const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
      const Factors& f = sf[static_cast<size_t>(k)];
      const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
      const std::complex<double> ph(std::cos(th), -std::sin(th));
      const std::complex<double> zi(qe[i], -constants::pi2 * (m[0] * mpx + m[1] * mpy + m[2] * mpz));
      const std::complex<double> w =
          ew.gfexp[static_cast<size_t>(k)] * ph * (zi * f.sm + qq[i] * f.sq - qe[i] * f.sqe);
      gx += m[0] * w.imag();
      gy += m[1] * w.imag();
      gz += m[2] * w.imag();
    }
    gr[3 * i - 3] += gscale * gx;
    gr[3 * i - 2] += gscale * gy;
    gr[3 * i - 1] += gscale * gz;
  }
}

void mrec_field(const EnergyOptions& eopt, const StructureState& st, const EwaldState& ew,
                int32_t nagroua, const double* x, const double* pm1, double* field) {
  RecTimer tm(ewald_rec_field_timer);
  if (!eopt.cpme) {
    mrec_plain_field(st, nagroua, x, pm1, ew, field);
    return;
  }
  // The plans of the mesh are made by the charge spreading of an evaluation; the
  // dipole solve of the first one comes before it (and a new mesh size leaves the
  // old plans behind), so plans of the right size are made here when missing.
  std::unique_ptr<FftPlans> local;
  FftPlans* plans = ew.fft.get();
  if (plans == nullptr || plans->nkx != ew.nkx || plans->nky != ew.nky || plans->nkz != ew.nkz) {
    local = std::make_unique<FftPlans>(ew.nkx, ew.nky, ew.nkz, team());
    plans = local.get();
  }
  const int32_t nat = st.nato, n = eopt.nspline;
  const int32_t npol = std::min(nat, nagroua);
  std::vector<double> xs, mesh, phi;
  scale_coordinates(st, ew, x, nat, xs);
  const double* qe = st.qe.allocated() ? st.qe.base() : st.qq.base();
  spread(ew, xs.data(), n, nat, qe, pm1, npol, ew.nkx / st.dlx, ew.nky / st.dly, ew.nkz / st.dlz, mesh);
  transform(ew, *plans, mesh, phi);
  mesh_field(ew, xs.data(), st, n, npol, phi, field);
}

void mrec_plain_field(const StructureState& st, int32_t nagroua, const double* x,
                      const double* pm1, const EwaldState& ew, double* field) {
  const int32_t nat = st.nato, nk = ew.nveck;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = std::min(nat, nagroua);
  std::vector<std::complex<double>> spm(static_cast<size_t>(nk));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nk; ++k)
    spm[static_cast<size_t>(k)] = structure_factors(&ew.dveck[3 * static_cast<size_t>(k)], nat, x, qq, qe, pm1, npol).sm;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= npol; ++i) {
    double ex = 0.0, ey = 0.0, ez = 0.0;
    for (int32_t k = 0; k < nk; ++k) {
      const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
      const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
      const double w = ew.gfexp[static_cast<size_t>(k)] *
                       (spm[static_cast<size_t>(k)] * std::complex<double>(std::cos(th), -std::sin(th))).imag();
      ex += m[0] * w;
      ey += m[1] * w;
      ez += m[2] * w;
    }
    field[3 * i - 3] = -ew.vbox2 * ex;
    field[3 * i - 2] = -ew.vbox2 * ey;
    field[3 * i - 1] = -ew.vbox2 * ez;
  }
}

}  // namespace quendar
