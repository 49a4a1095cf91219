// Analyses of the replayed frames tested on small hand-made frames: the Lindemann
// index, the mean induced dipole of the type-1 atoms and the ion-ligand section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/chelation.hpp"
#include "analysis/lindemann.hpp"
#include "analysis/mean_local_dipole.hpp"
#include "analysis/listing_capture.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

// Centres with the given atomic numbers (the solute's atoms first).
StructureState centres(const std::vector<int32_t>& z, int32_t nato) {
  StructureState st;
  const int32_t n = int32_t(z.size());
  st.natc = n, st.nato = nato, st.ntot_part = n, st.ntot_partc = 3 * n;
  st.matom = Array<int32_t>(Range(0, n));
  for (int32_t i = 1; i <= n; ++i) st.matom(i) = z[size_t(i - 1)];
  return st;
}

// Frame coordinates: centre i at pos[i-1].
Array<double, 1> frame(const std::vector<std::array<double, 3>>& pos) {
  Array<double, 1> x{Range(int64_t(3 * pos.size()))};
  for (size_t i = 0; i < pos.size(); ++i)
    for (int c = 0; c < 3; ++c) x(int64_t(3 * i + 1 + size_t(c))) = pos[i][size_t(c)];
  return x;
}

double index_of(const LindemannSums& s, int32_t nit) {
  double v = -1.0;
  EXPECT_TRUE(lindemann_index(nit, s, v));
  return v;
}

TEST(Lindemann, IdenticalFramesGiveZero) {
  // Three carbons and a hydrogen, the same frame four times: no fluctuation.
  const StructureState st = centres({6, 6, 8, 1}, 4);
  LindemannSums s = lindemann_setup(st);
  const auto x = frame({{0, 0, 0}, {1.53, 0, 0}, {2.1, 1.3, 0.2}, {-0.6, 0.9, 0.1}});
  for (int f = 0; f < 4; ++f) lindet(x, s);
  // Rounding of r² - <r>² at distances of a few Å: 1e-12 is far above it and far
  // below any real fluctuation.
  EXPECT_NEAR(index_of(s, 4), 0.0, 1e-12);
  Listing l;
  lindem(6, 4, s);
  EXPECT_EQ(l.text(), "\n    Critere de Lindemann     :    0.000\n");
}

TEST(Lindemann, AlternatingDistanceGivesItsRelativeSpread) {
  // Two heavy atoms at 1.0 and 1.2 Å in turn: <r> = 1.1, spread 0.1, index 0.1/1.1.
  struct Case {
    const char* what;
    std::vector<int32_t> z;
    int32_t npairs;  // pairs of heavy centres
  };
  const Case cases[] = {
      {"two atoms", {6, 6}, 1},
      // Hydrogens and pseudo-particles (negative numbers) take no part.
      {"with a hydrogen and a pseudo-particle", {6, 1, 6, -1}, 1},
      // A third heavy atom on the bisector of the two: its distances change a little.
      {"three atoms", {6, 6, 7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StructureState st = centres(c.z, int32_t(c.z.size()));
    LindemannSums s = lindemann_setup(st);
    ASSERT_EQ(s.rm.size(), size_t(c.npairs));
    for (int f = 0; f < 6; ++f) {
      const double d = f % 2 == 0 ? 1.0 : 1.2;
      // The heavy atoms along x; the third heavy atom sits on the perpendicular
      // bisector, 2 Å away, so both its distances change by the same amount.
      std::vector<std::array<double, 3>> pos;
      int heavy = 0;
      for (int32_t z : c.z) {
        if (z <= 1) {
          pos.push_back({5.0 + f, -3.0, 2.0 * f});
        } else if (heavy == 0) {
          pos.push_back({0, 0, 0}), ++heavy;
        } else if (heavy == 1) {
          pos.push_back({d, 0, 0}), ++heavy;
        } else {
          pos.push_back({0.5 * d, 2.0, 0});
        }
      }
      lindet(frame(pos), s);
    }
    double expect = (0.1 / 1.1);
    if (c.npairs == 3) {
      // The distances to the third atom: sqrt(2² + (d/2)²).
      const double r1 = std::hypot(2.0, 0.5), r2 = std::hypot(2.0, 0.6);
      const double m = 0.5 * (r1 + r2), m2 = 0.5 * (r1 * r1 + r2 * r2);
      expect = (0.1 / 1.1 + 2.0 * std::sqrt(m2 - m * m) / m) / 3.0;
    }
    // <r²> - <r>² cancels about four digits for the third atom's pairs (spread
    // 0.05 Å on 2 Å): their rounding is near 1e-12 relative; 1e-10 leaves a margin.
    EXPECT_NEAR(index_of(s, 6), expect, 1e-10 * expect);
  }
  const StructureState st = centres({6, 6}, 2);
  LindemannSums s = lindemann_setup(st);
  for (int f = 0; f < 2; ++f) lindet(frame({{0, 0, 0}, {f == 0 ? 1.0 : 1.2, 0, 0}}), s);
  Listing l;
  lindem(6, 2, s);
  EXPECT_EQ(l.text(), "\n    Critere de Lindemann     :    0.091\n");
}

TEST(Lindemann, EmptySelectionsAndCoincidentCentres) {
  // Only hydrogens: no pair, the line says so.
  {
    const StructureState st = centres({1, 1, 1}, 3);
    LindemannSums s = lindemann_setup(st);
    lindet(frame({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), s);
    double v = 0.0;
    EXPECT_FALSE(lindemann_index(1, s, v));
    Listing l;
    lindem(6, 1, s);
    const std::string t = l.text();
    EXPECT_NE(t.find("Critere de Lindemann     :   no pair of centres heavier than hydrogen"), std::string::npos) << t;
    EXPECT_EQ(t.find("NaN"), std::string::npos);
  }
  // Two centres at the same place add nothing but count as a pair: with a third atom
  // that alternates 1.0/1.2 Å from both, two pairs of three fluctuate.
  {
    const StructureState st = centres({6, 6, 6}, 3);
    LindemannSums s = lindemann_setup(st);
    for (int f = 0; f < 4; ++f) lindet(frame({{0, 0, 0}, {0, 0, 0}, {f % 2 ? 1.2 : 1.0, 0, 0}}), s);
    EXPECT_NEAR(index_of(s, 4), 2.0 * (0.1 / 1.1) / 3.0, 1e-12);
  }
}

// Beyond 500 centres, with a pseudo-particle solvent around a small solute: the
// tables follow the selection, so the index is that of the solute alone.
TEST(Lindemann, ManyCentresWithPseudoParticles) {
  std::vector<int32_t> z = {6, 6};
  for (int k = 0; k < 700; ++k) z.push_back(-1);
  for (int k = 0; k < 3; ++k) z.push_back(8);  // heavy centres numbered above 700
  const StructureState st = centres(z, 2);
  LindemannSums s = lindemann_setup(st);
  ASSERT_EQ(s.centre.size(), 5u);
  for (int f = 0; f < 4; ++f) {
    std::vector<std::array<double, 3>> pos(z.size(), {0, 0, 0});
    pos[1] = {f % 2 ? 1.2 : 1.0, 0, 0};
    for (size_t k = 2; k < 702; ++k) pos[k] = {double(k % 17), double(k % 5) + f, double(k % 3)};
    // Three heavy centres fixed far from the solute and from each other.
    pos[702] = {100, 0, 0}, pos[703] = {0, 100, 0}, pos[704] = {0, 0, 100};
    lindet(frame(pos), s);
  }
  double v = 0.0;
  ASSERT_TRUE(lindemann_index(4, s, v));
  // Ten pairs; the fluctuating one gives 0.1/1.1, those of the solute atom that moves
  // along x with the far centres change slightly: computed here in the same way.
  double sum = 0.1 / 1.1;
  const std::array<std::array<double, 3>, 3> far = {{{100, 0, 0}, {0, 100, 0}, {0, 0, 100}}};
  for (const auto& q : far) {
    double m = 0.0, m2 = 0.0;
    for (double d : {1.0, 1.2, 1.0, 1.2}) {
      const double r = std::sqrt((q[0] - d) * (q[0] - d) + q[1] * q[1] + q[2] * q[2]);
      m += r / 4.0, m2 += r * r / 4.0;
    }
    const double var = m2 - m * m;
    if (var > 0.0) sum += std::sqrt(var) / m;
  }
  // Distances near 100 Å: the rounding of r² - <r>² is near 1e-12 Å², its root near
  // 1e-6 Å; relative to 100 Å that is 1e-8, far below the fluctuating pair's 0.09.
  EXPECT_NEAR(v, sum / 10.0, 1e-7);
}

// Atoms for the dipole report: atom 1 not polarizable, atoms 2 and 3 polarizable of
// types 1 and 2, atom 4 polarizable of type 1 in another segment; segment "REF " is
// the reference of sub-element 1.
struct DipoleCase {
  StructureState st;
  SiteCounts sc;
  FileOptions fopt;
  DipoleCase() {
    const int32_t n = 4;
    st.nato = st.natc = st.ntot_part = n;
    st.ntot_partc = 3 * n;
    st.natpol = Array<int32_t>(Range(0, n));
    st.natpol_inv = Array<int32_t>(Range(0, n));
    st.ntype = Array<int32_t>(Range(0, n));
    st.segn = Array<std::string>(Range(n));
    st.cmatom = Array<double>(Range(n));
    st.neq2 = Array<int32_t>(Range(0, n + 1));
    const int32_t type[] = {1, 1, 2, 1};
    const char* seg[] = {"REF ", "REF ", "REF ", "OTHR"};
    for (int32_t i = 1; i <= n; ++i) {
      st.ntype(i) = type[i - 1];
      st.segn(i) = seg[i - 1];
      st.cmatom(i) = i == 1 ? 12.0 : 1.0;
      st.neq2(i) = 10 + i;
    }
    // Sites: atom 2 -> 1, atom 3 -> 2, atom 4 -> 3.
    sc.nagroua = 3;
    for (int32_t k = 1; k <= 3; ++k) st.natpol(k) = k + 1, st.natpol_inv(k + 1) = k;
    fopt.elemen(1, 1) = "REF ";
  }
};

TEST(MeanLocalDipole, DipolesByParticleOverFrames) {
  DipoleCase c;
  LocalDipoleSums s;
  Array<double, 1> xd{Range(12)}, pm{Range(12)};
  // Atom 2 at 2 Å from the reference centre in both frames... the centre: atom 1 (12
  // amu) at the origin, atoms 2, 3 (1 amu) at (2.8, 0, 0) and (-2.8, 0, 0): G = 0.
  xd(4) = 2.8, xd(7) = -2.8;
  xd(10) = 0.0, xd(11) = 3.0;  // atom 4 at (0, 3, 0)
  const double mag[2] = {0.1, 0.3};
  for (int f = 0; f < 2; ++f) {
    pm.fill(0.0);
    // The dipole of atom 2 in its particle slot, that of atom 3 (type 2) large, that
    // of atom 4 constant.
    pm(5) = mag[f];
    pm(7) = 5.0;
    pm(12) = 0.25;
    mean_local_dipole(false, c.fopt, c.st, c.sc, xd, pm, s, 6);
  }
  // The report call adds nothing of the frame it is handed.
  pm.fill(9.0);
  Listing l;
  mean_local_dipole(true, c.fopt, c.st, c.sc, xd, pm, s, 6);
  // Atom 2: 4.8 * 0.2 = 0.960 D, spread 4.8 * 0.1 = 0.480 D, distance 2.8 Å;
  // atom 4: 1.200 D, spread 0, distance 3 Å; mean of the two 1.080 D with the
  // spread of the pooled magnitudes sqrt(<a²> - <a>²) over atoms and frames.
  const double b2 = 23.04 * (0.01 + 0.09) / 2.0, b4 = 23.04 * 0.0625;
  const double a = (0.96 + 1.2) / 2.0, b = (b2 + b4) / 2.0;
  char mean_line[80];
  std::snprintf(mean_line, sizeof mean_line, "   Mean value :     1.080 +/- %7.3f", std::sqrt(b - a * a));
  EXPECT_EQ(l.text(), "\n    Mean dipole for atom type    1 in Debye \n\n"
                      "         Atom :         12    0.960 +/-   0.480 -      2.800\n"
                      "         Atom :         14    1.200 +/-   0.000 -      3.000\n\n" +
                          std::string(mean_line) + "\n \n");
}

TEST(MeanLocalDipole, NoTypeOneAtomSaysSo) {
  DipoleCase c;
  for (int32_t i = 1; i <= 4; ++i) c.st.ntype(i) = 3;
  // No atom of the reference segment either: distances would be 0, never 0/0.
  c.fopt.elemen(1, 1) = "NONE";
  LocalDipoleSums s;
  Array<double, 1> xd{Range(12)}, pm{Range(12)};
  mean_local_dipole(false, c.fopt, c.st, c.sc, xd, pm, s, 6);
  Listing l;
  mean_local_dipole(true, c.fopt, c.st, c.sc, xd, pm, s, 6);
  EXPECT_EQ(l.text(), "\n    Mean dipole for atom type    1 in Debye \n\n"
                      "\n   Mean value :   no polarizable atom of this type\n \n");
}

TEST(Chelation, SectionLinesByMetalCount) {
  // One metal ion: eight lines; none or two: the six without the count.
  const struct {
    int32_t nmeti;
    const char* text;
  } cases[] = {
      {1, "\n Liste des paires ions-ligands :\n\n\n Nombre de chelatant      0\n\n Fin liste des paires ions ligands \n\n"},
      {0, "\n Liste des paires ions-ligands :\n\n\n Fin liste des paires ions ligands \n\n"},
      {2, "\n Liste des paires ions-ligands :\n\n\n Fin liste des paires ions ligands \n\n"},
  };
  for (const auto& c : cases) {
    StructureCounts cnt;
    cnt.nmeti = c.nmeti;
    Listing l;
    dchelat(6, cnt);
    EXPECT_EQ(l.text(), c.text) << c.nmeti;
  }
}

}  // namespace
}  // namespace quendar::test
