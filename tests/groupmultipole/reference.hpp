// Direct atom-pair sums over the whole structure, the physics the group-multipole
// operations must reproduce when every group pair is near: Coulomb energy of the
// non-excluded pairs, the switched pair-list terms, the full charge and dipole energy
// with the dipoles held, the field of the charges and of the dipoles with the damping
// corrections. Plain double-precision inverse distances.
#pragma once

#include <cmath>
#include <vector>

#include "groupmultipole/gm_system.hpp"

namespace quendar::test {

inline double sw5(double t, double& ds) {
  if (t < 0.0) return ds = 0.0, 1.0;
  if (t > 1.0) return ds = 0.0, 0.0;
  ds = -30 * t * t + 60 * t * t * t - 30 * t * t * t * t;
  return 1 - 10 * t * t * t + 15 * t * t * t * t - 6 * t * t * t * t * t;
}

struct Reference {
  const GmSystem& s;
  const Partage& p;
  explicit Reference(const GmSystem& sys) : s(sys), p(sys.p) {}

  bool excluded(int32_t a, int32_t b) const {
    for (int32_t m = 1; m <= p.nmexcv(a); ++m)
      if (p.naexcv(m, a) == b) return true;
    return false;
  }
  // b's charge left out of the field at a.
  bool field_excluded(int32_t a, int32_t b) const {
    for (int32_t m = 1; m <= p.nmexce(a); ++m)
      if (p.naexce(m, a) == b) return true;
    return false;
  }
  bool ion(int32_t a) const { return p.ntype(a) == t_ion; }
  double r2(const std::vector<double>& x, int32_t a, int32_t b, bool soft = true) const {
    double d = 0.0;
    for (int c = 0; c < 3; ++c) d += (x[3 * a - 3 + c] - x[3 * b - 3 + c]) * (x[3 * a - 3 + c] - x[3 * b - 3 + c]);
    return d + (soft ? p.rvwalc1(a) + p.rvwalc1(b) : 0.0);
  }

  // Switched pair-list terms: charge correction from cs with inverse width ci,
  // dispersion from ds with inverse width di.
  void pair_list(const std::vector<double>& x, double cs, double ci, double ds, double di, double& eq,
                 double& ed) const {
    for (int32_t i = 1; i <= s.n; ++i)
      for (int32_t m = 0; m < p.nlimitv(3, i); ++m) {
        const int32_t j = pair_partner(p.nbvdw(p.nlimitv_index(i) + m));
        const double r = std::sqrt(r2(x, i, j));
        double d1, d2;
        const double S1 = sw5((r - cs) * ci, d1), S2 = sw5((r - ds) * di, d2);
        eq += S1 * coulomb_c * (p.qq(i) * p.qq(j) - p.qe(i) * p.qe(j)) / r;
        ed += S2 * p.ecor(i) * p.ecor(j) * p.ceps(200 * p.ntype(i) + p.ntype(j)) / std::pow(r, 6);
      }
  }

  // Coulomb energy of the non-excluded pairs (ion pairs at the plain distance when
  // asked), plus the pair-list terms of the no-polarization operation.
  double coulomb(const std::vector<double>& x, bool ion_plain, double* edis = nullptr) const {
    double e = 0.0;
    for (int32_t a = 1; a <= s.n; ++a)
      for (int32_t b = a + 1; b <= s.n; ++b)
        if (!excluded(a, b)) e += coulomb_c * p.qe(a) * p.qe(b) / std::sqrt(r2(x, a, b, !(ion_plain && ion(a) && ion(b))));
    double ed = 0.0;
    if (ion_plain) {
      const double rl = p.rlimg2 - 0.5;
      pair_list(x, rl, p.dlims, rl, p.dlims, e, ed);
    } else {
      pair_list(x, p.rmin3, 1.0 / (p.rlimg2 - p.rmin3), p.rlimg2 - 0.5, 2.0, e, ed);
    }
    if (edis) *edis = ed;
    return e;
  }

  // Charge, charge–dipole and dipole–dipole energy of all pairs with the dipoles held,
  // less the charge–charge energy of the excluded pairs, plus the pair-list terms
  // (charge correction and dispersion).
  double full(const std::vector<double>& x, const std::vector<double>& mu) const {
    double e = 0.0;
    for (int32_t a = 1; a <= s.n; ++a)
      for (int32_t b = a + 1; b <= s.n; ++b) {
        const double sr = 1.0 / std::sqrt(r2(x, a, b)), s3 = sr * sr * sr, s5 = s3 * sr * sr;
        double d[3], ad = 0, bd = 0, ab = 0;
        const double* ma = &mu[3 * a - 3];
        const double* mb = &mu[3 * b - 3];
        for (int c = 0; c < 3; ++c) {
          d[c] = x[3 * a - 3 + c] - x[3 * b - 3 + c];
          ad += ma[c] * d[c], bd += mb[c] * d[c], ab += ma[c] * mb[c];
        }
        const double qa = p.qe(a), qb = p.qe(b);
        e += coulomb_c * ((excluded(a, b) ? 0.0 : qa * qb * sr) + (qa * bd - qb * ad) * s3 + ab * s3 - 3.0 * ad * bd * s5);
      }
    double ed = 0.0;
    pair_list(x, p.rmin3, 1.0 / (p.rlimg2 - p.rmin3), p.rlimg2 - 0.5, 2.0, e, ed);
    return e + ed;
  }

  // Field of the charges at every site (zero at the other atoms), excluded partners
  // left out, damped first shell (each pair listed once, damped at the ends that take
  // a field from it).
  std::vector<double> field(const std::vector<double>& x) const {
    std::vector<double> f(3 * static_cast<size_t>(s.n), 0.0);
    for (int32_t a = 1; a <= p.nagroua; ++a)
      for (int32_t b = 1; b <= s.n; ++b) {
        if (b == a || field_excluded(a, b)) continue;
        const double sr = 1.0 / std::sqrt(r2(x, a, b));
        for (int c = 0; c < 3; ++c) f[3 * a - 3 + c] += p.qe(b) * (x[3 * a - 3 + c] - x[3 * b - 3 + c]) * sr * sr * sr;
      }
    for (int32_t a = 1; a <= s.n; ++a)
      for (int32_t m = 0; m < p.nlimite(1, a); ++m) {
        const int32_t w = field_rows(p)(p.nlimite_index(a) + m), j = pair_partner(w);
        const double r = std::sqrt(r2(x, a, j));
        double ds;
        const double S = sw5((r - p.rmind) * p.dlims, ds);
        auto damp = [&](int32_t at, int32_t from) {
          const double k =
              -std::exp(-p.adamp(200 * p.ntype(at) + p.ntype(from)) * r * r * r) * p.qe(from) / (r * r * r) * S;
          for (int c = 0; c < 3; ++c) f[3 * at - 3 + c] += k * (x[3 * at - 3 + c] - x[3 * from - 3 + c]);
        };
        if (field_owner_side(w)) damp(a, j);
        if (field_partner_side(w)) damp(j, a);
      }
    return f;
  }

  // Field of the dipoles mu at every site, excluded partners left out, damped first shell.
  std::vector<double> dipole_field(const std::vector<double>& x, const std::vector<double>& mu) const {
    std::vector<double> f(3 * static_cast<size_t>(s.n), 0.0);
    auto K = [&](int32_t a, int32_t b, double w, double damp_v, bool damped) {
      const double y = 1.0 / std::sqrt(r2(x, a, b));
      double d[3], pd = 0;
      for (int c = 0; c < 3; ++c) d[c] = x[3 * a - 3 + c] - x[3 * b - 3 + c], pd += mu[3 * b - 3 + c] * d[c];
      const double y3 = y * y * y, y5 = y3 * y * y;
      double l3 = 1.0, l5 = 1.0;
      if (damped) l3 = -std::exp(-damp_v), l5 = -(1.0 + damp_v) * std::exp(-damp_v);
      for (int c = 0; c < 3; ++c) f[3 * a - 3 + c] += w * (3.0 * l5 * pd * y5 * d[c] - l3 * y3 * mu[3 * b - 3 + c]);
    };
    for (int32_t a = 1; a <= s.n; ++a)
      for (int32_t b = 1; b <= s.n; ++b)
        if (b != a && !excluded(a, b)) K(a, b, 1.0, 0.0, false);
    for (int32_t i = 1; i <= s.n; ++i)
      for (int32_t m = 0; m < p.nlimita(1, i); ++m) {
        const int32_t k = pair_partner(dipole_rows(p)(p.nlimita_index(i) + m));
        const double sr = r2(x, i, k), r = std::sqrt(sr);
        double ds;
        const double S = sw5((r - p.rmind) * p.dlims, ds);
        const double v = p.adamp(200 * p.ntype(i) + p.ntype(k)) * sr * r;
        K(i, k, S, v, true);
        K(k, i, S, v, true);
      }
    return f;
  }
};

}  // namespace quendar::test
