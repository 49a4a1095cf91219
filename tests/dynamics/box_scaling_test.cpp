// Box changes of a run on a periodic salt lattice: the barostat's box step and its
// drift factors, the rescaled Ewald tables against a fresh set-up of the new box
// (the energy of the scaled lattice), the mesh rebuilt when its rounded size
// changes, and the image translations.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/box_scaling.hpp"
#include "ewald/ewald_system.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

struct BoxScaling : ::testing::Test {
  EwaldSystem s;
  ThermostatState th;
  std::ostringstream out;

  void SetUp() override {
    std::vector<double> xyz, q;
    rock_salt(2, 2.82, xyz, q);  // 64 ions in an 11.28 Å cube
    s.build(xyz, q, 4 * 2.82, 5.5, 0.5);
    // Unit shifts of the 27 images, as the box set-up writes them.
    for (int32_t k = 1; k <= 27; ++k) {
      const int32_t sh[3] = {(k - 1) / 9 - 1, ((k - 1) / 3) % 3 - 1, (k - 1) % 3 - 1};
      for (int32_t c = 0; c < 3; ++c) s.ls.ssymp(3 * k - 2 + c) = sh[c];
    }
    s.st.nimag = 27;
    io::set_listing(&out);
  }
  void TearDown() override { io::set_listing(nullptr); }

  // Coordinates scaled by f; the box and tables follow through rescale_ewald.
  void rescale(double f) {
    for (double& c : s.x) c *= f;
    s.l *= f;
    s.st.dlx = s.st.dly = s.st.dlz = s.l;
    s.st.vbox = s.l * s.l * s.l;
    s.en.vbox2 = 2.0 / s.st.vbox;
    rescale_ewald(6, s.eopt, s.run, s.st, s.ls, s.en, s.en.vbox_nhpdim_old / s.st.vbox);
  }
};

// The tables rescaled for a box grown or shrunk by 0.5 % give the energy of a fresh
// set-up of that box. The mesh keeps its size, so both use the same points; the plain
// sum chooses its vectors again for the new box, the same set in the same order as a
// fresh set-up: agreement to round-off (1e-10 relative) for both.
TEST_F(BoxScaling, RescaledTablesGiveTheEnergyOfAFreshSetUp) {
  for (const double f : {1.005, 0.995})
  for (bool pme : {false, true}) {
    SCOPED_TRACE(f);
    s = EwaldSystem{};
    SetUp();
    s.setup(1e-10, pme, 8, 0.35);
    const int32_t nk[3] = {s.en.nkx, s.en.nky, s.en.nkz};
    rescale(f);
    if (pme) {
      EXPECT_EQ(s.en.nkx, nk[0]);
      EXPECT_EQ(s.en.nkz, nk[2]);
    }
    for (int32_t k = 1; k <= 81; ++k) EXPECT_DOUBLE_EQ(s.ls.dsymp(k), s.ls.ssymp(k) * s.l);
    const double scaled = s.energy();
    const std::vector<double> vectors = s.en.dveck;
    s.relist();
    s.setup(1e-10, pme, 8, 0.35);
    const double fresh = s.energy();
    EXPECT_NEAR(scaled / fresh, 1.0, 1e-10) << scaled << " " << fresh;
    if (!pme) {
      EXPECT_EQ(s.en.dveck, vectors);
    }
  }
  EXPECT_EQ(out.str(), "");
}

// The barostat's box step over dt: V = exp(3 xv), every edge by exp(vv dt), drift
// factors exp(vv dt) and exp(a) sinh(a)/a (a = vv dt/2; the series to a^8 is exact
// to 1e-16 relative for |a| <= 0.01). With vv = 0 the factors are 1 and the box and
// tables stay, up to the rounding of V = exp(3 ln(V)/3) (1e-14 relative).
TEST_F(BoxScaling, BarostatBoxStepAndDriftFactors) {
  s.setup(1e-8, true, 8, 0.35);
  const double l0 = s.l;
  th.xv = std::log(s.st.vbox) / 3.0;
  const std::vector<double> gf0 = s.en.gf;
  struct Case {
    double vv, dt;
  };
  for (const Case c : {Case{0.0, 0.5}, Case{2e-5, 0.5}, Case{-4e-3, 2.0}, Case{1e-2, 2.0}}) {
    th.vv = c.vv;
    const double xv0 = th.xv, l_before = s.st.dlx;
    double xcor = 0.0, pxcor = 0.0;
    nhpdim(6, s.eopt, s.run, s.st, s.ls, s.en, th, c.dt, xcor, pxcor);
    const double a = c.vv * c.dt / 2.0;
    EXPECT_NEAR(xcor, std::exp(c.vv * c.dt), 1e-15) << c.vv;
    EXPECT_NEAR(pxcor, a == 0.0 ? 1.0 : std::exp(a) * std::sinh(a) / a, 1e-15) << c.vv;
    EXPECT_DOUBLE_EQ(th.xv, xv0 + c.vv * c.dt);
    EXPECT_NEAR(s.st.vbox, std::exp(3.0 * th.xv), 1e-12 * s.st.vbox);
    EXPECT_NEAR(s.st.dlx / l_before, std::exp(c.vv * c.dt), 1e-14);
    EXPECT_DOUBLE_EQ(s.st.dly, s.st.dlx);
    EXPECT_DOUBLE_EQ(s.en.vbox2, 2.0 / s.st.vbox);
    if (c.vv == 0.0) {
      EXPECT_NEAR(s.st.dlx, l0, 1e-14 * l0);
      EXPECT_EQ(xcor, 1.0);
      EXPECT_EQ(pxcor, 1.0);
      for (size_t p = 0; p < gf0.size(); ++p) EXPECT_NEAR(s.en.gf[p], gf0[p], 1e-13 * std::abs(gf0[p])) << p;
    }
  }
}

// A box growing past L/rpme = 20.5 changes the mesh from 20 to 22 points per edge
// (21 is odd and raised), prints the line once and resets the reference volume;
// the next small change keeps the mesh and prints nothing.
TEST_F(BoxScaling, MeshRebuiltWhenItsRoundedSizeChanges) {
  const double rpme = s.l / 20.4;
  s.setup(1e-8, true, 8, rpme);
  ASSERT_EQ(s.en.nkx, 20);
  rescale(20.6 / 20.4);
  EXPECT_EQ(s.en.nkx, 22);
  EXPECT_EQ(s.en.nky, 22);
  EXPECT_EQ(s.en.nkz, 22);
  EXPECT_EQ(out.str(), " Rescaling the SPME grid, new grid size : 22 x 22 x 22\n");
  EXPECT_DOUBLE_EQ(s.en.vbox_nhpdim_old, s.st.vbox);
  // The rebuilt tables give the energy of a fresh set-up of that box.
  const double after = s.energy();
  s.relist();
  s.setup(1e-8, true, 8, rpme);
  EXPECT_NEAR(after / s.energy(), 1.0, 1e-12);
  rescale(1.001);
  EXPECT_EQ(s.en.nkx, 22);
  EXPECT_EQ(out.str(), " Rescaling the SPME grid, new grid size : 22 x 22 x 22\n");
}

// The image translations follow the box in all 81 single-precision entries whatever
// the image count; without a periodic box the tables stay but the translations move.
TEST_F(BoxScaling, ImageTranslations) {
  s.setup(1e-8, false);
  s.st.nimag = 1;
  s.st.dlx = 10.0, s.st.dly = 11.0, s.st.dlz = 12.0;
  for (int32_t k = 1; k <= 81; ++k) s.ls.dsymp_sp(k) = 99.0f;
  rescale_dsymp(s.st, s.ls);
  EXPECT_EQ(s.ls.dsymp(1), -10.0);
  EXPECT_EQ(s.ls.dsymp(2), -11.0);
  EXPECT_EQ(s.ls.dsymp(3), -12.0);
  for (int32_t k = 1; k <= 81; ++k) EXPECT_EQ(s.ls.dsymp_sp(k), static_cast<float>(s.ls.dsymp(k))) << k;

  s.st.nimag = 27;
  s.st.cbox = false;
  const std::vector<double> m0 = s.en.dveck, g0 = s.en.gfexp;
  s.st.dlx = s.st.dly = s.st.dlz = 20.0;
  rescale_ewald(6, s.eopt, s.run, s.st, s.ls, s.en, 1.0);
  EXPECT_EQ(s.ls.dsymp(79), 20.0);
  EXPECT_EQ(s.en.dveck, m0);
  EXPECT_EQ(s.en.gfexp, g0);
}

}  // namespace
}  // namespace quendar::test
