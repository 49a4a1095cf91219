// The dynamics run of the current structure: set-up, initial momenta, thermalisation
// stages at rising temperature, production, end of the run. Work types "dyE"
// (constant energy) and "dyT" (Nosé-Hoover chain thermostat with ensemble "NVT").
#pragma once

#include <string>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Runs the dynamics from the coordinates xd, which are advanced in place; ficdon is
// the parameter file (for the restart-file head).
void maindyna(Partage& p, const std::string& ficdon, Array<double, 1>& xd);

}  // namespace quendar
