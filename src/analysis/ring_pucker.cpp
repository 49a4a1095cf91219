// Ring puckering: the mean plane of the five atoms from their cosine and sine sums
// around the ring, then the amplitude and phase of the out-of-plane displacements
// z_j in the pseudorotation mode of the ring, A + iB = sqrt(2/5) sum z_j e^(-i a (j-1)).
#include "analysis/ring_pucker.hpp"

#include <cmath>

namespace quendar {

namespace {

// The ring constants in the single precision the program has always used for them:
// 2 pi of the ring angles, pi for the phase step and the degree conversion, and the
// normalisation sqrt(2/5).
constexpr double two_pi_ring = 6.28318;
constexpr double pi_ring = double(3.14159f);
constexpr double phase_step = 4.0 * pi_ring / 5.0;
constexpr double norm_ring = double(0.6324555277824402f);
constexpr double to_degrees = 180.0 / pi_ring;

void frame_of(const RingFrame& ring, double* r) {
  const double p[3] = {r[0], r[1], r[2]};
  for (int k = 0; k < 3; ++k) r[k] = ring.xmat[k][0] * p[0] + ring.xmat[k][1] * p[1] + ring.xmat[k][2] * p[2];
}

}  // namespace

double norme(const double (&x)[3]) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }

void pvect(const double (&x)[3], const double (&y)[3], double (&z)[3]) {
  z[0] = x[1] * y[2] - x[2] * y[1];
  z[1] = x[2] * y[0] - x[0] * y[2];
  z[2] = x[0] * y[1] - x[1] * y[0];
}

void mulmat(RingFrame& ring, int32_t n) {
  if (n >= 1 && n <= 5) frame_of(ring, ring.x[n - 1]);
}

void centre(RingFrame& ring, int32_t n) {
  double mean[3] = {};
  for (int32_t j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) mean[c] += ring.x[j][c];
  for (int c = 0; c < 3; ++c) mean[c] /= n;
  double cs[3] = {}, sn[3] = {};
  for (int32_t j = 0; j < n; ++j) {
    const double th = two_pi_ring * j / n;
    for (int c = 0; c < 3; ++c) {
      ring.x[j][c] -= mean[c];
      cs[c] += ring.x[j][c] * std::cos(th);
      sn[c] += ring.x[j][c] * std::sin(th);
    }
  }
  double normal[3];
  pvect(cs, sn, normal);
  const double lc = norme(cs), ls = norme(sn), ln = norme(normal);
  // xmat[k] is column k + 1 of the frame.
  for (int c = 0; c < 3; ++c) {
    ring.xmat[0][c] = cs[c] / lc;
    ring.xmat[1][c] = sn[c] / ls;
    ring.xmat[2][c] = normal[c] / ln;
  }
  for (int32_t j = 1; j <= n; ++j) mulmat(ring, j);
}

void calcon(const RingFrame& ring, int32_t n, double& phi, double& xh) {
  double zc = 0.0, zs = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    zc += ring.x[j][2] * std::cos(j * phase_step);
    zs += ring.x[j][2] * std::sin(j * phase_step);
  }
  const double a = norm_ring * zc, b = -norm_ring * zs;
  phi = std::atan2(b, a) * to_degrees;
  if (phi < 0.0) phi += 360.0;
  // Both A/cos(phase) and B/sin(phase) equal the modulus; its direct form keeps every
  // digit near a phase of 90 degrees.
  xh = std::hypot(a, b);
}

void pople(RingFrame& ring, const double (&ctmp)[5][3], double& phi, double& xh) {
  for (int j = 0; j < 5; ++j)
    for (int c = 0; c < 3; ++c) ring.x[j][c] = ctmp[j][c];
  centre(ring, 5);
  calcon(ring, 5, phi, xh);
}

void trocon(const RingFrame& ring, double& phi, double& xh, int32_t& nc) {
  calcon(ring, 5, phi, xh);
  double best = 100.0;
  for (int32_t k = 1; k <= 21; ++k) {
    const double d = std::abs(phi - (k - 1) * 18.0);
    if (d < best) best = d, nc = k;
  }
  if (nc == 21) nc = 1;
}

}  // namespace quendar
