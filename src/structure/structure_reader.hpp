// Reading of one structure: topology (.sle), coordinates (.xyz or .cop) and the type
// switches of GENERAL.FFM.
#pragma once

#include <cstdint>

namespace quendar {

// Reads the structure named by nom3 into the shared state. cflag takes the
// coordinates from the .cop file; with cflag or just_read the reader stops after the
// bond block.
void rxyzf(bool cflag, bool just_read);

// Hydrogen-mass repartitioning over the records 1..nato (file order).
void modify_mass(int32_t nato);

// Capacity asked for from the header count of the .sle file.
int64_t header_capacity(int64_t nato, int32_t npart_level);

// Type switches of GENERAL.FFM: dummy type, metal type lists, maximum dipoles.
void read_type_switches();

}  // namespace quendar
