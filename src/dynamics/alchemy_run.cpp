#include "dynamics/alchemy_run.hpp"

#include <algorithm>
#include <limits>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "freeenergy/alchem.hpp"
#include "freeenergy/efix_alc.hpp"
#include "freeenergy/ener_alc.hpp"
#include "freeenergy/fep_summary.hpp"
#include "freeenergy/palchem.hpp"
#include "freeenergy/report.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "lists/list_driver.hpp"
#include "single/decomposition_report.hpp"

namespace quendar {

namespace {

constexpr int32_t ndim_val_1 = 33;  // rows of the results table beyond row 0

SamplerSetting setting(const Partage& p) {
  SamplerSetting s;
  s.nmethal = p.nmethal;
  s.nalcm = p.nalcm, s.ndalch1 = p.ndalch1, s.ndalch2 = p.ndalch2, s.nitalch = p.nitalch;
  s.ert = p.drt > 0.0 ? 1.0 / p.drt : 0.0;
  s.cbox = p.cbox || p.cboxs;
  s.unit = p.stdout_mult_file;
  s.dashed80 = p.dashed80;
  s.test_area = p.n_alchem == 4;
  s.area = face_area(p.axial_dens, p.dlx, p.dly, p.dlz);
  s.dsurface_ta = p.dsurface_ta;
  return s;
}

// The transformations of restraint classes: their energies are the first class's
// restraint energy alone, with no snapshot of the dynamics' state to take.
bool restraint_kind(const Partage& p) { return p.n_alchem == 2 || p.n_alchem == 3; }

// What the alchemy section asks and the run cannot do: the stop names the parameter
// file and the line of the section concerned.
[[noreturn]] void refuse_at(const Partage& p, int64_t line, std::string what) {
  what.pop_back();  // the record's line end
  if (line > 0) fatal("(//,' Error : ',a,', must stop',/,' In ',a,', line ',i0,//)", what, p.alc_file, line);
  fatal("(//,' Error : ',a,', must stop',//)", what);
}

}  // namespace

void AlchemicalStages::prepare(Array<double>& xd) {
  Partage& p = p_;
  if (!p.calch) return;
  check_alchemy_windows(p.nmethal, p.n_alchem, p.nitalch, p.nalcm, p.ndalch1, p.ndalch2);
  // The restraint transformations act on the first restrained class, whose constant
  // the dynamics takes from the run (the other classes keep the constant they were
  // set up with); its restraint needs a frame of three atoms.
  if (restraint_kind(p) && !p.cancla)
    refuse_at(p, p.kind_line,
              io::fmt("('the restraint transformations (kinds 2 and 3) act on the restrained classes: the',"
                      "' constraint options need them (the line after - exposant d attenuation de contriante)')"));
  // The test area deforms the box across the interfaces, whose normal the
  // trajectory-analysis options give.
  if (p.n_alchem == 4 && face_area(p.axial_dens, 1.0, 1.0, 1.0) == 0.0)
    refuse_at(p, p.kind_line,
              io::fmt("('the test-area surface tension needs the axis normal to the interfaces, X, Y or Z',"
                      "' (- axe in the solvent lines of the trajectory-analysis options), not ',a)",
                      p.axial_dens));
  // One segment alone: a sub-element of the list, for the kinds that change the force
  // field.
  if (p.nsegname_alchemy > 0 && (p.n_alchem >= 2 && p.n_alchem <= 4))
    refuse_at(p, p.segname_line,
              io::fmt("('the free energy of one segment alone (segname ',i0,') is that of a change of the force',"
                      "' field; transformation kind ',i0,' changes none')",
                      p.nsegname_alchemy, p.n_alchem));
  if (p.nsegname_alchemy > std::min(p.ngroup, max_groups))
    refuse_at(p, p.segname_line,
              io::fmt("('the free energy of segment ',i0,' alone needs that sub-element; the list of',"
                      "' sub-elements holds ',i0)",
                      p.nsegname_alchemy, p.ngroup));
  if (restraint_kind(p) && p.nca(1) < 3)
    refuse_at(p, p.class_line,
              io::fmt("('the first restrained class has ',i0,' atoms; the restraint transformations need',"
                      "' three at least to build its frame')",
                      p.nca(1)));
  FreeEnergyRun& a = p.out_alc;
  a = FreeEnergyRun{};
  FepProgress& fp = a.fp;
  p.ncavfin = p.n_alchem == 1 ? 2 : 1;
  p.ndim_val_1 = ndim_val_1;
  const int32_t ndim_alc = p.nitalch + 1;
  p.nstepd = (p.ndalch1 + p.ndalch2) * ndim_alc / std::max(p.nitalch_mpi, 1);
  a.val_alc.allocate(Range(0, ndim_val_1), Range(ndim_alc));
  a.val_alc.fill(0.0);
  const WindowLayout l = window_layout(p.nmethal, p.nitalch, p.nalcm, p.ndalch2);
  fp.nmethal = p.nmethal;
  fp.cl_alc = l.cl_alc, fp.dh_alc = l.dh_alc;
  a.x_fep = l.x_fep;
  fp.nmoy_ref_alc = p.ndalch2 / p.nalcm;
  fp.ncavfin = p.ncavfin;
  fp.diter1_alc = 1.0, fp.diter2_alc = 0.0;
  if (p.n_alchem == 4) fp.dh_alc = 1.0;  // the trials deform the box by lambda +- 1
  if (p.nmethal == 2) fp.xi_jar.assign(xd.data(), xd.data() + 3 * static_cast<int64_t>(p.natc));
  Themes t(p);
  if (p.n_alchem != 4) talchem(alchemy_records(t), fp.diter1_alc, fp.diter2_alc, xd);
}

void AlchemicalStages::restored() {
  Partage& p = p_;
  FreeEnergyRun& a = p.out_alc;
  FepProgress& fp = a.fp;
  const int64_t left = (int64_t{p.ndalch1} + p.ndalch2) * (int64_t{p.nitalch} + 1 - fp.niter_alc) - fp.niter_ref_alc;
  p.nstepd = int32_t(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
  // The windows' coupling values as the sampler walked them, and the current one
  // exactly (the section holds it to 8 decimals).
  double lam = p.nmethal == 2 ? 1.0 : 1.0 - a.x_fep, lam2 = p.nmethal == 2 ? 0.0 : a.x_fep;
  for (int32_t w = 1; w <= std::min<int32_t>(fp.niter_alc, int32_t(a.val_alc.ubound(2))); ++w) {
    a.val_alc(0, w) = lam;
    if (p.nmethal != 2) lam = std::max(lam - fp.cl_alc, 0.0), lam2 = std::min(lam2 + fp.cl_alc, 1.0);
  }
  if (p.nmethal == 2) {
    lam = 1.0, lam2 = 0.0;
    for (int32_t k = 0; k < fp.nsample_alc; ++k) {
      const double next = jar_next(lam, fp.cl_alc);
      lam2 = next == 0.0 ? 1.0 : std::min(1.0 - lam + fp.cl_alc, 1.0);
      lam = next;
    }
    fp.diter1_alc = lam, fp.diter2_alc = lam2;
  } else if (fp.niter_alc < p.nitalch + 1) {
    fp.diter1_alc = lam, fp.diter2_alc = lam2;
  }
}

void AlchemicalStages::stage_start(Array<double>& xd) {
  Partage& p = p_;
  if (!p.calch) return;
  FepProgress& fp = p.out_alc.fp;
  fp.icav = p.icav;
  if (p.n_alchem == 4) {
    fp.diter1_alc = 0.0, fp.diter2_alc = 1.0;
  } else if (p.nmethal == 2) {
    if (fp.niter_alc == 0 && fp.niter_ref_alc == 0) fp.diter1_alc = 1.0, fp.diter2_alc = 0.0;
  } else if (fp.niter_alc == 0 && fp.niter_ref_alc == 0) {
    fp.diter2_alc = p.out_alc.x_fep, fp.diter1_alc = 1.0 - p.out_alc.x_fep;
  }
  Themes t(p);
  if (p.n_alchem != 4) talchem(alchemy_records(t), fp.diter1_alc, fp.diter2_alc, xd);
  // The restraint constant where the window is in its ramp: the start constant of a
  // fresh window, the value of the uninterrupted run at the step of a restart.
  if (restraint_kind(p))
    p.ckfix(1) = restraint_ramp(t.aopt, t.copt, fp.diter1_alc, equilibration_fraction(fp.niter_ref_alc, p.ndalch1));
  if (p.calch_output) talchem_out(p.stdout_mult_file, alchemy_records(t), fp.diter1_alc, fp.diter2_alc);
  p.cfirst_talchem = false;
}

void AlchemicalStages::sample(Integrator& in, Array<double>& xd, int32_t& nde) {
  Partage& p = p_;
  if (!p.calch) return;
  FreeEnergyRun& a = p.out_alc;
  Themes t(p);
  // The evaluations at the neighbouring coupling values run in a workspace of their
  // own: the trajectory's stays as the dynamics left it.
  EnergyWorkspace side;
  EnergyEngine beside{p, &side};
  SamplerHooks h;
  h.energy = [&](double l1, double l2) { return ener_alc(beside, l1, l2, xd); };
  h.store = [&] { ener_alc_store(beside, xd); };
  h.restore = [&](double l1, double l2) { ener_alc_restore(beside, l1, l2, xd); };
  if (restraint_kind(p)) {
    // The restraint energy at (l1, l2) from the class's restraint there: nothing of
    // the trajectory's parameters is switched, so nothing needs putting back but the
    // coupling value a sweep moves on to.
    h.energy = [&](double l1, double) {
      Components c{};
      c[0] = efix_alc(t.copt, t.st, t.top, class_restraint_at(t.aopt, t.copt, t.st, t.top, l1), xd.data());
      return c;
    };
    h.store = [] {};
    h.restore = [&](double l1, double l2) {
      talchem(alchemy_records(t), l1, l2, xd);
      p.ckfix(1) = restraint_target(t.aopt, t.copt, l1);
    };
    h.restraint = [&](double f) { p.ckfix(1) = restraint_ramp(t.aopt, t.copt, a.fp.diter1_alc, f); };
  }
  h.next_window = [&](double l1, double l2) {
    talchem(alchemy_records(t), l1, l2, xd);
    // The constant of the window's first steps, before the forces it starts with.
    if (restraint_kind(p))
      p.ckfix(1) = restraint_ramp(t.aopt, t.copt, l1, equilibration_fraction(a.fp.niter_ref_alc, p.ndalch1));
    vdebut_level(p.stdout_mult_file, t.eopt, t.st, t.grp, t.geo, false, xd.data(), p.g_pt.data());
    p.cstart_memp = true;
    double e = 0.0;
    in.fresh(xd, e);
    p.epot = e;
    xvinit(t.st, t.st, t.dyn, true, xd);
    par_therm(ParThermView(t, in.plan().ensemble), false, p.t);
  };
  h.jar_restart = [&] {
    std::copy(a.fp.xi_jar.begin(), a.fp.xi_jar.end(), xd.data());
    rordre(p, true, xd);
    xvinit(t.st, t.st, t.dyn, false, xd);
  };
  FepProgress& fp = a.fp;
  const double n = std::max(fp.nstep_alc, 1);
  const WindowMeans m{fp.sum_epot / n, fp.sum_epot2 / n, fp.sum_vol / n};
  const double constant = p.ckfix(1);
  const SampleStep sampled = alchem(setting(p), fp, a.val_alc, m, h, nde);
  if (sampled == SampleStep::window_closed) fp.nstep_alc = 0, fp.sum_epot = fp.sum_epot2 = fp.sum_vol = 0.0;
  // A Jarzynski sweep took a sample and moved on, or the ramp of a restraint constant
  // went a step on: the dynamics goes on with the forces of the new parameters, every
  // level evaluated from the dipoles it has (as a restart from this step evaluates
  // them). A window's start has evaluated them already.
  const bool ramped = restraint_kind(p) && p.ckfix(1) != constant && sampled != SampleStep::window_closed;
  if (ramped || (p.nmethal == 2 && sampled != SampleStep::equilibration && fp.nsample_alc > 0)) {
    in.all_levels(xd, p.epot, true);
    in.smooth_wall(xd, p.g_pt);
  }
}

void AlchemicalStages::step() {
  Partage& p = p_;
  if (!p.calch) return;
  FepProgress& fp = p.out_alc.fp;
  ++fp.nstep_alc;
  fp.sum_epot += p.epot;
  fp.sum_epot2 += p.epot * p.epot;
  fp.sum_vol += p.vbox;
}

void AlchemicalStages::stage_end(Integrator& in, Array<double>& xd, int32_t& nde) {
  Partage& p = p_;
  if (!p.calch) return;
  FreeEnergyRun& a = p.out_alc;
  sample(in, xd, nde);
  FepSummarySetting s;
  s.nmethal = p.nmethal, s.n_alchem = p.n_alchem, s.icav = p.icav, s.ncavfin = p.ncavfin;
  s.cl_alc = a.fp.cl_alc, s.x_fep = a.x_fep;
  s.ert = p.drt > 0.0 ? 1.0 / p.drt : 0.0;
  std::string name;
  namefic(1024, p.nom3, ".fep", name);
  write_fep_summary(trim(name), s, a.val_alc);
  a.fp.niter_alc = 0;
  a.fp.niter_ref_alc = 0;
  a.fp.nsample_alc = 0;
  a.fp.nstep_alc = 0, a.fp.sum_epot = a.fp.sum_epot2 = a.fp.sum_vol = 0.0;
  a.val_alc.fill(0.0);
  p.nstepd = (p.ndalch1 + p.ndalch2) * (p.nitalch + 1) / std::max(p.nitalch_mpi, 1);
  a.fp.diter2_alc = 0.0;
  a.fp.diter1_alc = 1.0;
}

}  // namespace quendar
