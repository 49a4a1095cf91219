// The per-structure option file <structure>.ffm.
#pragma once

#include <cstdint>
#include <string>

#include "state/options.hpp"

namespace quendar {

// Re-reads the option sections of nomstruc + ".ffm" (all but the structure list)
// into opt; a missing or blank file leaves the options as they are, with a message
// on the listing unit out.
void rffm(int32_t out, Options& opt, const std::string& nomstruc);

}  // namespace quendar
