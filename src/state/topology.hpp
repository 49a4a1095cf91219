// Topology of a structure: bonds, angles, torsions, molecules, adjacency, exclusions, bonded work lists.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct Topology {
};

}  // namespace quendar
