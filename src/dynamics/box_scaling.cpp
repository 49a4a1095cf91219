// Box changes of a run and the tables that follow the box lengths.
#include "dynamics/box_scaling.hpp"

#include <cmath>

#include "base/blocks.hpp"
#include "ewald/defper.hpp"
#include "io/format.hpp"

namespace quendar {

void rescale_dsymp(const StructureState& st, ListState& ls) {
  for (int32_t k = 1; k <= st.nimag; ++k) {
    ls.dsymp(3 * k - 2) = ls.ssymp(3 * k - 2) * st.dlx;
    ls.dsymp(3 * k - 1) = ls.ssymp(3 * k - 1) * st.dly;
    ls.dsymp(3 * k) = ls.ssymp(3 * k) * st.dlz;
  }
  for (int32_t k = 1; k <= 81; ++k) ls.dsymp_sp(k) = static_cast<float>(ls.dsymp(k));
}

void newsym(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew, double v_correction) {
  if (!box.cbox || box.cboxs) return;
  // The plain sum keeps the vectors whose weight reaches the precision in the box as it
  // is now, as a set-up of that box chooses them: vectors scaled from the old box would
  // keep some that the new box drops and miss some it takes up.
  if (!eopt.cpme) {
    reciprocal_vectors(eopt, box, ew);
    return;
  }
  influence_tables(box, ew, v_correction);
}

void rescale_ewald(int32_t out, const EnergyOptions& eopt, RunState& run, StructureState& st, ListState& ls,
                   EwaldState& ew, double v_correction) {
  rescale_dsymp(st, ls);
  // An isolated solvent grid has no Ewald tables to follow the box.
  if (!st.cbox || st.cboxs) return;
  if (!eopt.cpme) {
    newsym(eopt, st, ew, v_correction);
    return;
  }
  const int32_t nkx = mesh_points(st.dlx, eopt.rpme), nky = mesh_points(st.dly, eopt.rpme),
                nkz = mesh_points(st.dlz, eopt.rpme);
  if (nkx == ew.nkx && nky == ew.nky && nkz == ew.nkz) {
    newsym(eopt, st, ew, v_correction);
    return;
  }
  run.cfirst_fftw_pme = true;
  defper(out, eopt, run, st, ew, false);
  io::put(out, "(' Rescaling the SPME grid, new grid size : ',i0,2(' x ',i0))", ew.nkx, ew.nky, ew.nkz);
}

void nhpdim(int32_t out, const EnergyOptions& eopt, RunState& run, StructureState& st, ListState& ls,
            EwaldState& ew, ThermostatState& th, double dt, double& xcor, double& pxcor) {
  const double a = th.vv * dt / 2.0;
  const double e = std::exp(a);
  xcor = e * e;
  const double a2 = a * a;
  pxcor = e * (1.0 + a2 * (0.16666666666666666 +
                           a2 * (0.008333333333333333 + a2 * (0.0001984126984126984 + a2 * 2.7557319223985893e-06))));
  const double vold = st.vbox;
  th.xv += th.vv * dt;
  const double v = std::exp(3.0 * th.xv);
  st.vbox = v;
  ew.vbox2 = 2.0 / v;
  const double s = std::cbrt(v / vold);
  st.dlx *= s;
  st.dly *= s;
  st.dlz *= s;
  rescale_ewald(out, eopt, run, st, ls, ew, ew.vbox_nhpdim_old / v);
}

}  // namespace quendar
