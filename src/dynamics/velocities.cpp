/*
 * Sets, rescales and monitors particle momenta, with temperatures taken from sums of p^2/m. Fresh
 * momenta are drawn serially, zeroed for fixed particles, passed through diatomic_vit and brought
 * to the target by one factor. Overall motion is removed in repeated passes: the total momentum is
 * subtracted directly, then a conjugate-gradient descent lowers the rotational temperature, with
 * mcin giving both value and direction. Under cflag a particle held still is recognised only by
 * its exactly zero vector, so the steps here must preserve those zeros. cmatom holds masses;
 * dmatom and dmastot are used as inverse masses.
 */
#include "dynamics/velocities.hpp"

#include <cmath>
#include <vector>

#include "base/blocks.hpp"
#include "base/timers.hpp"
#include "dynamics/random_streams.hpp"
#include "io/format.hpp"
#include "restraints/extra_sites.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// 3 kB 4.186e-4: turns sum L^2/(2I) or |P|^2/M (amu Å^2/fs^2) into kelvin.
constexpr double kelvin3 = 2.4943529857322577e-6;
// Tolerances held in single precision.
constexpr double tol_rot = static_cast<double>(1.0e-6f);
// In kelvin: the descent ends once a line search changes the rotational temperature by less than
// this.
constexpr double tol_change = static_cast<double>(1.0e-8f);
// A step length along the search line, not a temperature.
constexpr double tol_width = static_cast<double>(1.0e-15f);
// In kelvin: the residual centre-of-mass temperature below which vdebut makes no further pass.
constexpr double tol_trans = static_cast<double>(1.0e-20f);

// The comparison is exact: a merely tiny momentum counts as moving, while a true zero survives the
// later rescaling by a finite factor.
bool zero3(const double* p) { return p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0; }

// Scales components [lo, hi) of v by f over the threads.
void scale_range(double* v, int64_t lo, int64_t hi, double f) {
  const int32_t nt = team_for(hi - lo);
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t c = lo; c < hi; ++c) v[c] *= f;
}

// Rotational temperature along a line: f(s) = rmom at v + s g.
struct LineSearch {
  const GroupState& grp;
  const GeometryState& geo;
  bool cflag;
  int32_t ninit, nfin;
  const double* x;
  double* v;
  double* g;
  std::vector<double>& vtemp;
  std::vector<double>& gtemp;

  // mcin runs diatomic_vit on the momenta it receives and overwrites its gradient argument, so
  // both go to scratch vectors and v and g stay intact for the next trial.
  double eval(double s) {
    const int64_t lo = 3 * static_cast<int64_t>(ninit - 1), hi = 3 * static_cast<int64_t>(nfin);
    for (int64_t c = lo; c < hi; ++c) vtemp[c] = v[c] + s * g[c];
    double r = 0.0;
    mcin(grp, geo, cflag, ninit, nfin, x, vtemp.data(), gtemp.data(), r);
    return r;
  }
  // Commits a step to v without refreshing g or the temperature; linmom has to see to those.
  void move(double s) {
    const int64_t lo = 3 * static_cast<int64_t>(ninit - 1), hi = 3 * static_cast<int64_t>(nfin);
    for (int64_t c = lo; c < hi; ++c) v[c] += s * g[c];
  }
};

// One line minimisation of the rotational temperature along g from v.
void linmom(LineSearch& ls, double& rmom, double critm) {
  const double f0 = rmom;
  // Both signs are tried because the conjugate directions built in vdebut may point uphill. The
  // early returns leave g stale, which the caller can afford since a temperature under critm also
  // ends its loop.
  const double fm = ls.eval(-1.0);
  if (fm < critm) {
    ls.move(-1.0);
    rmom = fm;
    return;
  }
  const double fp = ls.eval(1.0);
  if (fp < critm) {
    ls.move(1.0);
    rmom = fp;
    return;
  }
  double a = -1.0, b = 0.0, c = 1.0, fa = fm, fb = f0, fc = fp, lam = 1.0;
  for (;;) {
    // f falling from a to c (or rising): step on past the low end, c (or a), by lam
    // times the last interval, dropping the far end, until f rises again.
    const bool forward = fa > fb && fb > fc;
    if (forward || (fa < fb && fb < fc)) {
      double& lead = forward ? c : a;
      double& flead = forward ? fc : fa;
      double& back = forward ? a : c;
      double& fback = forward ? fa : fc;
      for (;;) {
        // With a, b, c at -1, 0, 1 and lam 1, a falling f is tried at 2 and the triple becomes 0,
        // 1, 2. After a parabolic step lam is 0.5 and the strides are shorter.
        const double u = lead + lam * (lead - b);
        const double fu = ls.eval(u);
        if (fu < critm) {
          ls.move(u);
          rmom = fu;
          return;
        }
        const double fprev = flead;
        back = b, fback = fb, b = lead, fb = flead, lead = u, flead = fu;
        // Written as a negation so that a NaN also ends the march.
        if (!(fu < fprev)) break;
      }
    }
    // Vertex of the parabola through the three points. For values 1.5625, 0.0625, 0.5625 at -1, 0,
    // 1, d is -2 and the numerator -1, so u = 0.25. A zero d means the points lie on a line and
    // have no vertex.
    const double d = (c - a) * fb + (b - c) * fa + (a - b) * fc;
    if (d == 0.0) break;
    const double u = ((c * c - a * a) * fb + (b * b - c * c) * fa + (a * a - b * b) * fc) / (2.0 * d);
    const double fu = ls.eval(u);
    double w;
    // The old middle point becomes an end of the bracket and u the new middle; w keeps the width
    // of the side that u fell in.
    if (u < b) {
      w = a - b;
      c = b, fc = fb, b = u, fb = fu;
    } else {
      w = b - c;
      a = b, fa = fb, b = u, fb = fu;
    }
    // A value below the starting one is good enough, since the caller searches again along a new
    // direction.
    if (std::abs(w) < tol_width || fu < f0) break;
    lam = 0.5;
  }
  // After the move, mcin is run on the real v and g, because the caller builds its next direction
  // from the gradient at the new point.
  ls.move(b);
  mcin(ls.grp, ls.geo, ls.cflag, ls.ninit, ls.nfin, ls.x, ls.v, ls.g, rmom);
}

}  // namespace

void tempc(const StructureState& st, int32_t ndf, double coef, const double* cmatom, const double* pt,
           double& ecin, double& tcin) {
  // natvdw is followed only if it covers all particles; otherwise the sum runs in index order. The
  // order affects only rounding.
  const bool order = st.natvdw.allocated() && st.natvdw.size() >= st.ntot_part;
  const double s = ordered_sum(st.ntot_part, [&](int64_t n) {
    const int64_t i = order ? st.natvdw(static_cast<int32_t>(n + 1)) : n + 1;
    const double* p = pt + 3 * (i - 1);
    return (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / cmatom[i - 1];
  }, atoms_between_passes_per_thread());
  ecin = 0.5 * s / coef;
  // ndf must not be zero, as it divides here.
  tcin = (s / coef) * (1.0 / (ndf * constants::boltzmann));
}

void vscale(const StructureState& st, double ckvit, std::string_view coup, double thau, double coef,
            int32_t ndim, int32_t ndf, const double* cmatom, double* pt, double tref) {
  // The temperature covers all ntot_part particles although only the first ndim are scaled, so
  // "hard" reaches tref exactly only when ndim takes in every moving particle.
  double ecin = 0.0, temp = 0.0;
  tempc(st, ndf, coef, cmatom, pt, ecin, temp);
  const std::string_view rule = coup.substr(0, 4);
  double delta = 1.0;
  if (rule == "hard") {
    if (temp > 0.0) delta = std::sqrt(tref / temp);
  } else if (rule == "soft") {
    // Closes the fraction thau of the gap: with thau 0.1, tref 300 and T 250 the radicand is 1.02,
    // giving 255 K. At thau 1 this equals "hard".
    if (temp > 0.0) delta = std::sqrt(1.0 + thau * (tref / temp - 1.0));
  } else if (rule == "quen") {
    delta = 1.0 - ckvit;
  }
  scale_range(pt, 0, 3 * static_cast<int64_t>(ndim), delta);
}

void vinit(const GroupState& grp, bool cflag, int32_t ndebut, int32_t nfin, int32_t ndf, double coef,
           const double* cmatom, const double* dmatom, double dmastot, double tinit, const double* xd,
           double* pt) {
  // A lone particle has only overall translation, so it gets no momentum.
  if (nfin == ndebut) {
    double* p = pt + 3 * (nfin - 1);
    p[0] = p[1] = p[2] = 0.0;
    return;
  }
  const double kb = constants::boltzmann;
  // Only a starting scale; the rescale at the end fixes the temperature. The factor cmatom in s
  // gives every particle the same range of velocities.
  const double vnit = std::sqrt(ndf * coef * kb * tinit * dmastot);
  const int64_t n = nfin >= ndebut ? nfin - ndebut + 1 : 0;
  // Six deviates per particle in increasing particle order, all from the calling
  // thread's stream: the momenta are those of a one-thread run at any thread count.
  // The draw is serial on purpose; it happens a few times per run and costs far
  // less than one energy evaluation.
  WellStream& ws = ws_gbl();
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = ndebut + k;
    const double s = vnit * cmatom[i - 1];
    double* p = pt + 3 * (i - 1);
    // Two deviates per component, magnitude first and then sign; swapping or skipping a draw would
    // change all momenta that follow.
    for (int c = 0; c < 3; ++c) {
      double mag = 0.0, sgn = 0.0;
      wellu01(mag, ws);
      wellu01(sgn, ws);
      p[c] = ((0.5 - sgn >= 0.0 ? 1.0 : -1.0) * mag) * s;
    }
  }
  // Zeroing comes after all the draws, so fixing a particle does not shift the deviates of the
  // others.
  if (cflag)
    for (int64_t k = 0; k < n; ++k) {
      const int64_t i = ndebut + k;
      const double* q = xd + 3 * (i - 1);
      if (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] == 0.0) {
        double* p = pt + 3 * (i - 1);
        p[0] = p[1] = p[2] = 0.0;
      }
    }
  // Must precede the kinetic sum, so that the rescale accounts for whatever it changes.
  diatomic_vit(grp, pt);
  const double kin = ordered_sum(n, [&](int64_t k) {
    const int64_t i = ndebut + k;
    const double* p = pt + 3 * (i - 1);
    return dmatom[i - 1] * (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  });
  // Nothing to rescale when every drawn momentum is zero (zero target, or a range
  // that the rules emptied): the momenta stay zero.
  if (!(kin > 0.0)) return;
  // Inverts the temperature formula of tempc: momenta found at 150 K for a target of 300 K are
  // multiplied by sqrt(2).
  const double delta = std::sqrt(tinit * coef * kb * ndf / kin);
  scale_range(pt, 3 * static_cast<int64_t>(ndebut - 1), 3 * static_cast<int64_t>(nfin), delta);
}

void mcin(const GroupState& grp, const GeometryState& geo, bool cflag, int32_t ninit, int32_t nfin,
          const double* x, double* v, double* g, double& rmom) {
  // Changes the caller's v in place, so the angular momentum below is that of the treated momenta.
  diatomic_vit(grp, v);
  double d[3];
  for (int a = 0; a < 3; ++a) d[a] = geo.trot(a + 1) > 2.220446049250313e-16 ? 0.5 / geo.trot(a + 1) : 2251799813685248.0;
  const int64_t n = nfin >= ninit ? nfin - ninit + 1 : 0;
  double l[3];
  ordered_sums<3>(n, l, [&](int64_t k, double* acc) {
    const double* r = x + 3 * (ninit - 1 + k);
    const double* p = v + 3 * (ninit - 1 + k);
    acc[0] += r[1] * p[2] - r[2] * p[1];
    acc[1] += r[2] * p[0] - r[0] * p[2];
    acc[2] += r[0] * p[1] - r[1] * p[0];
  });
  rmom = (d[0] * l[0] * l[0] + d[1] * l[1] * l[1] + d[2] * l[2] * l[2]) / kelvin3;
  // The angular velocity L/I per axis. This diagonal form requires x to be in the axes that trot
  // refers to.
  const double w[3] = {2.0 * d[0] * l[0], 2.0 * d[1] * l[1], 2.0 * d[2] * l[2]};
  for (int64_t k = 0; k < n; ++k) {
    const double* r = x + 3 * (ninit - 1 + k);
    const double* p = v + 3 * (ninit - 1 + k);
    double* q = g + 3 * (ninit - 1 + k);
    // A zero direction keeps a fixed particle at zero through every line move.
    if (cflag && zero3(p)) {
      q[0] = q[1] = q[2] = 0.0;
      continue;
    }
    // r x w is the negative gradient of the rotational energy with respect to p; it lacks the
    // kelvin factor, which only changes the step length.
    q[0] = r[1] * w[2] - r[2] * w[1];
    q[1] = r[2] * w[0] - r[0] * w[2];
    q[2] = r[0] * w[1] - r[1] * w[0];
  }
  diatomic_vit(grp, g);
}

void vdebut(int32_t out, const StructureState& st, const GroupState& grp, const GeometryState& geo,
            bool cflag, int32_t ninit, int32_t nfin, const double* cmatom, const double* x, double* pt) {
  if (ninit == nfin) {
    double* p = pt + 3 * (nfin - 1);
    p[0] = p[1] = p[2] = 0.0;
    return;
  }
  if (nfin < ninit) return;
  ScopedTimer tm(Timer::vdebut);
  const int64_t n = nfin - ninit + 1;
  // Inverse total mass. With extra centres present it is summed over the range itself; a massless
  // range gives 0 and subtracts nothing.
  double dm = st.dmastot;
  if (st.nato < st.natc) {
    double mass = 0.0;
    for (int64_t k = 0; k < n; ++k) mass += cmatom[ninit - 1 + k];
    dm = mass > 0.0 ? 1.0 / mass : 0.0;
  }
  // The extra-site rule reaches every extra site of the structure: the work vectors
  // span all particles.
  const int64_t len = 3 * static_cast<int64_t>(std::max(st.ntot_part, nfin));
  std::vector<double> g(len, 0.0), gold1(len, 0.0), gold2(len, 0.0), vtemp(len, 0.0), gtemp(len, 0.0);
  const int64_t lo = 3 * static_cast<int64_t>(ninit - 1), hi = 3 * static_cast<int64_t>(nfin);
  // Passes repeat because diatomic_vit, the skipped fixed particles and the rotation removal can
  // each leave or bring back some translation.
  for (int32_t pass = 1; pass <= 50; ++pass) {
    diatomic_vit(grp, pt);
    double s[4];
    ordered_sums<4>(n, s, [&](int64_t k, double* acc) {
      const double* p = pt + 3 * (ninit - 1 + k);
      acc[0] += p[0], acc[1] += p[1], acc[2] += p[2];
      acc[3] += (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / cmatom[ninit - 1 + k];
    });
    // Kinetic energy before anything is removed; the factor delta restores it at the end of the
    // pass.
    const double k0 = s[3];
    for (int64_t k = 0; k < n; ++k) {
      double* p = pt + 3 * (ninit - 1 + k);
      if (cflag && zero3(p)) continue;
      // Each particle loses its mass share of the total: masses 1 and 3 with total momentum 4 lose
      // 1 and 3.
      const double f = cmatom[ninit - 1 + k] * dm;
      p[0] -= f * s[0], p[1] -= f * s[1], p[2] -= f * s[2];
    }
    diatomic_vit(grp, pt);
    double rmom = 0.0;
    mcin(grp, geo, cflag, ninit, nfin, x, pt, g.data(), rmom);
    for (int64_t c = lo; c < hi; ++c) gold1[c] = gold2[c] = g[c];
    if (!(rmom < tol_rot)) {
      LineSearch ls{grp, geo, cflag, ninit, nfin, x, pt, g.data(), vtemp, gtemp};
      int32_t it = 1;
      for (;;) {
        const double rprev = rmom;
        linmom(ls, rmom, tol_rot);
        double gg = 0.0, dgg = 0.0;
        for (int64_t c = lo; c < hi; ++c) {
          gg += gold1[c] * gold1[c];
          dgg += (gold1[c] + g[c]) * g[c];
        }
        // A zero previous gradient leaves nothing to descend and would divide by zero.
        if (gg == 0.0) break;
        const double gam = dgg / gg;
        ++it;
        for (int64_t c = lo; c < hi; ++c) {
          // Stored negated, so that gold1 + g in the next round is the difference of successive
          // gradients, as in the Polak-Ribiere formula.
          gold1[c] = -g[c];
          gold2[c] = gam * gold2[c] - g[c];
          g[c] = gold2[c];
        }
        // Reached after 50 line searches; the momenta are kept as they stand and the pass goes on
        // to the rescale.
        if (it >= 51) {
          if (parallel.pmaster(parallel.nrampi))
            io::put(out, "(/,' vdebut : convergence du moment cinetique non atteinte :',e12.2,' K ',i6)", rmom, it);
          break;
        }
        if (rmom < tol_rot || std::abs(rmom - rprev) < tol_change) break;
      }
    }
    diatomic_vit(grp, pt);
    const double k1 = ordered_sum(n, [&](int64_t k) {
      const double* p = pt + 3 * (ninit - 1 + k);
      return (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / cmatom[ninit - 1 + k];
    });
    // With every momentum zero there is no kinetic energy to restore.
    const double delta = k1 > 0.0 ? std::sqrt(k0 / k1) : 1.0;
    double pn[3] = {0.0, 0.0, 0.0};
    for (int64_t k = 0; k < n; ++k) {
      double* p = pt + 3 * (ninit - 1 + k);
      for (int c = 0; c < 3; ++c) {
        p[c] *= delta;
        pn[c] += p[c];
      }
    }
    if ((pn[0] * pn[0] + pn[1] * pn[1] + pn[2] * pn[2]) * std::abs(dm) / kelvin3 < tol_trans) break;
  }
}

void vdebut_level(int32_t out, const EnergyOptions& eopt, const StructureState& st, const GroupState& grp,
                  const GeometryState& geo, bool cflag, const double* xd, double* pt) {
  const double* m = st.cmatom.data();
  vdebut(out, st, grp, geo, cflag, 1, st.natc, m, xd, pt);
  // Here the particles beyond natc are held still instead of being treated level by level.
  if (st.cmod_partp) {
    if (eopt.npart_level > 0 && 3 * st.natc + 1 < 3 * st.ntot_part)
      for (int64_t c = 3 * static_cast<int64_t>(st.natc); c < 3 * static_cast<int64_t>(st.ntot_part); ++c) pt[c] = 0.0;
    return;
  }
  // An empty level returns at once from vdebut, and a level of one particle is set to zero.
  for (int32_t l = 1; l <= std::min(eopt.npart_level, 5); ++l)
    vdebut(out, st, grp, geo, cflag, st.npart_tot(l - 1) + 1, st.npart_tot(l), m, xd, pt);
}

void consg(WorkType ensemble, const StructureState& st, RunState& run, MomentumMonitor& mm,
           const double* x, const double* pt) {
  constexpr double c = 200452.7838922593;  // 1 / (2 x 3 kB 4.186e-4)
  const bool lan = ensemble == WorkType::lan;
  // The flag is consumed here: the first call restarts the counter and, for "lan", the accumulated
  // momentum.
  if (run.cfirst_detout) {
    run.cfirst_detout = false;
    mm.niter_consg = 1;
    if (lan) mm.prg_moy.fill(0.0);
  } else {
    ++mm.niter_consg;
  }
  mm.angular_momentum = 0.0;
  const bool periodic = st.cbox || st.cboxs;
  const double* m = st.cmatom.data();
  double s[10];
  ordered_sums<10>(st.ntot_part, s, [&](int64_t i, double* acc) {
    const double* r = x + 3 * i;
    const double* p = pt + 3 * i;
    acc[0] += p[0], acc[1] += p[1], acc[2] += p[2], acc[3] += m[i];
    if (!periodic) {
      acc[4] += r[1] * p[2] - r[2] * p[1];
      acc[5] += r[2] * p[0] - r[0] * p[2];
      acc[6] += r[0] * p[1] - r[1] * p[0];
      acc[7] += m[i] * r[0] * r[0], acc[8] += m[i] * r[1] * r[1], acc[9] += m[i] * r[2] * r[2];
    }
  });
  if (!periodic) {
    // An axis along which every particle sits at zero (a molecule on a line or a
    // plane through the origin) carries no rotation about the other two: its term
    // is left out rather than divided by zero.
    double e = 0.0;
    for (int a = 0; a < 3; ++a)
      if (s[7 + a] > 0.0) e += s[4 + a] * s[4 + a] / s[7 + a];
    mm.angular_momentum = c * e;
  }
  double pp[3] = {s[0], s[1], s[2]};
  if (lan) {
    for (int a = 0; a < 3; ++a) {
      // prg_moy holds the sum, not the mean: components 2 and then 4 store 6 and report 3 on the
      // second call.
      mm.prg_moy(a + 1) += pp[a];
      pp[a] = mm.prg_moy(a + 1) / mm.niter_consg;
    }
  }
  mm.kinetic_momentum = s[3] > 0.0 ? (pp[0] * pp[0] + pp[1] * pp[1] + pp[2] * pp[2]) * c / s[3] : 0.0;
}

}  // namespace quendar
