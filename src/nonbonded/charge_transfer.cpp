#include "nonbonded/charge_transfer.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "energy/switching.hpp"
#include "nonbonded/localh.hpp"
#include "nonbonded/manybody_common.hpp"
#include "state/partage.hpp"

namespace quendar {

void fermi(double alpha, double rij, double rmax, double drm, double& pval, double& gpval) {
  const double e = alpha * std::exp((2.0 * rij - rmax) * drm);
  pval = 1.0 / (1.0 + e);
  gpval = -2.0 * e * pval * pval * drm;
}

void fcooptc(bool cgrad, int32_t nti, const double* x, int32_t& ntot, int32_t* molt,
             double* valgt, double& ftot, double& virt, double* gr, int32_t capacity) {
  LocalH& l = localh;
  if (!cgrad) {
    if (!partage.cnograd || ntot < 1) return;
    for (int32_t k = 1; k <= ntot; ++k) {
      const double* rec = valgt + 4 * (k - 1);
      const double q = rec[3] * l.coefde;
      double* gj = gr + 3 * (molt[k - 1] - 1);
      for (int c = 0; c < 3; ++c) gj[c] -= q * rec[c];
      l.grod1 += q * rec[0], l.grod2 += q * rec[1], l.grod3 += q * rec[2];
      virt += q * (rec[0] * rec[0] + rec[1] * rec[1] + rec[2] * rec[2]);
    }
    return;
  }
  const mb::View v(x);
  ntot = 0;
  ftot = 0.0;
  const double xa[3] = {l.xod, l.yod, l.zod};
  for (int32_t k = 1; k <= l.nlastlh; ++k) {
    const int32_t pg = v.nblh[l.ninitlh + 2 * k];
    const double* t = v.shift(v.nblh[l.ninitlh + 2 * k + 1]);
    const int32_t j = v.molh[8 * pg - 7];
    if (v.ecor[j] == 0.0) continue;
    int32_t tj;
    double lj;
    v.type_weight(pg, j, tj, lj);
    const int32_t s = v.numpar(nti, tj);
    if (s == 0) continue;
    const double* xj = v.pos(j);
    const double d[3] = {xa[0] - xj[0] - t[0], xa[1] - xj[1] - t[1], xa[2] - xj[2] - t[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + l.rvwi_tc + v.rv(j);
    // The count reaches the outer end r7 of the set's count switch.
    const double r5 = v.partc(5, s), r6 = v.partc(6, s), r7 = v.partc(7, s);
    if (r2 >= r7 * r7) continue;
    const double r = std::sqrt(r2);
    double sw = 1.0, dsw = 0.0;
    if (r > r5) switch_(r, r5, 1.0 / (r7 - r5), sw, dsw);
    double fv, dfv;
    fermi(1.0, r, r5 + r6, 1.0 / (r6 - r5), fv, dfv);
    if (ntot >= capacity) {
      ++ntot;
      continue;  // counted for the overflow message only
    }
    ++ntot;
    molt[ntot - 1] = j;
    double* rec = valgt + 4 * (ntot - 1);
    rec[0] = d[0], rec[1] = d[1], rec[2] = d[2];
    rec[3] = lj * (dfv * sw + fv * dsw) / r;
    ftot += lj * fv * sw;
  }
}

void vecpartc(int32_t ntot, const int32_t* mold, const double* vald, const double* x, double* gr,
              double& ertc, double& virt) {
  LocalH& l = localh;
  const mb::View v(x);
  const double xa[3] = {l.xod, l.yod, l.zod};
  for (int32_t k1 = 1; k1 < ntot; ++k1) {
    for (int32_t k2 = k1 + 1; k2 <= ntot; ++k2) {
      const int32_t ta = mold[3 * k1 - 1], tb = mold[3 * k2 - 1];
      if (ta < 1 || tb < 1 || ta > max_types || tb > max_types) continue;
      const int32_t s = partage.num3tc(ta, tb);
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
      const double p1 = v.partc(1, s), p2 = v.partc(2, s), p3 = v.partc(3, s), p4 = v.partc(4, s);
      const double e1 = std::exp(p1 * v1[0]), e2 = std::exp(p2 * v2[0]);
      const double L = p3 * r12 + p4;
      ertc += v1[2] * e1 * v2[2] * e2 * L * v.ecor[j1] * v.ecor[j2];
      const double g12 = p3 * v1[2] * e1 * v2[2] * e2 / r12;
      const double g1 = (v1[3] + p1 * v1[2]) * e1 * v1[1] * v2[2] * e2 * L;
      const double g2 = v2[1] * v1[2] * e1 * (p2 * v2[2] + v2[3]) * e2 * L;
      double* gj1 = gr + 3 * (j1 - 1);
      double* gj2 = gr + 3 * (j2 - 1);
      for (int c = 0; c < 3; ++c) {
        gj1[c] += g12 * e[c] - g1 * d1[c];
        gj2[c] -= g2 * d2[c] + g12 * e[c];
      }
      l.grod1 += g1 * d1[0] + g2 * d2[0];
      l.grod2 += g1 * d1[1] + g2 * d2[1];
      l.grod3 += g1 * d1[2] + g2 * d2[2];
      double vv = g12 * r12 * r12;
      for (int c = 0; c < 3; ++c) vv += (g12 * e[c] - g1 * d1[c]) * d1[c] - (g2 * d2[c] + g12 * e[c]) * d2[c];
      virt += vv;
    }
  }
}

void enertc(const double* x, double& etcd, double& virt_tot, double* gr_local) {
  auto& p = partage;
  if (p.nioxy < p.nlh_sf + 1) return;
  const mb::View v(x);
  const int32_t nt = team();
  const int64_t lopt = p.length_optimal;
  const int32_t capacity = std::max(p.maxlhf, 1);
  const double c1_min = static_cast<double>(1e-4f);
  std::vector<double> se(static_cast<size_t>(nt)), sv(se);
  bool overflow = false;
  int32_t over_n = 0;
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    thread_num = me;
    double* colg = gr_local + me * lopt;
    LocalH& l = localh;
    std::vector<int32_t> molt(static_cast<size_t>(capacity));
    std::vector<double> valgt(4 * static_cast<size_t>(capacity));
    double e_t = 0.0, vir_t = 0.0;
#pragma omp for schedule(guided, 1)
    for (int32_t i = p.nlh_sf + 1; i <= p.nioxy; ++i) {
      const int32_t g = v.group(i);
      const int32_t a = v.molh[8 * g - 7];
      const double ea = v.ecor[a];
      if (ea == 0.0) continue;
      const double* xa = v.pos(a);
      l.xod = xa[0], l.yod = xa[1], l.zod = xa[2];
      l.nmod1 = 3 * a - 2, l.nmod2 = 3 * a - 1, l.nmod3 = 3 * a;
      l.rvwi_tc = v.rv(a);
      l.ninitlh = v.nbfinlt[g] - 1;
      l.nlastlh = v.nbfinlh[g];
      l.grod1 = l.grod2 = l.grod3 = 0.0;
      l.coefde = 0.0;
      int32_t tf;
      v.type_weight(g, a, tf, l.dalch_ni);
      const int32_t sc = v.numpar(tf, tf);
      const double c1 = v.partc(4, sc), c2 = v.partc(9, sc), c3 = v.partc(13, sc), c4 = v.partc(14, sc);
      const bool counted = std::fabs(c1) > c1_min;
      int32_t ntot = 0;
      double n = 0.0, vir_g = 0.0, e_g = 0.0;
      if (counted) {
        fcooptc(true, tf, x, ntot, molt.data(), valgt.data(), n, vir_g, colg, capacity);
        if (ntot > capacity) {
#pragma omp critical(enertc_overflow)
          if (!overflow) overflow = true, over_n = ntot;
          continue;
        }
      }
      const double coop = 1.0 + n * (c1 + n * (c2 + n * (c3 + n * c4)));
      const double gcoop = c1 + n * (2.0 * c2 + n * (3.0 * c3 + n * 4.0 * c4));
      for (int32_t k = 1; k <= l.nlastlh; ++k) {
        const int32_t pg = v.nblh[l.ninitlh + 2 * k];
        const double* t = v.shift(v.nblh[l.ninitlh + 2 * k + 1]);
        const int32_t j = v.molh[8 * pg - 7];
        if (v.ecor[j] == 0.0) continue;
        l.nmoa1 = 3 * j - 2, l.nmoa2 = 3 * j - 1, l.nmoa3 = 3 * j;
        int32_t tj;
        double fj;
        v.type_weight(pg, j, tj, fj);
        const double lam = l.dalch_ni * fj;
        const int32_t s = v.numpar(tf, tj);
        const double* xj = v.pos(j);
        const double d[3] = {xj[0] + t[0] - xa[0], xj[1] + t[1] - xa[1], xj[2] + t[2] - xa[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + l.rvwi_tc + v.rv(j);
        const double rc = v.partc(3, s);
        if (!(r2 < rc * rc)) continue;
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
        l.coefde += gcoop * e * s1;
        const double q = G / r;
        double* gj = colg + 3 * (j - 1);
        for (int c = 0; c < 3; ++c) gj[c] += q * d[c];
        l.grod1 -= q * d[0], l.grod2 -= q * d[1], l.grod3 -= q * d[2];
        vir_g += r2 * q;
      }
      if (counted) fcooptc(false, tf, x, ntot, molt.data(), valgt.data(), n, vir_g, colg, capacity);
      e_t += e_g;
      vir_t += vir_g;
      double* g0 = colg + 3 * (a - 1);
      g0[0] += l.grod1, g0[1] += l.grod2, g0[2] += l.grod3;
    }
    se[static_cast<size_t>(me)] = e_t;
    sv[static_cast<size_t>(me)] = vir_t;
  }
  if (overflow) fatal("(/,' Depassement de nioxy dans fcooptc ',i10,1x,i10/)", over_n, capacity);
  double etot = 0.0;
  for (int32_t t = 0; t < nt; ++t) {
    etot += se[static_cast<size_t>(t)];
    virt_tot += sv[static_cast<size_t>(t)];
  }
  etcd = p.e3tc + etot;
}

}  // namespace quendar
