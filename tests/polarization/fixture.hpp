// The fixture of the polarization tests: each test owns its simulation record.
#pragma once

#include <gtest/gtest.h>

#include "polar_system.hpp"

namespace quendar::test {

struct PolarTest : ::testing::Test {
  Partage st;
};

}  // namespace quendar::test
