/*
 * Sums a hydrogen-bond energy over a range of groups, with gradient and virial, where each bond's
 * strength depends on how many bonds the group itself donates. For one group, fcoop first counts
 * those bonds, lansat turns the count into a saturated factor and its slope, and the partner loop
 * then adds up energies together with their derivative with respect to the count. That derivative
 * travels in localh.coefde to a second fcoop call, which spreads it over the stored pairs. Short
 * contacts recorded during the loop go to vecpar1 for a pairwise correction. The localh fields are
 * shared by all these steps, so they must be filled for the current group before any of them runs.
 */
#include "base/padding.hpp"
#include "nonbonded/hbond_full.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/switching.hpp"
#include "nonbonded/frames.hpp"
#include "nonbonded/lansat.hpp"
#include "nonbonded/localh.hpp"
#include "nonbonded/pair_math.hpp"
#include "nonbonded/water_model.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Below this angle the divisions by sin or cos are replaced by their series. The constant is the
// float nearest 1e-5 widened to double, so it differs slightly from the double literal 1e-5.
constexpr double small_angle = static_cast<double>(1e-5f);

// S(u/width) and dS/du for u > 0; 1 and 0 at or below the inner radius.
void radial_switch(double u, double width, double& s, double& ds) {
  // Since t is not clamped, the caller must already have rejected distances beyond the outer
  // radius. The early return also means that width is never used as a divisor when u is zero or
  // negative.
  if (u <= 0.0) {
    s = 1.0, ds = 0.0;
    return;
  }
  const double t = u / width;
  s = 1.0 - rise5_horner(t);
  ds = -drise5_factored(t) / width;
}

// Contact-record columns (1-based as documented) of record k.
inline double& col(double* vald, int32_t nsize, int32_t k, int c) {
  // Records are stored column by column, so a whole column is contiguous and vecpar1 can scan it
  // through a plain pointer. With nsize = 8, record 3 of column 4 sits at 2 + 8 * 3 = 26.
  return vald[(k - 1) + static_cast<int64_t>(nsize) * (c - 1)];
}
inline double col(const double* vald, int32_t nsize, int32_t k, int c) {
  return vald[(k - 1) + static_cast<int64_t>(nsize) * (c - 1)];
}

// Thread-private work arrays, grown when a group needs more room in whole blocks of
// the vector length nv.
struct Work {
  // A pair takes two entries in molt (hydrogen, acceptor). A contact takes three in mold
  // (hydrogen, first slot 8j - 7 of the partner group, image shift index).
  std::vector<int32_t> molt, mold;
  std::vector<double> valgt, vald, dp, ds;
  // nsize is both the record capacity and the column stride of vald, so readers of vald must be
  // given the same value that was used for writing.
  int32_t nsize = 0, nv = 4;
  void reserve(int32_t k) {
    // Capacity only grows. Growing changes the stride of vald and leaves old records misplaced, so
    // this has to run before a group's first record is written.
    if (k <= nsize) return;
    nsize = static_cast<int32_t>(pad_length(k, nv));
    molt.resize(2 * static_cast<size_t>(nsize));
    mold.resize(3 * static_cast<size_t>(nsize));
    valgt.resize(8 * static_cast<size_t>(nsize));
    vald.resize(20 * static_cast<size_t>(nsize));
  }
};

}  // namespace

// Works in two passes over one pair list. With cgrad true it adds to ftot and ntot, which the
// caller must zero first, and records each pair. With cgrad false it applies l.coefde, the energy
// derivative with respect to ftot, to those pairs, so molt, valgt and ntot must be unchanged in
// between. The first pass reads gtl, re, nah, nilh and the partner range from localh.
void fcoop(const mb::View& v, int32_t nti, bool cgrad, int32_t& ntot, int32_t* molt,
           double* valgt, double& ftot, double& virt, double* gr) {
  const LocalH& l = localh;
  if (!cgrad) {
    if (v.grad) mb::count_gradient(ntot, molt, valgt, l.coefde, gr, virt);
    return;
  }
  const double rpolh = v.rpolh, rpolh2 = v.rpolh2;
  const double gam = l.gtl, rc = l.re;
  // The group's own hydrogens against the acceptors of every partner.
  const int32_t g = (l.nilh + 7) / 8;  // nilh = 8g - 7
  mb::for_each_slot(v, g, l.nah, [&](int32_t h) {
    if (h <= 0) return true;
    const double* xh = v.pos(h);
    mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t j, int32_t, const double* t, int32_t a) {
      int32_t ta;
      double wj;
      v.type_weight(j, a, ta, wj);
      // A zero parameter index for this acceptor type with the group's type means the pair does
      // not count as a bond.
      if (v.numpar(ta, nti) == 0) return;
      const double* xa = v.pos(a);
      const double d[3] = {xh[0] - xa[0] - t[0], xh[1] - xa[1] - t[1], xh[2] - xa[2] - t[2]};
      // The per-atom terms are added to the squared distance before the cutoff test and are
      // treated as constants, so the gradient is still (dc / r) times d.
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(h) + v.rv(a);
      if (r2 >= rpolh2) return;
      const double r = std::sqrt(r2);
      const double u = r - rc;
      // Inside rc a pair counts its full weight wj and exerts no force. At u = 0 both the switch
      // and the exponential equal 1, so the outer branch joins this plateau without a step.
      double c = wj, dc = 0.0;
      if (u > 0.0) {
        double sw, dsw;
        radial_switch(u, rpolh - rc, sw, dsw);
        const double ex = std::exp(gam * u * u);
        c = wj * sw * ex;
        dc = wj * ex * (dsw + 2.0 * gam * u * sw);
      }
      ftot += c;
      // Raised before use, so ntot is the 1-based number of the new pair: the third one fills
      // molt[4], molt[5] and valgt[8] to valgt[11]. There is no bound check here; the caller must
      // have reserved enough room.
      ++ntot;
      molt[2 * ntot - 2] = h;
      molt[2 * ntot - 1] = a;
      double* rec = valgt + 4 * (ntot - 1);
      rec[0] = d[0], rec[1] = d[1], rec[2] = d[2], rec[3] = dc / r;
    });
    return true;
  });
}

// Adds, over pairs i < j of contacts, p_i p_j sqrt(c_i c_j) / (1 + coef_xval exp(-s_i s_j)), where
// s is the contact's signed height along aw. With coef_xval = 3, s_i s_j = 0 leaves a quarter of
// the product, a large positive value nearly all of it and a large negative one almost nothing.
// Derivatives with respect to p and s are gathered first and turned into atom gradients in a
// second loop.
void vecpar1(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald,
             double coef_xval, double* gr, double& erlh, double& virt, int32_t nsize) {
  if (ntot < 2) return;
  LocalH& l = localh;
  thread_local std::vector<double> dedp, deds, pw;
  const size_t n = static_cast<size_t>(ntot);
  // These two are accumulated into and must start at zero on every call, since the thread keeps
  // the vectors. pw is merely resized because each entry is overwritten below.
  dedp.assign(n, 0.0);
  deds.assign(n, 0.0);
  pw.resize(n);
  // Each record's weight p (columns 4 and 2) beside its columns 13 and 6, so that the
  // partners of a record run as one vector loop.
  for (int32_t k = 1; k <= ntot; ++k) pw[static_cast<size_t>(k - 1)] = col(vald, nsize, k, 4) * col(vald, nsize, k, 2);
  const double* pv = pw.data();
  const double* cv = vald + static_cast<int64_t>(nsize) * 12;  // column 13
  const double* sv = vald + static_cast<int64_t>(nsize) * 5;   // column 6
  double* dp = dedp.data();
  double* ds = deds.data();
  double e = 0.0;
  for (int32_t i = 0; i + 1 < ntot; ++i) {
    const double pi_ = pv[i], ci = cv[i], si = sv[i];
    double ei = 0.0, dpi = 0.0, dsi = 0.0;
#pragma omp simd reduction(+ : ei, dpi, dsi)
    for (int32_t j = i + 1; j < ntot; ++j) {
      const double pj = pv[j], sj = sv[j];
      // The product under the root cannot be negative because column 13 is stored as an absolute
      // value. It holds no coordinate-dependent factor either, so no derivative is taken for it.
      const double cij = std::sqrt(ci * cv[j]);
      const double ex = coef_xval * std::exp(-si * sj);
      const double den = 1.0 / (1.0 + ex);
      const double pair = pi_ * pj * cij * den;
      ei += pair;
      dpi += pj * cij * den;
      // Each j owns its own element, so these writes do not collide within the vector loop, while
      // the sums for i go through the reduction and are folded in afterwards.
      dp[j] += pi_ * cij * den;
      const double g = pair * den * ex;  // d(pair)/d(si sj)
      dsi += g * sj;
      ds[j] += g * si;
    }
    e += ei;
    dp[i] += dpi;
    ds[i] += dsi;
  }
  erlh += e;
  const double aw[3] = {l.aw[0], l.aw[1], l.aw[2]};
  const double xo[3] = {l.xo[0], l.xo[1], l.xo[2]};
  const double oh1[3] = {l.oh1[0], l.oh1[1], l.oh1[2]}, oh2[3] = {l.oh2[0], l.oh2[1], l.oh2[2]};
  for (int32_t i = 1; i <= ntot; ++i) {
    const int32_t h = mold[3 * i - 3];
    const double* t = v.shift(mold[3 * i - 1]);
    const double* xh = v.pos(h);
    const double d[3] = {xh[0] + t[0] - xo[0], xh[1] + t[1] - xo[1], xh[2] + t[2] - xo[2]};
    const double e2 = col(vald, nsize, i, 2);
    // The weight is p = switch * exp(kp u^2), so dp/dr is column 5 times column 2 plus column 4
    // times column 2 times column 3. Column 1 holds 1/r, which turns the result into a factor for
    // d.
    const double dpdr = col(vald, nsize, i, 5) * e2 + col(vald, nsize, i, 4) * e2 * col(vald, nsize, i, 3);
    const double fr = dedp[static_cast<size_t>(i - 1)] * dpdr * col(vald, nsize, i, 1);
    const double fs = deds[static_cast<size_t>(i - 1)];
    double gh[3], g1[3], g2[3];
    for (int c = 0; c < 3; ++c) {
      // The height s = aw . d moves with the hydrogen directly and with the group's two hydrogens
      // through aw. The first part uses aw itself, the others use columns 7 to 9 and 10 to 12.
      gh[c] = fr * d[c] + fs * aw[c];
      g1[c] = fs * col(vald, nsize, i, 7 + c);
      g2[c] = fs * col(vald, nsize, i, 10 + c);
    }
    double* g = gr + 3 * (h - 1);
    g[0] += gh[0], g[1] += gh[1], g[2] += gh[2];
    for (int c = 0; c < 3; ++c) {
      // The origin atom takes minus the sum of the other three gradients, so a contact exerts no
      // net force. The group's own shares stay in localh; only the partner hydrogen is written to
      // gr here.
      l.go[c] -= gh[c] + g1[c] + g2[c];
      l.gh1[c] += g1[c];
      l.gh2[c] += g2[c];
    }
    for (int c = 0; c < 3; ++c) virt += d[c] * gh[c] + oh1[c] * g1[c] + oh2[c] * g2[c];
  }
}

// Groups nwi to npf are handled here, except that with cmodtp those up to nwf go to etip3p. An
// empty range returns at once and leaves all the accumulators alone.
void enerlh1_gau(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
                 const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
                 EnergyState& en, const double* x, double& elhd, double* gr) {
  if (grp.npf < grp.nwi) return;
  const bool keep = !mb::subtraction_pass(en);
  const mb::View v(x, aopt, run, ff, st, grp, ls, en);
  double vir_total = 0.0;
  int32_t first = grp.nwi, last = grp.npf;
  if (eopt.cmodtp) {
    // The min and max keep both halves valid wherever nwf falls. With nwi = 1, npf = 100 and nwf =
    // 60, etip3p gets 1 to 60 and the loop below 61 to 100. With nwf = 0 etip3p gets the empty
    // range 1 to 0, and with nwf = 100 the loop gets 101 to 100.
    etip3p(eopt, ff, st, grp, v, en, std::min(grp.nwi, grp.nwf + 1), std::min(grp.npf, grp.nwf), gr,
           vir_total);
    first = std::max(grp.nwi, grp.nwf + 1);
    last = std::max(grp.npf, grp.nwf);
  }
  double ion_pair_total = 0.0;
  if (first <= last) {
    const double rpolh = ff.rpolh, rpolh2 = ff.rpolh2;
    // The shorter radius applies to the ion and metal partners only; the hydrogen bonds keep
    // rpolh.
    const double rion = en.cshort ? rpolh - 2.0 : rpolh;
    const double rion2 = rion * rion;
    const bool grad = run.cnograd;
    const int32_t nv = run.n_vec_length > 0 ? run.n_vec_length : 4;
    auto make = [nv] {
      Work w;
      w.nv = nv;
      return w;
    };
    // The order of the three targets fixes the meaning of acc: 0 is the hydrogen-bond energy, 1
    // the ion and contact-pair energy, 2 the virial.
    mb::over_groups<3>(v, first, last, gr, st.length_optimal, {&elhd, &ion_pair_total, &vir_total}, make,
                       [&](Work& w, const mb::Group& gp, std::array<double, 3>& acc) {
      LocalH& l = localh;
      double* colg = gp.col;
      const int32_t g = gp.g, o = gp.o, to = gp.type;
      const double eo = v.ecor[o], wg = gp.weight;
      l.nah = v.numh[to];
      // Group g = 3 gives nilh = 17, and h1 and h2 come from entries 18 and 19 of molh. fcoop
      // recovers g from nilh, so the two formulas must change together.
      l.nilh = 8 * g - 7;
      const int32_t n0 = v.numpar(to, to);
      l.h1 = v.molh[8 * g - 6], l.h2 = v.molh[8 * g - 5];
      repere(x);
      gradrep();
      const int32_t nmet = v.nbfinmet[g];
      const double p8 = v.parlh(8, n0), p9 = v.parlh(9, n0);
      // Without hydrogens, or with both coefficients zero, the count cannot affect the bonds. Both
      // fcoop calls for them are then skipped and the defaults F = 1, H = 0 apply.
      const bool coop = l.nah > 0 && std::fabs(p8) + std::fabs(p9) > 0.0;
      // The saturation level cannot exceed the number of hydrogens: with nah = 2, a parameter of
      // 2.5 becomes 2 and one of 1.8 stays 1.8.
      const double amax = std::min(static_cast<double>(l.nah), v.parlh(11, n0));
      l.re = v.parlh(2, n0);
      // Sized for seven records per partner, both for fcoop pairs and for contacts. The floor of
      // one partner keeps the arrays non-empty when the list is empty.
      w.reserve(7 * std::max(l.nlastlh, 1));
      double vir_g = 0.0, erep_g = 0.0, elh_g = 0.0;

      // Ion and metal partners, scaled by a saturated count of the group's bonds.
      if (nmet > l.nlastlh) {
        int32_t ntot = 0;
        double xm = 0.0;
        // The count is made separately for ions and for hydrogen bonds because the decay parameter
        // differs: row 20 here, row 10 below.
        l.gtl = v.parlh(20, n0);
        fcoop(v, to, true, ntot, w.molt.data(), w.valgt.data(), xm, vir_g, colg);
        double fm, gm;
        lansat(amax, xm, fm, gm);
        l.coefde = 0.0;
        const double xo[3] = {l.xo[0], l.xo[1], l.xo[2]};
        mb::for_each_partner(v, l.ninitlh, l.nlastlh + 1, nmet, [&](int32_t j, int32_t, const double* t, int32_t a) {
          const double* xa = v.pos(a);
          const double d[3] = {xa[0] + t[0] - xo[0], xa[1] + t[1] - xo[1], xa[2] + t[2] - xo[2]};
          const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(o) + v.rv(a);
          if (r2 >= rion2) return;
          int32_t ta;
          double wj;
          v.type_weight(j, a, ta, wj);
          const int32_t m = v.numpar(ta, to);
          const double r = std::sqrt(r2);
          const double rm = v.partc(10, m), k12 = v.partc(12, m);
          const double amp = wg * wj * eo * v.ecor[a] * v.partc(11, m);
          const double u = r - rm;
          double e, dedr = 0.0;
          // Up to rm the energy is flat in r, so the partner feels no direct force, yet it still
          // depends on the count and must add to coefde.
          if (u <= 0.0) {
            e = amp * fm;
            l.coefde += amp * gm;
          } else {
            const double ampx = amp * std::exp(k12 * u * u);
            double s, ds;
            radial_switch(u, rion - rm, s, ds);
            e = s * ampx * fm;
            dedr = fm * ampx * (ds + 2.0 * k12 * u * s);
            l.coefde += s * ampx * gm;
          }
          erep_g += e;
          const double q = dedr / r;
          double* ga = colg + 3 * (a - 1);
          for (int c = 0; c < 3; ++c) ga[c] += q * d[c];
          l.go[0] -= q * d[0], l.go[1] -= q * d[1], l.go[2] -= q * d[2];
          vir_g += r * dedr;
        });
        // Has to follow the whole partner loop, when coefde is complete, and precede the next
        // count, which overwrites the pair list and resets coefde.
        fcoop(v, to, false, ntot, w.molt.data(), w.valgt.data(), xm, vir_g, colg);
      }

      // Hydrogen bonds donated to the acceptor.
      int32_t ntot = 0, ncont = 0;
      double xc = 0.0;
      l.coefde = 0.0;
      const double kappa = v.parlh(12, n0);
      double F = 1.0, Fp = 0.0, H = 0.0, Hp = 0.0, amax_c = 0.0;
      if (coop) {
        l.gtl = v.parlh(10, n0);
        fcoop(v, to, true, ntot, w.molt.data(), w.valgt.data(), xc, vir_g, colg);
        amax_c = amax;
        double f, gs;
        lansat(amax, xc, f, gs);
        // F scales the D * R part and H the exponential part; Fp and Hp are their derivatives with
        // respect to the raw count. With p8 = 0.2, p9 = 0.1 and f = 1.5, F = 1.3 and H = -0.15.
        F = 1.0 + p8 * f, Fp = p8 * gs, H = -p9 * f, Hp = -p9 * gs;
      }
      const double aw[3] = {l.aw[0], l.aw[1], l.aw[2]}, av[3] = {l.av[0], l.av[1], l.av[2]};
      const double xo[3] = {l.xo[0], l.xo[1], l.xo[2]};
      const double oh1[3] = {l.oh1[0], l.oh1[1], l.oh1[2]}, oh2[3] = {l.oh2[0], l.oh2[1], l.oh2[2]};
      mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t j, int32_t io, const double* t, int32_t a) {
        int32_t ta;
        double wj;
        v.type_weight(j, a, ta, wj);
        const int32_t n = v.numpar(to, ta);
        const double wt = wg * wj * eo * v.ecor[a];
        const double D = wt * v.parlh(1, n), re = v.parlh(2, n), kr = v.parlh(3, n);
        const double phi0 = v.parlh(4, n), kphi = v.parlh(5, n), kv = v.parlh(6, n),
                     kth = v.parlh(7, n), kp = v.parlh(13, n), c0 = v.parlh(14, n),
                     c3 = v.parlh(15, n), c4 = v.parlh(16, n), c5 = v.parlh(17, n),
                     rp = v.parlh(18, n);
        const double* xa = v.pos(a);
        mb::for_each_bond(v, j, a, v.numh[ta], t, o, xo, rpolh2, colg,
                          [&](int32_t h, const double* xh, const double* d, double r2, double* ga) {
          const double r = std::sqrt(r2), ir = 1.0 / r;
          // Linearity at the hydrogen (donor and hydrogen in one molecule).
          const double e[3] = {xa[0] - xh[0], xa[1] - xh[1], xa[2] - xh[2]};
          const double le = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + v.rv(h) + v.rv(a));
          const double ed = e[0] * d[0] + e[1] * d[1] + e[2] * d[2];
          double ct = ed / (le * r), th;
          // Rounding can push the cosine just past 1, where acos gives NaN. Written as a negated
          // test, this branch also catches a NaN cosine and treats the bond as straight.
          if (!(ct <= 1.0)) {
            ct = 1.0, th = 0.0;
          } else if (ct < -1.0) {
            ct = -1.0, th = constants::pi;
          } else {
            th = std::acos(ct);
          }
          // Direction in the acceptor frame.
          const double cv = (av[0] * d[0] + av[1] * d[1] + av[2] * d[2]) * ir;
          const double sw = (aw[0] * d[0] + aw[1] * d[1] + aw[2] * d[2]) * ir;
          double phi, sg;
          if (!(sw <= 1.0)) {
            phi = constants::pi / 2, sg = 1.0;
          } else if (sw < -1.0) {
            phi = -constants::pi / 2, sg = -1.0;
          } else {
            phi = std::asin(sw);
            sg = phi < 0.0 ? -1.0 : 1.0;
          }
          double A, dA;
          // A is even in phi. Beyond phi0 it is a polynomial in the distance from the pole, equal
          // to c0 at the pole; within phi0 it is the sum of two exponentials centred on +phi0 and
          // -phi0. dA is the derivative with respect to sw, hence the division by cos(phi).
          if (std::fabs(phi) > phi0) {
            const double ps = std::fabs(phi) - constants::pi / 2;
            A = c0 + ps * ps * ps * (c3 + ps * (c4 + ps * c5));
            // Near the pole cos(phi) tends to zero. It equals -sin(ps), about -ps * (1 - ps^2 /
            // 6), so one power of ps cancels, the sign flips and dA goes smoothly to zero.
            if (std::fabs(ps) < small_angle)
              dA = -sg * ps * (3.0 * c3 + ps * (4.0 * c4 + 5.0 * c5 * ps)) / (1.0 - ps * ps / 6.0);
            else
              dA = sg * ps * ps * (3.0 * c3 + ps * (4.0 * c4 + 5.0 * c5 * ps)) / std::cos(phi);
          } else {
            const double em = std::exp(kphi * (phi - phi0) * (phi - phi0));
            const double ep = std::exp(kphi * (phi + phi0) * (phi + phi0));
            A = em + ep;
            dA = 2.0 * kphi * ((phi - phi0) * em + (phi + phi0) * ep) / std::cos(phi);
          }
          const int32_t th_ = v.ntype[h];
          const double cx = v.coxp(to, th_);
          const double erep = wt * v.rvw(to, th_) * std::exp(-cx * r);
          const double u = r - re;
          double R = 1.0, dR = 0.0, sr, dsr;
          radial_switch(u, rpolh - re, sr, dsr);
          if (u > 0.0) {
            R = std::exp(kr * u * u);
            dR = 2.0 * kr * u * R;
          }
          const double th2 = th * th;
          const double G = std::exp(kv * cv * cv + kth * th2 * th2);
          const double X = F * D * R + H * erep;
          const double E = sr * A * G * X;
          elh_g += E;
          // Once the table is full, further contacts are left out of the correction, but their
          // bond energy above is still counted.
          if (r < rp && ncont < w.nsize) {
            // Contact record for the contact-pair correction.
            ++ncont;
            w.mold[3 * ncont - 3] = h;
            w.mold[3 * ncont - 2] = 8 * j - 7;
            w.mold[3 * ncont - 1] = io;
            double* vd = w.vald.data();
            const int32_t ns = w.nsize;
            double sp = 1.0, dsp = 0.0;
            // With r < rp, a positive u implies rp > re, so the switch width is positive whenever
            // it is used.
            radial_switch(u, rp - re, sp, dsp);
            col(vd, ns, ncont, 1) = ir;
            col(vd, ns, ncont, 2) = std::exp(kp * u * u);
            col(vd, ns, ncont, 3) = 2.0 * kp * u;
            col(vd, ns, ncont, 4) = sp;
            col(vd, ns, ncont, 5) = dsp;
            col(vd, ns, ncont, 6) = sw * r;
            for (int c = 0; c < 3; ++c) {
              col(vd, ns, ncont, 7 + c) = l.dwh1[0][c] * d[0] + l.dwh1[1][c] * d[1] + l.dwh1[2][c] * d[2];
              col(vd, ns, ncont, 10 + c) = l.dwh2[0][c] * d[0] + l.dwh2[1][c] * d[1] + l.dwh2[2][c] * d[2];
            }
            // Uses the saturation limit amax_c rather than the current count, which keeps the
            // value constant under motion. Without cooperativity amax_c is 0 and this is |D|.
            col(vd, ns, ncont, 13) = std::fabs((1.0 + p8 * amax_c) * D);
          }
          // Contacts are recorded before this exit because vecpar1 needs them for the energy as
          // well.
          if (!grad) return;
          l.coefde += sr * A * G * (Fp * D * R + Hp * erep);
          const double dEdr = A * G * (dsr * X + sr * (F * D * dR - cx * H * erep));
          const double dEds = dA * G * X * sr;
          const double dEdc = 2.0 * kv * cv * E;
          double dEdct = 0.0;
          // dE/dct carries the factor th^3 / sin(th), which is 0/0 for a straight bond. The series
          // turns it into th^2 / (1 - th^2 / 6).
          if (th <= small_angle)
            dEdct = -4.0 * kth * th2 / (1.0 - th2 / 6.0) * E;
          else if (std::sin(th) > 0.0)
            dEdct = -4.0 * kth * th2 * th / std::sin(th) * E;
          double gd[3], ge[3], fw[3], fv[3];
          // gd collects the dependence on d through r, sw, cv and ct, and ge the dependence on e
          // through ct alone. The partner hydrogen ends d and starts e, so it receives gd - ge.
          for (int c = 0; c < 3; ++c) {
            gd[c] = dEdr * d[c] * ir + dEds * (aw[c] - sw * d[c] * ir) * ir +
                    dEdc * (av[c] - cv * d[c] * ir) * ir +
                    dEdct * (e[c] / (le * r) - ct * d[c] * ir * ir);
            ge[c] = dEdct * (d[c] / (le * r) - ct * e[c] / (le * le));
            fw[c] = dEds * d[c] * ir;  // dE/d(aw)
            fv[c] = dEdc * d[c] * ir;  // dE/d(av)
          }
          double g1[3], g2[3], gv[3];
          const double avf = av[0] * fv[0] + av[1] * fv[1] + av[2] * fv[2];
          for (int c = 0; c < 3; ++c) {
            g1[c] = l.dwh1[0][c] * fw[0] + l.dwh1[1][c] * fw[1] + l.dwh1[2][c] * fw[2];
            g2[c] = l.dwh2[0][c] * fw[0] + l.dwh2[1][c] * fw[1] + l.dwh2[2][c] * fw[2];
            // Only the part of fv perpendicular to av counts, as av keeps unit length. gh1
            // receives the opposite amount, so this term leaves l.go untouched.
            gv[c] = l.rvn1 * (fv[c] - av[c] * avf);  // dE/dH2 through av
          }
          double* gh = colg + 3 * (h - 1);
          for (int c = 0; c < 3; ++c) {
            gh[c] += gd[c] - ge[c];
            ga[c] += ge[c];
          }
          for (int c = 0; c < 3; ++c) {
            l.go[c] -= gd[c] + g1[c] + g2[c];
            l.gh1[c] += g1[c] - gv[c];
            l.gh2[c] += g2[c] + gv[c];
          }
          for (int c = 0; c < 3; ++c)
            vir_g += d[c] * (gd[c] - ge[c]) + (d[c] + e[c]) * ge[c] + oh1[c] * (g1[c] - gv[c]) +
                     oh2[c] * (g2[c] + gv[c]);
        });
      });
      if (coop) fcoop(v, to, false, ntot, w.molt.data(), w.valgt.data(), xc, vir_g, colg);
      // The correction is added to erep_g with the ion energy, not to the hydrogen-bond energy in
      // elhd.
      vecpar1(v, ncont, w.mold.data(), w.vald.data(), kappa, colg, erep_g, vir_g, w.nsize);

      acc[0] += elh_g;
      acc[1] += erep_g;
      acc[2] += vir_g;
      return true;
    });
  }
  // A subtraction pass still adds to elhd and gr but leaves the stored virial and ereplh alone.
  // The virial is accumulated, whereas ereplh is overwritten, and only if the general loop had
  // groups to treat.
  if (keep) {
    en.pstres(1, 1) += vir_total;
    if (first <= last) en.ereplh = ion_pair_total;
  }
}

void enerlh1(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
             const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
             EnergyState& en, const double* x, double& elhd, double* gr) {
  enerlh1_gau(eopt, aopt, run, ff, st, grp, ls, en, x, elhd, gr);
  // Cleared after every call, even one with an empty group range, so the shortened ion radius
  // lasts for a single evaluation unless cshort is set again.
  en.cshort = false;
}

}  // namespace quendar
