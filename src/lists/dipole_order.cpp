/*
 * Moves the dipole vectors of pseudo-particles from old solver slots to new ones, in two calls
 * around a re-sort. The saving call copies slots and vectors into sv; the restoring call looks up
 * each site's old slot and writes its vector at the slot natpol_inv now gives. natpol and
 * natpol_inv must therefore be rebuilt in between. Without a pending save, sv.saved turns a
 * restore into a no-op.
 */
#include "lists/dipole_order.hpp"

#include <algorithm>

#include "base/parallel.hpp"

namespace quendar {

void pm_absolute_order(const EnergyOptions& eopt, const ForceFieldState& ff, const GlobalVars& gv,
                       StructureState& st, PolarizationState& pol, SolventState& sv, bool cflag,
                       int32_t nagrou1, int32_t nagrou2) {
  const int32_t nato = st.nato, natc = gv.dom_natc;
  const bool split = eopt.clim1;
  if (cflag) {
    sv.natpol_old.allocate(Range(nato + 1, std::max(natc, nato + 1)));
    const int64_t n3 = 3 * static_cast<int64_t>(natc);
    // The copy stops at the end of p2, which may be unallocated or shorter than three words per
    // entry.
    const int64_t np2 = std::min<int64_t>(n3, pol.p2.allocated() ? pol.p2.size() : 0);
    sv.p2old.allocate(Range(std::max<int64_t>(n3, 1)));
    if (split) sv.p2cold.allocate(Range(std::max<int64_t>(n3, 1)));
#pragma omp parallel num_threads(team())
    {
#pragma omp for schedule(static)
      for (int32_t n = nato + 1; n <= natc; ++n) {
        const int32_t i = st.natvdw(n);
        sv.natpol_old(i) = st.natpol_inv(i);
        st.natpol_inv(i) = 0;
      }
#pragma omp for schedule(static)
      for (int64_t k = 1; k <= np2; ++k) {
        sv.p2old(k) = pol.p2(k);
        if (split) sv.p2cold(k) = pol.p2c(k);
      }
    }
    sv.saved = true;
    return;
  }
  if (!sv.saved) return;
  const int32_t first = ff.nagroua + 1;
  // The saved vector of particle i (zero when it had no slot).
  auto saved = [&](const Array<double>& copy, int32_t i, int c) {
    // An index outside the saved range counts as having no slot. Old slot 5 holds words 13 to 15,
    // as 3 * 5 - 2 = 13.
    const int32_t o = i >= sv.natpol_old.lbound(1) && i <= sv.natpol_old.ubound(1) ? sv.natpol_old(i) : 0;
    return o >= 1 ? copy(3 * o - 2 + c) : 0.0;
  };
  const int32_t last_with = split ? nagrou1 : nagrou2;
#pragma omp parallel num_threads(team())
  {
#pragma omp for schedule(guided, 1)
    for (int32_t k = first; k <= last_with; ++k) {
      const int32_t i = st.natpol(k), s = st.natpol_inv(i);
      for (int c = 0; c < 3; ++c) {
        pol.p2(3 * s - 2 + c) = saved(sv.p2old, i, c);
        if (split) pol.p2c(3 * s - 2 + c) = saved(sv.p2cold, i, c);
      }
    }
    if (split) {
#pragma omp for schedule(guided, 1)
      for (int32_t k = nagrou1 + 1; k <= nagrou2; ++k) {
        const int32_t i = st.natpol(k), s = st.natpol_inv(i);
        for (int c = 0; c < 3; ++c) {
          pol.p2c(3 * s - 2 + c) = saved(sv.p2cold, i, c);
          pol.p2(3 * k - 2 + c) = 0.0;
        }
      }
    }
  }
  sv.natpol_old.deallocate();
  sv.p2old.deallocate();
  sv.p2cold.deallocate();
  sv.saved = false;
}

}  // namespace quendar
