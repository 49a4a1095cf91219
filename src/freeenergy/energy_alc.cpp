/*
 * Sums, at one coupling value, the energy terms that depend on the alchemical sites, leaving each
 * term in the record for the estimators. energy_alc clears the terms, has the term lists built
 * when the record asks for it, then runs the contributions in turn: bonded terms and pairs,
 * solvent contacts, metal three-body repulsion, hydrogen bonds and charge transfer, polarization.
 * All of them work on the shared record through Themes, whose reference members let even a const
 * Themes be written. The parallel loops keep one partial sum per thread. Polarization changes the
 * charge field and the solver settings only for a while, and scope objects undo this in reverse
 * order.
 */
#include "freeenergy/energy_alc.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "energy/plan.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/hbond_carbonyl.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/hbond_strong.hpp"
#include "polarization/alchemical_field.hpp"
#include "polarization/dipole_solver.hpp"
#include "state/constants.hpp"

namespace quendar {

using constants::coulomb;
using constants::pi;

namespace {

// This is 2^-52, the reciprocal of huge_width, so inverse_width has no jump where it changes from
// the quotient to the cap.
constexpr double tiny = 2.220446049250313e-16;
constexpr double huge_width = 4503599627370496.0;   // 2^52: a switch of negligible width
// The single-precision constant widened to double is slightly below 1e-4 (about 9.99999975e-5), so
// an amplitude of exactly 1e-4 in double still counts as present.
const double amp_min = static_cast<double>(1e-4f);  // amplitudes at or below it count as absent
// Below this argument polarization() uses the series, because log(sinh(y)/y) loses its digits for
// small y and is 0/0 at y = 0.
const double y_series = static_cast<double>(1e-5f);

// Quintic switch 1 + u^3 (15 u - 10 - 6 u^2), clamped: 1 below 0, 0 above 1 (or NaN).
double smooth(double u) {
  // The negated comparison also catches NaN. Halfway, u = 0.5 gives 1 + 0.125 (7.5 - 10 - 1.5) =
  // 0.5, and the polynomial meets both clamps without a jump.
  if (!(u <= 1.0)) return 0.0;
  if (u < 0.0) return 1.0;
  return 1.0 + u * u * u * (15.0 * u - 10.0 - 6.0 * u * u);
}

// Zero, negative and NaN widths give the cap, which turns a switch smooth((r - r0) * w) into a
// step at r0: 1 up to r0 and 0 beyond.
double inverse_width(double w) { return (w < tiny || std::isnan(w)) ? huge_width : 1.0 / w; }

// Per-thread partial sums, added in thread order so that a total does not depend on
// the schedule.
struct ThreadSums {
  // The four slots are bonded, repulsion, charge and dispersion, in the order bonded_and_pairs
  // stores them.
  std::vector<std::array<double, 4>> v;
  explicit ThreadSums(int n) : v(static_cast<size_t>(n), {0.0, 0.0, 0.0, 0.0}) {}
  double total(int c) const {
    double s = 0.0;
    for (const auto& a : v) s += a[static_cast<size_t>(c)];
    return s;
  }
};

// Sum of term(k) over k = lo..hi on the worker threads (static schedule), the
// per-thread sums added in thread order so that the total does not depend on the
// schedule. term must not throw.
template <class I, class F>
double thread_sum(I lo, I hi, F&& term) {
  // The team size is read once, so that the vector has a slot for every thread number the region
  // can hand out. The grouping of the additions follows the number of threads, so the last digits
  // may change with it.
  const int nth = team();
  std::vector<double> part(static_cast<size_t>(nth), 0.0);
#pragma omp parallel num_threads(nth)
  {
    double sum = 0.0;
#pragma omp for schedule(static)
    // An empty range (hi < lo) gives 0. term runs on several threads at once, so it may only read
    // what it shares with other calls.
    for (I k = lo; k <= hi; ++k) sum += term(k);
    part[static_cast<size_t>(omp_get_thread_num())] = sum;
  }
  double total = 0.0;
  for (double v : part) total += v;
  return total;
}

// Atom numbers start at 1 while the coordinates are a plain array: atom 5 starts at x + 12.
struct Pos {
  const double* x;
  const double* at(int32_t i) const { return x + 3 * (i - 1); }
};

double dist2(const double* a, const double* b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

// Unsigned dihedral of (a, b, c, d) in [0, pi] from the two plane normals; cos > 1
// gives 0 and cos < -1 gives pi.
double dihedral(const Pos& x, const int32_t* m) {
  const double* a = x.at(m[0]);
  const double* b = x.at(m[1]);
  const double* c = x.at(m[2]);
  const double* d = x.at(m[3]);
  const double ab[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const double cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const double dc[3] = {d[0] - c[0], d[1] - c[1], d[2] - c[2]};
  // Both normals are taken against the same axis c - b, so a cis arrangement has parallel normals
  // (angle 0) and a trans one opposite normals (angle pi). The sign of the rotation is lost, and
  // callers cannot tell phi from -phi.
  const double P[3] = {ab[1] * cb[2] - ab[2] * cb[1], ab[2] * cb[0] - ab[0] * cb[2], ab[0] * cb[1] - ab[1] * cb[0]};
  const double Q[3] = {dc[1] * cb[2] - dc[2] * cb[1], dc[2] * cb[0] - dc[0] * cb[2], dc[0] * cb[1] - dc[1] * cb[0]};
  const double pp = P[0] * P[0] + P[1] * P[1] + P[2] * P[2], qq = Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2];
  const double cs = (P[0] * Q[0] + P[1] * Q[1] + P[2] * Q[2]) / std::sqrt(pp * qq);
  if (cs > 1.0) return 0.0;
  if (cs < -1.0) return pi;
  return std::acos(cs);
}

// True when one of the first six slots of a hydrogen-bond group g0..g1 is a site.
bool group_holds_site(const GroupState& grp, const AlchemyOptions& aopt, int32_t g0, int32_t g1) {
  if (!grp.molh.allocated()) return false;
  // Groups take eight slots each: g = 2 covers slots 9 to 16, of which 9 to 14 are looked at. An
  // empty range g0 > g1 holds no site.
  for (int32_t g = g0; g <= g1; ++g)
    for (int32_t s = 8 * g - 7; s <= 8 * g - 2; ++s) {
      // The group range may reach past the allocated slots, and those are passed over instead of
      // read.
      if (s < grp.molh.lbound(1) || s > grp.molh.ubound(1)) continue;
      for (int32_t k = 1; k <= aopt.nalch; ++k)
        if (grp.molh(s) == aopt.malch(1, k)) return true;
    }
  return false;
}

// Term lists of the structure: each term touching a site once, under the first site
// (in site order) it contains.
void setup_terms(const Themes& th) {
  AlchemyState& al = th.al;
  // True means that the kind is skipped: hbond_and_transfer tests these flags before it calls the
  // routines.
  const AlchemyOptions& aopt = th.aopt;
  // A hydrogen-bond kind whose groups hold a site has an energy that follows the
  // coupling value and is evaluated; one whose groups hold none is not. The flags
  // are found again for every structure.
  al.clh1 = !group_holds_site(th.grp, aopt, th.grp.nwi, th.grp.npf);
  al.clh2 = !group_holds_site(th.grp, aopt, th.grp.noi, th.grp.nof);

  // A polarizable end without a maximum dipole has no saturating law.
  for (int32_t k = 1; k <= aopt.nalch; ++k)
    for (int e = 0; e < 2; ++e) {
      // Both ends are checked here, because polarization() does not stop on such a particle: it
      // sets the coefficients of the saturating law to zero and the law's energy would silently
      // vanish. The negated comparison rejects a NaN maximum as well.
      const double alpha = aopt.cpalch(e == 0 ? 4 : 8, k);
      const int32_t t = aopt.malch(e == 0 ? 2 : 3, k);
      if (alpha > amp_min && !(th.st.dmumax(t) > 0.0))
        fatal(
            "(//,' Error alchemy : site ',i0,' (atom ',i0,') is polarizable at end ',i0,"
            "' but its type ',i0,' has no maximum dipole, must stop',//)",
            k, aopt.malch(1, k), e + 1, t);
    }

  al.lbond.clear();
  std::vector<char> fresh;
  // Appends one kind of term to lbond and returns the length reached so far, so each mper value is
  // the last 1-based position of its section. With 5 bonds and 8 angles, mper1 = 5 and mper2 = 13,
  // and the angles sit at 6 to 13. The sections must therefore be built in this order, the one in
  // which bonded_and_pairs reads them.
  auto section = [&](int32_t n, auto&& contains, auto&& entry) {
    // The marks start anew for each section, since bond 3 and angle 3 are different terms. Within
    // a section they keep a term with two sites from being entered twice.
    fresh.assign(static_cast<size_t>(n) + 1, 1);
    for (int32_t k = 1; k <= aopt.nalch; ++k) {
      const int32_t a = aopt.malch(1, k);
      for (int32_t m = 1; m <= n; ++m)
        if (fresh[static_cast<size_t>(m)] && contains(m, a)) {
          al.lbond.push_back(entry(m));
          fresh[static_cast<size_t>(m)] = 0;
        }
    }
    return static_cast<int32_t>(al.lbond.size());
  };
  const auto& mb = th.st.mbond;
  const auto& ma = th.top.mangle;
  const auto& mt = th.st.mtor;
  auto same = [](int32_t m) { return m; };
  al.mper1 = section(
      th.st.nbond, [&](int32_t b, int32_t a) { return mb(1, b) == a || mb(2, b) == a; }, same);
  al.mper2 = section(
      th.top.nang, [&](int32_t m, int32_t a) { return ma(1, m) == a || ma(2, m) == a || ma(3, m) == a; }, same);
  auto in_torsion = [&](int32_t t, int32_t a) {
    return mt(1, t) == a || mt(2, t) == a || mt(3, t) == a || mt(4, t) == a;
  };
  al.mper3 = section(th.top.ntor(1), in_torsion, same);
  const int32_t nrep = th.en.mtor_rep.allocated() ? th.run.ntor_rep : 0;
  // Only the end atoms matter here, as the energy depends on their distance alone. The list stores
  // the torsion number found through mtor_rep, not the position r.
  al.mper4 = section(
      nrep,
      [&](int32_t r, int32_t a) {
        const int32_t t = th.en.mtor_rep(r);
        return mt(1, t) == a || mt(4, t) == a;
      },
      [&](int32_t r) { return th.en.mtor_rep(r); });
  const int32_t n1 = th.top.ntor(1);
  // This section covers torsions ntor(1) + 1 to ntor(2). With ntor(1) = 100 and ntor(2) = 120, m
  // runs from 1 to 20 and the stored numbers from 101 to 120.
  al.mper5 = section(
      th.top.ntor(2) - n1, [&](int32_t m, int32_t a) { return in_torsion(n1 + m, a); },
      [&](int32_t m) { return n1 + m; });
  if (th.en.calch_tor) {
    // The column after the largest torsion count is a header: its first two rows hold the first
    // and last column of the second end's torsions.
    const int32_t M = std::max({th.top.ntor(1), th.top.ntor(2), th.top.ntor(3), th.top.ntor(4)});
    al.ndebut_alc = mt(1, M + 1);
    al.nlast_alc = mt(2, M + 1);
  } else {
    // A first column beyond the last marks an empty range, for which bonded_and_pairs makes no
    // pass.
    al.ndebut_alc = 1;
    al.nlast_alc = 0;
  }
}

// Bonded terms of the lists and the pairs with a site: central image, no cut-off
// except the repulsion's rpol3. Sums in order bonded, repulsion, charge, dispersion.
void bonded_and_pairs(const Themes& th, const Pos& x, double sums[4]) {
  const AlchemyState& al = th.al;
  const AlchemyOptions& aopt = th.aopt;
  const StructureState& st = th.st;
  const ForceFieldState& ff = th.ff;
  const int nth = team();
  ThreadSums ts(nth);
  const std::vector<int32_t>& lbond = al.lbond;
  auto lb = [&](int32_t q) { return lbond[static_cast<size_t>(q - 1)]; };  // lbond(1..)
  const double diter2 = th.en.diter2_alc;
  const double rpol3_2 = ff.rpol3 * ff.rpol3, rmin3 = th.chk.rmin3, dlims = th.eopt.dlims;

#pragma omp parallel num_threads(nth)
  {
    const int tid = omp_get_thread_num();
    double bonded = 0.0, rep = 0.0, chg = 0.0, dis = 0.0;
    const auto& mt = th.st.mtor;
    auto cols = [&](int32_t t) { return &mt(1, t); };
    auto torsion_sum = [&](int32_t t, double phi, double w) {
      double e = 0.0;
      for (int j = 1; j <= 3; ++j) {
        // Each torsion owns three consecutive entries, torsion 4 those at 10, 11 and 12. A zero
        // entry means no term in that place.
        const int32_t en = ff.nttor(3 * (t - 1) + j);
        if (en == 0) continue;
        e += w * ff.vtor(1, en) * (1.0 + std::cos(ff.vtor(2, en) * phi - ff.vtor(3, en)));
      }
      return e;
    };
#pragma omp for schedule(static)
    for (int32_t q = 1; q <= al.mper1; ++q) {
      const int32_t b = lb(q), k = ff.ntbond(b);
      const double r = std::sqrt(dist2(x.at(th.st.mbond(1, b)), x.at(th.st.mbond(2, b))));
      bonded += ff.ckbond(k) * (r - ff.r0(k)) * (r - ff.r0(k));
    }
#pragma omp for schedule(static)
    for (int32_t q = al.mper1 + 1; q <= al.mper2; ++q) {
      const int32_t m = lb(q), k = ff.ntangle(m);
      const double* a = x.at(th.top.mangle(1, m));
      const double* o = x.at(th.top.mangle(2, m));
      const double* c = x.at(th.top.mangle(3, m));
      const double u[3] = {a[0] - o[0], a[1] - o[1], a[2] - o[2]}, v[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
      double cs = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                  std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
      // Rounding can carry the cosine of a nearly straight angle just past 1 in size, where acos
      // would return NaN.
      cs = std::clamp(cs, -1.0, 1.0);
      const double th = std::acos(cs) - ff.theta0(k);
      bonded += ff.ckang(k) * th * th;
    }
#pragma omp for schedule(static)
    for (int32_t q = al.mper2 + 1; q <= al.mper3; ++q) {
      const int32_t t = lb(q);
      bonded += torsion_sum(t, dihedral(x, cols(t)), 1.0);
    }
#pragma omp for schedule(static)
    for (int32_t q = al.mper3 + 1; q <= al.mper4; ++q) {
      const int32_t t = lb(q), i = mt(1, t), l = mt(4, t);
      // The pair index depends on the order of the types: types 3 and 7 give 607, types 7 and 3
      // give 1403. The tables are read in whichever order the atoms come.
      const int32_t pr = 200 * st.ntype(i) + st.ntype(l);
      // The per-atom offsets are added to the squared distance, so a positive one keeps r above
      // zero even for coinciding atoms: offsets 1 and 0 at distance 0 give r = 1.
      const double r = std::sqrt(dist2(x.at(i), x.at(l)) + st.rvwalc1(i) + st.rvwalc1(l));
      // The subtracted exponential has the form of the repulsion in the pair loop below. It takes
      // that ordinary repulsion away from a pair that is not excluded there, leaving the torsion's
      // own one in its place.
      rep += ff.crtor(2, pr) * std::exp(-ff.crtor(1, pr) * r) - ff.rvw(pr) * std::exp(-ff.coxp(pr) * r);
    }
#pragma omp for schedule(static)
    for (int32_t q = al.mper4 + 1; q <= al.mper5; ++q) {
      const int32_t t = lb(q);
      const double phi = dihedral(x, cols(t));
      // Unlike in the sections before, the three entries stand for different laws: the first is
      // harmonic in the angle, the second a pair of exponentials, the third a power of the sine.
      const int32_t e1 = ff.nttor(3 * t - 2), e2 = ff.nttor(3 * t - 1), e3 = ff.nttor(3 * t);
      if (e1 != 0 && std::abs(ff.vtor(1, e1)) > amp_min) {
        const double d = phi - ff.vtor(3, e1);
        bonded += ff.vtor(1, e1) * d * d;
      }
      if (e3 != 0 && std::abs(ff.vtor(1, e3)) > amp_min) {
        // The power is rounded to a whole number, and one below 2 contributes nothing. The angle
        // lies in [0, pi], so the sine raised here is not negative beyond rounding.
        const long n = std::lround(ff.vtor(2, e3));
        const double s = std::sin(phi);
        if (n == 2)
          bonded += ff.vtor(1, e3) * s * s;
        else if (n > 2)
          bonded += ff.vtor(1, e3) * std::pow(s, static_cast<double>(n));
      }
      if (e2 != 0 && std::abs(ff.vtor(1, e2)) > amp_min) {
        // Taking both phi - phi0 and phi + phi0 gives the same energy for phi and -phi, as the
        // unsigned angle requires.
        const double dm = phi - ff.vtor(3, e2), dp = phi + ff.vtor(3, e2);
        bonded += ff.vtor(1, e2) * (std::exp(ff.vtor(2, e2) * dm * dm) + std::exp(ff.vtor(2, e2) * dp * dp));
      }
    }
    // Second end's proper torsions: column c + 1 holds (torsion, three entries).
    const int32_t npairs = al.nlast_alc >= al.ndebut_alc ? (al.nlast_alc - al.ndebut_alc) / 2 + 1 : 0;
#pragma omp for schedule(static)
    // Columns go in twos, and the second of each two is read. With ndebut_alc = 101 and nlast_alc
    // = 105 there are three passes, c = 101, 103, 105, reading columns 102, 104 and 106.
    for (int32_t s = 0; s < npairs; ++s) {
      const int32_t c = al.ndebut_alc + 2 * s;
      const int32_t t = mt(1, c + 1);
      const double phi = dihedral(x, cols(t));
      for (int j = 2; j <= 4; ++j) {
        const int32_t en = mt(j, c + 1);
        if (en == 0) continue;
        bonded += diter2 * ff.vtor(1, en) * (1.0 + std::cos(ff.vtor(2, en) * phi - ff.vtor(3, en)));
      }
    }
    // Pairs with a site, each met once: atom i against the sites after its own.
    std::vector<double> w(static_cast<size_t>(st.nato) + 1, 1.0);
#pragma omp for schedule(static)
    for (int32_t n = 1; n <= st.nato; ++n) {
      const int32_t i = st.natvdw(n);
      const int32_t nex = th.top.nmexcv.allocated() ? th.top.nmexcv(i) : 0;
      // The thread's own weights are zeroed for the excluded partners of atom i and set back to 1
      // after its pairs. Only the touched entries are reset, which saves clearing the whole vector
      // for each atom, but skipping that reset would carry exclusions over to the next atom.
      for (int32_t s = 1; s <= nex; ++s) w[static_cast<size_t>(th.top.naexcv(s, i))] = 0.0;
      const double qi = coulomb * st.qq(i);
      // Starting after neq_alc(i) keeps a site from meeting itself and each site pair from
      // counting twice: of three sites, one with neq_alc = 2 meets only the third.
      for (int32_t k = st.neq_alc(i) + 1; k <= aopt.nalch; ++k) {
        const int32_t j = aopt.malch(1, k);
        const double wj = w[static_cast<size_t>(j)];
        const int32_t pr = 200 * st.ntype(i) + st.ntype(j);
        const double r2 = dist2(x.at(i), x.at(j)) + st.rvwalc1(i) + st.rvwalc1(j), r = std::sqrt(r2);
        if (r2 < rpol3_2) rep += wj * ff.rvw(pr) * std::exp(-ff.coxp(pr) * r) * smooth((r - rmin3) * dlims);
        // The weight is cubed along with 1/r2 in the next line, which does no harm only because it
        // is 0 or 1.
        const double s6 = wj / r2;
        dis += ff.ceps(pr) * s6 * s6 * s6;
        chg += wj * qi * st.qq(j) / r;
      }
      for (int32_t s = 1; s <= nex; ++s) w[static_cast<size_t>(th.top.naexcv(s, i))] = 1.0;
    }
    ts.v[static_cast<size_t>(tid)] = {bonded, rep, chg, dis};
  }
  for (int c = 0; c < 4; ++c) sums[c] = ts.total(c);
}

// Site / pseudo-particle contact and short-range terms, from every image of a site
// within reach (the image table of the alchemical field).
double solvent_coupling(const Themes& th, const Pos& x) {
  const AlchemyOptions& aopt = th.aopt;
  const StructureState& st = th.st;
  const ForceFieldState& ff = th.ff;
  const int32_t k0 = ff.nagroua + 1, k1 = th.ls.nagrou2;
  if (k1 < k0 || aopt.nalch < 1 || !th.al.nper_alc.allocated()) return 0.0;
  // One type, that of particle natc, serves for all the pseudo-particles in this sum.
  const int32_t tp = st.ntype(st.natc);
  const double cut2 = ff.cmes(16) * ff.cmes(16), dcut = 1.0 / ff.cmes(16);
  return thread_sum(k0, k1, [&](int32_t k) {
    double sum = 0.0;
    const double* xp = x.at(st.natpol(k));
    for (int32_t m = 1; m <= aopt.nalch; ++m) {
      const int32_t j = aopt.malch(1, m), t = st.ntype(j), pr = 200 * tp + t;
      // The short-range switch falls from 1 at r = 2 to 0 at rmet. With rmet = 3, r = 2.5 gives
      // smooth(0.5) = 0.5.
      const double w = inverse_width(ff.rmet(t) - 2.0);
      const double sig2 = ff.rvw(pr) * ff.rvw(pr);
      const double* xj = x.at(j);
      // Row 0 holds the number of images of the site and the rows after it their offsets into
      // dsymp: an offset of 3 picks elements 4, 5 and 6. The table has to match the current
      // coordinates.
      for (int32_t s = 1; s <= th.al.nper_alc(0, m); ++s) {
        const int32_t o = th.al.nper_alc(s, m);
        const double d0 = xj[0] - xp[0] + th.ls.dsymp(o + 1), d1 = xj[1] - xp[1] + th.ls.dsymp(o + 2),
                     d2 = xj[2] - xp[2] + th.ls.dsymp(o + 3);
        const double r2 = d0 * d0 + d1 * d1 + d2 * d2 + st.rvwalc2(j);
        if (!(r2 < cut2)) continue;
        const double r = std::sqrt(r2), u0 = r * dcut;
        const double s6 = (sig2 / r2) * (sig2 / r2) * (sig2 / r2);
        // With s6 = (rvw/r)^6 the contact is (rvw/r)^24 - 4 (rvw/r)^6, lowest at r = rvw, where it
        // is -3 coxp before the switch. The switch needs no clamp, as the cut-off test has already
        // kept u0 below 1.
        double e =
            ff.coxp(pr) * (s6 * s6 * s6 * s6 - 4.0 * s6) * (1.0 + u0 * u0 * u0 * (15.0 * u0 - 10.0 - 6.0 * u0 * u0));
        if (r < ff.rmet(t))
          e += (ff.coxp_sol(pr) * std::exp(-ff.rvw_sol(pr) * r) + ff.edens_atom2(t) / r2) * smooth((r - 2.0) * w);
        sum += e;
      }
    }
    return sum;
  });
}

// Three-body repulsion between pairs of neighbours of a metal site.
double metal_three_body(const Themes& th, const Pos& x) {
  const AlchemyOptions& aopt = th.aopt;
  const StructureState& st = th.st;
  const ForceFieldState& ff = th.ff;
  const ListState& ls = th.ls;
  if (!ls.nbmet.allocated() || !ls.nbmet_index.allocated()) return 0.0;
  double total = 0.0;
  for (int32_t m = 1; m <= aopt.nalch; ++m) {
    const int32_t j = aopt.malch(1, m);
    // A site outside the columns of the neighbour table has no neighbour list and adds nothing.
    if (j < ls.nbmet.lbound(2) || j > ls.nbmet.ubound(2)) continue;
    const int64_t n = ls.nbmet(1, j);
    if (n < 2) continue;  // a pair of neighbours is needed
    const int32_t t = st.ntype(j);
    const double R = ff.rmet(t), A = ff.erepmet(1, t), soft = st.rvwalc2(j);
    const double w = inverse_width(R - ff.rmin_3body_ap), v = inverse_width(ff.rmax_3body_pp - ff.rmin_3body_pp);
    const int64_t s0 = ls.nbmet_index(j);
    const double* xj = x.at(j);
    auto partner = [&](int64_t q, double a[3]) {
      // Neighbours are stored as (atom, image offset) twos from s0 on: the first at s0 and s0 + 1,
      // the second at s0 + 2 and s0 + 3.
      const int32_t at = ls.nbvmet(s0 + 2 * q - 2), o = ls.nbvmet(s0 + 2 * q - 1);
      const double* xa = x.at(at);
      for (int c = 0; c < 3; ++c) a[c] = xa[c] + ls.dsymp(o + 1 + c);
    };
    total += thread_sum(int64_t{1}, n, [&](int64_t q) {
      double sum = 0.0;
      double a[3];
      partner(q, a);
      const double rja2 = dist2(xj, a) + soft;
      if (!(rja2 < R * R)) return 0.0;
      // Inside the inner radius the switch is 1 anyway, so the square root is saved.
      const double f =
          rja2 > ff.rmin_3body_ap * ff.rmin_3body_ap ? smooth((std::sqrt(rja2) - ff.rmin_3body_ap) * w) : 1.0;
      // Starting at q + 1 counts each pair of neighbours once. When R exceeds rmin_3body_ap, a
      // second neighbour beyond R needs no test of its own, since its switch g is already 0.
      for (int64_t q2 = q + 1; q2 <= n; ++q2) {
        double b[3];
        partner(q2, b);
        const double g = smooth((std::sqrt(dist2(xj, b) + soft) - ff.rmin_3body_ap) * w);
        const double ab2 = dist2(a, b);
        const double h = smooth((std::sqrt(ab2) - ff.rmin_3body_pp) * v);
        sum += A * f * g * h / ab2;
      }
      return sum;
    });
  }
  return total;
}

// The solver settings of the precise solve, put back on every way out.
struct PreciseSolve {
  const Themes& th;
  double rpol2, rswap;
  explicit PreciseSolve(const Themes& q) : th(q), rpol2(q.eopt.rpol2), rswap(q.eopt.rswap) {
    // The destructor sets this flag and ndom_alc to fixed values, not to the earlier ones, so
    // these scopes must not be nested. The two radii do return to their saved values.
    th.run.cenergy_alc = true;
    th.run.ndom_alc = 3;
    th.eopt.rswap = th.ff.rswas;
    th.eopt.rpol2 = rpol2 + th.ff.rdom + th.ff.rclh;
  }
  ~PreciseSolve() {
    th.run.cenergy_alc = false;
    th.run.ndom_alc = 0;
    th.eopt.rpol2 = rpol2;
    th.eopt.rswap = rswap;
  }
  PreciseSolve(const PreciseSolve&) = delete;
  PreciseSolve& operator=(const PreciseSolve&) = delete;
};

// The field of the alchemical charges taken out again on every way out.
struct SiteField {
  const Themes& th;
  const double* x;
  double* eelec;
  // The removal cancels the addition only if charges, coordinates and settings are the same at
  // both calls, so none of them may change during the life of this object.
  SiteField(const Themes& q, const double* xx, double* e) : th(q), x(xx), eelec(e) { add(1.0); }
  ~SiteField() { add(-1.0); }
  void add(double c) {
    champe(th.aopt, th.eopt, th.st, th.top, th.chk, th.ff, th.grp, th.ls, th.run, th.al, false, c, x, eelec);
  }
  SiteField(const SiteField&) = delete;
  SiteField& operator=(const SiteField&) = delete;
};

// Polarization energy at the current coupling value: the saturating-law energy of
// every polarizable site with its dipoles solved again in the field that includes
// the alchemical charges, then the linear term of the pseudo-particle levels.
double polarization(const Themes& th, const double* x) {
  PolarizationState& pol = th.pol;
  // The choice of arrays by clim1 must agree with ener_alc_store, which takes the site field out
  // of the array chosen in the same way.
  Array<double>& ea = th.eopt.clim1 ? pol.e2 : pol.e;
  Array<double>& pa = th.eopt.clim1 ? pol.p1c : pol.p1;
  Array<double>& fa = th.eopt.clim1 ? pol.p2c : pol.p2;
  if (!ea.allocated() || !pa.allocated() || !fa.allocated()) return 0.0;
  double* eelec = &ea(1);  // component 3i-2 of particle i at eelec[3i-3]
  double* pm1 = &pa(1);
  double* pm2 = &fa(1);
  const StructureState& st = th.st;
  const int32_t npol = th.ls.nagrou2;
  double epol = 0.0;
  {
    // Declared outside the scope of PreciseSolve, so the solver settings are back before the field
    // is taken out, and champe sees the same radii both times. The energy sum below has to stay in
    // this block because it reads the field with the sites in it.
    SiteField site(th, x, eelec);
    const LongRangeField& method = long_range_field(th.chk.modlong);
    if (th.aopt.capprox_alc) {
      optind(method, SolverView(th), th.run.stdout_mult_file, true, x, eelec, pm1, pm2);
    } else {
      PreciseSolve precise(th);
      optind(method, SolverView(th), th.run.stdout_mult_file, true, x, eelec, pm1, pm2);
    }
    epol = thread_sum(1, npol, [&](int32_t k) {
      const int32_t i = st.natpol(k);
      const double alpha = st.agroup(i), pmax = st.dmumax(st.ntype(i));
      double a = 0.0, c = 0.0;
      if (alpha > amp_min && pmax > 0.0) {
        // For small fields a y^2/6 reduces to -alpha F^2/2, the energy of linear polarization.
        // Half the product of dipole and pm2 then makes up for the part of F that comes from the
        // dipoles: with p = alpha F the two add up to -p.E/2, E being the charge field.
        a = -pmax * pmax / (3.0 * alpha);
        c = 3.0 / pmax;
      }
      const int64_t o = 3 * (i - 1);
      const double F0 = pm2[o] + eelec[o], F1 = pm2[o + 1] + eelec[o + 1], F2 = pm2[o + 2] + eelec[o + 2];
      const double y = c * alpha * std::sqrt(F0 * F0 + F1 * F1 + F2 * F2);
      const double D = pm1[o] * pm2[o] + pm1[o + 1] * pm2[o + 1] + pm1[o + 2] * pm2[o + 2];
      if (y < y_series) return a * (y * y / 6.0) * (1.0 - 0.2 * y * y) + 0.5 * D;
      return a * std::log(std::sinh(y) / y) + 0.5 * D;
    });
    epol *= coulomb;
  }
  // Linear polarization of the pseudo-particle levels, each particle counted in the
  // shell between the level's inner and outer radius from the solute.
  if (th.grp.ncharge_tot > 0 && st.cnopol_part && !st.cmod_partp && th.eopt.npart_level > 0) {
    for (int32_t l = 1; l <= th.eopt.npart_level; ++l) {
      const int32_t i0 = st.npart_tot(l - 1) + 1, i1 = st.npart_tot(l);
      if (i1 < i0) continue;
      const double rin2 = th.ff.rpart(1, l - 1) * th.ff.rpart(1, l - 1), rout2 = th.ff.rpart(1, l) * th.ff.rpart(1, l);
      const Pos xs{x};
      const double s = thread_sum(i0, i1, [&](int32_t i) {
        // The distance is that to the nearest of the first nato atoms, found by a full scan. A
        // particle exactly on a shell boundary is not counted.
        double d2 = std::numeric_limits<double>::max();
        for (int32_t a = 1; a <= st.nato; ++a) d2 = std::min(d2, dist2(xs.at(i), xs.at(a)));
        if (!(rin2 < d2 && d2 < rout2)) return 0.0;
        const int64_t o = 3 * (i - 1);
        return eelec[o] * eelec[o] + eelec[o + 1] * eelec[o + 1] + eelec[o + 2] * eelec[o + 2];
      });
      // One polarizability serves for the whole level, read from its first particle.
      epol += -0.5 * coulomb * st.agroup(i0) * s;
    }
  }
  return epol;
}

// The hydrogen-bond and charge-transfer terms by their own routines, without
// gradient work; their gradient goes to a scratch that is never read.
void hbond_and_transfer(const Themes& th, const double* x) {
  EnergyState& en = th.en;
  const AlchemyState& al = th.al;
  // The scratch has room for a slice of length_optimal per thread, for the larger of the two
  // possible team sizes.
  std::vector<double> gr(
      static_cast<size_t>(th.st.length_optimal) * static_cast<size_t>(std::max(team(), omp_get_max_threads())), 0.0);
  double virial = 0.0;
  // The flag is held at false during the calls and its earlier value returns when the function is
  // left, by an exception too.
  struct NoGradient {
    RunState& run;
    bool was;
    explicit NoGradient(RunState& r) : run(r), was(r.cnograd) { run.cnograd = false; }
    ~NoGradient() { run.cnograd = was; }
  } nograd(th.run);
  const RunState& run = th.run;
  if (!al.clh1) enerlh1(th.eopt, th.aopt, run, th.ff, th.st, th.grp, th.ls, en, x, en.elh, gr.data());
  // The second routine is also needed when only the first kind holds a site, so either flag being
  // false is enough.
  if (!al.clh1 || !al.clh2)
    enerlh2(th.eopt, th.aopt, run, th.ff, th.st, th.grp, th.ls, en, th.mb, x, en.elh, virial, gr.data());
  // The repulsion part is folded into elh, which is why the total in energy_alc does not add
  // ereplh again. If both routines were skipped it is still the zero set there.
  en.elh += en.ereplh;
  enerslh(th.aopt, run, th.ff, th.st, th.grp, th.ls, en, th.mb, x, en.eslh, virial, gr.data());
  enertc(th.aopt, run, th.ff, th.st, th.grp, th.ls, en, x, en.etcm, virial, gr.data());
}

}  // namespace

double energy_alc(Partage& p, const double* x) {
  Themes th(p);
  EnergyState& en = th.en;
  // The contributions below are partly added with += and partly skipped, so a term left over from
  // an earlier evaluation would otherwise enter the total.
  en.e3tc = en.erep = en.eqq = en.epol = en.ephob = en.ecoup = en.elh = en.eslh = en.etcm = en.eitot = en.ereplh = 0.0;
  RunState& run = th.run;
  // The lists stay valid only as long as the sites and the topology do. Setting this flag again is
  // what makes the next call rebuild them.
  if (run.cfirst_alc) {
    run.cfirst_alc = false;
    setup_terms(th);
  }
  const Pos xs{x};
  // For the other kinds the bonded, pair, hydrogen-bond and transfer terms stay at zero, and the
  // total holds only the coupling terms and, if asked for, the polarization.
  if (th.aopt.n_alchem == 0) {
    double s[4];
    bonded_and_pairs(th, xs, s);
    en.eitot += s[0];
    en.erep += s[1];
    en.eqq += s[2];
    en.ephob += s[3];
  }
  en.ecoup += solvent_coupling(th, xs);
  en.ecoup += metal_three_body(th, xs);
  if (th.aopt.n_alchem == 0) hbond_and_transfer(th, x);
  if (run.cnopol_alc) en.epol = polarization(th, x);
  return en.eitot + en.erep + en.eqq + en.epol + en.elh + en.eslh + en.etcm + en.ecoup + en.ephob;
}

}  // namespace quendar
