// Shared tools of the group perception: the records it reads and the group table it
// fills, slot access to that table, walks over an atom's bonds, angles and torsions,
// and the appender that keeps a kind's range and never writes a group past the
// table's capacity.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_alchemy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar::groups {

// Loops shorter than this run on the calling thread: starting a team costs more
// than the work.
inline constexpr int64_t parallel_min = 4096;

// A candidate group, slots 1..8 (entry 0 unused).
using Row = std::array<int32_t, 9>;

// What the perception rules read (the alchemical sites, structure, bonded topology,
// special types) and the group table they fill.
struct Perception {
  const AlchemyOptions& aopt;
  const StructureState& st;
  const Topology& top;
  const SpecialTypes& sp;
  GroupState& grp;

  int32_t& slot(int32_t g, int s) const { return grp.molh(8 * g - 8 + s); }

  // Type of an atom in the final state of an alchemical run: the target type of its
  // site, 0 for an atom that is not altered (column 0 of malch holds zeros).
  int32_t target_type(int32_t a) const { return aopt.malch(3, st.neq_alc(a)); }

  // Whether the force-field type name of atom a is `name`, both blank-padded to four
  // characters.
  bool type_name_is(int32_t a, std::string name) const {
    std::string c = st.chtype(a);
    c.resize(4, ' ');
    name.resize(4, ' ');
    return c == name;
  }

  // The atom at the other end of bond b from atom i.
  int32_t other_end(int32_t b, int32_t i) const { return st.mbond(2, b) == i ? st.mbond(1, b) : st.mbond(2, b); }

  // f(b, j) for the bonds b of atom i in list order, j the bonded atom; f returns
  // true to end the walk.
  template <class F>
  void walk_bonds(int32_t i, F&& f) const {
    const int32_t n = st.list_stretch(0, i);
    for (int32_t l = 1; l <= n; ++l) {
      const int32_t b = st.list_stretch(l, i);
      if (f(b, other_end(b, i))) return;
    }
  }

  // f(m) for every angle m that contains atom i, in list order; true ends the walk.
  template <class F>
  void walk_angles(int32_t i, F&& f) const {
    const int32_t n = top.list_bending(0, i);
    for (int32_t l = 1; l <= n; ++l)
      if (f(top.list_bending(l, i))) return;
  }

  // f(m, e1, e3) for the angles centred on atom i (apex i), in list order.
  template <class F>
  void walk_angles_at(int32_t i, F&& f) const {
    walk_angles(i, [&](int32_t m) { return top.mangle(2, m) == i && f(m, top.mangle(1, m), top.mangle(3, m)); });
  }

  // f(t) for the proper torsions that contain atom i, in list order.
  template <class F>
  void walk_torsions(int32_t i, F&& f) const {
    const int32_t n = top.list_torsion_0(0, i);
    for (int32_t l = 1; l <= n; ++l)
      if (f(top.list_torsion_0(l, i))) return;
  }

  // The torsion whose end atoms are a and b (either direction), searched in a's list
  // then in b's: its two inner atoms in the torsion's own order. False when none.
  bool inner_atoms(int32_t a, int32_t b, int32_t& i2, int32_t& i3) const;
};

// Appends the groups of one kind behind the groups already in the table. The
// capacity is tested before a group is stored, so the table is never written past
// maxmol groups; an overflow stops with the closing message and the dump of the
// groups from dump_first on.
class Appender {
 public:
  Appender(const Perception& c, int32_t first, int32_t dump_first)
      : c_(c), first_(first), next_(first), dump_first_(dump_first) {}
  int32_t first() const { return first_; }
  int32_t next() const { return next_; }
  int32_t last() const { return next_ - 1; }
  // Starts the next kind right after this one.
  void start_kind() { first_ = next_; }
  // Continues a range whose groups up to next - 1 are already in the table.
  void continue_at(int32_t next) { next_ = next; }

  // Stores the row as the next group with alchemical mark alc.
  void append(const Row& r, int32_t alc = 0);
  // The alchemical flag: the first group of the current kind whose centre is atom
  // a belongs to the initial state.
  void mark(int32_t a) const;

  // Group after which the dump draws the double separator (the last "ML" site).
  int32_t separator_group = -1;

 private:
  const Perception& c_;
  int32_t first_, next_, dump_first_;
};

// The capacity message and the dump of groups dump_first..last_held, then the stop.
[[noreturn]] void molh_overflow(const Perception& c, int32_t count, int32_t dump_first, int32_t last_held,
                                int32_t separator_group);
// The six lines of one group in the dump and its separator line.
void dump_group(const Perception& c, int32_t g, int32_t separator_group);

}  // namespace quendar::groups
