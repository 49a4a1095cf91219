#include "dynamics/maindyna.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/rmsd_reference.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/stop.hpp"
#include "base/timers.hpp"
#include "dynamics/alchemy_run.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/report.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "dynamics/dyn_output.hpp"
#include "io/units.hpp"
#include "lists/list_driver.hpp"
#include "output/frame_files.hpp"
#include "solvent/npt_nvt.hpp"
#include "state/constants.hpp"
#include "single/covariance_file.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// What this build of the run cannot do is refused before anything moves.
void check_run(const IntegratorPlan& plan, const MacroOptions& mopt, const DynamicsOptions& dyopt,
               const ConstraintOptions& copt, const ReplicaOptions& repopt, const StructureState& st,
               const ConstraintState& cs) {
  // Each replica is a simulation of its own; one process runs one simulation, and a
  // replica run must not go on as one plain trajectory.
  if (repopt.c_rep_exc)
    fatal("(//,' Error : Hamiltonian replica exchange runs its ',i0,' replicas as simultaneous simulations,',"
          "' one per replica; this run has ',i0,' simulation, must stop',//)",
          repopt.n_rep_exc, parallel.nsimpi);
  check_plan(plan, mopt, dyopt, copt, st, cs);
  if (st.ndfc < 1) fatal("(//,' Error : no degree of freedom to move (ndfc = ',i0,'), must stop',//)", st.ndfc);
}

void reset_dipole_statistics(DipoleStatistics& ds) {
  ds.dif_mu_aveg = ds.difs_mu_aveg = ds.difmax_mu_aveg = ds.difmaxs_mu_aveg = 0.0;
  ds.niter_mu_aveg = ds.niters_mu_aveg = 0;
  ds.moyit1 = ds.moyit2 = 0;
}

// Momentum-check period of the tree-multipole runs: `base` middle steps of whole
// femtoseconds, at least one call of the step.
int32_t check_period(const DynamicsOptions& dyopt, const CheckedSettings& chk, int32_t base) {
  const int32_t unit = std::max(1, static_cast<int32_t>(std::floor(dyopt.dt)) * chk.npasdyn);
  return std::max(1, base / unit) * std::max(chk.npasdyn, 1);
}

// Covariance data of the selected atoms for entropy estimates, on the file-writing
// process: sums over one sample per segment of the production, with the samples
// of the runs before when a restart reloaded them.
struct EntropyData {
  bool kept = false;
  std::vector<int32_t> atoms;
  std::vector<double> xment, xcent;
  double dentold = 0.0;   // samples of the runs before
  int64_t samples = 0;    // samples of this run
  int64_t saved = -1;     // samples of this run at the last save
  int32_t maxdent = -1;   // saving interval in steps
};

void start_entropy(Partage& p, EntropyData& e) {
  if (!p.centro || !parallel.pmaster(parallel.nrampi)) return;
  if (p.nentold < 0) p.nentold = p.nentro;
  e.atoms = entropy_atoms(p, p.nentold, "(//,' Error maindyna : nentro value not allowed ',//)");
  p.nentro = static_cast<int32_t>(e.atoms.size());
  check_cx2_order(p.nentro);
  const size_t m = 3 * e.atoms.size();
  e.xment.assign(m, 0.0);
  e.xcent.assign(m * m, 0.0);
  e.maxdent = std::max({static_cast<int32_t>(std::lround(p.nstepd / 10.0)), p.nout, 1});
  e.kept = true;
}

void save_entropy(Partage& p, EntropyData& e) {
  double count = e.dentold + static_cast<double>(e.samples);
  lastent(p.stdout_mult_file, p.nom3, p, true, count, e.atoms, e.xment, e.xcent);
  e.saved = e.samples;
}

// The run's records, bound once: the themes, the views of the output cadence and of
// the bookkeeping of every step, the alchemical stages; and the integrator of the
// current stage (composed again when the box stops following the pressure and when
// the pseudo-particles go over to constant volume).
struct Run {
  explicit Run(Partage& p) : t(p), output(t), bookkeeping(t), alchemy(p) {}
  const Themes t;
  const DynoutView output;
  const BookkeepingView bookkeeping;
  AlchemicalStages alchemy;
  std::unique_ptr<Integrator> in;
  bool cb = false, creset_momentum = false, cdef_therm = false, cdefpa = false;
  int32_t nde = 0;
  double tinit = 0.0;
  int32_t nout_stop = 0;
  int32_t out = 6;
  bool restored = false;  // the dipoles of the restart file wait for the first stage
  EntropyData entropy;
  bool cnpt = false;       // the constant-pressure phase of an alchemical solvent run goes on
  int64_t last_block = -1;  // step of the last restart block written, -1 before the first
};

// The thermostat constants and state of the integrated ensemble at temp.
void thermostat_state(Run& r, bool cflag, double temp) {
  par_therm(ParThermView(r.t, r.in->plan().ensemble), cflag, temp);
}

// End of the constant-pressure phase of an alchemical pseudo-particle run, tried at
// report steps: the run goes on with an integrator of the constant-volume ensemble.
void npt_switch(Partage& p, Run& r, Array<double, 1>& xd) {
  const Themes& t = r.t;
  NptNvtRun n;
  n.niter_ref_alc = p.out_alc.fp.niter_ref_alc;
  n.dlxmoy = p.dlxmoy, n.dlymoy = p.dlymoy, n.dlzmoy = p.dlzmoy;
  n.switch_ensemble = [&](WorkType ensemble) {
    IntegratorPlan plan = r.in->plan();
    plan.ensemble = ensemble;
    r.in = std::make_unique<Integrator>(p, plan);
    thermostat_state(r, false, p.t);
  };
  n.lists = [&] { rordre(p, true, xd); };
  n.energy = [&] { r.in->energy(xd, p.epot, StepLevels::fast); };
  n.vinit = [&](int32_t first, int32_t last, Array<double>& pt) {
    vinit(t.grp, false, first, last, p.ndfc_p, constants::kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot_p, p.t,
          xd.data(), pt.data());
  };
  n.vdebut = [&](int32_t first, int32_t last, Array<double>& pt) {
    vdebut(r.out, t.st, t.grp, t.geo, false, first, last, p.cmatom.data(), xd.data(), pt.data());
  };
  npt_nvt_part(t.aopt, t.eopt, t.chk, t.run, t.st, t.en, t.dyn, n, r.cnpt, r.nde, xd, p.g_pt);
}

// The first-call energy set-up clears the induced dipoles; after a restart the
// restored ones are put back and the energy and fields evaluated again with them,
// so that the run continues from the dipoles it had. That evaluation computes every
// term and level afresh, as the first call does: the first half-step and the
// barostat take their forces and virial from it. Solved dipoles start their solve
// from the restored ones (the entry point solves them); extended-Lagrangian dipoles
// are dynamical variables, taken as they are, as a step of the run takes them: a
// solve would move them off the trajectory (by 5e-3 e A on the water hexamer).
// The smooth droplet wall joins every evaluation the first half-step takes its
// forces from.
void stage_energy(Partage& p, Run& r, Array<double, 1>& xd) {
  if (!r.restored) {
    r.in->fresh(xd, p.epot);
    r.in->smooth_wall(xd, p.g_pt);
    return;
  }
  r.restored = false;
  const Array<double> p1 = p.p1, p1c = p.p1c;
  r.in->fresh(xd, p.epot);
  p.p1 = p1;
  p.p1c = p1c;
  r.in->all_levels(xd, p.epot, !p.cmcp);
  r.in->smooth_wall(xd, p.g_pt);
}

void momentum_check(Partage& p, Run& r, Array<double, 1>& xd) {
  const Themes& t = r.t;
  consg(r.in->plan().ensemble, t.st, t.run, t.ds, xd.data(), p.g_pt.data());
  if (r.creset_momentum && p.angular_momentum > p.angular_target) {
    vdebut(r.out, t.st, t.grp, t.geo, false, 1, p.natc, p.cmatom.data(), xd.data(), p.g_pt.data());
    consg(r.in->plan().ensemble, t.st, t.run, t.ds, xd.data(), p.g_pt.data());
  }
}

void report(Partage& p, Run& r, Array<double, 1>& xd) {
  // Measured in place: coordinates and momenta stay in the frame of the run.
  if (p.canrm) p.vrmsd = rmsdyn(r.t.cnt, r.t.arr, r.t.ls, r.t.geo, false, false, xd, r.t.en.xave);
  monitor(r.t.topt, r.t.st, xd, p.out_gm);
  const double tfin = walltime();
  dynout(r.output, r.in.get(), 0, xd, p.g_pt, tfin - r.tinit);
  if (p.noutput != 0) r.last_block = p.nitdyn;
  p.deltate = 0.0;
  restart_dyn_timers();
  r.tinit = tfin;
}

void one_step(Partage& p, Array<double, 1>& xd, double temp, Run& r) {
  // A stop asked by a signal ends the run between two steps: the listing and the
  // restart file hold every report made before it.
  if (const int sig = SignalStop::caught()) stopped_by_signal(sig, p.nitdyn, r.last_block);
  p.nitdyn += p.npasdyn;
  if (perf.c_perfreport) timers_resume(Timer::step_time);
  r.in->step(xd, p.g_pt, p.epot, temp);
  etotdyn(r.bookkeeping, *r.in, r.nde, xd, p.g_pt);
}

void thermalisation_step(Partage& p, Array<double, 1>& xd, double ctherm, Run& r) {
  const Themes& t = r.t;
  one_step(p, xd, ctherm, r);
  if (p.modlong == LongRange::tree && p.nitdyn % check_period(t.dyopt, t.chk, 1000) == 0) momentum_check(p, r, xd);
  if (p.nitdyn % std::max(p.nout, 1) == 0) {
    consg(r.in->plan().ensemble, t.st, t.run, t.ds, xd.data(), p.g_pt.data());
    if (!r.in->plan().has(WorkType::lan) && r.creset_momentum && p.angular_momentum > p.angular_target)
      vdebut(r.out, t.st, t.grp, t.geo, false, 1, p.natc, p.cmatom.data(), xd.data(), p.g_pt.data());
    if (perf.c_perfreport) timers_suspend(Timer::step_time);
    report(p, r, xd);
  } else if (perf.c_perfreport) {
    timers_suspend(Timer::step_time);
  }
}

void production_step(Partage& p, Array<double, 1>& xd, Run& r) {
  const Themes& t = r.t;
  one_step(p, xd, p.t, r);
  if (r.entropy.kept) {
    add_covariance_sample(r.entropy.atoms, xd.data(), r.entropy.xment, r.entropy.xcent);
    ++r.entropy.samples;
  }
  r.alchemy.step();
  if (p.calch && p.nitdyn % p.nalcm == 0) r.alchemy.sample(*r.in, xd, r.nde);
  sample_seg(t.aopt, t.dyn, t.rr, p.out_series);
  // A particle that left its pair-list margin: the run cannot be trusted. Its steps
  // are reported one by one, and after ten of them the run stops. A report every
  // step asked for in the options runs the whole production.
  if (p.moved_too_far) {
    ++r.nout_stop;
    if (r.nout_stop >= 10)
      fatal("(//,' Error : a particle moved more than 1 A from its pair-list reference,',"
            "' the dynamics stops after ',i0,' steps reported one by one',//)",
            r.nout_stop);
  }
  const int32_t k = p.nitdyn - p.nitdyn_init;
  if (k % std::max(p.nout, 1) != 0) {
    if (p.modlong == LongRange::tree && k % check_period(t.dyopt, t.chk, 100) == 0) momentum_check(p, r, xd);
    if (perf.c_perfreport) timers_suspend(Timer::step_time);
  } else {
    consg(r.in->plan().ensemble, t.st, t.run, t.ds, xd.data(), p.g_pt.data());
    if (r.cnpt) npt_switch(p, r, xd);
    if (perf.c_perfreport) timers_suspend(Timer::step_time);
    report(p, r, xd);
    if (r.entropy.kept && p.cwent(1) && p.nitdyn % r.entropy.maxdent == 0) save_entropy(p, r.entropy);
  }
  step_series(t.eopt, t.mopt, t.dyopt, t.sopt, t.run, t.st, t.top, t.grp, t.chk, t.en, t.ds, xd, t.sv, t.dyn, t.ds,
              p.out_series);
}

}  // namespace

void maindyna(Partage& p, const std::string& ficdon, Array<double, 1>& xd) {
  const SignalStop signals;
  Run r(p);
  const Themes& t = r.t;
  const IntegratorPlan plan = run_plan(t.fopt, t.eopt);
  check_run(plan, t.mopt, t.dyopt, t.copt, t.repopt, t.st, t.cs);
  r.in = std::make_unique<Integrator>(p, plan);
  r.out = p.stdout_mult_file;
  p.ncavfin = 1;
  r.alchemy.prepare(xd);
  r.cnpt = p.cmod_partp && p.calch && p.nato < p.natc;
  p.nitdyn = 0;
  p.nstout = 0;
  p.vrmsd = 0.0;
  p.cdepout = p.cinit_nde = false;
  p.rflo = false;
  p.distance_max = 0.0;
  p.moved_too_far = false;
  p.noise_seed_step = -1;  // the stochastic updates of this run draw fresh noise
  reset_dipole_statistics(t.pol);
  r.cb = p.cbox || p.cboxs;
  r.creset_momentum = !r.cb && (p.cfmm || p.cpme);
  r.cdef_therm = !plan.has(WorkType::none) || p.calch || p.cfriction;
  zero_vec(3 * static_cast<int64_t>(p.ntot_part), p.g_pt.data());
  p.thauf_ratio = p.thauf > 0.0 ? p.dt / p.thauf : 0.0;
  p.thaum_ratio = p.thaum > 0.0 ? p.dt / p.thaum : 0.0;
  start_entropy(p, r.entropy);

  open_dyn_files(t.fopt, t.dyopt, t.st, t.run, t.dyn, t.ds);
  open_series(t.eopt, t.mopt, t.dyopt, t.run, t.st, t.top, t.en, t.ds, t.dyn, t.sv, p.out_series);
  // The escape record of the smooth droplet wall starts empty with every run.
  if (p.cmur_mpi) {
    p.cevap.allocate(Range(std::max(p.molecule_tot_num, 1)));
    p.cevap.fill(0);
    p.nevap = 0;
  }

  // Extended-Lagrangian dipoles: fictitious masses and momenta at 1 K.
  if (p.cmcp) {
    p.ndfa = r.cb ? 3 * p.nagrouc - 3 : 3 * p.nagrouc - 6;
    if (!(p.cmom > 0.0))
      fatal("(//,' Error : the virtual mass of the dipoles must be positive (',es12.4,'), must stop',//)", p.cmom);
    const int32_t n = std::max(p.natc, p.ntot_part);
    if (!p.pmu.allocated() || p.pmu.size() < n) p.pmu.allocate(Range(std::max(n, 1)));
    if (!p.p1v.allocated() || p.p1v.size() < 3 * static_cast<int64_t>(n)) p.p1v.allocate(Range(std::max(3 * n, 3)));
    p.pmu.fill(p.cmom);
    p.p1v.fill(0.0);
    Array<double> inv(Range(std::max(n, 1)));
    inv.fill(1.0 / p.cmom);
    p.tfke = 1.0;
    p.cpmu = 0.0030129091669581502;
    const double* p1 = p.p1.base() + 1;
    if (p.ndfa > 0) {
      vinit(t.grp, true, 1, p.natc, p.ndfa, p.cpmu, p.pmu.data(), inv.data(), 1.0 / (p.nagrouc * p.cmom), p.tfke, p1,
            p.p1v.data());
      vdebut(r.out, t.st, t.grp, t.geo, true, 1, p.natc, p.pmu.data(), p1, p.p1v.data());
    }
  }

  if (p.crest) {
    // Restart: the state of the chosen block of the restart file, no titles and no
    // thermalisation; production continues the step count.
    p.cdyn = true;
    const RestartedRun back =
        restart_dyn(t.fopt, t.eopt, t.dopt, t.dyopt, t.repopt, t.aopt, t.st, t.pol, t.dyn, t.ds, *r.in, xd,
                    &t.dout.out_alc);
    // A constant-pressure run restores the box it had reached: the image table and
    // the Ewald tables, set up for the box of the structure file, follow it as after
    // a barostat step.
    if (back.box_changed) {
      t.en.vbox2 = 2.0 / p.vbox;
      rescale_ewald(p.stdout_mult_file, t.eopt, t.run, t.st, t.ls, t.en, t.en.vbox_nhpdim_old / p.vbox);
    }
    report_restart(io::listing_unit, p.dashed80, back.nresti);
    r.cdefpa = back.crtyp;
    restart_series(t.dyn, t.rr, p.out_series);
    if (r.entropy.kept && p.cwent(1) && p.cwent(4))
      lastent(r.out, p.nom3, p, false, r.entropy.dentold, r.entropy.atoms, r.entropy.xment, r.entropy.xcent);
    r.restored = true;
    // An alchemical run goes on with the steps left in its stage: the windows closed
    // and the steps of the current one are done.
    if (p.calch) r.alchemy.restored();
  } else {
    // Fresh start: first frame and inertia frame, restart-file head, titles.
    dynout(r.output, r.in.get(), 1, xd, p.g_pt, 0.0);
    restart_head(t.fopt, t.eopt, t.dyopt, t.repopt, t.aopt, t.st, t.pol, t.dyn, t.ds, *r.in, xd, ficdon);
    report_dynamics_title(r.out, p.dashed80, plan.thermostat);
    p.cdyn = true;
    // The start structure may have been moved into its inertia frame after its pair
    // lists were built: the lists, their reference positions and the three gradient
    // levels are made current before the first step.
    r.in->fresh(xd, p.epot);
    r.in->smooth_wall(xd, p.g_pt);
    xvinit(t.st, t.st, t.dyn, false, xd);
    const double t1 = p.t / std::max(p.ntherm, 1);
    if (r.cdef_therm) thermostat_state(r, false, t1);
    const int32_t n_init = p.cmod_partp ? p.natc : p.ntot_part;
    vinit(t.grp, false, 1, n_init, p.ndfc, constants::kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, t1,
          xd.data(), p.g_pt.data());
    vdebut_level(r.out, t.eopt, t.st, t.grp, t.geo, false, xd.data(), p.g_pt.data());
    r.tinit = walltime();
    const bool amd_pot = p.camd_pot, amd_tor = p.camd_tor;
    p.camd_pot = p.camd_tor = false;
    if (static_cast<int64_t>(p.ntherm) * p.nstept != 0) {
      for (int32_t i = 1; i <= p.ntherm; ++i) {
        report_thermalization_step(r.out, i);
        const double ctherm = (static_cast<double>(i) / p.ntherm) * p.t;
        r.nde = 0;
        if (r.cdef_therm) thermostat_state(r, false, ctherm);
        // Without a thermostat each stage starts at its temperature exactly.
        if (!plan.thermostat)
          vscale(t.st, p.ckvit, "hard", 0.0, constants::kinetic, p.natc, p.ndfc, p.cmatom.data(), p.g_pt.data(),
                 ctherm);
        reset_dipole_statistics(t.pol);
        p.deltate = 0.0;
        vdebut_level(r.out, t.eopt, t.st, t.grp, t.geo, false, xd.data(), p.g_pt.data());
        restart_dyn_timers();
        for (int32_t j = 1; j <= p.nstept; j += std::max(p.npasdyn, 1)) thermalisation_step(p, xd, ctherm, r);
      }
    }
    report_thermalization_achieved(r.out);
    if (p.cancla && p.ckfix(1) > p.ckfix_init) p.ckfix(1) = p.ckfix0;
    p.camd_pot = amd_pot;
    p.camd_tor = amd_tor;
  }

  // Production.
  p.nitdyn_init = p.nitdyn;
  // The box follows the pressure only while the run thermalises.
  if (r.in->plan().volume_feedback) r.in = std::make_unique<Integrator>(p, production_plan(r.in->plan()));
  // A restart goes on in the global stage it stopped in.
  const int32_t first_stage = p.calch && p.crest ? std::clamp(p.out_alc.fp.icav, 1, p.ncavfin) : 1;
  for (p.icav = first_stage; p.icav <= p.ncavfin; ++p.icav) {
    r.nde = 0;
    p.cdyn = true;
    if (p.csthr) p.cfix = false;
    if (p.cancla && p.ckfix0 - 2.220446049250313e-15 > p.ckfix(1)) p.ckfix(1) = p.ckfix0;
    if (r.cdef_therm) thermostat_state(r, r.cdefpa, p.t);
    r.alchemy.stage_start(xd);
    // A restart continues the momenta it restored: the overall motion was removed
    // when the run started, and where the forces do not conserve it (the torque of
    // extended-Lagrangian dipoles on the atoms) removing it again would leave the
    // trajectory of the uninterrupted run.
    const bool continued = r.restored;
    stage_energy(p, r, xd);
    reset_dipole_statistics(t.pol);
    if (p.cftor_shift) {
      p.cftor_shift = false;
    } else {
      double* pt = p.g_pt.data();
      bool drawn = false;  // the pseudo-particles got fresh momenta, whose drift goes
      if (p.cmod_partp) {
        if (p.nato > 1 && !continued)
          vdebut(r.out, t.st, t.grp, t.geo, false, 1, p.nato, p.cmatom.data(), xd.data(), pt);
        if (p.natc > p.nato + 1 && !continued)
          vdebut(r.out, t.st, t.grp, t.geo, false, p.nato + 1, p.natc, p.cmatom.data(), xd.data(), pt);
        if (p.npart_level > 0 && 3 * p.natc + 1 < 3 * p.ntot_part)
          for (int64_t c = 3 * static_cast<int64_t>(p.natc); c < 3 * static_cast<int64_t>(p.ntot_part); ++c) pt[c] = 0.0;
      } else if (p.ntot_part > p.natc) {
        double sum = 0.0;
        for (int64_t c = 3 * static_cast<int64_t>(p.natc); c < 3 * static_cast<int64_t>(p.ntot_part); ++c) sum += pt[c];
        drawn = sum == 0.0;
        if (drawn)
          vinit(t.grp, false, p.natc + 1, p.ntot_part, p.ndfc_p, constants::kinetic, p.cmatom.data(), p.dmatom.data(),
                p.dmastot_p, p.t, xd.data(), pt);
      }
      if (!continued || drawn) vdebut_level(r.out, t.eopt, t.st, t.grp, t.geo, false, xd.data(), pt);
    }
    xvinit(t.st, t.st, t.dyn, true, xd);
    r.tinit = walltime();
    p.deltate = 0.0;
    restart_dyn_timers();
    r.nout_stop = 0;
    for (int32_t j = 1; j <= p.nstepd; j += std::max(p.npasdyn, 1)) production_step(p, xd, r);
    r.alchemy.stage_end(*r.in, xd, r.nde);
  }
  p.icav = std::min(p.icav, p.ncavfin);
  // The samples after the last periodic save are kept too.
  if (r.entropy.kept && p.cwent(1) && r.entropy.samples > 0 && r.entropy.saved != r.entropy.samples)
    save_entropy(p, r.entropy);
  cxyzf(1, trim(p.nom3), xd, p, FrameMode{p.cdyn, p.noutput, p.calch || p.c_rep_exc, p.cproj_inertia}, p.out_frames);
  close_dyn_files(t.dyn, t.ds);
  close_series(t.eopt, t.mopt, t.dyopt, t.sopt, t.run, t.st, t.top, t.en, t.ds, t.dyn, t.sv, p.out_series);
  p.cdyn = false;
}

}  // namespace quendar
