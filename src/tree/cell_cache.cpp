// Cell cache queries on local cells.
#include "tree/cell_cache.hpp"

namespace quendar {

// Answers the tree walks' cell queries straight from the DomainTree arrays, without locking, and
// resets the cache marks held in CacheState.
void cache_tree_children(const DomainTree& t, int32_t a, int32_t& l, int32_t& r) {
  l = t.cell(a).left;
  r = t.cell(a).right;
}

void parcache_tree_children(const DomainTree& t, int32_t b0, int32_t& l0, int32_t& r0, bool,
                            bool& locked, bool*) {
  cache_tree_children(t, b0, l0, r0);
  locked = false;
}

void cache_tree_particle_list(const DomainTree& t, int32_t icell, Array<int32_t>* list) {
  if (!list || !list->allocated()) return;
  const TreeCell& c = t.cell(icell);
  // A cell with last < first is empty and gives 0; first = 5, last = 7 gives 3 ids.
  const int32_t n = c.last < c.first ? 0 : c.last - c.first + 1;
  (*list)(1) = n;
  for (int32_t k = 1; k <= n; ++k) (*list)(1 + k) = t.gbl_pid(c.first + k - 1);
}

void cache_init(CacheState& cs) {
  cs.cache_fmm_mark = 0;
  cs.cache_fmm_phase = 0;
}

}  // namespace quendar
