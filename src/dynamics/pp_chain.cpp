/*
 * Measures the kinetic energy first, lets chain_steps advance the chain and return one scale
 * factor, applies it, then clears the net momentum the scaling may have left.
 */
#include "dynamics/pp_chain.hpp"

#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"

namespace quendar {

namespace {

// p_i <- p_i - m_i P / M over particles lo..hi, P and M the set's momentum and mass.
void remove_net_momentum(const StructureState& st, int32_t lo, int32_t hi, double* pt) {
  if (hi < lo) return;
  double P[3] = {0.0, 0.0, 0.0}, M = 0.0;
  for (int32_t i = lo; i <= hi; ++i) {
    for (int a = 0; a < 3; ++a) P[a] += pt[3 * (i - 1) + a];
    M += st.cmatom(i);
  }
  if (!(M > 0.0)) return;
  // Each particle loses the same velocity P/M, so relative velocities survive. With masses 1 and 3
  // and P = 8, they lose 2 and 6.
  for (int32_t i = lo; i <= hi; ++i)
    for (int a = 0; a < 3; ++a) pt[3 * (i - 1) + a] -= st.cmatom(i) * P[a] / M;
}

}  // namespace

void nhct_p(const DynamicsOptions& dyopt, const StructureState& st, ThermostatState& th, double coef, double* pt,
            double dt) {
  double ek = 0.0, temp = 0.0;
  tempc(st, st.ndfc_p, coef, st.cmatom.data(), pt, ek, temp);
  const double fact = chain_steps(dyopt, th, th.qt_p, th.xt_p, th.vt_p, th.gt_p, 2.0 * ek, st.ndfc_p * th.ert, dt);
  for (int64_t c = 3 * static_cast<int64_t>(st.natc); c < 3 * static_cast<int64_t>(st.ntot_part); ++c) pt[c] *= fact;
  remove_net_momentum(st, 1, st.natc, pt);
  // With no particles beyond natc the range is empty and the call returns at once.
  remove_net_momentum(st, st.natc + 1, st.ntot_part, pt);
}

}  // namespace quendar
