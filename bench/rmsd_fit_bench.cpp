// The rigid-body fit: one evaluation of the sum and its gradient over 10^4 and 10^5
// points (the per-frame cost of a superposition step), and a whole line search, at
// one thread and at all threads.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <cstdint>

#include "base/parallel.hpp"
#include "geometry/rmsd_fit.hpp"

using namespace quendar;

namespace {

struct Points {
  Array<double, 1> w, ref, pts, none;
  int32_t n = 0;
};

const Points& points(int32_t n) {
  static Points p;
  if (p.n == n) return p;
  p.n = n;
  p.w.allocate(Range(n));
  p.ref.allocate(Range(3 * int64_t(n)));
  p.pts.allocate(Range(3 * int64_t(n)));
  for (int32_t i = 1; i <= n; ++i) {
    p.w(i) = 1.0 + (i % 3);
    for (int c = 0; c < 3; ++c) {
      // A helix of radius 20 Å, and its copy turned and shifted a little.
      const double t = 0.1 * i;
      const double r[3] = {20.0 * std::cos(t), 20.0 * std::sin(t), 0.01 * i};
      p.ref(3 * i - 2 + c) = r[c];
      p.pts(3 * i - 2 + c) = r[c] + 0.3 * std::sin(0.7 * i + c);
    }
  }
  return p;
}

void threads(int n) {
  omp_set_num_threads(n);
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

void BM_frmsd(benchmark::State& state) {
  const Points& p = points(int32_t(state.range(0)));
  threads(state.range(1) == 0 ? omp_get_num_procs() : int(state.range(1)));
  const RmsdParams theta = {0.01, -0.02, 0.03, 0.1, 0.2, -0.1};
  RmsdParams g;
  double sum = 0.0;
  Array<double, 1> none;
  for (auto _ : state) {
    frmsd(theta, sum, g, 1, p.n, p.w, p.ref, p.pts, false, 0, none);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * p.n);
  threads(1);
}
BENCHMARK(BM_frmsd)->Args({10000, 1})->Args({10000, 0})->Args({100000, 1})->Args({100000, 0});

void BM_linrms(benchmark::State& state) {
  const Points& p = points(int32_t(state.range(0)));
  threads(state.range(1) == 0 ? omp_get_num_procs() : int(state.range(1)));
  RmsdParams g;
  double sum = 0.0;
  Array<double, 1> none;
  frmsd(RmsdParams{}, sum, g, 1, p.n, p.w, p.ref, p.pts, false, 0, none);
  for (auto _ : state) {
    RmsdParams theta{};
    benchmark::DoNotOptimize(linrms(theta, g, 1, p.n, p.w, p.ref, p.pts));
  }
  threads(1);
}
BENCHMARK(BM_linrms)->Args({10000, 1})->Args({10000, 0});

}  // namespace
