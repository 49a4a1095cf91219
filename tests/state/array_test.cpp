#include "state/array.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "state/partage.hpp"

using quendar::Array;
using quendar::Range;

TEST(Array, ColumnMajorWithLowerBounds) {
  Array<int, 2> mtor(4, Range(0, 5));  // mtor(1:4, 0:5)
  EXPECT_EQ(mtor.size(), 24);
  EXPECT_EQ(mtor.lbound(2), 0);
  EXPECT_EQ(mtor.ubound(2), 5);
  mtor(1, 0) = 7;
  mtor(2, 0) = 8;
  mtor(1, 1) = 9;
  // Column-major: the first index runs fastest.
  EXPECT_EQ(mtor.data()[0], 7);
  EXPECT_EQ(mtor.data()[1], 8);
  EXPECT_EQ(mtor.data()[4], 9);
  EXPECT_EQ(mtor.offset(4, 5), 23u);
}

TEST(Array, NegativeLowerBoundAndBase) {
  Array<double> p1(Range(-4, 10));
  p1(-4) = 1.5;
  p1(10) = 2.5;
  EXPECT_EQ(p1.base()[-4], 1.5);
  EXPECT_EQ(p1.base()[10], 2.5);
  EXPECT_EQ(p1.extent(), 15);
}

// Blocks above and below the large-block size (4 MiB) are zeroed, hold what is
// written, survive re-allocation to a smaller size and release cleanly; large ones
// start on a 2 MiB boundary.
TEST(Array, LargeAndSmallBlocks) {
  for (int64_t n : {int64_t{10}, int64_t{1} << 19, (int64_t{1} << 24) + 3}) {
    Array<int32_t, 2> a(Range(0, 3), Range(n / 4));
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), a.size()) << n;
    a(3, n / 4) = 7;
    a(0, 1) = 5;
    EXPECT_EQ(a.data()[a.size() - 1], 7);
    if (a.size() * 4 >= (int64_t{4} << 20)) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a.data()) % (uintptr_t{1} << 21), 0u) << n;
    }
    a.allocate(Range(0, 3), Range(n / 8));
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), a.size()) << n;
    a.deallocate();
    EXPECT_FALSE(a.allocated());
  }
}

// Re-allocation after writes gives zeros whether the new block is bigger (a fresh
// block: from the heap, or fresh pages when large) or fits the old one (reused).
TEST(Array, ReallocationAfterWritesGivesZeros) {
  for (int64_t n : {int64_t{10}, int64_t{1} << 19, (int64_t{1} << 24) + 3}) {
    Array<int32_t> a(Range(n / 2));
    a.fill(9);
    a.allocate(Range(0, n - 1));
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), n) << n;
    a.fill(-4);
    a.allocate(Range(n / 3));
    EXPECT_EQ(std::count(a.begin(), a.end(), 0), n / 3) << n;
  }
}

// A block released to the heap after writes and handed out again (the heap reuses
// its memory for the next request of that size, and after a mapped block has been
// released it serves blocks of up to that size from its own memory) is zeroed too:
// the zeros are written only on memory fresh from the system.
TEST(Array, BlocksReusedByTheHeapGiveZeros) {
  for (int64_t n : {int64_t{10}, int64_t{1} << 15, int64_t{1} << 19, (int64_t{1} << 22) + 5}) {
    for (int round = 0; round < 3; ++round) {
      Array<double> a(Range(1, n));
      a.fill(-2.5);
      a.deallocate();
      Array<double> b(Range(0, n - 1));
      EXPECT_EQ(std::count(b.begin(), b.end(), 0.0), n) << n << " round " << round;
      b.fill(3.0);
    }
  }
}

// A need that creeps up from call to call keeps its block until it passes the
// headroom of the last growth; a need of zero still gives one element.
TEST(Array, GrowthWithHeadroomKeepsTheBlockWhileTheNeedCreeps) {
  Array<int32_t> a;
  quendar::grow_with_headroom(a, 0);
  EXPECT_EQ(a.size(), 1);
  const int64_t n = int64_t{1} << 22;
  quendar::grow_with_headroom(a, n);
  EXPECT_EQ(a.size(), n + n / 16);
  const int32_t* block = a.data();
  for (int64_t need = n + 1; need <= n + n / 16; need += n / 64) {
    quendar::grow_with_headroom(a, need);
    EXPECT_EQ(a.data(), block) << need;
  }
  quendar::grow_with_headroom(a, n + n / 16 + 1);
  EXPECT_GT(a.size(), n + n / 16);
}

// Room given back reads as zero on its whole pages and nowhere else: the values
// beyond them, on both sides and in the partial pages at the ends, keep theirs. In a
// mapped block and in a heap block; a range within one page gives nothing back.
TEST(Array, ReleasedPagesReadZeroAndTheRestIsKept) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (int64_t n : {int64_t{1} << 15, (int64_t{1} << 21) + 7}) {
    Array<int32_t> a(Range(0, n - 1));
    a.fill(7);
    for (const auto& [from, count] : {std::pair<int64_t, int64_t>{1001, n / 2}, {3, 500}}) {
      int32_t* p = a.data() + from;
      quendar::release_pages(p, sizeof(int32_t) * static_cast<size_t>(count));
      const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
      const uintptr_t hi = (reinterpret_cast<uintptr_t>(p + count)) / page * page;
      int64_t zeros = 0;
      for (int64_t k = 0; k < n; ++k) {
        const auto at = reinterpret_cast<uintptr_t>(a.data() + k);
        const bool released = at >= lo && at < hi;
        EXPECT_EQ(a.data()[k], released ? 0 : 7) << n << " element " << k;
        zeros += released;
      }
      if (count >= 2048) {
        EXPECT_GT(zeros, 0) << n;
      }
      a.fill(7);
    }
  }
}

#ifdef QUENDAR_CHECK_BOUNDS
TEST(Array, BoundsChecked) {
  Array<int, 2> a(3, Range(0, 2));
  EXPECT_THROW(a(0, 0), std::out_of_range);
  EXPECT_THROW(a(4, 0), std::out_of_range);
  EXPECT_THROW(a(1, 3), std::out_of_range);
  EXPECT_NO_THROW(a(3, 2));
  Array<int> empty;
  EXPECT_THROW(empty(1), std::out_of_range);
}
#endif

TEST(Partage, ResetsOneTheme) {
  quendar::Partage st;
  st.t = 300.0;
  st.nato = 7;
  st.reset<quendar::Options>();
  EXPECT_EQ(st.t, 0.0);
  EXPECT_EQ(st.nato, 7);
}

// The first-call switches are one record inside the run state: resetting it gives
// every switch its initial value and leaves the rest of the run state alone.
TEST(Partage, ResetsTheFirstCallSwitches) {
  quendar::Partage st;
  st.cfirst = st.cnograd = st.cfirst_linmin = false;
  st.cftor_shift = st.all_periodic_images = st.cnosol = st.cbackbone = true;
  st.ndom_alc = 3;
  st.inom = 5;
  st.reset<quendar::FirstCallSwitches>();
  EXPECT_TRUE(st.cfirst);
  EXPECT_TRUE(st.cnograd);
  EXPECT_TRUE(st.cfirst_linmin);
  EXPECT_FALSE(st.cftor_shift);
  EXPECT_FALSE(st.all_periodic_images);
  EXPECT_FALSE(st.cnosol);
  EXPECT_FALSE(st.cbackbone);
  EXPECT_EQ(st.ndom_alc, 0);
  EXPECT_EQ(st.inom, 5);
}
