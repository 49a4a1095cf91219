// Whole runs of the program at its default thread count against fixed counts, on an
// idle host or beside a low-priority load, as a new user meets them: each run is a
// child process started with its own environment (bench/whole_runs.hpp), so that the
// program chooses its threads and its wait policy itself. QUENDAR_BENCH_EXE runs
// another build of the program (an older one, to compare with).
//
// Cases (first argument): 0 `opt_sodium_water` (optimisation of a sodium ion with six
// waters, 19 atoms), 1 `vib_water` (optimisation and vibrations of one water), 2 the
// 2197-water box of `dyn_water_nvt` (6591 atoms, PME) for 40 NVT main steps of 1 fs.
// Load (second argument): 0 none; 1 busy loops at nice 19 on half the host's cores
// (rounded down), started before the first run and stopped after the last.
//
// BM_ThreadCounts/case/load: each iteration runs the case at the default thread count
// (OMP_NUM_THREADS unset), then at 1, 2, 4, 8 and all the cores of the affinity mask
// (OMP_NUM_THREADS with OMP_DYNAMIC=false, so that a count is taken as it stands), in
// turn, so that every count is timed in the same minutes. Counters: median wall
// seconds per count (s_default, s_1, ..., s_all), the default's user CPU seconds, the
// default against the best fixed count, against 4 threads and against one, and the
// threads each run took (threads_default, ..., read from its listing).
//
// BM_WaitPolicies/case/load: the default thread count under the program's own wait
// setting (OMP_WAIT_POLICY and GOMP_SPINCOUNT unset) and under set ones, in turn each
// iteration: passive (no spin), spins of 100, 300, 1000, 3000, 10^4, 10^5 and 3·10^5
// turns (the runtime's own default; a turn is some 33 ns here) before a thread
// sleeps, and active (no sleep); median wall seconds each.
//
// BM_TeamScaling/structure: a dynamics run at fixed thread counts 1, 2, 3, 4, 6, 8, 11
// and all the cores in turn (OMP_DYNAMIC=false), on the hexamer of `dyn_hexamer`
// (18 atoms, 20 steps), the 64-water box of `dyn_water_box64` (192 atoms, PME, 200
// steps), boxes of 216 and 512 waters written by scripts/make_water_box.py (648 and
// 1536 atoms, 40 steps), N-methylacetamide in 990 waters (`dyn_nma_nvt`, 2982 atoms,
// 10 steps) and the 2197-water box (6591 atoms, 10 steps). Counters: median wall
// seconds per count, the count of the shortest run (best_threads) and the fewest
// threads within 5 % of it (enough_threads), with the atoms per thread at that count
// (atoms_per_thread): the work a thread needs before the next one stops paying.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "whole_runs.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::bench::LowPriorityLoad;
using quendar::bench::median;
using quendar::bench::run_program;
using quendar::bench::RunTimes;

const fs::path kSource = QUENDAR_SOURCE_DIR;

int host_cores() {
  cpu_set_t own;
  CPU_ZERO(&own);
  return sched_getaffinity(0, sizeof own, &own) == 0 ? CPU_COUNT(&own) : 1;
}

// A scratch copy of the examples' inputs: the force field, the structures and the
// parameter files, removed with what the runs wrote when the benchmark returns.
class Inputs {
 public:
  Inputs() : dir_(fs::temp_directory_path() / ("quendar_threads_bench_" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::copy(kSource / "examples" / "ff", dir_ / "ff", fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(kSource / "examples" / "work"))
      if (e.path().extension() == ".sle" || e.path().extension() == ".xyz")
        fs::copy_file(e.path(), dir_ / "work" / e.path().filename());
    for (const auto& e : fs::directory_iterator(kSource / "examples"))
      if (e.is_regular_file()) fs::copy_file(e.path(), dir_ / e.path().filename());
  }
  ~Inputs() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;
  const fs::path& dir() const { return dir_; }

  // Parameter file `to`: the example `from` with the value of option `label` set
  // (its text after the colon) and the structure list's `structure` replaced.
  void derive(const std::string& from, const std::string& to, const std::vector<std::pair<std::string, std::string>>& set,
              const std::string& structure = "", const std::string& by = "") const {
    std::string s = quendar::bench::file_text(dir_ / from);
    for (const auto& [label, value] : set) {
      const size_t p = s.find(label);
      if (p == std::string::npos) continue;
      const size_t colon = s.find(':', p), eol = s.find('\n', p);
      s.replace(colon + 1, eol - colon - 1, " " + value);
    }
    if (!structure.empty()) {
      const size_t p = s.rfind("\n" + structure + "\n");
      if (p != std::string::npos) s.replace(p + 1, structure.size(), by);
    }
    std::ofstream(dir_ / to) << s;
  }

  // A box of n³ waters written by make_water_box.py into work/ as `name`.
  bool water_box(const std::string& name, int n) const {
    const std::string cmd = "cd '" + (dir_ / "work").string() + "' && python3 '" +
                            (kSource / "scripts" / "make_water_box.py").string() + "' " + name + " " +
                            std::to_string(n) + " > /dev/null";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  fs::path dir_;
};

struct Case {
  const char* param;    // parameter file in the scratch directory
  const char* listing;  // the listing the run writes, under work/
};

const Case kCases[] = {
    {"opt_sodium_water", "sodium_water.out"},
    {"vib_water", "water.out"},
    {"box40", "water_box.out"},
};

const char* const kWaitVariables[] = {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};

void prepare(const Inputs& in) {
  in.derive("dyn_water_nvt", "box40",
            {{" Pas de production (milliers)          :", "-40"}, {" Intervalle de sortie                  :", "20"}});
}

// The threads a run took, from its listing: the last "Threads     :" line (the
// structure's own count when its work narrows the host's), else the run header.
int threads_of(const fs::path& listing) {
  const std::string s = quendar::bench::file_text(listing);
  int n = 0;
  const std::string key = " Threads     : ";
  for (size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + 1))
    n = std::atoi(s.c_str() + p + key.size());
  if (n > 0) return n;
  const size_t h = s.find(" processor and ");
  return h == std::string::npos ? 0 : std::atoi(s.c_str() + h + 15);
}

double loadavg() {
  double l = 0.0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &l) != 1) l = 0.0;
    std::fclose(f);
  }
  return l;
}

using Env = std::vector<std::pair<std::string, std::string>>;

struct Variant {
  std::string name;
  Env env;
};

// Runs every variant once per iteration, in turn; median wall seconds per variant as
// counters "s_<name>", the CPU seconds of the first as "cpu_<name>" and, when the
// case names its listing, the threads each variant took as "threads_<name>".
std::map<std::string, std::vector<RunTimes>> run_variants(benchmark::State& state, const Inputs& in, const Case& c,
                                                          const std::vector<Variant>& variants,
                                                          const std::vector<std::string>& unset) {
  const std::string exe = quendar::bench::program_exe();
  std::map<std::string, std::vector<RunTimes>> times;
  const int load_procs = state.range(1) != 0 ? host_cores() / 2 : 0;
  const double load_before = loadavg();
  LowPriorityLoad load(load_procs);
  for (auto _ : state) {
    for (const Variant& v : variants) {
      const RunTimes r = run_program(in.dir(), exe, c.param, v.env, unset);
      if (r.status != 0) {
        state.SkipWithError(("run " + v.name + " failed").c_str());
        return times;
      }
      times[v.name].push_back(r);
      state.SetIterationTime(r.wall);
      if (*c.listing != '\0') state.counters["threads_" + v.name] = threads_of(in.dir() / "work" / c.listing);
    }
  }
  for (const auto& [name, rs] : times) {
    std::vector<double> w;
    for (const RunTimes& r : rs) w.push_back(r.wall);
    state.counters["s_" + name] = median(w);
  }
  if (!variants.empty()) {
    std::vector<double> u;
    for (const RunTimes& r : times[variants.front().name]) u.push_back(r.user + r.sys);
    state.counters["cpu_" + variants.front().name] = median(u);
  }
  state.counters["load_procs"] = load_procs;
  state.counters["loadavg_before"] = load_before;
  return times;
}

void BM_ThreadCounts(benchmark::State& state) {
  const Inputs in;
  prepare(in);
  const Case& c = kCases[state.range(0)];
  const int all = host_cores();
  std::vector<Variant> variants = {{"default", {}}};
  for (const int n : {1, 2, 4, 8, all})
    if (n <= all && (n != all || all > 8))
      variants.push_back({n == all ? "all" : std::to_string(n),
                          {{"OMP_NUM_THREADS", std::to_string(n)}, {"OMP_DYNAMIC", "false"}}});
  const std::vector<std::string> unset = {"OMP_NUM_THREADS", "OMP_DYNAMIC", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT"};
  if (run_variants(state, in, c, variants, unset).empty()) return;
  double best = 0.0;
  for (const Variant& v : variants) {
    if (v.name == "default") continue;
    const double s = state.counters["s_" + v.name];
    if (best == 0.0 || s < best) best = s;
  }
  const double d = state.counters["s_default"];
  if (best > 0.0) state.counters["default_over_best"] = d / best;
  if (state.counters.count("s_4") != 0) state.counters["default_over_4"] = d / state.counters["s_4"];
  if (state.counters.count("s_1") != 0) state.counters["default_over_1"] = d / state.counters["s_1"];
}
BENCHMARK(BM_ThreadCounts)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"case", "load"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WaitPolicies(benchmark::State& state) {
  const Inputs in;
  prepare(in);
  const Case& c = kCases[state.range(0)];
  const std::vector<Variant> variants = {
      {"program", {}},
      {"passive", {{"OMP_WAIT_POLICY", "passive"}}},
      {"spin1e2", {{"GOMP_SPINCOUNT", "100"}}},
      {"spin3e2", {{"GOMP_SPINCOUNT", "300"}}},
      {"spin1e3", {{"GOMP_SPINCOUNT", "1000"}}},
      {"spin3e3", {{"GOMP_SPINCOUNT", "3000"}}},
      {"spin1e4", {{"GOMP_SPINCOUNT", "10000"}}},
      {"spin1e5", {{"GOMP_SPINCOUNT", "100000"}}},
      {"spin3e5", {{"GOMP_SPINCOUNT", "300000"}}},
      {"active", {{"OMP_WAIT_POLICY", "active"}}},
  };
  std::vector<std::string> unset = {"OMP_NUM_THREADS", "OMP_DYNAMIC"};
  for (const char* v : kWaitVariables) unset.push_back(v);
  run_variants(state, in, c, variants, unset);
}
BENCHMARK(BM_WaitPolicies)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"case", "load"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct Structure {
  const char* param;
  int atoms;
  int steps;
  const char* box;      // a structure to write and run in place of the example's, or null
  int edge;             // its waters per edge
};

const Structure kStructures[] = {
    {"dyn_hexamer", 18, 20, nullptr, 0},      {"dyn_water_box64", 192, 200, nullptr, 0},
    {"dyn_water_nvt", 648, 40, "box6", 6},    {"dyn_water_nvt", 1536, 40, "box8", 8},
    {"dyn_nma_nvt", 2982, 10, nullptr, 0},    {"dyn_water_nvt", 6591, 10, nullptr, 0},
};

void BM_TeamScaling(benchmark::State& state) {
  const Inputs in;
  const Structure& s = kStructures[state.range(0)];
  if (s.box != nullptr && !in.water_box(s.box, s.edge)) {
    state.SkipWithError("make_water_box.py failed (python3 needed)");
    return;
  }
  in.derive(s.param, "scaling", {{" Pas de production (milliers)          :", std::to_string(-s.steps)},
                                 {" Intervalle de sortie                  :", std::to_string(s.steps)}},
            s.box != nullptr ? "water_box" : "", s.box != nullptr ? s.box : "");
  const int all = host_cores();
  std::vector<int> counts;
  for (const int n : {1, 2, 3, 4, 6, 8, 11, all})
    if (n <= all && (counts.empty() || n > counts.back())) counts.push_back(n);
  std::vector<Variant> variants;
  for (const int n : counts)
    variants.push_back({std::to_string(n), {{"OMP_NUM_THREADS", std::to_string(n)}, {"OMP_DYNAMIC", "false"}}});
  const Case c{"scaling", ""};
  run_variants(state, in, c, variants, {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"});
  double best = 0.0;
  int best_n = 1;
  for (const int n : counts) {
    const double t = state.counters["s_" + std::to_string(n)];
    if (best == 0.0 || t < best) best = t, best_n = n;
  }
  int enough = best_n;
  for (const int n : counts)
    if (n < enough && state.counters["s_" + std::to_string(n)] <= 1.05 * best) enough = n;
  state.counters["best_threads"] = best_n;
  state.counters["enough_threads"] = enough;
  state.counters["atoms_per_thread"] = static_cast<double>(s.atoms) / enough;
}
BENCHMARK(BM_TeamScaling)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"structure", "load"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
