/*
 * Holds three separate coordinate routines: one adds a single wave vector's contribution to a
 * field array, one turns one structure onto another by stepwise rotation about three axes, and one
 * sums the torque of the level gradients. They share no state and call one another nowhere; only
 * the rotation fit uses the file's private helper, to score an angle before applying it.
 */
#include "energy/geometry.hpp"

#include <cmath>
#include <vector>

#include <omp.h>

#include "geometry/rotations.hpp"
#include "base/blocks.hpp"
#include "base/parallel.hpp"
#include "state/constants.hpp"

namespace quendar {

void estruct(const StructureState& st, const double* x, double dmx, double dmy, double dmz,
             std::complex<double> sp0, double* e) {
  const double pi2 = constants::pi2;
  for (int32_t n = 1; n <= st.nagroup; ++n) {
    const int32_t i = st.natpol(n);
    const double* r = x + 3 * (i - 1);
    const double th = pi2 * (dmx * r[0] + dmy * r[1] + dmz * r[2]);
    // This is minus the imaginary part of sp0 times exp(-i th); the result is added to e, so the
    // caller clears e first.
    const double prod = std::sin(th) * sp0.real() - std::cos(th) * sp0.imag();
    double* g = e + 3 * (i - 1);
    g[0] += dmx * prod;
    g[1] += dmy * prod;
    g[2] += dmz * prod;
  }
}

namespace {

// Scores a trial rotation on local copies, leaving x2 unmoved. Weights are indexed by atom number
// from 1, coordinates from 0.
double deviation(int32_t n0, int32_t n1, const double* w, const double* x1, const double* x2,
                 int axis, double c, double s) {
  double sum = 0.0;
  for (int32_t i = n0; i <= n1; ++i) {
    double a = x2[3 * i - 3], b = x2[3 * i - 2], q = x2[3 * i - 1];
    rotxyz(axis, a, b, q, c, s);
    const double dx = x1[3 * i - 3] - a, dy = x1[3 * i - 2] - b, dz = x1[3 * i - 1] - q;
    sum += w[i] * (dx * dx + dy * dy + dz * dz);
  }
  return sum;
}

}  // namespace

void frot(int32_t ndebut, int32_t nfinal, const double* weight, const double* x1, double* x2,
          double& rms1) {
  const double pir = constants::pir;
  const int32_t n = nfinal - ndebut + 1;
  // Turns the incoming root mean square back into a sum, the quantity each trial is compared with.
  double best = n * rms1 * rms1;
  for (int axis = 1; axis <= 3; ++axis) {
    int m = 0;
    double delta = 2.0, angle;
    for (;;) {
      const double phi = m * delta * pir;
      const double sm = deviation(ndebut, nfinal, weight, x1, x2, axis, std::cos(phi), std::sin(phi));
      if (sm <= best) {
        best = sm;
        // Equal scores are accepted, so atoms lying on the axis would step forever without this
        // bound.
        if (m == 90) {
          angle = m * delta;
          break;
        }
        ++m;
      } else if (m < 2 && delta > 0.0) {
        // A deterioration right away: search the other direction, the index goes on.
        delta = -delta;
        ++m;
      } else {
        // Steps back to the last accepted angle: with delta 2, a rise at m = 4 gives 6.
        angle = (m - 1) * delta;
        break;
      }
    }
    const double c = std::cos(angle * pir), s = std::sin(angle * pir);
    double sum = 0.0;
    for (int32_t i = ndebut; i <= nfinal; ++i) {
      rotxyz(axis, x2[3 * i - 3], x2[3 * i - 2], x2[3 * i - 1], c, s);
      const double dx = x1[3 * i - 3] - x2[3 * i - 3], dy = x1[3 * i - 2] - x2[3 * i - 2],
                   dz = x1[3 * i - 1] - x2[3 * i - 1];
      sum += weight[i] * (dx * dx + dy * dy + dz * dz);
    }
    // Holds the plain sum between axes; the root is taken after the third.
    rms1 = sum;
  }
  rms1 = std::sqrt(rms1 / n);
}

void invariant_derivatives(const StructureState& st, EnergyState& en, const double* x) {
  const int32_t na = st.nato;
  const double* m = st.cmatom.base();
  const double* g0 = st.gr0.base();
  const double* g1 = st.gr1.base();
  const double* g2 = st.gr2.base();
  // Fixed blocks added in block order: the same bits on any team.
  double t[3];
  // Adds the three levels itself, so it needs no summed gradient, which a dynamics step does not
  // form.
  ordered_sums<3>(na, t, [&](int64_t k, double* acc) {
    const int32_t i = static_cast<int32_t>(k) + 1;
    const double* r = x + 3 * (i - 1);
    double q[3];
    for (int c = 0; c < 3; ++c) {
      const int64_t j = 3 * static_cast<int64_t>(i) - 2 + c;
      q[c] = m[i] * (g0[j] + g1[j] + g2[j]);
    }
    acc[0] += r[1] * q[2] - r[2] * q[1];
    acc[1] += r[2] * q[0] - r[0] * q[2];
    acc[2] += r[0] * q[1] - r[1] * q[0];
  });
  en.dangular_x = t[0];
  en.dangular_y = t[1];
  en.dangular_z = t[2];
}

}  // namespace quendar
