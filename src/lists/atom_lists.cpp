#include "lists/atom_lists.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/cells.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

constexpr int32_t no_cell = 2147483647;

// Largest of a and b, taking b when a is not a number.
double nanmax(double a, double b) { return (std::isnan(a) || b > a) ? b : a; }

template <class T>
T* column(Array<T, 2>& a, int32_t i) {
  return a.data() + (static_cast<int64_t>(i) - a.lbound(2)) * a.extent(1);
}

struct Bins {
  float hx, hy, hz;
  int32_t cell(const float* px, int32_t m[3]) const {
    auto& s = partage;
    m[0] = cell_coord(px[0], hx, s.dicel(1), s.numtest_x);
    m[1] = cell_coord(px[1], hy, s.dicel(2), s.numtest_y);
    m[2] = cell_coord(px[2], hz, s.dicel(3), s.numtest_z);
    return m[0] * s.numcel2 + m[1] * s.numcel + m[2];
  }
};

// Binned point of processing position n: its particle plus the translation of its image.
void binned_point(const Array<float>& x, int32_t n, float out[3]) {
  auto& s = partage;
  const int32_t i = s.natvdw(n);
  const int32_t o = s.pnrep(n);
  for (int32_t j = 0; j < 3; ++j) out[j] = x(3 * i - 2 + j) + s.dsymp_sp(o + j);
}

void bin_centres(const Array<float>& x) {
  auto& s = partage;
  Bins b{};
  if (parallel.nlproc <= 1) {
    b.hx = static_cast<float>(s.dlx / 2.0);
    b.hy = static_cast<float>(s.dly / 2.0);
    b.hz = static_cast<float>(s.dlz / 2.0);
  } else {
    b.hx = static_cast<float>(-s.tmp_dlx_min);
    b.hy = static_cast<float>(-s.tmp_dly_min);
    b.hz = static_cast<float>(-s.tmp_dlz_min);
  }
  const int64_t nmcel = 3 * static_cast<int64_t>(std::max(s.ntot_part, s.natc));
  if (!s.mcel.allocated() || s.mcel.size() < nmcel) s.mcel.allocate(Range(std::max<int64_t>(nmcel, 3)));
  malloc_mod.malloc_total = 0;

  s.natoms_in_subcell.allocate(Range(0, s.numcel3));
  int32_t m[3];
  float pt[3];
  for (int32_t n = 1; n <= s.natc; ++n) {
    binned_point(x, n, pt);
    ++s.natoms_in_subcell(b.cell(pt, m));
  }
  int32_t big = 0;
  for (int32_t c = 0; c <= s.numcel3; ++c) big = std::max(big, s.natoms_in_subcell(c));
  s.ncmax = big + 1;

  s.npart_in_subcell.allocate(Range(0, s.numcel3));
  s.natcel_ato.allocate(Range(s.ncmax), Range(0, s.numcel3));
  s.natcel_ato.fill(-1);
  s.natoms_in_subcell.fill(0);
  for (int32_t n = 1; n <= s.natc; ++n) {
    if (n == s.nato + 1)
      for (int32_t c = 0; c <= s.numcel3; ++c) s.natoms_in_subcell(c) = s.npart_in_subcell(c);
    binned_point(x, n, pt);
    const int32_t c = b.cell(pt, m);
    for (int32_t j = 0; j < 3; ++j) s.mcel(3 * n - 2 + j) = m[j];
    s.natcel_ato(++s.npart_in_subcell(c), c) = n;
  }
  if (s.natc <= s.nato)
    for (int32_t c = 0; c <= s.numcel3; ++c) s.natoms_in_subcell(c) = s.npart_in_subcell(c);

  s.nlist_cel.allocate(Range(std::max(s.natc, 1)));
  int32_t k = 0;
  for (int32_t c = 0; c <= s.numcel3; ++c)
    for (int32_t l = 1; l <= s.natoms_in_subcell(c); ++l) s.nlist_cel(++k) = s.natcel_ato(l, c);
}

void release_bins() {
  auto& s = partage;
  s.natcel_ato.deallocate();
  s.natoms_in_subcell.deallocate();
  s.npart_in_subcell.deallocate();
  s.nlist_cel.deallocate();
}

double list_radius() {
  auto& s = partage;
  double rmax = s.rmet_max;
  if (s.clim1 || s.cfmm) rmax = nanmax(nanmax(nanmax(rmax, s.rpol1), s.rpol3), rmax);
  else rmax = nanmax(rmax, s.rpol3);
  rmax = nanmax(rmax, s.rmax_coop_pp);
  if (s.call_molh_pol) rmax = nanmax(nanmax(rmax, s.rpolh + s.max_molh_dist), s.rltc);
  if (s.cbox || s.celectric || s.cfmm_new) rmax = nanmax(rmax, s.rlimg2);
  return rmax + s.rdom;
}

int32_t reach(float rlim2, int32_t a) {
  auto& s = partage;
  int32_t n = static_cast<int32_t>(s.dicel(a) * rlim2);
  if (rlim2 > static_cast<float>(n) * s.dcell(a)) ++n;
  if (s.cbox) ++n;
  return n;
}

void overflow(const char* code, int32_t t, int64_t pos, int64_t bound) {
  if (parallel.pmaster_file(parallel.nrampi))
    io::put(6, "(//,' Error tordre1 ',a3,3(i10,1x) ', must stop ',//)", std::string(code), t, pos, bound);
}

}  // namespace

void tordre1(bool cstart, int32_t ndebut, int32_t nfin, float& rlim2, const Array<float>& x) {
  auto& s = partage;
  auto& par = parallel;
  const int32_t nthreads = std::max(par.nthreads, 1);
  const bool clj_exp = s.n_lj_exp == 0;
  const int32_t nato = s.nato;

  bin_centres(x);

  // Thread tables.
  if (cstart) {
    if (!s.ntab.allocated() || s.ntab.size() < 2 * nthreads) s.ntab.allocate(Range(2), Range(0, nthreads - 1));
    if (!s.mtab.allocated() || s.mtab.size() < 3 * (nthreads + 1)) s.mtab.allocate(Range(3), Range(0, nthreads));
    s.ntab.fill(0);
    s.mtab.fill(0);
  } else {
    if (nthreads > 1) {
      if (nthreads < nato) {
        const int32_t b = nato / nthreads;
        for (int32_t t = 0; t < nthreads; ++t) {
          s.ntab(1, t) = static_cast<int64_t>(t) * b + 1;
          s.ntab(2, t) = t == nthreads - 1 ? nato : static_cast<int64_t>(t + 1) * b;
        }
      } else {
        for (int32_t t = 0; t < nthreads; ++t) {
          s.ntab(1, t) = t < nato ? t + 1 : 1;
          s.ntab(2, t) = t < nato ? t + 1 : 0;
        }
      }
      const double f = s.db_list_factor;
      const int64_t w[3] = {static_cast<int64_t>(2.0 * s.ntv * f), static_cast<int64_t>(2.0 * s.nte * f),
                            static_cast<int64_t>(2.0 * s.nta * f)};
      for (int32_t k = 1; k <= 3; ++k) {
        s.mtab(k, 0) = 1;
        for (int32_t t = 1; t < nthreads; ++t) s.mtab(k, t) = std::max<int64_t>(1, s.ntab(2, t - 1) * w[k - 1]);
      }
    } else {
      s.ntab(1, 0) = 1;
      s.ntab(2, 0) = nato;
      for (int32_t k = 1; k <= 3; ++k) s.mtab(k, 0) = 1;
    }
    if (nfin < ndebut || nfin + ndebut == 0) return;
    s.mtab(1, nthreads) = s.maxnb_qq_aa;
    s.mtab(2, nthreads) = s.maxnb_qe_aa;
    s.mtab(3, nthreads) = s.maxnb_pol_aa;
  }

  rlim2 = static_cast<float>(list_radius());
  const float rlimla = rlim2 * rlim2;
  const int32_t nvx = reach(rlim2, 1), nvy = reach(rlim2, 2), nvz = reach(rlim2, 3);
  if (static_cast<int64_t>(nvx) * nvy * nvz == 0) {
    fatal("(//,' Error tordre1 : not enough cell, must stop ',//)");
  }
  const int32_t rx = std::min(nvx, s.numcel_x), ry = std::min(nvy, s.numcel_y), rz = std::min(nvz, s.numcel_z);
  std::vector<int32_t> nvc;
  nvc.reserve(static_cast<size_t>(3 * (2 * rx + 1) * (2 * ry + 1) * (2 * rz + 1)));
  nvc.insert(nvc.end(), {0, 0, 0});
  for (int32_t dx = -rx; dx <= rx; ++dx)
    for (int32_t dy = -ry; dy <= ry; ++dy)
      for (int32_t dz = -rz; dz <= rz; ++dz)
        if (std::abs(dx) + std::abs(dy) + std::abs(dz) != 0) nvc.insert(nvc.end(), {dx, dy, dz});
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  const int64_t nbuf = static_cast<int64_t>(s.ncmax) * 3 * ns1 + 1;

  s.mtmax_qq = s.mtmax_qe = s.mtmax_pol = s.mtmax_met = s.mtmax_meta = 0;
  s.mtmax_qq_aa = s.mtmax_qe_aa = s.mtmax_pol_aa = 0;
  malloc_mod.malloc_tordre = malloc_mod.malloc_total;

  const bool cnb = !s.cbox;
  const int32_t nbsym = s.nbsym;
  const int32_t gnato = std::max(partage.gbl_nato, nato);
  const int32_t gnatc = std::max(partage.gbl_natc, s.natc);
  const float* px = x.base();
  const float* ts = &s.dsymp_sp(1) - 1;  // ts[s] = element s of the image table
  const int32_t* natvdw = s.natvdw.base();
  const int32_t* nlist = s.nlist_cel.base();
  const int32_t* mcel = s.mcel.base();
  const int32_t ncmax = s.ncmax;
  const int32_t* natcel = s.natcel_ato.data();  // column c at natcel + c*ncmax, slot l at +l-1
  const int32_t* nin = s.natoms_in_subcell.data();
  const int32_t* npin = s.npart_in_subcell.data();
  const int32_t* ntype = s.ntype.base();
  const int32_t* nmpol = s.nmpol.base();
  const int32_t* nepol = s.nepol.base();
  const int32_t* matom = s.matom.base();
  const double* ceps = &s.ceps(200);
  const float rdom_f = static_cast<float>(s.rdom);
  const bool c_meta = s.c_nbvmeta;
  int32_t* lv = s.nbvdw.allocated() ? s.nbvdw.base() : nullptr;
  int32_t* le = s.nbvdwe.allocated() ? s.nbvdwe.base() : nullptr;
  int32_t* la = s.nbalpha.allocated() ? s.nbalpha.base() : nullptr;
  int32_t* lm = s.nbvmet.allocated() ? s.nbvmet.base() : nullptr;
  int32_t* lma = s.nbvmeta.allocated() ? s.nbvmeta.base() : nullptr;
  const int64_t capv = s.nbvdw.allocated() ? s.nbvdw.size() : 0;
  const int64_t cape = s.nbvdwe.allocated() ? s.nbvdwe.size() : 0;
  const int64_t capa = s.nbalpha.allocated() ? s.nbalpha.size() : 0;
  const int64_t capm = s.nbvmet.allocated() ? s.nbvmet.size() : 0;
  const int64_t capma = s.nbvmeta.allocated() ? s.nbvmeta.size() : 0;
  bool err_pol = false;
  s.ctordre = false;

#pragma omp parallel num_threads(nthreads)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    std::vector<uint8_t> vmark(static_cast<size_t>(gnato) + 1, 1), amark(static_cast<size_t>(gnato) + 1),
        emark(static_cast<size_t>(gnato) + 1);
    for (int32_t j = 1; j <= gnato; ++j) {
      amark[j] = static_cast<uint8_t>(nmpol[j]);
      emark[j] = nepol[j] == 1;
    }
    std::vector<int32_t> nb(static_cast<size_t>(nbuf)), nsy(static_cast<size_t>(nbuf));
    std::vector<uint8_t> ctemp(static_cast<size_t>(nbuf));
    std::vector<int32_t> nbp, nsyp;
    int32_t ntot = 0;
    int32_t c0 = 0, h0 = 0;
    int32_t mx0 = no_cell, my0 = no_cell, mz0 = no_cell, mxp = no_cell, myp = no_cell, mzp = no_cell;
    int64_t nvi = 0, nei = 0, nai = 0, nes = 0, nps = 0;
    int64_t bv = 0, be = 0, ba = 0, bm = 0, bma = 0;
    if (!cstart) {
      nvi = s.mtab(1, t);
      nei = s.mtab(2, t);
      nai = s.mtab(3, t);
      bv = std::min(s.mtab(1, t + 1), capv);
      be = std::min(s.mtab(2, t + 1), cape);
      ba = std::min(s.mtab(3, t + 1), capa);
    }
    nes = static_cast<int64_t>(t) * partage.maxnbmet_thread + 1;
    nps = static_cast<int64_t>(t) * partage.maxnbmeta_thread + 1;
    bm = std::min(partage.maxnbmet_thread * (t + 1), capm);
    bma = std::min(partage.maxnbmeta_thread * (t + 1), capma);
    int64_t mav = 0, mae = 0, maa = 0, mam = 0, mama = 0, sav = 0, sae = 0, saa = 0, sam = 0, sama = 0;
    bool perr = false;

    auto step = [&](int64_t p) -> bool {
      const int32_t mi = nlist[p];
      if (s.pnrep(mi) != nbsym) return true;
      const int32_t i = natvdw[mi];
      const int32_t ti = ntype[i];
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      const bool pol = nmpol[i] == 1;
      if (!cstart) {
        s.nlimitv_index(i) = nvi;
        s.nlimite_index(i) = nei;
        s.nlimita_index(i) = nai;
        if (gnato < gnatc) {
          s.nbmet_index(i) = nes;
          s.nbmeta_index(i) = nps;
        }
      }
      int64_t nav = 0, nae = 0, naa = 0, nmet = 0, nmeta = 0;
      int32_t mx = mcel[3 * mi - 2], my = mcel[3 * mi - 1], mz = mcel[3 * mi];
      const bool changed = mx0 == no_cell || mx != mx0 || my != my0 || mz != mz0;
      const float ri = static_cast<float>(s.rmet(ti));
      const float Ri = rdom_f + ri;
      const float Ri2 = Ri * Ri;
      const bool metal = ri > 0.0f;

      for (int32_t k = 1; k <= s.nmexcv(i); ++k) vmark[s.naexcv(k, i)] = 0;
      for (int32_t k = 1; k <= s.nmexca(i); ++k) amark[s.naexca(k, i)] = 0;
      for (int32_t k = 1; k <= s.nmexce(i); ++k) emark[s.naexce_abs(k, i)] = 0;
      vmark[i] = amark[i] = emark[i] = 0;

      auto put = [](int32_t* l, int64_t pos, int64_t bound, int64_t n, int32_t j, int32_t o) {
        const int64_t w = pos + 2 * n;
        if (l && w + 1 < bound) {
          l[w] = j;
          l[w + 1] = o;
        }
      };
      auto metal_partner = [&](int32_t j) {
        return j != i && s.rmet(ntype[j]) > 1.0 && matom[j] != 1 && vmark[j];
      };
      const bool fill_meta = cstart || c_meta;

      if (changed) {
        int32_t cx = mx, cy = my, cz = mz, f;
        celvec(s.numcel_x, s.numtest_x, cx, f);
        celvec(s.numcel_y, s.numtest_y, cy, f);
        celvec(s.numcel_z, s.numtest_z, cz, f);
        c0 = cx * s.numcel2 + cy * s.numcel + cz;
        h0 = nin[c0];
      }
      const int32_t* home = natcel + static_cast<int64_t>(c0) * ncmax;
      for (int32_t l = 0; l < h0; ++l) {
        const int32_t j = natvdw[home[l]];
        if (pol && emark[j]) {
          if (!cstart) put(le, nei, be, nae, j, 39);
          ++nae;
        }
        if (i < j) {
          if (vmark[j]) {
            if (!cstart) put(lv, nvi, bv, nav, j, 39);
            ++nav;
          }
          if (pol && amark[j]) {
            if (!cstart) put(la, nai, ba, naa, j, 39);
            ++naa;
          }
        }
        if (metal && fill_meta && metal_partner(j)) {
          if (!cstart) put(lma, nps, bma, nmeta, j, 39);
          ++nmeta;
        }
      }

      if (changed) {
        ntot = 0;
        for (int32_t d = 1; d < ns1; ++d) {
          int32_t cx = mx + nvc[3 * d], cy = my + nvc[3 * d + 1], cz = mz + nvc[3 * d + 2], fx, fy, fz;
          celvec(s.numcel_x, s.numtest_x, cx, fx);
          celvec(s.numcel_y, s.numtest_y, cy, fy);
          celvec(s.numcel_z, s.numtest_z, cz, fz);
          const int32_t sim = 27 * fx + 9 * fy + 3 * fz + 1;
          if (cnb && sim != nbsym) continue;
          const int32_t c = cx * s.numcel2 + cy * s.numcel + cz;
          const int32_t* col = natcel + static_cast<int64_t>(c) * ncmax;
          for (int32_t l = 0; l < nin[c]; ++l) {
            nb[ntot] = natvdw[col[l]];
            nsy[ntot] = sim;
            ++ntot;
          }
        }
      }
      // Periodic lists with per-pair radii: the van der Waals pair uses its own
      // radius, the field and dipole pairs the list radius.
      const bool per_pair = !cnb && clj_exp;
      for (int32_t k = 0; k < ntot; ++k) {
        const int32_t j = nb[k];
        const int32_t sim = nsy[k];
        float tx = 0.0f, ty = 0.0f, tz = 0.0f;
        if (!cnb) {
          tx = ts[sim];
          ty = ts[sim + 1];
          tz = ts[sim + 2];
        }
        const float dx = xi - (px[3 * j - 2] + tx), dy = yi - (px[3 * j - 1] + ty), dz = zi - (px[3 * j] + tz);
        const float r2 = dx * dx + dy * dy + dz * dz;
        bool in_vdw = r2 < rlimla;
        const bool in_list = in_vdw;
        if (per_pair) {
          const float R = static_cast<float>(s.rdom - ceps[200 * ti + ntype[j] - 200]);
          in_vdw = r2 < R * R;
        }
        ctemp[k] = in_vdw || in_list;
        if (!ctemp[k]) continue;
        const int32_t o = cnb ? 39 : sim - 1;
        if (in_list && pol && emark[j]) {
          if (!cstart) put(le, nei, be, nae, j, o);
          ++nae;
        }
        const bool go = (cnb || sim == nbsym) ? i < j : sim < nbsym;
        if (!go) continue;
        if (in_vdw && vmark[j]) {
          if (!cstart) put(lv, nvi, bv, nav, j, o);
          ++nav;
        }
        if (in_list && pol && amark[j]) {
          if (!cstart) put(la, nai, ba, naa, j, o);
          ++naa;
        }
      }

      if (metal) {
        if (gnatc > gnato && (mx != mxp || my != myp || mz != mzp)) {
          mxp = mx;
          myp = my;
          mzp = mz;
          nbp.clear();
          nsyp.clear();
          for (int32_t d = 0; d < ns1; ++d) {
            int32_t cx = mx + nvc[3 * d], cy = my + nvc[3 * d + 1], cz = mz + nvc[3 * d + 2], fx, fy, fz;
            celvec(s.numcel_x, s.numtest_x, cx, fx);
            celvec(s.numcel_y, s.numtest_y, cy, fy);
            celvec(s.numcel_z, s.numtest_z, cz, fz);
            const int32_t sim = 27 * fx + 9 * fy + 3 * fz + 1;
            if (cnb && sim != nbsym) continue;
            const int32_t c = cx * s.numcel2 + cy * s.numcel + cz;
            const int32_t* col = natcel + static_cast<int64_t>(c) * ncmax;
            for (int32_t l = nin[c]; l < npin[c]; ++l) {
              nbp.push_back(natvdw[col[l]]);
              nsyp.push_back(sim);
            }
          }
        }
        if (gnatc > gnato) {
          for (size_t k = 0; k < nbp.size(); ++k) {
            const int32_t j = nbp[k], sim = nsyp[k];
            const float dx = xi - (px[3 * j - 2] + ts[sim]), dy = yi - (px[3 * j - 1] + ts[sim + 1]),
                        dz = zi - (px[3 * j] + ts[sim + 2]);
            if (dx * dx + dy * dy + dz * dz < Ri2) {
              if (!cstart) put(lm, nes, bm, nmet, j, sim - 1);
              ++nmet;
            }
          }
        }
        if (fill_meta) {
          for (int32_t k = 0; k < ntot; ++k) {
            const int32_t j = nb[k], sim = nsy[k];
            const float dx = xi - (px[3 * j - 2] + ts[sim]), dy = yi - (px[3 * j - 1] + ts[sim + 1]),
                        dz = zi - (px[3 * j] + ts[sim + 2]);
            ctemp[k] = dx * dx + dy * dy + dz * dz < Ri2;
            if (ctemp[k] && metal_partner(j) && (!cnb || sim == nbsym)) {
              if (!cstart) put(lma, nps, bma, nmeta, j, sim - 1);
              ++nmeta;
            }
          }
        }
      }

      vmark[i] = 1;
      amark[i] = static_cast<uint8_t>(nmpol[i]);
      emark[i] = nepol[i] == 1;
      for (int32_t k = 1; k <= s.nmexcv(i); ++k) vmark[s.naexcv(k, i)] = 1;
      for (int32_t k = 1; k <= s.nmexca(i); ++k) {
        const int32_t j = s.naexca(k, i);
        amark[j] = static_cast<uint8_t>(nmpol[j]);
      }
      for (int32_t k = 1; k <= s.nmexce(i); ++k) {
        const int32_t j = s.naexce_abs(k, i);
        emark[j] = nepol[j] == 1;
      }
      nae *= nmpol[i];
      naa *= nmpol[i];

      bool stop = false;
      if (!cstart) {
        nei += 2 * nae;
        nvi += 2 * nav;
        nai += 2 * naa;
        if (metal) {
          nes += 2 * nmet;
          nps += 2 * nmeta;
        }
        auto check = [&](bool bad, const char* code, int64_t pos, int64_t bound) {
          if (!bad) return;
#pragma omp critical(tordre1_report)
          overflow(code, t, pos, bound);
#pragma omp atomic write
          s.ctordre = true;
        };
        check(nvi > bv, " 1 ", nvi, s.mtab(1, t + 1));
        check(nei > be, " 2 ", nei, s.mtab(2, t + 1));
        check(nai > ba, " 3 ", nai, s.mtab(3, t + 1));
        if (metal) {
          check(nes > bm, " 4 ", nes, partage.maxnbmet_thread);
          check(nps > bma, " 5 ", nps, partage.maxnbmeta_thread);
        }
        bool flag;
#pragma omp atomic read
        flag = s.ctordre;
        if (flag) stop = true;
      }
      if (!stop) {
        int32_t* cv = column(s.nlimitv, i);
        int32_t* ce = column(s.nlimite, i);
        int32_t* ca = column(s.nlimita, i);
        for (int32_t r = 0; r < s.maxdom; ++r) {
          cv[r] = static_cast<int32_t>(nav);
          ce[r] = static_cast<int32_t>(nae);
          ca[r] = static_cast<int32_t>(naa);
        }
        if (metal) {
          int64_t* cm = column(s.nbmet, i);
          int64_t* cma = column(s.nbmeta, i);
          for (int32_t r = 0; r < s.maxdom; ++r) {
            cm[r] = nmet;
            cma[r] = nmeta;
          }
        }
      }
      if (naa > nav) perr = true;
      mav = std::max(mav, nav);
      mae = std::max(mae, nae);
      maa = std::max(maa, naa);
      mam = std::max(mam, nmet);
      mama = std::max(mama, nmeta);
      sav += 2 * nav;
      sae += 2 * nae;
      saa += 2 * naa;
      sam += 2 * nmet;
      sama += 2 * nmeta;
      mx0 = mx;
      my0 = my;
      mz0 = mz;
      return !stop;
    };

    if (cstart) {
      // Chunks walked in increasing order keep the candidate cache warm.
#pragma omp for schedule(guided, 1) nowait
      for (int32_t p = 1; p <= nato; ++p) step(p);
    } else {
      for (int64_t p = s.ntab(1, t); p <= s.ntab(2, t); ++p)
        if (!step(p)) break;
    }
#pragma omp critical(tordre1_merge)
    {
      s.ntmax_qq = std::max(s.ntmax_qq, mav);
      s.ntmax_qe = std::max(s.ntmax_qe, mae);
      s.ntmax_pol = std::max(s.ntmax_pol, maa);
      s.ntmax_met = std::max(s.ntmax_met, mam);
      s.ntmax_meta = std::max(s.ntmax_meta, mama);
      s.mtmax_qq += sav;
      s.mtmax_qe += sae;
      s.mtmax_pol += saa;
      s.mtmax_met += sam;
      s.mtmax_meta += sama;
      err_pol = err_pol || perr;
    }
  }

  s.ntv = s.ntmax_qq;
  s.nte = s.ntmax_qe;
  s.nta = s.ntmax_pol;
  const int64_t n2 = static_cast<int64_t>(2 * nato);
  s.mtmax_qq = s.mtmax_qq_aa = s.ntmax_qq * n2 + 2;
  s.mtmax_qe = s.mtmax_qe_aa = s.ntmax_qe * n2 + 2;
  s.mtmax_pol = s.mtmax_pol_aa = s.ntmax_pol * n2 + 2;
  if (err_pol) fatal("(//,' Error tordre1 : nlimita larger than nlimitv, must stop ',//)");
  release_bins();
}

}  // namespace quendar
