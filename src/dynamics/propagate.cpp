#include "dynamics/propagate.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/timers.hpp"
#include "dynamics/barostat.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/gaussian_moment.hpp"
#include "dynamics/nose_volume.hpp"
#include "dynamics/stochastic.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "dynamics/volume_opt.hpp"
#include "energy/eneri.hpp"
#include "io/format.hpp"
#include "lists/box.hpp"
#include "lists/update_test.hpp"
#include "polarization/predictor.hpp"
#include "restraints/extra_sites.hpp"
#include "solvent/droplet_wall.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Largest drift from the list reference a particle may make before the report
// period drops to one step, Å.
constexpr double max_move = 1.0;

void ensure(Array<double>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 1)));
}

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

// Drift of particles [lo, hi) (1-based) with scale s and drift factor q; returns the
// largest squared displacement from the list reference, and reports the particles
// beyond max_move when tag is not empty.
double drift(const StructureState& st, DynaOutput& dyn, double dt, int32_t lo, int32_t hi, double s, double q,
             double* x, const double* pt, const char* tag, bool& too_far) {
  const double* dm = st.dmatom.data();
  const double* xi = st.xi.data();
  double* xdep = dyn.xdep.allocated() && dyn.xdep.size() >= 3 * static_cast<int64_t>(hi) ? dyn.xdep.data() : nullptr;
  const int32_t nt = team_for(3 * static_cast<int64_t>(hi - lo + 1));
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
        x[j] = s * x[j] + f * pt[j];
        if (xdep) xdep[j] = s * xdep[j] + f * pt[j];
        const double d = x[j] - xi[j];
        d2 += d * d;
      }
      m = std::max(m, d2);
      if (tag && std::sqrt(d2) > max_move) far[static_cast<size_t>(t)].push_back({static_cast<int32_t>(i), std::sqrt(d2)});
    }
    dmax[static_cast<size_t>(t)] = m;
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
  const int32_t nt = team_for(n);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t i = 0; i < n; ++i) pt[i] += f * gr[i];
}

}  // namespace

void propt(const StructureCounts& cnt, bool cflag, double* pt, const double* gr, double f) {
  kick(pt, gr, 3 * static_cast<int64_t>(cflag ? cnt.ntot_part : cnt.nato), f);
}

void constraint_stress(int64_t n, const double* x, const double* pt, const double* po, double dtc, double s[3]) {
  const double c = -1.0 / dtc;
  double sums[3];
  ordered_sums<3>(n, sums, [&](int64_t i, double* acc) {
    const double* r = x + 3 * i;
    acc[0] += r[0] * (pt[3 * i + 1] - po[3 * i + 1]) * c;
    acc[1] += r[0] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
    acc[2] += r[1] * (pt[3 * i + 2] - po[3 * i + 2]) * c;
  });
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
            double pxcor_part) {
  const double dt = dyopt.dt;
  const double* dm = st.dmatom.data();
  const bool constrained = cs.nrat > 0 && ss.dxold.allocated();
  if (constrained) store_references(cs, dm, dt, x, ss.dxold.data());
  const int64_t na = 3 * static_cast<int64_t>(st.nato);
  kick(pt, gr, na, dyopt.dtc);
  if (cflag) {
    double* po = ss.ptold.data();
    const int32_t nt = team_for(na);
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 0; i < na; ++i) po[i] = pt[i];
  }
  bool too_far = false;
  double dmax = drift(st, dyn, dt, 1, st.nato, xcor, pxcor, x, pt, cflag ? " proagx 0 " : " proagx 1 ", too_far);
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

namespace {

// The ensembles of a step this build integrates; the others are refused.
[[noreturn]] void refuse_ensemble(const std::string& what) {
  fatal("(//,' Error : ',a,' not available in this build, must stop',//)", what);
}

// Opening or closing half of the ensemble.
void ensemble_half(Partage& p, const Themes& t, const double* x, double* pt, double temp, bool opening) {
  const double coef = constants::kinetic;
  const double* cm = p.cmatom.data();
  if (p.work == WorkType::dyT) {
    if (p.work1 == WorkType::NVT) {
      nhct(t.dyopt, t.ds, 1, p.ntot_part, p.ndfc, 3 * static_cast<int64_t>(p.ntot_part), coef, p.dmatom.data(), pt,
           p.dtnhc);
    } else if (p.work1 == WorkType::NHP) {
      nhcp(t.eopt, t.mopt, t.dyopt, t.copt, t.cs, t.st, t.en, t.chk, t.ds, t.ds, coef, x, pt, p.dtnhc);
    } else if (p.work1 == WorkType::yos) {
      yoshida2(t.dyopt, t.st, t.run, t.ds, t.ds, coef, pt, p.dmatom.data());
    } else if (p.work1 == WorkType::lan) {
      // No opening half: the Langevin kicks close the step.
      if (!opening) {
        langevin_npt(t.st, t.ds, p.nitdyn, 1, p.ntot_part, pt);
        diatomic_vit(t.grp, pt);
      }
    } else if (p.work1 == WorkType::NSP) {
      refuse_ensemble("ensemble " + p.cwork1);
    }
    return;
  }
  if (!opening) return;
  if (p.work == WorkType::QUD || ((p.work == WorkType::flo || p.work == WorkType::rel) && p.rflo)) {
    vscale(t.st, p.ckvit, "quen", 0.0, coef, p.ntot_part, p.ndfc, cm, pt, temp);
  } else if (p.work == WorkType::flo) {
    vscale(t.st, p.ckvit, "soft", p.thauf_ratio, coef, p.ntot_part, p.ndfc, cm, pt, temp);
  } else if (p.work == WorkType::rel) {
    vscale(t.st, p.ckvit, "hard", 0.0, coef, p.ntot_part, p.ndfc, cm, pt, temp);
  }
}

void energy(Partage& p, Array<double>& x, double& etot, Array<double>& gr) {
  ++p.energy_calls;
  eneri(p, x, etot, gr);
}

// The droplet wall with the gradient level g; a reflection removes the atoms'
// overall motion.
void droplet_wall(Partage& p, const Themes& t, double* x, double* pt, Array<double>& g) {
  caveau(t.fopt, t.copt, t.st, t.top, t.ls, t.sv, t.ds,
         [&] { vdebut(p.stdout_mult_file, t.st, t.grp, t.geo, false, 1, p.nato, p.cmatom.data(), x, pt); },
         p.stdout_mult_file, x, pt, g.base() + 1, p.efix);
}

}  // namespace

void smooth_wall(Partage& p, Array<double>& x, Array<double>& pt) {
  if (p.cmur_mpi) droplet_wall(p, Themes(p), x.data(), pt.data(), p.gr0);
}

void propag2(Partage& p, Array<double>& xa, Array<double>& pta, Array<double>& gr, double& etot, double temp) {
  ScopedTimer tm(Timer::propag2_time);
  const Themes t(p);
  if (p.cstart_propag) {
    p.cstart_propag = false;
    p.dt1 = p.dt * p.diter;
    p.dtc1 = p.diter * p.dtc;
    p.dtmp2 = p.dt1 * p.mordre;
    p.dtnhc = p.dtmp2 * p.mordre2;
    p.dtc2 = p.dtc1 * p.mordre;
    if ((p.work == WorkType::dyT && p.work1 == WorkType::rel) || p.cwork_dytrel) {
      p.cwork1 = "yos";
      p.work1 = WorkType::yos;
      p.ctest_ccorre1 = false;
      zero_vec(3 * static_cast<int64_t>(p.ntot_part), p.gr2.data());
    } else {
      p.ctest_ccorre1 = true;
    }
    if (p.work == WorkType::dyT && p.work1 == WorkType::NSP) check_nsp(t.eopt, t.dopt, t.dyopt, t.copt, t.st);
    p.xold.deallocate();
    if (p.crattle) {
      p.xold.allocate(Range(std::max(3 * p.nato, 1)));
      ensure(p.dxold, 4 * static_cast<int64_t>(p.nrat));
    }
    ensure(p.ptold, 3 * static_cast<int64_t>(p.nato));
  }
  if (p.work == WorkType::dyT && p.work1 == WorkType::NSP) {
    propag_nsp(p, xa, pta, gr, etot);
    return;
  }
  double* x = xa.data();
  double* pt = pta.data();
  const double* g0 = p.gr0.data();
  const double* g1 = p.gr1.data();
  const double* g2 = p.gr2.data();
  const int64_t nall = 3 * static_cast<int64_t>(p.ntot_part), natom = 3 * static_cast<int64_t>(p.nato);
  const double coef = constants::kinetic;

  if (p.cmcp)
    vscale(t.st, p.ckvit, "soft", p.thaum_ratio, p.cpmu, p.ntot_part, p.ndfa, p.pmu.data(), p.p1v.data(), p.tfke);
  diatomic_vit(t.grp, pt);
  ensemble_half(p, t, x, pt, temp, true);

  for (int32_t outer = 1; outer <= p.mordre2; ++outer) {
    if (p.clim1) kick(pt, g2, nall, p.dtc2);
    for (int32_t j = 1; j <= p.mordre; ++j) {
      kick(pt, g1, nall, p.dtc1);
      if (p.cmcp) pvmu(t.ff, t.ls, t.st, t.pol, 0.5 * p.dt1);
      p.xcor = 1.0, p.pxcor = 1.0, p.xcor_part = 1.0, p.pxcor_part = 0.0;
      for (int32_t l = 1; l <= p.niter; ++l) {
        if (p.work1 == WorkType::NHP)
          nhpdim(p.stdout_mult_file, t.eopt, t.run, t.st, t.ls, t.en, t.ds, p.dt, p.xcor, p.pxcor);
        if (p.work2 == WorkType::vol)
          optimize_vbox(p.stdout_mult_file, t.eopt, t.mopt, t.dyopt, t.chk, t.ds, t.run, t.st, t.ff, t.ls, t.en,
                        p.xcor, p.xcor_part);
        p.xcor_part *= p.xcor;
        p.pxcor_part = p.xcor * p.pxcor_part + p.pxcor;
        if (l < p.niter) {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, true, x, pt, g0, p.xcor, p.pxcor, 1.0, 1.0);
          p.ccorre0 = p.ccorre1 = false;
        } else {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, false, x, pt, g0, p.xcor, p.pxcor,
                 p.xcor_part, p.pxcor_part);
          p.ccorre0 = true;
          p.ccorre1 = false;
          if (p.cmcp) {
            propagm(t.ff, t.ls, t.st, t.pol, p.dt1);
          } else if (p.cpred) {
            memp(t.dopt, t.ff, t.ls, t.st, t.run, t.pol, t.ds, 1, p.p2.base() + 1, p.dt1);
          }
          // Molecules that left the droplet are put back before the forces are taken.
          if (p.cmur) droplet_wall(p, t, x, pt, p.gr1);
          if (j == p.mordre) {
            euris(p, xa, p.dt1);
            if (p.clim1) p.ccorre1 = p.ctest_ccorre1;
            if (p.clim1 && p.cpred) memp(t.dopt, t.ff, t.ls, t.st, t.run, t.pol, t.ds, 2, p.p2c.base() + 1, p.dtmp2);
          }
        }
        // A middle step before the last: the step's last call gives the energies.
        p.cgrad_only = l == p.niter && j < p.mordre;
        energy(p, xa, etot, gr);
        p.cgrad_only = false;
        smooth_wall(p, xa, pta);
        if (p.crattle && l < p.niter) {
          rattle_vit(t.copt, t.cs, t.st, t.ds, false, x, pt, g0, 0.5 * p.dt, p.dtc);
        } else {
          kick(pt, g0, natom, p.dtc);
        }
      }
      if (p.cmcp) pvmu(t.ff, t.ls, t.st, t.pol, 0.5 * p.dt1);
      if (p.crattle && !(p.clim1 && j == p.mordre)) {
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g1, 0.5 * p.dt, p.dtc1);
      } else {
        kick(pt, g1, nall, p.dtc1);
      }
      if (p.work == WorkType::QUD || p.rflo)
        vscale(t.st, p.ckvit, "quen", 0.0, coef, p.ntot_part, p.ndfc, p.cmatom.data(), pt, temp);
    }
    if (p.clim1) {
      if (p.crattle) {
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g2, 0.5 * p.dt, p.dtc2);
      } else {
        kick(pt, g2, nall, p.dtc2);
      }
    }
  }
  if (p.cfriction) friction(t.st, t.ls, t.ds, t.ds, p.nitdyn, x, pt, 2.0 * p.dtc1);
  diatomic_vit(t.grp, pt);
  ensemble_half(p, t, x, pt, temp, false);
}

}  // namespace quendar
