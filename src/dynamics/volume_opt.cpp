// Box volume feedback on the instantaneous pressure (atm).
#include "dynamics/volume_opt.hpp"

#include <cmath>

#include "dynamics/box_scaling.hpp"
#include "lists/box.hpp"

namespace quendar {

double vbox_increment(double press, double target) {
  const double sign = press < target ? -1.0 : 1.0;
  const double dev = std::abs(target - press);
  const double size = dev >= 100.0 ? 1e-06 : dev >= 10.0 ? 1e-07 : 1e-08;
  return sign * size;
}

void optimize_vbox(int32_t out, const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                   const CheckedSettings& chk, const DynaStatistics& ds, RunState& run, StructureState& st,
                   const ForceFieldState& ff, ListState& ls, EwaldState& ew, double& xcor, double& xcor_part) {
  const double delta = vbox_increment(ds.press, chk.copres * mopt.p);
  const double vold = st.vbox;
  st.dlx += delta;
  st.dly += delta;
  st.dlz += delta;
  st.vbox = st.dlx * st.dly * st.dlz;
  // Positions scaled with the box, so that the molecules keep their places in it.
  xcor = std::cbrt(st.vbox / vold);
  xcor_part = 1.0 + dyopt.niter * (xcor - 1.0);
  ew.vbox2 = 2.0 / st.vbox;
  rescale_ewald(out, eopt, run, st, ls, ew, ew.vbox_nhpdim_old / st.vbox);
  cell_grids(eopt, st, ff, ls);
}

}  // namespace quendar
