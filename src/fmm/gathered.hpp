// The members of a work list gathered into contiguous columns (coordinates, soft-core
// term, one scalar and one vector per member), with per-member result columns, so
// that the pair loops of the near-field kernels run as vector loops over a cell.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <cstdint>
#include <vector>

#include "base/work_units.hpp"
#include "fmm/engine.hpp"
#include "state/fmm_state.hpp"

namespace quendar {

// Particle p's site data into index k of the columns of c: position from xs (3p-3),
// soft-core term rvs[p], scalar ws[p] and vector vs (3p-3), each zero when absent.
template <class Columns>
inline void copy_site(Columns& c, size_t k, int32_t p, const double* xs, const double* rvs, const double* ws,
                      const double* vs) {
  const double* xp = xs + 3 * static_cast<int64_t>(p) - 3;
  c.x[k] = xp[0];
  c.y[k] = xp[1];
  c.z[k] = xp[2];
  c.rv[k] = rvs ? rvs[p] : 0.0;
  c.w[k] = ws ? ws[p] : 0.0;
  const double* v = vs ? vs + 3 * static_cast<int64_t>(p) - 3 : nullptr;
  c.vx[k] = v ? v[0] : 0.0;
  c.vy[k] = v ? v[1] : 0.0;
  c.vz[k] = v ? v[2] : 0.0;
}

struct Gathered {
  int32_t n = 0;
  std::vector<double> x, y, z, rv, w, vx, vy, vz;  // w a charge, v a dipole
  std::vector<double> fx, fy, fz;                  // results per member, zeroed by gather

  // Raw views of the columns for the pair loops.
  struct View {
    const double *x, *y, *z, *rv, *w, *vx, *vy, *vz;
    double *fx, *fy, *fz;
  };
  View view() {
    return {x.data(), y.data(), z.data(), rv.data(), w.data(), vx.data(), vy.data(), vz.data(),
            fx.data(), fy.data(), fz.data()};
  }

  // Members 1..A[0] of the work list A: positions from x (particle p at 3p-3),
  // soft-core terms rv[p], scalars w[p] and vectors v (3p-3), each zero when not given.
  void gather(const std::vector<int32_t>& A, const double* xs, const double* rvs, const double* ws,
              const double* vs) {
    n = A.empty() ? 0 : A[0];
    const size_t m = static_cast<size_t>(n);
    for (auto* c : {&x, &y, &z, &rv, &w, &vx, &vy, &vz, &fx, &fy, &fz})
      if (c->size() < m) c->resize(m);
    for (int32_t k = 0; k < n; ++k)
      copy_site(*this, static_cast<size_t>(k), A[static_cast<size_t>(k) + 1], xs, rvs, ws, vs);
    std::fill_n(fx.begin(), n, 0.0);
    std::fill_n(fy.begin(), n, 0.0);
    std::fill_n(fz.begin(), n, 0.0);
  }

  // Adds sign times the result columns into out (member k's particle at 3p-3).
  void scatter(const std::vector<int32_t>& A, double sign, double* out) const {
    for (int32_t k = 0; k < n; ++k) {
      double* o = out + 3 * static_cast<int64_t>(A[static_cast<size_t>(k) + 1]) - 3;
      o[0] += sign * fx[k];
      o[1] += sign * fy[k];
      o[2] += sign * fz[k];
    }
  }
};

}  // namespace quendar

namespace quendar {

// The particles of a tree as contiguous columns in tree order (tree position k at
// index k - 1), so that a cell's particles are one run of indices and the direct
// sums loop over cells without gathering. Each thread adds its pair results into
// its own tree-ordered result columns, which are added to the particles once,
// after the walk, by `scatter`.
// d[0 .. n-1] zeroed, each thread of a region its share, with no wait at the end
// (the caller waits before reading them); on one thread outside a region.
inline void zero_share(double* d, size_t n) {
#pragma omp for schedule(static) nowait
  for (size_t k = 0; k < n; ++k) d[k] = 0.0;
}

struct TreeOrder {
  int32_t n = 0;     // tree positions 1..n
  int32_t nres = 0;  // result columns per thread
  std::vector<int32_t> pid;  // particle of each index
  std::vector<double> x, y, z, rv, w, e, vx, vy, vz;
  std::vector<double> res;   // thread t, column c at (t nres + c) n

  // Columns of the n tree positions of pid_of: positions from xs (particle p at
  // 3p-3), soft-core terms rvs[p], scalars ws[p] and es[p] and vectors vs (3p-3)
  // when given; nres result columns for each of nt threads, zeroed unless the
  // caller zeroes each thread's columns itself (zero_results false).
  template <class Pid>
  void fill(int32_t npos, const Pid& pid_of, const double* xs, const double* rvs, const double* ws,
            const double* es, const double* vs, int32_t nt, int32_t ncol, bool zero_results = true) {
    shape(npos, nt, ncol);
#pragma omp parallel num_threads(std::max(nt, 1)) if (nt > 1 && n >= min_parallel_particles)
    {
      copy(pid_of, xs, rvs, ws, es, vs);
      if (zero_results) zero_res(nt);
    }
  }
  // fill in two steps, for a caller whose team copies the columns in a region of its
  // own: the sizes, on one thread before the region (the columns only grow), then the
  // copy by every thread of the region (a shared loop without a wait at its end: the
  // caller waits for it before reading the columns), or on one thread outside one.
  void shape(int32_t npos, int32_t nt, int32_t ncol) {
    n = npos;
    nres = ncol;
    const size_t m = static_cast<size_t>(n);
    for (auto* c : {&x, &y, &z, &rv, &w, &e, &vx, &vy, &vz})
      if (c->size() < m) c->resize(m);
    if (pid.size() < m) pid.resize(m);
    const size_t nr = m * static_cast<size_t>(nres) * static_cast<size_t>(std::max(nt, 1));
    if (res.size() < nr) res.resize(nr);
  }
  template <class Pid>
  void copy(const Pid& pid_of, const double* xs, const double* rvs, const double* ws, const double* es,
            const double* vs) {
#pragma omp for schedule(static) nowait
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = pid_of(k + 1);
      pid[static_cast<size_t>(k)] = p;
      copy_site(*this, static_cast<size_t>(k), p, xs, rvs, ws, vs);
      e[k] = es ? es[p] : 0.0;
    }
  }
  // The nt threads' result columns zeroed, as copy shares its loop.
  void zero_res(int32_t nt) {
    zero_share(res.data(), static_cast<size_t>(n) * static_cast<size_t>(nres) * static_cast<size_t>(std::max(nt, 1)));
  }

  double* col(int32_t thread, int32_t c) {
    return res.data() + (static_cast<size_t>(thread) * static_cast<size_t>(nres) + static_cast<size_t>(c)) *
                            static_cast<size_t>(n);
  }
  // A view of the columns with the result columns c..c+2 of a thread.
  Gathered::View view(int32_t thread, int32_t c) {
    return {x.data(), y.data(), z.data(), rv.data(), w.data(), vx.data(), vy.data(), vz.data(),
            col(thread, c), col(thread, c + 1), col(thread, c + 2)};
  }

  // Result columns c..c+2 of thread t set to zero.
  void zero(int32_t t, int32_t c) {
    for (int32_t k = 0; k < 3; ++k) std::fill_n(col(t, c + k), n, 0.0);
  }
  // Adds result columns c..c+2 of thread t into out (particle p at 3p-3).
  void scatter_one(int32_t t, int32_t c, double* out) {
    const double *fx = col(t, c), *fy = col(t, c + 1), *fz = col(t, c + 2);
    for (int32_t k = 0; k < n; ++k) {
      double* o = out + 3 * static_cast<int64_t>(pid[static_cast<size_t>(k)]) - 3;
      o[0] += fx[k];
      o[1] += fy[k];
      o[2] += fz[k];
    }
  }

  // Adds result columns c..c+2 of every thread t into out + t ld (particle p at
  // 3p-3), for the indices whose keep[p] is set (every index when keep is null).
  // Each particle is written by one iteration, so the loop runs over all threads.
  void scatter(int32_t nt, int32_t c, double* out, int64_t ld, const int32_t* keep = nullptr) {
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1 && n >= min_parallel_particles)
    for (int32_t k = 0; k < n; ++k) {
      const int32_t p = pid[static_cast<size_t>(k)];
      if (keep && !keep[p]) continue;
      for (int32_t t = 0; t < nt; ++t) {
        double* o = out + t * ld + 3 * static_cast<int64_t>(p) - 3;
        o[0] += col(t, c)[k];
        o[1] += col(t, c + 1)[k];
        o[2] += col(t, c + 2)[k];
      }
    }
  }
};

// The index runs [first, last) of the particles of cells b[0..nb-1], in order of
// position, touching runs merged.
template <class Tree>
void cell_runs(const Tree& t, const int32_t* b, int32_t nb, std::vector<std::pair<int32_t, int32_t>>& runs) {
  runs.clear();
  for (int32_t k = 0; k < nb; ++k) {
    const auto& c = t.cell(b[k]);
    if (c.last >= c.first) runs.push_back({c.first - 1, c.last});
  }
  std::sort(runs.begin(), runs.end());
  size_t m = 0;
  for (size_t k = 0; k < runs.size(); ++k) {
    if (m > 0 && runs[m - 1].second == runs[k].first) runs[m - 1].second = runs[k].second;
    else runs[m++] = runs[k];
  }
  runs.resize(m);
}

// The tree-ordered columns of some index runs copied into one contiguous block, so
// that a pair loop runs over a whole group of cells; its result columns are added
// back into a thread's tree-ordered columns run by run.
struct Packed {
  int32_t n = 0;
  std::vector<double> x, y, z, rv, w, e, vx, vy, vz;
  std::vector<double> r[6];

  // Copies the coordinates and soft-core terms, w, e and the vectors when asked, and
  // zeroes nout result columns.
  void pack(const TreeOrder& o, const std::vector<std::pair<int32_t, int32_t>>& runs, bool with_w, bool with_e,
            bool with_v, int nout) {
    n = 0;
    for (const auto& u : runs) n += u.second - u.first;
    const size_t m = static_cast<size_t>(n);
    auto grow = [&](std::vector<double>& c) {
      if (c.size() < m) c.resize(m);
    };
    for (auto* c : {&x, &y, &z, &rv}) grow(*c);
    if (with_w) grow(w);
    if (with_e) grow(e);
    if (with_v)
      for (auto* c : {&vx, &vy, &vz}) grow(*c);
    for (int k = 0; k < nout; ++k) {
      grow(r[k]);
      std::fill_n(r[k].begin(), n, 0.0);
    }
    auto copy = [&](const std::vector<double>& from, std::vector<double>& to) {
      size_t at = 0;
      for (const auto& u : runs) {
        std::copy(from.begin() + u.first, from.begin() + u.second, to.begin() + static_cast<std::ptrdiff_t>(at));
        at += static_cast<size_t>(u.second - u.first);
      }
    };
    copy(o.x, x);
    copy(o.y, y);
    copy(o.z, z);
    copy(o.rv, rv);
    if (with_w) copy(o.w, w);
    if (with_e) copy(o.e, e);
    if (with_v) {
      copy(o.vx, vx);
      copy(o.vy, vy);
      copy(o.vz, vz);
    }
  }
  // Adds result columns 0..nout-1 into the thread's tree-ordered columns c0.. .
  void unpack_add(TreeOrder& o, const std::vector<std::pair<int32_t, int32_t>>& runs, int32_t thread, int nout,
                  int32_t c0) const {
    for (int k = 0; k < nout; ++k) {
      double* to = o.col(thread, c0 + k);
      const double* from = r[k].data();
      for (const auto& u : runs)
        for (int32_t l = u.first; l < u.second; ++l) to[l] += *from++;
    }
  }
  // The view that the pair rows read: w as the scalar, result columns 0..2.
  Gathered::View view() {
    return {x.data(), y.data(), z.data(), rv.data(), w.data(), vx.data(), vy.data(), vz.data(),
            r[0].data(), r[1].data(), r[2].data()};
  }
};

// The first n entries of v set to zero by a team of nt threads (each zeroing the
// part it will use first); v grows to n when shorter.
inline void zero_columns(std::vector<double>& v, size_t n, int32_t nt) {
  if (v.size() < n) v.resize(n);
  double* d = v.data();
  // Per thread's share: a few thousand values are zeroed faster than a team starts.
  const bool many = nt > 1 && n >= 3 * static_cast<size_t>(min_parallel_particles) * static_cast<size_t>(nt);
#pragma omp parallel for schedule(static) num_threads(std::max(nt, 1)) if (many)
  for (size_t k = 0; k < n; ++k) d[k] = 0.0;
}

}  // namespace quendar

namespace quendar {

// Wall time (s) of the phases of the engine's three passes (0 the charges, 1 the
// dipole field, 2 the dipole forces), summed over calls until reset: a diagnostic
// that the benchmarks read. In the region of the sums, direct, correct and m2l are
// the threads' mean busy times and wait what the region's wall time adds to them.
enum FmmPhase : int32_t {
  ph_setup,     // sites, columns, tree-ordered copies
  ph_upward,    // boxes and multipoles
  ph_plan,      // the key of a kept plan, or the walk and its arrangement
  ph_direct,    // near-field sums
  ph_correct,   // exclusion and damping corrections
  ph_m2l,       // conversions
  ph_wait,      // the region's wall time beyond the threads' mean busy time
  ph_downward,  // shifts and evaluation of the local expansions
  ph_finish,    // results added to the callers' columns
  ph_count
};
inline constexpr int32_t fmm_npass = 3;
struct FmmTimes {
  int32_t pass = 0;  // the pass being timed
  std::array<std::array<double, ph_count>, fmm_npass> wall{};
  std::array<int64_t, fmm_npass> calls{};
  void add(FmmPhase ph, double t) { wall[static_cast<size_t>(pass)][static_cast<size_t>(ph)] += t; }
  void reset() { *this = FmmTimes{}; }
};

// Adds the wall time from its construction to the next mark (or its end) to a phase.
class PhaseClock {
 public:
  explicit PhaseClock(FmmTimes& t) : t_(t), at_(omp_get_wtime()) {}
  void mark(FmmPhase ph) {
    const double now = omp_get_wtime();
    t_.add(ph, now - at_);
    at_ = now;
  }

 private:
  FmmTimes& t_;
  double at_;
};

}  // namespace quendar

// Defined here, declared with the engine's state.
struct quendar::FmmScratch {
  TreeOrder es, mu;                // the charge pass's atoms, the dipole field's sites
  UnitColumns es_direct, mu_direct, dipole_direct;  // the passes' dealt units
  std::vector<double> ef, cols, field, esc;  // per-thread and per-atom columns of the charge pass
  // The decisions of a walk that keeps none: its lists keep their room from one walk
  // to the next, so that a fresh walk neither maps nor first touches them again.
  FmmWalkPlan walk;
  FmmTimes times;
};
