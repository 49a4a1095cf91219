// A periodic box of water-like molecules with its pair lists from the list driver,
// and the pair parameters of the short-range terms over it, shared by the pair-term
// tests and the list and pair-term benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "lists/box.hpp"
#include "lists/list_driver.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"

namespace quendar::test {

// Shell radii of the lists (Å): rpol1 the Coulomb + dispersion shell, rpol3 the
// repulsion shell, rlimg2 the outer list radius.
struct Radii {
  double rpol1 = 3.5, rpol3 = 3.0, rlimg2 = 9.0;
};

// Water at 0.1 atoms per cubic Å in record s: nmol molecules (O, H, H) on random sites
// (from seed) of a periodic cube, walls and lists made by the list driver.
inline void listed_water_box(Partage& s, int32_t nmol, Radii r = {}, uint32_t seed = 11u) {
  s = Partage{};
  const int32_t n = 3 * nmol;
  const double L = std::cbrt(n / 0.1);
  s.nato = s.natc = s.ntot_part = n;
  s.ntot_partc = s.nvarc = 3 * n;
  s.cbox = true;
  s.dlx = s.dly = s.dlz = L;
  water_molecules(s, nmol, L, 1.0, seed, 2);
  s.nagroua = s.nagrouc = nmol;
  s.rpol1 = r.rpol1;
  s.rpol3 = r.rpol3;
  s.rlimg2 = r.rlimg2;
  s.rdamp = 2.5;
  s.rclh = 0.5;
  s.rdom = 2.0;
  s.modlong = LongRange::ewald;
  s.clim1 = true;
  s.cstnew = true;
  s.cfirst = true;
  defmur(BoxView(Themes(s)), s.g_x);
  rordre(s, true, s.g_x);
  s.cfirst = false;
}

// The parameters of the repulsion and Coulomb + dispersion passes over the box of
// listed_water_box: water charges (O -0.8 e, H 0.4 e), O/H repulsion 3000·exp(-3.6 R)
// and dispersion -(ti + tj)·40/R⁶ (kcal/mol, Å), the Coulomb + dispersion switched
// off at rswap, the repulsion switched from 3 Å, no walls; gradient columns for the
// layout's threads.
inline void water_pair_terms(Partage& s, double rswap) {
  const int32_t n = s.nato;
  s.qq.allocate(Range(0, n));
  s.ecor.allocate(Range(n));
  s.ecor.fill(1.0);
  s.rvwalc1.allocate(Range(0, n));
  for (int32_t i = 1; i <= n; ++i) s.qq(i) = s.ntype(i) == 10 ? -0.8 : 0.4;
  for (int a : {1, 10})
    for (int b : {1, 10}) {
      s.ceps(200 * a + b) = -(a + b) * 40.0;
      s.rvw(200 * a + b) = 3000.0;
      s.coxp(200 * a + b) = 3.6;
    }
  s.rswap = rswap;
  s.rmin3 = 3.0;
  s.cbound = true;
  const int64_t lanes = static_cast<int64_t>(std::max(1, parallel.nthreads)) * s.n_vec_length;
  s.length_optimal = static_cast<int32_t>(pad_length(3 * n, lanes) + lanes);
  s.gr1.allocate(Range(3 * n));
}

}  // namespace quendar::test
