// The simulation record the fixtures of the tests run on.
//
// Owned by the test program: fixtures take it once and pass it, or the themes it is
// made of, to every function under test. Each fixture resets it at the start of a
// test (load(), Partage{} or reset<Theme>()).
#pragma once

#include "state/partage.hpp"

namespace quendar::test {

// Never destroyed: its FFT plans would otherwise be destroyed among the program's
// static destructors, after the FFT and thread libraries have shut down.
inline Partage& test_record() {
  static Partage* const record = new Partage();
  return *record;
}

}  // namespace quendar::test
