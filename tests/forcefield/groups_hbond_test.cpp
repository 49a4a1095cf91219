// Hydrogen-bond groups of small molecules, derived by hand from the perception
// rules and the fixture's angle and torsion order (see groups_fixture.hpp).
#include <functional>
#include <map>

#include "base/errors.hpp"
#include "forcefield/groups_hbond.hpp"
#include "groups_fixture.hpp"

using namespace groups_test;

namespace {

using HbondGroups = GroupsTest;

// The hydrogen-bond ranges in table order, as (first, last) pairs.
std::vector<std::pair<int32_t, int32_t>> hbond_ranges(const Partage& p) {
  return {{p.nwi, p.nwf},     {p.nalci, p.nalcf}, {p.nsi, p.nsf}, {p.nri, p.nrf},
          {p.neei, p.neef},   {p.nesi, p.nesf},   {p.n2i, p.n2f}, {p.npi, p.npf},
          {p.nlh_init_cn, p.nlh_final_cn},        {p.noi, p.nof}, {p.ns2i, p.ns2f}};
}

// The ranges follow one another without gaps from group 1 to `last`.
void expect_tiling(const std::vector<std::pair<int32_t, int32_t>>& ranges, int32_t first, int32_t last) {
  int32_t next = first;
  for (const auto& [i, f] : ranges) {
    EXPECT_EQ(i, next);
    EXPECT_GE(f, i - 1);
    next = f + 1;
  }
  EXPECT_EQ(next - 1, last);
}

struct Case {
  const char* name;
  std::function<Mol()> build;
  std::map<std::string, std::pair<int32_t, int32_t>> ranges;  // non-empty kinds
  std::vector<R8> rows;                                      // groups 1, 2, ...
};

std::pair<int32_t, int32_t> range_of(const Partage& p, const std::string& kind) {
  const std::map<std::string, std::function<std::pair<int32_t, int32_t>()>> by_name = {
      {"water", [&] { return std::pair{p.nwi, p.nwf}; }},
      {"hydroxyl", [&] { return std::pair{p.nalci, p.nalcf}; }},
      {"h2s", [&] { return std::pair{p.nsi, p.nsf}; }},
      {"thiol", [&] { return std::pair{p.nri, p.nrf}; }},
      {"ether", [&] { return std::pair{p.neei, p.neef}; }},
      {"thioether", [&] { return std::pair{p.nesi, p.nesf}; }},
      {"hydrazine", [&] { return std::pair{p.n2i, p.n2f}; }},
      {"pyridine", [&] { return std::pair{p.npi, p.npf}; }},
      {"nitrile", [&] { return std::pair{p.nlh_init_cn, p.nlh_final_cn}; }},
      {"oxygen", [&] { return std::pair{p.noi, p.nof}; }},
      {"amide", [&] { return std::pair{p.ns2i, p.ns2f}; }},
  };
  return by_name.at(kind)();
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"methanol",
       [&] {
         Mol m;  // C1 O2 H3, methyl hydrogens 4-6
         m.add(Calc), m.add(Ohol), m.add(Hhol), m.add(Halc), m.add(Halc), m.add(Halc);
         m.bond(1, 2), m.bond(2, 3), m.bond(1, 4), m.bond(1, 5), m.bond(1, 6);
         return m;
       },
       {{"hydroxyl", {1, 1}}},
       {{2, 3, 1, 0, 0, 0, 0, 0}}},
      {"dimethyl ether",
       [&] {
         Mol m;
         m.add(Calc), m.add(Oether), m.add(Calc);
         m.bond(1, 2), m.bond(2, 3);
         return m;
       },
       {{"ether", {1, 1}}},
       {{2, 1, 3, 0, 0, 0, 0, 0}}},
      {"hydrogen sulfide",
       [&] {
         Mol m;
         m.add(Sh2s), m.add(Hh), m.add(Hh);
         m.bond(1, 2), m.bond(1, 3);
         return m;
       },
       {{"h2s", {1, 1}}},
       {{1, 2, 3, 0, 0, 0, 0, 0}}},
      {"methanethiol",
       [&] {
         Mol m;  // angle (C1, S2, H3): the hydrogen is the last end
         m.add(Calc), m.add(Scsh), m.add(Hthiol);
         m.bond(1, 2), m.bond(2, 3);
         return m;
       },
       {{"thiol", {1, 1}}},
       {{2, 3, 1, 0, 0, 0, 0, 0}}},
      {"hydrazine",
       [&] {
         Mol m;  // N1 bonded N2, H3, H4; N2 bonded N1, H5, H6
         m.add(Nhydr), m.add(Nhydr), m.add(Hhydr), m.add(Hhydr), m.add(Hhydr), m.add(Hhydr);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(2, 5), m.bond(2, 6);
         return m;
       },
       {{"hydrazine", {1, 2}}},
       {{1, 3, 4, 2, 0, 0, 0, 0}, {2, 5, 6, 1, 0, 0, 0, 0}}},
      {"pyridine",
       [&] {
         Mol m;  // six-membered ring: no torsion joins the two ring neighbours of N
         m.add(Npyr);
         for (int k = 0; k < 5; ++k) m.add(Cphen);
         for (int k = 1; k <= 5; ++k) m.bond(k, k + 1);
         m.bond(6, 1);
         return m;
       },
       {{"pyridine", {1, 1}}},
       {{1, 2, 6, 0, 0, 0, 0, 0}}},
      {"imidazole",
       [&] {
         // N1 (acceptor), C2, N3-H6 (donor), C4, C5. Torsions: t1 (5,1,2,3), t2 (1,2,3,4),
         // t3 (1,2,3,6), t4 (2,3,4,5), t5 (6,3,4,5), t6 (3,4,5,1), t7 (4,5,1,2).
         Mol m;
         m.add(Npyr), m.add(Cphen), m.add(Namid), m.add(Cphen), m.add(Cphen), m.add(Hamid);
         m.bond(1, 2), m.bond(2, 3), m.bond(3, 4), m.bond(4, 5), m.bond(5, 1), m.bond(3, 6);
         return m;
       },
       {{"pyridine", {1, 1}}, {"amide", {2, 2}}},
       // N1: ring neighbours 2, 5; the donor N3, its H6 and its other neighbour C4
       // replace the ring atoms 3, 4 of t4. N3: H6, C2, C4; ring rest from t7 (4,5,1,2).
       {{1, 2, 5, 3, 6, 4, 0, 0}, {3, 6, 2, 4, 0, 5, 1, 0}}},
      {"acetonitrile",
       [&] {
         Mol m;
         m.add(Cc), m.add(Cc), m.add(93);
         m.bond(1, 2), m.bond(2, 3);
         return m;
       },
       {{"nitrile", {1, 1}}},
       {{3, 2, 1, 0, 0, 0, 0, 0}}},
      {"acetone",
       [&] {
         Mol m;
         m.add(Cnyl), m.add(Onyl), m.add(Calc), m.add(Calc);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {{"oxygen", {1, 1}}},
       {{2, 1, 3, 4, 0, 0, 0, 0}}},
      {"nitro",
       [&] {
         Mol m;  // N1 (65) bonded O2, O3 (66) and C4
         m.add(65), m.add(66), m.add(66), m.add(Cc);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4);
         return m;
       },
       {{"oxygen", {1, 2}}},
       {{2, 1, 3, 4, 0, 0, 0, 0}, {3, 1, 2, 4, 0, 0, 0, 0}}},
      {"N-methylacetamide",
       [&] {
         Mol m;  // Ca1 - C2(=O3) - N4(-H5) - Cb6
         m.add(Calc), m.add(Cnyl), m.add(Onyl), m.add(Namid), m.add(Hamid), m.add(Cback);
         m.bond(1, 2), m.bond(2, 3), m.bond(2, 4), m.bond(4, 5), m.bond(4, 6);
         return m;
       },
       {{"oxygen", {1, 1}}, {"amide", {2, 2}}},
       {{3, 2, 1, 4, 5, 6, 0, 0}, {4, 5, 2, 6, 0, 0, 0, 0}}},
      {"urea",
       [&] {
         Mol m;  // C1(=O2)(N3 H5 H6)(N4 H7 H8)
         m.add(Cnyl), m.add(Onyl), m.add(Nurea), m.add(Nurea);
         m.add(Hamid), m.add(Hamid), m.add(Hamid), m.add(Hamid);
         m.bond(1, 2), m.bond(1, 3), m.bond(1, 4), m.bond(3, 5), m.bond(3, 6), m.bond(4, 7), m.bond(4, 8);
         return m;
       },
       {{"oxygen", {1, 1}}, {"amide", {2, 3}}},
       // Each nitrogen: first hydrogen, then the angle (C1, N, H) with the second
       // hydrogen moved to slot 3 by the ordering rule.
       {{2, 1, 3, 4, 5, 6, 7, 8}, {3, 5, 6, 1, 0, 0, 0, 0}, {4, 7, 8, 1, 0, 0, 0, 0}}},
      {"acetic acid",
       [&] {
         Mol m;  // C1 - C2(=O3) - O4 - H5
         m.add(Calc), m.add(Cnyl), m.add(Onyl), m.add(Ohol), m.add(Hhol);
         m.bond(1, 2), m.bond(2, 3), m.bond(2, 4), m.bond(4, 5);
         return m;
       },
       {{"hydroxyl", {1, 1}}, {"oxygen", {2, 2}}},
       {{4, 5, 2, 1, 0, 0, 0, 0}, {3, 2, 1, 4, 5, 0, 0, 0}}},
      {"methyl acetate",
       [&] {
         Mol m;  // C1 - C2(=O3) - O4 - C5
         m.add(Calc), m.add(Cnyl), m.add(Onyl), m.add(Oether), m.add(Calc);
         m.bond(1, 2), m.bond(2, 3), m.bond(2, 4), m.bond(4, 5);
         return m;
       },
       {{"ether", {1, 1}}, {"oxygen", {2, 2}}},
       {{4, 2, 5, 0, 0, 0, 0, 0}, {3, 2, 1, 4, 5, 0, 0, 0}}},
      {"thiophene-like thioether",
       [&] {
         Mol m;  // S1, C2, C3, C4, C5 ring; C2 and C5 aromatic
         m.add(Scsc), m.add(Cphen), m.add(Cc), m.add(Cc), m.add(Cphen);
         m.bond(1, 2), m.bond(2, 3), m.bond(3, 4), m.bond(4, 5), m.bond(5, 1);
         return m;
       },
       {{"thioether", {1, 1}}},
       // First angle at S1: (2, 1, 5). Torsions of C2: (5,1,2,3), (1,2,3,4), (2,3,4,5):
       // the third joins 2 and 5.
       {{1, 2, 5, 3, 4, 0, 0, 0}}},
  };
  return c;
}

}  // namespace

TEST_F(HbondGroups, GoldenRowsOfSmallMolecules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    c.build().build(st, coords);
    deflh();
    const int32_t n = static_cast<int32_t>(c.rows.size());
    EXPECT_EQ(st.nfinlh, n);
    expect_tiling(hbond_ranges(st), 1, n);
    for (const char* k : {"water", "hydroxyl", "h2s", "thiol", "ether", "thioether", "hydrazine",
                          "pyridine", "nitrile", "oxygen", "amide"}) {
      const auto it = c.ranges.find(k);
      const auto r = range_of(st, k);
      if (it != c.ranges.end())
        EXPECT_EQ(r, it->second) << k;
      else
        EXPECT_EQ(r.second, r.first - 1) << k << " should be empty";
    }
    for (int32_t g = 1; g <= n; ++g) {
      EXPECT_EQ(row(st, g), c.rows[static_cast<size_t>(g - 1)]) << "group " << g;
      EXPECT_EQ(st.molh_alc(g), 0);
    }
    EXPECT_EQ(row(st, n + 1), R8{}) << "nothing written past the last group";
  }
}

TEST_F(HbondGroups, HydrogenCountsPerDonorType) {
  Mol{}.build(st, coords);
  st.ntype_owat = 0;  // no "Owat" keyword: its 2 lands in entry 0
  deflh();
  auto& p = st;
  EXPECT_EQ(p.numh(0), 2);
  EXPECT_EQ(p.numh(Ohol), 1);
  EXPECT_EQ(p.numh(Oper), 1);
  EXPECT_EQ(p.numh(Sh2s), 2);
  EXPECT_EQ(p.numh(Scsh), 1);
  EXPECT_EQ(p.numh(Namid), 2);
  EXPECT_EQ(p.numh(Nurea), 2);
  EXPECT_EQ(p.numh(Ngua), 2);
  EXPECT_EQ(p.numh(Nhydr), 2);
  EXPECT_EQ(p.numh(Npyr), 0);
  EXPECT_EQ(p.maxha, 2);
  EXPECT_EQ(p.nfinlh, 0);
  EXPECT_EQ(p.nalci, 1);
}

TEST_F(HbondGroups, EdgeCasesOfTheRules) {
  auto& p = st;
  {
    SCOPED_TRACE("hydroxyl oxygen with two hydroxyl hydrogens: the last end wins");
    Mol m;
    m.add(Ohol), m.add(Hhol), m.add(Hhol);
    m.bond(1, 2), m.bond(1, 3);
    m.build(st, coords);
    deflh();
    EXPECT_EQ(row(st, 1), (R8{1, 3, 2, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("type-16 atom with only an oxygen and a hydrogen: no group");
    Mol m;
    m.add(16), m.add(66), m.add(Hh);
    m.bond(1, 2), m.bond(1, 3);
    m.build(st, coords);
    p.matom(2) = 8;
    deflh();
    EXPECT_EQ(p.neef, p.neei - 1);
  }
  {
    SCOPED_TRACE("type-16 atom bonded to two oxygens: first end in slot 2");
    Mol m;
    m.add(16), m.add(66), m.add(66);
    m.bond(1, 2), m.bond(1, 3);
    m.build(st, coords);
    deflh();
    // The two oxygens are nitro-type acceptors (type 66) without partner as well.
    EXPECT_EQ(row(st, p.neei), (R8{1, 2, 3, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("single-bonded pyridine nitrogen: no group, its row reused");
    Mol m;
    m.add(Npyr), m.add(Cc), m.add(Npyr), m.add(Cc), m.add(Cc);
    m.bond(1, 2), m.bond(3, 4), m.bond(3, 5);
    m.build(st, coords);
    deflh();
    EXPECT_EQ(p.npi, 1);
    EXPECT_EQ(p.npf, 1);
    EXPECT_EQ(row(st, 1), (R8{3, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row(st, 2), R8{});
  }
  {
    SCOPED_TRACE("hydrazine nitrogen with two bonds, both hydrogens; and one with three hydrogens");
    Mol m;
    m.add(Nhydr), m.add(Hhydr), m.add(Hhydr), m.add(Nhydr), m.add(Hhydr), m.add(Hhydr), m.add(Hhydr);
    m.bond(1, 2), m.bond(1, 3), m.bond(4, 5), m.bond(4, 6), m.bond(4, 7);
    m.build(st, coords);
    deflh();
    EXPECT_EQ(p.n2f - p.n2i + 1, 1);
    EXPECT_EQ(row(st, p.n2i), (R8{1, 2, 3, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("carbonyl oxygen without partner");
    Mol m;
    m.add(Onyl), m.add(Cc);
    m.bond(1, 2);
    m.build(st, coords);
    deflh();
    EXPECT_EQ(row(st, p.noi), (R8{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.nof, p.noi);
  }
  {
    SCOPED_TRACE("Oper hydroxyl: the far atom of the ether-type row centred on its partner");
    // O1 (Oper) - H2, O1 - X3 - C4, with X3 of the type bound to both "Oether" and
    // "Opo2": X3 heads the ether-type row (3, 1, 4).
    Mol m;
    m.add(Oper), m.add(Hhol), m.add(Oether), m.add(Calc);
    m.bond(1, 2), m.bond(1, 3), m.bond(3, 4);
    m.build(st, coords);
    p.ntype_opo2 = Oether;
    deflh();
    EXPECT_EQ(row(st, p.nalci), (R8{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(row(st, p.neei), (R8{3, 1, 4, 0, 0, 0, 0, 0}));
  }
  {
    SCOPED_TRACE("peptide backbone: the amide gets the backbone carbon beyond slot 3");
    // Cb1 - N2(-H3) - Ca4 - C5(=O6); Ca4 and Cb1 are backbone carbons, N2 amide.
    Mol m;
    m.add(Cback), m.add(Namid), m.add(Hamid), m.add(Cback), m.add(Cback), m.add(Onyl);
    m.bond(1, 2), m.bond(2, 3), m.bond(2, 4), m.bond(4, 5), m.bond(5, 6);
    m.build(st, coords);
    deflh();
    // N2: H3, then the angle (1, 2, 4). Beyond slot 3 (C1) no torsion starts at H3;
    // beyond slot 4 (C4) the torsion (3, 2, 4, 5) ends on the backbone carbon C5.
    EXPECT_EQ(row(st, p.ns2i), (R8{2, 3, 1, 4, 5, 0, 0, 0}));
  }
}
