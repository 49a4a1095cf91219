// Domain-decomposed atom-atom pair lists. Lists: 1 charge-field (nbvdwe, each pair once
// with its sides), 2 van der Waals and charge-charge (nbvdw, each pair once), 3
// dipole-dipole (nbalpha), 4 metal site - extra centre (nbvmet), 5 metal site - metal
// atom (nbvmeta). Distances in single precision (Å), compared squared and strictly
// below the radius.
#include "lists/decomposed_lists.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "lists/field_sides.hpp"

namespace quendar {

namespace {

// Words per pair of the five lists: one packed word (pair_word) or partner and offset.
constexpr int64_t list_words[5] = {1, 1, 1, 2, 2};

template <class T>
T* column(Array<T, 2>& a, int32_t i) {
  return a.data() + (static_cast<int64_t>(i) - a.lbound(2)) * a.extent(1);
}

struct Grid {
  float x0, y0, z0;
  const ListState& ls;
  // Cell of a translated point, clamped into the grid (positions outside go to the
  // nearest boundary cell); the grid is not wrapped.
  int32_t cell(const float* p, const float* tr, int32_t m[3]) const {
    const float o[3] = {x0, y0, z0};
    const int32_t top[3] = {ls.numtest_x, ls.numtest_y, ls.numtest_z};
    for (int a = 0; a < 3; ++a) {
      int32_t k = static_cast<int32_t>(((p[a] - o[a]) + tr[a]) * ls.dicel(a + 1));
      m[a] = std::clamp(k, 0, top[a]);
    }
    return m[0] * ls.numcel2 + m[1] * ls.numcel + m[2];
  }
};

// Per-thread maxima and sums (twice the counts) of the five lists.
struct Tally {
  int64_t mx[5] = {0, 0, 0, 0, 0};
  // These sums count words, not pairs: each count is multiplied by list_words, so lists 4 and 5
  // add two per pair and the first three one.
  int64_t sum[5] = {0, 0, 0, 0, 0};
};

}  // namespace

// Runs in one of two modes. With cstart set it only counts, leaving the counts per atom and the
// sums in words in ls. Without it, the counts of an earlier pass decide which thread takes which
// atom and where its segment of each list starts, and the pairs are written there. A segment that
// proves too short sets ls.ctordre; the lists are then incomplete and must be built again. rlim2
// returns the search radius, but is left alone when nato is zero.
void tordre1_mpi(const EnergyOptions& eopt, StructureState& st, const Topology& top,
                 const ForceFieldState& ff, const GroupState& grp, ListState& ls, bool cstart, float& rlim2, const Array<float>& x) {
  // These lists keep the dipole rows in nbalpha of their own.
  ls.pol_in_vdw = false;
  ls.field_in_vdw = false;
  // The sums start afresh in each call, while the ntmax maxima are only raised here and are
  // cleared by build_decomposed_atom_lists.
  ls.mtmax_qq = ls.mtmax_qe = ls.mtmax_pol = ls.mtmax_met = ls.mtmax_meta = 0;
  const int32_t nato = st.nato, natc = st.natc;
  if (nato == 0) return;
  malloc_mod.malloc_total = 0;
  const bool cparticle = natc > nato;
  const int32_t nth = team();
  const int32_t nbsym = ls.nbsym;
  const int32_t maxdom = st.maxdom;
  const float* px = x.base();
  // pnrep[n] is the 1-based place of an image's x shift in this table, with y and z after it; the
  // image offset stored with a pair is that value less one.
  const float* ts = &ls.dsymp_sp(1) - 1;  // ts[s] = element s of the image table
  const int32_t* natvdw = st.natvdw.base();
  const int8_t* pnrep = st.pnrep.base();
  const Grid grid{static_cast<float>(ls.tmp_dlx_min), static_cast<float>(ls.tmp_dly_min),
                  static_cast<float>(ls.tmp_dlz_min), ls};

  // Binning in list order: atom positions first in every cell, then extra centres.
  if (!ls.cfind_pp.allocated() || ls.cfind_pp.size() < natc) {
    ls.cfind_pp.allocate(Range(std::max(natc, 1)));
  }
  const int32_t ncell = ls.numcel3 + 1;
  std::vector<int32_t> nin(ncell, 0), npin(ncell, 0), nrepeat(static_cast<size_t>(std::max(st.ntot_part, natc)) + 1, 0);
  std::vector<int32_t> cell_of(static_cast<size_t>(natc) + 1);
  for (int32_t n = 1; n <= natc; ++n) {
    int32_t m[3];
    const int32_t p = natvdw[n];
    const int32_t c = grid.cell(px + 3 * p - 2, ts + pnrep[n], m);
    cell_of[n] = c;
    ++nin[c];
    if (pnrep[n] != nbsym) ls.cboxs_reorder = true;
    // mcel is filled by list position n in this build, not by particle number, since a particle
    // may stand in the list more than once.
    for (int a = 0; a < 3; ++a) st.mcel(3 * n - 2 + a) = m[a];
  }
  const int32_t ncmax = *std::max_element(nin.begin(), nin.end()) + 1;
  std::vector<int32_t> natcel(static_cast<size_t>(ncmax) * ncell, 0);
  auto place = [&](int32_t n) {
    const int32_t c = cell_of[n];
    natcel[static_cast<size_t>(c) * ncmax + npin[c]] = n;
    ++npin[c];
    // A particle met again is flagged at its later position, and the dealing of extra centres
    // passes over flagged positions. Flags are set here but not reset, so the caller zeroes
    // cfind_pp before a filling pass.
    if (++nrepeat[natvdw[n]] > 1) {
      ls.cfind_pp(n) = 1;
      ls.cboxs_reorder = true;
    }
  };
  for (int32_t n = 1; n <= nato; ++n) place(n);
  // Taken between the two loops, this copy makes nin[c] the end of the atoms in column c, while
  // npin[c] grows on to the end of its extra centres.
  nin = npin;
  for (int32_t n = nato + 1; n <= natc; ++n) place(n);

  // List radius and reach of the cell search.
  double rmax = (!eopt.clim1 && !eopt.cfmm) ? std::max(ff.rpol3, ff.rmax_coop_pp)
                                            : std::max({eopt.rpol1, ff.rpol3, ff.rmax_coop_pp});
  if (grp.call_molh_pol) rmax = std::max({rmax, ff.rpolh + ff.max_molh_dist, ff.rltc});
  if (st.cbox) rmax = std::max(rmax, eopt.rlimg2);
  // Despite its name rlim2 is a plain radius in Å, widened by rdom; its square is rlimla.
  rlim2 = static_cast<float>(rmax + ff.rdom);
  int32_t ntest[3], nv[3];
  const int32_t numcel[3] = {ls.numcel_x, ls.numcel_y, ls.numcel_z};
  for (int a = 0; a < 3; ++a) {
    // Rounds the reach up to whole cells: with dicel 0.25, dcell 4 and a radius of 10, 2.5
    // truncates to 2, and as 2 x 4 < 10 it becomes 3; a radius of 8 stays at 2. cbox adds one cell
    // more.
    ntest[a] = static_cast<int32_t>(ls.dicel(a + 1) * rlim2);
    if (static_cast<float>(ntest[a]) * ls.dcell(a + 1) < rlim2) ++ntest[a];
    if (st.cbox) ++ntest[a];
    nv[a] = std::min(ntest[a], numcel[a]);
  }
  if (static_cast<int64_t>(ntest[0]) * ntest[1] * ntest[2] == 0)
    fatal("(//,' Error tordre1 : not enough cell, must stop ',//)");
  std::vector<int32_t> nvc{0, 0, 0};
  for (int32_t dx = -nv[0]; dx <= nv[0]; ++dx)
    for (int32_t dy = -nv[1]; dy <= nv[1]; ++dy)
      for (int32_t dz = -nv[2]; dz <= nv[2]; ++dz)
        if (dx != 0 || dy != 0 || dz != 0) nvc.insert(nvc.end(), {dx, dy, dz});
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  const float rlimla = rlim2 * rlim2;
  malloc_mod.malloc_tordre = malloc_mod.malloc_total;

  // Per-thread records: one column per thread, every start 1 before a filling pass.
  if (!ls.tordre_thread.allocated() || ls.tordre_thread.ubound(2) < nth) {
    ls.tordre_thread.allocate(Range(5), Range(0, nth));
    ls.tordre_thread.fill(1);
  }
  if (!ls.tordre_thread_pp.allocated() || ls.tordre_thread_pp.ubound(2) < nth - 1)
    ls.tordre_thread_pp.allocate(Range(3), Range(0, nth - 1));
  if (!ls.atom_list_end.allocated() || ls.atom_list_end.ubound() < nth - 1) {
    ls.atom_list_end.allocate(Range(0, nth - 1));
    ls.pp_list_end.allocate(Range(0, nth - 1));
  }
  if (!ls.atom_pp_list.allocated() || ls.atom_pp_list.extent(1) < natc || ls.atom_pp_list.ubound(2) < nth - 1)
    ls.atom_pp_list.allocate(Range(std::max(natc, 1)), Range(0, nth - 1));

  // The build writes the same count into every row 1..maxdom, so reading row maxdom gives the
  // atom's count.
  auto count = [&](const Array<int64_t, 2>& a, int32_t i) { return a.allocated() ? a(maxdom, i) : 0; };
  auto count32 = [&](const Array<int32_t, 2>& a, int32_t i) -> int64_t { return a(maxdom, i); };
  // The pointers take 1-based positions. A list that is not allocated is null with capacity 0, and
  // put then reports an overrun instead of writing.
  int32_t* lists[5] = {ls.nbvdwe.allocated() ? ls.nbvdwe.base() : nullptr,
                       ls.nbvdw.allocated() ? ls.nbvdw.base() : nullptr,
                       ls.nbalpha.allocated() ? ls.nbalpha.base() : nullptr,
                       ls.nbvmet.allocated() ? ls.nbvmet.base() : nullptr,
                       ls.nbvmeta.allocated() ? ls.nbvmeta.base() : nullptr};
  const int64_t cap[5] = {ls.nbvdwe.allocated() ? ls.nbvdwe.ubound() : 0,
                          ls.nbvdw.allocated() ? ls.nbvdw.ubound() : 0,
                          ls.nbalpha.allocated() ? ls.nbalpha.ubound() : 0,
                          ls.nbvmet.allocated() ? ls.nbvmet.ubound() : 0,
                          ls.nbvmeta.allocated() ? ls.nbvmeta.ubound() : 0};

  if (!cstart) {
    // Dealing: atoms of equal workload go to the threads in turn, each workload value
    // keeping its own turn; the segment starts follow the previous counts.
    auto workload_atom = [&](int32_t i) {
      return count32(ls.nlimitv, i) + count32(ls.nlimite, i) + count(ls.nbmet, i) + count(ls.nbmeta, i);
    };
    auto workload_pp = [&](int32_t i) { return count32(ls.nlimitv, i) + count32(ls.nlimite, i); };
    int64_t wmax = ls.ntmax_tot_1;
    for (int32_t n = 1; n <= nato; ++n)
      if (pnrep[n] == nbsym) wmax = std::max(wmax, workload_atom(natvdw[n]));
    for (int32_t n = nato + 1; n <= natc; ++n)
      if (!ls.cfind_pp(n)) wmax = std::max(wmax, workload_pp(natvdw[n]));
    std::vector<int32_t> nlist_thread(static_cast<size_t>(wmax) + 1, 0);
    ls.atom_list_end.fill(0);
    for (int32_t n = 1; n <= nato; ++n) {
      if (pnrep[n] != nbsym) continue;
      const int32_t i = natvdw[n];
      const int64_t w = workload_atom(i);
      // The next thread in turn for this workload: with four threads, five atoms of workload 50 go
      // to 0, 1, 2, 3, 0, while the first atom of workload 51 begins its own turn at 0.
      const int32_t t = nlist_thread[w];
      ls.atom_pp_list(++ls.atom_list_end(t), t) = n;
      const int64_t add[5] = {list_words[0] * count32(ls.nlimite, i), list_words[1] * count32(ls.nlimitv, i),
                              list_words[2] * count32(ls.nlimita, i), list_words[3] * count(ls.nbmet, i),
                              list_words[4] * count(ls.nbmeta, i)};
      // Adding to every later column builds running sums: if thread 0 gets 10 words and thread 1
      // gets 20, the starts 1, 1, 1 become 1, 11, 31.
      for (int32_t u = t + 1; u <= nth; ++u)
        for (int k = 0; k < 5; ++k) ls.tordre_thread(k + 1, u) += add[k];
      nlist_thread[w] = t + 1 == nth ? 0 : t + 1;
    }
    // A thread's extra centres go behind its atoms in the same column of atom_pp_list, so their
    // end starts from the atoms' end.
    for (int32_t t = 0; t < nth; ++t) ls.pp_list_end(t) = ls.atom_list_end(t);
    for (int32_t n = nato + 1; n <= natc; ++n) {
      if (ls.cfind_pp(n)) continue;
      const int32_t i = natvdw[n];
      const int64_t w = workload_pp(i);
      const int32_t t = nlist_thread[w];
      ls.atom_pp_list(++ls.pp_list_end(t), t) = n;
      const int64_t add[3] = {2 * count32(ls.nlimite, i) + st.nextc_part, 2 * count32(ls.nlimitv, i),
                              2 * count32(ls.nlimita, i)};
      for (int32_t u = t + 1; u <= nth; ++u)
        for (int k = 0; k < 3; ++k) ls.tordre_thread(k + 1, u) += add[k];
      nlist_thread[w] = t + 1 == nth ? 0 : t + 1;
    }
    // Leaves two spare words between the starts: 1, 11, 31 become 1, 13, 35. put stores a pair
    // even when it turns out not to count, so a full row still needs room for one more.
    for (int32_t u = 0; u <= nth; ++u)
      for (int k = 1; k <= 5; ++k) ls.tordre_thread(k, u) += 2 * u;
    // The counts that decided the dealing are cleared; the build rewrites them.
    for (int32_t i = 1; i <= natc; ++i)
      for (int32_t r = 1; r <= maxdom; ++r) {
        ls.nlimitv(r, i) = ls.nlimite(r, i) = ls.nlimita(r, i) = 0;
        if (ls.nbmet.allocated()) ls.nbmet(r, i) = 0;
        if (ls.nbmeta.allocated()) ls.nbmeta(r, i) = 0;
      }
  }

  const int32_t* ntype = st.ntype.base();
  const int32_t* nmpol = st.nmpol.base();
  const int32_t* nepol = st.nepol.base();
  const int32_t* matom = st.matom.base();
  const bool cbox = st.cbox, cboxs = st.cboxs, c_meta = ls.c_nbvmeta;
  const int32_t gnato = nato;
  // A search visits at most ns1 cells of fewer than ncmax entries each, so the gathering loops
  // below stay within these buffers without checking.
  const int64_t nbuf = 3LL * ns1 * ncmax + 1;
  bool overrun = false;
  const char* failure = nullptr;
  // The atoms that exclude each atom from their field: the partner's side of a field pair.
  reverse_field_exclusions(top, gnato, ls.field_rexc);
  const ReverseExclusions& rexc = ls.field_rexc;

#pragma omp parallel num_threads(nth) default(shared)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
    // pmask: polarizable atoms that do not exclude the searching atom from their field.
    std::vector<int32_t> vmask(static_cast<size_t>(gnato) + 1, 1), emask(static_cast<size_t>(gnato) + 1),
        amask(static_cast<size_t>(gnato) + 1), pmask(static_cast<size_t>(gnato) + 1);
    // The masks are set up once per thread. build_atom zeroes the entries its atom excludes and
    // puts them back afterwards, so the masking costs time by the number of exclusions and not by
    // the number of atoms.
    for (int32_t j = 1; j <= gnato; ++j) {
      emask[j] = nepol[j];
      amask[j] = pmask[j] = nmpol[j];
    }
    std::vector<int32_t> nb(static_cast<size_t>(nbuf)), ns(static_cast<size_t>(nbuf));
    std::vector<uint8_t> ok(static_cast<size_t>(nbuf));
    std::vector<int32_t> nbp(static_cast<size_t>(nbuf)), nsp(static_cast<size_t>(nbuf));
    Tally tally;
    // Current positions and segment ends of the five lists.
    int64_t pos[5] = {1, 1, 1, 1, 1}, end[5] = {0, 0, 0, 0, 0};
    if (!cstart) {
      for (int k = 0; k < 5; ++k) {
        // Start and end come from the same scaled expression, so neighbouring segments meet
        // without overlap: with coef_ntmax 1.5, a start of 13 for the next thread becomes 19 there
        // and an end of 18 here.
        pos[k] = t == 0 ? 1 : static_cast<int64_t>(static_cast<double>(ls.tordre_thread(k + 1, t)) * ls.coef_ntmax);
        end[k] = t + 1 == nth ? cap[k]
                              : static_cast<int64_t>(static_cast<double>(ls.tordre_thread(k + 1, t + 1)) * ls.coef_ntmax) - 1;
        end[k] = std::min(end[k], cap[k]);
      }
    } else {
      for (int k = 0; k < 3; ++k) pos[k] = ls.tordre_thread(k + 1, t);
    }
    bool mine_overrun = false;

    // Writes a pair at the list's current end (start + words count): a pair that does
    // not count is overwritten by the next one.
    auto put = [&](int k, int64_t n, int32_t j, int32_t o) {
      if (cstart) return;
      const int64_t w = pos[k] + list_words[k] * n;
      // A pair without room is not stored; the flag ends this thread's loop after the current
      // atom.
      if (!lists[k] || w + list_words[k] - 1 > end[k]) {
        mine_overrun = true;
        return;
      }
      if (k == 0) {
        lists[k][w] = j;  // the field word, made by the caller
      } else if (list_words[k] == 1) {
        lists[k][w] = pair_word(j, o);
      } else {
        lists[k][w] = j;
        lists[k][w + 1] = o;
      }
    };

    auto build_atom = [&](int32_t n) {
      const int32_t i = natvdw[n];
      if (!cstart) {
        ls.nlimite_index(i) = pos[0];
        ls.nlimitv_index(i) = pos[1];
        ls.nlimita_index(i) = pos[2];
        ls.nbmet_index(i) = pos[3];
        ls.nbmeta_index(i) = pos[4];
      }
      const float rmet_i = static_cast<float>(ff.rmet(ntype[i]));
      const bool cmet_test = rmet_i > 0.0f && cparticle;
      const float rlimet = rmet_i + static_cast<float>(ff.rdom);
      const float rlimet2 = rlimet * rlimet;
      // Each list has its own exclusions. pmask is cleared from the reversed table, that is, for
      // the atoms that exclude i and not for those i excludes. Masking i itself also keeps out
      // pairs with its own images.
      for (int32_t k = 1; k <= top.nmexcv(i); ++k) vmask[top.naexcv(k, i)] = 0;
      for (int32_t k = 1; k <= top.nmexca(i); ++k) amask[top.naexca(k, i)] = 0;
      for (int32_t k = 1; k <= top.nmexce(i); ++k) emask[top.naexce_abs(k, i)] = 0;
      for (const int32_t* r = rexc.begin(i); r != rexc.end(i); ++r) pmask[*r] = 0;
      vmask[i] = amask[i] = emask[i] = pmask[i] = 0;
      const int32_t pol = nmpol[i];
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      int64_t nae = 0, nav = 0, naa = 0, nas = 0, npa = 0;
      // Each field pair once, by the half rule, with the sides that take its field.
      auto field_pair = [&](int32_t j, int32_t o) {
        // i takes the field of j when i is polarizable and emask[j] is set; j takes that of i when
        // nepol[i] and pmask[j] are set. One word carries both sides and counts when either holds.
        const bool owner = pol != 0 && emask[j] != 0, partner = nepol[i] != 0 && pmask[j] != 0;
        put(0, nae, field_word(j, o, owner, partner), 0);
        nae += owner || partner;
      };
      // An accepted pair into lists 1-3, each under its own exclusions.
      auto take = [&](int32_t j, int32_t o) {
        field_pair(j, o);
        put(1, nav, j, o);
        // Adding the mask keeps or discards the pair just written: with vmask[j] = 0, nav stands
        // still and the next put takes the same place.
        nav += vmask[j];
        if (pol) {
          put(2, naa, j, o);
          naa += amask[j];
        }
      };
      const int32_t ix = st.mcel(3 * n - 2), iy = st.mcel(3 * n - 1), iz = st.mcel(3 * n);
      const int32_t c = cell_of[n];
      const int32_t* home = natcel.data() + static_cast<size_t>(c) * ncmax;
      auto metal_partner = [&](int32_t j) {
        return j != i && ff.rmet(ntype[j]) > 0.0 && (cstart ? matom[j] > 1 : matom[j] != 1);
      };

      // Own cell, lists 1-3, without a distance test; a translated copy keeps its offset.
      for (int32_t l = 0; l < nin[c]; ++l) {
        const int32_t m = home[l];
        const int32_t s = pnrep[m];
        if (cboxs && s != nbsym) continue;
        const int32_t j = natvdw[m];
        const int32_t o = s - 1;
        // Of two atoms in the home image only the lower number lists the pair, so 5 lists 9 and 9
        // does not list 5; of the other images only those below nbsym are taken.
        const bool half = s == nbsym ? i < j : s < nbsym;
        if (half) take(j, o);
      }
      if (cmet_test) {
        // There is no half rule here: two metal sites in one cell are each listed under the other,
        // unless excluded.
        if (c_meta || cstart)
          for (int32_t l = 0; l < nin[c]; ++l) {
            const int32_t m = home[l];
            const int32_t j = natvdw[m];
            if (pnrep[m] != nbsym || !metal_partner(j)) continue;
            put(4, npa, j, central_image);
            npa += vmask[j];
          }
        if (!cstart)
          for (int32_t l = nin[c]; l < npin[c]; ++l) {
            const int32_t m = home[l];
            put(3, nas, natvdw[m], pnrep[m] - 1);
            ++nas;
          }
      }

      // Neighbour cells inside the grid: gather, test, accept.
      int32_t ncand = 0, ncand_pp = 0;
      for (int32_t d = 0; d < ns1; ++d) {
        const int32_t cx = ix + nvc[3 * d], cy = iy + nvc[3 * d + 1], cz = iz + nvc[3 * d + 2];
        // Cells beyond the edge are skipped and not folded round, as translated copies were binned
        // as entries of their own.
        if (cx < 0 || cx > ls.numtest_x || cy < 0 || cy > ls.numtest_y || cz < 0 || cz > ls.numtest_z) continue;
        const int32_t cc = cx * ls.numcel2 + cy * ls.numcel + cz;
        const int32_t* col = natcel.data() + static_cast<size_t>(cc) * ncmax;
        if (d > 0)
          for (int32_t l = 0; l < nin[cc]; ++l) {
            nb[ncand] = natvdw[col[l]];
            ns[ncand] = pnrep[col[l]];
            ++ncand;
          }
        // The sizing pass also gathers the extra centres of the own cell.
        if (cmet_test && (d > 0 || cstart))
          for (int32_t l = nin[cc]; l < npin[cc]; ++l) {
            nbp[ncand_pp] = natvdw[col[l]];
            nsp[ncand_pp] = pnrep[col[l]];
            ++ncand_pp;
          }
      }
      auto dist2 = [&](int32_t j, int32_t s, bool shift) {
        const float tx = shift ? ts[s] : 0.0f, ty = shift ? ts[s + 1] : 0.0f, tz = shift ? ts[s + 2] : 0.0f;
        const float dx = xi - (tx + px[3 * j - 2]), dy = yi - (ty + px[3 * j - 1]), dz = zi - (tz + px[3 * j]);
        return dx * dx + dy * dy + dz * dz;
      };
      for (int32_t k = 0; k < ncand; ++k) ok[k] = dist2(nb[k], ns[k], cbox) < rlimla;
      for (int32_t k = 0; k < ncand; ++k) {
        if (!ok[k]) continue;
        const int32_t j = nb[k], s = ns[k];
        if (!cbox && cboxs && s != nbsym) continue;
        // Without cbox the distance was taken between untranslated coordinates, so the pair gets
        // the central offset and i < j alone decides; with cbox the image's own offset and the
        // half rule of the home cell apply.
        const int32_t o = cbox ? s - 1 : central_image;
        const bool half = cbox ? (s < nbsym || (s == nbsym && i < j)) : i < j;
        if (half) take(j, o);
      }
      if (cmet_test) {
        for (int32_t k = 0; k < ncand_pp; ++k)
          if (dist2(nbp[k], nsp[k], true) < rlimet2) {
            put(3, nas, nbp[k], nsp[k] - 1);
            ++nas;
          }
        if (c_meta || cstart)
          for (int32_t k = 0; k < ncand; ++k) {
            // ok is overwritten with the test against the metal radius, so this must follow the
            // loop that fills lists 1-3. The sizing pass counts unmasked atoms within reach
            // whether metal or not, which is at least what the filling pass takes from these
            // cells.
            ok[k] = dist2(nb[k], ns[k], true) < rlimet2;
            if (!ok[k]) continue;
            const int32_t j = nb[k];
            if (cstart) {
              npa += vmask[j];
            } else if (metal_partner(j)) {
              put(4, npa, j, ns[k] - 1);
              npa += vmask[j];
            }
          }
      }

      // Undoes the masking for the thread's next atom, and only now because the metal lists still
      // read vmask. The other masks return to their nepol or nmpol values, not to 1, so that atoms
      // with a zero there stay out.
      vmask[i] = 1;
      amask[i] = nmpol[i];
      emask[i] = nepol[i];
      for (int32_t k = 1; k <= top.nmexcv(i); ++k) vmask[top.naexcv(k, i)] = 1;
      for (int32_t k = 1; k <= top.nmexca(i); ++k) amask[top.naexca(k, i)] = nmpol[top.naexca(k, i)];
      for (int32_t k = 1; k <= top.nmexce(i); ++k) emask[top.naexce_abs(k, i)] = nepol[top.naexce_abs(k, i)];
      pmask[i] = nmpol[i];
      for (const int32_t* r = rexc.begin(i); r != rexc.end(i); ++r) pmask[*r] = nmpol[*r];

      // naa is a sum of nmpol values times pol, which equals the number of pairs only while nmpol
      // is 0 or 1.
      naa *= pol;
      if (!cstart) {
        // Recorded here, raised after the parallel region.
        const char* big = nae > 2147483646 ? "nae too big"
                          : nav > 2147483646 ? "nav too big"
                          : naa > 2147483646 ? "naa too big" : nullptr;
        if (big) {
#pragma omp critical(tordre1_mpi_failure)
          if (!failure) failure = big;
          mine_overrun = true;
        }
      }
      for (int32_t r = 1; r <= maxdom; ++r) {
        ls.nlimite(r, i) = static_cast<int32_t>(nae);
        ls.nlimitv(r, i) = static_cast<int32_t>(nav);
        ls.nlimita(r, i) = static_cast<int32_t>(naa);
        // The metal counts are stored in every mode: the pair terms read them.
        if (ls.nbmet.allocated()) ls.nbmet(r, i) = nas;
        if (ls.nbmeta.allocated()) ls.nbmeta(r, i) = npa;
      }
      const int64_t cnt[5] = {nae, nav, naa, nas, npa};
      for (int k = 0; k < 5; ++k) {
        tally.mx[k] = std::max(tally.mx[k], cnt[k]);
        tally.sum[k] += list_words[k] * cnt[k];
        if (!cstart) pos[k] += list_words[k] * cnt[k];
      }
    };

    if (cstart) {
#pragma omp for schedule(guided, 1)
      // Any thread may count any atom, since no list is written; the filling pass has to keep to
      // the atoms dealt to each thread, whose words were summed into its segments.
      for (int32_t n = 1; n <= nato; ++n)
        if (pnrep[n] == nbsym) build_atom(n);
      for (int k = 0; k < 3; ++k) ls.tordre_thread_pp(k + 1, t) = pos[k];
    } else {
      for (int32_t m = 1; m <= ls.atom_list_end(t) && !mine_overrun; ++m) build_atom(ls.atom_pp_list(m, t));
      // Records the first free word behind the atoms' rows in this thread's segments of lists 1-3.
      for (int k = 0; k < 3; ++k) ls.tordre_thread_pp(k + 1, t) = pos[k];
    }
#pragma omp critical(tordre1_mpi_merge)
    {
      ls.ntmax_qe = std::max(ls.ntmax_qe, tally.mx[0]);
      ls.ntmax_qq = std::max(ls.ntmax_qq, tally.mx[1]);
      ls.ntmax_pol = std::max(ls.ntmax_pol, tally.mx[2]);
      ls.ntmax_met = std::max(ls.ntmax_met, tally.mx[3]);
      ls.ntmax_meta = std::max(ls.ntmax_meta, tally.mx[4]);
      // The first three sums also get 2 t words of slack from each thread, 12 in all for four
      // threads.
      ls.mtmax_qe += tally.sum[0] + 2 * t;
      ls.mtmax_qq += tally.sum[1] + 2 * t;
      ls.mtmax_pol += tally.sum[2] + 2 * t;
      ls.mtmax_met += tally.sum[3];
      ls.mtmax_meta += tally.sum[4];
      overrun = overrun || mine_overrun;
    }
  }
  // A count too big for its 32-bit field is raised here, by one thread, once the team has
  // finished.
  if (failure) quendar_assert(false, failure, __FILE__, __LINE__);
  if (overrun) ls.ctordre = true;
}

// Sizes the lists with a counting pass, then fills them, and repeats with wider segments until no
// thread overruns its own. Counting has to come first: the filling pass deals the atoms by its
// counts, and the lists are grown by its sums.
void build_decomposed_atom_lists(const EnergyOptions& eopt, StructureState& st, const Topology& top,
                                 const ForceFieldState& ff, const GroupState& grp, ListState& ls,
                                 float& rlim2,
                                 const Array<float>& x) {
  const int32_t nth = team();
  // A factor below 1 would make the segments shorter than the counted words.
  if (ls.coef_ntmax < 1.0) ls.coef_ntmax = 1.0;
  if (ls.cfind_pp.allocated()) ls.cfind_pp.fill(0);
  ls.ntmax_qq = ls.ntmax_qe = ls.ntmax_pol = ls.ntmax_met = ls.ntmax_meta = 0;
  ls.tordre_thread.allocate(Range(5), Range(0, nth));
  ls.tordre_thread.fill(1);
  tordre1_mpi(eopt, st, top, ff, grp, ls, true, rlim2, x);
  for (;;) {
    const double f = ls.coef_ntmax;
    grow_segmented(ls.nbvdwe, f, ls.mtmax_qe, nth);
    grow_segmented(ls.nbvdw, f, ls.mtmax_qq, nth);
    grow_segmented(ls.nbalpha, f, ls.mtmax_pol, nth);
    grow_segmented(ls.nbvmet, f, ls.mtmax_met, nth);
    grow_segmented(ls.nbvmeta, f, ls.mtmax_meta, nth);
    ls.ctordre = false;
    // The filling pass adds the word counts onto these starts, so each attempt has to begin from 1
    // again.
    ls.tordre_thread.fill(1);
    if (ls.cfind_pp.allocated()) ls.cfind_pp.fill(0);
    tordre1_mpi(eopt, st, top, ff, grp, ls, false, rlim2, x);
    if (!ls.ctordre) return;
    // A segment overran into the next thread's: more slack, and count again.
    ls.coef_ntmax += 0.5;
    ls.tordre_thread.fill(1);
    // The count is repeated because the filling pass cleared the counts per atom and, where a
    // thread stopped early, rewrote only part of them; the next dealing and the next growth need
    // them whole.
    tordre1_mpi(eopt, st, top, ff, grp, ls, true, rlim2, x);
  }
}

}  // namespace quendar
