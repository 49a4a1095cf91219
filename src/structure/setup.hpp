// The set-up driver of a structure that has been read.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

struct Partage;

// Builds the topology, reads the force-field parameters, perceives the groups and
// runs the option checks, box, Ewald, restraint and alchemical set-up of the
// structure in p, coordinates x. nfic receives the unit on which CHARMM.FFM was read.
void defpar(Partage& p, bool cflag, int32_t& nfic, Array<double>& x);

}  // namespace quendar
