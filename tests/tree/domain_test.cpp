// Domain decomposition with one process, the atom and site trees, the nearest-atom
// search against brute force, and the ghost search on a two-domain tree against a
// direct scan of the images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "base/parallel.hpp"
#include "tree/cell_cache.hpp"
#include "tree/domain.hpp"
#include "tree/lookup_tables.hpp"
#include "tree/neighbors.hpp"
#include "tree/tree_storage.hpp"

using namespace quendar;

namespace {

// A system of atoms (every 4th a hydrogen, every other one polarizable, groups of
// three atoms within 1.5 Å of their first atom, whose position the trees use) and
// extra centres without an atomic number.
struct System {
  EnergyOptions eopt;
  RunState run;
  StructureState st;
  ForceFieldState ff;
  ListState ls;
  TreeState tr;
  GlobalVars dom;
  DomainSettings ds;
  Array<double> x;

  System(int32_t nato, int32_t nextra, uint32_t seed, int32_t nbucket = 4) {
    parallel = Parallel{};
    parallel.nlproc = 1;
    parallel.nthreads = 2;
    const int32_t n = nato + nextra;
    st.nato = nato;
    st.natc = n;
    st.ntot_part = n;
    st.ntot_partc = 3 * n;
    for (auto* a : {&st.pid, &st.lcl_pid, &st.pid_rank, &st.natet, &st.natpol, &st.atom_group_id})
      a->allocate(Range(n));
    st.pflags.allocate(Range(n));
    st.natvdw.allocate(Range(n + 1));
    st.pnrep.allocate(Range(n + 2));
    st.npere.allocate(Range(0, n));
    st.npera.allocate(Range(0, n));
    st.nmpol.allocate(Range(0, n));
    st.matom.allocate(Range(0, n));
    x.allocate(Range(3 * n));
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-15.0, 15.0);
    int32_t npol = 0;
    std::uniform_real_distribution<double> near(-0.85, 0.85);
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t rep = i <= nato / 2 ? 3 * ((i - 1) / 3) + 1 : i;
      for (int k = 0; k < 3; ++k) x(3 * i - 2 + k) = rep == i ? u(gen) : x(3 * rep - 2 + k) + near(gen);
      const bool atom = i <= nato;
      st.matom(i) = atom ? (i % 4 == 0 ? 1 : 6) : 0;
      st.nmpol(i) = atom && i % 2 == 1 ? 1 : 0;
      st.npera(i) = st.nmpol(i) == 1;
      st.npere(i) = atom && i % 3 != 0;
      npol += st.nmpol(i);
      st.atom_group_id(i) = atom ? rep : i;
    }
    ff.nagroua = ff.dom_nagroua = npol;
    dom.dom_ntot_part = n;
    eopt.fmmnbucket = nbucket;
    ds.nwi = 1;
    ds.nwf = 0;
    ds.nbond = 7;
    ds.nang = 9;
    ds.ntor1 = 3;
    ds.ntor2 = 5;
    ds.modlong = LongRange::tree;
    ds.nagn = 11;
    ds.madj = 10;
    domain_simple_decomposition(eopt, run, st, ff, ls, tr, dom);
  }

  void decompose(bool full = true) { domain_decomposition(eopt, ds, st, ff, ls, tr, dom, x, 8.0, full); }
};

std::set<int32_t> leaf_ids(const DomainTree& t, int32_t c) {
  std::set<int32_t> s;
  for (int32_t i = t.cell(c).first; i <= t.cell(c).last; ++i) s.insert(t.gbl_pid(i));
  return s;
}

// Leaf of tree t that holds particle id.
int32_t leaf_of(const DomainTree& t, int32_t id) {
  int32_t pos = 0;
  for (int32_t i = 1; i <= t.gbl_pid.ubound(); ++i)
    if (t.gbl_pid(i) == id) pos = i;
  int32_t c = 0;
  while (t.cell(c).left >= 0 || t.cell(c).right >= 0) {
    const int32_t l = t.cell(c).left;
    c = (l >= 0 && pos <= t.cell(l).last) ? l : t.cell(c).right;
  }
  return c;
}

}  // namespace

TEST(Domain, OneProcessNumberingTreesAndWorkRanges) {
  System s(300, 40, 1);
  s.decompose();
  const int32_t n = 340;
  EXPECT_EQ(s.tr.domain_leaf, 0);
  EXPECT_EQ(s.tr.tdom.ndomains, 1);
  EXPECT_EQ(s.tr.tdom.domain_leaves(1), 0);
  EXPECT_EQ(s.tr.gbl_domain_build_order(0), 0);
  for (int32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(s.st.pid(i), i);
    EXPECT_EQ(s.st.lcl_pid(i), i);
    EXPECT_EQ(s.st.pid_rank(i), 0);
    EXPECT_EQ(s.st.pflags(i) & 1, 1);
    EXPECT_EQ(s.st.natvdw(i), i);
  }
  EXPECT_EQ(s.dom.dom_ntot_atom, 300);
  EXPECT_EQ(s.dom.dom_ntot_partc, 3 * n);
  EXPECT_EQ(s.tr.tdom.rmt_pid_offset(0), 1);
  EXPECT_EQ(s.tr.tdom.ghosts(1, 0), 0);
  EXPECT_EQ(s.tr.tdom.domain_neighbor(1), 0);
  EXPECT_FALSE(s.tr.tdom.has_truncated_molecules);
  // Tree order is a permutation of all particles, of the atoms, of the polarizable atoms.
  std::set<int32_t> all, atoms, pol;
  for (int32_t i = 1; i <= n; ++i) all.insert(s.tr.tdom.gbl_pid(i));
  for (int32_t i = 1; i <= 300; ++i) atoms.insert(s.tr.tatoms.gbl_pid(i));
  for (int32_t i = 1; i <= s.ff.nagroua; ++i) pol.insert(s.tr.tpol.gbl_pid(i));
  EXPECT_EQ(all.size(), 340u);
  EXPECT_EQ(atoms.size(), 300u);
  EXPECT_EQ(*atoms.rbegin(), 300);
  for (int32_t id : pol) EXPECT_EQ(s.st.nmpol(id), 1);
  EXPECT_EQ(static_cast<int32_t>(pol.size()), s.ff.nagroua);
  EXPECT_GT(s.tr.tatoms.ncells, 1);
  EXPECT_EQ(s.tr.tatoms.which, 2);
  EXPECT_EQ(s.tr.tpol.which, 3);
  EXPECT_FALSE(s.tr.tdom.has_fmm);
  // Atoms of one group sit at their representative's position: same leaf of both trees.
  for (int32_t i = 1; i <= 150; ++i) {
    const int32_t r = s.st.atom_group_id(i);
    EXPECT_EQ(leaf_of(s.tr.tatoms, i), leaf_of(s.tr.tatoms, r)) << i;
    EXPECT_EQ(leaf_of(s.tr.tdom, i), leaf_of(s.tr.tdom, r)) << i;
  }
  // Every range of the work table is the whole list.
  const auto& nt = parallel.ntproc;
  EXPECT_EQ(nt(9, 0), 0);
  EXPECT_EQ(nt(9, 1), 300);
  EXPECT_EQ(nt(14, 1), 7);
  EXPECT_EQ(nt(15, 1), 9);
  EXPECT_EQ(nt(16, 0), 3);
  EXPECT_EQ(nt(16, 1), 5);
  EXPECT_EQ(nt(18, 0), 0);
  EXPECT_EQ(nt(18, 1), n);
  EXPECT_EQ(nt(17, 0), 0);
  EXPECT_EQ(nt(17, 1), 300);
  EXPECT_EQ(nt(19, 1), 11);
  EXPECT_EQ(nt(20, 0), 0);
  EXPECT_EQ(nt(20, 1), 10);
  EXPECT_EQ(nt(1, 0), 0);
  EXPECT_EQ(nt(1, 1), 0);
}

// Extra centres (no atomic number) weigh nothing in the particle tree: they never
// decide a split, yet every one is in a leaf.
TEST(Domain, ZeroWeightCentresAndNoAtoms) {
  System s(60, 200, 2, 4);
  s.decompose();
  for (int32_t c = 0; c < s.tr.tdom.ncells; ++c) {
    const TreeCell& k = s.tr.tdom.cell(c);
    if (k.id < 0 || k.left >= 0 || k.right >= 0) continue;
    int32_t weighted = 0;
    for (int32_t i = k.first; i <= k.last; ++i) weighted += s.tr.tdom.gbl_pid(i) <= 60 ? 1 : 0;
    EXPECT_LE(weighted, 8) << c;  // bucket size, or a few atoms of one group at one point
  }
  // Without atoms every particle weighs 1 and neither atom nor site tree is built.
  System e(0, 50, 3, 4);
  e.decompose();
  EXPECT_GT(e.tr.tdom.ncells, 1);
  EXPECT_FALSE(e.tr.tatoms.cell.allocated());
  EXPECT_EQ(e.dom.dom_ntot_atom, 0);
}

// The trees do not depend on the thread count; a refit keeps the root and rebuilds
// the same leaves.
TEST(Domain, ThreadIndependenceAndRefit) {
  std::vector<std::vector<int32_t>> orders;
  for (int32_t nth : {1, 2, 4}) {
    System s(400, 0, 9, 3);
    parallel.nthreads = nth;
    s.decompose();
    std::vector<int32_t> o;
    for (int32_t i = 1; i <= 400; ++i) o.push_back(s.tr.tdom.gbl_pid(i));
    for (int32_t i = 1; i <= 400; ++i) o.push_back(s.tr.tatoms.gbl_pid(i));
    for (int32_t i = 1; i <= s.ff.nagroua; ++i) o.push_back(s.tr.tpol.gbl_pid(i));
    o.push_back(s.tr.tdom.ncells);
    o.push_back(s.tr.tatoms.ncells);
    orders.push_back(o);
    if (nth == 2) {
      std::vector<std::set<int32_t>> before;
      for (int32_t c = 0; c < s.tr.tdom.ncells; ++c)
        if (s.tr.tdom.cell(c).id >= 0) before.push_back(leaf_ids(s.tr.tdom, c));
      s.decompose(false);
      std::vector<std::set<int32_t>> after;
      for (int32_t c = 0; c < s.tr.tdom.ncells; ++c)
        if (s.tr.tdom.cell(c).id >= 0) after.push_back(leaf_ids(s.tr.tdom, c));
      EXPECT_EQ(before, after);
      EXPECT_EQ(s.tr.tdom.ndomaincells, 1);
    }
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_EQ(orders[0], orders[2]);
}

// The nearest non-hydrogen atom of 10^4 random points equals the brute-force answer.
TEST(Nearest, EqualsBruteForce) {
  System s(2000, 0, 4, 8);
  s.decompose();
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  for (int32_t q = 0; q < 10000; ++q) {
    double x0[3] = {u(gen), u(gen), u(gen)};
    if (q % 10 == 0)  // on an atom: its nearest other atom
      for (int k = 0; k < 3; ++k) x0[k] = s.x(3 * (q % 2000 + 1) - 2 + k);
    int32_t id0 = -1;
    double r20 = -1.0;
    find_nearest(x0, 1.0, s.tr.tatoms, s.x, s.st.matom, 8, s.ls, id0, r20);
    int32_t best = 0;
    double b2 = huge_dp;
    for (int32_t j = 1; j <= 2000; ++j) {
      if (s.st.matom(j) == 1) continue;
      const double dx = s.x(3 * j - 2) - x0[0], dy = s.x(3 * j - 1) - x0[1], dz = s.x(3 * j) - x0[2];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 > 0.0 && r2 < b2) {
        b2 = r2;
        best = j;
      }
    }
    ASSERT_EQ(r20, b2) << q;
    ASSERT_EQ(id0, best) << q;
  }
}

TEST(Nearest, NoEligibleAtom) {
  System s(40, 0, 5, 4);
  for (int32_t i = 1; i <= 40; ++i) s.st.matom(i) = 1;
  s.decompose();
  const double x0[3] = {0.0, 0.0, 0.0};
  int32_t id0 = -1;
  double r20 = 0.0;
  find_nearest(x0, 1.0, s.tr.tatoms, s.x, s.st.matom, 4, s.ls, id0, r20);
  EXPECT_EQ(id0, 0);
  EXPECT_EQ(r20, 1.7976931348623157e308);
}

TEST(CellCache, ChildrenAndParticleLists) {
  DomainTree t;
  tree_alloc(t, 2, 4, 2.0f, false);
  t.cell(0).left = 1;
  t.cell(0).right = 2;
  t.cell(1) = TreeCell{};
  t.cell(1).first = 5;
  t.cell(1).last = 7;
  t.cell(2) = TreeCell{};
  t.cell(2).first = 8;
  t.cell(2).last = 7;
  t.gbl_pid.allocate(Range(8));
  for (int32_t i = 1; i <= 8; ++i) t.gbl_pid(i) = 100 + i;
  int32_t l = 0, r = 0;
  cache_tree_children(t, 1, l, r);
  EXPECT_EQ(l, -1);
  EXPECT_EQ(r, -1);
  bool locked = true;
  parcache_tree_children(t, 0, l, r, true, locked);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(r, 2);
  EXPECT_FALSE(locked);
  Array<int32_t> list(Range(8));
  list.fill(-9);
  cache_tree_particle_list(t, 1, &list);
  EXPECT_EQ(list(1), 3);
  EXPECT_EQ(list(2), 105);
  EXPECT_EQ(list(4), 107);
  list.fill(-9);
  cache_tree_particle_list(t, 2, &list);
  EXPECT_EQ(list(1), 0);
  EXPECT_EQ(list(2), -9);
  cache_tree_particle_list(t, 1, nullptr);
}

// Two domains split at x = 0; this process owns the left one. The ghosts are the
// particles that lie, in some image taken into account, strictly within rmax of the
// left domain's box on every axis, except the own particles in the central image.
TEST(Ghosts, TwoDomainsAgainstDirectScan) {
  for (bool periodic : {false, true}) {
    parallel = Parallel{};
    parallel.nlproc = 2;
    parallel.lrank = 0;
    parallel.nthreads = 4;
    const int32_t n = 400;
    const double edge = 20.0, rmax = 2.5;
    std::mt19937 gen(periodic ? 8 : 6);
    std::uniform_real_distribution<double> u(-edge / 2, edge / 2);
    Array<double> x(Range(3 * n));
    std::vector<int32_t> left, right;
    for (int32_t i = 1; i <= n; ++i) {
      for (int k = 0; k < 3; ++k) x(3 * i - 2 + k) = u(gen);
      (x(3 * i - 2) <= 0.0 ? left : right).push_back(i);
    }
    // Cells: 0 root, 1 and 2 the domain leaves, 5 and 6 a local split of the right
    // domain along y at 0 (inside a domain, numbered by the heap rule).
    DomainTree t;
    tree_alloc(t, 1, 8, 2.0f, false);
    for (int32_t c = 0; c <= 8; ++c) tree_init_cell(t, c);
    t.ncells = 7;
    t.ndomaincells = 3;
    t.ndomains = 2;
    t.domain_leaves.allocate(Range(2));
    t.domain_leaves(1) = 1;
    t.domain_leaves(2) = 2;
    auto set_box = [&](int32_t c, double x0, double x1, double y0, double y1) {
      TreeInfo& f = t.info(c);
      f.xmin[0] = x0; f.xmax[0] = x1;
      f.xmin[1] = y0; f.xmax[1] = y1;
      f.xmin[2] = -edge / 2; f.xmax[2] = edge / 2;
      t.cell(c).id = c;
    };
    set_box(0, -edge / 2, edge / 2, -edge / 2, edge / 2);
    set_box(1, -edge / 2, 0.0, -edge / 2, edge / 2);
    set_box(2, 0.0, edge / 2, -edge / 2, edge / 2);
    set_box(5, 0.0, edge / 2, -edge / 2, 0.0);
    set_box(6, 0.0, edge / 2, 0.0, edge / 2);
    std::vector<int32_t> r_low, r_high;
    for (int32_t i : right) (x(3 * i - 1) <= 0.0 ? r_low : r_high).push_back(i);
    t.gbl_pid.allocate(Range(n));
    int32_t pos = 0;
    for (int32_t i : left) t.gbl_pid(++pos) = i;
    for (int32_t i : r_low) t.gbl_pid(++pos) = i;
    for (int32_t i : r_high) t.gbl_pid(++pos) = i;
    const int32_t nl = static_cast<int32_t>(left.size()), nlow = static_cast<int32_t>(r_low.size());
    auto cell = [&](int32_t c, int32_t first, int32_t last, int32_t l, int32_t r, int32_t rank) {
      t.cell(c).first = first; t.cell(c).last = last;
      t.cell(c).left = l; t.cell(c).right = r; t.cell(c).rank = rank;
    };
    cell(0, 1, n, 1, 2, 0);
    cell(1, 1, nl, -1, -1, 0);
    cell(2, 1, n - nl, 5, 6, 1);
    cell(5, 1, nlow, -1, -1, 1);
    cell(6, nlow + 1, n - nl, -1, -1, 1);
    t.rmt_pid_offset.allocate(Range(0, 1));
    t.rmt_pid_offset(0) = 1;
    t.rmt_pid_offset(1) = nl + 1;
    t.ghosts.allocate(Range(2), Range(0, 27 * n));
    t.ghosts(1, 0) = t.ghosts(2, 0) = 0;
    t.domain_neighbor.allocate(Range(2));
    t.domain_neighbor.fill(0);

    StructureState st;
    st.cbox = periodic;
    st.nimag = 27;
    ListState ls;
    // Image translations: 27 combinations of -edge, 0, +edge, the central one at 40.
    int32_t k = 0;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int c = -1; c <= 1; ++c) {
          ls.dsymp(3 * k + 1) = a * edge;
          ls.dsymp(3 * k + 2) = b * edge;
          ls.dsymp(3 * k + 3) = c * edge;
          ++k;
        }
    ASSERT_EQ(ls.dsymp(40), 0.0);
    find_ghost_neighbors(t, 1, st, ls, x, rmax, 16);

    std::multiset<std::pair<int32_t, int32_t>> got, want;
    for (int32_t g = 1; g <= t.ghosts(1, 0); ++g) got.insert({t.ghosts(1, g), t.ghosts(2, g)});
    const TreeInfo& b = t.info(1);
    const int32_t last_img = periodic ? 79 : 40;
    for (int32_t irep = periodic ? 1 : 40; irep <= last_img; irep += 3)
      for (int32_t j = 1; j <= n; ++j) {
        const bool own = x(3 * j - 2) <= 0.0;
        if (own && irep == 40) continue;
        bool in = true;
        for (int d = 0; d < 3; ++d) {
          const double y = x(3 * j - 2 + d) + ls.dsymp(irep + d);
          in = in && b.xmin[d] - rmax < y && y < b.xmax[d] + rmax;
        }
        if (in) want.insert({j, irep});
      }
    EXPECT_EQ(got, want) << periodic;
    EXPECT_GT(want.size(), 0u);
    EXPECT_EQ(t.domain_neighbor(2), 1);
    EXPECT_EQ(t.domain_neighbor(1), 0);
  }
  parallel = Parallel{};
}
