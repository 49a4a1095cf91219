// Short-range damping constants of the potential at the sites, read from the
// force-field directory's ESPF.FFM and kept for the structures that use the same
// directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quendar {

struct DampingTable {
  static constexpr int32_t max_types = 200;
  // Directory whose file the table holds (as given, blank-padded); empty: none read.
  std::string damp_dir;
  // Exponent a = -v (1/Å) per ordered pair of types, (ti - 1) * 200 + (tj - 1); zero
  // for a pair the file does not list.
  std::vector<double> damp;
  double at(int32_t ti, int32_t tj) const {
    if (ti < 1 || ti > max_types || tj < 1 || tj > max_types || damp.empty()) return 0.0;
    return damp[static_cast<size_t>(ti - 1) * max_types + static_cast<size_t>(tj - 1)];
  }
};

}  // namespace quendar
