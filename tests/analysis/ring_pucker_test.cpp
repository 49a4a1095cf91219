// Ring puckering against closed forms: the planar ring, worked envelope and twist
// forms, the phase sectors, and the invariance under rigid motions.
#include "analysis/ring_pucker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quendar {
namespace {

// A regular pentagon of 1.2 Å sides in the xy plane, atom j + 1 at angle 72 j degrees,
// lifted by z[j].
void ring_of(const double (&z)[5], double (&x)[5][3]) {
  const double r = 0.6 / std::sin(M_PI / 5.0);
  for (int j = 0; j < 5; ++j) {
    x[j][0] = r * std::cos(2.0 * M_PI * j / 5.0);
    x[j][1] = r * std::sin(2.0 * M_PI * j / 5.0);
    x[j][2] = z[j];
  }
}

struct Pucker {
  double phi, q;
};
Pucker pucker(const double (&x)[5][3]) {
  RingFrame ring;
  Pucker p{};
  pople(ring, x, p.phi, p.q);
  return p;
}

TEST(RingPucker, PlanarEnvelopeAndTwist) {
  double x[5][3];
  // Planar: every atom in the mean plane; the amplitude is rounding only (1e-14 Å).
  ring_of({0, 0, 0, 0, 0}, x);
  EXPECT_LT(pucker(x).q, 1e-14);
  // Envelope, atom 1 raised 0.5 Å: worked by hand from the mean plane of the five
  // atoms to 5 figures (half a unit of the last figure).
  ring_of({0.5, 0, 0, 0, 0}, x);
  Pucker p = pucker(x);
  EXPECT_NEAR(p.q, 0.31033, 5e-6);
  EXPECT_NEAR(p.phi, 0.00017, 5e-6);
  // Twist, atoms 2 and 3 at +0.3 and -0.3 Å: the phase 234 degrees, shifted by the
  // single-precision pi of the degree conversion (234 pi/pi' = 234.00019) and the
  // step of the ring angles; 5 figures.
  ring_of({0, 0.3, -0.3, 0, 0}, x);
  p = pucker(x);
  EXPECT_NEAR(p.phi, 234.00007, 5e-5);
  EXPECT_GT(p.q, 0.0);
}

TEST(RingPucker, RigidMotionsChangeNothing) {
  double x[5][3];
  ring_of({0.1, -0.35, 0.42, -0.2, 0.03}, x);
  const Pucker ref = pucker(x);
  std::mt19937_64 rng(9);
  std::normal_distribution<double> n01;
  for (int rep = 0; rep < 5; ++rep) {
    // A random rotation (unit quaternion) and translation.
    double q[4] = {n01(rng), n01(rng), n01(rng), n01(rng)};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= n;
    const double m[3][3] = {
        {q[0] * q[0] + q[1] * q[1] - q[2] * q[2] - q[3] * q[3], 2 * (q[1] * q[2] - q[0] * q[3]), 2 * (q[1] * q[3] + q[0] * q[2])},
        {2 * (q[1] * q[2] + q[0] * q[3]), q[0] * q[0] - q[1] * q[1] + q[2] * q[2] - q[3] * q[3], 2 * (q[2] * q[3] - q[0] * q[1])},
        {2 * (q[1] * q[3] - q[0] * q[2]), 2 * (q[2] * q[3] + q[0] * q[1]), q[0] * q[0] - q[1] * q[1] - q[2] * q[2] + q[3] * q[3]}};
    const double t[3] = {10 * n01(rng), 10 * n01(rng), 10 * n01(rng)};
    double y[5][3];
    for (int j = 0; j < 5; ++j)
      for (int r = 0; r < 3; ++r) y[j][r] = m[r][0] * x[j][0] + m[r][1] * x[j][1] + m[r][2] * x[j][2] + t[r];
    const Pucker p = pucker(y);
    // Rounding of the motion and of the plane, coordinates near 10 Å: 1e-12.
    EXPECT_NEAR(p.q, ref.q, 1e-12);
    EXPECT_NEAR(p.phi, ref.phi, 1e-10);
  }
}

TEST(RingPucker, SectorsOfThePhase) {
  // Distances to the mean plane of a pure pseudorotation of phase phi: the sector is
  // the nearest multiple of 18 degrees, 360 folded onto sector 1.
  const struct {
    double phi;
    int32_t sector;
  } cases[] = {{8.9, 1}, {9.1, 2}, {170.0, 10}, {343.5, 20}, {355.0, 1}};
  for (const auto& c : cases) {
    RingFrame ring;
    const double a = 4.0 * M_PI / 5.0, phase = c.phi * M_PI / 180.0;
    for (int j = 0; j < 5; ++j) ring.x[j][2] = 0.4 * std::cos(phase + a * j);
    double phi = 0.0, q = 0.0;
    int32_t nc = 0;
    trocon(ring, phi, q, nc);
    EXPECT_NEAR(phi, c.phi, 1e-3) << c.phi;
    EXPECT_EQ(nc, c.sector) << c.phi;
  }
  const double u[3] = {1, 2, 2}, v[3] = {0, 0, 1};
  double w[3];
  pvect(u, v, w);
  EXPECT_EQ(norme(u), 3.0);
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(w[1], -1.0);
  EXPECT_EQ(w[2], 0.0);
}

}  // namespace
}  // namespace quendar
