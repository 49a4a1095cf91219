// Potential and field at the sites against physics: the Madelung constant of rock
// salt and of a charged simple-cubic lattice (for every splitting parameter), the
// Lorentz field of a lone dipole in its own lattice, the closed forms of a charge
// and a dipole, and the field as minus the gradient of the potential in every sum.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/potential_system.hpp"
#include "base/stop.hpp"
#include "ewald/ewald_system.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

// Madelung constant of rock salt, referred to the nearest-neighbour distance.
constexpr double madelung_nacl = 1.747564594633182;
// Potential of a unit charge at its own site in a simple-cubic lattice of edge 1
// with a neutralising background.
constexpr double wigner_sc = -2.837297;

struct Listing {
  std::ostringstream os;
  Listing() { io::set_listing(&os); }
  ~Listing() { io::set_listing(nullptr); }
};

PotentialSystem rock_salt_system(bool pme) {
  std::vector<double> xyz, q;
  rock_salt(2, 2.8, xyz, q);  // 64 ions, edge 11.2 Å
  PotentialSystem s;
  s.build(xyz, q);
  s.box(11.2, 5.5, 0.5, 1e-14, pme);
  return s;
}

TEST(SitePotential, RockSaltMadelungWithEwaldAndMesh) {
  for (const bool pme : {false, true}) {
    PotentialSystem s = rock_salt_system(pme);
    s.compute();
    double emax = 0.0;
    for (int32_t i = 1; i <= s.st.ntot_part; ++i) {
      // The real-space tail at the switch start (erfc(alpha 5.0)/5.0, about 1e-12)
      // and the reciprocal precision 1e-14 bound the error well below 1e-9 e/Å.
      EXPECT_NEAR(s.vpot(i), -s.st.qq(i) * madelung_nacl / 2.8, 1e-9) << i << " pme " << pme;
      for (int c = 1; c <= 3; ++c) emax = std::max(emax, std::abs(s.eelec(3 * i - 3 + c)));
    }
    // Every site is a centre of symmetry: the field vanishes to rounding.
    EXPECT_LT(emax, 1e-12) << "pme " << pme;
    EXPECT_NEAR(s.vpot(1), -0.62413021, 5e-9);
  }
}

TEST(SitePotential, ChargedCubeDoesNotDependOnTheSplitting) {
  const double l = 10.0;
  std::vector<double> v;
  for (const double alpha : {0.30, 0.45, 0.60}) {
    PotentialSystem s;
    s.build({1.0, -2.0, 0.5}, {1.0});
    // A cut-off of 8/alpha (erfc(8) = 1e-29) takes every image that matters; the
    // reciprocal precision 1e-20 the rest.
    s.box(l, 8.0 / alpha, 0.5, 1e-20, false, alpha);
    s.compute();
    v.push_back(s.vpot(1));
    EXPECT_NEAR(s.vpot(1), wigner_sc / l, 1e-7) << alpha;  // the constant is known to 7 digits
  }
  EXPECT_NEAR(v[0], v[1], 1e-11);
  EXPECT_NEAR(v[0], v[2], 1e-11);
}

TEST(SitePotential, LoneDipoleFeelsTheLorentzField) {
  const double l = 20.0, alpha = 0.35;
  PotentialSystem s;
  s.build({0.0, 0.0, 0.0}, {0.0}, {0.0, 0.0, 0.1});
  s.box(l, 8.0 / alpha, 0.5, 1e-20, false, alpha);  // tin-foil surroundings (1000 > 900)
  s.compute();
  const double lorentz = 4.0 * constants::pi / (3.0 * l * l * l) * 0.1;
  EXPECT_NEAR(s.eelec(3), lorentz, 1e-8 * lorentz);
  EXPECT_NEAR(s.eelec(1), 0.0, 1e-15);
  EXPECT_NEAR(s.eelec(2), 0.0, 1e-15);
}

// Closed forms of an isolated set: a charge, a dipole along z seen on and off its axis.
TEST(SitePotential, IsolatedSetIsTheCoulombSum) {
  struct Case {
    double q, pz, px, py, pzpos;
    double phi, ex, ey, ez;
  };
  const double r = 2.5;
  const Case cases[] = {
      {0.7, 0.0, 0.0, 0.0, r, 0.7 / r, 0.0, 0.0, 0.7 / (r * r)},                  // charge, point on z
      {0.0, 0.3, 0.0, 0.0, r, 0.3 / (r * r), 0.0, 0.0, 2.0 * 0.3 / (r * r * r)},  // dipole, on its axis
      {0.0, 0.3, r, 0.0, 0.0, 0.0, 0.0, 0.0, -0.3 / (r * r * r)},                 // dipole, equatorial
  };
  for (const Case& c : cases) {
    PotentialSystem s;
    s.build({0.0, 0.0, 0.0, c.px, c.py, c.pzpos}, {c.q, 0.0}, {0.0, 0.0, c.pz, 0.0, 0.0, 0.0});
    s.compute();
    EXPECT_NEAR(s.vpot(2), c.phi, 1e-15);
    EXPECT_NEAR(s.eelec(4), c.ex, 1e-15);
    EXPECT_NEAR(s.eelec(5), c.ey, 1e-15);
    EXPECT_NEAR(s.eelec(6), c.ez, 1e-15);
    // The source feels nothing from the neutral, dipole-free probe.
    EXPECT_EQ(s.vpot(1), 0.0);
  }
}

// A neutral set of charges and dipoles around a dipole-free probe (particle 1).
PotentialSystem mixed_set() {
  PotentialSystem s;
  s.build({0.3, 0.2, -0.1,  1.9, 0.4, 0.8,  -1.2, 1.6, 0.3,  0.5, -1.8, 1.1,  -0.7, -0.6, -1.9},
          {0.4, -0.8, 0.5, -0.6, 0.5},
          {0.0, 0.0, 0.0,  0.05, -0.02, 0.03,  -0.04, 0.01, 0.02,  0.0, 0.06, -0.03,  0.02, 0.02, 0.05});
  return s;
}

// The field at the probe is minus the gradient of the potential there, for each way
// of summing. Central differences with h = 1e-4 Å: truncation h²/6 φ''' below 1e-9
// at these distances, rounding 1e-16/h = 1e-12; the switched Ewald tail is below 1e-10.
TEST(SitePotential, FieldIsMinusTheGradientOfThePotential) {
  struct Case {
    const char* name;
    bool periodic, pme, damped;
    int32_t ntpot;
    double cdielec;
  };
  const Case cases[] = {
      {"isolated", false, false, false, 1, 1000.0},   {"isolated damped", false, false, true, 1, 1000.0},
      {"ewald", true, false, false, 1, 1000.0},       {"ewald surface", true, false, false, 1, 1.0},
      {"mesh", true, true, false, 1, 1000.0},         {"images", true, false, false, 2, 1000.0},
      {"ewald damped", true, false, true, 1, 1000.0},
  };
  const double h = 1e-4;
  for (const Case& c : cases) {
    PotentialSystem s = mixed_set();
    if (c.periodic) s.box(8.0, 3.9, 0.4, 1e-10, c.pme);
    s.topt.ntpot = c.ntpot;
    s.eopt.cdielec = c.cdielec;
    if (c.damped) {
      // Types 1 and 2 damped with v = 1.2 / Å.
      for (int32_t i = 2; i <= 5; i += 2) s.st.ntype(i) = 2;
      s.damped(1.2);
    }
    Listing quiet;
    s.compute();
    const double e[3] = {s.eelec(1), s.eelec(2), s.eelec(3)};
    for (int32_t a = 1; a <= 3; ++a) {
      const double g = (s.moved(1, a, h) - s.moved(1, a, -h)) / (2.0 * h);
      EXPECT_NEAR(e[a - 1], -g, 1e-8) << c.name << " axis " << a;
    }
  }
}

TEST(SitePotential, SwitchesOfTheDispatch) {
  struct Case {
    const char* name;
    bool canexq;
    int32_t ntpot, n1pot;
    bool zero;
  };
  const Case cases[] = {
      {"external charges", true, 1, 1, true},
      {"potential type 0", false, 0, 1, true},
      {"type 3: only the correction", false, 3, 1, false},
      {"type 3 without correction", false, 3, 0, true},
  };
  for (const Case& c : cases) {
    PotentialSystem s = mixed_set();
    s.box(8.0, 3.9, 0.4, 1e-10);
    s.topt.canexq = c.canexq;
    s.topt.ntpot = c.ntpot;
    s.damped(1.0, true);
    s.topt.n1pot = c.n1pot;
    for (int32_t i = 1; i <= 5; ++i) s.vpot(i) = 7.0;  // stale values are cleared
    Listing quiet;
    s.compute();
    double sum = 0.0;
    for (int32_t i = 1; i <= 5; ++i) sum += std::abs(s.vpot(i));
    EXPECT_EQ(sum == 0.0, c.zero) << c.name;
  }
}

TEST(SitePotential, SurfaceTermUpToDielectric900) {
  // A set with a net moment: the surface term shifts the field by -4π M/((2ε+1)V).
  std::vector<double> v;
  for (const double eps : {900.0, 900.5}) {
    PotentialSystem s;
    s.build({1.0, 0.0, 0.0, -1.0, 0.0, 0.0}, {0.5, -0.5});
    s.box(8.0, 3.9, 0.4, 1e-10);
    s.eopt.cdielec = eps;
    s.compute();
    v.push_back(s.eelec(1));
  }
  EXPECT_NEAR(v[0] - v[1], -4.0 * constants::pi * 1.0 / (1801.0 * 512.0), 1e-15);
}

TEST(SitePotential, TranslationLeavesTheEwaldPotential) {
  PotentialSystem a = mixed_set(), b = mixed_set();
  a.box(8.0, 3.9, 0.4, 1e-10);
  b.box(8.0, 3.9, 0.4, 1e-10);
  b.eopt.cdielec = a.eopt.cdielec = 1.0;
  for (int32_t i = 1; i <= 5; ++i) b.x(3 * i - 2) += 0.37, b.x(3 * i) -= 0.21;
  a.compute();
  b.compute();
  // Sums of the same terms in another rounding: 1e-12 of potentials of order 1.
  for (int32_t i = 1; i <= 5; ++i) EXPECT_NEAR(a.vpot(i), b.vpot(i), 1e-12) << i;
}

TEST(SitePotential, ImageSumAddsTheTwentySixCopies) {
  // One charge in a box of 10 Å: its own 26 copies, 6 at 10, 12 at 10√2, 8 at 10√3.
  PotentialSystem s;
  s.build({0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, {1.0, 0.0});
  s.box(10.0, 4.5, 0.4, 1e-8);
  s.topt.ntpot = 2;
  s.compute();
  const double own = 6.0 / 10.0 + 12.0 / (10.0 * std::sqrt(2.0)) + 8.0 / (10.0 * std::sqrt(3.0));
  EXPECT_NEAR(s.vpot(1), own, 1e-14);
  double copies = 0.0;
  for (int32_t k = 1; k <= 27; ++k) {
    const double d[3] = {1.0 - s.ls.dsymp(3 * k - 2), -s.ls.dsymp(3 * k - 1), -s.ls.dsymp(3 * k)};
    copies += 1.0 / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  EXPECT_NEAR(s.vpot(2), copies, 1e-14);
}

TEST(SitePotential, UndefinedGeometriesAreRefused) {
  struct Case {
    const char* name;
    std::vector<double> xyz;
    double edge;
    bool pme;
    const char* message;
  };
  const Case cases[] = {
      {"coinciding", {0, 0, 0, 0, 0, 0}, 0.0, false, "Error poten : particles 1 and 2 are  0.000E+00 A apart"},
      {"position not a number", {0, 0, 0, 1, NAN, 0}, 0.0, false,
       "Error poten : the position of particle 2 is not a finite"},
      {"flat box", {0, 0, 0, 1, 0, 0}, -1.0, false, "Error poten : a periodic box needs three edges above zero"},
      // The mesh method has no plain vectors of its own: the potential makes them,
      // and a box too long for them is refused with the potential type as the remedy.
      {"long box under the mesh method", {0, 0, 0, 1, 0, 0}, 1e5, true,
       "the potential at the sites (type de potentiel 1) sums its reciprocal part over them also with PME : Yes; "
       "set type de potentiel to 2 or 0 for so large a box, must stop"},
  };
  for (const Case& c : cases) {
    PotentialSystem s;
    s.build(c.xyz, {1.0, -1.0});
    if (c.edge != 0.0) {
      s.box(8.0, 3.9, 0.4, 1e-8, c.pme);
      s.st.dlz = c.edge;
      s.st.vbox = s.st.dlx * s.st.dly * s.st.dlz;
    }
    Listing l;
    try {
      s.compute();
      ADD_FAILURE() << c.name;
    } catch (const run_stopped& e) {
      EXPECT_EQ(e.status, 1) << c.name;
    }
    EXPECT_NE(l.os.str().find(c.message), std::string::npos) << l.os.str();
  }
}

// The damping of close pairs: closed forms below the switch, an excluded pair
// corrected once, and the echo lines.
TEST(ShortRangeDamping, ClosedFormsAndExcludedPairsOnce) {
  for (const bool excluded : {false, true}) {
    PotentialSystem s;
    s.build({0.0, 0.0, 0.0, 0.5, 0.0, 0.0}, {1.0, 0.0});
    s.st.ntype(2) = 2;
    s.damped(1.5);
    if (excluded) {  // the lists name the pair at both ends
      s.top.nmexcv(1) = s.top.nmexcv(2) = 1;
      s.top.naexcv(1, 1) = 2;
      s.top.naexcv(1, 2) = 1;
    }
    Listing l;
    s.compute();
    EXPECT_NEAR(s.vpot(2), (1.0 - std::exp(-0.75)) / 0.5, 1e-14) << excluded;
    // Only pairs that are not excluded are echoed.
    EXPECT_EQ(l.os.str().find(" FF ") != std::string::npos, !excluded) << l.os.str();
  }
  // The limit of the corrected potential of a point charge at short range is q·v.
  PotentialSystem s;
  s.build({0.0, 0.0, 0.0, 1e-5, 0.0, 0.0}, {1.0, 0.0});
  s.damped(1.5, true);
  Listing l;
  s.compute();
  EXPECT_NEAR(s.vpot(2), 1.5, 1e-4);  // q v (1 - v r / 2): 1.5 - 1.1e-5
}

TEST(ShortRangeDamping, AtTheOuterRadiusTheCorrectionVanishes) {
  PotentialSystem s;
  s.build({0.0, 0.0, 0.0, 3.0, 0.0, 0.0}, {1.0, 0.0});
  s.damped(1.5, true);
  Listing l;
  s.compute();
  EXPECT_NEAR(s.vpot(2), 1.0 / 3.0, 1e-15);
  EXPECT_NE(l.os.str().find(" FF "), std::string::npos);  // r = rdamp is a close pair
}

class EspfFile : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("espf_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const std::string& pairs, const fs::path& d) {
    fs::create_directories(d);
    std::ofstream f(d / "ESPF.FFM");
    f << "Short-range damping constants\n#\n#\n# ti  tj    v (1/A)\n#\n#\n" << pairs;
  }
  static std::string padded(const fs::path& p) {
    std::string s = p.string();
    s.resize(1024, ' ');
    return s;
  }
};

TEST_F(EspfFile, PairsAreStoredBothWaysAndEchoed) {
  write("  5   7     1.500\n  3   4     0.00005\n  5   7     1.250\n", dir);
  DampingTable t;
  Listing l;
  read_espf(6, padded(dir), t);
  EXPECT_EQ(t.at(5, 7), -1.25);  // the later line replaces the earlier one
  EXPECT_EQ(t.at(7, 5), -1.25);
  EXPECT_EQ(t.at(3, 4), -0.00005);
  EXPECT_EQ(t.at(0, 4), 0.0);
  const std::string s = l.os.str();
  EXPECT_NE(s.find(" EE  5 7   1.5000000000000000E+00"), std::string::npos) << s;
  EXPECT_EQ(s.find(" EE  3 4"), std::string::npos) << s;  // |v| <= 1e-4 is not echoed
}

TEST_F(EspfFile, CommentsOnlyGiveNoCorrectionAndAFieldWithoutPointHasImpliedDecimals) {
  write("", dir);
  DampingTable t;
  Listing l;
  read_espf(6, padded(dir), t);
  EXPECT_EQ(t.at(5, 7), 0.0);
  EXPECT_EQ(l.os.str(), "");
  write("  5   7        1500\n", dir);
  read_espf(6, padded(dir), t);
  EXPECT_EQ(t.at(5, 7), -1.5);
}

TEST_F(EspfFile, BadLinesAreRefused) {
  struct Case {
    const char* line;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"  5   7     1.5x0\n", 2, " ERREUR ESPF.FFM :  5-  7 :   5   7     1.5x0"},
      {"  a   7     1.500\n", 2, " ERREUR ESPF.FFM :  0-  0 :   a   7"},
      {"\n", 1, "Error in ESPF.FFM at line 7 : the atom types of a pair line must lie in 1..200 (read 0 and 0)"},
      {"  5   7     1.500\n201   7     1.500\n", 1, "at line 8 : the atom types of a pair line must lie in 1..200"},
  };
  for (const Case& c : cases) {
    write(c.line, dir);
    DampingTable t;
    Listing l;
    try {
      read_espf(6, padded(dir), t);
      FAIL() << c.line;
    } catch (const run_stopped& e) {
      EXPECT_EQ(e.status, c.status) << c.line;
    }
    EXPECT_NE(l.os.str().find(c.message), std::string::npos) << l.os.str();
  }
}

TEST_F(EspfFile, ReadOncePerDirectory) {
  const fs::path a = dir / "a", b = dir / "b";
  write("  1   1     1.500\n", a);
  write("  1   1     0.500\n", b);
  PotentialSystem s;
  s.build({0.0, 0.0, 0.0, 0.5, 0.0, 0.0}, {1.0, 0.0});
  s.damped(0.0);
  s.damp.damp.clear();  // nothing read yet
  s.fopt.nomff = padded(a);
  Listing l;
  s.compute();
  const double va = s.vpot(2);
  EXPECT_NEAR(va, (1.0 - std::exp(-0.75)) / 0.5, 1e-14);
  // The same directory again: the table is kept, the file is not read again.
  fs::remove(a / "ESPF.FFM");
  s.compute();
  EXPECT_EQ(s.vpot(2), va);
  // Another directory reads its own file.
  s.fopt.nomff = padded(b);
  s.compute();
  EXPECT_NEAR(s.vpot(2), (1.0 - std::exp(-0.25)) / 0.5, 1e-14);
}

}  // namespace
}  // namespace quendar::test
