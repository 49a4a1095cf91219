// The mesh FFT made of 1-D passes: the transform of a single wave, and its
// independence of the thread count, across the end-of-structure clean-up.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/parallel.hpp"
#include "ewald/fft_mesh.hpp"
#include "support/held_thread.hpp"

namespace quendar {
namespace {

// Forward transform of cos(2 pi (2x/nx + y/ny + 3z/nz)): the half spectrum holds
// N/2 at (2, 1, 3) and zero elsewhere (rounding only: 1e-12 against values of N/2 up
// to a few thousand); the back transform gives N times the wave (1e-10 relative).
void check_transform(FftPlans& f) {
  const int nx = f.nkx, ny = f.nky, nz = f.nkz;
  auto wave = [&](int x, int y, int z) {
    return std::cos(2.0 * M_PI * (2.0 * x / nx + 1.0 * y / ny + 3.0 * z / nz));
  };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) f.real[(z * ny + y) * nx + x] = wave(x, y, z);
  fft_forward(f);
  const double half = 0.5 * nx * ny * nz;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x <= nx / 2; ++x) {
        const fftw_complex& c = f.spec[(z * ny + y) * (nx / 2 + 1) + x];
        const double want = x == 2 && y == 1 && z == 3 ? half : 0.0;
        EXPECT_NEAR(c[0], want, 1e-12 * half) << x << " " << y << " " << z;
        EXPECT_NEAR(c[1], 0.0, 1e-12 * half) << x << " " << y << " " << z;
      }
  fft_backward(f);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        EXPECT_NEAR(f.real[(z * ny + y) * nx + x], 2.0 * half * wave(x, y, z), 1e-10 * half) << x << " " << y << " " << z;
}

// Meshes with odd factors along every axis and a last block of z columns narrower than
// the others, and one whose columns fill their blocks.
TEST(FftMesh, SingleWaveOnMeshesOfOddFactors) {
  const int sizes[][3] = {{8, 6, 4}, {34, 26, 38}, {30, 14, 22}, {62, 4, 10}};
  for (const auto& k : sizes) {
    EwaldState ew;
    ew.nkx = k[0], ew.nky = k[1], ew.nkz = k[2];
    check_transform(fft_plans(ew));
    fft_cleanup(ew);
    EXPECT_FALSE(ew.fft);
  }
}

// The same mesh transformed by one and by three threads, before and after the
// clean-up, and with one of the three held back so that the others take its planes
// and blocks: the spectra and the back transforms agree bit for bit, as every 1-D
// transform is made by the same plan whichever thread takes it.
TEST(FftMesh, SameSpectrumForEveryThreadCount) {
  const Parallel saved = parallel;
  EwaldState ew;
  ew.nkx = 34, ew.nky = 26, ew.nkz = 38;
  const size_t nr = 34 * 26 * 38, nc = 18 * 26 * 38;
  std::vector<double> ref, back;
  for (int round = 0; round < 2; ++round)
    for (int nt : {1, 3}) {
      for (int held : {-1, 1}) {
        if (nt == 1 && held >= 0) continue;
        test::HoldThread hold(held, 2000);
        parallel.nthreads = nt;
        FftPlans& f = fft_plans(ew);
        for (size_t i = 0; i < nr; ++i) f.real[i] = std::sin(0.37 * static_cast<double>(i)) + 1e-3 * static_cast<double>(i % 17);
        fft_forward(f);
        const double* s = reinterpret_cast<const double*>(f.spec);
        if (ref.empty()) ref.assign(s, s + 2 * nc);
        for (size_t i = 0; i < 2 * nc; ++i)
          ASSERT_EQ(s[i], ref[i]) << i << " threads " << nt << " held " << held << " round " << round;
        fft_backward(f);
        if (back.empty()) back.assign(f.real, f.real + nr);
        for (size_t i = 0; i < nr; ++i)
          ASSERT_EQ(f.real[i], back[i]) << i << " threads " << nt << " held " << held << " round " << round;
      }
      if (nt == 3) fft_cleanup(ew);
    }
  parallel = saved;
}

// The own column transforms of lengths with a large prime factor (17, 43 and 61
// alone, times 4 and 2, two primes) against the direct sum
// X_k = sum_j x_j exp(-+2 pi i jk/n), on 16, 8, 5 and 1 columns of pseudo-random
// values in [-1, 1]: 1e-12 absolute against sums of n terms of size up to 1 (the
// transforms err by a few n eps, the direct sum by about as much).
TEST(FftMesh, OddPrimeLengthsMatchTheDirectSum) {
  EXPECT_EQ(column_fft(64), nullptr);
  EXPECT_EQ(column_fft(2 * 3 * 5 * 13), nullptr);
  for (int32_t n : {17, 43, 61, 68, 86, 2 * 17 * 3, 17 * 19}) {
    const std::unique_ptr<ColumnFft> c = column_fft(n);
    ASSERT_NE(c, nullptr) << n;
    for (int32_t width : {16, 8, 5, 1})
      for (int sign : {-1, 1}) {
        // Columns of a block `width` wide inside rows of 19 values, as in a mesh plane.
        const size_t stride = 19;
        std::vector<std::complex<double>> x(stride * static_cast<size_t>(n));
        uint32_t seed = 12345u + static_cast<uint32_t>(n * 31 + width);
        for (auto& v : x) {
          seed = seed * 1664525u + 1013904223u;
          const double a = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
          seed = seed * 1664525u + 1013904223u;
          v = {a, static_cast<double>(seed >> 8) / 8388608.0 - 1.0};
        }
        std::vector<std::complex<double>> y = x;
        column_transform(*c, reinterpret_cast<fftw_complex*>(y.data() + 2), stride, width, sign);
        for (size_t l = 0; l < stride; ++l)
          for (int32_t k = 0; k < n; ++k) {
            std::complex<double> want = x[static_cast<size_t>(k) * stride + l];
            if (l >= 2 && l < 2 + static_cast<size_t>(width)) {
              want = 0.0;
              for (int32_t j = 0; j < n; ++j) {
                const double a = sign * 2.0 * M_PI * static_cast<double>((static_cast<int64_t>(j) * k) % n) / n;
                want += x[static_cast<size_t>(j) * stride + l] * std::complex<double>(std::cos(a), std::sin(a));
              }
            }
            const std::complex<double> got = y[static_cast<size_t>(k) * stride + l];
            ASSERT_NEAR(got.real(), want.real(), 1e-12) << n << " " << width << " " << sign << " " << l << " " << k;
            ASSERT_NEAR(got.imag(), want.imag(), 1e-12) << n << " " << width << " " << sign << " " << l << " " << k;
          }
      }
  }
}

// The real rows by pairs (lengths 34, 86: 1, 3 and 16 pairs) against the direct sum
// A_k = sum_j a_j exp(-2 pi i jk/n), k = 0..n/2, and the back transform against n
// times the rows; 1e-12 absolute against sums of n terms of size up to 1.
TEST(FftMesh, RealRowsMatchTheDirectSum) {
  for (int32_t n : {34, 86}) {
    const std::unique_ptr<ColumnFft> c = column_fft(n);
    ASSERT_NE(c, nullptr) << n;
    const int32_t nh = n / 2 + 1;
    for (int32_t npair : {1, 3, 16}) {
      std::vector<double> rows(2 * static_cast<size_t>(npair) * n), back(rows.size());
      uint32_t seed = 777u + static_cast<uint32_t>(n + npair);
      for (double& v : rows) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      }
      std::vector<std::complex<double>> spec(2 * static_cast<size_t>(npair) * nh);
      real_rows_forward(*c, rows.data(), reinterpret_cast<fftw_complex*>(spec.data()), npair);
      for (int32_t r = 0; r < 2 * npair; ++r)
        for (int32_t k = 0; k < nh; ++k) {
          std::complex<double> want = 0.0;
          for (int32_t j = 0; j < n; ++j) {
            const double a = -2.0 * M_PI * static_cast<double>((j * k) % n) / n;
            want += rows[static_cast<size_t>(r) * n + j] * std::complex<double>(std::cos(a), std::sin(a));
          }
          const std::complex<double> got = spec[static_cast<size_t>(r) * nh + k];
          ASSERT_NEAR(got.real(), want.real(), 1e-12) << n << " " << npair << " " << r << " " << k;
          ASSERT_NEAR(got.imag(), want.imag(), 1e-12) << n << " " << npair << " " << r << " " << k;
        }
      real_rows_backward(*c, reinterpret_cast<const fftw_complex*>(spec.data()), back.data(), npair);
      for (size_t i = 0; i < rows.size(); ++i) ASSERT_NEAR(back[i], n * rows[i], 1e-12 * n) << n << " " << npair << " " << i;
    }
  }
}

}  // namespace
}  // namespace quendar
