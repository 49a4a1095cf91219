/*
 * Turns the energies, momenta and box of one dynamics step into its total energy, temperature and
 * pressure, then folds them into running means. The kinetic energies come first because the
 * integrator forms its ensemble terms from them; the pressure follows, and the total is closed
 * only after that. A sample count of zero clears the means before the new sample enters. Dipole
 * fluctuations are also summed over a shorter window, which yields a dielectric value and starts
 * again.
 */
#include "dynamics/bookkeeping.hpp"

#include <cmath>

#include "dynamics/barostat.hpp"
#include "dynamics/velocities.hpp"
#include "geometry/inertia.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// mean <- (mean n + value) w, square mean likewise with value^2.
void sample(double& mean, double& mean2, double value, double n, double w) {
  // w must be 1/(n + 1): a mean of 300 over n = 2 samples and a value of 306 give (600 + 306)/3 =
  // 302. With n = 0 the old mean drops out.
  mean = (mean * n + value) * w;
  mean2 = (mean2 * n + value * value) * w;
}

void box_lengths(const StructureState& st, int32_t naveg_short, DynamicsState& ds) {
  if (ds.nitbox == 0) {
    ds.dlxmoy = st.dlx, ds.dlymoy = st.dly, ds.dlzmoy = st.dlz;
  } else if (ds.nitbox < naveg_short) {
    const double n = ds.ndbox;
    ds.dlxmoy = (ds.dlxmoy * n + st.dlx) / (n + 1.0);
    ds.dlymoy = (ds.dlymoy * n + st.dly) / (n + 1.0);
    ds.dlzmoy = (ds.dlzmoy * n + st.dlz) / (n + 1.0);
    ds.ndbox = ds.ndbox + 1;
  } else {
    // The closing window counts as one sample and the present length as another, hence the weight
    // 2: a mean of 30.0 and a length of 30.4 give 30.2, and 30.5 next gives (60.4 + 30.5)/3 =
    // 30.3, once the caller has advanced nitbox.
    ds.nitbox = 0;
    ds.dlxmoy = (ds.dlxmoy + st.dlx) / 2.0;
    ds.dlymoy = (ds.dlymoy + st.dly) / 2.0;
    ds.dlzmoy = (ds.dlzmoy + st.dlz) / 2.0;
    ds.ndbox = 2;
  }
}

}  // namespace

void etotdyn(const BookkeepingView& v, Integrator& in, int32_t& nde, const Array<double>& x, const Array<double>& pt) {
  const StructureState& st = v.st;
  const EnergyState& en = v.en;
  const PolarizationState& pol = v.pol;
  const CheckedSettings& chk = v.chk;
  DynaOutput& dyn = v.dyn;
  GeometryState& geo = v.geo;
  DynamicsState& ds = v.ds;
  dyn.etots = ds.epot + en.efix;
  const bool periodic = st.cbox || st.cboxs;
  // A restart asked for (by a wall reflection) is served once.
  if (ds.cinit_nde) {
    nde = 0;
    ds.cinit_nde = false;
  }
  double kmu = 0.0;
  if (v.dopt.cmcp) tempc(st, ds.ndfa, ds.cpmu, pol.pmu.data(), pol.p1v.data(), kmu, ds.tcin_mu);
  ds.ecin_mu = kmu;
  tempc(st, st.ndfc, constants::kinetic, st.cmatom.data(), pt.data(), ds.ecin, ds.tcin);
  const double virial = en.pstres(1, 1);
  const double vol = st.vbox;
  const EnsembleEnergy e = in.conserved(ds.ecin, kmu);
  dyn.ecins = e.ecins;
  if (e.adds) dyn.etots += e.extra;
  if (periodic && e.pressure == EnsembleEnergy::Pressure::molecular)
    ds.press = molecular_pressure(v.eopt, v.copt, v.cs, v.top, st, chk, ds.ert, virial, x.data(), pt.data());
  // The virial enters with a minus sign because pstres(1,1) stores -W.
  if (periodic && e.pressure == EnsembleEnergy::Pressure::plain)
    ds.press = (2.0 * ds.ecin - virial) * chk.copres / (3.0 * vol);
  if (e.box_means) {
    box_lengths(st, v.sopt.naveg_short, ds);
    ds.nitbox += chk.npasdyn;
  }
  if (is_variable_box(in.plan().box)) box_lengths(st, v.sopt.naveg_short, ds);
  dyn.etots += dyn.ecins;

  if (nde == 0) {
    ds.tmoy = ds.tmoy2 = ds.emtot = ds.detot = ds.empot = ds.depot = 0.0;
    ds.em_nb = ds.de_nb = ds.etorm = ds.detorm = ds.emcou = ds.decou = 0.0;
    ds.emcou_rep = ds.emcou_3a = ds.emsol = ds.desol = ds.pvol = ds.pvol2 = 0.0;
    ds.vmoy = ds.vmoy2 = ds.dmoy = ds.dmoy2 = ds.dipolm = ds.dipolm2 = ds.dipolp2 = 0.0;
    ds.nde_eps = 0;
    ds.dipolm2_eps = ds.tmoy_eps = ds.vmoy_eps = 0.0;
    geo.pmoy_x = geo.pmoy_y = geo.pmoy_z = 0.0;
    // Taken when the total is complete and before the return for flo, so that a flow run has its
    // starting energy too.
    ds.etot_init = dyn.etots;
  }
  if (in.plan().has(WorkType::flo)) return;
  // Both weights are fixed before nde goes up, so the pressure and dipole samples further down
  // carry the same weight as the temperature.
  const double n = nde, w = 1.0 / (n + 1.0);
  double unused = 0.0;
  sample(ds.tmoy, ds.tmoy2, ds.tcin, n, w);
  sample(ds.emtot, ds.detot, dyn.etots, n, w);
  sample(ds.empot, ds.depot, ds.epot + en.elrc_vdw, n, w);
  sample(ds.em_nb, ds.de_nb, en.e_nb, n, w);
  sample(ds.etorm, ds.detorm, en.etor, n, w);
  sample(ds.emcou, ds.decou, en.ecoup, n, w);
  sample(ds.emcou_rep, unused, en.ecou_rep, n, w);
  sample(ds.emcou_3a, unused, v.nb.ecoup_3a, n, w);
  sample(ds.emsol, ds.desol, en.epol, n, w);
  if (periodic) {
    sample(ds.vmoy, ds.vmoy2, vol, n, w);
    sample(ds.dmoy, ds.dmoy2, st.ntot_part / vol, n, w);
  }
  nde = nde + 1;
  if (!periodic) ds.press = 0.0;
  sample(ds.pvol, ds.pvol2, ds.press, n, w);
  ds.etot_time = dyn.etots;

  if (st.cion) {
    system_dipole(st, st, geo, true, x, v.eopt.clim1 ? pol.p1c : pol.p1);
    ds.nde_eps = ds.nde_eps + 1;
    sample(ds.dipolm, ds.dipolm2, geo.vddyn, n, w);
    ds.dipolm2_eps += geo.vddyn * geo.vddyn;
    ds.tmoy_eps += ds.tcin;
    ds.vmoy_eps += vol;
    if (v.sopt.naveg_short > 0 && dyn.nitdyn % v.sopt.naveg_short == 0) {
      // The sums become means over k calls; the fluctuation is the mean square dipole less the
      // square of the mean vector: m2 = 10 with a mean of (1, 2, 2) leaves 10 - 9 = 1. dipolp2
      // then holds until the next window ends or the means are reset.
      const double k = ds.nde_eps;
      const double m2 = ds.dipolm2_eps / k;
      const double mx = geo.pmoy_x / k, my = geo.pmoy_y / k, mz = geo.pmoy_z / k;
      const double tm = ds.tmoy_eps / k, vm = ds.vmoy_eps / k;
      ds.dipolp2 = 1.0 + 4.0 * M_PI * constants::coulomb * (m2 - (mx * mx + my * my + mz * mz)) /
                             (0.005958798341453075 * vm * tm);
      ds.nde_eps = 0;
      ds.dipolm2_eps = ds.tmoy_eps = ds.vmoy_eps = 0.0;
      geo.pmoy_x = geo.pmoy_y = geo.pmoy_z = 0.0;
    }
  }
}

}  // namespace quendar
