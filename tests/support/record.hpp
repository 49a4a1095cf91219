// The simulation record the fixtures of the energy, list and tree tests run on.
//
// Fixtures take it once and pass it to every function under test. Terms of other
// folders that the energy driver calls still read the process record, so for now
// this is that record; once every callee takes its records as parameters it becomes
// a record of the test's own (load() resets it at the start of every test).
#pragma once

#include "state/partage.hpp"

namespace quendar::test {

inline Partage& test_record() { return partage; }

}  // namespace quendar::test
