#include "structure/centre_order.hpp"

#include <cmath>

#include "fixture.hpp"
#include "structure/alchemy_sites.hpp"
#include "structure/allocate_arrays.hpp"

namespace quendar::test {

class Order : public StructureTest {
 protected:
  // Records in file order: atomic number and polarizability per centre.
  void records(std::initializer_list<std::pair<int, double>> r) {
    auto& s = st;
    int32_t size = 20;
    allocate(size);
    s.nmetal.allocate(Range(200));
    s.mono.allocate(Range(200));
    s.nmeti = 0;
    int i = 0;
    for (const auto& [z, a] : r) {
      ++i;
      s.matom(i) = z;
      s.agroup(i) = a;
      s.npera(i) = a > 1e-4;
      s.ntype(i) = 1;
      s.g_x(3 * i - 2) = i;
      s.apdb(i) = " A" + std::to_string(i) + " ";
    }
  }
};

TEST_F(Order, CounterIonsBecomeTheFirstCentresAfterTheAtoms) {
  // O, H, H, then three centres that are not atoms (coordinate x = record number):
  // the ions take the places and the positions of the first centres; the others stay.
  struct {
    double qtot;
    int nion;
    int matom;
    double q;
  } cases[] = {{2.4, 2, 17, -1.0}, {-0.6, 1, 11, 1.0}, {0.4, 0, 0, 0.0}, {2.5, 3, 17, -1.0}};
  for (const auto& c : cases) {
    records({{8, 1.0}, {1, 0.0}, {1, 0.0}, {-1, 1.5}, {-1, 1.5}, {-1, 1.5}});
    auto& s = st;
    for (int i = 1; i <= 6; ++i) s.cmatom(i) = i <= 3 ? 1.0 : 18.0;
    s.cmastot = 57.0;
    s.qtot = c.qtot;
    s.cancio = true;
    eqvat(t.topt, t.run, t.st, 6, s.g_x);
    EXPECT_EQ(s.nato, 3 + c.nion) << c.qtot;
    EXPECT_EQ(s.natc, 6);
    EXPECT_EQ(s.nmeti, c.nion);
    EXPECT_EQ(s.cancio, c.nion > 0);
    const double mass = c.matom == 17 ? 35.453 : 22.9898;
    EXPECT_NEAR(s.cmastot, 57.0 + c.nion * (mass - 18.0), 1e-12) << c.qtot;  // sums of a few masses
    for (int j = 1; j <= c.nion; ++j) {
      const int p = 3 + j;
      EXPECT_EQ(s.matom(p), c.matom);
      EXPECT_DOUBLE_EQ(s.qq(p), c.q);
      EXPECT_DOUBLE_EQ(s.agroup(p), 0.0);
      EXPECT_FALSE(s.npera(p));
      EXPECT_EQ(s.nmet(j), p);
      EXPECT_DOUBLE_EQ(s.g_x(3 * p - 2), p);  // the ion starts where its centre stood
    }
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(s.neq(i), i);
    for (int p = 4 + c.nion; p <= 6; ++p) EXPECT_EQ(s.matom(p), -1) << p;
  }
}

TEST_F(Order, TooFewCentresForTheCounterIons) {
  // +2 needs two ions: none or one centre after the atoms is too few; a charge beyond
  // the integer range, or not a number, asks for more ions than any structure holds.
  struct {
    int centres;
    double qtot;
    const char* charge;
    const char* nion;
  } cases[] = {{0, 2.0, "2.0000", "2"},
               {1, -2.0, "-2.0000", "2"},
               {1, 3e9, "3000000000.0000", "2147483647"},
               {1, NAN, "NaN", "2147483647"}};
  for (const auto& c : cases) {
    records({{8, 1.0}, {1, 0.0}, {1, 0.0}, {-1, 1.5}});
    name("ion_sites");
    st.qtot = c.qtot;
    st.cancio = true;
    out.str("");
    EXPECT_EQ(stop_status([&] { eqvat(t.topt, t.run, t.st, 3 + c.centres, st.g_x); }), 1) << c.charge;
    EXPECT_EQ(out.str(), framed(" Error : the structure " + data_dir + "/ion_sites carries a total charge of " +
                                c.charge + " e and needs " + c.nion + " counter-ion(s), but has " +
                                std::to_string(c.centres) + " centre(s) after its 3 atoms to start them from;" +
                                " add the centres or set Contre-ions to No, must stop"));
  }
}

TEST_F(Order, PseudoParticleListedFirstEndsLast) {
  records({{-1, 1.5}, {1, 0.0}, {6, 0.9}, {8, 0.5}});
  eqvat(t.topt, t.run, t.st, 4, st.g_x);
  const auto& s = st;
  const int neq2[] = {3, 4, 2, 1};
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.neq2(k), neq2[k - 1]) << k;
  EXPECT_EQ(s.nato, 3);
  EXPECT_EQ(s.natc, 4);
  EXPECT_EQ(s.matom(4), -1);
  EXPECT_DOUBLE_EQ(s.g_x(10), 1.0);  // coordinates move with their centre
  EXPECT_EQ(s.apdb(1), " A3 ");
}

TEST_F(Order, PolarizableOnlyAtTheSecondEndPoint) {
  records({{1, 0.0}, {6, 0.0}});
  auto& s = st;
  s.nalch = 1;
  s.malch(1, 1) = 2;
  s.cpalch(8, 1) = 1.5;
  alchemy_polarity(t.aopt, t.st, t.st, false, 2);
  eqvat(t.topt, t.run, t.st, 2, s.g_x);
  EXPECT_EQ(s.neq2(1), 2);
  EXPECT_EQ(s.neq(1), 2);
  s.npera(1) = s.agroup(1) > 1e-4;  // recomputed from the records, as the reader does
  alchemy_polarity(t.aopt, t.st, t.st, true, 2);
  EXPECT_TRUE(s.npera(1));
  EXPECT_FALSE(s.npera(2));
}

TEST_F(Order, AlchemicalAtomNumberBeyondTheRecords) {
  records({{1, 0.0}, {6, 0.0}});
  st.nalch = 1;
  st.malch(1, 1) = 3;
  EXPECT_EQ(stop_status([&] { alchemy_polarity(t.aopt, t.st, t.st, false, 2); }), 1);
  EXPECT_EQ(out.str(), framed(" Error in rxyzf : alchemical list atom number 3 outside 1..2, must stop"));
}

class Residues : public StructureTest {
 protected:
  // One residue R = 5 of the given atom names, numbered 1.. in internal order.
  void residue(const std::string& resn, std::initializer_list<const char*> names) {
    auto& s = st;
    int32_t size = 120;
    allocate(size);
    int i = 0;
    for (const char* n : names) {
      ++i;
      s.apdb(i) = n;
      s.resid(i) = 5;
      s.resn(i) = resn;
      s.matom(i) = n[1] == 'H' ? 1 : 6;
      s.ntype(i) = 10 + i;
      s.cmatom(i) = n[1] == 'H' ? 1.008 : 12.011;
      s.qe(i) = 0.01 * i;
      s.agroup(i) = 0.1 * i;
      s.neq(i) = s.neq2(i) = i;
    }
    s.nato = s.natc = s.natr = i;
    s.nalch = 1;
    s.malch(1, 1) = -5;
    s.malch(2, 1) = 98;
  }
};

TEST_F(Residues, SerineSideChainMutatedAway) {
  residue(" SER", {" N  ", " H  ", " CA ", " H1A", " CB ", " H1B", " H2B", " OG ", " C  ", " O  ", " HG "});
  alchemy_complete(t.aopt, t.st, t.st);
  const auto& s = st;
  ASSERT_EQ(s.nalch, 3);
  EXPECT_EQ(s.malch(1, 1), 5);  // CB: methyl carbon
  EXPECT_EQ(s.malch(3, 1), 15);
  EXPECT_EQ(s.chalch(2, 1), "CT3 ");
  EXPECT_DOUBLE_EQ(s.cpalch(6, 1), -0.21);
  EXPECT_DOUBLE_EQ(s.cpalch(7, 1), 0.05);
  EXPECT_DOUBLE_EQ(s.cpalch(8, 1), 0.5);
  EXPECT_EQ(s.malch(1, 2), 8);  // OG: hydrogen
  EXPECT_EQ(s.malch(3, 2), 20);
  EXPECT_EQ(s.malch(5, 2), 1);
  EXPECT_EQ(s.chalch(2, 2), "HA  ");
  EXPECT_DOUBLE_EQ(s.cpalch(5, 2), 2.0079);
  EXPECT_DOUBLE_EQ(s.cpalch(6, 2), 0.07);
  EXPECT_EQ(s.malch(1, 3), 11);  // HG: dummy of the given type
  EXPECT_EQ(s.malch(3, 3), 98);
  EXPECT_EQ(s.chalch(2, 3), "AA  ");
  EXPECT_DOUBLE_EQ(s.cpalch(5, 3), 1.008);
  EXPECT_EQ(s.neq_alc(5), 1);
  EXPECT_EQ(s.neq_alc(8), 2);
  EXPECT_EQ(s.neq_alc(11), 3);
  EXPECT_EQ(s.neq_alc(1), 0);
}

// A residue entry of the lowest integer (a residue number negated) names no residue:
// no site, and no overflow in forming the number (the sanitizer build checks that).
TEST_F(Residues, LowestIntegerNamesNoResidue) {
  residue(" SER", {" N  ", " CA ", " CB ", " OG "});
  st.malch(1, 1) = INT32_MIN;
  alchemy_complete(t.aopt, t.st, t.st);
  EXPECT_EQ(st.nalch, 0);
  for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(st.neq_alc(i), 0) << i;
}

TEST_F(Residues, ProlineRingClosureBecomesBackboneHydrogen) {
  residue(" PRO", {" N  ", " CA ", " CD ", " CB ", " CG ", " C  ", " O  ", " HD1"});
  alchemy_complete(t.aopt, t.st, t.st);
  const auto& s = st;
  ASSERT_EQ(s.nalch, 6);
  struct {
    int atom, type;
    const char* name;
  } want[] = {{1, 34, " NH1"}, {2, 4, " CT1"}, {3, 24, " H  "}, {4, 14, "CT3 "}, {5, 20, "HA  "}, {8, 98, "AA  "}};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(s.malch(1, k), want[k - 1].atom) << k;
    EXPECT_EQ(s.malch(3, k), want[k - 1].type) << k;
    EXPECT_EQ(s.chalch(2, k), want[k - 1].name) << k;
  }
  EXPECT_DOUBLE_EQ(s.cpalch(8, 1), 1.5);
  EXPECT_DOUBLE_EQ(s.cpalch(7, 2), 0.29);
  EXPECT_DOUBLE_EQ(s.cpalch(5, 3), 2.0079);
}

TEST_F(Residues, AtomEntriesIntoInternalNumbers) {
  residue(" ALA", {" N  ", " CA ", " C  "});
  auto& s = st;
  s.neq(1) = 3, s.neq(3) = 1;
  s.nalch = 2;
  s.malch(1, 1) = 1;
  s.malch(1, 2) = 2;
  alchemy_complete(t.aopt, t.st, t.st);
  EXPECT_EQ(s.nalch, 2);
  EXPECT_EQ(s.malch(1, 1), 3);
  EXPECT_EQ(s.neq_alc(3), 1);
  EXPECT_EQ(s.neq_alc(2), 2);
  EXPECT_EQ(s.neq_alc(1), 0);
}

TEST_F(Residues, ResidueWithoutAtomsAddsNothing) {
  residue(" SER", {" N  ", " HG "});
  st.malch(1, 1) = -6;
  alchemy_complete(t.aopt, t.st, t.st);
  EXPECT_EQ(st.nalch, 0);
}

TEST_F(Residues, MoreThanAHundredEntriesStop) {
  residue(" LYS", {" N  "});
  auto& s = st;
  // The backbone nitrogen gets no entry; the 101st side-chain atom overflows.
  for (int i = 2; i <= 102; ++i) s.apdb(i) = " HZ ", s.resid(i) = 5, s.resn(i) = " LYS";
  s.nato = 102;
  EXPECT_EQ(stop_status([&] { alchemy_complete(t.aopt, t.st, t.st); }), 1);
  EXPECT_EQ(out.str(), framed(" rxyzf : depassement MAXALCH, must stop "));
}

}  // namespace quendar::test
