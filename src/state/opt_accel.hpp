// Accelerated dynamics: a boost on the total potential energy or on the torsional
// energy, each with a cut-off energy and a parameter alpha (kcal/mol).
#pragma once

namespace quendar {

struct AccelOptions {
  bool camd_pot = false;     // boost the total potential energy
  bool camd_pot_ns = false;  // boost it without the solvation term, added after the boost
  double ecut_amd_pot = 0.0;
  double alpha_amd_pot = 0.0;
  bool camd_tor = false;     // boost the torsional energy
  double ecut_amd_tor = 0.0;
  double alpha_amd_tor = 0.0;
};

}  // namespace quendar
