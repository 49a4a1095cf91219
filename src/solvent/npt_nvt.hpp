// End of the constant-pressure phase of an alchemical pseudo-particle run, once,
// halfway through the equilibration of the current window: the box is fixed at its
// running mean, the run goes on at constant volume with the two-moment thermostat,
// the higher pseudo-particle levels move again with fresh random momenta.
#pragma once

#include <cstdint>
#include <functional>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/energy_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// What the dynamics hands to the switch: the steps of the current window, the
// running mean box, and its own services.
struct NptNvtRun {
  int32_t niter_ref_alc = 0;                        // steps taken in the current window
  double dlxmoy = 0.0, dlymoy = 0.0, dlzmoy = 0.0;  // running mean box edges, Å
  // The run goes on with an integrator of the ensemble given, its thermostat and
  // barostat state initialised at p.t.
  std::function<void(WorkType ensemble)> switch_ensemble;
  // The pair lists rebuilt for the new box, then the energy of the new state at the
  // fast level, in dynamics mode.
  std::function<void()> lists;
  std::function<void()> energy;
  // Random momenta at p.t for the particles first..last, scaled to ndfc_p degrees
  // of freedom.
  std::function<void(int32_t first, int32_t last, Array<double>& pt)> vinit;
  // Net translation and rotation of the particles first..last removed.
  std::function<void(int32_t first, int32_t last, Array<double>& pt)> vdebut;
};

// Called at report steps while cnpt is true. Returns whether the switch happened
// (then cnpt is false, nde 0, and the lists and the energy follow the new box).
bool npt_nvt_part(const AlchemyOptions& aopt, const EnergyOptions& eopt, const CheckedSettings& chk,
                  const RunState& run, StructureState& st, EwaldState& ew, DynaOutput& dyn, const NptNvtRun& r,
                  bool& cnpt, int32_t& nde, Array<double>& xd, Array<double>& pt);

}  // namespace quendar
