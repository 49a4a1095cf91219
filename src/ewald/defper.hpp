// Ewald splitting, plain-Ewald reciprocal vectors and the particle-mesh tables of a
// periodic structure.
#pragma once

#include <cmath>
#include <cstdint>

#include "state/energy_state.hpp"
#include "state/opt_energy.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Chooses alpha from the real-space cut-off and precision, builds the vector list
// (plain Ewald) or the mesh, B-spline tables and influence function (mesh method),
// and the charge self-energy; prints the Ewald block on `out` when `cwrite`.
void defper(int32_t out, const EnergyOptions& eopt,
            const RunState& run, StructureState& st, EwaldState& ew, bool cwrite);

// The splitting constants of alpha (1/Å): its powers, the Gaussian factors
// gper1..3 = 2α/√π, 4α³/√π, 8α⁵/√π of the real-space kernels B1..B3 and the
// self-field factor fmg2 = gper2/3.
void ewald_constants(double alpha, EwaldState& ew);

// B-spline moduli of the three axes and the influence function of the half spectrum
// (the real-to-complex layout: hx = 0..nkx/2 fastest, then y, then z) for the current
// box and mesh.
void coef_grid_pme(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew);

// Influence function gf = exp(-pi² m²/alpha²)/m² times the moduli product, scaled by
// v_correction (the ratio of the moduli's volume to the box's), of the half spectrum
// for the box lengths of box, and the reciprocal-vector components of the axes: made
// by the set-up and again when a barostat changes the box on the same mesh.
void influence_tables(const StructureBox& box, EwaldState& ew, double v_correction);

// Most reciprocal vectors the plain sum accepts (beyond it the box is refused). A
// 30 A cube at the usual precisions needs about ten thousand, a 100 A cube a few
// hundred thousand.
inline constexpr int32_t max_plain_vectors = 1000000;

// The plain-sum reciprocal vectors of the current box lengths: every m = (i/Lx, j/Ly,
// k/Lz) whose weight exp(-pi2per m²)/m² reaches the precision epsdir, with the weights;
// alpha (pi2per) as set up.
void reciprocal_vectors(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew);

// |m|² of a mesh reciprocal vector, floored at the double-precision epsilon (the zero
// vector, and a box without finite lengths) so that dividing by it stays finite.
inline constexpr double mesh_m2_floor = 2.220446049250313e-16;
inline double mesh_m2(double mx, double my, double mz) {
  const double s = mx * mx + my * my + mz * mz;
  return s >= mesh_m2_floor ? s : mesh_m2_floor;
}

// Points of the half spectrum of the current mesh, (nkx/2+1) nky nkz.
inline size_t half_spectrum(const EwaldState& ew) {
  return static_cast<size_t>(ew.nkx / 2 + 1) * static_cast<size_t>(ew.nky) * static_cast<size_t>(ew.nkz);
}

// Mesh points along one edge: nearest integer to L/rpme (halves away from zero),
// raised to even.
inline int32_t mesh_points(double l, double rpme) {
  int32_t k = static_cast<int32_t>(std::lround(l / rpme));
  if (k % 2 != 0) ++k;
  return k;
}

// Frequency of mesh index i (0..k-1) on a mesh of k points.
inline int32_t mesh_frequency(int32_t i, int32_t k) { return 2 * i <= k ? i : i - k; }

}  // namespace quendar
