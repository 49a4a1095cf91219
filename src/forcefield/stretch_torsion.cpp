/*
 * Reads a table of atom patterns with two constants each, compares every torsion with every entry
 * from both ends, and records torsion, bond and entry for each match. Entries and constants share
 * one numbering from 1, which is what the third column of msttor refers to. The bond map must be
 * built before the matching, since a match is kept only if its end atoms are bonded. Matches are
 * collected first and copied to bp only after their number has been checked.
 */
#include "forcefield/stretch_torsion.hpp"

#include <map>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/ffm_file.hpp"
#include "io/input.hpp"

namespace quendar {

namespace {

// Pattern of four atoms in a row: a and b are compared with chtype, z3 and z4 with matom. The bond
// of the coupling joins the last two.
struct StEntry {
  std::string a, b;
  int32_t z3, z4;
};

// The numeric columns of an entry line hold only what a number can be made of; the
// line is refused before conversion otherwise.
bool numeric_columns(const std::string& line) {
  // Start and width of each number, counted from 0, as in the read format of defst; a change of
  // format must be made here too.
  for (const auto& [c0, n] : {std::pair(16, 4), {21, 4}, {26, 8}, {35, 8}})
    for (int c = c0; c < c0 + n; ++c) {
      const char ch = line[static_cast<size_t>(c)];
      if (!(ch == ' ' || ch == '+' || ch == '-' || ch == '.' || (ch >= '0' && ch <= '9') ||
            ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D'))
        return false;
    }
  return true;
}

void stop_defst() {
  if (parallel.pmaster(parallel.nrampi)) io::put(message_unit(), "(//,' Erreur defst ',//)");
  shutdown0("defst", __LINE__);
}

}  // namespace

void defst(EnergyOptions& eopt, const FileOptions& fopt, const StructureState& st, const Topology& top,
           BondedParameters& bp) {
  std::vector<StEntry> entries;
  {
    ff::FfmFile f(fopt.nomff, "ST.FFM");
    std::string line;
    int nstyp = 0;
    while (f.read(line) == io::ReadResult::ok)
      if (!ff::comment(line)) ++nstyp;
    // The limit is checked before any constant is stored in kst.
    if (nstyp > 20) {
      if (parallel.pmaster(parallel.nrampi))
        io::put(message_unit(), "(//,' Erreur defst : augmenter MAXST --> ',i5,//)", nstyp);
      shutdown0("defst", __LINE__);
    }
    f.rewind();
    // Finds the first entry and steps back so the loop reads it again. A table with comments only
    // ends here in stop_defst. The entries must follow one another directly, because the loop does
    // not skip comments.
    do {
      if (f.read(line) != io::ReadResult::ok) stop_defst();
    } while (ff::comment(line));
    f.back();
    for (int i = 1; i <= nstyp; ++i) {
      if (f.read(line) != io::ReadResult::ok || !numeric_columns(line)) stop_defst();
      const std::vector<io::Item> v =
          io::read_formatted("(6x,a4,1x,a4,2(1x,i4),2(1x,f8.4))", line);
      entries.push_back({ff::name4(v[0].s), ff::name4(v[1].s), static_cast<int32_t>(v[2].i),
                         static_cast<int32_t>(v[3].i)});
      bp.kst(1, i) = v[4].r;
      bp.kst(2, i) = v[5].r;
    }
  }

  std::map<std::pair<int32_t, int32_t>, int32_t> bond_of;
  // Counting down lets the lowest number overwrite later duplicates. The ordered pair makes the
  // lookup independent of the atom order.
  for (int32_t n = st.nbond; n >= 1; --n)
    bond_of[std::minmax(st.mbond(1, n), st.mbond(2, n))] = n;  // the first bond wins

  struct Coupling {
    int32_t torsion, bond, entry;
  };
  std::vector<Coupling> found;
  auto add = [&](int32_t j, int32_t i, int32_t a, int32_t b) {
    const auto it = bond_of.find(std::minmax(a, b));
    if (it == bond_of.end()) {
      warning("(' Warning defst : atoms ',i0,' and ',i0,' of torsion ',i0,' are not bonded, coupling skipped')",
              st.neq2(a), st.neq2(b), j);
      return;
    }
    found.push_back({j, it->second, i});
  };
  for (int32_t j = 1; j <= top.ntor(2); ++j) {
    const int32_t a1 = st.mtor(1, j), a2 = st.mtor(2, j), a3 = st.mtor(3, j), a4 = st.mtor(4, j);
    for (int32_t i = 1; i <= static_cast<int32_t>(entries.size()); ++i) {
      const StEntry& e = entries[static_cast<size_t>(i - 1)];
      if (st.chtype(a1) == e.a && st.chtype(a2) == e.b && st.matom(a3) == e.z3 && st.matom(a4) == e.z4)
        add(j, i, a4, a3);
      // The same test from the other end, with the bond now between atoms 1 and 2. A torsion that
      // fits both ways gives two couplings.
      if (st.chtype(a4) == e.a && st.chtype(a3) == e.b && st.matom(a2) == e.z3 && st.matom(a1) == e.z4)
        add(j, i, a1, a2);
    }
  }
  // Checked after all torsions so that the message can give the full number.
  if (found.size() > 10) {
    if (parallel.pmaster(parallel.nrampi))
      io::put(message_unit(), "(//,' Erreur defst : more than 10 stretch-torsion couplings --> ',i5,//)",
              static_cast<int32_t>(found.size()));
    shutdown0("defst", __LINE__);
  }
  bp.nsttor = static_cast<int32_t>(found.size());
  for (int32_t k = 1; k <= bp.nsttor; ++k) {
    const Coupling& c = found[static_cast<size_t>(k - 1)];
    bp.msttor(1, k) = c.torsion;
    bp.msttor(2, k) = c.bond;
    bp.msttor(3, k) = c.entry;
  }
  if (bp.nsttor == 0) eopt.csttor = false;
}

}  // namespace quendar
