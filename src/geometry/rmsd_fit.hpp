// Rigid-body fit of a point set on a reference by three rotation angles and a
// translation: the weighted sum of squared deviations, its exact gradient, and a
// line minimisation of that sum along a direction.
#pragma once

#include <array>
#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// theta(1..3): angles (rad) about x, y and z; theta(4..6): translation (Å). A point p
// moves to Rz(theta3) Ry(theta2) Rx(theta1) p + t, each elementary rotation that of
// rotxyz.
using RmsdParams = std::array<double, 6>;

// Sum over points i = ndebut..nfinal of weight(i) |x1_i - (R x2_i + t)|^2 (no division,
// no root) into rmsd and its gradient with respect to theta into gr. Point i holds the
// entries 3i-2..3i of x1 and x2. With move, the particles 1..natc of xd are replaced
// by R p + t; without it xd is not touched (it may then be empty).
void frmsd(const RmsdParams& theta, double& rmsd, RmsdParams& gr, int32_t ndebut, int32_t nfinal,
           const Array<double, 1>& weight, const Array<double, 1>& x1, const Array<double, 1>& x2, bool move,
           int32_t natc, Array<double, 1>& xd);

// One line minimisation of the frmsd sum from theta along gr (both senses): theta
// moves to the minimum found, whose sum is returned. Nothing is moved by the trial
// evaluations. A zero direction is a stationary point: theta stays, its sum is
// returned. A direction or a sum that is not finite, and a search that does not
// settle within its cycle cap, stop the run.
double linrms(RmsdParams& theta, const RmsdParams& gr, int32_t ndebut, int32_t nfinal,
              const Array<double, 1>& weight, const Array<double, 1>& x1, const Array<double, 1>& x2);

}  // namespace quendar
