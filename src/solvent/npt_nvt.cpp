#include "solvent/npt_nvt.hpp"

#include <algorithm>
#include <cmath>

#include "dynamics/run_setup.hpp"
#include "energy/eneri.hpp"
#include "ewald/defper.hpp"
#include "lists/list_driver.hpp"

namespace quendar {

bool npt_nvt_part(Partage& p, const NptNvtRun& r, bool& cnpt, int32_t& nde, Array<double>& xd,
                  Array<double>& pt, Array<double>& gr, double& epot) {
  Themes t(p);
  const int64_t n_half = std::lround(0.5 * p.ndalch1);  // halves away from zero
  if (r.niter_ref_alc < n_half) return false;
  nde = 0;
  cnpt = false;
  p.cmod_partp = false;  // the higher levels move, their polarization is evaluated again
  p.cwork1 = "yos";
  p.work1 = WorkType::yos;
  if (r.par_therm) r.par_therm();
  p.dlx = r.dlxmoy;
  p.dly = r.dlymoy;
  p.dlz = r.dlzmoy;
  p.vbox = r.dlxmoy * r.dlymoy * r.dlzmoy;
  // The Ewald set-up follows the box (a solvent run under Ewald is refused at set-up).
  if (p.modlong == LongRange::ewald) defper(p.stdout_mult_file, t.eopt, t.run, t.st, t.en, false);
  rordre(p, true, xd);
  eneri(p, xd, epot, gr);
  xvinit(t.st, t.st, t.dyn, true, xd);
  if (p.ntot_part > p.natc && r.vinit) r.vinit(p.natc + 1, p.ntot_part, pt);
  for (int32_t l = 1; l <= std::min(p.npart_level, 5); ++l)
    if (p.npart_tot(l - 1) < p.npart_tot(l) && r.vdebut) r.vdebut(p.npart_tot(l - 1) + 1, p.npart_tot(l), pt);
  return true;
}

}  // namespace quendar
