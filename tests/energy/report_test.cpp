// The energy decomposition and the gradient measure, compared with listings
// written out by hand from their formats.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "energy/report.hpp"
#include "io/units.hpp"
#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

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
  presen(6, p, p, p, p, p, p, p, p, true, 4.4375, 0.125);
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
  // 0.0413 * trot = 0.413, 0.826, 1.652 K; 504.5205811138014 / trot GHz.
  want += line(" Rotational constants in K           : " + std::string(2, ' ') + field("0.41", 8) +
               "  " + field("0.83", 8) + "  " + field("1.65", 8));
  want += line(" Rotational constants in Ghz         : " + field("50.4521", 10) +
               field("25.2260", 10) + field("12.6130", 10)) + line("");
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
  presen(6, p, p, p, p, p, p, p, p, true, 1.0, 0.0);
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
  presen(6, st, st, st, st, st, st, st, st, false, 1.0, 1.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Report, GradientMeasureAndNetForceWarning) {
  auto& p = st;
  const int n = p.nato;
  p.gr.fill(0.0);
  p.gr(5) = -3.0;
  double grad = 0;
  graval(p, p, p.gr, grad, "main");
  EXPECT_DOUBLE_EQ(grad, 3.0 / n);
  EXPECT_EQ(out.str(),
            "WARNING : non zero total force 3.0000000000000000E+00 >  1.000E-08 iter      0 label "
            "      main\n");
  out.str("");
  p.gr(5) = 0.0;
  p.gr(1) = 2.0;
  p.gr(4) = -2.0;
  graval(p, p, p.gr, grad, "main");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quendar::test
