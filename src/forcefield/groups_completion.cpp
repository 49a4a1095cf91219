// Completion of hydrogen-bond rows from the rows of other kinds: amide, ester and
// acid partners of carbonyl oxygens, the amide donor facing a pyridine-type
// acceptor, the second shell of some hydroxyls and sulfurs.
//
// Each pass looks up the rows of another kind through a per-atom index built once,
// so a large protein costs a linear pass instead of one range walk per group. The
// index lists groups in increasing number, which keeps "first hit in range order".
#include <initializer_list>
#include <span>
#include <vector>

#include "forcefield/groups_hbond.hpp"
#include "forcefield/groups_table.hpp"

namespace quendar::groups {

namespace {

// For every atom, the groups of first..last that hold it in one of the given slots,
// in increasing group number (a group once, however many of its slots match).
class SlotIndex {
 public:
  SlotIndex(const Perception& c, int32_t first, int32_t last, std::initializer_list<int> slots) : n_(c.st.nato) {
    const int32_t n = n_;
    start_.assign(static_cast<size_t>(n) + 2, 0);
    auto each = [&](auto&& f) {
      for (int32_t g = first; g <= last; ++g) {
        int32_t seen[8];
        int ns = 0;
        for (int s : slots) {
          const int32_t at = c.slot(g, s);
          bool dup = at == 0 || at > n;
          for (int l = 0; l < ns && !dup; ++l) dup = seen[l] == at;
          if (dup) continue;
          seen[ns++] = at;
          f(at, g);
        }
      }
    };
    each([&](int32_t at, int32_t) { ++start_[static_cast<size_t>(at) + 1]; });
    for (size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    groups_.resize(static_cast<size_t>(start_.back()));
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    each([&](int32_t at, int32_t g) { groups_[static_cast<size_t>(fill[static_cast<size_t>(at)]++)] = g; });
  }

  // The groups holding atom a (none for the empty slot 0).
  std::span<const int32_t> of(int32_t a) const {
    if (a <= 0 || a > n_) return {};
    const auto b = static_cast<size_t>(start_[static_cast<size_t>(a)]);
    const auto e = static_cast<size_t>(start_[static_cast<size_t>(a) + 1]);
    return {groups_.data() + b, e - b};
  }

 private:
  int32_t n_;
  std::vector<int32_t> start_;
  std::vector<int32_t> groups_;
};

int32_t first_of(const SlotIndex& ix, int32_t a) {
  const auto l = ix.of(a);
  return l.empty() ? 0 : l.front();
}

// Backbone carbon beyond the amide neighbour x: the first torsion of x's list, then
// of x2's list, that starts at x2, passes x and ends on a backbone carbon.
void backbone_partner(const Perception& c, int32_t g, int32_t x2, int32_t x) {
  bool found = false;
  auto test = [&](int32_t t) {
    if (c.st.mtor(1, t) == x2 && c.st.mtor(3, t) == x && c.st.ntype(c.st.mtor(4, t)) == c.sp.ntype_cback) {
      c.slot(g, 5) = c.st.mtor(4, t);
      found = true;
    } else if (c.st.mtor(4, t) == x2 && c.st.mtor(2, t) == x && c.st.ntype(c.st.mtor(1, t)) == c.sp.ntype_cback) {
      c.slot(g, 5) = c.st.mtor(1, t);
      found = true;
    }
    return found;
  };
  c.walk_torsions(x, test);
  if (!found && x2 != 0) c.walk_torsions(x2, test);
}

void complete_amides(const Perception& c) {
  auto is = [&](int32_t a, int32_t t) { return a != 0 && c.st.ntype(a) == t; };
  for (int32_t g = c.grp.ns2i; g <= c.grp.ns2f; ++g) {
    const int32_t x2 = c.slot(g, 2), x3 = c.slot(g, 3), x4 = c.slot(g, 4);
    if (is(x3, c.sp.ntype_cphen) && is(x4, c.sp.ntype_cphen)) c.inner_atoms(x4, x3, c.slot(g, 6), c.slot(g, 7));
    if (is(x4, c.sp.ntype_cback) && !is(x3, c.sp.ntype_cnyl)) backbone_partner(c, g, x2, x3);
    if (is(x3, c.sp.ntype_cback) && !is(x4, c.sp.ntype_cnyl)) backbone_partner(c, g, x2, x4);
  }
}

}  // namespace

void complete_hbond_groups(const Perception& c) {
  const SlotIndex ether_centre(c, c.grp.neei, c.grp.neef, {1});
  const SlotIndex amide_side(c, c.grp.ns2i, c.grp.ns2f, {3, 4});

  // 1. Oper hydroxyl: the far atom of the ether-type row centred on its partner,
  //    when that partner is a phosphate oxygen.
  for (int32_t g = c.grp.nalci; g <= c.grp.nalcf; ++g) {
    if (c.st.ntype(c.slot(g, 1)) != c.sp.ntype_oper) continue;
    const int32_t x = c.slot(g, 3);
    const int32_t h = first_of(ether_centre, x);
    if (h != 0 && c.st.ntype(x) == c.sp.ntype_opo2) c.slot(g, 4) = c.slot(h, 3);
  }

  // 2. Carbonyl oxygens: hydrogen and other neighbour of each amide nitrogen bonded
  //    to the carbonyl carbon, two pairs at most (urea).
  for (int32_t g = c.grp.noi; g <= c.grp.nof; ++g) {
    const int32_t o = c.slot(g, 1);
    if (c.st.ntype(o) != c.sp.ntype_onyl && c.st.ntype(o) != c.sp.ntype_oprol) continue;
    const int32_t carbon = c.slot(g, 2);
    auto record = [&](int32_t pp, int32_t q) {
      if (c.slot(g, 5) == 0) {
        c.slot(g, 5) = pp;
        if (c.slot(g, 6) == 0) c.slot(g, 6) = q;
      } else if (c.slot(g, 7) == 0) {
        c.slot(g, 7) = pp;
        if (c.slot(g, 8) == 0) c.slot(g, 8) = q;
      }
    };
    for (int32_t h : amide_side.of(carbon)) {
      const int32_t n = c.slot(h, 1);
      if (c.st.ntype(n) != c.sp.ntype_namid && c.st.ntype(n) != c.sp.ntype_nurea) continue;
      if (c.slot(h, 3) == carbon) record(c.slot(h, 2), c.slot(h, 4));
      if (c.slot(h, 4) == carbon) record(c.slot(h, 2), c.slot(h, 3));
    }
  }

  // 3. Ring and backbone partners of the amide rows.
  complete_amides(c);

  // 4. Pyridine-type nitrogens facing an amide nitrogen of the same ring: donor,
  //    its hydrogen (or carbon) and its other neighbour replace the ring atoms.
  for (int32_t g = c.grp.npi; g <= c.grp.npf; ++g) {
    const int32_t x2 = c.slot(g, 2), x3 = c.slot(g, 3);
    int32_t h = first_of(amide_side, x2);
    const int32_t h3 = first_of(amide_side, x3);
    if (h == 0 || (h3 != 0 && h3 < h)) h = h3;
    if (h == 0) continue;
    const bool on3 = (c.slot(h, 3) == x2 && x2 != 0) || (c.slot(h, 3) == x3 && x3 != 0);
    c.slot(g, 4) = c.slot(h, 1);
    c.slot(g, 5) = c.slot(h, 2);
    c.slot(g, 6) = on3 ? c.slot(h, 4) : c.slot(h, 3);
  }

  // 5. "SM" sulfurs: the other neighbour of the last thioether row listing this
  //    sulfur as a neighbour (disulfide bridges).
  {
    const SlotIndex thio_side(c, c.grp.nesi, c.grp.nesf, {2, 3});
    for (int32_t g = c.grp.nesi; g <= c.grp.nesf; ++g) {
      const int32_t s = c.slot(g, 1);
      if (!c.type_name_is(s, "SM")) continue;
      const auto l = thio_side.of(s);
      if (l.empty()) continue;
      const int32_t h = l.back();
      c.slot(g, 4) = c.slot(h, 3) == s ? c.slot(h, 2) : c.slot(h, 3);
    }
  }

  // 6. Ester carbonyl oxygens: the far atom of the ether oxygen bonded to the
  //    carbonyl carbon.
  for (int32_t g = c.grp.noi; g <= c.grp.nof; ++g) {
    if (c.st.ntype(c.slot(g, 1)) != c.sp.ntype_onyl) continue;
    const int32_t carbon = c.slot(g, 2);
    int32_t h = 0;
    for (int s : {3, 4}) {
      const int32_t x = c.slot(g, s);
      if (x == 0 || c.st.ntype(x) != c.sp.ntype_oether) continue;
      const int32_t hx = first_of(ether_centre, x);
      if (hx != 0 && (h == 0 || hx < h)) h = hx;
    }
    if (h == 0 || carbon == 0) continue;
    if (c.slot(h, 2) == carbon) c.slot(g, 5) = c.slot(h, 3);
    if (c.slot(h, 3) == carbon) c.slot(g, 5) = c.slot(h, 2);
  }

  // 7. Carboxylic acids: the hydroxyl gets the acid carbon's third substituent and
  //    the carbonyl oxygen gets the acid hydrogen.
  {
    const SlotIndex oxygen_partner(c, c.grp.noi, c.grp.nof, {2});
    for (int32_t g = c.grp.nalci; g <= c.grp.nalcf; ++g) {
      const int32_t o = c.slot(g, 1);
      if (c.st.ntype(o) != c.sp.ntype_ohol) continue;
      for (int32_t h : oxygen_partner.of(c.slot(g, 3))) {
        if (c.slot(h, 3) == o && c.slot(h, 4) == o) continue;
        c.slot(g, 4) = c.slot(h, 3) != o ? c.slot(h, 3) : c.slot(h, 4);
        c.slot(h, 5) = c.slot(g, 2);
        break;
      }
    }
  }
}

}  // namespace quendar::groups
