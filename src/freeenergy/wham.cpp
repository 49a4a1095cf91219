// Weighted histogram analysis and umbrella integration over the window histograms.
// Coordinates in the restraint's unit (Å or radians) inside the estimator, printed
// in the unit of the options; energies in kcal/mol, beta = 1/(kB T).
#include "freeenergy/wham.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "freeenergy/collective_variables.hpp"
#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// One row of the .prb and .pmf files: fields of 14 with 8 decimals, or, for a row
// holding a value those fields cannot (a coordinate of 10^5, a count of 10^5
// frames), the exponent form that the readers of such tables take as well.
void put_row(int32_t unit, bool comment, const std::vector<double>& v) {
  const bool fixed =
      std::all_of(v.begin(), v.end(), [](double x) { return x > -9999.999999995 && x < 99999.999999995; });
  if (comment)
    io::put(unit, fixed ? "('#',50(f14.8,1x))" : "('#',50(es14.6,1x))", v);
  else
    io::put(unit, fixed ? "(50(f14.8,1x))" : "(50(es14.6,1x))", v);
}

constexpr double crit = 1e-10;        // rms change of the window free energies, kcal/mol
constexpr int32_t max_iter = 20000;

// log(sum exp(v)) over v, without overflow or underflow; -inf for no finite term.
double log_sum_exp(const std::vector<double>& v) {
  double top = -std::numeric_limits<double>::infinity();
  for (double e : v) top = std::max(top, e);
  if (!std::isfinite(top)) return top;
  double s = 0.0;
  for (double e : v) s += std::exp(e - top);
  return top + std::log(s);
}

// Shifts a profile so that its lowest value is 0; values that are not finite are
// left out of the minimum.
void shift_to_zero(std::vector<double>& p) {
  double low = std::numeric_limits<double>::infinity();
  for (double v : p)
    if (std::isfinite(v)) low = std::min(low, v);
  if (!std::isfinite(low)) return;
  for (double& v : p) v -= low;
}

}  // namespace

PmfResult pmf_estimate(const PmfAxis& ax, double t, int32_t ndim1, Array<double, 2>& prob,
                       Array<double, 2>& gmoy_pmf) {
  const int32_t nf = static_cast<int32_t>(prob.ubound(2));
  const double kt = constants::boltzmann * t, beta = 1.0 / kt;
  const double h = ax.width * ax.conv;  // bin width in the restraint's unit
  PmfResult r;

  // Mean force per bin.
  for (int32_t j = 1; j <= nf; ++j)
    for (int32_t b = 0; b <= ndim1; ++b)
      if (prob(b, j) != 0.0) gmoy_pmf(b, j) /= prob(b, j);

  // Populated range over the windows that have samples; an empty window would pull
  // the range to bin 0 and weigh on the estimate without data: it is left out.
  std::vector<int32_t> used;
  r.nmin = ndim1, r.nmax = 0;
  for (int32_t j = 1; j <= nf; ++j) {
    int32_t first = -1, last = -1;
    for (int32_t b = 0; b <= ndim1; ++b)
      if (prob(b, j) != 0.0) {
        if (first < 0) first = b;
        last = b;
      }
    if (first < 0) {
      r.empty.push_back(j);
      continue;
    }
    used.push_back(j);
    r.nmin = std::min(r.nmin, first), r.nmax = std::max(r.nmax, last);
  }
  if (used.empty()) fatal("(//,'  Erreur wham : probabilite totale nulle, must stop ',//)");
  const int32_t nb = r.nmax - r.nmin;
  const auto xb = [&](int32_t b) { return (ax.lower + b * ax.width) * ax.conv; };

  // Window histograms normalised: every window counts equally whatever its length.
  for (int32_t j : used) {
    double total = 0.0;
    for (int32_t b = 0; b <= ndim1; ++b) total += prob(b, j);
    for (int32_t b = 0; b <= ndim1; ++b) prob(b, j) /= total;
  }
  r.xi0.assign(size_t(nf), 0.0), r.mean.assign(size_t(nf), 0.0), r.var.assign(size_t(nf), 0.0);
  r.fwin.assign(size_t(nf), 0.0);
  for (int32_t j = 1; j <= nf; ++j) r.xi0[size_t(j - 1)] = prob(-2, j) / ax.conv;

  // Window moments.
  std::vector<double> mean(size_t(nf + 1), 0.0), var(size_t(nf + 1), 0.0);
  for (int32_t j : used) {
    double m = 0.0, m2 = 0.0;
    for (int32_t b = 0; b <= ndim1; ++b) {
      m += prob(b, j) * xb(b);
      m2 += prob(b, j) * xb(b) * xb(b);
    }
    mean[size_t(j)] = m;
    var[size_t(j)] = std::max(m2 - m * m, 0.0);
    r.mean[size_t(j - 1)] = m / ax.conv;
    r.var[size_t(j - 1)] = var[size_t(j)] / (ax.conv * ax.conv);
  }

  // The bias of window j at xi and its slope, on the coordinate the restraint acts on.
  const auto bias = [&](int32_t j, double xi, double* slope) {
    double s = 1.0;
    const double q = ax.torsion ? unsigned_torsion(xi, &s) : xi;
    const double k = prob(-1, j), dq = q - prob(-2, j);
    if (slope) *slope = 2.0 * k * dq * s;
    return k * dq * dq;
  };
  const auto p_at = [&](int32_t j, int32_t b) { return b < 0 || b > ndim1 ? 0.0 : prob(b, j); };

  // Gradients of the three integrated profiles per bin. The Gaussian form needs a
  // spread: a window of one bin enters only the slope form.
  std::vector<double> g_gau(size_t(nb + 1), 0.0), g_der(size_t(nb + 1), 0.0), g_f(size_t(nb + 1), 0.0);
  for (int32_t tt = 0; tt <= nb; ++tt) {
    const int32_t b = r.nmin + tt;
    const double xi = xb(b);
    double den = 0.0, den_gau = 0.0, fs = 0.0, gau = 0.0, der = 0.0;
    for (int32_t j : used) {
      const double p = prob(b, j);
      double slope = 0.0;
      bias(j, xi, &slope);
      const double rj = p * slope;
      double d = 0.0;
      if (nb == 0 || tt == nb) d = p_at(j, b) - p_at(j, b - 1);
      else if (tt == 0) d = p_at(j, b + 1) - p_at(j, b);
      else d = 0.5 * (p_at(j, b + 1) - p_at(j, b - 1));
      den += p;
      fs += p * gmoy_pmf(b, j);
      der += -d / (h * beta) - rj;
      if (var[size_t(j)] > 0.0) {
        den_gau += p;
        gau += p * (xi - mean[size_t(j)]) / (beta * var[size_t(j)]) - rj;
      }
    }
    if (den != 0.0) {
      g_der[size_t(tt)] = der / den;
      g_f[size_t(tt)] = -fs / den;
    }
    if (den_gau != 0.0) g_gau[size_t(tt)] = gau / den_gau;
  }

  // Trapezoid integration: the umbrella-integration profiles from the low end, the
  // mean-force profile from the high end.
  r.ui_gau.assign(size_t(nb + 1), 0.0), r.ui_der.assign(size_t(nb + 1), 0.0), r.force.assign(size_t(nb + 1), 0.0);
  for (int32_t tt = 1; tt <= nb; ++tt) {
    r.ui_gau[size_t(tt)] = r.ui_gau[size_t(tt - 1)] + 0.5 * h * (g_gau[size_t(tt - 1)] + g_gau[size_t(tt)]);
    r.ui_der[size_t(tt)] = r.ui_der[size_t(tt - 1)] + 0.5 * h * (g_der[size_t(tt - 1)] + g_der[size_t(tt)]);
  }
  for (int32_t tt = nb - 1; tt >= 0; --tt)
    r.force[size_t(tt)] = r.force[size_t(tt + 1)] - 0.5 * h * (g_f[size_t(tt)] + g_f[size_t(tt + 1)]);

  // Self-consistent iteration on ln e^(beta f_j), in log form so that a stiff window
  // far from a bin cannot underflow its weight to zero.
  const size_t nu = used.size();
  std::vector<double> lbias(nu * size_t(nb + 1));  // -beta U_j(x_b)
  std::vector<double> numer(size_t(nb + 1), 0.0);
  for (size_t u = 0; u < nu; ++u)
    for (int32_t tt = 0; tt <= nb; ++tt) {
      lbias[u * size_t(nb + 1) + size_t(tt)] = -beta * bias(used[u], xb(r.nmin + tt), nullptr);
      numer[size_t(tt)] += prob(r.nmin + tt, used[u]);
    }
  std::vector<double> ploc = numer, lefi(nu, 0.0), terms(std::max(nu, size_t(nb + 1)));
  const auto normalise = [&] {
    double s = 0.0;
    for (double v : ploc) s += v;
    for (double& v : ploc) v /= s;
  };
  for (r.niter = 1;; ++r.niter) {
    normalise();
    double sum2 = 0.0;
    for (size_t u = 0; u < nu; ++u) {
      terms.assign(size_t(nb + 1), -std::numeric_limits<double>::infinity());
      for (int32_t tt = 0; tt <= nb; ++tt)
        if (ploc[size_t(tt)] > 0.0) terms[size_t(tt)] = lbias[u * size_t(nb + 1) + size_t(tt)] + std::log(ploc[size_t(tt)]);
      const double lnew = -log_sum_exp(terms);
      const double delta = kt * (lefi[u] - lnew);
      sum2 += delta * delta;
      lefi[u] = lnew;
    }
    r.rms = std::sqrt(sum2 / double(nu));
    if (r.rms < crit) {
      r.converged = true;
      break;
    }
    if (r.niter == max_iter) break;
    for (int32_t tt = 0; tt <= nb; ++tt) {
      terms.assign(nu, 0.0);
      for (size_t u = 0; u < nu; ++u) terms[u] = lefi[u] + lbias[u * size_t(nb + 1) + size_t(tt)];
      ploc[size_t(tt)] = numer[size_t(tt)] > 0.0 ? std::exp(std::log(numer[size_t(tt)]) - log_sum_exp(terms)) : 0.0;
    }
  }
  for (size_t u = 0; u < nu; ++u) r.fwin[size_t(used[u] - 1)] = kt * lefi[u];

  r.wham.assign(size_t(nb + 1), 0.0);
  for (int32_t tt = 0; tt <= nb; ++tt)
    r.wham[size_t(tt)] = ploc[size_t(tt)] > 0.0 ? -kt * std::log(ploc[size_t(tt)]) : std::numeric_limits<double>::infinity();
  shift_to_zero(r.wham);
  shift_to_zero(r.ui_gau);
  shift_to_zero(r.ui_der);
  shift_to_zero(r.force);
  return r;
}

void pmf_write(const PmfAxis& ax, const PmfResult& r, int32_t ndim1, const Array<double, 2>& prob,
               const std::string& nom3, int32_t rep, int32_t prb, int32_t pmf) {
  const int32_t nf = static_cast<int32_t>(prob.ubound(2));
  // The names in a field of 120 characters from the left, blank-filled.
  const auto field = [](std::string s) {
    s.resize(1024, ' ');
    return s;
  };
  io::put(rep, "('  Ecriture du fichier ',a120)", field(nom3 + ".prb"));
  io::put(rep, "('  Ecriture du fichier ',a120)", field(nom3 + ".pmf"));
  io::put(rep, "('  Convergence des probabilites PMF : ',D12.3,' kcal/mol')", r.rms);
  io::put(rep, "('   - Nombre d iteration SCF        : ',i6)", r.niter);
  if (!r.converged) io::put(rep, "('   - Warning : convergence SCF non atteinte ')");

  io::put(prb, "('#  Detail analyse umbrella sampling ')");
  for (int32_t j = 1; j <= nf; ++j) {
    const size_t k = size_t(j - 1);
    put_row(prb, true, {r.xi0[k], r.mean[k], r.var[k], r.fwin[k]});
  }
  io::put(prb, "('# Coordonnee, probabilite et resultat analyse ')");
  std::vector<double> row(size_t(nf + 1));
  for (int32_t b = 0; b <= ndim1; ++b) {
    row[0] = ax.lower + b * ax.width;
    for (int32_t j = 1; j <= nf; ++j) row[size_t(j)] = prob(b, j);
    put_row(prb, false, row);
  }

  io::put(pmf, "('# Coordonnee    pmf_wham    pmf_ui_gau  pmf_ui_der   pmf_force')");
  for (size_t tt = 0; tt < r.wham.size(); ++tt)
    put_row(pmf, false,
            {ax.lower + (r.nmin + int32_t(tt)) * ax.width, r.wham[tt], r.ui_gau[tt], r.ui_der[tt], r.force[tt]});
}

}  // namespace quendar
