// Box changes of a run and the tables that follow the box lengths.
#include "dynamics/box_scaling.hpp"

#include <cmath>

#include "dynamics/blocks.hpp"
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

void newsym(const EnergyOptions& eopt, const StructureBox& box, EwaldState& ew, double dlxold, double dlyold,
            double dlzold, double v_correction) {
  if (!box.cbox || box.cboxs) return;
  const double pi2per = ew.pi2per;
  if (!eopt.cpme) {
    const double b[3] = {dlxold / box.dlx, dlyold / box.dly, dlzold / box.dlz};
    double* m = ew.dveck.data();
    double* gfexp = ew.gfexp.data();
    const int32_t nt = team_for(8 * static_cast<int64_t>(ew.nveck));
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t k = 0; k < ew.nveck; ++k) {
      double* mk = m + 3 * static_cast<int64_t>(k);
      for (int c = 0; c < 3; ++c) mk[c] *= b[c];
      const double m2 = mk[0] * mk[0] + mk[1] * mk[1] + mk[2] * mk[2];
      gfexp[k] = std::exp(-pi2per * m2) / m2;
    }
    return;
  }
  influence_tables(box, ew, v_correction);
}

void rescale_ewald(int32_t out, const EnergyOptions& eopt, RunState& run, StructureState& st, ListState& ls,
                   EwaldState& ew, double dlxold, double dlyold, double dlzold, double v_correction) {
  rescale_dsymp(st, ls);
  // An isolated solvent grid has no Ewald tables to follow the box.
  if (!st.cbox || st.cboxs) return;
  if (!eopt.cpme) {
    newsym(eopt, st, ew, dlxold, dlyold, dlzold, v_correction);
    return;
  }
  const int32_t nkx = mesh_points(st.dlx, eopt.rpme), nky = mesh_points(st.dly, eopt.rpme),
                nkz = mesh_points(st.dlz, eopt.rpme);
  if (nkx == ew.nkx && nky == ew.nky && nkz == ew.nkz) {
    newsym(eopt, st, ew, dlxold, dlyold, dlzold, v_correction);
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
  const double lx = st.dlx, ly = st.dly, lz = st.dlz, vold = st.vbox;
  th.xv += th.vv * dt;
  const double v = std::exp(3.0 * th.xv);
  st.vbox = v;
  ew.vbox2 = 2.0 / v;
  const double s = std::cbrt(v / vold);
  st.dlx *= s;
  st.dly *= s;
  st.dlz *= s;
  rescale_ewald(out, eopt, run, st, ls, ew, lx, ly, lz, ew.vbox_nhpdim_old / v);
}

}  // namespace quendar
