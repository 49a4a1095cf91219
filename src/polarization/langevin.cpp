#include "polarization/langevin.hpp"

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

double langevin_inverse(double x) {
  const double x2 = x * x;
  if (x < 1e-3) return x * (3.0 + x2 * (9.0 / 5.0 + x2 * (297.0 / 175.0)));
  // From y = 25 on coth y is 1 to rounding (coth y - 1 = 2e^(-2y)/(1 - e^(-2y)) is below
  // 4e-22), so that L(y) = 1 - 1/y and y = 1/(1 - x), 1 - x exact.
  if (x >= 0.96 && x < 1.0) return 1.0 / (1.0 - x);
  // L is concave: from the approximate inverse (above the root) the first step lands
  // below it and the next ones rise to it, each shorter than the last, until the
  // rounding of L. Where that rounding is larger than the bound on the step, the steps
  // stop shrinking and swing between two neighbours of the root: the loop ends there.
  double y = clangi(x), last = std::numeric_limits<double>::infinity();
  clear_vector_uppers();
  for (int it = 0; it < 60; ++it) {
    double l, slope;
    if (y >= 1.0) {
      l = langevin_tail(y, &slope);
    } else {
      const double sh = std::sinh(y);
      slope = 1.0 / (y * y) - 1.0 / (sh * sh);
      l = langevin_l(y);
    }
    const double step = (l - x) / slope;
    y -= step;
    if (!(std::abs(step) > 1e-15 * y) || !(std::abs(step) < last)) break;
    last = std::abs(step);
  }
  return y;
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
