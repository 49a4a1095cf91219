#include "lists/atom_lists.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include <omp.h>
#if defined(__AVX512F__) || defined(__AVX2__)
#include <immintrin.h>
#endif

#include "base/errors.hpp"
#include "base/front_lanes.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "lists/candidate_runs.hpp"
#include "lists/cells.hpp"
#include "lists/field_sides.hpp"
#include "lists/row_entries.hpp"
#include "lists/shells.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

namespace {

constexpr int32_t no_cell = 2147483647;

// Largest of a and b, taking b when a is not a number.
double nanmax(double a, double b) { return (std::isnan(a) || b > a) ? b : a; }

template <class T>
T* column(Array<T, 2>& a, int32_t i) {
  return a.data() + (static_cast<int64_t>(i) - a.lbound(2)) * a.extent(1);
}

// Binned point of processing position n: its particle plus the translation of its image.
void binned_point(const StructureState& st, const ListState& ls, const Array<float>& x, int32_t n,
                  float out[3]) {
  const int32_t i = st.natvdw(n);
  const int32_t o = st.pnrep(n);
  for (int32_t j = 0; j < 3; ++j) out[j] = x(3 * i - 2 + j) + ls.dsymp_sp(o + j);
}

// Packs the candidates k < n inside the squared radius rl2 (or, with vin, inside their
// van der Waals radius), keeping their order: partner, image code, squared separation
// and van der Waals test. With half > 0 only the pairs that atom half lists once
// (half rule: a partner after it in the box's own image nbsym, or an image before it).
// The outputs need 16 entries of room past the packed ones.
int32_t pack_hits(int32_t n, const float* r2, const int32_t* vin, const int32_t* nb, const int32_t* sim,
                  float rl2, int32_t half, int32_t nbsym, int32_t* hj, int32_t* hs, float* hd, int32_t* hv) {
  int32_t m = 0, k = 0;
#if defined(__AVX512F__)
  // Sixteen candidates at a time: compress in registers, then one plain store each.
  const __m512 lim = _mm512_set1_ps(rl2);
  const __m512i own = _mm512_set1_epi32(nbsym), vi = _mm512_set1_epi32(half);
  for (; k + 16 <= n; k += 16) {
    const __m512 d = _mm512_loadu_ps(r2 + k);
    __mmask16 in = _mm512_cmp_ps_mask(d, lim, _CMP_LT_OQ);
    __m512i v = _mm512_setzero_si512();
    if (vin) {
      v = _mm512_loadu_si512(vin + k);
      in = static_cast<__mmask16>(in | _mm512_test_epi32_mask(v, v));
    }
    const __m512i s = _mm512_loadu_si512(sim + k), j = _mm512_loadu_si512(nb + k);
    if (half > 0)
      in = static_cast<__mmask16>(in & (_mm512_cmplt_epi32_mask(s, own) |
                                        (_mm512_cmpeq_epi32_mask(s, own) & _mm512_cmpgt_epi32_mask(j, vi))));
    if (!in) continue;
    _mm512_storeu_si512(hj + m, _mm512_maskz_compress_epi32(in, j));
    _mm512_storeu_si512(hs + m, _mm512_maskz_compress_epi32(in, s));
    _mm512_storeu_ps(hd + m, _mm512_maskz_compress_ps(in, d));
    if (vin) _mm512_storeu_si512(hv + m, _mm512_maskz_compress_epi32(in, v));
    m += __builtin_popcount(static_cast<unsigned>(in));
  }
#elif defined(__AVX2__)
  // Eight candidates at a time: the kept ones moved to the front of each register by a
  // permutation, then one plain store each (within the room past the packed ones).
  const __m256 lim = _mm256_set1_ps(rl2);
  const __m256i own = _mm256_set1_epi32(nbsym), vi = _mm256_set1_epi32(half);
  for (; k + 8 <= n; k += 8) {
    const __m256 d = _mm256_loadu_ps(r2 + k);
    int32_t in = _mm256_movemask_ps(_mm256_cmp_ps(d, lim, _CMP_LT_OQ));
    __m256i v = _mm256_setzero_si256();
    if (vin) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vin + k));
      in |= ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()))) & 0xff;
    }
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sim + k)),
                  j = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nb + k));
    if (half > 0) {
      const __m256i once = _mm256_or_si256(
          _mm256_cmpgt_epi32(own, s), _mm256_and_si256(_mm256_cmpeq_epi32(s, own), _mm256_cmpgt_epi32(j, vi)));
      in &= _mm256_movemask_ps(_mm256_castsi256_ps(once));
    }
    if (!in) continue;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hj + m), to_front(j, in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hs + m), to_front(s, in));
    _mm256_storeu_ps(hd + m, to_front(d, in));
    if (vin) _mm256_storeu_si256(reinterpret_cast<__m256i*>(hv + m), to_front(v, in));
    m += __builtin_popcount(static_cast<unsigned>(in));
  }
#endif
  for (; k < n; ++k) {
    hj[m] = nb[k];
    hs[m] = sim[k];
    hd[m] = r2[k];
    if (vin) hv[m] = vin[k];
    const bool once = half <= 0 || sim[k] < nbsym || (sim[k] == nbsym && nb[k] > half);
    m += ((r2[k] < rl2) | (vin != nullptr && vin[k] != 0)) & once;
  }
  return m;
}

// Periodic search cells. A periodic box holds its molecules by their centres, so
// that atoms stick out of it; each binned point is folded into the box by whole
// edges for the search (its cell then lies in the grid, and the search needs no
// layer of cells beyond the list radius). The edges removed are kept per point: a
// candidate met through a stencil cell of image f is the image f + k_j - k_i of the
// unfolded atom.
struct Fold {
  bool on = false;
  std::vector<int32_t> cel;  // folded cell coordinates, 3 per processing position
  std::vector<int8_t> k;     // edges removed along each axis, 3 per position
};

// Folded cell coordinate along one axis and the edges removed (floor of the
// unclamped cell over the cells per axis); inside the box it is cell_coord's cell.
int32_t fold_coord(float c, float half, float dinv, int32_t ncel, int8_t& k) {
  const float t = (c + half) * dinv;
  const double lim = 64.0 * ncel;
  const double tf = std::isnan(t) ? 0.0 : std::clamp(std::floor(static_cast<double>(t)), -lim, lim - 1.0);
  const int64_t m = static_cast<int64_t>(tf);
  const int64_t q = m >= 0 ? m / ncel : -((-m + ncel - 1) / ncel);
  k = static_cast<int8_t>(q);
  return static_cast<int32_t>(m - q * ncel);
}

void bin_centres(StructureState& st, ListState& ls, const Array<float>& x, Fold& fold) {
  float shift[3];
  if (parallel.nlproc <= 1) {
    shift[0] = static_cast<float>(st.dlx / 2.0);
    shift[1] = static_cast<float>(st.dly / 2.0);
    shift[2] = static_cast<float>(st.dlz / 2.0);
  } else {
    shift[0] = static_cast<float>(-ls.tmp_dlx_min);
    shift[1] = static_cast<float>(-ls.tmp_dly_min);
    shift[2] = static_cast<float>(-ls.tmp_dlz_min);
  }
  const CellGrid g = atom_grid(ls, shift);
  const int64_t nmcel = 3 * static_cast<int64_t>(std::max(st.ntot_part, st.natc));
  if (!st.mcel.allocated() || st.mcel.size() < nmcel) st.mcel.allocate(Range(std::max<int64_t>(nmcel, 3)));
  malloc_mod.malloc_total = 0;

  fold.on = st.cbox && parallel.nlproc <= 1;
  const size_t nf = fold.on ? 3 * (static_cast<size_t>(std::max(st.natc, 0)) + 1) : 0;
  fold.cel.resize(nf);
  fold.k.resize(nf);
  // Search cell of position n: the folded cell of a periodic box, else the clamped cell
  // (kept in mcel either way, for the builders that follow).
  auto search_cell = [&](int32_t n, const float* pt, int32_t* m) {
    const int32_t c = g.cell(pt, m);
    if (!fold.on) return c;
    int32_t* fc = &fold.cel[3 * static_cast<size_t>(n)];
    for (int32_t a = 0; a < 3; ++a)
      fc[a] = fold_coord(pt[a], g.shift[a], g.dicel[a], g.numcel[a], fold.k[3 * static_cast<size_t>(n) + a]);
    return g.index(fc);
  };

  // The search cell of every point, in parallel; the cells are then filled in point order.
  std::vector<int32_t> cell_of(static_cast<size_t>(std::max(st.natc, 0)) + 1);
  const int32_t natc = st.natc;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t n = 1; n <= natc; ++n) {
    int32_t m[3];
    float pt[3];
    binned_point(st, ls, x, n, pt);
    cell_of[static_cast<size_t>(n)] = search_cell(n, pt, m);
    for (int32_t j = 0; j < 3; ++j) st.mcel(3 * n - 2 + j) = m[j];
  }
  ls.natoms_in_subcell.allocate(Range(0, ls.numcel3));
  for (int32_t n = 1; n <= st.natc; ++n) ++ls.natoms_in_subcell(cell_of[static_cast<size_t>(n)]);
  int32_t big = 0;
  for (int32_t c = 0; c <= ls.numcel3; ++c) big = std::max(big, ls.natoms_in_subcell(c));
  ls.ncmax = big + 1;

  ls.npart_in_subcell.allocate(Range(0, ls.numcel3));
  ls.natcel_ato.allocate(Range(ls.ncmax), Range(0, ls.numcel3));
  ls.natcel_ato.fill(-1);
  ls.natoms_in_subcell.fill(0);
  for (int32_t n = 1; n <= st.natc; ++n) {
    if (n == st.nato + 1)
      for (int32_t c = 0; c <= ls.numcel3; ++c) ls.natoms_in_subcell(c) = ls.npart_in_subcell(c);
    const int32_t c = cell_of[static_cast<size_t>(n)];
    ls.natcel_ato(++ls.npart_in_subcell(c), c) = n;
  }
  if (st.natc <= st.nato)
    for (int32_t c = 0; c <= ls.numcel3; ++c) ls.natoms_in_subcell(c) = ls.npart_in_subcell(c);

  ls.nlist_cel.allocate(Range(std::max(st.natc, 1)));
  int32_t k = 0;
  for (int32_t c = 0; c <= ls.numcel3; ++c)
    for (int32_t l = 1; l <= ls.natoms_in_subcell(c); ++l) ls.nlist_cel(++k) = ls.natcel_ato(l, c);
}

void release_bins(ListState& ls) {
  ls.natcel_ato.deallocate();
  ls.natoms_in_subcell.deallocate();
  ls.npart_in_subcell.deallocate();
  ls.nlist_cel.deallocate();
}

double list_radius(const EnergyOptions& eopt, const StructureState& st, const ForceFieldState& ff,
                   const GroupState& grp) {
  double rmax = ff.rmet_max;
  if (eopt.clim1 || eopt.cfmm) rmax = nanmax(nanmax(nanmax(rmax, eopt.rpol1), ff.rpol3), rmax);
  else rmax = nanmax(rmax, ff.rpol3);
  rmax = nanmax(rmax, ff.rmax_coop_pp);
  if (grp.call_molh_pol) rmax = nanmax(nanmax(rmax, ff.rpolh + ff.max_molh_dist), ff.rltc);
  if (st.cbox || eopt.celectric || eopt.cfmm_new) rmax = nanmax(rmax, eopt.rlimg2);
  return rmax + ff.rdom;
}

// Image code of a pair whose image is g (per axis, in box edges): valid when every
// axis is within one edge, except the pair's own image of a home-cell partner, which
// the home-cell walk lists.
inline int32_t image_of(int32_t gx, int32_t gy, int32_t gz, bool home_cell, bool& ok) {
  ok = static_cast<uint32_t>(gx + 1) <= 2u && static_cast<uint32_t>(gy + 1) <= 2u &&
       static_cast<uint32_t>(gz + 1) <= 2u && !(home_cell && gx == 0 && gy == 0 && gz == 0);
  return ok ? 27 * gx + 9 * gy + 3 * gz + 40 : 40;
}

// Cells along axis a that the search reaches from its home cell; a periodic box whose
// points are not folded (clamped binning) needs one more layer for the atoms outside.
// A reach beyond the grid finds no more cells: the count is capped at the grid's
// extent (plus the layers added below), which keeps it, and the products of the
// stencil, far inside 4 bytes for any radius.
int32_t reach(const StructureState& st, const ListState& ls, float rlim2, int32_t a, bool folded) {
  const int32_t cells = a == 1 ? ls.numcel_x : (a == 2 ? ls.numcel_y : ls.numcel_z);
  const double span = static_cast<double>(ls.dicel(a)) * rlim2;
  if (!(span < static_cast<double>(cells))) return cells + 1;
  int32_t n = static_cast<int32_t>(span);
  if (rlim2 > static_cast<float>(n) * ls.dcell(a)) ++n;
  if (st.cbox && !folded) ++n;
  return n;
}

// The van der Waals radii of the periodic per-pair test over the atom types present:
// the squared radius (single precision, as the test forms it) of each pair of types,
// at (max_types + 1) ti + tj, and the largest radius, so that the stencil covers it too.
struct PairRadii {
  float rmax = 0.0f;
  std::vector<float> r2;
};
PairRadii pair_radii(const StructureState& st, const ForceFieldState& ff) {
  std::vector<uint8_t> seen(static_cast<size_t>(max_types) + 1, 0);
  std::vector<int32_t> types;
  for (int32_t i = 1; i <= st.nato; ++i) {
    const int32_t t = st.ntype(i);
    if (t >= 1 && t <= max_types && !seen[static_cast<size_t>(t)]) seen[static_cast<size_t>(t)] = 1, types.push_back(t);
  }
  const double* ceps = &ff.ceps(200);
  PairRadii p;
  p.r2.assign(static_cast<size_t>(max_types + 1) * (max_types + 1), 0.0f);
  for (int32_t ti : types)
    for (int32_t tj : types) {
      const float R = static_cast<float>(ff.rdom - ceps[200 * ti + tj - 200]);
      p.rmax = std::max(p.rmax, R);
      p.r2[static_cast<size_t>(max_types + 1) * ti + tj] = R * R;
    }
  return p;
}

// A unit's list region ran out of room: the driver enlarges the lists and builds again.
void overflow(const char* code, int32_t unit, int64_t pos, int64_t bound) {
  warning("(//,' Error tordre1 ',a3,3(i10,1x) ', must stop ',//)", std::string(code), unit, pos, bound);
}

// Units and list regions of a filling pass, from the rows of the last pass (row maxdom
// of the count tables holds each atom's pair count). The processing positions are cut
// into contiguous ranges of equal work (two per listed pair plus one per atom for its
// search), dealt to the threads as they come free; unit u writes its rows in regions
// of its own (row k of mtab: van der Waals with the dipole and field rows, a field
// list of its own (empty while the field rows sit in nbvdw), metal, second metal
// list), laid out in unit order, so that the lists do not depend on which thread
// ran a unit. A rebuild after small moves fits its regions without a counting pass.
struct UnitPlan {
  static constexpr int32_t nlist = 4;
  int32_t nunits = 1;
  bool metal_rows = false;
  std::unique_ptr<int32_t[]> words;  // words of each list at every position 1..nato

  // Words of each list at processing position p: one or two per pair in the atom
  // lists (their form), two in the metal lists; the dipole rows and the field rows
  // sit in the van der Waals regions, a shared row once.
  void count(const StructureState& st, const ForceFieldState& ff, const ListState& ls, int32_t p) const {
    int32_t* w = &words[nlist * static_cast<size_t>(p)];
    const int32_t mi = ls.nlist_cel(p);
    if (st.pnrep(mi) != ls.nbsym) {
      std::fill(w, w + nlist, 0);
      return;
    }
    const int32_t i = st.natvdw(mi), last = st.maxdom;
    const bool metal = metal_rows && ff.rmet(st.ntype(i)) > 0.0;
    const int32_t pw = ls.wide_pairs ? WidePairs::words : PackedPairs::words;
    const int32_t ne = std::max(0, ls.nlimite(last, i));
    w[0] = pw * (std::max(0, ls.nlimitv(last, i)) + (ls.pol_shared(i) ? 0 : std::max(0, ls.nlimita(last, i))) +
                 (ls.field_in_vdw && !ls.field_shared(i) ? ne : 0));
    w[1] = ls.field_in_vdw ? 0 : pw * ne;
    // A metal row holds fewer pairs than there are particles (pair_partner_limit).
    w[2] = metal ? static_cast<int32_t>(2 * std::clamp<int64_t>(ls.nbmet(last, i), 0, pair_partner_limit)) : 0;
    w[3] = metal ? static_cast<int32_t>(2 * std::clamp<int64_t>(ls.nbmeta(last, i), 0, pair_partner_limit)) : 0;
  }

  // The counts and the unit tables, before the region that fills them.
  void allocate(int32_t nato, ListState& ls) {
    words = std::make_unique_for_overwrite<int32_t[]>(nlist * (static_cast<size_t>(nato) + 1));
    if (!ls.ntab.allocated() || ls.ntab.extent(2) != nunits) ls.ntab.allocate(Range(2), Range(0, nunits - 1));
    if (!ls.mtab.allocated() || ls.mtab.extent(2) != nunits + 1) ls.mtab.allocate(Range(nlist), Range(0, nunits));
  }
  // The ranges and regions, from the counts of every position (cap: the capacity of
  // each list). A van der Waals or field region holds the words its range listed last
  // time plus its part of the headroom of list_room: the boundary after a unit is
  // placed from the words before it, so that the regions together take the room of
  // one region of the whole list. A metal region gets its part of the whole capacity,
  // half in proportion to its words and half in equal shares: as generous as one
  // region of the whole list per thread.
  void cut(int32_t nato, int32_t factor, const int64_t cap[nlist], ListState& ls) const {
    auto work = [](const int32_t* w) { return 1 + 2 * (static_cast<int64_t>(w[0]) + w[1]); };
    int64_t total = 0, sum[nlist] = {0, 0, 0, 0};
    for (int32_t p = 1; p <= nato; ++p) {
      const int32_t* w = &words[nlist * static_cast<size_t>(p)];
      total += work(w);
      for (int32_t k = 0; k < nlist; ++k) sum[k] += w[k];
    }
    int64_t done = 0, before[nlist] = {0, 0, 0, 0};
    for (int32_t k = 1; k <= nlist; ++k) ls.mtab(k, 0) = 1;
    int32_t p = 1;
    for (int32_t u = 0; u < nunits; ++u) {
      const int64_t upto = total * (u + 1) / nunits;
      ls.ntab(1, u) = p;
      for (; p <= nato; ++p) {
        const int32_t* w = &words[nlist * static_cast<size_t>(p)];
        if (u < nunits - 1 && done + work(w) > upto) break;
        done += work(w);
        for (int32_t k = 0; k < nlist; ++k) before[k] += w[k];
      }
      ls.ntab(2, u) = p - 1;
      for (int32_t k = 1; k <= nlist; ++k) {
        const int64_t s = before[k - 1];
        int64_t room = 0;
        if (k <= 2) {
          room = list_headroom(s, factor);
        } else {
          const int64_t spare = std::max<int64_t>(0, cap[k - 1] - 1 - sum[k - 1]);
          const double share =
              0.5 * ((sum[k - 1] > 0 ? static_cast<double>(s) / static_cast<double>(sum[k - 1]) : 1.0) +
                     static_cast<double>(u + 1) / nunits);
          room = u == nunits - 1 ? spare
                                 : std::min(spare, static_cast<int64_t>(std::floor(share * static_cast<double>(spare))));
        }
        ls.mtab(k, u + 1) = std::max(ls.mtab(k, u), 1 + s + room);
      }
    }
  }
};

// The builder of tordre1 for the lists' form (PackedPairs or WidePairs): rows of
// Form::words words per pair.
template <class Form>
void build_atom_lists(const EnergyOptions& eopt, StructureState& st, const Topology& top, const ForceFieldState& ff,
                      const GroupState& grp, ListState& ls, bool cstart, int32_t ndebut, int32_t nfin, float& rlim2,
                      const Array<float>& x, const AtomCuts* cuts, bool cut_rows) {
  constexpr int32_t pw = Form::words;
  const int32_t nthreads = team();
  if (st.maxdom < 4) cuts = nullptr;
  const bool clj_exp = ff.n_lj_exp == 0;
  const int32_t nato = st.nato;

  Fold fold;
  bin_centres(st, ls, x, fold);
  // The dipole rows and the field rows go into nbvdw's array (see PairLists).
  ls.pol_in_vdw = true;
  ls.field_in_vdw = true;
  if (!ls.pol_shared.allocated() || ls.pol_shared.size() < nato) ls.pol_shared.allocate(Range(std::max(nato, 1)));
  if (!ls.field_shared.allocated() || ls.field_shared.size() < nato)
    ls.field_shared.allocate(Range(std::max(nato, 1)));

  int32_t* lv = ls.nbvdw.allocated() ? ls.nbvdw.base() : nullptr;
  int32_t* lm = ls.nbvmet.allocated() ? ls.nbvmet.base() : nullptr;
  int32_t* lma = ls.nbvmeta.allocated() ? ls.nbvmeta.base() : nullptr;
  const int64_t cap[4] = {ls.nbvdw.allocated() ? ls.nbvdw.size() : 0, 0,
                          ls.nbvmet.allocated() ? ls.nbvmet.size() : 0, ls.nbvmeta.allocated() ? ls.nbvmeta.size() : 0};
  // Units of the filling pass: more per thread than the other dealt passes take, so
  // that a thread held up on a slow core delays the pass by one small unit, not by a
  // share of it; but each of at least fill_unit_atoms atoms. A unit's region holds the
  // words its atoms listed last time plus a share of the headroom in proportion: the
  // rows of a few atoms can grow by more than that share between two builds, where the
  // sum over many atoms grows by little, as in the one region of a single thread. A
  // region that overflows costs a counting pass, a larger list factor and a rebuild.
  constexpr int32_t fill_units_per_thread = 16, fill_unit_atoms = 64;
  const int32_t nunits =
      std::min(item_units(nato, nthreads, fill_units_per_thread), std::max(1, nato / fill_unit_atoms));
  if (!cstart && (nfin < ndebut || nfin + ndebut == 0)) return;
  UnitPlan plan;
  if (!cstart) {
    plan.nunits = nunits;
    plan.metal_rows = st.natc > st.nato && ls.nbmet.allocated() && ls.nbmeta.allocated();
    plan.allocate(nato, ls);
  }

  rlim2 = static_cast<float>(list_radius(eopt, st, ff, grp));
  const float rlimla = rlim2 * rlim2;
  // Search radius: the list radius, or the largest per-pair van der Waals radius of a
  // periodic box with per-pair radii.
  const bool per_pair = st.cbox && clj_exp;
  const PairRadii radii = per_pair ? pair_radii(st, ff) : PairRadii{};
  // The largest squared radius an atom's pairs are tested at, by its type: a run of
  // candidates whose box lies beyond it holds none of them.
  std::vector<float> reach2(static_cast<size_t>(max_types) + 1, 0.0f);
  for (int32_t ti = 0; ti <= max_types; ++ti) {
    float r = 0.0f;
    if (per_pair)
      for (int32_t tj = 0; tj <= max_types; ++tj) r = std::max(r, radii.r2[static_cast<size_t>(max_types + 1) * ti + tj]);
    reach2[static_cast<size_t>(ti)] = r;
  }
  const float rsearch = per_pair ? std::max(rlim2, radii.rmax) : rlim2;
  const int32_t nvx = reach(st, ls, rsearch, 1, fold.on), nvy = reach(st, ls, rsearch, 2, fold.on),
                nvz = reach(st, ls, rsearch, 3, fold.on);
  if (static_cast<int64_t>(nvx) * nvy * nvz == 0) {
    fatal("(//,' Error tordre1 : not enough cell, must stop ',//)");
  }
  const int32_t rx = std::min(nvx, ls.numcel_x), ry = std::min(nvy, ls.numcel_y), rz = std::min(nvz, ls.numcel_z);
  // Stencil: the home cell, then every cell of the box of reach whose nearest point
  // to the home cell lies inside the search radius (cells wholly beyond it hold no
  // pair; the bound is widened by 1e-4 against the rounding of cell edges).
  std::vector<int32_t> nvc;
  nvc.reserve(3 * static_cast<size_t>(2 * rx + 1) * static_cast<size_t>(2 * ry + 1) * static_cast<size_t>(2 * rz + 1));
  nvc.insert(nvc.end(), {0, 0, 0});
  const double rs2 = static_cast<double>(rsearch) * rsearch * (1.0 + 1e-4);
  auto gap = [&](int32_t d, int32_t a) {
    const double g = std::max(std::abs(d) - 1, 0) * static_cast<double>(ls.dcell(a));
    return g * g;
  };
  for (int32_t dx = -rx; dx <= rx; ++dx)
    for (int32_t dy = -ry; dy <= ry; ++dy)
      for (int32_t dz = -rz; dz <= rz; ++dz)
        if (std::abs(dx) + std::abs(dy) + std::abs(dz) != 0 && gap(dx, 1) + gap(dy, 2) + gap(dz, 3) < rs2)
          nvc.insert(nvc.end(), {dx, dy, dz});
  const int32_t ns1 = static_cast<int32_t>(nvc.size() / 3);
  // Candidates of one home cell: at most ncmax - 1 points in each stencil cell.
  const int64_t nbuf = static_cast<int64_t>(ls.ncmax) * ns1 + 1;
  const bool fold_on = fold.on;
  const int32_t* fcel = fold.cel.data();
  const int8_t* kfold = fold.k.data();

  ls.mtmax_qq = ls.mtmax_qe = ls.mtmax_pol = ls.mtmax_met = ls.mtmax_meta = 0;
  ls.mtmax_qq_aa = ls.mtmax_qe_aa = ls.mtmax_pol_aa = 0;
  malloc_mod.malloc_tordre = malloc_mod.malloc_total;

  const bool cnb = !st.cbox;
  const int32_t nbsym = ls.nbsym;
  const int32_t gnato = nato;
  const int32_t gnatc = st.natc;
  const float* px = x.base();
  const float* ts = &ls.dsymp_sp(1) - 1;  // ts[s] = element s of the image table
  const int32_t* natvdw = st.natvdw.base();
  const int32_t* nlist = ls.nlist_cel.base();
  const int32_t* mcel = st.mcel.base();
  const int32_t ncmax = ls.ncmax;
  const int32_t* natcel = ls.natcel_ato.data();  // column c at natcel + c*ncmax, slot l at +l-1
  const int32_t* nin = ls.natoms_in_subcell.data();
  const int32_t* npin = ls.npart_in_subcell.data();
  const int32_t* ntype = st.ntype.base();
  const int32_t* nmpol = st.nmpol.base();
  const int32_t* nepol = st.nepol.base();
  const int32_t* matom = st.matom.base();
  const float rdom_f = static_cast<float>(ff.rdom);
  const bool c_meta = ls.c_nbvmeta;
  bool err_pol = false;
  // A charge's partner side of a field pair needs a polarizable partner: without any
  // polarizable atom no charge lists one, and its search passes over those tests.
  auto polarizable = [](int32_t m) { return static_cast<uint8_t>(m) != 0; };
  const bool any_polarizable = std::any_of(nmpol + 1, nmpol + 1 + std::max(nato, 0), polarizable);
  // Marks set on every atom but the searching one's exclusions (see the search's fill).
  const bool all_polarizable = std::all_of(nmpol + 1, nmpol + 1 + std::max(nato, 0), polarizable);
  const bool all_charged = std::all_of(nepol + 1, nepol + 1 + std::max(nato, 0), [](int32_t e) { return e == 1; });
  ls.ctordre = false;
  // The atoms of every cell in its slot order, cell after cell, with their coordinates
  // and types, so that the candidates of a stencil cell are read as one contiguous run
  // (cell c from first[c] on); whether a cell holds any atom folded into the box.
  const int32_t ncells = ls.numcel3;
  std::vector<size_t> first(static_cast<size_t>(ncells) + 2, 0);
  for (int32_t c = 0; c <= ncells; ++c)
    first[static_cast<size_t>(c) + 1] = first[static_cast<size_t>(c)] + static_cast<size_t>(nin[c]);
  const size_t nslot = first[static_cast<size_t>(ncells) + 1];
  // Every slot is written by the parallel fill below (its first touch).
  const auto sx = std::make_unique_for_overwrite<float[]>(nslot), sy = std::make_unique_for_overwrite<float[]>(nslot),
             sz = std::make_unique_for_overwrite<float[]>(nslot);
  const auto sj = std::make_unique_for_overwrite<int32_t[]>(nslot),
             styp = std::make_unique_for_overwrite<int32_t[]>(nslot);
  std::vector<uint8_t> sfold(static_cast<size_t>(ncells) + 1, 0);
  // Each cell's box (the bounds of its atoms' coordinates) and largest partner: the
  // box of a cell's candidates in one image is this box translated (a translation
  // rounds monotonically, so the translated bounds are the bounds of the translated
  // coordinates).
  std::vector<CellBox> cbox(static_cast<size_t>(ncells) + 1);
  // The atoms that exclude each atom from their field: the partner's side of a field pair.
  reverse_field_exclusions(top, gnato, ls.field_rexc);
  const ReverseExclusions& rexc = ls.field_rexc;
  UnitDealer dealer(nunits);
  // A counting pass keeps the rows it finds, cut into their shells, so that the filling
  // pass after it places them without searching again; each thread keeps at most its
  // share of the budget, and an atom left out is searched again by the filling pass.
  // The rows are kept only for the pass that follows.
  KeptRows& kept = ls.kept_rows;
  const bool cut_kept = cuts != nullptr && cut_rows;
  const bool from_kept = !cstart && kept.on && kept.cut == cut_kept &&
                         kept.thread.size() == static_cast<size_t>(nato) + 1;
  const size_t keep_words = kept.budget_words / static_cast<size_t>(std::max(nthreads, 1));
  if (cstart) {
    kept.on = false;
    kept.cut = cut_kept;
    kept.words.assign(static_cast<size_t>(nthreads), {});
    kept.thread.assign(static_cast<size_t>(nato) + 1, -1);
    kept.first.resize(static_cast<size_t>(nato) + 1);
    kept.length.assign(static_cast<size_t>(nato) + 1, 0);
    kept.left.assign(static_cast<size_t>(nthreads), {});
  }

#pragma omp parallel num_threads(nthreads)
  {
    const int32_t t = omp_get_thread_num();
    thread_num = t;
#pragma omp for schedule(static) nowait
    for (int32_t c = 0; c <= ncells; ++c) {
      const int32_t* col = natcel + static_cast<int64_t>(c) * ncmax;
      const size_t q0 = first[static_cast<size_t>(c)];
      uint8_t folded = 0;
      for (int32_t l = 0; l < nin[c]; ++l) {
        const int32_t j = natvdw[col[l]];
        sj[q0 + l] = j;
        styp[q0 + l] = ntype[j];
        sx[q0 + l] = px[3 * j - 2];
        sy[q0 + l] = px[3 * j - 1];
        sz[q0 + l] = px[3 * j];
        if (fold_on) {
          const int8_t* kj = kfold + 3 * static_cast<size_t>(col[l]);
          folded |= (kj[0] | kj[1] | kj[2]) != 0;
        }
      }
      sfold[static_cast<size_t>(c)] = folded;
      if (nin[c] > 0) cbox[static_cast<size_t>(c)] = cell_box(sx.get() + q0, sy.get() + q0, sz.get() + q0, sj.get() + q0, nin[c]);
    }
    // The units of the filling pass, placed once every position is counted.
    if (!cstart) {
#pragma omp for schedule(static)
      for (int32_t p = 1; p <= nato; ++p) plan.count(st, ff, ls, p);
#pragma omp single
      {
        plan.cut(nato, eopt.db_list_factor, cap, ls);
        plan.words.reset();  // not kept beside the rows
      }
    } else {
#pragma omp barrier
    }
    // Marks of the searching atom i: van der Waals partners (not excluded), dipole
    // partners, field charges that i does not exclude (the owner's side of a field
    // pair) and polarizable atoms that do not exclude i (the partner's side).
    // Three bytes of padding past the last atom's: the vector fill reads four at a time.
    const size_t nmark = static_cast<size_t>(gnato) + 4;
    std::vector<uint8_t> vmark(nmark, 1), amark(nmark), emark(nmark), pmark(nmark);
    for (int32_t j = 1; j <= gnato; ++j) {
      amark[j] = pmark[j] = static_cast<uint8_t>(nmpol[j]);
      emark[j] = nepol[j] == 1;
    }
    // Candidates: atom, image of the stencil cell less the edges removed from the
    // candidate's point (per axis; the searching atom's own are added per atom), and
    // whether it sits in the home cell; simk receives each candidate's image code.
    // (Eight entries of room past the last candidate, initialised: the vector pass over
    // the runs reads whole registers past a run's end.)
    const size_t ncand = static_cast<size_t>(nbuf) + 8;
    std::vector<int32_t> nb(ncand), simk(static_cast<size_t>(nbuf));
    // Per home cell, for the atoms of the box's own image (no edges removed): each
    // candidate's image code, whether it is valid, its type, and its coordinates with
    // the image translation added, so that their distance loop reads contiguous data.
    std::vector<int32_t> simc(ncand), typc(ncand);
    std::vector<float> cxs(ncand), cys(ncand), czs(ncand);
    // The home cell's candidates as runs, one per stencil cell, with their boxes; the
    // ranges of them near the searching atom.
    CandidateRuns runs;
    std::vector<int32_t> near(2 * (static_cast<size_t>(ns1) + 8));
    std::vector<int8_t> cgx(static_cast<size_t>(nbuf)), cgy(static_cast<size_t>(nbuf)), cgz(static_cast<size_t>(nbuf));
    std::vector<uint8_t> chome(static_cast<size_t>(nbuf));
    // Each candidate's squared separation and van der Waals test; the packed
    // candidates inside a radius; the rows of one atom with their separations (the
    // home cell's points come before the candidates).
    std::vector<float> sepc(static_cast<size_t>(nbuf)), hd(static_cast<size_t>(nbuf) + 16);
    std::vector<int32_t> vinc(static_cast<size_t>(nbuf)), hj(static_cast<size_t>(nbuf) + 16),
        hs(static_cast<size_t>(nbuf) + 16), hv(static_cast<size_t>(nbuf) + 16);
    // (Sixteen entries past the last pair: the vector fill stores whole registers.)
    const size_t nrow = static_cast<size_t>(nbuf) + static_cast<size_t>(ncmax) + 16;
    std::vector<int32_t> rowv(pw * nrow), rowe(pw * nrow), rowa(pw * nrow);
    std::vector<float> sepv(nrow), sepe(nrow), sepa(nrow);
    // Shell counts of the rows (rows 1..4) and the scratch of their partitions.
    int32_t kv[4] = {0, 0, 0, 0}, ke[4] = {0, 0, 0, 0}, ka[4] = {0, 0, 0, 0};
    std::vector<int32_t> split(nrow + 16);
    std::vector<int32_t> nbp, simp;
    // The metal rows of the searching atom (partner, image code), placed with its other rows.
    std::vector<int32_t> rowm, rowma;
    std::vector<int32_t>* mine = cstart ? &kept.words[static_cast<size_t>(t)] : nullptr;
    // The thread's whole share at once, so that the words are never moved; only the
    // pages written become resident.
    if (mine) mine->reserve(keep_words);
    std::vector<int8_t> pgx, pgy, pgz;
    int32_t ntot = 0;
    int32_t c0 = 0, h0 = 0;
    int32_t mx0 = no_cell, my0 = no_cell, mz0 = no_cell, mxp = no_cell, myp = no_cell, mzp = no_cell;
    // Next word and end (exclusive) of the unit's regions: van der Waals (with the
    // dipole and field rows), metal, second metal list.
    int64_t nvi = 0, nes = 0, nps = 0;
    int64_t bv = 0, bm = 0, bma = 0;
    int32_t unit = 0;
    int64_t mav = 0, mae = 0, maa = 0, mam = 0, mama = 0, sav = 0, sae = 0, saa = 0, sam = 0, sama = 0;
    bool perr = false;

    // Atom i's pairs in the pass's sums.
    auto tally = [&](int64_t nav, int64_t nae, int64_t naa, int64_t nmet, int64_t nmeta, bool shared, bool fshared) {
      if (naa > nav) perr = true;
      mav = std::max(mav, nav);
      mae = std::max(mae, nae);
      maa = std::max(maa, naa);
      mam = std::max(mam, nmet);
      mama = std::max(mama, nmeta);
      sav += pw * nav;
      if (!fshared) sae += pw * nae;
      if (!shared) saa += pw * naa;
      sam += 2 * nmet;
      sama += 2 * nmeta;
    };
    // Atom i's rows into the unit's regions at their next words (the start tables of
    // the atom set before the search): the van der Waals row, the dipole row (the van
    // der Waals row itself when shared, else its own words after it), the field row
    // (the dipole row itself when fshared, else its own words after them) and the
    // metal rows of nmet and nmeta pairs. A row that does not fit is reported and the
    // driver builds again with more room; false once any region ran out.
    auto place = [&](int32_t i, bool metal, bool shared, bool fshared, const int32_t* wv, int64_t nav,
                     const int32_t* wa, int64_t naa, const int32_t* we, int64_t nae, const int32_t* wm,
                     int64_t nmet, const int32_t* wma, int64_t nmeta) {
      auto copy_row = [](int32_t* l, int64_t pos, int64_t bound, int64_t words, const int32_t* row) {
        if (l && words > 0 && pos + words <= bound) std::copy(row, row + words, l + pos);
      };
      ls.nlimita_index(i) = shared ? nvi : nvi + pw * nav;
      copy_row(lv, nvi, bv, pw * nav, wv);
      if (!shared) copy_row(lv, nvi + pw * nav, bv, pw * naa, wa);
      nvi += pw * (shared ? nav : nav + naa);
      ls.nlimite_index(i) = fshared ? ls.nlimita_index(i) : nvi;
      if (!fshared) {
        copy_row(lv, nvi, bv, pw * nae, we);
        nvi += pw * nae;
      }
      if (metal) {
        copy_row(lm, nes, bm, 2 * nmet, wm);
        if (c_meta) copy_row(lma, nps, bma, 2 * nmeta, wma);
        nes += 2 * nmet;
        nps += 2 * nmeta;
      }
      auto check = [&](bool bad, const char* code, int64_t pos, int64_t bound) {
        if (!bad) return;
#pragma omp critical(tordre1_report)
        overflow(code, unit, pos, bound);
#pragma omp atomic write
        ls.ctordre = true;
      };
      check(nvi > bv, " 1 ", nvi, bv);
      if (metal) {
        check(nes > bm, " 4 ", nes, bm);
        // The second metal list has no room when it is not built this pass.
        if (c_meta) check(nps > bma, " 5 ", nps, bma);
      }
      bool flag;
#pragma omp atomic read
      flag = ls.ctordre;
      return !flag;
    };
    // Atom i's rows as the counting pass kept them, cut into their shells, with their
    // counts and shells already in the count tables.
    auto place_kept = [&](int32_t i) {
      ls.nlimitv_index(i) = nvi;
      if (gnato < gnatc) {
        ls.nbmet_index(i) = nes;
        ls.nbmeta_index(i) = nps;
      }
      const int32_t last = st.maxdom;
      const int64_t nav = ls.nlimitv(last, i), naa = ls.nlimita(last, i), nae = ls.nlimite(last, i);
      const bool shared = ls.pol_shared(i) != 0, fshared = ls.field_shared(i) != 0;
      const bool metal = static_cast<float>(ff.rmet(ntype[i])) > 0.0f;
      const int64_t nmet = metal ? ls.nbmet(last, i) : 0, nmeta = metal && c_meta ? ls.nbmeta(last, i) : 0;
      // Kept: the van der Waals row, the dipole row unless shared, the field row
      // unless fshared (then the dipole row), the metal rows.
      const int32_t* wv = kept.of(static_cast<size_t>(i));
      const int32_t* wa = wv + pw * nav;
      const int32_t* after = wa + (shared ? 0 : pw * naa);
      const int32_t* we = fshared ? (shared ? wv : wa) : after;
      const int32_t* wm = fshared ? after : we + pw * nae;
      const bool ok = place(i, metal, shared, fshared, wv, nav, wa, naa, we, nae, wm, nmet, wm + 2 * nmet, nmeta);
      kept.placed(static_cast<size_t>(i));
      // A pass without the second metal list leaves it empty.
      if (ok && metal && !c_meta) std::fill(column(ls.nbmeta, i), column(ls.nbmeta, i) + last, 0);
      tally(nav, nae, naa, nmet, nmeta, shared, fshared);
      return ok;
    };

    auto step = [&](int64_t p) -> bool {
      const int32_t mi = nlist[p];
      if (st.pnrep(mi) != nbsym) return true;
      const int32_t i = natvdw[mi];
      if (from_kept && kept.thread[static_cast<size_t>(i)] >= 0) return place_kept(i);
      const int32_t ti = ntype[i];
      const float xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      const bool pol = nmpol[i] == 1;
      // A field charge: its partners' side of the field pairs.
      const bool qfield = nepol[i] == 1;
      if (!cstart) {
        ls.nlimitv_index(i) = nvi;
        if (gnato < gnatc) {
          ls.nbmet_index(i) = nes;
          ls.nbmeta_index(i) = nps;
        }
      }
      int64_t nav = 0, nae = 0, naa = 0, nmet = 0, nmeta = 0;
      rowm.clear();
      rowma.clear();
      const int32_t* mc = fold_on ? fcel + 3 * static_cast<size_t>(mi) : mcel + 3 * mi - 2;
      int32_t mx = mc[0], my = mc[1], mz = mc[2];
      const int8_t* ki = fold_on ? kfold + 3 * static_cast<size_t>(mi) : nullptr;
      const int32_t kix = ki ? ki[0] : 0, kiy = ki ? ki[1] : 0, kiz = ki ? ki[2] : 0;
      const bool changed = mx0 == no_cell || mx != mx0 || my != my0 || mz != mz0;
      const float ri = static_cast<float>(ff.rmet(ti));
      const float Ri = rdom_f + ri;
      const float Ri2 = Ri * Ri;
      const bool metal = ri > 0.0f;

      for (int32_t k = 1; k <= top.nmexcv(i); ++k) vmark[top.naexcv(k, i)] = 0;
      for (int32_t k = 1; k <= top.nmexca(i); ++k) amark[top.naexca(k, i)] = 0;
      for (int32_t k = 1; k <= top.nmexce(i); ++k) emark[top.naexce_abs(k, i)] = 0;
      for (const int32_t* r = rexc.begin(i); r != rexc.end(i); ++r) pmark[*r] = 0;
      vmark[i] = amark[i] = emark[i] = pmark[i] = 0;

      // A metal pair (partner, image code), placed or kept with the atom's other rows.
      auto put = [](std::vector<int32_t>& row, int32_t j, int32_t o) { row.insert(row.end(), {j, o}); };
      auto metal_partner = [&](int32_t j) {
        return j != i && ff.rmet(ntype[j]) > 1.0 && matom[j] != 1 && vmark[j];
      };
      const bool fill_meta = cstart || c_meta;

      if (changed) {
        int32_t cx = mx, cy = my, cz = mz, f;
        celvec(ls.numcel_x, ls.numtest_x, cx, f);
        celvec(ls.numcel_y, ls.numtest_y, cy, f);
        celvec(ls.numcel_z, ls.numtest_z, cz, f);
        c0 = cx * ls.numcel2 + cy * ls.numcel + cz;
        h0 = nin[c0];
      }
      const int32_t* home = natcel + static_cast<int64_t>(c0) * ncmax;
      // Rows of this atom, built in the thread's scratch with each pair's squared
      // separation (the shells need it) and copied into the lists once complete.
      int32_t *wv = rowv.data(), *we = rowe.data(), *wa = rowa.data();
      float *dv = sepv.data(), *de = sepe.data(), *da = sepa.data();
      for (int32_t l = 0; l < h0; ++l) {
        // A folded point of another image shares the cell: it is a candidate below.
        if (fold_on) {
          const int8_t* kj = kfold + 3 * static_cast<size_t>(home[l]);
          if (kj[0] != kix || kj[1] != kiy || kj[2] != kiz) continue;
        }
        const int32_t j = natvdw[home[l]];
        const float dx = xi - px[3 * j - 2], dy = yi - px[3 * j - 1], dz = zi - px[3 * j];
        const float d2 = (dx * dx + dy * dy) + dz * dz;
        if (i < j) {
          const bool owner = pol && emark[j], partner = qfield && pmark[j];
          if (owner || partner) {
            Form::put(we, nae, j, field_word(j, central_image, owner, partner)), de[nae] = d2;
            ++nae;
          }
          if (vmark[j]) {
            Form::put(wv, nav, j, pair_word(j, central_image)), dv[nav] = d2;
            ++nav;
          }
          if (pol && amark[j]) {
            Form::put(wa, naa, j, pair_word(j, central_image)), da[naa] = d2;
            ++naa;
          }
        }
        if (metal && fill_meta && metal_partner(j)) {
          put(rowma, j, central_image);
          ++nmeta;
        }
      }

      // Image code of a candidate for this atom (valid: every axis within one box
      // edge; a home-cell point of the atom's own image is listed above, not here).
      auto image_code = [kix, kiy, kiz](int32_t gx0, int32_t gy0, int32_t gz0, bool home_cell, bool& ok) {
        return image_of(gx0 + kix, gy0 + kiy, gz0 + kiz, home_cell, ok);
      };
      // Stencil cell d of the home cell: its cell c and its image along each axis (0
      // below the box, 1 inside, 2 above); false for an image an isolated structure lacks.
      auto stencil_cell = [&](int32_t d, int32_t& c, int32_t& fx, int32_t& fy, int32_t& fz) {
        int32_t cx = mx + nvc[3 * d], cy = my + nvc[3 * d + 1], cz = mz + nvc[3 * d + 2];
        celvec(ls.numcel_x, ls.numtest_x, cx, fx);
        celvec(ls.numcel_y, ls.numtest_y, cy, fy);
        celvec(ls.numcel_z, ls.numtest_z, cz, fz);
        c = cx * ls.numcel2 + cy * ls.numcel + cz;
        return !cnb || 27 * fx + 9 * fy + 3 * fz + 1 == nbsym;
      };
      // The pseudo-particles of the whole stencil, home cell included, with their images.
      auto gather_parts = [&](std::vector<int32_t>& pb, std::vector<int8_t>& pgx_, std::vector<int8_t>& pgy_,
                              std::vector<int8_t>& pgz_) {
        for (int32_t d = 0; d < ns1; ++d) {
          int32_t c, fx, fy, fz;
          if (!stencil_cell(d, c, fx, fy, fz)) continue;
          const int32_t* col = natcel + static_cast<int64_t>(c) * ncmax;
          for (int32_t l = nin[c]; l < npin[c]; ++l) {
            const int8_t* kj = fold_on ? kfold + 3 * static_cast<size_t>(col[l]) : nullptr;
            pb.push_back(natvdw[col[l]]);
            pgx_.push_back(static_cast<int8_t>(fx - 1 - (kj ? kj[0] : 0)));
            pgy_.push_back(static_cast<int8_t>(fy - 1 - (kj ? kj[1] : 0)));
            pgz_.push_back(static_cast<int8_t>(fz - 1 - (kj ? kj[2] : 0)));
          }
        }
      };
      if (changed) {
        // The candidates of the home cell's stencil, translated by their images once for
        // all the cell's atoms of the box's own image. A candidate of no valid image
        // gets coordinates that fail every test.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        ntot = 0;
        runs.clear();
        for (int32_t d = fold_on ? 0 : 1; d < ns1; ++d) {
          int32_t c, fx, fy, fz;
          if (!stencil_cell(d, c, fx, fy, fz)) continue;
          const int32_t sim = 27 * fx + 9 * fy + 3 * fz + 1;
          const int32_t n = nin[c];
          const size_t q0 = first[static_cast<size_t>(c)];
          const int32_t* col = natcel + static_cast<int64_t>(c) * ncmax;
          const uint8_t home_cell = d == 0;
          int32_t* nbw = nb.data() + ntot;
          int32_t *sw = simc.data() + ntot, *tw = typc.data() + ntot;
          int8_t *gxw = cgx.data() + ntot, *gyw = cgy.data() + ntot, *gzw = cgz.data() + ntot;
          uint8_t* hw = chome.data() + ntot;
          float *xw = cxs.data() + ntot, *yw = cys.data() + ntot, *zw = czs.data() + ntot;
          const float *xq = sx.get() + q0, *yq = sy.get() + q0, *zq = sz.get() + q0;
          if (!sfold[static_cast<size_t>(c)]) {
            // No folded atom: one image for the whole cell (none valid for the home
            // cell's own image, whose pairs the home-cell walk lists).
            const float tx = d == 0 ? nan : ts[sim], ty = ts[sim + 1], tz = ts[sim + 2];
            std::copy(sj.get() + q0, sj.get() + q0 + n, nbw);
            std::copy(styp.get() + q0, styp.get() + q0 + n, tw);
            std::fill_n(sw, n, sim);
            std::fill_n(gxw, n, static_cast<int8_t>(fx - 1));
            std::fill_n(gyw, n, static_cast<int8_t>(fy - 1));
            std::fill_n(gzw, n, static_cast<int8_t>(fz - 1));
            std::fill_n(hw, n, home_cell);
            // The arrays do not overlap: one vector loop for the translated coordinates.
#pragma omp simd
            for (int32_t l = 0; l < n; ++l) {
              xw[l] = xq[l] + tx;
              yw[l] = yq[l] + ty;
              zw[l] = zq[l] + tz;
            }
          } else {
            for (int32_t l = 0; l < n; ++l) {
              const int8_t* kj = kfold + 3 * static_cast<size_t>(col[l]);
              const int32_t gx = fx - 1 - kj[0], gy = fy - 1 - kj[1], gz = fz - 1 - kj[2];
              bool ok;
              const int32_t s = image_of(gx, gy, gz, home_cell, ok);
              nbw[l] = sj[q0 + l];
              tw[l] = styp[q0 + l];
              sw[l] = s;
              gxw[l] = static_cast<int8_t>(gx);
              gyw[l] = static_cast<int8_t>(gy);
              gzw[l] = static_cast<int8_t>(gz);
              hw[l] = home_cell;
              xw[l] = ok ? xq[l] + ts[s] : nan;
              yw[l] = yq[l] + ts[s + 1];
              zw[l] = zq[l] + ts[s + 2];
            }
          }
          if (n > 0 && sfold[static_cast<size_t>(c)]) {
            runs.add(ntot, ntot + n, xw, yw, zw, nbw, sw);
          } else if (n > 0 && d != 0) {
            // (The home cell's own image holds no candidate: its pairs are listed above.)
            const CellBox& b = cbox[static_cast<size_t>(c)];
            const float tx = ts[sim], ty = ts[sim + 1], tz = ts[sim + 2];
            runs.add_box(ntot, ntot + n, CellBox{b.x0 + tx, b.x1 + tx, b.y0 + ty, b.y1 + ty, b.z0 + tz, b.z1 + tz, b.jmax}, sim);
          }
          ntot += n;
        }
        runs.pad();
      }
      // Periodic lists with per-pair radii: the van der Waals pair uses its own
      // radius, the field and dipole pairs the list radius. The squared separations of
      // all candidates come first, as one vector loop (not a number for a candidate of
      // no valid image, so that it fails every radius test); the candidates inside a
      // radius are then packed in their order, and the selection walks the packed ones.
      const float nan = std::numeric_limits<float>::quiet_NaN();
      float* r2k = sepc.data();
      int32_t* vk = vinc.data();
      // The squared per-pair radii of atom i's type against each type.
      const float* rvi = per_pair ? radii.r2.data() + static_cast<size_t>(max_types + 1) * ti : nullptr;
      const int32_t* nbk = nb.data();
      const int8_t *gxk = cgx.data(), *gyk = cgy.data(), *gzk = cgz.data();
      const uint8_t* hk = chome.data();
      const bool own_image = kix == 0 && kiy == 0 && kiz == 0;
      const int32_t* sk = own_image ? simc.data() : simk.data();
      const int32_t half = i;
      int32_t nhit = 0;
      if (own_image && !metal) {
        // The runs of candidates near the atom, tested and packed in one pass (the
        // metal rows below read every candidate's separation: not with those).
        const float lim = per_pair ? std::max(rlimla, reach2[static_cast<size_t>(ti)]) : rlimla;
        const int32_t nr = near_ranges(runs, xi, yi, zi, lim, half, nbsym, near.data());
        const CandidateArrays ca{cxs.data(), cys.data(), czs.data(), nbk, simc.data(), typc.data()};
        nhit = pack_ranges(near.data(), nr, ca, rvi, xi, yi, zi, rlimla, half, nbsym, hj.data(), hs.data(), hd.data(),
                           hv.data());
      } else if (own_image) {
        // The cached translated coordinates: the same single-precision sums as below.
        const float *cx = cxs.data(), *cy = cys.data(), *cz = czs.data();
        const int32_t* tk = typc.data();
#pragma omp simd
        for (int32_t k = 0; k < ntot; ++k) {
          const float dx = xi - cx[k], dy = yi - cy[k], dz = zi - cz[k];
          r2k[k] = dx * dx + dy * dy + dz * dz;
        }
        if (per_pair) {
#pragma omp simd
          for (int32_t k = 0; k < ntot; ++k) {
            vk[k] = r2k[k] < rvi[tk[k]];
          }
        }
      } else {
        int32_t* skw = simk.data();
#pragma omp simd
        for (int32_t k = 0; k < ntot; ++k) {
          const int32_t j = nbk[k];
          bool ok;
          const int32_t sim = image_code(gxk[k], gyk[k], gzk[k], hk[k], ok);
          skw[k] = sim;
          const float dx = xi - (px[3 * j - 2] + ts[sim]), dy = yi - (px[3 * j - 1] + ts[sim + 1]),
                      dz = zi - (px[3 * j] + ts[sim + 2]);
          const float r2 = dx * dx + dy * dy + dz * dz;
          r2k[k] = ok ? r2 : nan;
        }
        if (per_pair) {
#pragma omp simd
          for (int32_t k = 0; k < ntot; ++k) {
            vk[k] = r2k[k] < rvi[ntype[nbk[k]]];
          }
        }
      }
      // Pack the candidates inside a radius: partner, image code, separation and
      // whether it is inside the van der Waals radius. Every list holds each pair once:
      // only the partners of the half rule.
      if (!(own_image && !metal))
        nhit = per_pair ? pack_hits(ntot, r2k, vk, nbk, sk, rlimla, half, nbsym, hj.data(), hs.data(), hd.data(),
                                    hv.data())
                        : pack_hits(ntot, r2k, nullptr, nbk, sk, rlimla, half, nbsym, hj.data(), hs.data(), hd.data(),
                                    nullptr);
      {
        const int32_t *pj = hj.data(), *ps = hs.data(), *pv = hv.data();
        const float* pd = hd.data();
        const uint8_t *em = emark.data(), *vm = vmark.data(), *am = amark.data();
        int32_t ne = static_cast<int32_t>(nae), nv = static_cast<int32_t>(nav), na = static_cast<int32_t>(naa);
        // Every pair is written and its count advanced by its test: no branch per pair.
        // An atom without polarizability has no dipole row and only the partner's side
        // of its field pairs (none without a field charge).
        const uint8_t* pm = pmark.data();
        auto fill = [&]<bool Pol, bool Charged>() {
          int32_t h = 0;
#if defined(__AVX512F__)
          // Sixteen hits at a time (the packed form), with the tests of the loop below: each list's kept
          // pairs compressed to the front of a register and stored up to their count
          // (the lists have no room past their regions). The partners' marks are read
          // four bytes at a time, the three past the last atom's being padding.
          if constexpr (std::is_same_v<Form, PackedPairs>) {
            const __m512i vi = _mm512_set1_epi32(i), own = _mm512_set1_epi32(nbsym), one = _mm512_set1_epi32(1),
                          byte = _mm512_set1_epi32(0xff), central = _mm512_set1_epi32(central_image),
                          third = _mm512_set1_epi32(43691);
            const __m512 lim = _mm512_set1_ps(rlimla);
            auto marked = [&](const uint8_t* mk, __m512i j) {
              return _mm512_test_epi32_mask(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xffff, j, mk, 1), byte);
            };
            auto put = [](int32_t* w, float* d, int32_t& n, __mmask16 keep, __m512i wv_, __m512 dv_) {
              const __mmask16 front = static_cast<__mmask16>((1u << __builtin_popcount(keep)) - 1);
              _mm512_mask_storeu_epi32(w + n, front, _mm512_maskz_compress_epi32(keep, wv_));
              _mm512_mask_storeu_ps(d + n, front, _mm512_maskz_compress_ps(keep, dv_));
              n += __builtin_popcount(keep);
            };
            for (; h + 16 <= nhit; h += 16) {
              const __m512i j = _mm512_loadu_si512(pj + h), sim = _mm512_loadu_si512(ps + h);
              const __m512 d2 = _mm512_loadu_ps(pd + h);
              const __mmask16 in_list = _mm512_cmp_ps_mask(d2, lim, _CMP_LT_OQ);
              __mmask16 in_vdw = in_list;
              if (per_pair) {
                const __m512i v = _mm512_loadu_si512(pv + h);
                in_vdw = _mm512_test_epi32_mask(v, v);
              }
              const __m512i o = cnb ? central : _mm512_sub_epi32(sim, one);
              const __mmask16 after = _mm512_cmplt_epi32_mask(vi, j);
              __mmask16 go = after;
              if (!cnb) {
                const __mmask16 same = _mm512_cmpeq_epi32_mask(sim, own);
                go = static_cast<__mmask16>((same & after) | (~same & _mm512_cmplt_epi32_mask(sim, own)));
              }
              // pair_word: o/3 (o a small multiple of 3, so (o 43691) >> 17 is exact) in
              // the image bits above the partner. (The masked forms of the shifts and the
              // gather name their pass-through lanes, which the plain ones leave undefined.)
              const __mmask16 all = 0xffff;
              const __m512i word = _mm512_or_si512(
                  _mm512_maskz_slli_epi32(all, _mm512_maskz_srli_epi32(all, _mm512_mullo_epi32(o, third), 17),
                                          pair_image_shift),
                  j);
              if constexpr (Pol || Charged) {
                const __mmask16 owner = Pol ? marked(em, j) : 0, partner = Charged ? marked(pm, j) : 0;
                __m512i fw = _mm512_mask_or_epi32(word, owner, word, _mm512_set1_epi32(1 << pair_partner_bits));
                fw = _mm512_mask_or_epi32(fw, partner, fw, _mm512_set1_epi32(1 << (pair_partner_bits + 1)));
                put(we, de, ne, static_cast<__mmask16>(go & in_list & (owner | partner)), fw, d2);
              }
              put(wv, dv, nv, static_cast<__mmask16>(go & in_vdw & marked(vm, j)), word, d2);
              if constexpr (Pol) put(wa, da, na, static_cast<__mmask16>(go & in_list & marked(am, j)), word, d2);
            }
          }
#elif defined(__AVX2__)
          // Eight hits at a time, the same tests: each list's kept pairs moved to the
          // front of a register by a permutation and stored whole into the row's
          // scratch (which has room past its pairs), the count advanced by the kept.
          if constexpr (std::is_same_v<Form, PackedPairs>) {
            const __m256i vi = _mm256_set1_epi32(i), own = _mm256_set1_epi32(nbsym), one = _mm256_set1_epi32(1),
                          byte = _mm256_set1_epi32(0xff), central = _mm256_set1_epi32(central_image),
                          third = _mm256_set1_epi32(43691), zero = _mm256_setzero_si256();
            const __m256 lim = _mm256_set1_ps(rlimla);
            auto bits = [](__m256i m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)); };
            // Lanes whose partner carries a mark (all ones) or not (zero).
            auto marked = [&](const uint8_t* mk, __m256i j) {
              const __m256i g = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(mk), j, 1), byte);
              return _mm256_andnot_si256(_mm256_cmpeq_epi32(g, zero), _mm256_set1_epi32(-1));
            };
            // A mark that is set on every atom (uniform) but i and the atoms i excludes
            // from it: with few of those (a small molecule's), the partners are compared
            // with them, which costs less than gathering the marks.
            constexpr int32_t few_exclusions = 7;
            struct MarkTest {
              const uint8_t* mark;
              bool compare;
              int32_t n;
              __m256i excluded[few_exclusions + 1];
            };
            auto mark_test = [&](const uint8_t* mk, bool uniform, const int32_t* first, int32_t n) {
              MarkTest m{mk, uniform && n <= few_exclusions, n, {}};
              if (!m.compare) return m;
              m.excluded[0] = vi;
              for (int32_t k = 0; k < n; ++k) m.excluded[k + 1] = _mm256_set1_epi32(first[k]);
              return m;
            };
            auto test = [&](const MarkTest& m, __m256i j) {
              if (!m.compare) return marked(m.mark, j);
              __m256i hit = _mm256_cmpeq_epi32(j, m.excluded[0]);
              for (int32_t k = 1; k <= m.n; ++k) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(j, m.excluded[k]));
              return _mm256_andnot_si256(hit, _mm256_set1_epi32(-1));
            };
            const int32_t nv_exc = top.nmexcv(i);
            const MarkTest vt = mark_test(vm, true, nv_exc > 0 ? &top.naexcv(1, i) : nullptr, nv_exc);
            MarkTest at{}, et{}, pt{};
            if constexpr (Pol) {
              const int32_t na_exc = top.nmexca(i), ne_exc = top.nmexce(i);
              at = mark_test(am, all_polarizable, na_exc > 0 ? &top.naexca(1, i) : nullptr, na_exc);
              et = mark_test(em, all_charged, ne_exc > 0 ? &top.naexce_abs(1, i) : nullptr, ne_exc);
            }
            if constexpr (Charged)
              pt = mark_test(pm, all_polarizable, rexc.begin(i), static_cast<int32_t>(rexc.end(i) - rexc.begin(i)));
            auto put = [](int32_t* w, float* d, int32_t& n, int32_t keep, __m256i wv_, __m256 dv_) {
              _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + n), to_front(wv_, keep));
              _mm256_storeu_ps(d + n, to_front(dv_, keep));
              n += __builtin_popcount(static_cast<unsigned>(keep));
            };
            for (; h + 8 <= nhit; h += 8) {
              const __m256i j = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pj + h)),
                            sim = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ps + h));
              const __m256 d2 = _mm256_loadu_ps(pd + h);
              const int32_t in_list = _mm256_movemask_ps(_mm256_cmp_ps(d2, lim, _CMP_LT_OQ));
              int32_t in_vdw = in_list;
              if (per_pair) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pv + h));
                in_vdw = ~bits(_mm256_cmpeq_epi32(v, zero)) & 0xff;
              }
              const __m256i o = cnb ? central : _mm256_sub_epi32(sim, one);
              const __m256i after = _mm256_cmpgt_epi32(j, vi);
              __m256i go = after;
              if (!cnb) {
                const __m256i same = _mm256_cmpeq_epi32(sim, own);
                go = _mm256_or_si256(_mm256_and_si256(same, after),
                                     _mm256_andnot_si256(same, _mm256_cmpgt_epi32(own, sim)));
              }
              const int32_t gm = bits(go);
              // pair_word: o/3 (o a small multiple of 3, so (o 43691) >> 17 is exact) in
              // the image bits above the partner.
              const __m256i word = _mm256_or_si256(
                  _mm256_slli_epi32(_mm256_srli_epi32(_mm256_mullo_epi32(o, third), 17), pair_image_shift), j);
              if constexpr (Pol || Charged) {
                const __m256i owner = Pol ? test(et, j) : zero, partner = Charged ? test(pt, j) : zero;
                const __m256i fw = _mm256_or_si256(
                    word, _mm256_or_si256(_mm256_and_si256(owner, _mm256_set1_epi32(1 << pair_partner_bits)),
                                          _mm256_and_si256(partner, _mm256_set1_epi32(1 << (pair_partner_bits + 1)))));
                put(we, de, ne, gm & in_list & bits(_mm256_or_si256(owner, partner)), fw, d2);
              }
              put(wv, dv, nv, gm & in_vdw & bits(test(vt, j)), word, d2);
              if constexpr (Pol) put(wa, da, na, gm & in_list & bits(test(at, j)), word, d2);
            }
          }
#endif
          for (; h < nhit; ++h) {
            const int32_t j = pj[h], sim = ps[h];
            const float d2 = pd[h];
            const bool in_list = d2 < rlimla;
            const bool in_vdw = per_pair ? pv[h] != 0 : in_list;
            const int32_t o = cnb ? central_image : sim - 1;
            const bool go = (cnb || sim == nbsym) ? i < j : sim < nbsym;
            if constexpr (Pol || Charged) {
              const bool owner = Pol && em[j] != 0, partner = Charged && pm[j] != 0;
              Form::put(we, ne, j, field_word(j, o, owner, partner)), de[ne] = d2;
              ne += go & in_list & (owner | partner);
            }
            Form::put(wv, nv, j, pair_word(j, o)), dv[nv] = d2;
            nv += go & in_vdw & (vm[j] != 0);
            if constexpr (Pol) {
              Form::put(wa, na, j, pair_word(j, o)), da[na] = d2;
              na += go & in_list & (am[j] != 0);
            }
          }
        };
        if (pol && qfield) fill.template operator()<true, true>();
        else if (pol) fill.template operator()<true, false>();
        else if (qfield && any_polarizable) fill.template operator()<false, true>();
        else fill.template operator()<false, false>();
        nae = ne, nav = nv, naa = na;
      }

      if (metal) {
        if (gnatc > gnato && (mx != mxp || my != myp || mz != mzp)) {
          mxp = mx;
          myp = my;
          mzp = mz;
          nbp.clear();
          pgx.clear();
          pgy.clear();
          pgz.clear();
          gather_parts(nbp, pgx, pgy, pgz);
        }
        if (gnatc > gnato) {
          for (size_t k = 0; k < nbp.size(); ++k) {
            bool ok;
            const int32_t j = nbp[k], sim = image_code(pgx[k], pgy[k], pgz[k], false, ok);
            if (!ok) continue;
            const float dx = xi - (px[3 * j - 2] + ts[sim]), dy = yi - (px[3 * j - 1] + ts[sim + 1]),
                        dz = zi - (px[3 * j] + ts[sim + 2]);
            if (dx * dx + dy * dy + dz * dz < Ri2) {
              put(rowm, j, sim - 1);
              ++nmet;
            }
          }
        }
        if (fill_meta) {
          for (int32_t k = 0; k < ntot; ++k) {
            if (std::isnan(r2k[k])) continue;
            const int32_t j = nb[k], sim = sk[k];
            const float dx = xi - (px[3 * j - 2] + ts[sim]), dy = yi - (px[3 * j - 1] + ts[sim + 1]),
                        dz = zi - (px[3 * j] + ts[sim + 2]);
            if (dx * dx + dy * dy + dz * dz < Ri2 && metal_partner(j) && (!cnb || sim == nbsym)) {
              put(rowma, j, sim - 1);
              ++nmeta;
            }
          }
        }
      }

      vmark[i] = 1;
      amark[i] = static_cast<uint8_t>(nmpol[i]);
      emark[i] = nepol[i] == 1;
      for (int32_t k = 1; k <= top.nmexcv(i); ++k) vmark[top.naexcv(k, i)] = 1;
      for (int32_t k = 1; k <= top.nmexca(i); ++k) {
        const int32_t j = top.naexca(k, i);
        amark[j] = static_cast<uint8_t>(nmpol[j]);
      }
      for (int32_t k = 1; k <= top.nmexce(i); ++k) {
        const int32_t j = top.naexce_abs(k, i);
        emark[j] = nepol[j] == 1;
      }
      pmark[i] = static_cast<uint8_t>(nmpol[i]);
      for (const int32_t* r = rexc.begin(i); r != rexc.end(i); ++r) pmark[*r] = static_cast<uint8_t>(nmpol[*r]);
      naa *= nmpol[i];
      // The dipole row shares the van der Waals row when it holds the same pairs (in
      // the same order, as both come from one walk) and both rows are cut on
      // distance alone; a radius that is not a number keeps them apart.
      const AtomCuts* ac = cuts ? &cuts[nmpol[i] > 0 ? 1 : 0] : nullptr;
      auto bad_cut = [](const RowCuts& c) {
        for (int32_t k = 0; k < 3; ++k)
          if (c.cut[k] && std::isnan(c.r[k])) return true;
        return false;
      };
      const bool shared = naa > 0 && naa == nav && ac && ac->vdw.on && ac->pol.on && !bad_cut(ac->vdw) &&
                          !bad_cut(ac->pol) && std::equal(wa, wa + pw * naa, wv);
      ls.pol_shared(i) = shared;
      // The field row shares the dipole row (and so the van der Waals row where that
      // one is shared too) when it lists the same partners in the same images in the
      // same order and both are cut at the same radii on distance alone: both rows
      // come from one walk, so they hold the same pairs in the same order after any
      // cut. The shared row carries the field row's side bits, which every other
      // reader of the row passes over (it reads the partner and the image alone).
      const bool fshared = naa > 0 && nae == naa && ac && ac->pol.on && ac->field.on && !bad_cut(ac->pol) &&
                           same_cuts(ac->pol, ac->field) && same_entries<Form>(we, wa, static_cast<int32_t>(naa));
      ls.field_shared(i) = fshared;
      if (fshared) {
        std::copy(we, we + pw * naa, wa);
        if (shared) std::copy(we, we + pw * naa, wv);
      }

      // The shells of the rows, cut here on the separations of the search: a filling
      // pass places the rows, a counting pass keeps them for the filling pass.
      kv[3] = static_cast<int32_t>(nav), ke[3] = static_cast<int32_t>(nae), ka[3] = static_cast<int32_t>(naa);
      for (int32_t r = 0; r < 3; ++r) kv[r] = kv[3], ke[r] = ke[3], ka[r] = ka[3];
      if (ac && cut_rows) {
        if (shared) {
          cut_shared_row(wv, kv, ka, dv, ac->vdw, ac->pol, split.data(), pw);
        } else {
          if (ac->vdw.on) cut_row(wv, kv, dv, ac->vdw, split.data(), pw);
          if (ac->pol.on) cut_row(wa, ka, da, ac->pol, split.data(), pw);
        }
        if (ac->field.on && !fshared) cut_row(we, ke, de, ac->field, split.data(), pw);
      }
      if (fshared) std::copy(ka, ka + 4, ke);
      bool stop = false;
      if (!cstart) {
        stop = !place(i, metal, shared, fshared, wv, nav, wa, naa, fshared ? (shared ? wv : wa) : we, nae,
                      rowm.data(), nmet, rowma.data(), nmeta);
      } else {
        // The rows kept for the filling pass, while the thread's share of the room lasts.
        std::vector<int32_t>& b = *mine;
        const size_t need =
            static_cast<size_t>(pw * (nav + (shared ? 0 : naa) + (fshared ? 0 : nae))) + rowm.size() + rowma.size();
        if (b.size() + need <= keep_words) {
          kept.thread[static_cast<size_t>(i)] = t;
          kept.first[static_cast<size_t>(i)] = static_cast<int64_t>(b.size());
          kept.count(static_cast<size_t>(i), t, b.size(), need);
          b.insert(b.end(), wv, wv + pw * nav);
          if (!shared) b.insert(b.end(), wa, wa + pw * naa);
          if (!fshared) b.insert(b.end(), we, we + pw * nae);
          b.insert(b.end(), rowm.begin(), rowm.end());
          b.insert(b.end(), rowma.begin(), rowma.end());
        }
      }
      if (!stop) {
        int32_t* cv = column(ls.nlimitv, i);
        int32_t* ce = column(ls.nlimite, i);
        int32_t* ca = column(ls.nlimita, i);
        for (int32_t r = 0; r < st.maxdom; ++r) {
          cv[r] = r < 3 ? kv[r] : static_cast<int32_t>(nav);
          ce[r] = r < 3 ? ke[r] : static_cast<int32_t>(nae);
          ca[r] = r < 3 ? ka[r] : static_cast<int32_t>(naa);
        }
        if (metal) {
          int64_t* cm = column(ls.nbmet, i);
          int64_t* cma = column(ls.nbmeta, i);
          for (int32_t r = 0; r < st.maxdom; ++r) {
            cm[r] = nmet;
            cma[r] = nmeta;
          }
        }
      }
      tally(nav, nae, naa, nmet, nmeta, shared, fshared);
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
      for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
        // A unit starts with empty candidate caches and at the start of its regions.
        unit = u;
        mx0 = my0 = mz0 = mxp = myp = mzp = no_cell;
        nvi = ls.mtab(1, u), nes = ls.mtab(3, u), nps = ls.mtab(4, u);
        bv = std::min(ls.mtab(1, u + 1), cap[0]);
        bm = std::min(ls.mtab(3, u + 1), cap[2]), bma = std::min(ls.mtab(4, u + 1), cap[3]);
        bool ok = true;
        for (int64_t p = ls.ntab(1, u); ok && p <= ls.ntab(2, u); ++p) ok = step(p);
        if (!ok) break;
      }
    }
#pragma omp critical(tordre1_merge)
    {
      ls.ntmax_qq = std::max(ls.ntmax_qq, mav);
      ls.ntmax_qe = std::max(ls.ntmax_qe, mae);
      ls.ntmax_pol = std::max(ls.ntmax_pol, maa);
      ls.ntmax_met = std::max(ls.ntmax_met, mam);
      ls.ntmax_meta = std::max(ls.ntmax_meta, mama);
      ls.mtmax_qq += sav;
      ls.mtmax_qe += sae;
      ls.mtmax_pol += saa;
      ls.mtmax_met += sam;
      ls.mtmax_meta += sama;
      err_pol = err_pol || perr;
    }
  }

  if (cstart) {
    kept.on = true;
  } else if (kept.on || !kept.words.empty()) {
    kept.release();
    give_back_free_heap();
  }
  ls.ntv = ls.ntmax_qq;
  ls.nte = ls.ntmax_qe;
  ls.nta = ls.ntmax_pol;
  // The words this pass listed, summed over the atoms: the lists are sized from them.
  ls.mtmax_qq = ls.mtmax_qq_aa = ls.mtmax_qq + 2;
  ls.mtmax_qe = ls.mtmax_qe_aa = ls.mtmax_qe + 2;
  ls.mtmax_pol = ls.mtmax_pol_aa = ls.mtmax_pol + 2;
  if (err_pol) fatal("(//,' Error tordre1 : nlimita larger than nlimitv, must stop ',//)");
  release_bins(ls);
}

}  // namespace

void tordre1(const EnergyOptions& eopt, StructureState& st, const Topology& top,
             const ForceFieldState& ff, const GroupState& grp, ListState& ls, bool cstart,
             int32_t ndebut, int32_t nfin, float& rlim2, const Array<float>& x, const AtomCuts* cuts,
             bool cut_rows) {
  with_atom_rows(ls, [&](auto rows) {
    build_atom_lists<decltype(rows)>(eopt, st, top, ff, grp, ls, cstart, ndebut, nfin, rlim2, x, cuts, cut_rows);
  });
}

}  // namespace quendar
