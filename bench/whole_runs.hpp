// Whole runs of the program as a user starts them (a child process with its own
// environment, so that the program's own thread and wait settings apply), and a
// bounded low-priority load on some of the host's cores to run them beside.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quendar::bench {

// The executable the runs start: QUENDAR_BENCH_EXE when set (another build, to compare
// with), else the one built beside the benchmarks.
inline std::string program_exe() {
  const char* e = std::getenv("QUENDAR_BENCH_EXE");
  return e != nullptr && *e != '\0' ? std::string(e) : std::string(QUENDAR_EXE);
}

// Busy loops at the lowest priority (nice 19) on `n` processes, stopped (killed and
// reaped) when the load goes out of scope. Each also ends by itself after
// `limit_seconds` and with its parent, so that no loop outlives the benchmark.
class LowPriorityLoad {
 public:
  explicit LowPriorityLoad(int n, unsigned limit_seconds = 1800) {
    const pid_t parent = getpid();
    for (int k = 0; k < n; ++k) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        setpriority(PRIO_PROCESS, 0, 19);
        alarm(limit_seconds);
        volatile uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~LowPriorityLoad() {
    for (const pid_t p : pids_) kill(p, SIGKILL);
    for (const pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  LowPriorityLoad(const LowPriorityLoad&) = delete;
  LowPriorityLoad& operator=(const LowPriorityLoad&) = delete;
  int size() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

struct RunTimes {
  double wall = 0.0, user = 0.0, sys = 0.0;  // seconds
  int status = -1;
};

// Runs `exe arg` in `dir` with the environment variables `unset` removed and `set`
// (name, value) added, its standard output and error discarded; wall-clock and CPU
// seconds of the child.
inline RunTimes run_program(const std::filesystem::path& dir, const std::string& exe, const std::string& arg,
                            const std::vector<std::pair<std::string, std::string>>& set,
                            const std::vector<std::string>& unset = {}) {
  RunTimes r;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& u : unset) unsetenv(u.c_str());
    for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl(exe.c_str(), exe.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return r;
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, 0, &ru) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.user = static_cast<double>(ru.ru_utime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_utime.tv_usec);
  r.sys = static_cast<double>(ru.ru_stime.tv_sec) + 1e-6 * static_cast<double>(ru.ru_stime.tv_usec);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

inline std::string file_text(const std::filesystem::path& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quendar::bench
