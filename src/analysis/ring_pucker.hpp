// Puckering of a five-membered ring: amplitude (Å) and pseudorotation phase (degrees)
// from the atoms' signed distances to the ring's mean plane.
#pragma once

#include <cstdint>

namespace quendar {

// The ring's atoms (atom index first, Cartesian component second) and the ring frame
// of its mean plane: columns 1 and 2 of xmat the unit vectors C and S of the cosine
// and sine sums of the atoms around the ring, column 3 the unit normal C x S
// (xmat[k] is column k + 1).
struct RingFrame {
  double x[5][3] = {};
  double xmat[3][3] = {};
};

// Amplitude xh (Å, never negative) and phase phi (degrees, in [0, 360]) of the ring
// ctmp, its five atoms in ring order; the frame is left in ring.
void pople(RingFrame& ring, const double (&ctmp)[5][3], double& phi, double& xh);
// Centres the n atoms of ring.x and rewrites them in the ring frame, which it builds.
void centre(RingFrame& ring, int32_t n);
// Amplitude and phase from the distances to the mean plane, ring.x(1..n, 3).
void calcon(const RingFrame& ring, int32_t n, double& phi, double& xh);
// Amplitude and phase of the ring as centre left it, and the conformation sector
// nc (1..20) of the phase: the nearest multiple of 18 degrees, 360 folded to 0.
void trocon(const RingFrame& ring, double& phi, double& xh, int32_t& nc);
// Rewrites atom n (1..5) of ring.x in the ring frame.
void mulmat(RingFrame& ring, int32_t n);
// Length of a vector.
double norme(const double (&x)[3]);
// z = x cross y.
void pvect(const double (&x)[3], const double (&y)[3], double (&z)[3]);

}  // namespace quendar
