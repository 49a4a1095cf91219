/*
 * Checks how the sizes of the run-state arrays follow from the structure size, the thread count
 * and the number of levels. The first test calls the pure size arithmetic in capacities directly.
 * The others set switches in the shared state st, call allocate, and then read back the recorded
 * sizes, the array bounds and which optional arrays exist. Switches therefore have to be set
 * before allocate runs.
 */
#include "structure/allocate_arrays.hpp"

#include "base/memory.hpp"
#include "fixture.hpp"
#include "input/parameter_file.hpp"

namespace quendar::test {

using Allocation = StructureTest;

TEST(Capacities, PaddedLengthsAndGroupCapacity) {
  // T = 8, V = 4, N = 1000: 3000 - 3000 mod 32 + 64.
  const Capacities c = capacities(1000, 8, 4);
  EXPECT_EQ(c.length_optimal, 3040);
  EXPECT_EQ(c.np, 1004);
  EXPECT_EQ(c.n3, 3000);
  struct {
    int64_t n, maxmol;
  } cases[] = {{39, 20}, {40, 20}, {41, 20}, {42, 21}, {1000, 500}};
  // Half of n with a floor of 20: 41 / 2 truncates to 20, so 42 is the first size to rise above
  // the floor.
  for (const auto& k : cases) EXPECT_EQ(capacities(k.n, 2, 4).maxmol, k.maxmol) << k.n;
  // The padded length is a whole number of thread blocks with 1..2 blocks of slack.
  for (int64_t n : {1, 7, 8, 100, 1001})
    for (int64_t t : {1, 3, 8}) {
      const Capacities p = capacities(n, t, 4);
      EXPECT_EQ(p.length_optimal % (4 * t), 0);
      // With B = 4t, 3n - 3n mod B + 2B leaves at least B + 1 spare; n = 7, t = 3 gives 21 - 9 +
      // 24 = 36.
      EXPECT_GE(p.length_optimal, 3 * n + 4 * t + 1);
      EXPECT_LE(p.length_optimal, 3 * n + 8 * t);
    }
}

TEST_F(Allocation, LevelsMultiplyTheCapacity) {
  auto& s = st;
  s.npart_level = 2;
  parallel.nthreads = 8;
  int32_t size = 1000;
  allocate(size);
  EXPECT_EQ(size, 1000);  // given back unchanged
  EXPECT_EQ(s.maxat, 2000);
  EXPECT_EQ(s.maxent3, 6000);
  EXPECT_EQ(s.maxmol, 1000);
  // Eight threads times maxmol = 1000.
  EXPECT_EQ(s.molh.ubound(), 8000);
  EXPECT_EQ(s.length_optimal, 6000 - 6000 % 32 + 64);
  EXPECT_EQ(s.nlimit_level.extent(1), 5);
  EXPECT_EQ(s.nlimit_level.extent(2), 2000);
  EXPECT_EQ(s.nlimit_level.extent(3), 2);
  EXPECT_TRUE(s.natom_search_level.allocated());
  EXPECT_EQ(s.p1.lbound(), -4);
  EXPECT_EQ(s.p1.ubound(), s.length_optimal);
  EXPECT_EQ(s.neq.ubound(), 2001);
  EXPECT_EQ(s.chtype(0), "    ");
  EXPECT_EQ(s.pnrep(2000), 40);
  EXPECT_EQ(malloc_mod.malloc_init, 0);
}

TEST_F(Allocation, NoLevelsNoLevelArrays) {
  int32_t size = 1001;
  allocate(size);
  EXPECT_EQ(st.maxat, 1001);
  EXPECT_FALSE(st.nlimit_level.allocated());
  EXPECT_FALSE(st.natom_search_level.allocated());
  EXPECT_TRUE(st.dmatom.allocated());
  EXPECT_TRUE(st.nalpha.allocated());
}

TEST_F(Allocation, WorkTypeSgpWithoutFixedAtoms) {
  st.cwork = "sgp";
  // Must precede allocate, which acts on the flags derived from cwork.
  set_work_types(st);
  int32_t size = 10;
  allocate(size);
  EXPECT_FALSE(st.dmatom.allocated());
  EXPECT_FALSE(st.xi.allocated());
  EXPECT_FALSE(st.xa.allocated());
  EXPECT_FALSE(st.nalpha.allocated());
}

TEST_F(Allocation, PredictorStoresReleasedForTheNextStructure) {
  auto& s = st;
  s.cpred = true;
  s.clim1 = true;
  s.nmaxdev = 3;
  int32_t size = 10;
  allocate(size);
  // Three coordinates times 10 atoms times nmaxdev = 3.
  EXPECT_EQ(s.nsize_pstore, 90);
  EXPECT_EQ(s.p1store.size(), 90);
  EXPECT_EQ(s.p2store.size(), 90);
  s.cpred = false;
  // Allocating again with cpred off must also free the stores left by the previous call.
  allocate(size);
  EXPECT_EQ(s.nsize_pstore, 0);
  EXPECT_FALSE(s.p1store.allocated());
  EXPECT_FALSE(s.p2store.allocated());
  // A smaller structure gets smaller arrays.
  size = 5;
  allocate(size);
  EXPECT_EQ(s.qq.ubound(), 5);
}

}  // namespace quendar::test
