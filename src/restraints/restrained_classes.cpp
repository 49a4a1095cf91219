// Restrained classes and their references (Å).
#include "restraints/restrained_classes.hpp"

#include <algorithm>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "restraints/class_frames.hpp"

namespace quendar {

namespace {

// For a file that ends before its last expected line; a field that does not convert goes to
// xla_field_error, which can name the line.
[[noreturn]] void xla_error() { fatal("(//,' Erreur lecture fichier .xla defcon ',//)"); }

[[noreturn]] void xla_field_error(const std::string& name, int32_t line) {
  fatal("(//,' Erreur lecture fichier .xla defcon ',a,' ligne ',i0,//)", trim(name), line);
}

// An empty string counts as blank too, since the search then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Checks that every numeric field of a fixed-column line converts, then reads it by
// the format (implied decimals and blanks as the format defines them).
std::vector<io::Item> read_checked(const std::string& name, int32_t lineno, const std::string& line,
                                   std::string_view fmt, const std::vector<std::pair<int, int>>& fields,
                                   bool integers) {
  for (const auto& [from, width] : fields) {
    const std::string_view f = std::string_view(line).substr(from, width);
    // A blank field passes here and is left to the formatted read; only text that is present has
    // to convert.
    if (blank(f)) continue;
    int64_t iv = 0;
    double rv = 0.0;
    // The converted values are dropped: this step only decides whether the line is refused, and
    // the numbers that are returned come from the format.
    const bool ok = integers ? io::try_int(trim(f), iv) : io::try_real(trim(f), rv);
    if (!ok) xla_field_error(name, lineno);
  }
  return io::read_formatted(fmt, line);
}

// Appends atom a to class i, growing the atom table when a class outgrows it.
void append(StructureState& st, Topology& top, int32_t i, int32_t a) {
  // Atoms stand at rows 1..nca(i), so the new atom takes the row after the last one and nca(i) is
  // raised only once the atom is in place.
  const int32_t k = top.nca(i) + 1;
  if (k > st.nalpha.ubound(1)) {
    // Twice the needed row count keeps regrowth rare: with 100 rows, the 101st atom gives a table
    // of 202. All eleven columns are copied, row 0 and column 0 included, because column 0 holds
    // the two frame atoms of the morphological class. Pointers into the old table do not survive
    // this.
    Array<int32_t, 2> grown(Range(0, 2 * k), Range(0, 10));
    for (int32_t c = 0; c <= 10; ++c)
      for (int32_t r = 0; r <= st.nalpha.ubound(1); ++r) grown(r, c) = st.nalpha(r, c);
    st.nalpha = std::move(grown);
  }
  st.nalpha(k, i) = a;
  top.nca(i) = k;
}

// Room in xa for the references of classes 1..last.
void reserve_refs(StructureState& st, const Topology& top, int32_t last) {
  // The references of the classes follow each other in one flat array, three per atom, so the size
  // is a sum over the classes from the first: classes of 4 and 6 atoms need 30 values. The array
  // never shrinks here and the values already in it are kept, so a class built earlier does not
  // lose its references when later ones are added.
  int64_t n = 0;
  for (int32_t i = 1; i <= last; ++i) n += top.nca(i);
  const int64_t have = st.xa.allocated() ? st.xa.size() : 0;
  if (3 * n <= have) return;
  Array<double> grown(Range(1, 3 * n));
  for (int64_t k = 1; k <= have; ++k) grown(k) = st.xa(k);
  st.xa = std::move(grown);
}

// Both ends are included; a range with to below from gives 0, which the callers use to skip empty
// groups of classes.
int32_t atoms_in(const Topology& top, int32_t from, int32_t to) {
  int32_t n = 0;
  for (int32_t i = from; i <= to; ++i) n += top.nca(i);
  return n;
}

// Left squared, so the callers compare it with the square of their radius and save the root.
double dist2(const double* a, const double* b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Prints the atoms of class 1 by their neq2 number less one, so the numbers count from 0.
void index_line(const StructureState& st, const Topology& top) {
  std::vector<int32_t> idx;
  for (int32_t k = 1; k <= top.nca(1); ++k) idx.push_back(st.neq2(st.nalpha(k, 1)) - 1);
  if (parallel.pmaster_file(parallel.nrampi)) io::put(message_unit(), "(/,' index ',1000(i5,1x))", idx);
}

}  // namespace

void read_xla(const StructureState& st, const std::string& name, Array<double>& coords,
              int32_t& p, int32_t& q) {
  int32_t unit = 0;
  nficout(10, unit);
  if (io::open(unit, trim(name), io::Status::old) != 0)
    fatal("(//,' Erreur ouverture fichier ',a,//)", trim(name));
  std::string line;
  if (io::read_line(unit, line) != io::ReadResult::ok) {
    io::close(unit);
    xla_error();
  }
  const auto head = read_checked(name, 1, line, "(67x,2(i6,1x))", {{67, 6}, {74, 6}}, true);
  const int32_t fp = static_cast<int32_t>(head[0].i), fq = static_cast<int32_t>(head[1].i);
  // Both numbers index neq just below, so they are checked first; p and q are set only when both
  // are good.
  if (fp < 1 || fp > st.nato || fq < 1 || fq > st.nato) {
    io::close(unit);
    xla_field_error(name, 1);
  }
  p = st.neq(fp);
  q = st.neq(fq);
  for (int32_t n = 1; n <= st.nato; ++n) {
    if (io::read_line(unit, line) != io::ReadResult::ok) {
      io::close(unit);
      xla_error();
    }
    const auto v = read_checked(name, n + 1, line, "(6x,3f12.5)", {{6, 12}, {18, 12}, {30, 12}}, false);
    const int32_t a = st.neq(n);
    // The file is in file order but the array in internal order: if neq(n) is 5, the three values
    // go to places 13, 14 and 15.
    for (int c = 0; c < 3; ++c) coords(3 * a - 2 + c) = v[c].r;
  }
  io::close(unit);
}

// Classes are numbered in the order they are built, and mnatoh holds the last number of each sort:
// (0) the morphological class, (1) the name groups, (2) to (4) the chelating classes. With a
// morphological class, two name groups and one chelated metal these are 1, 3 and 4. Each sort
// appends its atoms first, then makes room in xa, then lets xcont work on its range of classes.
void defcon(ConstraintOptions& copt, AlchemyOptions& aopt, StructureState& st, Topology& top,
            const FileOptions& fopt, const RunState& run, const DynamicsOptions& dyopt,
            bool ctot, int32_t numfile, const Array<double>& x1) {
  if (!st.nalpha.allocated()) return;
  // append counts on from nca, so a rebuild without this reset would add every atom a second time.
  for (int32_t i = 1; i <= 10; ++i) top.nca(i) = 0;
  int32_t ma = -2;
  copt.mnatoh(0) = 0;
  st.nalpha(0, 0) = 1;
  const int32_t nato = st.nato;

  const WorkType w = fopt.work;
  const bool morph_work = w == WorkType::dyE || w == WorkType::dyT || w == WorkType::opt ||
                          w == WorkType::rel || w == WorkType::sgp || w == WorkType::tra;
  const bool by_segment = aopt.cla_type(1).rfind("segname", 0) == 0;
  const std::string seg = aopt.cla_type(2).substr(0, 4);
  if (copt.cancla && morph_work) {
    // For this work class 1 takes its references from the coordinates x1 instead of a target file,
    // and the routine ends here without name groups or chelating classes. Without a segment
    // selection or a matching atom, cancla is switched off rather than stopping the run.
    if (w == WorkType::tra) {
      copt.mnatoh(0) = 1;
      if (!by_segment || nato == 0) {
        copt.cancla = false;
        return;
      }
      for (int32_t i = 1; i <= nato; ++i)
        if (st.segn(i).substr(0, 4) == seg) append(st, top, 1, i);
      if (top.nca(1) == 0) {
        copt.cancla = false;
        return;
      }
      index_line(st, top);
      reserve_refs(st, top, 1);
      ma = -2;
      xcont(copt, top, st, true, ma, 1, 1, x1.data());
      return;
    }
    // The name ends at its first blank; without one the whole text is taken.
    std::string name = aopt.nomcla_cible.substr(0, aopt.nomcla_cible.find(' '));
    Array<double> target(Range(1, std::max(3 * st.natc, 3)));
    int32_t fp = 0, fq = 0;
    read_xla(st, name, target, fp, fq);
    copt.mnatoh(0) = 1;
    // The two frame atoms of the file header are kept in column 0, apart from the class atoms in
    // columns 1 to 10.
    st.nalpha(1, 0) = fp;
    st.nalpha(2, 0) = fq;
    // Marks the atoms already in class 1, so that one lying near several selected atoms is added
    // once.
    std::vector<char> flag(static_cast<size_t>(nato) + 1, 0);
    if (by_segment)
      for (int32_t i = 1; i <= nato; ++i)
        if (st.matom(i) > 1 && st.segn(i).substr(0, 4) == seg) {
          append(st, top, 1, i);
          flag[i] = 1;
        }
    if (aopt.cla_dist > 0.0) {
      // One layer of heavy atoms around the selection, in the target shape.
      const int32_t selected = top.nca(1);
      const double r2 = aopt.cla_dist * aopt.cla_dist;
      for (int32_t m = 1; m <= selected; ++m) {
        // Points into target, which append leaves alone, so it stays valid when the atom table is
        // replaced.
        const double* c = &target(3 * st.nalpha(m, 1) - 2);
        for (int32_t j = 1; j <= nato; ++j)
          if (!flag[j] && st.matom(j) > 1 && dist2(c, &target(3 * j - 2)) <= r2) {
            append(st, top, 1, j);
            flag[j] = 1;
          }
      }
    }
    if (top.nca(1) == 0)
      fatal("(//,' Erreur contrainte morphologique : aucun atome identifie, must stop',//)");
    reserve_refs(st, top, 1);
    ma = -2;
    xcont(copt, top, st, ctot, ma, 1, 1, target.data(), name);
    // A copy of the references from the target file, taken before the name groups and chelating
    // classes add theirs.
    st.xa_last = st.xa;
    index_line(st, top);
    if (aopt.calch && aopt.n_alchem == 2) {
      // Reference of the class in the structure's own target shape.
      std::string own;
      namefic(1024, run.nom3, ".xla", own);
      Array<double> mine(Range(1, std::max(3 * st.natc, 3)));
      // The frame atoms in the header of this file are read but not used: the test below looks at
      // those of the target file.
      int32_t p0 = 0, q0 = 0;
      read_xla(st, own, mine, p0, q0);
      const int32_t n = top.nca(1);
      st.xa_init.allocate(Range(1, 3 * n));
      // The centre is the unweighted mean of the class atoms.
      double g[3] = {0, 0, 0};
      for (int32_t k = 1; k <= n; ++k)
        for (int c = 0; c < 3; ++c) g[c] += mine(3 * st.nalpha(k, 1) - 2 + c) / n;
      // The frame is built only for two atoms or more and with both frame atoms known.
      if (n >= 2 && st.nalpha(1, 0) > 0 && st.nalpha(2, 0) > 0) {
        const Frame f = reperec(st, 1, g, mine.data());
        for (int32_t k = 1; k <= n; ++k) {
          double r[3];
          for (int c = 0; c < 3; ++c) r[c] = mine(3 * st.nalpha(k, 1) - 2 + c) - g[c];
          // The offset from the centre is projected on the axes u, v and w, which makes the
          // reference independent of how the shape lies in space. An offset (1, 2, 3) with u = (0,
          // 1, 0) has 2 as its first component.
          st.xa_init(3 * k - 2) = f.u[0] * r[0] + f.u[1] * r[1] + f.u[2] * r[2];
          st.xa_init(3 * k - 1) = f.v[0] * r[0] + f.v[1] * r[1] + f.v[2] * r[2];
          st.xa_init(3 * k) = f.w[0] * r[0] + f.w[1] * r[1] + f.w[2] * r[2];
        }
      }
    }
  }

  // Name-group classes. The number of groups is that of the name lists read (the
  // class bounds of an earlier call hold it shifted by the morphological class).
  int32_t G = 0;
  // G is the number of the last list with names, not the count of such lists: with 3, 0 and 2
  // names G is 3, and the second class stays empty but keeps its number.
  for (int32_t j = 1; j <= max_fix_lists; ++j)
    if (copt.natomh(j) > 0) G = j;
  // The atom table has ten classes, so a morphological class leaves at most nine for the groups.
  G = std::min(G, 10 - copt.mnatoh(0));
  copt.mnatoh(1) = G + copt.mnatoh(0);
  for (int32_t i = 1; i <= nato; ++i) {
    // Atoms within rnonc of a metal, the limit included, are kept out of the name groups; a metal
    // is at distance 0 from itself and so is left out as well.
    bool near_metal = false;
    if (copt.cmet && st.nmeti >= 1)
      for (int32_t m = 1; m <= st.nmeti; ++m)
        if (dist2(&x1(3 * i - 2), &x1(3 * st.nmet(m) - 2)) <= copt.rnonc * copt.rnonc) near_metal = true;
    if (near_metal) continue;
    // The search does not stop at a match, so an atom whose name is in two lists joins both
    // classes.
    for (int32_t j = 1; j <= G; ++j)
      for (int32_t k = 1; k <= copt.natomh(j); ++k)
        if (copt.catomh(k, j) == st.apdb(i)) append(st, top, copt.mnatoh(0) + j, i);
  }
  if (atoms_in(top, copt.mnatoh(0) + 1, copt.mnatoh(1)) > 0) {
    reserve_refs(st, top, copt.mnatoh(1));
    xcont(copt, top, st, ctot, ma, copt.mnatoh(0) + 1, copt.mnatoh(1), x1.data());
  }

  // Chelating classes: a metal ion with the atoms of the chelating types around it.
  int32_t last = copt.mnatoh(1);
  if (copt.cmet && ctot) {
    const bool print = !(dyopt.crest && run.cdat);
    if (print) io::put(numfile, "('  - Liste des atomes chelatants : ',/)");
    bool any = false;
    for (int32_t i = 1; i <= nato; ++i) {
      bool metal = false;
      for (int32_t m = 1; m <= st.nmono; ++m)
        if (st.ntype(i) == st.mono(m)) metal = true;
      // The table ends at class 10; further metals are passed over.
      if (!metal || last >= 10) continue;
      const int32_t c = last + 1;
      top.nca(c) = 0;
      // The metal goes in first, so it is atom 1 of its class.
      append(st, top, c, i);
      for (int32_t j = 1; j <= nato; ++j) {
        if (j == i) continue;
        const double d2 = dist2(&x1(3 * i - 2), &x1(3 * j - 2));
        for (int32_t l = 1; l <= st.nlist; ++l)
          if (st.ntype(j) == st.nmetal(l) && d2 <= copt.rmetal * copt.rmetal) {
            append(st, top, c, j);
            if (print)
              io::put(numfile, "(i5,1x,a3,i5,1x,a4,1x,i4,f8.3)", st.neq2(i), st.chtype(i).substr(0, 3),
                      st.neq2(j), st.apdb(j), st.resid(j), std::sqrt(d2));
          }
      }
      if (top.nca(c) == 1) {
        top.nca(c) = 0;  // a metal alone is no class
      } else {
        // The number is taken up only now. When a metal is left alone with last at 3, the next
        // metal tries class 4 again, so the numbers have no gaps.
        last = c;
        any = true;
      }
    }
    if (print) {
      if (!any) io::put(numfile, "('     ** Aucun atome chelatant identifie  ** ')");
      io::put(numfile, "(/,'  - Fin liste des atomes chelatants ',/)");
    }
  }
  copt.mnatoh(2) = copt.mnatoh(3) = copt.mnatoh(4) = last;
  if (atoms_in(top, copt.mnatoh(1) + 1, copt.mnatoh(2)) > 0) {
    reserve_refs(st, top, copt.mnatoh(2));
    xcont(copt, top, st, ctot, ma, copt.mnatoh(1) + 1, copt.mnatoh(2), x1.data());
  }
  // With no atom in any class there is nothing to restrain, and cfix is cleared.
  if (copt.mnatoh(4) < 1 || atoms_in(top, 1, copt.mnatoh(4)) == 0) copt.cfix = false;
}

}  // namespace quendar
