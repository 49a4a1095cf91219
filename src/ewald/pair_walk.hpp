// The walk of the long-range pair list shared by the real-space Ewald sums: shell 3
// of every atom's list, in the order of the atom table, the atoms dealt to the threads
// in fixed chunks; each pair's force is gathered on the atom and scattered to the
// partners in list order after the atom's run.
#pragma once

#include <cstdint>
#include <vector>

#include "base/rsqrt.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/lists_state.hpp"
#include "state/structure_state.hpp"

namespace quendar::ewald {

// Called by every thread of a parallel region; pair(i, j, r2, y, r) returns (1/r) dE/dr
// of the pair at the soft-core distance r (r2 = r², y = 1/r). g: the thread's column.
template <class Pair>
void walk_long_range(const StructureState& st, const ListState& ls, const double* x, const double* rv,
                     double* g, Pair&& pair) {
  const int32_t nat = st.nato;
  if (nat <= 0 || !ls.nbvdw.allocated()) return;
  const pairs::Counts<int32_t> nl(ls.nlimitv);
  const int64_t* ni = ls.nlimitv_index.base();
  const int32_t* nb = ls.nbvdw.base();
  const RowForm rows(ls);
  const double* ds = ls.dsymp.v.data();
  const int32_t* nv = st.natvdw.allocated() ? st.natvdw.base() : nullptr;
  std::vector<double> dx, dy, dz;
#pragma omp for schedule(static, pairs::chunk)
  for (int32_t k = 1; k <= nat; ++k) {
    const int32_t i = nv ? nv[k] : k;
    const int32_t n = nl(3, i);
    if (n <= 0) continue;
    if (dx.size() < static_cast<size_t>(n)) {
      dx.resize(static_cast<size_t>(n));
      dy.resize(static_cast<size_t>(n));
      dz.resize(static_cast<size_t>(n));
    }
    const int32_t* e = nb + ni[i];
    const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
    double fx = 0.0, fy = 0.0, fz = 0.0;
    for (int32_t m = 0; m < n; ++m) {
      const int32_t j = rows.partner(e, m), s = rows.image(e, m);
      const double ddx = xi - x[3 * j - 3] - ds[s], ddy = yi - x[3 * j - 2] - ds[s + 1],
                   ddz = zi - x[3 * j - 1] - ds[s + 2];
      const double r2 = ddx * ddx + ddy * ddy + ddz * ddz + rv[i] + rv[j];
      const double y = frsqrt(r2);
      const double f = pair(i, j, r2, y, r2 * y);
      dx[static_cast<size_t>(m)] = f * ddx;
      dy[static_cast<size_t>(m)] = f * ddy;
      dz[static_cast<size_t>(m)] = f * ddz;
      fx += f * ddx;
      fy += f * ddy;
      fz += f * ddz;
    }
    pairs::scatter(rows, g, e, n, dx.data(), dy.data(), dz.data());
    g[3 * i - 3] += fx;
    g[3 * i - 2] += fy;
    g[3 * i - 1] += fz;
  }
}

}  // namespace quendar::ewald
