// Error stop and assertion.
//
// A fatal error never calls exit deep in the code: it throws run_stopped with the
// exit status, main catches it, closes the files as at a normal end and returns the
// status. Every error path can so be tested in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/message_unit.hpp"
#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "io/format.hpp"

namespace quendar {

// Ends the run at once (exit status 1), printing nothing itself.
[[noreturn]] void par_abort();
// The error stop: the caller has printed its message; `fname` and `fline` name the
// caller and are not printed.
[[noreturn]] void shutdown0(std::string_view fname, int fline);
// Prints "FAILED ASSERTION: in <file>:<line> <str>" on the message unit and ends
// the run.
void quendar_assert(bool cond, std::string_view str, std::string_view file, int line);

// The usual fatal message: when this process prints, the framed message is written
// on the listing with its format, then the error stop.
template <class... A>
[[noreturn]] void fatal(std::string_view fmt, const A&... a) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(message_unit(), fmt, a...);
  shutdown0("fatal", 0);
}

// A warning in the same framing; the run goes on.
template <class... A>
void warning(std::string_view fmt, const A&... a) {
  if (parallel.pmaster_file(parallel.nrampi)) io::put(message_unit(), fmt, a...);
}

// The line a step of the run prints when this build does not have it yet; the run
// goes on with the next step.
inline void note(std::string_view what) {
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(message_unit(), "(1x,a,' not available in this build')", what);
}

// A stop asked by a signal (SIGTERM, SIGINT) while a long run goes on. While an
// object lives, the two signals only set a flag, which the run looks at where a
// step ends (outside any parallel region); a second signal of the same kind ends the
// process at once, as without the object. The handlers before it come back when it
// ends.
class SignalStop {
 public:
  SignalStop();
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;
  // The signal that came since the object was made, or 0.
  static int caught();
};

// The framed stop of a run that a signal ended after `step` steps: the restart block
// of step `block` holds the state to go on from (block < 0: the run wrote none).
[[noreturn]] void stopped_by_signal(int signal, int64_t step, int64_t block);

// The first failure inside a parallel region, raised again after the region: an
// exception that left the region would end the program.
// failed() may be asked by any thread while the region runs (a thread that waits on
// another's work stops waiting when that work has failed).
struct RegionFailure {
  std::exception_ptr e;
  std::atomic<bool> set{false};
  template <class F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
#pragma omp critical(region_failure)
      if (!e) e = std::current_exception();
      set.store(true, std::memory_order_release);
    }
  }
  bool failed() const { return set.load(std::memory_order_acquire); }
  void raise() const {
    if (e) std::rethrow_exception(e);
  }
};

}  // namespace quendar
