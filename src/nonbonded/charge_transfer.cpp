/*
 * Sums an exponential pair energy whose strength depends on how many partners surround the group's
 * centre, so each group takes three steps in fixed order. fcooptc first counts the partners
 * smoothly and stores each one's derivative; the pair loop of enertc then scales its energies by a
 * polynomial in that count and gathers dE/dn in localh.coefde; fcooptc last spreads that sum over
 * the stored partners as gradient. Partners' gradients go straight into the column, the centre's
 * gathers in localh.go. vecpartc is a separate term over pairs of partners that enertc does not
 * call.
 */
#include "nonbonded/charge_transfer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "base/switching.hpp"
#include "nonbonded/localh.hpp"

namespace quendar {

void fermi(double alpha, double rij, double rmax, double drm, double& pval, double& gpval) {
  // The factor 2 lets a caller pass the sum of two radii as rmax and the inverse of their gap as
  // drm. With alpha 1 and radii 4 and 6 (rmax 10, drm 0.5), rij = 5 gives e = 1, pval = 0.5 and
  // gpval = -0.25.
  const double e = alpha * std::exp((2.0 * rij - rmax) * drm);
  pval = 1.0 / (1.0 + e);
  gpval = -2.0 * e * pval * pval * drm;
}

void fcooptc(const mb::View& v, bool cgrad, int32_t nti, int32_t& ntot, int32_t* molt,
             double* valgt, double& ftot, double& virt, double* gr, int32_t capacity) {
  LocalH& l = localh;
  if (!cgrad) {
    // Needs the ntot, molt and valgt left by the counting call for the same group, and coefde
    // already summed over all its pairs.
    if (!v.grad || ntot < 1) return;
    for (int32_t k = 1; k <= ntot; ++k) {
      const double* rec = valgt + 4 * (k - 1);
      // rec[3] holds (dn/dr)/r, so q times the stored vector is dE/dn times the gradient of the
      // count. The vector points from partner to centre, hence minus on the partner and plus on
      // the centre.
      const double q = rec[3] * l.coefde;
      double* gj = gr + 3 * (molt[k - 1] - 1);
      for (int c = 0; c < 3; ++c) gj[c] -= q * rec[c];
      for (int c = 0; c < 3; ++c) l.go[c] += q * rec[c];
      virt += q * (rec[0] * rec[0] + rec[1] * rec[1] + rec[2] * rec[2]);
    }
    return;
  }
  ntot = 0;
  ftot = 0.0;
  const double xa[3] = {l.xo[0], l.xo[1], l.xo[2]};
  mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t pg, int32_t, const double* t, int32_t j) {
    int32_t tj;
    double lj;
    v.type_weight(pg, j, tj, lj);
    // Set 0 means the two types have no parameters together, and the partner is not counted.
    const int32_t s = v.numpar(nti, tj);
    if (s == 0) return;
    const double* xj = v.pos(j);
    const double d[3] = {xa[0] - xj[0] - t[0], xa[1] - xj[1] - t[1], xa[2] - xj[2] - t[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + l.rvwi_tc + v.rv(j);
    // The count reaches the outer end r7 of the set's count switch.
    const double r5 = v.partc(5, s), r6 = v.partc(6, s), r7 = v.partc(7, s);
    if (r2 >= r7 * r7) return;
    const double r = std::sqrt(r2);
    double sw = 1.0, dsw = 0.0;
    // The Fermi function is still 1/(1+e), about 0.27, at r6, so this second switch is what brings
    // the count to its end at r7.
    if (r > r5) switch_(r, r5, 1.0 / (r7 - r5), sw, dsw);
    double fv, dfv;
    fermi(1.0, r, r5 + r6, 1.0 / (r6 - r5), fv, dfv);
    // Past the capacity nothing is stored or added to ftot, so ftot is valid only if ntot <=
    // capacity on return.
    if (ntot >= capacity) {
      ++ntot;
      return;  // counted for the overflow message only
    }
    ++ntot;
    molt[ntot - 1] = j;
    double* rec = valgt + 4 * (ntot - 1);
    rec[0] = d[0], rec[1] = d[1], rec[2] = d[2];
    // Product rule on the weighted count lj * fv * sw, divided by r so that the gradient pass
    // needs no square root.
    rec[3] = lj * (dfv * sw + fv * dsw) / r;
    ftot += lj * fv * sw;
  });
}

void vecpartc(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald, double* gr,
              double& ertc, double& virt) {
  LocalH& l = localh;
  const double xa[3] = {l.xo[0], l.xo[1], l.xo[2]};
  for (int32_t k1 = 1; k1 < ntot; ++k1) {
    for (int32_t k2 = k1 + 1; k2 <= ntot; ++k2) {
      const int32_t ta = mold[3 * k1 - 1], tb = mold[3 * k2 - 1];
      // Type codes outside 1..max_types are skipped before they can index num3tc.
      if (ta < 1 || tb < 1 || ta > max_types || tb > max_types) continue;
      const int32_t s = v.num3tc(ta, tb);
      if (s == 0) continue;
      const int32_t j1 = mold[3 * k1 - 3], j2 = mold[3 * k2 - 3];
      const double* t1 = v.shift(mold[3 * k1 - 2]);
      const double* t2 = v.shift(mold[3 * k2 - 2]);
      const double* x1 = v.pos(j1);
      const double* x2 = v.pos(j2);
      const double* v1 = vald + 20 * (k1 - 1);
      const double* v2 = vald + 20 * (k2 - 1);
      double d1[3], d2[3], e[3];
      for (int c = 0; c < 3; ++c) {
        d1[c] = xa[c] - (x1[c] + t1[c]);
        d2[c] = xa[c] - (x2[c] + t2[c]);
        e[c] = (x1[c] + t1[c]) - (x2[c] + t2[c]);
      }
      const double r12 = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      // p1 goes with the partner listed first and p2 with the second, matching the argument order
      // of num3tc.
      const double p1 = v.partc(1, s), p2 = v.partc(2, s), p3 = v.partc(3, s), p4 = v.partc(4, s);
      const double e1 = std::exp(p1 * v1[0]), e2 = std::exp(p2 * v2[0]);
      const double L = p3 * r12 + p4;
      ertc += v1[2] * e1 * v2[2] * e2 * L * v.ecor[j1] * v.ecor[j2];
      const double g12 = p3 * v1[2] * e1 * v2[2] * e2 / r12;
      // The radial derivative of v exp(p r) is (v' + p v) exp(p r); the stored 1/r turns it into a
      // factor of the vector d1.
      const double g1 = (v1[3] + p1 * v1[2]) * e1 * v1[1] * v2[2] * e2 * L;
      const double g2 = v2[1] * v1[2] * e1 * (p2 * v2[2] + v2[3]) * e2 * L;
      double* gj1 = gr + 3 * (j1 - 1);
      double* gj2 = gr + 3 * (j2 - 1);
      for (int c = 0; c < 3; ++c) {
        // The g12 parts cancel between the two partners, and the g1 and g2 parts are balanced by
        // the centre's share in localh.go.
        gj1[c] += g12 * e[c] - g1 * d1[c];
        gj2[c] -= g2 * d2[c] + g12 * e[c];
      }
      for (int c = 0; c < 3; ++c) l.go[c] += g1 * d1[c] + g2 * d2[c];
      double vv = g12 * r12 * r12;
      for (int c = 0; c < 3; ++c) vv += (g12 * e[c] - g1 * d1[c]) * d1[c] - (g2 * d2[c] + g12 * e[c]) * d2[c];
      virt += vv;
    }
  }
}

void enertc(const AlchemyOptions& aopt, const RunState& run, const ForceFieldState& ff,
            const StructureState& st, const GroupState& grp, const ListState& ls,
            const EnergyState& en, const double* x, double& etcd, double& virt_tot, double* gr_local) {
  if (grp.nioxy < grp.nlh_sf + 1) return;
  const mb::View v(x, aopt, run, ff, st, grp, ls, en);
  // At least 1, so that the buffers are never empty.
  const int32_t capacity = std::max(ls.maxlhf, 1);
  const double c1_min = static_cast<double>(1e-4f);
  bool overflow = false;
  int32_t over_n = 0;
  double etot = 0.0;
  struct Work {
    std::vector<int32_t> molt;
    std::vector<double> valgt;
  };
  auto make = [capacity] {
    return Work{std::vector<int32_t>(static_cast<size_t>(capacity)),
                std::vector<double>(4 * static_cast<size_t>(capacity))};
  };
  mb::over_groups<2>(v, grp.nlh_sf + 1, grp.nioxy, gr_local, st.length_optimal, {&etot, &virt_tot}, make,
                     [&](Work& w, const mb::Group& gp, std::array<double, 2>& acc) {
    double* colg = gp.col;
    LocalH& l = localh;
    const int32_t a = gp.o, tf = gp.type;
    const double ea = v.ecor[a];
    const double* xa = v.pos(a);
    // Must be set before fcooptc, which adds it to the squared distance.
    l.rvwi_tc = v.rv(a);
    const int32_t sc = v.numpar(tf, tf);
    const double c1 = v.partc(4, sc), c2 = v.partc(9, sc), c3 = v.partc(13, sc), c4 = v.partc(14, sc);
    // With a negligible c1 the count is not made: n stays 0 and coop is exactly 1, whatever c2 to
    // c4 are.
    const bool counted = std::fabs(c1) > c1_min;
    int32_t ntot = 0;
    double n = 0.0, vir_g = 0.0, e_g = 0.0;
    if (counted) {
      fcooptc(v, true, tf, ntot, w.molt.data(), w.valgt.data(), n, vir_g, colg, capacity);
      if (ntot > capacity) {
#pragma omp critical(enertc_overflow)
        // Only the first overflow recorded is kept; fatal is called once the loop over groups has
        // ended.
        if (!overflow) overflow = true, over_n = ntot;
        return false;
      }
    }
    // coop = 1 + c1 n + c2 n^2 + c3 n^3 + c4 n^4 and gcoop is its derivative. With c1 = -0.1, c2 =
    // 0.01, the others 0 and n = 2, coop = 0.84 and gcoop = -0.06.
    const double coop = 1.0 + n * (c1 + n * (c2 + n * (c3 + n * c4)));
    const double gcoop = c1 + n * (2.0 * c2 + n * (3.0 * c3 + n * 4.0 * c4));
    mb::for_each_partner(v, l.ninitlh, 1, l.nlastlh, [&](int32_t pg, int32_t, const double* t, int32_t j) {
      int32_t tj;
      double fj;
      v.type_weight(pg, j, tj, fj);
      const double lam = l.dalch_ni * fj;
      const int32_t s = v.numpar(tf, tj);
      const double* xj = v.pos(j);
      // Points from centre to partner, opposite to the vector in fcooptc, so the gradient signs
      // below are reversed too.
      const double d[3] = {xj[0] + t[0] - xa[0], xj[1] + t[1] - xa[1], xj[2] + t[2] - xa[2]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + l.rvwi_tc + v.rv(j);
      const double rc = v.partc(3, s);
      // Written as a negation so that a NaN distance is also left out.
      if (!(r2 < rc * rc)) return;
      const double pf = lam * ea * v.ecor[j];
      l.grr = v.partc(2, s);
      const double r = std::sqrt(r2);
      const double e = pf * v.partc(1, s) * std::exp(l.grr * r);
      const double de = l.grr * e;
      const double r8 = v.partc(8, s);
      double s1 = 1.0, ds1 = 0.0;
      if (r > r8) switch_(r, r8, 1.0 / (rc - r8), s1, ds1);
      e_g += e * coop * s1;
      // The count enters through coefde and the count weights; the pair itself
      // carries only its direct derivative.
      const double G = e * coop * ds1 + coop * de * s1;
      // Only added to here, so coefde must be zero when the group starts.
      l.coefde += gcoop * e * s1;
      const double q = G / r;
      double* gj = colg + 3 * (j - 1);
      for (int c = 0; c < 3; ++c) gj[c] += q * d[c];
      l.go[0] -= q * d[0], l.go[1] -= q * d[1], l.go[2] -= q * d[2];
      vir_g += r2 * q;
    });
    // Has to follow the whole pair loop, since each partner's count derivative is scaled by the
    // complete coefde.
    if (counted) fcooptc(v, false, tf, ntot, w.molt.data(), w.valgt.data(), n, vir_g, colg, capacity);
    acc[0] += e_g;
    acc[1] += vir_g;
    return true;
  });
  if (overflow) fatal("(/,' Depassement de nioxy dans fcooptc ',i10,1x,i10/)", over_n, capacity);
  etcd = en.e3tc + etot;
}

}  // namespace quendar
