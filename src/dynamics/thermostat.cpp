/*
 * Derives the constants of the thermostats from temperature and time step, and advances a
 * Nosé-Hoover chain by a half-step. par_therm has to run first, since chain_steps reads its ert,
 * link masses and cyosh weights. nhct and nhct_factor both sum the kinetic energy in
 * kicked_factor, which hands it to chain_steps and gets back one momentum scale factor. nhct
 * multiplies the momenta by it; nhct_factor leaves that to its caller.
 */
#include "dynamics/thermostat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Each set sums to 1, so the substeps together cover the full interval: 2 * 1.3512 - 1.7024 = 1
// and 4 * 0.41449 - 0.65796 = 1. The middle weight is negative, so that substep runs backwards.
constexpr double yoshida3[3] = {1.3512071919596578, -1.7024143839193155, 1.3512071919596578};
constexpr double yoshida5[5] = {0.4144907717943757, 0.4144907717943757, -0.6579630871775028,
                                0.4144907717943757, 0.4144907717943757};

}  // namespace

void par_therm(const ParThermView& v, bool cflag, double temp) {
  const EnergyOptions& eopt = v.eopt;
  DynamicsOptions& dyopt = v.dyopt;
  StructureState& st = v.st;
  RunState& run = v.run;
  ThermostatState& th = v.th;
  const double kt = constants::boltzmann * temp;
  th.ert = kt;
  v.chk.drt = 1.0 / kt;
  run.cfirst_yos = true;
  const double tau = dyopt.cggmt * dyopt.diter * dyopt.dt;
  const int32_t m = dyopt.nhoover;

  // With cflag set, the chain variables, link masses and Langevin coefficients are kept as they
  // stand; only the constants outside this block are recomputed.
  if (!cflag) {
    th.s1 = th.s2 = th.ps1 = th.ps2 = th.sigxv = 0.0;
    // Link masses: the first link carries N_f times the others.
    const double w = kt * tau * tau / (run.pi2 * run.pi2);
    th.qt(1) = st.ndfc * w;
    for (int32_t j = 2; j <= m; ++j) th.qt(j) = w;
    for (int32_t j = 1; j <= max_links; ++j) th.qtp(j) = th.qt(j);
    th.qtp(1) = 9.0 * w;
    for (int32_t j = 1; j <= m; ++j) th.xt(j) = th.gt(j) = th.xtp(j) = th.gtp(j) = 0.0;
    // Each link starts with qt vt^2 = kt, the value at which the force it exerts on the next link
    // is zero.
    for (int32_t j = 1; j <= m; ++j) th.vt(j) = std::sqrt(kt / th.qt(j));
    th.vv = 0.0;
    for (int32_t j = 1; j <= max_links; ++j) th.vtp(j) = th.vt(j);
    if (v.ensemble == WorkType::NHP) {
      const int32_t n = v.copt.cratful ? v.cs.ndfg : st.ndfc;
      // The logarithm of the cube root of the volume: vbox = 1e6 gives ln 100 = 4.605.
      th.xv = std::log(st.vbox) / 3.0;
      th.qv = dyopt.cpress * dyopt.cpress * kt * (n + 3);
      if (dyopt.cggmt < 200.0) {
        io::put(message_unit(), "(1x,a)", "Variable GGMT too small, must stop");
        shutdown0("par_therm", __LINE__);
      }
    }
    if (v.ensemble == WorkType::NSP) {
      th.xv = 0.0;
      th.qv = (run.pi2 / dyopt.cpress) * (run.pi2 / dyopt.cpress);
      th.qt(1) = (run.pi2 / tau) * (run.pi2 / tau);
      // Uses the qt(1) set on the line above, so the two must stay in this order.
      th.qt(2) = (st.ndfc + 3) * 0.5 * th.qv / th.qt(1);
    }
    if (v.ensemble == WorkType::lan) {
      // Langevin coefficients per particle over the outer step.
      const int32_t n = st.ntot_part;
      if (!st.alpha_langevin.allocated() || st.alpha_langevin.extent(2) < n)
        st.alpha_langevin.allocate(Range(2), Range(std::max(n, 1)));
      const double h = eopt.mordre * dyopt.diter * dyopt.dt;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (int32_t k = 1; k <= n; ++k) {
        const int32_t i = st.natvdw.allocated() ? st.natvdw(k) : k;
        const double x = h * dyopt.cggmt_lan * st.dmatom(i);
        const double c1 = std::exp(-x);
        st.alpha_langevin(1, i) = c1;
        // With V = cmatom * kt * kinetic, c1^2 V + c2^2 = V, so the update keeps a momentum
        // variance of V unchanged. For x = 0.1, c1 = 0.9048 and c2 = 0.4258 sqrt(V).
        st.alpha_langevin(2, i) = std::sqrt((1.0 - c1 * c1) * st.cmatom(i) * kt * constants::kinetic);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      th.lan_min = lo;
      th.lan_max = hi;
      // Both limits must be broken to stop the run: a largest x of 2 passes as long as the
      // smallest is not below 0.01. With no particles lo and hi stay infinite and the test is
      // false.
      if (th.lan_max > 1.0 && th.lan_min < static_cast<double>(0.01f))
        fatal("(//,' Error, Langevin thermostat constant out of bounds : ',i1000,2(f9.3,1x),' must stop ',//)",
              parallel.nrampi, th.lan_min, th.lan_max);
    }
    th.xt_p = th.xt;
    th.gt_p = th.gt;
    th.qt_p = th.qt;
    th.vt_p = th.vt;
  }

  const double dtt = static_cast<double>(eopt.mordre * eopt.mordre2) * dyopt.diter * dyopt.dt;
  th.dt2 = dtt * 0.5;
  th.dt4 = dtt * 0.25;
  th.dt8 = dtt * 0.125;
  const double* wy = dyopt.nyos == 5 ? yoshida5 : yoshida3;
  const int32_t ny = dyopt.nyos == 5 ? 5 : 3;
  th.cyosh.fill(0.0);
  for (int32_t k = 1; k <= ny; ++k) th.cyosh(k) = wy[k - 1];
  // The cap comes before the division below because chain_steps loops over the same mnos; weights
  // divided by another count would no longer add up to the whole interval.
  if (v.ensemble == WorkType::yos && dyopt.mnos > 5) dyopt.mnos = 5;
  if (dyopt.mnos >= 1)
    for (int32_t k = 1; k <= ny; ++k) th.cyosh(k) /= dyopt.mnos;

  const double nf = st.ndfc;
  th.ednt = nf * kt;
  th.qcoup1 = th.ednt * tau * tau;
  th.ep = th.ednt * kt;
  th.cn43 = 4.0 / (nf + 2.0);
  th.qcoup2 = ((2.0 * nf + 6.0) / (nf + 2.0)) * kt * kt * th.qcoup1;
  th.cn23 = 2.0 / nf;
  th.cn13 = 1.0 / (nf + 2.0);

  const double sigma = eopt.friction_pp;
  // Amplitude and friction are tied through the temperature, gamma = -sigma^2 / (2 kt), so a
  // change of temp needs a new call. The amplitude falls with the square root of the step: a step
  // four times longer halves it.
  th.friction_gamma_pp = -v.chk.drt * 0.5 * sigma * sigma;
  th.friction_amplitude = sigma / std::sqrt(dyopt.diter * dyopt.dt);
}

// Works on the doubled kinetic energy ek2 alone and never touches a momentum; fact gathers the
// scaling the particles still have to receive. xt, vt and gt are advanced in place, and gt(2)
// onwards carry over from the previous call. nhoover must be at least 1; with mnos below 1 the
// factor is 1.
double chain_steps(const DynamicsOptions& dyopt, const ThermostatState& th, const Chain& qt, Chain& xt, Chain& vt,
                   Chain& gt, double ek2, double nkt, double dt) {
  const int32_t m = dyopt.nhoover;
  const double kt = th.ert;
  gt(1) = (ek2 - nkt) / qt(1);
  double fact = 1.0;
  const int32_t ny = dyopt.nyos == 5 ? 5 : 3;
  for (int32_t ns = 1; ns <= dyopt.mnos; ++ns) {
    for (int32_t k = 1; k <= ny; ++k) {
      const double d = dt * th.cyosh(k);
      vt(m) += gt(m) * d / 4.0;
      // The sweep runs from the last link down to the first, as each link is damped by the one
      // after it; the loop after the scaling goes back up, which keeps the substep symmetric in
      // time.
      for (int32_t j = m - 1; j >= 1; --j) {
        const double a = std::exp(-vt(j + 1) * d / 8.0);
        vt(j) = a * (a * vt(j) + gt(j) * d / 4.0);
      }
      // For vt(1) = 0.01 and d = 2, a = exp(-0.01) = 0.990, and the kinetic energy drops to 0.980
      // of its value. The force on link 1 is then renewed from fact^2 * ek2.
      const double a = std::exp(-vt(1) * d / 2.0);
      fact *= a;
      gt(1) = (fact * fact * ek2 - nkt) / qt(1);
      for (int32_t j = 1; j <= m; ++j) xt(j) += vt(j) * d / 2.0;
      for (int32_t j = 1; j <= m - 1; ++j) {
        const double b = std::exp(-vt(j + 1) * d / 8.0);
        vt(j) = b * (b * vt(j) + gt(j) * d / 4.0);
        gt(j + 1) = (qt(j) * vt(j) * vt(j) - kt) / qt(j + 1);
      }
      vt(m) += gt(m) * d / 4.0;
    }
  }
  return fact;
}

namespace {

// The chain's half-step from the kinetic energy of particles ninit..nfin, each
// particle's momenta first given the kicks ks (which reach no value beyond nfin's) as
// the sum reads them.
template <class P>
double kicked_factor(const DynamicsOptions& dyopt, ThermostatState& th, int32_t ninit, int32_t nfin, int32_t ndf,
                     double coef, const double* dmatom, P* pt, double dt, std::span<const Kick> ks) {
  const int64_t n = nfin >= ninit ? nfin - ninit + 1 : 0;
  const double* dm = dmatom - 1;  // dm[i] = 1/m of particle i
  double ek2 = ordered_sum(n, [&](int64_t k) {
    const int64_t i = ninit + k;
    P* p = pt + 3 * (i - 1);
    if constexpr (!std::is_const_v<P>)
      for (const Kick& kk : ks)
        for (int c = 0; c < 3; ++c) {
          const int64_t j = 3 * (i - 1) + c;
          // j counts momentum components from zero, so a kick with n = 30 reaches particles 1 to
          // 10 and stops at particle 11, whose first j is 30.
          if (j < kk.n) p[c] = kicked(kk, p[c], j);
        }
    return (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * dm[i];
  }, atoms_between_passes_per_thread());
  ek2 /= coef;
  return chain_steps(dyopt, th, th.qt, th.xt, th.vt, th.gt, ek2, ndf * th.ert, dt);
}

}  // namespace

// pt is read only, but the chain in th still advances, so call this once per half-step and apply
// the returned factor to the momenta exactly once.
double nhct_factor(const DynamicsOptions& dyopt, ThermostatState& th, int32_t ninit, int32_t nfin, int32_t ndf,
                   double coef, const double* dmatom, const double* pt, double dt) {
  return kicked_factor(dyopt, th, ninit, nfin, ndf, coef, dmatom, pt, dt, {});
}

void nhct(const DynamicsOptions& dyopt, ThermostatState& th, int32_t ninit, int32_t nfin, int32_t ndf,
          int64_t nvar, double coef, const double* dmatom, double* pt, double dt, std::span<const Kick> ks) {
  int64_t reach = 0;
  for (const Kick& k : ks) reach = std::max(reach, k.n);
  // Kicks are made only while summing over ninit..nfin; one reaching past that range would be
  // silently lost for the particles outside it.
  quendar_assert(ks.empty() || (ninit == 1 && reach <= 3 * static_cast<int64_t>(nfin)),
                 "kicks beyond the thermostat's particles", __FILE__, __LINE__);
  const double fact = kicked_factor(dyopt, th, ninit, nfin, ndf, coef, dmatom, pt, dt, ks);
  const int32_t nt = team_for(nvar, between_passes_per_thread());
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t c = 0; c < nvar; ++c) pt[c] *= fact;
}

}  // namespace quendar
