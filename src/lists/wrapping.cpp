#include "lists/wrapping.hpp"

#include <cmath>
#include <cstdint>

#include "base/parallel.hpp"
#include "state/partage.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

namespace {

// Whole box edges to remove from a centre at c: the nearest integer of c/L, so that
// every centre ends inside [-L/2, L/2].
double shift_of(double c, double L) { return L > 0.0 ? std::round(c / L) : 0.0; }

void fold(double* p, const double L[3]) {
  for (int32_t j = 0; j < 3; ++j) p[j] -= shift_of(p[j], L[j]) * L[j];
}

void periodic_box(double* x) {
  auto& s = partage;
  if (s.cfirst) {
    s.ninit_1 = s.nfin_1 = s.ninit_2 = s.nfin_2 = 0;
    molecule_tied(s, s, s, s.ctest_mol, s.ninit_1, s.nfin_1, s.ninit_2, s.nfin_2);
    s.ctest_large = false;
    if (!s.ctest_mol) {
      if (s.ninit_1 > 0) {
        s.ctest_large = true;
        s.largest_mol = s.ninit_1;
      } else {
        largest_molecule(s, s.largest_mol, s.ctest_large);
      }
    }
  }
  const int32_t nato = s.nato;
  double G[3] = {0, 0, 0}, f[3] = {1, 1, 1};
  bool shift = false;
  auto mean = [&](int32_t a, int32_t b, double* acc) {
    for (int32_t k = a; k <= b; ++k) {
      const int32_t i = s.molec(k);
      for (int32_t j = 0; j < 3; ++j) acc[j] += x[3 * i - 3 + j];
    }
    return b - a + 1;
  };
  if (s.ctest_mol) {
    const int32_t n = mean(s.ninit_1, s.nfin_1, G) + mean(s.ninit_2, s.nfin_2, G);
    for (double& g : G) g /= n;
    shift = n > 0;
  } else if (s.ctest_large && s.largest_mol >= 1) {
    const int32_t m = s.largest_mol;
    const int32_t n = mean(s.nmolec(m - 1) + 1, s.nmolec(m), G);
    for (double& g : G) g /= n;
    for (int32_t j = 0; j < 3; ++j) f[j] = s.reset_coor_cbox(j + 1);
    shift = n > 0;
  }
  if (shift) {
#pragma omp parallel for schedule(static)
    for (int32_t n = 1; n <= nato; ++n) {
      const int32_t i = s.natvdw(n);
      for (int32_t j = 0; j < 3; ++j) x[3 * i - 3 + j] -= G[j] * f[j];
    }
  }
  const double L[3] = {s.dlx, s.dly, s.dlz};
  for (int32_t m = 1; m <= s.molecule_tot_num; ++m) {
    double c[3] = {0, 0, 0};
    const int32_t n = mean(s.nmolec(m - 1) + 1, s.nmolec(m), c);
    if (n < 1) continue;
    double k[3];
    for (int32_t j = 0; j < 3; ++j) k[j] = shift_of(c[j] / n, L[j]);
    if (std::fabs(k[0]) + std::fabs(k[1]) + std::fabs(k[2]) < 1.0) continue;
    for (int32_t q = s.nmolec(m - 1) + 1; q <= s.nmolec(m); ++q) {
      const int32_t i = s.molec(q);
      for (int32_t j = 0; j < 3; ++j) x[3 * i - 3 + j] -= k[j] * L[j];
    }
  }
}

void solvent_box(double* x) {
  auto& s = partage;
  if (s.cfirst) {
    s.c_constrain = false;
    if (s.cftor)
      for (int32_t k = 1; k <= s.mctorf; ++k)
        if (s.nctor(0, k) == 1) s.c_constrain = true;
  }
  const double L[3] = {s.dlx, s.dly, s.dlz};
  const int32_t dom_nato = partage.dom_nato > 0 ? partage.dom_nato : s.nato;
  const int32_t dom_natc = partage.dom_natc > 0 ? partage.dom_natc : s.natc;
  double G[3] = {0, 0, 0};
  if (s.nato == 0) {
    for (int32_t n = 1; n <= dom_natc; ++n) fold(x + 3 * s.natvdw(n) - 3, L);
  } else {
    double mt = 0.0;
    for (int32_t n = 1; n <= dom_nato; ++n) {
      const int32_t i = s.natvdw(n);
      mt += s.cmatom(i);
      for (int32_t j = 0; j < 3; ++j) G[j] += s.cmatom(i) * x[3 * i - 3 + j];
    }
    for (double& g : G) g = mt > 0.0 ? g / mt : 0.0;
    if (s.c_constrain) {
      double k[3];
      for (int32_t j = 0; j < 3; ++j) k[j] = shift_of(G[j], L[j]);
      if (std::fabs(k[0]) + std::fabs(k[1]) + std::fabs(k[2]) >= 1.0)
        for (int32_t n = 1; n <= dom_nato; ++n)
          for (int32_t j = 0; j < 3; ++j) x[3 * s.natvdw(n) - 3 + j] -= k[j] * L[j];
    } else {
      for (int32_t n = 1; n <= dom_nato; ++n)
        for (int32_t j = 0; j < 3; ++j) x[3 * s.natvdw(n) - 3 + j] -= G[j];
    }
    for (int32_t n = dom_nato + 1; n <= dom_natc; ++n) {
      double* p = x + 3 * s.natvdw(n) - 3;
      if (!s.c_constrain)
        for (int32_t j = 0; j < 3; ++j) p[j] -= G[j];
      fold(p, L);
    }
  }
  if (s.cmod_partp || s.npart_level < 1) return;
  for (int32_t l = 1; l <= s.npart_level; ++l) {
    const double Ll[3] = {s.dbox_level(3 * l - 2), s.dbox_level(3 * l - 1), s.dbox_level(3 * l)};
    for (int32_t n = s.npart_tot(l - 1) + 1; n <= s.npart_tot(l); ++n) {
      double* p = x + 3 * s.natvdw(n) - 3;
      if (s.nato > 0)
        for (int32_t j = 0; j < 3; ++j) p[j] -= G[j];
      fold(p, Ll);
    }
  }
}

}  // namespace

void pcor(Array<double>& x) {
  auto& s = partage;
  if (s.cbox) periodic_box(x.base() + 1);
  else if (s.cboxs && s.natc > s.nato) solvent_box(x.base() + 1);
}

}  // namespace quendar
