// Fields of the charges, induced dipoles and the state of the dipole solver.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "state/array.hpp"

namespace quendar {

// Site vectors of the two levels, three values per polarizable site (site k at
// 3k-2..3k), fields in e/Å² without the Coulomb factor, dipoles in e Å. One level
// (or the short level of the split) uses e, p1, p2; the full level e2, p1c, p2c.
// Fields and dipole fields run 1..length_optimal, dipoles from -n_vec_length.
struct DipoleArrays {
  Array<double> e, e2;      // field of the fixed charges
  Array<double> esc;        // damping correction of that field, left by the full range
  Array<double> p1, p1c;    // induced dipoles
  Array<double> p2, p2c;    // field of the induced dipoles, the start of the next solve
  Array<double> p1store, p2store;  // dipole histories of the predictor
  Array<double> p1v, pmu;   // momenta and virtual masses of the extended-Lagrangian dipoles
  Array<double> prec;       // reciprocal field of the last dipole sweep, kept when allocated
};

// Convergence record of the solves of a run, reported at its end: solves, and the
// summed and largest final changes of the full-level (and short-level, `s`) solves;
// the cheap (moyit1) and full (moyit2) sweeps of the structure.
struct DipoleStatistics {
  int64_t niter_mu_aveg = 0, niters_mu_aveg = 0;
  int32_t moyit1 = 0, moyit2 = 0;
  double dif_mu_aveg = 0.0, difs_mu_aveg = 0.0, difmax_mu_aveg = 0.0, difmaxs_mu_aveg = 0.0;
  int64_t nfail_mu_aveg = 0;  // full-range solves that used every sweep without passing the test
};

// Which field a store of pair coefficients holds: the kind (0: the screened
// real-space Ewald pairs, 1 and 2: the list field of the atom and of the
// pseudo-particle sites, 3: the excluded pairs of the Ewald sum), the sites
// first..last, the shells walked and the switch.
struct SweepKey {
  int32_t kind = -1, first = 0, last = 0, shell_atoms = 0, shell_particles = 0;
  double rsw = 0.0, rpol = 0.0;
  bool operator==(const SweepKey&) const = default;
};

// Two values of each pair side by side (pair m at 2m and 2m + 1), held in single
// precision (the solver's stores: the products with them are formed and summed in
// double) or in double (the reference path, and the stores of few pairs that keep
// double); readers take the element type as a template argument (visit).
struct PairValues {
  // The largest relative error of a value kept in single precision: rounded to
  // nearest, a normal number moves by at most half its last place.
  static constexpr double single_rounding = 0x1p-24;
  Array<float> f32;
  Array<double> f64;
  bool single = false;  // the values are those of f32
  // Room for n values in single precision (in_single) or double; the other
  // precision's room is kept as it was.
  void room(int64_t n, bool in_single) {
    single = in_single;
    if (single)
      grow_with_headroom(f32, n);
    else
      grow_with_headroom(f64, n);
  }
  // The values of the precision in use, as float or double (the caller's T).
  template <class T>
  T* data() {
    if constexpr (std::is_same_v<T, float>)
      return f32.data();
    else
      return f64.data();
  }
  template <class T>
  const T* data() const {
    if constexpr (std::is_same_v<T, float>)
      return f32.data();
    else
      return f64.data();
  }
  // f(values) with the values in use: a pointer to float or to double.
  template <class F>
  decltype(auto) visit(F&& f) {
    return single ? f(f32.data()) : f(f64.data());
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return single ? f(f32.data()) : f(f64.data());
  }
  // Bytes per value in use.
  int32_t width() const { return single ? 4 : 8; }
};

// Pair coefficients of one kind of dipole field, formed by the first sweep of a solve
// that needs them and read by its later sweeps: the geometry stands still within a
// solve, so that every later sweep costs a product of stored coefficients with the
// partners' dipoles. Its key says which field. Row i starts at row(i - first + 1) of
// coef; a kind that keeps only the pairs that add to the field has their list words
// in pair (from the same start) and their number in count(i - first + 1).
struct SweepCoefficients : SweepKey {
  PairValues coef;
  Array<int64_t> row;
  Array<int32_t> pair, count;
  // With gradient: the radial derivatives (da1/dr)/r and (da2/dr)/r of the
  // coefficients of the first grad_count(i - first + 1) kept pairs of row i (those the
  // damping reaches, which the store keeps in front of the row), side by side as in
  // coef and in its precision: in grad[grad_unit(i - first + 1)], the values of the
  // unit that formed the row, from grad_row(i - first + 1). How many pairs the damping
  // reaches is known only once a row is formed, so that each unit's values grow as its
  // rows need them. The gradient derives those of the other pairs, screened and
  // switched alone, from their coefficients.
  std::vector<PairValues> grad;
  Array<int64_t> grad_row;
  Array<int32_t> grad_count, grad_unit;
  // Row i's derivatives, as float or double (V, the store's precision).
  template <class V>
  const V* slopes(int32_t i) const {
    const int64_t k = i - first;
    return grad[static_cast<size_t>(grad_unit.data()[k])].data<V>() + 2 * grad_row.data()[k];
  }
  // The runs of owners the sweep's units take, formed with the coefficients (the rows
  // do not change within the solve).
  std::vector<int32_t> runs;
  // The smallest and largest row each unit of those runs writes (2u, 2u + 1), kept by
  // the first sweep over the runs (the one that formed the store, or the first to read
  // a store formed without them); empty when the runs were made anew.
  std::vector<int32_t> unit_bounds;
  // The runs of rows of its column each unit of those runs writes ([2m], [2m + 1] of
  // unit u's): the places of its owners and their stored partners, kept with the
  // bounds by the list field's sweep that follows them. Its rows are short and its
  // sweeps many, so that marking their pairs once costs less than searching the
  // units' columns in every sweep; the screened field's long rows are searched.
  std::vector<std::vector<int64_t>> unit_written;
  // The rooms of the units of a store packed unit by unit (the screened store): unit u
  // keeps its pairs from its room's start and leaves the room up to gap_end[u] unused,
  // whose whole pages from gap_from[u] on were given back by the pass that formed it.
  // Kept with the rooms they were found in and the key changes they were formed under,
  // so that a pass over the same units gives back only the pages its shorter rows left
  // (those the last pass wrote beyond its own ends): the other pages of each gap hold
  // nothing since.
  std::vector<int64_t> gap_from, gap_end;
  const void* gap_coef = nullptr;
  const void* gap_pair = nullptr;
  int64_t gap_keys = -1;
  // How often the slot was handed out for another key: its rooms were then written by
  // another kind of store.
  int64_t key_changes = 0;
  // Atoms whose lists of pairs the excluded pairs' store holds in row (1..nrow).
  int32_t nrow = 0;
  bool formed = false;  // formed for the geometry of the running solve
  // Formed before the solve opened, by the pass of the charges' field (SweepStores::
  // ahead_slot), and not yet checked: the solve's first full sweep checks the
  // coordinates (check_ahead) before a sweep reads the store.
  bool ahead = false;
  // Formed by the latest charges' field with the derivatives in grad, for the
  // polarization gradient of the same evaluation (which checks the coordinates): kept
  // when the solve closes, dropped when the slot is handed out again.
  bool gradient = false;
  // The runs of owners of nunit units: those kept by a sweep that formed the store in
  // this solve (read) for as many units, else made and kept.
  template <class Make>
  const std::vector<int32_t>& unit_runs(int32_t nunit, bool read, Make&& make) {
    if (read && runs.size() == static_cast<size_t>(nunit) + 1) return runs;
    runs = make();
    unit_bounds.clear();
    return runs;
  }
  // Readies the units' row bounds for a sweep over nunit units that reads the store
  // (read) or forms it; true when the sweep knows them. A sweep that does not follows
  // them pair by pair and keeps them (settle_bounds) for the sweeps after it.
  bool bounds_for(int32_t nunit, bool read) {
    const size_t n = 2 * static_cast<size_t>(nunit);
    if (read && unit_bounds.size() == n) return true;
    unit_bounds.assign(n, 0);
    if (unit_written.size() < static_cast<size_t>(nunit)) unit_written.resize(static_cast<size_t>(nunit));
    for (std::vector<int64_t>& w : unit_written) w.clear();
    return false;
  }
  // Unit u's row bounds: the kept ones where known, else those the sweep followed (lo,
  // hi), then kept. Each unit's own places: called by the thread that runs it.
  void settle_bounds(int32_t u, bool known, int32_t& lo, int32_t& hi) {
    const size_t k = 2 * static_cast<size_t>(u);
    if (known) {
      lo = unit_bounds[k];
      hi = unit_bounds[k + 1];
    } else {
      unit_bounds[k] = lo;
      unit_bounds[k + 1] = hi;
    }
  }
  const SweepKey& key() const { return *this; }
  void set_key(const SweepKey& k) {
    if (!(key() == k)) ++key_changes;
    static_cast<SweepKey&>(*this) = k;
  }
  // Gives back the room of the pair values and words (the row tables, one entry per
  // site, stay), and forgets what the store was formed for.
  void release_room() {
    coef.f32.deallocate();
    coef.f64.deallocate();
    std::vector<PairValues>().swap(grad);
    pair.deallocate();
    std::vector<int32_t>().swap(runs);
    std::vector<int32_t>().swap(unit_bounds);
    std::vector<std::vector<int64_t>>().swap(unit_written);
    std::vector<int64_t>().swap(gap_from);
    std::vector<int64_t>().swap(gap_end);
    gap_coef = gap_pair = nullptr;
    formed = ahead = gradient = false;
  }
};

// The coefficient stores of the running solve, one per field of its sweeps (kept
// between solves, grown, never shrunk).
struct SweepStores {
  static constexpr int kinds = 6;
  SweepCoefficients store[kinds];
  bool open = false;  // a solve runs: the stores may be formed and read
  // The store of this key: the formed one, else one not yet formed for this solve
  // (its key set, to be formed by the caller); null when none is free or no solve runs.
  // A store formed ahead of the solve is handed out formed only once its stamp was
  // checked (check_ahead, which clears ahead); one not checked is formed again.
  SweepCoefficients* slot(const SweepKey& k) {
    if (!open) return nullptr;
    for (SweepCoefficients& c : store)
      if (c.formed && c.ahead) c.formed = c.ahead = false;
    for (SweepCoefficients& c : store)
      if (c.formed && c.key() == k) return &c;
    for (SweepCoefficients& c : store)
      if (!c.formed) {
        c.set_key(k);
        c.gradient = false;
        return &c;
      }
    return nullptr;
  }
  // The store of this key formed with the derivatives of its coefficients (gradient),
  // else null.
  const SweepCoefficients* gradient_slot(const SweepKey& k) const {
    for (const SweepCoefficients& c : store)
      if (c.gradient && c.key() == k) return &c;
    return nullptr;
  }
  // No store is kept for a gradient any more.
  void drop_gradients() {
    for (SweepCoefficients& c : store) c.gradient = false;
  }
  // Opening a solve keeps a store formed ahead of it; closing drops every store from
  // the sweeps (one kept for the gradient stays marked so).
  void reset(bool now_open) {
    open = now_open;
    for (SweepCoefficients& c : store) {
      if (now_open && c.ahead) continue;
      c.formed = false;
      c.ahead = false;
    }
  }
  // Once the pair lists change, no store formed for the old lists can be read again:
  // every store gives its room back, so that a list builder's work arrays need not be
  // resident beside rooms that hold nothing live (the next solve grows them again).
  void release_rooms() {
    for (SweepCoefficients& c : store) c.release_room();
    ahead_stamp.clear();
    ahead_stamp.shrink_to_fit();
    ahead_generation = -1;
  }
  // The slot of this key for a store formed before the solve opens (its room kept from
  // the last one of the key, else a free slot), with its key set and not formed; what
  // it is formed for beyond its key is kept in ahead_stamp and ahead_generation. Not
  // the slot other (one taken for another store formed in the same pass). Null while a
  // solve runs.
  SweepCoefficients* ahead_slot(const SweepKey& k, const SweepCoefficients* other = nullptr) {
    if (open) return nullptr;
    SweepCoefficients* c = nullptr;
    for (SweepCoefficients& t : store)
      if (&t != other && t.key() == k) c = &t;
    for (SweepCoefficients& t : store)
      if (!c && &t != other && !t.formed) c = &t;
    if (!c) return nullptr;
    c->set_key(k);
    c->formed = c->ahead = c->gradient = false;
    return c;
  }
  std::vector<double> ahead_stamp;
  int64_t ahead_generation = -1;
  // The key of the store of the list field that the cheap sweeps of the last full-level
  // solve formed (kind -1: none yet): the charges' field forms it ahead of the next
  // solve where the rows allow.
  SweepKey list_ahead;
};

struct PolarizationState : DipoleArrays, DipoleStatistics {
  int32_t nvarc_optimal = 0;           // column stride of the per-thread field buffers
  int32_t optind_iter = 0;             // last sweep started by the solver
  // Direct-space dipole-dipole sum of the Ewald path, sum of p·E (e²/Å), zeroed by
  // every dipole field; the full-level energy takes half of it off.
  double epij = 0.0;
  double critda = 0.0, critdal = 0.0;  // convergence bounds of the last solve, (e Å)²
  // The dipole-dipole part of the reciprocal Ewald sum is left out while the solver
  // iterates (the dipoles change from sweep to sweep).
  bool cno_dipole = false;
  // Kept by the solver between calls (grown, never shrunk).
  Array<double> px1, px2, p2old, dtemp1, dtemp2;
  SweepStores sweep_pairs;
  // Per-thread columns of the dipole field, kept between calls (grown, never shrunk).
  Array<double> columns;
  // The leading entries of each of the columns_nt columns (stride columns_ld) known to
  // be zero: the sum of a sweep's field leaves them so for the next sweep.
  int64_t columns_zero = 0, columns_ld = 0;
  int32_t columns_nt = 0;
};

}  // namespace quendar
