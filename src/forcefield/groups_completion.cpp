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
  SlotIndex(int32_t first, int32_t last, std::initializer_list<int> slots) {
    const int32_t n = partage.nato;
    start_.assign(static_cast<size_t>(n) + 2, 0);
    auto each = [&](auto&& f) {
      for (int32_t g = first; g <= last; ++g) {
        int32_t seen[8];
        int ns = 0;
        for (int s : slots) {
          const int32_t at = slot(g, s);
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
    if (a <= 0 || a > partage.nato) return {};
    const auto b = static_cast<size_t>(start_[static_cast<size_t>(a)]);
    const auto e = static_cast<size_t>(start_[static_cast<size_t>(a) + 1]);
    return {groups_.data() + b, e - b};
  }

 private:
  std::vector<int32_t> start_;
  std::vector<int32_t> groups_;
};

int32_t first_of(const SlotIndex& ix, int32_t a) {
  const auto l = ix.of(a);
  return l.empty() ? 0 : l.front();
}

// Backbone carbon beyond the amide neighbour x: the first torsion of x's list, then
// of x2's list, that starts at x2, passes x and ends on a backbone carbon.
void backbone_partner(int32_t g, int32_t x2, int32_t x) {
  auto& p = partage;
  bool found = false;
  auto test = [&](int32_t t) {
    if (p.mtor(1, t) == x2 && p.mtor(3, t) == x && p.ntype(p.mtor(4, t)) == p.ntype_cback) {
      slot(g, 5) = p.mtor(4, t);
      found = true;
    } else if (p.mtor(4, t) == x2 && p.mtor(2, t) == x && p.ntype(p.mtor(1, t)) == p.ntype_cback) {
      slot(g, 5) = p.mtor(1, t);
      found = true;
    }
    return found;
  };
  walk_torsions(x, test);
  if (!found && x2 != 0) walk_torsions(x2, test);
}

void complete_amides() {
  auto& p = partage;
  auto is = [&](int32_t a, int32_t t) { return a != 0 && p.ntype(a) == t; };
  for (int32_t g = p.ns2i; g <= p.ns2f; ++g) {
    const int32_t x2 = slot(g, 2), x3 = slot(g, 3), x4 = slot(g, 4);
    if (is(x3, p.ntype_cphen) && is(x4, p.ntype_cphen)) inner_atoms(x4, x3, slot(g, 6), slot(g, 7));
    if (is(x4, p.ntype_cback) && !is(x3, p.ntype_cnyl)) backbone_partner(g, x2, x3);
    if (is(x3, p.ntype_cback) && !is(x4, p.ntype_cnyl)) backbone_partner(g, x2, x4);
  }
}

}  // namespace

void complete_hbond_groups() {
  auto& p = partage;
  const SlotIndex ether_centre(p.neei, p.neef, {1});
  const SlotIndex amide_side(p.ns2i, p.ns2f, {3, 4});

  // 1. Oper hydroxyl: the far atom of the ether-type row centred on its partner,
  //    when that partner is a phosphate oxygen.
  for (int32_t g = p.nalci; g <= p.nalcf; ++g) {
    if (p.ntype(slot(g, 1)) != p.ntype_oper) continue;
    const int32_t x = slot(g, 3);
    const int32_t h = first_of(ether_centre, x);
    if (h != 0 && p.ntype(x) == p.ntype_opo2) slot(g, 4) = slot(h, 3);
  }

  // 2. Carbonyl oxygens: hydrogen and other neighbour of each amide nitrogen bonded
  //    to the carbonyl carbon, two pairs at most (urea).
  for (int32_t g = p.noi; g <= p.nof; ++g) {
    const int32_t o = slot(g, 1);
    if (p.ntype(o) != p.ntype_onyl && p.ntype(o) != p.ntype_oprol) continue;
    const int32_t c = slot(g, 2);
    auto record = [&](int32_t pp, int32_t q) {
      if (slot(g, 5) == 0) {
        slot(g, 5) = pp;
        if (slot(g, 6) == 0) slot(g, 6) = q;
      } else if (slot(g, 7) == 0) {
        slot(g, 7) = pp;
        if (slot(g, 8) == 0) slot(g, 8) = q;
      }
    };
    for (int32_t h : amide_side.of(c)) {
      const int32_t n = slot(h, 1);
      if (p.ntype(n) != p.ntype_namid && p.ntype(n) != p.ntype_nurea) continue;
      if (slot(h, 3) == c) record(slot(h, 2), slot(h, 4));
      if (slot(h, 4) == c) record(slot(h, 2), slot(h, 3));
    }
  }

  // 3. Ring and backbone partners of the amide rows.
  complete_amides();

  // 4. Pyridine-type nitrogens facing an amide nitrogen of the same ring: donor,
  //    its hydrogen (or carbon) and its other neighbour replace the ring atoms.
  for (int32_t g = p.npi; g <= p.npf; ++g) {
    const int32_t x2 = slot(g, 2), x3 = slot(g, 3);
    int32_t h = first_of(amide_side, x2);
    const int32_t h3 = first_of(amide_side, x3);
    if (h == 0 || (h3 != 0 && h3 < h)) h = h3;
    if (h == 0) continue;
    const bool on3 = (slot(h, 3) == x2 && x2 != 0) || (slot(h, 3) == x3 && x3 != 0);
    slot(g, 4) = slot(h, 1);
    slot(g, 5) = slot(h, 2);
    slot(g, 6) = on3 ? slot(h, 4) : slot(h, 3);
  }

  // 5. "SM" sulfurs: the other neighbour of the last thioether row listing this
  //    sulfur as a neighbour (disulfide bridges).
  {
    const SlotIndex thio_side(p.nesi, p.nesf, {2, 3});
    for (int32_t g = p.nesi; g <= p.nesf; ++g) {
      const int32_t s = slot(g, 1);
      if (!type_name_is(s, "SM")) continue;
      const auto l = thio_side.of(s);
      if (l.empty()) continue;
      const int32_t h = l.back();
      slot(g, 4) = slot(h, 3) == s ? slot(h, 2) : slot(h, 3);
    }
  }

  // 6. Ester carbonyl oxygens: the far atom of the ether oxygen bonded to the
  //    carbonyl carbon.
  for (int32_t g = p.noi; g <= p.nof; ++g) {
    if (p.ntype(slot(g, 1)) != p.ntype_onyl) continue;
    const int32_t c = slot(g, 2);
    int32_t h = 0;
    for (int s : {3, 4}) {
      const int32_t x = slot(g, s);
      if (x == 0 || p.ntype(x) != p.ntype_oether) continue;
      const int32_t hx = first_of(ether_centre, x);
      if (hx != 0 && (h == 0 || hx < h)) h = hx;
    }
    if (h == 0 || c == 0) continue;
    if (slot(h, 2) == c) slot(g, 5) = slot(h, 3);
    if (slot(h, 3) == c) slot(g, 5) = slot(h, 2);
  }

  // 7. Carboxylic acids: the hydroxyl gets the acid carbon's third substituent and
  //    the carbonyl oxygen gets the acid hydrogen.
  {
    const SlotIndex oxygen_partner(p.noi, p.nof, {2});
    for (int32_t g = p.nalci; g <= p.nalcf; ++g) {
      const int32_t o = slot(g, 1);
      if (p.ntype(o) != p.ntype_ohol) continue;
      for (int32_t h : oxygen_partner.of(slot(g, 3))) {
        if (slot(h, 3) == o && slot(h, 4) == o) continue;
        slot(g, 4) = slot(h, 3) != o ? slot(h, 3) : slot(h, 4);
        slot(h, 5) = slot(g, 2);
        break;
      }
    }
  }
}

}  // namespace quendar::groups
