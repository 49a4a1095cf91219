// Real-to-complex 3-D FFT of the particle mesh as passes of 1-D transforms: per z
// plane the rows along x (real to half complex) and the columns along y, then the
// columns along z in blocks of a fixed width. The planes and blocks are dealt on the
// thread team; each is transformed by the same 1-D plan whichever thread takes it,
// so the transform does not depend on the thread count. Plans are made once per mesh
// size and reused by every evaluation.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "state/energy_state.hpp"

namespace quendar {

// Transform of length n along columns, made by the code's own passes: the lengths
// with a prime factor above 13, on which the library's generic codelets are slow.
// The stages of a Stockham transform of length n = R_1 R_2 ... (radices 4, 2 and odd
// primes), each element a vector of up to 16 columns: stage s with radix R, after
// sub-transforms of length ns = R_1 .. R_(s-1), takes for every j < n/R the
// elements j + r n/R, multiplies them by exp(-+ 2 pi i (j mod ns) r/(ns R)), makes
// their R-point transform and stores it at (j/ns) ns R + j mod ns + r ns. The
// output is in natural order.
struct ColumnFft {
  int32_t n = 0;
  std::vector<int32_t> radix;
  // Per stage: cos and sin of 2 pi (j mod ns) r/(ns R), at (j mod ns) R + r.
  std::vector<std::vector<double>> twc, tws;
  // Per stage of odd radix R: cos and sin of 2 pi j k/R at (j-1) h + k-1, j, k = 1..h,
  // h = (R-1)/2.
  std::vector<std::vector<double>> oc, os;
};

struct FftPlans {
  int32_t nkx = 0, nky = 0, nkz = 0, nh = 0;
  double* real = nullptr;          // nkx*nky*nkz reals, x fastest
  fftw_complex* spec = nullptr;    // nh*nky*nkz, nh = nkx/2+1, x fastest
  // Whether real holds the mesh potential of the last mrecm, which the forces read;
  // every other use of real clears it.
  bool potential = false;
  // Columns along z per block (the last block of a plane may be narrower).
  static constexpr int32_t zwidth = 16;
  int32_t zblocks = 0;
  // Rows of one plane along x, columns of one plane along y, one block of columns
  // along z of the full width and of the last block's width (null when it is full).
  fftw_plan xf = nullptr, xb = nullptr, yf = nullptr, yb = nullptr;
  fftw_plan zf = nullptr, zb = nullptr, zf_last = nullptr, zb_last = nullptr;
  // The own transforms along x, y and z, in place of xf/xb, yf/yb, zf/zb when not null.
  std::unique_ptr<ColumnFft> xcols, ycols, zcols;
  FftPlans(int32_t kx, int32_t ky, int32_t kz);
  ~FftPlans();
  FftPlans(const FftPlans&) = delete;
  FftPlans& operator=(const FftPlans&) = delete;
};

// Values from one row along x to the next of a single-precision mesh: nkx raised to a
// multiple of eight, so that the rows start at vector boundaries (the transforms
// along x then run about twice as fast as on rows of 50 values).
inline int32_t single_row(int32_t nkx) { return (nkx + 7) / 8 * 8; }

// Single-precision plans of the same passes, for a mesh whose three lengths the
// library serves (no own transforms: single_served): the mesh field of a change of
// the dipoles, whose rounding is far below what it is added to.
struct FftPlansF {
  int32_t nkx = 0, nky = 0, nkz = 0, nh = 0, zblocks = 0;
  int32_t row = 0;  // single_row(nkx): real rows of that stride, the rest of a row unused
  float* real = nullptr;
  fftwf_complex* spec = nullptr;
  fftwf_plan xf = nullptr, xb = nullptr, yf = nullptr, yb = nullptr;
  fftwf_plan zf = nullptr, zb = nullptr, zf_last = nullptr, zb_last = nullptr;
  FftPlansF(int32_t kx, int32_t ky, int32_t kz);
  ~FftPlansF();
  FftPlansF(const FftPlansF&) = delete;
  FftPlansF& operator=(const FftPlansF&) = delete;
};

// Whether the library serves all three lengths of f's mesh.
inline bool single_served(const FftPlans& f) { return !f.xcols && !f.ycols && !f.zcols; }

// The passes of plane_forward, column_block and plane_backward in single precision.
void plane_forward(const FftPlansF& f, const float* mesh, int32_t z);
void column_block(const FftPlansF& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op,
                  int32_t b);
void plane_backward(const FftPlansF& f, float* phi, int32_t z);

// The plans of the current mesh, made on first use or after a mesh change.
FftPlans& fft_plans(EwaldState& ew);

// End of a structure: frees the plans and the library's planner memory.
void fft_cleanup(EwaldState& ew);

// Forward transform of mesh (nkx*nky*nkz reals, x fastest; not changed) into f.spec,
// then, per block of z columns, op(block, c0, width): the block holds the columns
// c0 .. c0+width-1 of the plane index c = y*nh + hx, at f.spec + z*nh*nky + c; then,
// when phi is not null, the back transform of f.spec into phi (which may be f.real
// or mesh; f.spec is overwritten). The blocks are numbered 0..f.zblocks-1.
void fft_convolve(FftPlans& f, const double* mesh, double* phi,
                  const std::function<void(int32_t, int32_t, int32_t)>& op);

// The passes of fft_convolve one item at a time, for callers that deal them on a team
// of their own: plane z of mesh forward into f.spec (rows along x, then columns along
// y), block b of z columns (forward when fwd, op, back when bwd), plane z of f.spec
// back into phi. The arrays must be aligned as f.real.
void plane_forward(const FftPlans& f, const double* mesh, int32_t z);
void column_block(const FftPlans& f, bool fwd, bool bwd, const std::function<void(int32_t, int32_t, int32_t)>* op,
                  int32_t b);
void plane_backward(const FftPlans& f, double* phi, int32_t z);

// The plain transforms f.real -> f.spec and f.spec -> f.real (f.spec overwritten),
// unnormalised.
void fft_forward(FftPlans& f);
void fft_backward(FftPlans& f);

// Own transform of length n, or null when the library serves n as well (no prime
// factor above 13, or one above the largest radix the passes take).
std::unique_ptr<ColumnFft> column_fft(int32_t n);

// Transforms `width` (at most 16) adjacent columns of length c->n in place: element j of
// column l at data[l + j*stride]; sign -1 forward, +1 backward, unnormalised.
void column_transform(const ColumnFft& c, fftw_complex* data, size_t stride, int32_t width, int sign);

// Real-to-half-complex transforms of 2*npair (npair at most 16) adjacent real rows of
// length c->n (rows, row r at rows + r*n) into as many rows of n/2+1 values (spec, row
// r at spec + r*(n/2+1)), forward, and back (unnormalised; spec is not changed).
void real_rows_forward(const ColumnFft& c, const double* rows, fftw_complex* spec, int32_t npair);
void real_rows_backward(const ColumnFft& c, const fftw_complex* spec, double* rows, int32_t npair);

}  // namespace quendar
