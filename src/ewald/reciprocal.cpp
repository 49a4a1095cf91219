// Reciprocal-space Ewald sum.
//
// Mesh method: Q(n) = sum_i q_i theta_i(n) + p'_i . grad_u theta_i(n), theta the
// product of the three B-spline weights, p' the dipole in mesh units; E = C/2 sum_m
// gf(m) |FFT Q(m)|², gf = exp(-pi² m²/alpha²)/(pi V m²) |b(m)|²; the mesh potential
// Phi = gf * Q (convolution) gives forces and fields by differentiating theta.
#include "ewald/reciprocal.hpp"

#include <cmath>
#include <algorithm>
#include <atomic>
#include <complex>
#include <memory>
#include <vector>

#include <omp.h>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "base/work_units.hpp"
#include "ewald/bspline.hpp"
#include "ewald/defper.hpp"
#include "ewald/fft_mesh.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr int32_t max_order = 12;
constexpr double half_coulomb = 0.5 * constants::coulomb;

// Reciprocal-space work timed under one of the two reciprocal timers when the
// performance report is on.
class RecTimer {
 public:
  explicit RecTimer(int32_t id = ewald_rec_timer) : id_(id), on_(perf.c_perfreport) {
    if (on_) timers_resume(id_, id_ == ewald_rec_timer ? "ewald_rec" : "ewald_rec_field");
  }
  ~RecTimer() {
    if (on_) timers_suspend(id_, id_ == ewald_rec_timer ? "ewald_rec" : "ewald_rec_field");
  }
  RecTimer(const RecTimer&) = delete;
  RecTimer& operator=(const RecTimer&) = delete;

 private:
  int32_t id_;
  bool on_;
};

// Values from one mesh row to the next: the row's length in double precision, a
// multiple of eight in single precision (single_row), so that every row starts at a
// vector's boundary.
template <class T>
inline size_t mesh_row(int32_t nkx) {
  if constexpr (sizeof(T) == sizeof(float))
    return static_cast<size_t>(single_row(nkx));
  else
    return static_cast<size_t>(nkx);
}

// a b + c in one rounding where the machine fuses a multiply and an add, else as a
// product and a sum: the spreading's and the gathers' sums over the stencil. Every
// form of a loop (rows that fit and wrapped rows, every vector width) forms each term
// with it, so that a mesh point or an atom gets the same bits whichever form runs it.
template <class T>
[[gnu::always_inline]] inline T mul_add(T a, T b, T c) {
#if defined(__FMA__)
  if constexpr (sizeof(T) == sizeof(float))
    return __builtin_fmaf(a, b, c);
  else
    return __builtin_fma(a, b, c);
#else
  return a * b + c;
#endif
}

// Stencil rows along x are handled as vectors of `lanes` values: the order raised to
// a multiple of 4 (8 for order 6). The x weights past the order are zero, and the
// sums of the lanes past the order are never read.
template <int N>
inline constexpr int lanes = (N + 3) / 4 * 4;
static_assert(lanes<max_order> <= max_order);

// Atoms whose stencils are evaluated together, one atom per vector lane.
constexpr int32_t block = 8;

// Stencil of one atom as stored: the first nodes and, per axis, the weights and
// derivatives (x: `lanes` values, zero past the order).
struct Stencil {
  const int32_t* o;
  const double *w[3], *d1[3], *d2[3];
};

// Axis a of the stencils of the scaled coordinates u[0], u[3], ... of count atoms on
// k points: node k0 - N + 1 + t lies frac + N - 1 - t below u, k0 = trunc(u). The
// recursion M_j(x) = (x M_(j-1)(x) + (j-x) M_(j-1)(x-1))/(j-1) runs for all atoms at
// once, each lane with the operations of bspline_fill, so the numbers are the same.
// The first derivatives are differences of M_(n-1), the second of M_(n-2): for the
// second derivatives the recursion stops at M_(n-2).
enum class Derivs { first, second };

// Where axis_block writes: the first nodes (three per atom) and the records of the
// stored tables (see Stencils) of the block's first atom, the next atoms' a record
// further on; null for what is not made.
struct StencilDest {
  int32_t* origin;
  double *w, *d1, *d2;
};

template <int N>
inline constexpr int record = lanes<N> + 2 * N;

template <int N>
void axis_block(const double* u, int32_t count, int32_t k, Derivs what, int32_t a, const StencilDest& out) {
  double frac[block] = {}, m[N][block] = {}, lo1[N][block];
  for (int32_t b = 0; b < count; ++b) {
    const double ub = u[3 * b];
    const int32_t k0 = static_cast<int32_t>(ub);
    frac[b] = ub - k0;
    const int32_t o = k0 - N + 1;
    if (out.origin != nullptr) out.origin[3 * b + a] = o < 0 ? o + k : o;
  }
  for (int32_t b = 0; b < block; ++b) m[0][b] = 1.0;
  const int32_t last = what == Derivs::second ? N - 2 : N;
  // Unrolled whole, so that the values of the recursion stay in registers from one
  // order to the next instead of going through the stack.
#pragma GCC unroll 16
  for (int32_t j = 2; j <= last; ++j) {
    if (j == N) std::copy(&m[0][0], &m[0][0] + N * block, &lo1[0][0]);
    const double r = 1.0 / (j - 1);
#pragma GCC unroll 16
    for (int32_t t = j - 1; t >= 0; --t) {
      if (t > 0) {
#pragma omp simd
        for (int32_t b = 0; b < block; ++b) {
          const double xt = frac[b] + t;
          m[t][b] = (xt * m[t][b] + (j - xt) * m[t - 1][b]) * r;
        }
      } else {
#pragma omp simd
        for (int32_t b = 0; b < block; ++b) {
          const double xt = frac[b] + t;
          m[t][b] = (xt * m[t][b] + (j - xt) * 0.0) * r;
        }
      }
    }
  }
  // Axis a's place in a record: x first (lanes<N> values), then y and z (N each).
  const size_t at = a == 0 ? 0 : static_cast<size_t>(lanes<N> + (a - 1) * N);
  for (int32_t b = 0; b < count; ++b) {
    const size_t r = static_cast<size_t>(b) * record<N> + at;
    if (what == Derivs::second) {
      // M_(n-2), where the recursion stopped.
      double* d2 = out.d2 + r;
      for (int32_t t = 0; t < N; ++t) {
        const int32_t j = N - 1 - t;
        d2[t] = m[j][b] - 2.0 * (j > 0 ? m[j - 1][b] : 0.0) + (j > 1 ? m[j - 2][b] : 0.0);
      }
      if (a == 0)
        for (int32_t t = N; t < lanes<N>; ++t) d2[t] = 0.0;
      continue;
    }
    double *w = out.w + r, *d1 = out.d1 + r;
    for (int32_t t = 0; t < N; ++t) w[t] = m[N - 1 - t][b];
    for (int32_t t = 0; t < N; ++t) {
      const int32_t j = N - 1 - t;
      d1[t] = lo1[j][b] - (j > 0 ? lo1[j - 1][b] : 0.0);
    }
    if (a == 0)
      for (int32_t t = N; t < lanes<N>; ++t) w[t] = d1[t] = 0.0;
  }
}

// The stencils of the atoms order[first .. first + nb - 1] (nb up to block) of the
// scaled coordinates xs (three per atom, from atom 1) on the mesh nkx x nky x nkz,
// into out (the records of the first of them, the next ones' a record further on).
template <int N>
void block_stencils(const double* xs, const int32_t* order, int32_t first, int32_t nb, int32_t nkx, int32_t nky,
                    int32_t nkz, Derivs what, const StencilDest& out) {
  double u[3 * block] = {};  // the lanes past the last atom are evaluated, never stored
  for (int32_t b = 0; b < nb; ++b) {
    const size_t i = static_cast<size_t>(order[first + b]);
    std::copy(xs + 3 * (i - 1), xs + 3 * i, u + 3 * b);
  }
  axis_block<N>(u, nb, nkx, what, 0, out);
  axis_block<N>(u + 1, nb, nky, what, 1, out);
  axis_block<N>(u + 2, nb, nkz, what, 2, out);
}

// The stencils of the last charge spreading, or of a spreading of its own, stored
// once per geometry in the order of the atoms' first z and y nodes: position k holds
// atom order[k] (from 1), its first nodes at origin[3k..3k+2] and its weights and
// first derivatives from place k*record<N> of tw, td1 (x, then y, then z), made from
// the scaled coordinates xs. The second derivatives, which only the gather of the
// dipoles' forces reads (once per geometry), are made there a part of the atoms at a
// time (second_derivatives) rather than stored: a table of them would hold as much as
// the weights.

struct Stencils {
  int32_t nkx = 0, nky = 0, nkz = 0, n = 0, nat = 0;
  const int32_t* order = nullptr;
  const int32_t* origin = nullptr;
  const double *tw = nullptr, *td1 = nullptr;
  const double* xs = nullptr;

  template <int N>
  Stencil at(int32_t k) const {
    constexpr int W = lanes<N>;
    const size_t r = static_cast<size_t>(k) * record<N>;
    Stencil s{};
    s.o = origin + 3 * static_cast<size_t>(k);
    const double* t[2] = {tw + r, td1 + r};
    const double** dst[2] = {s.w, s.d1};
    for (int32_t d = 0; d < 2; ++d) {
      dst[d][0] = t[d];
      dst[d][1] = t[d] + W;
      dst[d][2] = t[d] + W + N;
    }
    return s;
  }

  // The second derivatives of the atoms at positions first .. first + count - 1, into
  // d2 (count records).
  template <int N>
  void second_derivatives(int32_t first, int32_t count, double* d2) const {
    for (int32_t b = 0; b < count; b += block)
      block_stencils<N>(xs, order, first + b, std::min(block, count - b), nkx, nky, nkz, Derivs::second,
                        StencilDest{nullptr, nullptr, nullptr, d2 + static_cast<size_t>(b) * record<N>});
  }
  // Stencil s's second derivatives from the record rec of second_derivatives.
  template <int N>
  static void with_second(Stencil& s, const double* rec) {
    s.d2[0] = rec;
    s.d2[1] = rec + lanes<N>;
    s.d2[2] = rec + lanes<N> + N;
  }
};

// Stencil tables of the atoms in the order of a spreading.
struct StencilTables {
  std::vector<int32_t>& origin;
  std::vector<double>&w, &d1;
};

// Folded x nodes of a stencil whose row wraps around the mesh: xi[t] for the nodes
// t < N, and a node of the row for the lanes past the order (whose sums are never
// read), so that a wrapped row is read or updated lane by lane without a copy.
template <int N>
inline void wrapped_nodes(int32_t ox, int32_t nkx, int32_t* xi) {
  for (int32_t t = 0; t < lanes<N>; ++t) {
    const int32_t x = ox + (t < N ? t : 0);
    xi[t] = x >= nkx ? x - nkx : x;
  }
}

// Adds charge q and scaled dipole p of stencil s onto the planes zlo..zhi-1 of mesh:
// Q(n) += q theta(n) + p . grad_u theta(n), theta = Mx My Mz. The coefficients of Mx
// and Mx' of a plane's rows are formed together, from products of the y splines with
// q and p formed once per atom (the same products, in the same order, as a plane's
// own would be). A row whose lanes fit is updated in vectors of four nodes that start
// at multiples of four from the row's start (the x weights moved into place, the
// other lanes adding zero): the atoms spread one after the other share rows, and a
// vector that only partly overlaps one stored just before could not take its values
// from the pending store and would wait for it to reach the cache; vectors at fixed
// places either match or do not overlap. A wrapped row is updated node by node
// (vectors of a window at the row's end, at places not multiples of four, made the
// charges' spreading slower). A single-precision mesh (rows of mesh_row<float>
// values) takes vectors of eight nodes from multiples of eight.
template <int N, bool Dip, class T = double>
void spread_atom(const Stencil& s, double q, const double p[3], int32_t zlo, int32_t zhi, int32_t nkx,
                 int32_t nky, int32_t nkz, T* mesh) {
  constexpr int A = sizeof(T) == sizeof(float) ? 8 : 4;
  constexpr int W = lanes<N>, WA = (N + A - 1) / A * A, W3 = (N + 2 * A - 2) / A * A;
  const int32_t ox = s.o[0], shift = ox % A, base = ox - shift;
  const size_t rs = mesh_row<T>(nkx);
  // Vectors of the row: WA lanes where the nodes fit in them from the shift, else W3.
  const bool narrow = shift + N <= WA;
  const bool fits = base + (narrow ? WA : W3) <= nkx;
  alignas(64) int32_t xi[W];
  if (!fits) wrapped_nodes<N>(ox, nkx, xi);
  // The x splines in locals between A zeros before and zeros after up to W3 lanes
  // (the stored lanes past the order are zero), read from the shift on for a row that
  // fits: the mesh stores could otherwise alias the stencil tables, and the splines
  // would be read again for every row. Filled by short loops of fixed length: zeroing
  // whole arrays first is made a string store, slow to start for so few values.
  constexpr int B = A + (W3 > W ? W3 : W);
  alignas(64) T bw[B], bd[B];
  for (int32_t t = 0; t < A; ++t) bw[t] = bd[t] = T(0);
  for (int32_t t = A + W; t < B; ++t) bw[t] = bd[t] = T(0);
  for (int32_t t = 0; t < W; ++t) {
    bw[A + t] = static_cast<T>(s.w[0][t]);
    bd[A + t] = static_cast<T>(s.d1[0][t]);
  }
  const int32_t at = fits ? shift : 0;
  const T *wx = bw + A - at, *dx = bd + A - at;
  // The y splines' products with the charge and the dipole, once for all N planes.
  const double *wy = s.w[1], *dy = s.d1[1];
  alignas(64) double qy[N], py[N], pyz[N], pyx[N];
#pragma omp simd
  for (int32_t ty = 0; ty < N; ++ty) {
    qy[ty] = q * wy[ty];
    if constexpr (Dip) {
      py[ty] = p[1] * dy[ty];
      pyz[ty] = p[2] * wy[ty];
      pyx[ty] = p[0] * wy[ty];
    }
  }
  // The places of the stencil's N rows within a plane, folded once for all N planes.
  alignas(64) size_t yrow[N];
  for (int32_t ty = 0; ty < N; ++ty) {
    int32_t y = s.o[1] + ty;
    if (y >= nky) y -= nky;
    yrow[ty] = rs * static_cast<size_t>(y);
  }
  for (int32_t tz = 0; tz < N; ++tz) {
    int32_t z = s.o[2] + tz;
    if (z >= nkz) z -= nkz;
    if (z < zlo || z >= zhi) continue;
    const double wz = s.w[2][tz], dz = Dip ? s.d1[2][tz] : 0.0;
    T* plane = mesh + rs * nky * static_cast<size_t>(z);
    // The rows' coefficients, formed in double and rounded once to the mesh's precision.
    alignas(64) T cw[N], cd[N];
#pragma omp simd
    for (int32_t ty = 0; ty < N; ++ty) {
      double a = qy[ty] * wz, d = 0.0;
      if constexpr (Dip) {
        a += py[ty] * wz + pyz[ty] * dz;
        d = pyx[ty] * wz;
      }
      cw[ty] = static_cast<T>(a);
      cd[ty] = static_cast<T>(d);
    }
    // The plane's rows updated over L lanes from node base. The width is chosen once
    // per plane, outside the row loop: chosen row by row, the spreading ran a sixth
    // slower.
    auto rows = [&]<int L>() {
#pragma GCC unroll 12
      for (int32_t ty = 0; ty < N; ++ty) {
        T* r = plane + yrow[ty] + base;
        const T cwy = cw[ty], cdy = cd[ty];
#pragma omp simd
        for (int32_t t = 0; t < L; ++t) {
          if constexpr (Dip)
            r[t] += mul_add(cdy, dx[t], cwy * wx[t]);
          else
            r[t] = mul_add(cwy, wx[t], r[t]);
        }
      }
    };
    if (fits) {
      if (narrow)
        rows.template operator()<WA>();
      else
        rows.template operator()<W3>();
      continue;
    }
    for (int32_t ty = 0; ty < N; ++ty) {
      T* row = plane + yrow[ty];
      const T cwy = cw[ty], cdy = cd[ty];
      for (int32_t t = 0; t < N; ++t) {
        T& r = row[xi[t]];
        if constexpr (Dip)
          r += mul_add(cdy, dx[t], cwy * wx[t]);
        else
          r = mul_add(cwy, wx[t], r);
      }
    }
  }
}

// The first node of an atom's order-n stencil along an axis of k nodes, from its
// scaled coordinate u (folded into the mesh): the node the z bins sort by.
inline int32_t first_node(double u, int32_t k, int32_t n) {
  const int32_t o = static_cast<int32_t>(u) - n + 1;
  return o < 0 ? o + k : o;
}

// Results of one transform pass.
struct MeshSums {
  double e = 0.0, v = 0.0, sxy = 0.0, sxz = 0.0, syz = 0.0;
};

// The order of zbins (below) made in pieces that the items of gated phases share,
// each fixed by the atoms and the mesh alone: per run of bin_atoms atoms, its atoms'
// first nodes and its counts per z node (count); per run, its atoms placed by z node
// after those of the runs before (place, which also sets first); per z node, its atoms
// ordered by first y node (order_rows). Every cut of the pieces, and zbins' single
// counting sort by both nodes, give the same order.
struct BinSort {
  static constexpr int32_t bin_atoms = 512;
  int32_t nat = 0, nky = 0, nkz = 0, n = 0;
  std::vector<int32_t> zk, yk;  // first z and y node of each atom, from place 0
  std::vector<int32_t> counts;  // per run, its atoms per z node (nkz each)
  std::vector<int32_t> byz;     // the atoms by z node, in atom order within a node,
  std::vector<int32_t> byy;     // and their first y nodes

  int32_t runs() const { return (nat + bin_atoms - 1) / bin_atoms; }
  void size(int32_t atoms, int32_t ky, int32_t kz, int32_t order) {
    nat = atoms;
    nky = ky;
    nkz = kz;
    n = order;
    zk.resize(static_cast<size_t>(nat));
    yk.resize(static_cast<size_t>(nat));
    byz.resize(static_cast<size_t>(nat));
    byy.resize(static_cast<size_t>(nat));
    counts.resize(static_cast<size_t>(runs()) * static_cast<size_t>(nkz));
  }
  void count(const double* xs, int32_t r) {
    int32_t* c = counts.data() + static_cast<size_t>(r) * nkz;
    std::fill(c, c + nkz, 0);
    for (int32_t i = r * bin_atoms; i < std::min(nat, (r + 1) * bin_atoms); ++i) {
      const double* u = xs + 3 * static_cast<size_t>(i);
      const int32_t z = first_node(u[2], nkz, n);
      zk[static_cast<size_t>(i)] = z;
      yk[static_cast<size_t>(i)] = first_node(u[1], nky, n);
      ++c[z];
    }
  }
  // After every run's count: run r's atoms (numbered from 1) into byz, after those of
  // the runs before within each z node; run 0 also sets the z nodes' first places.
  void place(int32_t r, int32_t* first) {
    thread_local std::vector<int32_t> next;
    next.resize(static_cast<size_t>(nkz));
    const int32_t nr = runs();
    int32_t start = 0;
    for (int32_t b = 0; b < nkz; ++b) {
      if (r == 0) first[b] = start;
      int32_t at = start;
      for (int32_t q = 0; q < nr; ++q) {
        const int32_t c = counts[static_cast<size_t>(q) * nkz + static_cast<size_t>(b)];
        if (q < r) at += c;
        start += c;
      }
      next[static_cast<size_t>(b)] = at;
    }
    if (r == 0) first[nkz] = start;
    for (int32_t i = r * bin_atoms; i < std::min(nat, (r + 1) * bin_atoms); ++i) {
      const size_t k = static_cast<size_t>(next[static_cast<size_t>(zk[static_cast<size_t>(i)])]++);
      byz[k] = i + 1;
      byy[k] = yk[static_cast<size_t>(i)];
    }
  }
  // After every run's place: the atoms of z node b from byz into atoms, by first y
  // node, in atom order within a y node.
  void order_rows(int32_t b, const int32_t* first, int32_t* atoms) const {
    thread_local std::vector<int32_t> next;
    next.assign(static_cast<size_t>(nky), 0);
    const int32_t k0 = first[b], k1 = first[b + 1];
    const int32_t *zy = byy.data(), *za = byz.data();
    int32_t* at = next.data();
    for (int32_t k = k0; k < k1; ++k) ++at[zy[k]];
    for (int32_t y = 0, pos = k0; y < nky; ++y) {
      const int32_t c = at[y];
      at[y] = pos;
      pos += c;
    }
    for (int32_t k = k0; k < k1; ++k) atoms[at[zy[k]]++] = za[k];
  }
};

// Scratch arrays of the reciprocal calls, kept from one call to the next so that an
// evaluation allocates nothing once they have reached the sizes of the structure.
struct RecScratch {
  std::vector<int32_t> node, next, zfirst, zatoms, origin;
  std::vector<double> xs, w, d1, d2, sources;
  std::vector<MeshSums> sums;
};
thread_local RecScratch scratch;

// Atoms ordered by the first z node of their stencil and, within a z node, by the
// first y node (counting sort, atom order kept within a node): the atoms of z node b
// at atoms[first[b] .. first[b+1]-1]. Consecutive atoms then touch the same mesh rows.
void zbins(const double* xs, int32_t nat, int32_t nky, int32_t nkz, int32_t n, std::vector<int32_t>& first,
           std::vector<int32_t>& atoms) {
  const size_t nkey = static_cast<size_t>(nky) * static_cast<size_t>(nkz);
  std::vector<int32_t>& node = scratch.node;
  std::vector<int32_t>& next = scratch.next;
  node.resize(static_cast<size_t>(nat));
  next.assign(nkey + 1, 0);
  for (int32_t i = 1; i <= nat; ++i) {
    const double* u = xs + 3 * static_cast<size_t>(i - 1);
    const int32_t key = first_node(u[2], nkz, n) * nky + first_node(u[1], nky, n);
    node[static_cast<size_t>(i - 1)] = key;
    ++next[static_cast<size_t>(key) + 1];
  }
  for (size_t key = 0; key < nkey; ++key) next[key + 1] += next[key];
  first.resize(static_cast<size_t>(nkz) + 1);
  for (int32_t b = 0; b <= nkz; ++b) first[static_cast<size_t>(b)] = next[static_cast<size_t>(b) * static_cast<size_t>(nky)];
  atoms.resize(static_cast<size_t>(nat));
  for (int32_t i = 1; i <= nat; ++i) atoms[static_cast<size_t>(next[static_cast<size_t>(node[static_cast<size_t>(i - 1)])]++)] = i;
}

// What to spread: charges q (per atom from place 1; null for none) of the atoms
// 1..nat, dipoles pm (three per site; null for none) of the sites 1..npol in mesh units
// (times scale), onto a mesh that starts as init (null: zero).
struct Sources {
  const double* q = nullptr;
  const double* pm = nullptr;
  // Dipoles subtracted from pm (null for none): the sources are then the change of
  // the dipoles since those.
  const double* pref = nullptr;
  int32_t nat = 0, npol = 0;
  double scale[3] = {0.0, 0.0, 0.0};
  const double* init = nullptr;
};

// Atoms ahead in the stencils' order at which the sources' and the field's places of
// an atom are fetched.
constexpr int32_t sources_ahead = 16, field_ahead = 4;
// Atoms per item of the field's gather, taken by the threads as they come free.
constexpr int32_t field_block = 32;

// Charge and scaled dipole of the stored atoms k0..k1-1 of sten, four per atom from
// place 4 k of out: the walks over the atoms then read them in sequence rather than
// waiting on each atom's own place.
void sorted_sources(const Stencils& sten, const Sources& src, int32_t k0, int32_t k1, double* out) {
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t i = sten.order[k];
    // The places of the atoms a few ahead are asked for while this one is copied.
    if (k + sources_ahead < k1) {
      const int32_t j = sten.order[k + sources_ahead];
      if (src.pm != nullptr && j <= src.npol) __builtin_prefetch(src.pm + 3 * static_cast<size_t>(j) - 3);
      if (src.q != nullptr && j <= src.nat) __builtin_prefetch(src.q + j);
    }
    double* a = out + 4 * static_cast<size_t>(k);
    a[0] = src.q != nullptr && i <= src.nat ? src.q[i] : 0.0;
    a[1] = a[2] = a[3] = 0.0;
    if (src.pm != nullptr && i <= src.npol) {
      const size_t at = 3 * static_cast<size_t>(i) - 3;
      if (src.pref != nullptr)
        for (int32_t c = 0; c < 3; ++c) a[1 + c] = (src.pm[at + c] - src.pref[at + c]) * src.scale[c];
      else
        for (int32_t c = 0; c < 3; ++c) a[1 + c] = src.pm[at + c] * src.scale[c];
    }
  }
}

// The dipoles pm of the sites 1..npol, in mesh units.
Sources dipole_sources(const StructureBox& box, const EwaldState& ew, const double* pm, int32_t npol) {
  Sources src;
  src.pm = pm;
  src.npol = npol;
  src.scale[0] = ew.nkx / box.dlx;
  src.scale[1] = ew.nky / box.dly;
  src.scale[2] = ew.nkz / box.dlz;
  return src;
}

// The z slabs of nslab threads: planes cut[s] .. cut[s+1]-1 for slab s, chosen so
// that every slab takes about the same number of atom planes (an atom of first node b
// adds to the n planes b .. b+n-1), whatever the spread of the atoms along z. A
// mesh point sums its atoms in the same order for every cut of slabs narrower than
// nkz - n + 1 planes (nodes z-n+1 .. z); a slab as wide as that (one thread's single
// slab) walks the nodes from 0, so the first n - 1 planes sum theirs in another order.
void balanced_cuts(const int32_t* zfirst, int32_t nkz, int32_t n, int32_t nslab, std::vector<int32_t>& cut) {
  cut.assign(static_cast<size_t>(nslab) + 1, nkz);
  cut[0] = 0;
  // load[z]: atoms reaching plane z, summed into the running total below.
  std::vector<int64_t> before(static_cast<size_t>(nkz) + 1, 0);
  for (int32_t z = 0; z < nkz; ++z) {
    int64_t load = 0;
    for (int32_t d = 0; d < n; ++d) {
      const int32_t b = (z - d + nkz) % nkz;
      load += zfirst[b + 1] - zfirst[b];
    }
    before[static_cast<size_t>(z) + 1] = before[static_cast<size_t>(z)] + load;
  }
  const int64_t total = before[static_cast<size_t>(nkz)];
  for (int32_t sl = 1; sl < nslab; ++sl) {
    if (total == 0) {
      cut[static_cast<size_t>(sl)] = static_cast<int32_t>(static_cast<int64_t>(nkz) * sl / nslab);
      continue;
    }
    // The first plane at which the load of the planes before it reaches sl/nslab of
    // the total, and at least one plane per slab before it.
    int32_t z = std::max(cut[static_cast<size_t>(sl) - 1] + 1, 1);
    while (z < nkz && before[static_cast<size_t>(z)] * nslab < total * sl) ++z;
    cut[static_cast<size_t>(sl)] = std::min(z, nkz - (nslab - sl));
  }
}

// Whether a slab of cut reaches all the way round the ring (the order a single slab
// adds its atoms in, see above).
bool ring_slab(const std::vector<int32_t>& cut, int32_t nkz, int32_t n) {
  for (size_t s = 0; s + 1 < cut.size(); ++s)
    if (cut[s + 1] - cut[s] + n - 1 >= nkz) return true;
  return false;
}

// The cuts of nslab slabs (balanced_cuts), with as many of them used as keep each
// about n planes wide, and at least two, spread evenly over the nslab (the others
// left empty, so that the shares of a team each hold about as many used ones). An
// atom whose stencil (n planes) straddles a cut is spread by each slab it reaches, its
// stencil's rows set up again by each: on slabs narrower than n planes most atoms
// straddle one, and a team's spreading ran many more instructions than one thread's
// (on a mesh of 50 planes at order 6, 30 slabs set up each atom's stencil 4 times, 15
// slabs 2.5 times, 8 slabs 1.8 times, 2 slabs 1.2 times). Where fewer slabs would
// make one reach round the ring, all nslab are used, so that each mesh point adds
// its atoms in the order nslab slabs give it.
void slab_cuts(const int32_t* zfirst, int32_t nkz, int32_t n, int32_t nslab, std::vector<int32_t>& cut) {
  const int32_t wide = std::min(nslab, std::max(2, nkz / n));
  balanced_cuts(zfirst, nkz, n, nslab, cut);
  if (wide >= nslab || ring_slab(cut, nkz, n)) return;
  std::vector<int32_t> fewer;
  balanced_cuts(zfirst, nkz, n, wide, fewer);
  if (ring_slab(fewer, nkz, n)) return;
  // Slab j of the fewer at place j*nslab/wide (rounded down): the places before
  // place i hold ceil(i*wide/nslab) of them.
  for (int32_t i = 0; i <= nslab; ++i)
    cut[static_cast<size_t>(i)] = fewer[static_cast<size_t>((static_cast<int64_t>(i) * wide + nslab - 1) / nslab)];
}

// Slab sl (planes cut[sl] .. cut[sl+1]-1) of the mesh: the thread that takes it spreads
// into it every atom whose stencil reaches it, walking the atoms by their first z
// node, from the sorted sources qp (four per atom in the stencils' order), onto init
// (null: zero). Every mesh point then adds its atoms in an order fixed by the slab
// layout, whatever the schedule.
template <int N, class T = double>
void spread_slab(const Stencils& sten, const int32_t* zfirst, const double* qp, const T* init,
                 const std::vector<int32_t>& cut, int32_t sl, T* mesh) {
  const int32_t nkx = sten.nkx, nky = sten.nky, nkz = sten.nkz;
  const size_t plane = mesh_row<T>(nkx) * nky;
  const int32_t zlo = cut[static_cast<size_t>(sl)], zhi = cut[static_cast<size_t>(sl) + 1];
  // An empty slab (a team's items past those slab_cuts uses) has nothing to do; marked
  // unlikely, the test leaves the loops below as they were laid out without it.
  if (zlo >= zhi) [[unlikely]]
    return;
  T* slab = mesh + plane * static_cast<size_t>(zlo);
  const size_t len = plane * static_cast<size_t>(zhi - zlo);
  if (init != nullptr)
    std::copy(init + plane * static_cast<size_t>(zlo), init + plane * static_cast<size_t>(zlo) + len, slab);
  else
    std::fill(slab, slab + len, T(0));
  // First nodes zlo-N+1 .. zhi-1 reach the slab; all nodes once when that is the whole ring.
  const bool ring = zhi - zlo + N - 1 >= nkz;
  const int32_t b0 = ring ? 0 : zlo - N + 1, b1 = ring ? nkz : zhi;
  // The atoms of those nodes in their stored order, by first y node within a z node.
  for (int32_t bb = b0; bb < b1; ++bb) {
    const int32_t bin = bb < 0 ? bb + nkz : bb;
    for (int32_t k = zfirst[bin]; k < zfirst[bin + 1]; ++k) {
      const double* a = qp + 4 * static_cast<size_t>(k);
      const double qi = a[0], pi[3] = {a[1], a[2], a[3]};
      const bool has_p = pi[0] != 0.0 || pi[1] != 0.0 || pi[2] != 0.0;
      if (qi == 0.0 && !has_p) continue;
      if (has_p)
        spread_atom<N, true, T>(sten.at<N>(k), qi, pi, zlo, zhi, nkx, nky, nkz, mesh);
      else
        spread_atom<N, false, T>(sten.at<N>(k), qi, pi, zlo, zhi, nkx, nky, nkz, mesh);
    }
  }
}

// Slabs of a spreading on a team of nt threads: two per thread, so that a thread that
// comes late leaves its second slab to another; two for one thread, so that each mesh
// point takes its atoms in the order a team's slabs add them (a slab as wide as the
// ring would take the bins that wrap around after the others instead of before).
int32_t slab_count(int32_t nt, int32_t nkz) { return std::min(2 * std::max(nt, 1), nkz); }

// Slabs of a spreading run as phase items beside other work on a team of nt threads:
// one per thread, and at least two, for the order above. A thread that finds no slab
// left takes the other work meanwhile, so the slabs need not be halved for a late
// thread; and a slab fewer spares the spreading again of the atoms whose stencils
// straddle its cut (at 8 threads on a mesh of some 50 planes, half as many slabs spread about
// a third fewer atom planes).
int32_t beside_slab_count(int32_t nt, int32_t nkz) { return std::min(std::max(nt, 2), nkz); }

template <int N>
void spread_n(const Stencils& sten, const int32_t* zfirst, const Sources& src, double* mesh) {
  const int32_t nt = team();
  const int32_t nslab = slab_count(nt, sten.nkz);
  std::vector<int32_t> cut;
  slab_cuts(zfirst, sten.nkz, N, nslab, cut);
  // The slabs are taken as shares with stealing.
  ShareStealer slabs(nslab, nt);
  std::vector<double>& sources = scratch.sources;
  sources.resize(4 * static_cast<size_t>(sten.nat));
  double* qp = sources.data();
#pragma omp parallel num_threads(nt)
  {
    {
      const int32_t nth = omp_get_num_threads(), me = omp_get_thread_num();
      sorted_sources(sten, src, static_cast<int32_t>(static_cast<int64_t>(sten.nat) * me / nth),
                     static_cast<int32_t>(static_cast<int64_t>(sten.nat) * (me + 1) / nth), qp);
    }
#pragma omp barrier
    for (int32_t sl = slabs.take(); sl >= 0; sl = slabs.take())
      spread_slab<N>(sten, zfirst, qp, src.init, cut, sl, mesh);
  }
}

template <int N, class T>
inline double dot(const double* a, const T* b) {
  double s = 0.0;
  for (int32_t t = 0; t < N; ++t) s = mul_add(a[t], static_cast<double>(b[t]), s);
  return s;
}

// Sums of the mesh values f over the stencil: g = sum grad_u theta f and, when Hess,
// h = the second derivatives (xx, yy, zz, xy, xz, yz). The rows are summed as vectors
// over the x nodes (weighted by the y and z splines), the x splines come last.
// The sums run in the mesh's precision T.
template <int N, bool Hess, bool Wrap, class T = double>
void stencil_sums_rows(const Stencil& s, const T* mesh, int32_t nkx, int32_t nky, int32_t nkz, double g[3],
                       double h[6]) {
  constexpr int W = lanes<N>;
  // v_ab[t]: sum over y and z nodes of (a-spline in y)(b-spline in z) f at x node t.
  alignas(64) T v_ww[W] = {}, v_dw[W] = {}, v_wd[W] = {}, v_gw[W] = {}, v_dd[W] = {}, v_wg[W] = {};
  alignas(64) int32_t xi[W] = {};
  if constexpr (Wrap) wrapped_nodes<N>(s.o[0], nkx, xi);
  // The places of the stencil's N rows within a plane, folded once for all N planes.
  const size_t rs = mesh_row<T>(nkx);
  alignas(64) size_t yrow[N];
  for (int32_t ty = 0; ty < N; ++ty) {
    int32_t y = s.o[1] + ty;
    if (y >= nky) y -= nky;
    yrow[ty] = rs * static_cast<size_t>(y);
  }
  for (int32_t tz = 0; tz < N; ++tz) {
    int32_t z = s.o[2] + tz;
    if (z >= nkz) z -= nkz;
    const T* plane = mesh + rs * nky * static_cast<size_t>(z);
    alignas(64) T p_w[W] = {}, p_d[W] = {}, p_g[W] = {};
#pragma GCC unroll 12
    for (int32_t ty = 0; ty < N; ++ty) {
      const T* row = plane + yrow[ty];
      const T* f = row + s.o[0];
      const T wy = static_cast<T>(s.w[1][ty]), dy = static_cast<T>(s.d1[1][ty]);
      // A wrapped row is read through its folded nodes: a copy into a scratch row
      // would make every vector read wait for the copy's stores.
#pragma omp simd
      for (int32_t t = 0; t < W; ++t) {
        const T ft = Wrap ? row[xi[t]] : f[t];
        p_w[t] = mul_add(wy, ft, p_w[t]);
        p_d[t] = mul_add(dy, ft, p_d[t]);
      }
      if constexpr (Hess) {
        const T gy = static_cast<T>(s.d2[1][ty]);
#pragma omp simd
        for (int32_t t = 0; t < W; ++t) p_g[t] = mul_add(gy, Wrap ? row[xi[t]] : f[t], p_g[t]);
      }
    }
    const T wz = static_cast<T>(s.w[2][tz]), dz = static_cast<T>(s.d1[2][tz]);
#pragma omp simd
    for (int32_t t = 0; t < W; ++t) {
      v_ww[t] = mul_add(wz, p_w[t], v_ww[t]);
      v_dw[t] = mul_add(wz, p_d[t], v_dw[t]);
      v_wd[t] = mul_add(dz, p_w[t], v_wd[t]);
    }
    if constexpr (Hess) {
      const T gz = static_cast<T>(s.d2[2][tz]);
#pragma omp simd
      for (int32_t t = 0; t < W; ++t) {
        v_gw[t] = mul_add(wz, p_g[t], v_gw[t]);
        v_dd[t] = mul_add(dz, p_d[t], v_dd[t]);
        v_wg[t] = mul_add(gz, p_w[t], v_wg[t]);
      }
    }
  }
  const double *wx = s.w[0], *dx = s.d1[0], *gx = s.d2[0];
  g[0] = dot<N>(dx, v_ww);
  g[1] = dot<N>(wx, v_dw);
  g[2] = dot<N>(wx, v_wd);
  if constexpr (Hess) {
    h[0] = dot<N>(gx, v_ww);
    h[1] = dot<N>(wx, v_gw);
    h[2] = dot<N>(wx, v_wg);
    h[3] = dot<N>(dx, v_dw);
    h[4] = dot<N>(dx, v_wd);
    h[5] = dot<N>(wx, v_dd);
  }
}

template <int N, bool Hess, class T = double>
inline void stencil_sums(const Stencil& s, const T* mesh, int32_t nkx, int32_t nky, int32_t nkz, double g[3],
                         double h[6]) {
  if (s.o[0] + lanes<N> <= nkx)
    stencil_sums_rows<N, Hess, false, T>(s, mesh, nkx, nky, nkz, g, h);
  else
    stencil_sums_rows<N, Hess, true, T>(s, mesh, nkx, nky, nkz, g, h);
}

// Atoms per part of the gathers' net force: the parts' sums are added in their order,
// so that the net force does not depend on the thread count.
constexpr int32_t net_part = 256;

// Gradient of C sum_n Q(n) Phi(n) for the charges qsign*q and dipoles pm (null for
// none; sites 1..npol), added to gr; gnet receives its sum over the atoms. The atoms
// go in the stored order. When field is not null, the field -grad Phi at the sites
// 1..npol goes into it as well: the force's stencil sums hold it.
template <int N>
void gather_n(const Stencils& sten, double sx, double sy, double sz, int32_t nat, const double* q, double qsign,
              const double* pm, int32_t npol, const double* ph, double* gr, double gnet[3], double* field) {
  const int32_t nparts = (nat + net_part - 1) / net_part;
  std::vector<double> net(3 * static_cast<size_t>(nparts), 0.0);
  Sources src;
  src.q = q;
  src.nat = nat;
  src.pm = pm;
  src.npol = pm != nullptr ? npol : 0;
  src.scale[0] = sx;
  src.scale[1] = sy;
  src.scale[2] = sz;
  std::vector<double>& sources = scratch.sources;
  sources.resize(4 * static_cast<size_t>(nat));
  double* qp = sources.data();
  const bool second = src.npol > 0;
  // Each part copies its own sources (and makes its atoms' second derivatives, for the
  // dipoles' forces), then forms its atoms' sums: the parts share no atom, so that no
  // thread waits for another between the two. Each thread takes a run of neighbouring
  // parts (shares with stealing) rather than every team-th part: the parts of a run
  // read overlapping planes of the potential (an atom's stencil reaches the n planes
  // from its first z node), which the thread then fetches from the other cores once for
  // the run instead of once per part. Each part's net force is summed in the stored
  // order.
  ShareStealer parts(nparts, team());
#pragma omp parallel num_threads(team())
  for (int32_t ip = parts.take(); ip >= 0; ip = parts.take()) {
    const int32_t k0 = ip * net_part, k1 = std::min(nat, (ip + 1) * net_part);
    sorted_sources(sten, src, k0, k1, qp);
    std::vector<double>& d2 = scratch.d2;
    if (second) {
      d2.resize(static_cast<size_t>(net_part) * record<N>);
      sten.second_derivatives<N>(k0, k1 - k0, d2.data());
    }
    double nx = 0.0, ny = 0.0, nz = 0.0;
    for (int32_t k = k0; k < k1; ++k) {
      const int32_t i = sten.order[k];
      // The next atom's gradient place is asked for while this atom's sums are formed.
      if (k + 1 < nat) __builtin_prefetch(gr + 3 * static_cast<size_t>(sten.order[k + 1]) - 3, 1);
      const double* a = qp + 4 * static_cast<size_t>(k);
      const double qi = qsign * a[0], px = a[1], py = a[2], pz = a[3];
      const bool has_p = px != 0.0 || py != 0.0 || pz != 0.0;
      const bool at_site = field != nullptr && i <= npol;
      if (qi == 0.0 && !has_p && !at_site) continue;
      Stencil s = sten.at<N>(k);
      double g[3], h[6] = {};
      if (has_p) {
        Stencils::with_second<N>(s, d2.data() + static_cast<size_t>(k - k0) * record<N>);
        stencil_sums<N, true>(s, ph, sten.nkx, sten.nky, sten.nkz, g, h);
      } else {
        stencil_sums<N, false>(s, ph, sten.nkx, sten.nky, sten.nkz, g, h);
      }
      if (at_site) {
        field[3 * i - 3] = -sx * g[0];
        field[3 * i - 2] = -sy * g[1];
        field[3 * i - 1] = -sz * g[2];
      }
      if (qi == 0.0 && !has_p) continue;
      double gx, gy, gz;
      if (has_p) {
        gx = qi * g[0] + px * h[0] + py * h[3] + pz * h[4];
        gy = qi * g[1] + px * h[3] + py * h[1] + pz * h[5];
        gz = qi * g[2] + px * h[4] + py * h[5] + pz * h[2];
      } else {
        gx = qi * g[0];
        gy = qi * g[1];
        gz = qi * g[2];
      }
      gx *= constants::coulomb * sx;
      gy *= constants::coulomb * sy;
      gz *= constants::coulomb * sz;
      gr[3 * i - 3] += gx;
      gr[3 * i - 2] += gy;
      gr[3 * i - 1] += gz;
      nx += gx;
      ny += gy;
      nz += gz;
    }
    net[3 * static_cast<size_t>(ip)] = nx;
    net[3 * static_cast<size_t>(ip) + 1] = ny;
    net[3 * static_cast<size_t>(ip) + 2] = nz;
  }
  for (int32_t ip = 0; ip < nparts; ++ip)
    for (int32_t c = 0; c < 3; ++c) gnet[c] += net[3 * static_cast<size_t>(ip) + static_cast<size_t>(c)];
}

// Field -grad phi of the mesh potential at the sites 1..npol of the atoms of block b:
// field_block atoms in the stencils' order, which is the order of the mesh's slabs.
// With base, the field is added to base's (the same places) as it is written.
template <int N, class T = double>
void field_block_n(const Stencils& sten, double sx, double sy, double sz, int32_t nat, int32_t npol, const T* ph,
                   double* field, int32_t b, const double* base = nullptr) {
  for (int32_t k = b * field_block; k < std::min(nat, (b + 1) * field_block); ++k) {
    const int32_t i = sten.order[k];
    // The field's places lie in the atoms' order, not the stencils': the place of an
    // atom a few ahead is asked for while this one's sums are formed.
    if (k + field_ahead < nat && sten.order[k + field_ahead] <= npol)
      __builtin_prefetch(field + 3 * static_cast<size_t>(sten.order[k + field_ahead]) - 3, 1);
    if (i > npol) continue;
    double g[3], h[6];
    stencil_sums<N, false, T>(sten.at<N>(k), ph, sten.nkx, sten.nky, sten.nkz, g, h);
    if (base != nullptr) {
      field[3 * i - 3] = base[3 * i - 3] + -sx * g[0];
      field[3 * i - 2] = base[3 * i - 2] + -sy * g[1];
      field[3 * i - 1] = base[3 * i - 1] + -sz * g[2];
    } else {
      field[3 * i - 3] = -sx * g[0];
      field[3 * i - 2] = -sy * g[1];
      field[3 * i - 1] = -sz * g[2];
    }
  }
}

// The field of every block, dealt on the team.
template <int N>
void field_n(const Stencils& sten, double sx, double sy, double sz, int32_t nat, int32_t npol, const double* ph,
             double* field) {
  for_shares((nat + field_block - 1) / field_block, team(),
             [&](int32_t b) { field_block_n<N>(sten, sx, sy, sz, nat, npol, ph, field, b); });
}

// Calls f.template operator()<N>() with the spline order n (4..12) as a constant.
template <class F>
void with_order(int32_t n, F&& f) {
  switch (n) {
    case 4: f.template operator()<4>(); break;
    case 5: f.template operator()<5>(); break;
    case 6: f.template operator()<6>(); break;
    case 7: f.template operator()<7>(); break;
    case 8: f.template operator()<8>(); break;
    case 9: f.template operator()<9>(); break;
    case 10: f.template operator()<10>(); break;
    case 11: f.template operator()<11>(); break;
    case 12: f.template operator()<12>(); break;
    default: quendar_assert(false, "B-spline order outside 4..12.", __FILE__, __LINE__);
  }
}

void spread(const Stencils& sten, const int32_t* zfirst, const Sources& src, double* mesh) {
  with_order(sten.n, [&]<int N>() { spread_n<N>(sten, zfirst, src, mesh); });
}

void gather(const Stencils& sten, const StructureBox& box, int32_t nat, const double* q, double qsign,
            const double* pm, int32_t npol, const double* ph, double* gr, double gnet[3], double* field = nullptr) {
  quendar_assert(pm == nullptr || npol == 0 || sten.xs != nullptr,
                 "dipoles' forces gathered without the coordinates of the stencils", __FILE__, __LINE__);
  const double sx = sten.nkx / box.dlx, sy = sten.nky / box.dly, sz = sten.nkz / box.dlz;
  with_order(sten.n, [&]<int N>() { gather_n<N>(sten, sx, sy, sz, nat, q, qsign, pm, npol, ph, gr, gnet, field); });
}

void mesh_field(const Stencils& sten, const StructureState& st, int32_t npol, const double* ph, double* field) {
  const double sx = sten.nkx / st.dlx, sy = sten.nky / st.dly, sz = sten.nkz / st.dlz;
  with_order(sten.n, [&]<int N>() { field_n<N>(sten, sx, sy, sz, st.nato, npol, ph, field); });
}

// Planes ahead of the convolution at which the influence values are fetched.
constexpr int32_t gf_ahead = 4;

// The convolution of the spectrum's block of z columns c0 .. c0+width-1 with gf; with
// `sums` also the block's energy and virial sums. The tables and the spectrum share
// the half-spectrum layout, so one index runs through both.
MeshSums convolve_block(const EwaldState& ew, const FftPlans& f, bool sums, int32_t c0, int32_t width) {
  constexpr int32_t W = FftPlans::zwidth;
  const int32_t nky = ew.nky, nkz = ew.nkz, nh = f.nh;
  const double* gf = ew.gf.data();
  const double *mx = ew.mrec_x.data(), *my = ew.mrec_y.data(), *mz = ew.mrec_z.data();
  const double pi2per = ew.pi2per;
  const size_t ncol = static_cast<size_t>(nh) * static_cast<size_t>(nky);
  // What the sums read of the block's columns, the same on every plane: the weight of
  // the half spectrum, which stands for m and -m (2, except on the planes hx = 0 and
  // hx = nkx/2, their own mirror), the x and y components of m and their part of m².
  const int32_t hlast = ew.nkx % 2 == 0 ? nh - 1 : nh;
  alignas(64) double cw[W] = {}, cx[W] = {}, cy[W] = {}, cxy[W] = {}, cm2[W] = {};
  // Per column, the sums over the planes; the columns' sums are added in column order.
  alignas(64) double se[W] = {}, sv[W] = {}, sxy[W] = {}, sxz[W] = {}, syz[W] = {};
  if (sums) {
    // Column c0 + c is (hx, y) of the plane, counted along without divisions.
    int32_t hx = c0 % nh, y = c0 / nh;
    for (int32_t c = 0; c < width; ++c, ++hx) {
      if (hx == nh) {
        hx = 0;
        ++y;
      }
      cw[c] = (hx == 0 || hx == hlast) ? 1.0 : 2.0;
      cx[c] = mx[hx];
      cy[c] = my[y];
      cxy[c] = cx[c] * cy[c];
      cm2[c] = cx[c] * cx[c] + cy[c] * cy[c];
    }
  }
  for (int32_t z = 0; z < nkz; ++z) {
    const size_t base = ncol * static_cast<size_t>(z) + static_cast<size_t>(c0);
    double* row = reinterpret_cast<double*>(f.spec + base);
    const double* g = gf + base;
    // The block's influence values lie a plane of the table apart, too far for the
    // hardware to fetch them ahead: they are asked for a few planes before use.
    if (z + gf_ahead < nkz) {
      const double* ahead = g + gf_ahead * ncol;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 8);
      __builtin_prefetch(ahead + width - 1);
    }
    if (sums) {
      const double rz = mz[z];
#pragma omp simd
      for (int32_t c = 0; c < width; ++c) {
        const double re = row[2 * c], im = row[2 * c + 1];
        const double e = cw[c] * g[c] * (re * re + im * im);
        se[c] += e;
        // Strain derivative of exp(-pi² m²/alpha²)/(m² V): 2 pi² m²/alpha² - 1, from
        // gv = 2 (-pi² m²/alpha² - 1); the shear r_a -> r_a + eps r_b changes m² by
        // -2 eps m_a m_b, which gives the off-diagonal factors m_a m_b gv/m². The zero
        // vector carries no energy, so its factors add nothing. m² is floored as
        // mesh_m2 floors it.
        const double s2 = cm2[c] + rz * rz;
        const double m2 = s2 >= mesh_m2_floor ? s2 : mesh_m2_floor;
        const double gv = 2.0 * (-pi2per * m2 - 1.0);
        const double fm = gv / m2;
        sv[c] += (-gv - 3.0) * e;
        sxy[c] += cxy[c] * fm * e;
        sxz[c] += cx[c] * rz * fm * e;
        syz[c] += cy[c] * rz * fm * e;
        row[2 * c] = re * g[c];
        row[2 * c + 1] = im * g[c];
      }
      continue;
    }
#pragma omp simd
    for (int32_t c = 0; c < width; ++c) {
      row[2 * c] *= g[c];
      row[2 * c + 1] *= g[c];
    }
  }
  MeshSums s;
  for (int32_t c = 0; c < width; ++c) {
    s.e += se[c];
    s.v += sv[c];
    s.sxy += sxy[c];
    s.sxz += sxz[c];
    s.syz += syz[c];
  }
  return s;
}

// The convolution of convolve_block on the single-precision spectrum of f.
void convolve_block_single(const EwaldState& ew, const FftPlansF& f, int32_t c0, int32_t width) {
  const int32_t nkz = ew.nkz;
  const size_t ncol = static_cast<size_t>(f.nh) * static_cast<size_t>(ew.nky);
  for (int32_t z = 0; z < nkz; ++z) {
    const size_t base = ncol * static_cast<size_t>(z) + static_cast<size_t>(c0);
    float* row = reinterpret_cast<float*>(f.spec + base);
    const double* g = ew.gf.data() + base;
    if (z + gf_ahead < nkz) {
      const double* ahead = g + gf_ahead * ncol;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 8);
      __builtin_prefetch(ahead + width - 1);
    }
#pragma omp simd
    for (int32_t c = 0; c < width; ++c) {
      const float gc = static_cast<float>(g[c]);
      row[2 * c] *= gc;
      row[2 * c + 1] *= gc;
    }
  }
}

// Forward transform of mesh, convolution with gf, back transform into phi (the
// potential, without the Coulomb factor), with the energy and virial sums. The
// convolution runs on each block of z columns between its forward and back
// transforms, and the sums of the blocks are added in block order, so that they do
// not depend on the thread count. mesh and phi are arrays of the mesh size aligned as
// f.real; mesh is not changed unless it is phi, which may be f.real.
MeshSums transform(const EwaldState& ew, FftPlans& f, const double* mesh, double* phi) {
  if (phi == f.real) f.potential = false;
  std::vector<MeshSums>& part = scratch.sums;
  part.assign(static_cast<size_t>(f.zblocks), MeshSums{});
  fft_convolve(f, mesh, phi, [&](int32_t blk, int32_t c0, int32_t width) {
    part[static_cast<size_t>(blk)] = convolve_block(ew, f, true, c0, width);
  });
  MeshSums tot;
  for (const MeshSums& s : part) {
    tot.e += s.e;
    tot.v += s.v;
    tot.sxy += s.sxy;
    tot.sxz += s.sxz;
    tot.syz += s.syz;
  }
  return tot;
}

// Scaled coordinate: u = x/L + 1/2 folded into [0, 1), times the mesh size. Atoms of
// a long run wander any number of boxes away; a coordinate that is not finite (a run
// that has blown up, stopped by the energy check after this call) is put at 0 rather
// than indexing outside the mesh.
inline double scaled(double x, double l, int32_t k) {
  double u = x / l + 0.5;
  u -= std::floor(u);
  if (!(u >= 0.0 && u < 1.0)) u = 0.0;
  return u * k;
}

// Scaled coordinates of the atom i into xs (three per atom).
inline void scale_atom(const StructureState& st, const EwaldState& ew, const double* x, int32_t i, double* xs) {
  double* u = xs + 3 * static_cast<size_t>(i - 1);
  u[0] = scaled(x[3 * i - 3], st.dlx, ew.nkx);
  u[1] = scaled(x[3 * i - 2], st.dly, ew.nky);
  u[2] = scaled(x[3 * i - 1], st.dlz, ew.nkz);
}

// Scaled coordinates of the atoms 1..nat into xs.
void scale_coordinates(const StructureState& st, const EwaldState& ew, const double* x, int32_t nat,
                       std::vector<double>& xs) {
  xs.resize(3 * static_cast<size_t>(nat));
  double* u = xs.data();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= nat; ++i) scale_atom(st, ew, x, i, u);
}

// Scaled coordinates of the atom i into ew.x_pme_rec, and the coordinates and field
// charge qe they were made from into x_pme_raw and qe_pme_rec (all sized for the atoms).
inline void record_atom(const StructureState& st, EwaldState& ew, const double* x, const double* qe, int32_t i) {
  scale_atom(st, ew, x, i, ew.x_pme_rec.data());
  double* raw = ew.x_pme_raw.data();
  for (int32_t a = 0; a < 3; ++a) raw[3 * i - 3 + a] = x[3 * i - 3 + a];
  ew.qe_pme_rec[static_cast<size_t>(i) - 1] = qe[i];
}

// The number of a new charge spreading: unique over every box of the process, so that
// a field formed on another box's spreading is never taken for one of this.
uint64_t next_spreading() {
  static std::atomic<uint64_t> spreadings{0};
  return ++spreadings;
}

// The stored stencils of a spreading: tables t of the atoms order (from zbins), made
// from the scaled coordinates xs.
Stencils stencils_of(const EwaldState& ew, int32_t n, int32_t nat, const int32_t* order, const StencilTables& t,
                     const double* xs) {
  Stencils s;
  s.nkx = ew.nkx;
  s.nky = ew.nky;
  s.nkz = ew.nkz;
  s.n = n;
  s.nat = nat;
  s.order = order;
  s.origin = t.origin.data();
  s.tw = t.w.data();
  s.td1 = t.d1.data();
  s.xs = xs;
  return s;
}

StencilTables last_tables(const EwaldState& ew) {
  auto& e = const_cast<EwaldState&>(ew);
  return StencilTables{e.spboundf, e.bsplines, e.bsplinep};
}

// The stencils of the last charge spreading.
Stencils last_stencils(const EwaldState& ew, int32_t n) {
  quendar_assert(ew.spline_order == n, "reciprocal sum without the stencils of its spreading", __FILE__, __LINE__);
  return stencils_of(ew, n, static_cast<int32_t>(ew.zbin_atoms.size()), ew.zbin_atoms.data(), last_tables(ew),
                     ew.x_pme_rec.data());
}

}  // namespace

namespace {

// The tables of store_stencils sized for nat atoms of order N.
template <int N>
void size_stencils(int32_t nat, const StencilTables& t) {
  const size_t rows = static_cast<size_t>(nat) * record<N>;
  t.origin.resize(3 * static_cast<size_t>(nat));
  t.w.resize(rows);
  t.d1.resize(rows);
}

// Block ib (the atoms ib*block .. of order) of store_stencils, into tables sized for
// them.
template <int N>
void stencil_block(const EwaldState& ew, const double* xs, const int32_t* order, int32_t nat, const StencilTables& t,
                   int32_t ib) {
  const int32_t first = ib * block, nb = std::min(nat - first, block);
  // The values go straight into the block's records of the tables.
  const size_t r = static_cast<size_t>(first) * record<N>;
  const StencilDest out{t.origin.data() + 3 * static_cast<size_t>(first), t.w.data() + r, t.d1.data() + r, nullptr};
  block_stencils<N>(xs, order, first, nb, ew.nkx, ew.nky, ew.nkz, Derivs::first, out);
}

// Evaluates and stores the stencils of the atoms order[0..nat-1] of the scaled
// coordinates xs, once per geometry: the first nodes, weights and first derivatives,
// read by every later step of the evaluation and every sweep of the dipole solver.
void store_stencils(const EwaldState& ew, const double* xs, const int32_t* order, int32_t n, int32_t nat,
                    const StencilTables& t) {
  const int32_t nblocks = (nat + block - 1) / block;
  with_order(n, [&]<int N>() {
    size_stencils<N>(nat, t);
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t ib = 0; ib < nblocks; ++ib) stencil_block<N>(ew, xs, order, nat, t, ib);
  });
}

size_t mesh_size(const EwaldState& ew) { return static_cast<size_t>(ew.nkx) * ew.nky * ew.nkz; }

// Whether the last charge spreading was made for the coordinates x and the field
// charges qe (from place 1): the same coordinates in the same box are, and otherwise
// the scaled coordinates are compared as they are formed, without a copy of them.
bool same_spreading(const StructureState& st, const EwaldState& ew, const double* x, const double* qe) {
  const int32_t nat = st.nato;
  const size_t n = static_cast<size_t>(nat);
  if (ew.x_pme_rec.size() != 3 * n || ew.qe_pme_rec.size() != n || ew.qr.size() != mesh_size(ew) ||
      ew.zbin_atoms.size() != n)
    return false;
  // Coordinates that have moved since (every new step) differ in the first atoms'
  // scaled coordinates: a look at those, on this thread, spares the team's loops. The
  // same coordinates, or others in whole boxes from them, pass it and go on below.
  const double* us = ew.x_pme_rec.data();
  for (int32_t i = 1; i <= std::min(nat, 64); ++i) {
    const double* u = us + 3 * static_cast<size_t>(i - 1);
    if (u[0] != scaled(x[3 * i - 3], st.dlx, ew.nkx) || u[1] != scaled(x[3 * i - 2], st.dly, ew.nky) ||
        u[2] != scaled(x[3 * i - 1], st.dlz, ew.nkz))
      return false;
  }
  // The charges, and the coordinates as given when the box is the same, compared by
  // the team: every sweep of the solver asks.
  const double* q0 = ew.qe_pme_rec.data();
  const double* x0 = ew.x_pme_raw.data();
  bool charges = true, raw = ew.x_pme_raw.size() == 3 * n && ew.box_pme_rec[0] == st.dlx &&
                           ew.box_pme_rec[1] == st.dly && ew.box_pme_rec[2] == st.dlz;
  const bool box = raw;
#pragma omp parallel for schedule(static) num_threads(team_for(nat)) reduction(&& : charges, raw)
  for (int32_t i = 1; i <= nat; ++i) {
    charges = charges && qe[i] == q0[i - 1];
    if (box) {
      const size_t k = 3 * static_cast<size_t>(i - 1);
      raw = raw && x[k] == x0[k] && x[k + 1] == x0[k + 1] && x[k + 2] == x0[k + 2];
    }
  }
  if (!charges) return false;
  if (raw) return true;
  const double* xs = ew.x_pme_rec.data();
  bool same = true;
#pragma omp parallel for schedule(static) num_threads(team()) reduction(&& : same)
  for (int32_t i = 1; i <= nat; ++i) {
    const double* u = xs + 3 * static_cast<size_t>(i - 1);
    same = same && u[0] == scaled(x[3 * i - 3], st.dlx, ew.nkx) && u[1] == scaled(x[3 * i - 2], st.dly, ew.nky) &&
           u[2] == scaled(x[3 * i - 1], st.dlz, ew.nkz);
  }
  return same;
}

}  // namespace

bool mesh_current(const EnergyOptions& eopt, const StructureState& st, const double* x, const EwaldState& ew) {
  if (!ew.fft || ew.spline_order != eopt.nspline) return false;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  if (!same_spreading(st, ew, x, qe)) return false;
  if (!ew.cq_differ) return std::equal(qq + 1, qq + 1 + st.nato, qe + 1);
  return ew.qr_qq.size() == mesh_size(ew);
}

void qreal(const EnergyOptions& eopt, const StructureState& st, const double* x, EwaldState& ew) {
  RecTimer tm;
  const int32_t nat = st.nato, n = eopt.nspline;
  ew.box_pme_rec[0] = st.dlx;
  ew.box_pme_rec[1] = st.dly;
  ew.box_pme_rec[2] = st.dlz;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  // The scaled coordinates, and the coordinates and field charges they were made
  // from, in one loop of the team.
  ew.x_pme_rec.resize(3 * static_cast<size_t>(nat));
  ew.x_pme_raw.resize(3 * static_cast<size_t>(nat));
  ew.qe_pme_rec.resize(static_cast<size_t>(nat));
  int32_t differ = 0;
#pragma omp parallel for schedule(static) num_threads(team()) reduction(| : differ)
  for (int32_t i = 1; i <= nat; ++i) {
    record_atom(st, ew, x, qe, i);
    differ |= static_cast<int32_t>(qq[i] != qe[i]);
  }
  ew.cq_differ = differ != 0;
  ew.spreadings = next_spreading();
  const double* xs = ew.x_pme_rec.data();
  zbins(xs, nat, ew.nky, ew.nkz, n, ew.zbin_first, ew.zbin_atoms);
  store_stencils(ew, xs, ew.zbin_atoms.data(), n, nat, last_tables(ew));
  ew.spline_order = n;
  const Stencils sten = last_stencils(ew, n);
  Sources src;
  src.q = qe;
  src.nat = nat;
  ew.qr.resize(mesh_size(ew));
  spread(sten, ew.zbin_first.data(), src, ew.qr.data());
  if (ew.cq_differ) {
    src.q = qq;
    ew.qr_qq.resize(mesh_size(ew));
    spread(sten, ew.zbin_first.data(), src, ew.qr_qq.data());
  } else {
    ew.qr_qq.clear();
  }
  fft_plans(ew);
}

void mrecm(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
           const double* pm1, double* field, EwaldState& ew, double& ereac) {
  RecTimer tm;
  ew.pstres_full_rec0.fill(0.0);
  ew.virt_rec0 = 0.0;
  const int32_t n = eopt.nspline, npol = std::min(nagroua, st.nato);
  FftPlans& f = fft_plans(ew);
  const Stencils sten = last_stencils(ew, n);
  const double* q = ew.qr.data();
  if (pm1 != nullptr && npol > 0) {
    // Dipoles onto a copy of the charge mesh: the charges are spread once per evaluation.
    Sources src = dipole_sources(st, ew, pm1, npol);
    src.init = ew.qr.data();
    f.potential = false;
    spread(sten, ew.zbin_first.data(), src, f.real);
    q = f.real;
  }
  const MeshSums s = transform(ew, f, q, f.real);
  f.potential = true;
  ereac = half_coulomb * s.e;
  ew.virt_rec0 = half_coulomb * s.v;
  ew.pstres_full_rec0(1, 2) = half_coulomb * s.sxy;
  ew.pstres_full_rec0(1, 3) = half_coulomb * s.sxz;
  ew.pstres_full_rec0(2, 3) = half_coulomb * s.syz;
  if (field != nullptr) mesh_field(sten, st, npol, f.real, field);
}

namespace {

// Strain derivative of the reciprocal energy through the dipoles. A dipole fixed in
// Cartesian components has the component p·m on a reciprocal vector m; under the
// strain r_a -> r_a + eps r_b the vector changes by -eps m_a along b, so p·m changes
// by -eps m_a p_b, and since dE/dp = -C E (E the reciprocal field of charges and
// dipoles at the site), dE/deps_ab = C sum_i p_ib E_ia. Its trace, C sum_i p_i·E_i,
// goes to virt_rec1; the elements (1,2), (1,3), (2,3) are added to the stress of
// the configuration, which holds dE/deps as the scalar virial does.
void dipole_virial(const double* pm1, const double* field, int32_t npol, double& virt_rec1,
                   Array<double, 2>& pstres_full) {
  double s = 0.0, sxy = 0.0, sxz = 0.0, syz = 0.0;
  for (size_t i = 0; i < static_cast<size_t>(npol); ++i) {
    const double* p = pm1 + 3 * i;
    const double* e = field + 3 * i;
    s += p[0] * e[0] + p[1] * e[1] + p[2] * e[2];
    sxy += p[1] * e[0];
    sxz += p[2] * e[0];
    syz += p[2] * e[1];
  }
  virt_rec1 = constants::coulomb * s;
  pstres_full(1, 2) += constants::coulomb * sxy;
  pstres_full(1, 3) += constants::coulomb * sxz;
  pstres_full(2, 3) += constants::coulomb * syz;
}

// Plain Ewald structure factors of vector k: S_(qe+p), S_qq, S_qe.
struct Factors {
  std::complex<double> sm, sq, sqe;
};

Factors structure_factors(const double* m, int32_t nat, const double* x, const double* qq,
                          const double* qe, const double* pm, int32_t npol) {
  Factors f;
  for (int32_t i = 1; i <= nat; ++i) {
    const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
    const std::complex<double> ph(std::cos(th), std::sin(th));
    const double mp = (pm != nullptr && i <= npol)
                          ? constants::pi2 * (m[0] * pm[3 * i - 3] + m[1] * pm[3 * i - 2] + m[2] * pm[3 * i - 1])
                          : 0.0;
    f.sm += std::complex<double>(qe[i], mp) * ph;
    f.sq += qq[i] * ph;
    f.sqe += qe[i] * ph;
  }
  return f;
}

}  // namespace

void enerec(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua, const double* x,
            const double* pm1, double* gr, EwaldState& ew, Array<double, 2>& pstres_full, double& erec) {
  RecTimer tm;
  const int32_t nat = st.nato;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = pm1 != nullptr ? std::min(nat, nagroua) : 0;
  double gnet[3] = {0.0, 0.0, 0.0};
  if (eopt.cpme) {
    const int32_t n = eopt.nspline;
    const Stencils sten = last_stencils(ew, n);
    FftPlans& f = fft_plans(ew);
    quendar_assert(f.potential, "reciprocal forces without the mesh potential of this evaluation", __FILE__,
                   __LINE__);
    const double* phi = f.real;
    // The field at the sites, for the dipoles' virial, comes with the forces. Released
    // on return: the terms evaluated after the reciprocal forces reuse it.
    std::vector<double> field(3 * static_cast<size_t>(npol));
    gather(sten, st, nat, qe, 1.0, pm1, npol, phi, gr, gnet, npol > 0 ? field.data() : nullptr);
    if (npol > 0) dipole_virial(pm1, field.data(), npol, ew.virt_rec1, pstres_full);
    if (ew.cq_differ) {
      // E[qq] - E[qe]: the charge-charge part with the permanent charges, on the real
      // mesh now that its potential has been read.
      const MeshSums a = transform(ew, f, ew.qr_qq.data(), f.real);
      gather(sten, st, nat, qq, 1.0, nullptr, 0, f.real, gr, gnet);
      const MeshSums b = transform(ew, f, ew.qr.data(), f.real);
      gather(sten, st, nat, qe, -1.0, nullptr, 0, f.real, gr, gnet);
      erec += half_coulomb * (a.e - b.e);
      ew.virt_rec0 += half_coulomb * (a.v - b.v);
      ew.pstres_full_rec0(1, 2) += half_coulomb * (a.sxy - b.sxy);
      ew.pstres_full_rec0(1, 3) += half_coulomb * (a.sxz - b.sxz);
      ew.pstres_full_rec0(2, 3) += half_coulomb * (a.syz - b.syz);
    }
    ew.gx_pme += gnet[0];
    ew.gy_pme += gnet[1];
    ew.gz_pme += gnet[2];
    return;
  }
  // Plain Ewald: E = C/(2 pi V) sum_k g_k (|S_qq|² + |S_(qe+p)|² - |S_qe|²).
  const int32_t nk = ew.nveck;
  std::vector<Factors> sf(static_cast<size_t>(nk));
  std::vector<double> ek(static_cast<size_t>(nk)), vk(static_cast<size_t>(nk)), sk(3 * static_cast<size_t>(nk));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nk; ++k) {
    const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
    const Factors f = structure_factors(m, nat, x, qq, qe, pm1, npol);
    sf[static_cast<size_t>(k)] = f;
    ew.spm(k) = f.sm;
    const double e = (std::norm(f.sq) + std::norm(f.sm) - std::norm(f.sqe)) * ew.gfexp[static_cast<size_t>(k)];
    const double m2 = m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
    ek[static_cast<size_t>(k)] = e;
    // Strain derivative of exp(-pi² m²/alpha²)/(m² V): 2 pi² m²/alpha² - 1.
    vk[static_cast<size_t>(k)] = (2.0 * ew.pi2per * m2 - 1.0) * e;
    // Shear r_a -> r_a + eps r_b changes m² by -2 eps m_a m_b; minus the derivative,
    // as the mesh sum forms it: m_a m_b 2 (-pi² m²/alpha² - 1)/m².
    const double shear = 2.0 * (-ew.pi2per * m2 - 1.0) / m2 * e;
    sk[3 * static_cast<size_t>(k)] = m[0] * m[1] * shear;
    sk[3 * static_cast<size_t>(k) + 1] = m[0] * m[2] * shear;
    sk[3 * static_cast<size_t>(k) + 2] = m[1] * m[2] * shear;
  }
  double e = 0.0, v = 0.0, sxy = 0.0, sxz = 0.0, syz = 0.0;
  for (int32_t k = 0; k < nk; ++k) {
    e += ek[static_cast<size_t>(k)];
    v += vk[static_cast<size_t>(k)];
    sxy += sk[3 * static_cast<size_t>(k)];
    sxz += sk[3 * static_cast<size_t>(k) + 1];
    syz += sk[3 * static_cast<size_t>(k) + 2];
  }
  const double scale = constants::coulomb / (constants::pi2 * st.vbox);
  erec = e * scale;
  ew.virt_rec0 += v * scale;
  // The off-diagonal reciprocal stress of the charges, as the mesh sum forms it, so
  // that the stress series of a run with the plain sum holds it too.
  ew.pstres_full_rec0.fill(0.0);
  ew.pstres_full_rec0(1, 2) = sxy * scale;
  ew.pstres_full_rec0(1, 3) = sxz * scale;
  ew.pstres_full_rec0(2, 3) = syz * scale;
  if (npol > 0) {
    std::vector<double> field(3 * static_cast<size_t>(npol));
    mrec_plain_field(st, npol, x, pm1, ew, field.data());
    dipole_virial(pm1, field.data(), npol, ew.virt_rec1, pstres_full);
  }
  const double gscale = ew.vbox2 * constants::coulomb;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= nat; ++i) {
    const double mpx = (i <= npol) ? pm1[3 * i - 3] : 0.0, mpy = (i <= npol) ? pm1[3 * i - 2] : 0.0,
                 mpz = (i <= npol) ? pm1[3 * i - 1] : 0.0;
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int32_t k = 0; k < nk; ++k) {
      const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
      const Factors& f = sf[static_cast<size_t>(k)];
      const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
      const std::complex<double> ph(std::cos(th), -std::sin(th));
      const std::complex<double> zi(qe[i], -constants::pi2 * (m[0] * mpx + m[1] * mpy + m[2] * mpz));
      const std::complex<double> w =
          ew.gfexp[static_cast<size_t>(k)] * ph * (zi * f.sm + qq[i] * f.sq - qe[i] * f.sqe);
      gx += m[0] * w.imag();
      gy += m[1] * w.imag();
      gz += m[2] * w.imag();
    }
    gr[3 * i - 3] += gscale * gx;
    gr[3 * i - 2] += gscale * gy;
    gr[3 * i - 1] += gscale * gz;
  }
}

// What the phases of a mesh field read: the plans, the stencils and sources, the
// slabs, the sorted sources and the field's place.
struct MeshFieldPhases::Plan {
  std::unique_ptr<FftPlans> local;
  FftPlans* f = nullptr;
  Stencils sten;
  Sources src;
  const int32_t* zfirst = nullptr;
  std::vector<int32_t> cut;
  double* qp = nullptr;
  double* field = nullptr;
  int32_t nat = 0, npol = 0, nsrc = 1;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  std::function<void(int32_t, int32_t, int32_t)> convolve;
  // The field of the change of the dipoles since those of the reference, on the
  // single-precision mesh, added to the reference's field (change), else the whole
  // field in double precision.
  bool change = false;
  std::unique_ptr<FftPlansF> single;
  const double* base = nullptr;
  // The reference to be kept once the field is whole (a field made whole in double).
  MeshReference* keep = nullptr;
  const double* pm1 = nullptr;
  int32_t nkeep = 0;
  double box[3] = {0.0, 0.0, 0.0};

  // Item i of phase p: the sorted sources of a run of atoms, a slab of the spreading,
  // a plane forward, a block of z columns (forward, convolution, back), a plane back,
  // a block of the field's atoms.
  void item(int32_t p, int32_t i) {
    if (p == 0) {
      sorted_sources(sten, src, static_cast<int32_t>(static_cast<int64_t>(nat) * i / nsrc),
                     static_cast<int32_t>(static_cast<int64_t>(nat) * (i + 1) / nsrc), qp);
      return;
    }
    if (change) {
      FftPlansF& g = *single;
      switch (p) {
        case 1:
          with_order(sten.n, [&]<int N>() { spread_slab<N, float>(sten, zfirst, qp, nullptr, cut, i, g.real); });
          break;
        case 2: plane_forward(g, g.real, i); break;
        case 3: column_block(g, true, true, &convolve, i); break;
        case 4: plane_backward(g, g.real, i); break;
        default:
          with_order(sten.n, [&]<int N>() {
            field_block_n<N, float>(sten, sx, sy, sz, nat, npol, g.real, field, i, base);
          });
      }
      return;
    }
    switch (p) {
      case 1: with_order(sten.n, [&]<int N>() { spread_slab<N>(sten, zfirst, qp, src.init, cut, i, f->real); }); break;
      case 2: plane_forward(*f, f->real, i); break;
      case 3: column_block(*f, true, true, &convolve, i); break;
      case 4: plane_backward(*f, f->real, i); break;
      default:
        with_order(sten.n, [&]<int N>() { field_block_n<N>(sten, sx, sy, sz, nat, npol, f->real, field, i); });
    }
  }
};

MeshFieldPhases::MeshFieldPhases() = default;
MeshFieldPhases::~MeshFieldPhases() = default;

bool MeshFieldPhases::prepare(const EnergyOptions& eopt, const StructureState& st, const EwaldState& ew,
                              int32_t nagroua, const double* x, const double* pm1, double* field, int32_t owners,
                              MeshReference* ref, double bound) {
  if (!eopt.cpme) return false;
  RecTimer tm(ewald_rec_field_timer);
  if (!plan_) plan_ = std::make_unique<Plan>();
  Plan& pl = *plan_;
  // The plans are made by the charge spreading of an evaluation; a mesh of a new size
  // (the box of a barostat run) or a sweep before any spreading gets plans of its own.
  pl.local.reset();
  pl.f = ew.fft.get();
  if (pl.f == nullptr || pl.f->nkx != ew.nkx || pl.f->nky != ew.nky || pl.f->nkz != ew.nkz) {
    pl.local = std::make_unique<FftPlans>(ew.nkx, ew.nky, ew.nkz);
    pl.f = pl.local.get();
  }
  const int32_t nat = st.nato, n = eopt.nspline;
  const int32_t npol = std::min(nat, nagroua);
  const double* qe = st.qe.allocated() ? st.qe.base() : st.qq.base();
  // The charge mesh of the last spreading serves when it was made for these coordinates
  // and charges; otherwise charges and dipoles are spread together.
  const bool same = ew.spline_order == n && same_spreading(st, ew, x, qe);
  FftPlans& f = *pl.f;
  f.potential = false;
  pl.src = dipole_sources(st, ew, pm1, npol);
  if (same) {
    pl.sten = last_stencils(ew, n);
    pl.src.init = ew.qr.data();
    pl.zfirst = ew.zbin_first.data();
  } else {
    std::vector<double>& xs = scratch.xs;
    scale_coordinates(st, ew, x, nat, xs);
    zbins(xs.data(), nat, ew.nky, ew.nkz, n, scratch.zfirst, scratch.zatoms);
    const StencilTables t{scratch.origin, scratch.w, scratch.d1};
    store_stencils(ew, xs.data(), scratch.zatoms.data(), n, nat, t);
    pl.sten = stencils_of(ew, n, nat, scratch.zatoms.data(), t, xs.data());
    pl.src.q = qe;
    pl.src.nat = nat;
    pl.zfirst = scratch.zfirst.data();
  }
  // The slabs, any cut of which gives the mesh the same sums.
  const int32_t nslab = beside_slab_count(team(), ew.nkz);
  with_order(n, [&]<int N>() { slab_cuts(pl.zfirst, ew.nkz, N, nslab, pl.cut); });
  scratch.sources.resize(4 * static_cast<size_t>(pl.sten.nat));
  pl.qp = scratch.sources.data();
  pl.field = field;
  pl.nat = nat;
  pl.npol = npol;
  pl.nsrc = std::max(1, std::min(nat, 2 * std::max(owners, 1)));
  pl.sx = pl.sten.nkx / st.dlx;
  pl.sy = pl.sten.nky / st.dly;
  pl.sz = pl.sten.nkz / st.dlz;
  pl.convolve = [&ew, &f](int32_t, int32_t c0, int32_t width) { convolve_block(ew, f, false, c0, width); };
  // The field of the change since the reference's dipoles serves where the reference
  // was formed on this spreading, for these sites, in this box, and no dipole has
  // moved by more than bound in any component since (a NaN moves beyond any bound).
  pl.change = false;
  pl.keep = nullptr;
  pl.base = nullptr;
  if (ref != nullptr && bound > 0.0 && same && nagroua > 0 && single_served(f)) {
    const size_t len = 3 * static_cast<size_t>(nagroua);
    const bool held = ref->valid && ref->spreading == ew.spreadings && ref->p.size() == len &&
                      ref->box[0] == st.dlx && ref->box[1] == st.dly && ref->box[2] == st.dlz;
    if (held) {
      // One vector loop without a branch, on the solving thread (the team waits for
      // it in every full sweep).
      const double* p0 = ref->p.data();
      int32_t beyond = 0;
#pragma omp simd reduction(| : beyond)
      for (size_t c = 0; c < len; ++c) beyond |= static_cast<int32_t>(!(std::abs(pm1[c] - p0[c]) <= bound));
      pl.change = beyond == 0;
    }
    if (pl.change) {
      if (!pl.single || pl.single->nkx != ew.nkx || pl.single->nky != ew.nky || pl.single->nkz != ew.nkz)
        pl.single = std::make_unique<FftPlansF>(ew.nkx, ew.nky, ew.nkz);
      pl.src.init = nullptr;
      pl.src.pref = ref->p.data();
      pl.base = ref->field.data();
      FftPlansF* g = pl.single.get();
      pl.convolve = [&ew, g](int32_t, int32_t c0, int32_t width) { convolve_block_single(ew, *g, c0, width); };
    } else {
      pl.keep = ref;
      pl.pm1 = pm1;
      pl.nkeep = nagroua;
      pl.box[0] = st.dlx;
      pl.box[1] = st.dly;
      pl.box[2] = st.dlz;
      ref->valid = false;
    }
  }
  // Sites past the atoms take no field from the mesh.
  if (npol < nagroua)
    std::fill(field + 3 * static_cast<size_t>(std::max(npol, 0)), field + 3 * static_cast<size_t>(nagroua), 0.0);
  const std::vector<int32_t> sizes{pl.nsrc, nslab, ew.nkz, f.zblocks, ew.nkz, (nat + field_block - 1) / field_block};
  Plan* raw = plan_.get();
  phases_.reset(sizes, owners, [raw](int32_t p, int32_t i) { raw->item(p, i); });
  spreading_ = ew.spreadings;
  return true;
}

bool MeshFieldPhases::from_change() const { return plan_ && plan_->change; }

void MeshFieldPhases::run_alone() {
  RecTimer tm(ewald_rec_field_timer);
  phases_.join();
}

void MeshFieldPhases::settle() {
  if (!plan_ || plan_->keep == nullptr) return;
  Plan& pl = *plan_;
  MeshReference& r = *pl.keep;
  const size_t len = 3 * static_cast<size_t>(pl.nkeep);
  r.p.assign(pl.pm1, pl.pm1 + len);
  r.field.assign(pl.field, pl.field + len);
  r.spreading = spreading_;
  std::copy(pl.box, pl.box + 3, r.box);
  r.valid = true;
  pl.keep = nullptr;
}

// What the phases of the energy's mesh work read and write, and the kinds of phase
// in the order they run.
struct EnergyMeshPhases::Plan {
  enum Kind { scale, bins, rows, stencils, sources, slabs, forward, blocks, backward };
  std::vector<Kind> kinds;
  EwaldState* ew = nullptr;
  const StructureState* st = nullptr;
  const double* x = nullptr;
  const double* qe = nullptr;
  FftPlans* f = nullptr;
  Stencils sten;
  Sources src;
  std::vector<int32_t> cut;
  double* qp = nullptr;
  double* mesh = nullptr;      // the spreading's target
  const double* in = nullptr;  // the transform's input
  int32_t nat = 0, n = 0, nsrc = 1, nslab = 1;
  std::vector<MeshSums> part;
  std::function<void(int32_t, int32_t, int32_t)> convolve;
  // The z bins of the atoms, sorted by the items of three phases: each item of the
  // scaled coordinates counts its atoms by z node, an item per run of them places
  // them by z node (bins), an item per z node orders its atoms by y node, and one
  // more makes the slabs (rows).
  BinSort sort;

  // Atoms per item of the scaled coordinates (a run of the sort), stencil blocks per
  // item of the stencils.
  static constexpr int32_t scale_atoms = BinSort::bin_atoms, stencil_blocks = 32;
  int32_t stencil_items() const { return (nat + block * stencil_blocks - 1) / (block * stencil_blocks); }

  void item(int32_t p, int32_t i) {
    switch (kinds[static_cast<size_t>(p)]) {
      case scale:
        for (int32_t a = i * scale_atoms + 1; a <= std::min(nat, (i + 1) * scale_atoms); ++a)
          record_atom(*st, *ew, x, qe, a);
        sort.count(ew->x_pme_rec.data(), i);
        break;
      case bins: sort.place(i, ew->zbin_first.data()); break;
      case rows:
        if (i < ew->nkz)
          sort.order_rows(i, ew->zbin_first.data(), ew->zbin_atoms.data());
        else
          with_order(n, [&]<int N>() { slab_cuts(ew->zbin_first.data(), ew->nkz, N, nslab, cut); });
        break;
      case stencils: {
        const StencilTables t = last_tables(*ew);
        const int32_t nblocks = (nat + block - 1) / block;
        with_order(n, [&]<int N>() {
          for (int32_t ib = i * stencil_blocks; ib < std::min(nblocks, (i + 1) * stencil_blocks); ++ib)
            stencil_block<N>(*ew, ew->x_pme_rec.data(), ew->zbin_atoms.data(), nat, t, ib);
        });
        break;
      }
      case sources:
        sorted_sources(sten, src, static_cast<int32_t>(static_cast<int64_t>(nat) * i / nsrc),
                       static_cast<int32_t>(static_cast<int64_t>(nat) * (i + 1) / nsrc), qp);
        break;
      case slabs:
        with_order(n, [&]<int N>() { spread_slab<N>(sten, ew->zbin_first.data(), qp, src.init, cut, i, mesh); });
        break;
      case forward: plane_forward(*f, in, i); break;
      case blocks: column_block(*f, true, true, &convolve, i); break;
      case backward: plane_backward(*f, f->real, i); break;
    }
  }
};

EnergyMeshPhases::EnergyMeshPhases() = default;
EnergyMeshPhases::~EnergyMeshPhases() = default;

bool EnergyMeshPhases::prepare(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
                               const double* x, const double* pm1, EwaldState& ew, int32_t owners) {
  if (!eopt.cpme || team() <= 1 || st.nato <= 0) return false;
  RecTimer tm;
  const int32_t npol = std::min(nagroua, st.nato);
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const bool dipoles = pm1 != nullptr && npol > 0;
  const bool current = mesh_current(eopt, st, x, ew);
  if (!current && (dipoles || !std::equal(qq + 1, qq + 1 + st.nato, qe + 1))) return false;
  set_up(eopt, st, npol, x, dipoles ? pm1 : nullptr, ew, owners, !current, true);
  return true;
}

bool EnergyMeshPhases::prepare_spreading(const EnergyOptions& eopt, const StructureState& st, const double* x,
                                         EwaldState& ew, int32_t owners) {
  if (!eopt.cpme || team() <= 1 || st.nato <= 0) return false;
  RecTimer tm;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  if (!std::equal(qq + 1, qq + 1 + st.nato, qe + 1)) return false;
  set_up(eopt, st, 0, x, nullptr, ew, owners, true, false);
  return true;
}

void EnergyMeshPhases::set_up(const EnergyOptions& eopt, const StructureState& st, int32_t npol, const double* x,
                              const double* pm1, EwaldState& ew, int32_t owners, bool spread, bool transform) {
  const int32_t nt = team();
  const int32_t nat = st.nato, n = eopt.nspline;
  const double* qe = st.qe.allocated() ? st.qe.base() : st.qq.base();
  const bool dipoles = pm1 != nullptr;
  const bool current = !spread;
  if (!plan_) plan_ = std::make_unique<Plan>();
  Plan& pl = *plan_;
  pl.kinds.clear();
  pl.ew = &ew;
  pl.st = &st;
  pl.x = x;
  pl.qe = qe;
  pl.nat = nat;
  pl.n = n;
  pl.nslab = beside_slab_count(nt, ew.nkz);
  if (!current) {
    // What qreal sets before its loops, every table sized here, so that the items
    // write into places that stay where they are.
    ew.box_pme_rec[0] = st.dlx;
    ew.box_pme_rec[1] = st.dly;
    ew.box_pme_rec[2] = st.dlz;
    ew.x_pme_rec.resize(3 * static_cast<size_t>(nat));
    ew.x_pme_raw.resize(3 * static_cast<size_t>(nat));
    ew.qe_pme_rec.resize(static_cast<size_t>(nat));
    ew.cq_differ = false;
    ew.spreadings = next_spreading();
    ew.zbin_first.resize(static_cast<size_t>(ew.nkz) + 1);
    ew.zbin_atoms.resize(static_cast<size_t>(nat));
    with_order(n, [&]<int N>() { size_stencils<N>(nat, last_tables(ew)); });
    ew.spline_order = n;
    ew.qr.resize(mesh_size(ew));
    ew.qr_qq.clear();
    pl.sort.size(nat, ew.nky, ew.nkz, n);
    pl.kinds = {Plan::scale, Plan::bins, Plan::rows, Plan::stencils};
  }
  FftPlans& f = fft_plans(ew);
  f.potential = false;
  pl.f = &f;
  pl.sten = last_stencils(ew, n);
  pl.in = ew.qr.data();
  if (!current) {
    pl.src = Sources{};
    pl.src.q = qe;
    pl.src.nat = nat;
    pl.mesh = ew.qr.data();
  } else if (dipoles) {
    // The dipoles onto a copy of the charge mesh, transformed in place.
    pl.src = dipole_sources(st, ew, pm1, npol);
    pl.src.init = ew.qr.data();
    pl.mesh = f.real;
    pl.in = f.real;
  }
  if (!current || dipoles) {
    scratch.sources.resize(4 * static_cast<size_t>(nat));
    pl.qp = scratch.sources.data();
    pl.nsrc = std::max(1, std::min(nat, 2 * std::max(owners, 1)));
    // Made by the bins' item where the charges are spread anew.
    if (current) with_order(n, [&]<int N>() { slab_cuts(ew.zbin_first.data(), ew.nkz, N, pl.nslab, pl.cut); });
    pl.kinds.push_back(Plan::sources);
    pl.kinds.push_back(Plan::slabs);
  }
  if (transform) {
    pl.kinds.push_back(Plan::forward);
    pl.kinds.push_back(Plan::blocks);
    pl.kinds.push_back(Plan::backward);
  }
  pl.part.assign(static_cast<size_t>(f.zblocks), MeshSums{});
  MeshSums* part = pl.part.data();
  pl.convolve = [&ew, &f, part](int32_t blk, int32_t c0, int32_t width) {
    part[blk] = convolve_block(ew, f, true, c0, width);
  };
  std::vector<int32_t> sizes;
  for (const Plan::Kind k : pl.kinds) {
    switch (k) {
      case Plan::scale: sizes.push_back((nat + Plan::scale_atoms - 1) / Plan::scale_atoms); break;
      case Plan::bins: sizes.push_back(pl.sort.runs()); break;
      case Plan::rows: sizes.push_back(ew.nkz + 1); break;
      case Plan::stencils: sizes.push_back(pl.stencil_items()); break;
      case Plan::sources: sizes.push_back(pl.nsrc); break;
      case Plan::slabs: sizes.push_back(pl.nslab); break;
      case Plan::forward:
      case Plan::backward: sizes.push_back(ew.nkz); break;
      case Plan::blocks: sizes.push_back(f.zblocks); break;
    }
  }
  Plan* raw = plan_.get();
  phases_.reset(sizes, owners, [raw](int32_t p, int32_t i) { raw->item(p, i); });
}

void EnergyMeshPhases::finish(double& ereac) {
  RecTimer tm;
  Plan& pl = *plan_;
  EwaldState& ew = *pl.ew;
  // The blocks' sums in block order, as transform adds them.
  MeshSums s;
  for (const MeshSums& b : pl.part) {
    s.e += b.e;
    s.v += b.v;
    s.sxy += b.sxy;
    s.sxz += b.sxz;
    s.syz += b.syz;
  }
  pl.f->potential = true;
  ew.pstres_full_rec0.fill(0.0);
  ereac = half_coulomb * s.e;
  ew.virt_rec0 = half_coulomb * s.v;
  ew.pstres_full_rec0(1, 2) = half_coulomb * s.sxy;
  ew.pstres_full_rec0(1, 3) = half_coulomb * s.sxz;
  ew.pstres_full_rec0(2, 3) = half_coulomb * s.syz;
}

void mrec_field(const EnergyOptions& eopt, const StructureState& st, const EwaldState& ew,
                int32_t nagroua, const double* x, const double* pm1, double* field) {
  if (!eopt.cpme) {
    RecTimer tm(ewald_rec_field_timer);
    mrec_plain_field(st, nagroua, x, pm1, ew, field);
    return;
  }
  // The phases are the calling thread's; the team reaches them through the reference.
  thread_local MeshFieldPhases mesh;
  const int32_t nt = team();
  mesh.prepare(eopt, st, ew, nagroua, x, pm1, field, nt);
  RecTimer tm(ewald_rec_field_timer);
  GatedPhases& phases = mesh.phases();
#pragma omp parallel num_threads(nt) if (nt > 1)
  phases.join();
}

void mrec_plain_field(const StructureState& st, int32_t nagroua, const double* x,
                      const double* pm1, const EwaldState& ew, double* field) {
  const int32_t nat = st.nato, nk = ew.nveck;
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const int32_t npol = std::min(nat, nagroua);
  std::vector<std::complex<double>> spm(static_cast<size_t>(nk));
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 0; k < nk; ++k)
    spm[static_cast<size_t>(k)] = structure_factors(&ew.dveck[3 * static_cast<size_t>(k)], nat, x, qq, qe, pm1, npol).sm;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= npol; ++i) {
    double ex = 0.0, ey = 0.0, ez = 0.0;
    for (int32_t k = 0; k < nk; ++k) {
      const double* m = &ew.dveck[3 * static_cast<size_t>(k)];
      const double th = constants::pi2 * (m[0] * x[3 * i - 3] + m[1] * x[3 * i - 2] + m[2] * x[3 * i - 1]);
      const double w = ew.gfexp[static_cast<size_t>(k)] *
                       (spm[static_cast<size_t>(k)] * std::complex<double>(std::cos(th), -std::sin(th))).imag();
      ex += m[0] * w;
      ey += m[1] * w;
      ez += m[2] * w;
    }
    field[3 * i - 3] = -ew.vbox2 * ex;
    field[3 * i - 2] = -ew.vbox2 * ey;
    field[3 * i - 1] = -ew.vbox2 * ez;
  }
}

}  // namespace quendar
