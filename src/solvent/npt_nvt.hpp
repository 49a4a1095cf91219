// End of the constant-pressure phase of an alchemical pseudo-particle run, once,
// halfway through the equilibration of the current window: the box is fixed at its
// running mean, the run goes on at constant volume with the two-moment thermostat,
// the higher pseudo-particle levels move again with fresh random momenta.
#pragma once

#include <cstdint>
#include <functional>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// What the dynamics hands to the switch: the steps of the current window, the
// running mean box, and its own services.
struct NptNvtRun {
  int32_t niter_ref_alc = 0;                        // steps taken in the current window
  double dlxmoy = 0.0, dlymoy = 0.0, dlzmoy = 0.0;  // running mean box edges, Å
  // Thermostat and barostat re-initialised for the ensemble work1 at p.t.
  std::function<void()> par_therm;
  // Random momenta at p.t for the particles first..last, scaled to ndfc_p degrees
  // of freedom.
  std::function<void(int32_t first, int32_t last, Array<double>& pt)> vinit;
  // Net translation and rotation of the particles first..last removed.
  std::function<void(int32_t first, int32_t last, Array<double>& pt)> vdebut;
};

// Called at report steps while cnpt is true. Returns whether the switch happened
// (then cnpt is false, nde 0, and gr, epot hold the energy of the new state).
bool npt_nvt_part(Partage& p, const NptNvtRun& r, bool& cnpt, int32_t& nde, Array<double>& xd,
                  Array<double>& pt, Array<double>& gr, double& epot);

}  // namespace quendar
