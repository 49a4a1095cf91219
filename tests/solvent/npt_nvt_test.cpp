// The switch from constant pressure to constant volume: its trigger halfway through
// the window's equilibration, the new ensemble, box and energy.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dynamics/integrator.hpp"
#include "energy/molecules.hpp"
#include "lists/list_driver.hpp"
#include "solvent/npt_nvt.hpp"

using namespace quendar;

TEST(NptNvt, SwitchesOnceHalfwayThroughTheWindow) {
  test::set_threads(1);
  Partage& p = test::test_record();
  test::load(p, test::replicate(test::water(), 3));
  const double e0 = test::energy(p);
  p.cmod_partp = true;
  p.cwork1 = "NHP";
  p.work1 = WorkType::NHP;
  p.ndalch1 = 5;  // odd: the switch comes at lround(2.5) = 3 steps
  int calls = 0, drawn = 0;
  NptNvtRun r;
  r.dlxmoy = 31.0;
  r.dlymoy = 32.0;
  r.dlzmoy = 33.0;
  // The run goes on with the two-moment thermostat; the run's own codes stay.
  r.switch_ensemble = [&](WorkType ensemble) {
    ++calls;
    EXPECT_EQ(ensemble, WorkType::yos);
  };
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  double epot = 0.0;
  r.lists = [&] { rordre(p, true, p.g_x); };
  r.energy = [&] { in.energy(p.g_x, epot, StepLevels::fast); };
  r.vinit = [&](int32_t, int32_t, Array<double>&) { ++drawn; };
  r.vdebut = [&](int32_t, int32_t, Array<double>&) { ++drawn; };
  bool cnpt = true;
  int32_t nde = 17;
  r.niter_ref_alc = 2;
  EXPECT_FALSE(npt_nvt_part(t.aopt, t.eopt, t.chk, t.run, t.st, t.en, t.dyn, r, cnpt, nde, p.g_x, p.g_pt));
  EXPECT_TRUE(cnpt);
  EXPECT_EQ(nde, 17);
  EXPECT_TRUE(p.cmod_partp);
  EXPECT_EQ(calls, 0);
  r.niter_ref_alc = 3;
  EXPECT_TRUE(npt_nvt_part(t.aopt, t.eopt, t.chk, t.run, t.st, t.en, t.dyn, r, cnpt, nde, p.g_x, p.g_pt));
  EXPECT_FALSE(cnpt);
  EXPECT_EQ(nde, 0);
  EXPECT_FALSE(p.cmod_partp);
  EXPECT_EQ(p.cwork1, "NHP");
  EXPECT_EQ(p.work1, WorkType::NHP);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p.dlx, 31.0);
  EXPECT_EQ(p.dly, 32.0);
  EXPECT_EQ(p.dlz, 33.0);
  EXPECT_EQ(p.vbox, 31.0 * 32.0 * 33.0);
  // No particle beyond the base level: no momenta drawn, no level corrected; the energy
  // is that of the (unchanged) isolated molecules.
  EXPECT_EQ(drawn, 0);
  EXPECT_NEAR(epot, e0, 1e-10 * std::max(1.0, std::fabs(e0)));
}
