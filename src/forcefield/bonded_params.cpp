/*
 * Reads the bond, angle, dihedral and improper lists of CHARMM.FFM into BondedParameters and gives
 * each item of the structure its entries. Each reader counts its section, sizes the tables,
 * rewinds, and stores the entries by name; matching is a separate step that asks the shared
 * look-up rules for each item. CharmmFrame carries the open unit and the line number from readkb
 * through readkt to readvt, which have to run in that order. Entries that serve an item are
 * flagged and, with cextract, copied to CHARMM_red.FFM.
 */
#include "forcefield/bonded_params.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/bonded_lookup.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Single-precision 1e-4 widened, the threshold of an undefined parameter.
const double small = static_cast<double>(1.0e-4f);

// Key of an unordered pair of 4-character names.
std::string pair_key(const std::string& a, const std::string& b) {
  // With names padded to four characters the join is unambiguous: HT and OT give "HT  OT  " in
  // either order.
  return a < b ? a + b : b + a;
}

// A dummy atom's type name starts with an upper-case X.
bool dummy(const std::string& type) { return !type.empty() && type[0] == 'X'; }

// Four leading blanks end a section, so an entry must start within the first four columns. A
// shorter line does not match, even if blank.
bool section_end(const std::string& line) { return line.compare(0, 4, "    ") == 0; }

// Reads up to the section title; with echo > 0 every line read is copied there.
void search(ff::FfmFile& f, std::string_view title, int echo = 0) {
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok)
      f.error("title " + std::string(title) + " not found");
    if (echo > 0) io::put(echo, "(a120)", line);
  } while (!ff::starts(line, title));
}

// The extract CHARMM_red.FFM: created by the bond reader, appended to by the others.
// It holds the entries that the structure uses, each once, in file order.
struct Extract {
  // Remains 0 when the extract is off, which turns copy and title into no-ops.
  int unit = 0;
  std::vector<char> copied;
  Extract(bool on, bool append, int entries) {
    if (!on) return;
    nficout(1, unit);
    open_output(unit, "CHARMM_red.FFM", io::Status::unknown, io::Form::formatted,
                append ? io::Position::append : io::Position::rewind);
    copied.assign(static_cast<size_t>(entries) + 1, 0);
  }
  ~Extract() {
    if (unit > 0) io::close(unit);
  }
  // Copies entry e (its lines) the first time it serves an item.
  void copy(int32_t e, std::initializer_list<const std::string*> lines) {
    // The unit is tested first, since copied is empty when the extract is off.
    if (unit <= 0 || copied[static_cast<size_t>(e)]) return;
    copied[static_cast<size_t>(e)] = 1;
    for (const std::string* l : lines) io::put(unit, "(a120)", *l);
  }
  void title(const std::string& l) const {
    if (unit > 0) io::put(unit, "(/,a120)", l);
  }
};

// First entry and line of each key of a section, to report an entry given again.
struct Earlier {
  int32_t entry = 0;
  int line = 0;
  explicit operator bool() const { return entry > 0; }
};
struct Seen {
  std::unordered_map<std::string, Earlier> first;
  // The earlier entry of this key (none the first time); the key now names entry e.
  Earlier take(const std::string& key, int32_t e, int line) {
    // try_emplace leaves an existing record alone and reports that through fresh. The record is
    // then moved on, so a third entry of one key is reported against the second, not the first.
    auto [it, fresh] = first.try_emplace(key, Earlier{e, line});
    if (fresh) return Earlier{};
    const Earlier old = it->second;
    it->second = Earlier{e, line};
    return old;
  }
};

// A later entry for the same names replaces the earlier one for every item; the
// warning says which lines, as a line repeated by mistake is the usual cause.
void superseded(const ff::FfmFile& f, int line, int earlier) {
  warning("(1x,a,' line ',i0,' gives again the types of line ',i0,', the later entry is used')", f.name(), line,
          earlier);
}

// An alchemical mutation gives every bonded term that touches a site a parameter entry
// of its own: the tables leave room for as many entries as there are such terms.
bool site_atom(const AlchemyOptions& aopt, const StructureState& st, int32_t a) {
  // The bounds are tested before the element is read, so an atom outside neq_alc counts as no
  // site.
  return aopt.calch && st.neq_alc.allocated() && a >= st.neq_alc.lbound(1) && a <= st.neq_alc.ubound(1) &&
         st.neq_alc(a) != 0;
}

template <class Atoms>
int site_terms(const AlchemyOptions& aopt, const StructureState& st, const Atoms& atoms, int rows, int32_t first,
               int32_t last) {
  // Without a mutation no room is needed. Otherwise a term counts once, even if several of its
  // atoms are sites.
  if (!aopt.calch || aopt.nalch <= 0) return 0;
  int n = 0;
  for (int32_t j = first; j <= last; ++j) {
    bool touches = false;
    for (int r = 1; r <= rows; ++r) touches = touches || site_atom(aopt, st, atoms(r, j));
    n += touches ? 1 : 0;
  }
  return n;
}

}  // namespace

// Stores all entries before matching any bond, so that the look-up can pick the last one given for
// a pair. The check for undefined bonds comes at the end, after parwat has had the chance to
// supply water values.
void readkb(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const AlchemyOptions& aopt, const StructureState& st, BondedParameters& bp, HbondParameters& hp,
            CharmmFrame& frame, bool cextract) {
  ff::FfmFile f(fopt.nomff, "CHARMM.FFM");
  frame.unit = f.unit();
  const bool stiff = (fopt.work == WorkType::opt || fopt.work == WorkType::rel) && copt.crattle;
  auto name = [&](int32_t atom) -> const std::string& { return st.chtype(atom); };

  search(f, "BONDS");
  std::string line, second;
  int count = 0;
  // Each entry is a pair of lines, so count rises once per pair.
  while (f.read(line) == io::ReadResult::ok && !section_end(line)) {
    ++count;
    if (f.read(second) != io::ReadResult::ok) break;
  }
  const int room = site_terms(aopt, st, st.mbond, 2, 1, st.nbond);
  bp.ntbond.allocate(Range(0, st.nbond + room));
  bp.ckbond.allocate(Range(0, count + room));
  bp.r0.allocate(Range(0, count + room));
  // Element 0 is a filler, as entries are numbered from 1. Clearing the keys lets a repeated call
  // start afresh.
  bp.names.bond.assign(1, {});
  bp.names.bond_key.clear();
  std::vector<std::array<std::string, 2>> lines(static_cast<size_t>(count) + 1);

  Extract red(cextract, false, count);
  f.rewind();
  bp.ntbmax = 0;
  search(f, "BONDS", red.unit);
  Seen seen;
  for (;;) {
    if (f.read(line) != io::ReadResult::ok || section_end(line)) break;
    // Taken before the second line is read, so that warnings name the first line of the pair.
    const int at = f.line_number();
    const std::vector<std::string> w = ff::words(f, line, 4);
    const std::string n1 = ff::name4(w[0]), n2 = ff::name4(w[1]);
    double k = ff::word_bounded(f, w[2]);
    const double len = ff::word_bounded(f, w[3]);
    // A pair cut off by the end of the file is dropped before it gets a number, so ntbmax may end
    // one below count.
    if (f.read(second) != io::ReadResult::ok) break;
    const int32_t e = ++bp.ntbmax;
    if (e > count) f.error("more bond entries than counted");
    if (const Earlier old = seen.take(pair_key(n1, n2), e, at)) {
      warning("('Warning: Bond ',a4,1x,a4,' at entry ',i0,' supercedes entry ',i0)", n1, n2, e, old.entry);
      superseded(f, at, old.line);
    }
    // In opt or rel work with crattle a bond with an H type is made stiffer: 340 becomes 2340.
    if (stiff && (n1[0] == 'H' || n2[0] == 'H')) k += 2000.0;
    bp.ckbond(e) = k;
    bp.r0(e) = len;
    add_bond_entry(bp.names, e, n1, n2);
    if (cextract) lines[static_cast<size_t>(e)] = {line, second};
  }
  // Flags are collected first and the lines copied afterwards, so the extract follows the order of
  // the file and not that of the bonds. Superseded entries stay out.
  std::vector<char> used(static_cast<size_t>(count) + 1, 0);
  for (int32_t j = 1; j <= st.nbond; ++j) {
    const int32_t e = bond_entry(bp.names, name(st.mbond(1, j)), name(st.mbond(2, j)));
    // ntbond(j) is left as allocated; the check below takes 0 there as no entry.
    if (e == 0) continue;
    bp.ntbond(j) = e;
    used[static_cast<size_t>(e)] = 1;
  }
  for (int32_t e = 1; e <= bp.ntbmax; ++e)
    if (used[static_cast<size_t>(e)]) red.copy(e, {&lines[static_cast<size_t>(e)][0], &lines[static_cast<size_t>(e)][1]});
  frame.line = f.line_number();
  // The unit has to outlive f, since readkt goes on reading from it.
  f.keep_open();

  if (aopt.calch) {
    // roh starts negative, so the loop is skipped unless parwat leaves a positive length in it.
    double roh = -1.0, theta = 0.0;
    parwat(eopt, hp, roh, theta);
    if (roh > 0.0)
      for (int32_t j = 1; j <= st.nbond; ++j) {
        const int32_t e = bp.ntbond(j);
        if (e > 0 && pair_key(name(st.mbond(1, j)), name(st.mbond(2, j))) == "HT  OT  ") {
          // Overwrites the shared entry, so the water length reaches each bond linked to e.
          bp.r0(e) = roh;
          bp.ckbond(e) = hp.st2;
        }
      }
  }

  bool bad = false;
  for (int32_t j = 1; j <= st.nbond; ++j) {
    const int32_t a = st.mbond(1, j), b = st.mbond(2, j), e = bp.ntbond(j);
    // A constant or a length below 1e-4 counts as undefined, just like a missing entry; bonds with
    // a dummy atom are let off.
    if (e != 0 && bp.ckbond(e) >= small && bp.r0(e) >= small) continue;
    if (dummy(name(a)) || dummy(name(b))) continue;
    warning("('Stretch non defini : ',a4,'-',a4,4x,i5,2x,i5)", name(a), name(b), st.neq2(a),
            st.neq2(b));
    bad = true;
  }
  if (bad) warning("(' No entry for these bonds in the section BONDS of ',a)", f.path());
  if (bad) shutdown0("readkb", __LINE__);
}

// Works like readkb on one-line entries, but may also change top.mangle, where the linear rule
// moves the centre to row 1. It needs readkb to have run: it takes the unit and line from frame
// and searches forward from there for ANGLES.
void readkt(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const AlchemyOptions& aopt, const StructureState& st, Topology& top, BondedParameters& bp,
            HbondParameters& hp, CharmmFrame& frame, bool cextract) {
  ff::FfmFile f("CHARMM.FFM", frame.unit, frame.line);
  f.keep_open();
  const bool stiff = (fopt.work == WorkType::opt || fopt.work == WorkType::rel) && copt.cratful;
  auto name = [&](int32_t atom) -> const std::string& { return st.chtype(atom); };
  auto key = [](const std::string& a, const std::string& b, const std::string& c) {
    return a < c ? a + b + c : c + b + a;
  };

  search(f, "ANGLES");
  std::string line;
  int count = 0;
  while (f.read(line) == io::ReadResult::ok && !section_end(line))
    if (!ff::comment(line)) ++count;
  const int room = site_terms(aopt, st, top.mangle, 3, 1, top.nang);
  bp.ntangle.allocate(Range(0, top.nang + room));
  bp.ckang.allocate(Range(0, count + room));
  bp.theta0.allocate(Range(0, count + room));
  bp.names.angle.assign(1, {});
  bp.names.angle_key.clear();
  std::vector<std::string> lines(static_cast<size_t>(count) + 1);
  // Angles as written, in degrees. theta0 cannot serve for the linear test, because the first
  // angle rewritten sets it to 0 while others may share the entry.
  std::vector<double> opening(static_cast<size_t>(count) + 1, 0.0);

  Extract red(cextract, true, count);
  f.rewind();
  bp.ntamax = 0;
  search(f, "ANGLES");
  {
    std::string title;
    // search has already consumed the title line; stepping back lets it be read again for the
    // extract, and f ends up just after it.
    f.back();
    f.read(title);
    red.title(title);
  }
  // Declared outside the loop so that a read error can name the last entry read.
  std::string n1 = "    ", n2 = "    ";
  Seen seen;
  for (;;) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::error)
      fatal("(//,' Erreur lecture readkt ',a4,1x,a4,//)", n1, n2);
    if (r == io::ReadResult::eof || section_end(line)) break;
    if (ff::comment(line)) continue;
    const std::vector<std::string> w = ff::words(f, line, 5);
    n1 = ff::name4(w[0]), n2 = ff::name4(w[1]);
    const std::string n3 = ff::name4(w[2]);
    double k = ff::word_bounded(f, w[3]);
    const double alpha = ff::word_bounded(f, w[4]);
    // Both ends must be H types, whatever the centre: 55 becomes 555 in opt or rel work with
    // cratful.
    if (stiff && n1[0] == 'H' && n3[0] == 'H') k += 500.0;
    const int32_t e = ++bp.ntamax;
    if (e > count) f.error("more angle entries than counted");
    if (const Earlier old = seen.take(key(n1, n2, n3), e, f.line_number())) {
      warning("('Warning: Angle',3(1x,a4),' at entry ',i0,' supercedes entry ',i0)", n1, n2, n3, e, old.entry);
      superseded(f, f.line_number(), old.line);
    }
    bp.ckang(e) = k;
    bp.theta0(e) = alpha * constants::pir;
    add_angle_entry(bp.names, e, n1, n2, n3);
    opening[static_cast<size_t>(e)] = alpha;
    if (cextract) lines[static_cast<size_t>(e)] = line;
  }
  std::vector<char> used(static_cast<size_t>(count) + 1, 0);
  for (int32_t j = 1; j <= top.nang; ++j) {
    // Entries up to this number are skipped. Each rewrite sets it to the entry just used, so e
    // rises from round to round and the loop is sure to end.
    int32_t after = 0;
    for (;;) {
      const int32_t e =
          angle_entry(bp.names, name(top.mangle(1, j)), name(top.mangle(2, j)), name(top.mangle(3, j)), after);
      // When this happens after a rewrite, ntangle(j) keeps the entry it took before.
      if (e == 0) break;
      bp.ntangle(j) = e;
      used[static_cast<size_t>(e)] = 1;
      // A linear angle at a TcO centre is kept as (centre, end, end) with angle 0; so
      // rewritten it takes a later entry of its new names, if any.
      if (opening[static_cast<size_t>(e)] != 180.0 || name(top.mangle(2, j)) != "TcO ") break;
      // C-TcO-N becomes TcO, C, N, and the next round looks for an entry N-C-TcO or its reverse.
      std::swap(top.mangle(1, j), top.mangle(2, j));
      bp.theta0(e) = 0.0;
      after = e;
    }
  }
  for (int32_t e = 1; e <= bp.ntamax; ++e)
    if (used[static_cast<size_t>(e)]) red.copy(e, {&lines[static_cast<size_t>(e)]});
  frame.line = f.line_number();

  if (aopt.calch) {
    double roh = -1.0, theta = 0.0;
    parwat(eopt, hp, roh, theta);
    if (roh > 0.0)
      for (int32_t j = 1; j <= top.nang; ++j) {
        const int32_t e = bp.ntangle(j);
        if (e > 0 && name(top.mangle(1, j)) == "HT  " && name(top.mangle(2, j)) == "OT  " &&
            name(top.mangle(3, j)) == "HT  ") {
          bp.theta0(e) = theta;
          bp.ckang(e) = hp.sb1;
        }
      }
  }

  bool bad = false;
  for (int32_t j = 1; j <= top.nang; ++j) {
    const int32_t e = bp.ntangle(j);
    // theta0 is not tested, since 0 is a valid angle after the linear rule.
    if (e != 0 && bp.ckang(e) >= small) continue;
    const int32_t a = top.mangle(1, j), b = top.mangle(2, j), c = top.mangle(3, j);
    if (dummy(name(a)) || dummy(name(b)) || dummy(name(c))) continue;
    warning("(' Atomes n.  : ',3(i9,'-'))", st.neq2(a), st.neq2(b), st.neq2(c));
    warning("(' Bending ND : ',3(a4,'-'))", name(a), name(b), name(c));
    bad = true;
  }
  if (bad) warning("(' No entry for these angles in the section ANGLES of ',a)", f.path());
  if (bad) shutdown0("readkt", __LINE__);
}

namespace {

// Extract of the special-parameter lines of the improper block whose four types are
// all present, up to the improper list heading.
void copy_special(const StructureState& st, ff::FfmFile& f, int red, const std::string& liste) {
  // Goes through the block in stages: heading, comments, parameter lines up to the next comment,
  // then the rest unfiltered up to and including liste. On return f stands just after that
  // heading, where the impropers begin; if a heading is missing, the file has been read to its end
  // instead.
  Table<bool, 0, 200> present{};
  for (int32_t i = 1; i <= st.natc; ++i)
    if (st.ntype(i) >= 0 && st.ntype(i) <= 200) present(st.ntype(i)) = true;
  std::string line;
  auto next = [&] { return f.read(line) == io::ReadResult::ok; };
  do {
    if (!next()) return;
  } while (!ff::starts(line, "IMPROPER AND SPECIAL PARAMETER"));
  io::put(red, "(/,a120)", line);
  bool more = next();
  for (; more && ff::comment(line); more = next()) io::put(red, "(a120)", line);
  for (; more && !ff::comment(line); more = next()) {
    const std::vector<std::string> w = ff::words(f, line, 4);
    // Once one type is absent the remaining words of the line are not converted.
    bool all = true;
    for (const std::string& t : w) all = all && present(ff::word_type(f, t));
    if (all) io::put(red, "(a120)", line);
  }
  for (; more; more = next()) {
    io::put(red, "(a120)", line);
    if (ff::starts(line, liste)) return;
  }
}

}  // namespace

// Stores dihedrals and impropers in one numbering and assigns them in two rounds: propers 1 to
// ntor(1) once the dihedrals are read, then impropers up to ntor(2). Torsion j owns slots 3j-2 to
// 3j of nttor, so j = 5 has 13 to 15, with 0 for an empty slot. Invalid phases are collected and
// stop the run at the end.
void readvt(const AlchemyOptions& aopt, const StructureState& st, const Topology& top, BondedParameters& bp,
            CharmmFrame& frame, bool cextract) {
  ff::FfmFile f("CHARMM.FFM", frame.unit, frame.line);
  auto name = [&](int32_t atom) -> const std::string& { return st.chtype(atom); };
  const std::string liste = "# LISTE DES PARAMETRES IMPROPRES ET SPECIALS";

  // Opened before the entries are counted because the title goes out first; copied gets its real
  // size further on, before anything is copied.
  Extract red(cextract, true, 0);
  search(f, "DIHEDRALS");
  std::string line;
  {
    f.back();
    f.read(line);
    red.title(line);
  }
  int count = 0;
  while (f.read(line) == io::ReadResult::ok && !section_end(line))
    if (!ff::comment(line)) ++count;
  // Both lists share vtor, so the impropers have to be counted before the tables are allocated.
  bool impropers = false;
  while (f.read(line) == io::ReadResult::ok)
    if (ff::starts(line, liste)) {
      impropers = true;
      break;
    }
  if (impropers)
    while (f.read(line) == io::ReadResult::ok && !section_end(line))
      if (!ff::comment(line)) ++count;

  if (cextract) red.copied.assign(static_cast<size_t>(count) + 1, 0);
  const int32_t nprop = top.ntor(1), nlast = top.ntor(2);
  // Three entries for each torsion that touches a site, as it may hold three terms.
  const int room = 3 * site_terms(aopt, st, st.mtor, 4, 1, nlast);
  const int32_t t = std::max(1, nlast);
  // Column 0 stands for the empty slots: the phase check reads vtor(3, 0) for them and relies on a
  // zero there.
  bp.vtor.allocate(Range(0, 3), Range(0, count + room));
  bp.nttor.allocate(Range(0, 3 * t));
  bp.ntvmax = 0;
  bp.names.torsion.assign(1, {});
  bp.names.line.assign(1, 0);
  bp.names.ndihedral = 0;
  bp.names.central_key.clear();
  bp.names.outer_key.clear();
  auto tname = [&](int k, int32_t j) -> const std::string& { return name(st.mtor(k, j)); };
  auto names = [&](int32_t j) {
    return std::array<std::string, 4>{tname(1, j), tname(2, j), tname(3, j), tname(4, j)};
  };
  std::vector<std::string> lines(static_cast<size_t>(count) + 1);
  std::vector<char> used(static_cast<size_t>(count) + 1, 0);

  struct Entry {
    std::array<std::string, 4> c;
    double k, n, delta;
  };
  auto entry = [&](const std::string& l) {
    const std::vector<std::string> w = ff::words(f, l, 7);
    Entry en;
    for (size_t i = 0; i < 4; ++i) en.c[i] = ff::name4(w[i]);
    en.k = ff::word_bounded(f, w[4]);
    en.n = ff::word_bounded(f, w[5]);
    en.delta = ff::word_bounded(f, w[6]);
    return en;
  };
  // Each torsion of [first, last] takes its terms by the shared rule; the entries that
  // serve go to the extract, in file order.
  auto assign = [&](int32_t first, int32_t last, bool improper, int32_t from) {
    for (int32_t j = first; j <= last; ++j) {
      const TorsionTerms tt = improper ? improper_terms(bp.names, bp.vtor, names(j))
                                       : dihedral_terms(bp.names, bp.vtor, names(j));
      if (tt.fault == TorsionTerms::Fault::too_many) {
        if (improper)
          fatal("(//,' error readvt : too many parameters for the improper angle :',4(1x,a4),' must stop ',i10,//)",
                tname(1, j), tname(2, j), tname(3, j), tname(4, j), j);
        fatal("(//,' error readvt : too many parameters for dihedral angles :',4(1x,a4),' must stop',//)",
              tname(1, j), tname(2, j), tname(3, j), tname(4, j));
      }
      if (tt.fault == TorsionTerms::Fault::repeated)
        f.error(std::string(improper ? "improper" : "dihedral") + " " + trim(tname(1, j)) + " " + trim(tname(2, j)) +
                " " + trim(tname(3, j)) + " " + trim(tname(4, j)) +
                " given again with the same multiplicity (line " + std::to_string(tt.repeat_line) + ")",
                tt.fault_line);
      // An empty slot stores 0 and flags used[0], which has no effect because the copy loop starts
      // at 1 or above.
      for (int k = 0; k < 3; ++k) {
        bp.nttor(3 * j - 2 + k) = tt.e[static_cast<size_t>(k)];
        used[static_cast<size_t>(tt.e[static_cast<size_t>(k)])] = 1;
      }
    }
    for (int32_t e = from; e <= bp.ntvmax; ++e)
      if (used[static_cast<size_t>(e)]) red.copy(e, {&lines[static_cast<size_t>(e)]});
  };

  f.rewind();
  search(f, "DIHEDRALS");
  for (;;) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::error)
      fatal("(1x,a)", " error readvt when reading standard torsion parameters ");
    if (r == io::ReadResult::eof || section_end(line)) break;
    if (ff::comment(line)) continue;
    const Entry en = entry(line);
    const int32_t e = ++bp.ntvmax;
    if (e > count) f.error("more torsion entries than counted");
    // Half the constant is stored for a dihedral, the full one for an improper: 2.8 gives 1.4
    // here.
    bp.vtor(1, e) = en.k / 2.0;
    bp.vtor(2, e) = en.n;
    bp.vtor(3, e) = en.delta * constants::pir;
    // The multiplicity was stored as written, so the last argument is left at its NaN default.
    add_torsion_entry(bp.names, e, en.c, false, f.line_number());
    if (cextract) lines[static_cast<size_t>(e)] = line;
  }
  // Has to run before the special block is read: assign writes the dihedral entries to the
  // extract, and any later they would land after that block.
  assign(1, nprop, false, 1);
  const int32_t first_improper = bp.ntvmax + 1;

  if (impropers && cextract) copy_special(st, f, red.unit, liste);
  // Without an extract the special block is just skipped; either way reading goes on after the
  // liste heading.
  if (impropers && !cextract) {
    for (;;) {
      const io::ReadResult r = f.read(line);
      if (r == io::ReadResult::error)
        fatal("(1x,a)", " error readvt when reading improper torsion parameters ");
      if (r == io::ReadResult::eof) break;
      if (ff::starts(line, liste)) break;
    }
  }
  if (impropers) {
    for (;;) {
      const io::ReadResult r = f.read(line);
      if (r == io::ReadResult::error)
        fatal("(1x,a)", " error readvt when reading improper torsion parameters ");
      if (r == io::ReadResult::eof || section_end(line)) break;
      if (ff::comment(line)) continue;
      const Entry en = entry(line);
      const int32_t e = ++bp.ntvmax;
      if (e > count) f.error("more torsion entries than counted");
      bp.vtor(1, e) = en.k;
      // A multiplicity of 0 is stored as 2, and a negative one loses its sign: -3 gives 3.
      bp.vtor(2, e) = en.n == 0.0 ? 2.0 : std::abs(en.n);
      bp.vtor(3, e) = en.delta * constants::pir;
      // Passes en.n as written, so that the look-up can still tell 0 from 2.
      add_torsion_entry(bp.names, e, en.c, true, f.line_number(), en.n);
      if (cextract) lines[static_cast<size_t>(e)] = line;
    }
  }
  // Runs even when the file has no improper list; the impropers then get three empty slots each.
  assign(nprop + 1, nlast, true, first_improper);

  // Phases other than 0 and 180 degrees would make the torsion energy odd in the angle:
  // the sines of one torsion's terms must cancel.
  // A proper torsion without an entry contributes nothing: one warning per type
  // quadruple (either direction), with the number of its torsions and the file.
  bool bad = false;
  std::vector<std::pair<std::string, int32_t>> missing;  // key, first torsion
  std::unordered_map<std::string, int32_t> missing_count;
  for (int32_t j = 1; j <= nprop; ++j) {
    const int32_t s1 = bp.nttor(3 * j - 2), s2 = bp.nttor(3 * j - 1), s3 = bp.nttor(3 * j);
    if (s1 == 0 && s2 == 0 && s3 == 0) {
      if (!dummy(tname(1, j)) && !dummy(tname(2, j)) && !dummy(tname(3, j)) && !dummy(tname(4, j))) {
        const std::string fwd = tname(1, j) + tname(2, j) + tname(3, j) + tname(4, j);
        const std::string rev = tname(4, j) + tname(3, j) + tname(2, j) + tname(1, j);
        // The smaller of the two spellings, so CA-CB-CG-CD and CD-CG-CB-CA fall under the same
        // key.
        const std::string key = std::min(fwd, rev);
        // The count is 0 just for the first torsion of a key, which is listed to stand for the
        // others while the count goes on.
        if (missing_count[key]++ == 0) missing.emplace_back(key, j);
      }
      continue;
    }
    // A phase of 180 degrees gives a sine near 1e-16, far below the threshold. A lone 90 gives 1
    // and is rejected, while 90 and -90 cancel.
    if (std::abs(phase_sines(bp.vtor, {s1, s2, s3})) > small) {
      warning("(' warning readvt : invalid torsional phase : ',4(a4,1x))", tname(1, j), tname(2, j),
              tname(3, j), tname(4, j));
      bad = true;
    }
  }
  for (const auto& [key, j] : missing) {
    warning("(' warning readvt : no parameters for the dihedral angle : ',4(a4,1x))", tname(1, j), tname(2, j),
            tname(3, j), tname(4, j));
    warning("('   ',i0,' torsion(s) of these types taken as zero: no entry in the section DIHEDRALS of ',a)",
            missing_count[key], f.path());
  }
  if (red.unit > 0) io::put(red.unit, "(1x,a)", "  ");
  f.close();
  // Stops here and not in the loop, so that one run reports all invalid phases and missing
  // entries.
  if (bad) shutdown0("readvt", __LINE__);
}

}  // namespace quendar
