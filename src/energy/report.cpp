#include "energy/report.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/perf_report.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"
#include "state/partage.hpp"

namespace quendar {

void graval(const Array<double, 1>& gr, double& grad, std::string_view label) {
  auto& p = partage;
  // Force tolerance, a single-precision constant.
  const double prec = static_cast<double>(1.0e-8f);
  const int32_t n = partage.gbl_ntot_part;
  const int32_t nt = parallel.nthreads > 0 ? parallel.nthreads : 1;
  const double* g = gr.data();
  const int32_t* nv = p.natvdw.allocated() ? p.natvdw.base() : nullptr;
  // Partial sums per thread, combined in thread order.
  std::vector<double> part(4 * static_cast<size_t>(nt), 0.0);
#pragma omp parallel num_threads(nt)
  {
    double s = 0, fx = 0, fy = 0, fz = 0;
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t i = nv ? nv[k] : k;
      const double* q = g + 3 * (i - 1);
      s += q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
      fx += q[0];
      fy += q[1];
      fz += q[2];
    }
    double* d = part.data() + 4 * omp_get_thread_num();
    d[0] = s, d[1] = fx, d[2] = fy, d[3] = fz;
  }
  double s = 0, fx = 0, fy = 0, fz = 0;
  for (int32_t t = 0; t < nt; ++t) {
    s += part[4 * t];
    fx += part[4 * t + 1];
    fy += part[4 * t + 2];
    fz += part[4 * t + 3];
  }
  grad = n > 0 ? std::sqrt(s) / n : 0.0;
  const double f = std::sqrt(fx * fx + fy * fy + fz * fz);
  if (f > prec && parallel.pmaster_file(parallel.nrampi))
    io::put(6, "('WARNING : non zero total force',es23.16,' > ', es10.3,' iter ',i6, ' label ', a10)",
            f, prec, partage.nitdyn, label);
}

void presen(bool cmpi, double etot, double grad) {
  auto& p = partage;
  auto& g = partage;
  if (cmpi) {
    io::put(6, "(/,a80,/)", p.dashed80);
    io::put(6, "(a25,' : ',a120)", " Structure investigated :", p.nom3);
    io::put(6, "(/,a80,/)", p.dashed80);
    io::put(6, "(' Total Coulombic/electric field charge  : ',2(f12.3,1x))", p.qtot, p.qetot);
    if (std::fabs(p.qtot) <= static_cast<double>(1.0e-4f))
      io::put(6, "(' Total dipole moment (in Debye)         : ',2(f12.3,1x))", 4.8 * p.vdsta,
              4.8 * p.vddyn);
    if (p.nagroua != 0) {
      const double nd = std::max<double>(1.0, static_cast<double>(p.nagrouc) * p.niter_mu_aveg);
      const double ni = std::max<double>(1.0, static_cast<double>(p.niter_mu_aveg));
      io::put(6, "(' Dipole moment convergence              : ',e12.4,' max difference ',f24.8)",
              4.8 * p.dif_mu_aveg / nd, p.difmax_mu_aveg * p.nconmax / ni);
    }
    if (!p.cbox && !p.cboxs) {
      const double tmax = std::max({p.trot(1), p.trot(2), p.trot(3)});
      const bool kelvin = 0.0413 * tmax <= 100000.0;
      if (kelvin)
        io::put(6, "(' Rotational constants in K           : ',3(2x,f8.2))", 0.0413 * p.trot(1),
                0.0413 * p.trot(2), 0.0413 * p.trot(3));
      const double c = kelvin ? 504.5205811138014 : 504520581.1138014;
      io::put(6, "(' Rotational constants in Ghz         : ',3f10.4,/)", c / p.trot(1),
              c / p.trot(2), c / p.trot(3));
    }
    io::put(6, "(' Gradient energy (kcal.mol-1.atome-1)   : ',e12.5,/)", grad);
    io::put(6, "(' Energy decomposition        : ',/)");
    io::put(6, "('   Intra molecular terms in kcal.mol-1 :',/)");
    io::put(6, "('  Stretching energy          :  ',f27.15)", p.ebond);
    io::put(6, "('  Bending energy             :  ',f27.15)", p.eang);
    io::put(6, "('  Torsionnal energy          :  ',f27.15)", p.etor);
    io::put(6, "('   Improper conribution      :  ',f27.15)", p.etimp);
    if (p.csttor) io::put(6, "('  strtech-coupling energy    :  ',f12.2)", p.est);
    if (p.nwf != 0) io::put(6, "('  Intra molecular water      :  ',f27.15,/)", p.ewint);
    io::put(6, "('  Total internal energy      :  ',f27.15,/)",
            p.ebond + p.eang + p.etor + p.etimp + p.ewint);
    io::put(6, "('   Intermolecular terms in kcal.mol-1 :',/)");
    if (!p.cffm_classic) io::put(6, "('  Repulsion energy           :  ',f27.15)", p.erep);
    if (!p.cbox) {
      io::put(6, "('  Coulombic energy           :  ',f27.15)", p.eqq);
      io::put(6, "('  Polarization energy        :  ',f27.15,/)", p.epol);
    } else {
      io::put(6, "('  Direct energy term         :  ',f27.15)", p.edir);
      io::put(6, "('  Reciprocal energy term     :  ',f27.15)", p.ereac);
      io::put(6, "('  Self energy term           :  ',f27.15)", p.eself);
    }
    if (!p.cffm_classic)
      io::put(6, "('  Hydrogen bonding energy    :  ',2(f11.2,2x))", p.elh, p.ereplh);
    if (g.gbl_nfinlh != g.gbl_nlh_sf)
      io::put(6, "('  Strong hydrogen bonding    :  ',f27.15)", p.eslh);
    if (g.gbl_nioxy != g.gbl_nlh_sf)
      io::put(6, "('  Charge transfer energy     :  ',3(f11.2,2x))", p.etcm, p.etcm - p.e3tc, p.e3tc);
    if (p.elrc_vdw == 0.0)
      io::put(6, "('  Dispersion energy          :  ',f27.15,/)", p.ephob);
    else
      io::put(6, "('  dispersione energy         :  ',f27.15,' LRC ',f27.15,/)",
              p.ephob + p.elrc_vdw, p.elrc_vdw);
    if (p.nato != p.natc) {
      io::put(6, "('  Intra solvent energy       :  ',f27.15,1x,f27.15)", p.esol);
      io::put(6, "('  Solute-solvent energy      :  ',f27.15,/)", p.ecoup);
    }
    if (p.cfix || p.cftor || p.caxe_fix || p.constrain_coordination)
      io::put(6, "('  Constrain energy           :  ',f27.15,/)", p.efix);
    io::put(6, "(/,'  Total energy               :  ',f27.15,1x,f20.8,/)", etot + p.elrc_vdw,
            etot + p.elrc_vdw);
  }
  if (perf.c_perfreport) perf_report(6, " ");
}

}  // namespace quendar
