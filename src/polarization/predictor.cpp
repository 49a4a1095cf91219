#include "polarization/predictor.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/polint.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/langevin.hpp"

namespace quendar {

namespace {

int32_t sites(const ForceFieldState& ff, const ListState& ls) { return ls.nagrou2 > 0 ? ls.nagrou2 : ff.nagroua; }

// A history store holding depth m for every particle index a site can have.
void ensure_store(Array<double>& store, int64_t n) {
  if (!store.allocated() || store.size() < n) {
    store.allocate(Range(std::max<int64_t>(n, 1)));
    store.fill(0.0);
  }
}

// Largest ratio |p|/pmax at which the restoring field is taken: the approximate
// inverse of the saturating law has its pole at 1.
constexpr double max_ratio = 1.0 - 1.0e-6;

}  // namespace

void memp(const DipoleOptions& dopt, const ForceFieldState& ff, const ListState& ls, const StructureState& st,
          RunState& run, PolarizationState& pol, DipoleDynamics& dd, int32_t ncas, double* pv, double dt) {
  if (ncas != 1 && ncas != 2) return;
  if (run.cstart_memp) {
    run.cstart_memp = false;
    dd.npred1 = dd.npred2 = 0;
    dd.neval1 = dd.neval2 = true;
  }
  const int32_t m = ncas == 1 ? std::max(dopt.nmaxdev, 1) : 2;
  Array<double>& store = ncas == 1 ? pol.p1store : pol.p2store;
  int32_t& count = ncas == 1 ? dd.npred1 : dd.npred2;
  bool& first = ncas == 1 ? dd.neval1 : dd.neval2;
  const int32_t n2 = sites(ff, ls);
  int32_t nmax = std::max(st.ntot_part, 1);
  for (int32_t k = 1; k <= n2; ++k) nmax = std::max(nmax, st.natpol(k));
  ensure_store(store, 3 * static_cast<int64_t>(m) * nmax);
  double* h = store.data();  // h[b + i - 1] is position b + i of the store
  std::vector<double> at(static_cast<size_t>(m));
  for (int32_t i = 1; i <= m; ++i) at[static_cast<size_t>(i - 1)] = (i - 1) * dt;
  const double xt = m * dt;
  ++count;
  // Append the current values, oldest first within each component's run. Without
  // polarizable sites (a fixed-charge run) the team is not woken for empty loops.
  const int32_t nt = n2 > 0 ? team() : 1;
#pragma omp parallel for schedule(guided, 1) num_threads(nt)
  for (int32_t k = 1; k <= n2; ++k) {
    const int64_t b = static_cast<int64_t>(st.natpol(k) - 1) * 3 * m;
    for (int c = 0; c < 3; ++c) {
      double* run_c = h + b + static_cast<int64_t>(c) * m;
      for (int32_t i = 0; i < m - 1; ++i) run_c[i] = run_c[i + 1];
      run_c[m - 1] = pv[3 * (k - 1) + c];
    }
  }
  if (!(count == m || (count == 1 && !first))) return;
  first = false;
  count = 0;
  if (ncas == 1) {
    // Polynomial through the m stored steps at the atoms' sites; the pseudo-particle
    // sites keep their current values. The runs of component c of site k (run
    // 3(k-1) + c, whose value goes to pv at the same place) are taken in blocks.
    constexpr int64_t block = 16 * polint_lanes;
    const int64_t runs = 3 * static_cast<int64_t>(std::max(ff.nagroua, 0));
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t r0 = 0; r0 < runs; r0 += block) {
      const int64_t count = std::min(block, runs - r0);
      const double* ya[block];
      for (int64_t q = 0; q < count; ++q) {
        const int64_t r = r0 + q, k = r / 3 + 1, c = r % 3;
        ya[q] = h + static_cast<int64_t>(st.natpol(static_cast<int32_t>(k)) - 1) * 3 * m + c * m;
      }
      polint_runs(m, at.data(), xt, count, ya, pv + r0);
    }
  } else {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t k = 1; k <= n2; ++k) {
      const int64_t b = static_cast<int64_t>(st.natpol(k) - 1) * 3 * m;
      for (int c = 0; c < 3; ++c) pv[3 * (k - 1) + c] = 2.0 * h[b + 2 * c + 1] - h[b + 2 * c];
    }
  }
}

void pvmu(const ForceFieldState& ff, const ListState& ls, const StructureState& st, PolarizationState& pol,
          double dt) {
  const int32_t n2 = sites(ff, ls);
  const double* e = pol.e.base() + 1;
  const double* p2 = pol.p2.base() + 1;
  const double* p1 = pol.p1.base() + 1;
  for (int32_t k = 1; k <= n2; ++k) {
    const int32_t n = st.natpol(k);
    const double* p = p1 + 3 * (k - 1);
    const double pm = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!(pm > 0.0)) continue;
    const double alpha = st.agroup(n), pmax = st.dmumax(st.ntype(n));
    const double x = std::min(pm / pmax, max_ratio);
    const double r = pmax * clangi(x) / (3.0 * alpha) / pm;
    for (int c = 0; c < 3; ++c) {
      const double f = e[3 * (k - 1) + c] + p2[3 * (k - 1) + c] - r * p[c];
      pol.p1v(3 * n - 2 + c) += f * dt;
    }
  }
}

void mucp(const LongRangeField& field, const SolverView& v, const double* x, const double* pm1, double* pm2) {
  // Pair stores of three elements: without stored pair data the kernels do not use them.
  int64_t ntemp[3] = {0, 0, 0};
  double dtemp[3] = {0.0, 0.0, 0.0};
  muind(field, v.eopt, v.run, v.ff, v.st, v.top, v.chk, v.ls, v.en, v.pol, false, true, true, x, ntemp, dtemp, pm1, pm2,
        v.tr, v.fs);
}

}  // namespace quendar
