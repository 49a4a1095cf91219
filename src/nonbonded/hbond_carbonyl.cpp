/*
 * Computes the hydrogen-bond energy of carbonyl-type acceptor groups, with its gradient and
 * virial. For each group, enerlh2 builds the local frame in the thread's record localh, lets
 * fcoop2 count the contacts of the group's type-24 atoms, and then sums the bonds from donor
 * hydrogens, scaled by that count. Only after this sum is the derivative by the count complete, so
 * fcoop2 runs a second time to spread it over the atoms. Bonds recorded on the way are then
 * coupled pair by pair in vecpar2. Forces on the group's own O, C, H1 and H2 gather in localh,
 * those on other atoms in the gradient column.
 */
#include "nonbonded/hbond_carbonyl.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "nonbonded/frames.hpp"
#include "nonbonded/lansat.hpp"
#include "nonbonded/localh.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr int32_t ntype_h = 24;  // type of the cooperating atoms
// Start and reciprocal width of the along-axis switch: it opens at -0.2 Å and is full at +0.2 Å,
// since (0.2 + 0.2)·2.5 = 1. At 0 it is half open.
constexpr double dmin_xoh = -0.2, dl_xoh = 2.5;
// Below this size a cosine or sine is not divided by directly; a series takes over.
constexpr double small = static_cast<double>(1e-5f);
constexpr double half_pi = constants::pi / 2;

// Angular window on delta = pi/2 - |ang| of width wd, 1 beyond it: g, and with
// c = cos(ang) the quotients g/c and (dg/ddelta)/c. Near |ang| = pi/2, where c
// vanishes, one power of t = delta/wd is cancelled analytically.
void window(double ang, double wd, double& g, double& g_c, double& dg_c) {
  // delta is the distance to the nearer pole, so cos(ang) = sin(delta). The series below rests on
  // this.
  const double delta = half_pi - std::fabs(ang);
  double dg = 0.0;
  // This test comes first so that a wd of zero never reaches the division by wd: with delta >= 0
  // it ends here.
  if (delta >= wd) {
    g = 1.0;
  } else if (delta <= 0.0) {
    g = 0.0;
  } else {
    const double t = delta / wd;
    g = rise5_horner(t);
    dg = drise5_factored(t) / wd;
  }
  const double c = std::cos(ang);
  if (std::fabs(c) > small) {
    g_c = g / c;
    dg_c = dg / c;
    return;
  }
  if (delta <= 0.0) {
    g_c = dg_c = 0.0;
    return;
  }
  // sin(delta) is close to delta·(1 - delta²/6), so c is replaced by delta·c6.
  const double c6 = 1.0 - delta * delta / 6.0;
  // Reached only when the window is itself narrower than the region of tiny cosines; g is already
  // 1 there and its slope 0.
  if (delta >= wd) {
    g_c = 1.0 / (delta * c6);
    dg_c = 0.0;
    return;
  }
  const double t = delta / wd;
  // g is t³(6t² - 15t + 10) and c is t·wd·c6, so one t cancels and the quotient goes to 0 with t
  // instead of 0/0. The slope 30t²(1 - t)²/wd loses one t in the same way.
  g_c = ((6.0 * t - 15.0) * t + 10.0) * t * t / (wd * c6);
  dg_c = 30.0 * t * (1.0 - t) * (1.0 - t) / (wd * wd * c6);
}

// asin of a clamped argument: +-pi/2 outside [-1, 1], +pi/2 for NaN.
double asin_clamped(double y) {
  // The negated test also catches NaN, which y > 1.0 would let through. Rounding can carry the
  // projection of a unit vector just past 1, where asin has no value.
  if (!(y <= 1.0)) return half_pi;
  if (y < -1.0) return -half_pi;
  return std::asin(y);
}

// Collects the type-24 atoms of every group in noi..nof: column g lists them in slot order and
// nlh_coop_tot(g) holds their number. Slots with a number of 0 or less are passed over.
void rebuild_coop_table(const StructureState& st, const GroupState& grp, ManyBodyState& mb) {
  const int32_t lo = grp.noi, hi = grp.nof;
  // Eight rows: a group has eight slots, so no count can exceed the table.
  mb.nlh_coop.allocate(Range(8), Range(lo, hi));
  mb.nlh_coop_tot.allocate(Range(lo, hi));
  mb.nlh_coop.fill(0);
  // The counts are raised one by one below and serve as row numbers, so they must start from zero.
  mb.nlh_coop_tot.fill(0);
  const int32_t* molh = grp.molh.base();
  const int32_t* ntype = st.ntype.base();
  for (int32_t g = grp.noi; g <= grp.nof; ++g)
    for (int32_t s = 1; s <= 8; ++s) {
      // Group g owns the entries 8g-7 to 8g: for g = 3, slots 1 to 8 are entries 17 to 24.
      const int32_t a = molh[8 * g - 8 + s];
      if (a > 0 && ntype[a] == ntype_h) mb.nlh_coop(++mb.nlh_coop_tot(g), g) = a;
    }
}

}  // namespace

// Works in two modes. With cno_grad true it adds each contact's weight to ftot and appends a
// record to molt and valgt; with false it only hands those records to count_gradient with
// l.coefde. The caller sets l.re and l.gtl and zeroes ntot before the first mode, and keeps the
// records untouched until the second.
void fcoop2(const mb::View& v, int32_t ni, bool cno_grad, int32_t nlh_h, const int32_t* nlh_coop,
            int32_t& ntot, int32_t* molt, double* valgt, double& ftot, double* gr, double& virt) {
  const LocalH& l = localh;
  if (!cno_grad) {
    mb::count_gradient(ntot, molt, valgt, l.coefde, gr, virt);
    return;
  }
  const double rpolh = v.rpolh, rpolh2 = v.rpolh2, rc = l.re, gtl = l.gtl;
  for (int32_t ik = 0; ik < nlh_h; ++ik) {
    const int32_t k = nlh_coop[ik];
    if (v.ecor[k] == 0.0) continue;
    const double* xk = v.pos(k);
    mb::for_each_partner(v, v.nbfinlt[ni] - 1, 1, v.nbfinlh[ni], [&](int32_t h, int32_t, const double* t, int32_t dd) {
      const double* xd = v.pos(dd);
      const double d[3] = {xk[0] - xd[0] - t[0], xk[1] - xd[1] - t[1], xk[2] - xd[2] - t[2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(k) + v.rv(dd);
      // Contacts out of range leave no record, so ntot counts only those the gradient pass has to
      // visit.
      if (r2 >= rpolh2) return;
      const double ir = frsqrt(r2), r = r2 * ir;
      int32_t th;
      double lam;
      v.type_weight(h, dd, th, lam);
      // Up to rc a contact counts in full and has no slope, yet it is recorded all the same.
      double c = lam, dc = 0.0;
      // Past rc a Gaussian times a switch takes the weight to zero at rpolh. Both factors are 1
      // with zero slope at rc, so the join is smooth. With rc = 3, rpolh = 5 and r = 4, u/wdt is
      // 0.5.
      if (r > rc) {
        const double u = r - rc, wdt = rpolh - rc;
        const double ex = std::exp(gtl * u * u), s = 1.0 - rise5_horner(u / wdt);
        c = lam * ex * s;
        dc = lam * ex * (2.0 * gtl * u * s - drise5_factored(u / wdt) / wdt);
      }
      ftot += c;
      ++ntot;
      molt[2 * ntot - 2] = k;
      molt[2 * ntot - 1] = dd;
      double* rec = valgt + 4 * (ntot - 1);
      // The last entry is the slope over r, so that multiplying it by d gives the gradient of the
      // count.
      rec[0] = d[0], rec[1] = d[1], rec[2] = d[2], rec[3] = dc * ir;
    });
  }
}

// Couples every two recorded contacts n < m by p_n·p_m·sqrt(c_n·c_m)/(1 + coef·exp(-s_n·s_m)),
// where p is the radial part and s the projection on av. Contacts on the same side are favoured:
// with coef = 1, s = 1 and 1 give a factor 0.73, s = 1 and -1 give 0.27. The frame in localh must
// still be that of the group.
void vecpar2(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald,
             double coef_xval, double* gr, double& erlh, double& virt) {
  // erlh is set here, not added to, and a single contact has no partner to couple with.
  erlh = 0.0;
  if (ntot < 2) return;
  LocalH& l = localh;
  // The buffers keep their storage between calls of a thread; assign clears the entries this call
  // uses.
  thread_local std::vector<double> dedp, deds;
  dedp.assign(static_cast<size_t>(ntot), 0.0);
  deds.assign(static_cast<size_t>(ntot), 0.0);
  auto rec = [&](int32_t n, int c) { return vald[10 * (n - 1) + c - 1]; };
  for (int32_t n = 1; n < ntot; ++n) {
    const double pn = rec(n, 4) * rec(n, 2), cn = rec(n, 10), sn = rec(n, 6);
    for (int32_t m = n + 1; m <= ntot; ++m) {
      // Two contacts with the same partner group are not coupled. The image is not compared, so
      // two images of one partner are skipped as well.
      if (mold[3 * n - 2] == mold[3 * m - 2]) continue;
      const double pm = rec(m, 4) * rec(m, 2), sm = rec(m, 6);
      const double cnm = std::sqrt(cn * rec(m, 10));
      const double ex = coef_xval * std::exp(-sn * sm);
      const double den = 1.0 / (1.0 + ex);
      const double pair = pn * pm * cnm * den;
      erlh += pair;
      dedp[static_cast<size_t>(n - 1)] += pm * cnm * den;
      dedp[static_cast<size_t>(m - 1)] += pn * cnm * den;
      // The derivative of 1/(1 + ex) by s_n is den²·ex·s_m; the strength cnm is taken as constant.
      const double g = pair * den * ex;
      deds[static_cast<size_t>(n - 1)] += g * sm;
      deds[static_cast<size_t>(m - 1)] += g * sn;
    }
  }
  const double av[3] = {l.av[0], l.av[1], l.av[2]};
  const double xo[3] = {l.xo[0], l.xo[1], l.xo[2]};
  const double o1[3] = {l.xh1[0] - l.xo[0], l.xh1[1] - l.xo[1], l.xh1[2] - l.xo[2]};
  const double o2[3] = {l.xh2[0] - l.xo[0], l.xh2[1] - l.xo[1], l.xh2[2] - l.xo[2]};
  for (int32_t n = 1; n <= ntot; ++n) {
    const int32_t h = mold[3 * n - 3];
    const double* t = v.shift(mold[3 * n - 1]);
    const double* xh = v.pos(h);
    const double d[3] = {xh[0] + t[0] - xo[0], xh[1] + t[1] - xo[1], xh[2] + t[2] - xo[2]};
    const double e2 = rec(n, 2);
    // Product rule for p = switch·Gaussian; field 3 holds the Gaussian's logarithmic derivative.
    const double dpdr = rec(n, 5) * e2 + rec(n, 4) * e2 * rec(n, 3);
    const double fr = dedp[static_cast<size_t>(n - 1)] * dpdr * rec(n, 1);
    const double fs = deds[static_cast<size_t>(n - 1)];
    double gh[3], g2[3];
    for (int c = 0; c < 3; ++c) {
      gh[c] = fr * d[c] + fs * av[c];
      // Fields 7 to 9 are the derivative of the projection by H2. H1 takes the opposite, because
      // av depends on H2 - H1 alone.
      g2[c] = fs * rec(n, 7 + c);
    }
    double* g = gr + 3 * (h - 1);
    for (int c = 0; c < 3; ++c) g[c] += gh[c];
    for (int c = 0; c < 3; ++c) {
      l.go[c] -= gh[c];
      l.gh2[c] += g2[c];
      l.gh1[c] -= g2[c];
    }
    // The forces of this term add up to zero, so the virial can use positions relative to O.
    for (int c = 0; c < 3; ++c) virt += d[c] * gh[c] + (o2[c] - o1[c]) * g2[c];
  }
}

void enerlh2(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
             const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
             EnergyState& en, ManyBodyState& mb, const double* x, double& elhd, double& virt_tot, double* gr) {
  if (grp.nof < grp.noi) return;
  // The table is kept between calls, so a change of the group members or their types must come
  // with cnew_rordre set; otherwise only a range it does not cover renews it.
  if (run.cnew_rordre || !mb.nlh_coop_tot.allocated() || mb.nlh_coop_tot.lbound() > grp.noi ||
      mb.nlh_coop_tot.ubound() < grp.nof)
    rebuild_coop_table(st, grp, mb);
  // The gradient is computed when cnograd is true, whatever its name suggests.
  const bool grad = run.cnograd;
  const double rpolh2 = ff.rpolh2, rpolhm = ff.rpolhm, dlims = eopt.dlims;
  const mb::View v(x, aopt, run, ff, st, grp, ls, en);
  const int32_t* coop_tab = mb.nlh_coop.data();
  const int64_t* coop_tot = mb.nlh_coop_tot.base();
  // The kept table may start below grp.noi, so columns are counted from its own lower bound.
  const int32_t coop_lo = static_cast<int32_t>(mb.nlh_coop.lbound(2));
  struct Work {
    std::vector<int32_t> molt, mold;
    std::vector<double> valgt, vald;
  };
  // The three totals match acc[0], acc[1] and acc[2] in this order.
  mb::over_groups<3>(v, grp.noi, grp.nof, gr, st.length_optimal, {&elhd, &en.ereplh, &virt_tot},
                     [] { return Work{}; }, [&](Work& w, const mb::Group& gp, std::array<double, 3>& acc) {
      LocalH& l = localh;
      double* colg = gp.col;
      const int32_t g = gp.g, o = gp.o, to = gp.type;
      const double eo = v.ecor[o], wo = gp.weight;
      // Slots 2, 3 and 4 of the group. repereO also reads l.o, which is not set here and must be
      // in place on entry; gradrep2 needs the frame repereO leaves.
      l.c = v.molh[8 * g - 6], l.h1 = v.molh[8 * g - 5], l.h2 = v.molh[8 * g - 4];
      repereO(x);
      gradrep2();
      const int32_t ps = v.numpar(to, to);
      const double kappa = v.parlh(12, ps);
      // Room for eight records per partner. Neither fcoop2 nor the bond loop checks the end of the
      // buffers, so they are sized before both.
      const size_t cap = 8 * static_cast<size_t>(std::max(l.nlastlh, 1));
      std::vector<int32_t>& molt = w.molt;
      std::vector<int32_t>& mold = w.mold;
      std::vector<double>& valgt = w.valgt;
      std::vector<double>& vald = w.vald;
      if (mold.size() < 3 * cap) mold.resize(3 * cap), vald.resize(10 * cap);
      if (molt.size() < 2 * cap) molt.resize(2 * cap), valgt.resize(4 * cap);
      double vir_g = 0.0, e_g = 0.0;
      int32_t ntot = 0, ncont = 0;

      // Cooperativity of the group's type-24 atoms.
      const int32_t ncoop = static_cast<int32_t>(coop_tot[g]);
      // These values leave the bond term unscaled and without repulsion when the group has no
      // type-24 atom.
      double F = 1.0, Fp = 0.0, Hc = 0.0, Hcp = 0.0, p8s = 0.0, csat = 0.0;
      if (ncoop > 0) {
        l.re = v.parlh(2, ps);
        l.gtl = v.parlh(10, ps);
        double ftot = 0.0;
        fcoop2(v, g, true, ncoop, coop_tab + 8 * (g - coop_lo), ntot, molt.data(), valgt.data(), ftot,
               colg, vir_g);
        csat = v.parlh(11, ps);
        p8s = v.parlh(8, ps);
        const double p9s = v.parlh(9, ps);
        double fs, gs;
        lansat(csat, ftot, fs, gs);
        // fs is the saturated count and gs serves as its slope by ftot. With p8s = 0.1, p9s = 0.05
        // and fs = 2, F is 1.2 and Hc is -0.1: contacts strengthen the main term and bring in B
        // with a minus sign.
        F = 1.0 + p8s * fs, Fp = p8s * gs, Hc = -p9s * fs, Hcp = -p9s * gs;
      }
      const double xo[3] = {l.xo[0], l.xo[1], l.xo[2]};
      const double au[3] = {l.au[0], l.au[1], l.au[2]}, av[3] = {l.av[0], l.av[1], l.av[2]},
                   aw[3] = {l.aw[0], l.aw[1], l.aw[2]};
      mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t h, int32_t io, const double* t, int32_t dd) {
        int32_t td;
        double wd;
        v.type_weight(h, dd, td, wd);
        const int32_t nh = v.numh[td];
        if (nh == 0) return;
        const int32_t pp = v.numpar(to, td);
        const double w = wo * wd * eo * v.ecor[dd];
        const double A = w * v.parlh(1, pp), re = v.parlh(2, pp), p3 = v.parlh(3, pp),
                     psi0 = v.parlh(4, pp), p5 = v.parlh(5, pp), p6 = v.parlh(6, pp),
                     p7 = v.parlh(7, pp), p13 = v.parlh(13, pp);
        l.grr = p3;
        // A fifth of the way from the lobe to the pole, so the window is already 1 at the lobe's
        // centre psi0, where delta is five widths.
        const double wpsi = 0.2 * (half_pi - std::fabs(psi0));
        const double* xd = v.pos(dd);
        mb::for_each_bond(v, h, dd, nh, t, o, xo, rpolh2, colg,
                          [&](int32_t hh, const double* xh, const double* d, double r2, double* gdd) {
          const double ir = frsqrt(r2), r = r2 * ir;
          const int32_t tH = v.ntype[hh];
          const double cx = v.coxp(to, tH);
          const double B = w * v.rvw(to, tH) * std::exp(-cx * r);
          // D-H...O angle.
          const double e[3] = {xd[0] - xh[0], xd[1] - xh[1], xd[2] - xh[2]};
          const double le2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + v.rv(dd) + v.rv(hh);
          const double ile = frsqrt(le2);
          // d runs from O to H and e from H to the donor, so th is 0 for a straight D-H...O and
          // grows as the bond bends.
          double ct = (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) * ile * ir, th;
          if (!(ct >= -1.0)) {
            ct = -1.0, th = constants::pi;
          } else if (ct > 1.0) {
            ct = 1.0, th = 0.0;
          } else {
            th = std::acos(ct);
          }
          // Along-axis switch: a hydrogen behind the oxygen contributes nothing.
          const double pu = au[0] * d[0] + au[1] * d[1] + au[2] * d[2];
          const double tu = (pu - dmin_xoh) * dl_xoh;
          double gu = 1.0, dgu = 0.0;
          if (tu <= 0.0) {
            gu = 0.0;
          } else if (tu < 1.0) {
            gu = rise5_horner(tu);
            dgu = drise5_factored(tu) * dl_xoh;
          }
          // In-plane angle with its two lobes, out-of-plane angle.
          const double yv = (av[0] * d[0] + av[1] * d[1] + av[2] * d[2]) * ir;
          const double psi = asin_clamped(yv);
          double gpsi, gpsi_c, dgpsi_c;
          window(psi, wpsi, gpsi, gpsi_c, dgpsi_c);
          // One lobe on each side of the axis, at psi0 and -psi0, so swapping H1 and H2 leaves L
          // unchanged.
          const double el1 = std::exp(p5 * (psi - psi0) * (psi - psi0));
          const double el2 = std::exp(p5 * (psi + psi0) * (psi + psi0));
          const double L = el1 + el2;
          const double dL = 2.0 * p5 * ((psi - psi0) * el1 + (psi + psi0) * el2);
          const double yw = (aw[0] * d[0] + aw[1] * d[1] + aw[2] * d[2]) * ir;
          const double phi = asin_clamped(yw);
          double gphi, gphi_c, dgphi_c;
          window(phi, constants::pi / 10, gphi, gphi_c, dgphi_c);
          // Radial switch, clamped to [0, 1].
          double sr = 1.0, dsr = 0.0;
          if (r > rpolhm) {
            const double ts = (r - rpolhm) * dlims;
            if (ts >= 1.0) {
              sr = 0.0;
            } else {
              sr = 1.0 - rise5_horner(ts);
              dsr = -drise5_factored(ts) * dlims;
            }
          }
          const double ang = std::exp(p6 * phi * phi + p7 * th * th);
          const double rad = std::exp(p3 * (r - re) * (r - re));
          const double X = F * A * rad + Hc * B;
          const double W = gpsi * gphi * sr * ang * L;  // everything but gu and X
          const double E = gu * W * X;
          e_g += E;
          // Recorded ahead of the gradient return, as the coupling energy is needed in either
          // case. The record carries the radial factors and the projection on av, not the angular
          // windows.
          if (kappa > 0.0) {
            ++ncont;
            mold[3 * ncont - 3] = hh;
            mold[3 * ncont - 2] = 8 * h - 7;
            mold[3 * ncont - 1] = io;
            double* vd = vald.data() + 10 * (ncont - 1);
            const double vdot = yv * r;
            vd[0] = ir;
            vd[1] = std::exp(p13 * (r - re) * (r - re));
            vd[2] = 2.0 * p13 * (r - re);
            vd[3] = sr;
            vd[4] = dsr;
            vd[5] = vdot;
            for (int c = 0; c < 3; ++c) vd[6 + c] = l.rvn1 * (d[c] - av[c] * vdot);
            // Uses the limit csat in place of the current count, so the strength does not depend
            // on ftot. The absolute value keeps the square root in vecpar2 real.
            vd[9] = std::fabs((1.0 + p8s * csat) * A);
          }
          if (!grad) return;
          // Sums dE/dftot over the bonds for the second call of fcoop2. It is not cleared here, so
          // it must be zero when the group starts.
          l.coefde += (Fp * A * rad + Hcp * B) * gu * W;
          const double dEdr =
              gu * gpsi * gphi * ang * L * (dsr * X + sr * (F * A * rad * 2.0 * p3 * (r - re) - cx * Hc * B));
          const double dEdpu = dgu * W * X;
          // The window depends on |ang|, so its slope by the angle changes sign with the angle.
          const double spsi = psi < 0.0 ? -1.0 : 1.0, sphi = phi < 0.0 ? -1.0 : 1.0;
          const double base_psi = gu * gphi * sr * ang * X;
          // The angle is the arcsine of yv, so its derivative by yv is 1/cos(psi). The quotients
          // from window already hold that division and stay finite at the poles.
          const double dEdyv = base_psi * (-spsi * dgpsi_c * L + gpsi_c * dL);
          const double base_phi = gu * gpsi * sr * L * X * ang;
          const double dEdyw = base_phi * (-sphi * dgphi_c + 2.0 * p6 * phi * gphi_c);
          double tsin;
          const double sth = std::sin(th);
          if (std::fabs(sth) <= small)
            tsin = 1.0 / (1.0 - th * th / 6.0);
          else
            tsin = th / sth;
          // The derivative of th by its cosine is -1/sin(th), hence the ratio tsin.
          const double dEdct = -2.0 * p7 * tsin * E;
          double gd[3], ge[3], yu[3], yvv[3], yww[3];
          for (int c = 0; c < 3; ++c) {
            gd[c] = dEdr * d[c] * ir + dEdpu * au[c] + dEdyv * (av[c] - yv * d[c] * ir) * ir +
                    dEdyw * (aw[c] - yw * d[c] * ir) * ir +
                    dEdct * (e[c] * ile * ir - ct * d[c] * ir * ir);
            ge[c] = dEdct * (d[c] * ile * ir - ct * e[c] * ile * ile);
            // Derivatives by the axes au, av and aw; the matrices of gradrep2 carry them on to the
            // atoms that define the frame.
            yu[c] = dEdpu * d[c];
            yvv[c] = dEdyv * d[c] * ir;
            yww[c] = dEdyw * d[c] * ir;
          }
          double gou[3], gx2[3], gx1w[3], gcw[3];
          for (int c = 0; c < 3; ++c) {
            gou[c] = l.duo[0][c] * yu[0] + l.duo[1][c] * yu[1] + l.duo[2][c] * yu[2];
            gx2[c] = l.dvh2[0][c] * yvv[0] + l.dvh2[1][c] * yvv[1] + l.dvh2[2][c] * yvv[2];
            gx1w[c] = l.dwh1[0][c] * yww[0] + l.dwh1[1][c] * yww[1] + l.dwh1[2][c] * yww[2];
            gcw[c] = l.dwc[0][c] * yww[0] + l.dwc[1][c] * yww[1] + l.dwc[2][c] * yww[2];
          }
          double* gh = colg + 3 * (hh - 1);
          for (int c = 0; c < 3; ++c) {
            // H is the end of d and the start of e, so it takes gd - ge, the donor ge and O -gd. O
            // also balances the frame terms, which keeps the sum over all atoms at zero.
            gh[c] += gd[c] - ge[c];
            gdd[c] += ge[c];
            l.gc[c] += -gou[c] + gcw[c];
          }
          for (int c = 0; c < 3; ++c) {
            l.go[c] += -gd[c] + gou[c] - gx1w[c] - gcw[c];
            l.gh1[c] += gx1w[c] - gx2[c];
            l.gh2[c] += gx2[c];
          }
          const double uo[3] = {l.xc[0] - l.xo[0], l.xc[1] - l.xo[1], l.xc[2] - l.xo[2]};
          const double o1[3] = {l.xh1[0] - l.xo[0], l.xh1[1] - l.xo[1], l.xh1[2] - l.xo[2]};
          const double o2[3] = {l.xh2[0] - l.xo[0], l.xh2[1] - l.xo[1], l.xh2[2] - l.xo[2]};
          for (int c = 0; c < 3; ++c)
            vir_g += d[c] * (gd[c] - ge[c]) + (d[c] + e[c]) * ge[c] + uo[c] * (gcw[c] - gou[c]) +
                     o1[c] * (gx1w[c] - gx2[c]) + o2[c] * gx2[c];
        });
      });
      // Has to follow the bond loop, when coefde holds the contributions of all bonds, and reuses
      // the records of the first call.
      if (grad && ncoop > 0) {
        double unused = 0.0;
        fcoop2(v, g, false, ncoop, coop_tab + 8 * (g - coop_lo), ntot, molt.data(), valgt.data(), unused,
               colg, vir_g);
      }
      acc[0] += e_g;
      if (kappa > 0.0) {
        double erlh = 0.0;
        vecpar2(v, ncont, mold.data(), vald.data(), kappa, colg, erlh, vir_g);
        acc[1] += eo * erlh;
      }
      // Taken last, since both fcoop2 and vecpar2 still add to vir_g after the bond loop.
      acc[2] += vir_g;
      return true;
    });
}

}  // namespace quendar
