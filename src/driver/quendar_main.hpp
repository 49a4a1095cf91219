// Entry point of the program: command line, per-structure loop, exit status.
#pragma once

#include "state/partage.hpp"

namespace quendar {

// Runs the program as `quendar [parameter file]` on the simulation record `p`;
// returns the exit status.
int quendar_run(Partage& p, int argc, char** argv);

// Runs the program on the record of the run; returns the exit status.
int quendar_main(int argc, char** argv);

}  // namespace quendar
