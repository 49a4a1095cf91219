/*
 * Sums the field of the solute's charges at each polarizable pseudo-particle and writes back into
 * the pair list which periodic images of the charged sites took part. Both entry points call
 * fields, which copies a site's pairs into scratch arrays, finds the nearest atom, sums the listed
 * charges, and then lets the nearest distances decide on and switch the charged-site part. Results
 * are assigned, not added. The list must be built beforehand, with room after each site's pairs
 * for the image record.
 */
#include "solvent/pp_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/timers.hpp"
#include "lists/pp_lists.hpp"

namespace quendar {

namespace {

// short_range and full both fill eS from the first n2 pairs and differ in the switch. both fills
// eS with the short switch over n2 pairs and eF with the full switch over all n3.
enum class Rule { short_range, full, both };

void fields(Rule rule, const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
            const CheckedSettings& chk, const GroupState& grp, ListState& ls, const double* x, double* eS,
            double* eF) {
  const int32_t first = ff.nagroua + 1, last = ls.nagrou2;
  if (first > last) return;
  ScopedTimer tm(Timer::elesol_time);
  const double rlswap = ff.rlsolv - ff.rswas, dlim = 1.0 / ff.rswas;
  double rlim1 = ff.cmes(16);
  // A NaN rpol1 counts as not set and leaves cmes(16) as the short cut-off.
  if (rule != Rule::full && !std::isnan(eopt.rpol1)) rlim1 = std::min(ff.cmes(16), eopt.rpol1);
  const double dlime = 1.0 / rlim1;
  const int32_t nc = grp.ncharge_tot;
  // Zero shuts off the charged-site block below for any non-negative effective distance.
  const double rlsolv_elec = (nc > 0 && st.cnopol_part && eopt.cmod_part) ? ff.rlsolv : 0.0;
  const int32_t nrec = pp_record_words(st);
  // Moved back by one so that indices start at 1: ds[o + 1] to ds[o + 3] are the x, y and z shift
  // of the image with offset o.
  const double* ds = &ls.dsymp(1) - 1;
  const int32_t* ns = &ls.nsymp(1) - 1;
  // Raised by any thread whose image record does not fit; the stop itself waits until the parallel
  // region has ended.
  bool short_record = false;
#pragma omp parallel num_threads(team())
  {
    std::vector<double> d, rij, y3, rtemp;
    std::vector<int32_t> jj, oo;
    // One mark per image offset, 1 while the image is not yet collected. The vector outlives a
    // site, so each site must set its marks back to 1.
    std::vector<uint8_t> flag(static_cast<size_t>(3 * st.nimag + 1), 1);
    std::vector<int32_t> images;
    // Charged-site field at the image q of the site.
    auto charged = [&](const double q[3], double ep[3]) {
      ep[0] = ep[1] = ep[2] = 0.0;
      for (int32_t c = 1; c <= nc; ++c) {
        const double u[3] = {q[0] - st.x_met(c), q[1] - st.y_met(c), q[2] - st.z_met(c)};
        const double yc = frsqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + grp.rvwalc2_met(c));
        const double f = st.q_met(c) * yc * yc * yc;
        for (int a = 0; a < 3; ++a) ep[a] += f * u[a];
      }
    };
#pragma omp for schedule(static, 1)
    for (int32_t i = first; i <= last; ++i) {
      const int32_t mi = st.natpol(i);
      const double p[3] = {x[3 * mi - 3], x[3 * mi - 2], x[3 * mi - 1]};
      const int64_t s = ls.nlimite_pp_index(mi);
      const int32_t n1 = ls.nlimite_pp(1, mi), n2 = ls.nlimite_pp(2, mi), n3 = ls.nlimite_pp(3, mi);
      const int32_t nfin = ls.nlimite_pp(st.maxdom, mi);
      d.assign(static_cast<size_t>(3 * n3), 0.0);
      rij.assign(static_cast<size_t>(n3), 0.0);
      y3 = rij;
      // At least one entry, preset to the largest double, so that an empty list gives a huge
      // rmin_elec and the charged-site block, which would read oo[loc], is not entered.
      rtemp.assign(static_cast<size_t>(std::max(n3, 1)), std::numeric_limits<double>::max());
      jj.assign(static_cast<size_t>(n3), 0);
      oo = jj;
      int32_t shifted = 0;
      for (int32_t k = 0; k < n3; ++k) {
        const int32_t j = ls.nbvdwe_pp(s + 2 * k), o = ls.nbvdwe_pp(s + 2 * k + 1);
        jj[k] = j;
        oo[k] = o;
        double r2 = st.rvwalc2(j);
        double dd[3];
        for (int a = 0; a < 3; ++a) dd[a] = p[a] - (x[3 * j - 3 + a] + ds[o + 1 + a]);
        // The added rvwalc2(j) softens both rij and y3 = 1/rij^3. The pair switches act on rij,
        // the nearest-atom search on rij + rvwalcs(j).
        r2 = dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2] + st.rvwalc2(j);
        for (int a = 0; a < 3; ++a) d[3 * k + a] = dd[a];
        shifted += std::abs(ns[o + 1]) + std::abs(ns[o + 2]) + std::abs(ns[o + 3]);
        const double y = frsqrt(r2);
        rij[k] = r2 * y;
        y3[k] = y * y * y;
        rtemp[k] = st.rvwalcs(j) + rij[k];
      }
      // Nearest solute atom by effective distance, the earliest pair of equal ones.
      int32_t loc = 0;
      for (int32_t k = 1; k < static_cast<int32_t>(rtemp.size()); ++k)
        if (rtemp[k] < rtemp[loc]) loc = k;
      const double rmin_elec = rtemp[loc];
      double etS[3] = {0, 0, 0}, etF[3] = {0, 0, 0}, ed[3] = {0, 0, 0};
      for (int32_t k = 0; k < n3; ++k) {
        const int32_t j = jj[k];
        const double q = st.qs(j) * y3[k];
        if (rule != Rule::full && k < n2) {
          // The short switch stretches over the whole range from 0 to rlim1.
          const double u = rij[k] * dlime;
          const double w = u > 1.0 ? 0.0 : smooth5_clamped(u);
          for (int a = 0; a < 3; ++a) etS[a] += q * w * d[3 * k + a];
        }
        if (rule == Rule::both || (rule == Rule::full && k < n2)) {
          // The full switch acts only over the last rswas before rlsolv: with rlsolv 12 and rswas
          // 2, a pair at 11 has the argument 0.5.
          const double w = smooth5_clamped((rij[k] - rlswap) * dlim);
          for (int a = 0; a < 3; ++a) etF[a] += q * w * d[3 * k + a];
        }
        // The n1 leading pairs also get a damping term of opposite sign, fading as exp(-adamp r^3)
        // and switched from rmind on. It is kept apart because it enters both fields unchanged.
        if (k < n1) {
          const double r = rij[k];
          const double w = smooth5_clamped((r - chk.rmind) * eopt.dlims);
          const double f = -st.q_met_damp(j) * std::exp(-ff.adamp(200 * st.ntype(mi) + st.ntype(j)) * r * r * r) *
                           w * y3[k];
          for (int a = 0; a < 3; ++a) ed[a] += f * d[3 * k + a];
        }
      }
      // Charged sites, once per image near the solute, with the image record.
      const int64_t rec = s + 2 * static_cast<int64_t>(nfin);
      int32_t nk = 0;
      double ep_sum[3] = {0, 0, 0};
      if (rlsolv_elec > rmin_elec && st.cnopol_part) {
        images.clear();
        // Several images are possible only with more than one pair and some non-zero image index.
        if (shifted != 0 && n3 > 1) {
          for (int32_t k = 0; k < n3; ++k)
            if (flag[oo[k]] && rtemp[k] < rlsolv_elec) {
              flag[oo[k]] = 0;
              images.push_back(oo[k]);
            }
        }
        if (images.size() > 1) {
          for (int32_t o : images) {
            flag[o] = 1;
            int32_t best = -1;
            for (int32_t k = 0; k < n3; ++k)
              if (oo[k] == o && (best < 0 || rtemp[k] < rtemp[best])) best = k;
            // Shifting the site by minus the image vector gives the same differences as shifting
            // all charged sites by plus it.
            const double q[3] = {p[0] - ds[o + 1], p[1] - ds[o + 2], p[2] - ds[o + 3]};
            double ep[3];
            charged(q, ep);
            int32_t jrec = 0;
            if (rtemp[best] > rlswap) {
              // The unclamped form is enough: the distance is above rlswap here and was collected
              // below rlsolv, so the argument stays between 0 and 1.
              const double sw = smooth5((rtemp[best] - rlswap) * dlim);
              for (int a = 0; a < 3; ++a) ep[a] *= sw;
              // A non-zero entry names the atom whose distance set the switch; 0 means the field
              // was taken unswitched.
              jrec = jj[best];
            }
            // Counted even when the entry does not fit, so that the overflow is noticed below.
            ++nk;
            if (2 * nk + 2 <= nrec) {
              ls.nbvdwe_pp(rec + 2 * nk) = jrec;
              ls.nbvdwe_pp(rec + 2 * nk + 1) = o;
            }
            for (int a = 0; a < 3; ++a) ep_sum[a] += ep[a];
          }
        } else {
          for (int32_t o : images) flag[o] = 1;
          // If one image was collected it is that of the nearest pair, which passed the same
          // limit.
          const int32_t o = oo[loc];
          const double q[3] = {p[0] - ds[o + 1], p[1] - ds[o + 2], p[2] - ds[o + 3]};
          double ep[3];
          charged(q, ep);
          int32_t jrec = 0;
          if (rmin_elec > rlswap) {
            const double sw = smooth5((rmin_elec - rlswap) * dlim);
            for (int a = 0; a < 3; ++a) ep[a] *= sw;
            jrec = jj[loc];
          }
          nk = 1;
          if (nrec >= 4) {
            ls.nbvdwe_pp(rec + 2) = jrec;
            ls.nbvdwe_pp(rec + 3) = o;
          }
          for (int a = 0; a < 3; ++a) ep_sum[a] += ep[a];
        }
      }
      if (nrec >= 2) ls.nbvdwe_pp(rec + 1) = 2 * nk + 2 <= nrec ? nk : 0;
      if (2 * nk + 2 > nrec && nk > 0) {
#pragma omp atomic write
        short_record = true;
      }
      for (int a = 0; a < 3; ++a) {
        // The damping and charged-site parts are the same in both fields, so the two differ only
        // in the listed charges.
        if (eS) eS[3 * i - 3 + a] = (rule == Rule::full ? etF[a] : etS[a]) + ed[a] + ep_sum[a];
        if (eF) eF[3 * i - 3 + a] = etF[a] + ed[a] + ep_sum[a];
      }
    }
  }
  if (short_record) fatal("(/,' electric_field_pp: image record longer than its reserve, must stop ')");
}

}  // namespace

void electric_field_pp(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
                       const CheckedSettings& chk, const GroupState& grp, ListState& ls, bool cflag,
                       const double* x, double* eelec) {
  fields(cflag ? Rule::short_range : Rule::full, eopt, ff, st, chk, grp, ls, x, eelec, nullptr);
}

void electric_field_pp2(const EnergyOptions& eopt, const ForceFieldState& ff, const StructureState& st,
                        const CheckedSettings& chk, const GroupState& grp, ListState& ls, const double* x,
                        double* eelec, double* eelec2) {
  fields(Rule::both, eopt, ff, st, chk, grp, ls, x, eelec, eelec2);
}

}  // namespace quendar
