// The parameter file: work-type line, directories, structure and sub-element lists,
// and the dispatch of the option sections to their readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/options.hpp"

namespace quendar {

// Reads the parameter file (cflag true: the structure list too) or a per-structure
// option file (cflag false) into the options.
void inits(Options& opt, bool cflag, const std::string& ficdon);
// What a work code names (`other` for a code the program does not know).
WorkType work_type(std::string_view code);
// Sets the typed work slots from the texts; called wherever the texts change.
void set_work_types(FileOptions& fopt);
// Structure list, entered with nfile and num_cnom at zero.
void foptfi(FileOptions& fopt, int32_t numdon);
// Sub-element list, entered with ngroup at zero.
void foptel(FileOptions& fopt, int32_t numdon);

}  // namespace quendar
