#include "forcefield/groups_special.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "forcefield/ffm_file.hpp"
#include "io/input.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

using groups::Appender;
using groups::Row;

[[noreturn]] void general_read_error() { fatal("(//,' Erreur de lecture GENERAL.FFM dans defgs ',//)"); }

// Positions GENERAL.FFM on the first line after its leading comments.
void skip_comments(ff::FfmFile& f) {
  std::string line;
  do {
    if (f.read(line) != io::ReadResult::ok) f.error("end of file in the leading comments");
  } while (ff::comment(line));
  f.back();
}

// First scan: the type numbers of the lines whose first word is "ML", repeats kept.
std::vector<int32_t> ml_types(const std::string& nomff) {
  std::vector<int32_t> ml;
  ff::FfmFile f(nomff, "GENERAL.FFM");
  skip_comments(f);
  std::string line;
  for (int n = 0; n < 200; ++n) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::eof) break;
    if (r == io::ReadResult::error) general_read_error();
    const bool marker = !(line[0] == ' ' && line[1] == ' ');
    const int ntw = marker ? 2 : 1;  // word of the type number
    const std::vector<std::string> w = ff::words(line, ntw + 4);
    if (!w.empty() && w[0] == "#") break;
    if (static_cast<int>(w.size()) < ntw) f.error("no type number on a type line");
    const int32_t t = ff::word_int(f, w[static_cast<size_t>(ntw - 1)]);
    if (w[0] == "ML") ml.push_back(t);
  }
  return ml;
}

// Second scan: the type numbers (columns 13-15) of the lines whose columns 1-2 read
// "MT"; a type given twice stops the run.
std::vector<int32_t> mt_types(const std::string& nomff) {
  std::vector<int32_t> mt;
  ff::FfmFile f(nomff, "GENERAL.FFM");
  skip_comments(f);
  std::string line;
  for (int n = 0; n < 200; ++n) {
    const io::ReadResult r = f.read(line);
    if (r == io::ReadResult::eof) break;
    if (r == io::ReadResult::error) general_read_error();
    if (line[0] == '#') break;
    // Every record is read with its type number (columns 13-15); blanks in the
    // field are ignored and an empty field reads 0.
    std::string field;
    for (char c : line.substr(12, 3))
      if (c != ' ') field += c;
    int64_t t = 0;
    if (!field.empty() && !io::try_int(field, t)) general_read_error();
    if (line.compare(0, 2, "MT") != 0) continue;
    if (std::find(mt.begin(), mt.end(), t) != mt.end()) {
      io::put(message_unit(), "(//,' Error defgs : metal defined twice in MET.FFM, must stop ',//)");
      shutdown0("defgs", 0);
    }
    mt.push_back(static_cast<int32_t>(t));
  }
  return mt;
}

// The special-group rules over the records of the perception.
struct SpecialRules : groups::Perception {
  // Single-atom metal sites of the listed types, then their alchemical copies.
  void metal_sites(Appender& a, const std::vector<int32_t>& types, bool alc) {
    auto listed = [&](int32_t t) { return std::find(types.begin(), types.end(), t) != types.end(); };
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (!listed(st.ntype(i))) continue;
      Row r{};
      r[1] = i;
      a.append(r);
    }
    if (!alc) return;
    for (int32_t j = 1; j <= aopt.nalch; ++j) {
      a.mark(aopt.malch(1, j));
      if (!listed(aopt.malch(3, j))) continue;
      Row r{};
      r[1] = aopt.malch(1, j);
      a.append(r, -1);
    }
  }

  void tco3_groups(Appender& a) {
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.ntype(i) != sp.ntype_ttco3) continue;
      Row r{};
      r[1] = i;
      walk_bonds(i, [&](int32_t, int32_t j) {
        if (st.ntype(j) == sp.ntype_otco3) r[2] = j;
        return false;
      });
      if (r[2] != 0) a.append(r);
    }
  }

  // The alchemical pass shared by the special kinds: flag the initial-state group of
  // each altered atom, then build its final-state copy when the target type is a
  // centre of the kind.
  template <class Build>
  void alchemical_copies(Appender& a, bool alc, Build&& build) {
    if (!alc) return;
    for (int32_t j = 1; j <= aopt.nalch; ++j) {
      a.mark(aopt.malch(1, j));
      build(aopt.malch(1, j), aopt.malch(3, j));
    }
  }

  // Type of a neighbour as a builder reads it: its own type, or in a final-state copy
  // its target type.
  int32_t type_as(int32_t a, bool copy) const { return copy ? target_type(a) : st.ntype(a); }

  // Carboxylate and nitrate: the two oxygens of the first angle at the centre whose
  // ends both carry the oxygen type, and in slot 4 the last bonded atom that `fourth`
  // accepts.
  template <class Fourth>
  bool oxygen_pair(int32_t c, bool copy, int32_t oxygen, Row& r, Fourth&& fourth) {
    r = Row{};
    r[1] = c;
    walk_angles_at(c, [&](int32_t, int32_t e1, int32_t e3) {
      if (type_as(e1, copy) == oxygen && type_as(e3, copy) == oxygen) {
        r[2] = e1, r[3] = e3;
        return true;
      }
      return false;
    });
    walk_bonds(c, [&](int32_t, int32_t j) {
      if (fourth(j)) r[4] = j;
      return false;
    });
    return r[2] != 0 && r[3] != 0;
  }

  // Carboxylate: slot 4 the carbon's last neighbour that is no carboxylate oxygen.
  bool carboxylate(int32_t c, bool copy, Row& r) {
    const int32_t o = sp.ntype_ocoo;
    return oxygen_pair(c, copy, o, r, [&](int32_t j) { return type_as(j, copy) != o; });
  }

  // Nitrate: slot 4 the third nitrate oxygen.
  bool nitrate(int32_t n, bool copy, Row& r) {
    const int32_t o = sp.ntype_ono3;
    return oxygen_pair(n, copy, o, r,
                       [&](int32_t j) { return j != r[2] && j != r[3] && type_as(j, copy) == o; });
  }

  // Sulfate: the first oxygen pair of an angle at the sulfur in slots 2 and 3, the
  // first pair disjoint from it in slots 4 and 5, so that the four oxygens of SO4
  // all stand in the row and slots 2, 3, 4 feed the improper.
  bool sulfate(int32_t s, bool copy, Row& r) {
    r = Row{};
    r[1] = s;
    auto pair = [&](int32_t e1, int32_t e3) {
      const int32_t t1 = type_as(e1, copy), t3 = type_as(e3, copy);
      if (copy) return t1 == sp.ntype_oso4 && t3 == sp.ntype_oso4;
      return (t1 == sp.ntype_oso4 && t3 == sp.ntype_oso4) || (t1 == sp.ntype_oso3 && t3 == sp.ntype_oso3);
    };
    walk_angles_at(s, [&](int32_t, int32_t e1, int32_t e3) {
      if (!pair(e1, e3)) return false;
      if (r[2] == 0) {
        r[2] = e1, r[3] = e3;
        return false;
      }
      if (e1 != r[2] && e1 != r[3] && e3 != r[2] && e3 != r[3]) {
        r[4] = e1, r[5] = e3;
        return true;
      }
      return false;
    });
    return r[2] != 0 && r[3] != 0;
  }

  // SO3 group: four bonded "Oso3" oxygens (own types, also in a copy) and the last
  // atom beyond them.
  bool so3(int32_t s, Row& r) {
    r = Row{};
    r[1] = s;
    size_t next = 2;
    walk_bonds(s, [&](int32_t, int32_t j) {
      if (st.ntype(j) == sp.ntype_oso3) r[next++] = j;
      return next > 5;
    });
    if (r[5] == 0) return false;
    for (int l = 2; l <= 5; ++l) {
      walk_bonds(r[static_cast<size_t>(l)], [&](int32_t, int32_t j) {
        if (j != s) r[6] = j;
        return false;
      });
    }
    return true;
  }

  void oxo_anions(Appender& a, bool alc) {
    // Centres that are the partner of a hydrogen-bond acceptor are left to it.
    std::vector<char> partner(static_cast<size_t>(st.nato) + 1, 0);
    for (int32_t g = 1; g <= grp.nfinlh; ++g) {
      const int32_t at = slot(g, 2);
      if (at > 0 && at <= st.nato) partner[static_cast<size_t>(at)] = 1;
    }
    auto try_all = [&](int32_t c, int32_t t, bool copy) {
      Row r;
      const int32_t alc_mark = copy ? -1 : 0;
      if (t == sp.ntype_ccoo && carboxylate(c, copy, r)) a.append(r, alc_mark);
      if (t == sp.ntype_nno3 && nitrate(c, copy, r)) a.append(r, alc_mark);
      if (t == sp.ntype_sso4 && sulfate(c, copy, r)) a.append(r, alc_mark);
      if (t == sp.ntype_sso3 && so3(c, r)) a.append(r, alc_mark);
    };
    for (int32_t i = 1; i <= st.nato; ++i)
      if (!partner[static_cast<size_t>(i)]) try_all(i, st.ntype(i), false);
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) { try_all(c, t, true); });
  }

  bool phosphate(int32_t ph, bool copy, Row& r) {
    r = Row{};
    r[1] = ph;
    walk_angles_at(ph, [&](int32_t, int32_t e1, int32_t e3) {
      if (type_as(e1, copy) == sp.ntype_opo2 && type_as(e3, copy) == sp.ntype_opo2) r[2] = e1, r[3] = e3;
      return false;
    });
    walk_angles_at(ph, [&](int32_t, int32_t e1, int32_t e3) {
      if (type_as(e1, copy) != sp.ntype_opo2 && type_as(e3, copy) != sp.ntype_opo2) r[4] = e1, r[5] = e3;
      return false;
    });
    return r[2] != 0 && r[3] != 0;
  }

  // Ammonium: the ends of the first angle at the nitrogen, then of the first angle
  // that avoids both of them.
  bool ammonium(int32_t n, Row& r) {
    r = Row{};
    r[1] = n;
    walk_angles_at(n, [&](int32_t, int32_t e1, int32_t e3) {
      r[2] = e1, r[3] = e3;
      return true;
    });
    walk_angles_at(n, [&](int32_t, int32_t e1, int32_t e3) {
      if (e1 != r[2] && e1 != r[3] && e3 != r[2] && e3 != r[3]) {
        r[4] = e1, r[5] = e3;
        return true;
      }
      return false;
    });
    return r[2] != 0 && r[3] != 0 && r[4] != 0 && r[5] != 0;
  }

  bool ate(int32_t i, Row& r) {
    r = Row{};
    r[1] = i;
    walk_bonds(i, [&](int32_t, int32_t j) {
      r[2] = j;
      return false;
    });
    return r[2] != 0;
  }

  void phosphates_ammonium_ates(Appender& a, bool alc) {
    Row r;
    // A phosphorus that is the partner of an earlier group forms no phosphate group.
    std::vector<char> partner(static_cast<size_t>(st.nato) + 1, 0);
    for (int32_t g = 1; g <= grp.noof; ++g) {
      const int32_t at = slot(g, 2);
      if (at > 0 && at <= st.nato) partner[static_cast<size_t>(at)] = 1;
    }
    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_ppo2 && !partner[static_cast<size_t>(i)] && phosphate(i, false, r)) a.append(r);
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
      if (t == sp.ntype_ppo2 && !partner[static_cast<size_t>(c)] && phosphate(c, true, r)) a.append(r, -1);
    });
    grp.npoi = a.first(), grp.npof = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == sp.ntype_nnh4 && st.list_stretch(0, i) == 4 && ammonium(i, r)) a.append(r);
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
      if (t == sp.ntype_nnh4 && ammonium(c, r)) a.append(r, -1);
    });
    grp.nh4i = a.first(), grp.nh4f = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if ((st.ntype(i) == sp.ntype_ooate || st.ntype(i) == sp.ntype_state) && ate(i, r)) a.append(r);
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
      if ((t == sp.ntype_ooate || t == sp.ntype_state) && ate(c, r)) a.append(r, -1);
    });
    grp.nateei = a.first(), grp.nateef = a.last();
  }

  bool type62(int32_t i, Row& r) {
    r = Row{};
    r[1] = i;
    walk_angles_at(i, [&](int32_t, int32_t e1, int32_t e3) {
      r[2] = e1, r[3] = e3;
      return true;
    });
    return r[2] != 0 && r[3] != 0;
  }

  // Type 99 beside a type-98 atom: the angle (99, 98, x), and the inner atoms of the
  // proper torsion closing a ring from slot 1 to slot 3.
  bool type99(int32_t i, Row& r) {
    r = Row{};
    walk_angles(i, [&](int32_t m) {
      const int32_t a1 = top.mangle(1, m), c = top.mangle(2, m), a3 = top.mangle(3, m);
      if (st.ntype(c) != 98) return false;
      if (a1 == i) r[1] = a1, r[2] = c, r[3] = a3;
      else if (a3 == i) r[1] = a3, r[2] = c, r[3] = a1;
      else return false;
      return true;
    });
    if (r[2] == 0) return false;
    // The torsions of slot 1's list in torsion order are the proper torsions that can
    // start or end at it.
    walk_torsions(r[1], [&](int32_t t) {
      if (t > top.ntor(1)) return false;
      if (st.mtor(1, t) == r[1] && st.mtor(4, t) == r[3]) {
        r[4] = st.mtor(2, t), r[5] = st.mtor(3, t);
        return true;
      }
      if (st.mtor(1, t) == r[3] && st.mtor(4, t) == r[1]) {
        r[4] = st.mtor(3, t), r[5] = st.mtor(2, t);
        return true;
      }
      return false;
    });
    return true;
  }

  // Cationic nitrogen: the carbon-side neighbour (type 2 or 9) in slot 4 and the ends
  // of the angle opposite it. The ordinary rule takes the first such neighbour, the
  // final-state rule (target types) the last match over every bond.
  bool cationic(int32_t i, int32_t centre_type, bool copy, Row& r) {
    r = Row{};
    r[1] = i;
    if (!copy) {
      walk_bonds(i, [&](int32_t, int32_t j) {
        if (st.ntype(j) == 2 || st.ntype(j) == 9) {
          r[4] = j;
          return true;
        }
        return false;
      });
    } else {
      for (int32_t l = 1; l <= st.list_stretch(0, i); ++l) {
        const int32_t b = st.list_stretch(l, i);
        const int32_t b1 = st.mbond(1, b), b2 = st.mbond(2, b);
        for (int32_t want : {2, 9}) {
          if (b1 == i && target_type(b2) == want) r[4] = b2;
          if (b2 == i && target_type(b1) == want) r[4] = b1;
        }
      }
    }
    int count = 0;
    walk_angles_at(i, [&](int32_t, int32_t e1, int32_t e3) {
      if (e1 != r[4] && e3 != r[4]) r[2] = e1, r[3] = e3, ++count;
      return false;
    });
    const bool counted = centre_type != sp.ntype_ngua && centre_type == sp.ntype_nnh4;
    return r[2] != 0 && r[3] != 0 && r[4] != 0 && (!counted || count == 1);
  }

  void fixed_type_and_cationic(Appender& a, bool alc) {
    Row r;
    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == 62 && type62(i, r)) a.append(r);
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
      if (t == 62 && type62(c, r)) a.append(r, -1);
    });
    grp.nfori = a.first(), grp.nforf = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i)
      if (st.ntype(i) == 99 && type99(i, r)) a.append(r);
    grp.naxoi = a.first(), grp.naxof = a.last();

    a.start_kind();
    for (int32_t i = 1; i <= st.nato; ++i) {
      const int32_t t = st.ntype(i);
      if (t == sp.ntype_ngua || (t == sp.ntype_nnh4 && st.list_stretch(0, i) == 3))
        if (cationic(i, t, false, r)) a.append(r);
    }
    alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
      if ((t == sp.ntype_ngua || t == sp.ntype_nnh4) && cationic(c, t, true, r)) a.append(r, -1);
    });
    grp.nch3i = a.first(), grp.nch3f = a.last();

    // Imidazole carbons in slots 2 to 4 bring their first hydrogen-side neighbour
    // (type 1, 4 or Halc) into slot 5 (for slot 2) or slot 6 (for slots 3 and 4).
    for (int32_t g = grp.nch3i; g <= grp.nch3f; ++g) {
      for (int s : {2, 3, 4}) {
        const int32_t n = slot(g, s);
        if (n == 0 || st.ntype(n) != sp.ntype_cimid) continue;
        const int target = s == 2 ? 5 : 6;
        walk_bonds(n, [&](int32_t, int32_t j) {
          const int32_t tj = st.ntype(j);
          if (tj == 1 || tj == 4 || tj == sp.ntype_halc) {
            slot(g, target) = j;
            return true;
          }
          return false;
        });
      }
      const int32_t x3 = slot(g, 3), x4 = slot(g, 4);
      if (x3 != 0 && x4 != 0 && st.ntype(x3) == sp.ntype_hnh4 && st.ntype(x4) == sp.ntype_cimid)
        std::swap(slot(g, 3), slot(g, 4));
    }
  }
};

}  // namespace

void defgs(const FileOptions& fopt, const EnergyOptions& eopt, const ReplicaOptions& repopt,
           const AlchemyOptions& aopt, StructureState& st, const Topology& top, const SpecialTypes& sp, GroupState& grp,
           const Array<double>& x) {
  SpecialRules rules{{aopt, st, top, sp, grp}};
  const bool alc = alchemical_site_setup(aopt, fopt.work);

  const std::vector<int32_t> ml = ml_types(fopt.nomff);

  // An overflow among the special groups dumps them from the first one on.
  Appender a(rules, grp.nfinlh + 1, grp.nfinlh + 1);
  rules.tco3_groups(a);
  grp.ntcoi = a.first(), grp.ntcof = a.last();

  a.start_kind();
  rules.metal_sites(a, ml, alc);
  grp.nlh_si = a.first(), grp.nlh_sf = a.last();
  a.separator_group = grp.nlh_sf;

  const std::vector<int32_t> mt = mt_types(fopt.nomff);
  a.start_kind();
  rules.metal_sites(a, mt, alc);
  grp.nnpi = a.first(), grp.nnpf = a.last();
  grp.nioxy = grp.nnpf;

  // Every centre of the groups so far polarizable (raw storage: no checked access
  // may throw inside the parallel region).
  bool pol = true;
  const int32_t nnpf = grp.nnpf;
  const int32_t* molh = grp.molh.base();
  const uint8_t* npera = st.npera.base();
#pragma omp parallel for schedule(static) reduction(&& : pol) if (nnpf > groups::parallel_min) num_threads(team())
  for (int32_t g = 1; g <= nnpf; ++g) pol = pol && npera[molh[8 * g - 7]] != 0;
  grp.call_molh_pol = pol;

  a.start_kind();
  rules.oxo_anions(a, alc);
  grp.nooi = a.first(), grp.noof = a.last();

  rules.phosphates_ammonium_ates(a, alc);
  rules.fixed_type_and_cationic(a, alc);
  groups::charge_sites(rules, repopt, st);
  groups::extra_site_molecules(rules, eopt, st, a, x);
  groups::close_group_table(rules, a.last(), grp.nlh_sf);
  if (eopt.cfmm_new) groups::polarizable_groups(rules, a);
  groups::number_groups(rules, eopt);
}

}  // namespace quendar
