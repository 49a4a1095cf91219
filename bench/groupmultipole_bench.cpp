// Polarizable single point of a water cluster by group multipoles against the direct
// all-pairs sums, at 1 thread and at all threads: the field of the charges, twelve
// sweeps of the field of the induced dipoles (the usual count of a converged solver),
// and the energy with the induced-dipole gradient. The cluster (3000 or 30000 waters
// on a 3.1 Å grid filling a sphere, random orientations) is laid directly into a
// record; the dipoles are fixed, so both sides do the same work per sweep.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "groupmultipole/gm_system.hpp"

using namespace quendar;

namespace {

std::unique_ptr<test::GmSystem> cluster(int32_t nw) {
  auto s = std::make_unique<test::GmSystem>();
  std::mt19937 gen(17);
  const int m = static_cast<int>(std::cbrt(2.0 * nw)) + 2;
  std::vector<std::array<double, 3>> g;
  for (int i = -m; i <= m; ++i)
    for (int j = -m; j <= m; ++j)
      for (int k = -m; k <= m; ++k) g.push_back({3.1 * i, 3.1 * j, 3.1 * k});
  std::stable_sort(g.begin(), g.end(), [](const auto& a, const auto& b) {
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  });
  for (int32_t w = 0; w < nw; ++w) s->water(g[static_cast<size_t>(w)].data(), gen);
  s->build(10.0);
  return s;
}

constexpr int sweeps = 12;

void group_multipoles(benchmark::State& st) {
  const int32_t nw = static_cast<int32_t>(st.range(0));
  auto s = cluster(nw);
  const int nt = st.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(st.range(1));
  parallel.nthreads = nt;
  Partage& p = s->p;
  const Themes t(p);
  std::vector<double> mu(static_cast<size_t>(p.length_optimal) + 8, 0.01);
  double* pm1 = mu.data() + 4;
  std::vector<double> e(static_cast<size_t>(p.length_optimal)), esc(e);
  for (auto _ : st) {
    electric_field_fmm_new(t.eopt, t.pt, t.sc, t.st, t.top, t.chk, t.ls, s->x.data(), e.data(), esc.data());
    for (int k = 0; k < sweeps; ++k) {
      auto c = s->columns();
      dipole_fmm_new(t.eopt, t.pt, t.sc, t.st, t.top, t.chk, t.ls, s->x.data(), pm1, c.data());
      benchmark::DoNotOptimize(c.data());
    }
    double eq = 0.0, ed = 0.0;
    auto g = s->columns();
    eneri_fmm_new(t.eopt, t.pt, t.st, t.top, t.chk, t.ls, s->x.data(), pm1, eq, ed, g.data());
    benchmark::DoNotOptimize(eq);
  }
  st.counters["atoms"] = s->n;
  st.counters["threads"] = nt;
  parallel.nthreads = 1;
}

// The same work as plain all-pairs sums (soft-core distance, no exclusion test).
void all_pairs(benchmark::State& st) {
  const int32_t nw = static_cast<int32_t>(st.range(0));
  auto s = cluster(nw);
  const int nt = st.range(1) == 0 ? omp_get_max_threads() : static_cast<int>(st.range(1));
  const int32_t n = s->n;
  const double* x = s->x.data();
  const double* q = s->p.qe.base();
  const double* rv = s->p.rvwalc1.base();
  std::vector<double> mu(3 * static_cast<size_t>(n), 0.01), f(3 * static_cast<size_t>(n)), g(f);
  for (auto _ : st) {
    double energy = 0.0;
    for (int pass = 0; pass < sweeps + 2; ++pass) {
#pragma omp parallel for schedule(guided) num_threads(nt) reduction(+ : energy)
      for (int32_t a = 1; a <= n; ++a) {
        double fx = 0.0, fy = 0.0, fz = 0.0;
        for (int32_t b = 1; b <= n; ++b) {
          if (b == a) continue;
          const double dx = x[3 * a - 3] - x[3 * b - 3], dy = x[3 * a - 2] - x[3 * b - 2],
                       dz = x[3 * a - 1] - x[3 * b - 1];
          const double y = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz + rv[a] + rv[b]);
          const double y3 = y * y * y;
          if (pass == 0 || pass == sweeps + 1) {
            fx += q[b] * dx * y3, fy += q[b] * dy * y3, fz += q[b] * dz * y3;
            if (pass == sweeps + 1) energy += q[a] * q[b] * y;
          } else {
            const double* pb = &mu[3 * b - 3];
            const double pd = 3.0 * (pb[0] * dx + pb[1] * dy + pb[2] * dz) * y3 * y * y;
            fx += pd * dx - y3 * pb[0], fy += pd * dy - y3 * pb[1], fz += pd * dz - y3 * pb[2];
          }
        }
        f[3 * a - 3] = fx, f[3 * a - 2] = fy, f[3 * a - 1] = fz;
      }
    }
    benchmark::DoNotOptimize(energy);
    benchmark::DoNotOptimize(f.data());
  }
  st.counters["atoms"] = n;
  st.counters["threads"] = nt;
}

}  // namespace

BENCHMARK(group_multipoles)->Args({3000, 1})->Args({3000, 0})->Args({30000, 1})->Args({30000, 0})
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(all_pairs)->Args({3000, 1})->Args({3000, 0})->Args({30000, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
