#include "forcefield/groups_hbond.hpp"

#include <algorithm>
#include <string>

#include "base/errors.hpp"
#include "forcefield/groups_table.hpp"
#include "io/format.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

using groups::Appender;
using groups::inner_atoms;
using groups::Row;
using groups::target_type;
using groups::walk_angles;
using groups::walk_angles_at;
using groups::walk_bonds;
using groups::walk_torsions;

// A final-state group lacking one of its two partner slots cannot be built: the
// transformation is refused and the run ends.
void check_complete(const Row& r, const char* what) {
  if (r[2] != 0 && r[3] != 0) return;
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(6, "(//,' Transformation alchimique impossible : ',a10,//)", std::string(what));
  shutdown0("deflh", 0);
}

// Hydroxyl and thiol rule: the hydrogen of an angle centred on o and the other end
// of that angle; a later angle overwrites an earlier one, and when both ends are
// hydrogens the last end wins. is_h tells which ends count as the hydrogen.
template <class IsH>
Row hydrogen_and_partner(int32_t o, IsH&& is_h) {
  Row r{};
  r[1] = o;
  walk_angles_at(o, [&](int32_t, int32_t e1, int32_t e3) {
    if (is_h(e1)) r[2] = e1, r[3] = e3;
    if (is_h(e3)) r[2] = e3, r[3] = e1;
    return false;
  });
  return r;
}

bool is_no_alchemy_work(const std::string& cwork) {
  const std::string w = cwork.substr(0, 3);
  return w == "nco" || w == "opt" || w == "rel" || w == "sgp" || w == "tra";
}

void fill_numh() {
  auto& p = partage;
  p.numh.fill(0);
  p.numh(p.ntype_owat) = 2;
  p.numh(p.ntype_ohol) = 1;
  p.numh(p.ntype_oper) = 1;
  p.numh(p.ntype_sh2s) = 2;
  p.numh(p.ntype_scsh) = 1;
  p.numh(p.ntype_namid) = 2;
  p.numh(p.ntype_nurea) = 2;
  p.numh(p.ntype_nnitro) = 2;
  p.numh(p.ntype_ngua) = 2;
  p.numh(p.ntype_nhydr) = 2;
  p.maxha = *std::max_element(p.numh.v.begin(), p.numh.v.end());
}

// Final-state waters: each altered oxygen turning into a water oxygen takes the two
// nearest atoms turning into water hydrogens, wherever they are bonded.
void water_alchemy(Appender& a, const Array<double>& x) {
  auto& p = partage;
  for (int32_t k = 1; k <= p.nalch; ++k) {
    a.mark(p.malch(1, k));
    if (p.malch(3, k) != p.ntype_owat) continue;
    Row r{};
    const int32_t o = p.malch(1, k);
    r[1] = o;
    for (int s = 2; s <= 3; ++s) {
      double best = 0.0;
      for (int32_t j = 1; j <= p.nalch; ++j) {
        if (p.malch(3, j) != p.ntype_hwat) continue;
        const int32_t h = p.malch(1, j);
        if (h == r[2]) continue;
        const double dx = x(3 * h - 2) - x(3 * o - 2), dy = x(3 * h - 1) - x(3 * o - 1),
                     dz = x(3 * h) - x(3 * o);
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (r[static_cast<size_t>(s)] == 0 || d2 < best) r[static_cast<size_t>(s)] = h, best = d2;
      }
    }
    check_complete(r, "eau");
    a.append(r, -1);
  }
}

void hydroxyls(Appender& a, bool alc) {
  auto& p = partage;
  auto is_h = [&](int32_t e) { return p.ntype(e) == p.ntype_hhol; };
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_ohol || p.ntype(i) == p.ntype_oper) a.append(hydrogen_and_partner(i, is_h));
  if (!alc) return;
  for (int32_t k = 1; k <= p.nalch; ++k) {
    a.mark(p.malch(1, k));
    if (p.malch(3, k) != p.ntype_ohol && p.malch(3, k) != p.ntype_oper) continue;
    const Row r = hydrogen_and_partner(p.malch(1, k), is_h);
    check_complete(r, "alcool");
    a.append(r, -1);
  }
}

// Hydrogen sulfide: the two ends of the last angle centred on the sulfur, untested.
Row h2s_row(int32_t s) {
  Row r{};
  r[1] = s;
  walk_angles_at(s, [&](int32_t, int32_t e1, int32_t e3) {
    r[2] = e1, r[3] = e3;
    return false;
  });
  return r;
}

void sulfides_and_thiols(Appender& a, bool alc) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_sh2s) a.append(h2s_row(i));
  if (alc) {
    for (int32_t k = 1; k <= p.nalch; ++k) {
      a.mark(p.malch(1, k));
      if (p.malch(3, k) == p.ntype_sh2s) a.append(h2s_row(p.malch(1, k)), -1);
    }
  }
  p.nsi = a.first(), p.nsf = a.last();

  a.start_kind();
  auto is_h = [&](int32_t e) { return p.ntype(e) == p.ntype_hthiol; };
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_scsh) a.append(hydrogen_and_partner(i, is_h));
  if (alc) {
    // The final-state hydrogen is a neighbour whose own target type is the thiol
    // hydrogen.
    auto is_h_final = [&](int32_t e) { return target_type(e) == p.ntype_hthiol; };
    for (int32_t k = 1; k <= p.nalch; ++k) {
      a.mark(p.malch(1, k));
      if (p.malch(3, k) != p.ntype_scsh) continue;
      const Row r = hydrogen_and_partner(p.malch(1, k), is_h_final);
      check_complete(r, "thiol");
      a.append(r, -1);
    }
  }
  p.nri = a.first(), p.nrf = a.last();
}

// Type-16 rule: the first angle at c with a bonded oxygen (slot 2) and a partner
// that is no hydrogen (slot 3).
Row type16_row(int32_t c) {
  auto& p = partage;
  Row r{};
  r[1] = c;
  walk_angles_at(c, [&](int32_t, int32_t e1, int32_t e3) {
    if (p.matom(e1) == 8 && p.matom(e3) != 1) {
      r[2] = e1, r[3] = e3;
      return true;
    }
    if (p.matom(e1) != 8 && p.matom(e1) != 1 && p.matom(e3) == 8) {
      r[2] = e3, r[3] = e1;
      return true;
    }
    return false;
  });
  return r;
}

// The two ends of the first angle centred on c.
Row first_angle_row(int32_t c) {
  Row r{};
  r[1] = c;
  walk_angles_at(c, [&](int32_t, int32_t e1, int32_t e3) {
    r[2] = e1, r[3] = e3;
    return true;
  });
  return r;
}

// Thioether: first angle at the sulfur; between two aromatic carbons, the rest of
// the five-membered ring in slots 4 and 5.
Row thioether_row(int32_t c) {
  auto& p = partage;
  Row r = first_angle_row(c);
  if (r[2] == 0) return r;
  if (p.ntype(r[2]) == p.ntype_cphen && p.ntype(r[3]) == p.ntype_cphen) inner_atoms(r[2], r[3], r[4], r[5]);
  return r;
}

void ethers_and_thioethers(Appender& a, bool alc) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (p.ntype(i) == 16) {
      const Row r = type16_row(i);
      if (r[2] != 0) a.append(r);
    }
    if (p.ntype(i) == p.ntype_oether) {
      const Row r = first_angle_row(i);
      if (r[2] != 0) a.append(r);
    }
  }
  if (alc) {
    for (int32_t k = 1; k <= p.nalch; ++k) {
      const int32_t c = p.malch(1, k);
      a.mark(c);
      if (p.malch(3, k) == 16) {
        const Row r = type16_row(c);
        if (r[2] != 0) a.append(r);
      }
      if (p.malch(3, k) == p.ntype_oether) {
        const Row r = first_angle_row(c);
        check_complete(r, "etherthiol");
        a.append(r, -1);
      }
    }
  }
  p.neei = a.first(), p.neef = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_scsc) a.append(thioether_row(i));
  if (alc) {
    for (int32_t k = 1; k <= p.nalch; ++k) {
      a.mark(p.malch(1, k));
      if (p.malch(3, k) == p.ntype_scsc) a.append(thioether_row(p.malch(1, k)), -1);
    }
  }
  p.nesi = a.first(), p.nesf = a.last();
}

// NH2 end: exactly two of the first three neighbours are hydrazine hydrogens; a
// missing neighbour reads type 0.
Row hydrazine_row(int32_t c) {
  auto& p = partage;
  Row r{};
  r[1] = c;
  int32_t nb[3] = {0, 0, 0};
  int n = 0;
  walk_bonds(c, [&](int32_t, int32_t j) {
    nb[n++] = j;
    return n == 3;
  });
  bool h[3];
  for (int l = 0; l < 3; ++l) h[l] = p.ntype(nb[l]) == p.ntype_hhydr;
  if (h[0] && h[1] && !h[2]) r[2] = nb[0], r[3] = nb[1], r[4] = nb[2];
  else if (h[0] && !h[1] && h[2]) r[2] = nb[0], r[3] = nb[2], r[4] = nb[1];
  else if (!h[0] && h[1] && h[2]) r[2] = nb[1], r[3] = nb[2], r[4] = nb[0];
  return r;
}

void hydrazines(Appender& a, bool alc) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (p.ntype(i) != p.ntype_nhydr) continue;
    const Row r = hydrazine_row(i);
    if (r[2] != 0) a.append(r);
  }
  if (!alc) return;
  for (int32_t k = 1; k <= p.nalch; ++k) {
    a.mark(p.malch(1, k));
    if (p.malch(3, k) != p.ntype_nhydr) continue;
    const Row r = hydrazine_row(p.malch(1, k));
    if (r[2] != 0) a.append(r);
  }
}

// Pyridine-type nitrogen: the first angle centred on it, and in a five-membered
// ring the two remaining ring atoms, slot 4 bonded to slot 2. The final-state rule
// keeps searching after a torsion stored from x2 to x3 and lets a later one win.
Row pyridine_row(int32_t i, bool final_state) {
  auto& p = partage;
  Row r = first_angle_row(i);
  const int32_t x2 = r[2], x3 = r[3];
  if (x2 == 0) return r;
  bool done = false;
  for (int32_t e : {x2, x3}) {
    walk_torsions(e, [&](int32_t t) {
      if (p.mtor(1, t) == x2 && p.mtor(4, t) == x3) {
        r[4] = p.mtor(2, t), r[5] = p.mtor(3, t);
        if (!final_state) done = true;
      } else if (p.mtor(1, t) == x3 && p.mtor(4, t) == x2) {
        r[4] = p.mtor(3, t), r[5] = p.mtor(2, t);
        done = true;
      }
      return done;
    });
    if (done) break;
  }
  return r;
}

// Nitrile-type nitrogen: its bonded atom, the apex of the first angle in which it
// is an end, and the other end of that angle.
Row nitrile_row(int32_t i) {
  auto& p = partage;
  Row r{};
  r[1] = i;
  walk_angles(i, [&](int32_t m) {
    if (p.mangle(1, m) == i) {
      r[2] = p.mangle(2, m), r[3] = p.mangle(3, m);
      return true;
    }
    if (p.mangle(3, m) == i) {
      r[2] = p.mangle(2, m), r[3] = p.mangle(1, m);
      return true;
    }
    return false;
  });
  return r;
}

void nitrogen_acceptors(Appender& a, bool alc) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (p.ntype(i) != p.ntype_npyr) continue;
    const Row r = pyridine_row(i, false);
    if (r[2] != 0) a.append(r);
  }
  if (alc) {
    for (int32_t k = 1; k <= p.nalch; ++k) {
      a.mark(p.malch(1, k));
      if (p.malch(3, k) == p.ntype_npyr) a.append(pyridine_row(p.malch(1, k), true), -1);
    }
  }
  p.npi = a.first(), p.npf = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (p.ntype(i) != 93) continue;
    const Row r = nitrile_row(i);
    if (r[2] != 0) a.append(r);
  }
  if (alc) {
    for (int32_t k = 1; k <= p.nalch; ++k) {
      a.mark(p.malch(1, k));
      if (p.malch(3, k) == 93) a.append(nitrile_row(p.malch(1, k)), -1);
    }
  }
  p.nlh_init_cn = a.first(), p.nlh_final_cn = a.last();
}

bool is_oxygen_acceptor_type(int32_t t) {
  auto& p = partage;
  return t == 66 || t == p.ntype_onyl || t == p.ntype_onitro || t == p.ntype_oprol || t == p.ntype_ono3;
}

// Carbonyl, nitro and nitrate oxygen: its partner (last bonded atom of a partner
// type) and the partner's two other neighbours (last angle at the partner that
// avoids the oxygen). type_of gives the type compared for a bonded atom.
template <class TypeOf>
Row oxygen_row(int32_t i, TypeOf&& type_of) {
  auto& p = partage;
  Row r{};
  r[1] = i;
  walk_bonds(i, [&](int32_t, int32_t j) {
    const int32_t t = type_of(j);
    if (t == p.ntype_cnyl || t == 65 || t == p.ntype_nnitro || t == p.ntype_nno3) r[2] = j;
    return false;
  });
  if (r[2] != 0) {
    walk_angles_at(r[2], [&](int32_t, int32_t e1, int32_t e3) {
      if (e1 != i && e3 != i) r[3] = e1, r[4] = e3;
      return false;
    });
  }
  return r;
}

void oxygen_acceptors(Appender& a, bool alc) {
  auto& p = partage;
  auto own = [&](int32_t j) { return p.ntype(j); };
  for (int32_t i = 1; i <= p.nato; ++i)
    if (is_oxygen_acceptor_type(p.ntype(i))) a.append(oxygen_row(i, own));
  if (!alc) return;
  for (int32_t k = 1; k <= p.nalch; ++k) {
    a.mark(p.malch(1, k));
    if (is_oxygen_acceptor_type(p.malch(3, k))) a.append(oxygen_row(p.malch(1, k), target_type), -1);
  }
}

// Amide-type nitrogen. Ordinary rule: first amide hydrogen, else first carbon of the
// listed kinds, in bond order. Final-state rule (compared types are target types):
// the last amide hydrogen, else the last neighbour of compared type 1.
Row amide_row(int32_t i, bool final_state) {
  auto& p = partage;
  auto type_of = [&](int32_t j) { return final_state ? target_type(j) : p.ntype(j); };
  // A type test on an empty slot fails.
  auto is_h = [&](int32_t j) {
    return j != 0 && (type_of(j) == p.ntype_hamid || type_of(j) == p.ntype_hamid2);
  };
  Row r{};
  r[1] = i;
  walk_bonds(i, [&](int32_t, int32_t j) {
    if (is_h(j)) {
      r[2] = j;
      return !final_state;
    }
    return false;
  });
  if (r[2] == 0) {
    walk_bonds(i, [&](int32_t, int32_t j) {
      const int32_t t = type_of(j);
      if (final_state) {
        if (t == 1) r[2] = j;
        return false;
      }
      if (t == p.ntype_calc || t == p.ntype_cback || t == p.ntype_cphen) {
        r[2] = j;
        return true;
      }
      return false;
    });
  }
  walk_angles_at(i, [&](int32_t, int32_t e1, int32_t e3) {
    if (e1 != r[2] && e3 != r[2]) r[3] = e1, r[4] = e3;
    return false;
  });
  if (is_h(r[4]) || (r[3] != 0 && type_of(r[3]) == 3)) std::swap(r[3], r[4]);
  return r;
}

void amides(Appender& a, bool alc) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_namid || p.ntype(i) == p.ntype_nurea) a.append(amide_row(i, false));
  if (!alc) return;
  for (int32_t k = 1; k <= p.nalch; ++k) {
    a.mark(p.malch(1, k));
    if (p.malch(3, k) == p.ntype_namid || p.malch(3, k) == p.ntype_nurea)
      a.append(amide_row(p.malch(1, k), true), -1);
  }
}

}  // namespace

void deflh(const Array<double>& x) {
  auto& p = partage;
  p.molh_alc.fill(0);
  const bool alc = p.calch && p.n_alchem == 0 && !is_no_alchemy_work(p.cwork);
  fill_numh();

  // An overflow here dumps every group held so far.
  Appender water(p.nwi, 1);
  water.continue_at(p.nwf + 1);
  if (alc) water_alchemy(water, x);
  p.nwf = water.last();

  Appender a(p.nwf + 1, 1);
  hydroxyls(a, alc);
  p.nalci = a.first(), p.nalcf = a.last();
  a.start_kind();
  sulfides_and_thiols(a, alc);
  a.start_kind();
  ethers_and_thioethers(a, alc);
  a.start_kind();
  hydrazines(a, alc);
  p.n2i = a.first(), p.n2f = a.last();
  a.start_kind();
  nitrogen_acceptors(a, alc);
  a.start_kind();
  oxygen_acceptors(a, alc);
  p.noi = a.first(), p.nof = a.last();
  a.start_kind();
  amides(a, alc);
  p.ns2i = a.first(), p.ns2f = a.last();
  p.nfinlh = p.ns2f;

  groups::complete_hbond_groups();
}

}  // namespace quendar
