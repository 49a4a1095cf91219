/*
 * Sums the kinetic energy once, then carries the thermostat half-step through on scalars: the
 * variables s1, s2, their rates and one velocity scale lambda. The momenta stay untouched until
 * the final loop multiplies them by lambda, so a stop inside a sub-step leaves them as they came
 * in.
 */
#include "dynamics/gaussian_moment.hpp"

#include <cmath>

#include "base/blocks.hpp"
#include "base/errors.hpp"

namespace quendar {

void yoshida2(const DynamicsOptions& dyopt, const StructureState& st, RunState& run, ThermostatState& th,
              ThermostatWork& cache, double coef, double* pt, const double* dmatom) {
  // The reciprocals are taken only while cfirst_yos is set; a later change of qcoup1 or qcoup2 has
  // no effect until the flag is raised again.
  if (run.cfirst_yos) {
    run.cfirst_yos = false;
    cache.dcoup1 = 1.0 / th.qcoup1;
    cache.dcoup2 = 1.0 / th.qcoup2;
  }
  const int64_t n = st.ntot_part;
  auto particle = [&](int64_t k) {
    return st.natvdw.allocated() ? st.natvdw(static_cast<int32_t>(k + 1)) : static_cast<int32_t>(k + 1);
  };
  const double ek = 0.5 * ordered_sum(n, [&](int64_t k) {
    const int32_t i = particle(k);
    const double* p = pt + 3 * (i - 1);
    return (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * dmatom[i - 1];
  }) / coef;

  const double kt = th.ert, d1 = cache.dcoup1, d2 = cache.dcoup2;
  double g1 = 2.0 * ek - th.ednt, g2 = th.cn43 * ek * ek - th.ep;
  double lambda = 1.0;
  double s1 = th.s1, s2 = th.s2, v1 = th.ps1, v2 = th.ps2;
  // Any nyos other than 5 runs the three-weight scheme.
  const int32_t ny = dyopt.nyos == 5 ? 5 : 3;
  // Exact solution of dmu/dt = -2 cn13 ps2 K mu^3 over w dt4: mu / sqrt(1 + 4 cn13 K
  // mu^2 ps2 w dt4). A non-positive radicand means the scale would run through zero
  // or infinity within the sub-step: the thermostat has lost control of the run.
  auto solve = [&](double mu, double w) {
    const double rad = 1.0 + 4.0 * th.cn13 * ek * mu * mu * v2 * w * th.dt4;
    // Written as a negation so that a NaN radicand stops the run too.
    if (!(rad > 0.0))
      fatal("(//,' Error : two-moment thermostat, the K**2 coupling has no real solution',"
            "' (1 + 4 K ps2 dt/(N+2) = ',es12.4,'), must stop',//)",
            rad);
    return mu / std::sqrt(rad);
  };
  for (int32_t rep = 1; rep <= dyopt.mnos; ++rep) {
    for (int32_t j = 1; j <= ny; ++j) {
      const double w = th.cyosh(j);
      v1 += w * th.dt4 * g1 * d1;
      v2 += w * th.dt4 * g2 * d2;
      // Applied four times per sub-step, two on each side of the s2 update, which therefore reads
      // the scale at the midpoint.
      const double e = std::exp(-(v1 + kt * v2) * w * th.dt8);
      const double mu1 = lambda * e;
      s1 += v1 * w * th.dt2;
      const double mu2 = solve(mu1, w) * e;
      s2 += v2 * (kt + th.cn23 * ek * mu2 * mu2) * w * th.dt2;
      const double mu3 = mu2 * e;
      lambda = solve(mu3, w) * e;
      // K follows the square of the scale, so no new sum is needed: ek = 100 with lambda = 0.9
      // gives 81.
      const double k1 = ek * lambda * lambda;
      g1 = 2.0 * k1 - th.ednt;
      g2 = th.cn43 * k1 * k1 - th.ep;
      v1 += w * th.dt4 * g1 * d1;
      v2 += w * th.dt4 * g2 * d2;
    }
  }
  if (dyopt.mnos >= 1 && ny >= 1) {
    th.s1 = s1, th.s2 = s2, th.ps1 = v1, th.ps2 = v2;
  }
  const int32_t nt = team_for(3 * n, between_passes_per_thread());
#pragma omp parallel for schedule(static) num_threads(nt)
  // The threads share no momentum only if natvdw lists each particle once.
  for (int64_t k = 0; k < n; ++k) {
    double* p = pt + 3 * (particle(k) - 1);
    p[0] *= lambda, p[1] *= lambda, p[2] *= lambda;
  }
}

}  // namespace quendar
