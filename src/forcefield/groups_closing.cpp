// Closing of the group table: the group count and its capacity, the per-atom list
// of groups, the polarizable carbon groups of the group multipoles and the group
// numbering.
#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "forcefield/groups_special.hpp"
#include "io/format.hpp"

namespace quendar::groups {

// Builds the inverse of the group table, atom to groups. The capacity test comes first because
// both passes below read the table up to the new nfings.
void close_group_table(const Perception& c, int32_t nfings_new, int32_t separator) {
  GroupState& grp = c.grp;
  grp.nfings = nfings_new;
  if (grp.nfings > c.st.maxmol) molh_overflow(c, grp.nfings, grp.nfinlh + 1, grp.nfings, separator);

  // Two passes, so that the first dimension is exactly the largest count.
  const int32_t n = c.st.nato;
  std::vector<int32_t> count(static_cast<size_t>(n) + 1, 0);
  const int32_t* m = grp.molh.base();
  // Slot s of group g sits at 8*(g-1)+s, so slot 2 of group 3 is entry 18. The 64-bit product
  // keeps the bound from overflowing on large tables.
  for (int64_t e = 1; e <= 8 * int64_t{grp.nfings}; ++e)
    if (m[e] > 0 && m[e] <= n) ++count[static_cast<size_t>(m[e])];
  // Entry 0 belongs to no atom and is skipped; without atoms there would be no maximum to
  // dereference.
  grp.nmax_lh_gs = n > 0 ? *std::max_element(count.begin() + 1, count.end()) : 0;

  // Row 0 holds each atom's group count and serves as the fill counter below, which reads it
  // before writing, so it has to start at zero.
  grp.list_lh_gs.allocate(Range(0, grp.nmax_lh_gs), Range(n));
  for (int32_t g = 1; g <= grp.nfings; ++g) {
    for (int s = 1; s <= 8; ++s) {
      const int32_t at = c.slot(g, s);
      if (at == 0) continue;
      // Here c is the new count and hides the perception. Groups come in rising order, so an atom
      // in groups 2 and 5 ends with the column 2, 2, 5.
      const int32_t c = grp.list_lh_gs(0, at) + 1;
      grp.list_lh_gs(0, at) = c;
      grp.list_lh_gs(c, at) = g;
    }
  }
}

namespace {

// Greedy partition of the aromatic and aliphatic carbons that no group holds yet. Passes
// communicate through free_ alone: accept() clears the flags of a row's atoms, and later passes
// build on what is left.
class PolarGroups {
 public:
  PolarGroups(const Perception& c, Appender& a) : c_(c), a_(a), free_(static_cast<size_t>(c.st.nato) + 1, 1) {}

  // The order matters: held atoms are flagged first, larger fragments go before smaller ones, and
  // singles() would leave nothing for a pass placed after it.
  void run() {
    mark_held();
    rings();
    aromatic_pairs();
    aliphatic_fragments();
    aliphatic_triples();
    aliphatic_pairs();
    singles();
    check();
  }

 private:
  bool is_free(int32_t i) const { return free_[static_cast<size_t>(i)] != 0; }
  // The zero test keeps an empty slot from being looked up in ntype.
  bool arom(int32_t i) const { return i != 0 && c_.st.ntype(i) == c_.sp.ntype_cphen; }
  bool aliph(int32_t i) const { return i != 0 && c_.st.ntype(i) == c_.sp.ntype_calc; }
  bool free_arom(int32_t i) const { return is_free(i) && arom(i); }
  bool free_aliph(int32_t i) const { return is_free(i) && aliph(i); }

  void accept(const Row& r) {
    a_.append(r);
    for (int s = 1; s <= 8; ++s) free_[static_cast<size_t>(r[static_cast<size_t>(s)])] = 0;
  }
  template <class... A>
  void accept_atoms(A... at) {
    Row r{};
    size_t n = 1;
    ((r[n++] = at), ...);
    accept(r);
  }

  // Covers groups 1..nfings, so nfings must be current before run().
  void mark_held() {
    const int32_t* m = c_.grp.molh.base();
    const int64_t last = 8 * int64_t{c_.grp.nfings};
    char* f = free_.data();
    const int32_t n = c_.st.nato;
#pragma omp parallel for schedule(static) if (last > parallel_min) num_threads(team())
    for (int64_t e = 1; e <= last; ++e)
      if (m[e] >= 0 && m[e] <= n) f[m[e]] = 0;
  }

  // Six-membered aromatic rings: a torsion a-b-c-d and a second path a-x-y-d.
  void rings() {
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!free_arom(i)) continue;
      bool done = false;
      c_.walk_torsions(i, [&](int32_t t1) {
        const int32_t a = c_.st.mtor(1, t1), b = c_.st.mtor(2, t1), c = c_.st.mtor(3, t1), d = c_.st.mtor(4, t1);
        c_.walk_torsions(a, [&](int32_t t2) {
          // In ring 1-2-3-4-5-6, torsion 1-2-3-4 pairs with 1-6-5-4, giving the row 1,2,3,4,6,5.
          // Both middle atoms must differ, or the two paths would not close six atoms.
          if (c_.st.mtor(1, t2) != a || c_.st.mtor(4, t2) != d || c_.st.mtor(2, t2) == b || c_.st.mtor(3, t2) == c)
            return false;
          Row r{};
          size_t n = 1;
          for (int32_t at : {a, b, c, d, c_.st.mtor(2, t2), c_.st.mtor(3, t2)})
            if (free_arom(at)) r[n++] = at;
          // Atoms already held are left out, so an aromatic ring sharing two atoms with an
          // accepted one gives a row of four. The search ends at the first ring even if nothing
          // was added.
          if (n > 1) accept(r);
          done = true;
          return true;
        });
        return done;
      });
    }
  }

  void aromatic_pairs() {
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!free_arom(i)) continue;
      for (int32_t l = 1; l <= c_.st.list_stretch(0, i); ++l) {
        const int32_t b = c_.st.list_stretch(l, i);
        Row r{};
        r[1] = i;
        size_t n = 2;
        for (int32_t at : {c_.st.mbond(1, b), c_.st.mbond(2, b)})
          if (at != i && free_arom(at)) r[n++] = at;
        // Slot 1 is atom i itself, so n > 2 means a free aromatic partner was found; otherwise i
        // is left for singles().
        if (n > 2) accept(r);
      }
    }
  }

  void aliphatic_fragments() {
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!free_aliph(i)) continue;
      // Branched: an all-aliphatic angle p-c-q and a third aliphatic neighbour r of c.
      c_.walk_angles(i, [&](int32_t m) {
        const int32_t pa = c_.top.mangle(1, m), c = c_.top.mangle(2, m), q = c_.top.mangle(3, m);
        if (!aliph(pa) || !aliph(c) || !aliph(q)) return false;
        // Stays 0 when the centre has no third aliphatic neighbour, and the walk then tries the
        // next angle. Angle 4-5-6 with atom 9 also bonded to 5 gives the row 4,5,6,9.
        int32_t rr = 0;
        c_.walk_bonds(c, [&](int32_t, int32_t j) {
          if (j != pa && j != q && aliph(j)) rr = j;
          return rr != 0;
        });
        if (rr == 0) return false;
        // The walk stops at the first fragment of the right types, even when a held atom prevents
        // its acceptance; no other branched fragment is tried from this i.
        if (is_free(pa) && is_free(c) && is_free(q) && is_free(rr)) accept_atoms(pa, c, q, rr);
        return true;
      });
      // Linear: the first all-aliphatic torsion.
      c_.walk_torsions(i, [&](int32_t t) {
        const int32_t a = c_.st.mtor(1, t), b = c_.st.mtor(2, t), c = c_.st.mtor(3, t), d = c_.st.mtor(4, t);
        if (!aliph(a) || !aliph(b) || !aliph(c) || !aliph(d)) return false;
        if (is_free(a) && is_free(b) && is_free(c) && is_free(d)) accept_atoms(a, b, c, d);
        return true;
      });
    }
  }

  void aliphatic_triples() {
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!free_aliph(i)) continue;
      c_.walk_angles(i, [&](int32_t m) {
        const int32_t pa = c_.top.mangle(1, m), c = c_.top.mangle(2, m), q = c_.top.mangle(3, m);
        if (!aliph(pa) || !aliph(c) || !aliph(q)) return false;
        if (is_free(pa) && is_free(c) && is_free(q)) accept_atoms(pa, c, q);
        return true;
      });
    }
  }

  void aliphatic_pairs() {
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!free_aliph(i)) continue;
      for (int32_t l = 1; l <= c_.st.list_stretch(0, i); ++l) {
        const int32_t b = c_.st.list_stretch(l, i);
        const int32_t b1 = c_.st.mbond(1, b), b2 = c_.st.mbond(2, b);
        if (!aliph(b1) || !aliph(b2)) continue;
        if (is_free(b1) && is_free(b2)) accept_atoms(b1, b2);
        // Only the first all-aliphatic bond counts. If its other end is held, i stays free for a
        // later atom's pair or for singles().
        break;
      }
    }
  }

  void singles() {
    for (int32_t i = 1; i <= c_.st.nato; ++i)
      if (is_free(i) && (arom(i) || aliph(i))) accept_atoms(i);
  }

  // Every polarizable atom must belong to a group for the group multipoles.
  void check() {
    bool missing = false;
    for (int32_t i = 1; i <= c_.st.nato; ++i) {
      if (!c_.st.npera(i) || !is_free(i)) continue;
      std::string c = c_.st.chtype(i), r = c_.st.resn(i);
      c.resize(4, ' ');
      r.resize(4, ' ');
      io::put(message_unit(), "(1x,a,2i12,1x,a,i12,1x,a)", " polar group not identified ", i, c_.st.neq2(i), c,
              c_.st.ntype(i), r);
      missing = true;
    }
    // Stopping after the loop lets one run list every ungrouped atom.
    if (missing) shutdown0("defgs", 0);
  }

  const Perception& c_;
  Appender& a_;
  std::vector<char> free_;  // entry 0 absorbs the empty slots
};

}  // namespace

// Records the new rows only in the polarizable range; nfings is not changed here.
void polarizable_groups(const Perception& c, Appender& a) {
  a.start_kind();
  PolarGroups(c, a).run();
  c.grp.ninit_polarizable = a.first(), c.grp.nfin_polarizable = a.last();
}

// Fills local_molh with the identity numbering. With cfmm_new the range extends to
// nfin_polarizable, so polarizable_groups() must have run before.
void number_groups(const Perception& c, const EnergyOptions& eopt) {
  GroupState& grp = c.grp;
  const int32_t n = eopt.cfmm_new ? grp.nfin_polarizable : grp.nfings;
  grp.local_molh.allocate(Range(n));
  if (n <= 0) return;
  int32_t* l = grp.local_molh.base();
#pragma omp parallel for schedule(static) if (n > parallel_min) num_threads(team())
  for (int32_t g = 1; g <= n; ++g) l[g] = g;
}

}  // namespace quendar::groups
