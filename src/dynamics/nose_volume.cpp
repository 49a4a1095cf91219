/*
 * Advances a thermostat rate and a volume rate, both kept in ds, along with the momenta, positions
 * and box they act on. nspt updates xt(1) and xv from the kinetic energy and the virial; nspdim
 * uses them to damp the momenta and, with cflag set, to stretch the coordinates and the box. Both
 * motions are linear equations with a constant source term, which psidt solves. check_nsp stops
 * runs whose settings nspdim does not handle.
 */
#include "dynamics/nose_volume.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "dynamics/velocities.hpp"
#include "ewald/defper.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Below this |b dt| the exponential forms lose their digits to cancellation and the
// series are used (the single-precision 1e-6 compared in double precision).
const double small_beta = static_cast<double>(1.0e-6f);

[[noreturn]] void refuse_nsp(const char* what) {
  fatal("(//,' Error : ensemble NSP ',a,', must stop',//)", what);
}

}  // namespace

void nspt(const MacroOptions& mopt, const StructureState& st, const EnergyState& en, const CheckedSettings& chk,
          DynamicsState& ds, const double* pt, double dt) {
  const double d = 1.0 / (st.ndfc * ds.ert);
  const double w = en.pstres(1, 1);
  double ek = 0.0, temp = 0.0;
  tempc(st, st.ndfc, constants::kinetic, st.cmatom.data(), pt, ek, temp);
  ds.press = (2.0 * ek - w) * chk.copres / (3.0 * st.vbox);
  // The rate holds still when 2K equals ndfc times ert. At twice that value the bracket is 1 and
  // xt(1) grows by dt qt(1), so the momenta are damped harder.
  ds.xt(1) += dt * ds.qt(1) * (2.0 * ek * d - 1.0);
  ds.xv += dt * ds.qv * (-w - 3.0 * mopt.p * st.vbox) * d;
}

void psidt(int32_t ninit, int32_t nfin, double* x, const double* dx, double coef, double b, double dt) {
  const double beta = b * dt;
  const int64_t lo = 3 * static_cast<int64_t>(ninit) - 3, hi = 3 * static_cast<int64_t>(nfin);
  if (std::abs(beta) >= small_beta) {
    // expm1 keeps the digits of e - 1 that a difference would lose near the threshold.
    const double e = std::exp(beta), g = coef * std::expm1(beta) / b;
    for (int64_t c = lo; c < hi; ++c) x[c] = e * x[c] + g * dx[c];
  } else {
    // s is the series of (exp(beta) - 1)/b, so 1 + b s stands for exp(beta). At b = 0 it gives s =
    // dt and x gains coef dx dt, with no division by b.
    const double s = dt * (1.0 + beta / 2.0 + beta * beta / 6.0 + beta * beta * beta / 24.0);
    for (int64_t c = lo; c < hi; ++c) x[c] = (1.0 + b * s) * x[c] + coef * s * dx[c];
  }
}

// The result is b times the time integral of the solution psidt gives for coef = 1, and it
// replaces x. At b = 0 the values in range become 0.
void psigdt(int32_t ninit, int32_t nfin, double* x, const double* dx, double b, double dt) {
  const double beta = b * dt;
  const int64_t lo = 3 * static_cast<int64_t>(ninit) - 3, hi = 3 * static_cast<int64_t>(nfin);
  if (std::abs(beta) >= small_beta) {
    const double e1 = std::expm1(beta);
    for (int64_t c = lo; c < hi; ++c) x[c] = (x[c] + dx[c] / b) * e1 - dx[c] * dt;
  } else {
    // (x + dx/b)(beta + beta^2/2 + beta^3/6) - dx dt, with the dx/b terms cancelled
    // by hand: x (beta + beta^2/2 + beta^3/6) + dx dt (beta/2 + beta^2/6).
    const double ex = beta + beta * beta / 2.0 + beta * beta * beta / 6.0;
    const double ed = dt * (beta / 2.0 + beta * beta / 6.0);
    for (int64_t c = lo; c < hi; ++c) x[c] = x[c] * ex + dx[c] * ed;
  }
}

void nspdim(const EnergyOptions& eopt, StructureState& st, ListState& ls, EwaldState& ew, DynamicsState& ds,
            bool cflag, int32_t ninit, int32_t nfin, double* x, double* pt, const double* gloc, double dt,
            double& distance) {
  // This term, the half-kick and sigxv all use xt(1) as it was on entry; it is rescaled only after
  // the volume has moved.
  ds.xv += ds.qt(2) * ds.xt(1) * ds.xt(1) * dt;
  psidt(ninit, nfin, pt, gloc, -constants::kinetic, -ds.xt(1), dt / 2.0);
  ds.sigxv += 0.5 * ds.xt(1) * dt;
  if (!cflag || nfin < ninit) return;

  const int64_t lo = 3 * static_cast<int64_t>(ninit) - 3, hi = 3 * static_cast<int64_t>(nfin);
  std::vector<double> v(static_cast<size_t>(3 * static_cast<int64_t>(nfin)), 0.0);
  // v is indexed from particle 1 like x, so psidt can take the same range. Component c = 7 belongs
  // to particle 7/3 + 1 = 3.
  for (int64_t c = lo; c < hi; ++c) v[static_cast<size_t>(c)] = pt[c] * st.dmatom(static_cast<int32_t>(c / 3 + 1));
  psidt(ninit, nfin, x, v.data(), 1.0, ds.xv, dt);
  // Lengths stretch by exp(xv dt), so the volume takes the cube of that factor.
  st.vbox *= std::exp(3.0 * ds.xv * dt);
  ds.xt(1) *= std::exp(-3.0 * (nfin - ninit + 1) * ds.xv * dt);
  const double* xi = st.xi.data();
  for (int32_t i = ninit; i <= nfin; ++i) {
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double d = x[3 * (i - 1) + a] - xi[3 * (i - 1) + a];
      d2 += d * d;
    }
    // Kept as a square and only raised here, so the caller must supply the starting value.
    distance = std::max(distance, d2);
  }

  // The cubic box follows the volume; the image translations and the Ewald
  // reciprocal vectors, chosen again for the new box, follow it.
  const double l = std::cbrt(st.vbox);
  st.dlx = st.dly = st.dlz = l;
  for (int32_t k = 1; k <= 81; ++k) {
    ls.dsymp(k) = ls.ssymp(k) * l;
    ls.dsymp_sp(k) = static_cast<float>(ls.dsymp(k));
  }
  if (!eopt.cpme && ew.nveck > 0) reciprocal_vectors(eopt, st, ew);
  ew.vbox2 = 2.0 / st.vbox;
  if (eopt.cpme && !ew.gf.empty()) coef_grid_pme(eopt, st, ew);
}

void check_nsp(const EnergyOptions& eopt, const DipoleOptions& dopt, const DynamicsOptions& dyopt,
               const ConstraintOptions& copt, const StructureBox& box) {
  if (box.cboxs)
    refuse_nsp("scales a box of kind periodique only (the box kind of the .sle header), not a periodisol box");
  if (!box.cbox) refuse_nsp("needs a periodic box, of kind periodique in the .sle header");
  // nspdim gives all three edges the cube root of the volume, so a 30 x 30 x 40 box would lose its
  // shape.
  if (box.dlx != box.dly || box.dlx != box.dlz) refuse_nsp("scales a cubic box only");
  if (dyopt.niter != 1 || eopt.mordre != 1 || eopt.mordre2 != 1) refuse_nsp("integrates one time-step level only");
  if (copt.crattle) refuse_nsp("with constraints not available in this build");
  if (dopt.cmcp || dopt.cpred)
    refuse_nsp("with predicted or extended-Lagrangian dipoles not available in this build");
  if (eopt.cfriction) refuse_nsp("with pseudo-particle friction not available in this build");
}

}  // namespace quendar
