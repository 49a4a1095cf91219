// A fixed amount of pure arithmetic (exponentials and square roots over a small array
// that stays in the first-level cache), cut into units: what the machine itself allows
// a parallel pass, measured beside the passes of the program.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/work_units.hpp"

namespace quendar::bench {

// One unit of arithmetic: about 0.3 ms on one core.
inline double unit_work(int32_t u) {
  thread_local std::vector<double> a(1024, 1.0), b(1024);
  double s = 0.0;
  for (int r = 0; r < 100; ++r) {
    for (int i = 0; i < 1024; ++i) b[i] = std::exp(-a[i]) * std::sqrt(a[i] + (u + r) * 1e-9);
    s += b[r % 1024];
  }
  return s;
}

// One unit of vector arithmetic: twelve independent multiply-add chains of vectors of
// eight values, each in a register of its own, so that only the core's vector units
// limit it (about 0.3 ms on one core).
inline double vector_unit_work(int32_t u) {
  typedef double v8 __attribute__((vector_size(64)));
  const v8 m = v8{} + 1.0000001, b = v8{} + 1e-9;
  v8 a[12];
#pragma GCC unroll 12
  for (int k = 0; k < 12; ++k) a[k] = v8{} + (1.0 + 0.1 * k + 1e-9 * u);
  for (int r = 0; r < 120000; ++r) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) a[k] = a[k] * m + b;
  }
  v8 t = a[0];
  for (int k = 1; k < 12; ++k) t += a[k];
  double sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += t[i];
  return sum;
}

// One unit of memory reading: the sum of a unit's share of values (half a megabyte),
// in an array far larger than the caches, so that only the memory limits it.
inline double stream_unit_work(const std::vector<double>& v, int32_t u, int32_t nunit) {
  const size_t share = v.size() / static_cast<size_t>(nunit), lo = share * static_cast<size_t>(u);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (size_t i = lo; i + 4 <= lo + share; i += 4) {
    s0 += v[i];
    s1 += v[i + 1];
    s2 += v[i + 2];
    s3 += v[i + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Seconds that 64 units per thread of a team of nt take on the calling thread alone,
// on the team in equal fixed shares, and on the team dealt as threads come free.
struct MachineTimes {
  double one = 0.0, fixed = 0.0, dealt = 0.0;
};
inline MachineTimes machine_times(int32_t nt) {
  const int32_t nunit = 64 * nt;
  std::vector<double> sums(static_cast<size_t>(nunit));
  MachineTimes t;
  double t0 = omp_get_wtime();
  for (int32_t u = 0; u < nunit; ++u) sums[static_cast<size_t>(u)] = unit_work(u);
  t.one = omp_get_wtime() - t0;
  t0 = omp_get_wtime();
#pragma omp parallel for num_threads(nt) schedule(static)
  for (int32_t u = 0; u < nunit; ++u) sums[static_cast<size_t>(u)] = unit_work(u);
  t.fixed = omp_get_wtime() - t0;
  UnitDealer dealer;
  t0 = omp_get_wtime();
  dealer.reset(nunit);
#pragma omp parallel num_threads(nt)
  for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) sums[static_cast<size_t>(u)] = unit_work(u);
  t.dealt = omp_get_wtime() - t0;
  volatile double sink = sums[0];
  (void)sink;
  return t;
}

}  // namespace quendar::bench
