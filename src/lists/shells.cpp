#include "lists/shells.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <omp.h>
#if defined(__AVX512F__) || defined(__AVX2__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/errors.hpp"
#include "base/front_lanes.hpp"
#include "base/parallel.hpp"
#include "lists/cells.hpp"
#include "lists/report.hpp"
#include "state/lists_state.hpp"

namespace quendar {

namespace {

template <class T>
T* column(Array<T, 2>& a, int32_t i) {
  return a.data() + (static_cast<int64_t>(i) - a.lbound(2)) * a.extent(1);
}

// One squared radius for every position of a segment.
struct Radius {
  float v;
  float operator()(int32_t) const { return v; }
};

#if defined(__AVX2__)
// The pairs inside the squared radius r (not a number is outside) among positions
// 0..nb-1, as one byte of eight flags per eight positions (bit l of byte b: position
// 8b + l; the flags past nb are clear); returns their number.
int32_t inside_flags(const float* d, int32_t nb, float r, uint8_t* in) {
  const __m256 lim = _mm256_set1_ps(r);
  int32_t n = 0, p = 0;
  auto flags = [&](int32_t q) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(d + q), lim, _CMP_LT_OQ)));
  };
  // Four blocks at a time: their flag bytes as one word (bytes in memory order).
  static_assert(std::endian::native == std::endian::little);
  for (; p + 32 <= nb; p += 32) {
    const uint32_t m = flags(p) | flags(p + 8) << 8 | flags(p + 16) << 16 | flags(p + 24) << 24;
    std::memcpy(in + (p >> 3), &m, sizeof m);
    n += __builtin_popcount(m);
  }
  for (; p + 8 <= nb; p += 8) {
    const uint32_t m = flags(p);
    in[p >> 3] = static_cast<uint8_t>(m);
    n += __builtin_popcount(m);
  }
  if (p < nb) {
    uint32_t m = 0;
    for (int32_t l = 0; p + l < nb; ++l) m |= static_cast<uint32_t>(d[p + l] < r) << l;
    in[p >> 3] = static_cast<uint8_t>(m);
    n += __builtin_popcount(m);
  }
  return n;
}

// Bit l of byte m is bit 7 - l of m.
struct ReversedBytes {
  uint8_t of[256];
  constexpr ReversedBytes() : of{} {
    for (int32_t m = 0; m < 256; ++m) {
      int32_t r = 0;
      for (int32_t l = 0; l < 8; ++l) r |= (m >> l & 1) << (7 - l);
      of[m] = static_cast<uint8_t>(r);
    }
  }
};
inline constexpr ReversedBytes reversed_bytes{};

// From the flags: the positions below n whose pair is outside, in increasing order,
// and (when there are any) as many positions from n on whose pair is inside, from the
// last down (a few more may be written past them). A block of eight with nothing to
// give costs one test, and eight such blocks at a time are passed over (a row cut a
// few steps ago has few pairs that crossed); the others are packed eight at a time.
int32_t exchanges(const uint8_t* in, int32_t n, int32_t nb, int32_t* outs, int32_t* ins) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  int32_t no = 0;
  const int32_t full = n >> 3;  // blocks wholly below n
  auto put_out = [&](int32_t b, uint32_t o) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs + no),
                        to_front(_mm256_add_epi32(_mm256_set1_epi32(8 * b), lane), static_cast<int32_t>(o)));
    no += __builtin_popcount(o);
  };
  for (int32_t b = 0; b < full; ++b) {
    if (b + 8 <= full) {
      uint64_t w;
      std::memcpy(&w, in + b, sizeof w);
      if (w == ~uint64_t{0}) {
        b += 7;
        continue;
      }
    }
    const uint32_t o = ~static_cast<uint32_t>(in[b]) & 0xffu;
    if (o != 0) put_out(b, o);
  }
  if (n & 7) {
    const uint32_t o = ~static_cast<uint32_t>(in[full]) & ((1u << (n & 7)) - 1u);
    if (o != 0) put_out(full, o);
  }
  if (no == 0) return 0;
  int32_t ni = 0;
  for (int32_t c = (nb - 1) >> 3; ni < no && c >= full; --c) {
    if (c >= 8 && 8 * (c - 7) >= n) {
      uint64_t w;
      std::memcpy(&w, in + c - 7, sizeof w);
      if (w == 0) {
        c -= 7;
        continue;
      }
    }
    uint32_t i = in[c];
    if (8 * c < n) i &= ~((1u << (n - 8 * c)) - 1u);  // only positions from n on
    if (i == 0) continue;
    // Lane l of the reversed block: position 8c + 7 - l.
    const uint32_t r = reversed_bytes.of[i];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ins + ni),
                        to_front(_mm256_sub_epi32(_mm256_set1_epi32(8 * c + 7), lane), static_cast<int32_t>(r)));
    ni += __builtin_popcount(r);
  }
  return no;
}

// Flag bytes of the partitions called one segment at a time.
uint8_t* flag_scratch(int32_t nb) {
  thread_local std::vector<uint8_t> buf;
  const size_t need = static_cast<size_t>(nb) / 8 + 16;
  if (buf.size() < need) buf.resize(need);
  return buf.data();
}
#endif

// The coordinates of the particles and the image shifts, four floats each (the last
// zero), so that one load brings a partner's position, or an image's shift.
struct Padded {
  std::vector<float> x;  // particle j at 4j .. 4j + 2
  float t[81][4];        // image offset o (3 (k - 1)) at t[o]
  float tk[27][4];       // image k at tk[k - 1] (the image bits of a packed word)
  // With a box of right angles (axis_shifts), the shift along axis a of the images of
  // step f along it (axis[a][f], f = 0, 1, 2; zero past them): an image's shift along
  // each axis is looked up from its step along that axis.
  bool separable = false;
  alignas(32) float axis[3][8];
};

void pad_coordinates(const Array<float>& x, const float* ts, Padded& p) {
  const int64_t n = x.allocated() ? x.lbound() + x.size() - 1 : 0;  // the last coordinate
  const int64_t np = n / 3;
  p.x.assign(4 * static_cast<size_t>(np + 1), 0.0f);
  const float* px = x.base();
  for (int64_t j = 1; j <= np; ++j)
    for (int32_t c = 0; c < 3; ++c) p.x[static_cast<size_t>(4 * j + c)] = px[3 * j - 2 + c];
  for (int32_t o = 0; o < 81; ++o)
    for (int32_t c = 0; c < 4; ++c) p.t[o][c] = c < 3 && o + 1 + c <= 81 ? ts[o + 1 + c] : 0.0f;
  for (int32_t k = 0; k < 27; ++k)
    for (int32_t c = 0; c < 4; ++c) p.tk[k][c] = p.t[3 * k][c];
  p.separable = axis_shifts(ts);
  for (int32_t a = 0; a < 3; ++a)
    for (int32_t f = 0; f < 8; ++f) p.axis[a][f] = f < 3 ? ts[axis_image(a, f) + 1 + a] : 0.0f;
}

#if defined(__AVX2__)
// Eight positions (x, y, z, 0) of four registers, entries k..k+3 in the low lanes and
// k+4..k+7 in the high lanes, as their x, y and z lanes.
struct EightPoints {
  __m256 x, y, z;
};
inline EightPoints transposed(__m256 a, __m256 b, __m256 c, __m256 e) {
  const __m256 ab0 = _mm256_unpacklo_ps(a, b), ce0 = _mm256_unpacklo_ps(c, e);
  const __m256 ab1 = _mm256_unpackhi_ps(a, b), ce1 = _mm256_unpackhi_ps(c, e);
  return {_mm256_shuffle_ps(ab0, ce0, 0x44), _mm256_shuffle_ps(ab0, ce0, 0xEE), _mm256_shuffle_ps(ab1, ce1, 0x44)};
}
// (dx dx + dy dy) + dz dz with dx = wx - t.x.
inline __m256 squared_separations(__m256 wx, __m256 wy, __m256 wz, const EightPoints& t) {
  const __m256 dx = _mm256_sub_ps(wx, t.x), dy = _mm256_sub_ps(wy, t.y), dz = _mm256_sub_ps(wz, t.z);
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
}
#endif

#if defined(__SSE2__)
// Squared separations from (xi, yi, zi) of the partners of a row's first entries, four
// at a time (rows: the form), formed as the one-at-a-time loop forms them: d = (dx dx +
// dy dy) + dz dz with dx = xi - (xj + tx), the same operations in the same order, so
// the same bits (eight at a time where the lanes are eight wide). Returns the number of
// entries done, a multiple of four.
template <class Rows>
int32_t separations_by_four(Rows rows, const int32_t* seg, int32_t nb, const Padded& p, float xi, float yi,
                            float zi, float* d) {
  const __m128 vx = _mm_set1_ps(xi), vy = _mm_set1_ps(yi), vz = _mm_set1_ps(zi);
  const float* px = p.x.data();
  auto at = [&](int32_t k) {
    const int32_t j = rows.partner(seg, k), o = rows.image(seg, k);
    return _mm_add_ps(_mm_loadu_ps(px + 4 * static_cast<int64_t>(j)), _mm_loadu_ps(p.t[o]));
  };
  int32_t k = 0;
#if defined(__AVX2__)
  // Eight at a time: entries k..k+3 in the low lanes, k+4..k+7 in the high lanes, each
  // half transposed as the four below are.
  const __m256 wx = _mm256_set1_ps(xi), wy = _mm256_set1_ps(yi), wz = _mm256_set1_ps(zi);
  // The positions of the partners of packed words lo (low lanes) and hi (high lanes).
  auto pos2 = [&](int32_t lo, int32_t hi) {
    const uint32_t w = static_cast<uint32_t>(seg[lo]), w2 = static_cast<uint32_t>(seg[hi]);
    constexpr uint32_t partner_mask = static_cast<uint32_t>(pair_partner_limit - 1);
    return _mm256_loadu2_m128(px + 4 * static_cast<size_t>(w2 & partner_mask),
                              px + 4 * static_cast<size_t>(w & partner_mask));
  };
  auto at2 = [&](int32_t lo, int32_t hi) {
    if constexpr (std::is_same_v<Rows, PackedPairs>) {
      // A packed word's fields address the position and the image's shift as they stand.
      const uint32_t w = static_cast<uint32_t>(seg[lo]), w2 = static_cast<uint32_t>(seg[hi]);
      return _mm256_add_ps(pos2(lo, hi), _mm256_loadu2_m128(p.tk[w2 >> pair_image_shift], p.tk[w >> pair_image_shift]));
    } else {
      const int32_t j = rows.partner(seg, lo), o = rows.image(seg, lo);
      const int32_t j2 = rows.partner(seg, hi), o2 = rows.image(seg, hi);
      return _mm256_add_ps(_mm256_loadu2_m128(px + 4 * static_cast<int64_t>(j2), px + 4 * static_cast<int64_t>(j)),
                           _mm256_loadu2_m128(p.t[o2], p.t[o]));
    }
  };
  if constexpr (std::is_same_v<Rows, PackedPairs>) {
    if (p.separable) {
      // The partners' positions transposed first, then each lane's image shift added
      // along each axis from the image's step along it (the image k = 9 fx + 3 fy + fz
      // of the word: fx = k / 9 and k / 3 by multiplying the 16-bit halves, k < 27),
      // to the same sums xj + tx as a shift of the image table.
      const __m256 sx = _mm256_load_ps(p.axis[0]), sy = _mm256_load_ps(p.axis[1]), sz = _mm256_load_ps(p.axis[2]);
      const __m256i ninth = _mm256_set1_epi32(7282), third = _mm256_set1_epi32(21846);
      for (; k + 8 <= nb; k += 8) {
        const EightPoints j = transposed(pos2(k, k + 4), pos2(k + 1, k + 5), pos2(k + 2, k + 6), pos2(k + 3, k + 7));
        const __m256i im =
            _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(seg + k)), pair_image_shift);
        const __m256i fx = _mm256_mulhi_epu16(im, ninth), f3 = _mm256_mulhi_epu16(im, third);
        const __m256i fz = _mm256_sub_epi32(im, _mm256_add_epi32(f3, _mm256_add_epi32(f3, f3)));
        const __m256i fy = _mm256_sub_epi32(f3, _mm256_add_epi32(fx, _mm256_add_epi32(fx, fx)));
        const EightPoints t = {_mm256_add_ps(j.x, _mm256_permutevar8x32_ps(sx, fx)),
                               _mm256_add_ps(j.y, _mm256_permutevar8x32_ps(sy, fy)),
                               _mm256_add_ps(j.z, _mm256_permutevar8x32_ps(sz, fz))};
        _mm256_storeu_ps(d + k, squared_separations(wx, wy, wz, t));
      }
    }
  }
  for (; k + 8 <= nb; k += 8) {
    const EightPoints t = transposed(at2(k, k + 4), at2(k + 1, k + 5), at2(k + 2, k + 6), at2(k + 3, k + 7));
    _mm256_storeu_ps(d + k, squared_separations(wx, wy, wz, t));
  }
#endif
  for (; k + 4 <= nb; k += 4) {
    __m128 a = at(k), b = at(k + 1), c = at(k + 2), e = at(k + 3);
    _MM_TRANSPOSE4_PS(a, b, c, e);  // a: the four x + tx, b: y + ty, c: z + tz
    const __m128 dx = _mm_sub_ps(vx, a), dy = _mm_sub_ps(vy, b), dz = _mm_sub_ps(vz, c);
    _mm_storeu_ps(d + k, _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz)));
  }
  return k;
}
#endif

// Exchange partition of positions 1..nb; r(p) is the squared radius at position p.
// The first outside pair trades places with the last inside one, the second with the
// second last, and so on until they meet, so that the inside pairs come first. The
// positions to trade are packed first (into scratch, nb + 16 entries), so that no
// branch depends on a pair; a separation that is not a number is outside. A pair is
// words (1 or 2) consecutive words of seg.
template <class R>
int32_t partition(int32_t* seg, float* d, int32_t nb, R r, int32_t* scratch, int32_t words) {
  int32_t n = 0;
  int32_t *outs = scratch, *ins = nullptr;
  int32_t no = 0;
  // There are as many outside pairs before position n as inside pairs from it on: the
  // walk down stops once it has found them, and is not needed when there are none (a
  // segment already in its shells).
#if defined(__AVX2__)
  if constexpr (std::is_same_v<R, Radius>) {
    uint8_t* in = flag_scratch(nb);
    n = inside_flags(d, nb, r.v, in);
    ins = scratch + n;
    no = exchanges(in, n, nb, outs, ins);
  } else
#endif
  {
#pragma omp simd reduction(+ : n)
    for (int32_t p = 1; p <= nb; ++p) n += d[p - 1] < r(p);
    ins = scratch + n;
    for (int32_t p = 1; p <= n; ++p) {
      outs[no] = p - 1;
      no += !(d[p - 1] < r(p));
    }
    for (int32_t p = nb, ni = 0; p > n && ni < no; --p) {
      ins[ni] = p - 1;
      ni += d[p - 1] < r(p);
    }
  }
  if (words == 1) {
    for (int32_t k = 0; k < no; ++k) {
      const int32_t f = outs[k], g = ins[k];
      std::swap(seg[f], seg[g]);
      std::swap(d[f], d[g]);
    }
  } else {
    for (int32_t k = 0; k < no; ++k) {
      const int32_t f = outs[k], g = ins[k];
      std::swap(seg[2 * f], seg[2 * g]);
      std::swap(seg[2 * f + 1], seg[2 * g + 1]);
      std::swap(d[f], d[g]);
    }
  }
  return n;
}

// One shell of a segment: partitions its first cnt[nt] pairs (row nt + 1) and sets
// rows 1..nt to the number inside.
template <class R>
void cut(int32_t* seg, int32_t* cnt, int32_t nt, float* d, R r, int32_t* scratch, int32_t words) {
  const int32_t nb = cnt[nt];
  if (nb < 1) return;
  const int32_t n = partition(seg, d, nb, r, scratch, words);
  for (int32_t k = 0; k < nt; ++k) cnt[k] = n;
}

// Scratch of the partitions called one segment at a time.
int32_t* partition_scratch(int32_t nb) {
  thread_local std::vector<int32_t> buf;
  if (buf.size() < static_cast<size_t>(nb) + 16) buf.resize(static_cast<size_t>(nb) + 16);
  return buf.data();
}

// Contiguous block of owners of thread t among T: the first count mod T threads take
// one owner more.
std::pair<int32_t, int32_t> block(int32_t first, int32_t last, int32_t t, int32_t nthreads) {
  const int32_t n = last - first + 1, base = n / nthreads, rem = n % nthreads;
  const int32_t lo = first + t * base + std::min(t, rem);
  return {lo, lo + base + (t < rem ? 1 : 0) - 1};
}

}  // namespace

void pordre(const ImageTable& img, int32_t ni, const Array<float>& x, float x11, float x12,
            float x13, int32_t nt, float rlim, int64_t, Array<int32_t>& nbper,
            Array<int64_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t, int32_t* ntemp,
            int32_t mark) {
  if (mark != 0) warning("('mark not implemented in pordre.')");
  int64_t* cnt = column(nmper, ni);
  const int64_t nb = cnt[nt];
  const int64_t s = nmper_index(ni);
  int32_t* seg = nbper.base() + s;
  const float* px = x.base();
  const float* ts = &img.dsymp_sp(1) - 1;
  int64_t front = 0, back = nb - 1;
  for (int64_t p = 0; p < nb; ++p) {
    const int32_t j = seg[2 * p], o = seg[2 * p + 1];
    const float dx = x11 - (px[3 * j - 2] + ts[o + 1]), dy = x12 - (px[3 * j - 1] + ts[o + 2]),
                dz = x13 - (px[3 * j] + ts[o + 3]);
    const float d2 = dx * dx + dy * dy + dz * dz;
    const int64_t slot = d2 < rlim ? front++ : back--;
    ntemp[2 * slot] = j;
    ntemp[2 * slot + 1] = o;
  }
  for (int32_t r = 0; r < nt; ++r) cnt[r] = front;
  std::copy(ntemp, ntemp + 2 * nb, seg);
}

void pordre_new(int32_t ni, int32_t nt, float rlim, int64_t, Array<int32_t>& nbper, Array<int32_t, 2>& nmper,
                Array<int64_t>& nmper_index, int64_t, float* dtemp, int32_t, int32_t words) {
  int32_t* cnt = column(nmper, ni);
  cut(nbper.base() + nmper_index(ni), cnt, nt, dtemp, Radius{rlim}, partition_scratch(cnt[nt]), words);
}

void pordre_new_1(int32_t ni, int32_t nt, const float* rlim, int64_t, Array<int32_t>& nbper,
                  Array<int32_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t, float* dtemp, int32_t,
                  int32_t words) {
  int32_t* cnt = column(nmper, ni);
  cut(nbper.base() + nmper_index(ni), cnt, nt, dtemp, [rlim](int32_t p) { return rlim[p - 1]; },
      partition_scratch(cnt[nt]), words);
}

AtomCuts atom_cuts(const EnergyOptions& eopt, const CheckedSettings& chk, const ForceFieldState& ff,
                   const ShellRadii& r2, bool pol) {
  AtomCuts c;
  const LongRange modlong = chk.modlong;
  if (!known(modlong)) return c;
  if (modlong != LongRange::ewald) {
    const bool c3 = eopt.celectric || eopt.cfmm_new, clim1 = eopt.clim1;
    c.vdw = {true, {c3, clim1, true}, {r2.rlim1, r2.rlim1g, r2.rlim0}};
    c.field = {true, {c3, clim1, true}, {r2.rlim1, r2.rlim1g, r2.rlimd}};
    if (pol && !ff.cnopol) c.pol = {true, {c3, clim1, true}, {r2.rlim1, r2.rlim1g, r2.rlim0}};
  } else {
    // Without the exponent the van der Waals shells use per-pair radii (shell_order).
    if (ff.n_lj_exp != 0) c.vdw = {true, {true, true, true}, {r2.rlim1, r2.rlim1g, r2.rlim0}};
    c.field = {true, {true, true, true}, {r2.rlim1, r2.rlim1g, r2.rlimd}};
    if (pol) c.pol = {true, {true, true, true}, {r2.rlim1, r2.rlim1g, r2.rlimd}};
  }
  return c;
}

void cut_row(int32_t* seg, int32_t* cnt, float* d, const RowCuts& c, int32_t* scratch, int32_t words) {
  // A cut at the radius of the cut just made leaves the row and its counts as they
  // are: the pairs it would partition are the ones that cut found inside.
  bool made = false;
  float last = 0.0f;
  for (int32_t k = 0; k < 3; ++k) {
    if (!c.cut[k]) continue;
    if (made && c.r[k] == last) continue;
    made = cnt[3 - k] >= 1;
    last = c.r[k];
    cut(seg, cnt, 3 - k, d, Radius{c.r[k]}, scratch, words);
  }
}

bool cut_shared_row(int32_t* seg, int32_t* ca, int32_t* cb, float* d, const RowCuts& a, const RowCuts& b,
                    int32_t* scratch, int32_t words) {
  // Row m (1..3) of a list holds the pairs inside every radius cut at a row >= m, so
  // its count is the number inside the smallest of them.
  constexpr float none = std::numeric_limits<float>::infinity();
  auto inner = [](const RowCuts& c, float reff[3]) {
    float r = none;
    for (int32_t k = 0; k < 3; ++k) {
      if (c.cut[k]) {
        if (std::isnan(c.r[k])) return false;
        r = std::min(r, c.r[k]);
      }
      reff[2 - k] = r;  // row 3 - k
    }
    return true;
  };
  float ra[3], rb[3];
  if (!inner(a, ra) || !inner(b, rb)) return false;
  float radii[6];
  int32_t nr = 0;
  for (const float* r : {ra, rb})
    for (int32_t m = 0; m < 3; ++m)
      if (r[m] < none) radii[nr++] = r[m];
  // Distinct radii, largest first (at most six: insertion).
  int32_t nd = 0;
  for (int32_t q = 0; q < nr; ++q) {
    const float r = radii[q];
    int32_t at = 0;
    while (at < nd && radii[at] > r) ++at;
    if (at < nd && radii[at] == r) continue;
    for (int32_t m = nd; m > at; --m) radii[m] = radii[m - 1];
    radii[at] = r;
    ++nd;
  }
  nr = nd;
  // Nested partitions, outermost first: after them, the first inside[q] pairs are
  // those inside radii[q].
  const int32_t total = ca[3];
  int32_t inside[6], n = total;
  for (int32_t q = 0; q < nr; ++q) inside[q] = n = n > 0 ? partition(seg, d, n, Radius{radii[q]}, scratch, words) : 0;
  auto count = [&](float r) {
    if (!(r < none)) return total;
    return inside[std::find(radii, radii + nr, r) - radii];
  };
  for (int32_t m = 0; m < 3; ++m) {
    ca[m] = count(ra[m]);
    cb[m] = count(rb[m]);
  }
  return true;
}

void shell_order(const EnergyOptions& eopt, const StructureState& st, const CheckedSettings& chk,
                 const ForceFieldState& ff, ListState& ls, const ShellRadii& r2,
                 const Array<float>& x, int32_t out, bool rows_cut) {
  const LongRange modlong = chk.modlong;
  const bool atoms = known(modlong);
  const bool solvent = st.natc > st.nato;
  const int32_t nlevel = solvent ? eopt.npart_level : 0;
  const int32_t nthreads = team();
  const size_t nscr = static_cast<size_t>(std::max(ls.ntmax_size, 1));
  const float* px = x.base();
  const float* ts = &ls.dsymp_sp(1) - 1;
  const bool clim1 = eopt.clim1;
  const float rclh = static_cast<float>(ff.rclh);
  const int32_t maxdom = st.maxdom;
  // Sub-lists of the charge-field list of the pseudo-particles: the metal partners
  // within shell nlast in per-thread regions of nbpho, the polarizable partners in the
  // segments the builder reserved in nbalpha_pp.
  const int64_t region = ls.maxnb_thread_vdw;
  const int64_t pho_cap = ls.nbpho.allocated() ? ls.nbpho.size() : 0;
  const int64_t pol_cap = ls.nbalpha_pp.allocated() ? ls.nbalpha_pp.size() : 0;
  const bool fill_pol = solvent && !ff.cnopol;
  auto metal = [&](int32_t j) { return ff.dqmet.allocated() && j <= ff.dqmet.ubound(1) && ff.dqmet(j) == 1; };
  int32_t metal_max = 0;
  int64_t pho_words = 0, pho_max = 0;
  // First nbpho overflow (thread, word reached) and first short nbalpha_pp reservation.
  int32_t pho_fail_thread = -1;
  int64_t pho_fail_word = 0;
  int32_t pol_fail = 0;

  // The atom rows need this pass when the builder left them uncut, for their metal
  // lists, for the per-pair van der Waals shells, or for the dipole counts of a
  // decomposed run; else the pass only orders the pseudo-particles and levels, and
  // with none of those it has nothing to do.
  bool metal_types = false;
  for (int32_t t = 1; t <= max_types; ++t) metal_types = metal_types || ff.rmet(t) > 0.0;
  const bool atom_work =
      atoms && (!rows_cut || parallel.nlproc > 1 || (modlong == LongRange::ewald ? ff.n_lj_exp == 0 : metal_types));
  if (!atom_work && !solvent && nlevel == 0) return;
  Padded padded;

#pragma omp parallel num_threads(nthreads)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    std::vector<float> dtemp(nscr), rtab(nscr);
    std::vector<int32_t> buf(2 * nscr);
    int32_t tmax = 0;
#pragma omp single
    pad_coordinates(x, ts, padded);
    auto room = [&](int32_t nb) {
      if (static_cast<size_t>(nb) > dtemp.size()) {
        dtemp.resize(static_cast<size_t>(nb));
        rtab.resize(static_cast<size_t>(nb));
      }
    };
    // Separations of owner i's pairs in segment order; with box (the edges of a level)
    // the image shifts are the unit shifts times the level's box.
    // The row's layout is rows (PackedPairs or WordPairs).
    auto fill = [&](auto rows, int32_t i, const int32_t* seg, int32_t nb, const float* box) {
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      room(nb);
      const float* us = &ls.ssymp_sp(1) - 1;
      int32_t k0 = 0;
#if defined(__SSE2__)
      if (!box) k0 = separations_by_four(rows, seg, nb, padded, xi, yi, zi, dtemp.data());
#endif
      for (int32_t k = k0; k < nb; ++k) {
        const int32_t j = rows.partner(seg, k), o = rows.image(seg, k);
        float t1 = ts[o + 1], t2 = ts[o + 2], t3 = ts[o + 3];
        if (box) {
          t1 = us[o + 1] * box[0];
          t2 = us[o + 2] * box[1];
          t3 = us[o + 3] * box[2];
        }
        const float dx = xi - (px[3 * j - 2] + t1), dy = yi - (px[3 * j - 1] + t2), dz = zi - (px[3 * j] + t3);
        dtemp[static_cast<size_t>(k)] = (dx * dx + dy * dy) + dz * dz;
      }
    };
    auto shells = [&](auto rows, int32_t i, Array<int32_t>& list, Array<int32_t, 2>& cnt, Array<int64_t>& idx,
                      bool s3, float r3, bool s2, float rr2, bool s1, float r1) {
      const int32_t nb = cnt(maxdom, i);
      if (nb < 1) return;
      fill(rows, i, list.base() + idx(i), nb, nullptr);
      cut_row(list.base() + idx(i), column(cnt, i), dtemp.data(), RowCuts{true, {s3, s2, s1}, {r3, rr2, r1}},
              partition_scratch(nb), rows.words);
    };
    auto shells_of = [&](auto rows, int32_t i, Array<int32_t>& list, Array<int32_t, 2>& cnt, Array<int64_t>& idx,
                         const RowCuts& c) {
      if (c.on && !rows_cut) shells(rows, i, list, cnt, idx, c.cut[0], c.r[0], c.cut[1], c.r[1], c.cut[2], c.r[2]);
    };

    // Atom owners. Rows differ in length by an order of magnitude (a cluster's core
    // against its surface): atoms are handed out in small chunks as threads finish.
    // Each row is ordered on its own, so the result does not depend on who takes it.
    // The atom rows in the lists' form (vdw_rows), the same for all three lists.
    if (atom_work) with_atom_rows(ls, [&](auto vdw_rows) {
#pragma omp for schedule(dynamic, 32)
      for (int32_t n = 1; n <= st.nato; ++n) {
        const int32_t i = st.natvdw(n);
        const bool pol = st.nmpol(i) > 0;
        // The rows whose shells depend on distance alone (already cut when the
        // builder has just written them).
        const AtomCuts ac = atom_cuts(eopt, chk, ff, r2, pol);
        const bool shared = ls.pol_in_vdw && ls.pol_shared(i) != 0;
        // A field row that is the atom's dipole row takes the dipole row's shells (the
        // builder shares them only where both are cut alike).
        const bool fshared = ls.field_in_vdw && ls.field_shared(i) != 0;
        if (shared && !rows_cut) {
          // One row for both lists, cut at the radii of both.
          const int32_t nb = ls.nlimitv(maxdom, i);
          if (nb > 0) {
            int32_t* seg = ls.nbvdw.base() + ls.nlimitv_index(i);
            fill(vdw_rows, i, seg, nb, nullptr);
            cut_shared_row(seg, column(ls.nlimitv, i), column(ls.nlimita, i), dtemp.data(), ac.vdw, ac.pol,
                           partition_scratch(nb), vdw_rows.words);
          }
        } else {
          shells_of(vdw_rows, i, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, ac.vdw);
        }
        if (!fshared) shells_of(vdw_rows, i, field_rows(ls), ls.nlimite, ls.nlimite_index, ac.field);
        if (!shared) shells_of(vdw_rows, i, dipole_rows(ls), ls.nlimita, ls.nlimita_index, ac.pol);
        if (fshared) std::copy(column(ls.nlimita, i), column(ls.nlimita, i) + maxdom, column(ls.nlimite, i));
        if (modlong != LongRange::ewald) {
          const float r = static_cast<float>(ff.rmet(st.ntype(i)));
          if (r > 0.0f && ls.nbmet.allocated() && ls.nbmet(maxdom, i) > 0) {
            const float R = (r + rclh) * (r + rclh);
            const size_t need = 2 * static_cast<size_t>(ls.nbmet(maxdom, i));
            if (need > buf.size()) buf.resize(need);
            pordre(ls, i, x, px[3 * i - 2], px[3 * i - 1], px[3 * i], 1, R, 0, ls.nbvmet, ls.nbmet, ls.nbmet_index, 0,
                   buf.data(), 0);
            tmax = std::max(tmax, static_cast<int32_t>(ls.nbmet(1, i)));
            if (ls.c_nbvmeta && ls.nbmeta(maxdom, i) > 0) {
              const size_t need2 = 2 * static_cast<size_t>(ls.nbmeta(maxdom, i));
              if (need2 > buf.size()) buf.resize(need2);
              pordre(ls, i, x, px[3 * i - 2], px[3 * i - 1], px[3 * i], 1, R, 0, ls.nbvmeta, ls.nbmeta,
                     ls.nbmeta_index, 0, buf.data(), 0);
              tmax = std::max(tmax, static_cast<int32_t>(ls.nbmeta(1, i)));
            }
          }
          if (parallel.nlproc > 1)
            for (int32_t r0 = 1; r0 <= maxdom; ++r0) ls.nlimita(r0, i) = 0;
        } else {
          if (ff.n_lj_exp == 0) {
            const int32_t nb = ls.nlimitv(maxdom, i);
            if (nb > 0) {
              fill(vdw_rows, i, ls.nbvdw.base() + ls.nlimitv_index(i), nb, nullptr);
              const int32_t* seg = ls.nbvdw.base() + ls.nlimitv_index(i);
              const int32_t ti = st.ntype(i);
              auto shell3 = [&](int32_t k) {
                const float d = static_cast<float>(ff.rclh - ff.ceps(200 * ti + st.ntype(vdw_rows.partner(seg, k))));
                return d * d;
              };
              for (int32_t k = 0; k < nb; ++k) rtab[static_cast<size_t>(k)] = shell3(k);
              pordre_new_1(i, 3, rtab.data(), 0, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, 0, dtemp.data(), 0,
                           vdw_rows.words);
              for (int32_t k = 0; k < nb; ++k) {
                const float r3 = std::sqrt(shell3(k));
                const double v = ff.rclh + 0.66 * (static_cast<double>(r3) - ff.rclh);
                float r = static_cast<float>(v * v);
                if (std::isnan(r) || r > r2.rlim1g) r = r2.rlim1g;
                rtab[static_cast<size_t>(k)] = r;
              }
              pordre_new_1(i, 2, rtab.data(), 0, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, 0, dtemp.data(), 0,
                           vdw_rows.words);
            }
          }
        }
      }
    });

    // Base-level pseudo-particles, in contiguous blocks so that each thread fills its
    // own region of nbpho.
    int64_t pho_sum = 0, pho_top = 0;
    if (solvent) {
      const auto [lo, hi] = block(st.nato + 1, st.natc, t, nthreads);
      int64_t p = static_cast<int64_t>(t) * region + 1;
      const int64_t end = std::min(static_cast<int64_t>(t + 1) * region, pho_cap);
      bool pho_full = false;
      for (int32_t n = lo; n <= hi; ++n) {
        const int32_t i = st.natvdw(n);
        shells(WordPairs{}, i, ls.nbvdw_pp, ls.nlimitv_pp, ls.nlimitv_pp_index, true, r2.rlim1s, true,
               clim1 ? r2.rlim0s : r2.rlim0s_coop, false, 0.0f);
        shells(WordPairs{}, i, ls.nbvdwe_pp, ls.nlimite_pp, ls.nlimite_pp_index, true, r2.rlim1a, clim1, r2.rlim0a,
               true, r2.rlimd);
        const int32_t* seg = ls.nbvdwe_pp.base() + ls.nlimite_pp_index(i);
        // Metal partners inside shell nlast; nothing is written past the region.
        ls.nlimitp_index(i) = p;
        int64_t c = 0;
        if (!pho_full) {
          const int32_t nl = ls.nlimite_pp(ls.nlast, i);
          int64_t need = 0;
          for (int32_t k = 0; k < nl; ++k) need += metal(seg[2 * k]);
          if (need > 0 && p + 2 * need - 1 > end) {
            pho_full = true;
#pragma omp critical(shell_order_fail)
            if (pho_fail_thread < 0) {
              pho_fail_thread = t;
              pho_fail_word = p + 2 * need - 1;
            }
          } else {
            int32_t* w = ls.nbpho.base();
            for (int32_t k = 0; k < nl; ++k)
              if (metal(seg[2 * k])) {
                w[p] = seg[2 * k];
                w[p + 1] = seg[2 * k + 1];
                p += 2;
                ++c;
              }
          }
        }
        for (int32_t r = 1; r <= maxdom; ++r) ls.nlimitp(r, i) = static_cast<int32_t>(c);
        pho_sum += 2 * c;
        pho_top = std::max(pho_top, c);
        // Polarizable partners, shell by shell in the order of the charge-field list,
        // into the room the builder reserved (one word pair per polarizable partner).
        if (fill_pol) {
          const int64_t q0 = ls.nlimita_pp_index(i);
          const int32_t reserved = ls.nlimita_pp(maxdom, i);
          int32_t copied = 0, k = 0;
          bool short_room = false;
          for (int32_t s = 1; s <= maxdom; ++s) {
            for (const int32_t ks = ls.nlimite_pp(s, i); k < ks; ++k) {
              const int32_t j = seg[2 * k];
              if (st.nmpol(j) <= 0) continue;
              const int64_t q = q0 + 2 * static_cast<int64_t>(copied);
              if (copied >= reserved || q + 1 > pol_cap) {
                short_room = true;
                continue;
              }
              ls.nbalpha_pp(q) = j;
              ls.nbalpha_pp(q + 1) = seg[2 * k + 1];
              ++copied;
            }
            ls.nlimita_pp(s, i) = copied;
          }
          if (short_room) {
#pragma omp critical(shell_order_fail)
            if (pol_fail == 0) pol_fail = i;
          }
        }
      }
    }
#pragma omp barrier

    // Higher levels: one shell at the level radius.
    for (int32_t l = 1; l <= nlevel; ++l) {
      const float rl = static_cast<float>(ff.rpart(2, l)) + rclh;
      const float R = rl * rl;
      const float box[3] = {st.dbox_level_sp(3 * l - 2), st.dbox_level_sp(3 * l - 1), st.dbox_level_sp(3 * l)};
      int32_t* words = ls.nb_level.base() + (l - 1) * ls.maxnb_level;
      const auto [lo, hi] = block(st.npart_tot(l - 1) + 1, st.npart_tot(l), t, nthreads);
      for (int32_t i = lo; i <= hi; ++i) {
        int32_t* cnt = &ls.nlimit_level(1, i, l);
        const int32_t nb = cnt[maxdom - 1];
        if (nb < 1) continue;
        int32_t* seg = words + ls.nlimit_level_index(i, l);
        fill(WordPairs{}, i, seg, nb, box);
        cut(seg, cnt, 3, dtemp.data(), Radius{R}, partition_scratch(cnt[3]), WordPairs::words);
      }
#pragma omp barrier
    }

#pragma omp critical(shell_order_merge)
    {
      metal_max = std::max(metal_max, tmax);
      pho_words += pho_sum;
      pho_max = std::max(pho_max, pho_top);
    }
  }
  ls.maxlhf = std::max(ls.maxlhf, metal_max);
  ls.mtmax_vdw += pho_words;
  ls.ntmax_vdw = std::max(ls.ntmax_vdw, pho_max);
  if (pho_fail_thread >= 0) report_nbpho_overflow(out, pho_fail_word, region, pho_fail_thread);
  if (pol_fail != 0)
    fatal("(//,' Error rordre, nbalpha_pp larger than its reserved segment for particle ',i0,', must stop',//)",
          pol_fail);
}

}  // namespace quendar
