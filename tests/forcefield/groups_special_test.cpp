// Special groups of small molecules and ions, derived by hand from the rules, and
// the closing of the table: range tiling, the per-atom group list, the capacity.
#include <cmath>
#include <functional>
#include <map>

#include "base/errors.hpp"
#include "forcefield/groups_hbond.hpp"
#include "forcefield/groups_special.hpp"
#include "groups_fixture.hpp"
#include "input/parameter_file.hpp"

using namespace groups_test;

namespace {

// Both perception steps on the structure built, with the force field of
// tests/data/groups/<ff>.
class SpecialGroups : public GroupsTest {
 protected:
  void perceive(const char* ff = "ff") {
    st.nomff = std::string(QUENDAR_TEST_DATA) + "/groups/" + ff;
    st.nomff.resize(1024, ' ');
    deflh();
    defgs();
  }
};

using Bounds = std::pair<int32_t, int32_t>;

std::vector<std::pair<std::string, Bounds>> special_ranges(const Partage& p) {
  return {{"tco3", {p.ntcoi, p.ntcof}},      {"ml", {p.nlh_si, p.nlh_sf}},
          {"mt", {p.nnpi, p.nnpf}},          {"oxo", {p.nooi, p.noof}},
          {"phosphate", {p.npoi, p.npof}},   {"ammonium", {p.nh4i, p.nh4f}},
          {"ate", {p.nateei, p.nateef}},     {"t62", {p.nfori, p.nforf}},
          {"t99", {p.naxoi, p.naxof}},       {"nch3", {p.nch3i, p.nch3f}},
          {"o2", {p.no2i, p.no2f}},          {"n2", {p.nn2i, p.nn2f}},
          {"tip4p", {p.ntip4pi, p.ntip4pf}}};
}

// Ranges tile nfinlh+1..nfings; the per-atom list is the exact inverse of the
// non-zero slots of groups 1..nfings.
void expect_closed_table(const Partage& p) {
  int32_t next = p.nfinlh + 1;
  for (const auto& [k, b] : special_ranges(p)) {
    EXPECT_EQ(b.first, next) << k;
    EXPECT_GE(b.second, b.first - 1) << k;
    next = b.second + 1;
  }
  EXPECT_EQ(p.nfings, next - 1);
  std::vector<std::vector<int32_t>> expect(static_cast<size_t>(p.nato) + 1);
  size_t most = 0;
  for (int32_t g = 1; g <= p.nfings; ++g)
    for (int32_t a : row(p, g))
      if (a != 0) expect[static_cast<size_t>(a)].push_back(g);
  for (const auto& v : expect) most = std::max(most, v.size());
  EXPECT_EQ(p.nmax_lh_gs, static_cast<int32_t>(most));
  ASSERT_EQ(p.list_lh_gs.lbound(1), 0);
  ASSERT_EQ(p.list_lh_gs.ubound(1), p.nmax_lh_gs);
  ASSERT_EQ(p.list_lh_gs.ubound(2), p.nato);
  for (int32_t i = 1; i <= p.nato; ++i) {
    const auto& v = expect[static_cast<size_t>(i)];
    ASSERT_EQ(p.list_lh_gs(0, i), static_cast<int32_t>(v.size())) << "atom " << i;
    for (size_t c = 0; c < v.size(); ++c) EXPECT_EQ(p.list_lh_gs(static_cast<int64_t>(c) + 1, i), v[c]);
    for (int32_t c = static_cast<int32_t>(v.size()) + 1; c <= p.nmax_lh_gs; ++c) EXPECT_EQ(p.list_lh_gs(c, i), 0);
  }
  ASSERT_EQ(p.local_molh.ubound(), p.nfings);
  for (int32_t g = 1; g <= p.nfings; ++g) EXPECT_EQ(p.local_molh(g), g);
}

struct Case {
  const char* name;
  std::function<Mol()> build;
  std::map<std::string, Bounds> ranges;  // the non-empty special kinds
  int32_t nfinlh;
  std::vector<R8> rows;                 // groups nfinlh+1, ...
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"formate",
       [&] {
         Mol m;
         m.add(Ccoo), m.add(Ocoo), m.add(Ocoo), m.add(Hh);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {{"oxo", {1, 1}}}, 0, {{1, 2, 3, 4, 0, 0, 0, 0}}},
      {"acetate with a second substituent",
       [&] {
         Mol m;  // carbon with two further neighbours: slot 4 is the last in bond order
         m.add(Ccoo), m.add(Ocoo), m.add(Calc), m.add(Ocoo), m.add(Hh);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(1, 5);
         return m;
       },
       {{"oxo", {1, 1}}}, 0, {{1, 2, 4, 5, 0, 0, 0, 0}}},
      {"nitrate: its nitrogen is the partner of the oxygen acceptors",
       [&] {
         Mol m;
         m.add(Nno3), m.add(Ono3), m.add(Ono3), m.add(Ono3);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {}, 3, {}},
      {"methyl sulfate",
       [&] {
         Mol m;  // S1 with O2..O5, O5 bonded to C6
         m.add(Sso3), m.add(Oso3), m.add(Oso3), m.add(Oso3), m.add(Oso3), m.add(Calc);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(5, 1), m.bond(5, 6);
         return m;
       },
       {{"oxo", {1, 1}}}, 0, {{1, 2, 3, 4, 5, 6, 0, 0}}},
      {"sulfate",
       [&] {
         Mol m;  // angles at S1: (2,3) first, (4,5) the first disjoint pair
         m.add(Sso4), m.add(Oso4), m.add(Oso4), m.add(Oso4), m.add(Oso4);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(1, 5);
         return m;
       },
       {{"oxo", {1, 1}}}, 0, {{1, 2, 3, 4, 5, 0, 0, 0}}},
      {"phosphodiester",
       [&] {
         Mol m;  // P1, O2 O3 (Opo2), ester oxygens O4 O5 bonded to C6 C7
         m.add(Ppo2), m.add(Opo2), m.add(Opo2), m.add(13), m.add(13), m.add(Calc), m.add(Calc);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(1, 5), m.bond(4, 6), m.bond(5, 7);
         return m;
       },
       {{"phosphate", {1, 1}}}, 0, {{1, 2, 3, 4, 5, 0, 0, 0}}},
      {"ammonium",
       [&] {
         Mol m;
         m.add(Nnh4), m.add(Hnh4), m.add(Hnh4), m.add(Hnh4), m.add(Hnh4);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(1, 5);
         return m;
       },
       {{"ammonium", {1, 1}}}, 0, {{1, 2, 3, 4, 5, 0, 0, 0}}},
      {"three-bonded ammonium",
       [&] {
         Mol m;  // N1 bonded to a type-2 carbon and two hydrogens
         m.add(Nnh4), m.add(2), m.add(Hnh4), m.add(Hnh4);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {{"nch3", {1, 1}}}, 0, {{1, 3, 4, 2, 0, 0, 0, 0}}},
      {"guanidinium",
       [&] {
         Mol m;  // C1 (type 9) with N2, N3, N4, each bonded to two hydrogens
         m.add(9), m.add(Ngua), m.add(Ngua), m.add(Ngua);
         for (int k = 0; k < 6; ++k) m.add(Hh);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         m.bond(2, 5), m.bond(2, 6), m.bond(3, 7), m.bond(3, 8), m.bond(4, 9), m.bond(4, 10);
         return m;
       },
       {{"nch3", {1, 3}}}, 0,
       {{2, 5, 6, 1, 0, 0, 0, 0}, {3, 7, 8, 1, 0, 0, 0, 0}, {4, 9, 10, 1, 0, 0, 0, 0}}},
      {"imidazolium-type nitrogen",
       [&] {
         // N1 bonded to a type-2 carbon C2, an imidazole carbon C3 and H4; C3 bonded to
         // a type-4 atom 5 and a carbon 6.
         Mol m;
         m.add(Nnh4), m.add(2), m.add(Cimid), m.add(Hnh4), m.add(4), m.add(Cc);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(3, 5), m.bond(3, 6);
         return m;
       },
       {{"nch3", {1, 1}}}, 0, {{1, 3, 4, 2, 5, 0, 0, 0}}},
      {"imidazolium-type nitrogen, imidazole carbon opposite the carbon side",
       [&] {
         // N1 bonded to a type-2 carbon C2, H3 and an imidazole carbon C4 bonded to a
         // type-1 atom 5: slot 5 stays empty, slot 6 holds atom 5.
         Mol m;
         m.add(Nnh4), m.add(2), m.add(Hnh4), m.add(Cimid), m.add(1);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(4, 5);
         return m;
       },
       {{"nch3", {1, 1}}}, 0, {{1, 3, 4, 2, 0, 5, 0, 0}}},
      {"thiolate",
       [&] {
         Mol m;
         m.add(State), m.add(Calc);
         m.bond(1, 2);
         return m;
       },
       {{"ate", {1, 1}}}, 0, {{1, 2, 0, 0, 0, 0, 0, 0}}},
      {"tco3",
       [&] {
         Mol m;  // several Otco3 neighbours: the last in bond order
         m.add(Ttco3), m.add(Otco3), m.add(Otco3), m.add(Otco3);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {{"tco3", {1, 1}}}, 0, {{1, 4, 0, 0, 0, 0, 0, 0}}},
      {"type 62",
       [&] {
         Mol m;
         m.add(62), m.add(Cc), m.add(Cc);
         m.bond(1, 2), m.bond(1, 3);
         return m;
       },
       {{"t62", {1, 1}}}, 0, {{1, 2, 3, 0, 0, 0, 0, 0}}},
      {"type 99 in a five-membered ring",
       [&] {
         Mol m;  // 1 (99), 2 (98), 3, 4, 5: the torsion (3, 4, 5, 1) closes the ring
         m.add(99), m.add(98), m.add(Cc), m.add(Cc), m.add(Cc);
         m.bond(1, 2), m.bond(2, 3), m.bond(3, 4), m.bond(4, 5), m.bond(5, 1);
         return m;
       },
       {{"t99", {1, 1}}}, 0, {{1, 2, 3, 5, 4, 0, 0, 0}}},
  };
  return c;
}

}  // namespace

TEST_F(SpecialGroups, GoldenRowsOfSmallMolecules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    c.build().build(st, coords);
    perceive();
    auto& p = st;
    EXPECT_EQ(p.nfinlh, c.nfinlh);
    for (const auto& [k, b] : special_ranges(p)) {
      const auto it = c.ranges.find(k);
      if (it != c.ranges.end())
        EXPECT_EQ(b, (Bounds{it->second.first + c.nfinlh, it->second.second + c.nfinlh})) << k;
      else
        EXPECT_EQ(b.second, b.first - 1) << k << " should be empty";
    }
    const int32_t n = static_cast<int32_t>(c.rows.size());
    EXPECT_EQ(p.nfings, c.nfinlh + n);
    for (int32_t l = 1; l <= n; ++l) {
      EXPECT_EQ(row(st, c.nfinlh + l), c.rows[static_cast<size_t>(l - 1)]) << "group " << c.nfinlh + l;
      EXPECT_EQ(p.molh_alc(c.nfinlh + l), 0);
    }
    expect_closed_table(st);
  }
}

TEST_F(SpecialGroups, MetalSitesFromTheMarkerLines) {
  // Zn1 (ML type 80) with two water ligands; atoms of the types of the "MLX" line
  // (not an ML line), of the "MTX" line (an MT line: columns 1-2) and of the line
  // after the closing "#" (not seen).
  Mol m;
  m.add(Metal), m.add(Owat), m.add(Hwat), m.add(Hwat), m.add(Owat), m.add(Hwat), m.add(Hwat);
  m.add(82), m.add(83), m.add(84), m.add(Metal2);
  m.water(2, 3, 4), m.water(5, 6, 7);
  m.build(st, coords);
  auto& p = st;
  p.nmeti = 1;
  p.nmet(1) = 1;
  for (int32_t i = 1; i <= 7; ++i) p.npera(i) = 1;
  perceive();
  EXPECT_EQ(p.nfinlh, 2);
  EXPECT_EQ((Bounds{p.ntcoi, p.ntcof}), (Bounds{3, 2}));
  EXPECT_EQ((Bounds{p.nlh_si, p.nlh_sf}), (Bounds{3, 3}));
  EXPECT_EQ((Bounds{p.nnpi, p.nnpf}), (Bounds{4, 5}));
  EXPECT_EQ(p.nioxy, 5);
  EXPECT_EQ(row(st, 3), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(st, 4), (R8{9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(st, 5), (R8{11, 0, 0, 0, 0, 0, 0, 0}));
  // Atom 9 (an MT site) is not polarizable.
  EXPECT_FALSE(p.call_molh_pol);
  EXPECT_EQ(p.ncharge_tot, 1);
  ASSERT_EQ(p.nmet.ubound(), 1);
  EXPECT_EQ(p.nmet(1), 1);
  EXPECT_TRUE(p.cqmet(1));
  EXPECT_EQ(p.rvwalc2_met.extent(), 1);
  expect_closed_table(st);

  p.npera(9) = p.npera(11) = 1;
  p.nmeti = 1;
  p.nmet.allocate(Range(11));
  p.nmet(1) = 1;
  perceive();
  EXPECT_TRUE(p.call_molh_pol);
}

TEST_F(SpecialGroups, MetalTypeMarkedTwiceStops) {
  Mol m;
  m.add(Metal2);
  m.build(st, coords);
  Listing out;
  EXPECT_EQ(stop_status([&] { perceive("ff_mt_twice"); }), 1);
  EXPECT_EQ(out.text(), "\n\n Error defgs : metal defined twice in MET.FFM, must stop \n\n\n");
}

TEST_F(SpecialGroups, UnreadableTypeNumbersStop) {
  {
    // First scan: the type-number word is no integer, an input conversion error.
    Mol{}.build(st, coords);
    Listing out;
    EXPECT_EQ(stop_status([&] { perceive("ff_bad_type"); }), 2);
  }
  // Second scan: columns 13-15 hold no integer.
  Mol{}.build(st, coords);
  Listing out;
  EXPECT_EQ(stop_status([&] { perceive("ff_bad_column"); }), 1);
  EXPECT_EQ(out.text(), "\n\n Erreur de lecture GENERAL.FFM dans defgs \n\n\n");
}

TEST_F(SpecialGroups, ChargeSitesAndTheirRemoval) {
  // A metal cation, a formate (atoms 2-5) and a type-99 group (atoms 6-8), which
  // carries no charge.
  Mol m;
  m.add(Metal);
  m.add(Ccoo), m.add(Ocoo), m.add(Ocoo), m.add(Hh);
  m.add(99), m.add(98), m.add(Cc);
  m.bond(2, 3), m.bond(2, 4), m.bond(2, 5), m.bond(6, 7), m.bond(7, 8);
  m.build(st, coords);
  auto& p = st;
  p.nmeti = 1;
  p.nmet(1) = 1;
  perceive();
  ASSERT_EQ(p.ncharge_tot, 5);
  ASSERT_EQ(p.nmet.ubound(), 5);
  for (int32_t k = 1; k <= 5; ++k) EXPECT_EQ(p.nmet(k), k);
  for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(p.cqmet(i) != 0, i <= 5) << i;
  EXPECT_EQ(p.rvwalc2_met.extent(), 5);
  EXPECT_DOUBLE_EQ(p.qq(3), 0.3);

  m.build(st, coords);
  p.nmeti = 1;
  p.nmet(1) = 1;
  p.c_rep_qq_zero = true;
  perceive();
  EXPECT_EQ(p.ncharge_tot, 0);
  EXPECT_EQ(p.nmeti, 0);
  EXPECT_EQ(p.nmet.extent(), 1);
  EXPECT_FALSE(p.rvwalc2_met.allocated());
  for (int32_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(p.qq(i), 0.0);
    EXPECT_EQ(p.qe(i), 0.0);
    EXPECT_FALSE(p.cqmet(i));
  }
  EXPECT_DOUBLE_EQ(p.qq(6), 0.6);

  // Nothing charged at all.
  Mol{}.build(st, coords);
  perceive();
  EXPECT_EQ(p.ncharge_tot, 0);
  EXPECT_EQ(p.nmet.extent(), 0);
  EXPECT_FALSE(p.rvwalc2_met.allocated());
}

TEST_F(SpecialGroups, MoleculesWithExtraSites) {
  // O2 with sites XX, XD, XD on the axis at 0.5, 0.3 and 1.3 of the O-O distance;
  // N2 with one extra site; a four-site water (classic force field only).
  Mol m;
  const double d = 1.2;
  m.add(Oo2, "O", {0, 0, 0}), m.add(Oo2, "O", {d, 0, 0});
  m.add(14, "XX", {0.5 * d, 0, 0}), m.add(14, "XD", {0.3 * d, 0, 0}), m.add(14, "XD", {1.3 * d, 0, 0});
  m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(2, 5);
  m.add(Nn2), m.add(15), m.add(Nn2);  // 6, 7, 8
  m.bond(6, 7), m.bond(7, 8);
  m.add(Otip4p, "OW", {0, 0, 5}), m.add(Hh, "HW", {0.8, 0, 5.6}), m.add(Hh, "HW", {-0.8, 0, 5.6});
  m.add(15, "MW", {0, 0, 5.15});  // 9..12
  m.bond(9, 10), m.bond(9, 11), m.bond(9, 12);
  m.build(st, coords);
  auto& p = st;
  p.ndfc = p.ndfr = 36;
  p.ndfc_p = 0;
  perceive();
  // Without the classic force field the four-site water forms no group.
  EXPECT_EQ((Bounds{p.no2i, p.no2f}), (Bounds{1, 1}));
  EXPECT_EQ((Bounds{p.nn2i, p.nn2f}), (Bounds{2, 2}));
  EXPECT_EQ((Bounds{p.ntip4pi, p.ntip4pf}), (Bounds{3, 2}));
  EXPECT_EQ(row(st, 1), (R8{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(row(st, 2), (R8{6, 8, 7, 0, 0, 0, 0, 0}));
  // Squared distances, one division and a square root: within a few ulp of 0.3.
  EXPECT_NEAR(p.dist_o2_xx, 0.3, 1e-14);
  EXPECT_TRUE(p.co2_quadrupole);
  EXPECT_TRUE(p.cghost_atom);
  EXPECT_EQ(p.ndfc, 36 - 15);
  EXPECT_EQ(p.ndfr, 36 - 15);
  EXPECT_EQ(p.ndfc_p, -15);
  EXPECT_EQ(p.ndfc_init, 21);
  EXPECT_EQ(p.ndfr_init, 21);
  expect_closed_table(st);

  m.build(st, coords);
  p.cffm_classic = true;
  perceive();
  EXPECT_EQ((Bounds{p.ntip4pi, p.ntip4pf}), (Bounds{3, 3}));
  EXPECT_EQ(row(st, 3), (R8{9, 10, 11, 12, 0, 0, 0, 0}));
  EXPECT_NEAR(p.dist_tip4p_m, 0.15, 1e-14);

  // A molecule with more than eight atoms for its row stops the run.
  Mol big;
  big.add(Nn2);
  for (int k = 0; k < 8; ++k) big.add(Cc), big.bond(k + 1, k + 2);  // a chain of nine atoms
  big.build(st, coords);
  Listing out;
  EXPECT_THROW(perceive(), quendar::run_stopped);
  EXPECT_EQ(out.text(), "\n\n Defgs : molecule 1 has more than 8 atoms for its group, must stop \n\n\n");
}

TEST_F(SpecialGroups, CapacityExactlyFullPassesOneMoreStops) {
  // Thiolates: one special group each (no hydrogen-bond group).
  auto thiolates = [](int n, int32_t cap) {
    Mol m;
    for (int k = 0; k < n; ++k) {
      const int32_t s = m.add(State, "S"), c = m.add(Calc, "C");
      m.bond(s, c);
    }
    m.maxmol = cap;
    return m;
  };
  thiolates(3, 3).build(st, coords);
  perceive();
  EXPECT_EQ(st.nfings, 3);
  expect_closed_table(st);

  thiolates(3, 2).build(st, coords);
  Listing out;
  EXPECT_EQ(stop_status([&] { perceive(); }), 1);
  // The message, then the two groups held, each as six lines and a separator.
  std::string dump;
  for (int g = 1; g <= 2; ++g) {
    const int s = 2 * g - 1, c = 2 * g;
    auto i12 = [](int v) {
      std::string t = std::to_string(v);
      return std::string(12 - t.size(), ' ') + t;
    };
    auto ints = [&](std::vector<int> v) {
      std::string t = "  defgs ";
      for (int x : v) t += i12(x);
      return t + "\n";
    };
    dump += "  defgs " + i12(g) + "\n";
    dump += ints({State, Calc, 0, 0, 0, 0, 0, 0});
    dump += "  defgs S   C   " + std::string(24, ' ') + "\n";
    dump += "  defgs MOL MOL " + std::string(24, ' ') + "\n";
    dump += ints({s, c, 0, 0, 0, 0, 0, 0});
    dump += ints({s, c, 0, 0, 0, 0, 0, 0});
    dump += "  ------------ \n";
  }
  EXPECT_EQ(out.text(), "\n Defgs : depassement de MAXMOL :      3      2\n\n" + dump);
  EXPECT_EQ(st.molh.size(), 16);
}

TEST_F(SpecialGroups, CapacityAlsoGuardsTheHydrogenBondGroups) {
  Mol m;
  for (int k = 0; k < 3; ++k) m.add(Sh2s);
  m.maxmol = 2;
  m.build(st, coords);
  Listing out;
  EXPECT_THROW(perceive(), quendar::run_stopped);
  EXPECT_EQ(out.text().substr(0, 47), "\n Defgs : depassement de MAXMOL :      3      2");
}

TEST_F(SpecialGroups, AlchemicalCopies) {
  // Zn1 keeps its "ML" type; N2 (five bonds) turns into an ammonium nitrogen; N8
  // (three bonds) would too but has no second angle avoiding the first.
  Mol m;
  m.add(Metal), m.add(Cc);
  for (int k = 0; k < 5; ++k) m.add(Hh), m.bond(2, k + 3);
  m.add(Cc), m.add(Hh), m.add(Hh), m.add(Hh);
  m.bond(8, 9), m.bond(8, 10), m.bond(8, 11);
  m.build(st, coords);
  auto& p = st;
  p.calch = true;
  p.n_alchem = 0;
  p.cwork = "dyE";
  set_work_types(p);
  site(st, 1, 1, Metal);
  site(st, 2, 2, Nnh4);
  site(st, 3, 8, Nnh4);
  perceive();
  EXPECT_EQ((Bounds{p.nlh_si, p.nlh_sf}), (Bounds{1, 2}));
  EXPECT_EQ(row(st, 1), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(st, 2), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(p.molh_alc(1), 1);
  EXPECT_EQ(p.molh_alc(2), -1);
  EXPECT_EQ((Bounds{p.nh4i, p.nh4f}), (Bounds{3, 3}));
  EXPECT_EQ(row(st, 3), (R8{2, 3, 4, 5, 6, 0, 0, 0}));
  EXPECT_EQ(p.molh_alc(3), -1);
  EXPECT_EQ(p.nfings, 3);
  expect_closed_table(st);
}

// An optimisation runs without the transformation (the option checks switch it off
// after the set-up): its groups are those of the structure alone, with no second
// state whose end-1 types nothing would fill.
TEST_F(SpecialGroups, AnOptimisationBuildsNoAlchemicalCopies) {
  Mol m;
  m.add(Metal), m.add(Cc);
  for (int k = 0; k < 5; ++k) m.add(Hh), m.bond(2, k + 3);
  m.build(st, coords);
  auto& p = st;
  p.calch = true;
  p.n_alchem = 0;
  p.cwork = "opt";
  set_work_types(p);
  site(st, 1, 1, Metal);
  site(st, 2, 2, Nnh4);
  perceive();
  EXPECT_EQ((Bounds{p.nlh_si, p.nlh_sf}), (Bounds{1, 1}));
  EXPECT_EQ(row(st, 1), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
  for (int32_t g = 1; g <= p.nfings; ++g) EXPECT_EQ(p.molh_alc(g), 0) << g;
}

TEST_F(SpecialGroups, DisulfideSulfursOfTypeNameSM) {
  Mol m;  // C2 - S1 - S3 - C4, both sulfurs named "SM"
  m.add(Scsc, "SM"), m.add(Calc), m.add(Scsc, "SM"), m.add(Calc);
  m.bond(1, 2), m.bond(1, 3), m.bond(3, 4);
  m.build(st, coords);
  perceive();
  EXPECT_EQ(row(st, 1), (R8{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(row(st, 2), (R8{3, 1, 4, 2, 0, 0, 0, 0}));
}

namespace {

// Benzene 1-6 (bonds laid out so that both paths from 6 to 3 run from 6), an
// aromatic pair 7-8, neopentane (centre 9, 10-13), butane 14-17, a lone carbon 18.
Mol carbons() {
  Mol m;
  for (int k = 0; k < 8; ++k) m.add(Cphen);
  for (int k = 0; k < 10; ++k) m.add(Calc);
  m.bond(1, 2), m.bond(2, 3), m.bond(3, 4), m.bond(1, 6), m.bond(6, 5), m.bond(5, 4);
  m.bond(7, 8);
  m.bond(9, 10), m.bond(9, 11), m.bond(9, 12), m.bond(9, 13);
  m.bond(14, 15), m.bond(15, 16), m.bond(16, 17);
  return m;
}

}  // namespace

TEST_F(SpecialGroups, PolarizableCarbonGroups) {
  carbons().build(st, coords);
  auto& p = st;
  for (int32_t i = 1; i <= p.nato; ++i) p.npera(i) = 1;
  p.cfmm_new = true;
  perceive();
  EXPECT_EQ(p.nfings, 0);
  EXPECT_EQ(p.ninit_polarizable, 1);
  EXPECT_EQ(p.nfin_polarizable, 6);
  // Ring from the torsion (6,1,2,3) closed by (6,5,4,3); the pair; the branched
  // fragment of the first angle (10,9,11) and bond (9,12); butane in torsion
  // order; the leftover neopentane carbon and the lone carbon as singles.
  const std::vector<R8> expect = {{6, 1, 2, 3, 5, 4, 0, 0}, {7, 8, 0, 0, 0, 0, 0, 0},
                                  {10, 9, 11, 12, 0, 0, 0, 0}, {14, 15, 16, 17, 0, 0, 0, 0},
                                  {13, 0, 0, 0, 0, 0, 0, 0}, {18, 0, 0, 0, 0, 0, 0, 0}};
  for (int32_t g = 1; g <= 6; ++g) EXPECT_EQ(row(st, g), expect[static_cast<size_t>(g - 1)]) << g;
  ASSERT_EQ(p.local_molh.ubound(), 6);
  for (int32_t g = 1; g <= 6; ++g) EXPECT_EQ(p.local_molh(g), g);
  // The polarizable groups are not in the per-atom list.
  for (int32_t i = 1; i <= p.nato; ++i) EXPECT_EQ(p.list_lh_gs(0, i), 0);

  // Without the group multipoles none of this is built.
  carbons().build(st, coords);
  perceive();
  EXPECT_EQ(p.nfin_polarizable, 0);
  EXPECT_EQ(p.local_molh.extent(), 0);
  EXPECT_EQ(row(st, 1), R8{});
}

TEST_F(SpecialGroups, PolarizableGroupsAreCheckedAgainstTheCapacity) {
  Mol m = carbons();
  m.maxmol = 5;
  m.build(st, coords);
  st.cfmm_new = true;
  Listing out;
  EXPECT_THROW(perceive(), quendar::run_stopped);
  EXPECT_EQ(out.text().substr(0, 47), "\n Defgs : depassement de MAXMOL :      6      5");
}

TEST_F(SpecialGroups, PolarizableAtomOutsideEveryGroupStops) {
  Mol m;
  m.add(Calc, "CT"), m.add(13, "OX");
  m.build(st, coords);
  st.npera(1) = st.npera(2) = 1;
  st.cfmm_new = true;
  Listing out;
  EXPECT_EQ(stop_status([&] { perceive(); }), 1);
  EXPECT_EQ(out.text(), "  polar group not identified            2           2 OX            13 MOL \n");
}
