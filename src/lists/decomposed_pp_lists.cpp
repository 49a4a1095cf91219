/*
 * Finds the atom and pseudo-particle partners of a domain's pseudo-particles by a cell search, in
 * two passes through the same code. The sizing pass leaves counts and totals in ls; the arrays are
 * then grown from the totals, and the filling pass uses the counts to cut each array into one
 * segment per thread. A thread that would run past its segment raises ctordre, and the driver
 * widens the segments and sizes again. A stored partner takes two words, the particle and its
 * image number less one.
 */
#include "lists/decomposed_pp_lists.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/cells.hpp"
#include "lists/decomposed_lists.hpp"
#include "lists/pp_lists.hpp"

namespace quendar {

// Runs one pass: binning, choice of owners, parallel search, merge of the thread totals, then
// numbering of the polarizable sites. It returns at once when ctordre is already set, and it sets
// flags in cfind_pp without clearing old ones, so the caller resets both first. A filling pass
// needs the counts of an earlier pass.
void tordre2_mpi(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
                 ListState& ls, SolventState& sv, bool cstart, float rlim2a, float rlim2s, float& rmax,
                 const Array<float>& x) {
  if (ls.ctordre) return;
  const int32_t nato = st.nato, natc = st.natc, nth = team();
  const int32_t nbsym = ls.nbsym, maxdom = st.maxdom;
  const int32_t nrec = pp_record_words(st);
  malloc_mod.malloc_total = 0;
  const CellGrid grid = domain_grid(ls);
  auto coord = [&](int32_t n, int a) {
    const int32_t i = st.natvdw(n), p = st.pnrep(n);
    return x(3 * i - 2 + a) + ls.dsymp_sp(p + a);
  };

  // Binning: atom entries first in every cell, then pseudo-particle entries; the
  // entries of each pseudo-particle (its periodic copies) in increasing order.
  const int64_t nmcel = 3 * static_cast<int64_t>(std::max(st.ntot_part, natc));
  if (!st.mcel.allocated() || st.mcel.size() < nmcel) st.mcel.allocate(Range(std::max<int64_t>(nmcel, 3)));
  if (!ls.cfind_pp.allocated() || ls.cfind_pp.size() < natc) ls.cfind_pp.allocate(Range(std::max(natc, 1)));
  CellBins bins;
  bin_entries(
      grid, 1, nato, natc, [](int32_t) { return true; }, [](int32_t n) { return n; },
      [&](int32_t n, float p[3]) {
        for (int a = 0; a < 3; ++a) p[a] = coord(n, a);
      },
      st.mcel, bins);
  const int32_t ncmax = bins.ncmax;
  const int32_t* nat_in = bins.first.data();
  const int32_t* npart_in = bins.count.data();
  const int32_t* natcel = bins.entry.data();
  std::vector<std::vector<int32_t>> entries(static_cast<size_t>(std::max(st.ntot_part, natc)) + 1);
  for (int32_t n = nato + 1; n <= natc; ++n) {
    auto& e = entries[st.natvdw(n)];
    e.push_back(n);
    // Only the first entry of a particle stays unflagged and becomes its owner. If one particle
    // has entries 205 and 231, 231 is flagged, so the particle is searched and counted once.
    if (e.size() > 1) {
      ls.cfind_pp(n) = 1;
      ls.cboxs_reorder = true;
    }
  }

  rmax = std::max({rmax, rlim2s, rlim2a});
  const std::vector<int32_t> nvc = displacements(grid, rmax);
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  const float rlimla = rlim2a * rlim2a, rlimls = rlim2s * rlim2s;

  // Owner entries (first entry of each pseudo-particle), dealt to the threads: those
  // of equal workload (previous counts) in turn, each workload keeping its own turn.
  std::vector<int32_t> owners;
  for (int32_t n = nato + 1; n <= natc; ++n)
    if (!ls.cfind_pp(n)) owners.push_back(n);
  std::vector<std::vector<int32_t>> work(static_cast<size_t>(nth));
  std::vector<int64_t> start(static_cast<size_t>(3 * (nth + 1)), 1);  // (k, t) at 3t + k
  auto workload = [&](int32_t j) -> int64_t { return ls.nlimitv_pp(maxdom, j) + ls.nlimite_pp(maxdom, j); };
  if (!cstart) {
    int64_t wmax = ls.ntmax_tot_2;
    for (int32_t n : owners) wmax = std::max(wmax, workload(st.natvdw(n)));
    // Next thread for each workload value. With three threads, four owners of workload 40 go to
    // threads 0, 1, 2 and 0, while the first owner of workload 12 begins at thread 0 again. The
    // table reaches wmax so that each owner's workload is a valid index.
    std::vector<int32_t> nlist_thread(static_cast<size_t>(wmax) + 1, 0);
    for (int32_t n : owners) {
      const int32_t j = st.natvdw(n);
      const int32_t t = nth > 1 ? nlist_thread[workload(j)] : 0;
      work[t].push_back(n);
      const int64_t add[3] = {2 * static_cast<int64_t>(ls.nlimite_pp(maxdom, j)) + nrec,
                              2 * static_cast<int64_t>(ls.nlimitv_pp(maxdom, j)),
                              2 * static_cast<int64_t>(ls.nlimita_pp(maxdom, j))};
      // An owner's words push back the start of each later thread, so start becomes one plus the
      // words of all lower threads.
      for (int32_t u = t + 1; u <= nth; ++u)
        for (int k = 0; k < 3; ++k) start[3 * u + k] += add[k];
      if (nth > 1) nlist_thread[workload(j)] = t + 1 == nth ? 0 : t + 1;
    }
    for (int32_t u = 0; u <= nth; ++u)
      for (int k = 0; k < 3; ++k) start[3 * u + k] += 2 * u;
  }
  int32_t* lists[3] = {ls.nbvdwe_pp.allocated() ? ls.nbvdwe_pp.base() : nullptr,
                       ls.nbvdw_pp.allocated() ? ls.nbvdw_pp.base() : nullptr, nullptr};
  const int64_t cap[3] = {ls.nbvdwe_pp.allocated() ? ls.nbvdwe_pp.size() : 0,
                          ls.nbvdw_pp.allocated() ? ls.nbvdw_pp.size() : 0,
                          ls.nbalpha_pp.allocated() ? ls.nbalpha_pp.size() : 0};
  // Bytes rather than a packed bool vector: threads set elements of different particles at the
  // same time, and packed bits would share a word.
  std::vector<uint8_t> has_nbr(static_cast<size_t>(std::max(st.ntot_part, natc)) + 1, 0);
  int64_t gmax[4] = {0, 0, 0, 0}, gsum[4] = {0, 0, 0, 0};
  bool overrun = false;
  const int32_t nowners = static_cast<int32_t>(owners.size());

#pragma omp parallel num_threads(nth)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    std::vector<int32_t> ve, oe, vv, ov;
    int64_t lmax[4] = {0, 0, 0, 0}, lsum[4] = {0, 0, 0, 0};
    bool mine = false;
    int64_t pos[3] = {1, 1, 1}, end[3] = {0, 0, 0};
    if (!cstart)
      for (int k = 0; k < 3; ++k) {
        // The slack factor scales the starts, so the segments widen in proportion. If thread 0
        // needs 100 words, thread 1 starts at 1 + 100 + 2 = 103; a factor of 1.5 makes that 154,
        // and thread 0 may write up to 153. The last thread ends at the capacity.
        pos[k] = t == 0 ? 1 : static_cast<int64_t>(static_cast<double>(start[3 * t + k]) * ls.coef_ntmax);
        end[k] = t + 1 == nth ? cap[k]
                              : static_cast<int64_t>(static_cast<double>(start[3 * (t + 1) + k]) * ls.coef_ntmax) - 1;
        end[k] = std::min(end[k], cap[k]);
      }
    // Partners of pseudo-particle j from each of its entries at the central image.
    auto search = [&](int32_t j) {
      ve.clear();
      oe.clear();
      vv.clear();
      ov.clear();
      const float xj[3] = {x(3 * j - 2), x(3 * j - 1), x(3 * j)};
      auto d2 = [&](int32_t e) {
        float s = 0.0f;
        for (int a = 0; a < 3; ++a) {
          const float d = xj[a] - coord(e, a);
          s += d * d;
        }
        return s;
      };
      for (int32_t e0 : entries[j]) {
        // Only an entry at the central image starts a search, since xj carries no image shift; a
        // particle without such an entry gets empty lists.
        if (st.pnrep(e0) != nbsym) continue;
        const int32_t mc[3] = {st.mcel(3 * e0 - 2), st.mcel(3 * e0 - 1), st.mcel(3 * e0)};
        for (int32_t d = 0; d < ns1; ++d) {
          int32_t c[3];
          bool inside = true;
          for (int a = 0; a < 3; ++a) {
            c[a] = mc[a] + nvc[3 * d + a];
            inside = inside && c[a] >= 0 && c[a] <= grid.numtest[a];
          }
          if (!inside) continue;  // no fold: periodic neighbours are entries of the domain
          const int32_t cell = grid.index(c);
          // Each cell owns a column of ncmax slots: with ncmax 20, cell 5 starts at offset 100.
          const int32_t* col = natcel + static_cast<size_t>(cell) * ncmax;
          const bool own = d == 0;
          for (int32_t s = 0; s < nat_in[cell]; ++s) {
            const int32_t e = col[s];
            // The sizing pass takes the own cell's atoms untested: an upper bound.
            if ((own && cstart) || d2(e) < rlimla) {
              ve.push_back(st.natvdw(e));
              oe.push_back(st.pnrep(e) - 1);
            }
          }
          for (int32_t s = nat_in[cell]; s < npart_in[cell]; ++s) {
            const int32_t e = col[s];
            // Only the particle itself is left out; its periodic copies at other images remain
            // partners.
            if (st.natvdw(e) == j && st.pnrep(e) == nbsym) continue;
            // Pseudo-particles of the own cell are accepted untested in both passes, unlike atoms,
            // so a list can hold pairs beyond rlim2s.
            if (own || d2(e) < rlimls) {
              vv.push_back(st.natvdw(e));
              ov.push_back(st.pnrep(e) - 1);
            }
          }
        }
      }
    };
    // Stores the counts of the last search for j and adds its words to the thread's totals. In the
    // filling pass this replaces the sizing counts, which can be higher because atoms of the own
    // cell were not tested.
    auto tally = [&](int32_t j) {
      const int64_t ne = static_cast<int64_t>(ve.size()), nv = static_cast<int64_t>(vv.size());
      int64_t na = 0, nd = 0;
      for (int32_t g : ve) {
        na += st.nmpol(g);
        if (ff.dqmet.allocated() && g <= ff.dqmet.ubound()) nd += ff.dqmet(g);
      }
      has_nbr[j] = ne > 0;
      // Each row gets the same count; the dealing to threads reads row maxdom, and
      // dipole_store_sizes reads rows 2 and 3 of nlimita_pp.
      for (int32_t r = 1; r <= maxdom; ++r) {
        ls.nlimitv_pp(r, j) = static_cast<int32_t>(nv);
        ls.nlimite_pp(r, j) = static_cast<int32_t>(ne);
        ls.nlimita_pp(r, j) = static_cast<int32_t>(na);
      }
      const int64_t c[4] = {ne, nv, na, nd};
      for (int k = 0; k < 4; ++k) lmax[k] = std::max(lmax[k], c[k]);
      lsum[0] += 2 * ne + nrec;
      lsum[1] += 2 * nv;
      lsum[2] += 2 * na;
      lsum[3] += 2 * nd;
      return std::array<int64_t, 3>{2 * ne + nrec, 2 * nv, 2 * na};
    };
    if (cstart) {
#pragma omp for schedule(static, 1)
      for (int32_t k = 0; k < nowners; ++k) {
        const int32_t j = st.natvdw(owners[k]);
        search(j);
        tally(j);
      }
    } else {
      for (int32_t n : work[t]) {
        const int32_t j = st.natvdw(n);
        search(j);
        const int64_t words[3] = {2 * static_cast<int64_t>(ve.size()) + nrec, 2 * static_cast<int64_t>(vv.size()),
                                  2 * static_cast<int64_t>(std::count_if(ve.begin(), ve.end(),
                                                                         [&](int32_t g) { return st.nmpol(g) == 1; }))};
        bool fits = true;
        // The end is inclusive: from position 1, 100 words still fit an end of 100. The test comes
        // before the writes, so an overrun does not reach the next thread's segment.
        for (int k = 0; k < 3; ++k) fits = fits && pos[k] + words[k] - 1 <= end[k];
        if (!fits) {
          warning("(//,' tordre2_mpi: thread ',i0,' pseudo-particle ',i0,' past its segment, the lists are enlarged',//)",
                  t, j);
          mine = true;
          // The thread skips its remaining owners, which leaves its totals incomplete; the driver
          // therefore sizes again before the next filling.
          break;
        }
        ls.nlimite_pp_index(j) = pos[0];
        ls.nlimitv_pp_index(j) = pos[1];
        ls.nlimita_pp_index(j) = pos[2];
        for (size_t q = 0; q < ve.size(); ++q) {
          lists[0][pos[0] + 2 * static_cast<int64_t>(q)] = ve[q];
          lists[0][pos[0] + 2 * static_cast<int64_t>(q) + 1] = oe[q];
        }
        for (size_t q = 0; q < vv.size(); ++q) {
          lists[1][pos[1] + 2 * static_cast<int64_t>(q)] = vv[q];
          lists[1][pos[1] + 2 * static_cast<int64_t>(q) + 1] = ov[q];
        }
        tally(j);
        for (int k = 0; k < 3; ++k) pos[k] += words[k];
      }
    }
#pragma omp critical(tordre2_mpi_merge)
    {
      // The first three totals also take two words per thread number, to cover the gaps that start
      // puts between segments.
      for (int k = 0; k < 4; ++k) {
        gmax[k] = std::max(gmax[k], lmax[k]);
        gsum[k] += lsum[k] + (k < 3 ? 2 * t : 0);
      }
      overrun = overrun || mine;
    }
  }
  ls.ntmax_qe = std::max(ls.ntmax_qe, gmax[0]);
  ls.ntmax_qq = std::max(ls.ntmax_qq, gmax[1]);
  ls.ntmax_pol = std::max(ls.ntmax_pol, gmax[2]);
  ls.ntmax_vdw = std::max(ls.ntmax_vdw, gmax[3]);
  ls.mtmax_qe_pp = gsum[0];
  ls.mtmax_qq_pp = gsum[1];
  ls.mtmax_pol_pp = gsum[2];
  ls.mtmax_vdw += gsum[3];
  // The sum of the two maxima bounds each owner's workload: at most 30 atoms and at most 50
  // pseudo-particles give 80. The next filling pass sizes its dealing table from it.
  ls.ntmax_tot_2 = static_cast<int32_t>(std::max<int64_t>(ls.ntmax_tot_2, gmax[0] + gmax[1]));
  if (overrun) ls.ctordre = true;
  if (ls.ctordre) return;

  // Polarizable sites: pseudo-particles with atom partners, owner at the central image
  // first, then those whose owner entry lies at another image.
  if (ff.cmloc && nato != 0) {
    // New sites are numbered after nagroua. With nagroua 10, four owners with partners at the
    // central image and one elsewhere, the dom_ bounds become 14 and the others 15. Clearing
    // has_nbr in the first loop keeps the second from listing a particle twice.
    int32_t n = ff.nagroua;
    ls.nagrou2 = gv.dom_nagrou2 = ff.nagroua;
    for (int32_t i : owners) {
      const int32_t g = st.natvdw(i);
      if (st.pnrep(i) == nbsym && has_nbr[g]) {
        st.natpol(++n) = g;
        has_nbr[g] = 0;
      }
    }
    int32_t k = n;
    for (int32_t i : owners) {
      const int32_t g = st.natvdw(i);
      if (has_nbr[g]) st.natpol(++k) = g;
    }
    ls.nagrou2 = k;
    gv.dom_nagrou2 = n;
    ls.nagrou1 = ls.nagrou2;
    gv.dom_nagrou1 = n;
  } else if (nato != 0) {
    ls.nagrou1 = ls.nagrou2 = ff.nagrouc;
    gv.dom_nagrou1 = gv.dom_nagrou2 = ff.dom_nagrouc;
  } else {
    ls.nagrou1 = ls.nagrou2 = gv.dom_nagrou1 = gv.dom_nagrou2 = 0;
  }

  // Heavy atoms per cell of the level grid, from the domain's lower corner.
  if (eopt.npart_level >= 1) heavy_atoms_by_cell(top_grid(ls, grid.shift), st, x, sv);
}

// Repeats growing, filling and sizing until no thread overruns. The raised coef_ntmax stays in ls,
// so a later call starts with the wider segments.
void build_decomposed_pp_lists(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st,
                               GlobalVars& gv, ListState& ls, SolventState& sv, const Array<float>& x) {
  if (ls.coef_ntmax < 1.0) ls.coef_ntmax = 1.0;
  const float rlim2a = static_cast<float>(ff.rlsolv + ff.rdom), rlim2s = static_cast<float>(ff.rlsat + ff.rdom);
  const int32_t nth = team();
  auto sizing = [&] {
    float rmax = 0.0f;
    ls.ctordre = false;
    if (ls.cfind_pp.allocated()) ls.cfind_pp.fill(0);
    tordre2_mpi(eopt, ff, st, gv, ls, sv, true, rlim2a, rlim2s, rmax, x);
  };
  sizing();
  for (;;) {
    const double f = ls.coef_ntmax;
    grow_segmented(ls.nbvdwe_pp, f, ls.mtmax_qe_pp, nth);
    grow_segmented(ls.nbvdw_pp, f, ls.mtmax_qq_pp, nth);
    grow_segmented(ls.nbalpha_pp, f, ls.mtmax_pol_pp, nth);
    ls.ctordre = false;
    if (ls.cfind_pp.allocated()) ls.cfind_pp.fill(0);
    float rmax = 0.0f;
    tordre2_mpi(eopt, ff, st, gv, ls, sv, false, rlim2a, rlim2s, rmax, x);
    if (!ls.ctordre) return;
    ls.coef_ntmax += 0.5;
    sizing();
  }
}

}  // namespace quendar
