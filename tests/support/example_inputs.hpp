// The inputs of the example runs, copied into a scratch directory: the force field
// examples/ff, the structures examples/work/*.sle and *.xyz (with the site lists *.alc
// and the class shapes *.xla)
// and the parameter files named. Only these: whatever else lies in examples/ (listings, restart files or
// trajectories of a run started there by hand) must not reach a test.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

namespace quendar::test {

inline const std::filesystem::path& examples_dir() {
  static const std::filesystem::path dir = std::filesystem::path(QUENDAR_SOURCE_DIR) / "examples";
  return dir;
}

// Copies the example force field into dest/ff, the example structures into
// dest/work and each parameter file of `parameter_files` into dest, replacing files
// of the same names.
inline void copy_example_inputs(const std::filesystem::path& dest,
                                std::initializer_list<std::string> parameter_files = {"donnee"}) {
  namespace fs = std::filesystem;
  const fs::path& src = examples_dir();
  const auto over = fs::copy_options::overwrite_existing;
  fs::create_directories(dest / "work");
  fs::copy(src / "ff", dest / "ff", fs::copy_options::recursive | over);
  for (const auto& e : fs::directory_iterator(src / "work")) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".sle" || ext == ".xyz" || ext == ".alc" || ext == ".xla"))
      fs::copy_file(e.path(), dest / "work" / e.path().filename(), over);
  }
  for (const auto& f : parameter_files) fs::copy_file(src / f, dest / f, over);
}

// Runs the executable in dir on the parameter file donnee, on one thread (the
// examples' small systems give a team nothing to share), its output in
// dir/<donnee>.log: its exit status.
inline int run_example(const std::filesystem::path& dir, const std::string& donnee) {
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=1 '" QUENDAR_EXE "' " +
                          donnee + " > " + donnee + ".log 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Replaces the value after `label` (up to the end of its line) in a parameter file's
// text; a label the text lacks fails the test.
inline void set_option(std::string& s, const std::string& label, const std::string& value) {
  const size_t p = s.find(label);
  ASSERT_NE(p, std::string::npos) << label;
  const size_t colon = s.find(':', p), eol = s.find('\n', p);
  s.replace(colon + 1, eol - colon - 1, " " + value);
}

}  // namespace quendar::test
