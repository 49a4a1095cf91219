// 1-D FFTW plans of the particle mesh and the passes that make the 3-D transform.
#include "ewald/fft_mesh.hpp"

#include <mutex>

#include "base/errors.hpp"
#include "base/parallel.hpp"

namespace quendar {

namespace {
// FFTW's planner is not re-entrant; executing a plan is.
std::mutex planner_lock;

// A plan executed on other arrays than its own needs them aligned as its own were.
void check_alignment(const double* planned, const double* used) {
  quendar_assert(fftw_alignment_of(const_cast<double*>(planned)) == fftw_alignment_of(const_cast<double*>(used)),
                 "mesh transform on an array aligned unlike the plan's", __FILE__, __LINE__);
}

// Per z plane of mesh: rows along x into the spectrum's plane, then its columns along y.
void planes_forward(const FftPlans& f, const double* mesh) {
  const size_t rplane = static_cast<size_t>(f.nkx) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  check_alignment(f.real, mesh);
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t z = 0; z < f.nkz; ++z) {
    fftw_complex* sp = f.spec + cplane * static_cast<size_t>(z);
    // An out-of-place real-to-complex transform leaves its input as it is.
    fftw_execute_dft_r2c(f.xf, const_cast<double*>(mesh) + rplane * static_cast<size_t>(z), sp);
    fftw_execute_dft(f.yf, sp, sp);
  }
}

// Per z plane: columns along y back, then the rows along x into phi.
void planes_backward(const FftPlans& f, double* phi) {
  const size_t rplane = static_cast<size_t>(f.nkx) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  check_alignment(f.real, phi);
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t z = 0; z < f.nkz; ++z) {
    fftw_complex* sp = f.spec + cplane * static_cast<size_t>(z);
    fftw_execute_dft(f.yb, sp, sp);
    fftw_execute_dft_c2r(f.xb, sp, phi + rplane * static_cast<size_t>(z));
  }
}

// Per block of z columns: forward (when fwd), op, back (when bwd).
void columns(const FftPlans& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op) {
  const int32_t ncol = f.nh * f.nky;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t b = 0; b < f.zblocks; ++b) {
    const int32_t c0 = b * FftPlans::zwidth, width = std::min(FftPlans::zwidth, ncol - c0);
    const bool last = width < FftPlans::zwidth;
    fftw_complex* col = f.spec + c0;
    if (fwd) fftw_execute_dft(last ? f.zf_last : f.zf, col, col);
    if (op != nullptr) (*op)(b, c0, width);
    if (bwd) fftw_execute_dft(last ? f.zb_last : f.zb, col, col);
  }
}
}  // namespace

FftPlans::FftPlans(int32_t kx, int32_t ky, int32_t kz) : nkx(kx), nky(ky), nkz(kz), nh(kx / 2 + 1) {
  std::lock_guard<std::mutex> lk(planner_lock);
  const size_t nr = static_cast<size_t>(kx) * ky * kz;
  const size_t nc = static_cast<size_t>(nh) * ky * kz;
  real = fftw_alloc_real(nr);
  spec = fftw_alloc_complex(nc);
  const int ncol = nh * ky;
  zblocks = (ncol + zwidth - 1) / zwidth;
  const int lastw = ncol - (zblocks - 1) * zwidth;
  // Estimated plans: the planner's choice does not depend on timings, so the numbers
  // are the same from run to run.
  const unsigned flags = FFTW_ESTIMATE;
  int n = kx;
  xf = fftw_plan_many_dft_r2c(1, &n, ky, real, nullptr, 1, kx, spec, nullptr, 1, nh, flags);
  xb = fftw_plan_many_dft_c2r(1, &n, ky, spec, nullptr, 1, nh, real, nullptr, 1, kx, flags);
  n = ky;
  yf = fftw_plan_many_dft(1, &n, nh, spec, nullptr, nh, 1, spec, nullptr, nh, 1, FFTW_FORWARD, flags);
  yb = fftw_plan_many_dft(1, &n, nh, spec, nullptr, nh, 1, spec, nullptr, nh, 1, FFTW_BACKWARD, flags);
  n = kz;
  const int w = std::min(zwidth, ncol);
  zf = fftw_plan_many_dft(1, &n, w, spec, nullptr, ncol, 1, spec, nullptr, ncol, 1, FFTW_FORWARD, flags);
  zb = fftw_plan_many_dft(1, &n, w, spec, nullptr, ncol, 1, spec, nullptr, ncol, 1, FFTW_BACKWARD, flags);
  if (lastw < zwidth && zblocks > 1) {
    // Planned on the last block itself, so that its alignment is the plan's.
    fftw_complex* c = spec + (zblocks - 1) * zwidth;
    zf_last = fftw_plan_many_dft(1, &n, lastw, c, nullptr, ncol, 1, c, nullptr, ncol, 1, FFTW_FORWARD, flags);
    zb_last = fftw_plan_many_dft(1, &n, lastw, c, nullptr, ncol, 1, c, nullptr, ncol, 1, FFTW_BACKWARD, flags);
  } else if (lastw < zwidth) {
    zf_last = zf;
    zb_last = zb;
  }
  quendar_assert(xf && xb && yf && yb && zf && zb, "mesh transform plans not made", __FILE__, __LINE__);
}

FftPlans::~FftPlans() {
  std::lock_guard<std::mutex> lk(planner_lock);
  if (zf_last != nullptr && zf_last != zf) fftw_destroy_plan(zf_last);
  if (zb_last != nullptr && zb_last != zb) fftw_destroy_plan(zb_last);
  for (fftw_plan p : {xf, xb, yf, yb, zf, zb})
    if (p != nullptr) fftw_destroy_plan(p);
  fftw_free(real);
  fftw_free(spec);
}

FftPlans& fft_plans(EwaldState& ew) {
  if (!ew.fft || ew.fft->nkx != ew.nkx || ew.fft->nky != ew.nky || ew.fft->nkz != ew.nkz)
    ew.fft = std::make_shared<FftPlans>(ew.nkx, ew.nky, ew.nkz);
  return *ew.fft;
}

void fft_cleanup(EwaldState& ew) {
  // Plans must be destroyed before the library forgets them: a plan destroyed after
  // the clean-up reads freed planner state.
  ew.fft.reset();
  std::lock_guard<std::mutex> lk(planner_lock);
  fftw_cleanup();
}

void fft_convolve(FftPlans& f, const double* mesh, double* phi,
                  const std::function<void(int32_t, int32_t, int32_t)>& op) {
  planes_forward(f, mesh);
  columns(f, true, phi != nullptr, &op);
  if (phi != nullptr) planes_backward(f, phi);
}

void fft_forward(FftPlans& f) {
  planes_forward(f, f.real);
  columns(f, true, false, nullptr);
}

void fft_backward(FftPlans& f) {
  columns(f, false, true, nullptr);
  planes_backward(f, f.real);
}

}  // namespace quendar
