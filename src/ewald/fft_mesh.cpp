// FFTW plans of the particle mesh.
#include "ewald/fft_mesh.hpp"

#include <mutex>

#include "base/parallel.hpp"

namespace quendar {

namespace {
// FFTW's planner is not re-entrant. Its thread layer is process-wide: set up by the
// first threaded plans, and again after fft_cleanup has taken it down, so that the
// flag always says whether the layer is set up now.
std::mutex planner_lock;
bool threads_ready = false;
}  // namespace

FftPlans::FftPlans(int32_t kx, int32_t ky, int32_t kz, int32_t nt)
    : nkx(kx), nky(ky), nkz(kz), nthreads(nt) {
  std::lock_guard<std::mutex> lk(planner_lock);
  if (nt > 1 && !threads_ready) threads_ready = fftw_init_threads() != 0;
  if (threads_ready) fftw_plan_with_nthreads(nt > 1 ? nt : 1);
  const size_t nr = static_cast<size_t>(kx) * ky * kz;
  const size_t nc = static_cast<size_t>(kx / 2 + 1) * ky * kz;
  real = fftw_alloc_real(nr);
  spec = fftw_alloc_complex(nc);
  forward = fftw_plan_dft_r2c_3d(kz, ky, kx, real, spec, FFTW_ESTIMATE);
  backward = fftw_plan_dft_c2r_3d(kz, ky, kx, spec, real, FFTW_ESTIMATE);
}

FftPlans::~FftPlans() {
  std::lock_guard<std::mutex> lk(planner_lock);
  if (forward) fftw_destroy_plan(forward);
  if (backward) fftw_destroy_plan(backward);
  fftw_free(real);
  fftw_free(spec);
}

FftPlans& fft_plans(EwaldState& ew) {
  const int32_t nt = team();
  if (!ew.fft || ew.fft->nkx != ew.nkx || ew.fft->nky != ew.nky || ew.fft->nkz != ew.nkz ||
      ew.fft->nthreads != nt)
    ew.fft = std::make_shared<FftPlans>(ew.nkx, ew.nky, ew.nkz, nt);
  return *ew.fft;
}

void fft_cleanup(EwaldState& ew, bool threads) {
  // Plans must be destroyed before the library forgets them: a plan destroyed after
  // the clean-up reads freed planner state.
  ew.fft.reset();
  std::lock_guard<std::mutex> lk(planner_lock);
  fftw_cleanup();
  if (threads && threads_ready) {
    fftw_cleanup_threads();
    threads_ready = false;
  }
}

bool fft_threads_ready() {
  std::lock_guard<std::mutex> lk(planner_lock);
  return threads_ready;
}

}  // namespace quendar
