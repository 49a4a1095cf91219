#include "forcefield/groups_special.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "forcefield/ffm_file.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

using groups::Appender;
using groups::Row;
using groups::slot;
using groups::target_type;
using groups::walk_angles;
using groups::walk_angles_at;
using groups::walk_bonds;
using groups::walk_torsions;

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
std::vector<int32_t> ml_types() {
  std::vector<int32_t> ml;
  ff::FfmFile f("GENERAL.FFM");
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
std::vector<int32_t> mt_types() {
  std::vector<int32_t> mt;
  ff::FfmFile f("GENERAL.FFM");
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
      io::put(6, "(//,' Error defgs : metal defined twice in MET.FFM, must stop ',//)");
      shutdown0("defgs", 0);
    }
    mt.push_back(static_cast<int32_t>(t));
  }
  return mt;
}

// Single-atom metal sites of the listed types, then their alchemical copies.
void metal_sites(Appender& a, const std::vector<int32_t>& types, bool alc) {
  auto& p = partage;
  auto listed = [&](int32_t t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (!listed(p.ntype(i))) continue;
    Row r{};
    r[1] = i;
    a.append(r);
  }
  if (!alc) return;
  for (int32_t j = 1; j <= p.nalch; ++j) {
    a.mark(p.malch(1, j));
    if (!listed(p.malch(3, j))) continue;
    Row r{};
    r[1] = p.malch(1, j);
    a.append(r, -1);
  }
}

void tco3_groups(Appender& a) {
  auto& p = partage;
  for (int32_t i = 1; i <= p.nato; ++i) {
    if (p.ntype(i) != p.ntype_ttco3) continue;
    Row r{};
    r[1] = i;
    walk_bonds(i, [&](int32_t, int32_t j) {
      if (p.ntype(j) == p.ntype_otco3) r[2] = j;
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
  auto& p = partage;
  if (!alc) return;
  for (int32_t j = 1; j <= p.nalch; ++j) {
    a.mark(p.malch(1, j));
    build(p.malch(1, j), p.malch(3, j));
  }
}

// Type of a neighbour as a builder reads it: its own type, or in a final-state copy
// its target type.
int32_t type_as(int32_t a, bool copy) { return copy ? target_type(a) : partage.ntype(a); }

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
  const int32_t o = partage.ntype_ocoo;
  return oxygen_pair(c, copy, o, r, [&](int32_t j) { return type_as(j, copy) != o; });
}

// Nitrate: slot 4 the third nitrate oxygen.
bool nitrate(int32_t n, bool copy, Row& r) {
  const int32_t o = partage.ntype_ono3;
  return oxygen_pair(n, copy, o, r,
                     [&](int32_t j) { return j != r[2] && j != r[3] && type_as(j, copy) == o; });
}

// Sulfate: the first oxygen pair of an angle at the sulfur in slots 2 and 3, the
// first pair disjoint from it in slots 4 and 5, so that the four oxygens of SO4
// all stand in the row and slots 2, 3, 4 feed the improper.
bool sulfate(int32_t s, bool copy, Row& r) {
  auto& p = partage;
  r = Row{};
  r[1] = s;
  auto pair = [&](int32_t e1, int32_t e3) {
    const int32_t t1 = type_as(e1, copy), t3 = type_as(e3, copy);
    if (copy) return t1 == p.ntype_oso4 && t3 == p.ntype_oso4;
    return (t1 == p.ntype_oso4 && t3 == p.ntype_oso4) || (t1 == p.ntype_oso3 && t3 == p.ntype_oso3);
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
  auto& p = partage;
  r = Row{};
  r[1] = s;
  size_t next = 2;
  walk_bonds(s, [&](int32_t, int32_t j) {
    if (p.ntype(j) == p.ntype_oso3) r[next++] = j;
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
  auto& p = partage;
  // Centres that are the partner of a hydrogen-bond acceptor are left to it.
  std::vector<char> partner(static_cast<size_t>(p.nato) + 1, 0);
  for (int32_t g = 1; g <= p.nfinlh; ++g) {
    const int32_t at = slot(g, 2);
    if (at > 0 && at <= p.nato) partner[static_cast<size_t>(at)] = 1;
  }
  auto try_all = [&](int32_t c, int32_t t, bool copy) {
    Row r;
    const int32_t alc_mark = copy ? -1 : 0;
    if (t == p.ntype_ccoo && carboxylate(c, copy, r)) a.append(r, alc_mark);
    if (t == p.ntype_nno3 && nitrate(c, copy, r)) a.append(r, alc_mark);
    if (t == p.ntype_sso4 && sulfate(c, copy, r)) a.append(r, alc_mark);
    if (t == p.ntype_sso3 && so3(c, r)) a.append(r, alc_mark);
  };
  for (int32_t i = 1; i <= p.nato; ++i)
    if (!partner[static_cast<size_t>(i)]) try_all(i, p.ntype(i), false);
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) { try_all(c, t, true); });
}

bool phosphate(int32_t ph, bool copy, Row& r) {
  auto& p = partage;
  r = Row{};
  r[1] = ph;
  walk_angles_at(ph, [&](int32_t, int32_t e1, int32_t e3) {
    if (type_as(e1, copy) == p.ntype_opo2 && type_as(e3, copy) == p.ntype_opo2) r[2] = e1, r[3] = e3;
    return false;
  });
  walk_angles_at(ph, [&](int32_t, int32_t e1, int32_t e3) {
    if (type_as(e1, copy) != p.ntype_opo2 && type_as(e3, copy) != p.ntype_opo2) r[4] = e1, r[5] = e3;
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
  auto& p = partage;
  Row r;
  // A phosphorus that is the partner of an earlier group forms no phosphate group.
  std::vector<char> partner(static_cast<size_t>(p.nato) + 1, 0);
  for (int32_t g = 1; g <= p.noof; ++g) {
    const int32_t at = slot(g, 2);
    if (at > 0 && at <= p.nato) partner[static_cast<size_t>(at)] = 1;
  }
  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_ppo2 && !partner[static_cast<size_t>(i)] && phosphate(i, false, r)) a.append(r);
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
    if (t == p.ntype_ppo2 && !partner[static_cast<size_t>(c)] && phosphate(c, true, r)) a.append(r, -1);
  });
  p.npoi = a.first(), p.npof = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == p.ntype_nnh4 && p.list_stretch(0, i) == 4 && ammonium(i, r)) a.append(r);
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
    if (t == p.ntype_nnh4 && ammonium(c, r)) a.append(r, -1);
  });
  p.nh4i = a.first(), p.nh4f = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if ((p.ntype(i) == p.ntype_ooate || p.ntype(i) == p.ntype_state) && ate(i, r)) a.append(r);
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
    if ((t == p.ntype_ooate || t == p.ntype_state) && ate(c, r)) a.append(r, -1);
  });
  p.nateei = a.first(), p.nateef = a.last();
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
  auto& p = partage;
  r = Row{};
  walk_angles(i, [&](int32_t m) {
    const int32_t a1 = p.mangle(1, m), c = p.mangle(2, m), a3 = p.mangle(3, m);
    if (p.ntype(c) != 98) return false;
    if (a1 == i) r[1] = a1, r[2] = c, r[3] = a3;
    else if (a3 == i) r[1] = a3, r[2] = c, r[3] = a1;
    else return false;
    return true;
  });
  if (r[2] == 0) return false;
  // The torsions of slot 1's list in torsion order are the proper torsions that can
  // start or end at it.
  walk_torsions(r[1], [&](int32_t t) {
    if (t > p.ntor(1)) return false;
    if (p.mtor(1, t) == r[1] && p.mtor(4, t) == r[3]) {
      r[4] = p.mtor(2, t), r[5] = p.mtor(3, t);
      return true;
    }
    if (p.mtor(1, t) == r[3] && p.mtor(4, t) == r[1]) {
      r[4] = p.mtor(3, t), r[5] = p.mtor(2, t);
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
  auto& p = partage;
  r = Row{};
  r[1] = i;
  if (!copy) {
    walk_bonds(i, [&](int32_t, int32_t j) {
      if (p.ntype(j) == 2 || p.ntype(j) == 9) {
        r[4] = j;
        return true;
      }
      return false;
    });
  } else {
    for (int32_t l = 1; l <= p.list_stretch(0, i); ++l) {
      const int32_t b = p.list_stretch(l, i);
      const int32_t b1 = p.mbond(1, b), b2 = p.mbond(2, b);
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
  const bool counted = centre_type != p.ntype_ngua && centre_type == p.ntype_nnh4;
  return r[2] != 0 && r[3] != 0 && r[4] != 0 && (!counted || count == 1);
}

void fixed_type_and_cationic(Appender& a, bool alc) {
  auto& p = partage;
  Row r;
  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == 62 && type62(i, r)) a.append(r);
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
    if (t == 62 && type62(c, r)) a.append(r, -1);
  });
  p.nfori = a.first(), p.nforf = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i)
    if (p.ntype(i) == 99 && type99(i, r)) a.append(r);
  p.naxoi = a.first(), p.naxof = a.last();

  a.start_kind();
  for (int32_t i = 1; i <= p.nato; ++i) {
    const int32_t t = p.ntype(i);
    if (t == p.ntype_ngua || (t == p.ntype_nnh4 && p.list_stretch(0, i) == 3))
      if (cationic(i, t, false, r)) a.append(r);
  }
  alchemical_copies(a, alc, [&](int32_t c, int32_t t) {
    if ((t == p.ntype_ngua || t == p.ntype_nnh4) && cationic(c, t, true, r)) a.append(r, -1);
  });
  p.nch3i = a.first(), p.nch3f = a.last();

  // Imidazole carbons in slots 2 to 4 bring their first hydrogen-side neighbour
  // (type 1, 4 or Halc) into slot 5 (for slot 2) or slot 6 (for slots 3 and 4).
  for (int32_t g = p.nch3i; g <= p.nch3f; ++g) {
    for (int s : {2, 3, 4}) {
      const int32_t n = slot(g, s);
      if (n == 0 || p.ntype(n) != p.ntype_cimid) continue;
      const int target = s == 2 ? 5 : 6;
      walk_bonds(n, [&](int32_t, int32_t j) {
        const int32_t tj = p.ntype(j);
        if (tj == 1 || tj == 4 || tj == p.ntype_halc) {
          slot(g, target) = j;
          return true;
        }
        return false;
      });
    }
    const int32_t x3 = slot(g, 3), x4 = slot(g, 4);
    if (x3 != 0 && x4 != 0 && p.ntype(x3) == p.ntype_hnh4 && p.ntype(x4) == p.ntype_cimid)
      std::swap(slot(g, 3), slot(g, 4));
  }
}

}  // namespace

void defgs(const Array<double>& x) {
  auto& p = partage;
  const bool alc = p.calch && p.n_alchem == 0;

  const std::vector<int32_t> ml = ml_types();

  // An overflow among the special groups dumps them from the first one on.
  Appender a(p.nfinlh + 1, p.nfinlh + 1);
  tco3_groups(a);
  p.ntcoi = a.first(), p.ntcof = a.last();

  a.start_kind();
  metal_sites(a, ml, alc);
  p.nlh_si = a.first(), p.nlh_sf = a.last();
  a.separator_group = p.nlh_sf;

  const std::vector<int32_t> mt = mt_types();
  a.start_kind();
  metal_sites(a, mt, alc);
  p.nnpi = a.first(), p.nnpf = a.last();
  p.nioxy = p.nnpf;

  // Every centre of the groups so far polarizable (raw storage: no checked access
  // may throw inside the parallel region).
  bool pol = true;
  const int32_t nnpf = p.nnpf;
  const int32_t* molh = p.molh.base();
  const uint8_t* npera = p.npera.base();
#pragma omp parallel for schedule(static) reduction(&& : pol) if (nnpf > groups::parallel_min)
  for (int32_t g = 1; g <= nnpf; ++g) pol = pol && npera[molh[8 * g - 7]] != 0;
  p.call_molh_pol = pol;

  a.start_kind();
  oxo_anions(a, alc);
  p.nooi = a.first(), p.noof = a.last();

  phosphates_ammonium_ates(a, alc);
  fixed_type_and_cationic(a, alc);
  groups::charge_sites();
  groups::extra_site_molecules(a, x);
  groups::close_group_table(a.last(), p.nlh_sf);
  if (p.cfmm_new) groups::polarizable_groups(a);
  groups::number_groups();
}

}  // namespace quendar
