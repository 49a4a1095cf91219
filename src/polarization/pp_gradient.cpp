/*
 * Adds up the gradient and virial of one site's induced dipole with the solute's fixed charges.
 * Both entry points run the same kernel and differ in the switch they apply to the listed charges.
 * A first loop takes the listed atoms with their damping correction, a second the charged sites in
 * the recorded images. The site's own share is gathered and added to the shared local at the end,
 * while the opposite share goes straight to gr or to gtx, gty and gtz. The site's position and
 * dipole must be in local before the call.
 */
#include "polarization/pp_gradient.hpp"

#include <cmath>

#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "lists/pp_lists.hpp"
#include "polarization/polar_gradient.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

void kernel(bool full, double dlim, const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
            const CheckedSettings& chk, const GroupState& grp, const ListState& ls, int32_t n1, int32_t ndom,
            const double* x, double* gtx, double* gty, double* gtz, double* gr, double& virt) {
  const double C = constants::coulomb;
  const double pi[3] = {local.p11, local.p12, local.p13};
  const double xi[3] = {local.x11, local.x12, local.x13};
  const double rlswap = ff.rlsolv - ff.rswas, drs = 1.0 / ff.rswas;
  const double* ds = &ls.dsymp(1) - 1;
  // The list at s holds pairs of atom number and shift offset. The counts nd, n_1 and nall refer
  // to that one list: the loop stops at nd, the damping correction at n_1, and the image record
  // starts after nall pairs.
  const int64_t s = ls.nlimite_pp_index(n1);
  const int32_t nd = ls.nlimite_pp(ndom, n1), n_1 = ls.nlimite_pp(1, n1), nall = ls.nlimite_pp(st.maxdom, n1);
  double gs[3] = {0, 0, 0};
  auto add_site = [&](const double g[3], const double v[3]) {
    gs[0] += g[0];
    gs[1] += g[1];
    gs[2] += g[2];
    virt += v[0] * g[0] + v[1] * g[1] + v[2] * g[2];
  };
  for (int32_t k = 0; k < nd; ++k) {
    const int32_t j = ls.nbvdwe_pp(s + 2 * k), o = ls.nbvdwe_pp(s + 2 * k + 1);
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = xi[a] - (x[3 * j - 3 + a] + ds[o + 1 + a]);
    // With the soft-core term under the root, dr/dd is still d/r, so the formulas below hold with
    // this r.
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + st.rvwalc2(j)), y = 1.0 / r;
    const double a_ = pi[0] * d[0] + pi[1] * d[1] + pi[2] * d[2];
    // Listed charge: gradient of -S C qs y^3 (p . d).
    double S, dS;
    if (full) {
      const double t = (r - rlswap) * drs;
      S = smooth5_clamped(t);
      // A zero switch width (drs infinite) is a step: no gradient.
      dS = dsmooth5_clamped(t);
      // From here dS means S'(r)/r, ready to be multiplied by d.
      dS = dS == 0.0 ? 0.0 : dS * drs * y;
    } else {
      const double t = r * dlim;
      S = smooth5_clamped(t);
      dS = t <= 1.0 ? t * dsmooth5_t2(t) * dlim * dlim : 0.0;
    }
    const double A = C * st.qs(j) * y * y * y;
    double g[3];
    // With p = (1,0,0), d = (2,0,0), no soft core and S = 1, y is 0.5, A is C qs/8 and g[0] = -A +
    // 3A = C qs/4, the slope of -C qs/d^2 at d = 2.
    for (int q = 0; q < 3; ++q) g[q] = -S * A * pi[q] + a_ * A * (3.0 * S * y * y - dS) * d[q];
    // Damping correction: gradient of +S2 E (p . d), E = C q_damp exp(-alpha r^3) y^3.
    if (k < n_1) {
      const double alpha = ff.adamp(200 * st.ntype(n1) + st.ntype(j));
      const double E = C * st.q_met_damp(j) * std::exp(-alpha * r * r * r) * y * y * y;
      const double t2 = (r - chk.rmind) * eopt.dlims;
      const double S2 = smooth5_clamped(t2), dS2 = dsmooth5_clamped(t2);
      // Differentiating exp(-alpha r^3) y^3 and dividing by r gives -3 (alpha r + y^2) times the
      // same expression, hence the last factor.
      for (int q = 0; q < 3; ++q)
        g[q] += S2 * E * pi[q] + a_ * E * (dS2 * eopt.dlims * y - 3.0 * S2 * (alpha * r + y * y)) * d[q];
    }
    add_site(g, d);
    for (int q = 0; q < 3; ++q) gr[3 * j - 3 + q] -= g[q];
  }
  // Charged sites in every recorded image.
  if (pp_record_words(st) < 2 || grp.ncharge_tot == 0) {
    local.g1 += gs[0];
    local.g2 += gs[1];
    local.g3 += gs[2];
    return;
  }
  const int64_t rec = s + 2 * static_cast<int64_t>(nall);
  // The word at rec + 1 is the image count; pairs of nearest atom and shift offset follow from rec
  // + 2.
  const int32_t nk = ls.nbvdwe_pp(rec + 1);
  for (int32_t m = 1; m <= nk; ++m) {
    const int32_t jm = ls.nbvdwe_pp(rec + 2 * m), om = ls.nbvdwe_pp(rec + 2 * m + 1);
    const double z[3] = {xi[0] - ds[om + 1], xi[1] - ds[om + 2], xi[2] - ds[om + 3]};
    double S = 1.0, dS = 0.0, rho = 0.0, e[3] = {0, 0, 0};
    // Without a nearest atom the image keeps S = 1 and gets no switch gradient.
    if (jm >= 1) {
      for (int q = 0; q < 3; ++q) e[q] = z[q] - x[3 * jm - 3 + q];
      rho = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + st.rvwalc2(jm)) + st.rvwalcs(jm);
      const double tau = (rho - rlswap) * drs;
      if (full) {
        switch_(rho, rlswap, drs, S, dS);
      } else {
        S = smooth5_clamped(tau);
        dS = dsmooth5_clamped(tau) * drs;
      }
    }
    double Esum[3] = {0, 0, 0};
    for (int32_t c = 1; c <= grp.ncharge_tot; ++c) {
      const double f[3] = {z[0] - st.x_met(c), z[1] - st.y_met(c), z[2] - st.z_met(c)};
      const double yk = frsqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2] + grp.rvwalc2_met(c));
      const double F = st.q_met(c) * yk * yk * yk;
      const double pf = pi[0] * f[0] + pi[1] * f[1] + pi[2] * f[2];
      double g[3];
      for (int q = 0; q < 3; ++q) {
        // Esum leaves out S and C, since the switch gradient after the loop needs the plain field.
        Esum[q] += F * f[q];
        g[q] = C * S * F * (3.0 * pf * yk * yk * f[q] - pi[q]);
      }
      add_site(g, f);
      gtx[c - 1] -= g[0];
      gty[c - 1] -= g[1];
      gtz[c - 1] -= g[2];
    }
    if (jm >= 1) {
      // Switch of the image: its distance rho runs along e from the nearest atom.
      const double pe = pi[0] * Esum[0] + pi[1] * Esum[1] + pi[2] * Esum[2];
      const double r_e = rho - st.rvwalcs(jm);  // |e| with the soft core, the length of d rho/d e
      double h[3];
      for (int q = 0; q < 3; ++q) h[q] = -C * pe * dS / r_e * e[q];
      add_site(h, e);
      for (int q = 0; q < 3; ++q) gr[3 * jm - 3 + q] -= h[q];
    }
  }
  local.g1 += gs[0];
  local.g2 += gs[1];
  local.g3 += gs[2];
}

}  // namespace

void grade2s(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
             const CheckedSettings& chk, const GroupState& grp, const ListState& ls, int32_t n1, int32_t ndom,
             const double* x, int64_t, double* gtx, double* gty, double* gtz, double* gr, double& virt) {
  kernel(true, 0.0, eopt, ff, st, chk, grp, ls, n1, ndom, x, gtx, gty, gtz, gr, virt);
}

void grade2s1(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
              const CheckedSettings& chk, const GroupState& grp, const ListState& ls, int32_t n1, int32_t ndom,
              double dlim, const double* x, int64_t, double* gtx, double* gty, double* gtz, double* gr,
              double& virt) {
  kernel(false, dlim, eopt, ff, st, chk, grp, ls, n1, ndom, x, gtx, gty, gtz, gr, virt);
}

}  // namespace quendar
