// Stack, priority queue and hash table: the documented examples, the heap and probe
// invariants, and the hash table against an ordered map under inserts and removals.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <utility>

#include "base/stop.hpp"
#include "io/units.hpp"
#include "tree/containers.hpp"

using namespace quendar;

namespace {

// Captures what the code under test writes on the listing.
struct Capture {
  std::ostringstream out;
  Capture() { io::set_listing(&out); }
  // Replaces the pointer to `out` before the member is destroyed, which happens right after this
  // body, so later output cannot reach a dead stream.
  ~Capture() { io::set_listing(nullptr); }
};

// Drains the queue through its entry count `qp` and records the values in pop order; the queue
// ends empty, so a test can fill it again.
std::vector<int32_t> pop_all(PriorityQueue& q) {
  std::vector<int32_t> v;
  while (q.qp > 0) v.push_back(prioq_pop(q));
  return v;
}

}  // namespace

TEST(Stack, AllocKeepsLargeStorageAndReplacesSmall) {
  IStack s;
  // 300 slots already cover a request for 128, so the second call keeps them and only empties the
  // stack. Below, 100 slots are too few and are replaced by 128.
  stack_alloc(s, 300);
  stack_push(s, 9);
  stack_alloc(s, 128);
  EXPECT_EQ(s.s.size(), 300);
  EXPECT_EQ(s.sp, 0);
  IStack t;
  stack_alloc(t, 100);
  stack_alloc(t, 128);
  EXPECT_EQ(t.s.size(), 128);
}

TEST(Stack, GrowthPushTwoAndPrint) {
  IStack s;
  stack_alloc(s, 4);
  // The fifth push exceeds the capacity of 4 and doubles it to 8. The values must survive the
  // move, at positions counted from 1.
  for (int32_t v = 1; v <= 5; ++v) stack_push(s, v);
  EXPECT_EQ(s.s.size(), 8);
  for (int32_t v = 1; v <= 5; ++v) EXPECT_EQ(s.s(v), v);
  IStack u;
  stack_alloc(u, 2);
  stack_push_two(u, 11, 22);
  int32_t a = 0, b = 0;
  stack_pop_safe(u, a);
  stack_pop_safe(u, b);
  EXPECT_EQ(a, 22);
  EXPECT_EQ(b, 11);
  // A stack of capacity 1 still takes two values.
  IStack w;
  stack_alloc(w, 1);
  stack_push_two(w, 1, 2);
  EXPECT_EQ(w.sp, 2);
  EXPECT_EQ(w.s(2), 2);

  Capture c;
  IStack p;
  stack_alloc(p, 2);
  stack_push(p, 3);
  stack_push(p, 7);
  stack_print(p, io::listing_unit);
  EXPECT_EQ(c.out.str(), "Stack len=2  3 7\n");
}

TEST(PriorityQueue, OrderAndTies) {
  PriorityQueue q;
  prioq_alloc(q, 2);
  const std::pair<double, int32_t> in[] = {{1.0, 10}, {5.0, 20}, {3.0, 30}, {5.0, 40}};
  for (auto [p, v] : in) prioq_insert(q, p, v);
  // 20 and 40 share priority 5.0, and the one inserted first leaves first here.
  EXPECT_EQ(pop_all(q), (std::vector<int32_t>{20, 40, 30, 10}));
  for (int32_t v = 1; v <= 5; ++v) prioq_insert(q, 1.0, v);
  // Equal priorities do not leave in insertion order in general: five of them come out as 1, 3, 5,
  // 2, 4. Changing how ties are compared while sifting would alter this list.
  EXPECT_EQ(pop_all(q), (std::vector<int32_t>{1, 3, 5, 2, 4}));
  prioq_insert2(q, 2.0, 7, 70);
  int32_t v = 0, v2 = 0;
  prioq_pop2(q, v, v2);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(v2, 70);
  EXPECT_EQ(q.qp, 0);
}

TEST(PriorityQueue, GrowthKeepsHeapOrder) {
  PriorityQueue q;
  prioq_alloc(q, 1);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  std::vector<double> keys;
  for (int32_t i = 1; i <= 500; ++i) {
    // Rounding to quarters leaves at most 41 distinct priorities between -5 and 5, so 500 inserts
    // must repeat many.
    const double p = std::round(u(gen) * 4.0) / 4.0;  // many equal priorities
    keys.push_back(p);
    prioq_insert(q, p, i);
    // The parent of slot k is slot k / 2, so slot 7 is checked against slot 3. Testing after each
    // insert also covers those that grow the storage from one slot.
    for (int32_t k = 2; k <= q.qp; ++k) ASSERT_GE(q.q(k / 2).p, q.q(k).p);
  }
  EXPECT_GE(q.q.size(), 500);
  // Sorting through reverse iterators gives descending order, the order of popping. Only keys are
  // compared below, since the order of values among ties is not fixed by priority.
  std::sort(keys.rbegin(), keys.rend());
  for (double k : keys) {
    double key = 0.0;
    int32_t val = 0;
    prioq_pop_keyval(q, key, val);
    EXPECT_EQ(key, k);
  }
}

TEST(Hash, SizingAndGrowth) {
  HashTable h;
  hash_alloc(h, 5);
  // A request for 5 is rounded up to 8 slots, and the later request for 4 keeps them.
  EXPECT_EQ(h.items.size(), 8);
  hash_alloc(h, 4);
  EXPECT_EQ(h.items.size(), 8);
  HashTable one;
  hash_alloc(one, 1);
  EXPECT_EQ(one.items.size(), 1);
  Capture c;
  EXPECT_THROW(hash_alloc(one, 0), run_stopped);
  // Drops any text left by the stop, so that the empty check below sees only what the seven
  // inserts write.
  c.out.str("");
  for (int64_t k = 1; k <= 7; ++k) hash_insert(h, 0, k, static_cast<int32_t>(10 * k));
  EXPECT_EQ(h.items.size(), 8);
  EXPECT_EQ(c.out.str(), "");
  // Seven entries fit in 8 slots without a resize; the eighth doubles the table, and every earlier
  // key must still be found afterwards.
  hash_insert(h, 0, 8, 80);
  EXPECT_EQ(h.items.size(), 16);
  EXPECT_NE(c.out.str().find("Resizing hash 8 16 0"), std::string::npos) << c.out.str();
  for (int64_t k = 1; k <= 8; ++k) {
    int32_t v = 0;
    EXPECT_TRUE(hash_lookup(h, 0, k, v));
    EXPECT_EQ(v, 10 * k);
  }
  // 16 slots double, 2 slots become 16.
  hash_resize(h);
  EXPECT_EQ(h.items.size(), 32);
  HashTable two;
  hash_alloc(two, 2);
  hash_resize(two);
  EXPECT_EQ(two.items.size(), 16);
}

TEST(Hash, ProbeSequenceAndCounters) {
  HashTable h;
  hash_alloc(h, 8);
  int32_t w = -1;
  hash_insert(h, 0, 3, 1, &w);
  EXPECT_EQ(w, 3);
  // 11 and 3 differ by the table size 8, so both start at slot 3 and collide.
  hash_insert(h, 0, 11, 2, &w);
  EXPECT_EQ(w, 0);  // probes 3, 3, 0
  const int64_t loops = h.nloops_find, calls = h.ncalls_find;
  int32_t idx = -1;
  EXPECT_TRUE(hash_find(h, 0, 11, idx));
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(h.nloops_find, loops + 1);
  EXPECT_EQ(h.ncalls_find, calls + 1);
  // Same key, other rank: a second item; a negative key goes by its low 32 bits.
  hash_insert(h, 1, 3, 5);
  hash_insert(h, 0, -5, 6);
  int32_t v = 0;
  EXPECT_TRUE(hash_lookup(h, 1, 3, v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(hash_lookup(h, 0, 3, v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(hash_lookup(h, 0, -5, v));
  EXPECT_EQ(v, 6);
  EXPECT_FALSE(hash_lookup(h, 2, 3, v));
  // The result takes the sign of the key, as the C++ remainder does: -13 % 8 is -5 and 13 % 8 is
  // 5.
  EXPECT_EQ(hash_index(h, 0, -13), -5);
  EXPECT_EQ(hash_index(h, 0, 13), 5);
  Capture c;
  // A duplicate insert, the removal of an absent item, and clearing or freeing an unallocated
  // table each stop the run.
  EXPECT_THROW(hash_insert(h, 0, 3, 9), run_stopped);
  EXPECT_THROW(hash_remove(h, 7, 3), run_stopped);
  HashTable none;
  EXPECT_THROW(hash_clear(none), run_stopped);
  EXPECT_THROW(hash_dealloc(none), run_stopped);
}

TEST(Hash, RemovalKeepsProbeChains) {
  HashTable h;
  hash_alloc(h, 8);
  hash_insert(h, 0, 3, 1);
  hash_insert(h, 0, 11, 2);  // its chain passes slot 3
  hash_remove(h, 0, 3);
  int32_t v = 0;
  // Emptying slot 3 must not end the search for 11, which starts there.
  EXPECT_TRUE(hash_lookup(h, 0, 11, v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(hash_lookup(h, 0, 3, v));
  EXPECT_EQ(h.nentries, 1);
}

// Random inserts and removals, the marker value among the keys and ranks, against a
// map: every remaining item is found with its value, every removed one is not, and
// the iterator visits exactly the remaining items.
TEST(Hash, AgreesWithMapUnderInsertAndRemove) {
  HashTable h;
  hash_alloc(h, 4);
  std::map<std::pair<int32_t, int64_t>, int32_t> ref;
  std::mt19937_64 gen(11);
  std::uniform_int_distribution<int64_t> key(-40, 40);
  std::uniform_int_distribution<int32_t> rank(0, 2);
  Capture c;
  for (int32_t step = 0; step < 4000; ++step) {
    int64_t k = key(gen);
    int32_t r = rank(gen);
    // Puts the marker in as an ordinary key, and below as a rank, to show that neither is mistaken
    // for an empty slot.
    if (k == 40) k = hash_free;
    if (r == 2 && step % 7 == 0) r = hash_free;
    const auto id = std::make_pair(r, k);
    if (ref.count(id)) {
      // An identity already present cannot be inserted again, so it is removed or, at every third
      // step, left alone.
      if (step % 3 != 0) {
        hash_remove(h, r, k);
        ref.erase(id);
      }
    } else {
      hash_insert(h, r, k, step);
      ref[id] = step;
    }
    if (step % 97 == 0) {
      for (const auto& [kk, vv] : ref) {
        int32_t v = -1;
        ASSERT_TRUE(hash_lookup(h, kk.first, kk.second, v));
        EXPECT_EQ(v, vv);
      }
    }
  }
  EXPECT_EQ(h.nentries, static_cast<int32_t>(ref.size()));
  int32_t idx = 0, r = 0, v = 0, m = 0;
  int64_t k = 0;
  size_t seen = 0;
  // `idx` is the iterator's cursor: it starts at 0 and ends at the slot count.
  while (hash_iterate(h, r, k, v, m, idx)) {
    ++seen;
    ASSERT_TRUE(ref.count({r, k}));
    EXPECT_EQ((ref[{r, k}]), v);
    EXPECT_EQ(m, 0);
  }
  EXPECT_EQ(seen, ref.size());
  EXPECT_EQ(idx, h.items.size());
  hash_clear(h);
  EXPECT_EQ(h.nentries, 0);
}
