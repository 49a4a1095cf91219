// Real-space Ewald sum of the classic fixed-charge force field: the screened Coulomb
// energy of the charges with a van der Waals pair term whose form the force field
// chooses (12-6 with the scaled 1-4 pairs of the proper torsions, a power pair, or
// an r^-12 wall with an exponential), over the long-range list. Energies in
// kcal/mol, gradients in kcal/(mol Å) into per-thread columns.
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/vector_math.hpp"
#include "ewald/pair_walk.hpp"
#include "ewald/real_space.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Per-thread sums: electrostatic and van der Waals energies, the switched virial
// and the virial without the switches.
struct ClassicSums {
  double eq = 0.0, ev = 0.0, v = 0.0, u = 0.0;
};

// The scaled 1-4 pairs of the proper torsions (12-6 form only): plain coordinate
// difference, no switch, written straight into the thread's column.
void pairs_14(const PairTables& pt, const StructureState& st, const ConnectivityState& con,
              const Topology& top, const double* x, const double* rv, double* g, ClassicSums& s) {
  const int32_t* ty = st.ntype.base();
  const double* qq = st.qq.base();
#pragma omp for schedule(static)
  for (int32_t k = 1; k <= top.ntor(1); ++k) {
    const int32_t i = con.mtor(1, k), j = con.mtor(4, k);
    double d[3];
    for (int32_t c = 0; c < 3; ++c) d[c] = x[3 * i - 3 + c] - x[3 * j - 3 + c];
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[j];
    const double y2 = 1.0 / r2, y = std::sqrt(y2);
    const int32_t tij = 200 * ty[i] + ty[j];
    const double e_el = qq[i] * pt.cor_elec_14 * qq[j] * y;
    const double a = pt.coxp(tij) * pt.cor_vdw_14;
    const double sig2 = pt.rvw(tij) * pt.rvw(tij) * y2;
    const double s6 = sig2 * sig2 * sig2;
    s.eq += e_el;
    s.ev += a * (s6 * s6 - pt.cfact6 * s6);
    // -r dE/dr of both terms.
    const double f = e_el + 6.0 * a * (2.0 * s6 * s6 - pt.cfact6 * s6);
    s.v -= f;
    const double gg = -f * y2;
    for (int32_t c = 0; c < 3; ++c) {
      g[3 * i - 3 + c] += gg * d[c];
      g[3 * j - 3 + c] -= gg * d[c];
    }
  }
}

}  // namespace

void eneperc3(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
              const ConnectivityState& con, const Topology& top, const ListState& ls, EwaldState& ew,
              const double* x, double& eqc, double& ephob, double& virt, double& vlrc_vdw, double* gr) {
  const int32_t nat = st.nato;
  const double rs = eopt.rlimg2 - pt.rclh, wsw = 1.0 / pt.rclh;
  const double alpha = ew.aper, alpha2 = ew.aper2, g1 = ew.gper1;
  const int32_t mode = pt.n_lj_exp == 0 || pt.n_lj_exp == 1 ? pt.n_lj_exp : 12;
  const int32_t nt = team();
  std::vector<ClassicSums> sums(static_cast<size_t>(nt));
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* rv = soft.b;
  const double* qq = st.qq.base();
  const bool has_ecor = st.ecor.allocated();
  const int32_t* ty = st.ntype.base();
  const int64_t lopt = st.length_optimal;
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    double* g = gr + me * lopt;
    ClassicSums s;
    if (nat > 0 && mode == 12 && con.mtor.allocated()) pairs_14(pt, st, con, top, x, rv, g, s);
    s.u = s.v;
    ewald::walk_long_range(st, ls, x, rv, g, [&](int32_t i, int32_t j, double r2, double y, double r) {
      const double y2 = y * y;
      const int32_t tij = 200 * ty[i] + ty[j];
      const double sig = (has_ecor ? st.ecor(i) : 1.0) * pt.rvw(tij) * (has_ecor ? st.ecor(j) : 1.0);
      const double qij = constants::coulomb * qq[i] * qq[j];
      const double t = (r - rs) * wsw;
      const double sw = smooth5_clamped(t), dsw = dsmooth5_clamped(t);
      if (mode == 12) {
        const double u2 = sig * sig * y2;
        const double s6 = u2 * u2 * u2;
        const double c = pt.coxp(tij);
        const double e_v = c * (s6 * s6 - pt.cfact6 * s6);
        const double ex = std::exp(-alpha2 * r2);
        const double b0 = erfc_in_range(alpha * r, ex) * y;
        const double e_q = qij * b0;
        const double g0 = -y2 * (qij * (b0 + g1 * ex) + 6.0 * c * (2.0 * s6 * s6 - pt.cfact6 * s6));
        s.u += r2 * g0;
        // One switch for both terms.
        s.eq += sw * e_q;
        s.ev += sw * e_v;
        const double f = dsw * wsw * (e_v + e_q) * y + sw * g0;
        s.v += r2 * f;
        return f;
      }
      // p_v = -r dE_v/dr.
      double e_v, p_v;
      const double c = pt.coxp(tij), b = pt.adamp(tij);
      if (mode == 0) {
        const double u = sig * y;
        const double ua = std::pow(u, pt.crtor(1, tij)), ub = std::pow(u, pt.crtor(2, tij));
        e_v = c * (ua - b * ub);
        p_v = c * (pt.crtor(1, tij) * ua - b * pt.crtor(2, tij) * ub);
      } else {
        // Here the table radius is a squared radius.
        const double w2 = sig * y2, w6 = w2 * w2 * w2;
        const double ex = c * std::exp(-b * r) * y;
        e_v = w6 * w6 + ex;
        p_v = (b * r + 1.0) * ex + 12.0 * w6 * w6;
      }
      // Van der Waals switch over the 20 Å that end at R = -ceps.
      const double tv = 0.05 * (r - (-pt.ceps(tij) - 20.0));
      const double sv = smooth5_clamped(tv), dsv = dsmooth5_clamped(tv);
      s.ev += sv * e_v;
      double q = dsv * 0.05 * e_v * r - p_v * sv;  // r dE/dr
      s.u -= p_v;
      if (qij != 0.0) {
        const double ex = std::exp(-alpha2 * r2);
        const double b0 = erfc_in_range(alpha * r, ex) * y;
        const double e_q = qij * b0;
        const double p_q = qij * (b0 + g1 * ex);
        s.eq += sw * e_q;
        q += r * dsw * wsw * e_q - sw * p_q;
        s.u -= p_q;
      }
      s.v += q;
      return q * y2;
    });
    sums[static_cast<size_t>(me)] = s;
  }
  double u = 0.0, v = 0.0;
  for (const ClassicSums& s : sums) {
    eqc += s.eq;
    ephob += s.ev;
    v += s.v;
    u += s.u;
  }
  // The virial that the switches take out of the pair sum goes to the long-range
  // correction; the 1-4 part is in both and cancels.
  vlrc_vdw += u - v;
  virt += v;
  eqc -= background_energy(st, ew);
}

}  // namespace quendar
