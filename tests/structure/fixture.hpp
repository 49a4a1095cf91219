// Shared set-up of the structure tests: a clean state, the test force field, the
// listing captured in a string.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/allocate_arrays.hpp"
#include "structure/setup.hpp"
#include "structure/structure_reader.hpp"

namespace quendar::test {

inline const std::string data_dir = std::string(QUENDAR_TEST_DATA) + "/structure";

inline std::string pad(const std::string& s, size_t n = 1024) {
  std::string t = s;
  t.resize(n, ' ');
  return t;
}

// A framed message as the formatter writes "(//,' text',//)".
inline std::string framed(const std::string& text) { return "\n\n" + text + "\n\n\n"; }

class StructureTest : public ::testing::Test {
 protected:
  std::ostringstream out;
  Partage st;
  Themes t{st};

  void SetUp() override {
    io::reset_units();
    parallel = Parallel{};
    parallel.nthreads = 2;
    io::set_listing(&out);
    st.nomff = pad(data_dir + "/ff");
    st.cmodlh = "mpol3";  // a known model that keeps the charges of the files
  }
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
  }
  void name(const std::string& structure) { st.nom3 = pad(data_dir + "/" + structure); }
  // The structure reader on the fixture's record.
  void read(bool cflag = false, bool just_read = false) { rxyzf(reader_view(t), cflag, just_read); }
  // The allocation for a capacity of `size` centres.
  void allocate(int32_t& size) { allocate_arrays(reader_view(t), size); }
  // Exit status of a run of rxyzf that must stop.
  template <class F>
  int stop_status(F&& f) {
    try {
      f();
    } catch (const run_stopped& e) {
      return e.status;
    }
    return -1;
  }
};

}  // namespace quendar::test
