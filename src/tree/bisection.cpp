// Recursive weighted bisection. A cell holding more weighted particles than the
// bucket size is split along its longest extent at the approximate weighted median;
// a smaller cell is split once at its middle only when elongated (longest extent at
// least 5 times the shortest). Children are made at fixed heap indices, so tasks
// create cells without a lock; the result does not depend on the thread count.
#include "tree/bisection.hpp"

#include <omp.h>

#include <algorithm>
#include <utility>

#include "base/message_unit.hpp"
#include "base/parallel.hpp"
#include "base/utilities.hpp"
#include "io/format.hpp"
#include "tree/median.hpp"
#include "tree/tree_storage.hpp"

namespace quendar {

// Splits a cell's slice of the particle array in place and records the result in the tree. For
// each cell, level() chooses a plane, wpartition() reorders the records around it, and
// make_child() gives each side its index range and its part of the box before level() descends.
// count_subcells() then needs the finished links, since it sums from the leaves up. The recursions
// here and in qsort() spawn tasks only while depth is below maxdepth and run serially beyond it.
// Failures and missing storage are left in BisectionBuild for the caller.
int32_t task_depth(int32_t nthreads) {
  int32_t next = 1, ex = 0;
  next_power2(2, nthreads, next, ex);
  return ex;
}

// Records are counted from 1, and a coordinate equal to split goes left. Two indices close in from
// the ends and swap misplaced pairs: x = 1, 5, 2, 7 with split 3 swaps 5 and 2, so nleft = 2. The
// order within a side is not kept.
void wpartition(MiniParticle* p, int32_t n, int32_t d, double split, int32_t& nleft, int32_t& nright,
                int32_t& nwleft, int32_t& nwright, float& wleft, float& wright) {
  nleft = nright = nwleft = nwright = 0;
  wleft = wright = 0.0f;
  if (n <= 0) return;
  const int k = d - 1;
  int32_t il = 1;
  while (il <= n && p[il].x[k] <= split) ++il;
  if (il > n) {
    nleft = n;
  } else {
    int32_t ir = n;
    while (ir >= 1 && p[ir].x[k] > split) --ir;
    while (il < ir) {
      std::swap(p[il], p[ir]);
      while (il <= n && p[il].x[k] <= split) ++il;
      while (ir >= 1 && p[ir].x[k] > split) --ir;
    }
    nleft = il - 1;
  }
  nright = n - nleft;
  // Weightless records are moved with the others but left out of nwleft and nwright, so a side can
  // hold records and still count as empty.
  for (int32_t i = 1; i <= nleft; ++i)
    if (p[i].w != 0.0f) {
      ++nwleft;
      wleft += p[i].w;
    }
  for (int32_t i = nleft + 1; i <= n; ++i)
    if (p[i].w != 0.0f) {
      ++nwright;
      wright += p[i].w;
    }
}

namespace {

// Tasks can fail at the same time; the critical section keeps the first message and lets one
// thread at a time write the string.
void fail(BisectionBuild& b, const std::string& msg) {
#pragma omp critical(tree_build_failure)
  if (!b.failed) {
    b.failed = true;
    b.message = msg;
  }
}

template <class... A>
void trace(const char* fmt, const A&... a) {
#pragma omp critical(tree_build_trace)
  io::put(message_unit(), fmt, a...);
}

// Makes child `ch` of cell c: the parent's records, cut at the split on one side.
void make_child(BisectionBuild& b, int32_t c, int32_t ch, bool left_side, int32_t first,
                int32_t last, float w) {
  DomainTree& t = *b.tree;
  // This slot holds the highest index used plus one, not a number of cells: child 6 gives 7. Slots
  // lie 16 integers (64 bytes) apart, which keeps threads from writing to the same cache line.
  int32_t* mine = b.ncells_thread + 16 * omp_get_thread_num();
  *mine = std::max(*mine, ch + 1);
  tree_init_cell(t, ch);
  TreeInfo& f = t.info(ch);
  // The copy brings splitdim and midpoint from the parent, so level() must have set both before
  // this call.
  f = t.info(c);
  const int k = f.splitdim - 1;
  if (left_side) f.xmax[k] = f.midpoint;
  else f.xmin[k] = f.midpoint;
  f.weight = w;
  f.box_mu.n = -1;
  TreeCell& cc = t.cell(ch);
  cc = t.cell(c);
  cc.first = first;
  cc.last = last;
  // The copied links belong to the parent, and for the right child may already name its left
  // sibling, so they are cleared.
  cc.left = cc.right = -1;
  cc.id = ch;
  cc.renc = box_renc(f.xmin, f.xmax);
  cc.trace = 0;
  cc.depth = t.cell(c).depth + 1;
  if (left_side) t.cell(c).left = ch;
  else t.cell(c).right = ch;
}

}  // namespace

void level(BisectionBuild& b, int32_t c, int32_t depth, int32_t maxdepth) {
  bool stop = false;
#pragma omp atomic read
  stop = b.failed;
  if (stop) return;
  DomainTree& t = *b.tree;
  const int32_t first = t.cell(c).first, last = t.cell(c).last;
  MiniParticle* p = b.p;

  double xmin[3] = {huge_dp, huge_dp, huge_dp}, xmax[3] = {-huge_dp, -huge_dp, -huge_dp};
  double mid3[3] = {0.0, 0.0, 0.0};
  int32_t n = 0, nshrink = 0;
  for (int32_t i = first; i <= last; ++i) {
    // Box and count cover weighted particles only, although the partition below moves the whole
    // range.
    if (p[i].w == 0.0f) continue;
    for (int k = 0; k < 3; ++k) {
      xmin[k] = std::min(xmin[k], p[i].x[k]);
      xmax[k] = std::max(xmax[k], p[i].x[k]);
    }
    ++n;
    const int32_t id = p[i].id;
    // With group ids, only the particle whose id equals its group id adds to the mean; without
    // them every weighted particle does.
    if (!b.atom_group_id || b.atom_group_id[id] == id) {
      for (int k = 0; k < 3; ++k) mid3[k] += p[i].x[k];
      ++nshrink;
    }
  }
  // No weighted particle: nothing to split (and no box to split it in).
  if (n == 0) return;
  const double shp[3] = {xmax[0] - xmin[0], xmax[1] - xmin[1], xmax[2] - xmin[2]};
  int32_t sd = 1;
  if (shp[1] > shp[sd - 1]) sd = 2;
  if (shp[2] > shp[sd - 1]) sd = 3;
  // Coinciding particles cannot be separated by a plane, so the cell stays a leaf even above the
  // bucket size.
  if (shp[0] == 0.0 && shp[1] == 0.0 && shp[2] == 0.0) return;

  double midpoint;
  if (n > b.nbucket) {
    int32_t nl = 0;
    wbinapprox(p + first, last - first + 1, sd, nl, midpoint);
  } else {
    const double smallest = std::min({shp[0], shp[1], shp[2]});
    // Extents 10, 4, 2 are split since 10 >= 5 * 2, while 10, 4, 3 are not. A flat cell has a
    // smallest extent of 0 and is split whatever its length.
    if (shp[sd - 1] < 5.0 * smallest) return;
    midpoint = (xmin[sd - 1] + xmax[sd - 1]) * 0.5;
  }
  TreeInfo& fc = t.info(c);
  fc.splitdim = sd;
  fc.midpoint = midpoint;
  int32_t nleft, nright, nwleft, nwright;
  float wleft, wright;
  // wpartition() counts from 1, so its pointer starts one record before the slice, whereas
  // wbinapprox() above gets the address of the first record.
  MiniParticle* pc = p + first - 1;
  const int32_t nc = last - first + 1;
  wpartition(pc, nc, sd, midpoint, nleft, nright, nwleft, nwright, wleft, wright);

  if (nwleft == 0 || nwright == 0) {
    // The median put every weighted particle on one side: split at the mean of the
    // group representatives instead.
    if (nshrink == 0) {
      fail(b, "nshrink is zero, which leads to NaN. Aborting.");
      return;
    }
    midpoint = mid3[sd - 1] / nshrink;
    fc.midpoint = midpoint;
    wpartition(pc, nc, sd, midpoint, nleft, nright, nwleft, nwright, wleft, wright);
    if (nwright == 0 && nwleft != 0) {
      trace("(1x,a,1x,a,2(1x,i0),1x,es14.6,2(1x,i0),6(1x,es14.6))", "[level]", "right cell empty!", nleft,
            nright, midpoint, nwleft, nwright, xmin[0], xmin[1], xmin[2], xmax[0], xmax[1], xmax[2]);
      // The cell stays a leaf, but its box can be cut because no weighted particle lies beyond the
      // midpoint. renc is computed from the box and must follow it.
      fc.xmax[sd - 1] = midpoint;
      t.cell(c).renc = box_renc(fc.xmin, fc.xmax);
      return;
    }
    if (nwleft == 0) {
      if (nwright == 0) {
        fail(b, "both cells empty?");
        return;
      }
      trace("(1x,a,1x,a,2(1x,i0))", "[level]", "left cell empty!", nleft, nright);
      fc.xmin[sd - 1] = midpoint;
      t.cell(c).renc = box_renc(fc.xmin, fc.xmax);
      return;
    }
  }

  // Heap numbering: cell 3 has children 7 and 8, so no two parents share a child index.
  const int32_t lc = 2 * c + 1, rc = 2 * c + 2;
  const int32_t need = nwright > 0 ? rc : lc;
  // This does not set failed, so other branches go on and need ends as the largest index they
  // asked for.
  if (need > t.cell.ubound()) {
    // Deeper than the storage: recorded, the caller grows the tree and builds again.
#pragma omp critical(tree_build_failure)
    b.need = std::max(b.need, need);
    return;
  }
  // The two ranges tile the parent's: records 11..20 with nleft = 4 give 11..14 and 15..20.
  if (nwleft > 0) make_child(b, c, lc, true, first, first + nleft - 1, wleft);
  if (nwright > 0) make_child(b, c, rc, false, last - nright + 1, last, wright);
  if (t.which == 3) {
    for (int32_t ch : {lc, rc}) {
      if ((ch == lc && nwleft == 0) || (ch == rc && nwright == 0)) continue;
      const int32_t m = t.cell(ch).last - t.cell(ch).first + 1;
      if (m > b.dom_nagroua) trace("(1x,a,1x,a,3(1x,i0))", "[level]", "cell larger than the sites", b.lrank, ch, m);
    }
  }

  // Only children above the bucket size are entered, so the elongation test above applies just to
  // a cell passed in from outside this recursion.
  const bool go_left = nwleft > b.nbucket && wright != 0.0f;
  const bool go_right = nwright > b.nbucket && wleft != 0.0f;
  // The halves work on disjoint records and cells. There is no taskwait, so the left subtree may
  // be unfinished on return; the caller has to wait for the tasks before reading the tree.
  if (go_left && go_right && depth < maxdepth) {
#pragma omp task default(none) firstprivate(lc, depth, maxdepth) shared(b)
    level(b, lc, depth + 1, maxdepth);
    level(b, rc, depth + 1, maxdepth);
  } else {
    if (go_left) level(b, lc, depth + 1, maxdepth);
    if (go_right) level(b, rc, depth + 1, maxdepth);
  }
}

namespace {

void count_subcells0(DomainTree& t, int32_t c, int32_t depth, int32_t maxdepth) {
  TreeCell& k = t.cell(c);
  if (k.left < 0 && k.right < 0) {
    k.nsub_cells = 0;
    return;
  }
  const int32_t l = k.left, r = k.right;
  if (l >= 0 && r >= 0 && depth < maxdepth) {
#pragma omp task default(none) firstprivate(l, depth, maxdepth) shared(t)
    count_subcells0(t, l, depth + 1, maxdepth);
    count_subcells0(t, r, depth + 1, maxdepth);
#pragma omp taskwait
  } else {
    if (l >= 0) count_subcells0(t, l, depth + 1, maxdepth);
    if (r >= 0) count_subcells0(t, r, depth + 1, maxdepth);
  }
  // Counts all descendants without the cell itself, so the taskwait above must come first. A child
  // with two leaves beside a leaf child gives (2 + 1) + (0 + 1) = 4.
  int32_t s = 0;
  if (l >= 0) s += t.cell(l).nsub_cells + 1;
  if (r >= 0) s += t.cell(r).nsub_cells + 1;
  t.cell(c).nsub_cells = s;
}

}  // namespace

// One thread starts the recursion while the rest of the team picks up its tasks; the end of the
// parallel region waits for them all.
void count_subcells(DomainTree& t, int32_t domain_leaf) {
  const int32_t nth = team();
  const int32_t maxdepth = task_depth(nth);
#pragma omp parallel num_threads(nth) default(none) shared(t, domain_leaf, maxdepth)
#pragma omp single
  count_subcells0(t, domain_leaf, 0, maxdepth);
}

// Sorts a[lo..hi] ascending, both ends included. Ranges of up to 21 elements, empty ones too, go
// to the insertion sort.
void qsort(int32_t* a, int32_t lo, int32_t hi, int32_t depth, int32_t maxdepth) {
  if (hi - lo <= 20) {
    for (int32_t i = lo + 1; i <= hi; ++i) {
      const int32_t v = a[i];
      int32_t j = i - 1;
      while (j >= lo && a[j] > v) {
        a[j + 1] = a[j];
        --j;
      }
      a[j + 1] = v;
    }
    return;
  }
  // Median of three: the smallest to lo, the median to hi (the pivot), the largest
  // to mid.
  const int32_t mid = lo + (hi - lo) / 2;
  if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
  if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
  if (a[mid] < a[hi]) std::swap(a[mid], a[hi]);
  const int32_t pivot = a[hi];
  // a[lo] is already no larger than the pivot, so the left part starts with it. a[mid] is no
  // smaller and stays right, so neither part is empty and both shrink.
  int32_t i = lo;
  for (int32_t j = lo + 1; j <= hi - 1; ++j)
    if (a[j] < pivot) std::swap(a[++i], a[j]);
  const int32_t k = i + 1;
  std::swap(a[k], a[hi]);
  if (depth < maxdepth) {
#pragma omp task default(none) firstprivate(a, lo, k, depth, maxdepth)
    qsort(a, lo, k - 1, depth + 1, maxdepth);
    qsort(a, k + 1, hi, depth + 1, maxdepth);
#pragma omp taskwait
  } else {
    qsort(a, lo, k - 1, depth + 1, maxdepth);
    qsort(a, k + 1, hi, depth + 1, maxdepth);
  }
}

// Two exchanges bring the largest to a[2], and the third orders the rest: 3, 2, 1 becomes 2, 3, 1,
// then 2, 1, 3, then 1, 2, 3.
void sort3(double* a) {
  if (a[1] < a[0]) std::swap(a[0], a[1]);
  if (a[2] < a[1]) std::swap(a[1], a[2]);
  if (a[1] < a[0]) std::swap(a[0], a[1]);
}

}  // namespace quendar
