// The fixture of the polarization tests: each test owns its simulation record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "polar_system.hpp"

namespace quendar::test {

struct PolarTest : ::testing::Test {
  Partage st;
};

inline double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double a : v) m = std::max(m, std::fabs(a));
  return m;
}

// Largest difference between two vectors relative to the largest entry of the first.
inline double rel_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (size_t k = 0; k < a.size(); ++k) d = std::max(d, std::fabs(a[k] - b[k]));
  return d / max_abs(a);
}

}  // namespace quendar::test
