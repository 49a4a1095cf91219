// Tree dumps: the cell listings of a small hand-made tree, depth limits, the
// process-level dump in its three forms and the viewer script file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/parallel.hpp"
#include "io/units.hpp"
#include "tree/tree_dumps.hpp"
#include "tree/tree_storage.hpp"

using namespace quendar;

namespace {

// Holds the listing stream for one scope. The constructor points the listing at its own buffer and
// the destructor passes a null pointer, so each block below starts with empty text and no pointer
// to a dead stream remains.
struct Capture {
  std::ostringstream out;
  Capture() { io::set_listing(&out); }
  ~Capture() { io::set_listing(nullptr); }
};

// Splits on newlines. A final newline adds no empty element, but blank lines in between count,
// which matters for the exact sizes the tests compare.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Root 0 split along x at 1.0 into leaves 1 (positions 1-2) and 2 (position 3).
DomainTree three_cells() {
  // The loop gives all three cells the same boxes and links; the assignments after it override
  // single fields, so they must stay behind it.
  DomainTree t;
  tree_alloc(t, 2, 4, 2.0f, false);
  for (int32_t c = 0; c <= 2; ++c) {
    tree_init_cell(t, c);
    t.cell(c).id = c;
    t.cell(c).rank = 0;
    t.cell(c).trace = 0;
    for (int k = 0; k < 3; ++k) {
      t.info(c).xmin[k] = 0.0;
      t.info(c).xmax[k] = 2.0;
      t.info(c).box_qq.xmin[k] = 0.0;
      t.info(c).box_qq.xmax[k] = 1.0;
    }
    // Only cell 2 gets 2.0, which is why the plot test sees a polygon for cell 2 and none for
    // cells 0 and 1.
    t.info(c).box_qq.rzp = c == 2 ? 2.0 : 3.0;
  }
  t.ncells = 3;
  t.ndomains = 1;
  t.ndomaincells = 1;
  t.domain_leaves.allocate(Range(1));
  // The root is itself the only domain leaf, hence "Local domain cell 0" in the listing and
  // "DOMAIN LEAF ... Cell 0 Depth 0" in the script.
  t.domain_leaves(1) = 0;
  // Ranges are 1-based and include both ends: 3 to 3 is one particle, the N of 1 expected for cell
  // 2.
  t.cell(0).first = 1; t.cell(0).last = 3; t.cell(0).left = 1; t.cell(0).right = 2;
  t.cell(1).first = 1; t.cell(1).last = 2; t.cell(1).depth = 1;
  t.cell(2).first = 3; t.cell(2).last = 3; t.cell(2).depth = 1;
  t.info(0).splitdim = 1;
  t.info(0).midpoint = 1.0;
  t.info(1).xmax[0] = 1.0;
  t.info(2).xmin[0] = 1.0;
  t.gbl_pid.allocate(Range(3));
  // Reversed ids (3, 2, 1), so position and particle id differ at both ends.
  for (int32_t i = 1; i <= 3; ++i) t.gbl_pid(i) = 4 - i;
  return t;
}

}  // namespace

TEST(TreeDumps, ListingsAndDepthLimits) {
  // The parallel state is global; resetting it keeps settings of an earlier test out of this one.
  parallel = Parallel{};
  DomainTree t = three_cells();
  DumpContext dc;
  {
    Capture c;
    // A limit of 2 shows the header and the root only; 3 adds the two leaves at depth 1.
    print_tree(t, dc, false, 2);
    const auto v = lines(c.out.str());
    // ASSERT rather than EXPECT, since a wrong size must end the test before the indexing below.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], " Domain tree 1 domain(s) 3 cell(s)  Local domain cell 0 3");
    EXPECT_EQ(v[1].substr(0, 17), "     Cell       0");  // 4 d + 1 blanks at depth 1
  }
  {
    Capture c;
    print_tree(t, dc, false, 3);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[2].substr(0, 21), "         Cell       1");  // left child first
    EXPECT_EQ(v[3].substr(0, 21), "         Cell       2");
  }
  {
    Capture c;
    print_tree(t, dc, true);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], "Cell 0    left/right: 1/2    range: 1-3    rank: 0 0");
  }
  {
    Capture c;
    print_tree_pkinds(t, dc);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 4u);
    // The context was left at its defaults, and the four counts are then listed as -1.
    EXPECT_EQ(v[3], "         Cell   2    N:     1    Nact/Nqq/NqE/Npol:    -1   -1   -1   -1");
  }
  {
    Capture c;
    print_tree_bounds(t, dc);
    EXPECT_EQ(lines(c.out.str()).size(), 4u);
  }
  // Only the cell of radius exactly 2.0 is drawn; as a leaf its particles follow.
  {
    Array<double> x(Range(9));
    for (int32_t i = 1; i <= 9; ++i) x(i) = 0.5 * i;
    DumpContext dx;
    dx.x = &x;
    Capture c;
    print_tree_plot(t, dx);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[0], " # polygon  2 -1 -1");
    EXPECT_EQ(v[1].substr(0, 32), "set object polygon from    0.00,");
    EXPECT_EQ(v[7], " # XYZ -1");
    EXPECT_EQ(v[8].substr(0, 4), " XYZ");
  }
}

TEST(TreeDumps, ProcessLevelForms) {
  parallel = Parallel{};
  parallel.nlproc = 1;
  DomainTree t = three_cells();
  DumpContext dc;
  {
    Capture c;
    // Even with a limit of -1 the root is still listed, and the depth reported is 0.
    print_tree_mpi(t, dc, -1);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], " MPI Domain tree 1 domain(s)");
    EXPECT_EQ(v[1], " Rank 0 has 3 cells");
    EXPECT_EQ(v[2].substr(0, 35), "TREE *                       Cell 0");  // from column 30
    EXPECT_EQ(v[3], " TREE max depth displayed  0");
  }
  {
    Capture c;
    print_tree_mpi(t, dc, 1);  // the children are dropped but counted
    const auto v = lines(c.out.str());
    EXPECT_EQ(v.back(), " TREE max depth displayed  1");
  }
  {
    Capture c;
    print_tree_mpi(t, dc, {}, true);
    const auto v = lines(c.out.str());
    ASSERT_EQ(v.size(), 7u);
    EXPECT_EQ(v[0], " DOT digraph domain_tree {");
    EXPECT_EQ(v[1], "DOT 0 [label=\"{2|1}\"];");
    EXPECT_EQ(v[2], "DOT 0 -> 1;");
    EXPECT_EQ(v[4], "DOT 1 [shape=box];");
    EXPECT_EQ(v[6], " DOT }");
  }
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("quendar_tree_dumps_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto here = std::filesystem::current_path();
  // The script lands in the working directory under a fixed name, so the test moves there for the
  // call.
  std::filesystem::current_path(dir);
  print_tree_mpi(t, dc, {}, false, true);
  // Going back before the checks means a failing ASSERT, which returns at once, cannot leave later
  // tests in the temporary directory.
  std::filesystem::current_path(here);
  std::ifstream in(dir / "ddt_vmd.tcl");
  std::stringstream all;
  all << in.rdbuf();
  const auto v = lines(all.str());
  ASSERT_GT(v.size(), 30u);
  EXPECT_EQ(v[0], " proc ddt {file depth {shade 1}} {");
  EXPECT_EQ(v[4], "# DOMAIN LEAF  Rank 0  Cell 0  Depth 0");
  EXPECT_EQ(v.back(), " }");
  std::filesystem::remove_all(dir);
}
