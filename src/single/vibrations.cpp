// Normal modes from a finite-difference Hessian: H_ij = d g_j / d x_i by central
// differences of the analytic gradient (step 1e-4 Å), symmetrised, rigid motions
// projected out, then M^-1/2 H M^-1/2 diagonalised; eigenvalues in kcal mol^-1 Å^-2
// amu^-1 become wavenumbers through wavenumber_factor().
#include "single/vibrations.hpp"

#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "energy/engine.hpp"
#include "geometry/inertia.hpp"
#include "io/format.hpp"
#include "base/eigen.hpp"
#include "single/rigid.hpp"
#include "single/thermo.hpp"

namespace quendar {

namespace {

// Finite-difference step (Å) and the factor of the central difference 1/(2 step).
constexpr double fd_step = 1.0e-4;
constexpr double fd_factor = 5000.0;
// Intensity unit factor: Debye per e Å times 81.496.
constexpr double ir_factor = 4.8 * 81.496;
// Pascal per atmosphere, the unit in which the pressure option is read.
constexpr double pascal_per_atm = 101325.0;
// Largest rms gradient (kcal/(mol A)) of a point taken as stationary.
constexpr double stationary_rms = 0.01;

Array<double, 1> shaped_like(const Array<double, 1>& v) {
  Array<double, 1> w(Range(v.lbound(), v.ubound()));
  w.fill(0.0);
  return w;
}

}  // namespace

double wavenumber_factor() {
  return 2045.971651807522 / (6.283185307179586 * 29979246592.0 * 1.000000013351432e-10);
}

void hessian(int32_t ndim, Array<double, 1>& x, const Array<double, 1>& gshape, const EnergyFn& energy,
             std::vector<double>& z, double& etot) {
  const size_t n = static_cast<size_t>(ndim);
  z.assign(n * n, 0.0);
  Array<double, 1> gp = shaped_like(gshape), gm = shaped_like(gshape);
  for (int32_t i = 1; i <= ndim; ++i) {
    const double keep = x(i);
    x(i) = keep + fd_step;
    etot = energy(true, x, gp);
    x(i) = keep - fd_step;
    etot = energy(true, x, gm);
    x(i) = keep;
    const double* a = gp.base();
    const double* b = gm.base();
    for (int32_t j = 1; j <= ndim; ++j)
      z[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n] = (a[j] - b[j]) * fd_factor;
  }
  for (size_t j = 0; j < n; ++j)
    for (size_t i = j + 1; i < n; ++i) {
      const double s = 0.5 * (z[i + j * n] + z[j + i * n]);
      z[i + j * n] = z[j + i * n] = s;
    }
}

void degen(int32_t ndim, std::vector<double>& z, std::vector<double>& d) {
  const size_t n = static_cast<size_t>(ndim);
  std::vector<double> col(n);
  for (size_t m = n; m >= 2; --m) {
    // Largest of d[0..m-1], the last one when it occurs several times.
    size_t p = 0;
    double best = -std::numeric_limits<double>::max();
    for (size_t k = 0; k < m; ++k)
      if (d[k] >= best) {
        best = d[k];
        p = k;
      }
    if (p + 1 < m) {
      std::copy(z.begin() + static_cast<long>(p * n), z.begin() + static_cast<long>((p + 1) * n), col.begin());
      for (size_t k = p; k + 1 < m; ++k) {
        d[k] = d[k + 1];
        std::copy(z.begin() + static_cast<long>((k + 1) * n), z.begin() + static_cast<long>((k + 2) * n),
                  z.begin() + static_cast<long>(k * n));
      }
      d[m - 1] = best;
      std::copy(col.begin(), col.end(), z.begin() + static_cast<long>((m - 1) * n));
    }
  }
}

Modes normal_modes(int32_t natc, int32_t ndim, const double* x, const Array<double, 1>& mass,
                   std::vector<double> hz) {
  const size_t n = static_cast<size_t>(ndim);
  const auto basis = rigid_basis(1, natc, ndim, x);
  project_out(basis, ndim, ndim, hz.data());

  // Mass weighting of the 3x3 blocks of the centres.
  std::vector<double> rsq(n, 1.0);
  for (int32_t i = 1; i <= natc; ++i)
    for (int c = 0; c < 3; ++c) rsq[3 * static_cast<size_t>(i) - 3 + static_cast<size_t>(c)] = 1.0 / std::sqrt(mass(i));
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < n; ++i) hz[i + j * n] *= rsq[i] * rsq[j];

  Modes m;
  m.d.assign(n, 0.0);
  std::vector<double> e(n, 0.0);
  tred2(ndim, m.d.data(), e.data(), hz.data());
  tqli(ndim, m.d.data(), e.data(), hz.data());
  const double cst = wavenumber_factor();
  for (double& v : m.d) v = std::copysign(1.0, v) * cst * std::sqrt(std::fabs(v));
  degen(ndim, hz, m.d);
  m.z = std::move(hz);

  // The rigid-body space in mass-weighted coordinates is spanned by M^1/2 b_k; the
  // modes that lie in it are those of largest overlap, one per kept vector.
  std::vector<std::vector<double>> w;
  for (const auto& b : basis) {
    std::vector<double> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = b[k] / rsq[k];
    for (const auto& u : w) {
      double s = 0.0;
      for (size_t k = 0; k < n; ++k) s += u[k] * v[k];
      for (size_t k = 0; k < n; ++k) v[k] -= s * u[k];
    }
    double nv = 0.0;
    for (double c : v) nv += c * c;
    nv = std::sqrt(nv);
    if (nv == 0.0) continue;
    for (double& c : v) c /= nv;
    w.push_back(std::move(v));
  }
  std::vector<double> overlap(n, 0.0);
  for (size_t k = 0; k < n; ++k)
    for (const auto& u : w) {
      double s = 0.0;
      for (size_t a = 0; a < n; ++a) s += u[a] * m.z[a + k * n];
      overlap[k] += s * s;
    }
  m.rigid.assign(n, false);
  m.nrigid = static_cast<int32_t>(std::min(w.size(), n));
  for (int32_t r = 0; r < m.nrigid; ++r) {
    size_t best = n;
    for (size_t k = 0; k < n; ++k)
      if (!m.rigid[k] && (best == n || overlap[k] > overlap[best])) best = k;
    m.rigid[best] = true;
  }
  return m;
}

std::vector<double> inten(int32_t ndim, const Array<double, 1>& x, const Array<double, 1>& mass,
                          const Modes& m, const DipoleFn& dipole) {
  const size_t n = static_cast<size_t>(ndim);
  std::vector<double> redm(n, 0.0);
  std::vector<double> rsq(n, 1.0);
  const int32_t ncentre = ndim / 3;
  for (int32_t i = 1; i <= ncentre; ++i)
    for (int c = 0; c < 3; ++c) rsq[3 * static_cast<size_t>(i) - 3 + static_cast<size_t>(c)] = 1.0 / std::sqrt(mass(i));
  Array<double, 1> xd(Range(x.lbound(), x.ubound()));
  for (size_t k = 0; k < n; ++k) {
    if (m.rigid[k]) continue;
    std::array<double, 3> dp{0.0, 0.0, 0.0};
    for (int s = -1; s <= 1; s += 2) {
      std::copy(x.begin(), x.end(), xd.begin());
      for (size_t j = 0; j < n; ++j) xd(static_cast<int64_t>(j) + 1) += m.z[j + k * n] * rsq[j] * fd_step * s;
      const auto mu = dipole(xd);
      for (int c = 0; c < 3; ++c) dp[static_cast<size_t>(c)] += s * mu[static_cast<size_t>(c)];
    }
    for (double& v : dp) v *= fd_factor;
    redm[k] = (dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2]) * ir_factor;
  }
  return redm;
}

void frequency_report(int32_t out, const std::string& dashed80, const Modes& m, const std::vector<double>& ir) {
  // The imaginary-mode threshold is a single-precision constant.
  const double imag = static_cast<double>(-1.0e-4f);
  const size_t n = m.d.size();
  io::put(out, "(/,a80)", dashed80);
  io::put(out, "(20x,'Frequences de vibrations en cm-1')");
  io::put(out, "(a80,/)", dashed80);
  io::put(out, "(' Diagonalisation par projection sur le sous-espace'          ,' excluant les ')");
  io::put(out, "(6x,'mouvements de translation et de rotation d ensemble',/          )");
  int32_t nimag = 0;
  for (size_t k = 0; k < n; ++k)
    if (!m.rigid[k] && m.d[k] <= imag) ++nimag;
  if (nimag > 0) {
    io::put(out, "(' Nombre de frequences imaginaires : ',i3,/)", nimag);
    for (size_t k = 0; k < n; ++k)
      if (!m.rigid[k] && m.d[k] <= imag) io::put(out, "('Frequence :',f11.2,3x,' IR :',f9.2)", m.d[k], ir[k]);
  }
  io::put(out, "(1x)");
  for (size_t k = 0; k < n; ++k)
    if (!m.rigid[k] && m.d[k] > imag) io::put(out, "('Frequence :',f11.2,3x,' IR :',f9.2)", m.d[k], ir[k]);
  io::put(out, "(1x)");
}

void mathes(Partage& p, int32_t ndim, Array<double, 1>& x, Array<double, 1>& gr, double& etot) {
  Themes t(p);
  const int32_t natc = p.natc;
  // Mass weighting needs a mass for every coordinate: pseudo-particles beyond the
  // centres have none.
  if (ndim != 3 * natc)
    fatal("(/,' Error : the vibrational analysis needs three coordinates per centre (',i0,"
          "' coordinates for ',i0,' centres)',/)",
          ndim, natc);
  for (int32_t i = 1; i <= natc; ++i)
    if (!(p.cmatom(i) > 0.0)) fatal("(/,' Error : centre ',i0,' has no positive mass for the vibrational analysis',/)", i);
  p.cdyn = false;

  EnergyEngine engine{p};
  EnergyResult res;
  const EnergyFn energy = [&](bool rebuild, Array<double, 1>& xx, Array<double, 1>& g) {
    EnergyRequest rq;
    rq.fresh = rebuild;
    evaluate(engine, EnergyFrame{xx}, rq, res, g);
    return res.etot;
  };
  // The harmonic analysis holds at a stationary point: warn when the gradient there is
  // far from zero (rms above 0.01 kcal/(mol A), a loose optimisation's criterion).
  {
    energy(true, x, gr);
    double g2 = 0.0;
    for (int32_t j = 1; j <= ndim; ++j) g2 += gr(j) * gr(j);
    const double rms = std::sqrt(g2 / ndim);
    if (rms > stationary_rms)
      warning("(/,' Warning : rms gradient ',es10.3,' kcal/mol/A at the structure of the vibrational',"
              "' analysis: not a stationary point, the frequencies and thermochemistry below are not',"
              "' those of a minimum; optimise the structure first',/)",
              rms);
  }
  std::vector<double> hz;
  hessian(ndim, x, gr, energy, hz, etot);
  const Modes modes = normal_modes(natc, ndim, x.base() + 1, p.cmatom, std::move(hz));

  // The dipole follows the displacement through the induced dipoles: every level is
  // asked of the energy driver, on the lists of the last evaluation.
  const DipoleFn dipole = [&, natc](Array<double, 1>& xd) {
    EnergyRequest rq;
    rq.fresh = false;
    evaluate(engine, EnergyFrame{xd}, rq, res, gr);
    std::array<double, 3> mu{0.0, 0.0, 0.0};
    const bool dipoles = p.p1.allocated();
    for (int32_t c = 1; c <= natc; ++c)
      for (int k = 0; k < 3; ++k) {
        const int32_t j = 3 * c - 2 + k;
        mu[static_cast<size_t>(k)] += p.qq(c) * xd(j) + (dipoles ? p.p1(j) : 0.0);
      }
    return mu;
  };
  const std::vector<double> ir = inten(ndim, x, p.cmatom, modes, dipole);

  if (parallel.pmaster_file(parallel.nrampi)) {
    const int32_t out = p.stdout_mult_file;
    frequency_report(out, p.dashed80, modes, ir);
    inertie(t.mopt, t.en, t.st, t.geo, false, 1, natc, p.ntot_partc, p.cmatom, x);
    std::vector<double> vib;
    for (size_t k = 0; k < modes.d.size(); ++k)
      if (!modes.rigid[k]) vib.push_back(modes.d[k]);
    ThermoInput in;
    in.t = p.t;
    in.p_pa = p.p * p.copres * pascal_per_atm;
    in.mass = p.cmastot;
    in.zrot = p.zrot;
    in.nrigid = modes.nrigid;
    const ThermoResult r = thermo(vib, etot, in);
    thermo_report(out, p.dashed80, in, r, etot);
  }
}

}  // namespace quendar
