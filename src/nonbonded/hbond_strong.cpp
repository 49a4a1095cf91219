/*
 * Evaluates the energy, gradient and virial of strong hydrogen bonds at special acceptor sites,
 * one site group at a time. A first scan of the site's partners sums a crowding factor for the
 * attraction and another for the repulsion. A second scan, which needs both finished sums,
 * evaluates each contact and gathers the energy's derivatives by them in localh. Only then can the
 * stored crowding records be turned into forces, and the contact records be paired for the
 * donor-donor repulsion. Forces on the site atom collect in localh.go, which the group loop
 * scatters once the group is done.
 */
#include "nonbonded/hbond_strong.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/switching.hpp"
#include "nonbonded/localh.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Angle in radians below which the th/sin(th) quotient is replaced by its series, as both go to
// zero together.
constexpr double small = static_cast<double>(1e-5f);

}  // namespace

// Applies the chain rule through the crowding sums: each record holds dF/dr and dG/dr over r, and
// localh holds dE/dF and dE/dG summed over the site's contacts. One pass over the hydrogens
// therefore replaces a loop over contacts times hydrogens. With gradients off, this share of the
// virial is left out as well.
void fcoop_slh(const mb::View& v, int32_t, bool cgrad, int32_t ntot, const int32_t* molt,
               const double* valgt, double&, double&, double& virt, double* gr) {
  if (cgrad || !v.grad || ntot <= 0) return;
  LocalH& l = localh;
  for (int32_t m = 1; m <= ntot; ++m) {
    const double* rec = valgt + 5 * (m - 1);
    const double f = rec[3] * l.coefde + rec[4] * l.coefre;
    // The stored separation points from the hydrogen to the site, so the hydrogen takes the minus
    // sign and the site the plus sign. Atom numbers start at 1: atom 5 begins at offset 12.
    double* gh = gr + 3 * (molt[m - 1] - 1);
    for (int c = 0; c < 3; ++c) gh[c] -= f * rec[c];
    for (int c = 0; c < 3; ++c) l.go[c] += f * rec[c];
    virt += f * (rec[0] * rec[0] + rec[1] * rec[1] + rec[2] * rec[2]);
  }
}

// Visits each pair of contact records once (n < m), so a single contact gives nothing. The energy
// depends on three distances, the two site-hydrogen ones and the donor-donor one, and each gets
// its own gradient step.
void vecparslh(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald, double* gr,
               double& ertc, double& virt) {
  if (ntot < 2) return;
  LocalH& l = localh;
  const double rpolh = v.rpolh;
  const double xa[3] = {l.xo[0], l.xo[1], l.xo[2]};
  for (int32_t n = 1; n < ntot; ++n) {
    const int32_t dn = mold[3 * n - 3], hn = mold[3 * n - 2];
    const double* tn = v.shift(mold[3 * n - 1]);
    const double* rn = vald + 5 * (n - 1);
    const double* xdn = v.pos(dn);
    const double pn[3] = {xdn[0] + tn[0], xdn[1] + tn[1], xdn[2] + tn[2]};
    for (int32_t m = n + 1; m <= ntot; ++m) {
      const int32_t dm = mold[3 * m - 3], hm = mold[3 * m - 2];
      // Two hydrogens of one donor atom do not repel each other. The test is on the atom number
      // alone, so two images of the same donor are skipped too.
      if (dn == dm) continue;
      const double* tm = v.shift(mold[3 * m - 1]);
      const double* rm = vald + 5 * (m - 1);
      const double* xdm = v.pos(dm);
      const double pm[3] = {xdm[0] + tm[0], xdm[1] + tm[1], xdm[2] + tm[2]};
      const double ee[3] = {pn[0] - pm[0], pn[1] - pm[1], pn[2] - pm[2]};
      const double R = std::sqrt(ee[0] * ee[0] + ee[1] * ee[1] + ee[2] * ee[2]);
      const double r0 = v.parlh(2, v.numpar(v.ntype[dn], v.ntype[dm]));
      // Switch coordinate between r0 and the cut-off. With r0 = 3 and rpolh = 7, R = 5 gives t =
      // 0.5, R = 2 gives t < 0 and full strength, and R = 8 gives t > 1, which leaves s3 at zero
      // and drops the pair.
      const double t = (R - r0) / (rpolh - r0);
      double s3 = 0.0, ds3 = 0.0;
      if (t < 0.0) {
        s3 = 1.0;
      } else if (t <= 1.0) {
        s3 = 1.0 - rise5_horner(t);
        ds3 = -drise5_factored(t) / (rpolh - r0);
      }
      if (s3 == 0.0) continue;
      // Geometric mean of the two contacts' decay constants: 2 and 8 give b = 4.
      const double b = std::sqrt(rn[3] * rm[3]);
      const double pre = v.ecor[dn] * v.ecor[dm] * std::sqrt(rn[2] * rm[2]) * std::exp(-b * R);
      const double fnm = rn[0] * rm[0];
      ertc += pre * fnm * s3;
      // Through the two site-hydrogen distances.
      const int32_t hs[2] = {hn, hm};
      const double* ts[2] = {tn, tm};
      // dE/dr over r for each hydrogen: the derivative of its own radial factor times the other
      // contact's value, with the stored 1/r so that multiplying by d gives the gradient.
      const double dfe[2] = {pre * s3 * rn[1] * rm[0] * rn[4], pre * s3 * rn[0] * rm[1] * rm[4]};
      for (int q = 0; q < 2; ++q) {
        const double* xh = v.pos(hs[q]);
        const double d[3] = {xh[0] + ts[q][0] - xa[0], xh[1] + ts[q][1] - xa[1], xh[2] + ts[q][2] - xa[2]};
        double* g = gr + 3 * (hs[q] - 1);
        for (int c = 0; c < 3; ++c) g[c] += dfe[q] * d[c];
        for (int c = 0; c < 3; ++c) l.go[c] -= dfe[q] * d[c];
        virt += dfe[q] * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      }
      // Through the donor-donor distance.
      const double fr = pre * fnm * (ds3 - b * s3) / R;
      double* gn = gr + 3 * (dn - 1);
      double* gm = gr + 3 * (dm - 1);
      for (int c = 0; c < 3; ++c) {
        gn[c] += fr * ee[c];
        gm[c] -= fr * ee[c];
      }
      virt += fr * R * R;
    }
  }
}

void enerslh(const AlchemyOptions& aopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const GroupState& grp, const ListState& ls,
             const EnergyState& en, ManyBodyState& mb, const double* x, double& elhd,
             double& virt_tot, double* gr) {
  // An empty group range returns before the cut-offs in mb are written, so they keep their former
  // values.
  if (grp.nlh_sf < grp.nlh_si) return;
  mb.rpolh_slh = ff.rpolh;
  mb.rpolh2_slh = ff.rpolh * ff.rpolh;
  const double rpolh = mb.rpolh_slh, rpolh2 = mb.rpolh2_slh;
  const mb::View v(x, aopt, run, ff, st, grp, ls, en);
  struct Work {
    std::vector<int32_t> molt, mold;
    std::vector<double> valgt, vald;
  };
  mb::over_groups<2>(v, grp.nlh_si, grp.nlh_sf, gr, st.length_optimal, {&elhd, &virt_tot},
                     [] { return Work{}; }, [&](Work& w, const mb::Group& gp, std::array<double, 2>& acc) {
    double* colg = gp.col;
    LocalH& l = localh;
    const int32_t a = gp.o, ta = gp.type;
    const double ea = v.ecor[a], wa = gp.weight;
    l.mi_slh = a;
    const double* xa = v.pos(a);
    // A group has eight slots and the first is its central atom, so a partner adds at most seven
    // hydrogens: 12 partners give room for 96 records and need at most 84. The buffers only grow
    // and are reused by the thread's next group, so entries past the current counts are stale.
    const size_t cap = 8 * static_cast<size_t>(std::max(l.nlastlh, 1));
    std::vector<int32_t>& molt = w.molt;
    std::vector<int32_t>& mold = w.mold;
    std::vector<double>& valgt = w.valgt;
    std::vector<double>& vald = w.vald;
    if (molt.size() < cap) molt.resize(cap), valgt.resize(5 * cap);
    if (mold.size() < 3 * cap) mold.resize(3 * cap), vald.resize(5 * cap);
    double vir_g = 0.0, e_g = 0.0;

    // Crowding of the site: every hydrogen of a parametrised partner counts.
    int32_t ntot = 0;
    // F scales the attraction and starts at 1, G scales the repulsion and starts at 0, so an
    // uncrowded site keeps its plain attraction.
    double F = 1.0, G = 0.0;
    mb::for_each_partner(
        v, l.ninitlh, 1, l.nlastlh,
        [&](int32_t h, int32_t, const double* t, int32_t dd) {
          int32_t td;
          double lam;
          v.type_weight(h, dd, td, lam);
          const int32_t pp = v.numpar(ta, td);
          if (pp == 0 || v.numh[td] < 1) return;
          const double p8 = v.parlh(8, pp), p9 = v.parlh(9, pp), p10 = v.parlh(10, pp);
          const double rc = v.parlh(21, pp);
          l.re = rc;
          mb::for_each_slot(v, h, v.numh[td], [&](int32_t hh) {
            // An empty or weightless slot is passed over and the scan goes on, unlike the donor
            // scan of the contacts, which stops at the first slot without a hydrogen. Weight is
            // tested here per hydrogen because partners with a weightless heavy atom are visited
            // too.
            if (hh <= 0 || v.ecor[hh] == 0.0) return true;
            const double* xh = v.pos(hh);
            const double d[3] = {xa[0] - xh[0] - t[0], xa[1] - xh[1] - t[1], xa[2] - xh[2] - t[2]};
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + v.rv(a) + v.rv(hh);
            if (r2 >= rpolh2) return true;
            const double r = std::sqrt(r2);
            const double wdt = rpolh - rc, tt = (r - rc) / wdt;
            double sg = 1.0, dsg = 0.0;
            if (tt >= 0.0) {
              sg = 1.0 - rise5_horner(tt);
              dsg = -drise5_factored(tt) / wdt;
            }
            const double ex = lam * std::exp(p10 * (r - rc) * (r - rc));
            const double c = ex * sg;
            const double dc = ex * (2.0 * p10 * (r - rc) * sg + dsg);
            ++ntot;
            molt[static_cast<size_t>(ntot - 1)] = hh;
            double* rec = valgt.data() + 5 * (ntot - 1);
            rec[0] = d[0], rec[1] = d[1], rec[2] = d[2];
            rec[3] = p8 * dc / r;
            rec[4] = -p9 * dc / r;
            F += p8 * c;
            G -= p9 * c;
            return true;
          });
        },
        mb::Masked::visit);

    // Contacts.
    int32_t ncont = 0;
    mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t h, int32_t io, const double* t, int32_t dd) {
      int32_t td;
      double wd;
      v.type_weight(h, dd, td, wd);
      const int32_t pp = v.numpar(ta, td);
      const double lam = wa * wd;
      const double w_ = lam * ea * v.ecor[dd];
      const double A1 = w_ * v.parlh(1, pp), re = v.parlh(2, pp), p3 = v.parlh(3, pp);
      const double p7 = v.parlh(7, pp), p8 = v.parlh(8, pp), p9 = v.parlh(9, pp),
                   p10 = v.parlh(10, pp), p12 = v.parlh(12, pp), p13 = v.parlh(13, pp);
      l.grr = p3;
      const int32_t nh = v.numh[td];
      if (nh < 1) return;
      const double* xd = v.pos(dd);
      mb::for_each_bond(v, h, dd, nh, t, a, xa, rpolh2, colg,
                        [&](int32_t hh, const double* xh, const double* d, double r2, double* gdd) {
        const double r = std::sqrt(r2);
        const double e[3] = {xd[0] - xh[0], xd[1] - xh[1], xd[2] - xh[2]};
        const double le = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + v.rv(dd) + v.rv(hh));
        // Cosine of the angle between site-to-hydrogen and hydrogen-to-donor, 1 for a linear bond.
        // Rounding can push it just past 1, where acos would return NaN, hence the clamp.
        double ct = (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / (le * r);
        if (ct > 1.0) ct = 1.0;
        if (ct < -1.0) ct = -1.0;
        const double th = std::acos(ct);
        const double eth = std::exp(p7 * th * th * th * th);
        const double dr = r - re;
        double S = 1.0, dS = 0.0, e10 = 1.0, eg = 1.0, de10 = 0.0, deg = 0.0;
        // Up to re these factors stay at 1 with zero slope, so there the radial dependence comes
        // from the Born-Mayer part alone.
        if (dr > 0.0) {
          e10 = std::exp(p10 * dr * dr);
          eg = std::exp(p3 * dr * dr);
          de10 = 2.0 * p10 * dr * e10;
          deg = 2.0 * p3 * dr * eg;
          const double wdt = rpolh - re;
          S = 1.0 - rise5_horner(dr / wdt);
          dS = -drise5_factored(dr / wdt) / wdt;
        }
        const int32_t tH = v.ntype[hh];
        const double cx = v.coxp(ta, tH);
        const double B = w_ * v.rvw(ta, tH) * std::exp(-cx * r);
        const double fS = e10 * S, dfS = de10 * S + e10 * dS;
        // The fS terms act against the contact's own entry in F and G. For a lone hydrogen beyond
        // re, with rc equal to re and all weights 1, F = 1 + p8 fS and G = -p9 fS, so X reduces to
        // A1 eg.
        const double X = (F - p8 * fS) * A1 * eg + (lam * p9 * fS + G) * B;
        const double E = S * eth * X;
        e_g += E;
        // These sums are dE/dF and dE/dG, which fcoop_slh reads after the last contact.
        l.coefde += S * eth * A1 * eg;
        l.coefre += S * eth * B;
        if (w_ * p12 != 0.0) {
          ++ncont;
          mold[3 * ncont - 3] = dd;
          mold[3 * ncont - 2] = hh;
          mold[3 * ncont - 1] = io;
          // Record read by vecparslh: radial factor, its derivative, weighted strength, decay
          // constant and 1/r.
          double* vd = vald.data() + 5 * (ncont - 1);
          vd[0] = fS, vd[1] = dfS, vd[2] = w_ * p12, vd[3] = p13, vd[4] = 1.0 / r;
        }
        // F and G are held constant here; their own change with distance is added by fcoop_slh,
        // and including it here would count it twice.
        const double dX = -p8 * dfS * A1 * eg + (F - p8 * fS) * A1 * deg + lam * p9 * dfS * B -
                          cx * (lam * p9 * fS + G) * B;
        const double dEdr = eth * (dS * X + S * dX);
        double dEdct = 0.0;
        const double sth = std::sin(th);
        // th^3/sin(th) tends to th^2/(1 - th^2/6), which stays finite at th = 0 where the quotient
        // would be 0/0.
        if (th < small)
          dEdct = -4.0 * p7 * th * th / (1.0 - th * th / 6.0) * E;
        else if (sth > 0.0)
          dEdct = -4.0 * p7 * th * th * th / sth * E;
        double gd[3], ge[3];
        for (int c = 0; c < 3; ++c) {
          gd[c] = dEdr * d[c] / r + dEdct * (e[c] / (le * r) - ct * d[c] / (r * r));
          ge[c] = dEdct * (d[c] / (le * r) - ct * e[c] / (le * le));
        }
        double* gh = colg + 3 * (hh - 1);
        for (int c = 0; c < 3; ++c) {
          gh[c] += gd[c] - ge[c];
          gdd[c] += ge[c];
          // Positions are taken relative to the site, the hydrogen at d and the donor at d + e, so
          // the site itself adds nothing.
          vir_g += d[c] * (gd[c] - ge[c]) + (d[c] + e[c]) * ge[c];
        }
        for (int c = 0; c < 3; ++c) l.go[c] -= gd[c];
      });
    });
    double cde = 0.0, cre = 0.0;
    fcoop_slh(v, ta, false, ntot, molt.data(), valgt.data(), cde, cre, vir_g, colg);
    double e3 = 0.0;
    vecparslh(v, ncont, mold.data(), vald.data(), colg, e3, vir_g);
    acc[0] += e_g + e3;
    acc[1] += vir_g;
    // Returning true makes the group loop add localh.go, including the shares from both calls
    // above, to the site atom's gradient.
    return true;
  });
}

}  // namespace quendar
