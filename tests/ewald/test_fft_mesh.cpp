// The mesh FFT across the end-of-structure clean-up: threaded plans made after the
// clean-up set FFTW's thread layer up again and transform as before.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "base/parallel.hpp"
#include "ewald/fft_mesh.hpp"

namespace quendar {
namespace {

// Forward transform of cos(2 pi (2x/8 + y/6 + 3z/4)) on an 8 x 6 x 4 mesh: the
// half spectrum holds N/2 at (2, 1, 3) and zero elsewhere (rounding only: 1e-12
// against values of 96).
void check_transform(FftPlans& f) {
  const int nx = f.nkx, ny = f.nky, nz = f.nkz;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        f.real[(z * ny + y) * nx + x] = std::cos(2.0 * M_PI * (2.0 * x / nx + 1.0 * y / ny + 3.0 * z / nz));
  fftw_execute(f.forward);
  const double half = 0.5 * nx * ny * nz;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x <= nx / 2; ++x) {
        const fftw_complex& c = f.spec[(z * ny + y) * (nx / 2 + 1) + x];
        const double want = x == 2 && y == 1 && z == 3 ? half : 0.0;
        EXPECT_NEAR(c[0], want, 1e-12) << x << " " << y << " " << z;
        EXPECT_NEAR(c[1], 0.0, 1e-12) << x << " " << y << " " << z;
      }
}

TEST(FftMesh, ThreadedPlansAfterTheCleanUp) {
  const Parallel saved = parallel;
  parallel.nthreads = 2;
  EwaldState ew;
  ew.nkx = 8, ew.nky = 6, ew.nkz = 4;
  for (int round = 0; round < 2; ++round) {
    FftPlans& f = fft_plans(ew);
    EXPECT_EQ(f.nthreads, 2);
    EXPECT_TRUE(fft_threads_ready()) << round;
    check_transform(f);
    fft_cleanup(ew, true);
    EXPECT_FALSE(ew.fft);
    EXPECT_FALSE(fft_threads_ready()) << round;
  }
  // A clean-up that keeps the thread layer keeps the flag.
  fft_plans(ew);
  fft_cleanup(ew, false);
  EXPECT_TRUE(fft_threads_ready());
  fft_cleanup(ew, true);
  parallel = saved;
}

}  // namespace
}  // namespace quendar
