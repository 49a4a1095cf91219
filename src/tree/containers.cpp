// Growable integer stack, binary max-heap priority queue and open-addressing hash
// table of the tree code.
#include "tree/containers.hpp"

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/message_unit.hpp"
#include "base/perf_report.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

// Replaces a 1-based array by one of twice its length, contents kept in place.
// A length of 0 grows to 1, so that a push never writes past the storage.
template <class T>
void grow_twice(Array<T>& a) {
  const int64_t n = a.size();
  Array<T> b(Range(n > 0 ? 2 * n : 1));
  for (int64_t i = 1; i <= n; ++i) b(i) = a(i);
  a = std::move(b);
}

}  // namespace

void stack_alloc(IStack& s, int32_t len) {
  if (!s.s.allocated() || s.s.size() < len) s.s.allocate(Range(len));
  s.sp = 0;
}

void stack_push(IStack& s, int32_t v) {
  ++s.sp;
  if (s.sp > s.s.size()) grow_twice(s.s);
  s.s(s.sp) = v;
}

void stack_push_two(IStack& s, int32_t v1, int32_t v2) {
  s.sp += 2;
  while (s.sp > s.s.size()) grow_twice(s.s);
  s.s(s.sp - 1) = v1;
  s.s(s.sp) = v2;
}

void stack_pop_safe(IStack& s, int32_t& val) {
  val = s.s(s.sp);
  --s.sp;
}

void stack_dealloc(IStack& s) {
  s.s.deallocate();
  s.sp = 0;
}

void stack_print(const IStack& s, int32_t out) {
  // "Stack len=<sp> " then " <value>" per entry, bottom first, on one line.
  auto num = [](int32_t v) {
    std::string t = io::fmt("(i0)", v);
    t.pop_back();
    return t;
  };
  std::string line = "Stack len=" + num(s.sp) + " ";
  for (int32_t i = 1; i <= s.sp; ++i) line += " " + num(s.s(i));
  io::write_unit(out, line + "\n");
}

void prioq_alloc(PriorityQueue& q, int32_t len) {
  if (!q.q.allocated() || q.q.size() < len) q.q.allocate(Range(len));
  q.qp = 0;
}

void prioq_insert_helper(PriorityQueue& q, double p, int32_t v, int32_t& pos) {
  ++q.qp;
  if (q.qp > q.q.size()) grow_twice(q.q);
  PriorityQueueItem* h = q.q.base();
  int32_t i = q.qp;
  // A new item equal to its parent stays below it.
  while (i > 1 && h[i / 2].p < p) {
    h[i] = h[i / 2];
    i /= 2;
  }
  h[i].v = v;
  h[i].p = p;
  pos = i;
}

void prioq_insert(PriorityQueue& q, double p, int32_t v) {
  int32_t pos = 0;
  prioq_insert_helper(q, p, v, pos);
}

void prioq_insert2(PriorityQueue& q, double p, int32_t v, int32_t v2) {
  int32_t pos = 0;
  prioq_insert_helper(q, p, v, pos);
  q.q(pos).v2 = v2;
}

namespace {

// Removes the top item and returns it; the last item sinks from the top, past
// children of equal priority (the right one of two equal children wins).
PriorityQueueItem pop_top(PriorityQueue& q) {
  PriorityQueueItem* h = q.q.base();
  const PriorityQueueItem top = h[1];
  const PriorityQueueItem last = h[q.qp];
  --q.qp;
  h[1] = last;
  if (q.qp < 2) return top;
  int32_t i = 1, c = 2;
  for (;;) {
    if (c < q.qp && h[c].p <= h[c + 1].p) ++c;
    if (h[c].p < last.p) break;
    h[i] = h[c];
    i = c;
    c = 2 * i;
    if (c > q.qp) break;
  }
  h[i] = last;
  return top;
}

}  // namespace

void prioq_pop_keyval(PriorityQueue& q, double& key, int32_t& val) {
  const PriorityQueueItem t = pop_top(q);
  key = t.p;
  val = t.v;
}

int32_t prioq_pop(PriorityQueue& q) { return pop_top(q).v; }

void prioq_pop2(PriorityQueue& q, int32_t& v, int32_t& v2) {
  const PriorityQueueItem t = pop_top(q);
  v = t.v;
  v2 = t.v2;
}

void prioq_clear(PriorityQueue& q) { q.qp = 0; }

void prioq_dealloc(PriorityQueue& q) {
  q.q.deallocate();
  q.qp = 0;
}

// Hash table. Slot i of the home position is the key's low 32 bits masked; the probe
// sequence j -> 5j + 1 + perturb (32-bit wrap-around), perturb divided by 32 at each
// step, visits every slot once perturb has reached 0. A removed item leaves a
// released slot that searches pass over and insertions reuse; released slots count
// against the free room, so a never-used slot always remains and every search ends.

namespace {

void free_all(HashTable& h) {
  for (auto& it : h.items) it = HashItem{};
  h.nentries = 0;
  h.nremoved = 0;
}

// Search: true with the item's slot when found; otherwise false with the slot where
// the item goes (the first released slot passed, else the free slot that ended it).
bool search(HashTable& h, int32_t rank, int64_t key, int32_t& idx) {
  ++h.ncalls_find;
  const int64_t n = h.items.size();
  const uint32_t mask = static_cast<uint32_t>(n - 1);
  const HashItem* s = h.items.data();
  int32_t reuse = -1;
  uint32_t j = static_cast<uint32_t>(static_cast<uint64_t>(key)) & mask;
  uint32_t i = j;
  int64_t perturb = key;
  for (bool first = true;; first = false) {
    if (!first) {
      j = 5u * j + 1u + static_cast<uint32_t>(static_cast<uint64_t>(perturb));
      i = j & mask;
    }
    const HashItem& it = s[i];
    if (it.used == 1 && it.key == key && it.rank == rank) {
      idx = static_cast<int32_t>(i);
      return true;
    }
    if (it.used == 0) {
      idx = reuse >= 0 ? reuse : static_cast<int32_t>(i);
      return false;
    }
    if (it.used == 2 && reuse < 0) reuse = static_cast<int32_t>(i);
    if (!first) {
      perturb /= 32;
      ++h.nloops_find;
    }
  }
}

void store(HashTable& h, int32_t slot, int32_t rank, int64_t key, int32_t val) {
  HashItem& it = h.items(slot);
  if (it.used == 2) --h.nremoved;
  it.key = key;
  it.rank = rank;
  it.value = val;
  it.mark = 0;
  it.used = 1;
  ++h.nentries;
}

}  // namespace

void hash_alloc(HashTable& h, int32_t nbuckets) {
  quendar_assert(nbuckets >= 1, "hash_alloc: Number of buckets must be > 0.", __FILE__, __LINE__);
  int64_t n = 1;
  if (nbuckets >= 2)
    while (n < nbuckets) n *= 2;
  if (!h.items.allocated() || h.items.size() < n) h.items.allocate(Range(0, n - 1));
  free_all(h);
  h.nloops_find = 0;
  h.ncalls_find = 0;
}

bool hash_find(HashTable& h, int32_t rank, int64_t key, int32_t& idx_out) {
  return search(h, rank, key, idx_out);
}

bool hash_lookup(HashTable& h, int32_t rank, int64_t key, int32_t& val, int32_t* w) {
  int32_t idx = 0;
  const bool found = search(h, rank, key, idx);
  if (found) val = h.items(idx).value;
  if (w) *w = idx;
  return found;
}

void hash_insert(HashTable& h, int32_t rank, int64_t key, int32_t val, int32_t* w) {
  if (h.nentries + h.nremoved + 1 >= h.items.size()) hash_resize(h);
  int32_t idx = 0;
  if (search(h, rank, key, idx)) {
    io::put(message_unit(), "(1x,a,3(1x,i0))", "[hash_insert]", rank, key, idx);
    quendar_assert(false, "", __FILE__, __LINE__);
  }
  store(h, idx, rank, key, val);
  if (w) *w = idx;
}

void hash_insert_unsafe(HashTable& h, int32_t rank, int64_t key, int32_t val, int32_t& idx) {
  if (h.nentries + h.nremoved + 1 >= h.items.size()) {
    hash_insert(h, rank, key, val, &idx);
    return;
  }
  store(h, idx, rank, key, val);
}

void hash_resize(HashTable& h) {
  const int64_t n_old = h.items.size();
  int64_t n_new = 16;
  while (n_new < 2 * n_old) n_new *= 2;
  Array<HashItem> old = std::move(h.items);
  h.items = Array<HashItem>(Range(0, n_new - 1));
  free_all(h);
  io::put(message_unit(), "(1x,a,1x,a,3(1x,i0))", "[hash_resize]", "Resizing hash", n_old, n_new,
          h.nentries);
  for (int64_t i = 0; i < n_old; ++i) {
    const HashItem& it = old(i);
    if (it.used != 1) continue;
    int32_t w = 0;
    hash_insert(h, it.rank, it.key, it.value, &w);
    h.items(w).mark = it.mark;
  }
}

void hash_remove(HashTable& h, int32_t rank, int64_t key) {
  int32_t idx = 0;
  if (!search(h, rank, key, idx)) {
    io::put(message_unit(), "(1x,a,1x,a,2(1x,i0))", "[hash_remove]", "Item is:", rank, key);
    quendar_assert(false, "item not in hash", __FILE__, __LINE__);
  }
  HashItem& it = h.items(idx);
  it = HashItem{};
  it.used = 2;
  --h.nentries;
  ++h.nremoved;
}

bool hash_iterate(const HashTable& h, int32_t& rank, int64_t& key, int32_t& val, int32_t& mark,
                  int32_t& idx) {
  const int32_t n = static_cast<int32_t>(h.items.size());
  for (int32_t s = idx; s < n; ++s) {
    const HashItem& it = h.items(s);
    if (it.used != 1) continue;
    rank = it.rank;
    key = it.key;
    val = it.value;
    mark = it.mark;
    idx = s + 1;
    return true;
  }
  idx = n;
  return false;
}

int32_t hash_index(const HashTable& h, int32_t, int32_t key) {
  return key % static_cast<int32_t>(h.items.size());
}

void hash_clear(HashTable& h) {
  quendar_assert(h.items.allocated(), "hash_clear: Hash is not allocated.", __FILE__, __LINE__);
  free_all(h);
}

void hash_dealloc(HashTable& h) {
  quendar_assert(h.items.allocated(), "hash_dealloc: Hash is not allocated.", __FILE__, __LINE__);
  h.items.deallocate();
  h.nentries = h.nremoved = 0;
}

void hash_print(const HashTable& h) {
  istats(2, {"ncalls", "nloops"},
         {static_cast<int32_t>(h.ncalls_find), static_cast<int32_t>(h.nloops_find)},
         "-- HASH STATS --");
}

}  // namespace quendar
