// Error stop and assertion.
//
// A fatal error never calls exit deep in the code: it throws run_stopped with the
// exit status, main catches it, closes the files as at a normal end and returns the
// status. Every error path can so be tested in-process.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "io/format.hpp"
#include "state/parallel.hpp"

namespace quendar {

// Exit status: 0 normal end and --help, 1 error stop or failed assertion,
// 2 input conversion error.
struct run_stopped : std::runtime_error {
  int status;
  explicit run_stopped(int st, const std::string& what = "run stopped")
      : std::runtime_error(what), status(st) {}
};

// Ends the run at once (exit status 1), printing nothing itself.
[[noreturn]] void par_abort();
// The error stop: the caller has printed its message; `fname` and `fline` name the
// caller and are not printed.
[[noreturn]] void shutdown0(std::string_view fname, int fline);
// Prints "FAILED ASSERTION: in <file>:<line> <str>" on unit 6 and ends the run.
void quendar_assert(bool cond, std::string_view str, std::string_view file, int line);

// The usual fatal message: when this process prints, the framed message is written
// on the listing with its format, then the error stop.
template <class... A>
[[noreturn]] void fatal(std::string_view fmt, const A&... a) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(6, fmt, a...);
  shutdown0("fatal", 0);
}

// A warning in the same framing; the run goes on.
template <class... A>
void warning(std::string_view fmt, const A&... a) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(6, fmt, a...);
}

}  // namespace quendar
