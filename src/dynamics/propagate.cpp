#include "dynamics/propagate.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

// Largest drift from the list reference a particle may make before the report
// period drops to one step, Å.
constexpr double max_move = 1.0;

// A constraint group that has not converged, recorded inside a parallel region and
// reported after it.
struct GroupFailure {
  bool failed = false;
  int32_t group = 0, last = 0, thread = 0;
  double dmax = 0.0;
  void record(int32_t g, int32_t r, double d) {
#pragma omp critical(quendar_constraint_failure)
    if (!failed || g < group) {
      failed = true;
      group = g, last = r, dmax = d, thread = omp_get_thread_num();
    }
  }
};

[[noreturn]] void stop_group(const ConstraintState& cs, const GroupFailure& f, const char* where, int32_t sweeps) {
  const int32_t n = cs.grp_nb_bonds(f.group);
  fatal("(//,' Error : ',a,' : constraint group ',i0,' (',i0,' constraints, first ',i0,', last ',i0,')',"
        "' not converged after ',i0,' sweeps, largest deviation ',es12.4,', must stop',//)",
        where, f.group, n, cs.bond_list(1, f.group), cs.bond_list(n, f.group), sweeps, f.dmax);
}

// Reference vectors r_old = x_a - x_b and weights w = (1/m_a + 1/m_b) dt^2 of every
// constraint, from the positions before the drift.
void store_references(const ConstraintState& cs, const double* dm, double dt, const double* x, double* dxold) {
  const int32_t nt = team_for(4 * static_cast<int64_t>(cs.nrat));
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int32_t r = 1; r <= cs.nrat; ++r) {
    const int32_t a = cs.krat1(r), b = cs.krat2(r);
    for (int c = 0; c < 3; ++c) dxold[4 * (r - 1) + c] = x[3 * (a - 1) + c] - x[3 * (b - 1) + c];
    dxold[4 * (r - 1) + 3] = (dm[a - 1] + dm[b - 1]) * dt * dt;
  }
}

// Position constraints (SHAKE form, Gauss-Seidel order within a group) with the
// matching momentum corrections; one thread per group.
void shake(const ConstraintOptions& copt, const ConstraintState& cs, const StepState& ss, const double* dm,
           double dt, double* x, double* pt) {
  const double crit = copt.crit_rattle;
  const double* dxold = ss.dxold.data();
  GroupFailure fail;
  bool warned = false;
  const int32_t nt = team_for(16 * static_cast<int64_t>(cs.nrat));
#pragma omp parallel for schedule(guided, 1) num_threads(nt)
  for (int32_t g = 1; g <= cs.grp_nb_tot; ++g) {
    const int32_t n = cs.grp_nb_bonds(g);
    if (n <= 0) continue;
    int32_t count = 0;
    for (;;) {
      double dmax = 0.0;
      int32_t last = 0;
      for (int32_t k = 1; k <= n; ++k) {
        const int32_t r = cs.bond_list(k, g), a = cs.krat1(r), b = cs.krat2(r);
        const double* rold = dxold + 4 * (r - 1);
        double* xa = x + 3 * (a - 1);
        double* xb = x + 3 * (b - 1);
        const double v[3] = {xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]};
        const double s = (v[0] * rold[0] + v[1] * rold[1] + v[2] * rold[2]) * rold[3];
        if (std::abs(s) < crit) continue;
        const double diff = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - cs.drat(r);
        dmax = std::max(dmax, std::abs(diff));
        last = r;
        const double lam = -diff * (0.5 * dt) / s;
        double* pa = pt + 3 * (a - 1);
        double* pb = pt + 3 * (b - 1);
        for (int c = 0; c < 3; ++c) {
          const double corr = lam * rold[c];
          pa[c] += corr;
          pb[c] -= corr;
          xa[c] += dm[a - 1] * dt * corr;
          xb[c] -= dm[b - 1] * dt * corr;
        }
      }
      if (dmax <= crit) break;
      ++count;
      if (count == 100) {
#pragma omp critical(quendar_constraint_warning)
        if (!warned) {
          warned = true;
          io::put(message_unit(), "('WARNING : propagx on rank ', i0, ' thread ', i0, ' may be cycling indefinitely.')",
                  parallel.nrampi, omp_get_thread_num());
        }
      }
      if (count >= ss.max_shake_sweeps) {
        fail.record(g, last, dmax);
        break;
      }
    }
  }
  if (fail.failed) stop_group(cs, fail, "propagx", ss.max_shake_sweeps);
}

// Drift of particles lo..hi (1-based) with scale s and drift factor q; returns the
// largest squared displacement from the list reference, and reports the particles
// beyond max_move when tag is not empty. In the same pass, before its drift, each
// value takes the kicks of the list (those reaching past the particles' values are
// made there too, by the same team) and then, with po, is kept in po. With clear, the
// particles' values of clear (one of the kicks' gradients, read by no kick past them)
// are set to zero once the kicks have read them.
double drift(const StructureState& st, DynaOutput& dyn, double dt, int32_t lo, int32_t hi, double s, double q,
             double* x, double* pt, const char* tag, bool& too_far, std::span<const Kick> ks = {},
             double* po = nullptr, double* clear = nullptr) {
  const double* dm = st.dmatom.data();
  const double* xi = st.xi.data();
  double* xdep = dyn.xdep.allocated() && dyn.xdep.size() >= 3 * static_cast<int64_t>(hi) ? dyn.xdep.data() : nullptr;
  const int32_t nt = team_for(3 * static_cast<int64_t>(hi - lo + 1));
  // Values of the kicks beyond the drifted particles' own.
  const int64_t v0 = 3 * static_cast<int64_t>(hi);
  int64_t v1 = v0;
  for (const Kick& k : ks) v1 = std::max(v1, k.n);
  std::vector<double> dmax(static_cast<size_t>(nt), 0.0);
  std::vector<std::vector<std::pair<int32_t, double>>> far(static_cast<size_t>(nt));
#pragma omp parallel num_threads(nt)
  {
    const int32_t t = omp_get_thread_num();
    const Block b = static_block(hi - lo + 1, omp_get_num_threads(), t);
    double m = 0.0;
    for (int64_t k = b.lo; k < b.hi; ++k) {
      const int64_t i = lo + k;
      const double f = q * dt * dm[i - 1];
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        const int64_t j = 3 * (i - 1) + c;
        for (const Kick& kk : ks)
          if (j < kk.n) pt[j] = kicked(kk, pt[j], j);
        if (clear) clear[j] = 0.0;
        if (po) po[j] = pt[j];
        x[j] = s * x[j] + f * pt[j];
        if (xdep) xdep[j] = s * xdep[j] + f * pt[j];
        const double d = x[j] - xi[j];
        d2 += d * d;
      }
      m = std::max(m, d2);
      if (tag && std::sqrt(d2) > max_move) far[static_cast<size_t>(t)].push_back({static_cast<int32_t>(i), std::sqrt(d2)});
    }
    dmax[static_cast<size_t>(t)] = m;
    if (v1 > v0) {
      const Block r = static_block(v1 - v0, omp_get_num_threads(), t);
      for (const Kick& kk : ks)
        for (int64_t j = v0 + r.lo; j < std::min(v0 + r.hi, kk.n); ++j) pt[j] = kicked(kk, pt[j], j);
    }
  }
  for (const auto& v : far)
    for (const auto& [i, d] : v) {
      const int32_t nfile = st.neq2.allocated() ? st.neq2(i) : i;
      io::put(6, "(a,i0,1x,i0,1x,es24.16)", tag, parallel.nrampi, nfile, d);
      too_far = true;
    }
  return *std::max_element(dmax.begin(), dmax.end());
}

void kick(double* pt, const double* gr, int64_t n, double f) {
  const int32_t nt = team_for(n, between_passes_per_thread());
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t i = 0; i < n; ++i) pt[i] += f * gr[i];
}

}  // namespace

void propt(const StructureCounts& cnt, bool cflag, double* pt, const double* gr, double f) {
  kick(pt, gr, 3 * static_cast<int64_t>(cflag ? cnt.ntot_part : cnt.nato), f);
}

Kick kick_of(const StructureCounts& cnt, bool cflag, const double* gr, double f) {
  return {gr, f, 3 * static_cast<int64_t>(cflag ? cnt.ntot_part : cnt.nato)};
}

void kicks(double* pt, std::span<const Kick> list) {
  if (list.empty()) return;
  if (list.size() == 1 && list[0].gr) {
    kick(pt, list[0].gr, list[0].n, list[0].f);
    return;
  }
  int64_t n = 0;
  for (const Kick& k : list) n = std::max(n, k.n);
  const int32_t nt = team_for(n, between_passes_per_thread());
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t i = 0; i < n; ++i)
    for (const Kick& k : list)
      if (i < k.n) pt[i] = kicked(k, pt[i], i);
}

void constraint_stress(int64_t n, const double* x, const double* pt, const double* po, double dtc, double s[3]) {
  const double c = -1.0 / dtc;
  double sums[3];
  ordered_sums<3>(n, sums, [&](int64_t i, double* acc) {
    const double* r = x + 3 * i;
    acc[0] += r[0] * (pt[3 * i + 1] - po[3 * i + 1]) * c;
    acc[1] += r[0] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
    acc[2] += r[1] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
  }, NoSumAfter{}, atoms_between_passes_per_thread());
  for (int k = 0; k < 3; ++k) s[k] = sums[k];
}

void zero_vec(int64_t nsize, double* vec) {
  const int32_t nt = team_for(nsize);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t i = 0; i < nsize; ++i) vec[i] = 0.0;
}

void propagm(const ForceFieldState& ff, const ListState& ls, const StructureState& st, PolarizationState& pol,
             double dt) {
  const int32_t n2 = ls.nagrou2 > 0 ? ls.nagrou2 : ff.nagroua;
  int32_t beyond = 0;
  for (int32_t k = 1; k <= n2; ++k) {
    const int32_t i = st.natpol(k);
    const double f = dt / pol.pmu(i);
    double p2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      double& p = pol.p1(3 * k - 2 + c);
      p += pol.p1v(3 * i - 2 + c) * f;
      p2 += p * p;
    }
    // The saturating law holds a dipole below its cap; a step that carries one to it
    // or past it (the dipole's frequency near the cap beyond what the step follows)
    // leaves the law, and its energy, undefined.
    const double pmax = st.dmumax(st.ntype(i));
    if (beyond == 0 && pmax > 0.0 && !(p2 < pmax * pmax)) beyond = i;
  }
  if (beyond != 0)
    fatal("(//,' Error : the extended-Lagrangian dipole of atom ',i0,' (type ',i0,') reached its maximum of ',"
          "f8.5,' e A: near their caps the dipoles oscillate faster than the time step follows; raise the virtual "
          "mass (Masse virtuelle) or shorten the step, must stop',//)",
          beyond, st.ntype(beyond), st.dmumax(st.ntype(beyond)));
}

void proagx(const EnergyOptions& eopt, DynamicsOptions& dyopt, const ConstraintOptions& copt,
            const ConstraintState& cs, const StructureState& st, ListState& ls, DynaOutput& dyn, StepState& ss,
            bool cflag, double* x, double* pt, const double* gr, double xcor, double pxcor, double xcor_part,
            double pxcor_part, std::span<const Kick> before, double* clear_after) {
  const double dt = dyopt.dt;
  const double* dm = st.dmatom.data();
  const bool constrained = cs.nrat > 0 && ss.dxold.allocated();
  if (constrained) store_references(cs, dm, dt, x, ss.dxold.data());
  const int64_t na = 3 * static_cast<int64_t>(st.nato);
  // The kicks given, then the atoms' own kick, the momenta kept for the constraint
  // virial, and the drift: one pass over the atoms.
  constexpr size_t most_before = 4;
  if (before.size() > most_before) {
    kicks(pt, before);
    before = {};
  }
  Kick ks[most_before + 1];
  std::copy(before.begin(), before.end(), ks);
  ks[before.size()] = {gr, dyopt.dtc, na};
  // The atoms' gradient is read here for the last time before the next evaluation,
  // which begins by zeroing it: the pass zeroes it instead, and the evaluation finds it
  // so (StepState::fast_cleared), which saves the team a pass over it.
  double* clear = clear_after != nullptr && clear_after == gr ? clear_after : nullptr;
  for (size_t k = 0; k <= before.size(); ++k)
    if (ks[k].gr == gr && ks[k].n > na) clear = nullptr;
  bool too_far = false;
  double dmax = drift(st, dyn, dt, 1, st.nato, xcor, pxcor, x, pt, cflag ? " proagx 0 " : " proagx 1 ", too_far,
                      std::span<const Kick>(ks, before.size() + 1), cflag ? ss.ptold.data() : nullptr, clear);
  ss.fast_cleared = clear;
  ss.fast_cleared_n = clear ? na : 0;
  if (!cflag) {
    if (st.natc > st.nato)
      dmax = std::max(dmax, drift(st, dyn, dt, st.nato + 1, st.natc, xcor_part, pxcor_part, x, pt, " proagx 2 ", too_far));
    for (int32_t l = 1; l <= eopt.npart_level; ++l)
      if (st.npart_tot(l) > st.npart_tot(l - 1))
        dmax = std::max(dmax, drift(st, dyn, dt, st.npart_tot(l - 1) + 1, st.npart_tot(l), xcor_part, pxcor_part,
                                    x, pt, nullptr, too_far));
  }
  if (too_far) {
    dyopt.nout = 1;
    ss.moved_too_far = true;
  }
  if (constrained) shake(copt, cs, ss, dm, dt, x, pt);
  if (cflag) {
    double s[3] = {0.0, 0.0, 0.0};
    if (ss.c_stress) {
      constraint_stress(st.nato, x, pt, ss.ptold.data(), dyopt.dtc, s);
      ss.c_stress = false;
    }
    ss.pstres_full_cons_old(1, 2) = s[0];
    ss.pstres_full_cons_old(1, 3) = s[1];
    ss.pstres_full_cons_old(2, 3) = s[2];
  } else {
    ss.c_stress = true;
    ss.pstres_full_cons_old(1, 2) = ss.pstres_full_cons_old(1, 3) = ss.pstres_full_cons_old(2, 3) = 0.0;
  }
  ls.distance_max = std::max(ls.distance_max, dmax);
}

void rattle_vit(const ConstraintOptions& copt, const ConstraintState& cs, const StructureState& st, StepState& ss,
                bool cflag, const double* x, double* pt, const double* gr, double /*dt*/, double dtc) {
  const int64_t na = 3 * static_cast<int64_t>(st.nato);
  kick(pt, gr, 3 * static_cast<int64_t>(cflag ? st.ntot_part : st.nato), dtc);
  double* po = ss.ptold.data();
  for (int64_t i = 0; i < na; ++i) po[i] = pt[i];
  const double* dm = st.dmatom.data();
  if (cs.nrat > 0) {
    double* dx = ss.dxold.data();
    const int32_t nt = team_for(16 * static_cast<int64_t>(cs.nrat));
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t r = 1; r <= cs.nrat; ++r) {
      const int32_t a = cs.krat1(r), b = cs.krat2(r);
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double d = x[3 * (a - 1) + c] - x[3 * (b - 1) + c];
        dx[4 * (r - 1) + c] = d;
        r2 += d * d;
      }
      dx[4 * (r - 1) + 3] = 1.0 / (2.0 * r2 * (dm[a - 1] + dm[b - 1]));
    }
    const double crit = copt.crit_rattle;
    constexpr int32_t max_sweeps = 300;
    GroupFailure fail;
#pragma omp parallel for schedule(guided, 1) num_threads(nt)
    for (int32_t g = 1; g <= cs.grp_nb_tot; ++g) {
      const int32_t n = cs.grp_nb_bonds(g);
      if (n <= 0) continue;
      double dmax = 0.0;
      for (int32_t sweep = 1; sweep <= max_sweeps; ++sweep) {
        dmax = 0.0;
        for (int32_t k = 1; k <= n; ++k) {
          const int32_t r = cs.bond_list(k, g), a = cs.krat1(r), b = cs.krat2(r);
          const double* r12 = dx + 4 * (r - 1);
          double* pa = pt + 3 * (a - 1);
          double* pb = pt + 3 * (b - 1);
          double delta = 0.0;
          for (int c = 0; c < 3; ++c) delta += (pa[c] * dm[a - 1] - pb[c] * dm[b - 1]) * r12[c];
          dmax = std::max(dmax, std::abs(delta));
          const double h = delta * r12[3];
          for (int c = 0; c < 3; ++c) {
            pa[c] -= h * r12[c];
            pb[c] += h * r12[c];
          }
        }
        if (dmax <= crit) break;
      }
      if (dmax > crit) fail.record(g, cs.bond_list(n, g), dmax);
    }
    if (fail.failed) {
      io::put(message_unit(),
              "('WARNING : rattle_vit on rank ', i0, ' thread ', i0, ' may be cycling indefinitely. ', i0, 1x,e22.15, e22.15)",
              parallel.nrampi, fail.thread, fail.last, fail.dmax, crit);
      stop_group(cs, fail, "rattle_vit", max_sweeps);
    }
  }
  double xy = 0.0, xz = 0.0, yz = 0.0;
  const double c = -1.0 / dtc;
  for (int64_t i = 0; i < st.nato; ++i) {
    const double* r = x + 3 * i;
    xy += r[0] * (pt[3 * i + 1] - po[3 * i + 1]) * c;
    xz += r[0] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
    yz += r[1] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
  }
  ss.pstres_full_cons(1, 2) = xy;
  ss.pstres_full_cons(1, 3) = xz;
  ss.pstres_full_cons(2, 3) = yz;
}

}  // namespace quendar
