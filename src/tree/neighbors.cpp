// Tree searches. The nearest-particle walk prunes every cell whose box lies farther
// than the best squared distance found so far (Å²); the ghost walk fans out in tasks
// over the top levels of the particle tree.
#include "tree/neighbors.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"
#include "tree/bisection.hpp"
#include "tree/cell_cache.hpp"
#include "tree/containers.hpp"

namespace quendar {

namespace {

// One stack per thread, allocated once and kept between searches.
thread_local IStack search_stack;

}  // namespace

// Depth-first walk from the root with an explicit stack. A cell is skipped, opened by pushing its
// children, or scanned particle by particle; r20 only shrinks, so later cells are pruned more
// sharply.
void find_nearest(const double* x0, double, const DomainTree& t, const Array<double>& x,
                  const Array<int32_t>& matom, int32_t nnbrdirect, const ListState& ls,
                  int32_t& id0, double& r20) {
  id0 = 0;
  r20 = huge_dp;
  const int32_t c_img = ls.nbsym;
  // Moving the point back by the central image's shift lets it be compared directly with the
  // stored boxes and coordinates.
  const double xr[3] = {x0[0] - ls.dsymp(c_img), x0[1] - ls.dsymp(c_img + 1),
                        x0[2] - ls.dsymp(c_img + 2)};
  const double* px = x.base();
  const int32_t* ma = matom.base();
  const int32_t lrank = parallel.lrank;
  IStack& s = search_stack;
  stack_alloc(s, 128);
  stack_push(s, 0);
  while (s.sp > 0) {
    int32_t c = 0;
    stack_pop_safe(s, c);
    // Absent children are pushed as -1 and dropped here.
    if (c == -1) continue;
    const TreeCell& k = t.cell(c);
    const TreeInfo& f = t.info(c);
    // Squared distance from the point to the cell box.
    double box2 = 0.0;
    // Per axis, the distance to the box centre minus the half width is positive only outside the
    // box. For a box from 2 to 6 and a point at 9 this is 5 - 2 = 3, which adds 9.
    for (int d = 0; d < 3; ++d) {
      const double mid = 0.5 * (f.xmin[d] + f.xmax[d]);
      const double e = std::abs(mid - xr[d]) - std::abs(mid - f.xmax[d]);
      if (e > 0.0) box2 += e * e;
    }
    // The bound is loosened by group_reach before pruning: a distance of 3 with a reach of 1
    // leaves 4 instead of 9, and a box nearer than the reach counts as distance zero.
    if (t.group_reach > 0.0) {
      const double gap = std::sqrt(box2) - t.group_reach;
      box2 = gap > 0.0 ? gap * gap : 0.0;
    }
    if (box2 > r20) continue;
    // Cells of the process-level tree above a domain leaf are opened however few particles they
    // hold.
    const bool inner_domain = c < t.ndomaincells && c != t.domain_leaves(k.rank + 1);
    const int32_t n = k.last - k.first + 1;
    const bool open = inner_domain || (n > nnbrdirect && (k.left != -1 || k.right != -1));
    if (open) {
      int32_t l = -1, r = -1;
      cache_tree_children(t, c, l, r);
      stack_push(s, l);
      stack_push(s, r);
      continue;
    }
    // Cell ranges start at 1 within their own process. For another process the offset moves them
    // to where its ids lie in gbl_pid: with offset 101, position 1 becomes entry 101.
    int32_t off = 0;
    if (k.rank != lrank) {
      cache_tree_particle_list(t, c, nullptr);
      off = t.rmt_pid_offset(k.rank) - 1;
    }
    for (int32_t i = k.first + off; i <= k.last + off; ++i) {
      const int32_t j = t.gbl_pid(i);
      if (ma[j] == 1) continue;
      const double dx = px[3 * j - 2] - xr[0], dy = px[3 * j - 1] - xr[1], dz = px[3 * j] - xr[2];
      const double r2 = dx * dx + dy * dy + dz * dz;
      // A particle exactly at the point is skipped. An equal distance replaces the earlier find,
      // so of tied particles the last one scanned is returned.
      if (r2 > 0.0 && r2 <= r20) {
        r20 = r2;
        id0 = j;
      }
    }
  }
}

namespace {

// State shared by all tasks of one ghost search. Only nghosts changes during the walk, and only
// through atomic captures.
struct GhostSearch {
  DomainTree* t;
  int32_t domain_leaf;
  int32_t nbsym;
  int32_t nnbrdirect;
  const double* x;  // 1-based coordinates
  int32_t nghosts;
};

// Tells whether a cell is worth visiting. The own leaf is excluded in the central image only, so
// periodic copies of own particles can still become ghosts. Boxes that merely touch do not
// overlap.
bool cell_ok(const GhostSearch& g, int32_t irep, int32_t c, const double* lo, const double* hi) {
  if (c == -1) return false;
  if (c == g.domain_leaf && irep == g.nbsym) return false;
  const TreeInfo& f = g.t->info(c);
  for (int d = 0; d < 3; ++d)
    if (!(f.xmin[d] < hi[d] && lo[d] < f.xmax[d])) return false;
  return true;
}

// Walks down from cell c and adds its particles inside the box lo..hi as ghosts of image irep.
// Above the domain leaves it only descends; from a leaf downwards it can also take a cell whole or
// scan it.
void parfind0(GhostSearch& g, int32_t irep, int32_t c, const double* lo, const double* hi,
              int32_t depth, int32_t maxdepth) {
  DomainTree& t = *g.t;
  const TreeCell& k = t.cell(c);
  const int32_t p = k.rank;
  if (c == t.domain_leaves(p + 1) || c >= t.ndomaincells) {
#pragma omp atomic write
    // Several tasks may reach the same process at once, hence the atomic write. The mark is set on
    // reaching the cell, even if no particle then passes the box test.
    t.domain_neighbor(p + 1) = 1;
    const int32_t n = k.last - k.first + 1;
    const int32_t i0 = k.first - 1 + t.rmt_pid_offset(p);
    if (p != parallel.lrank) parcache_tree_particle_cell(t, p, c);
    const TreeInfo& f = t.info(c);
    bool inside = true;
    for (int d = 0; d < 3; ++d) inside = inside && lo[d] <= f.xmin[d] && f.xmax[d] <= hi[d];
    // A cell wholly inside needs no test per particle. The capture reserves n slots in one step,
    // so tasks fill separate ranges without a lock: with 40 ghosts and n = 5 this task writes 41
    // to 45.
    if (inside) {
      int32_t s;
#pragma omp atomic capture
      {
        s = g.nghosts;
        g.nghosts += n;
      }
      for (int32_t m = 1; m <= n; ++m) {
        t.ghosts(1, s + m) = t.gbl_pid(i0 + m - 1);
        t.ghosts(2, s + m) = irep;
      }
      return;
    }
    if (n <= g.nnbrdirect || (k.left == -1 && k.right == -1)) {
      auto in_box = [&](int32_t j) {
        for (int d = 0; d < 3; ++d) {
          const double v = g.x[3 * j - 2 + d];
          if (!(lo[d] < v && v < hi[d])) return false;
        }
        return true;
      };
      // Counting first lets the task reserve exactly as many slots as the second pass fills, so
      // the list has no gaps.
      int32_t cnt = 0;
      for (int32_t i = i0; i < i0 + n; ++i) cnt += in_box(t.gbl_pid(i)) ? 1 : 0;
      int32_t s;
#pragma omp atomic capture
      {
        s = g.nghosts;
        g.nghosts += cnt;
      }
      for (int32_t i = i0; i < i0 + n; ++i) {
        const int32_t j = t.gbl_pid(i);
        if (!in_box(j)) continue;
        ++s;
        t.ghosts(1, s) = j;
        t.ghosts(2, s) = irep;
      }
      return;
    }
  }
  int32_t l = -1, r = -1;
  bool locked = false;
  parcache_tree_children(t, c, l, r, false, locked);
  const bool lok = cell_ok(g, irep, l, lo, hi), rok = cell_ok(g, irep, r, lo, hi);
  if (lok && rok && depth < maxdepth) {
    // The left child's task gets its own copy of the bounds, because the arrays behind lo and hi
    // belong to a caller that may have returned before the task runs.
    double blo[3] = {lo[0], lo[1], lo[2]}, bhi[3] = {hi[0], hi[1], hi[2]};
#pragma omp task default(none) firstprivate(irep, l, depth, maxdepth, blo, bhi) shared(g)
    parfind0(g, irep, l, blo, bhi, depth + 1, maxdepth);
    parfind0(g, irep, r, lo, hi, depth + 1, maxdepth);
  } else {
    if (lok) parfind0(g, irep, l, lo, hi, depth + 1, maxdepth);
    if (rok) parfind0(g, irep, r, lo, hi, depth + 1, maxdepth);
  }
}

void parfind(GhostSearch& g, const ListState& ls, double rmax, int32_t irep, int32_t maxdepth) {
  const TreeInfo& b = g.t->info(g.domain_leaf);
  double lo[3], hi[3];
  // The search box is shifted instead of the tree. A domain from 0 to 10 with rmax 3 and an image
  // shift of 20 searches from -23 to -7.
  for (int d = 0; d < 3; ++d) {
    const double tr = ls.dsymp(irep + d);
    lo[d] = b.xmin[d] - rmax - tr;
    hi[d] = b.xmax[d] + rmax - tr;
  }
  if (cell_ok(g, irep, 0, lo, hi)) parfind0(g, irep, 0, lo, hi, 0, maxdepth);
}

}  // namespace

void find_ghost_neighbors(DomainTree& t, int32_t domain_leaf, const StructureState& st,
                          const ListState& ls, const Array<double>& x, double rmax,
                          int32_t nnbrdirect) {
  // Starting from the stored count makes the new ghosts follow those already listed.
  GhostSearch g{&t, domain_leaf, ls.nbsym, nnbrdirect, x.base(), t.ghosts(1, 0)};
  cache_register(x);
  cache_open();
  const int32_t nth = team();
  const int32_t maxdepth = task_depth(nth);
  const bool periodic = st.cbox || st.cboxs;
  const int32_t nimag = st.nimag;
  // One thread drives the search (thread 1 when there are several: thread 0 would
  // serve the requests of other processes); the others run its tasks.
  const int32_t driver = nth > 1 ? 1 : 0;
#pragma omp parallel num_threads(nth) default(none) shared(g, ls, rmax, periodic, nimag, maxdepth, driver)
  {
    if (omp_get_thread_num() == 0) parcache_service_remote_requests();
    if (omp_get_thread_num() == driver) {
      if (!periodic) {
#pragma omp taskgroup
        parfind(g, ls, rmax, g.nbsym, maxdepth);
      } else {
        // irep is the 1-based index of an image's first shift component: 1, 4, 7 for three images.
        // The taskgroup finishes one image before the next starts.
        for (int32_t irep = 1; irep <= 3 * nimag - 2; irep += 3) {
#pragma omp taskgroup
          parfind(g, ls, rmax, irep, maxdepth);
        }
      }
      // Closed only after the last taskgroup, when no search task can still ask for remote cells.
      parcache_close();
    }
  }
  cache_close_fast();
  cache_unregister(x);
  t.ghosts(1, 0) = g.nghosts;
  // Periodic copies of the own domain may have set this mark, but a process is not its own
  // neighbour.
  t.domain_neighbor(parallel.lrank + 1) = 0;
}

}  // namespace quendar
