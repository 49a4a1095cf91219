// The energy decomposition and the gradient measure, compared with listings
// written out by hand from their formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "energy/report.hpp"
#include "io/units.hpp"
#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

// The report on unit 6 with the themes it reads taken from the one record.
void report(Partage& p, bool cmpi, double etot, double grad) {
  Themes t(p);
  presen(6, t.eopt, t.dopt, t.copt, t.run, t.st, t.ff, t.grp, t.en, t.geo, t.pol, cmpi, etot, grad);
}

std::string line(const std::string& s) { return s + "\n"; }
// A number right-justified in a field of width w.
std::string field(const std::string& digits, size_t w) {
  return std::string(w - digits.size(), ' ') + digits;
}

class Report : public MoleculeTest {
 protected:
  void SetUp() override {
    MoleculeTest::SetUp();
    load(butane());
    io::set_listing(&out);
  }
  void TearDown() override {
    io::set_listing(nullptr);
    MoleculeTest::TearDown();
  }
  std::ostringstream out;
};

TEST_F(Report, DecompositionOfANeutralMolecule) {
  auto& p = st;
  p.nom3 = "work/butane";
  p.nom3.resize(1024, ' ');
  p.vdsta = 0.5;
  p.vddyn = 0.75;
  p.trot(1) = 10.0;
  p.trot(2) = 20.0;
  p.trot(3) = 40.0;
  p.ebond = 1.5;
  p.eang = 2.25;
  p.etor = 0.5;
  p.etimp = 0.125;
  p.nwf = 1;
  p.ewint = 0.0625;
  report(p, true, 4.4375, 0.125);
  const std::string dash(80, '-');
  const std::string zero27 = field("0.000000000000000", 27);
  std::string want;
  want += line("") + line(dash) + line("");
  // a25 holds the label with its colon, then the format's own " : ".
  want += line(" Structure investigated : : " + p.nom3.substr(0, 120));
  want += line("") + line(dash) + line("");
  // Trailing 1x skips write no blanks at the end of a record.
  want += line(" Total Coulombic/electric field charge  : " + field("0.000", 12) + " " +
               field("0.000", 12));
  want += line(" Total dipole moment (in Debye)         : " + field("2.400", 12) + " " +
               field("3.600", 12));
  // h/(8 pi^2 I): 24.2544/I K and 505.379/I GHz for I = 10, 20, 40 amu Å^2.
  want += line(" Rotational constants in K           : " + std::string(2, ' ') + field("2.43", 8) +
               "  " + field("1.21", 8) + "  " + field("0.61", 8));
  want += line(" Rotational constants in Ghz         : " + field("50.5379", 10) +
               field("25.2690", 10) + field("12.6345", 10)) + line("");
  want += line(" Gradient energy (kcal.mol-1.atome-1)   :  0.12500E+00") + line("");
  want += line(" Energy decomposition        : ") + line("");
  want += line("   Intra molecular terms in kcal.mol-1 :") + line("");
  want += line("  Stretching energy          :  " + field("1.500000000000000", 27));
  want += line("  Bending energy             :  " + field("2.250000000000000", 27));
  want += line("  Torsionnal energy          :  " + field("0.500000000000000", 27));
  want += line("   Improper conribution      :  " + field("0.125000000000000", 27));
  want += line("  Intra molecular water      :  " + field("0.062500000000000", 27)) + line("");
  want += line("  Total internal energy      :  " + field("4.437500000000000", 27)) + line("");
  want += line("   Intermolecular terms in kcal.mol-1 :") + line("");
  want += line("  Repulsion energy           :  " + zero27);
  want += line("  Coulombic energy           :  " + zero27);
  want += line("  Polarization energy        :  " + zero27) + line("");
  want += line("  Hydrogen bonding energy    :  " + field("0.00", 11) + "  " + field("0.00", 11));
  want += line("  Dispersion energy          :  " + zero27) + line("");
  want += line("") + line("  Total energy               :  " + field("4.437500000000000", 27) +
                          " " + field("4.43750000", 20)) + line("");
  EXPECT_EQ(out.str(), want);
}

// The rotational constants of a water molecule (r(OH) 0.9572 Å, HOH 104.52°) against
// h/(8 pi^2 I) worked out here from the SI constants and the closed-form moments of a
// planar molecule. The printed fields round to 0.005 K and 0.00005 GHz; the bounds
// below are those half-units plus 1e-9 for the parsing.
TEST_F(Report, RotationalConstantsOfWater) {
  const double pi = 3.14159265358979323846;
  const double h = 6.62607015e-34, kb = 1.380649e-23, amu = 1.66053906660e-27;
  const double mo = 15.9994, mh = 1.008, r = 0.9572, half = 0.5 * 104.52 * pi / 180.0;
  // O at the origin, the H on the bisector's side: z along the bisector, y in plane.
  const double zh = r * std::cos(half), yh = r * std::sin(half);
  const double zc = 2.0 * mh * zh / (mo + 2.0 * mh);
  const double iy = mo * zc * zc + 2.0 * mh * (zh - zc) * (zh - zc);  // about y: z distances
  const double iz = 2.0 * mh * yh * yh;                               // about z: y distances
  const double moments[3] = {iz, iy, iy + iz};                        // planar: Ic = Ia + Ib
  auto& p = st;
  p.nom3 = "water";
  p.nom3.resize(1024, ' ');
  for (int k = 0; k < 3; ++k) p.trot(k + 1) = moments[k];
  report(p, true, 0.0, 0.0);
  const std::string s = out.str();
  const std::string rk = " Rotational constants in K           : ";
  const std::string rg = " Rotational constants in Ghz         : ";
  ASSERT_NE(s.find(rk), std::string::npos);
  ASSERT_NE(s.find(rg), std::string::npos);
  const char* pk = s.c_str() + s.find(rk) + rk.size();
  const char* pg = s.c_str() + s.find(rg) + rg.size();
  for (int k = 0; k < 3; ++k) {
    const double ikg = moments[k] * amu * 1e-20;
    const double b_hz = h / (8.0 * pi * pi * ikg);
    char* end = nullptr;
    EXPECT_NEAR(std::strtod(pk, &end), h * b_hz / kb, 0.005 + 1e-9) << k;
    pk = end;
    EXPECT_NEAR(std::strtod(pg, &end), b_hz * 1e-9, 0.00005 + 1e-9) << k;
    pg = end;
  }
  // Water's constants are near 830, 435 and 285 GHz: the smallest moment is the
  // one about the in-plane axis across the two-fold axis.
  EXPECT_NEAR(h / (8.0 * pi * pi * iy * amu * 1e-20) * 1e-9, 830.0, 10.0);
  EXPECT_NEAR(h / (8.0 * pi * pi * iz * amu * 1e-20) * 1e-9, 435.0, 10.0);
}

// The K line holds each rotational temperature in f8.2 (at most 99999.99 K) and the
// GHz line each constant in f10.4 (at most 99999.9999 GHz): each is printed when the
// smallest moment gives a value that fits, and left out, rather than filled with
// asterisks, for a near-linear or linear molecule. Moments in amu·Å²; 24.2544/I is
// the temperature and 505.379/I the constant in GHz of moment I.
TEST_F(Report, RotationalLinesOnlyWhenTheyFit) {
  auto& p = st;
  p.nom3 = "rotor";
  p.nom3.resize(1024, ' ');
  const struct {
    double moments[3];
    bool k_line, ghz_line;
  } cases[] = {
      {{0.6, 1.2, 1.8}, true, true},             // water-like: 40.4 K, 842 GHz at most
      {{1e5, 2e5, 3e5}, true, true},             // very large moments: small values
      {{5.0540e-3, 40.0, 40.0}, true, true},     // 99996 GHz: still fits
      {{5.0536e-3, 40.0, 40.0}, true, false},    // 100004 GHz: does not fit
      {{2.4260e-4, 40.0, 40.0}, true, false},    // 99977 K: still fits
      {{2.4250e-4, 40.0, 40.0}, false, false},   // 100018 K: does not fit
      {{1e-6, 43.0, 43.0}, false, false},        // near-linear
      {{0.0, 43.0, 43.0}, false, false},         // linear
  };
  const std::string rk = " Rotational constants in K           : ";
  const std::string rg = " Rotational constants in Ghz         : ";
  const std::string next = " Gradient energy (kcal.mol-1.atome-1)";
  for (const auto& c : cases) {
    out.str("");
    for (int k = 0; k < 3; ++k) p.trot(k + 1) = c.moments[k];
    report(p, true, 0.0, 0.0);
    const std::string s = out.str();
    for (const auto& [label, want] : {std::pair{rk, c.k_line}, std::pair{rg, c.ghz_line}}) {
      const size_t at = s.find(label);
      EXPECT_EQ(at != std::string::npos, want) << label << c.moments[0];
      if (at != std::string::npos) {
        const std::string row = s.substr(at, s.find('\n', at) - at);
        EXPECT_EQ(row.find('*'), std::string::npos) << row;
      }
    }
    // Whatever is left out, one blank line still comes before the gradient line.
    const size_t g = s.find(next);
    ASSERT_NE(g, std::string::npos);
    EXPECT_EQ(s.substr(g - 2, 2), "\n\n") << c.moments[0];
    EXPECT_NE(s[g - 3], '\n') << c.moments[0];
  }
}

// The convergence line of the induced dipoles, and the line that follows it when some
// solves stopped at the sweep limit.
TEST_F(Report, DipolesNotConvergedAreNamed) {
  auto& p = st;
  p.nom3 = "ring";
  p.nom3.resize(1024, ' ');
  p.nagroua = 5;
  p.nagrouc = 5;
  p.niter_mu_aveg = 4;
  p.nitermu = 1;
  const std::string warn = " Induced dipoles NOT converged          : 3 of 4 solves stopped after 1 sweeps"
                           " (Iterations of the induced-dipole options)\n";
  for (const int64_t failed : {0, 3}) {
    out.str("");
    p.nfail_mu_aveg = failed;
    report(p, true, 0.0, 0.0);
    const std::string s = out.str();
    const size_t conv = s.find(" Dipole moment convergence              : ");
    ASSERT_NE(conv, std::string::npos);
    const size_t next = s.find('\n', conv) + 1;
    EXPECT_EQ(s.compare(next, warn.size(), warn) == 0, failed == 3) << failed;
  }
}

TEST_F(Report, BoxChargedAndSolventVariants) {
  auto& p = st;
  p.nom3 = "b";
  p.nom3.resize(1024, ' ');
  p.qtot = 1.0;
  p.cbox = true;
  p.natc = p.nato + 3;
  p.esol = 0.25;
  p.ecoup = -0.5;
  p.cfix = true;
  p.efix = 2.0;
  p.elrc_vdw = -0.5;
  p.ephob = -1.0;
  report(p, true, 1.0, 0.0);
  const std::string s = out.str();
  EXPECT_EQ(s.find("Total dipole"), std::string::npos);
  EXPECT_EQ(s.find("Rotational"), std::string::npos);
  EXPECT_NE(s.find(line("  Direct energy term         :  " + field("0.000000000000000", 27))),
            std::string::npos);
  EXPECT_NE(s.find(line("  dispersione energy         :  " + field("-1.500000000000000", 27) +
                        " LRC " + field("-0.500000000000000", 27))),
            std::string::npos);
  // The second field of the solvent line receives no value; a trailing skip
  // writes no blanks.
  EXPECT_NE(s.find(line("  Intra solvent energy       :  " + field("0.250000000000000", 27))),
            std::string::npos);
  EXPECT_NE(s.find(line("  Constrain energy           :  " + field("2.000000000000000", 27))),
            std::string::npos);
  EXPECT_NE(s.find("  Total energy               :  " + field("0.500000000000000", 27)),
            std::string::npos);
}

TEST_F(Report, NothingPrintedWithoutThePrintSwitch) {
  report(st, false, 1.0, 1.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Report, GradientMeasureAndNetForceWarning) {
  auto& p = st;
  const Themes t(p);
  const int n = p.nato;
  p.gr.fill(0.0);
  p.gr(5) = -3.0;
  double grad = 0;
  graval(t.st, t.dyn, p.gr, grad, "main");
  EXPECT_DOUBLE_EQ(grad, 3.0 / n);
  EXPECT_EQ(out.str(),
            "WARNING : non zero total force 3.0000000000000000E+00 >  1.000E-08 iter      0 label "
            "      main\n");
  out.str("");
  p.gr(5) = 0.0;
  p.gr(1) = 2.0;
  p.gr(4) = -2.0;
  graval(t.st, t.dyn, p.gr, grad, "main");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quendar::test

namespace quendar::test {
namespace {

// Every printed component is checked: a NaN or an infinity in any of them (not only
// in the internal energy) is named and reported, so that the caller stops.
TEST(ReportNaN, AnyNonFiniteComponentIsNamed) {
  std::ostringstream out;
  io::set_listing(&out);
  EnergyState en{};
  EXPECT_FALSE(report_nan(io::listing_unit, en));
  EXPECT_EQ(out.str(), "");
  en.erep = std::nan("");
  en.eq1 = INFINITY;
  EXPECT_TRUE(report_nan(io::listing_unit, en));
  const std::string s = out.str();
  EXPECT_NE(s.find("\n\n Erreur NaN :  Erep"), std::string::npos) << s;
  EXPECT_NE(s.find("\n\n Erreur NaN :   Eq1"), std::string::npos) << s;
  EXPECT_EQ(s.find("Eitot"), std::string::npos) << s;
  io::set_listing(nullptr);
}

}  // namespace
}  // namespace quendar::test
