// The per-structure option file <structure>.ffm.
#pragma once

#include <string>

namespace quendar {

// Re-reads the option sections of nomstruc + ".ffm" (all but the structure list);
// a missing or blank file leaves the options as they are, with a message.
void rffm(const std::string& nomstruc);

}  // namespace quendar
