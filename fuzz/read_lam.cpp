// libFuzzer target: the replica scaling file <structure>.lam, read by the reader of
// the replica set-up for four replicas. No run of this build reads the file (a
// replica dynamics is refused before its first step), so the reader is fed directly.
// Error stops end in a status; what the fuzzer looks for is everything else.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/stop.hpp"
#include "freeenergy/replica.hpp"
#include "io/units.hpp"

namespace fs = std::filesystem;

namespace {
fs::path file;
std::ostringstream sink;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = fs::temp_directory_path() / ("quendar_fuzz_lam_" + std::to_string(getpid()) + ".lam");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  quendar::io::reset_units();
  quendar::io::set_listing(&sink);
  quendar::io::set_error_stream(&sink);
  try {
    (void)quendar::read_lam(file.string(), 4);
  } catch (const quendar::run_stopped&) {
  }
  quendar::io::reset_units();
  sink.str("");
  return 0;
}
