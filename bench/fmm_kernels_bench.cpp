// Order-7 multipole kernels: time per call of each kernel, one and two lanes, with the
// arithmetic rate from the operation counts of the generated bodies ("FLOP/s": additions,
// multiplications, the division and the square root, each counted once per lane).
// Operands are fixed and in cache, as in the engine's inner loops.
//
// The two diagnostics of the kernels are reached from here as well (they print their
// records and stop; the stop is caught): BM_fmm_es_perf_test, BM_fmm_es_consistency_test.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>

#include "base/errors.hpp"
#include "fmm/kernels/mom7.hpp"
#include "fmm/kernels/mom7_ops.hpp"
#include "fmm/kernels/moments.hpp"

namespace ops = quendar::mom7_ops;
using quendar::mom7_size;

namespace {

using Vec = std::array<double, mom7_size>;

// A cluster's multipole vector and a local vector of ordinary size.
struct Operands {
  Vec m1{}, m2{}, f1{}, f2{}, out1{}, out2{};
  std::array<double, 10> phi1{}, phi2{};
  double d1[3] = {1.9, -2.3, 2.7}, d2[3] = {-1.9, 2.3, -2.7};  // d and -d
  double s1[3] = {0.21, -0.13, 0.17}, s2[3] = {-0.08, 0.19, 0.11};
  Operands() {
    const double q[4][4] = {{0.3, -0.2, 0.1, 0.8}, {-0.1, 0.25, -0.3, -0.4},
                            {0.05, 0.1, 0.2, 0.6}, {-0.2, -0.15, 0.05, 0.3}};
    Vec m{};
    for (const auto& c : q) {
      const double off[3] = {-c[0], -c[1], -c[2]};
      quendar::mom_es_new(c[3], off, m.data());
      for (int i = 0; i < mom7_size; ++i) m1[size_t(i)] += m[size_t(i)], m2[size_t(i)] += 0.5 * m[size_t(i)];
    }
    quendar::mom_es_interact(m1.data(), d1, f1.data());
    quendar::mom_es_interact(m2.data(), d2, f2.data());
  }
};

void rate(benchmark::State& st, int flops_per_call) {
  st.counters["FLOP/s"] = benchmark::Counter(double(flops_per_call) * double(st.iterations()),
                                             benchmark::Counter::kIsRate);
}

}  // namespace

static void BM_mom_es_new(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_new(0.7, o.s1, o.out1.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::ClobberMemory();
  }
  rate(st, ops::new_flops);
}
BENCHMARK(BM_mom_es_new);

static void BM_mom_es_eval(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_eval(o.f1.data(), o.s1, o.phi1.data());
    benchmark::DoNotOptimize(o.phi1.data());
    benchmark::ClobberMemory();
  }
  rate(st, ops::eval_flops);
}
BENCHMARK(BM_mom_es_eval);

static void BM_mom_es_eval2(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_eval2(o.f1.data(), o.s1, o.phi1.data(), o.f2.data(), o.s2, o.phi2.data());
    benchmark::DoNotOptimize(o.phi1.data());
    benchmark::DoNotOptimize(o.phi2.data());
    benchmark::ClobberMemory();
  }
  rate(st, 2 * ops::eval_flops);
}
BENCHMARK(BM_mom_es_eval2);

static void BM_mom_es_interact(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_interact(o.m1.data(), o.d1, o.out1.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::ClobberMemory();
  }
  rate(st, ops::interact_flops);
}
BENCHMARK(BM_mom_es_interact);

// Both directions of a cell pair, the engine's use of the two lanes.
static void BM_mom_es_interact2(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_interact2(o.m1.data(), o.d2, o.out1.data(), o.m2.data(), o.d1, o.out2.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::DoNotOptimize(o.out2.data());
    benchmark::ClobberMemory();
  }
  rate(st, 2 * ops::interact_flops);
}
BENCHMARK(BM_mom_es_interact2);

static void BM_mom_es_mshift_add(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_mshift_add(o.m1.data(), o.s1, o.out1.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::ClobberMemory();
  }
  rate(st, ops::mshift_flops + mom7_size);
}
BENCHMARK(BM_mom_es_mshift_add);

static void BM_mom_es_fshift_add(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_fshift_add(o.f1.data(), o.s1, o.out1.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::ClobberMemory();
  }
  rate(st, ops::fshift_flops + mom7_size);
}
BENCHMARK(BM_mom_es_fshift_add);

static void BM_mom_es_fshift_add2(benchmark::State& st) {
  Operands o;
  for (auto _ : st) {
    quendar::mom_es_fshift_add2(o.f1.data(), o.s1, o.out1.data(), o.f2.data(), o.s2, o.out2.data());
    benchmark::DoNotOptimize(o.out1.data());
    benchmark::DoNotOptimize(o.out2.data());
    benchmark::ClobberMemory();
  }
  rate(st, 2 * (ops::fshift_flops + mom7_size));
}
BENCHMARK(BM_mom_es_fshift_add2);

// The timing diagnostic: 200000 conversions, its own record on standard output.
static void BM_fmm_es_perf_test(benchmark::State& st) {
  for (auto _ : st) {
    try {
      quendar::fmm_es_perf_test();
    } catch (const quendar::run_stopped&) {
    }
  }
}
BENCHMARK(BM_fmm_es_perf_test)->Iterations(1)->Unit(benchmark::kMillisecond);

// The consistency diagnostic: its 68 records on standard output, the stop message on
// standard error.
static void BM_fmm_es_consistency_test(benchmark::State& st) {
  for (auto _ : st) {
    try {
      quendar::fmm_es_consistency_test();
    } catch (const quendar::run_stopped&) {
    }
  }
}
BENCHMARK(BM_fmm_es_consistency_test)->Iterations(1)->Unit(benchmark::kMicrosecond);
