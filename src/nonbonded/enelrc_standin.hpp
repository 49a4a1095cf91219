// Stand-in until its subsystem is built. Long-range dispersion tail energy and virial of the box.
#pragma once

#include <cstdint>


namespace quendar {

void enelrc(double& elrc, double& vlrc);

}  // namespace quendar
