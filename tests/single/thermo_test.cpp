// Ideal-gas thermochemistry against closed forms: one mode of 1000 cm^-1, the
// classical limit of a soft mode, argon from the Sackur–Tetrode formula.
#include "single/thermo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "energy/molecules.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

constexpr double R = 0.001986266113817692;  // kcal/(mol K)

ThermoInput gas(double t = 298.15) {
  ThermoInput in;
  in.t = t;
  in.p_pa = 101325.0;
  in.mass = 18.0;
  in.zrot = 40.0;
  return in;
}

TEST(Thermo, OneModeOfThousandWavenumbers) {
  const ThermoResult r = thermo({0.0, 0.0, 1000.0}, -10.0, gas());
  const double rt = 298.15 * R;
  const double x = 2.0 * r.zpe / rt;
  // Worked values to the digits given: eps = 2.857778, ZPE = 1.428889, x = 4.8257.
  EXPECT_NEAR(2.0 * r.zpe, 2.857778, 5e-7);
  EXPECT_NEAR(r.zpe, 1.428889, 5e-7);
  EXPECT_NEAR(x, 4.8257, 5e-5);
  // The harmonic-oscillator closed forms at that x, to rounding.
  const double ex = std::exp(x);
  EXPECT_NEAR(r.e_vib, rt * x / (ex - 1.0), 1e-15);
  EXPECT_NEAR(r.s_vib, R * (x / (ex - 1.0) - std::log(1.0 - std::exp(-x))), 1e-17);
  EXPECT_NEAR(r.ln_zvib, -std::log(2.0 * std::sinh(0.5 * x)), 1e-14);
  EXPECT_NEAR(r.e0, -10.0 + r.zpe, 1e-14);
  EXPECT_NEAR(r.u, r.e0 + r.e_vib + 3.0 * rt, 1e-13);
  EXPECT_NEAR(r.du, r.e_vib + r.zpe + 3.0 * rt, 1e-14);
}

// At 1 K the stiff modes of water (x = 1.4388 nu/T, up to some 5400) put e^x and
// sinh(x/2) past the double range: ln Z_vib is then -ZPE/RT (the ground level only),
// the vibrational energy, entropy and heat capacity vanish, and the report prints
// finite numbers.
TEST(Thermo, StiffModesAtOneKelvinStayFinite) {
  const std::vector<double> water = {1595.0, 3657.0, 3756.0};
  const ThermoResult r = thermo(water, -10.0, gas(1.0));
  const double rt = 1.0 * R;
  ASSERT_TRUE(std::isfinite(r.ln_zvib));
  // ln(1 - e^-x) is below 1e-300 here, far under the rounding of -ZPE/RT (about 6000).
  EXPECT_NEAR(r.ln_zvib, -r.zpe / rt, 1e-12 * r.zpe / rt);
  EXPECT_EQ(r.e_vib, 0.0);
  EXPECT_EQ(r.s_vib, 0.0);
  EXPECT_EQ(r.cv, 0.0);
  EXPECT_TRUE(std::isfinite(r.f));
  EXPECT_TRUE(std::isfinite(r.s));
  // F = -RT ln Z with the ground level's ZPE: the vibrational part of F is the ZPE.
  const ThermoResult trans_rot = thermo({}, -10.0, gas(1.0));
  EXPECT_NEAR(r.f - trans_rot.f, r.zpe, 1e-9 * r.zpe);
  std::ostringstream out;
  io::set_listing(&out);
  thermo_report(6, std::string(80, '-'), gas(1.0), r, -10.0);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str().find("Inf"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("NaN"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find(" ln(Z_vibration)   : "), std::string::npos);
}

TEST(Thermo, OnlyPositiveWavenumbersCount) {
  const ThermoResult a = thermo({-250.0, -1e-3, 0.0, 800.0, 1600.0}, 0.0, gas());
  const ThermoResult b = thermo({800.0, 1600.0}, 0.0, gas());
  EXPECT_EQ(a.zpe, b.zpe);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.cv, b.cv);
}

TEST(Thermo, SoftModeReachesTheClassicalLimit) {
  // x << 1: E_vib -> RT - eps/2 and Cv -> R (equipartition), to order x^2 (1e-10
  // here for 0.01 cm^-1 at 300 K).
  const ThermoResult r = thermo({0.01}, 0.0, gas(300.0));
  const double rt = 300.0 * R;
  EXPECT_NEAR(r.e_vib + r.zpe, rt, 1e-9 * rt);
  EXPECT_NEAR(r.cv, R, 1e-9 * R);
}

TEST(Thermo, RotationalTranslationalEnergyFollowsTheRigidModes) {
  struct Case {
    int32_t nrigid;
    double share;
  };
  for (const Case c : {Case{3, 1.5}, Case{5, 2.5}, Case{6, 3.0}}) {
    ThermoInput in = gas();
    in.nrigid = c.nrigid;
    const ThermoResult r = thermo({}, 0.0, in);
    EXPECT_DOUBLE_EQ(r.e_rt, c.share * 298.15 * R);
    EXPECT_EQ(r.zpe, 0.0);
    EXPECT_EQ(r.e_vib, 0.0);
    EXPECT_EQ(r.ln_zvib, 0.0);
    EXPECT_EQ(r.cv, 0.0);
  }
}

TEST(Thermo, ArgonEntropyFromSackurTetrode) {
  ThermoInput in;
  in.t = 298.15;
  in.p_pa = 101325.0;
  in.mass = 39.948;
  in.zrot = 1.0;  // no rotation
  in.nrigid = 3;
  const ThermoResult r = thermo({}, 0.0, in);
  // S/R = ln((2 pi m k T / h^2)^(3/2) k T / P) + 5/2 with CODATA constants, R the
  // system's gas constant. The translational factor 313.2987 stands for
  // (2 pi amu k / h^2)^(3/2) / N_A = 312.068, 0.39 % apart: 0.0078 cal/(mol K).
  const double amu = 1.66053906660e-27, k = 1.380649e-23, h = 6.62607015e-34;
  const double lam = std::pow(2.0 * M_PI * in.mass * amu * k * in.t / (h * h), 1.5) * k * in.t / in.p_pa;
  const double s_st = 1000.0 * R * (std::log(lam) + 2.5);
  EXPECT_NEAR(r.s, s_st, 0.009);
  EXPECT_NEAR(r.s, 36.97, 0.005);  // the tabulated 154.7 J/(mol K) in the system's calorie
}

TEST(Thermo, NonPositiveConditionsAreRefused) {
  struct Case {
    double t, p, m, z;
    const char* text;
  };
  const Case cases[] = {
      {0.0, 101325.0, 18.0, 1.0, "positive temperature, pressure and mass"},
      {-5.0, 101325.0, 18.0, 1.0, "positive temperature, pressure and mass"},
      {298.0, 0.0, 18.0, 1.0, "positive temperature, pressure and mass"},
      {298.0, 101325.0, 0.0, 1.0, "positive temperature, pressure and mass"},
      {298.0, 101325.0, 18.0, 0.0, "give a positive symmetry number"},
  };
  for (const Case& c : cases) {
    ThermoInput in;
    in.t = c.t;
    in.p_pa = c.p;
    in.mass = c.m;
    in.zrot = c.z;
    const std::string out = stop_listing([&] { thermo({1000.0}, 0.0, in); });
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

TEST(Thermo, PrintedBlock) {
  ThermoInput in;
  in.t = 298.15;
  in.p_pa = 101325.0;
  in.mass = 39.948;
  in.zrot = 1.0;
  in.nrigid = 3;
  const ThermoResult r = thermo({}, -1.5, in);
  std::ostringstream out;
  io::set_listing(&out);
  thermo_report(6, std::string(80, '-'), in, r, -1.5);
  io::set_listing(nullptr);
  const std::string d(80, '-');
  // V = RT/P = 0.024465 m^3; ln Z_tr = 16.114; U = E_rt = 1.5 RT = 0.89;
  // F = -(ln Z_tr + 1) RT = -10.14; S = 1000 (U - F)/T = 36.97.
  const std::string expect = d + "\n                Fonctions de partition (gaz parfait)\n" + d +
                             "\n Grandeurs macroscopiques :\n\n"
                             "  V =     0.024465 m3 , P =    101325.00 Pa  M = 39.948 g/mol\n\n"
                             " ln(Z_translation) :   16.114\n"
                             " ln(Z_vibration)   :    0.000\n"
                             " ln(Z_rotation)    :    0.000\n\n" +
                             d + "\n                Grandeurs thermodynamiques en kcal mol-1\n" + d +
                             "\n\n Energie totale              :      -1.50 kcal mol-1\n"
                             "\n Fonctions thermodynamiques a  298.15 K, en kcal mol-1\n\n"
                             " Energie de point zero (ZPE) :       0.00\n"
                             " Energie vibration a T K     :       0.00\n"
                             " Energie de rot - trans      :       0.89\n"
                             " Thermodynamics correction U :       0.89\n"
                             " Thermodynamics correction F :     -10.14\n"
                             " Energie interne a 0 K (EO)  :      -1.50\n"
                             " Energie interne a T K (U)   :      -0.61\n"
                             "\n Entropie en cal mol-1 K-1   :      36.97\n"
                             " Entropie SHO (Schitter)     :       0.00        0.00\n"
                             " Cv en cal mol-1             :       0.00\n";
  EXPECT_EQ(out.str(), expect);
}

}  // namespace
}  // namespace quendar::test

namespace quendar::test {
namespace {

// A stiff mode at a low temperature (3640 cm-1 at 1 K, x = 5237): the partition
// function's logarithm is -x/2 to within e^-x, finite where 2 sinh(x/2) overflows,
// and the free energy and entropy that follow are finite (they printed Infinity).
TEST(Thermo, StiffModeAtLowTemperatureStaysFinite) {
  const ThermoResult r = thermo({3640.0}, 0.0, gas(1.0));
  // x = h c nu / k T with the second radiation constant 1.438777 cm K; the
  // program's constants agree with it to 1e-5, the tolerance.
  const double x = 1.438777 * 3640.0 / 1.0;
  EXPECT_NEAR(r.ln_zvib, -0.5 * x, 1e-5 * x);
  EXPECT_TRUE(std::isfinite(r.f));
  EXPECT_TRUE(std::isfinite(r.s));
  // The classical limit is unchanged by the form (0.01 cm^-1 at 300 K).
  const ThermoResult soft = thermo({0.01}, 0.0, gas(300.0));
  const double xs = 1.438777 * 0.01 / 300.0;
  EXPECT_NEAR(soft.ln_zvib, -std::log(2.0 * std::sinh(0.5 * xs)), 1e-4);  // ln x, x known to 1e-5
}

// The line of the volume, pressure and molar mass holds every value the input
// allows: f6.3 below 100 g/mol as it stands, a wider field from 100 g/mol on (f6.3
// printed asterisks there); the pressure and the volume in an exponent field
// where f12.2 and f12.6 cannot hold them. Never asterisks.
TEST(Thermo, MassPressureAndVolumeFieldsHoldTheirValues) {
  const struct {
    double mass;
    const char* shown;
  } cases[] = {{18.015, " M = 18.015 g/mol"}, {99.999, " M = 99.999 g/mol"},
               {100.0, " M =    100.000 g/mol"}, {146.143, " M =    146.143 g/mol"},
               {12345.678, " M =  12345.678 g/mol"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mass);
    ThermoInput in = gas();
    in.mass = c.mass;
    std::ostringstream os;
    io::set_listing(&os);
    thermo_report(6, std::string(80, '-'), in, thermo({1000.0}, 0.0, in), 0.0);
    io::set_listing(nullptr);
    EXPECT_NE(os.str().find(c.shown), std::string::npos) << os.str();
    EXPECT_EQ(os.str().find("***"), std::string::npos) << os.str();
  }
  // A pressure of 2e7 atm and one of 1e-10 atm: the pressure, then the volume, leave
  // their f fields.
  const struct {
    double p_pa;
    const char* shown;
  } pressures[] = {{101325.0, "V =     0.0244"},  // RT/p, 0.02447 m3
                   {101325.0, " m3 , P =    101325.00 Pa "},
                   {2.0265e12, " m3 , P =  2.02650E+12 Pa "},
                   {1.01325e-5, "V =  2.446"},  // 2.447e8 m3
                   {1.01325e-5, "E+08 m3 , P =         0.00 Pa "}};
  for (const auto& c : pressures) {
    SCOPED_TRACE(c.p_pa);
    ThermoInput in = gas();
    in.p_pa = c.p_pa;
    const ThermoResult r = thermo({1000.0}, 0.0, in);
    std::ostringstream os;
    io::set_listing(&os);
    thermo_report(6, std::string(80, '-'), in, r, 0.0);
    io::set_listing(nullptr);
    EXPECT_NE(os.str().find(c.shown), std::string::npos) << os.str();
    EXPECT_EQ(os.str().find("***"), std::string::npos) << os.str();
  }
}

}  // namespace
}  // namespace quendar::test
