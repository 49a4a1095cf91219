// Small molecules built in the tests: atoms with types, bonds in a given order, and
// the angle, torsion and molecule lists derived from them as the topology builder
// lays them out (angles per apex over neighbour pairs in bond-list order, torsions
// per bond over the neighbours of its two atoms).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "io/units.hpp"
#include "forcefield/groups_hbond.hpp"
#include "forcefield/groups_special.hpp"
#include "state/partage.hpp"

namespace groups_test {

using quendar::Partage;
using quendar::Range;

// Type numbers of the special keywords in the test force field. The literal types
// of the rules (1, 2, 3, 4, 9, 16, 62, 65, 66, 93, 98, 99) stay free for the tests.
enum T : int32_t {
  Calc = 5, Halc = 6, Cphen = 7, Cback = 8, Owat = 10, Hh = 11, Cc = 12, Hwat = 21,
  Ohol = 30, Hhol = 31, Oper = 32, Oether = 33, Sh2s = 34, Scsh = 35, Hthiol = 36, Scsc = 37,
  Nhydr = 38, Hhydr = 39, Npyr = 40, Cnyl = 41, Onyl = 42, Oprol = 43, Namid = 44, Hamid = 45,
  Hamid2 = 46, Nurea = 47, Nno3 = 48, Ono3 = 49, Ccoo = 50, Ocoo = 51, Sso4 = 52, Oso4 = 53,
  Sso3 = 54, Oso3 = 55, Ppo2 = 56, Opo2 = 57, Nnh4 = 58, Hnh4 = 59, State = 60, Ooate = 61,
  Ttco3 = 63, Otco3 = 64, Ngua = 67, Cimid = 68, Oo2 = 69, Nn2 = 70, Otip4p = 71, Metal = 80,
  Metal2 = 81
};

inline void bind_types(Partage& p) {
  p.ntype_calc = Calc, p.ntype_halc = Halc, p.ntype_cphen = Cphen, p.ntype_cback = Cback;
  p.ntype_owat = Owat, p.ntype_hwat = Hwat, p.ntype_ohol = Ohol, p.ntype_hhol = Hhol;
  p.ntype_oper = Oper, p.ntype_oether = Oether, p.ntype_sh2s = Sh2s, p.ntype_scsh = Scsh;
  p.ntype_hthiol = Hthiol, p.ntype_scsc = Scsc, p.ntype_nhydr = Nhydr, p.ntype_hhydr = Hhydr;
  p.ntype_npyr = Npyr, p.ntype_cnyl = Cnyl, p.ntype_onyl = Onyl, p.ntype_oprol = Oprol;
  p.ntype_namid = Namid, p.ntype_hamid = Hamid, p.ntype_hamid2 = Hamid2, p.ntype_nurea = Nurea;
  p.ntype_nno3 = Nno3, p.ntype_ono3 = Ono3, p.ntype_ccoo = Ccoo, p.ntype_ocoo = Ocoo;
  p.ntype_sso4 = Sso4, p.ntype_oso4 = Oso4, p.ntype_sso3 = Sso3, p.ntype_oso3 = Oso3;
  p.ntype_ppo2 = Ppo2, p.ntype_opo2 = Opo2, p.ntype_nnh4 = Nnh4, p.ntype_hnh4 = Hnh4;
  p.ntype_state = State, p.ntype_ooate = Ooate, p.ntype_ttco3 = Ttco3, p.ntype_otco3 = Otco3;
  p.ntype_ngua = Ngua, p.ntype_cimid = Cimid, p.ntype_oo2 = Oo2, p.ntype_nn2 = Nn2;
  p.ntype_otip4p = Otip4p;
}

inline int32_t atomic_number(int32_t t) {
  switch (t) {
    case Hh: case Hwat: case Hhol: case Hthiol: case Hhydr: case Hamid: case Hamid2: case Hnh4:
    case Halc:
      return 1;
    case Owat: case Ohol: case Oper: case Oether: case Onyl: case Oprol: case Ono3: case Ocoo:
    case Oso4: case Oso3: case Opo2: case Ooate: case Otco3: case Oo2: case Otip4p: case 66:
      return 8;
    case Npyr: case Namid: case Nurea: case Nno3: case Nnh4: case Ngua: case Nhydr: case Nn2:
    case 65: case 93:
      return 7;
    case Sh2s: case Scsh: case Scsc: case Sso4: case Sso3: case State:
      return 16;
    case Ppo2:
      return 15;
    case Metal: case Metal2:
      return 30;
    default:
      return 6;
  }
}

struct Mol {
  std::vector<int32_t> type{0};
  std::vector<std::string> name{"    "};
  std::vector<std::array<double, 3>> pos{{0, 0, 0}};
  std::vector<std::array<int32_t, 2>> bonds;
  std::vector<std::array<int32_t, 3>> waters;
  int32_t maxmol = -1;  // -1: the capacity rule of the structure set-up

  int32_t add(int32_t t, std::string nm = "", std::array<double, 3> x = {0, 0, 0}) {
    type.push_back(t);
    nm.resize(4, ' ');
    name.push_back(nm);
    pos.push_back(x);
    return static_cast<int32_t>(type.size()) - 1;
  }
  void bond(int32_t a, int32_t b) { bonds.push_back({a, b}); }
  // A water molecule of the structure reader: its O-H bonds are not in the bond list.
  void water(int32_t o, int32_t h1, int32_t h2) { waters.push_back({o, h1, h2}); }
  int32_t n() const { return static_cast<int32_t>(type.size()) - 1; }

  // Resets the record p and fills its structure and topology fields; the coordinates
  // go to coords, atom i at coords(3i-2..3i).
  void build(Partage& p, quendar::Array<double>& coords) const {
    quendar::io::reset_units();
    p = quendar::Partage{};
    bind_types(p);
    const int32_t na = n();
    p.nato = p.natc = p.ntot_part = na;
    p.maxat = p.maxat_size = na;
    p.maxmol = maxmol >= 0 ? maxmol : (na <= 39 ? 20 : na / 2);
    p.molh.allocate(Range(8 * p.maxmol));
    p.molh_alc.allocate(Range(p.maxmol));
    auto per_atom = [&](auto& a) { a.allocate(Range(0, na)); };
    per_atom(p.ntype), per_atom(p.chtype), per_atom(p.matom), per_atom(p.resn), per_atom(p.neq2);
    per_atom(p.qq), per_atom(p.qe), per_atom(p.npera), per_atom(p.neq_alc), per_atom(p.cqmet);
    p.nmet.allocate(Range(std::max(na, 1)));
    coords.allocate(Range(std::max(3 * na, 1)));
    for (int32_t i = 0; i <= na; ++i) {
      p.ntype(i) = type[static_cast<size_t>(i)];
      p.chtype(i) = name[static_cast<size_t>(i)];
      p.matom(i) = i == 0 ? 0 : atomic_number(type[static_cast<size_t>(i)]);
      p.resn(i) = i == 0 ? "    " : "MOL ";
      p.neq2(i) = i;
      p.qq(i) = i == 0 ? 0.0 : 0.1 * i;
      p.qe(i) = p.qq(i);
      p.npera(i) = 0;
      if (i > 0)
        for (int d = 0; d < 3; ++d) coords(3 * i - 2 + d) = pos[static_cast<size_t>(i)][static_cast<size_t>(d)];
    }
    p.malch.allocate(5, Range(0, 100));

    // Bonds and per-atom bond lists.
    p.nbond = static_cast<int32_t>(bonds.size());
    p.mbond.allocate(2, Range(std::max(p.nbond, 1)));
    p.list_stretch.allocate(Range(0, 6), Range(std::max(na, 1)));
    std::vector<std::vector<int32_t>> nb(static_cast<size_t>(na) + 1);
    for (int32_t b = 1; b <= p.nbond; ++b) {
      const auto [i, j] = bonds[static_cast<size_t>(b - 1)];
      p.mbond(1, b) = i, p.mbond(2, b) = j;
      for (int32_t a : {i, j}) {
        const int32_t c = ++p.list_stretch(0, a);
        p.list_stretch(c, a) = b;
      }
      nb[static_cast<size_t>(i)].push_back(j);
      nb[static_cast<size_t>(j)].push_back(i);
    }

    // Angles: per apex, over its neighbour pairs in bond-list order.
    std::vector<std::array<int32_t, 3>> ang;
    for (int32_t c = 1; c <= na; ++c) {
      const auto& v = nb[static_cast<size_t>(c)];
      for (size_t a = 0; a < v.size(); ++a)
        for (size_t b = a + 1; b < v.size(); ++b) ang.push_back({v[a], c, v[b]});
    }
    p.nang = static_cast<int32_t>(ang.size());
    p.mangle.allocate(3, Range(std::max(p.nang, 1)));
    p.list_bending.allocate(Range(0, 20), Range(std::max(na, 1)));
    for (int32_t m = 1; m <= p.nang; ++m) {
      for (int d = 0; d < 3; ++d) p.mangle(d + 1, m) = ang[static_cast<size_t>(m - 1)][static_cast<size_t>(d)];
      for (int d = 0; d < 3; ++d) {
        const int32_t a = ang[static_cast<size_t>(m - 1)][static_cast<size_t>(d)];
        const int32_t c = ++p.list_bending(0, a);
        p.list_bending(c, a) = m;
      }
    }

    // Proper torsions: per bond (b, c), over a bonded to b and d bonded to c.
    std::vector<std::array<int32_t, 4>> tor;
    for (const auto& [b, c] : bonds)
      for (int32_t a : nb[static_cast<size_t>(b)])
        for (int32_t d : nb[static_cast<size_t>(c)])
          if (a != c && d != b && a != d) tor.push_back({a, b, c, d});
    const int32_t nt = static_cast<int32_t>(tor.size());
    p.ntor(1) = p.ntor(2) = nt;
    p.mtor.allocate(4, Range(0, std::max(nt, 1)));
    p.list_torsion_0.allocate(Range(0, 50), Range(std::max(na, 1)));
    for (int32_t t = 1; t <= nt; ++t) {
      for (int d = 0; d < 4; ++d) {
        const int32_t a = tor[static_cast<size_t>(t - 1)][static_cast<size_t>(d)];
        p.mtor(d + 1, t) = a;
        const int32_t c = ++p.list_torsion_0(0, a);
        p.list_torsion_0(c, a) = t;
      }
    }

    // Molecules: connected components, by their lowest atom; water bonds count here.
    std::vector<std::vector<int32_t>> nbw = nb;
    for (const auto& w : waters)
      for (int k : {1, 2}) {
        nbw[static_cast<size_t>(w[0])].push_back(w[static_cast<size_t>(k)]);
        nbw[static_cast<size_t>(w[static_cast<size_t>(k)])].push_back(w[0]);
      }
    std::vector<int32_t> mol_of(static_cast<size_t>(na) + 1, 0), order;
    std::vector<int32_t> ends{0};
    int32_t nm = 0;
    for (int32_t i = 1; i <= na; ++i) {
      if (mol_of[static_cast<size_t>(i)]) continue;
      ++nm;
      std::vector<int32_t> comp{i}, stack{i};
      mol_of[static_cast<size_t>(i)] = nm;
      while (!stack.empty()) {
        const int32_t a = stack.back();
        stack.pop_back();
        for (int32_t b : nbw[static_cast<size_t>(a)])
          if (!mol_of[static_cast<size_t>(b)]) mol_of[static_cast<size_t>(b)] = nm, comp.push_back(b), stack.push_back(b);
      }
      std::sort(comp.begin(), comp.end());
      order.insert(order.end(), comp.begin(), comp.end());
      ends.push_back(static_cast<int32_t>(order.size()));
    }
    p.molecule_tot_num = nm;
    p.nmolec.allocate(Range(0, nm));
    for (int32_t m = 0; m <= nm; ++m) p.nmolec(m) = ends[static_cast<size_t>(m)];
    p.molec.allocate(Range(std::max<int32_t>(static_cast<int32_t>(order.size()), 1)));
    for (size_t l = 0; l < order.size(); ++l) p.molec(static_cast<int64_t>(l) + 1) = order[l];

    // Water groups as the structure reader writes them.
    p.nwi = 1;
    p.nwf = static_cast<int32_t>(waters.size());
    for (int32_t g = 1; g <= p.nwf; ++g)
      for (int s = 1; s <= 3; ++s) p.molh(8 * g - 8 + s) = waters[static_cast<size_t>(g - 1)][static_cast<size_t>(s - 1)];
  }
};

// The eight slots of group g.
inline std::array<int32_t, 8> row(const Partage& p, int32_t g) {
  std::array<int32_t, 8> r{};
  for (int s = 1; s <= 8; ++s) r[static_cast<size_t>(s - 1)] = p.molh(8 * g - 8 + s);
  return r;
}

using R8 = std::array<int32_t, 8>;

// Registers atom a as alchemical site k with target type t.
inline void site(Partage& p, int32_t k, int32_t a, int32_t t) {
  p.nalch = std::max(p.nalch, k);
  p.malch(1, k) = a;
  p.malch(3, k) = t;
  p.neq_alc(a) = k;
}

// Runs f, which must end the run; returns the exit status (-1 when it did not stop).
template <class F>
int stop_status(F&& f) {
  try {
    f();
  } catch (const quendar::run_stopped& e) {
    return e.status;
  }
  return -1;
}

// A test that owns its record and the coordinates of the structure it builds.
class GroupsTest : public ::testing::Test {
 protected:
  Partage st;
  quendar::Themes t{st};
  quendar::Array<double> coords;
  // The hydrogen-bond and special-group perception on the record.
  void deflh() { quendar::deflh(t.fopt, t.aopt, t.st, t.top, t.ff, t.grp, coords); }
  void defgs() { quendar::defgs(t.fopt, t.eopt, t.repopt, t.aopt, t.st, t.top, t.ff, t.grp, coords); }
};

// Captures the listing for the lifetime of the object.
struct Listing {
  std::ostringstream os;
  Listing() { quendar::io::set_listing(&os); }
  ~Listing() { quendar::io::set_listing(nullptr); }
  std::string text() const { return os.str(); }
};

}  // namespace groups_test
