#include "base/padding.hpp"
#include "polarization/polar_gradient.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/grade2s1_standin.hpp"
#include "polarization/grade2s_standin.hpp"
#include "polarization/langevin.hpp"
#include "polarization/pair_math.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "tree/fmm_dipole_standin.hpp"

namespace quendar {

using pol::dsw5;
using pol::rsqrt_nr;
using pol::sw5;

namespace {

constexpr double C = constants::coulomb;


// Separation from the partner's image to the current site.
inline void sep(const double* x, int32_t j, int32_t o, double d[3]) {
  const auto& p = partage;
  d[0] = local.x11 - (x[3 * j - 3] + p.dsymp(o + 1));
  d[1] = local.x12 - (x[3 * j - 2] + p.dsymp(o + 2));
  d[2] = local.x13 - (x[3 * j - 1] + p.dsymp(o + 3));
}

// Adds g to the site, -g to partner j, d·g to the virial.
inline void add_pair(const double d[3], const double g[3], int32_t j, double* gr, double& virt) {
  local.g1 += g[0];
  local.g2 += g[1];
  local.g3 += g[2];
  virt += d[0] * g[0] + d[1] * g[1] + d[2] * g[2];
  gr[3 * j - 3] -= g[0];
  gr[3 * j - 2] -= g[1];
  gr[3 * j - 1] -= g[2];
}

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Gradient of C(p_i·p_j/r³ - 3ab/r⁵) with respect to d, without switch.
inline void dd_grad(const double d[3], const double pi[3], const double pj[3], double y, double g[3]) {
  const double a = dot(pi, d), b = dot(pj, d), c = dot(pi, pj);
  const double y2 = y * y, y5 = y2 * y2 * y;
  for (int k = 0; k < 3; ++k) g[k] = -3.0 * C * y5 * (b * pi[k] + a * pj[k] + (c - 5.0 * a * b * y2) * d[k]);
}

// Gradient of -C q (p·d)/r³ with the capped factor below r² = 0.1 Å².
inline void qd_grad_capped(const double d[3], double r2, double q, double g[3]) {
  double y2, y3;
  if (r2 < 0.1) {
    y2 = 9.999999999999996;
    y3 = 31.622776601683775;
  } else {
    const double y = rsqrt_nr(r2);
    y2 = y * y;
    y3 = y2 * y;
  }
  const double pi[3] = {local.p11, local.p12, local.p13};
  const double A = C * q * y3, a = dot(pi, d);
  for (int k = 0; k < 3; ++k) g[k] = -A * pi[k] + 3.0 * A * a * y2 * d[k];
}

}  // namespace

void gescor(int32_t ni, int32_t ndom, const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index,
            const Array<int32_t>& nb, const double* qec, const double* x, double* gr, double& virt) {
  const auto& p = partage;
  const int32_t n = nlim(ndom, ni);
  const int32_t* e = nb.base() + nlim_index(ni);
  const double* rv = p.rvwalc1.base();
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = e[2 * k];
    double d[3];
    sep(x, j, e[2 * k + 1], d);
    const double r2 = dot(d, d) + rv[ni] + rv[j];
    const double y = rsqrt_nr(r2), r = r2 * y;
    const double a = p.adamp(200 * p.ntype(ni) + p.ntype(j));
    const double G = C * qec[j] * std::exp(-a * r2 * r) * y * y * y;
    const double H = -3.0 * G * (y * y + a * r);
    const double u = (r - p.rmind) * p.dlims;
    const double S = sw5(u), Sp = dsw5(u);
    const double T = dot(pi, d) * (Sp * p.dlims * G * y + H * S);
    double g[3];
    for (int c = 0; c < 3; ++c) g[c] = T * d[c] + G * S * pi[c];
    add_pair(d, g, j, gr, virt);
  }
}

void gdamp(int32_t ni, int32_t ndom, int64_t, const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index,
           const Array<int32_t>& nb, const double* rvwalc, const double* x, const double* pm1, double* gr,
           double& virt) {
  const auto& p = partage;
  const bool atom_list = &nlim == &p.nlimita;
  const int32_t n = ndom == 1 ? damp_count(nlim, ni, nlim(p.maxdom, ni), atom_list) : nlim(ndom, ni);
  const int32_t* e = nb.base() + nlim_index(ni);
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = e[2 * k];
    double d[3];
    sep(x, j, e[2 * k + 1], d);
    const double q[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    const double r2 = dot(d, d) + rvwalc[ni] + rvwalc[j];
    const double y = rsqrt_nr(r2), r = r2 * y;
    const double a = p.adamp(200 * p.ntype(ni) + p.ntype(j));
    const double A = dot(pi, d), B = dot(q, d), P = dot(pi, q);
    const double au3 = a * r2 * r, ex = std::exp(-au3);
    const double y2 = y * y, y3 = y2 * y, y5 = y3 * y2;
    const double K = 3.0 * y5 * (1.0 + au3) * ex, f3 = y3 * ex;
    const double W0 = A * B * K - P * f3;
    const double R = (au3 * 3.0 * A * B * y5 - P * y3) * (-3.0 * a * r * ex) -
                     (15.0 * A * B * y5 * (1.0 + au3) * ex - 3.0 * P * y3 * ex) * y2;
    const double u = (r - p.rmind) * p.dlims;
    const double S = sw5(u), Sp = dsw5(u);
    const double Rt = R * S + y * W0 * Sp * p.dlims;
    double g[3];
    for (int c = 0; c < 3; ++c) g[c] = C * ((pi[c] * B + q[c] * A) * K * S + Rt * d[c]);
    add_pair(d, g, j, gr, virt);
  }
}

void grade2(int32_t n1, int32_t ndom, const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index,
            const Array<int32_t>& nb, const double* qec, double dlim, const double* x, double* gr, double& virt) {
  const auto& p = partage;
  const int32_t n = nlim(ndom, n1);
  const int32_t* e = nb.base() + nlim_index(n1);
  const double* rv = p.rvwalc1.base();
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = e[2 * k];
    double d[3];
    sep(x, j, e[2 * k + 1], d);
    const double r2 = dot(d, d) + rv[n1] + rv[j];
    const double y = rsqrt_nr(r2), r = r2 * y;
    const double t = r * dlim;
    const double S = sw5(t), Sp = dsw5(t);
    const double A = C * qec[j] * y * y * y, a = dot(pi, d);
    double g[3];
    for (int c = 0; c < 3; ++c) g[c] = -S * A * pi[c] + a * A * (3.0 * S * y * y - Sp * dlim * y) * d[c];
    add_pair(d, g, j, gr, virt);
  }
}

void grade2c(int32_t n1, int32_t, int32_t j_init, int32_t j_end, double& virt, const double* rvwalc,
             double* gtempx, double* gtempy, double* gtempz) {
  const auto& p = partage;
  const double* xe = p.xe_full.base();
  const double* ye = p.ye_full.base();
  const double* ze = p.ze_full.base();
  const double* qf = p.qe_full.base();
  const double rvi = p.rvwalc1(n1);
  for (int32_t j = j_init; j <= j_end; ++j) {
    const double d[3] = {local.x11 - xe[j], local.x12 - ye[j], local.x13 - ze[j]};
    double g[3];
    qd_grad_capped(d, dot(d, d) + rvi + rvwalc[j], qf[j], g);
    local.g1 += g[0];
    local.g2 += g[1];
    local.g3 += g[2];
    virt += dot(d, g);
    const int32_t m = j - j_init;
    gtempx[m] += g[0];
    gtempy[m] += g[1];
    gtempz[m] += g[2];
  }
}

void grade2c_exc(int32_t n1, double& virt, const double* rvwalc, double* gr) {
  const auto& p = partage;
  const double rvi = p.rvwalc1(n1);
  for (int32_t k = 1; k <= p.nmexce(n1); ++k) {
    const int32_t j = p.naexce(k, n1), aj = p.naexce_abs(k, n1);
    const double d[3] = {local.x11 - p.xe_full(j), local.x12 - p.ye_full(j), local.x13 - p.ze_full(j)};
    double g[3];
    qd_grad_capped(d, dot(d, d) + rvi + rvwalc[j], p.qe_full(j), g);
    local.g1 -= g[0];
    local.g2 -= g[1];
    local.g3 -= g[2];
    gr[3 * aj - 3] += g[0];
    gr[3 * aj - 2] += g[1];
    gr[3 * aj - 1] += g[2];
    virt -= dot(d, g);
  }
}

void grade1(int32_t n1, int32_t ndom, int64_t, const Array<int32_t, 2>& nlim, const Array<int64_t>& nlim_index,
            const Array<int32_t>& nb, double rsw, double rpol, const double* rvwalc, const double* x,
            const double* pm1, double* gr, double& virt) {
  const int32_t n = nlim(ndom, n1);
  const int32_t* e = nb.base() + nlim_index(n1);
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t k = 0; k < n; ++k) {
    const int32_t j = e[2 * k];
    double d[3];
    sep(x, j, e[2 * k + 1], d);
    const double pj[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    const double r2 = dot(d, d) + rvwalc[n1] + rvwalc[j];
    const double y = rsqrt_nr(r2), r = r2 * y;
    const double a = dot(pi, d), b = dot(pj, d), c = dot(pi, pj);
    const double y3 = y * y * y, y5 = y3 * y * y;
    const double U = C * (c * y3 - 3.0 * a * b * y5);
    const double t = (r - (rpol - rsw)) / rsw;
    const double S = sw5(t), Sp = dsw5(t);
    double g[3];
    dd_grad(d, pi, pj, y, g);
    for (int q = 0; q < 3; ++q) g[q] = S * g[q] + U * Sp * y / rsw * d[q];
    add_pair(d, g, j, gr, virt);
  }
}

void grade1c(int32_t n1, int32_t, int32_t i_init, int32_t i_end, const double* x, const double* pm1,
             double& virt, double* gr) {
  const double* rv = partage.rvwalc1.base();
  const double pi[3] = {local.p11, local.p12, local.p13};
  for (int32_t j = i_init; j <= i_end; ++j) {
    const double d[3] = {local.x11 - x[3 * j - 3], local.x12 - x[3 * j - 2], local.x13 - x[3 * j - 1]};
    const double pj[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    double g[3];
    dd_grad(d, pi, pj, rsqrt_nr(dot(d, d) + rv[n1] + rv[j]), g);
    add_pair(d, g, j, gr, virt);
  }
}

void grade1c_exc(int32_t n1, const double* x, const double* pm1, double& virt, double* gr) {
  const auto& p = partage;
  const double* rv = p.rvwalc1.base();
  const double pi[3] = {local.p11, local.p12, local.p13};
  const int32_t na = partage.gbl_nagroua > 0 ? partage.gbl_nagroua : p.nagroua;
  for (int32_t k = 1; k <= p.nmexca(n1); ++k) {
    const int32_t j = p.naexca(k, n1);
    if (j < n1 || j > na) continue;
    const double d[3] = {local.x11 - x[3 * j - 3], local.x12 - x[3 * j - 2], local.x13 - x[3 * j - 1]};
    const double pj[3] = {pm1[3 * j - 3], pm1[3 * j - 2], pm1[3 * j - 1]};
    double g[3];
    dd_grad(d, pi, pj, rsqrt_nr(dot(d, d) + rv[n1] + rv[j]), g);
    for (double& v : g) v = -v;
    add_pair(d, g, j, gr, virt);
  }
}

double site_energy(double alpha, double pmax, const double* e0, const double* ed, const double* p) {
  double E[3];
  for (int c = 0; c < 3; ++c) E[c] = e0[c] + ed[c];
  return -site_free_energy(alpha, pmax, std::sqrt(dot(E, E))) + 0.5 * dot(p, ed);
}

namespace {

// Polarizable in the energy: α above 1e-4 compared in single precision.
inline bool polarizable(double alpha) { return alpha > static_cast<double>(1e-4f); }

void set_site(int32_t i, int32_t n, const double* x, const double* pm1) {
  local.p11 = pm1[3 * i - 3];
  local.p12 = pm1[3 * i - 2];
  local.p13 = pm1[3 * i - 1];
  local.n111 = 3 * n - 2;
  local.n112 = 3 * n - 1;
  local.n113 = 3 * n;
  local.x11 = x[3 * n - 3];
  local.x12 = x[3 * n - 2];
  local.x13 = x[3 * n - 1];
  local.g1 = local.g2 = local.g3 = 0.0;
}

void flush_site(double* g) {
  g[local.n111 - 1] += local.g1;
  g[local.n112 - 1] += local.g2;
  g[local.n113 - 1] += local.g3;
}

double* column(double* gr) {
  return team() > 1 ? gr + static_cast<int64_t>(omp_get_thread_num()) * partage.length_optimal : gr;
}

}  // namespace

void enepol1(const double* x, const double* eelec, const double* pm1, const double* pm2, double& epold,
             double& virt, double* gr) {
  auto& p = partage;
  if (p.cnopol) return;
  // The charge-field switch of the short-range field is S(r/rswap); the gradient
  // uses the same one, so that it is the derivative of this energy.
  const double dlim = 1.0 / p.rswap;
  const double dlim1 = 1.0 / (std::isnan(p.rpol1) ? p.cmes(16) : std::min(p.rpol1, p.cmes(16)));
  int32_t nfin2 = p.cmod_part ? p.nagrou2 : (partage.gbl_nato == partage.gbl_natc ? 0 : p.nagrou1);
  if (!p.cnopol_part) nfin2 = 0;
  if (p.nagroua <= 0 && nfin2 < p.nagroua + 1) return;
  if (perf.c_perfreport) timers_resume(25, "enepol1_time");
  const int64_t ltot = pad_length(p.ncharge_tot, p.n_vec_length);
  const double* rv1 = p.rvwalc1.base();
  const double* rv2 = p.rvwalc2.allocated() ? p.rvwalc2.base() : nullptr;
  const double* qe = p.qe.base();
#pragma omp parallel num_threads(team())
  {
    double* col = column(gr);
    double esum = 0.0, vsum = 0.0;
#pragma omp for schedule(guided, 1)
    for (int32_t i = 1; i <= p.nagroua; ++i) {
      const int32_t n = p.natpol(i);
      const double alpha = p.agroup(n);
      if (!polarizable(alpha)) continue;
      set_site(i, n, x, pm1);
      gescor(n, 1, p.nlimite, p.nlimite_index, p.nbvdwe, qe, x, col, vsum);
      grade2(n, 2, p.nlimite, p.nlimite_index, p.nbvdwe, qe, dlim, x, col, vsum);
      gdamp(n, 1, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, rv1, x, pm1, col, vsum);
      grade1(n, 2, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, p.rswap, p.rpol2, rv1, x, pm1, col,
             vsum);
      esum += site_energy(alpha, p.dmumax(p.ntype(n)), eelec + 3 * i - 3, pm2 + 3 * i - 3, pm1 + 3 * i - 3);
      flush_site(col);
    }
    if (nfin2 >= p.nagroua + 1) {
      std::vector<double> gtx(ltot), gty(ltot), gtz(ltot);
      double* g1 = p.gr1.base() + 1;
      double* g2 = p.gr2.allocated() ? p.gr2.base() + 1 : nullptr;
#pragma omp for schedule(guided, 1)
      for (int32_t i = p.nagroua + 1; i <= nfin2; ++i) {
        const int32_t n = p.natpol(i);
        set_site(i, n, x, pm1);
        gdamp(n, 1, p.maxnb_pol_pp, p.nlimita_pp, p.nlimita_pp_index, p.nbalpha_pp, rv2, x, pm1, col, vsum);
        grade1(n, 2, p.maxnb_pol_pp, p.nlimita_pp, p.nlimita_pp_index, p.nbalpha_pp, p.rpol2, p.rpol2, rv2, x,
               pm1, col, vsum);
        grade2s1(n, 2, dlim1, x, ltot, gtx.data(), gty.data(), gtz.data(), col, vsum);
        const double alpha = p.agroup(n);
        if (polarizable(alpha))
          esum += site_energy(alpha, p.dmumax(p.ntype(n)), eelec + 3 * i - 3, pm2 + 3 * i - 3, pm1 + 3 * i - 3);
        flush_site(g1);
        if (p.clim1 && g2) {
          g2[local.n111 - 1] -= local.g1;
          g2[local.n112 - 1] -= local.g2;
          g2[local.n113 - 1] -= local.g3;
        }
      }
      for (int32_t k = 1; k <= p.ncharge_tot; ++k) {
        const int32_t m = p.nmet(k);
        col[3 * m - 3] += gtx[k - 1];
        col[3 * m - 2] += gty[k - 1];
        col[3 * m - 1] += gtz[k - 1];
      }
    }
#pragma omp critical(enepol1_sums)
    {
      virt += vsum;
      epold += esum;
    }
  }
  if (perf.c_perfreport) timers_suspend(25, "enepol1_time");
  epold *= C;
}

void enepol2(const double* x, const double* eelec, const double* pm1, double* pm2, double& eqold,
             double& edold, double& epold, double& virt, double* gr) {
  auto& p = partage;
  if (p.cnopol) return;
  double* gr_pp = (p.clim1 ? p.gr2 : p.gr1).allocated() ? (p.clim1 ? p.gr2 : p.gr1).base() + 1 : nullptr;
  p.eself1 = 0.0;
  if (p.nagroua <= 0 && p.nagrou2 < p.nagroua + 1) return;
  if (perf.c_perfreport) timers_resume(16, "enepol2_time");
  const int32_t nfin2 = p.cnopol_part ? p.nagrou2 : 0;
  const int32_t N = partage.gbl_nnate > 0 ? partage.gbl_nnate : p.nnate;
  const int32_t M = partage.gbl_nagroua > 0 ? partage.gbl_nagroua : p.nagroua;
  const int32_t L = std::max(p.length_block, 1), V = p.n_vec_length;
  const int32_t nblock = N < L ? 1 : N / L + (N % L != 0);
  const int32_t size_block = N / nblock + 1;
  const int64_t loc_nnate = N == 0 ? V : pad_length(N / nblock, V);
  const int32_t nblock_a = M < L ? 1 : M / L + (M % L != 0);
  const int32_t size_block_a = M / nblock_a + 1;
  const int32_t loc_nagroua = static_cast<int32_t>(M < L ? pad_length(M, V) : pad_length(L, V));
  const int64_t ltot = pad_length(p.ncharge_tot, V);
  const double* rv1 = p.rvwalc1.base();
  const double* rv2 = p.rvwalc2.allocated() ? p.rvwalc2.base() : nullptr;
  const double* rvf = p.rvwalc1_full.base();
  const double* qe = p.qe.base();
  const int32_t modlong = p.modlong;
  if (modlong == 2 || modlong == 4) {
    if (p.cfmm) fmm_dipole(x, pm1, virt, gr);
    else eneri_fmm_new(p, p, p, p, p, p, p, p, x, pm1, eqold, edold, gr);
  }
  auto pp_pass = [&](double* col, double& esum, double& vsum) {
    if (nfin2 < p.nagroua + 1) return;
    std::vector<double> gtx(ltot), gty(ltot), gtz(ltot);
#pragma omp for schedule(guided, 1)
    for (int32_t i = p.nagroua + 1; i <= nfin2; ++i) {
      const int32_t n = p.natpol(i);
      const double alpha = p.agroup(n);
      if (!polarizable(alpha)) continue;
      set_site(i, n, x, pm1);
      gdamp(n, 1, p.maxnb_pol_pp, p.nlimita_pp, p.nlimita_pp_index, p.nbalpha_pp, rv2, x, pm1, col, vsum);
      grade1(n, 3, p.maxnb_pol_pp, p.nlimita_pp, p.nlimita_pp_index, p.nbalpha_pp, p.rswas, p.rlsolv, rv2, x,
             pm1, col, vsum);
      grade2s(n, 3, x, ltot, gtx.data(), gty.data(), gtz.data(), col, vsum);
      esum += site_energy(alpha, p.dmumax(p.ntype(n)), eelec + 3 * i - 3, pm2 + 3 * i - 3, pm1 + 3 * i - 3);
      if (gr_pp) flush_site(gr_pp);
    }
    for (int32_t k = 1; k <= p.ncharge_tot; ++k) {
      const int32_t m = p.nmet(k);
      col[3 * m - 3] += gtx[k - 1];
      col[3 * m - 2] += gty[k - 1];
      col[3 * m - 1] += gtz[k - 1];
    }
  };
  if (modlong == 1 || modlong == 2 || modlong == 4) {
#pragma omp parallel num_threads(team())
    {
      double* col = column(gr);
      double esum = 0.0, vsum = 0.0;
      if (modlong == 1) {
#pragma omp for schedule(guided, 1)
        for (int32_t i = 1; i <= p.nagroua; ++i) {
          const double alpha = p.agroup(i);
          if (!polarizable(alpha)) continue;
          set_site(i, i, x, pm1);
          gdamp(i, 1, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, rv1, x, pm1, col, vsum);
          gescor(i, 1, p.nlimite, p.nlimite_index, p.nbvdwe, qe, x, col, vsum);
          if (!p.celectric_pol) {
            for (int32_t ib = 1; ib <= nblock_a; ++ib) {
              const int32_t i0 = i + 1 + (ib - 1) * size_block_a;
              if (i0 > M) break;
              grade1c(i, loc_nagroua, i0, std::min(i + ib * size_block_a, M), x, pm1, vsum, col);
            }
            grade1c_exc(i, x, pm1, vsum, col);
          } else {
            grade1(i, 2, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, p.rswap, p.rpol2, rv1, x, pm1,
                   col, vsum);
          }
          grade2c_exc(i, vsum, rvf, col);
          esum += site_energy(alpha, p.dmumax(p.ntype(i)), eelec + 3 * i - 3, pm2 + 3 * i - 3, pm1 + 3 * i - 3);
          flush_site(col);
        }
        // Charge passes: the charged sites in blocks, their gradient gathered per
        // thread and scattered once per block.
        std::vector<double> gtx(loc_nnate), gty(loc_nnate), gtz(loc_nnate);
        for (int32_t ib = 1; ib <= nblock; ++ib) {
          const int32_t i0 = (ib - 1) * size_block + 1;
          const int32_t i1 = ib == nblock ? N : std::min(ib * size_block, N);
          std::fill(gtx.begin(), gtx.end(), 0.0);
          std::fill(gty.begin(), gty.end(), 0.0);
          std::fill(gtz.begin(), gtz.end(), 0.0);
#pragma omp for schedule(guided, 1)
          for (int32_t i = 1; i <= p.nagroua; ++i) {
            if (!polarizable(p.agroup(i))) continue;
            set_site(i, i, x, pm1);
            grade2c(i, static_cast<int32_t>(loc_nnate), i0, i1, vsum, rvf, gtx.data(), gty.data(), gtz.data());
            flush_site(col);
          }
          for (int32_t k = i0; k <= i1; ++k) {
            const int32_t m = p.natet(k);
            col[3 * m - 3] -= gtx[k - i0];
            col[3 * m - 2] -= gty[k - i0];
            col[3 * m - 1] -= gtz[k - i0];
          }
        }
      } else {
        const int32_t na = partage.dom_nagroua > 0 ? partage.dom_nagroua : p.nagroua;
#pragma omp for schedule(static)
        for (int32_t i = 1; i <= na; ++i) {
          const double alpha = p.agroup(i);
          if (!polarizable(alpha)) continue;
          set_site(i, i, x, pm1);
          gdamp(i, 1, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, rv1, x, pm1, col, vsum);
          gescor(i, 1, p.nlimite, p.nlimite_index, p.nbvdwe, qe, x, col, vsum);
          grade1c_exc(i, x, pm1, vsum, col);
          grade2c_exc(i, vsum, rvf, col);
          esum += site_energy(alpha, p.dmumax(p.ntype(i)), eelec + 3 * i - 3, pm2 + 3 * i - 3, pm1 + 3 * i - 3);
          flush_site(col);
        }
      }
      pp_pass(col, esum, vsum);
#pragma omp critical(enepol2_sums)
      {
        epold += esum;
        virt += vsum;
      }
    }
  }
  // The Ewald form of the energy comes with the Ewald kernels, which are not built yet.
  if (p.clim1 && modlong >= 1 && modlong <= 4 && modlong != 3) {
    const double* p2 = p.p2.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(p.nagrou2); ++c) pm2[c] -= p2[c];
  } else if (p.clim1 && modlong == 3) {
    const double* p1 = p.p1.base() + 1;
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(p.nagrou2); ++c) pm2[c] = pm1[c] - p1[c];
  }
  if (perf.c_perfreport) timers_suspend(16, "enepol2_time");
  epold = (epold - 0.5 * p.epij) * C;
}

}  // namespace quendar
