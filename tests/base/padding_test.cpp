// The padded length of vectors and per-thread columns.
#include <gtest/gtest.h>

#include "base/padding.hpp"

namespace quendar {
namespace {

TEST(Padding, NextMultipleAboveWithAWholeBlockWhenAlreadyOne) {
  const struct {
    int64_t n, m, want;
  } cases[] = {{0, 4, 4}, {1, 4, 4}, {3, 4, 4}, {4, 4, 8}, {5, 4, 8},
               {30, 32, 32}, {32, 32, 64}, {7, 1, 8}, {100000, 4, 100004}};
  for (const auto& c : cases) EXPECT_EQ(pad_length(c.n, c.m), c.want) << c.n << " " << c.m;
}

}  // namespace
}  // namespace quendar
