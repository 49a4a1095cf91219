// A polarizable cluster for the tree multipole tests: random atoms with a minimum
// separation, charges of both signs, polarizable atoms first, a few excluded pairs,
// the charge arrays the tree method reads, and a tree over the atoms built by plain
// median bisection along the longest axis down to a bucket size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "polarization/polar_system.hpp"
#include "state/partage.hpp"
#include "tree/tree_storage.hpp"

namespace quendar::test {

// n atoms in a sphere of the density of liquid water atoms (0.1 per Å³), at least
// dmin apart; the first npol polarizable; pairs (2k-1, 2k) excluded when close.
inline System cluster(int n, int npol, uint32_t seed, double dmin = 1.6) {
  System s;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double R = std::cbrt(3.0 * n / (4.0 * 3.14159 * 0.1));
  std::vector<std::array<double, 3>> pos;
  while (static_cast<int>(pos.size()) < n) {
    const std::array<double, 3> c{R * u(gen), R * u(gen), R * u(gen)};
    if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] > R * R) continue;
    bool ok = true;
    for (const auto& q : pos) {
      const double dx = q[0] - c[0], dy = q[1] - c[1], dz = q[2] - c[2];
      if (dx * dx + dy * dy + dz * dz < dmin * dmin) ok = false;
    }
    if (ok) pos.push_back(c);
  }
  for (int i = 0; i < n; ++i) {
    const double q = (i % 3 == 0 ? -0.8 : 0.4) + 0.05 * u(gen);
    const double alpha = i < npol ? 1.0 + 0.3 * u(gen) : 0.0;
    s.atoms.push_back({pos[i][0], pos[i][1], pos[i][2], q, alpha, 1 + (i % 2)});
  }
  for (int k = 1; k + 1 <= n; k += 2) {
    const auto &a = pos[k - 1], &b = pos[k];
    const double d2 = (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
    if (d2 < 16.0) s.excl.push_back({k, k + 1});
  }
  s.pmax1 = s.pmax2 = 50.0;  // far from saturation: a near-linear response
  s.r1 = 3.5;
  return s;
}

// The record of the cluster with the arrays of the charge interaction.
inline void load_cluster(Partage& p, const System& s) {
  load(p, s);
  const int n = static_cast<int>(s.atoms.size());
  for (auto* a : {&p.qq, &p.ecor}) a->allocate(Range(0, n + 1));
  p.npere.allocate(Range(0, n + 1));
  p.npera.allocate(Range(0, n + 1));
  p.nepol.allocate(Range(0, n + 1));
  p.nmpol.allocate(Range(0, n + 1));
  p.qq.fill(0.0);
  p.npere.fill(0);
  p.npera.fill(0);
  p.nepol.fill(0);
  p.nmpol.fill(0);
  p.ecor.fill(1.0);
  for (int i = 1; i <= n; ++i) {
    p.qq(i) = p.qe(i);
    p.npere(i) = std::abs(p.qe(i)) > 1e-4;
    p.nepol(i) = p.npere(i);
    p.npera(i) = p.agroup(i) > 0.0;
    p.nmpol(i) = p.npera(i);
  }
  // Charge-charge exclusions in both atoms' lists.
  p.naexcv.allocate(Range(0, 20), Range(n));
  p.nmexcv.allocate(Range(n));
  p.nmexcv.fill(0);
  for (const auto& e : s.excl)
    for (int w = 0; w < 2; ++w) p.naexcv(++p.nmexcv(e[w]), e[w]) = e[1 - w];
  p.modlong = LongRange::tree;
  p.cfmm = true;
  p.fmmthetatol2 = 0.0;
  p.fmmndirectlocal = 0;
  p.domain_leaf = 0;
}

namespace detail {

inline int32_t split(DomainTree& t, const double* x, std::vector<int32_t>& ids, int32_t lo, int32_t hi,
                     int32_t bucket, int32_t depth) {
  const int32_t c = t.ncells++;
  if (c > t.cell.ubound()) tree_realloc(t, c + 1);
  TreeCell& k = t.cell(c);
  k = TreeCell{};
  k.id = c;
  k.first = lo + 1;
  k.last = hi;
  k.rank = 0;
  k.trace = 0;
  k.depth = depth;
  TreeInfo& info = t.info(c);
  info = TreeInfo{};
  for (int32_t i = lo; i < hi; ++i)
    for (int d = 0; d < 3; ++d) {
      info.xmin[d] = std::min(info.xmin[d], x[3 * ids[i] - 3 + d]);
      info.xmax[d] = std::max(info.xmax[d], x[3 * ids[i] - 3 + d]);
    }
  if (hi - lo > bucket) {
    int dim = 0;
    for (int d = 1; d < 3; ++d)
      if (info.xmax[d] - info.xmin[d] > info.xmax[dim] - info.xmin[dim]) dim = d;
    const int32_t mid = (lo + hi) / 2;
    std::nth_element(ids.begin() + lo, ids.begin() + mid, ids.begin() + hi,
                     [&](int32_t a, int32_t b) { return x[3 * a - 3 + dim] < x[3 * b - 3 + dim]; });
    const int32_t l = split(t, x, ids, lo, mid, bucket, depth + 1);
    const int32_t r = split(t, x, ids, mid, hi, bucket, depth + 1);
    t.cell(c).left = l;
    t.cell(c).right = r;
  }
  return c;
}

}  // namespace detail

// Tree over the particles ids (numbers from 1), gbl_pid in tree order.
inline void build_tree(DomainTree& t, const double* x, std::vector<int32_t> ids, int32_t bucket) {
  tree_alloc(t, 2, 4 * static_cast<int64_t>(ids.size()) + 4);
  t.ncells = 0;
  detail::split(t, x, ids, 0, static_cast<int32_t>(ids.size()), bucket, 0);
  t.gbl_pid.allocate(Range(1, std::max<int64_t>(static_cast<int64_t>(ids.size()), 1)));
  for (size_t i = 0; i < ids.size(); ++i) t.gbl_pid(static_cast<int64_t>(i) + 1) = ids[i];
}

inline std::vector<int32_t> first_n(int n) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 1);
  return v;
}

// Largest component difference relative to the largest component of the reference.
inline double rel_diff(const double* a, const double* ref, int64_t n) {
  double d = 0.0, m = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    d = std::max(d, std::abs(a[i] - ref[i]));
    m = std::max(m, std::abs(ref[i]));
  }
  return m > 0.0 ? d / m : d;
}

// The cluster loaded into p, charged sites filled, the atom and site trees built
// with the given bucket size; returns the coordinates. The pair lists hold the
// partners within rlist (Å; every pair by default, as the all-pairs sums read them).
inline std::vector<double> tree_cluster(Partage& p, int n, int npol, uint32_t seed, int32_t bucket,
                                        double rlist = 1e9) {
  threads(1);
  System s = cluster(n, npol, seed);
  s.rlist = rlist;
  load_cluster(p, s);
  std::vector<double> x = coords(p, s);
  charged_sites(p, x.data());
  build_tree(p.tatoms, x.data(), first_n(p.nato), bucket);
  build_tree(p.tpol, x.data(), first_n(p.nagroua), bucket);
  p.nvarc_optimal = p.length_optimal;
  return x;
}

// RMS difference relative to the RMS of the reference.
inline double rms_rel(const double* a, const double* ref, int64_t n) {
  double d = 0.0, m = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    d += (a[i] - ref[i]) * (a[i] - ref[i]);
    m += ref[i] * ref[i];
  }
  return std::sqrt(d / m);
}

}  // namespace quendar::test
