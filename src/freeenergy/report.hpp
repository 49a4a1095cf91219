// Report of the parameters the coupling switch set for a mutation.
#pragma once

#include <cstdint>

#include "freeenergy/palchem.hpp"

namespace quendar {

// The weight pairs of the switch: linear, squared, ghost (fourth power) and sixth power
// of diter1 as (x, 1 - x), all linear with the classic force field.
void integrant_alchemy(bool classic, double diter1, double diter2, double& ds1, double& ds2, double& ds1_2,
                       double& ds2_2, double& ds1_ghost, double& ds2_ghost, double& ds1_6, double& ds2_6);

// Writes on `numout` what the switch set at (diter1, diter2) for a mutation; for the
// pulling transformation it sets the restraint constant instead and writes nothing.
void talchem_out(int32_t numout, const AlchemyRecords& r, double diter1, double diter2);

}  // namespace quendar
