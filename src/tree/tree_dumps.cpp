// Debugging dumps of a tree. Cells come out in pre-order, left subtree first; only
// the cells of this process are descended.
#include "tree/tree_dumps.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "tree/containers.hpp"

namespace quendar {

namespace {

// Turns a tree into text for inspection, as indented listings, box bounds, plot commands, a graph
// or a viewer script. The single-process dumps hand a visitor to one shared pre-order walk, which
// stops descending at cells owned by another rank. The multi-process dump is collective: the
// processes traverse the process-level cells in step, rank 0 prints those cells, and the owner of
// a domain leaf prints the subtree below it between two barriers. Those barriers keep the output
// in tree order, so the processes must call it together with the same mode and depth.
std::string one(const std::string& rec) { return rec.substr(0, rec.size() - 1); }

// Free-format items: each one preceded by a blank.
struct Free {
  std::string s;
  Free& operator<<(const char* t) {
    s += " ";
    s += t;
    return *this;
  }
  Free& operator<<(const std::string& t) { return *this << t.c_str(); }
  Free& operator<<(int32_t v) { return *this << one(io::fmt("(i0)", v)); }
  // The fixed-width number is stripped of its leading blanks, so items stay separated by exactly
  // the one blank that the text overload adds.
  Free& operator<<(double v) {
    std::string t = one(io::fmt("(es16.8)", v));
    return *this << t.substr(t.find_first_not_of(' '));
  }
};

void line(int32_t out, const std::string& s) { io::write_unit(out, s + "\n"); }

// Both ends of the range are included: 5 to 8 counts 4 particles, and an empty range has last
// equal to first - 1.
int32_t count(const TreeCell& c) { return c.last - c.first + 1; }

// Reads the cell of dc.domain_leaf, so that index must be valid in t even when the dump starts at
// another cell.
void header(const DomainTree& t, const DumpContext& dc) {
  Free f;
  f << "Domain tree" << t.ndomains << "domain(s)" << t.ncells << "cell(s)  Local domain cell"
    << dc.domain_leaf << count(t.cell(dc.domain_leaf));
  line(dc.out, f.s);
}

// Pre-order walk of the local cells from `start` at depth 1.
template <class F>
void walk(const DomainTree& t, int32_t start, std::optional<int32_t> depth, F&& visit) {
  // The two stacks are pushed and popped in pairs, so the top of depths always belongs to the top
  // of cells.
  IStack cells, depths;
  stack_alloc(cells, 16);
  stack_alloc(depths, 16);
  stack_push(cells, start);
  stack_push(depths, 1);
  while (cells.sp > 0) {
    int32_t c = 0, d = 0;
    stack_pop_safe(cells, c);
    stack_pop_safe(depths, d);
    // The limit is exclusive and the start cell has depth 1: a limit of 3 visits depths 1 and 2,
    // and a limit of 1 visits nothing.
    if (depth && d >= *depth) continue;
    visit(c, d);
    const TreeCell& k = t.cell(c);
    // The check comes after the visit, so a cell of another rank is still reported, but its
    // children are not followed.
    if (k.rank != parallel.lrank) continue;
    // The right child is pushed first so that the left one is popped first. Testing for at least 1
    // rejects the -1 of an absent child and also index 0, the root, which can be nobody's child.
    if (k.right >= 1) {
      stack_push(cells, k.right);
      stack_push(depths, d + 1);
    }
    if (k.left >= 1) {
      stack_push(cells, k.left);
      stack_push(depths, d + 1);
    }
  }
}

std::string indent(int32_t d) { return std::string(static_cast<size_t>(4 * d + 1), ' '); }

void short_line(const DomainTree& t, const DumpContext& dc, int32_t c) {
  const TreeCell& k = t.cell(c);
  io::put(dc.out, "('Cell ',i0,'    left/right: ',i0,'/',i0,'    range: ',i0,'-',i0,'    rank: ',i0,x,i0)",
          k.id, k.left, k.right, k.first, k.last, k.rank, k.trace);
}

}  // namespace

void print_tree(const DomainTree& t, const DumpContext& dc, bool short_output,
                std::optional<int32_t> depth, int32_t cell) {
  header(t, dc);
  // The short form prints just the requested cell; no walk takes place and depth has no effect.
  if (short_output) {
    short_line(t, dc, cell);
    return;
  }
  walk(t, cell, depth, [&](int32_t c, int32_t d) {
    const TreeCell& k = t.cell(c);
    const TreeInfo& f = t.info(c);
    // The printed size is the sum of the three edge lengths, not a diagonal: edges of 2, 3 and 4
    // give 9.
    const double size =
        std::abs((f.xmax[0] - f.xmin[0]) + (f.xmax[1] - f.xmin[1]) + (f.xmax[2] - f.xmin[2]));
    io::write_unit(dc.out, indent(d) +
        io::fmt("('Cell ',i7,'    left/right: ',i4,'/',i4,'    range: ',i5,'-',i5,' (',i5,'|',i5,')    rank: ',i2,x,i2,'    renc: ',f20.15,' size: ',f20.15,' ',i0,f20.15)",
                k.id, k.left, k.right, k.first, k.last, count(k), k.nactive, k.rank, k.trace,
                k.renc, size, f.splitdim, f.midpoint));
  });
}

void print_tree_pkinds(const DomainTree& t, const DumpContext& dc, bool short_output,
                       std::optional<int32_t> depth) {
  header(t, dc);
  if (short_output) {
    short_line(t, dc, 0);
    return;
  }
  walk(t, 0, depth, [&](int32_t c, int32_t d) {
    const TreeCell& k = t.cell(c);
    const TreeInfo& f = t.info(c);
    io::write_unit(dc.out, indent(d) + io::fmt("('Cell ',i3,'    N: ',i5,'    Nact/Nqq/NqE/Npol: ',i5,i5,i5,i5)",
                                               k.id, count(k), k.nactive, f.box_qq.n, f.box_qe.n,
                                               f.box_mu.n));
  });
}

void print_tree_bounds(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth) {
  header(t, dc);
  walk(t, 0, depth, [&](int32_t c, int32_t d) {
    const ParticleBox& b = t.info(c).box_qq;
    Free f;
    f << "Cell" << t.cell(c).id << d;
    // Upper corner first, then the lower corner. The renc that follows belongs to the cell, while
    // rzp belongs to the charge box.
    for (int k = 0; k < 3; ++k) f << b.xmax[k];
    for (int k = 0; k < 3; ++k) f << b.xmin[k];
    f << t.cell(c).renc << b.rzp;
    line(dc.out, f.s);
  });
}

void print_tree_plot(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth) {
  walk(t, 0, depth, [&](int32_t c, int32_t d) {
    const TreeCell& k = t.cell(c);
    const ParticleBox& b = t.info(c).box_qq;
    // Returning here leaves out only this box. The walk goes on to the children, whose smaller
    // boxes may still be drawn.
    if (b.rzp > 2.0) return;
    Free f;
    f << "# polygon " << d << k.nactive << b.n;
    line(dc.out, f.s);
    const double x0 = b.xmin[0], y0 = b.xmin[1], z0 = b.xmin[2];
    const double x1 = b.xmax[0], y1 = b.xmax[1], z1 = b.xmax[2];
    // Six faces of five corners; the fifth repeats the first to close the polygon. Flattened
    // below, a face supplies the 15 numbers that its format consumes.
    const double faces[6][5][3] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}},
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}},
        {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}},
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}},
        {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}},
        {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}};
    for (const auto& fc : faces) {
      std::vector<double> v;
      for (const auto& p : fc)
        for (double q : p) v.push_back(q);
      io::put(dc.out, "('set object polygon from',f8.2,',',f8.2,',',f8.2,' to ',f8.2,',',f8.2,',',f8.2,' to ',f8.2,',',f8.2,',',f8.2,' to ',f8.2,',',f8.2,',',f8.2,' to ',f8.2,',',f8.2,',',f8.2)", v);
    }
    if (k.left == -1 && k.right == -1) {
      Free h;
      h << "# XYZ" << b.n;
      line(dc.out, h.s);
      // Without coordinates the loop body never runs and a leaf gives only its count line.
      for (int32_t i = k.first; i <= k.last && dc.x; ++i) {
        // The cell range indexes tree positions, and gbl_pid turns a position into the particle
        // number used by the coordinates. These are packed by threes from index 1, so particle 2
        // reads entries 4, 5 and 6.
        const int32_t j = t.gbl_pid(i);
        Free p;
        p << "XYZ" << (*dc.x)(3 * j - 2) << (*dc.x)(3 * j - 1) << (*dc.x)(3 * j);
        line(dc.out, p.s);
      }
    }
  });
}

namespace {

const char* tcl_name = "ddt_vmd.tcl";

// The viewer script is opened for each block and closed after it.
struct TclFile {
  int32_t unit = 0;
  // With replace the script starts afresh; otherwise the block is added at the end, which lets
  // several processes contribute to the same file one after the other.
  explicit TclFile(bool replace) {
    nficout(20, unit);
    open_output(unit, tcl_name, replace ? io::Status::replace : io::Status::unknown, io::Form::formatted,
                replace ? io::Position::rewind : io::Position::append);
  }
  ~TclFile() { io::close(unit); }
};

enum class Mode { text, dot, tcl };

void cell_text(const DomainTree& t, const DumpContext& dc, int32_t c, int32_t d) {
  const TreeCell& k = t.cell(c);
  const TreeInfo& f = t.info(c);
  std::string s = "TREE ";
  // The star marks the domain leaf of the calling process.
  s += c == dc.domain_leaf ? "*" : ".";
  // The marker takes 6 + 4d characters: at d = 5 it has 26 and is padded to 29, at d = 6 it has 30
  // and loses its last one. Deeper levels are therefore told apart by the d printed near the end
  // of the line.
  for (int32_t i = 0; i < d; ++i) s += "|...";
  // The cell text starts at column 30, over the end of a long marker.
  if (s.size() < 29) s.resize(29, ' ');
  else s.resize(29);
  // The last two numbers are the depth counted by the traversal and the depth stored in the cell,
  // side by side for comparison.
  s += one(io::fmt("('Cell ',i0,',',i0,':',x,i7,x,2(x,i0),4x,'renc:',x,f10.3,x,i0,f10.3,1x,3f10.3,x,i0,x,i0)",
                   k.rank, c, count(k), k.left, k.right, k.renc, f.splitdim, f.midpoint,
                   f.xmax[0] - f.xmin[0], f.xmax[1] - f.xmin[1], f.xmax[2] - f.xmin[2], d, k.depth));
  line(dc.out, s);
}

void cell_dot(const DomainTree& t, const DumpContext& dc, int32_t c) {
  const TreeCell& k = t.cell(c);
  // Past this test both children are read, so a cell must have either two children or none.
  if (k.left == -1 && k.right == -1) {
    io::put(dc.out, "('DOT',x,i0,x,'[shape=box];')", c);
    return;
  }
  io::put(dc.out, "('DOT',x,i0,x,'[label=\"{',i0,'|',i0,'}\"];')", c, count(t.cell(k.left)),
          count(t.cell(k.right)));
  io::put(dc.out, "('DOT',x,i0,x,'->',x,i0,';')", c, k.left);
  io::put(dc.out, "('DOT',x,i0,x,'->',x,i0,';')", c, k.right);
}

void cell_tcl(const DomainTree& t, const DumpContext& dc, int32_t unit, int32_t c, int32_t d) {
  const TreeInfo& f = t.info(c);
  const double x0 = f.xmin[0], y0 = f.xmin[1], z0 = f.xmin[2];
  const double x1 = f.xmax[0], y1 = f.xmax[1], z1 = f.xmax[2];
  const int32_t lrank = parallel.lrank;
  // The domain leaf is drawn twice: here as a filled box in the first molecule, then below as a
  // wire frame like any other cell.
  if (c == dc.domain_leaf) {
    io::put(unit, "('# DOMAIN LEAF  Rank ',i0,'  Cell ',i0,'  Depth ', i0)", lrank, c, d);
    io::put(unit, "('set w ',i0,'; mol top [molinfo index 0] ; if {$shade==1 && $depth>=$w} { graphics top color $w ; ')", lrank);
    // Two triangles for each of the six box faces.
    const double tri[12][3][3] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
        {{x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}}, {{x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
        {{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y0, z1}}, {{x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
        {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},
        {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z0}}, {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}};
    for (const auto& tr : tri) {
      std::vector<double> v;
      for (const auto& p : tr)
        for (double q : p) v.push_back(q);
      io::put(unit, "(4x,'draw triangle',3(x,'{',3(x,f12.8),x,'}'))", v);
    }
    io::put(unit, "('}')");
  }
  io::put(unit, "('# Rank ',i0,'  Cell ',i0,'  Depth ', i0)", lrank, c, d);
  // Molecule 0 holds the domain boxes, so tree level d is drawn into molecule d + 1; level 0 goes
  // to molecule 1. This relies on the order in which the script's ddt_mkmat loads the molecules.
  io::put(unit, "('set w ',i0,'; mol top [molinfo index [expr {$w+1}]] ; if {$depth>=$w} { graphics top color ',i0,' ;')", d, lrank);
  const double faces[6][5][3] = {
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}},
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}},
      {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}},
      {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}},
      {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {x0, y0, z0}},
      {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}};
  for (const auto& fc : faces)
    for (int e = 0; e < 4; ++e) {
      std::vector<double> v(fc[e], fc[e] + 3);
      v.insert(v.end(), fc[e + 1], fc[e + 1] + 3);
      io::put(unit, "(4x,'draw line',2(x,'{',3(x,f12.8),x,'}'))", v);
    }
  io::put(unit, "('}')");
}

void print_cell(const DomainTree& t, const DumpContext& dc, Mode m, int32_t c, int32_t d) {
  if (m == Mode::text) cell_text(t, dc, c, d);
  else if (m == Mode::dot) cell_dot(t, dc, c);
  else {
    // Opened for this one cell and closed on return, so that another process can append next.
    TclFile f(false);
    cell_tcl(t, dc, f.unit, c, d);
  }
}

// Same pre-order scheme as walk, but without a rank test, since it starts from the caller's own
// domain leaf. Depth continues from d0, and max_depth is raised in place for the caller.
void print_sub_tree(const DomainTree& t, const DumpContext& dc, Mode m, int32_t c0, int32_t d0,
                    std::optional<int32_t> depth, int32_t& max_depth) {
  IStack cells, depths;
  stack_alloc(cells, 16);
  stack_alloc(depths, 16);
  stack_push(cells, c0);
  stack_push(depths, d0);
  // One open file serves the whole subtree instead of reopening it per cell. It closes when the
  // function returns, before the caller reaches the barrier that lets the next process write.
  std::optional<TclFile> file;
  if (m == Mode::tcl) file.emplace(false);
  while (cells.sp > 0) {
    int32_t c = 0, d = 0;
    stack_pop_safe(cells, c);
    stack_pop_safe(depths, d);
    max_depth = std::max(max_depth, d);
    if (depth && d >= *depth) continue;
    if (m == Mode::tcl) cell_tcl(t, dc, file->unit, c, d);
    else print_cell(t, dc, m, c, d);
    const TreeCell& k = t.cell(c);
    if (k.right != -1) {
      stack_push(cells, k.right);
      stack_push(depths, d + 1);
    }
    if (k.left != -1) {
      stack_push(cells, k.left);
      stack_push(depths, d + 1);
    }
  }
}

}  // namespace

void print_tree_mpi(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth,
                    bool dot, bool tcl) {
  // If both flags are set, dot wins over tcl.
  const Mode m = dot ? Mode::dot : (tcl ? Mode::tcl : Mode::text);
  const int32_t lrank = parallel.lrank;
  const int32_t nlproc = std::max(parallel.nlproc, 1);
  if (m == Mode::dot) {
    line(dc.out, " DOT digraph domain_tree {");
  } else if (m == Mode::tcl) {
    if (lrank == 0) {
      // Rank 0 truncates the script and opens the body of the ddt procedure. The file is closed at
      // the end of this block, ahead of the barrier, so no process can append to it before it has
      // been recreated.
      TclFile f(true);
      line(f.unit, " proc ddt {file depth {shade 1}} {");
      line(f.unit, " mol delete all");
      line(f.unit, " ddt_mkmat");
      line(f.unit, " if {[file exists $file]} { mol new $file} {mol new atoms 0}");
    }
    par_barrier();
  } else {
    if (lrank == 0) {
      Free f;
      f << "MPI Domain tree" << t.ndomains << "domain(s)";
      line(dc.out, f.s);
    }
    // The ranks take turns: in round r only rank r writes, and the barrier holds the others back
    // until it has finished.
    for (int32_t r = 0; r < nlproc; ++r) {
      if (r == lrank) {
        Free f;
        f << "Rank" << r << "has" << t.ncells << "cells";
        line(dc.out, f.s);
      }
      par_barrier();
    }
  }
  par_barrier();
  // A depth of -1 is a mode and not a limit, so it must be kept out of the comparison below, where
  // every d would satisfy d >= -1.
  const bool process_only = depth && *depth == -1;
  int32_t max_depth = 0;
  IStack cells, depths;
  stack_alloc(cells, 16);
  stack_alloc(depths, 16);
  // The root has depth 0 here, unlike in walk, so a limit of 3 shows depths 0, 1 and 2.
  stack_push(cells, 0);
  stack_push(depths, 0);
  while (cells.sp > 0) {
    int32_t c = 0, d = 0;
    stack_pop_safe(cells, c);
    stack_pop_safe(depths, d);
    max_depth = std::max(max_depth, d);
    if (depth && !process_only && d >= *depth) continue;
    bool is_leaf = false;
    // Linear search through the 1-based list of domain leaves; a match ends the process-level
    // descent at this cell.
    for (int32_t k = 1; k <= t.ndomains; ++k) is_leaf = is_leaf || t.domain_leaves(k) == c;
    if (is_leaf) {
      // Every process passes both barriers for every domain leaf, whether it prints or not.
      // Skipping one on some process would leave the others waiting.
      par_barrier();
      if (c == dc.domain_leaf) {
        if (process_only) {
          if (lrank == 0) print_cell(t, dc, m, c, d);
        } else {
          print_sub_tree(t, dc, m, c, d, depth, max_depth);
        }
      }
      par_barrier();
      continue;
    }
    // Cells above the domain leaves are traversed by every process, so a single rank prints them
    // to avoid duplicates.
    if (lrank == 0) print_cell(t, dc, m, c, d);
    const TreeCell& k = t.cell(c);
    if (k.right != -1) {
      stack_push(cells, k.right);
      stack_push(depths, d + 1);
    }
    if (k.left != -1) {
      stack_push(cells, k.left);
      stack_push(depths, d + 1);
    }
  }
  par_barrier();
  if (lrank == 0) {
    if (m == Mode::dot) {
      line(dc.out, " DOT }");
    } else if (m == Mode::text) {
      Free f;
      f << "TREE max depth displayed " << max_depth;
      line(dc.out, f.s);
    } else {
      TclFile f(false);
      // Ends the ddt procedure begun by rank 0 at the start, after the drawing blocks have been
      // appended to its body, and opens ddt_mkmat. Tcl looks up a procedure when it is called, so
      // ddt may use ddt_mkmat although it is defined later.
      const char* tail[] = {
          " if {$shade!=0} { mol on  [molinfo index 0] }",
          " if {$shade==0} { mol off [molinfo index 0] }",
          " }",
          " proc ddt_mkmat {} {"};
      for (const char* s : tail) line(f.unit, s);
      Free md;
      md << "    set maxdepth" << max_depth;
      line(f.unit, md.s);
      // The domain molecule is loaded before the level molecules, which gives it index 0 and level
      // i index i + 1, as the drawing commands of cell_tcl expect.
      const char* rest[] = {
          "     foreach m [material list] {",
          "         if {[string match ddtmat_* $m]} { material delete $m }",
          "     }",
          " ", " ", " ",
          "     set newmat \"ddtmat_mpi_domains\"",
          "     material add $newmat",
          "     set mid [mol load graphics \"ddtmol_mpi_domains\"]",
          "     graphics $mid material Glass1",
          "     for {set i 0} {$i <= $maxdepth} {incr i} {",
          "         set a [expr {double($i)/$maxdepth}]",
          "         set newmat \"ddtmat_L$i\"",
          "         material add $newmat",
          "         set mid [mol load graphics \"ddtmol_L$i\"]",
          "         graphics $mid material \"$newmat\"",
          "         graphics $mid materials on",
          "     }",
          " }"};
      for (const char* s : rest) line(f.unit, s);
    }
  }
  par_barrier();
}

}  // namespace quendar
