// Printed results of an evaluation: the energy decomposition (kcal/mol), the gradient
// measure with its net-force warning, and the components found NaN.
#include "energy/report.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/perf_report.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

void graval(const StructureState& st, const DynaOutput& dyn, const Array<double, 1>& gr,
            double& grad, std::string_view label) {
  // Force tolerance, a single-precision constant.
  const double prec = static_cast<double>(1.0e-8f);
  const int32_t n = st.ntot_part;
  const double* g = gr.data();
  const int32_t* nv = st.natvdw.allocated() ? st.natvdw.base() : nullptr;
  // Fixed blocks added in block order: the same bits on any team.
  double sum[4];
  ordered_sums<4>(n, sum, [&](int64_t k, double* acc) {
    const int32_t i = nv ? nv[k + 1] : static_cast<int32_t>(k) + 1;
    const double* q = g + 3 * (i - 1);
    acc[0] += q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    acc[1] += q[0];
    acc[2] += q[1];
    acc[3] += q[2];
  });
  const double s = sum[0], fx = sum[1], fy = sum[2], fz = sum[3];
  grad = n > 0 ? std::sqrt(s) / n : 0.0;
  const double f = std::sqrt(fx * fx + fy * fy + fz * fz);
  if (f > prec)
    warning("('WARNING : non zero total force',es23.16,' > ', es10.3,' iter ',i6, ' label ', a10)",
            f, prec, dyn.nitdyn, label);
}

void presen(int32_t out, const EnergyOptions& eopt, const DipoleOptions& dopt, const ConstraintOptions& copt,
            const RunState& run, const StructureState& st, const SiteCounts& sc, const GroupState& grp,
            const EnergyState& en, const GeometryState& geo, const DipoleStatistics& ds, bool cmpi, double etot,
            double grad) {
  if (cmpi) {
    io::put(out, "(/,a80,/)", run.dashed80);
    io::put(out, "(a25,' : ',a120)", " Structure investigated :", run.nom3);
    io::put(out, "(/,a80,/)", run.dashed80);
    io::put(out, "(' Total Coulombic/electric field charge  : ',2(f12.3,1x))", st.qtot, st.qetot);
    if (std::fabs(st.qtot) <= static_cast<double>(1.0e-4f))
      io::put(out, "(' Total dipole moment (in Debye)         : ',2(f12.3,1x))", 4.8 * geo.vdsta,
              4.8 * geo.vddyn);
    if (sc.nagroua != 0) {
      const double nd = std::max<double>(1.0, static_cast<double>(sc.nagrouc) * ds.niter_mu_aveg);
      const double ni = std::max<double>(1.0, static_cast<double>(ds.niter_mu_aveg));
      io::put(out, "(' Dipole moment convergence              : ',e12.4,' max difference ',f24.8)",
              4.8 * ds.dif_mu_aveg / nd, ds.difmax_mu_aveg * dopt.nconmax / ni);
      // The figures above are those of the last sweep; say so when it was not converged.
      if (ds.nfail_mu_aveg > 0)
        io::put(out, "(' Induced dipoles NOT converged          : ',i0,' of ',i0,"
                "' solves stopped after ',i0,' sweeps (Iterations of the induced-dipole options)')",
                ds.nfail_mu_aveg, ds.niter_mu_aveg, dopt.nitermu);
    }
    if (!st.cbox && !st.cboxs) {
      // Rotational constants h/(8 pi^2 I) of the principal moments, as temperatures and
      // frequencies. The largest temperature, that of the smallest moment, must fit the
      // f8.2 field: the K line is left out for a (near-)linear molecule, whose smallest
      // moment is (near) zero.
      const double tmin = std::min({geo.trot(1), geo.trot(2), geo.trot(3)});
      if (tmin > 0.0 && constants::rot_kelvin / tmin < 99999.995)
        io::put(out, "(' Rotational constants in K           : ',3(2x,f8.2))",
                constants::rot_kelvin / geo.trot(1), constants::rot_kelvin / geo.trot(2),
                constants::rot_kelvin / geo.trot(3));
      // The GHz line holds each constant in f10.4 (at most 99999.9999 GHz) and is left
      // out in the same way; its blank line stays, so the layout below does not move.
      if (tmin > 0.0 && constants::rot_ghz / tmin < 99999.99995)
        io::put(out, "(' Rotational constants in Ghz         : ',3f10.4,/)",
                constants::rot_ghz / geo.trot(1), constants::rot_ghz / geo.trot(2),
                constants::rot_ghz / geo.trot(3));
      else
        io::put(out, "()");
    }
    io::put(out, "(' Gradient energy (kcal.mol-1.atome-1)   : ',e12.5,/)", grad);
    io::put(out, "(' Energy decomposition        : ',/)");
    io::put(out, "('   Intra molecular terms in kcal.mol-1 :',/)");
    io::put(out, "('  Stretching energy          :  ',f27.15)", en.ebond);
    io::put(out, "('  Bending energy             :  ',f27.15)", en.eang);
    io::put(out, "('  Torsionnal energy          :  ',f27.15)", en.etor);
    io::put(out, "('   Improper conribution      :  ',f27.15)", en.etimp);
    if (eopt.csttor) io::put(out, "('  strtech-coupling energy    :  ',f12.2)", en.est);
    if (grp.nwf != 0) io::put(out, "('  Intra molecular water      :  ',f27.15,/)", en.ewint);
    io::put(out, "('  Total internal energy      :  ',f27.15,/)",
            en.ebond + en.eang + en.etor + en.etimp + en.ewint);
    io::put(out, "('   Intermolecular terms in kcal.mol-1 :',/)");
    if (!eopt.cffm_classic) io::put(out, "('  Repulsion energy           :  ',f27.15)", en.erep);
    if (!st.cbox) {
      io::put(out, "('  Coulombic energy           :  ',f27.15)", en.eqq);
      io::put(out, "('  Polarization energy        :  ',f27.15,/)", en.epol);
    } else {
      io::put(out, "('  Direct energy term         :  ',f27.15)", en.edir);
      io::put(out, "('  Reciprocal energy term     :  ',f27.15)", en.ereac);
      io::put(out, "('  Self energy term           :  ',f27.15)", en.eself);
    }
    if (!eopt.cffm_classic)
      io::put(out, "('  Hydrogen bonding energy    :  ',2(f11.2,2x))", en.elh, en.ereplh);
    if (grp.nfinlh != grp.nlh_sf)
      io::put(out, "('  Strong hydrogen bonding    :  ',f27.15)", en.eslh);
    if (grp.nioxy != grp.nlh_sf)
      io::put(out, "('  Charge transfer energy     :  ',3(f11.2,2x))", en.etcm, en.etcm - en.e3tc, en.e3tc);
    if (en.elrc_vdw == 0.0)
      io::put(out, "('  Dispersion energy          :  ',f27.15,/)", en.ephob);
    else
      io::put(out, "('  dispersione energy         :  ',f27.15,' LRC ',f27.15,/)",
              en.ephob + en.elrc_vdw, en.elrc_vdw);
    // The 24-6 pair terms of the pseudo-particles pass the f27.15 field (and the
    // total's f20.8) while a particle still stands more than the contact limit from
    // an atom: such a finite energy prints in scientific form on its line, not as
    // asterisks.
    auto fits = [](double v) { return v < 1.0e11 && v > -1.0e10; };
    if (st.nato != st.natc) {
      if (fits(en.esol))
        io::put(out, "('  Intra solvent energy       :  ',f27.15,1x,f27.15)", en.esol);
      else
        io::put(out, "('  Intra solvent energy       :  ',es27.15,1x,es27.15)", en.esol);
      if (fits(en.ecoup))
        io::put(out, "('  Solute-solvent energy      :  ',f27.15,/)", en.ecoup);
      else
        io::put(out, "('  Solute-solvent energy      :  ',es27.15,/)", en.ecoup);
    }
    if (copt.cfix || copt.cftor || copt.caxe_fix || copt.constrain_coordination)
      io::put(out, "('  Constrain energy           :  ',f27.15,/)", en.efix);
    if (fits(etot + en.elrc_vdw))
      io::put(out, "(/,'  Total energy               :  ',f27.15,1x,f20.8,/)", etot + en.elrc_vdw,
              etot + en.elrc_vdw);
    else
      io::put(out, "(/,'  Total energy               :  ',es27.15,1x,es20.8,/)", etot + en.elrc_vdw,
              etot + en.elrc_vdw);
  }
  if (perf.c_perfreport) perf_report(out, " ");
}

bool report_nan(int32_t out, const EnergyState& en) {
  const struct {
    double v;
    const char* label;
  } comp[] = {{en.eitot, "Eitot"}, {en.ewint, "Ewint"}, {en.ebond, "Ebond"}, {en.eang, "Eang"},
              {en.etor, "Etor"},   {en.etimp, "Etimp"}, {en.est, "Est"},     {en.esol1, "Esol1"},
              {en.esol2, "Esol2"}, {en.epol1, "Epol1"}, {en.epol2, "Epol2"}, {en.erep, " Erep"},
              {en.efix, " Efix"},  {en.eq1, "Eq1"},     {en.eq2, "Eq2"}};
  // An overflowed component (an infinity) is as meaningless as a NaN.
  bool any = false;
  for (const auto& c : comp)
    if (!std::isfinite(c.v)) {
      io::put(out, "(//,' Erreur NaN : ',a5,f12.4)", c.label);
      any = true;
    }
  return any;
}

}  // namespace quendar
