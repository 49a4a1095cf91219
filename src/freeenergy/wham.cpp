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
// frames), the exponent form that the readers of such tables take as well. The
// infinite profile of a point never visited reads the same in either form and
// leaves the row as it is.
void put_row(int32_t unit, bool comment, const std::vector<double>& v) {
  const bool fixed = std::all_of(v.begin(), v.end(), [](double x) {
    return !std::isfinite(x) || (x > -9999.999999995 && x < 99999.999999995);
  });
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

// The self-consistent iteration of the window free energies, on ln e^(beta f_j) so
// that a stiff window far from a bin cannot underflow its weight to zero. lbias holds
// -beta U_u(x_b) of window u at bin b (nu rows of nb values), numer the summed
// normalised window histograms per bin. Returns the unbiased probability per bin;
// lefi receives beta f_u. Only the populated bins take part: an empty one has no
// weight in any sum.
std::vector<double> wham_iterate(const std::vector<double>& lbias, const std::vector<double>& numer, double kt,
                                 std::vector<double>& lefi, int32_t& niter, double& rms, bool& converged) {
  const size_t nb = numer.size(), nu = nb == 0 ? 0 : lbias.size() / nb;
  std::vector<size_t> full;
  for (size_t b = 0; b < nb; ++b)
    if (numer[b] > 0.0) full.push_back(b);
  const size_t np = full.size();
  std::vector<double> lb(nu * np), num(np), ploc(np);
  for (size_t i = 0; i < np; ++i) {
    num[i] = numer[full[i]];
    for (size_t u = 0; u < nu; ++u) lb[u * np + i] = lbias[u * nb + full[i]];
  }
  ploc = num;
  lefi.assign(nu, 0.0);
  std::vector<double> terms(std::max(nu, np));
  converged = false;
  for (niter = 1;; ++niter) {
    double s = 0.0;
    for (double v : ploc) s += v;
    for (double& v : ploc) v /= s;
    double sum2 = 0.0;
    for (size_t u = 0; u < nu; ++u) {
      terms.assign(np, -std::numeric_limits<double>::infinity());
      for (size_t i = 0; i < np; ++i)
        if (ploc[i] > 0.0) terms[i] = lb[u * np + i] + std::log(ploc[i]);
      const double lnew = -log_sum_exp(terms);
      const double delta = kt * (lefi[u] - lnew);
      sum2 += delta * delta;
      lefi[u] = lnew;
    }
    rms = std::sqrt(sum2 / double(nu));
    if (rms < crit) {
      converged = true;
      break;
    }
    if (niter == max_iter) break;
    for (size_t i = 0; i < np; ++i) {
      terms.assign(nu, 0.0);
      for (size_t u = 0; u < nu; ++u) terms[u] = lefi[u] + lb[u * np + i];
      ploc[i] = std::exp(std::log(num[i]) - log_sum_exp(terms));
    }
  }
  std::vector<double> out(nb, 0.0);
  for (size_t i = 0; i < np; ++i) out[full[i]] = ploc[i];
  return out;
}

// The first and last populated bin of window j over bins 0..ndim1; -1 for both when
// the window has no sample.
void populated(const Array<double, 2>& prob, int32_t j, int32_t ndim1, int32_t& first, int32_t& last) {
  first = last = -1;
  for (int32_t b = 0; b <= ndim1; ++b)
    if (prob(b, j) != 0.0) {
      if (first < 0) first = b;
      last = b;
    }
}

// Window histograms normalised: every window counts equally whatever its length.
void normalise_windows(const std::vector<int32_t>& used, int32_t ndim1, Array<double, 2>& prob) {
  for (int32_t j : used) {
    double total = 0.0;
    for (int32_t b = 0; b <= ndim1; ++b) total += prob(b, j);
    for (int32_t b = 0; b <= ndim1; ++b) prob(b, j) /= total;
  }
}

// Bias K (q - xi0)^2 of one coordinate at xi (restraint unit) and its slope; the
// torsion restraint acts on the unsigned angle.
double axis_bias(const PmfAxis& ax, double k, double xi0, double xi, double* slope) {
  double s = 1.0;
  const double q = ax.torsion ? unsigned_torsion(xi, &s) : xi;
  const double dq = q - xi0;
  if (slope) *slope = 2.0 * k * dq * s;
  return k * dq * dq;
}

// The report lines: the two file names, the final rms and the iteration count.
void pmf_report(const std::string& nom3, double rms, int32_t niter, bool converged, int32_t rep) {
  // The names in a field of 120 characters from the left, blank-filled.
  const auto field = [](std::string s) {
    s.resize(1024, ' ');
    return s;
  };
  io::put(rep, "('  Ecriture du fichier ',a120)", field(nom3 + ".prb"));
  io::put(rep, "('  Ecriture du fichier ',a120)", field(nom3 + ".pmf"));
  io::put(rep, "('  Convergence des probabilites PMF : ',D12.3,' kcal/mol')", rms);
  io::put(rep, "('   - Nombre d iteration SCF        : ',i6)", niter);
  if (!converged) io::put(rep, "('   - Warning : convergence SCF non atteinte ')");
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
    populated(prob, j, ndim1, first, last);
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

  normalise_windows(used, ndim1, prob);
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
  const auto bias = [&](int32_t j, double xi, double* slope) { return axis_bias(ax, prob(-1, j), prob(-2, j), xi, slope); };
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

  // Self-consistent iteration over the populated bins.
  const size_t nu = used.size();
  std::vector<double> lbias(nu * size_t(nb + 1));  // -beta U_j(x_b)
  std::vector<double> numer(size_t(nb + 1), 0.0);
  for (size_t u = 0; u < nu; ++u)
    for (int32_t tt = 0; tt <= nb; ++tt) {
      lbias[u * size_t(nb + 1) + size_t(tt)] = -beta * bias(used[u], xb(r.nmin + tt), nullptr);
      numer[size_t(tt)] += prob(r.nmin + tt, used[u]);
    }
  std::vector<double> lefi;
  const std::vector<double> ploc = wham_iterate(lbias, numer, kt, lefi, r.niter, r.rms, r.converged);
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
  pmf_report(nom3, r.rms, r.niter, r.converged, rep);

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


PmfResult2 pmf_estimate_2d(const PmfGrid& g, double t, Array<double, 2>& prob) {
  const int32_t nf = static_cast<int32_t>(prob.ubound(2));
  const int32_t ndim1 = g.last_bin();
  const double kt = constants::boltzmann * t, beta = 1.0 / kt;
  PmfResult2 r;
  std::vector<int32_t> used;
  for (int32_t j = 1; j <= nf; ++j) {
    int32_t first = -1, last = -1;
    populated(prob, j, ndim1, first, last);
    (first < 0 ? r.empty : used).push_back(j);
  }
  if (used.empty()) fatal("(//,'  Erreur wham : probabilite totale nulle, must stop ',//)");
  normalise_windows(used, ndim1, prob);

  // The bias of every window at every grid point, the two coordinates' restraints
  // added: U_j = K_1j (xi_1 - xi0_1j)^2 + K_2j (xi_2 - xi0_2j)^2.
  const size_t nu = used.size(), nbins = size_t(ndim1) + 1;
  std::vector<double> lbias(nu * nbins), numer(nbins, 0.0);
  for (size_t u = 0; u < nu; ++u) {
    const int32_t j = used[u];
    for (int32_t b2 = 0; b2 <= g.n2; ++b2)
      for (int32_t b1 = 0; b1 <= g.n1; ++b1) {
        const int32_t b = g.bin(b1, b2);
        const double u1 = axis_bias(g.axis[0], prob(-3, j), prob(-4, j), g.x(0, b1) * g.axis[0].conv, nullptr);
        const double u2 = axis_bias(g.axis[1], prob(-1, j), prob(-2, j), g.x(1, b2) * g.axis[1].conv, nullptr);
        lbias[u * nbins + size_t(b)] = -beta * (u1 + u2);
        numer[size_t(b)] += prob(b, j);
      }
  }
  std::vector<double> lefi;
  r.prob = wham_iterate(lbias, numer, kt, lefi, r.niter, r.rms, r.converged);
  r.fwin.assign(size_t(nf), 0.0);
  for (size_t u = 0; u < nu; ++u) r.fwin[size_t(used[u] - 1)] = kt * lefi[u];
  r.wham.resize(nbins);
  for (size_t b = 0; b < nbins; ++b)
    r.wham[b] = r.prob[b] > 0.0 ? -kt * std::log(r.prob[b]) : std::numeric_limits<double>::infinity();
  shift_to_zero(r.wham);
  return r;
}

void pmf_write_2d(const PmfGrid& g, const PmfResult2& r, const Array<double, 2>& prob, const std::string& nom3,
                  int32_t rep, int32_t prb, int32_t pmf) {
  const int32_t nf = static_cast<int32_t>(prob.ubound(2));
  pmf_report(nom3, r.rms, r.niter, r.converged, rep);
  std::vector<double> row(size_t(nf + 3));
  io::put(pmf, "('# Coordonnee 1  Coordonnee 2    pmf_wham')");
  for (int32_t b2 = 0; b2 <= g.n2; ++b2)
    for (int32_t b1 = 0; b1 <= g.n1; ++b1) {
      const int32_t b = g.bin(b1, b2);
      row[0] = g.x(0, b1), row[1] = g.x(1, b2);
      for (int32_t j = 1; j <= nf; ++j) row[size_t(j + 1)] = prob(b, j);
      row[size_t(nf + 2)] = r.prob[size_t(b)];
      put_row(prb, false, row);
      put_row(pmf, false, {row[0], row[1], r.wham[size_t(b)]});
    }
}

}  // namespace quendar
