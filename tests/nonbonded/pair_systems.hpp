// Small systems laid straight into a test's simulation record for the pair terms: a
// cluster of random atoms and a periodic box of rigid waters, with hand-made pair lists
// (every pair once, nearest image, ordered into the three shells) and chosen parameters.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar::test {

inline void set_threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

struct System {
  std::vector<std::array<double, 3>> x;
  std::vector<int> type;
  std::vector<double> q;
  std::vector<std::array<int, 2>> excluded;  // pairs left out of the lists
  double box = 0.0;                          // cube edge, 0 = no box
};

// n atoms in a sphere, none closer than 1.3 Å; types 1..3; charges ±0.35 summing to 0.
inline System cluster(int n, unsigned seed = 7) {
  System s;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double rad = std::cbrt(n / 0.05 * 3.0 / (4.0 * M_PI));
  while (static_cast<int>(s.x.size()) < n) {
    std::array<double, 3> v{u(gen) * rad, u(gen) * rad, u(gen) * rad};
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > rad * rad) continue;
    bool ok = true;
    for (const auto& w : s.x) {
      const double d2 = (v[0] - w[0]) * (v[0] - w[0]) + (v[1] - w[1]) * (v[1] - w[1]) +
                        (v[2] - w[2]) * (v[2] - w[2]);
      ok = ok && d2 > 1.3 * 1.3;
    }
    if (!ok) continue;
    const int k = static_cast<int>(s.x.size());
    s.x.push_back(v);
    s.type.push_back(1 + k % 3);
    s.q.push_back(k % 2 ? -0.35 : 0.35);
  }
  // A few bonded-like neighbours to exclude.
  for (int i = 1; i + 1 <= n; i += 7) s.excluded.push_back({i, i + 1});
  return s;
}

// nside^3 rigid waters (O type 4, H type 5) on a jittered grid of a periodic cube.
inline System water_box(int nside, unsigned seed = 3) {
  System s;
  const double a = 3.1;
  s.box = a * nside;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int ix = 0; ix < nside; ++ix)
    for (int iy = 0; iy < nside; ++iy)
      for (int iz = 0; iz < nside; ++iz) {
        const std::array<double, 3> o{(ix + 0.5) * a - s.box / 2 + 0.3 * u(gen),
                                      (iy + 0.5) * a - s.box / 2 + 0.3 * u(gen),
                                      (iz + 0.5) * a - s.box / 2 + 0.3 * u(gen)};
        const double th = M_PI * u(gen), ph = M_PI * u(gen);
        const std::array<double, 3> e1{std::cos(th), std::sin(th) * std::cos(ph),
                                       std::sin(th) * std::sin(ph)};
        const std::array<double, 3> e2{-std::sin(th), std::cos(th) * std::cos(ph),
                                       std::cos(th) * std::sin(ph)};
        const int b = static_cast<int>(s.x.size()) + 1;
        s.x.push_back(o);
        for (double sg : {1.0, -1.0})
          s.x.push_back({o[0] + 0.96 * (0.8 * e1[0] + sg * 0.6 * e2[0]),
                         o[1] + 0.96 * (0.8 * e1[1] + sg * 0.6 * e2[1]),
                         o[2] + 0.96 * (0.8 * e1[2] + sg * 0.6 * e2[2])});
        s.type.insert(s.type.end(), {4, 5, 5});
        s.q.insert(s.q.end(), {-0.8, 0.4, 0.4});
        s.excluded.insert(s.excluded.end(), {{b, b + 1}, {b, b + 2}, {b + 1, b + 2}});
      }
  return s;
}

// Parameters of the types used: repulsion A exp(-b r), dispersion -C/r^6.
inline void parameters(Partage& p) {
  for (int a = 1; a <= 5; ++a)
    for (int b = 1; b <= 5; ++b) {
      const int k = 200 * a + b;
      p.rvw(k) = 2000.0 + 300.0 * (a + b);
      p.coxp(k) = 3.4 + 0.05 * (a + b);
      p.ceps(k) = -(300.0 + 40.0 * a * b);
      p.crtor(1, k) = 3.0 + 0.1 * a;
      p.crtor(2, k) = 1500.0 + 100.0 * b;
      p.adamp(k) = 0.4;
    }
}

// Lays the system into the record p with lists cut at rlist (shell radii r1 < r2 < r3).
inline void load(Partage& p, const System& s, double r1, double r2, double r3, double rlist) {
  p = Partage{};
  const int n = static_cast<int>(s.x.size());
  p.nato = p.natc = p.ntot_part = n;
  p.dom_nato = p.dom_natc = p.dom_ntot_part = n;
  const int L = std::max(1, parallel.nthreads) * p.n_vec_length;
  p.length_optimal = static_cast<int32_t>(pad_length(3 * n, L) + L);
  p.g_x.allocate(Range(p.length_optimal));
  p.gr1.allocate(Range(p.length_optimal));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) p.g_x(3 * i + 1 + k) = s.x[static_cast<size_t>(i)][k];
  p.ntype.allocate(Range(0, n));
  p.qq.allocate(Range(0, n));
  p.ecor.allocate(Range(n));
  p.ecor.fill(1.0);
  p.rvwalc1.allocate(Range(0, n));
  p.rvwalc2.allocate(Range(0, n));
  p.natvdw.allocate(Range(n + 1));
  for (int i = 1; i <= n; ++i) {
    p.ntype(i) = s.type[static_cast<size_t>(i - 1)];
    p.qq(i) = s.q[static_cast<size_t>(i - 1)];
  }
  for (int i = 1; i <= n + 1; ++i) p.natvdw(i) = i;
  parameters(p);
  // Exclusions (symmetric).
  p.naexcv.allocate(Range(0, 10), Range(n));
  p.nmexcv.allocate(Range(n));
  for (auto [a, b] : s.excluded) {
    p.naexcv(++p.nmexcv(a), a) = b;
    p.naexcv(++p.nmexcv(b), b) = a;
  }
  // Images: k-1 = 9(a+1) + 3(b+1) + (c+1).
  p.cbox = s.box > 0.0;
  p.dlx = p.dly = p.dlz = s.box;
  p.vbox = s.box * s.box * s.box;
  for (int a = -1, k = 0; a <= 1; ++a)
    for (int b = -1; b <= 1; ++b)
      for (int c = -1; c <= 1; ++c, ++k) {
        p.dsymp(3 * k + 1) = a * s.box;
        p.dsymp(3 * k + 2) = b * s.box;
        p.dsymp(3 * k + 3) = c * s.box;
      }
  std::vector<std::vector<std::array<int, 3>>> per(static_cast<size_t>(n) + 1);  // shell, j, o
  auto excluded = [&](int a, int b) {
    for (int k = 1; k <= p.nmexcv(a); ++k)
      if (p.naexcv(k, a) == b) return true;
    return false;
  };
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j) {
      if (excluded(i, j)) continue;
      double best = 1e300;
      int bo = 39;
      for (int k = 0; k < (p.cbox ? 27 : 1); ++k) {
        const int o = p.cbox ? 3 * k : 39;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double d = p.g_x(3 * i - 2 + c) - p.g_x(3 * j - 2 + c) - p.dsymp(o + 1 + c);
          d2 += d * d;
        }
        if (d2 < best) best = d2, bo = o;
      }
      const double r = std::sqrt(best);
      if (r > rlist) continue;
      // Store alternately under either atom, as a list builder may.
      const bool under_i = (i + j) % 2 == 0;
      const int owner = under_i ? i : j, other = under_i ? j : i;
      const int o = under_i ? bo : 78 - bo;  // the opposite image seen from j
      const int sh = r < r1 ? 1 : r < r2 ? 2 : r < r3 ? 3 : 4;
      per[static_cast<size_t>(owner)].push_back({sh, other, o});
    }
  p.nlimitv.allocate(Range(5), Range(n));
  p.nlimitv_index.allocate(Range(n));
  int64_t total = 0;
  for (int i = 1; i <= n; ++i) total += static_cast<int64_t>(per[static_cast<size_t>(i)].size());
  p.nbvdw.allocate(Range(total + 2));
  int64_t pos = 1;
  for (int i = 1; i <= n; ++i) {
    auto& v = per[static_cast<size_t>(i)];
    std::stable_sort(v.begin(), v.end(), [](auto& a, auto& b) { return a[0] < b[0]; });
    p.nlimitv_index(i) = pos;
    for (auto& e : v) {
      p.nbvdw(pos++) = pair_word(e[1], e[2]);
      for (int sh = e[0]; sh <= 3; ++sh) ++p.nlimitv(sh, i);
      ++p.nlimitv(4, i);
    }
  }
  ++p.list_generation;  // new lists: the passes make their row plans again
  p.cfirst = true;
}


}  // namespace quendar::test
