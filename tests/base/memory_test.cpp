/*
 * Checks how an index range is split into one block per thread, how the threaded fills use such
 * ranges, and how memory sizes, counters and process memory are reported. The report tests set the
 * global malloc_mod counters and compare the text caught in `out` character by character, so a
 * change of wording or spacing fails them. Process memory is parsed from small files written under
 * `tmp`, and once read from the running process itself.
 */
#include "base/memory.hpp"

#include <vector>

#include "base/errors.hpp"
#include "fixture.hpp"

namespace quendar::test {

using MemoryTest = ServiceTest;

TEST_F(MemoryTest, StaticBlocksFollowEachOther) {
  // Bounds are 1-based and inclusive. 10 elements over 4 threads leave a remainder of 2, so the
  // first two blocks hold 3 elements and the last two hold 2.
  const std::pair<int64_t, int64_t> want[] = {{1, 3}, {4, 6}, {7, 8}, {9, 10}};
  for (int t = 0; t < 4; ++t) EXPECT_EQ(static_block(10, 4, t), want[t]) << t;
  // More threads than elements: the last threads get empty blocks.
  EXPECT_EQ(static_block(2, 4, 1), std::make_pair(int64_t(2), int64_t(2)));
  const auto [lo, hi] = static_block(2, 4, 3);
  // An empty block is given as hi = lo - 1, so an inclusive loop from lo to hi runs zero times.
  EXPECT_EQ(hi, lo - 1);
}

TEST_F(MemoryTest, FillsEachThreadsBlockWhateverTheThreadCount) {
  const int saved = omp_get_max_threads();
  for (int nt : {1, 2, 3, 4}) {
    omp_set_num_threads(nt);
    // Three elements more than the fill is asked for: they must keep -1.0, which catches a block
    // that runs past the end.
    std::vector<double> a(13, -1.0);
    memset_dp(a.data(), 10, 2.5);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], 2.5) << nt;
    for (int i = 10; i < 13; ++i) EXPECT_EQ(a[i], -1.0) << nt;
    std::vector<int8_t> b(5, 1);
    // A length of zero must leave the data alone.
    memset_i8(b.data(), 0, int8_t(9));
    for (int8_t x : b) EXPECT_EQ(x, 1);
  }
  // The thread count is global to the process, so it is put back for the tests that follow.
  omp_set_num_threads(saved);
  Array<int32_t, 1> c(Range(0, 4));
  // The second argument counts elements and is not a last index: 5 covers indices 0 to 4, and 6
  // exceeds the array and stops the run.
  memset_array(c, 5, 7);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(c(i), 7);
  EXPECT_THROW(memset_array(c, 6, 1), run_stopped);
}

TEST_F(MemoryTest, PrettyPrint) {
  // The unit changes at powers of 1024: 1023 is still in bytes, 1536 / 1024 gives 1.50 KB, and
  // 274877906944 / 2^30 gives 256.00 GB.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "   0.00 B "},          {512, " 512.00 B "},        {1023, "1023.00 B "},
      {1024, "   1.00 KB"},       {1536, "   1.50 KB"},       {1048576, "   1.00 MB"},
      {274877906944, " 256.00 GB"},
  };
  for (auto [n, want] : cases) EXPECT_EQ(malloc_prettyprint(n), padded(want, 20)) << n;
  // 10000 TB does not fit the f7.2 field.
  EXPECT_EQ(malloc_prettyprint(int64_t(10000) << 40), padded("******* TB", 20));
}

TEST_F(MemoryTest, CountersClearedButNotTheTrack) {
  malloc_mod.malloc_total = 5;
  malloc_mod.malloc_ewald = 3;
  malloc_mod.malloc_trees = 2;
  malloc_mod.malloc_track = 8;
  malloc_zero();
  EXPECT_EQ(malloc_mod.malloc_total, 0);
  EXPECT_EQ(malloc_mod.malloc_ewald, 0);
  EXPECT_EQ(malloc_mod.malloc_trees, 0);
  // The track value is not part of what malloc_zero clears.
  EXPECT_EQ(malloc_mod.malloc_track, 8);
  // Starts at -1 so that the 0 expected below must have been written by malloc_get_sum.
  int64_t sz = -1;
  malloc_reset_sum();
  malloc_get_sum(sz);
  EXPECT_EQ(sz, 0);
}

TEST_F(MemoryTest, AllocationFailureReport) {
  malloc_mod.malloc_total = 1536;
  try {
    malloc_fail("rordre", 120, -1234);
    // Reached only if malloc_fail returns; it has to leave by throwing run_stopped.
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  const std::string dashes(60, '-');
  EXPECT_EQ(out.str(), "\n\n" + dashes + "\n" +
                           "rordre:120] Memory allocation error #-1234  must stop \n" +
                           "   Currently available           " + " 256.00 GB" + std::string(10, ' ') +
                           " (274877906944 bytes).\n" + "   Total allocated               " +
                           "   1.50 KB" + " (1536 bytes).\n" + dashes + "\n");
}

TEST_F(MemoryTest, MemoryUsageFromAStatFile) {
  const std::string name = (tmp / "stat").string();
  // Fields 23 and 24 are the virtual size (bytes) and the resident size (pages).
  write_file(name,
             "1 (quendar) R 0 1 1 0 -1 4194304 100 0 0 0 1 2 0 0 20 0 1 0 100 123456789 10 "
             "18446744073709551615 1 1\n");
  int64_t vmem = -1, rmem = -1;
  get_memory_usage_file(name, vmem, rmem);
  EXPECT_EQ(vmem, 123456789);
  // The resident size is converted from pages to bytes: 10 pages of 4096 bytes give 40960, while
  // the virtual size is passed on unchanged.
  EXPECT_EQ(rmem, 40960);
  EXPECT_EQ(out.str(), "");
}

TEST_F(MemoryTest, MemoryUsageWithoutTheFile) {
  const std::string name = (tmp / "none").string();
  // The -1 starts show that a failed read sets both results to 0 instead of leaving them
  // untouched.
  int64_t vmem = -1, rmem = -1;
  get_memory_usage_file(name, vmem, rmem);
  EXPECT_EQ(vmem, 0);
  EXPECT_EQ(rmem, 0);
  EXPECT_EQ(out.str(), "get_memory_usage: " + name + " does not exist.\n");
}

TEST_F(MemoryTest, MemoryUsageUnparsable) {
  const std::string name = (tmp / "short").string();
  // Three fields end well before the two sizes, so the file opens but cannot be parsed.
  write_file(name, "1 2 3\n");
  int64_t vmem = -1, rmem = -1;
  get_memory_usage_file(name, vmem, rmem);
  EXPECT_EQ(vmem, 0);
  EXPECT_EQ(rmem, 0);
  EXPECT_EQ(out.str(), "get_memory_usage: Unable to parse " + name + "\n");
}

TEST_F(MemoryTest, OwnProcessMemory) {
  int64_t vmem = 0, rmem = 0;
  get_memory_usage(vmem, rmem);
  EXPECT_GT(vmem, 0);
  EXPECT_GT(rmem, 0);
}

TEST_F(MemoryTest, ShortReports) {
  malloc_mod.malloc_total = 2048;
  malloc_report0(6, "lists", 7);
  EXPECT_EQ(out.str(), "lists:7] Currently allocated " + std::string("   2.00 KB") +
                           std::string(10, ' ') + " (2048 bytes).\n");
  out.str("");
  // With a single process the amount per task and the total are the same 2048 bytes.
  parallel.nlproc = 1;
  malloc_report0_mpi(6, false);  // no dynamics running: nothing
  EXPECT_EQ(out.str(), "");
  malloc_report0_mpi(6, true);
  EXPECT_EQ(out.str(), "Each task is using about    2.00 KB  Total usage:    2.00 KB\n");
}

}  // namespace quendar::test
