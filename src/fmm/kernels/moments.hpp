// Vector sum of coefficient vectors, and the two diagnostics of the multipole kernels:
// the consistency of two kernel chains against the directly summed potential of random
// charges, and the timing of the multipole-to-local conversion. Nothing in the program
// calls the diagnostics; the kernel benchmark and the tests reach them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quendar {

// One-dimensional arrays of doubles with their extent and element stride: element i
// (i = 1..extent) at data[(i - 1) * stride].
struct StridedConst {
  const double* data = nullptr;
  int64_t extent = 0;
  int64_t stride = 1;
};
struct Strided {
  double* data = nullptr;
  int64_t extent = 0;
  int64_t stride = 1;
};

// b(i) = b(i) + a(i) for every element of b. a must have at least as many elements as
// b (std::out_of_range otherwise, nothing changed).
void mom_add(StridedConst a, Strided b);

// What the two chains of the consistency diagnostic produce. 100 unit charges in the
// cube of edge 0.1 about the origin; target ds + df on the body diagonal.
// Chain 1: multipoles about de = 0, shifted by -de, converted to a local vector about
// ds, shifted by df, evaluated at its centre. Chain 2: multipoles about the origin,
// converted about ds + df, evaluated at its centre.
struct ConsistencyChains {
  double pot = 0.0;  // potential at the target summed directly over the charges
  std::array<double, 3> ds{}, df{}, target{};
  std::array<double, 64> m1s{}, m2{}, f1s{}, f2{};
  std::array<double, 10> phi1{}, phi2{};
};

// Runs both chains with the charge positions drawn from `uniform` (values in [0, 1),
// three per charge in the order x, y, z).
ConsistencyChains fmm_es_consistency_chains(const std::function<double()>& uniform);

// The records the consistency diagnostic prints, in free format.
std::string fmm_es_consistency_records(const ConsistencyChains& c);

// Draws the charges from a generator seeded from the operating system, prints the
// records on standard output, writes "STOP Stop in fmm_es_consistency_test" on
// standard error and stops (run_stopped with status 0).
[[noreturn]] void fmm_es_consistency_test();

// Times 200000 conversions on fixed operands and prints the record "fmm perf test",
// elapsed seconds, seconds per call; then stops without a message (status 0).
[[noreturn]] void fmm_es_perf_test();

// Free-format items: a real in 25 characters with 17 significant digits (exponent form
// with three exponent digits outside 0.1 <= |v| < 1e17), an integer in 11 characters.
// A record opens with a blank, and each number is preceded by one blank.
std::string free_real(double v);
std::string free_int(int32_t v);

}  // namespace quendar
