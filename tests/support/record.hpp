// The simulation record the fixtures of the tests run on.
//
// Owned by the test program: fixtures take it once and pass it, or the themes it is
// made of, to every function under test. Each fixture resets it at the start of a
// test (load(), Partage{} or reset<Theme>()).
#pragma once

#include <memory>

#include "state/partage.hpp"

namespace quendar::test {

inline Partage& test_record() {
  static const auto record = std::make_unique<Partage>();
  return *record;
}

}  // namespace quendar::test
