// Saturation of the cooperativity count of the many-body hydrogen-bond terms.
#pragma once

namespace quendar {

// f(x) = a·L(3x/a) with L the Langevin function, and g = df/dx. The count grows
// like x for small x and levels off at the ceiling a (csat).
inline void lansat(double csat, double xval, double& fsat, double& gsat);

}  // namespace quendar

#include <cmath>

namespace quendar {

inline void lansat(double csat, double xval, double& fsat, double& gsat) {
  if (std::fabs(xval) <= static_cast<double>(1e-5f)) {
    // Series: coth y - 1/y cancels at small y.
    fsat = xval * (1.0 - 1.8 * xval * xval);
    gsat = 1.0 - 5.4 * xval * xval;
    return;
  }
  const double y = 3.0 * xval / csat;
  const double coth = 1.0 / std::tanh(y);
  fsat = csat * (coth - 1.0 / y);
  gsat = 3.0 * (1.0 + 1.0 / (y * y) - coth * coth);
}

}  // namespace quendar
