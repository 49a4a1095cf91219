// Stand-in until its subsystem is built. Re-reads the option sections of the
// per-structure option file <nom3>.ffm when it exists and is not blank.
#pragma once

#include <string>

namespace quendar {

void rffm(const std::string& nom3);

}  // namespace quendar
