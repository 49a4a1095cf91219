// Surface term of a periodic box: energy, gradient, virial and field of the box dipole.
#include "polarization/surface_terms.hpp"

#include <algorithm>

#include "base/blocks.hpp"
#include "state/constants.hpp"

namespace quendar {

double enesurf(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
               const double* x, const double* pm, double& virt, double* gr) {
  if (eopt.cdielec > 900.0 || !st.cbox) return 0.0;
  const double gs = constants::pi2 * constants::coulomb / ((2.0 * eopt.cdielec + 1.0) * st.vbox);
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = pm != nullptr ? std::min(nagroua, st.nato) : 0;
  // The box dipoles of the permanent and field charges and the dipoles' sum, over
  // fixed blocks of atoms in block order (the same sums at any thread count), then
  // in the same region the gradient: E = gs (|Mq|² + 2 P.Me + |P|²), so
  // d/dx_i = 2 gs (qq_i Mq + qe_i P).
  const int32_t nato = st.nato;
  double m[9];
  ordered_sums<9>(
      nato, m,
      [=](int64_t k, double* acc) {
        const int32_t i = static_cast<int32_t>(k) + 1;
        for (int32_t a = 0; a < 3; ++a) {
          acc[a] += qq[i] * x[3 * i - 3 + a];
          acc[3 + a] += qe[i] * x[3 * i - 3 + a];
          if (i <= npol) acc[6 + a] += pm[3 * i - 3 + a];
        }
      },
      [=](const double* t) {
#pragma omp for schedule(static)
        for (int32_t i = 1; i <= nato; ++i)
          for (int32_t a = 0; a < 3; ++a) gr[3 * i - 3 + a] += 2.0 * gs * (qq[i] * t[a] + qe[i] * t[6 + a]);
      },
      atoms_between_passes_per_thread());
  const double *mq = m, *me = m + 3, *pt = m + 6;
  auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const double ea = gs * dot(mq, mq), eb = gs * dot(pt, me), ec = gs * dot(pt, pt);
  // Strain derivative at fixed dipoles: M_q scales with the box, V by its cube:
  // E_a -> E_a (2 - 3), E_b -> E_b (1 - 3), E_c -> E_c (0 - 3).
  virt += -ea - 4.0 * eb - 3.0 * ec;
  return ea + 2.0 * eb + ec;
}

void musurf(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
            const double* x, const double* pm1, double* pm2) {
  if (!surface_field(eopt, st)) return;
  const double gd = -2.0 * constants::pi2 / ((2.0 * eopt.cdielec + 1.0) * st.vbox);
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = std::min(nagroua, st.nato);
  // The box dipole summed over fixed blocks of atoms, in block order: the same sum at
  // any thread count; its field added at the sites in the same region. It runs in
  // every sweep of the solver, between the sweep's regions: the team takes it from
  // sweep_surface_per_thread atoms a thread on, where one thread alone kept the others
  // waiting (the two loops over the atoms cost about twice a cheap loop's iteration).
  constexpr int64_t sweep_surface_per_thread = cheap_per_thread / 4;
  double m[3];
  auto add_field = [=](const double* mt) {
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= npol; ++k)
      for (int32_t a = 0; a < 3; ++a) pm2[3 * k - 3 + a] += gd * mt[a];
  };
  ordered_sums<3>(
      st.nato, m,
      [=](int64_t k, double* acc) {
        const int32_t i = static_cast<int32_t>(k) + 1;
        for (int32_t a = 0; a < 3; ++a) acc[a] += qe[i] * x[3 * i - 3 + a] + (i <= npol ? pm1[3 * i - 3 + a] : 0.0);
      },
      add_field, sweep_surface_per_thread);
}

}  // namespace quendar
