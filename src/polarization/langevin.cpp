#include "polarization/langevin.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/vector_math.hpp"
#include "base/vector_state.hpp"

namespace quendar {

double langevin_l(double x) {
  if (x < 1.0) return x / langevin_fraction(x * x);
  return langevin_tail(x, nullptr);
}

double ln_sinhc(double x) {
  clear_vector_uppers();  // both forms end in the library's log1p
  if (x < 1.0) {
    // sinh x / x - 1 = sum x^(2n)/(2n+1)!, all terms positive; log1p keeps the digits.
    const double x2 = x * x;
    double term = 1.0, u = 0.0;
    for (int n = 1; n <= 12; ++n) {
      term *= x2 / ((2.0 * n) * (2.0 * n + 1.0));
      u += term;
    }
    return std::log1p(u);
  }
  // ln(sinh x / x) = x - ln 2x + ln(1 - e^(-2x)), finite for every x.
  return x - std::log(2.0 * x) + std::log1p(-std::exp(-2.0 * x));
}

double clangi(double x) { return x * (3.0 - x * x) / (1.0 - x * x); }

namespace {

// Newton's steps on L(y) = x need no more than this.
constexpr int newton_steps = 60;

// The inverse of L where its series or its tail form serve (returns false elsewhere).
bool inverse_closed(double x, double& y) {
  const double x2 = x * x;
  if (x < 1e-3) {
    y = x * (3.0 + x2 * (9.0 / 5.0 + x2 * (297.0 / 175.0)));
    return true;
  }
  // From y = 25 on coth y is 1 to rounding (coth y - 1 = 2e^(-2y)/(1 - e^(-2y)) is below
  // 4e-22), so that L(y) = 1 - 1/y and y = 1/(1 - x), 1 - x exact.
  if (x >= 0.96 && x < 1.0) {
    y = 1.0 / (1.0 - x);
    return true;
  }
  return false;
}

// One Newton step on L(y) = x: L and its slope at y, by the tail form from y = 1 on and
// by the continued fraction below (sh = sinh y, used there only).
[[gnu::always_inline]] inline double newton_step(double x, double y, double sh) {
  double l, slope;
  if (y >= 1.0) {
    l = langevin_tail(y, &slope);
  } else {
    slope = 1.0 / (y * y) - 1.0 / (sh * sh);
    l = y / langevin_fraction(y * y);
  }
  return (l - x) / slope;
}

// Whether the steps end after this one: it no longer shrinks, or it is at the rounding.
[[gnu::always_inline]] inline bool newton_done(double step, double y, double last) {
  return !(std::abs(step) > 1e-15 * y) || !(std::abs(step) < last);
}

}  // namespace

double langevin_inverse(double x) {
  double y;
  if (inverse_closed(x, y)) return y;
  // L is concave: from the approximate inverse (above the root) the first step lands
  // below it and the next ones rise to it, each shorter than the last, until the
  // rounding of L. Where that rounding is larger than the bound on the step, the steps
  // stop shrinking and swing between two neighbours of the root: the loop ends there.
  y = clangi(x);
  double last = std::numeric_limits<double>::infinity();
  clear_vector_uppers();
  for (int it = 0; it < newton_steps; ++it) {
    const double step = newton_step(x, y, y >= 1.0 ? 0.0 : std::sinh(y));
    y -= step;
    if (newton_done(step, y, last)) break;
    last = std::abs(step);
  }
  return y;
}

void langevin_inverse_many(int64_t n, const double* x, double* y) {
  constexpr int L = langevin_lanes;
  for (int64_t k0 = 0; k0 < n; k0 += L) {
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(L, n - k0));
    // The values that take Newton's steps, packed to the front of the lanes; the lanes
    // past them hold finite values, whose steps are formed and not read.
    alignas(64) double xs[L], ys[L], last[L], sh[L], step[L];
    int32_t lane[L], na = 0;
    for (int32_t a = 0; a < L; ++a) xs[a] = ys[a] = sh[a] = 0.5;
    for (int32_t l = 0; l < m; ++l) {
      double v;
      if (inverse_closed(x[k0 + l], v)) {
        y[k0 + l] = v;
        continue;
      }
      xs[na] = x[k0 + l];
      ys[na] = clangi(xs[na]);
      last[na] = std::numeric_limits<double>::infinity();
      lane[na++] = l;
    }
    // Every lane goes on with its own steps until its own end, then leaves the block;
    // the steps of the lanes still in it are formed together.
    for (int it = 0; it < newton_steps && na > 0; ++it) {
      clear_vector_uppers();
      for (int32_t a = 0; a < na; ++a) sh[a] = ys[a] >= 1.0 ? 0.0 : std::sinh(ys[a]);
#pragma omp simd
      for (int32_t a = 0; a < L; ++a) step[a] = newton_step(xs[a], ys[a], sh[a]);
      int32_t kept = 0;
      for (int32_t a = 0; a < na; ++a) {
        const double yn = ys[a] - step[a];
        if (newton_done(step[a], yn, last[a])) {
          y[k0 + lane[a]] = yn;
          continue;
        }
        xs[kept] = xs[a];
        ys[kept] = yn;
        last[kept] = std::abs(step[a]);
        lane[kept++] = lane[a];
      }
      for (int32_t a = kept; a < L; ++a) {
        xs[a] = 0.5;
        ys[a] = 0.5;
        sh[a] = 0.5;
      }
      na = kept;
    }
    // A lane that reached the last step without its end keeps where it got to.
    for (int32_t a = 0; a < na; ++a) y[k0 + lane[a]] = ys[a];
  }
}

void langev(double atot, double dmax, double& ex, double& ey, double& ez) {
  const double f = law_factor(atot, dmax, std::sqrt(ex * ex + ey * ey + ez * ez));
  ex *= f;
  ey *= f;
  ez *= f;
}

void langnl(double atot, double& anl, double dmax, double& ex, double& ey, double& ez, double& eix,
            double& eiy, double& eiz) {
  const double ei2 = eix * eix + eiy * eiy + eiz * eiz;
  if (!(ei2 > 0.0)) {
    anl = atot;
    ex = ey = ez = eix = eiy = eiz = 0.0;
    return;
  }
  const double r = (eix * ex + eiy * ey + eiz * ez) / ei2;
  anl = atot * r;
  const double ei = std::sqrt(ei2);
  const double x = 3.0 * anl * ei / dmax;
  // At x = 0 the projected dipole is zero: L(0) = 0.
  const double f = x == 0.0 ? 0.0 : (x > 0.0 ? langevin_l(x) : -langevin_l(-x)) * dmax / ei;
  ex = f * (r * eix - ex);
  ey = f * (r * eiy - ey);
  ez = f * (r * eiz - ez);
  eix *= f;
  eiy *= f;
  eiz *= f;
}

}  // namespace quendar
