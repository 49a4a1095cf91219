// Tree storage and the bisection build: storage growth rules, the record invariants
// of every built tree, the documented split cases, and identical trees for any
// thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"
#include "tree/bisection.hpp"
#include "tree/tree_build.hpp"
#include "tree/tree_storage.hpp"

using namespace quendar;

namespace {

struct Capture {
  std::ostringstream out;
  Capture() { io::set_listing(&out); }
  ~Capture() { io::set_listing(nullptr); }
};

// Particles with a dummy entry 0, so that p.data() indexes from 1.
using Particles = std::vector<MiniParticle>;

Particles random_particles(int32_t n, uint32_t seed, double zero_weight_share = 0.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-10.0, 10.0), c(0.0, 1.0);
  Particles p(n + 1);
  for (int32_t i = 1; i <= n; ++i) {
    // Two dense clusters and a sparse background: an unbalanced, deep tree.
    const int kind = i % 3;
    for (int k = 0; k < 3; ++k)
      p[i].x[k] = kind == 0 ? u(gen) : (kind == 1 ? 3.0 + 0.05 * u(gen) : -6.0 + 0.2 * u(gen));
    p[i].w = c(gen) < zero_weight_share ? 0.0f : 1.0f;
    p[i].id = i;
  }
  return p;
}

struct Built {
  DomainTree t;
  Particles p;
};

Built build(Particles p, int32_t nbucket, int32_t nthreads, int64_t capacity) {
  Built b;
  b.p = std::move(p);
  const int32_t n = static_cast<int32_t>(b.p.size()) - 1;
  DomainTree xtree;
  tree_alloc(b.t, 2, capacity, 2.0f, false);
  tree_alloc(xtree, -1, 2);
  TreeBuildSettings s;
  s.nbucket = nbucket;
  s.nthreads = nthreads;
  int32_t leaf = -1;
  wglobal_domain_decomposition(b.t, xtree, b.p.data(), n, n, nullptr, s, leaf, nullptr);
  EXPECT_EQ(leaf, 0);
  par_wlocal_domain_decomposition(b.t, b.p.data(), n, s, leaf);
  count_subcells(b.t, 0);
  return b;
}

// The record invariants of a built tree, checked on every cell reachable from the
// root; returns the number of leaves.
int32_t check_invariants(const Built& b, int32_t nbucket) {
  const DomainTree& t = b.t;
  const int32_t n = static_cast<int32_t>(b.p.size()) - 1;
  std::vector<int32_t> covered(n + 1, 0);
  std::set<int32_t> reached;
  int32_t leaves = 0;
  std::vector<int32_t> stack{0};
  while (!stack.empty()) {
    const int32_t c = stack.back();
    stack.pop_back();
    reached.insert(c);
    const TreeCell& k = t.cell(c);
    const TreeInfo& f = t.info(c);
    EXPECT_EQ(k.id, c);
    EXPECT_LT(c, t.ncells);
    // renc is half the diagonal of the cell's own box.
    EXPECT_DOUBLE_EQ(k.renc, box_renc(f.xmin, f.xmax));
    int32_t nsub = 0;
    for (int32_t ch : {k.left, k.right}) {
      if (ch < 0) continue;
      EXPECT_EQ(t.cell(ch).depth, k.depth + 1);
      EXPECT_EQ(ch, ch == k.left ? 2 * c + 1 : 2 * c + 2);
      const TreeInfo& g = t.info(ch);
      const int d = f.splitdim - 1;
      for (int a = 0; a < 3; ++a) {
        const bool cut_max = ch == k.left && a == d, cut_min = ch == k.right && a == d;
        EXPECT_EQ(g.xmax[a], cut_max ? f.midpoint : f.xmax[a]);
        EXPECT_EQ(g.xmin[a], cut_min ? f.midpoint : f.xmin[a]);
      }
      nsub += t.cell(ch).nsub_cells + 1;
      stack.push_back(ch);
    }
    EXPECT_EQ(k.nsub_cells, nsub);
    if (k.left >= 0 && k.right >= 0) {
      EXPECT_EQ(t.cell(k.left).first, k.first);
      EXPECT_EQ(t.cell(k.right).last, k.last);
      EXPECT_EQ(t.cell(k.right).first, t.cell(k.left).last + 1);
    }
    if (k.left < 0 && k.right < 0) {
      ++leaves;
      int32_t weighted = 0;
      std::set<std::vector<double>> where;
      for (int32_t i = k.first; i <= k.last; ++i) {
        ++covered[i];
        if (b.p[i].w == 0.0f) continue;
        ++weighted;
        where.insert({b.p[i].x[0], b.p[i].x[1], b.p[i].x[2]});
        for (int a = 0; a < 3; ++a) {
          EXPECT_GE(b.p[i].x[a], f.xmin[a]);
          EXPECT_LE(b.p[i].x[a], f.xmax[a]);
        }
      }
      // A leaf holds at most a bucket of weighted particles, unless they all sit at
      // one point.
      if (weighted > nbucket) {
        EXPECT_EQ(where.size(), 1u) << "leaf " << c;
      }
    }
  }
  for (int32_t i = 1; i <= n; ++i) EXPECT_EQ(covered[i], 1) << "position " << i;
  // Slots the bisection did not create are free.
  for (int32_t c = 1; c < t.ncells; ++c)
    if (!reached.count(c)) {
      EXPECT_EQ(t.cell(c).id, -1) << c;
    }
  std::set<int32_t> ids;
  for (int32_t i = 1; i <= n; ++i) ids.insert(b.p[i].id);
  EXPECT_EQ(static_cast<int32_t>(ids.size()), n);
  return leaves;
}

void expect_same_tree(const Built& a, const Built& b) {
  ASSERT_EQ(a.t.ncells, b.t.ncells);
  for (int32_t c = 0; c < a.t.ncells; ++c) {
    const TreeCell &x = a.t.cell(c), &y = b.t.cell(c);
    ASSERT_EQ(x.id, y.id) << c;
    if (x.id < 0) continue;
    EXPECT_EQ(x.first, y.first);
    EXPECT_EQ(x.last, y.last);
    EXPECT_EQ(x.left, y.left);
    EXPECT_EQ(x.right, y.right);
    EXPECT_EQ(x.renc, y.renc);
    EXPECT_EQ(x.depth, y.depth);
    EXPECT_EQ(x.nsub_cells, y.nsub_cells);
    const TreeInfo &f = a.t.info(c), &g = b.t.info(c);
    EXPECT_EQ(f.midpoint, g.midpoint);
    EXPECT_EQ(f.weight, g.weight);
    EXPECT_EQ(f.splitdim, g.splitdim);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(f.xmin[k], g.xmin[k]);
      EXPECT_EQ(f.xmax[k], g.xmax[k]);
    }
  }
  for (size_t i = 1; i < a.p.size(); ++i) ASSERT_EQ(a.p[i].id, b.p[i].id) << i;
}

}  // namespace

TEST(TreeStorage, GrowthRule) {
  struct Case { int64_t old_b, req; float rate; int64_t expect; };
  const Case cases[] = {{100, 450, 2.0f, 800}, {1, 5, 2.0f, 8}, {3, 4, 1.5f, 5},
                        {7, 10, 1.0f, 10},  // a factor of 1 still grows
                        {50, 50, 2.0f, 50}};
  for (const Case& c : cases) EXPECT_EQ(tree_grown_bound(c.old_b, c.req, c.rate), c.expect);
}

TEST(TreeStorage, AllocGrowAndCells) {
  Capture cap;
  DomainTree t;
  tree_alloc(t, 2, 1);
  EXPECT_EQ(t.cell.ubound(), 1);
  EXPECT_EQ(t.fmm.ubound(), 1);
  EXPECT_EQ(t.ncells, 1);
  tree_realloc(t, 1);
  EXPECT_EQ(cap.out.str(), "");
  tree_realloc(t, 5);
  EXPECT_EQ(t.cell.ubound(), 8);
  EXPECT_NE(cap.out.str().find("Tree resize 2 1 8"), std::string::npos) << cap.out.str();
  t.cell(1).depth = 4;
  const int32_t c = tree_new_cell(t);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(t.cell(1).id, -1);
  EXPECT_EQ(t.cell(1).renc, -1.0);
  EXPECT_EQ(t.cell(1).depth, 4);  // left to the builds
  EXPECT_EQ(t.info(1).xmin[0], huge_dp);
  EXPECT_EQ(t.info(1).xmax[2], -huge_dp);
  EXPECT_EQ(t.ncells, 2);

  const int32_t cc = tree_new_cache_cells(t, 0);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(t.ncachecells, 1);
  EXPECT_THROW(tree_new_cell(t), run_stopped);
  tree_clear_cache(t);
  EXPECT_EQ(tree_new_cell(t), 2);

  t.info(0).interactions = 0b1111;
  t.info(1).interactions = 0b1000;
  const int32_t cache = tree_new_cache_cell(t);
  t.info(cache).interactions = 0b1010;
  tree_clear_interaction_flag(t, 3);
  EXPECT_EQ(t.info(0).interactions, 0b0111);
  EXPECT_EQ(t.info(1).interactions, 0);
  EXPECT_EQ(t.info(cache).interactions, 0b0010);
  t.info(0).interactions = 0b1;
  t.info(cache).interactions = 0b1;
  tree_clear_interaction_flag(t, 0, false, true);
  EXPECT_EQ(t.info(0).interactions, 1);
  EXPECT_EQ(t.info(cache).interactions, 0);

  tree_new_cell_unsafe(t, static_cast<int32_t>(t.cell.ubound()));
  EXPECT_THROW(tree_new_cell_unsafe(t, static_cast<int32_t>(t.cell.ubound()) + 1), run_stopped);
  EXPECT_THROW(tree_alloc(t, 2, 0), run_stopped);
  EXPECT_THROW(tree_alloc(t, 2, 4, 0.5f), run_stopped);
}

TEST(Bisection, PartitionAndSort) {
  Particles p(6);
  const double xs[] = {3, 1, 4, 1, 5};
  for (int i = 1; i <= 5; ++i) {
    p[i].x[0] = xs[i - 1];
    p[i].w = 1.0f;
    p[i].id = i;
  }
  int32_t nl, nr, nwl, nwr;
  float wl, wr;
  wpartition(p.data(), 5, 1, 2.0, nl, nr, nwl, nwr, wl, wr);
  const double expect[] = {1, 1, 4, 3, 5};
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(p[i].x[0], expect[i - 1]);
  EXPECT_EQ(p[1].id, 4);
  EXPECT_EQ(nl, 2);
  EXPECT_EQ(nr, 3);
  EXPECT_EQ(wl, 2.0f);

  std::mt19937 gen(5);
  std::uniform_int_distribution<int32_t> u(-50, 50);
  for (int32_t n : {0, 1, 21, 22, 1000}) {
    std::vector<int32_t> a(n + 1);
    for (int32_t i = 1; i <= n; ++i) a[i] = u(gen);
    std::vector<int32_t> ref(a.begin() + 1, a.end());
    std::sort(ref.begin(), ref.end());
#pragma omp parallel num_threads(4)
#pragma omp single
    qsort(a.data(), 1, n, 0, 2);
    EXPECT_EQ(std::vector<int32_t>(a.begin() + 1, a.end()), ref) << n;
  }
  double t3[3] = {3.0, -1.0, 2.0};
  sort3(t3);
  EXPECT_EQ(t3[0], -1.0);
  EXPECT_EQ(t3[2], 3.0);
}

// Random unbalanced sets, with and without carried particles of weight 0: every
// tree satisfies the invariants and is the same for 1, 2 and 4 threads.
TEST(Bisection, InvariantsAndThreadIndependence) {
  struct Case { int32_t n; int32_t nbucket; double zero_share; };
  const Case cases[] = {{3000, 8, 0.0}, {2000, 1, 0.3}, {500, 64, 0.5}};
  for (const Case& c : cases) {
    const Particles p0 = random_particles(c.n, 17 + c.n, c.zero_share);
    Built ref = build(p0, c.nbucket, 1, 2 * (4 * c.n / c.nbucket));
    EXPECT_GT(check_invariants(ref, c.nbucket), 1);
    for (int32_t nth : {2, 4}) {
      Built b = build(p0, c.nbucket, nth, 2 * (4 * c.n / c.nbucket));
      expect_same_tree(ref, b);
    }
  }
}

// Storage far below what the real depth needs: the build grows the tree and gives
// the tree a build with ample storage gives.
TEST(Bisection, CapacityFollowsTheRealDepth) {
  const Particles p0 = random_particles(1500, 3);
  Capture cap;
  Built small = build(p0, 2, 2, 1);
  Built ample = build(p0, 2, 2, 1 << 18);
  expect_same_tree(ample, small);
  EXPECT_NE(cap.out.str().find("Tree resize"), std::string::npos);
  check_invariants(small, 2);
}

TEST(Bisection, SmallAndDegenerateCells) {
  // All particles fit in one bucket: the root alone.
  {
    Built b = build(random_particles(10, 1), 10, 2, 8);
    EXPECT_EQ(b.t.ncells, 1);
    EXPECT_EQ(b.t.cell(0).left, -1);
    EXPECT_EQ(b.t.cell(0).first, 1);
    EXPECT_EQ(b.t.cell(0).last, 10);
    EXPECT_EQ(b.t.info(0).weight, huge_dp);
  }
  // Weighted particles at one point stay in one leaf whatever their number.
  {
    Particles p(41);
    for (int i = 1; i <= 40; ++i) p[i] = MiniParticle{{1.0, 2.0, 3.0}, 1.0f, i};
    Built b = build(p, 4, 1, 64);
    EXPECT_EQ(b.t.cell(0).left, -1);
  }
  // Two separated clusters of bucket + 1 particles: one split between them, and the
  // children (each at one point) stay leaves.
  {
    const int32_t nb = 5;
    Particles p(2 * nb + 3);
    for (int i = 1; i <= 2 * nb + 2; ++i)
      p[i] = MiniParticle{{i % 2 ? 0.0 : 10.0, 0.0, 0.0}, 1.0f, i};
    Built b = build(p, nb, 1, 64);
    const TreeCell& r = b.t.cell(0);
    ASSERT_EQ(r.left, 1);
    ASSERT_EQ(r.right, 2);
    EXPECT_GT(b.t.info(0).midpoint, 0.0);
    EXPECT_LT(b.t.info(0).midpoint, 10.0);
    EXPECT_EQ(b.t.cell(1).last - b.t.cell(1).first + 1, nb + 1);
    EXPECT_EQ(b.t.cell(1).left, -1);
    EXPECT_EQ(b.t.cell(2).left, -1);
  }
  // More particles than a bucket but few weighted ones: an elongated box is split
  // once at its middle, a compact one not at all; the carried particles follow.
  for (bool elongated : {true, false}) {
    Particles p(13);
    for (int i = 1; i <= 12; ++i) {
      const double s = static_cast<double>(i);
      p[i] = MiniParticle{{s * (elongated ? 5.0 : 1.0), s, s}, i <= 4 ? 1.0f : 0.0f, i};
    }
    Built b = build(p, 6, 1, 64);
    if (!elongated) {
      EXPECT_EQ(b.t.cell(0).left, -1);
      continue;
    }
    ASSERT_EQ(b.t.cell(0).left, 1);
    EXPECT_DOUBLE_EQ(b.t.info(0).midpoint, 0.5 * (5.0 + 20.0));
    EXPECT_EQ(b.t.cell(1).left, -1);
    EXPECT_EQ(b.t.cell(2).left, -1);
    // The box of the root is that of all particles, the split only from the weighted.
    EXPECT_EQ(b.t.info(0).xmax[0], 60.0);
    check_invariants(b, 6);
  }
}
