// Real-space Ewald fields at the polarizable sites.
#include "ewald/dipole_field.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "nonbonded/pair_math.hpp"
#include "base/timers.hpp"
#include "base/vector_math.hpp"
#include "ewald/assembly.hpp"
#include "ewald/mufull.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/field_rows.hpp"
#include "polarization/polar_gradient.hpp"

namespace quendar {

namespace {

// Room for n values of a store whose units pack their rows from their regions' starts,
// leaving the rest of each region unwritten: a fresh block stays on small pages
// (before anything touches it), so that the unwritten room takes no memory.
template <class T>
void packed_room(Array<T>& a, int64_t n) {
  if (a.allocated() && a.size() >= n) return;
  grow_with_headroom(a, n);
  keep_small_pages(a.data(), static_cast<size_t>(a.size()) * sizeof(T));
}
void packed_room(PairValues& v, int64_t n, bool single) {
  v.single = single;
  if (single)
    packed_room(v.f32, n);
  else
    packed_room(v.f64, n);
}

// Room for n values in a, keeping its first used (a need that grows row by row: an
// eighth more than asked, so that it moves rarely).
template <class T>
void values_room(Array<T>& a, int64_t used, int64_t n) {
  if (a.allocated() && a.size() >= n) return;
  Array<T> wider;
  wider.allocate(Range(n + n / 8 + 64));
  if (used > 0) std::copy(a.data(), a.data() + used, wider.data());
  a = std::move(wider);
}
void values_room(PairValues& v, int64_t used, int64_t n, bool single) {
  // A change of precision keeps nothing (its first row asks for room with none used).
  v.single = single;
  if (single)
    values_room(v.f32, used, n);
  else
    values_room(v.f64, used, n);
}

// The field per unit charge and separation of a pair of the real-space Ewald field of
// the charges, at soft-core distance r (r2 = r², y = 1/r).
struct ScreenedCharges {
  double a = 0.0, a2 = 0.0, gper1 = 0.0, rs = 0.0, wsw = 0.0, rmind = 0.0, dlims = 0.0;
  // exp(-a² r²) and erfc(a r) of the row's pairs from the shared screening loop, when
  // the pair loops do not form them.
  const double *sx = nullptr, *sc = nullptr;
  // (erfc(a r) + 2 a r/√π exp(-a² r²))/r³ under the cut-off switch, the same at both
  // ends; the exponential and erfc(a r) = exp(-a² r²) erfcx(a r) from one exp, or read.
  template <bool Read>
  [[gnu::always_inline]] double screened(int32_t m, double r2, double y, double r) const {
    double sum;
    if constexpr (Read) {
      sum = gper1 * sx[m] + sc[m] * y;
    } else {
      const double ex = inline_exp(-a2 * r2);
      sum = gper1 * ex + ex * erfc_scaled(a * r) * y;
    }
    return sum * y * y * smooth5_clamped((r - rs) * wsw);
  }
  // The damped bare field that an end of a shell-1 pair loses (damped_bare).
  [[gnu::always_inline]] double bare(double r2, double y, double r, double a_end) const {
    return damped_bare(r2, y, r, a_end, rmind, dlims);
  }
};

// Both ends of the pairs gathered in rp: the owner's field added into f, the partners'
// in (rp.px, rp.py, rp.pz). Shell 1 in its own loop, with the damping (one exponential
// per pair where both ends' exponents are the same).
template <bool Read>
void screened_row(RowPairs& rp, const ScreenedCharges sq, double f[3]) {
  const int32_t w1 = whole_lanes(rp.n1), w3 = whole_lanes(rp.n);
  const double *s2 = rp.s2, *a_own = rp.a_own, *a_par = rp.a_par;
  if (rp.asym) {
    both_ends(rp, 0, w1, f, [=](int32_t m) {
      const double r2 = s2[m], y = frsqrt(r2), r = r2 * y;
      const double c = sq.screened<Read>(m, r2, y, r);
      return EndFactors{c - sq.bare(r2, y, r, a_own[m]), c - sq.bare(r2, y, r, a_par[m])};
    });
  } else {
    both_ends(rp, 0, w1, f, [=](int32_t m) {
      const double r2 = s2[m], y = frsqrt(r2), r = r2 * y;
      return sq.screened<Read>(m, r2, y, r) - sq.bare(r2, y, r, a_own[m]);
    });
  }
  both_ends(rp, w1, w3, f, [=](int32_t m) {
    const double r2 = s2[m], y = frsqrt(r2), r = r2 * y;
    return sq.screened<Read>(m, r2, y, r);
  });
}

// The screened tensor's b0, c0 and the cut-off switch (from rs over 1/wsw) of one pair
// at 1/r = y, r, from ex = exp(-a² r²) and ec = erfc(a r).
struct ScreenedTerms {
  double y2, t, sw, b0, c0;
};
inline ScreenedTerms screened_terms(double gper1, double gper2, double rs, double wsw, double y, double r,
                                    double ex, double ec) {
  const double y2 = y * y;
  const double t = (r - rs) * wsw;
  const double sw = smooth5_clamped(t);
  const double b0 = (ec * y + gper1 * ex) * y2;
  const double c0 = (3.0 * b0 + gper2 * ex) * y2;
  return {y2, t, sw, b0, c0};
}

// The screened tensor's coefficients of n pairs at squared distances s2 under the
// cut-off switch: a1 = -sw b0, a2 = sw c0, and 1/r into yr; with Keep, exp(-a² r²) and
// erfc(a r) of each pair into exv and ecv, from which screened_slopes forms derivatives.
template <bool Keep>
void screened_coefficients(int32_t n, const double* s2, const EwaldState& ew, double rs, double wsw, double* yr,
                           double* a1, double* a2, double* exv, double* ecv) {
  const double aper = ew.aper, aper2 = ew.aper2, gper1 = ew.gper1, gper2 = ew.gper2;
  auto put = [=](int32_t m, double y, double r, double ex, double ec) {
    const ScreenedTerms st = screened_terms(gper1, gper2, rs, wsw, y, r, ex, ec);
    a1[m] = -st.sw * st.b0;
    a2[m] = st.sw * st.c0;
    if constexpr (Keep) {
      exv[m] = ex;
      ecv[m] = ec;
    }
  };
  int32_t beyond = 0;
#pragma omp simd reduction(| : beyond)
  for (int32_t m = 0; m < n; ++m) {
    const double r2 = s2[m];
    const double y = frsqrt(r2);
    const double r = r2 * y;
    // a r <= 5 keeps -a² r² within the exponential's range; the lanes beyond are redone.
    const double ex = exp_in_range(-aper2 * r2);
    const double ec = ex * erfc_scaled(aper * r);
    beyond |= static_cast<int32_t>(aper * r > erfc_scaled_top);
    yr[m] = y;
    put(m, y, r, ex, ec);
  }
  // The rare pairs beyond the polynomial's range: the library erfc.
  if (beyond) {
    for (int32_t m = 0; m < n; ++m) {
      const double r2 = s2[m], y = yr[m], r = r2 * y;
      if (aper * r <= erfc_scaled_top) continue;
      put(m, y, r, std::exp(-aper2 * r2), std::erfc(aper * r));
    }
  }
}

// The derivatives over r of the coefficients of the pairs at the places near[0..nn),
// g1 = (da1/dr)/r and g2 = (da2/dr)/r, with dc0/dr = -r c1, c1 = (5 c0 + gper3
// exp(-a² r²))/r², from the values screened_coefficients kept (the same terms to the bit).
void screened_slopes(int32_t nn, const int32_t* near, const double* s2, const double* yr, const double* exv,
                     const double* ecv, const EwaldState& ew, double rs, double wsw, double* g1, double* g2) {
  for (int32_t k = 0; k < nn; ++k) {
    const int32_t m = near[k];
    const double y = yr[m], r = s2[m] * y, ex = exv[m];
    const ScreenedTerms st = screened_terms(ew.gper1, ew.gper2, rs, wsw, y, r, ex, ecv[m]);
    const double sp = dsmooth5_clamped(st.t) * wsw * y;
    const double c1 = (5.0 * st.c0 + ew.gper3 * ex) * st.y2;
    g1[m] = st.sw * st.c0 - sp * st.b0;
    g2[m] = sp * st.c0 - st.sw * c1;
  }
}

}  // namespace

bool screened_sites_alike(const PairTables& pt, const StructureState& st, const ListState& ls, int32_t nagroua) {
  const int32_t nato = st.nato;
  if (nato <= 0 || nagroua != nato || !field_rows(ls).allocated() || !ls.nlimite.allocated() ||
      !ls.nlimite_index.allocated() || !dipole_rows(ls).allocated() || !ls.nlimita.allocated() ||
      !ls.nlimita_index.allocated() || !pt.adamp.allocated())
    return false;
  const int32_t* natpol = st.natpol.allocated() ? st.natpol.base() : nullptr;
  const int32_t* ty = st.ntype.base();
  // The damping exponents of the types present, the same from either end (the dipole
  // rows damp both ends with the owner's).
  std::vector<uint8_t> present(static_cast<size_t>(max_types), 0);
  for (int32_t i = 1; i <= nato; ++i) {
    if (natpol && natpol[i] != i) return false;
    if (ty[i] < 0 || ty[i] >= max_types) return false;
    present[static_cast<size_t>(ty[i])] = 1;
  }
  // The pairs of the few types present, not of the whole table (which took most of
  // this check's serial time).
  std::vector<int32_t> types;
  for (int32_t t = 0; t < max_types; ++t)
    if (present[static_cast<size_t>(t)]) types.push_back(t);
  const double* ad = pt.adamp.base();
  for (const int32_t ti : types)
    for (const int32_t tj : types)
      if (!(ad[max_types * ti + tj] == ad[max_types * tj + ti])) return false;
  return true;
}

bool rows_list_same_pairs(const ListState& ls, int32_t i) {
  const pairs::Counts<int32_t> ne(ls.nlimite), na(ls.nlimita);
  const int32_t n = na(3, i);
  // The counts are compared first, so that no word past the charge-field row is read.
  return ne(1, i) == na(1, i) && ne(3, i) == n &&
         (n <= 0 || with_atom_rows(ls, [&](auto form) {
            const int32_t* e = field_rows(ls).base() + ls.nlimite_index(i);
            const int32_t* a = dipole_rows(ls).base() + ls.nlimita_index(i);
            return e == a || same_entries<decltype(form)>(e, a, n);
          }));
}

namespace {

// What a store of the screened pairs of the sites 1..nfin depends on beyond its key and
// the rows, piece by piece into f(values, count): the sites' coordinates, the image
// shifts and the soft-core terms.
template <class F>
void stamp_pieces(const StructureState& st, const ListState& ls, int32_t nfin, const double* x, F&& f) {
  f(x, 3 * static_cast<size_t>(nfin));
  f(ls.dsymp.v.data(), ls.dsymp.v.size());
  if (st.rvwalc1.allocated())
    f(st.rvwalc1.base() + 1, static_cast<size_t>(std::min<int64_t>(nfin, st.rvwalc1.size() - 1)));
}

// The stamp of a store formed now, into s.
void screened_stamp(const StructureState& st, const ListState& ls, int32_t nfin, const double* x,
                    std::vector<double>& s) {
  s.clear();
  stamp_pieces(st, ls, nfin, x, [&](const double* v, size_t n) { s.insert(s.end(), v, v + n); });
}

// Whether the stamp kept in stores is that of the sites 1..nfin at x and of the lists,
// compared bit for bit where the values lie: a coordinate that changed by any amount
// forms the store anew.
bool stamp_holds(const SweepStores& stores, const StructureState& st, const ListState& ls, int32_t nfin,
                 const double* x) {
  if (stores.ahead_generation != ls.list_generation) return false;
  const std::vector<double>& kept = stores.ahead_stamp;
  size_t at = 0;
  bool same = true;
  stamp_pieces(st, ls, nfin, x, [&](const double* v, size_t n) {
    same = same && at + n <= kept.size() && team_same_bits(v, kept.data() + at, static_cast<int64_t>(n));
    at += n;
  });
  return same && at == kept.size();
}

}  // namespace

void check_ahead(SweepStores& stores, const StructureState& st, const ListState& ls, int32_t nfin, const double* x) {
  if (std::none_of(std::begin(stores.store), std::end(stores.store), [](const SweepCoefficients& c) { return c.ahead; }))
    return;
  const bool holds = stamp_holds(stores, st, ls, nfin, x);
  for (SweepCoefficients& c : stores.store) {
    if (!c.ahead) continue;
    c.ahead = false;
    if (!holds) {
      c.formed = false;
      c.gradient = false;
    }
  }
}

const SweepCoefficients* gradient_store(const SweepStores& stores, const StructureState& st, const ListState& ls,
                                        int32_t nfin, const double* x) {
  const SweepCoefficients* c = stores.gradient_slot(screened_pairs_key(1, nfin));
  return c && stamp_holds(stores, st, ls, nfin, x) ? c : nullptr;
}

void enepere(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t nagroua,
             const double* x, double* eelec, SweepStores* stores, GatedPhases* beside) {
  // A store kept for the gradient was formed for an earlier evaluation.
  if (stores) stores->drop_gradients();
  if (nagroua <= 0) return;
  // Where the charge-field rows list the dipole rows' pairs, the charges' field comes
  // from the coefficients of the screened dipole pairs, formed here into the solve's
  // store: its first sweep then reads them rather than forming them again.
  // The pass checks each row as it reads it: where a charge-field row lists other pairs
  // than its dipole row, no store is formed and the field comes pair by pair below.
  if (stores && screened_sites_alike(pt, st, ls, nagroua)) {
    SweepCoefficients* c = stores->ahead_slot(screened_pairs_key(1, nagroua));
    const SweepKey& lk = stores->list_ahead;
    SweepCoefficients* list =
        c && lk.kind == 1 && lk.first == 1 && lk.last == nagroua ? stores->ahead_slot(lk, c) : nullptr;
    if (c && mudir(eopt, pt, st, chk, ls, ew, 1, nagroua, x, nullptr, eelec, c, st.qe.base(), beside, list)) {
      c->ahead = true;
      if (list && list->formed) list->ahead = true;
      screened_stamp(st, ls, nagroua, x, stores->ahead_stamp);
      stores->ahead_generation = ls.list_generation;
      return;
    }
  }
  const double rs = eopt.rlimg2 - pt.rclh, wsw = 1.0 / pt.rclh;
  const FieldDamping damp(eopt, pt, st, chk, ls);
  const double* ds = ls.dsymp.v.data();
  const int32_t* natpol = st.natpol.allocated() ? st.natpol.base() : nullptr;
  // Every atom owns a row, polarizable or not (each pair is listed once); the one
  // process holds every atom, so the rows of atoms 1..nato give the field at every site.
  const int32_t nato = st.nato;
  double* field = field_column(3 * static_cast<int64_t>(nato));
  // Past the cut-off switch (s² above rlimg2² by a margin far over the rounding of s)
  // a pair's field is zero: such pairs outside shell 1 are not gathered.
  const double cut = rs + 1.0 / wsw;
  const double keep = std::isfinite(cut) ? cut * cut * (1.0 + 1e-9) : std::numeric_limits<double>::infinity();
  // erfc(a r) from the polynomial of the screening up to a r = erfc_scaled_top; a row
  // with a pair that may lie beyond (s² within a margin of that bound) takes it from
  // the shared screening loop, which passes those pairs to the library's erfc.
  const double s2_poly = ew.aper > 0.0 ? (erfc_scaled_top / ew.aper) * (erfc_scaled_top / ew.aper) * (1.0 - 1e-9)
                                       : std::numeric_limits<double>::infinity();
  const ScreenedCharges sq{ew.aper, ew.aper2, ew.gper1, rs, wsw, damp.rmind, damp.dlims};
  auto row = [&](int32_t i, double* col) {
    const int32_t k3 = damp.count(3, i);
    if (k3 <= 0) return;
    RowPairs& rp = row_pairs();
    rp.gather(damp, i, k3, x, ds, keep);
    const int32_t w3 = whole_lanes(rp.n);
    const double* s2 = rp.s2;
    const bool far = rp.s2max >= s2_poly;
    double f[3] = {0.0, 0.0, 0.0};
    if (!far) {
      screened_row<false>(rp, sq, f);
    } else {
      thread_local std::vector<double> screen;
      if (screen.size() < 2 * static_cast<size_t>(w3)) screen.resize(2 * static_cast<size_t>(w3));
      double *sx = screen.data(), *sc = sx + w3;
      screening(w3, s2, ew.aper, ew.aper2, sx, sc);
      ScreenedCharges read = sq;
      read.sx = sx;
      read.sc = sc;
      screened_row<true>(rp, read, f);
    }
    rp.add(i, f, rp.n, col, 3);
  };
  auto gather = [&] {
#pragma omp for schedule(static) nowait
    for (int32_t k = 1; k <= nagroua; ++k) {
      const int64_t a = 3 * static_cast<int64_t>(natpol ? natpol[k] : k) - 3;
      for (int32_t q = 0; q < 3; ++q) eelec[3 * k - 3 + q] = field[a + q];
    }
  };
  row_pass(damp, 3, nato, 3, field, row, gather);
}

bool mudir(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut, int32_t nfin,
           const double* x, const double* pm1, double* field, SweepCoefficients* keep, const double* charges,
           GatedPhases* beside, SweepCoefficients* list, const FieldTail* tail) {
  if (nfin < ndebut) return true;
  quendar_assert(!tail || (beside && team() > 1), "a team's pass hands on its chunks", __FILE__, __LINE__);
  quendar_assert(!charges || (keep && !keep->formed), "the charges' field forms a store", __FILE__, __LINE__);
  quendar_assert(!list || (charges && list != keep && list->kind == 1 && list->first == ndebut && list->last == nfin),
                 "the list field's store is formed beside the charges' field", __FILE__, __LINE__);
  const double rs = eopt.rlimg2 - pt.rclh, wsw = 1.0 / pt.rclh;
  const double rmind = chk.rmind, dlims = eopt.dlims;
  const pairs::Counts<int32_t> nl(ls.nlimita);
  const int64_t* ni = ls.nlimita_index.base();
  // The charges' field reads the pairs from the charge-field rows, whose words carry
  // the sides that take a field; each row is checked to list its dipole row's pairs in
  // the same order, with the same shells (one that does not ends the pass without a
  // result: differ).
  const int32_t* wa = dipole_rows(ls).base();
  const int32_t* nb = charges ? field_rows(ls).base() : wa;
  const int64_t* ni_rows = charges ? ls.nlimite_index.base() : ni;
  std::atomic<bool> differ{false};
  const double* ds = ls.dsymp.v.data();
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* rv = soft.b;
  const int32_t* ty = st.ntype.base();
  const double* adamp = pt.adamp.base();
  const int32_t nt = team();
  const double reach2 = eopt.rlimg2 * eopt.rlimg2 * (1.0 + 1e-12);
  // The coefficient store: read when formed for these rows in this solve, else formed
  // by this sweep. Both go through the same product of the stored coefficients, so
  // that a stored sweep's field is the computed one to the last bit.
  const bool read = keep && keep->formed;
  // The damping's reach, for a sweep that forms coefficients.
  const DampingReach damp_reach = read ? DampingReach() : DampingReach(adamp, max_types, ty, nfin);
  // Whether any soft-core term of the sites is not zero, likewise (the owners and their
  // partners are sites up to nfin).
  const bool soft_any = !read && pairs::any_soft_core(rv, nfin);
  const bool form = keep && !read;
  // The stores this pass forms keep their coefficients in single precision unless the
  // options ask for double; a sweep without a store rounds its coefficients alike, so
  // that it multiplies the numbers a store would hold. A store read keeps its own.
  const bool single = !eopt.double_sweeps;
  // The store of the list field beside (sites 1..nfin, shell list_shell of their rows,
  // switched off between list_rlim and list_rlim + 1/list_dlim): formed as mind1 forms
  // it, from the separations this pass gathers, where every row's list pairs lie within
  // its gathered shell 1 (else list_differ, and the store is left not formed).
  const int32_t list_shell = list ? list->shell_atoms : 0;
  const double list_rlim = list ? list->rpol - list->rsw : 0.0, list_dlim = list ? 1.0 / list->rsw : 0.0;
  const DampingReach list_reach = list ? DampingReach(adamp, max_types, ty, st.ntot_part) : DampingReach();
  std::atomic<bool> list_differ{false};
  // Words per entry of the lists' form: the stores hold the entries as the lists do.
  const int64_t pw = RowForm(ls).words;
  if (list) {
    list->formed = false;
    grow_with_headroom(list->row, static_cast<int64_t>(nfin) + 1);
    running_row_starts(1, nfin, [&](int32_t i) { return std::max(nl(list_shell, i), 0); }, list->row.data());
    const int64_t words = std::max<int64_t>(list->row.data()[nfin], 1);
    list->coef.room(2 * words, single);
    grow_with_headroom(list->pair, pw * words);
    // Its sweeps cut their own runs, from its row starts.
    list->runs.clear();
    list->unit_bounds.clear();
  }
  const int64_t* list_row = list ? list->row.data() : nullptr;
  PairValues* list_coef = list ? &list->coef : nullptr;
  int32_t* list_pair = list ? list->pair.data() : nullptr;
  if (form) {
    const int64_t rows = static_cast<int64_t>(nfin) - ndebut + 2;
    grow_with_headroom(keep->row, rows);
    int64_t* row = keep->row.data();
    running_row_starts(ndebut, nfin, [&](int32_t i) { return std::max(nl(3, i), 0); }, row);
    const int64_t words = std::max<int64_t>(row[rows - 1], 1);
    packed_room(keep->coef, 2 * words, single);
    packed_room(keep->pair, pw * words);
    grow_with_headroom(keep->count, rows);
    if (charges) {
      // The derivatives of the pairs the damping reaches alone, in their units' values.
      grow_with_headroom(keep->grad_row, rows);
      grow_with_headroom(keep->grad_count, rows);
      grow_with_headroom(keep->grad_unit, rows);
    }
  }
  const int64_t* row = keep ? keep->row.data() : nullptr;
  // The rows formed into the store are packed from their unit's start (their row
  // starts set as they are formed).
  int64_t* packed = form ? keep->row.data() : nullptr;
  PairValues* coef = keep ? &keep->coef : nullptr;
  int32_t* kept_pair = keep ? keep->pair.data() : nullptr;
  int32_t* kept_count = keep ? keep->count.data() : nullptr;
  int64_t* grad_packed = form && charges ? keep->grad_row.data() : nullptr;
  int32_t* grad_count = form && charges ? keep->grad_count.data() : nullptr;
  int32_t* grad_unit = form && charges ? keep->grad_unit.data() : nullptr;
  // Runs of owners of about equal pair counts dealt as units, each adding into a column
  // of its own; the columns are added in unit order, so that the field does not depend
  // on which thread runs which unit. The columns hold four places per site (the fourth
  // stays zero), so that a partner's field is added as one vector; the sum is then
  // copied into field, three places per site.
  const int32_t nunit = unit_count(nfin - ndebut + 1, nt, units_per_thread);
  if (grad_packed && keep->grad.size() < static_cast<size_t>(nunit)) keep->grad.resize(static_cast<size_t>(nunit));
  const size_t len4 = 4 * static_cast<size_t>(nfin);
  double* field4 = padded_column(static_cast<int64_t>(len4));
  // The runs are cut by the rows' list counts: a store being formed has them as its
  // row starts; a store read (a team of another size) was packed, and its runs are cut
  // from the counts again, so that its units are a pass's without a store.
  auto make_runs = [&] {
    return form ? dealt_bounds_from_rows(ndebut, nfin, nunit, row)
                : dealt_cost_bounds(ndebut, nfin, nunit, [&](int32_t i) { return std::max(nl(3, i), 0); });
  };
  std::vector<int32_t> own_runs;
  const std::vector<int32_t>& runs = keep ? keep->unit_runs(nunit, read, make_runs) : (own_runs = make_runs());
  // Where each unit's room in a store being formed ends (the next unit's first row
  // starts there: the rows before it are packed down). A unit keeps fewer pairs than
  // its rows list, and the room past them, written by an earlier store whose units
  // lay elsewhere, is given back once the unit is formed.
  std::vector<int64_t> room_end;
  if (form)
    for (size_t u = 0; u + 1 < runs.size(); ++u) room_end.push_back(row[runs[u + 1] - ndebut]);
  // Where the last pass that formed this store left each unit's gap given back from:
  // known when it cut the same rooms of the same blocks under the same key, else
  // every gap is given back whole.
  const void* const coef_at = form ? coef->visit([](auto* c) { return static_cast<const void*>(c); }) : nullptr;
  const bool gaps_known = form && keep->gap_end == room_end && keep->gap_coef == coef_at &&
                          keep->gap_pair == kept_pair && keep->gap_keys == keep->key_changes;
  if (form) {
    if (!gaps_known) keep->gap_from.assign(room_end.size(), 0);
    keep->gap_end = room_end;
    keep->gap_coef = coef_at;
    keep->gap_pair = kept_pair;
    keep->gap_keys = keep->key_changes;
  }
  int64_t* gap_from = form ? keep->gap_from.data() : nullptr;
  // Each unit's row bounds: kept by the first sweep over the store's runs, so that the
  // sweeps after it need not follow them pair by pair.
  const bool known = keep && keep->bounds_for(nunit, read);
  UnitColumns& units = pass_columns();
  units.shape(nunit, static_cast<int64_t>(len4), nt);
  // The rows each unit writes, where the first sweep over the runs kept them: a thread
  // adding the units' sums waits only for the units that write its rows.
  if (known)
    for (int32_t u = 0; u < nunit; ++u)
      units.expect(u, 4 * static_cast<int64_t>(keep->unit_bounds[2 * static_cast<size_t>(u)]) - 4,
                   4 * static_cast<int64_t>(keep->unit_bounds[2 * static_cast<size_t>(u) + 1]));
  UnitDealer dealer(nunit);
  // A team's threads each clear the rows they add the units' sums into, once their
  // units are taken; one thread, or one unit, writes into the cleared column.
  const bool cleared = nunit <= 1 || nt <= 1;
  if (cleared) std::fill(field4, field4 + len4, 0.0);
  // The chunks of sites handed on to tail, dealt in increasing order.
  UnitDealer chunks(tail ? (nfin + field_chunk - 1) / field_chunk : 0);
  // The partners' positions and dipoles side by side for the product (the sites'
  // partners lie among the sites 1..nfin); the charges' field reads no dipoles.
  const SiteRecords sites(x, pm1, ds, charges ? 0 : nfin);
  // The rows' partners are atoms (1..nato): with nfin past the last atom, none lies
  // beyond the sites.
  const bool every_partner = nfin >= st.nato;
  // The rows and stores read in the lists' form F.
  with_atom_rows(ls, [&](auto form_of_rows) {
  using F = decltype(form_of_rows);
  // The dipoles are read only in the row lambdas below; named here in the outer body,
  // they are captured before the parallel region (clang does not see a capture that
  // only a lambda inside an OpenMP region of a generic lambda makes).
  const double* const dipoles = pm1;
#pragma omp parallel num_threads(nt)
  {
    sites.fill();
    DipoleRow& dr = dipole_row();
    std::vector<int32_t> words;
    // Room for a row's coefficients when not formed into a store, in the precision of
    // the stores (rounded), and in double for the charges' field, which multiplies
    // the coefficients as formed and puts them to the store after; the derivatives.
    std::vector<float> pair_coef32;
    std::vector<double> pair_coef, derivs, list_values;
    // The exponential and erfc of a row's shell-1 pairs, for their derivatives.
    std::vector<double> screen_ex, screen_ec;
    // The work beside the pass: its owners run it first, every thread takes its open
    // items between units, and all join it once the units are dealt out.
    if (beside && omp_get_thread_num() < beside->owners()) beside->join();
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      const auto unit_start = std::chrono::steady_clock::now();
      double* g = units.open(u, 0, static_cast<int64_t>(len4), field4);
      // The rows the unit writes: its owners' and their partners', so that only those
      // are searched for what it wrote.
      int32_t lo = runs[static_cast<size_t>(u)], hi = runs[static_cast<size_t>(u) + 1] - 1;
      // Where the unit's next row formed into the store starts.
      int64_t next = form ? row[runs[static_cast<size_t>(u)] - ndebut] : 0;
      // The unit's derivatives, packed in its own values from their start.
      int64_t grad_next = 0;
      PairValues* grad_values = grad_packed ? &keep->grad[static_cast<size_t>(u)] : nullptr;
      for (int32_t i = runs[static_cast<size_t>(u)]; i < runs[static_cast<size_t>(u) + 1]; ++i) {
        double f[3];
        if (read) {
          const int64_t r = row[i - ndebut];
          const int32_t nk = kept_count[i - ndebut];
          coef->visit([&](const auto* c) {
            dr.apply<F>(entry_at<F>(kept_pair, r), nk, c + 2 * r, x + 3 * i - 3, dipoles + 3 * i - 3, sites, g, f,
                        !known);
          });
        } else {
          // The row's pairs with a partner among the sites, in list order (those of
          // shell 1 first, nd of them).
          const int32_t k1 = nl(1, i), k3 = nl(3, i);
          const int32_t* e = nb + ni_rows[i];
          // Once a row differs, the rest are passed over.
          if (charges && (differ.load(std::memory_order_relaxed) || !rows_list_same_pairs(ls, i))) {
            differ.store(true, std::memory_order_relaxed);
            continue;
          }
          // The next row's words are asked for while this row is formed: each row starts
          // a stream of its own, which would otherwise wait on memory at every row start.
          // So is the place in the store being formed from this row's start on (the rows
          // are packed: the next one follows this one's kept pairs): its words now and its
          // coefficients once the row's pairs are gathered, so that the requests do not
          // all wait for free line buffers at the row's start.
          const bool ahead = i + 1 < runs[static_cast<size_t>(u) + 1];
          const int32_t n1 = ahead ? std::max(nl(3, i + 1), 0) : 0;
          const int64_t r1 = ahead && form ? next : 0;
          if (ahead) {
            prefetch_words(nb + ni_rows[i + 1], F::words * n1);
            if (charges) prefetch_words(wa + ni[i + 1], F::words * n1);
            if (form) prefetch_words<true>(entry_at<F>(kept_pair, r1), F::words * n1);
            if (list) {
              const int32_t l1 = std::max(nl(list_shell, i + 1), 0);
              prefetch_words<true>(entry_at<F>(list_pair, list_row[i]), F::words * l1);
              list_coef->visit([&](const auto* c) { prefetch_values_to_write(c + 2 * list_row[i], l1); });
            }
          }
          if (words.size() < static_cast<size_t>(F::words * std::max(k3, 0)))
            words.resize(static_cast<size_t>(F::words * k3));
          const int32_t m1 = std::clamp(k1, 0, std::max(k3, 0));
          // Where the sites take in every atom, each partner is among them: the row's
          // words are taken whole, without the search for partners past nfin.
          int32_t nd = m1, ng = std::max(k3, 0);
          if (every_partner) {
            std::copy(e, entry_at<F>(e, ng), words.data());
          } else {
            nd = words_up_to<F>(e, m1, nfin, words.data());
            ng = nd + words_up_to<F>(entry_at<F>(e, m1), ng - m1, nfin, entry_at<F>(words.data(), nd));
          }
          dr.gather<F>(words.data(), ng, x + 3 * i - 3, x, ds);
          if (ahead && form) coef->visit([&](const auto* c) { prefetch_values_to_write(c + 2 * r1, n1); });
          // Squared distances of the row's pairs (without soft-core terms, adding their
          // zeros would change no bit: the partners' terms are not read).
          double *s2 = dr.s2, *a1 = dr.a1, *a2 = dr.a2, *yr = dr.fy;
          dr.squared_distances(soft_any ? rv : nullptr, rv[i]);
          // Beyond the cut-off switch a pair outside shell 1 has both coefficients zero:
          // it is dropped before anything else is formed (shell 1 stays in front). The
          // reach lies a hair past the switch's end, so that the switch decides there.
          const int32_t n = nd + entries_below<F>(ng - nd, reach2, entry_at<F>(words.data(), nd), s2 + nd);
          // Screened tensor under the cut-off switch: a1 = -sw b0, a2 = sw c0 with
          // b0 = (erfc(a r)/r + gper1 exp(-a² r²))/r², c0 = (3 b0 + gper2 exp(-a² r²))/r²,
          // exp(-a² r²) and erfc(a r) from one exponential. The charges' field forms too
          // the derivatives over r of both for the gradient, g1 = (da1/dr)/r and
          // g2 = (da2/dr)/r, with dc0/dr = -r c1, c1 = (5 c0 + gper3 exp(-a² r²))/r².
          // The derivatives are read for the damped pairs alone, near pairs of shell 1
          // (the first nd): shell 1 keeps each pair's exponential and erfc, from which
          // those of its near pairs are formed (each pair's values are formed alike in
          // either loop).
          if (charges) {
            const size_t room = static_cast<size_t>(std::max(nd, 1));
            if (screen_ex.size() < room) screen_ex.resize(room);
            if (screen_ec.size() < room) screen_ec.resize(room);
            screened_coefficients<true>(nd, s2, ew, rs, wsw, yr, a1, a2, screen_ex.data(), screen_ec.data());
            screened_coefficients<false>(n - nd, s2 + nd, ew, rs, wsw, yr + nd, a1 + nd, a2 + nd, nullptr, nullptr);
          } else {
            screened_coefficients<false>(n, s2, ew, rs, wsw, yr, a1, a2, nullptr, nullptr);
          }
          // Shell 1 loses the fraction exp(-a r³) of the bare 1/r³ and (1 + u) exp(-u)
          // of 3/r⁵, under the damping switch of the polarization energy; the pairs where
          // the damping is cut to zero (reach) are left as they are.
          const double* adi = adamp + 200 * ty[i];
          const int32_t nn = dr.near_pairs(s2, nd, damp_reach(ty[i]));
          if (charges) {
            screened_slopes(nn, dr.near.data(), s2, yr, screen_ex.data(), screen_ec.data(), ew, rs, wsw, dr.g1, dr.g2);
            damp_near_pairs<true>(dr, nn, adi, ty, rmind, dlims);
          } else
            damp_near_pairs<false>(dr, nn, adi, ty, rmind, dlims);
          // The list field's pairs of the row, the first of its dipole row, are those
          // gathered first (its shell 1 whole: no partner left out) when they lie within
          // shell 1, where no pair was dropped: their words and coefficients go to its
          // store.
          if (list && !list_differ.load(std::memory_order_relaxed)) {
            const int32_t nlp = std::max(nl(list_shell, i), 0);
            if (nd != m1 || nlp > nd) {
              list_differ.store(true, std::memory_order_relaxed);
            } else if (nlp > 0) {
              const int64_t rl = list_row[i - 1];
              std::copy(wa + ni[i], wa + ni[i] + F::words * nlp, entry_at<F>(list_pair, rl));
              if (list_values.size() < 2 * static_cast<size_t>(nlp)) list_values.resize(2 * static_cast<size_t>(nlp));
              list_coefficients(dr, nlp, true, adamp + 200 * ty[i], ty, list_rlim, list_dlim, rmind, dlims,
                                damp_count(pt, chk, ls.nlimita, i, nlp, true), list_reach(ty[i]), list_values.data());
              list_coef->visit(
                  [&](auto* c) { put_values(list_values.data(), 2 * static_cast<int64_t>(nlp), c + 2 * rl); });
            }
          }
          // The damped pairs in front (nf of them), in the store and in a sweep without
          // one alike, so that both add the row's pairs in one order.
          const int32_t nf = damped_first<F>(dr, nd, nn, words.data(), rmind, dlims, charges != nullptr);
          // A pair beyond the cut-off switch (both coefficients zero) adds nothing and
          // is not kept: the others' words and coefficients go to the store (or to the
          // thread's room, the words moved down in the row), and the product is formed
          // from them, as a sweep that reads the store forms it.
          const int64_t r = form ? next : 0;
          int32_t* kw = form ? entry_at<F>(kept_pair, r) : words.data();
          int32_t nk;
          if (charges) {
            // The field of the charges multiplies the coefficients as formed, in double;
            // the store then keeps them in its precision. The derivatives are read by
            // the gradient only, after the whole solve: those of the kept damped pairs
            // (the first nf) are kept in the thread's room and streamed to the unit's
            // values, past the caches; the gradient derives the others' from their
            // coefficients.
            if (pair_coef.size() < 2 * static_cast<size_t>(n)) pair_coef.resize(2 * static_cast<size_t>(n));
            if (derivs.size() < 2 * static_cast<size_t>(n) + 16) derivs.resize(2 * static_cast<size_t>(n) + 16);
            nk = nonzero_pairs<F>(n, words.data(), a1, a2, kw, pair_coef.data());
            dr.charge_product<F>(kw, nk, pair_coef.data(), x + 3 * i - 3, charges[i], x, ds, charges, g, f);
            coef->visit([&](auto* c) { put_values(pair_coef.data(), 2 * static_cast<int64_t>(nk), c + 2 * r); });
            // The derivatives of the kept pairs among the first nf, as nonzero_pairs
            // keeps them (a pair with a coefficient other than zero, NaN included).
            int32_t nk1 = 0;
            for (int32_t m = 0; m < nf; ++m) {
              if (a1[m] == 0.0 && a2[m] == 0.0) continue;
              derivs[2 * static_cast<size_t>(nk1)] = dr.g1[m];
              derivs[2 * static_cast<size_t>(nk1) + 1] = dr.g2[m];
              ++nk1;
            }
            values_room(*grad_values, 2 * grad_next, 2 * (grad_next + nk1), single);
            grad_values->visit(
                [&](auto* c) { stream_values(derivs.data(), 2 * static_cast<int64_t>(nk1), c + 2 * grad_next); });
            grad_count[i - ndebut] = nk1;
            grad_packed[i - ndebut] = grad_next;
            grad_unit[i - ndebut] = u;
            grad_next += nk1;
          } else {
            // The coefficients into the store, or the thread's room, in the stores'
            // precision; the product reads them from there.
            auto row_product = [&](auto* kc) {
              nk = nonzero_pairs<F>(n, words.data(), a1, a2, kw, kc);
              dr.apply<F>(kw, nk, kc, x + 3 * i - 3, dipoles + 3 * i - 3, sites, g, f);
            };
            if (form) {
              coef->visit([&](auto* c) { row_product(c + 2 * r); });
            } else if (single) {
              if (pair_coef32.size() < 2 * static_cast<size_t>(n)) pair_coef32.resize(2 * static_cast<size_t>(n));
              row_product(pair_coef32.data());
            } else {
              if (pair_coef.size() < 2 * static_cast<size_t>(n)) pair_coef.resize(2 * static_cast<size_t>(n));
              row_product(pair_coef.data());
            }
          }
          if (form) {
            kept_count[i - ndebut] = nk;
            packed[i - ndebut] = r;
            next = r + nk;
          }
        }
        for (int32_t q = 0; q < 3; ++q) g[4 * i - 4 + q] += f[q];
        if (!known) {
          lo = std::min(lo, dr.lo);
          hi = std::max(hi, dr.hi);
        }
      }
      if (keep) keep->settle_bounds(u, known, lo, hi);
      units.close(u, 4 * static_cast<int64_t>(lo) - 4, 4 * static_cast<int64_t>(hi));
      if (form) {
        // The unit's room past its kept pairs, up to where the next unit's starts, is
        // given back: the whole gap, or, where the last pass's gaps are known, only
        // the part that pass wrote, from here to its end and the page holding it (the
        // pages beyond were given back then and are untouched since).
        const int64_t end = room_end[static_cast<size_t>(u)];
        int64_t& from = gap_from[u];
        if (!gaps_known || from > next) {
          auto give_back = [&](auto* base, int64_t width) {
            const int64_t lo = width * next, top = width * end;
            const int64_t hi = gaps_known ? std::min(top, width * from + static_cast<int64_t>(page_bytes())) : top;
            if (hi > lo) release_pages(reinterpret_cast<char*>(base) + lo, static_cast<size_t>(hi - lo));
          };
          coef->visit([&](auto* c) { give_back(c, 2 * static_cast<int64_t>(sizeof(*c))); });
          give_back(kept_pair, F::words * static_cast<int64_t>(sizeof(int32_t)));
        }
        from = next;
      }
      // Between units, the open items of the work beside, which learns how long the
      // units take.
      if (beside) {
        beside->add_beside(std::chrono::steady_clock::now() - unit_start);
        beside->help();
      }
    }
    if (charges) stream_fence();
    if (beside) beside->join();
    if (tail) {
      for (int32_t k = chunks.take(); k >= 0; k = chunks.take()) {
        const int32_t s0 = k * field_chunk + 1, s1 = std::min(nfin, (k + 1) * field_chunk);
        const int64_t c0 = 4 * static_cast<int64_t>(s0) - 4, c1 = 4 * static_cast<int64_t>(s1);
        if (!cleared) std::fill(field4 + c0, field4 + c1, 0.0);
        units.add_closed(field4, c0, c1);
        from_padded_rows(field4, c0, c1, field);
        (*tail)(k, s0, s1);
      }
    } else {
      add_unpadded_closed(units, field4, nfin, field, !cleared);
    }
  }
  });
  if (differ.load()) return false;
  if (form) {
    keep->formed = true;
    keep->gradient = charges != nullptr;
  }
  if (list) list->formed = !list_differ.load();
  return true;
}

namespace {

// Atom a's excluded pairs, in pair order, at entries start[a]..start[a + 1] - 1 of
// side: 2 p for the first end of pair p, 2 p + 1 for its second (atoms 1..nmax).
void exclusion_sides(const int32_t* adj, int32_t npair, int32_t nmax, int64_t* start, int32_t* side) {
  std::fill(start, start + nmax + 2, int64_t{0});
  for (int32_t p = 1; p <= npair; ++p) {
    ++start[adj[2 * p - 1] + 1];
    ++start[adj[2 * p] + 1];
  }
  for (int32_t a = 1; a <= nmax; ++a) start[a + 1] += start[a];
  std::vector<int64_t> next(start, start + nmax + 1);
  for (int32_t p = 1; p <= npair; ++p) {
    side[next[adj[2 * p - 1]]++] = 2 * p;
    side[next[adj[2 * p]]++] = 2 * p + 1;
  }
}

// The atoms' lists of their excluded pairs (exclusion_sides) and the last atom in a
// pair: they depend on the pairs alone, so that the thread keeps them with a copy of
// the pairs they were made from and makes them again only when the pairs differ (they
// took most of the serial time of the sweep that forms the store).
struct ExclusionLists {
  std::vector<int32_t> adj;  // the pairs' atoms, 2 per pair
  int32_t nmax = 0;
  std::vector<int64_t> start;
  std::vector<int32_t> side;
};
const ExclusionLists& exclusion_lists(const int32_t* adj, int32_t npair) {
  thread_local ExclusionLists el;
  const size_t n = 2 * static_cast<size_t>(npair);
  if (el.adj.size() != n || !std::equal(adj + 1, adj + 1 + n, el.adj.begin())) {
    el.adj.assign(adj + 1, adj + 1 + n);
    el.nmax = 0;
    for (size_t k = 0; k < n; ++k) el.nmax = std::max(el.nmax, el.adj[k]);
    el.start.resize(static_cast<size_t>(el.nmax) + 2);
    el.side.resize(n);
    exclusion_sides(adj, npair, el.nmax, el.start.data(), el.side.data());
  }
  return el;
}

}  // namespace

ExcludedPairs excluded_pairs(const Topology& top, const EwaldState& ew, const double* x, SweepCoefficients* keep) {
  ExcludedPairs e;
  const int32_t npair = top.madj / 2;
  if (npair <= 0) {
    if (keep) keep->formed = true;
    return e;
  }
  const int32_t* adj = top.nadj.base();
  // The pairs' two coefficients and the atoms' lists of their pairs: read when formed in
  // this solve, else formed (the same arithmetic, so the same field to the last bit).
  const bool read = keep && keep->formed;
  const ExclusionLists* lists = read ? nullptr : &exclusion_lists(adj, npair);
  const int32_t nmax = read ? keep->nrow : lists->nmax;
  // A store keeps its own copy of the lists, which its later sweeps read; a sweep
  // without one reads the thread's lists where they lie.
  thread_local std::vector<double> own_coef;
  double* kc;
  const int64_t* start;
  const int32_t* side;
  if (keep) {
    if (!read) {
      keep->coef.room(2 * static_cast<int64_t>(npair), false);
      grow_with_headroom(keep->row, static_cast<int64_t>(nmax) + 2);
      grow_with_headroom(keep->pair, 2 * static_cast<int64_t>(npair));
      std::copy(lists->start.begin(), lists->start.end(), keep->row.data());
      std::copy(lists->side.begin(), lists->side.end(), keep->pair.data());
    }
    kc = keep->coef.f64.data();
    start = keep->row.data();
    side = keep->pair.data();
  } else {
    own_coef.resize(2 * static_cast<size_t>(npair));
    kc = own_coef.data();
    start = lists->start.data();
    side = lists->side.data();
  }
  // A pair's coefficients (an exponential and an error function) and an atom's terms
  // (its few pairs, each read from the positions and dipoles) cost some times a cheap
  // loop's iteration: the team takes both loops from adjacent_per_thread pairs a thread
  // on, where one thread alone kept it waiting in every sweep.
  constexpr int64_t adjacent_per_thread = cheap_per_thread / 4;
  const int32_t nt = team_for(npair, adjacent_per_thread);
  if (!read) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t p = 1; p <= npair; ++p) {
      const int32_t i1 = adj[2 * p - 1], i2 = adj[2 * p];
      const double d0 = x[3 * i1 - 3] - x[3 * i2 - 3], d1 = x[3 * i1 - 2] - x[3 * i2 - 2],
                   d2 = x[3 * i1 - 1] - x[3 * i2 - 1];
      const double r = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
      const double y = 1.0 / r;
      const double ex = std::exp(-ew.aper2 * r * r);
      const double b = (ew.gper1 * ex - std::erf(ew.aper * r) * y) * y * y;
      kc[2 * p - 2] = b;
      kc[2 * p - 1] = (ew.gper2 * ex + 3.0 * b) * y * y;
    }
  }
  if (keep) {
    keep->formed = true;
    keep->nrow = nmax;
  }
  e.adj = adj;
  e.coef = kc;
  e.start = start;
  e.side = side;
  e.nmax = nmax;
  e.team = nt;
  return e;
}

void excluded_terms(const ExcludedPairs& e, const StructureState& st, const double* x, const double* pm1,
                    double* pm2, int32_t a0, int32_t a1) {
  // Each polarizable atom adds its pairs' terms in pair order, as a single pass over
  // the pairs would: the same sum to the last bit at any thread count and in any runs
  // of atoms.
  if (!st.npera.allocated()) return;
  const int32_t* adj = e.adj;
  const double* kc = e.coef;
  const int64_t* start = e.start;
  const int32_t* side = e.side;
  const double* qe = st.qe.base();
  for (int32_t a = std::max(a0, 1); a <= std::min(a1, e.nmax); ++a) {
    if (!st.npera(a) || start[a] == start[a + 1]) continue;
    double* out = pm2 + 3 * a - 3;
    for (int64_t k = start[a]; k < start[a + 1]; ++k) {
      const int32_t p = side[k] / 2;
      const bool second = side[k] % 2 != 0;
      const int32_t i1 = adj[2 * p - 1], i2 = adj[2 * p];
      const double d[3] = {x[3 * i1 - 3] - x[3 * i2 - 3], x[3 * i1 - 2] - x[3 * i2 - 2],
                           x[3 * i1 - 1] - x[3 * i2 - 1]};
      const double b = kc[2 * p - 2], c = kc[2 * p - 1];
      // The other end: its dipole when polarizable, its charge with the sign of d seen
      // from this end.
      const int32_t o = second ? i1 : i2;
      const bool pol_o = st.npera(o);
      const double* po = pm1 + 3 * o - 3;
      const double dpo = d[0] * po[0] + d[1] * po[1] + d[2] * po[2];
      const double qo = second ? -qe[i1] * b : qe[i2] * b;
      for (int32_t q = 0; q < 3; ++q) out[q] += -b * (pol_o ? po[q] : 0.0) + ((pol_o ? c * dpo : 0.0) + qo) * d[q];
    }
  }
}

void muadj(const StructureState& st, const Topology& top, const EwaldState& ew, const double* x,
           const double* pm1, double* pm2, SweepCoefficients* keep) {
  const ExcludedPairs e = excluded_pairs(top, ew, x, keep);
  if (e.nmax <= 0) return;
  const int32_t nmax = e.nmax;
#pragma omp parallel for schedule(static) num_threads(e.team)
  for (int32_t a = 1; a <= nmax; ++a) excluded_terms(e, st, x, pm1, pm2, a, a);
}

double mesh_change_bound(const PolarizationState& pol) {
  return pol.critdal > 0.0 ? mesh_change_ratio * std::sqrt(pol.critdal) : 0.0;
}

namespace {

// Threads of a team of nt that start on the reciprocal energy's mesh work beside the
// pair pass: a quarter of them. The mesh work is about a fifth of the pass's at one
// thread (2197 waters), and it scales less well: the threads that run out of rows
// take over what is left of it.
int32_t energy_mesh_owners(int32_t nt) { return std::max(1, nt / 4); }

// Ewald summation of a periodic box: the screened pairs within the real-space cut-off,
// the reciprocal sum (plain or on the particle mesh), the excluded pairs and the self
// and surface terms. Under the short/long split the full level keeps the dipoles'
// remainder rather than the field's.
class EwaldField final : public LongRangeField {
 public:
  LongRange method() const override { return LongRange::ewald; }
  Remainder remainder() const override { return Remainder::dipoles; }

  void charge_field(const ChargeFieldView& v, const double* x, double* eelec) const override {
    // With the particle-mesh sum the charges are spread before the dipoles are solved,
    // so that every sweep of the solver only adds the dipoles to that mesh. With a team
    // the spreading is made by the region of the charges' field pass, beside its rows
    // (a quarter of the team starts on it), where that pass runs in units; else after
    // it, as qreal makes it.
    const bool pme = v.eopt.cpme && !v.ff.cnopol;
    thread_local EnergyMeshPhases spreading;
    bool beside = false;
    if (!v.eopt.cffm_classic && !v.ff.cnopol) {
      ScopedTimer tm(Timer::enefull_time);
      beside = pme && spreading.prepare_spreading(v.eopt, v.st, x, v.ew, energy_mesh_owners(team()));
      enepere(v.eopt, v.ff, v.st, v.chk, v.ls, v.ew, v.ff.nagroua, x, eelec, &v.pol.sweep_pairs,
              beside ? &spreading.phases() : nullptr);
    }
    if (beside) {
      if (!spreading.phases().done()) join_on_team(spreading.phases(), team());
    } else if (pme) {
      qreal(v.eopt, v.st, x, v.ew);
    }
  }

  // The real-space, adjacent-pair, reciprocal and self fields all go into pm2 itself.
  bool field_in_place() const override { return true; }

  void dipole_field(const SweepView& v, int32_t ndebut, int32_t nfin, const double* x, const SweepStore& store,
                    const double* pm1, double* pm2, double* prec, double& epij) const override {
    // The double-precision sweeps keep the mesh field whole in double as well.
    const double bound = v.eopt.double_sweeps ? 0.0 : mesh_change_bound(v.pol);
    mufull_ewald(v.eopt, v.ff, v.st, v.top, v.chk, v.ls, v.ew, ndebut, nfin, x, pm1, pm2, prec, epij, store.pairs,
                 bound);
  }

  void charge_energy(const ChargeEnergyView& v, const double* x, const double* pm1, double& edr, double&,
                     double& epr, double* gr) const override {
    EnergyState& en = v.en;
    const double* dipoles = v.sc.cnopol ? nullptr : pm1;
    if (v.eopt.cffm_classic) {
      eneperc3(v.eopt, v.ff, v.st, v.st, v.top, v.ls, en, x, edr, epr, en.pstres(1, 1), en.vlrc_vdw, gr);
    } else {
      // With a team, the mesh work of the reciprocal energy (the charges' spreading,
      // the dipoles', the transforms) is made by the pair pass's own region: a quarter
      // of the team starts on it while the others take the rows, and the threads that
      // run out of rows join it, so that its phases' waits are filled with pair work
      // and the pass and the mesh share one region.
      thread_local EnergyMeshPhases mesh;
      const bool beside =
          v.eopt.cpme && mesh.prepare(v.eopt, v.st, v.sc.nagroua, x, dipoles, en, energy_mesh_owners(team()));
      eneperc(v.eopt, v.ff, v.st, v.ls, en, v.nb, x, edr, epr, en.pstres(1, 1), gr, v.rep,
              beside ? &mesh.phases() : nullptr);
      if (beside) {
        mesh.finish(en.ereac);
        return;
      }
    }
    if (v.eopt.cpme) {
      // Reciprocal energy, virial and mesh potential of the charges and the final
      // dipoles; the forces are gathered from that potential by the assembly.
      if (!mesh_current(v.eopt, v.st, x, en)) qreal(v.eopt, v.st, x, en);
      mrecm(v.eopt, v.st, v.sc.nagroua, dipoles, nullptr, en, en.ereac);
    }
  }

  void polar_gradient(const PolarGradientView& v, const PolarFrame& f) const override {
    screened_polar_gradient(v, f, gradient_store(v.pol.sweep_pairs, v.st, v.ls, v.ff.nagroua, f.x));
  }

  void close_energy(const EnergyOptions& eopt, const StructureState& st, const Topology& top, int32_t nagroua,
                    bool skip_rec, const double* x, const double* pm1, double* gr, double epol,
                    EnergyState& en) const override {
    enefulc(eopt, st, top, nagroua, skip_rec, x, pm1, gr, epol, en);
  }
};

}  // namespace

const LongRangeField& ewald_field() {
  static const EwaldField method;
  return method;
}

}  // namespace quendar
