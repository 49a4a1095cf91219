#include "base/errors.hpp"

#include <csignal>
#include <string>

#include "io/units.hpp"

namespace quendar {

namespace {
int32_t message_unit_ = io::listing_unit;

std::string one_record(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}
}  // namespace

int32_t message_unit() { return message_unit_; }
void set_message_unit(int32_t unit) { message_unit_ = unit; }

void par_abort() { throw run_stopped(1, "run stopped"); }

void shutdown0(std::string_view fname, int fline) {
  throw run_stopped(1, "error stop in " + std::string(fname) + ":" + std::to_string(fline));
}

void quendar_assert(bool cond, std::string_view str, std::string_view file, int line) {
  if (cond) return;
  // Location of 80 characters at most; the process tag that follows it is blank
  // with one process.
  std::string loc = one_record(io::fmt(R"(( "in ",a,":",I0 ))", file, line));
  if (loc.size() > 80) loc.resize(80);
  const size_t e = loc.find_last_not_of(' ');
  loc.resize(e == std::string::npos ? 0 : e + 1);
  // Printed by every process, whatever its printing flags.
  io::put(message_unit_, R"(("FAILED ASSERTION:",x,a,x,a))", loc, str);
  io::flush(message_unit_);
  par_abort();
}

namespace {

volatile std::sig_atomic_t signal_caught = 0;
struct sigaction term_before {}, int_before {};

extern "C" void on_stop_signal(int sig) {
  if (signal_caught == sig) {
    // Asked twice: the process ends at once, as the signal would end it.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  signal_caught = sig;
}

}  // namespace

SignalStop::SignalStop() {
  signal_caught = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads and writes under way go on
  sigaction(SIGTERM, &sa, &term_before);
  sigaction(SIGINT, &sa, &int_before);
}

SignalStop::~SignalStop() {
  sigaction(SIGTERM, &term_before, nullptr);
  sigaction(SIGINT, &int_before, nullptr);
}

int SignalStop::caught() { return signal_caught; }

void stopped_by_signal(int signal, int64_t step, int64_t block) {
  const std::string name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : std::to_string(signal);
  if (block >= 0)
    fatal("(//,' Stopped by the signal ',a,' at step ',i0,': the run can be restarted from block ',i0,"
          "' (Reprise : Yes, Bloc de reprise : ',i0,')',//)",
          name, step, block, block);
  fatal("(//,' Stopped by the signal ',a,' at step ',i0,': no restart block was written, the run cannot be "
        "restarted',//)",
        name, step);
}

}  // namespace quendar
