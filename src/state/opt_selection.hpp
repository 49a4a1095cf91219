// Atom-name selection and residue range of the RMS deviation analysis.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct SelectionOptions {
  // "all " in entry 1 selects every atom; otherwise the names before the first
  // blank entry, stored as the structure reader stores atom names.
  Table<std::string, 1, 200> rmstype = Table<std::string, 1, 200>::filled("    ");
  int32_t nresi = 0;
  int32_t nresf = 0;
};

}  // namespace quendar
