// Inertia frame and dipole of the system: principal moments, rotational partition
// factor, the axes of the previous frame, the dipoles of the charges and their
// running sums.
#pragma once

#include "state/array.hpp"

namespace quendar {

struct GeometryState {
  // Principal moments (amu Å^2) and rotational partition factor.
  Table<double, 1, 3> trot = Table<double, 1, 3>::filled(1.0);
  double zrot = 0.0;
  // x components of the first and second principal axes of the previous call: they
  // keep the orientation of the frame from one call to the next.
  double uxl = 0.0, vxl = 0.0;
  // Dipole of the fixed charges and total dipole with the induced dipoles (e Å).
  Table<double, 1, 3> dsta{}, ddyn{};
  double vdsta = 0.0, vddyn = 0.0;
  // Running sums of the total dipole over the frames that ask for them (e Å).
  double pmoy_x = 0.0, pmoy_y = 0.0, pmoy_z = 0.0;
};

}  // namespace quendar
