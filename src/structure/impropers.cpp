// Improper torsions that keep planar centres planar, and the special 1-4 dihedrals
// listed in CHARMM.FFM, appended to the torsion table as its second class.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

struct Appender {
  ConnectivityState& con;
  int32_t t;
  int32_t nato;
  const Array<int32_t>& neq2;
  void operator()(int32_t i, int32_t j, int32_t k, int32_t l) {
    // A group whose force-field keyword needs partner atoms the structure does not
    // bond to it leaves empty slots: no improper is built from atom 0.
    for (const int32_t a : {i, j, k, l})
      if (a < 1 || a > nato) {
        int32_t named = 0;
        for (const int32_t b : {l, i, j, k})
          if (b >= 1 && b <= nato && named == 0) named = neq2(b);
        fatal("(//,' Error : the group of atom ',i0,' lacks the bonded partners its force-field group needs, "
              "must stop',//)",
              named);
      }
    torsion_capacity(con, ++t);
    auto& m = con.mtor;
    m(1, t) = i;
    m(2, t) = j;
    m(3, t) = k;
    m(4, t) = l;
  }
};


bool starts(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Type quadruples of the section "# Liste des dihedres 1-4 traites non classiquement".
std::vector<std::array<int32_t, 4>> special_dihedrals(const std::string& nomff) {
  static const std::string cdihe = "# Liste des dihedres 1-4 traites non classiquement";
  std::string name;
  namefic2(1024, nomff, "/CHARMM.FFM", name);
  int32_t unit = 0;
  nficout(1, unit);
  fopen(1024, name, unit);

  std::vector<std::array<int32_t, 4>> list;
  std::string line;
  bool header = false;
  for (;;) {
    const io::ReadResult r = io::read_line(unit, line);
    if (r == io::ReadResult::error) {
      io::close(unit);
      fatal("(//,' Erreur lecture defimp ',//)");
    }
    if (r == io::ReadResult::eof) {
      // A list not closed by a '#' line counts as absent.
      list.clear();
      break;
    }
    if (!header) {
      header = line.compare(0, cdihe.size(), cdihe) == 0;
      continue;
    }
    if (line[0] == '#') break;
    std::vector<std::string> words;
    size_t k = 0;
    while (words.size() < 4) {
      k = line.find_first_not_of(' ', k);
      if (k == std::string::npos || line[k] == '!') break;
      const size_t e = line.find(' ', k);
      words.push_back(line.substr(k, e == std::string::npos ? std::string::npos : e - k));
      k = e;
    }
    if (words.size() < 4) continue;
    std::array<int32_t, 4> q{};
    for (int w = 0; w < 4; ++w) q[static_cast<size_t>(w)] = io::list_int(words[static_cast<size_t>(w)]).value_or(0);
    list.push_back(q);
  }
  io::close(unit);
  return list;
}

}  // namespace

void defimp(const FileOptions& fopt, const AlchemyOptions& aopt, const StructureCounts& cnt,
            const StructureArrays& arr, const SpecialTypes& sp, const GroupState& grp, ConnectivityState& con,
            Topology& top) {
  if (con.call_water) {
    for (int r = 1; r <= 4; ++r) top.ntor(r) = 0;
    return;
  }
  const auto& mb = con.mbond;
  const auto& ma = top.mangle;
  const auto& ct = arr.chtype;
  const auto& nt = arr.ntype;
  auto slot = [&grp](int32_t g, int s) { return grp.molh(8 * g - 8 + s); };
  Appender add{con, top.ntor(1), cnt.nato, arr.neq2};

  // 1. Ring hydrogens and substituents of imidazole-type rings: one improper per
  // angle at the ring carbon that does not contain the hydrogen.
  static const std::array<std::pair<const char*, const char*>, 3> ring = {
      {{"HR1 ", "CPH2"}, {"HR3 ", "CPH1"}, {"CHIS", "CPH1"}}};
  auto ring_impropers = [&](int32_t h, int32_t c) {
    for (int32_t l = 1; l <= top.list_bending(0, c); ++l) {
      const int32_t a = top.list_bending(l, c);
      if (ma(2, a) == c && ma(1, a) != h && ma(3, a) != h) add(h, ma(1, a), ma(3, a), c);
    }
  };
  for (int32_t i = 1; i <= con.nbond; ++i) {
    const int32_t p = mb(1, i), q = mb(2, i);
    for (const auto& [first, second] : ring) {
      if (ct(p) == first && ct(q) == second) ring_impropers(p, q);
      if (ct(q) == first && ct(p) == second) ring_impropers(q, p);
    }
  }

  // 2. Carbonyl-type groups; in an alchemical run a shared atom takes one improper.
  const bool alc = alchemical_site_setup(aopt, fopt.work);
  std::vector<char> free_atom;
  if (alc) free_atom.assign(static_cast<size_t>(cnt.nato) + 1, 1);
  for (int32_t g = grp.noi; g <= grp.nof; ++g) {
    const int32_t a1 = slot(g, 1), a2 = slot(g, 2);
    if (alc) {
      if (!free_atom[static_cast<size_t>(a1)] || !free_atom[static_cast<size_t>(a2)]) continue;
      free_atom[static_cast<size_t>(a1)] = free_atom[static_cast<size_t>(a2)] = 0;
    }
    add(a1, slot(g, 3), slot(g, 4), a2);
  }

  // 3. Amide groups, by the type names of their atoms.
  for (int32_t g = grp.ns2i; g <= grp.ns2f; ++g) {
    const std::string& t1 = ct(slot(g, 1));
    const std::string& t2 = ct(slot(g, 2));
    const std::string& t3 = ct(slot(g, 3));
    const std::string& t4 = ct(slot(g, 4));
    const bool hit =
        (t2 == "CP1 " && t3 == "CP3 ") || (t3 == "CP1 " && t2 == "CP3 ") ||
        (t2 == "CT3 " && t3 == "CT3 ") || (starts(t3, "CT") && t2 == "CA  ") ||
        (t3 == "CA  " && starts(t2, "CT")) || (t2 == "CPT " && starts(t3, "CT")) ||
        (t3 == "CPT " && starts(t2, "CT")) ||
        (t2 == "H   " && (t1 == "NH1 " || t1 == "NH2 " || t1 == "NY  ")) ||
        (t2 == "H   " && (t1 == "NR1 " || t1 == "NR3 ") &&
         ((t3 == "CPH1" && t4 == "CPH2") || (t3 == "CPH2" && t4 == "CPH1")));
    if (hit) add(slot(g, 2), slot(g, 3), slot(g, 4), slot(g, 1));
  }

  // 4., 5. Carboxylate-type and cationic-nitrogen groups.
  for (int32_t g = grp.nooi; g <= grp.noof; ++g) add(slot(g, 2), slot(g, 3), slot(g, 4), slot(g, 1));
  for (int32_t g = grp.nch3i; g <= grp.nch3f; ++g) add(slot(g, 2), slot(g, 3), slot(g, 4), slot(g, 1));

  // 6. Atom rules. The first three cationic-nitrogen groups whose slot 2 is a given
  // atom are found through an index built once, in group order.
  std::vector<std::array<int32_t, 3>> gua;
  std::vector<int8_t> ngua;
  if (sp.ntype_cgua != 0 && grp.nch3f >= grp.nch3i) {
    gua.assign(static_cast<size_t>(cnt.nato) + 1, {0, 0, 0});
    ngua.assign(static_cast<size_t>(cnt.nato) + 1, 0);
    for (int32_t g = grp.nch3i; g <= grp.nch3f; ++g) {
      const int32_t a = slot(g, 2);
      if (a < 1 || a > cnt.nato) continue;
      auto& n = ngua[static_cast<size_t>(a)];
      if (n < 3) gua[static_cast<size_t>(a)][static_cast<size_t>(n++)] = g;
    }
  }
  for (int32_t a = 1; a <= cnt.nato; ++a) {
    if (nt(a) == sp.ntype_cgua && !ngua.empty() && ngua[static_cast<size_t>(a)] == 3) {
      const auto& g = gua[static_cast<size_t>(a)];
      add(slot(g[0], 1), slot(g[1], 1), slot(g[2], 1), a);
    }
    if (nt(a) == sp.ntype_cphen || nt(a) == sp.ntype_cisox) {
      // An aromatic centre needs three bonded neighbours to define its plane.
      if (con.list_stretch(0, a) < 3) continue;
      int32_t pos[5] = {0, a, 0, 0, 0};
      for (int l = 1; l <= 3; ++l) {
        const int32_t j = con.list_stretch(l, a);
        pos[l + 1] = mb(1, j) == a ? mb(2, j) : mb(1, j);
      }
      const int32_t x = nt(a) == sp.ntype_cphen ? sp.ntype_cisox : sp.ntype_cphen;
      const int32_t set[7] = {sp.ntype_halc, sp.ntype_calc, sp.ntype_cback, sp.ntype_ohol,
                              x,            sp.ntype_cnyl, sp.ntype_cgua};
      auto in_set = [&](int32_t atom) { return std::find(set, set + 7, nt(atom)) != set + 7; };
      if (in_set(pos[2])) std::swap(pos[2], pos[4]);
      if (in_set(pos[3])) std::swap(pos[3], pos[4]);
      add(pos[1], pos[2], pos[3], pos[4]);
    }
  }

  // 7. Special 1-4 dihedrals: copies of the proper torsions whose type sequence is
  // listed, in either direction.
  const auto list = special_dihedrals(fopt.nomff);
  if (top.ntor(1) > 0 && !list.empty()) {
    for (int32_t t = 1; t <= top.ntor(1); ++t) {
      if (con.mtor(2, t) == 0 || con.mtor(3, t) == 0) continue;
      const int32_t ta = nt(con.mtor(1, t)), tb = nt(con.mtor(2, t)), tc = nt(con.mtor(3, t)),
                    td = nt(con.mtor(4, t));
      for (const auto& l : list) {
        const bool reverse = l[0] == td && l[1] == tc && l[2] == tb && l[3] == ta;
        const bool forward = (ta != td || tb != tc) && l[0] == ta && l[1] == tb &&
                             l[2] == tc && l[3] == td;
        // The copy is read before the append, which may move the table.
        if (reverse || forward) {
          const int32_t c1 = con.mtor(1, t), c2 = con.mtor(2, t), c3 = con.mtor(3, t), c4 = con.mtor(4, t);
          add(c1, c2, c3, c4);
        }
      }
    }
  }
  top.ntor(2) = add.t;

  // 8. Per-atom index of the class.
  top.list_torsion_1.allocate(Range(0, 20), Range(1, std::max(cnt.nato, 1)));
  auto& lt = top.list_torsion_1;
  for (int32_t c = top.ntor(1) + 1; c <= top.ntor(2); ++c) {
    for (int r = 1; r <= 4; ++r) {
      const int32_t a = con.mtor(r, c);
      if (a >= 1 && lt(0, a) + 1 > 20)
        fatal("(//,' error defimp : nmax_tor_',i1,' too small, must stop ',//)", 3);
    }
    for (int r = 1; r <= 4; ++r) {
      const int32_t a = con.mtor(r, c);
      if (a < 1) continue;  // an empty group slot
      const int32_t n = ++lt(0, a);
      lt(n, a) = c;
    }
  }

  reordering_bond_angle_imp_omp(cnt, con, top);
}

}  // namespace quendar
