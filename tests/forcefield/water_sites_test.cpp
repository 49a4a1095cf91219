#include <cmath>
#include <sstream>

#include "base/errors.hpp"
#include "ff_fixture.hpp"
#include "forcefield/site_lists.hpp"
#include "forcefield/water_models.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace fft {
namespace {

using quendar::constants::pir;
using quendar::deft3p;
using quendar::water_pair_damping;
using quendar::parwat;
using quendar::ralpha;

class WaterModels : public FFTest {
 protected:
  void SetUp() override {
    FFTest::SetUp();
    s.water(-0.9, 0.45);
    s.add({10, "OT", 8, -0.1, 0.2});  // a water oxygen outside any water group
    s.methanol();
    s.install(st);
  }
  Structure s;
};

// TIP3P (Jorgensen 1983) and SPC/Fw (Wu 2006) charges and geometries as published;
// the SPC/E charges are the model table's rounded ones (published -0.8476/0.4238) and
// the polarizable models are the program's own.
TEST_F(WaterModels, ChargesAndPolarizabilities) {
  struct Case {
    std::string key;
    bool cpme;
    double qo, qh, qeo, qeh, ao, ah;
  };
  const std::vector<Case> cases = {
      {"tip3p", false, -0.834, 0.417, 0.0, 0.0, 0.0, 0.0},
      {"tip3p", true, -0.834, 0.417, -0.834, 0.417, 0.0, 0.0},
      {"spc/e", false, -0.847, 0.4235, 0.0, 0.0, 0.0, 0.0},
      {"spcfw", false, -0.82, 0.41, -0.82, 0.41, 0.0, 0.0},
      {"mpol1", false, -0.73, 0.365, -0.73, 0.365, 0.465, 0.135},
      {"tippp", true, -0.658, 0.329, -0.658, 0.329, 0.85, 0.41},
  };
  for (const Case& c : cases) {
    s.install(st);
    st.cmodlh = c.key;
    st.cpme = c.cpme;
    deft3p(t.eopt, t.st, t.st, t.ff);
    EXPECT_TRUE(st.cffm_water) << c.key;
    for (const int o : {1, 4}) {
      EXPECT_DOUBLE_EQ(st.qq(o), c.qo) << c.key;
      EXPECT_DOUBLE_EQ(st.qe(o), c.qeo) << c.key;
      EXPECT_DOUBLE_EQ(st.agroup(o), c.ao) << c.key;
    }
    EXPECT_DOUBLE_EQ(st.qq(2), c.qh);
    EXPECT_DOUBLE_EQ(st.qe(3), c.qeh);
    EXPECT_DOUBLE_EQ(st.agroup(3), c.ah);
    EXPECT_NEAR(st.qq(1) + st.qq(2) + st.qq(3), 0.0, 1e-15) << c.key;
    EXPECT_DOUBLE_EQ(st.qq(5), 0.1);  // not a water atom
    EXPECT_EQ(st.npere(1), 1);        // flags stay as read
  }
}

TEST_F(WaterModels, OtherKeywordsLeaveTheFileValues) {
  for (const std::string key : {"mpol3", "hovik"}) {
    s.install(st);
    st.cmodlh = key;
    deft3p(t.eopt, t.st, t.st, t.ff);
    EXPECT_FALSE(st.cffm_water);
    EXPECT_DOUBLE_EQ(st.qq(1), -0.9);
    EXPECT_DOUBLE_EQ(st.agroup(1), 1.2);
  }
}

// Waters without a known model would get no charges and a zero reference geometry:
// the stop names a water atom and the word its line gave, with the file and the line
// when the option reader recorded them (a word of another length than five leaves
// the model blank).
TEST_F(WaterModels, BlankOrUnknownKeywordIsRefusedForWaters) {
  for (const std::string key : {"TIP3P", "     ", "tip3 ", "tipp"}) {
    s.install(st);
    st.cmodlh = key.size() == 5 ? key : "     ";
    st.cmodlh_read = key == "tipp" ? "'tipp' in donnee, line 28" : "";
    std::ostringstream out;
    quendar::io::set_listing(&out);
    try {
      deft3p(t.eopt, t.st, t.st, t.ff);
      ADD_FAILURE() << "accepted " << key;
    } catch (const quendar::run_stopped& e) {
      EXPECT_EQ(e.status, 1);
    }
    quendar::io::set_listing(nullptr);
    const std::string read = key == "tipp" ? "'tipp' in donnee, line 28" : "'" + key + "'";
    EXPECT_NE(out.str().find(") but the water model " + read + " is none of mpol1, mpol3, spc/e, spcfw, hovik, tip3p "
                                                                  "or tippp; give one of them on the line All atom "
                                                                  "water model of the energy section, must stop"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find(" Error deft3p : the structure has waters (atom "), std::string::npos) << out.str();
  }
}

TEST_F(WaterModels, WaterPairDampingOfThePolarizableModels) {
  st.cmodlh = "mpol1";
  water_pair_damping(t.eopt, t.grp, t.ff);
  EXPECT_EQ(st.adamp(200 * 10 + 21), 10.0);
  EXPECT_EQ(st.adamp(200 * 21 + 21), 10.0);
  st.adamp.fill(2.0);
  st.nwf = 0;  // no water group
  water_pair_damping(t.eopt, t.grp, t.ff);
  EXPECT_EQ(st.adamp(200 * 10 + 10), 2.0);
  st.nwf = 1;
  st.cmodlh = "tip3p";
  water_pair_damping(t.eopt, t.grp, t.ff);
  EXPECT_EQ(st.adamp(200 * 10 + 10), 2.0);
}

TEST_F(WaterModels, Geometries) {
  struct Case {
    std::string key;
    double r, theta;
  };
  const std::vector<Case> cases = {
      {"tip3p", 0.9572, 104.52 * pir}, {"spcfw", 1.012, 113.24 * pir}, {"spc/e", 1.0, 109.47 * pir},
      {"mpol1", 1.0, 109.5 * pir},     {"mpol3", 1.0, 109.5 * pir},    {"tippp", 0.9572, 104.52 * pir},
  };
  for (const Case& c : cases) {
    st.cmodlh = c.key;
    double r = 0, t = 0;
    parwat(st, st, r, t);
    EXPECT_DOUBLE_EQ(r, c.r) << c.key;
    EXPECT_DOUBLE_EQ(t, c.theta) << c.key;
  }
}

TEST_F(WaterModels, IntramolecularConstants) {
  st.st2 = 111, st.sb1 = 222, st.sb = 333;
  st.cmodlh = "tip3p";
  double r = 0, t = 0;
  parwat(st, st, r, t);
  EXPECT_EQ(st.st2, 111.0);
  EXPECT_EQ(st.sb1, 500.0);
  EXPECT_EQ(st.sb, 1000.0);
  st.cmodlh = "spcfw";
  parwat(st, st, r, t);
  EXPECT_EQ(st.st2, 529.581);
  EXPECT_EQ(st.sb1, 37.95);
  EXPECT_EQ(st.sb, 0.0);
  // hovik: the LIAH.FFM geometry as it stands; unknown: nothing assigned.
  st.cmodlh = "hovik";
  st.rte = 0.9572;
  st.thetae = 1.8242;
  parwat(st, st, r, t);
  EXPECT_EQ(r, 0.9572);
  EXPECT_EQ(t, 1.8242);
  st.cmodlh = "xxxxx";
  r = -1, t = -2;
  parwat(st, st, r, t);
  EXPECT_EQ(r, -1.0);
  EXPECT_EQ(t, -2.0);
}

class SiteLists : public FFTest {};

TEST_F(SiteLists, ListsCountsAndSwitches) {
  Structure s;
  s.add({1, "CT", 6, 0.2, 1.0});  // charged and polarizable
  s.add({2, "HA", 1, 0.0, 0.5});  // polarizable only
  s.add({3, "OH", 8, -0.2, 0.0}); // charged only
  s.add({2, "HA", 1, 0.0, 0.0});  // neither
  s.extra = 2;
  s.install(st);
  // Field charges that differ from the Coulomb charge by 0.2 and by the threshold
  // itself, the single-precision 1e-4.
  st.qe(1) = 0.0;
  st.qe(4) = static_cast<double>(1.0e-4f);
  st.npere(1) = 1;
  st.cbox = true;
  ralpha(t.dopt, t.ff, t.st, t.ff, t.ls);
  ralpha(t.dopt, t.ff, t.st, t.ff, t.ls);  // a second call gives the same lists
  const auto& p = st;
  EXPECT_EQ(p.nnate, 2);
  EXPECT_EQ(p.natet(1), 1);
  EXPECT_EQ(p.natet(2), 3);
  EXPECT_EQ(p.nagroua, 2);
  EXPECT_EQ(p.nagrouc, 4);
  EXPECT_EQ(p.nagroup, 4);
  EXPECT_EQ(p.natpol(2), 2);
  EXPECT_EQ(p.natpol(3), 5);
  EXPECT_EQ(p.natpol_inv(6), 4);
  EXPECT_EQ(p.natpol_inv(3), 0);
  EXPECT_EQ(p.nagn, 2);
  EXPECT_EQ(p.natn(1), 3);
  EXPECT_EQ(p.natn(2), 4);
  EXPECT_EQ(p.nmpol(2), 1);
  EXPECT_EQ(p.nepol(2), 0);
  EXPECT_EQ(p.narec, 1);
  EXPECT_EQ(p.marec(1), 1);
  EXPECT_EQ(p.natvdw(7), 7);
  EXPECT_EQ(p.npere(0), 0);
  EXPECT_FALSE(p.cnopol);  // atoms carry charges, pseudo-particles present
  EXPECT_FALSE(p.cno_charge);
  EXPECT_EQ(p.dom_nagrouc, 4);
}

TEST_F(SiteLists, PolarizationSwitch) {
  struct Case {
    double q, alpha;
    int extra;
    bool cdpd, cnopol;
  };
  const std::vector<Case> cases = {
      {0.3, 0.0, 0, false, true},   // charges, nothing polarizable
      {0.0, 1.0, 0, false, true},   // polarizable, nothing charged
      {0.3, 1.0, 0, false, false},
      {0.3, 1.0, 0, true, true},    // dpd header
      {0.0, 1.0, 1, false, true},   // pseudo-particles: decided by the Coulomb charges
      {0.3, 0.0, 1, false, false},
  };
  for (const Case& c : cases) {
    Structure s;
    s.add({1, "CT", 6, c.q, c.alpha});
    s.add({2, "HA", 1, -c.q, c.alpha});
    s.extra = c.extra;
    s.install(st);
    st.cdpd = c.cdpd;
    st.cpmem = true;
    ralpha(t.dopt, t.ff, t.st, t.ff, t.ls);
    EXPECT_EQ(st.cnopol, c.cnopol) << c.q << " " << c.alpha;
    EXPECT_EQ(st.cpmem, !c.cnopol);
    EXPECT_EQ(st.cno_charge, c.q == 0.0);
  }
  // No atom at all: the switch follows whether a solvent set was read.
  Structure s;
  s.extra = 3;
  s.install(st);
  st.cmloc = true;
  ralpha(t.dopt, t.ff, t.st, t.ff, t.ls);
  EXPECT_TRUE(st.cnopol);
  EXPECT_TRUE(st.cno_charge);
}

}  // namespace
}  // namespace fft
