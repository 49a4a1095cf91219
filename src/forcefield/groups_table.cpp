/*
 * Fills the flat group table one row at a time and prints its rows when it runs out of room. An
 * appender stores each row at its next free group and can later mark a row of the current kind.
 * When no room is left, control passes to the overflow routine, which dumps the rows already held
 * and ends the run.
 */
#include "forcefield/groups_table.hpp"

#include <span>
#include <string>

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar::groups {

void Appender::append(const Row& r, int32_t alc) {
  // With maxmol 100, the 101st group stops here: count is 101 and the dump ends at group 100.
  if (next_ > c_.st.maxmol) molh_overflow(c_, next_, dump_first_, next_ - 1, separator_group);
  for (int s = 1; s <= 8; ++s) c_.slot(next_, s) = r[static_cast<size_t>(s)];
  c_.grp.molh_alc(next_) = alc;
  ++next_;
}

void Appender::mark(int32_t a) const {
  // Call this before appending the atom's final-state copy; with no initial-state row, the search
  // would reach that copy and turn its -1 into 1.
  for (int32_t g = first_; g < next_; ++g) {
    if (c_.slot(g, 1) == a) {
      c_.grp.molh_alc(g) = 1;
      return;
    }
  }
}

bool Perception::inner_atoms(int32_t a, int32_t b, int32_t& i2, int32_t& i3) const {
  for (int32_t e : {a, b}) {
    bool found = false;
    walk_torsions(e, [&](int32_t t) {
      if ((st.mtor(1, t) == a && st.mtor(4, t) == b) || (st.mtor(1, t) == b && st.mtor(4, t) == a)) {
        // For torsion 7-5-6-9 with a = 9 and b = 7, i2 is 5, the neighbour of b. Without a match
        // both outputs keep their old values.
        i2 = st.mtor(2, t), i3 = st.mtor(3, t);
        found = true;
      }
      return found;
    });
    if (found) return true;
  }
  return false;
}

void dump_group(const Perception& c, int32_t g, int32_t separator_group) {
  const StructureState& st = c.st;
  const int32_t unit = message_unit();
  int32_t at[8], ty[8], nq[8];
  std::string names, residues;
  for (int s = 0; s < 8; ++s) {
    at[s] = c.slot(g, s + 1);
    // An empty slot shows zeros and blanks.
    ty[s] = at[s] != 0 ? st.ntype(at[s]) : 0;
    nq[s] = at[s] != 0 ? st.neq2(at[s]) : 0;
    std::string ct = at[s] != 0 ? st.chtype(at[s]) : std::string();
    std::string r = at[s] != 0 ? st.resn(at[s]) : std::string();
    // Fixed four-character fields keep slot s + 1 at offset 4s in the joined line.
    ct.resize(4, ' ');
    r.resize(4, ' ');
    names += ct;
    residues += r;
  }
  const std::span<const int32_t> sty(ty), snq(nq), sat(at);
  io::put(unit, "(1x,a,i12)", " defgs ", g);
  io::put(unit, "(1x,a,8i12)", " defgs ", sty);
  io::put(unit, "(1x,a,a)", " defgs ", names);
  io::put(unit, "(1x,a,a)", " defgs ", residues);
  io::put(unit, "(1x,a,8i12)", " defgs ", snq);
  io::put(unit, "(1x,a,8i12)", " defgs ", sat);
  if (g == separator_group)
    io::put(unit, "(1x,a)", " =========== ");
  else
    io::put(unit, "(1x,a)", " ------------ ");
}

void molh_overflow(const Perception& c, int32_t count, int32_t dump_first, int32_t last_held,
                   int32_t separator_group) {
  if (parallel.pmaster_file(parallel.nrampi)) {
    io::put(message_unit(), "(/,' Defgs : depassement de MAXMOL : ',i6,1x,i6,/)", count, c.st.maxmol);
    for (int32_t g = dump_first; g <= last_held; ++g) dump_group(c, g, separator_group);
  }
  // Outside the test, so processes that print nothing stop too.
  shutdown0("defgs", 0);
}

}  // namespace quendar::groups
