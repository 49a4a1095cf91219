#include "base/host_threads.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "io/input.hpp"

namespace quendar {

namespace {

// The whitespace-separated words of the first line of `file` (none when unreadable).
std::vector<std::string> first_words(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::string> words;
  if (!in || !std::getline(in, line)) return words;
  std::istringstream s(line);
  for (std::string w; s >> w;) words.push_back(w);
  return words;
}

bool read_int(const std::string& file, int64_t& v) {
  const std::vector<std::string> w = first_words(file);
  return !w.empty() && io::try_int(w[0], v);
}

// Quota/period of one level, 0 when the level sets none.
double level_quota(const std::string& dir, bool v2) {
  int64_t quota = 0, period = 0;
  if (v2) {
    // "max 100000" or "<quota> <period>", in microseconds.
    const std::vector<std::string> w = first_words(dir + "/cpu.max");
    if (w.size() < 2 || !io::try_int(w[0], quota) || !io::try_int(w[1], period)) return 0.0;
  } else if (!read_int(dir + "/cpu.cfs_quota_us", quota) || !read_int(dir + "/cpu.cfs_period_us", period)) {
    return 0.0;
  }
  return quota > 0 && period > 0 ? static_cast<double>(quota) / static_cast<double>(period) : 0.0;
}

// The smallest quota of the group at `path` under `mount` and of its parents.
double smallest_quota(const std::string& mount, std::string path, bool v2) {
  double q = 0.0;
  while (true) {
    const double l = level_quota(mount + path, v2);
    if (l > 0.0) q = q > 0.0 ? std::min(q, l) : l;
    if (path.empty() || path == "/") break;
    const size_t cut = path.find_last_of('/');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut);
  }
  return q;
}

bool has_controller(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int32_t affinity_cores() {
  // Masks of up to 4096 processors; a larger machine is counted in a larger set.
  for (int n = 1024; n <= 65536; n *= 4) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    const bool ok = sched_getaffinity(0, size, set) == 0;
    const int count = ok ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (ok) return std::max(count, 1);
  }
  return 1;
}

double cgroup_quota(const std::string& proc_cgroup, const std::string& root) {
  std::ifstream in(proc_cgroup);
  double q = 0.0;
  auto take = [&](double l) {
    if (l > 0.0) q = q > 0.0 ? std::min(q, l) : l;
  };
  for (std::string line; std::getline(in, line);) {
    // hierarchy:controllers:path
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      // The unified hierarchy, mounted at the root or, beside version 1, under unified/.
      take(smallest_quota(root, path, true));
      take(smallest_quota(root + "/unified", path, true));
    } else if (has_controller(controllers, "cpu")) {
      take(smallest_quota(root + "/" + controllers, path, false));
      if (controllers != "cpu") take(smallest_quota(root + "/cpu", path, false));
    }
  }
  return q;
}

HostCores host_cores() { return {affinity_cores(), cgroup_quota("/proc/self/cgroup", "/sys/fs/cgroup")}; }

ThreadFit fit_to_host(const HostCores& cores, int32_t bound, bool adjust) {
  ThreadFit f;
  f.cores = cores;
  f.bound = bound;
  f.adjust = adjust;
  f.host = std::max(cores.affinity, 1);
  f.limit = ThreadLimit::affinity;
  if (cores.quota > 0.0) {
    // A quota of 2.5 cores keeps two threads: a third would be stopped for the rest of
    // every period once the group has used its share, and the others wait for it.
    const int32_t whole = std::max(1, static_cast<int32_t>(std::floor(cores.quota + 1e-9)));
    if (whole < f.host) {
      f.host = whole;
      f.limit = ThreadLimit::quota;
    }
  }
  if (bound > 0 && !adjust) {
    f.host = bound;
    f.limit = ThreadLimit::fixed;
  } else if (bound > 0 && bound < f.host) {
    f.host = bound;
    f.limit = ThreadLimit::bound;
  }
  f.threads = f.host;
  return f;
}

ThreadFit fit_to_work(const ThreadFit& host, int64_t atoms, int64_t per_thread) {
  ThreadFit f = host;
  f.atoms = atoms;
  if (!f.adjust) return f;
  const int64_t want = std::max<int64_t>(1, atoms / std::max<int64_t>(per_thread, 1));
  if (want < f.host) {
    f.threads = static_cast<int32_t>(want);
    f.limit = ThreadLimit::work;
  }
  return f;
}

int32_t running_tasks(const std::string& proc_stat) {
  std::ifstream in(proc_stat);
  const std::string key = "procs_running";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream s(line.substr(key.size()));
    std::string w;
    int64_t v = 0;
    if (s >> w && io::try_int(w, v) && v >= 0 && v < (int64_t{1} << 30)) return static_cast<int32_t>(v);
    return -1;
  }
  return -1;
}

int32_t busy_tasks() {
  // Five looks 0.2 ms apart: a task that runs in bursts (a shell, a short compile
  // step) counts as it is found most of the time.
  std::vector<int32_t> seen;
  for (int k = 0; k < 5; ++k) {
    if (k > 0) {
      const timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
    }
    const int32_t n = running_tasks("/proc/stat");
    if (n < 0) return 0;
    seen.push_back(n);
  }
  std::nth_element(seen.begin(), seen.begin() + 2, seen.end());
  return std::max(0, seen[2] - 1);
}

ThreadFit fit_to_load(const ThreadFit& work, int32_t busy) {
  ThreadFit f = work;
  f.busy = std::max(0, busy);
  if (!f.adjust || f.threads < 2) return f;
  const int32_t free = std::max(2, f.cores.affinity - f.busy);
  if (free < f.threads) {
    f.threads = free;
    f.limit = ThreadLimit::busy;
  }
  return f;
}

bool dynamic_forbidden(const char* omp_dynamic) {
  if (omp_dynamic == nullptr) return false;
  std::string v(omp_dynamic);
  const size_t b = v.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  v = v.substr(b, v.find_last_not_of(" \t") - b + 1);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "false";
}

}  // namespace quendar
