#include "lists/shells.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/errors.hpp"
#include "state/lists_state.hpp"

namespace quendar {

namespace {

template <class T>
T* column(Array<T, 2>& a, int32_t i) {
  return a.data() + (static_cast<int64_t>(i) - a.lbound(2)) * a.extent(1);
}

// Exchange partition of positions 1..nb; r(p) is the squared radius at position p.
template <class R>
int32_t partition(int32_t* seg, float* d, int32_t nb, R r) {
  int32_t f = 1, b = nb;
  for (;;) {
    while (f <= b && d[f - 1] < r(f)) ++f;
    if (f > b) return b;
    if (f == b) return b - 1;
    int32_t g = b;
    while (g >= f && d[g - 1] >= r(g)) --g;
    if (g < f) return f - 1;
    std::swap(seg[2 * (f - 1)], seg[2 * (g - 1)]);
    std::swap(seg[2 * (f - 1) + 1], seg[2 * (g - 1) + 1]);
    std::swap(d[f - 1], d[g - 1]);
    ++f;
    b = g - 1;
    if (b < f) return b;
  }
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
                Array<int64_t>& nmper_index, int64_t, float* dtemp, int32_t) {
  int32_t* cnt = column(nmper, ni);
  const int32_t nb = cnt[nt];
  if (nb < 1) return;
  const int32_t n = partition(nbper.base() + nmper_index(ni), dtemp, nb, [rlim](int32_t) { return rlim; });
  for (int32_t r = 0; r < nt; ++r) cnt[r] = n;
}

void pordre_new_1(int32_t ni, int32_t nt, const float* rlim, int64_t, Array<int32_t>& nbper,
                  Array<int32_t, 2>& nmper, Array<int64_t>& nmper_index, int64_t, float* dtemp, int32_t) {
  int32_t* cnt = column(nmper, ni);
  const int32_t nb = cnt[nt];
  if (nb < 1) return;
  const int32_t n =
      partition(nbper.base() + nmper_index(ni), dtemp, nb, [rlim](int32_t p) { return rlim[p - 1]; });
  for (int32_t r = 0; r < nt; ++r) cnt[r] = n;
}

void shell_order(const EnergyOptions& eopt, const StructureState& st, const CheckedSettings& chk,
                 const ForceFieldState& ff, ListState& ls, const ShellRadii& r2,
                 const Array<float>& x) {
  const int32_t modlong = chk.modlong;
  if (modlong < 1 || modlong > 4) return;
  const int32_t nthreads = team();
  const size_t nscr = static_cast<size_t>(std::max(ls.ntmax_size, 1));
  const float* px = x.base();
  const float* ts = &ls.dsymp_sp(1) - 1;
  const bool c3 = eopt.celectric || eopt.cfmm_new;
  const bool clim1 = eopt.clim1;
  const float rclh = static_cast<float>(ff.rclh);
  int32_t metal_max = 0;

#pragma omp parallel num_threads(nthreads)
  {
    thread_num = omp_get_thread_num();
    std::vector<float> dtemp(nscr), rtab(nscr);
    std::vector<int32_t> buf(2 * nscr);
    int32_t tmax = 0;
    // Separations of owner i's pairs in segment order.
    auto fill = [&](int32_t i, const Array<int32_t>& list, int64_t start, int32_t nb) {
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      const int32_t* seg = list.base() + start;
      if (static_cast<size_t>(nb) > dtemp.size()) {
        dtemp.resize(static_cast<size_t>(nb));
        rtab.resize(static_cast<size_t>(nb));
      }
      for (int32_t k = 0; k < nb; ++k) {
        const int32_t j = seg[2 * k], o = seg[2 * k + 1];
        const float dx = xi - (px[3 * j - 2] + ts[o + 1]), dy = yi - (px[3 * j - 1] + ts[o + 2]),
                    dz = zi - (px[3 * j] + ts[o + 3]);
        dtemp[static_cast<size_t>(k)] = (dx * dx + dy * dy) + dz * dz;
      }
    };
    auto shells = [&](int32_t i, Array<int32_t>& list, Array<int32_t, 2>& cnt, Array<int64_t>& idx, bool s3,
                      float r3, bool s2, float rr2, bool s1, float r1) {
      const int32_t nb = cnt(st.maxdom, i);
      if (nb < 1) return;
      fill(i, list, idx(i), nb);
      if (s3) pordre_new(i, 3, r3, 0, list, cnt, idx, 0, dtemp.data(), 0);
      if (s2) pordre_new(i, 2, rr2, 0, list, cnt, idx, 0, dtemp.data(), 0);
      if (s1) pordre_new(i, 1, r1, 0, list, cnt, idx, 0, dtemp.data(), 0);
    };
    // Rows differ in length by an order of magnitude (a cluster's core against its
    // surface): atoms are handed out in small chunks as threads finish. Each row is
    // ordered on its own, so the result does not depend on who takes it.
#pragma omp for schedule(dynamic, 32)
    for (int32_t n = 1; n <= st.nato; ++n) {
      const int32_t i = st.natvdw(n);
      const bool pol = st.nmpol(i) > 0;
      if (modlong != 3) {
        shells(i, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, c3, r2.rlim1, clim1, r2.rlim1g, true, r2.rlim0);
        shells(i, ls.nbvdwe, ls.nlimite, ls.nlimite_index, c3, r2.rlim1, clim1, r2.rlim1g, true, r2.rlimd);
        if (pol && !ff.cnopol)
          shells(i, ls.nbalpha, ls.nlimita, ls.nlimita_index, c3, r2.rlim1, clim1, r2.rlim1g, true, r2.rlim0);
        const float r = static_cast<float>(ff.rmet(st.ntype(i)));
        if (r > 0.0f && ls.nbmet.allocated() && ls.nbmet(st.maxdom, i) > 0) {
          const float R = (r + rclh) * (r + rclh);
          const size_t need = 2 * static_cast<size_t>(ls.nbmet(st.maxdom, i));
          if (need > buf.size()) buf.resize(need);
          pordre(ls, i, x, px[3 * i - 2], px[3 * i - 1], px[3 * i], 1, R, 0, ls.nbvmet, ls.nbmet, ls.nbmet_index, 0,
                 buf.data(), 0);
          tmax = std::max(tmax, static_cast<int32_t>(ls.nbmet(1, i)));
          if (ls.c_nbvmeta && ls.nbmeta(st.maxdom, i) > 0) {
            const size_t need2 = 2 * static_cast<size_t>(ls.nbmeta(st.maxdom, i));
            if (need2 > buf.size()) buf.resize(need2);
            pordre(ls, i, x, px[3 * i - 2], px[3 * i - 1], px[3 * i], 1, R, 0, ls.nbvmeta, ls.nbmeta, ls.nbmeta_index,
                   0, buf.data(), 0);
            tmax = std::max(tmax, static_cast<int32_t>(ls.nbmeta(1, i)));
          }
        }
        if (parallel.nlproc > 1)
          for (int32_t r0 = 1; r0 <= st.maxdom; ++r0) ls.nlimita(r0, i) = 0;
      } else {
        if (ff.n_lj_exp != 0) {
          shells(i, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, true, r2.rlim1, true, r2.rlim1g, true, r2.rlim0);
        } else {
          const int32_t nb = ls.nlimitv(st.maxdom, i);
          if (nb > 0) {
            fill(i, ls.nbvdw, ls.nlimitv_index(i), nb);
            const int32_t* seg = ls.nbvdw.base() + ls.nlimitv_index(i);
            const int32_t ti = st.ntype(i);
            auto shell3 = [&](int32_t k) {
              const float d = static_cast<float>(ff.rclh - ff.ceps(200 * ti + st.ntype(seg[2 * k])));
              return d * d;
            };
            for (int32_t k = 0; k < nb; ++k) rtab[static_cast<size_t>(k)] = shell3(k);
            pordre_new_1(i, 3, rtab.data(), 0, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, 0, dtemp.data(), 0);
            for (int32_t k = 0; k < nb; ++k) {
              const float r3 = std::sqrt(shell3(k));
              const double v = ff.rclh + 0.66 * (static_cast<double>(r3) - ff.rclh);
              float r = static_cast<float>(v * v);
              if (std::isnan(r) || r > r2.rlim1g) r = r2.rlim1g;
              rtab[static_cast<size_t>(k)] = r;
            }
            pordre_new_1(i, 2, rtab.data(), 0, ls.nbvdw, ls.nlimitv, ls.nlimitv_index, 0, dtemp.data(), 0);
          }
        }
        shells(i, ls.nbvdwe, ls.nlimite, ls.nlimite_index, true, r2.rlim1, true, r2.rlim1g, true, r2.rlimd);
        if (pol)
          shells(i, ls.nbalpha, ls.nlimita, ls.nlimita_index, true, r2.rlim1, true, r2.rlim1g, true, r2.rlimd);
      }
    }
#pragma omp critical(shell_order_merge)
    metal_max = std::max(metal_max, tmax);
  }
  ls.maxlhf = std::max(ls.maxlhf, metal_max);
}

}  // namespace quendar
