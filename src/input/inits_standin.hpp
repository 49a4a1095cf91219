// Stand-in until its subsystem is built. Reads the parameter file `ficdon`: the
// work-type line, the force-field and work directories and (cflag true) the
// structure list. Option sections are passed over.
#pragma once

#include <string>

namespace quendar {

void inits(bool cflag, const std::string& ficdon);

}  // namespace quendar
