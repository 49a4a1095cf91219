// Entry point of the program: command line, per-structure loop, exit status.
#pragma once

namespace quendar {

// Runs the program as `quendar [parameter file]`; returns the exit status.
int quendar_main(int argc, char** argv);

}  // namespace quendar
