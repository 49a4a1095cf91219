// libFuzzer target: one input file of a small run replaced by the fuzzer's bytes.
//
// A scratch copy of the fixture runs (the test and example force fields, a sodium
// cation with two waters, the water hexamer, one water, a periodic box of 27
// waters, a restraint target, and their parameter files) is made once; a target
// whose run continues another (a restart) runs that one first. Every input is
// written over the file this target is built for, the program runs in-process on a
// fresh record with the target's parameter file, and every file of the scratch
// copy is put back as it was (a restart rewrites its own inputs). Error stops are
// part of the program (they end in a status); what the fuzzer looks for is
// everything else: memory errors, undefined behaviour, uncaught exceptions, hangs.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "driver/quendar_main.hpp"
#include "io/units.hpp"

#ifndef QUENDAR_FUZZ_DONNEE
#define QUENDAR_FUZZ_DONNEE "donnee"
#endif

#ifndef QUENDAR_FUZZ_FILE
#error "QUENDAR_FUZZ_FILE names the file of the run this target replaces"
#endif
#ifndef QUENDAR_FUZZ_DONNEE
#define QUENDAR_FUZZ_DONNEE "donnee"
#endif

namespace fs = std::filesystem;

namespace {

fs::path scratch;
std::map<fs::path, std::string> snapshot;  // every file of the scratch copy, as it was

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void spill(const fs::path& p, const char* data, size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(size));
}

// What the program writes on standard error (its framed stops), dropped.
std::ostringstream errors;

// One run of the program on a parameter file of the scratch copy, on a fresh record.
void run_program(const char* parameter_file) {
  using namespace quendar;
  io::reset_units();
  io::set_error_stream(&errors);
  errors.str("");
  parallel = Parallel{};
  malloc_mod = MallocMod{};
  timers_mod = TimersMod{};
  perf = Perf{};
  const auto p = std::make_unique<Partage>();
  std::string prog = "quendar", donnee = parameter_file;
  char* argv[] = {prog.data(), donnee.data(), nullptr};
  quendar_run(*p, 2, argv);
  io::reset_units();
}

// Puts the scratch copy back as the snapshot holds it: files written or removed by
// a run are restored, files and directories it made are removed.
void restore() {
  std::error_code ec;
  std::vector<fs::path> extra;
  for (auto it = fs::recursive_directory_iterator(scratch, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    const fs::path rel = fs::relative(it->path(), scratch, ec);
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      bool holds = false;
      for (const auto& [f, _] : snapshot)
        if (f.native().rfind(rel.native() + "/", 0) == 0) holds = true;
      if (!holds) extra.push_back(it->path()), it.disable_recursion_pending();
    } else if (!snapshot.count(rel)) {
      extra.push_back(it->path());
    }
  }
  for (const fs::path& e : extra) fs::remove_all(e, ec);
  for (const auto& [rel, text] : snapshot) {
    const fs::path f = scratch / rel;
    if (fs::is_symlink(f, ec) || fs::is_directory(f, ec)) fs::remove_all(f, ec);
    if (!fs::exists(f, ec) || slurp(f) != text) spill(f, text.data(), text.size());
  }
}

void make_scratch() {
  const fs::path fixture(QUENDAR_FUZZ_FIXTURE);
  scratch = fs::temp_directory_path() / ("quendar_fuzz_" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::copy(fixture, scratch, fs::copy_options::recursive);
  // The run's own outputs only: nothing is written outside the scratch directory.
  if (chdir(scratch.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
#ifdef QUENDAR_FUZZ_PREPARE
  // The run this target's run continues: its files are part of the fixture.
  run_program(QUENDAR_FUZZ_PREPARE);
#endif
  for (const auto& e : fs::recursive_directory_iterator(scratch))
    if (e.is_regular_file()) snapshot[fs::relative(e.path(), scratch)] = slurp(e.path());
  // The fixture's own file seeds the corpus (a restart file exists only once the run
  // it continues has been made).
  if (const char* seeds = std::getenv("QUENDAR_FUZZ_SEED_DIR")) {
    const std::string text = slurp(scratch / QUENDAR_FUZZ_FILE);
    spill(fs::path(seeds) / "seed_fixture", text.data(), text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("OMP_NUM_THREADS", "1", 1);
  unsetenv("QUENDAR_FF");
  unsetenv("QUENDAR_WORK");
  make_scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  spill(scratch / QUENDAR_FUZZ_FILE, reinterpret_cast<const char*>(data), size);
  run_program(QUENDAR_FUZZ_DONNEE);
  restore();
  return 0;
}
