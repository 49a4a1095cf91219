// The parameter file: work-type line, directories, structure and sub-element lists,
// and the dispatch of the option sections to their readers.
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

// Reads the parameter file (cflag true: the structure list too) or a per-structure
// option file (cflag false) into the shared state.
void inits(bool cflag, const std::string& ficdon);
// Structure list, entered with nfile and num_cnom at zero.
void foptfi(int32_t numdon);
// Sub-element list, entered with ngroup at zero.
void foptel(int32_t numdon);

}  // namespace quendar
