/*
 * Reduces groups of atoms to a centroid and an axis, then stores a distance and an angle for pairs
 * of groups that have atoms. The first pass collects and centres the atoms, the second
 * diagonalises the moment tensor of the centred positions, and the third fills gm.vgm through
 * gm_slot. The reference directions in gm.xorig carry over from call to call, so the same gm must
 * be passed throughout a run.
 */
#include "output/geom_monitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "base/eigen.hpp"
#include "state/constants.hpp"

namespace quendar {

void gmdyn(const Array<double>& xd, int32_t maxgm, const Table<int32_t, 1, 40>& nrefgm, const StructureState& st,
           bool& cangm, GeomMonitorState& gm) {
  using Vec = std::array<double, 3>;
  const int32_t ngroups = std::min(maxgm, GeomMonitorState::max_groups);
  // Groups are taken from the RMSD selection; without one nothing is monitored.
  if (ngroups <= 0 || !st.carms.allocated()) {
    cangm = false;
    return;
  }
  std::vector<std::vector<Vec>> rel(static_cast<size_t>(ngroups));
  std::vector<Vec> xg(size_t(ngroups), Vec{0.0, 0.0, 0.0}), xv(size_t(ngroups), Vec{0.0, 0.0, 0.0});
  size_t selected = 0;
  for (int32_t k = 1; k <= ngroups; ++k) {
    // The two bounds may come in either order: 40 and 12 select residues 12 to 40.
    const int32_t lo = std::min(nrefgm(2 * k - 1), nrefgm(2 * k)), hi = std::max(nrefgm(2 * k - 1), nrefgm(2 * k));
    auto& r = rel[size_t(k - 1)];
    Vec& c = xg[size_t(k - 1)];
    for (int32_t a = 1; a <= st.nato; ++a)
      if (st.carms(a) && st.resid(a) >= lo && st.resid(a) <= hi) {
        r.push_back({xd(3 * a - 2), xd(3 * a - 1), xd(3 * a)});
        for (int d = 0; d < 3; ++d) c[size_t(d)] += r.back()[size_t(d)];
      }
    if (r.empty()) continue;
    for (double& v : c) v /= double(r.size());
    // Positions relative to the unweighted centroid put the tensor below about the group's own
    // centre, so the axis does not depend on where the group lies.
    for (Vec& p : r)
      for (int d = 0; d < 3; ++d) p[size_t(d)] -= c[size_t(d)];
    selected += r.size();
  }
  if (selected == 0) {
    cangm = false;
    return;
  }
  for (int32_t k = 1; k <= ngroups; ++k) {
    const auto& r = rel[size_t(k - 1)];
    if (r.empty()) continue;
    // Moment tensor with unit weights, by columns.
    double t[9] = {};
    for (const Vec& p : r) {
      const double x = p[0], y = p[1], z = p[2];
      t[0] += y * y + z * z, t[4] += x * x + z * z, t[8] += x * x + y * y;
      t[1] -= x * y, t[2] -= x * z, t[5] -= y * z;
    }
    t[3] = t[1], t[6] = t[2], t[7] = t[5];
    double d[3], e[3];
    tred2(3, d, e, t);
    tqli(3, d, e, t);
    // Axis of the largest moment; ties go to the later eigenvector.
    const double dmax = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
    // Stays -1 when no value equals dmax, as with NaN eigenvalues; the run then stops before an
    // axis is taken from them.
    int n = -1;
    for (int q = 0; q < 3; ++q)
      if (std::abs(d[q]) == dmax) n = q;
    if (n < 0) {
      if (parallel.pmaster_file(parallel.nrampi)) io::put(io::listing_unit, "(' Erreur gmdyn ')");
      shutdown0("gmdyn", __LINE__);
    }
    Vec v{t[3 * n], t[3 * n + 1], t[3 * n + 2]};
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& c : v) c /= norm;
    auto& ref = gm.xorig[size_t(k - 1)];
    if (gm.cstart) ref = v;
    // The sign of an eigenvector is arbitrary. Turning it towards the stored direction keeps an
    // angle from jumping, for example, from 30 to 150 degrees between calls.
    if (v[0] * ref[0] + v[1] * ref[1] + v[2] * ref[2] < 0.0)
      for (double& c : v) c = -c;
    xv[size_t(k - 1)] = v;
  }
  gm.cstart = false;
  for (int32_t i = 1; i < ngroups; ++i)
    for (int32_t j = i + 1; j <= ngroups; ++j) {
      if (rel[size_t(i - 1)].empty() || rel[size_t(j - 1)].empty()) continue;
      const Vec &a = xg[size_t(i - 1)], &b = xg[size_t(j - 1)], &u = xv[size_t(i - 1)], &w = xv[size_t(j - 1)];
      const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
      // Rounding on parallel axes may push the cosine just outside [-1, 1].
      const double cosang = std::clamp(u[0] * w[0] + u[1] * w[1] + u[2] * w[2], -1.0, 1.0);
      // With max_groups at 20, pair (1, 2) gives 2 * (0 + 2) - 1 = 3: distance in slot 3, angle in
      // slot 4.
      gm.vgm(gm_slot(i, j)) = std::sqrt(dx * dx + dy * dy + dz * dz);
      gm.vgm(gm_slot(i, j) + 1) = std::acos(cosang) * constants::dpir;
    }
}

}  // namespace quendar
