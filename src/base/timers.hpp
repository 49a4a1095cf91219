// Named wall-clock timers of the performance report, and its switch. The timers
// are a fixed table indexed by number; each timed step names its timer by the
// enumeration `Timer` and brackets its work with a `ScopedTimer`, which touches
// the table only when the performance report is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "state/array.hpp"

namespace quendar {


struct timer_type {
  double resume = 0.0;   // wall-clock time (s) of the last resume
  double suspend = 0.0;  // wall-clock time (s) of the last suspend
  double last = 0.0;     // length of the last completed interval
  double lap = 0.0;      // time summed since the last start of a lap
  double total = 0.0;    // time summed since the table was made
  int64_t calls = 0;     // resumes since the last start of a lap
  bool locked = false;   // running
  int8_t padding = 0;
};

struct TimersMod {
  // 78 timers for the single thread column 0: timer(id, 0).
  Array<timer_type, 2> timer;
  // 64 timers per thread of a parallel region, columns 0..nb_threads-1; never
  // started, read by the performance report.
  Array<timer_type, 2> cache_timers;
  int32_t nb_threads = 1;
  int32_t thread_id = 0;
};

inline TimersMod timers_mod;

// Processor time (user and system) of the whole process, all threads, in seconds
// from its start.
double cputime();

struct Perf {
  bool c_perfreport = false;  // "Write performance report" of the energy options
};

inline Perf perf;



void init_timers();
void timers_resume(int32_t id, std::string_view name);
void timers_suspend(int32_t id, std::string_view name);
void timers_start_lap(int32_t id, std::string_view name);
double timers_lap(int32_t id);
double timers_last(int32_t id);
double timers_total(int32_t id);
void reset_timers();
void print_timers();

inline constexpr int32_t ntimers = 78;
inline constexpr int32_t ncache_timers = 64;


// The timers in use, by number; the names are those printed in timer messages.
enum class Timer : int32_t {
  erepd = 1,
  enertc = 2,
  lh1 = 3,
  lh2 = 4,
  enerslh = 5,
  enefast = 6,
  eneri_time = 7,
  compute_time = 8,
  quendar_time = 9,
  defpar_time = 10,
  read_time = 11,
  startup_time = 12,
  fmm_es_time = 13,
  fmm_es_walk_time = 14,
  enefull_time = 15,
  enepol2_time = 16,
  enedis_fmm_time = 17,
  propag2_time = 18,
  domain = 19,
  step_time = 20,
  fmm_dipole_time = 21,
  fmm_muopt_time = 22,
  optind_time = 23,
  rordre = 24,
  enepol1_time = 25,
  enevdwc_time = 26,
  elesol_time = 27,
  enefulc = 28,
  enepart = 29,
  enesol = 30,
  enervt = 31,
  optind1 = 32,
  optind2 = 33,
  muind1a = 34,
  muind1b = 35,
  muind2a = 36,
  muind2b = 37,
  fmm_muopt_walk_time = 38,
  optind1a = 39,
  optind1b = 40,
  optind1c = 41,
  optind1d = 42,
  optind2a = 43,
  optind2b = 44,
  optind2c = 45,
  optind2d = 46,
  vdebut = 47,
  eneri_reacquire = 48,
  eneshort = 49,
  mind1 = 50,
  mind2 = 51,
  find_ghosts = 52,
  cache_respond = 53,
  ezero = 54,
  surf = 55,
  eneri_reduce = 56,
  fmm_es_exchange = 57,
  fmm_es_eval = 58,
  rordre_reac = 59,
  tordre = 60,
  musurf = 61,
};

inline constexpr std::array<std::string_view, 79> timer_names{
    "",
    "erepd",
    "enertc",
    "lh1",
    "lh2",
    "enerslh",
    "enefast",
    "eneri_time",
    "compute_time",
    "quendar_time",
    "defpar_time",
    "read_time",
    "startup_time",
    "fmm_es_time",
    "fmm_es_walk_time",
    "enefull_time",
    "enepol2_time",
    "enedis_fmm_time",
    "propag2_time",
    "domain",
    "step_time",
    "fmm_dipole_time",
    "fmm_muopt_time",
    "optind_time",
    "rordre",
    "enepol1_time",
    "enevdwc_time",
    "elesol_time",
    "enefulc",
    "enepart",
    "enesol",
    "enervt",
    "optind1",
    "optind2",
    "muind1a",
    "muind1b",
    "muind2a",
    "muind2b",
    "fmm_muopt_walk_time",
    "optind1a",
    "optind1b",
    "optind1c",
    "optind1d",
    "optind2a",
    "optind2b",
    "optind2c",
    "optind2d",
    "vdebut",
    "eneri_reacquire",
    "eneshort",
    "mind1",
    "mind2",
    "find_ghosts",
    "cache_respond",
    "ezero",
    "surf",
    "eneri_reduce",
    "fmm_es_exchange",
    "fmm_es_eval",
    "rordre_reac",
    "tordre",
    "musurf",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    ""};

inline std::string_view timer_name(Timer t) { return timer_names[static_cast<size_t>(t)]; }
inline void timers_resume(Timer t) { timers_resume(static_cast<int32_t>(t), timer_name(t)); }
inline void timers_suspend(Timer t) { timers_suspend(static_cast<int32_t>(t), timer_name(t)); }

// Resumes a timer for the lifetime of the guard when the performance report is on.
class ScopedTimer {
 public:
  explicit ScopedTimer(Timer t) : t_(t), on_(perf.c_perfreport) {
    if (on_) timers_resume(t_);
  }
  ~ScopedTimer() {
    if (on_) timers_suspend(t_);
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  Timer t_;
  bool on_;
};

}  // namespace quendar
