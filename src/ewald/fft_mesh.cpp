// 1-D FFTW plans of the particle mesh and the passes that make the 3-D transform.
#include "ewald/fft_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/work_units.hpp"

namespace quendar {

namespace {

constexpr int32_t max_radix = 64;
constexpr double two_pi = 6.283185307179586476925286766559;

// Elements of the passes: column l of element j at re[j*W + l], im[j*W + l].
template <int W>
void stage(const ColumnFft& c, size_t st, const double* xr, const double* xi, double* yr, double* yi,
           double sg) {
  const int32_t n = c.n, r = c.radix[st];
  int32_t ns = 1;
  for (size_t k = 0; k < st; ++k) ns *= c.radix[k];
  const int32_t m = n / r;
  const double* twc = c.twc[st].data();
  const double* tws = c.tws[st].data();
  alignas(64) double vr[max_radix][W], vi[max_radix][W];
  for (int32_t j = 0; j < m; ++j) {
    const int32_t jm = j % ns;
    for (int32_t q = 0; q < r; ++q) {
      const double* ar = xr + static_cast<size_t>(j + q * m) * W;
      const double* ai = xi + static_cast<size_t>(j + q * m) * W;
      const double wc = twc[jm * r + q], ws = sg * tws[jm * r + q];
#pragma omp simd
      for (int l = 0; l < W; ++l) {
        vr[q][l] = ar[l] * wc - ai[l] * ws;
        vi[q][l] = ar[l] * ws + ai[l] * wc;
      }
    }
    const size_t out = static_cast<size_t>((j / ns) * ns * r + jm);
    auto put = [&](int32_t q, const double* pr, const double* pi) {
      double* br = yr + (out + static_cast<size_t>(q) * ns) * W;
      double* bi = yi + (out + static_cast<size_t>(q) * ns) * W;
#pragma omp simd
      for (int l = 0; l < W; ++l) {
        br[l] = pr[l];
        bi[l] = pi[l];
      }
    };
    alignas(64) double ur[4][W], ui[4][W];
    if (r == 2) {
#pragma omp simd
      for (int l = 0; l < W; ++l) {
        ur[0][l] = vr[0][l] + vr[1][l];
        ui[0][l] = vi[0][l] + vi[1][l];
        ur[1][l] = vr[0][l] - vr[1][l];
        ui[1][l] = vi[0][l] - vi[1][l];
      }
      put(0, ur[0], ui[0]);
      put(1, ur[1], ui[1]);
    } else if (r == 4) {
      // (v1 - v3) times -+i: (b, -a) forward, (-b, a) backward.
#pragma omp simd
      for (int l = 0; l < W; ++l) {
        const double t0r = vr[0][l] + vr[2][l], t0i = vi[0][l] + vi[2][l];
        const double t1r = vr[0][l] - vr[2][l], t1i = vi[0][l] - vi[2][l];
        const double t2r = vr[1][l] + vr[3][l], t2i = vi[1][l] + vi[3][l];
        const double dr = vr[1][l] - vr[3][l], di = vi[1][l] - vi[3][l];
        const double t3r = -sg * di, t3i = sg * dr;
        ur[0][l] = t0r + t2r;
        ui[0][l] = t0i + t2i;
        ur[2][l] = t0r - t2r;
        ui[2][l] = t0i - t2i;
        ur[1][l] = t1r + t3r;
        ui[1][l] = t1i + t3i;
        ur[3][l] = t1r - t3r;
        ui[3][l] = t1i - t3i;
      }
      for (int32_t q = 0; q < 4; ++q) put(q, ur[q], ui[q]);
    } else {
      // Odd R: with s_j = v_j + v_(R-j), d_j = v_j - v_(R-j), j = 1..h,
      // A_k = v_0 + sum_j s_j cos(2 pi jk/R), B_k = sum_j d_j sin(2 pi jk/R), and
      // X_k = A_k -+ i B_k, X_(R-k) = A_k +- i B_k.
      const int32_t h = (r - 1) / 2;
      const double* oc = c.oc[st].data();
      const double* os = c.os[st].data();
      alignas(64) double sr[max_radix / 2][W], si[max_radix / 2][W], dr[max_radix / 2][W], di[max_radix / 2][W];
      alignas(64) double x0r[W], x0i[W];
#pragma omp simd
      for (int l = 0; l < W; ++l) {
        x0r[l] = vr[0][l];
        x0i[l] = vi[0][l];
      }
      for (int32_t jj = 1; jj <= h; ++jj) {
#pragma omp simd
        for (int l = 0; l < W; ++l) {
          sr[jj - 1][l] = vr[jj][l] + vr[r - jj][l];
          si[jj - 1][l] = vi[jj][l] + vi[r - jj][l];
          dr[jj - 1][l] = vr[jj][l] - vr[r - jj][l];
          di[jj - 1][l] = vi[jj][l] - vi[r - jj][l];
          x0r[l] += sr[jj - 1][l];
          x0i[l] += si[jj - 1][l];
        }
      }
      put(0, x0r, x0i);
      // KB outputs k0 .. k0+KB-1 of V lanes at a time, their sums held in vector
      // registers, so that each s_j, d_j loaded serves KB of them. V is at most the
      // doubles of one register: the KB sums then fit in the registers, and no vector
      // is wider than the instruction set's own (each lane adds the same terms in the
      // same order whatever V is).
#if defined(__AVX512F__)
      constexpr int register_doubles = 8;
#elif defined(__AVX__)
      constexpr int register_doubles = 4;
#else
      constexpr int register_doubles = 2;
#endif
      constexpr int V = W < register_doubles ? W : register_doubles;
      typedef double vec __attribute__((vector_size(8 * V)));
      auto load = [](const double* p) {
        vec v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
      };
      auto store = [](double* p, vec v) { __builtin_memcpy(p, &v, sizeof v); };
      auto outputs = [&]<int KB>(int32_t k0, int c) {
        vec ar[KB], ai[KB], br[KB], bi[KB];
        for (int32_t kb = 0; kb < KB; ++kb) {
          ar[kb] = load(vr[0] + c);
          ai[kb] = load(vi[0] + c);
          br[kb] = vec{};
          bi[kb] = vec{};
        }
        for (int32_t jj = 0; jj < h; ++jj) {
          const vec s_r = load(sr[jj] + c), s_i = load(si[jj] + c), d_r = load(dr[jj] + c), d_i = load(di[jj] + c);
          const double* cc = oc + jj * h + k0 - 1;
          const double* ss = os + jj * h + k0 - 1;
          for (int32_t kb = 0; kb < KB; ++kb) {
            ar[kb] += s_r * cc[kb];
            ai[kb] += s_i * cc[kb];
            br[kb] += d_r * ss[kb];
            bi[kb] += d_i * ss[kb];
          }
        }
        // -+ i B = (+- B_im, -+ B_re) with the forward sign sg = -1.
        for (int32_t kb = 0; kb < KB; ++kb) {
          const size_t lo = (out + static_cast<size_t>(k0 + kb) * ns) * W + static_cast<size_t>(c);
          const size_t hi = (out + static_cast<size_t>(r - k0 - kb) * ns) * W + static_cast<size_t>(c);
          store(yr + lo, ar[kb] - sg * bi[kb]);
          store(yi + lo, ai[kb] + sg * br[kb]);
          store(yr + hi, ar[kb] + sg * bi[kb]);
          store(yi + hi, ai[kb] - sg * br[kb]);
        }
      };
      for (int c = 0; c < W; c += V) {
        int32_t k = 1;
        for (; k + 2 <= h; k += 3) outputs.template operator()<3>(k, c);
        if (k + 1 <= h)
          outputs.template operator()<2>(k, c);
        else if (k <= h)
          outputs.template operator()<1>(k, c);
      }
    }
  }
}

// Scratch of the passes: two sets of n elements of W columns, real and imaginary
// parts apart.
template <int W>
double* pass_buffer(size_t n) {
  thread_local std::vector<double> buf;
  if (buf.size() < 4 * n * W) buf.assign(4 * n * W, 0.0);
  return buf.data();
}

// The stages on the elements in (ar, ai), the second set as scratch; returns the set
// that holds the transform.
template <int W>
double* run_stages(const ColumnFft& c, double* ar, int sign) {
  const size_t n = static_cast<size_t>(c.n);
  double *ai = ar + n * W, *br = ai + n * W, *bi = br + n * W;
  for (size_t st = 0; st < c.radix.size(); ++st) {
    stage<W>(c, st, ar, ai, br, bi, static_cast<double>(sign));
    std::swap(ar, br);
    std::swap(ai, bi);
  }
  return ar;
}

template <int W>
void transform_columns(const ColumnFft& c, fftw_complex* data, size_t stride, int32_t width, int sign) {
  const size_t n = static_cast<size_t>(c.n);
  double* ar = pass_buffer<W>(n);
  double* ai = ar + n * W;
  for (size_t j = 0; j < n; ++j) {
    const fftw_complex* col = data + j * stride;
    for (int32_t l = 0; l < width; ++l) {
      ar[j * W + static_cast<size_t>(l)] = col[l][0];
      ai[j * W + static_cast<size_t>(l)] = col[l][1];
    }
    for (int32_t l = width; l < W; ++l) ar[j * W + static_cast<size_t>(l)] = ai[j * W + static_cast<size_t>(l)] = 0.0;
  }
  ar = run_stages<W>(c, ar, sign);
  ai = ar + n * W;
  for (size_t j = 0; j < n; ++j) {
    fftw_complex* col = data + j * stride;
    for (int32_t l = 0; l < width; ++l) {
      col[l][0] = ar[j * W + static_cast<size_t>(l)];
      col[l][1] = ai[j * W + static_cast<size_t>(l)];
    }
  }
}

// Real rows by pairs: rows 2l and 2l+1 of a block are the real and imaginary parts of
// column l, whose transform Z gives the half spectra A_k = (Z_k + conj Z_(n-k))/2 and
// B_k = (Z_k - conj Z_(n-k))/(2i) of the two rows, k = 0..n/2.
template <int W>
void rows_forward(const ColumnFft& c, const double* rows, fftw_complex* spec, int32_t npair) {
  const size_t n = static_cast<size_t>(c.n), nh = n / 2 + 1;
  double* ar = pass_buffer<W>(n);
  double* ai = ar + n * W;
  for (size_t j = 0; j < n; ++j) {
    for (int32_t l = 0; l < npair; ++l) {
      ar[j * W + static_cast<size_t>(l)] = rows[2 * static_cast<size_t>(l) * n + j];
      ai[j * W + static_cast<size_t>(l)] = rows[(2 * static_cast<size_t>(l) + 1) * n + j];
    }
    for (int32_t l = npair; l < W; ++l) ar[j * W + static_cast<size_t>(l)] = ai[j * W + static_cast<size_t>(l)] = 0.0;
  }
  ar = run_stages<W>(c, ar, -1);
  ai = ar + n * W;
  for (int32_t l = 0; l < npair; ++l) {
    fftw_complex* a = spec + 2 * static_cast<size_t>(l) * nh;
    fftw_complex* b = a + nh;
    for (size_t k = 0; k < nh; ++k) {
      const size_t m = k == 0 ? 0 : n - k;
      const double zr = ar[k * W + static_cast<size_t>(l)], zi = ai[k * W + static_cast<size_t>(l)];
      const double mr = ar[m * W + static_cast<size_t>(l)], mi = ai[m * W + static_cast<size_t>(l)];
      a[k][0] = 0.5 * (zr + mr);
      a[k][1] = 0.5 * (zi - mi);
      b[k][0] = 0.5 * (zi + mi);
      b[k][1] = 0.5 * (mr - zr);
    }
  }
}

// The inverse: Z_k = A_k + i B_k with A_(n-k) = conj A_k (the imaginary parts of
// A_0, B_0 and, n even, A_(n/2), B_(n/2) taken as zero, as for a real row), back
// transformed; its real and imaginary parts are the two rows.
template <int W>
void rows_backward(const ColumnFft& c, const fftw_complex* spec, double* rows, int32_t npair) {
  const size_t n = static_cast<size_t>(c.n), nh = n / 2 + 1;
  double* ar = pass_buffer<W>(n);
  double* ai = ar + n * W;
  for (int32_t l = 0; l < npair; ++l) {
    const fftw_complex* a = spec + 2 * static_cast<size_t>(l) * nh;
    const fftw_complex* b = a + nh;
    for (size_t k = 0; k < nh; ++k) {
      const bool self = k == 0 || 2 * k == n;
      const double are = a[k][0], aim = self ? 0.0 : a[k][1], bre = b[k][0], bim = self ? 0.0 : b[k][1];
      ar[k * W + static_cast<size_t>(l)] = are - bim;
      ai[k * W + static_cast<size_t>(l)] = aim + bre;
      if (!self) {
        ar[(n - k) * W + static_cast<size_t>(l)] = are + bim;
        ai[(n - k) * W + static_cast<size_t>(l)] = bre - aim;
      }
    }
  }
  for (size_t j = 0; j < n; ++j)
    for (int32_t l = npair; l < W; ++l) ar[j * W + static_cast<size_t>(l)] = ai[j * W + static_cast<size_t>(l)] = 0.0;
  ar = run_stages<W>(c, ar, 1);
  ai = ar + n * W;
  for (size_t j = 0; j < n; ++j)
    for (int32_t l = 0; l < npair; ++l) {
      rows[2 * static_cast<size_t>(l) * n + j] = ar[j * W + static_cast<size_t>(l)];
      rows[(2 * static_cast<size_t>(l) + 1) * n + j] = ai[j * W + static_cast<size_t>(l)];
    }
}

// Calls f.template operator()<W>() with the fewest lanes (4, 8, 16) that hold width.
template <class F>
void with_lanes(int32_t width, F&& f) {
  if (width <= 4)
    f.template operator()<4>();
  else if (width <= 8)
    f.template operator()<8>();
  else
    f.template operator()<16>();
}

}  // namespace

std::unique_ptr<ColumnFft> column_fft(int32_t n) {
  std::vector<int32_t> radix;
  int32_t m = n, big = 1;
  while (m % 4 == 0) {
    radix.push_back(4);
    m /= 4;
  }
  if (m % 2 == 0) {
    radix.push_back(2);
    m /= 2;
  }
  for (int32_t p = 3; m > 1; p += 2)
    while (m % p == 0) {
      radix.push_back(p);
      m /= p;
      big = std::max(big, p);
    }
  if (big <= 13 || big > max_radix) return nullptr;
  auto c = std::make_unique<ColumnFft>();
  c->n = n;
  c->radix = radix;
  int32_t ns = 1;
  for (int32_t r : radix) {
    std::vector<double> tc(static_cast<size_t>(ns * r)), ts(tc.size());
    for (int32_t jm = 0; jm < ns; ++jm)
      for (int32_t q = 0; q < r; ++q) {
        const double a = two_pi * jm * q / (static_cast<double>(ns) * r);
        tc[static_cast<size_t>(jm * r + q)] = std::cos(a);
        ts[static_cast<size_t>(jm * r + q)] = std::sin(a);
      }
    c->twc.push_back(std::move(tc));
    c->tws.push_back(std::move(ts));
    std::vector<double> oc, os;
    if (r % 2 == 1) {
      const int32_t h = (r - 1) / 2;
      oc.resize(static_cast<size_t>(h * h));
      os.resize(oc.size());
      for (int32_t j = 1; j <= h; ++j)
        for (int32_t k = 1; k <= h; ++k) {
          // j k reduced mod R keeps the angle small, so the table is exact to rounding.
          const double a = two_pi * ((j * k) % r) / r;
          oc[static_cast<size_t>((j - 1) * h + k - 1)] = std::cos(a);
          os[static_cast<size_t>((j - 1) * h + k - 1)] = std::sin(a);
        }
    }
    c->oc.push_back(std::move(oc));
    c->os.push_back(std::move(os));
    ns *= r;
  }
  return c;
}

void column_transform(const ColumnFft& c, fftw_complex* data, size_t stride, int32_t width, int sign) {
  with_lanes(width, [&]<int W>() { transform_columns<W>(c, data, stride, width, sign); });
}

void real_rows_forward(const ColumnFft& c, const double* rows, fftw_complex* spec, int32_t npair) {
  with_lanes(npair, [&]<int W>() { rows_forward<W>(c, rows, spec, npair); });
}

void real_rows_backward(const ColumnFft& c, const fftw_complex* spec, double* rows, int32_t npair) {
  with_lanes(npair, [&]<int W>() { rows_backward<W>(c, spec, rows, npair); });
}

namespace {
// FFTW's planner is not re-entrant; executing a plan is.
std::mutex planner_lock;

// A plan executed on other arrays than its own needs them aligned as its own were.
void check_alignment(const double* planned, const double* used) {
  quendar_assert(fftw_alignment_of(const_cast<double*>(planned)) == fftw_alignment_of(const_cast<double*>(used)),
                 "mesh transform on an array aligned unlike the plan's", __FILE__, __LINE__);
}

// The columns along y of the spectrum's plane sp.
void y_columns(const FftPlans& f, fftw_complex* sp, int sign) {
  if (!f.ycols) {
    fftw_execute_dft(sign < 0 ? f.yf : f.yb, sp, sp);
    return;
  }
  for (int32_t c0 = 0; c0 < f.nh; c0 += FftPlans::zwidth)
    column_transform(*f.ycols, sp + c0, static_cast<size_t>(f.nh), std::min(FftPlans::zwidth, f.nh - c0), sign);
}

}  // namespace

void plane_forward(const FftPlans& f, const double* mesh, int32_t z) {
  const size_t rplane = static_cast<size_t>(f.nkx) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  fftw_complex* sp = f.spec + cplane * static_cast<size_t>(z);
  const double* rows = mesh + rplane * static_cast<size_t>(z);
  if (f.xcols) {
    for (int32_t r0 = 0; r0 < f.nky; r0 += 2 * FftPlans::zwidth)
      real_rows_forward(*f.xcols, rows + static_cast<size_t>(r0) * f.nkx, sp + static_cast<size_t>(r0) * f.nh,
                        std::min(FftPlans::zwidth, (f.nky - r0) / 2));
  } else {
    // An out-of-place real-to-complex transform leaves its input as it is.
    fftw_execute_dft_r2c(f.xf, const_cast<double*>(rows), sp);
  }
  y_columns(f, sp, -1);
}

void plane_backward(const FftPlans& f, double* phi, int32_t z) {
  const size_t rplane = static_cast<size_t>(f.nkx) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  fftw_complex* sp = f.spec + cplane * static_cast<size_t>(z);
  y_columns(f, sp, 1);
  double* rows = phi + rplane * static_cast<size_t>(z);
  if (f.xcols) {
    for (int32_t r0 = 0; r0 < f.nky; r0 += 2 * FftPlans::zwidth)
      real_rows_backward(*f.xcols, sp + static_cast<size_t>(r0) * f.nh, rows + static_cast<size_t>(r0) * f.nkx,
                         std::min(FftPlans::zwidth, (f.nky - r0) / 2));
  } else {
    fftw_execute_dft_c2r(f.xb, sp, rows);
  }
}

void column_block(const FftPlans& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op,
                  int32_t b) {
  const int32_t ncol = f.nh * f.nky;
  const int32_t c0 = b * FftPlans::zwidth, width = std::min(FftPlans::zwidth, ncol - c0);
  const bool last = width < FftPlans::zwidth;
  fftw_complex* col = f.spec + c0;
  if (fwd) {
    if (f.zcols)
      column_transform(*f.zcols, col, static_cast<size_t>(ncol), width, -1);
    else
      fftw_execute_dft(last ? f.zf_last : f.zf, col, col);
  }
  if (op != nullptr) (*op)(b, c0, width);
  if (bwd) {
    if (f.zcols)
      column_transform(*f.zcols, col, static_cast<size_t>(ncol), width, 1);
    else
      fftw_execute_dft(last ? f.zb_last : f.zb, col, col);
  }
}

namespace {

// Per z plane of mesh: rows along x into the spectrum's plane, then its columns along y.
void planes_forward(const FftPlans& f, const double* mesh) {
  check_alignment(f.real, mesh);
  for_shares(f.nkz, team(), [&](int32_t z) { plane_forward(f, mesh, z); });
}

// Per z plane: columns along y back, then the rows along x into phi.
void planes_backward(const FftPlans& f, double* phi) {
  check_alignment(f.real, phi);
  for_shares(f.nkz, team(), [&](int32_t z) { plane_backward(f, phi, z); });
}

// Per block of z columns: forward (when fwd), op, back (when bwd).
void columns(const FftPlans& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op) {
  for_shares(f.zblocks, team(), [&](int32_t b) { column_block(f, fwd, bwd, op, b); });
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
  // Rows go by pairs, so an odd count of them stays with the library.
  if (ky % 2 == 0) xcols = column_fft(kx);
  ycols = column_fft(ky);
  zcols = column_fft(kz);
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

FftPlansF::FftPlansF(int32_t kx, int32_t ky, int32_t kz)
    : nkx(kx), nky(ky), nkz(kz), nh(kx / 2 + 1), row(single_row(kx)) {
  std::lock_guard<std::mutex> lk(planner_lock);
  const size_t nr = static_cast<size_t>(row) * ky * kz;
  const size_t nc = static_cast<size_t>(nh) * ky * kz;
  real = fftwf_alloc_real(nr);
  spec = fftwf_alloc_complex(nc);
  constexpr int32_t zwidth = FftPlans::zwidth;
  const int ncol = nh * ky;
  zblocks = (ncol + zwidth - 1) / zwidth;
  const int lastw = ncol - (zblocks - 1) * zwidth;
  // Estimated plans, as for the double-precision passes: the same numbers every run.
  const unsigned flags = FFTW_ESTIMATE;
  int n = kx;
  xf = fftwf_plan_many_dft_r2c(1, &n, ky, real, nullptr, 1, row, spec, nullptr, 1, nh, flags);
  xb = fftwf_plan_many_dft_c2r(1, &n, ky, spec, nullptr, 1, nh, real, nullptr, 1, row, flags);
  n = ky;
  yf = fftwf_plan_many_dft(1, &n, nh, spec, nullptr, nh, 1, spec, nullptr, nh, 1, FFTW_FORWARD, flags);
  yb = fftwf_plan_many_dft(1, &n, nh, spec, nullptr, nh, 1, spec, nullptr, nh, 1, FFTW_BACKWARD, flags);
  n = kz;
  const int w = std::min(zwidth, ncol);
  zf = fftwf_plan_many_dft(1, &n, w, spec, nullptr, ncol, 1, spec, nullptr, ncol, 1, FFTW_FORWARD, flags);
  zb = fftwf_plan_many_dft(1, &n, w, spec, nullptr, ncol, 1, spec, nullptr, ncol, 1, FFTW_BACKWARD, flags);
  if (lastw < zwidth && zblocks > 1) {
    fftwf_complex* c = spec + (zblocks - 1) * zwidth;
    zf_last = fftwf_plan_many_dft(1, &n, lastw, c, nullptr, ncol, 1, c, nullptr, ncol, 1, FFTW_FORWARD, flags);
    zb_last = fftwf_plan_many_dft(1, &n, lastw, c, nullptr, ncol, 1, c, nullptr, ncol, 1, FFTW_BACKWARD, flags);
  } else if (lastw < zwidth) {
    zf_last = zf;
    zb_last = zb;
  }
  quendar_assert(real && spec && xf && xb && yf && yb && zf && zb, "mesh transform plans not made", __FILE__,
                 __LINE__);
}

FftPlansF::~FftPlansF() {
  std::lock_guard<std::mutex> lk(planner_lock);
  if (zf_last != nullptr && zf_last != zf) fftwf_destroy_plan(zf_last);
  if (zb_last != nullptr && zb_last != zb) fftwf_destroy_plan(zb_last);
  for (fftwf_plan p : {xf, xb, yf, yb, zf, zb})
    if (p != nullptr) fftwf_destroy_plan(p);
  fftwf_free(real);
  fftwf_free(spec);
}

void plane_forward(const FftPlansF& f, const float* mesh, int32_t z) {
  const size_t rplane = static_cast<size_t>(f.row) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  fftwf_complex* sp = f.spec + cplane * static_cast<size_t>(z);
  fftwf_execute_dft_r2c(f.xf, const_cast<float*>(mesh + rplane * static_cast<size_t>(z)), sp);
  fftwf_execute_dft(f.yf, sp, sp);
}

void plane_backward(const FftPlansF& f, float* phi, int32_t z) {
  const size_t rplane = static_cast<size_t>(f.row) * f.nky, cplane = static_cast<size_t>(f.nh) * f.nky;
  fftwf_complex* sp = f.spec + cplane * static_cast<size_t>(z);
  fftwf_execute_dft(f.yb, sp, sp);
  fftwf_execute_dft_c2r(f.xb, sp, phi + rplane * static_cast<size_t>(z));
}

void column_block(const FftPlansF& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op,
                  int32_t b) {
  const int32_t ncol = f.nh * f.nky;
  const int32_t c0 = b * FftPlans::zwidth, width = std::min(FftPlans::zwidth, ncol - c0);
  const bool last = width < FftPlans::zwidth;
  fftwf_complex* col = f.spec + c0;
  if (fwd) fftwf_execute_dft(last ? f.zf_last : f.zf, col, col);
  if (op != nullptr) (*op)(b, c0, width);
  if (bwd) fftwf_execute_dft(last ? f.zb_last : f.zb, col, col);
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
