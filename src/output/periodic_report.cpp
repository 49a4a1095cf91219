/*
 * Formats the state of a run as text: one short progress line, and a long report whose lines all
 * start with a prefix character. The caller fills ReportInputs beforehand; nothing is computed
 * here beyond ratios, fluctuations and unit changes. The report first copies the running means
 * into a snapshot for the caller, then prints from that snapshot on the writing process only. It
 * ends in a barrier, so the processes of a parallel run have to call it together.
 */
#include "output/periodic_report.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "output/geom_monitor.hpp"
#include "output/trajectory_frames.hpp"
#include "state/constants.hpp"

namespace quendar {

// Builds the line from left to right and leaves out what cannot be computed: no share or end time
// without a known last step, no rate without a measured period.
std::string progress_line(const ReportInputs& in, double now) {
  if (in.nout < 1) return {};
  std::string s = " Step " + std::to_string(in.nitdyn);
  if (in.nitdyn_last > 0) {
    // The cast avoids an integer division, and the cap holds the share at 100 % when a run goes
    // past its announced last step.
    const double share = 100.0 * std::min(1.0, static_cast<double>(in.nitdyn) / in.nitdyn_last);
    s += " of " + std::to_string(in.nitdyn_last) + " (" + io::fixed(share, 1) + " %)";
  }
  if (in.deltat > 0.0) {
    // Femtoseconds simulated per second of wall time, turned into nanoseconds per day. For example
    // 1000 steps of 2 fs in 10 s are 200 fs/s, and 200 * 1e-06 * 86400 = 17.28 ns/day.
    s += ", " + io::fixed(in.nout * in.diter * in.dt / in.deltat * 1e-06 * 86400.0, 3) + " ns/day";
    if (in.nitdyn_last > in.nitdyn) {
      // Assumes the coming steps cost as much as those of this period: 9000 steps left at 1000
      // steps per 10 s give 90 s.
      const double left = (in.nitdyn_last - in.nitdyn) * in.deltat / in.nout;
      const std::time_t end = static_cast<std::time_t>(now + left);
      std::tm tm{};
      localtime_r(&end, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, ", expected end %H:%M:%S %d/%m/%Y", &tm);
      s += buf;
    }
  }
  return s + "\n";
}

// Takes the mean of the squares, not a variance: 101 with a mean of 10 gives 1. Rounding can make
// the difference slightly negative for a constant quantity, and a NaN fails the comparison too;
// both yield 0 instead of a NaN in the report.
double fluctuation(double square_mean, double mean) {
  const double r = square_mean - mean * mean;
  return r > 0.0 ? std::sqrt(r) : 0.0;
}

void detout(bool cflag, int32_t out, char p, bool cb, bool copt, bool cwrel, const ReportInputs& in, bool& cdepout,
            ReportSnapshot& snap) {
  const ReportMeans& m = in.m;
  // Filled before the test on the writing process, so the snapshot is valid on the other processes
  // and at step 0 as well. The members are set by position, so their order here must follow the
  // declaration of ReportSnapshot.
  snap = ReportSnapshot{m.emtot, m.detot, m.empot, m.depot, m.em_nb, m.de_nb, m.etorm,
                        m.detorm, m.emcou, m.decou, m.emsol, m.desol, m.tmoy};
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  if (writes && in.nitdyn >= 1) {
    auto lone = [&] { io::put(out, "(a1)", p); };
    const char* three = "(a1,2x,3(a8,f15.2,4x))";
    if (cflag) io::put(out, "(a1,a80)", p, std::string(80, '-'));
    lone();
    if (in.cdyn)
      io::put(out, "(a1,' Iteration : ',i10,32x,f21.2,' fs')", p, in.nitdyn, in.nitdyn * in.diter * in.dt);
    else
      io::put(out, "(a1,' Iteration : ',i10)", p, in.nitdyn);
    if (!copt) {
      lone();
      io::put(out, "(a1,' Mean values : ')", p);
      lone();
      const char* pair = "(a1,2x,'Emoy : ',f15.2,2x,'+/-',f12.2,4x,'Umoy : ',f12.2,2x,'+/-',f12.2)";
      io::put(out, pair, p, snap.emtot_out, fluctuation(snap.detot_out, snap.emtot_out), snap.empot_out,
              fluctuation(snap.depot_out, snap.empot_out));
      io::put(out, "(a1,2x,'Unb  : ',f15.2,2x,'+/-',f12.2,4x,'Utor : ',f12.2,2x,'+/-',f12.2)", p, snap.em_nb_out,
              fluctuation(snap.de_nb_out, snap.em_nb_out), snap.etorm_out, fluctuation(snap.detorm_out, snap.etorm_out));
      // Very low or NaN pressures are replaced by a floor that still fits the f12.2 field. The
      // fluctuation beside it uses the raw mean and comes out as 0 for a NaN.
      const double pvol = (m.pvol < -888888.0 || std::isnan(m.pvol)) ? -888888.0 : m.pvol;
      io::put(out, "(a1,2x,'Tmoy : ',f15.2,2x,'+/-',f12.2,4x,'Pmoy : ',f12.2,2x,'+/-',f12.2)", p, snap.tmoy_out,
              fluctuation(m.tmoy2, snap.tmoy_out), pvol, fluctuation(m.pvol2, m.pvol));
      if (in.extra_centres)
        io::put(out, "(a1,2x,'Gcou : ',f15.2,2x,'+/-',f12.2,4x,'Gsol : ',f12.2,2x,'+/-',f12.2)", p, snap.emcou_out,
                fluctuation(snap.decou_out, snap.emcou_out), snap.emsol_out,
                fluctuation(snap.desol_out, snap.emsol_out));
      if (cb) {
        lone();
        io::put(out, "(a1,2x,'Vmoy : ',f12.2,2x,'+/-',f12.2)", p, m.vmoy / 1000.0, fluctuation(m.vmoy2, m.vmoy) / 1000.0);
      }
      if (in.dipoles) {
        const ReportDipoleSolver& mu = in.mu;
        // Reciprocals of the iteration counts. With a count of zero the factor 1 leaves the
        // accumulator unscaled and avoids a division by zero.
        const double r = mu.niter_mu_aveg > 0 ? 1.0 / mu.niter_mu_aveg : 1.0;
        const double rs = mu.niters_mu_aveg > 0 ? 1.0 / mu.niters_mu_aveg : 1.0;
        // The product is formed in double because groups times iterations can exceed 32 bits; the
        // lower bound of 1 covers a stage in which the solver has not run.
        const double full_div = std::max(1.0, double(mu.nagrou2) * mu.niter_mu_aveg);
        const double short_div = std::max(1.0, double(mu.nagrou1) * mu.niters_mu_aveg);
        const double it_div = mu.niter_mu_aveg + mu.niters_mu_aveg > 0 ? mu.niter_mu_aveg + mu.niters_mu_aveg : 1;
        lone();
        io::put(out, "(a1,'  Mean full dipole convergence  : ',e9.2,' max diff : ',f7.1,' iterations : ',f6.2)", p,
                constants::debye * mu.dif_mu_aveg / full_div, mu.difmax_mu_aveg * mu.nconmax * r, mu.moyit2 * r);
        io::put(out, "(a1,'  Mean short dipole convergence : ',e9.2,' max diff : ',f7.1,' iterations : ',f6.2)", p,
                constants::debye * mu.difs_mu_aveg / short_div, mu.nconmax * mu.difmaxs_mu_aveg * rs,
                mu.moyit1 / it_div);
      }
      if (in.cion) {
        lone();
        const double dip = constants::debye * m.dipolm, sig = constants::debye * fluctuation(m.dipolm2, m.dipolm);
        // The permittivity is printed only on steps that are multiples of naveg_short. The test
        // for a positive value must come first, since a modulo by zero is undefined.
        if (in.naveg_short > 0 && in.nitdyn % in.naveg_short == 0)
          io::put(out, "(a1,2x,'Total dipole : ',f10.2,'  +/- ',f10.2, ' Debye, epsilon : ',f8.2)", p, dip, sig,
                  m.dipolp2);
        else if (in.nlproc == 1)
          io::put(out, "(a1,2x,'Total dipole : ',f10.2,'  +/- ',f10.2)", p, dip, sig);
        else
          io::put(out, "(a1,2x,'Dipole total : ',f10.2)", p, constants::debye * m.vddyn);
      }
      if (cdepout) {
        lone();
        io::put(out, "(a1,'  Coefficient of diffusion :',e11.4,' +/- ',e11.4, ' cm**2/s ')", p, in.depmoy, in.depmoy2);
        // Cleared once printed, so a later report leaves the line out until the caller sets the
        // flag again.
        cdepout = false;
      }
      if (!cwrel) {
        lone();
        // The energy drift is given relative to ndfc * k * T, which makes it comparable between
        // systems of different size. A zero temperature or count of degrees of freedom prints 0.
        const double scale = in.ndfc * constants::boltzmann * in.t;
        io::put(out, "(a1,'  Energy conservation : ',e10.3,' (Etot reference value : ',f12.2,')')", p,
                scale != 0.0 ? std::abs(in.etot_init - in.etot_time) / scale : 0.0, in.etot_init);
        io::put(out, "(a1,'  Center of mass kinetic energy    : ',e10.3,' K')", p, in.kinetic_momentum);
        if (in.angular_momentum != 0.0)
          io::put(out, "(a1,'  Angular momentum kinetic energy  : ',e10.3,' K')", p, in.angular_momentum);
      }
      // Length of the outermost step: mordre 3 with steps of 2 fs gives 6 fs and triggers the
      // warning.
      const double mts = in.mordre * in.diter * in.dt;
      if (in.mordre > 1 && mts > 5.0) {
        lone();
        io::put(out, "(a1,'  Warning largest MTS time step ',f6.2,' fs > 5 fs ')", p, mts);
      }
      lone();
      io::put(out, "(a1,' Instantaneous values : ')", p);
      lone();
      const double press = (in.press < -8888888888.0 || std::isnan(in.press)) ? -8888888888.0 : in.press;
      io::put(out, three, p, " Temp : ", in.tcin, " Pres : ", press, " Vol  : ", in.vbox);
      io::put(out, three, p, " Etot : ", in.etots, " Epot : ", in.epot, " Ecin : ", in.ecins);
    } else {
      lone();
      io::put(out, "(a1,'   Optimisation scheme       : ',a18)", p, in.caopt);
      lone();
      // In this branch ecins holds the energy shown as Etot and etots the one it is compared with,
      // unlike the dynamics lines above.
      io::put(out, "(a1,2x,a8,f15.2,4x,a8,e12.2,4x,a28,f12.2)", p, " Etot : ", in.ecins, " grad : ", in.grad,
              "  difference in energy :    ", in.ecins - in.etots);
      lone();
    }
    const ReportEnergies& e = in.e;
    if (!in.cbox)
      io::put(out, three, p, " Erep : ", e.erep, " Eqq  : ", e.eqq, " Epol : ", e.epol);
    else
      io::put(out, three, p, " Erep : ", e.erep, " Edir:  ", e.edir, " Erec : ", e.ereac);
    io::put(out, three, p, " Elh  : ", e.elh, " Ewat : ", e.ewint, " Eint : ", e.eitot);
    io::put(out, three, p, " Ebon : ", e.ebond, " Eang : ", e.eang, " Etor : ", e.etor);
    io::put(out, three, p, " Est  : ", e.est, " Eimp : ", e.etimp, " Edis : ", e.ephob);
    // The first matching case wins: with centres beyond the atoms the Eslf and Esur terms are not
    // printed, even in a periodic box.
    if (in.extra_centres)
      io::put(out, three, p, " Efix : ", e.efix, " Ecou : ", e.ecoup, " Esol : ", e.esol);
    else if (in.cbox)
      io::put(out, three, p, " Efix : ", e.efix, " Eslf : ", e.eself, " Esur : ", e.esurf);
    else if (in.restraints)
      io::put(out, three, p, " Efix : ", e.efix);
    if (in.special_groups) io::put(out, three, p, " Eslh : ", e.eslh, " Etc  : ", e.etcm, " E3tc : ", e.e3tc);
    if (in.camd_pot || in.camd_tor) {
      lone();
      // The second number of the bias lines is the weight exp(V / kT): a bias of 2 kT gives about
      // 7.39. The cap of 100000 keeps large or infinite weights inside the field.
      const double beta = 1.0 / (in.tcin * constants::boltzmann);
      if (in.camd_pot)
        io::put(out, "(a1,'  Bias total potential energy : ',2(f12.2,4x))", p, in.vamd_pot,
                std::min(std::exp(beta * in.vamd_pot), 100000.0));
      if (in.camd_tor)
        io::put(out, "(a1,'  Bias torsional energy       : ',2(f12.2,4x))", p, in.vamd_tor,
                std::min(std::exp(beta * in.vamd_tor), 100000.0));
    }
    if (in.canrm) {
      lone();
      io::put(out, "(a1,'   RMSD computation : ',f8.2)", p, in.vrmsd);
    }
    if (in.cangm && in.vgm) {
      io::put(out, "(a1,'   Geometrical fluctuation among elements (distance, orientatation) :')", p);
      lone();
      // Same bound as in gmdyn, so the loop covers the slots it can write. A pair with an empty
      // group prints whatever its slot already held.
      const int32_t ng = std::min(in.maxgm, GeomMonitorState::max_groups);
      for (int32_t i = 1; i < ng; ++i)
        for (int32_t j = i + 1; j <= ng; ++j)
          io::put(out, "(a1,'   ',i3,'-',i3,1x,f8.2,1x,f8.2)", p, i, j, (*in.vgm)(gm_slot(i, j)),
                  (*in.vgm)(gm_slot(i, j) + 1));
    }
    if (in.canch) dchelatd(p, out);
    lone();
    // The processor time of the process over the period (all its threads), and the
    // wall time that the rates are taken over.
    const double cpu = in.cpu >= 0.0 ? in.cpu : in.deltat;
    if (in.nlproc == 1)
      io::put(out, "(a1,'   CPU time  : ',f10.2,' s')", p, cpu);
    else
      io::put(out, "(a1,'   CPU time  : ',f10.2,' s',3x,'Load balance : ',f8.5)", p, cpu, in.domain_balance);
    if (in.cpu >= 0.0) io::put(out, "(a1,'   Wall time : ',f10.2,' s')", p, in.deltat);
    if (in.cdyn && in.memory_line)
      io::put(out, "(a1,'   Memory : ',a,' (',a,' resident).')", p, trim(malloc_prettyprint(in.vmem)),
              trim(malloc_prettyprint(in.rmem)));
    if (in.cdyn) {
      // Without a measured period (a clock too coarse for it) the rates print as 0.
      const double per = in.deltat > 0.0 ? 1.0 / in.deltat : 0.0;
      // The last figure is the share of the wall time spent in energy evaluations: 8 s out of 10 s
      // prints 80 %.
      io::put(out, "(a1,'   Rate : ',f10.5,' ns/day',3x,'(',es10.2,' iterations/day   Etot : ', f6.2,' %)')", p,
              in.nout * in.diter * in.dt * per * 1e-06 * 86400.0, in.nout * per * 86400.0, 100.0 * in.deltate * per);
      lone();
    }
  }
  // Outside the test on the writing process on purpose: a process that skipped this call would
  // leave the others waiting.
  par_barrier();
  if (writes) io::put(out, "(a1)", p);
}

}  // namespace quendar
