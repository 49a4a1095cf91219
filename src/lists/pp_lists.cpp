// Pseudo-particle pair lists: binning on the pseudo-particle grids, processing in cell
// order (candidates gathered once per cell and reused by the particles of the cell),
// own cell taken without a distance test, fixed per-thread segments in the filling pass.
#include "lists/pp_lists.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/cells.hpp"

namespace quendar {

namespace {

// Builds the neighbour lists owned by pseudo-particles, at the base level and at each higher
// level. Both builders run twice: a counting pass records counts and maxima, size_pp_lists turns
// these into capacities, and a filling pass writes (partner, offset) pairs into one segment per
// thread. ListState holds the lists and ctordre, the flag for a full segment; SolventState carries
// maxima and thread tables from one pass to the next, so a filling pass needs a counting pass
// before it with the same thread count. build_pp_lists drives this order and starts again with a
// larger factor while ctordre is set.
constexpr int32_t no_cell = 2147483647;

// Folded neighbour cell of displacement d and its image index 27fx + 9fy + 3fz + 1.
int32_t neighbour(const CellGrid& g, const int32_t m[3], const int32_t* dv, int32_t& sim) {
  int32_t c[3], f[3];
  for (int a = 0; a < 3; ++a) {
    c[a] = m[a] + dv[a];
    celvec(g.numcel[a], g.numtest[a], c[a], f[a]);
  }
  // The factor 3 makes sim the 1-based start of the image's three offsets, so x, y and z are read
  // at sim, sim + 1 and sim + 2. Folds (1, 1, 1) give 40.
  sim = 27 * f[0] + 9 * f[1] + 3 * f[2] + 1;
  return g.index(c);
}

// Blocks of positions of the filling pass and the segment starts placed from the
// previous per-particle maxima scaled by the list factor.
void place_segments(int32_t nthreads, int32_t first, int32_t last, double factor, Array<int64_t, 2>& ntab,
                    const int64_t* per_pos, int nlist, const int64_t* cap,
                    const std::function<int64_t&(int, int32_t)>& start) {
  ntab(1, 0) = first;
  if (nthreads > 1) {
    // The division truncates and the last thread takes the remainder: positions 101 to 110 on
    // three threads give 101-103, 104-106 and 107-110. With more threads than positions block is
    // 0, every range but the last is empty, and the last thread takes all positions.
    const int32_t block = (last - first + 1) / nthreads;
    for (int32_t t = 0; t < nthreads; ++t) {
      ntab(1, t) = first + static_cast<int64_t>(t) * block;
      ntab(2, t) = first - 1 + static_cast<int64_t>(t + 1) * block;
    }
    ntab(2, nthreads - 1) = last;
    for (int32_t t = 1; t < nthreads; ++t) {
      // q counts the positions handled by the threads before t. With q = 3, factor 2 and 10 words
      // per position, thread t starts at word 61. The clamp keeps a start between 1 and the
      // capacity even when the estimate exceeds the list.
      const int64_t q = ntab(2, t - 1) - ntab(1, 0) + 1;
      const int64_t k = static_cast<int64_t>(static_cast<float>(q * factor));
      for (int l = 0; l < nlist; ++l) start(l, t) = std::max<int64_t>(1, std::min(cap[l], per_pos[l] * k + 1));
    }
  } else {
    ntab(2, 0) = last;
  }
  for (int l = 0; l < nlist; ++l) {
    start(l, 0) = 1;
    // One entry past the last thread holds capacity + 1, so every thread can take its end as the
    // next start minus 1; the last segment thereby receives all the room left over.
    start(l, nthreads) = cap[l] + 1;
  }
}

// Only reports. The caller marks its thread as full, and the flag reaches ctordre after the
// parallel region.
void overflow(const char* who, int32_t t, int64_t n, int32_t i, int64_t pos, int64_t bound) {
  warning("(//,' Error ',a,' thread ',i0,' position ',i0,' particle ',i0,' word ',i0,' end ',i0,', the lists are enlarged',//)",
          std::string(who), t, n, i, pos, bound);
}

}  // namespace

int32_t pp_record_words(const StructureState& st) {
  return st.nextc_part > 0 ? std::max(st.nextc_part, 2 * st.nimag + 2) : 0;
}

// Each pseudo-particle of the central image gets its atom partners (ve) and pseudo-particle
// partners (vv). Counts are written in both passes, start indices and pairs only in the filling
// pass. The maxima left in ntv_pp, nte_pp and nta_pp place the segments of the next filling pass.
void tordre2(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
             ListState& ls, SolventState& sv, bool cstart, float rlim2a, float rlim2s, float& rmax,
             int32_t ninit, int32_t nfin, const Array<float>& x) {
  const int32_t nato = st.nato, natc = st.natc;
  // Without pseudo-particles there is nothing to list, and after an earlier overflow the pass
  // would be thrown away; rmax and the maxima then stay as they were.
  if (natc == nato || ls.ctordre) return;
  const int32_t nthreads = team();
  malloc_mod.malloc_total = 0;
  const CellGrid g = level_grid(st, ls, 0);
  const int32_t nbsym = ls.nbsym;
  const bool periodic = st.cbox;
  const int32_t nrec = pp_record_words(st);
  auto selected = [&](int32_t n) { return eopt.cpp_halp || st.ntype(st.natvdw(n)) != ff.ntype_halc; };

  // Binning: selected atoms first in every cell, then its pseudo-particles.
  const int64_t nmcel = 3 * static_cast<int64_t>(std::max(st.ntot_part, natc));
  if (!st.mcel.allocated() || st.mcel.size() < nmcel) st.mcel.allocate(Range(std::max<int64_t>(nmcel, 3)));
  CellBins bins;
  // The key is the position itself, so cell entries are positions and must go through natvdw to
  // give a particle. Coordinates are shifted by the offset of the image that the position stands
  // for.
  bin_entries(
      g, 1, nato, natc, selected, [](int32_t n) { return n; },
      [&](int32_t n, float p[3]) {
        const int32_t i = st.natvdw(n);
        const int32_t o = st.pnrep(n);
        for (int a = 0; a < 3; ++a) p[a] = x(3 * i - 2 + a) + ls.dsymp_sp(o + a);
      },
      st.mcel, bins);
  const std::vector<int32_t> nlist_cel = bins.second_in_cell_order();
  const int32_t ncmax = bins.ncmax;
  const int32_t* nat_in = bins.first.data();
  const int32_t* npart_in = bins.count.data();
  const int32_t* natcel = bins.entry.data();

  rmax = std::max({rmax, rlim2s, rlim2a});
  // Displacements are taken for the larger radius and serve both partner kinds; the smaller
  // cut-off is applied later by the distance test. Entry 0 is the own cell, which is why the
  // neighbour loop starts at 1.
  const std::vector<int32_t> nvc = displacements(g, rmax);
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  const float rlimla = rlim2a * rlim2a, rlimls = rlim2s * rlim2s;
  // Bytes rather than vector<bool>: threads write different elements at the same time, and packed
  // bits would share a word and race.
  std::vector<uint8_t> has_nbr(static_cast<size_t>(natc) + 1, 0);

  // Thread tables.
  const int64_t cap[3] = {ls.nbvdw_pp.allocated() ? ls.nbvdw_pp.size() : 0,
                          ls.nbvdwe_pp.allocated() ? ls.nbvdwe_pp.size() : 0,
                          ls.nbalpha_pp.allocated() ? ls.nbalpha_pp.size() : 0};
  // The tables have one column more than there are threads, for the end marker written by
  // place_segments.
  if (cstart) {
    if (!sv.ntab_pp.allocated() || sv.ntab_pp.size() < 2 * nthreads + 2) sv.ntab_pp.allocate(Range(2), Range(0, nthreads));
    if (!sv.mtab_pp.allocated() || sv.mtab_pp.size() < 3 * nthreads + 3) sv.mtab_pp.allocate(Range(3), Range(0, nthreads));
    sv.ntab_pp.fill(0);
    sv.mtab_pp.fill(0);
  } else {
    // Words per position: two for each pair, plus in the second list the nrec words reserved
    // behind every pseudo-particle's pairs.
    const int64_t per[3] = {2 * sv.ntv_pp, nrec + 2 * sv.nte_pp, 2 * sv.nta_pp};
    place_segments(nthreads, nato + 1, natc, eopt.db_list_factor, sv.ntab_pp, per, 3, cap,
                   [&](int l, int32_t t) -> int64_t& { return sv.mtab_pp(l + 1, t); });
  }

  const float* px = x.base();
  // Moved back by one so that ts[s] is dsymp_sp(s), in step with the 1-based image index.
  const float* ts = &ls.dsymp_sp(1) - 1;
  const int32_t* natvdw = st.natvdw.base();
  int32_t* lv = cstart ? nullptr : ls.nbvdw_pp.base();
  int32_t* le = cstart ? nullptr : ls.nbvdwe_pp.base();
  int64_t gmax[3] = {0, 0, 0}, gdq = 0, gdq_sum = 0;
  bool err_pol = false, full = false;
  const int32_t npos = static_cast<int32_t>(nlist_cel.size());

#pragma omp parallel num_threads(nthreads)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    // Upper bound of the candidates of one cell, ncmax being the row length of the cell table, so
    // the buffers do not reallocate while they are filled.
    const size_t nbuf = static_cast<size_t>(ncmax) * static_cast<size_t>(ns1) + 1;
    std::vector<int32_t> nb, nsy, nbp, nsyp;
    nb.reserve(nbuf);
    nsy.reserve(nbuf);
    nbp.reserve(nbuf);
    nsyp.reserve(nbuf);
    // The sentinel makes the first visit of every thread gather its candidates.
    int32_t c0 = 0, m0[3] = {no_cell, no_cell, no_cell};
    int64_t nvi = 0, nei = 0, nai = 0, endv = 0, ende = 0, enda = 0;
    if (!cstart) {
      nvi = sv.mtab_pp(1, t);
      nei = sv.mtab_pp(2, t);
      nai = sv.mtab_pp(3, t);
      // The end is also cut at the allocated size, so an unallocated list has capacity 0 and any
      // pair meant for it counts as overflow.
      endv = std::min(sv.mtab_pp(1, t + 1) - 1, cap[0]);
      ende = std::min(sv.mtab_pp(2, t + 1) - 1, cap[1]);
      enda = std::min(sv.mtab_pp(3, t + 1) - 1, cap[2]);
    }
    int64_t lmax[3] = {0, 0, 0}, ldq = 0, ldq_sum = 0;
    bool lerr = false, lfull = false;
    std::vector<int32_t> ve, oe, vv, ov;

    auto visit = [&](int32_t k) {
      const int32_t j = nlist_cel[k];
      // Positions standing for other images are partners only; they own no list.
      if (st.pnrep(j) != nbsym) return;
      const int32_t i = natvdw[j];
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      int32_t mc[3] = {st.mcel(3 * j - 2), st.mcel(3 * j - 1), st.mcel(3 * j)};
      // Positions come in cell order, so a change of cell means the candidates of the previous one
      // are finished with. The unfolded coordinates are compared, because the image indices of the
      // candidates depend on them.
      const bool changed = m0[0] == no_cell || mc[0] != m0[0] || mc[1] != m0[1] || mc[2] != m0[2];
      if (changed) {
        c0 = g.folded(mc);
        nb.clear();
        nsy.clear();
        nbp.clear();
        nsyp.clear();
        for (int32_t d = 1; d < ns1; ++d) {
          int32_t sim;
          const int32_t c = neighbour(g, mc, &nvc[3 * d], sim);
          if (!periodic && sim != nbsym) continue;  // an isolated system has no images
          const int32_t* col = natcel + static_cast<size_t>(c) * ncmax;
          // A cell row holds its selected atoms first, up to nat_in, and its pseudo-particles from
          // there to npart_in. The two groups go to separate buffers because they have different
          // cut-offs.
          for (int32_t s = 0; s < nat_in[c]; ++s) {
            nb.push_back(natvdw[col[s]]);
            nsy.push_back(sim);
          }
          for (int32_t s = nat_in[c]; s < npart_in[c]; ++s) {
            nbp.push_back(natvdw[col[s]]);
            nsyp.push_back(sim);
          }
        }
        for (int a = 0; a < 3; ++a) m0[a] = mc[a];
      }
      ve.clear();
      oe.clear();
      vv.clear();
      ov.clear();
      const int32_t* home = natcel + static_cast<size_t>(c0) * ncmax;
      for (int32_t s = 0; s < nat_in[c0]; ++s) {
        ve.push_back(natvdw[home[s]]);
        oe.push_back(central_image);
      }
      for (int32_t s = nat_in[c0]; s < npart_in[c0]; ++s) {
        const int32_t jj = natvdw[home[s]];
        // Compares particle numbers, so the owner is never its own partner within the home cell.
        if (jj == i) continue;
        vv.push_back(jj);
        ov.push_back(central_image);
      }
      // The candidates strictly within squared radius rl, with their image offsets.
      auto within = [&](const std::vector<int32_t>& cand, const std::vector<int32_t>& sym, float rl,
                        std::vector<int32_t>& part, std::vector<int32_t>& off) {
        const int32_t* cj = cand.data();
        const int32_t* cs = sym.data();
        const size_t n = cand.size();
        for (size_t q = 0; q < n; ++q) {
          const int32_t jj = cj[q], s = cs[q];
          const float dx = xi - (px[3 * jj - 2] + ts[s]), dy = yi - (px[3 * jj - 1] + ts[s + 1]),
                      dz = zi - (px[3 * jj] + ts[s + 2]);
          // The comparison is strict, and the stored offset is s - 1, the zero-based start of the
          // image's triple.
          if (dx * dx + dy * dy + dz * dz < rl) {
            part.push_back(jj);
            off.push_back(s - 1);
          }
        }
      };
      within(nb, nsy, rlimla, ve, oe);
      within(nbp, nsyp, rlimls, vv, ov);
      const int64_t ne = static_cast<int64_t>(ve.size()), nv = static_cast<int64_t>(vv.size());
      int64_t na = 0, dq = 0;
      for (int32_t jj : ve) {
        // The third list gets only a count and a reservation here; no words of it are written by
        // this pass.
        na += st.nmpol(jj);
        if (cstart && ff.dqmet.allocated() && jj <= ff.dqmet.size()) dq += ff.dqmet(jj);
      }
      if (!cstart) {
        // Starts are recorded before the room is checked, and the counters below advance even when
        // nothing is written, so counts and maxima stay complete after an overflow.
        ls.nlimitv_pp_index(i) = nvi;
        ls.nlimite_pp_index(i) = nei;
        ls.nlimita_pp_index(i) = nai;
        // Every reservation must end inside the thread's segment of its list.
        if (nvi + 2 * nv - 1 > endv || nei + 2 * ne + nrec - 1 > ende || nai + 2 * na - 1 > enda) {
          if (!lfull) {
            const bool e = nei + 2 * ne + nrec - 1 > ende;
            overflow(e ? "tordre2-qE" : "tordre2-qq", t, k, i, e ? nei + 2 * ne + nrec : nvi + 2 * nv,
                     e ? ende : endv);
          }
          lfull = true;
        } else {
          for (int64_t q = 0; q < nv; ++q) {
            lv[nvi + 2 * q] = vv[q];
            lv[nvi + 2 * q + 1] = ov[q];
          }
          for (int64_t q = 0; q < ne; ++q) {
            le[nei + 2 * q] = ve[q];
            le[nei + 2 * q + 1] = oe[q];
          }
        }
        nvi += 2 * nv;
        nei += 2 * ne + nrec;
        nai += 2 * na;
      }
      has_nbr[j] = ne > 0;
      // The same counts are stored for every r up to maxdom.
      for (int32_t r = 1; r <= st.maxdom; ++r) {
        ls.nlimitv_pp(r, i) = static_cast<int32_t>(nv);
        ls.nlimite_pp(r, i) = static_cast<int32_t>(ne);
        ls.nlimita_pp(r, i) = static_cast<int32_t>(na);
      }
      // More polarizable entries than atom partners means some nmpol exceeds 1. The flag is raised
      // here and the stop comes after the parallel region.
      if (na > ne) lerr = true;
      // The counting pass counts the particle itself among its own cell's neighbours.
      lmax[0] = std::max(lmax[0], cstart ? nv + 1 : nv);
      lmax[1] = std::max(lmax[1], ne);
      lmax[2] = std::max(lmax[2], na);
      ldq = std::max(ldq, dq);
      ldq_sum += dq;
    };

    if (cstart) {
#pragma omp for schedule(guided, 1)
      // Counting may share out positions freely, since each visit writes only its own particle's
      // entries.
      for (int32_t k = 0; k < npos; ++k) visit(k);
    } else {
      // Filling must follow the blocks of place_segments, because each segment was sized for its
      // own block. Position nato + 1 maps to index 0.
      for (int64_t n = sv.ntab_pp(1, t); n <= sv.ntab_pp(2, t); ++n) visit(static_cast<int32_t>(n - nato - 1));
    }
#pragma omp critical(tordre2_merge)
    {
      // Thread maxima are merged once per thread, under the lock.
      for (int l = 0; l < 3; ++l) gmax[l] = std::max(gmax[l], lmax[l]);
      gdq = std::max(gdq, ldq);
      gdq_sum += ldq_sum;
      err_pol = err_pol || lerr;
      full = full || lfull;
    }
  }

  ls.ntmax_qq = std::max(ls.ntmax_qq, gmax[0]);
  ls.ntmax_qe = std::max(ls.ntmax_qe, gmax[1]);
  ls.ntmax_pol = std::max(ls.ntmax_pol, gmax[2]);
  if (cstart) {
    // Only the counting pass sums dqmet, so a filling pass leaves the vdw needs alone; mtmax_vdw
    // is added to, not replaced.
    ls.ntmax_vdw = std::max(ls.ntmax_vdw, gdq);
    ls.mtmax_vdw += 2 * gdq_sum;
  }
  sv.ntv_pp = gmax[0];
  sv.nte_pp = gmax[1];
  sv.nta_pp = gmax[2];
  // One more than the number of pseudo-particles, as a margin. With 10 of them and at most 5
  // partners, the first list needs 2 * 5 * 11 + 2 = 112 words.
  const int64_t P = natc - nato + 1;
  ls.mtmax_qq_pp = 2 * sv.ntv_pp * P + 2;
  ls.mtmax_qe_pp = nrec + 2 + (nrec + 2 * sv.nte_pp) * P;
  ls.mtmax_pol_pp = 2 * sv.nta_pp * P + 2;
  if (full) ls.ctordre = true;
  // Leaves before the site slots are renumbered, as the lists will be built again.
  if (ls.ctordre) return;

  // The dipole solver's pseudo-particle block.
  if (ff.cmloc && nato != 0) {
    // Slots continue after the nagroua existing ones. Inverse entries are cleared first, so a
    // pseudo-particle without atom partners keeps 0 instead of a slot from an earlier build. The
    // loop runs serially in position order, so numbering does not depend on the threads.
    int32_t k = ff.nagroua;
    if (st.natpol_inv.allocated())
      for (int32_t n = nato + 1; n <= natc; ++n) st.natpol_inv(st.natvdw(n)) = 0;
    for (int32_t n = ninit; n <= nfin; ++n)
      if (has_nbr[n] && st.pnrep(n) == nbsym) {
        st.natpol(++k) = st.natvdw(n);
        if (st.natpol_inv.allocated()) st.natpol_inv(st.natvdw(n)) = k;
      }
    ls.nagrou1 = ls.nagrou2 = gv.dom_nagrou1 = gv.dom_nagrou2 = k;
  } else if (nato != 0) {
    ls.nagrou1 = ls.nagrou2 = ff.nagrouc;
    gv.dom_nagrou1 = gv.dom_nagrou2 = ff.dom_nagrouc;
  } else {
    ls.nagrou1 = ls.nagrou2 = gv.dom_nagrou1 = gv.dom_nagrou2 = 0;
  }
  if (err_pol) fatal("(//,' Error tordre2 : nlimita_pp larger than nlimitv_pp, must stop ',//)");

  // Top-level grid table of the heavy atoms (no image translation).
  if (eopt.npart_level >= 1) heavy_atoms_by_cell(top_grid(ls, g.shift), st, x, sv);
}

// Works like tordre2 with a single partner kind and one list per level. Cell entries are particle
// numbers here, so no lookup through natvdw is needed after binning.
void tordre3(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, ListState& ls,
             SolventState& sv, bool cstart, int32_t nlevel, int32_t ninit, int32_t nfin,
             const Array<float>& x) {
  malloc_mod.malloc_total = 0;
  if (ls.ctordre) return;
  const int32_t nthreads = team();
  const int32_t l = nlevel;
  const CellGrid g = level_grid(st, ls, l);
  const int32_t nbsym = ls.nbsym;
  const bool periodic = st.cbox;
  const float rlim1p = static_cast<float>(ff.rpart(2, l) + ff.rdom);
  const float rlim2 = rlim1p * rlim1p;
  const float box[3] = {st.dbox_level_sp(3 * l - 2), st.dbox_level_sp(3 * l - 1), st.dbox_level_sp(3 * l)};

  // Binning: the particles of the level, cell coordinates kept by particle.
  const int64_t nmcel = 3 * static_cast<int64_t>(std::max(st.ntot_part, st.natc));
  if (!st.mcel.allocated() || st.mcel.size() < nmcel) st.mcel.allocate(Range(std::max<int64_t>(nmcel, 3)));
  CellBins bins;
  // The first group ends at ninit - 1 and is therefore empty, which puts every particle of the
  // level in the second group, the one returned in cell order.
  bin_entries(
      g, ninit, ninit - 1, nfin, [](int32_t) { return true; }, [&](int32_t n) { return st.natvdw(n); },
      [&](int32_t n, float q[3]) {
        const int32_t p = st.natvdw(n);
        for (int a = 0; a < 3; ++a) q[a] = x(3 * p - 2 + a);
      },
      st.mcel, bins);
  const std::vector<int32_t> nlist_cel = bins.second_in_cell_order();
  const int32_t npos = static_cast<int32_t>(nlist_cel.size());
  const int32_t ncmax = bins.ncmax;
  const int32_t* npart_in = bins.count.data();
  const int32_t* natcel = bins.entry.data();

  // Level l's words live at (l-1)*maxnb_level + w of the flat level list.
  const int64_t cap = ls.nb_level.allocated() ? std::min(ls.maxnb_level, ls.nb_level.size() - (l - 1) * ls.maxnb_level) : 0;
  if (cstart) {
    // The thread tables are shared by all levels, so they are prepared once, at level 1.
    if (l == 1) {
      if (!sv.ntab_lv.allocated() || sv.ntab_lv.size() < 2 * nthreads + 2) sv.ntab_lv.allocate(Range(2), Range(0, nthreads));
      if (!sv.mtab_lv.allocated() || sv.mtab_lv.size() < nthreads + 1) sv.mtab_lv.allocate(Range(0, nthreads));
      sv.ntab_lv.fill(0);
      sv.mtab_lv.fill(0);
    }
  } else {
    const int64_t per[1] = {2 * sv.ntv_lv};
    const int64_t caps[1] = {cap};
    place_segments(nthreads, ninit, nfin, eopt.db_list_factor, sv.ntab_lv, per, 1, caps,
                   [&](int, int32_t t) -> int64_t& { return sv.mtab_lv(t); });
  }
  const std::vector<int32_t> nvc = displacements(g, rlim1p);
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  const float* px = x.base();
  const float* us = &ls.ssymp_sp(1) - 1;
  // Word indices restart at 1 in each level. With maxnb_level = 1000, word 1 of level 2 is word
  // 1001 of the flat list.
  int32_t* lw = cstart ? nullptr : ls.nb_level.base() + (l - 1) * ls.maxnb_level;
  int64_t gmax = 0;
  bool full = false;

#pragma omp parallel num_threads(nthreads)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    std::vector<int32_t> nb, nsy, part, off;
    int32_t c0 = 0, m0[3] = {no_cell, no_cell, no_cell};
    int64_t nvi = 0, endw = 0;
    if (!cstart) {
      nvi = sv.mtab_lv(t);
      endw = std::min(sv.mtab_lv(t + 1) - 1, cap);
    }
    int64_t lmax = 0;
    bool lfull = false;
    auto visit = [&](int32_t k) {
      const int32_t p = nlist_cel[k];
      const float xp[3] = {px[3 * p - 2], px[3 * p - 1], px[3 * p]};
      int32_t mc[3] = {st.mcel(3 * p - 2), st.mcel(3 * p - 1), st.mcel(3 * p)};
      // The sentinel is tested first, so it never enters the subtractions, which could overflow
      // with it.
      if (m0[0] == no_cell || std::abs(mc[0] - m0[0]) + std::abs(mc[1] - m0[1]) + std::abs(mc[2] - m0[2]) != 0) {
        c0 = g.folded(mc);
        nb.clear();
        nsy.clear();
        for (int32_t d = 1; d < ns1; ++d) {
          int32_t sim;
          const int32_t c = neighbour(g, mc, &nvc[3 * d], sim);
          if (!periodic && sim != nbsym) continue;
          for (int32_t s = 0; s < npart_in[c]; ++s) {
            nb.push_back(natcel[static_cast<size_t>(c) * ncmax + s]);
            nsy.push_back(sim);
          }
        }
        for (int a = 0; a < 3; ++a) m0[a] = mc[a];
      }
      part.clear();
      off.clear();
      for (int32_t s = 0; s < npart_in[c0]; ++s) {
        const int32_t j = natcel[static_cast<size_t>(c0) * ncmax + s];
        if (j == p) continue;
        part.push_back(j);
        off.push_back(central_image);
      }
      for (size_t q = 0; q < nb.size(); ++q) {
        const int32_t j = nb[q], s = nsy[q];
        float d2 = 0.0f;
        for (int a = 0; a < 3; ++a) {
          // Offsets are in units of the box and are scaled by the edges of this level, unlike the
          // ready-made lengths used at the base level.
          const float d = xp[a] - (us[s + a] * box[a] + px[3 * j - 2 + a]);
          d2 += d * d;
        }
        if (d2 < rlim2) {
          part.push_back(j);
          off.push_back(s - 1);
        }
      }
      const int64_t cnt = static_cast<int64_t>(part.size());
      if (!cstart) {
        ls.nlimit_level_index(p, l) = nvi;
        // Same rule as at the base level: a particle's pairs are written whole or not at all, and
        // the counter advances either way.
        if (nvi + 2 * cnt - 1 > endw) {
          if (!lfull) overflow("tordre3", t, k, p, nvi + 2 * cnt, endw);
          lfull = true;
        } else {
          for (int64_t q = 0; q < cnt; ++q) {
            lw[nvi + 2 * q] = part[q];
            lw[nvi + 2 * q + 1] = off[q];
          }
        }
        nvi += 2 * cnt;
      }
      for (int32_t r = 1; r <= st.maxdom; ++r) ls.nlimit_level(r, p, l) = static_cast<int32_t>(cnt);
      lmax = std::max(lmax, cnt);
    };
    if (cstart) {
#pragma omp for schedule(guided, 1)
      for (int32_t k = 0; k < npos; ++k) visit(k);
    } else {
      for (int64_t n = sv.ntab_lv(1, t); n <= sv.ntab_lv(2, t); ++n) visit(static_cast<int32_t>(n - ninit));
    }
#pragma omp critical(tordre3_merge)
    {
      gmax = std::max(gmax, lmax);
      full = full || lfull;
    }
  }
  // Stored in words, two per pair: at most 5 partners give 10, and ten particles then need 100
  // words in mtmax_level.
  if (cstart) ls.ntmax_level(l) = 2 * gmax;
  sv.ntv_lv = gmax;
  ls.mtmax_level(l) = 2 * sv.ntv_lv * (nfin - ninit + 1);
  if (full) ls.ctordre = true;
}

void size_pp_lists(const EnergyOptions& eopt, const StructureState& st, ListState& ls) {
  const double f = eopt.db_list_factor;
  // Truncates to whole words and keeps at least 1, so no list is allocated with size 0.
  auto t = [](double v) { return std::max<int64_t>(1, static_cast<int64_t>(v)); };
  // Total need plus one owner's maximum, times the factor: (2 * 5 + 112) * 2 = 244 words.
  ls.maxnb_qq_pp = t((2 * ls.ntmax_qq + ls.mtmax_qq_pp) * f);
  ls.maxnb_qe_pp = t((2 * ls.ntmax_qe + ls.mtmax_qe_pp) * f);
  ls.maxnb_pol_pp = t((ls.mtmax_pol_pp + 2 * ls.ntmax_pol) * f);
  auto grow = [](Array<int32_t>& a, int64_t n) {
    // Lists only grow; one that is already large enough is kept.
    if (!a.allocated() || a.size() < n) a.allocate(Range(n));
  };
  if (st.natc > st.nato) {
    grow(ls.nbvdw_pp, ls.maxnb_qq_pp);
    grow(ls.nbvdwe_pp, ls.maxnb_qe_pp);
    grow(ls.nbalpha_pp, ls.maxnb_pol_pp);
  }
  if (eopt.npart_level > 0) {
    int64_t m = 0;
    // Every level gets a slice of the same length, so the most demanding level sets it.
    for (int32_t l = 1; l <= eopt.npart_level; ++l) m = std::max(m, ls.mtmax_level(l));
    ls.maxnb_level = t((m + 2) * f);
    grow(ls.nb_level, ls.maxnb_level * eopt.npart_level);
  }
}

void build_pp_lists(EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
                    ListState& ls, SolventState& sv, const Array<float>& x) {
  if (eopt.npart_level > 0) {
    if (!ls.mtmax_level.allocated() || ls.mtmax_level.size() < eopt.npart_level) ls.mtmax_level.allocate(Range(eopt.npart_level));
    if (!ls.ntmax_level.allocated() || ls.ntmax_level.size() < eopt.npart_level) ls.ntmax_level.allocate(Range(eopt.npart_level));
  }
  const float rlim2a = static_cast<float>(ff.rlsolv + ff.rdom), rlim2s = static_cast<float>(ff.rlsat + ff.rdom);
  for (bool cstart = true;;) {
    ls.ctordre = false;
    // The builders take the maximum with the values already there, so these must be cleared before
    // each pass.
    ls.ntmax_qq = ls.ntmax_qe = ls.ntmax_pol = 0;
    float rmax = 0.0f;
    tordre2(eopt, ff, st, gv, ls, sv, cstart, rlim2a, rlim2s, rmax, st.nato + 1, st.natc, x);
    for (int32_t l = 1; l <= eopt.npart_level; ++l)
      tordre3(eopt, ff, st, ls, sv, cstart, l, st.npart_tot(l - 1) + 1, st.npart_tot(l), x);
    if (cstart) {
      size_pp_lists(eopt, st, ls);
      cstart = false;
      continue;
    }
    if (!ls.ctordre) break;
    // Capacities are computed only after a counting pass, so the larger factor takes effect by
    // starting over. It stays in eopt for later builds.
    ++eopt.db_list_factor;
    cstart = true;
  }
}

}  // namespace quendar
