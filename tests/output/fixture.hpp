// A small structure for the writers: three atoms of a water and one sodium ion,
// stored in an internal order that differs from the file order, with a chosen
// inertia frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "io/units.hpp"
#include "state/structure_state.hpp"

namespace quendar::test {

inline std::string read_file(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string data_file(const std::string& rel) { return read_file(std::string(QUENDAR_TEST_DATA) + "/" + rel); }

// Fills st with n particles (nato atoms) named and numbered from the file order
// given by neq; coordinates go to x (stored frame).
inline void small_structure(StructureState& st, Array<double>& x) {
  const int32_t n = 4;
  st = StructureState{};
  st.nato = st.natc = st.ntot_part = n;
  st.npart_tot(-1) = n;
  st.npart_tot(0) = n;
  st.apdb.allocate(Range(0, n));
  st.resn.allocate(Range(0, n));
  st.segn.allocate(Range(0, n));
  st.resid.allocate(Range(0, n));
  st.matom.allocate(Range(0, n));
  st.neq.allocate(Range(0, n + 1));
  st.neq2.allocate(Range(0, n + 1));
  st.natpol_inv.allocate(Range(0, n));
  // File order: O, H1, H2, Na; internal order puts the ion first.
  const int32_t neq[] = {2, 3, 4, 1};
  const char* names[] = {" OH2", " H1 ", " H2 ", " NA "};
  const char* res[] = {" TIP", " TIP", " TIP", " SOD"};
  const int32_t rid[] = {1, 1, 1, 2};
  const int32_t z[] = {8, 1, 1, 11};
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t k = neq[i - 1];
    st.neq(i) = k;
    st.neq2(k) = i;
    st.apdb(k) = names[i - 1];
    st.resn(k) = res[i - 1];
    st.segn(k) = i < 4 ? "WAT " : "ION ";
    st.resid(k) = rid[i - 1];
    st.matom(k) = z[i - 1];
  }
  st.dlx = 20.0;
  st.dly = 21.5;
  st.dlz = 22.25;
  // Inertia frame: origin (1, 2, 3), axes the unit vectors turned by 90 degrees about z.
  st.xg1 = 1.0, st.xg2 = 2.0, st.xg3 = 3.0;
  st.ux = 0.0, st.uy = 1.0, st.uz = 0.0;
  st.vx = -1.0, st.vy = 0.0, st.vz = 0.0;
  st.wx = 0.0, st.wy = 0.0, st.wz = 1.0;
  x.allocate(3 * n);
  // Stored coordinates (a, b, c) per internal particle; laboratory = origin + (-b, a, c).
  const double stored[4][3] = {{5.0, -1.5, 0.25}, {0.0, 0.0, 0.0}, {0.9572, 0.0, 0.0}, {-0.24, 0.9266, 0.0}};
  for (int32_t k = 1; k <= n; ++k)
    for (int c = 0; c < 3; ++c) x(3 * k - 2 + c) = stored[k - 1][c];
}

// The scratch directories made by this test program, removed when it exits, so that
// repeated runs do not fill the temporary directory.
struct ScratchDirs {
  std::vector<std::filesystem::path> dirs;
  ~ScratchDirs() {
    std::error_code ec;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};

inline ScratchDirs& scratch_dirs() {
  static ScratchDirs s;
  return s;
}

// A fresh directory for the files of one test, named after the process as well, so that
// runs of the same test in other build trees at the same time do not share it.
inline std::string scratch_dir(const std::string& name) {
  const auto d = std::filesystem::temp_directory_path() /
                 ("quendar_output_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  scratch_dirs().dirs.push_back(d);
  return d.string();
}

}  // namespace quendar::test
