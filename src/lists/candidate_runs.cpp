// Runs of the atom search's candidates with their bounding boxes: the runs beyond the
// search radius are skipped whole, the others tested and packed in one pass.
#include "lists/candidate_runs.hpp"

#include <algorithm>
#include <limits>

#if defined(__AVX2__)
#include <immintrin.h>

#include "base/front_lanes.hpp"
#endif

namespace quendar {

namespace {

// Infinity is the neutral start of a minimum and, negated, of a maximum. A box with no atoms
// therefore keeps its low bound above its high one.
constexpr float far_away = std::numeric_limits<float>::infinity();

// Grows the vectors together and never shrinks them, because only the size of lo is tested. New
// slots start as empty boxes, which no distance test accepts.
void room(CandidateRuns& r, size_t n) {
  if (r.lo.size() >= n) return;
  for (auto* v : {&r.lo, &r.hi, &r.smin, &r.smax, &r.jmax}) v->resize(n, 0);
  for (auto* v : {&r.x0, &r.y0, &r.z0}) v->resize(n, far_away);
  for (auto* v : {&r.x1, &r.y1, &r.z1}) v->resize(n, -far_away);
}

// Bounds of v[0..n) that are numbers: a value that is not one leaves a bound as it is
// (a comparison with it is false; the vector min and max return their second operand).
void bounds(const float* v, int32_t n, float& lo, float& hi) {
  float a = far_away, b = -far_away;
  int32_t l = 0;
#if defined(__AVX2__)
  if (n >= 8) {
    __m256 va = _mm256_set1_ps(far_away), vb = _mm256_set1_ps(-far_away);
    // Whole groups of eight go here and the remainder to the scalar loop below: with n = 19,
    // values 0 to 15 are taken here and 16 to 18 there.
    for (; l + 8 <= n; l += 8) {
      const __m256 x = _mm256_loadu_ps(v + l);
      va = _mm256_min_ps(x, va);
      vb = _mm256_max_ps(x, vb);
    }
    alignas(32) float pa[8], pb[8];
    _mm256_store_ps(pa, va);
    _mm256_store_ps(pb, vb);
    for (int32_t k = 0; k < 8; ++k) {
      a = std::min(a, pa[k]);
      b = std::max(b, pb[k]);
    }
  }
#endif
  for (; l < n; ++l) {
    a = v[l] < a ? v[l] : a;
    b = v[l] > b ? v[l] : b;
  }
  lo = a;
  hi = b;
}

}  // namespace

// With n = 0 the box stays inverted and jmax is 0. jmax is the largest number in nb, which lets
// near_ranges reject a whole run under the half rule.
CellBox cell_box(const float* x, const float* y, const float* z, const int32_t* nb, int32_t n) {
  CellBox b{};
  bounds(x, n, b.x0, b.x1);
  bounds(y, n, b.y0, b.y1);
  bounds(z, n, b.z0, b.z1);
  b.jmax = n > 0 ? *std::max_element(nb, nb + n) : 0;
  return b;
}

// The pointers address the run's first candidate, while a and b are its positions in the candidate
// arrays, b exclusive. The run must not be empty: sim[0] and the minimum and maximum of sim are
// read unconditionally.
void CandidateRuns::add(int32_t a, int32_t b, const float* x, const float* y, const float* z, const int32_t* nb,
                        const int32_t* sim) {
  const CellBox box = cell_box(x, y, z, nb, b - a);
  add_box(a, b, box, sim[0]);
  // add_box has already advanced n, so the new run is at n - 1. Its single image number is now
  // replaced by the true range over the run.
  const size_t s = static_cast<size_t>(n) - 1;
  smin[s] = *std::min_element(sim, sim + (b - a));
  smax[s] = *std::max_element(sim, sim + (b - a));
}

// Appends a run whose candidates all share the image sim, with a box computed beforehand.
void CandidateRuns::add_box(int32_t a, int32_t b, const CellBox& box, int32_t sim) {
  // After the append at least seven slots follow the new run, so an eight-lane load starting at
  // any run stays inside the vectors.
  room(*this, static_cast<size_t>(n) + 8);
  const size_t s = static_cast<size_t>(n);
  lo[s] = a;
  hi[s] = b;
  x0[s] = box.x0, x1[s] = box.x1;
  y0[s] = box.y0, y1[s] = box.y1;
  z0[s] = box.z0, z1[s] = box.z1;
  smin[s] = smax[s] = sim;
  jmax[s] = box.jmax;
  ++n;
}

// Must follow the last add and precede near_ranges, whose vector loop tests whole groups of eight.
// Slots past n may still hold boxes from earlier use, which would be taken as runs. With n = 13,
// slots 13 to 15 become empty boxes and n stays 13.
void CandidateRuns::pad() {
  const size_t end = (static_cast<size_t>(n) + 7) / 8 * 8;
  room(*this, end + 8);
  for (size_t s = static_cast<size_t>(n); s < end; ++s) {
    lo[s] = hi[s] = smin[s] = smax[s] = jmax[s] = 0;
    x0[s] = y0[s] = z0[s] = far_away;
    x1[s] = y1[s] = z1[s] = -far_away;
  }
}

// Writes [start, end) pairs to range and returns their number; range needs room for 2 * n values,
// as possibly no runs merge. lim is compared with a squared distance. A half of 0 or less switches
// the half rule off.
int32_t near_ranges(const CandidateRuns& r, float xi, float yi, float zi, float lim, int32_t half, int32_t nbsym,
                    int32_t* range) {
  int32_t m = 0;
  // Joins a run to the previous range when it starts where that one ends: [0, 12) and [12, 20)
  // give [0, 20), and [25, 30) then opens a second range. Fewer ranges mean fewer partly filled
  // registers in pack_ranges.
  auto take = [&](int32_t s) {
    const int32_t a = r.lo[static_cast<size_t>(s)], b = r.hi[static_cast<size_t>(s)];
    if (m > 0 && range[2 * m - 1] == a) {
      range[2 * m - 1] = b;
    } else {
      range[2 * m] = a;
      range[2 * m + 1] = b;
      ++m;
    }
  };
#if defined(__AVX2__)
  // Per axis the gap max(x0 - xi, xi - x1, 0): zero inside the box's extent, the
  // distance to its nearer face outside it, infinite for an empty box. A run holds no
  // partner of the half rule when all its images are above nbsym, or all are nbsym
  // and no partner comes after half.
  const __m256 vx = _mm256_set1_ps(xi), vy = _mm256_set1_ps(yi), vz = _mm256_set1_ps(zi), vl = _mm256_set1_ps(lim),
               zero = _mm256_setzero_ps();
  const __m256i own = _mm256_set1_epi32(nbsym), vh = _mm256_set1_epi32(half);
  auto gap = [&](const float* a, const float* b, __m256 v, int32_t s) {
    return _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_loadu_ps(a + s), v), _mm256_sub_ps(v, _mm256_loadu_ps(b + s))),
                         zero);
  };
  auto load = [](const std::vector<int32_t>& v, int32_t s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.data() + s));
  };
  for (int32_t s = 0; s < r.n; s += 8) {
    const __m256 gx = gap(r.x0.data(), r.x1.data(), vx, s), gy = gap(r.y0.data(), r.y1.data(), vy, s),
                 gz = gap(r.z0.data(), r.z1.data(), vz, s);
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy)), _mm256_mul_ps(gz, gz));
    uint32_t near = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(d, vl, _CMP_LT_OQ)));
    if (half > 0) {
      // Only runs without a possible partner are dropped; pack_ranges still tests each candidate.
      // With nbsym 40 and half 7, a run of images all 40 is dropped at jmax 7 and kept at jmax 8,
      // while one spanning images 37 to 43 is kept.
      const __m256i s0 = load(r.smin, s), s1 = load(r.smax, s);
      const __m256i central = _mm256_and_si256(_mm256_cmpeq_epi32(s0, own), _mm256_cmpeq_epi32(s1, own));
      const __m256i none = _mm256_or_si256(_mm256_cmpgt_epi32(s0, own),
                                           _mm256_andnot_si256(_mm256_cmpgt_epi32(load(r.jmax, s), vh), central));
      near &= ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(none)));
    }
    // Lowest set bit first, so runs reach take in ascending order, which its merging relies on.
    for (; near != 0; near &= near - 1) take(s + __builtin_ctz(near));
  }
#else
  auto gap = [](float a, float b, float v) { return std::max(std::max(a - v, v - b), 0.0f); };
  for (int32_t s = 0; s < r.n; ++s) {
    const size_t q = static_cast<size_t>(s);
    const float gx = gap(r.x0[q], r.x1[q], xi), gy = gap(r.y0[q], r.y1[q], yi), gz = gap(r.z0[q], r.z1[q], zi);
    const bool none =
        half > 0 && (r.smin[q] > nbsym || (r.smin[q] == nbsym && r.smax[q] == nbsym && r.jmax[q] <= half));
    if ((gx * gx + gy * gy) + gz * gz < lim && !none) take(s);
  }
#endif
  return m;
}

// Keeps a candidate whose squared distance is below rl2 or, when rvi is given, below the rvi entry
// of its type; hv records the second test and is left unwritten without rvi. Because registers are
// loaded and stored whole, the candidate arrays must be readable seven places past a range's end,
// and the outputs need eight places beyond the kept count.
int32_t pack_ranges(const int32_t* range, int32_t nrange, const CandidateArrays& c, const float* rvi, float xi,
                    float yi, float zi, float rl2, int32_t half, int32_t nbsym, int32_t* hj, int32_t* hs, float* hd,
                    int32_t* hv) {
  int32_t m = 0;
#if defined(__AVX2__)
  // Eight candidates at a time, every register stored whole (the kept lanes moved to
  // its front) and the count advanced by the kept: no branch depends on a candidate.
  const __m256 wx = _mm256_set1_ps(xi), wy = _mm256_set1_ps(yi), wz = _mm256_set1_ps(zi), lim = _mm256_set1_ps(rl2);
  const __m256i own = _mm256_set1_epi32(nbsym), vh = _mm256_set1_epi32(half), one = _mm256_set1_epi32(1),
                lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  auto bits = [](__m256i v) { return _mm256_movemask_ps(_mm256_castsi256_ps(v)); };
  for (int32_t q = 0; q < nrange; ++q) {
    const int32_t a = range[2 * q], b = range[2 * q + 1];
    for (int32_t k = a; k < b; k += 8) {
      const __m256 dx = _mm256_sub_ps(wx, _mm256_loadu_ps(c.cx + k)), dy = _mm256_sub_ps(wy, _mm256_loadu_ps(c.cy + k)),
                   dz = _mm256_sub_ps(wz, _mm256_loadu_ps(c.cz + k));
      const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
      int32_t in = _mm256_movemask_ps(_mm256_cmp_ps(d, lim, _CMP_LT_OQ));
      __m256i v = _mm256_setzero_si256();
      if (rvi) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.typ + k));
        // The gather also reads for lanes past the range's end, which are masked out only later,
        // so the types stored there must be valid indices too.
        const __m256 inside = _mm256_cmp_ps(d, _mm256_i32gather_ps(rvi, t, 4), _CMP_LT_OQ);
        v = _mm256_and_si256(_mm256_castps_si256(inside), one);
        in |= _mm256_movemask_ps(inside);
      }
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.sim + k)),
                    j = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.nb + k));
      if (half > 0)
        in &= bits(_mm256_or_si256(_mm256_cmpgt_epi32(own, s),
                                   _mm256_and_si256(_mm256_cmpeq_epi32(s, own), _mm256_cmpgt_epi32(j, vh))));
      in &= bits(_mm256_cmpgt_epi32(_mm256_set1_epi32(b - k), lane));  // the lanes before the range's end
      // If lanes 1, 2 and 5 are kept, m advances by 3 and the next store overwrites the five
      // surplus lanes.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(hj + m), to_front(j, in));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(hs + m), to_front(s, in));
      _mm256_storeu_ps(hd + m, to_front(d, in));
      if (rvi) _mm256_storeu_si256(reinterpret_cast<__m256i*>(hv + m), to_front(v, in));
      m += __builtin_popcount(static_cast<unsigned>(in));
    }
  }
#else
  for (int32_t q = 0; q < nrange; ++q)
    for (int32_t k = range[2 * q]; k < range[2 * q + 1]; ++k) {
      const float dx = xi - c.cx[k], dy = yi - c.cy[k], dz = zi - c.cz[k];
      const float d = (dx * dx + dy * dy) + dz * dz;
      const int32_t v = rvi ? (d < rvi[c.typ[k]]) : 0;
      // Written before the decision: a rejected candidate leaves m unchanged and the next one
      // overwrites it, so the outputs need one spare place.
      hj[m] = c.nb[k];
      hs[m] = c.sim[k];
      hd[m] = d;
      if (rvi) hv[m] = v;
      const bool once = half <= 0 || c.sim[k] < nbsym || (c.sim[k] == nbsym && c.nb[k] > half);
      m += ((d < rl2) | (v != 0)) & once;
    }
#endif
  return m;
}

}  // namespace quendar
