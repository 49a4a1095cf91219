// Macroscopic quantities: temperature, pressure, symmetry number, hydrogen mass.
#pragma once

namespace quendar {

struct MacroOptions {
  double t = 0.0;               // K
  double p = 0.0;               // barostat target pressure
  double sigma = 0.0;           // rotational symmetry number
  double cmass_hydrogen = 0.0;  // hydrogen-mass repartitioning factor
};

}  // namespace quendar
