// The exception that ends a run: every stop of the program throws it with the exit
// status, and the main program catches it, closes the files as at a normal end and
// returns the status. Every error path can so be tested in-process.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quendar {

// Exit status: 0 normal end and --help, 1 error stop or failed assertion,
// 2 input conversion error.
// `message` is the framed message of a stop that could not be printed where it was
// found (a failed write: the unit may be the listing itself); the main program
// prints it. Empty for the stops that printed their message themselves.
struct run_stopped : std::runtime_error {
  int status;
  std::string message;
  explicit run_stopped(int st, const std::string& what = "run stopped", std::string framed = {})
      : std::runtime_error(what), status(st), message(std::move(framed)) {}
};

}  // namespace quendar
