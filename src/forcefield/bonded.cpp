/*
 * Fills the bond, angle and torsion tables of the global partage from CHARMM.FFM and links each
 * item to its entries by the type names of its atoms. Each reader scans its section once to count
 * entries and size the tables, then rewinds, stores them and hands each one to the items filed
 * under its key. The calls must go readkb, readkt, readvt: numloc carries the unit, charmm_line
 * the line number, and each first search runs forward from where the previous reader stopped.
 */
#include "forcefield/bonded.hpp"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/ffm_file.hpp"
#include "forcefield/water_models.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Single-precision 1e-4 widened, the threshold of an undefined parameter.
const double small = static_cast<double>(1.0e-4f);

// Lines read so far on the shared unit, so that messages name the right line.
int charmm_line = 0;

using Index = std::unordered_map<std::string, std::vector<int32_t>>;

// Key of an unordered pair of 4-character names.
std::string pair_key(const std::string& a, const std::string& b) {
  // Either order gives one string: HT with OT and OT with HT both become "HT  OT  ". The names
  // must be padded to four characters, or different pairs could run together into one key.
  return a < b ? a + b : b + a;
}

const std::string& name(int32_t atom) { return partage.chtype(atom); }

// Items with such an atom are let off the missing-parameter checks. The test for an empty name
// protects the index 0.
bool dummy(int32_t atom) { return !name(atom).empty() && name(atom)[0] == 'X'; }

// Four leading blanks end a section, so an entry has to begin within the first four columns. A
// line shorter than four characters does not match.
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
  // Stays 0 when no extract is wanted; the methods test it, so callers need no check of their own.
  int unit = 0;
  std::vector<char> copied;
  Extract(bool on, bool append, int entries) {
    if (!on) return;
    nficout(1, unit);
    io::open(unit, "CHARMM_red.FFM", io::Status::unknown, io::Form::formatted,
             append ? io::Position::append : io::Position::rewind);
    copied.assign(static_cast<size_t>(entries) + 1, 0);
  }
  ~Extract() {
    if (unit > 0) io::close(unit);
  }
  // Copies entry e (its lines) the first time it serves an item.
  void copy(int32_t e, std::initializer_list<const std::string*> lines) {
    // The unit is tested first because copied is empty when the extract is off.
    if (unit <= 0 || copied[static_cast<size_t>(e)]) return;
    copied[static_cast<size_t>(e)] = 1;
    for (const std::string* l : lines) io::put(unit, "(a120)", *l);
  }
  void title(const std::string& l) const {
    if (unit > 0) io::put(unit, "(/,a120)", l);
  }
};

}  // namespace

// A BONDS entry takes two lines; the values come from the first, and the second is read to keep
// step and to be copied to the extract. When several entries name the same pair the last one wins,
// as each match overwrites ntbond. A bond without a usable entry stops the run unless it has a
// dummy atom.
void readkb(int& numloc, bool cextract) {
  auto& p = partage;
  ff::FfmFile f("CHARMM.FFM");
  numloc = f.unit();
  const bool stiff = (p.cwork == "opt" || p.cwork == "rel") && p.crattle;

  search(f, "BONDS");
  std::string line, second;
  int count = 0;
  while (f.read(line) == io::ReadResult::ok && !section_end(line)) {
    ++count;
    if (f.read(second) != io::ReadResult::ok) break;
  }
  // Extra slots on top of the bonds and entries counted: with nalch = 3 and 500 bonds, ntbond runs
  // up to 509.
  const int room = p.nalch * p.nalch;
  p.ntbond.allocate(Range(0, p.nbond + room));
  p.ckbond.allocate(Range(0, count + room));
  p.r0.allocate(Range(0, count + room));

  Index bonds;
  for (int32_t j = 1; j <= p.nbond; ++j)
    bonds[pair_key(name(p.mbond(1, j)), name(p.mbond(2, j)))].push_back(j);

  Extract red(cextract, false, count);
  f.rewind();
  p.ntbmax = 0;
  search(f, "BONDS", red.unit);
  for (;;) {
    if (f.read(line) != io::ReadResult::ok || section_end(line)) break;
    const std::vector<std::string> w = ff::words(f, line, 4);
    const std::string n1 = ff::name4(w[0]), n2 = ff::name4(w[1]);
    double k = ff::word_real(f, w[2]);
    const double len = ff::word_real(f, w[3]);
    // An entry cut off after its first line is dropped before it gets a number, so ntbmax may end
    // one below count.
    if (f.read(second) != io::ReadResult::ok) break;
    const int32_t e = ++p.ntbmax;
    if (e > count) f.error("more bond entries than counted");
    // In opt or rel work with crattle a bond with an H type is made stiffer: 450 is stored as
    // 2450.
    if (stiff && (n1[0] == 'H' || n2[0] == 'H')) k += 2000.0;
    p.ckbond(e) = k;
    p.r0(e) = len;
    if (const auto it = bonds.find(pair_key(n1, n2)); it != bonds.end()) {
      for (const int32_t j : it->second) p.ntbond(j) = e;
      red.copy(e, {&line, &second});
    }
  }
  charmm_line = f.line_number();
  f.keep_open();

  if (p.calch) {
    // roh starts negative, so the loop is skipped unless parwat leaves a positive length in it.
    double roh = -1.0, theta = 0.0;
    parwat(roh, theta);
    if (roh > 0.0)
      for (int32_t j = 1; j <= p.nbond; ++j) {
        const int32_t e = p.ntbond(j);
        if (e > 0 && pair_key(name(p.mbond(1, j)), name(p.mbond(2, j))) == "HT  OT  ") {
          // The change is made in the entry, not in the bond, so it holds for each bond that
          // points to e.
          p.r0(e) = roh;
          p.ckbond(e) = p.st2;
        }
      }
  }

  bool bad = false;
  for (int32_t j = 1; j <= p.nbond; ++j) {
    const int32_t a = p.mbond(1, j), b = p.mbond(2, j), e = p.ntbond(j);
    if (e != 0 && p.ckbond(e) >= small && p.r0(e) >= small) continue;
    if (dummy(a) || dummy(b)) continue;
    warning("('Stretch non defini : ',a4,'-',a4,4x,i5,2x,i5)", name(a), name(b), p.neq2(a),
            p.neq2(b));
    bad = true;
  }
  // Stops after the loop, so that one run lists all undefined bonds.
  if (bad) shutdown0("readkb", __LINE__);
}

// Entries take one line each and comments are skipped. A later entry for the same names overwrites
// the link made by an earlier one. The linear rule may also change mangle itself, so code that
// runs afterwards must not assume that the centre is in row 2.
void readkt(int& numloc, bool cextract) {
  auto& p = partage;
  ff::FfmFile f("CHARMM.FFM", numloc, charmm_line);
  f.keep_open();
  const bool stiff = (p.cwork == "opt" || p.cwork == "rel") && p.cratful;
  // Sorts the two ends and leaves the centre in the middle: HT-OT-CT becomes "CT  OT  HT  ".
  auto key = [](const std::string& a, const std::string& b, const std::string& c) {
    return a < c ? a + b + c : c + b + a;
  };

  search(f, "ANGLES");
  std::string line;
  int count = 0;
  while (f.read(line) == io::ReadResult::ok && !section_end(line))
    if (!ff::comment(line)) ++count;
  const int room = 2 * p.nalch;
  p.ntangle.allocate(Range(0, p.nang + room));
  p.ckang.allocate(Range(0, count + room));
  p.theta0.allocate(Range(0, count + room));

  Index angles;
  auto angle_key = [&](int32_t j) {
    return key(name(p.mangle(1, j)), name(p.mangle(2, j)), name(p.mangle(3, j)));
  };
  for (int32_t j = 1; j <= p.nang; ++j) angles[angle_key(j)].push_back(j);

  Extract red(cextract, true, count);
  f.rewind();
  p.ntamax = 0;
  search(f, "ANGLES");
  {
    std::string title;
    f.back();
    f.read(title);
    red.title(title);
  }
  std::string n1 = "    ", n2 = "    ";
  for (;;) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::error)
      fatal("(//,' Erreur lecture readkt ',a4,1x,a4,//)", n1, n2);
    if (r == io::ReadResult::eof || section_end(line)) break;
    if (ff::comment(line)) continue;
    const std::vector<std::string> w = ff::words(f, line, 5);
    n1 = ff::name4(w[0]), n2 = ff::name4(w[1]);
    const std::string n3 = ff::name4(w[2]);
    double k = ff::word_real(f, w[3]);
    const double alpha = ff::word_real(f, w[4]);
    // Both ends must be H types, whatever the centre: 55 becomes 555 in opt or rel work with
    // cratful.
    if (stiff && n1[0] == 'H' && n3[0] == 'H') k += 500.0;
    const int32_t e = ++p.ntamax;
    if (e > count) f.error("more angle entries than counted");
    p.ckang(e) = k;
    p.theta0(e) = alpha * constants::pir;
    const std::string kk = key(n1, n2, n3);
    const auto it = angles.find(kk);
    if (it == angles.end()) continue;
    std::vector<int32_t> moved;
    for (const int32_t j : it->second) {
      // An angle rewritten by the linear rule below no longer carries this key.
      if (angle_key(j) != kk) continue;
      p.ntangle(j) = e;
      red.copy(e, {&line});
      // A linear angle at a TcO centre is kept as (centre, end, end) with angle 0.
      if (alpha == 180.0 && name(p.mangle(2, j)) == "TcO ") {
        // C-TcO-N becomes TcO, C, N, whose key is "N   C   TcO ". The condition tests alpha and
        // not theta0(e), which is zeroed here, so further angles of the same key are rewritten
        // too.
        std::swap(p.mangle(1, j), p.mangle(2, j));
        p.theta0(e) = 0.0;
        moved.push_back(j);
      }
    }
    // Filed under the new key after the loop, because adding to the map inside it could invalidate
    // the list being walked. A later entry with the new names can then replace this one.
    for (const int32_t j : moved) angles[angle_key(j)].push_back(j);
  }
  charmm_line = f.line_number();

  if (p.calch) {
    double roh = -1.0, theta = 0.0;
    parwat(roh, theta);
    if (roh > 0.0)
      for (int32_t j = 1; j <= p.nang; ++j) {
        const int32_t e = p.ntangle(j);
        if (e > 0 && name(p.mangle(1, j)) == "HT  " && name(p.mangle(2, j)) == "OT  " &&
            name(p.mangle(3, j)) == "HT  ") {
          p.theta0(e) = theta;
          p.ckang(e) = p.sb1;
        }
      }
  }

  bool bad = false;
  for (int32_t j = 1; j <= p.nang; ++j) {
    const int32_t e = p.ntangle(j);
    // theta0 is not tested, since 0 is a valid angle after the linear rule.
    if (e != 0 && p.ckang(e) >= small) continue;
    const int32_t a = p.mangle(1, j), b = p.mangle(2, j), c = p.mangle(3, j);
    if (dummy(a) || dummy(b) || dummy(c)) continue;
    warning("(' Atomes n.  : ',3(i9,'-'))", p.neq2(a), p.neq2(b), p.neq2(c));
    warning("(' Bending ND : ',3(a4,'-'))", name(a), name(b), name(c));
    bad = true;
  }
  if (bad) shutdown0("readkt", __LINE__);
}

namespace {

// Extract of the special-parameter lines of the improper block whose four types are
// all present, up to the improper list heading.
void copy_special(ff::FfmFile& f, int red, const std::string& liste) {
  // Goes through the block in stages: heading, comments, parameter lines up to the next comment,
  // then the rest unfiltered up to and including liste. On return f stands just after that
  // heading, where readvt starts on the impropers; if a heading is missing, the file has been read
  // to its end instead.
  const auto& p = partage;
  Table<bool, 0, 200> present{};
  for (int32_t i = 1; i <= partage.gbl_natc; ++i)
    if (p.ntype(i) >= 0 && p.ntype(i) <= 200) present(p.ntype(i)) = true;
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

// Handles propers 1 to ntor(1) and impropers from there to ntor(2). Torsion j keeps up to three
// entries in slots 3j-2 to 3j of nttor, so j = 4 owns 10, 11 and 12, and 0 marks an empty slot. A
// wildcard entry is taken while no specific one has been found, so the order of the file matters.
// A fourth term is fatal.
void readvt(int& numloc, bool cextract) {
  auto& p = partage;
  ff::FfmFile f("CHARMM.FFM", numloc, charmm_line);
  const std::string liste = "# LISTE DES PARAMETRES IMPROPRES ET SPECIALS";
  const std::string wild = "X   ";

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
  bool impropers = false;
  // Dihedrals and impropers share vtor and one numbering, so both lists are counted before the
  // tables are allocated.
  while (f.read(line) == io::ReadResult::ok)
    if (ff::starts(line, liste)) {
      impropers = true;
      break;
    }
  if (impropers)
    while (f.read(line) == io::ReadResult::ok && !section_end(line))
      if (!ff::comment(line)) ++count;

  if (cextract) red.copied.assign(static_cast<size_t>(count) + 1, 0);
  const int room = 3 * p.nalch * p.nalch;
  const int32_t nprop = p.ntor(1), nlast = p.ntor(2);
  const int32_t t = std::max(1, nlast + room);
  // Column 0 stands for the empty slots: the phase check below reads vtor(3, 0) for them and
  // relies on a zero there.
  p.vtor.allocate(Range(0, 3), Range(0, count + room));
  p.nttor.allocate(Range(0, 3 * t));
  p.ntvmax = 0;
  std::vector<int32_t> ntemp(static_cast<size_t>(nlast) + 1, 0);
  // Set for an improper that has taken a wildcard entry. Its ntemp stays 0, so this flag is what
  // catches a specific entry coming after it.
  std::vector<char> wildmark(static_cast<size_t>(nlast) + 1, 0);
  auto tname = [&](int k, int32_t j) -> const std::string& { return name(p.mtor(k, j)); };

  // Propers are found by their central pair, impropers by their outer pair: both the
  // specific and the wildcard rules only match torsions that share that pair.
  Index central, outer;
  for (int32_t j = 1; j <= nprop; ++j) central[pair_key(tname(2, j), tname(3, j))].push_back(j);
  for (int32_t j = nprop + 1; j <= nlast; ++j)
    outer[pair_key(tname(1, j), tname(4, j))].push_back(j);

  struct Entry {
    std::string c[4];
    double k, n, delta;
  };
  auto entry = [&](const std::string& l) {
    const std::vector<std::string> w = ff::words(f, l, 7);
    Entry en;
    for (int i = 0; i < 4; ++i) en.c[i] = ff::name4(w[static_cast<size_t>(i)]);
    en.k = ff::word_real(f, w[4]);
    en.n = ff::word_real(f, w[5]);
    en.delta = ff::word_real(f, w[6]);
    return en;
  };
  // The order of the four names counts: torsion A-B-C-D fits the entry D-C-B-A but not A-C-B-D,
  // although both share its central key.
  auto specific = [&](const Entry& en, int32_t j) {
    bool fwd = true, rev = true;
    for (int i = 0; i < 4; ++i) {
      fwd = fwd && tname(i + 1, j) == en.c[i];
      rev = rev && tname(i + 1, j) == en.c[3 - i];
    }
    return fwd || rev;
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
    const int32_t e = ++p.ntvmax;
    if (e > count) f.error("more torsion entries than counted");
    // Half the constant is stored for a dihedral, the full one for an improper: 2.8 gives 1.4
    // here.
    p.vtor(1, e) = en.k / 2.0;
    p.vtor(2, e) = en.n;
    p.vtor(3, e) = en.delta * constants::pir;
    const auto it = central.find(pair_key(en.c[1], en.c[2]));
    if (it == central.end()) continue;
    for (const int32_t j : it->second) {
      auto& nt = ntemp[static_cast<size_t>(j)];
      // Tested before the slots change: taking a wildcard entry raises nt, and the same test would
      // then fail.
      if (specific(en, j) || (nt == 0 && en.c[0] == wild && en.c[3] == wild))
        red.copy(e, {&line});
      if (specific(en, j)) {
        if (nt == 3)
          fatal("(//,' error readvt : too many parameters for dihedral angles :',4(1x,a4),' must stop',//)",
                tname(1, j), tname(2, j), tname(3, j), tname(4, j));
        p.nttor(3 * j - 2 + nt) = e;
        ++nt;
      } else if (nt == 0 && en.c[0] == wild && en.c[3] == wild) {
        // The wildcard counts as a term, so a specific entry read later goes into the next slot
        // and both stay.
        p.nttor(3 * j - 2) = e;
        nt = 1;
      }
    }
  }

  if (impropers && cextract) copy_special(f, red.unit, liste);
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
      const int32_t e = ++p.ntvmax;
      if (e > count) f.error("more torsion entries than counted");
      p.vtor(1, e) = en.k;
      // A multiplicity of 0 is stored as 2, and a negative one loses its sign: -3 gives 3.
      p.vtor(2, e) = en.n == 0.0 ? 2.0 : std::abs(en.n);
      p.vtor(3, e) = en.delta * constants::pir;
      const auto it = outer.find(pair_key(en.c[0], en.c[3]));
      if (it == outer.end()) continue;
      for (const int32_t j : it->second) {
        auto& nt = ntemp[static_cast<size_t>(j)];
        if (specific(en, j) || (nt == 0 && en.c[1] == wild && en.c[2] == wild))
          red.copy(e, {&line});
        if (specific(en, j)) {
          if (wildmark[static_cast<size_t>(j)] || nt == 3)
            fatal("(//,' error readvt : too many parameters for the improper angle :',4(1x,a4),' must stop ',i10,//)",
                  tname(1, j), tname(2, j), tname(3, j), tname(4, j), j);
          p.nttor(3 * j - 2 + nt) = e;
          ++nt;
        } else if (nt == 0 && en.c[1] == wild && en.c[2] == wild) {
          // nt is not raised, so a later wildcard entry replaces this one in the first slot.
          p.nttor(3 * j - 2) = e;
          wildmark[static_cast<size_t>(j)] = 1;
        }
      }
    }
  }

  // Phases other than 0 and 180 degrees would make the torsion energy odd in the angle:
  // the sines of one torsion's terms must cancel.
  bool bad = false;
  for (int32_t j = 1; j <= nprop; ++j) {
    const int32_t s1 = p.nttor(3 * j - 2), s2 = p.nttor(3 * j - 1), s3 = p.nttor(3 * j);
    if (s1 == 0 && s2 == 0 && s3 == 0) {
      if (!dummy(p.mtor(1, j)) && !dummy(p.mtor(2, j)) && !dummy(p.mtor(3, j)) &&
          !dummy(p.mtor(4, j)))
        warning("(' warning readvt : no parameters for the dihedral angle : ',4(a4,1x))",
                tname(1, j), tname(2, j), tname(3, j), tname(4, j));
      continue;
    }
    // A phase of 180 degrees gives a sine near 1e-16, far below the threshold. A lone 90 gives 1
    // and is rejected, while 90 and -90 cancel.
    const double ph = std::sin(p.vtor(3, s1)) + std::sin(p.vtor(3, s2)) + std::sin(p.vtor(3, s3));
    if (std::abs(ph) > small) {
      warning("(' warning readvt : invalid torsional phase : ',4(a4,1x))", tname(1, j), tname(2, j),
              tname(3, j), tname(4, j));
      bad = true;
    }
  }
  if (red.unit > 0) io::put(red.unit, "(1x,a)", "  ");
  f.close();
  if (bad) shutdown0("readvt", __LINE__);
}

}  // namespace quendar
