// Recursive weighted bisection of a tree cell into the local tree (heap numbering:
// the children of cell c are 2c + 1 and 2c + 2), the in-place partition about a split
// plane, subtree counts and the parallel integer sort of the domain unit.
#pragma once

#include <cstdint>
#include <string>

#include "state/tree_state.hpp"

namespace quendar {

// What one local build shares between its tasks. `p` is 1-based (p[k] for tree
// position k).
struct BisectionBuild {
  DomainTree* tree = nullptr;
  MiniParticle* p = nullptr;
  int32_t nbucket = 1;               // bucket size: weighted particles a leaf may hold
  int32_t dom_nagroua = 0;           // local polarizable sites (report of the site tree)
  const int32_t* atom_group_id = nullptr;  // 1-based group representative, or null
  int32_t lrank = 0;
  // Per thread: 1 + the highest cell index created (16 words apart).
  int32_t* ncells_thread = nullptr;
  // Highest heap index asked for beyond the storage (grown and built again).
  int32_t need = -1;
  // First failure of a task, raised after the parallel region.
  bool failed = false;
  std::string message;
};

// Partitions p[1..n] about `split` along axis d: x(d) <= split first.
void wpartition(MiniParticle* p, int32_t n, int32_t d, double split, int32_t& nleft, int32_t& nright,
                int32_t& nwleft, int32_t& nwright, float& wleft, float& wright);
void level(BisectionBuild& b, int32_t curcell, int32_t depth, int32_t maxdepth);
// nsub_cells of every cell below the domain leaf.
void count_subcells(DomainTree& t, int32_t domain_leaf);
// Sorts a[lo..hi] ascending (a 1-based), tasks down to maxdepth.
void qsort(int32_t* a, int32_t lo, int32_t hi, int32_t depth, int32_t maxdepth);
void sort3(double* a);
// Task depth limit for the thread count: ceil(log2 nthreads), 0 for one thread.
int32_t task_depth(int32_t nthreads);

}  // namespace quendar
