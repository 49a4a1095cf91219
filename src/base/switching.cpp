/*
 * Fades an angular energy and its derivative out towards pi for either sign of the angle.
 */
#include "base/switching.hpp"

#include <cmath>

#include "state/constants.hpp"

namespace quendar {

void swangle(double omeg, double so, double& egaus, double& gradt) {
  const double pi = constants::pi;
  // The sign mirrors the interval: omeg = -3.1 gives t = (-0.1)(-7.06), about 0.71.
  const double cs = std::signbit(omeg) ? -1.0 : 1.0;
  const double dpo = cs / (pi - 3.0);
  const double domeg = cs * pi - omeg;
  const double e0 = egaus;
  const double g0 = gradt;
  if (std::fabs(domeg) > static_cast<double>(1e-5f)) {
    double pval, gpval;
    switch_(omeg, 3.0 * cs, dpo, pval, gpval);
    gradt = (gpval * e0 + g0 * pval) / so;
    egaus = e0 * pval;
  } else {
    // Here y is 1 - t; one factor y cancels sin(omeg), about domeg * dps, avoiding division by so.
    const double y = dpo * domeg;
    const double dps = 1.0 - domeg * domeg / 6.0;
    const double poly = 10.0 - 15.0 * y + 6.0 * y * y;
    gradt = (dpo / dps) * (g0 * y * y * poly - 30.0 * dpo * y * (1.0 - y) * (1.0 - y) * e0);
    egaus = e0 * y * y * y * poly;
  }
}

}  // namespace quendar
