// Real-to-complex 3-D FFT of the particle mesh through FFTW: plans made once per mesh
// size (threaded by FFTW's own OpenMP layer) and reused by every evaluation.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include <fftw3.h>

#include "state/energy_state.hpp"

namespace quendar {

struct FftPlans {
  int32_t nkx = 0, nky = 0, nkz = 0, nthreads = 0;
  double* real = nullptr;          // nkx*nky*nkz reals, x fastest
  fftw_complex* spec = nullptr;    // (nkx/2+1)*nky*nkz, x fastest
  // Whether real holds the mesh potential of the last mrecm, which the forces read;
  // every other use of real clears it.
  bool potential = false;
  fftw_plan forward = nullptr, backward = nullptr;
  FftPlans(int32_t kx, int32_t ky, int32_t kz, int32_t nt);
  ~FftPlans();
  FftPlans(const FftPlans&) = delete;
  FftPlans& operator=(const FftPlans&) = delete;
};

// The plans of the current mesh, made on first use or after a mesh change.
FftPlans& fft_plans(EwaldState& ew);

// End of a structure: frees the plans and the library's planner memory and, with
// threads, takes FFTW's thread layer down; the next threaded plans set it up again.
void fft_cleanup(EwaldState& ew, bool threads);

// Whether FFTW's thread layer is set up now.
bool fft_threads_ready();

}  // namespace quendar
