#include "solvent/npt_nvt.hpp"

#include <algorithm>
#include <cmath>

#include "dynamics/run_setup.hpp"
#include "ewald/defper.hpp"

namespace quendar {

bool npt_nvt_part(const AlchemyOptions& aopt, const EnergyOptions& eopt, const CheckedSettings& chk,
                  const RunState& run, StructureState& st, EwaldState& ew, DynaOutput& dyn, const NptNvtRun& r,
                  bool& cnpt, int32_t& nde, Array<double>& xd, Array<double>& pt) {
  const int64_t n_half = std::lround(0.5 * aopt.ndalch1);  // halves away from zero
  if (r.niter_ref_alc < n_half) return false;
  nde = 0;
  cnpt = false;
  st.cmod_partp = false;  // the higher levels move, their polarization is evaluated again
  // Their degrees of freedom and their mass join the run's, as in a run that moves them
  // from the start: the temperature, the thermostat and the momenta drawn below count
  // them.
  const bool two = st.natc == 2;
  const int32_t held = two ? 1 : 3 * st.natc - 6, moving = two ? st.ntot_partc - 5 : st.ntot_partc - 6;
  st.ndfc += moving - held;
  st.ndfc_init += moving - held;
  st.ndfc_p = st.ntot_partpc - 6;
  st.cmastot += st.cmastotp;
  st.dmastot = 1.0 / st.cmastot;
  st.dmastot_p = 1.0 / (st.cmastotp + 2.220446049250313e-16);
  if (r.switch_ensemble) r.switch_ensemble(WorkType::yos);
  st.dlx = r.dlxmoy;
  st.dly = r.dlymoy;
  st.dlz = r.dlzmoy;
  st.vbox = r.dlxmoy * r.dlymoy * r.dlzmoy;
  // The Ewald set-up follows the box.
  if (chk.modlong == LongRange::ewald) defper(run.stdout_mult_file, eopt, run, st, ew, false);
  if (r.lists) r.lists();
  if (r.energy) r.energy();
  xvinit(st, st, dyn, true, xd);
  if (st.ntot_part > st.natc && r.vinit) r.vinit(st.natc + 1, st.ntot_part, pt);
  for (int32_t l = 1; l <= std::min(eopt.npart_level, 5); ++l)
    if (st.npart_tot(l - 1) < st.npart_tot(l) && r.vdebut) r.vdebut(st.npart_tot(l - 1) + 1, st.npart_tot(l), pt);
  return true;
}

}  // namespace quendar
