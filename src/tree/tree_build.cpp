// Global and local tree builds. With one process the global tree is the root alone,
// which is the domain leaf, and the whole tree comes from the local bisection.
#include "tree/tree_build.hpp"

#include <algorithm>
#include <vector>

#include "base/errors.hpp"
#include "tree/bisection.hpp"
#include "tree/containers.hpp"
#include "tree/median.hpp"
#include "tree/tree_storage.hpp"

namespace quendar {

namespace {

constexpr int32_t max_trace = 128;  // depth of the process-level tree

// Reads p[1] to p[n]. With n = 0 the box stays inverted, with xmin above xmax.
void bounding_box(const MiniParticle* p, int32_t n, TreeInfo& f) {
  for (int k = 0; k < 3; ++k) {
    f.xmin[k] = huge_dp;
    f.xmax[k] = -huge_dp;
  }
  for (int32_t i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) {
      f.xmin[k] = std::min(f.xmin[k], p[i].x[k]);
      f.xmax[k] = std::max(f.xmax[k], p[i].x[k]);
    }
}

// Longest extent of the box of p[first..last].
int32_t longest_axis(const MiniParticle* p, int32_t first, int32_t last) {
  // The pointer is moved so that particle `first` becomes p[1]. The comparison is strict, so a tie
  // keeps the lower axis: extents 4, 7, 7 give axis 2.
  TreeInfo f;
  bounding_box(p + first - 1, last - first + 1, f);
  int32_t sd = 1;
  for (int32_t k = 2; k <= 3; ++k)
    if (f.xmax[k - 1] - f.xmin[k - 1] > f.xmax[sd - 1] - f.xmin[sd - 1]) sd = k;
  return sd;
}

// Child of a domain cell: the parent's records cut at its split.
void domain_child(DomainTree& t, int32_t c, int32_t ch, bool left_side, double weight,
                  int32_t first, int32_t last) {
  const TreeInfo& pc = t.info(c);
  TreeInfo& f = t.info(ch);
  // The child starts as a copy of the parent and has one face moved to the split plane: a parent
  // from 0 to 10 cut at 4 gives 0 to 4 and 4 to 10. Split, links and id copied from the parent
  // must then be reset.
  f = pc;
  if (left_side) f.xmax[pc.splitdim - 1] = pc.midpoint;
  else f.xmin[pc.splitdim - 1] = pc.midpoint;
  f.weight = weight;
  // An axis of -1 marks a cell that has not been split; wrepartition_global_decomposition relies
  // on it to skip such cells.
  f.splitdim = -1;
  f.midpoint = 0.0;
  f.box_mu.n = -1;
  TreeCell& k = t.cell(ch);
  k = t.cell(c);
  k.first = first;
  k.last = last;
  k.left = k.right = -1;
  k.id = ch;
  k.trace = 0;
  k.depth = t.cell(c).depth + 1;
  k.renc = box_renc(f.xmin, f.xmax);
  if (left_side) t.cell(c).left = ch;
  else t.cell(c).right = ch;
}

}  // namespace

// Splits the heaviest cell first until there is one leaf per process. tree holds counts as ranges
// starting at 1, while xtree holds the matching positions in p. With tcpy the split planes and the
// shape come from that tree, and domain_leaf must already be set by the caller, as only the build
// without tcpy assigns it.
void wglobal_domain_decomposition(DomainTree& tree, DomainTree& xtree, MiniParticle* p,
                                  int32_t nglobal, int32_t nlocal, const DomainTree* tcpy,
                                  const TreeBuildSettings& s, int32_t& domain_leaf,
                                  Array<int32_t>* build_order) {
  PriorityQueue q;
  prioq_alloc(q, 16);
  tree.maxbinsize = s.nbucket;

  tree_init_cell(tree, 0);
  TreeCell& root = tree.cell(0);
  TreeInfo& rinfo = tree.info(0);
  if (!tcpy) {
    root.rank = s.lrank;
    root.id = 0;
    root.trace = 0;
    root.depth = 0;
    rinfo.box_mu.n = -1;
    rinfo.weight = huge_dp;
    bounding_box(p, nlocal, rinfo);
  } else {
    root = tcpy->cell(0);
    rinfo = tcpy->info(0);
  }
  root.first = 1;
  root.last = nglobal;
  root.left = root.right = -1;
  root.renc = box_renc(rinfo.xmin, rinfo.xmax);
  xtree.cell(0) = root;
  xtree.info(0) = rinfo;
  xtree.cell(0).first = 1;
  xtree.cell(0).last = nlocal;

  // The queue hands out cells by weight. With one process the loop below does not run and the root
  // remains the only leaf.
  prioq_insert(q, huge_dp, 0);
  int32_t nleaves = 1, iter = 0;
  const bool is_tdom = tree.which == 1 && build_order;
  while (q.qp > 0 && nleaves < s.nlproc) {
    const int32_t c = prioq_pop(q);
    if (is_tdom) (*build_order)(iter) = c;
    const int32_t xf = xtree.cell(c).first, xl = xtree.cell(c).last;
    TreeInfo& fc = tree.info(c);
    if (!tcpy) {
      fc.splitdim = longest_axis(p, xf, xl);
      int32_t nl = 0;
      // The median routine counts its particles from 0 and so gets p + xf, whereas wpartition
      // counts from 1 and gets p + xf - 1.
      wbinapprox_mpi(p + xf, xl - xf + 1, fc.splitdim, nl, fc.midpoint);
    } else {
      fc.splitdim = tcpy->info(c).splitdim;
      fc.midpoint = tcpy->info(c).midpoint;
    }
    xtree.info(c).splitdim = fc.splitdim;
    xtree.info(c).midpoint = fc.midpoint;
    int32_t nl, nr, nwl, nwr;
    float wl, wr;
    // Reorders this stretch of p so that the left particles come first. nl and nr give the
    // children's ranges, while nwl and nwr decide whether a child is made and may be split again.
    wpartition(p + xf - 1, xl - xf + 1, fc.splitdim, fc.midpoint, nl, nr, nwl, nwr, wl, wr);
    // One process holds every particle: the global counts are the local ones.
    bool mkleft = nwl > 0, mkright = nwr > 0;
    double wlq = wl, wrq = wr;
    if (tcpy) {
      const int32_t tl = tcpy->cell(c).left, tr = tcpy->cell(c).right;
      // The children must match those of the copied tree, even where this side holds no particles
      // now. A child outside its process-level cells gets weight 0.
      mkleft = tl >= 0;
      mkright = tr >= 0;
      wlq = tl >= 0 && tl < tcpy->ndomaincells ? tcpy->info(tl).weight : 0.0;
      wrq = tr >= 0 && tr < tcpy->ndomaincells ? tcpy->info(tr).weight : 0.0;
    }
    int32_t L = -1, R = -1;
    if (mkleft) {
      L = tree_new_cell(tree);
      domain_child(tree, c, L, true, wl, 1, nl);
    }
    if (mkright) {
      R = tree_new_cell(tree);
      domain_child(tree, c, R, false, wr, 1, nr);
    }
    // A split that yields only one child adds no leaf, so it does not count towards the number of
    // processes.
    if (mkleft && mkright) ++nleaves;
    // A cell is queued again only if it holds more than nbucket particles and its sibling has
    // weight.
    if (L >= 0 && nwl > s.nbucket && wrq != 0.0) prioq_insert(q, wlq, L);
    if (R >= 0 && nwr > s.nbucket && wlq != 0.0) prioq_insert(q, wrq, R);
    // xtree gets its children in the same order as tree, left before right, because the code uses
    // one cell number for both trees.
    if (L >= 0) {
      const int32_t xl2 = tree_new_cell(xtree);
      xtree.cell(xl2) = xtree.cell(c);
      xtree.info(xl2) = xtree.info(c);
      xtree.cell(xl2).id = xl2;
      xtree.cell(xl2).left = xtree.cell(xl2).right = -1;
      // The left child keeps the start of the parent's stretch and the right child its end. For 11
      // to 20 with nl = 6 and nr = 4 they get 11 to 16 and 17 to 20.
      xtree.cell(xl2).last = xf + nl - 1;
      xtree.info(xl2).xmax[fc.splitdim - 1] = fc.midpoint;
      xtree.cell(c).left = xl2;
    }
    if (R >= 0) {
      const int32_t xr2 = tree_new_cell(xtree);
      xtree.cell(xr2) = xtree.cell(c);
      xtree.info(xr2) = xtree.info(c);
      xtree.cell(xr2).id = xr2;
      xtree.cell(xr2).left = xtree.cell(xr2).right = -1;
      xtree.cell(xr2).first = xl - nr + 1;
      xtree.info(xr2).xmin[fc.splitdim - 1] = fc.midpoint;
      xtree.cell(c).right = xr2;
    }
    ++iter;
  }
  // The queue can run empty too early when the remaining cells are too small to split, for
  // instance with a large bucket.
  quendar_assert(nleaves == s.nlproc, "wglobal_domain_decomposition: #Leaves is not #processors!",
                 __FILE__, __LINE__);
  // All cells made so far belong to the process-level tree; cells of the local tree get numbers
  // from ndomaincells upwards.
  tree.ndomaincells = xtree.ndomaincells = tree.ncells;
  tree.ndomains = xtree.ndomains = nleaves;
  for (DomainTree* t : {&tree, &xtree})
    if (!t->domain_leaves.allocated() || t->domain_leaves.size() < nleaves)
      t->domain_leaves.allocate(Range(nleaves));

  if (!tcpy) {
    // Leaves receive ranks in order of cell number. Ranks start at 0 but domain_leaves at 1, and a
    // cell with a single child is not a leaf.
    int32_t k = 0;
    for (int32_t c = 0; c < tree.ndomaincells; ++c) {
      if (tree.cell(c).left >= 0 || tree.cell(c).right >= 0) continue;
      tree.cell(c).rank = xtree.cell(c).rank = k;
      tree.domain_leaves(k + 1) = xtree.domain_leaves(k + 1) = c;
      if (k == s.lrank) domain_leaf = c;
      ++k;
    }
    // Path from the root to the domain leaf: each cell on it points to the next.
    IStack st;
    stack_alloc(st, 4 * s.nlproc + 2);
    std::vector<int32_t> path(max_trace, 0);
    // Entries are pairs of cell and depth, pushed in that order and popped in reverse.
    stack_push_two(st, 0, 0);
    while (st.sp > 0) {
      int32_t depth = 0, c = 0;
      stack_pop_safe(st, depth);
      stack_pop_safe(st, c);
      quendar_assert(depth < max_trace, "wglobal_domain_decomposition: process tree too deep",
                     __FILE__, __LINE__);
      // Depth-first order means the entries before this depth are the ancestors of c, even though
      // deeper ones may be left from another branch.
      path[depth] = c;
      if (c == domain_leaf) {
        for (int32_t j = 0; j < depth; ++j) tree.cell(path[j]).trace = path[j + 1];
        break;
      }
      if (tree.cell(c).right >= 0) stack_push_two(st, tree.cell(c).right, depth + 1);
      if (tree.cell(c).left >= 0) stack_push_two(st, tree.cell(c).left, depth + 1);
    }
  } else {
    if (tcpy->domain_neighbor.allocated()) tree.domain_neighbor = tcpy->domain_neighbor;
    for (int32_t k = 1; k <= nleaves; ++k) {
      const int32_t c = tcpy->domain_leaves(k);
      tree.domain_leaves(k) = xtree.domain_leaves(k) = c;
      tree.cell(c).rank = xtree.cell(c).rank = tcpy->cell(c).rank;
    }
    for (int32_t c = 0; c < tree.ndomaincells; ++c) tree.cell(c).trace = tcpy->cell(c).trace;
  }
  quendar_assert(domain_leaf != -1, "Didn't set domain_leaf. May happen if bucket size is too large.",
                 __FILE__, __LINE__);
  if (is_tdom) {
    // The split cells are already listed in the order they were split; the unsplit ones are
    // appended by number. Every parent therefore precedes its children, which
    // wrepartition_global_decomposition depends on.
    int32_t n = iter;
    for (int32_t c = 0; c < tree.ndomaincells; ++c) {
      bool listed = false;
      for (int32_t k = 0; k < iter; ++k) listed = listed || (*build_order)(k) == c;
      if (!listed && n <= build_order->ubound()) (*build_order)(n) = tree.cell(c).id;
      if (!listed) ++n;
    }
    quendar_assert(n == tree.ndomaincells, "wglobal_domain_decomposition: build order incomplete",
                   __FILE__, __LINE__);
  }
}

// Builds the local tree below the domain leaf by parallel bisection, reordering p[1..nlocal]. If
// the cells run out, the storage grows and the whole build is repeated.
void par_wlocal_domain_decomposition(DomainTree& tree, MiniParticle* p, int32_t nlocal,
                                     const TreeBuildSettings& s, int32_t domain_leaf) {
  const int32_t d = domain_leaf;
  {
    TreeCell& k = tree.cell(d);
    // From here on the leaf's range refers to positions in the local array p.
    k.first = 1;
    k.last = nlocal;
    k.id = d;
    k.rank = s.lrank;
    k.trace = 0;
    k.renc = box_renc(tree.info(d).xmin, tree.info(d).xmax);
    tree.info(d).box_mu.n = -1;
  }
  // A leaf that fits in one bucket needs no cells below it.
  if (nlocal <= s.nbucket) return;

  // Kept to start again from the same order when the storage has to grow.
  const std::vector<MiniParticle> saved(p + 1, p + 1 + nlocal);
  const TreeCell saved_cell = tree.cell(d);
  const TreeInfo saved_info = tree.info(d);
  const int32_t nth = std::max(s.nthreads, 1);
  const int32_t maxdepth = task_depth(nth);
  for (;;) {
    const int64_t bound = tree.cell.ubound();
    for (int64_t c = d + 1; c <= bound; ++c) tree.cell(c).id = -1;
    // Each thread has its own counter, starting at the current cell count. Spacing them 16
    // integers, or 64 bytes, apart keeps threads from writing to the same cache line.
    std::vector<int32_t> ncells_thread(16 * static_cast<size_t>(nth), tree.ncells);
    BisectionBuild b;
    b.tree = &tree;
    b.p = p;
    b.nbucket = s.nbucket;
    b.dom_nagroua = s.dom_nagroua;
    b.atom_group_id = s.atom_group_id;
    b.lrank = s.lrank;
    b.ncells_thread = ncells_thread.data();
#pragma omp parallel num_threads(nth) default(none) shared(b, d, maxdepth)
#pragma omp single
#pragma omp taskgroup
    // One thread starts the recursion and the taskgroup waits for all its tasks, so the results in
    // b are complete when they are read below.
    level(b, d, 0, maxdepth);
    if (b.failed) quendar_assert(false, b.message, __FILE__, __LINE__);
    // The failed attempt has already reordered p and changed the leaf, so both are restored before
    // the retry. tree.ncells is set here only after success, so the new attempt counts from the
    // same start.
    if (b.need > bound) {
      tree_realloc(tree, b.need);
      std::copy(saved.begin(), saved.end(), p + 1);
      tree.cell(d) = saved_cell;
      tree.info(d) = saved_info;
      continue;
    }
    // The counters hold cell numbers, not amounts, so the largest is taken rather than the sum:
    // threads at 40, 56 and 48 give 56.
    int32_t top = tree.ncells;
    for (int32_t t = 0; t < nth; ++t) top = std::max(top, ncells_thread[16 * static_cast<size_t>(t)]);
    tree.ncells = top;
    return;
  }
}

// Sorts particles at new positions into the existing process tree, keeping its split planes, shape
// and ranks, and renews boxes and ranges. tx must hold only its root on entry, and order must be
// the list recorded by wglobal_domain_decomposition.
void wrepartition_global_decomposition(DomainTree& t, DomainTree& tx, MiniParticle* p,
                                       int32_t nglobal, int32_t nlocal, const TreeBuildSettings& s,
                                       const Array<int32_t>& order) {
  auto check = [](bool ok) {
    quendar_assert(ok, "wrepartition_global_decomposition: inconsistent process tree", __FILE__,
                   __LINE__);
  };
  check(tx.ncells == 1);
  // Unhook the old local trees from the domain leaves; resetting the cell count below then
  // releases their cells for the next local build.
  for (int32_t k = 1; k <= t.ndomains; ++k) {
    const int32_t c = t.domain_leaves(k);
    t.cell(c).left = t.cell(c).right = -1;
  }
  t.ncells = t.ndomaincells;
  t.ncachecells = 0;
  for (int32_t k = 1; k < t.ndomaincells; ++k) tree_new_cell(tx);
  // tx takes the old links, ranks and split planes first, because the cells of t are overwritten
  // from their parents further down.
  for (int32_t k = 0; k < t.ndomaincells; ++k) {
    const int32_t c = order(k);
    TreeCell& a = tx.cell(c);
    const TreeCell& b = t.cell(c);
    a.id = b.id;
    a.left = b.left;
    a.right = b.right;
    a.rank = b.rank;
    a.trace = b.trace;
    a.depth = b.depth;
    tx.info(c).midpoint = t.info(c).midpoint;
    tx.info(c).splitdim = t.info(c).splitdim;
    tx.info(c).weight = t.info(c).weight;
  }
  check(tx.ncells == t.ndomaincells);
  TreeCell& root = t.cell(0);
  root.id = 0;
  root.rank = s.lrank;
  root.first = 1;
  root.last = nglobal;
  root.depth = 0;
  // The root box is fitted to the new positions; the boxes below it follow by cutting it at the
  // old planes.
  bounding_box(p, nlocal, t.info(0));
  tx.cell(0) = t.cell(0);
  tx.info(0) = t.info(0);
  tx.cell(0).first = 1;
  tx.cell(0).last = nlocal;

  // A child copies its box from its parent and gets its range from the parent's partition, so each
  // parent must be handled before its children.
  for (int32_t k = 0; k < t.ndomaincells; ++k) {
    const int32_t c = order(k);
    const int32_t sd = tx.info(c).splitdim;
    const double mid = tx.info(c).midpoint;
    t.info(c).splitdim = sd;
    t.info(c).midpoint = mid;
    // A cell without a split axis keeps its particles in place and has no children.
    if (sd < 1) continue;
    const int32_t xf = tx.cell(c).first, xl = tx.cell(c).last;
    int32_t nl, nr, nwl, nwr;
    float wl, wr;
    // The old plane is applied to the moved particles, so nl and nr can differ from the last build
    // and one side may be empty.
    wpartition(p + xf - 1, xl - xf + 1, sd, mid, nl, nr, nwl, nwr, wl, wr);
    for (int side = 0; side < 2; ++side) {
      const int32_t ch = side == 0 ? tx.cell(c).left : tx.cell(c).right;
      if (ch == -1) continue;
      check(ch < t.ndomaincells && t.cell(ch).id == ch);
      TreeInfo& f = t.info(ch);
      // The copy also brings the parent's weight and split, so these are replaced; the child's own
      // split is filled in from tx when its turn comes.
      f = t.info(c);
      if (side == 0) f.xmax[sd - 1] = mid;
      else f.xmin[sd - 1] = mid;
      f.weight = tx.info(ch).weight;
      f.midpoint = 0.0;
      f.splitdim = -1;
      f.box_mu.n = -1;
      f.interactions = 0;
      TreeCell& k2 = t.cell(ch);
      // k2 is about to be overwritten with the parent's record, so trace, rank and depth are taken
      // from the copy saved in tx.
      const TreeCell from_x = tx.cell(ch);
      k2 = t.cell(c);
      k2.id = ch;
      k2.first = 1;
      k2.last = side == 0 ? nl : nr;
      // The links start empty and are set again as each child is handled, while the loop follows
      // the saved links in tx.
      k2.left = k2.right = -1;
      k2.renc = box_renc(f.xmin, f.xmax);
      k2.trace = from_x.trace;
      k2.rank = from_x.rank;
      k2.depth = from_x.depth;
      k2.nactive = -1;
      // t keeps only the count, as a range from 1, while tx records where the child's particles
      // lie in p for its own partition later.
      if (side == 0) {
        t.cell(c).left = ch;
        tx.cell(ch).first = xf;
        tx.cell(ch).last = xf + nl - 1;
      } else {
        t.cell(c).right = ch;
        tx.cell(ch).first = xl - nr + 1;
        tx.cell(ch).last = xl;
      }
    }
  }
}

}  // namespace quendar
