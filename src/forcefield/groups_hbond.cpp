#include "forcefield/groups_hbond.hpp"

#include <algorithm>
#include <string>

#include "base/errors.hpp"
#include "forcefield/groups_table.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

using groups::Appender;
using groups::Row;

// A final-state group lacking one of its two partner slots cannot be built: the
// transformation is refused and the run ends.
void check_complete(const Row& r, const char* what) {
  if (r[2] != 0 && r[3] != 0) return;
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(message_unit(), "(//,' Transformation alchimique impossible : ',a10,//)", std::string(what));
  shutdown0("deflh", 0);
}

// The hydrogen-bond rules, kind after kind, over the records of the perception.
struct HbondRules : groups::Perception {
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

  void fill_numh() {
    grp.numh.fill(0);
    grp.numh(sp.ntype_owat) = 2;
    grp.numh(sp.ntype_ohol) = 1;
    grp.numh(sp.ntype_oper) = 1;
    grp.numh(sp.ntype_sh2s) = 2;
    grp.numh(sp.ntype_scsh) = 1;
    grp.numh(sp.ntype_namid) = 2;
    grp.numh(sp.ntype_nurea) = 2;
    grp.numh(sp.ntype_nnitro) = 2;
    grp.numh(sp.ntype_ngua) = 2;
    grp.numh(sp.ntype_nhydr) = 2;
    grp.maxha = *std::max_element(grp.numh.v.begin(), grp.numh.v.end());
  }

  // Final-state waters: each altered oxygen turning into a water oxygen takes the two
  // nearest atoms turning into water hydrogens, wherever they are bonded.
  void water_alchemy(Appender& a, const Array<double>& x) {
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      a.mark(aopt.malch(1, k));
      if (aopt.malch(3, k) != sp.ntype_owat) continue;
      Row r{};
      const int32_t o = aopt.malch(1, k);
      r[1] = o;
      for (int s = 2; s <= 3; ++s) {
        double best = 0.0;
        for (int32_t j = 1; j <= aopt.nalch; ++j) {
          if (aopt.malch(3, j) != sp.ntype_hwat) continue;
          const int32_t h = aopt.malch(1, j);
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
    auto is_h = [&](int32_t e) { return st.ntype(e) == sp.ntype_hhol; };
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_ohol || st.ntype(i) == sp.ntype_oper) a.append(hydrogen_and_partner(i, is_h));
    if (!alc) return;
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      a.mark(aopt.malch(1, k));
      if (aopt.malch(3, k) != sp.ntype_ohol && aopt.malch(3, k) != sp.ntype_oper) continue;
      const Row r = hydrogen_and_partner(aopt.malch(1, k), is_h);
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
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_sh2s) a.append(h2s_row(i));
    if (alc) {
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        a.mark(aopt.malch(1, k));
        if (aopt.malch(3, k) == sp.ntype_sh2s) a.append(h2s_row(aopt.malch(1, k)), -1);
      }
    }
    grp.nsi = a.first(), grp.nsf = a.last();

    a.start_kind();
    auto is_h = [&](int32_t e) { return st.ntype(e) == sp.ntype_hthiol; };
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_scsh) a.append(hydrogen_and_partner(i, is_h));
    if (alc) {
      // The final-state hydrogen is a neighbour whose own target type is the thiol
      // hydrogen.
      auto is_h_final = [&](int32_t e) { return target_type(e) == sp.ntype_hthiol; };
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        a.mark(aopt.malch(1, k));
        if (aopt.malch(3, k) != sp.ntype_scsh) continue;
        const Row r = hydrogen_and_partner(aopt.malch(1, k), is_h_final);
        check_complete(r, "thiol");
        a.append(r, -1);
      }
    }
    grp.nri = a.first(), grp.nrf = a.last();
  }

  // Type-16 rule: the first angle at c with a bonded oxygen (slot 2) and a partner
  // that is no hydrogen (slot 3).
  Row type16_row(int32_t c) {
    Row r{};
    r[1] = c;
    walk_angles_at(c, [&](int32_t, int32_t e1, int32_t e3) {
      if (st.matom(e1) == 8 && st.matom(e3) != 1) {
        r[2] = e1, r[3] = e3;
        return true;
      }
      if (st.matom(e1) != 8 && st.matom(e1) != 1 && st.matom(e3) == 8) {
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
    Row r = first_angle_row(c);
    if (r[2] == 0) return r;
    if (st.ntype(r[2]) == sp.ntype_cphen && st.ntype(r[3]) == sp.ntype_cphen) inner_atoms(r[2], r[3], r[4], r[5]);
    return r;
  }

  void ethers_and_thioethers(Appender& a, bool alc) {
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.ntype(i) == 16) {
        const Row r = type16_row(i);
        if (r[2] != 0) a.append(r);
      }
      if (st.ntype(i) == sp.ntype_oether) {
        const Row r = first_angle_row(i);
        if (r[2] != 0) a.append(r);
      }
    }
    if (alc) {
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        const int32_t c = aopt.malch(1, k);
        a.mark(c);
        if (aopt.malch(3, k) == 16) {
          const Row r = type16_row(c);
          if (r[2] != 0) a.append(r);
        }
        if (aopt.malch(3, k) == sp.ntype_oether) {
          const Row r = first_angle_row(c);
          check_complete(r, "etherthiol");
          a.append(r, -1);
        }
      }
    }
    grp.neei = a.first(), grp.neef = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_scsc) a.append(thioether_row(i));
    if (alc) {
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        a.mark(aopt.malch(1, k));
        if (aopt.malch(3, k) == sp.ntype_scsc) a.append(thioether_row(aopt.malch(1, k)), -1);
      }
    }
    grp.nesi = a.first(), grp.nesf = a.last();
  }

  // NH2 end: exactly two of the first three neighbours are hydrazine hydrogens; a
  // missing neighbour reads type 0.
  Row hydrazine_row(int32_t c) {
    Row r{};
    r[1] = c;
    int32_t nb[3] = {0, 0, 0};
    int n = 0;
    walk_bonds(c, [&](int32_t, int32_t j) {
      nb[n++] = j;
      return n == 3;
    });
    bool h[3];
    for (int l = 0; l < 3; ++l) h[l] = st.ntype(nb[l]) == sp.ntype_hhydr;
    if (h[0] && h[1] && !h[2]) r[2] = nb[0], r[3] = nb[1], r[4] = nb[2];
    else if (h[0] && !h[1] && h[2]) r[2] = nb[0], r[3] = nb[2], r[4] = nb[1];
    else if (!h[0] && h[1] && h[2]) r[2] = nb[1], r[3] = nb[2], r[4] = nb[0];
    return r;
  }

  void hydrazines(Appender& a, bool alc) {
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.ntype(i) != sp.ntype_nhydr) continue;
      const Row r = hydrazine_row(i);
      if (r[2] != 0) a.append(r);
    }
    if (!alc) return;
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      a.mark(aopt.malch(1, k));
      if (aopt.malch(3, k) != sp.ntype_nhydr) continue;
      const Row r = hydrazine_row(aopt.malch(1, k));
      if (r[2] != 0) a.append(r);
    }
  }

  // Pyridine-type nitrogen: the first angle centred on it, and in a five-membered
  // ring the two remaining ring atoms, slot 4 bonded to slot 2. The final-state rule
  // keeps searching after a torsion stored from x2 to x3 and lets a later one win.
  Row pyridine_row(int32_t i, bool final_state) {
    Row r = first_angle_row(i);
    const int32_t x2 = r[2], x3 = r[3];
    if (x2 == 0) return r;
    bool done = false;
    for (int32_t e : {x2, x3}) {
      walk_torsions(e, [&](int32_t t) {
        if (st.mtor(1, t) == x2 && st.mtor(4, t) == x3) {
          r[4] = st.mtor(2, t), r[5] = st.mtor(3, t);
          if (!final_state) done = true;
        } else if (st.mtor(1, t) == x3 && st.mtor(4, t) == x2) {
          r[4] = st.mtor(3, t), r[5] = st.mtor(2, t);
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
    Row r{};
    r[1] = i;
    walk_angles(i, [&](int32_t m) {
      if (top.mangle(1, m) == i) {
        r[2] = top.mangle(2, m), r[3] = top.mangle(3, m);
        return true;
      }
      if (top.mangle(3, m) == i) {
        r[2] = top.mangle(2, m), r[3] = top.mangle(1, m);
        return true;
      }
      return false;
    });
    return r;
  }

  void nitrogen_acceptors(Appender& a, bool alc) {
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.ntype(i) != sp.ntype_npyr) continue;
      const Row r = pyridine_row(i, false);
      if (r[2] != 0) a.append(r);
    }
    if (alc) {
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        a.mark(aopt.malch(1, k));
        if (aopt.malch(3, k) == sp.ntype_npyr) a.append(pyridine_row(aopt.malch(1, k), true), -1);
      }
    }
    grp.npi = a.first(), grp.npf = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.ntype(i) != 93) continue;
      const Row r = nitrile_row(i);
      if (r[2] != 0) a.append(r);
    }
    if (alc) {
      for (int32_t k = 1; k <= aopt.nalch; ++k) {
        a.mark(aopt.malch(1, k));
        if (aopt.malch(3, k) == 93) a.append(nitrile_row(aopt.malch(1, k)), -1);
      }
    }
    grp.nlh_init_cn = a.first(), grp.nlh_final_cn = a.last();
  }

  bool is_oxygen_acceptor_type(int32_t t) {
    return t == 66 || t == sp.ntype_onyl || t == sp.ntype_onitro || t == sp.ntype_oprol || t == sp.ntype_ono3;
  }

  // Carbonyl, nitro and nitrate oxygen: its partner (last bonded atom of a partner
  // type) and the partner's two other neighbours (last angle at the partner that
  // avoids the oxygen). type_of gives the type compared for a bonded atom.
  template <class TypeOf>
  Row oxygen_row(int32_t i, TypeOf&& type_of) {
    Row r{};
    r[1] = i;
    walk_bonds(i, [&](int32_t, int32_t j) {
      const int32_t t = type_of(j);
      if (t == sp.ntype_cnyl || t == 65 || t == sp.ntype_nnitro || t == sp.ntype_nno3) r[2] = j;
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
    auto own = [&](int32_t j) { return st.ntype(j); };
    for (int32_t i = 1; i <= st.nato; ++i)
      if (is_oxygen_acceptor_type(st.ntype(i))) a.append(oxygen_row(i, own));
    if (!alc) return;
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      a.mark(aopt.malch(1, k));
      if (is_oxygen_acceptor_type(aopt.malch(3, k)))
        a.append(oxygen_row(aopt.malch(1, k), [&](int32_t j) { return target_type(j); }), -1);
    }
  }

  // Amide-type nitrogen. Ordinary rule: first amide hydrogen, else first carbon of the
  // listed kinds, in bond order. Final-state rule (compared types are target types):
  // the last amide hydrogen, else the last neighbour of compared type 1.
  Row amide_row(int32_t i, bool final_state) {
    auto type_of = [&](int32_t j) { return final_state ? target_type(j) : st.ntype(j); };
    // A type test on an empty slot fails.
    auto is_h = [&](int32_t j) {
      return j != 0 && (type_of(j) == sp.ntype_hamid || type_of(j) == sp.ntype_hamid2);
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
        if (t == sp.ntype_calc || t == sp.ntype_cback || t == sp.ntype_cphen) {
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
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_namid || st.ntype(i) == sp.ntype_nurea) a.append(amide_row(i, false));
    if (!alc) return;
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      a.mark(aopt.malch(1, k));
      if (aopt.malch(3, k) == sp.ntype_namid || aopt.malch(3, k) == sp.ntype_nurea)
        a.append(amide_row(aopt.malch(1, k), true), -1);
    }
  }
};

}  // namespace

void deflh(const FileOptions& fopt, const AlchemyOptions& aopt, const StructureState& st, const Topology& top,
           const SpecialTypes& sp, GroupState& grp, const Array<double>& x) {
  HbondRules rules{{aopt, st, top, sp, grp}};
  grp.molh_alc.fill(0);
  const bool alc = alchemical_site_setup(aopt, fopt.work);
  rules.fill_numh();

  // An overflow here dumps every group held so far.
  Appender water(rules, grp.nwi, 1);
  water.continue_at(grp.nwf + 1);
  if (alc) rules.water_alchemy(water, x);
  grp.nwf = water.last();

  Appender a(rules, grp.nwf + 1, 1);
  rules.hydroxyls(a, alc);
  grp.nalci = a.first(), grp.nalcf = a.last();
  a.start_kind();
  rules.sulfides_and_thiols(a, alc);
  a.start_kind();
  rules.ethers_and_thioethers(a, alc);
  a.start_kind();
  rules.hydrazines(a, alc);
  grp.n2i = a.first(), grp.n2f = a.last();
  a.start_kind();
  rules.nitrogen_acceptors(a, alc);
  a.start_kind();
  rules.oxygen_acceptors(a, alc);
  grp.noi = a.first(), grp.nof = a.last();
  a.start_kind();
  rules.amides(a, alc);
  grp.ns2i = a.first(), grp.ns2f = a.last();
  grp.nfinlh = grp.ns2f;

  groups::complete_hbond_groups(rules);

  // The hydrogen-bond term builds the frame of every group up to the pyridine
  // nitrogens from its first three slots: a group whose partners the structure does
  // not bond to it is refused here rather than read from atom 0. (Alchemical runs
  // keep rows of the other state with empty slots.)
  for (int32_t g = grp.nwi; g <= grp.npf && !alc; ++g)
    for (int32_t k = 2; k <= 3; ++k) {
      const int32_t a = grp.molh(8 * g - 8 + k);
      if (a < 1 || a > st.nato)
        fatal("(//,' Error : the group of atom ',i0,' lacks the bonded partners its force-field group needs, "
              "must stop',//)",
              st.neq2(grp.molh(8 * g - 7)));
    }
}

}  // namespace quendar
