// The fixture of the non-bonded tests: each test owns its simulation record.
#pragma once

#include <gtest/gtest.h>

#include "state/partage.hpp"

namespace quendar::test {

struct RecordTest : ::testing::Test {
  Partage st;
};

}  // namespace quendar::test
