#include "base/polint.hpp"

#include <cmath>
#include <vector>

namespace quendar {

void polint(int32_t n, const double* xa, const double* ya, double x, double& y, double& dy) {
  // 1-based views of the points and of the two correction columns.
  std::vector<double> c(ya, ya + n), d(ya, ya + n);
  int32_t ns = 1;
  double dif = std::abs(x - xa[0]);
  for (int32_t i = 2; i <= n; ++i) {
    const double dift = std::abs(x - xa[i - 1]);
    if (dift < dif) {
      ns = i;
      dif = dift;
    }
  }
  y = ya[ns - 1];
  --ns;
  for (int32_t m = 1; m <= n - 1; ++m) {
    for (int32_t i = 1; i <= n - m; ++i) {
      const double ho = xa[i - 1] - x;
      const double hp = xa[i + m - 1] - x;
      const double w = c[i] - d[i - 1];
      const double den = w / (ho - hp);
      d[i - 1] = hp * den;
      c[i - 1] = ho * den;
    }
    if (2 * ns < n - m) {
      dy = c[ns];
    } else {
      dy = d[ns - 1];
      --ns;
    }
    y += dy;
  }
}

}  // namespace quendar
