// The exception that ends a run: every stop of the program throws it with the exit
// status, and the main program catches it, closes the files as at a normal end and
// returns the status. Every error path can so be tested in-process.
#pragma once

#include <stdexcept>
#include <string>

namespace quendar {

// Exit status: 0 normal end and --help, 1 error stop or failed assertion,
// 2 input conversion error.
struct run_stopped : std::runtime_error {
  int status;
  explicit run_stopped(int st, const std::string& what = "run stopped")
      : std::runtime_error(what), status(st) {}
};

}  // namespace quendar
