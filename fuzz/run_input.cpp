// libFuzzer target: one input file of a small run replaced by the fuzzer's bytes.
//
// A scratch copy of the fixture run (the test force field, a sodium cation with two
// waters, a parameter file asking for one energy) is made once; every input is
// written over the file this target is built for, the program runs in-process on a
// fresh record, and the file is put back. Error stops are part of the program (they
// end in a status); what the fuzzer looks for is everything else: memory errors,
// undefined behaviour, uncaught exceptions, hangs.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

namespace fs = std::filesystem;

namespace {

fs::path scratch;
std::string original;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void spill(const fs::path& p, const char* data, size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(size));
}

void make_scratch() {
  const fs::path fixture(QUENDAR_FUZZ_FIXTURE);
  scratch = fs::temp_directory_path() / ("quendar_fuzz_" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::copy(fixture, scratch, fs::copy_options::recursive);
  original = slurp(scratch / QUENDAR_FUZZ_FILE);
  // The run's own outputs only: nothing is written outside the scratch directory.
  if (chdir(scratch.c_str()) != 0) std::abort();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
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
  using namespace quendar;
  spill(scratch / QUENDAR_FUZZ_FILE, reinterpret_cast<const char*>(data), size);
  io::reset_units();
  parallel = Parallel{};
  malloc_mod = MallocMod{};
  timers_mod = TimersMod{};
  perf = Perf{};
  const auto p = std::make_unique<Partage>();
  char prog[] = "quendar", donnee[] = QUENDAR_FUZZ_DONNEE;
  char* argv[] = {prog, donnee, nullptr};
  quendar_run(*p, 2, argv);
  io::reset_units();
  spill(scratch / QUENDAR_FUZZ_FILE, original.data(), original.size());
  return 0;
}
