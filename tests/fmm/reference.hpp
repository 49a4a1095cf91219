// Independent reference for the multipole kernel tests, in long double.
//
// Nothing here shares code or formulas with the kernels' generator: the derivative
// tensor of 1/|r| comes from the truncated multivariate Taylor series of
// (|r0|^2 + 2 r0.t + |t|^2)^(-1/2) (automatic differentiation by series arithmetic),
// the point multipole from the identity <r^l> = D^(l)(r) |r|^(2l+1) / ((-1)^l (2l-1)!!),
// the multipole shift from the harmonic projection of the shifted polynomial, and the
// local shift and evaluation from the expanded Taylor polynomial. Every routine also
// returns a magnitude scale (sum or maximum of the magnitudes of the terms) against
// which rounding is judged.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace fmmref {

using ld = long double;
constexpr int lmax = 7;

inline int index_of(int a, int b, int c) {
  const int l = a + b + c;
  return a == l ? l * l : l * l + 2 * (l - a) - 1 + c;
}

// (a, b, c) of every stored index 0..63.
struct Comp {
  int a, b, c;
};
inline std::array<Comp, 64> stored_comps() {
  std::array<Comp, 64> s{};
  for (int l = 0; l <= lmax; ++l)
    for (int a = l; a >= 0; --a)
      for (int c = 0; c <= 1 && a + c <= l; ++c) {
        const int b = l - a - c;
        s[index_of(a, b, c)] = {a, b, c};
      }
  return s;
}

inline ld fact(int n) {
  ld f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}
inline ld dfact(int n) {
  ld f = 1;
  for (int i = n; i > 1; i -= 2) f *= i;
  return f;
}
inline ld binom(int n, int k) { return fact(n) / (fact(k) * fact(n - k)); }

// Dense polynomial (or full symmetric-tensor table) in three variables, total degree
// up to deg: coefficient of x^a y^b z^c at (a, b, c).
struct Poly {
  int deg;
  std::vector<ld> c;
  explicit Poly(int d = lmax) : deg(d), c(size_t((d + 1) * (d + 1) * (d + 1)), 0.0L) {}
  ld& operator()(int a, int b, int cc) { return c[size_t((a * (deg + 1) + b) * (deg + 1) + cc)]; }
  ld operator()(int a, int b, int cc) const {
    return c[size_t((a * (deg + 1) + b) * (deg + 1) + cc)];
  }
};

inline Poly mul(const Poly& p, const Poly& q, int deg) {
  Poly r(deg);
  for (int a = 0; a <= p.deg; ++a)
    for (int b = 0; a + b <= p.deg; ++b)
      for (int c = 0; a + b + c <= p.deg; ++c) {
        const ld v = p(a, b, c);
        if (v == 0) continue;
        for (int i = 0; i <= q.deg && a + b + c + i <= deg; ++i)
          for (int j = 0; i + j <= q.deg && a + b + c + i + j <= deg; ++j)
            for (int k = 0; i + j + k <= q.deg && a + b + c + i + j + k <= deg; ++k)
              r(a + i, b + j, c + k) += v * q(i, j, k);
      }
  return r;
}

// All derivatives D(a,b,c) = d^(a+b+c)/dx^a dy^b dz^c of 1/|r| at r0, order <= deg.
inline Poly inv_r_derivs(const ld r0[3], int deg = lmax) {
  const ld rho0 = r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2];
  // eps(t) = (2 r0.t + |t|^2) / rho0; 1/|r0 + t| = rho0^(-1/2) (1 + eps)^(-1/2).
  Poly eps(deg);
  eps(1, 0, 0) = 2 * r0[0] / rho0;
  eps(0, 1, 0) = 2 * r0[1] / rho0;
  eps(0, 0, 1) = 2 * r0[2] / rho0;
  eps(2, 0, 0) = eps(0, 2, 0) = eps(0, 0, 2) = 1 / rho0;
  Poly sum(deg), power(deg);
  power(0, 0, 0) = 1;
  ld coef = 1;  // binomial (-1/2 choose n)
  for (int n = 0; n <= deg; ++n) {
    for (size_t i = 0; i < sum.c.size(); ++i) sum.c[i] += coef * power.c[i];
    power = mul(power, eps, deg);
    coef *= (-0.5L - n) / (n + 1);
  }
  const ld scale = 1 / std::sqrt(rho0);
  for (int a = 0; a <= deg; ++a)
    for (int b = 0; a + b <= deg; ++b)
      for (int c = 0; a + b + c <= deg; ++c) sum(a, b, c) *= scale * fact(a) * fact(b) * fact(c);
  return sum;
}

// Completion of a stored coefficient vector to every component (the tracelessness
// rule applied recursively).
inline Poly complete(const ld* v) {
  Poly t(lmax);
  for (int c = 0; c <= lmax; ++c)
    for (int a = 0; a + c <= lmax; ++a)
      for (int b = 0; a + b + c <= lmax; ++b)
        t(a, b, c) = c <= 1 ? v[index_of(a, b, c)] : -t(a + 2, b, c - 2) - t(a, b + 2, c - 2);
  return t;
}
// The same recursion on magnitudes: the size of the terms a completed value is made of.
inline Poly complete_abs(const ld* v) {
  Poly t(lmax);
  for (int c = 0; c <= lmax; ++c)
    for (int a = 0; a + c <= lmax; ++a)
      for (int b = 0; a + b + c <= lmax; ++b)
        t(a, b, c) = c <= 1 ? std::fabs(v[index_of(a, b, c)]) : t(a + 2, b, c - 2) + t(a, b + 2, c - 2);
  return t;
}

inline std::array<ld, 64> to_ld(const double* v) {
  std::array<ld, 64> r{};
  for (int i = 0; i < 64; ++i) r[size_t(i)] = v[i];
  return r;
}

// Point multipole w <r^l>, from the derivative tensor.
inline std::array<ld, 64> new_ref(ld w, const ld r[3]) {
  std::array<ld, 64> m{};
  const ld rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (rn == 0) {
    m[0] = w;
    return m;
  }
  const Poly d = inv_r_derivs(r);
  for (const Comp& s : stored_comps()) {
    const int l = s.a + s.b + s.c;
    const ld sign = l % 2 ? -1 : 1;
    m[size_t(index_of(s.a, s.b, s.c))] = w * d(s.a, s.b, s.c) * std::pow(rn, 2 * l + 1) / (sign * dfact(2 * l - 1));
  }
  return m;
}

// Magnitude of the terms of the derivative components written as polynomials,
//   |D|(a,b,c) = rr^(2j+1) sum_p (2j-2p-1)!! rsq^p sum_{p'+p''=p} P(a,p') P(b,p'')
//                |x|^(a-2p') |y|^(b-2p'') |z|^c,
// completed to c >= 2 by sums of magnitudes: the size against which the rounding of an
// expanded derivative polynomial is judged (it cancels strongly near its zeros).
inline Poly derivative_term_sizes(const ld r0[3]) {
  const ld x = std::fabs(r0[0]), y = std::fabs(r0[1]), z = std::fabs(r0[2]);
  const ld rsq = x * x + y * y + z * z;
  const ld rr = 1 / std::sqrt(rsq);
  auto pairs = [](int n, int p) {
    return 2 * p > n ? 0.0L : fact(n) / (std::pow(2.0L, p) * fact(p) * fact(n - 2 * p));
  };
  Poly t(lmax);
  for (int c = 0; c <= lmax; ++c)
    for (int a = 0; a + c <= lmax; ++a)
      for (int b = 0; a + b + c <= lmax; ++b) {
        if (c >= 2) {
          t(a, b, c) = t(a + 2, b, c - 2) + t(a, b + 2, c - 2);
          continue;
        }
        const int j = a + b + c;
        ld sum = 0;
        for (int p1 = 0; 2 * p1 <= a; ++p1)
          for (int p2 = 0; 2 * p2 <= b; ++p2) {
            const int p = p1 + p2;
            sum += dfact(2 * j - 2 * p - 1) * std::pow(rsq, p) * pairs(a, p1) * pairs(b, p2) *
                   std::pow(x, a - 2 * p1) * std::pow(y, b - 2 * p2) * std::pow(z, c);
          }
        t(a, b, c) = sum * std::pow(rr, 2 * j + 1);
      }
  return t;
}

// Multipole to local: value, and the scale sum |M(a',b',c')| / (a'! b'! c'!) times the
// term size of the derivative component it multiplies.
struct Result {
  std::array<ld, 64> v{};
  std::array<ld, 64> scale{};
};
inline Result interact_ref(const double* m, const double* r) {
  const ld r0[3] = {r[0], r[1], r[2]};
  const Poly d = inv_r_derivs(r0);
  const Poly dsize = derivative_term_sizes(r0);
  const auto mv = to_ld(m);
  const Poly mf = complete(mv.data());
  const Poly ma = complete_abs(mv.data());
  Result res;
  for (const Comp& s : stored_comps()) {
    const int n = s.a + s.b + s.c;
    ld sum = 0, scale = 0;
    for (int a = 0; a + n <= lmax; ++a)
      for (int b = 0; a + b + n <= lmax; ++b)
        for (int c = 0; a + b + c + n <= lmax; ++c) {
          const ld w = 1 / (fact(a) * fact(b) * fact(c));
          sum += w * mf(a, b, c) * d(s.a + a, s.b + b, s.c + c);
          scale += w * ma(a, b, c) * dsize(s.a + a, s.b + b, s.c + c);
        }
    res.v[size_t(index_of(s.a, s.b, s.c))] = sum;
    res.scale[size_t(index_of(s.a, s.b, s.c))] = scale;
  }
  return res;
}

// Taylor polynomial of a local vector and the derivatives of it at r (local shift and
// evaluation): value of d^(a+b+c) phi / dx^a dy^b dz^c at r for every (a, b, c) of order
// <= lmax, and the sum of the magnitudes of its terms.
struct Derivs {
  Poly v{lmax};
  Poly scale{lmax};
};
inline Derivs taylor_ref(const double* f, const double* r) {
  const auto fv = to_ld(f);
  const Poly ff = complete(fv.data());
  const Poly fa = complete_abs(fv.data());
  const ld x[3] = {r[0], r[1], r[2]};
  Derivs out;
  for (int a = 0; a <= lmax; ++a)
    for (int b = 0; a + b <= lmax; ++b)
      for (int c = 0; a + b + c <= lmax; ++c) {
        ld sum = 0, scale = 0;
        for (int p = 0; a + b + c + p <= lmax; ++p)
          for (int q = 0; a + b + c + p + q <= lmax; ++q)
            for (int t = 0; a + b + c + p + q + t <= lmax; ++t) {
              const ld mono = std::pow(x[0], p) * std::pow(x[1], q) * std::pow(x[2], t) /
                              (fact(p) * fact(q) * fact(t));
              sum += ff(a + p, b + q, c + t) * mono;
              scale += fa(a + p, b + q, c + t) * std::fabs(mono);
            }
        out.v(a, b, c) = sum;
        out.scale(a, b, c) = scale;
      }
  return out;
}

// Multipole shift by harmonic projection of the shifted polynomial:
//   P_l(u) = sum_k C(l,k) (M^(k) . u^k) (r . u)^(l-k),
//   H_l = sum_j c(l,j) / (2j)!! |u|^(2j) Laplacian^j P_l,
// entry (a,b,c) = coefficient of u^abc in H_l divided by l!/(a! b! c!).
// The scale of order l is sum_k C(l,k) max|M^(k)| |r|^(l-k).
inline Result mshift_ref(const double* m, const double* r) {
  const auto mv = to_ld(m);
  const Poly mf = complete(mv.data());
  const ld x[3] = {r[0], r[1], r[2]};
  const ld rn = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  Result res;
  ld mmax[lmax + 1] = {};
  for (int a = 0; a <= lmax; ++a)
    for (int b = 0; a + b <= lmax; ++b)
      for (int c = 0; a + b + c <= lmax; ++c)
        mmax[a + b + c] = std::fmax(mmax[a + b + c], std::fabs(mf(a, b, c)));
  Poly ru(1);
  ru(1, 0, 0) = x[0];
  ru(0, 1, 0) = x[1];
  ru(0, 0, 1) = x[2];
  Poly usq(2);
  usq(2, 0, 0) = usq(0, 2, 0) = usq(0, 0, 2) = 1;
  for (int l = 0; l <= lmax; ++l) {
    Poly p(l);
    ld scale = 0;
    for (int k = 0; k <= l; ++k) {
      Poly mk(k);  // M^(k) . u^k
      for (int a = 0; a <= k; ++a)
        for (int b = 0; a + b <= k; ++b) {
          const int c = k - a - b;
          mk(a, b, c) = mf(a, b, c) * fact(k) / (fact(a) * fact(b) * fact(c));
        }
      Poly rp(0);
      rp(0, 0, 0) = 1;
      for (int i = 0; i < l - k; ++i) rp = mul(rp, ru, i + 1);
      const Poly term = mul(mk, rp, l);
      for (size_t i = 0; i < p.c.size(); ++i) p.c[i] += binom(l, k) * term.c[i];
      scale += binom(l, k) * mmax[k] * std::pow(rn, l - k);
    }
    Poly h(l), lap = p, upow(0);
    upow(0, 0, 0) = 1;
    for (int j = 0; 2 * j <= l; ++j) {
      const ld cj = (j % 2 ? -1 : 1) * dfact(2 * l - 2 * j - 1) / dfact(2 * l - 1) /
                    (std::pow(2.0L, j) * fact(j));
      const Poly t = mul(upow, lap, l);
      for (size_t i = 0; i < h.c.size(); ++i) h.c[i] += cj * t.c[i];
      Poly next(l);
      for (int a = 0; a <= l; ++a)
        for (int b = 0; a + b <= l; ++b)
          for (int c = 0; a + b + c <= l; ++c) {
            ld v = 0;
            if (a + 2 <= l) v += (a + 2) * (a + 1) * lap(a + 2, b, c);
            if (b + 2 <= l) v += (b + 2) * (b + 1) * lap(a, b + 2, c);
            if (c + 2 <= l) v += (c + 2) * (c + 1) * lap(a, b, c + 2);
            if (a + b + c + 2 <= l) next(a, b, c) = v;
          }
      lap = next;
      upow = mul(upow, usq, 2 * j + 2);
    }
    for (const Comp& s : stored_comps()) {
      if (s.a + s.b + s.c != l) continue;
      const size_t i = size_t(index_of(s.a, s.b, s.c));
      res.v[i] = h(s.a, s.b, s.c) * fact(s.a) * fact(s.b) * fact(s.c) / fact(l);
      res.scale[i] = scale;
    }
  }
  return res;
}

// Direct potential and gradient with respect to p of unit-weighted charges.
inline void direct(const std::vector<std::array<ld, 4>>& q, const ld p[3], ld& pot, ld grad[3]) {
  pot = 0;
  grad[0] = grad[1] = grad[2] = 0;
  for (const auto& c : q) {
    const ld d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    const ld r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    pot += c[3] / r;
    for (int k = 0; k < 3; ++k) grad[k] -= c[3] * d[k] / (r * r * r);
  }
}

}  // namespace fmmref
