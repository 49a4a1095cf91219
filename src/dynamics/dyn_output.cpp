/*
 * Gathers a run's scattered records into the argument structures that the report, restart,
 * trajectory and series writers take, and opens and closes their files. The ensemble's variables
 * travel between integrator and restart file in one record, which the integrator fills for writing
 * and takes back after reading. File units live in the run's records, where 0 stands for no file.
 * Files are opened before output starts, a restart then brings back the state and the step
 * counter, and the series grow step by step until they are closed.
 */
#include "dynamics/dyn_output.hpp"

#include <algorithm>
#include <climits>
#include <filesystem>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/report.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/cadence.hpp"
#include "output/geom_monitor.hpp"
#include "output/series.hpp"
#include "output/structure_writers.hpp"

namespace quendar {

// The integrator fills in its own variables first; the running box means are added here because
// they belong to the bookkeeping and not to the ensemble.
RestartThermostat restart_thermostat(const Integrator& in, const DynaStatistics& ds) {
  RestartThermostat rt;
  in.save(rt);
  rt.dlxmoy = ds.dlxmoy, rt.dlymoy = ds.dlymoy, rt.dlzmoy = ds.dlzmoy;
  return rt;
}

// The box means are taken back in either case, the integrator's variables only with crtyp: without
// it they keep the values the run was set up with.
void restore_thermostat(const RestartThermostat& rt, bool crtyp, Integrator& in, DynaStatistics& ds) {
  ds.dlxmoy = rt.dlxmoy, ds.dlymoy = rt.dlymoy, ds.dlzmoy = rt.dlzmoy;
  if (crtyp) in.restore(rt);
}

namespace {
// Caps a 64-bit counter at the largest 32-bit value, so 3000000000 becomes 2147483647 where a bare
// cast could turn negative.
int32_t count32(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)); }
}  // namespace

// Copies the values as they stand at the call, so whatever the report must show, such as dyn.grad,
// has to be stored beforehand. The vgm entry is the exception: it is a pointer into dout and
// follows later changes there.
ReportInputs report_inputs(const DynoutView& v, double deltat) {
  const StructureState& st = v.st;
  const EnergyState& en = v.en;
  const GeometryState& geo = v.geo;
  const PolarizationState& pol = v.pol;
  const DynaOutput& dyn = v.dyn;
  const DynamicsState& ds = v.ds;
  ReportInputs in;
  in.nitdyn = dyn.nitdyn;
  in.cdyn = v.run.cdyn;
  in.dt = v.dyopt.dt, in.diter = v.dyopt.diter;
  in.mordre = v.eopt.mordre, in.nout = v.dyopt.nout, in.nlproc = parallel.nlproc;
  // These three blocks are filled by position. Their order must match the field order of the
  // structures, since two swapped doubles would still compile and print under the wrong label.
  in.m = ReportMeans{ds.emtot, ds.detot, ds.empot,  ds.depot,   ds.em_nb,   ds.de_nb,  ds.etorm, ds.detorm,
                     ds.tmoy,  ds.tmoy2, ds.pvol,   ds.pvol2,   ds.emcou,   ds.decou,  ds.emsol, ds.desol,
                     ds.vmoy,  ds.vmoy2, ds.dipolm, ds.dipolm2, ds.dipolp2, geo.vddyn};
  in.e = ReportEnergies{en.erep,  en.eqq,  en.epol,  en.edir,  en.ereac, en.elh,   en.ewint, en.eitot,
                        en.ebond, en.eang, en.etor,  en.est,   en.etimp, en.ephob, en.efix,  en.ecoup,
                        en.esol,  en.eself, en.esurf, en.eslh, en.etcm,  en.e3tc};
  in.mu = ReportDipoleSolver{pol.dif_mu_aveg,          pol.difmax_mu_aveg,          pol.difs_mu_aveg,
                             pol.difmaxs_mu_aveg,      double(pol.moyit1),          double(pol.moyit2),
                             count32(pol.niter_mu_aveg), count32(pol.niters_mu_aveg), v.ls.nagrou1,
                             v.ls.nagrou2,             v.dopt.nconmax};
  in.extra_centres = st.nato < st.natc;
  // The dipole solver's figures are asked for only when the dipoles are neither propagated with
  // their own momenta (cmcp) nor absent (cnopol).
  in.dipoles = !v.dopt.cmcp && !v.sc.cnopol;
  in.cion = st.cion;
  in.naveg_short = v.sopt.naveg_short;
  in.etot_init = ds.etot_init, in.etot_time = ds.etot_time, in.t = v.mopt.t;
  in.ndfc = st.ndfc;
  in.kinetic_momentum = ds.kinetic_momentum, in.angular_momentum = ds.angular_momentum;
  in.tcin = ds.tcin, in.press = ds.press, in.vbox = st.vbox;
  in.etots = dyn.etots, in.epot = ds.epot, in.ecins = dyn.ecins;
  in.caopt = dyn.caopt;
  in.grad = dyn.grad;
  in.cbox = st.cbox;
  in.restraints = v.copt.cfix || v.copt.cftor || v.copt.caxe_fix || v.copt.constrain_coordination;
  in.special_groups = v.grp.nfinlh != v.grp.nlh_sf || v.grp.nlh_sf != v.grp.nioxy;
  in.camd_pot = v.amdopt.camd_pot, in.camd_tor = v.amdopt.camd_tor;
  in.vamd_pot = en.vamd_pot, in.vamd_tor = en.vamd_tor;
  in.canrm = v.topt.canrm, in.vrmsd = dyn.vrmsd;
  in.cangm = v.topt.cangm, in.maxgm = v.topt.maxgm, in.vgm = &v.dout.out_gm.vgm;
  in.canch = v.topt.canch;
  in.depmoy = v.dout.out_series.dif.depmoy, in.depmoy2 = v.dout.out_series.dif.depmoy2;
  in.deltat = deltat, in.deltate = en.deltate;
  in.domain_balance = v.tr.domain_balance;
  // Memory use is queried only when the report will print it, that is in a dynamics run with
  // neither work code set to tra.
  in.memory_line = v.run.cdyn && v.fopt.work != WorkType::tra && v.fopt.work2 != WorkType::tra;
  if (in.memory_line) get_memory_usage(in.vmem, in.rmem);
  return in;
}

namespace {

// The codes of the restart sections: the ensemble and the box of the integrator of
// the dynamics (the run's work codes without one).
RestartRun restart_run(const FileOptions& fopt, const DynamicsOptions& dyopt, const ReplicaOptions& repopt,
                       const AlchemyOptions& aopt, const Integrator* in) {
  RestartRun r;
  r.noutput = dyopt.noutput;
  r.crest_alc = dyopt.crest_alc;
  r.calch = aopt.calch;
  r.work = fopt.work;
  // With an integrator its plan decides, so the sections written match the ensemble and box really
  // being integrated; a null pointer falls back on the run's codes.
  r.work1 = in ? in->plan().ensemble : fopt.work1;
  r.work2 = in ? in->plan().box : fopt.work2;
  r.c_rep_exc = repopt.c_rep_exc;
  // With replica exchange every process may print its messages; otherwise only the one that
  // pmaster_file selects.
  r.messages = parallel.pmaster_file(parallel.nrampi) || repopt.c_rep_exc;
  return r;
}

std::string file_name(const RunState& run, std::string_view ext) {
  std::string name;
  namefic(1024, run.nom3, ext, name);
  return trim(name);
}

int32_t open_on_free_unit(const std::string& name, io::Form form) {
  int32_t unit = 0;
  nficout(3, unit);
  open_output(unit, name, io::Status::unknown, form);
  return unit;
}

// Dipoles the restart file records: those of the short/long split when it is on.
const Array<double>& restart_dipoles(const EnergyOptions& eopt, const DipoleArrays& da) {
  return eopt.clim1 ? da.p1c : da.p1;
}

}  // namespace

// Names are built and a restart's files are checked before the first open, so a refused restart
// leaves nothing created or changed on disk.
void open_dyn_files(const FileOptions& fopt, const DynamicsOptions& dyopt, const StructureBox& box, RunState& run,
                    DynaOutput& dyn, DynaStatistics& ds) {
  // A flow run has this single output file. It returns before the restart checks and leaves the
  // units in ds as they were.
  if (fopt.work1 == WorkType::flo) {
    dyn.numout = open_on_free_unit(file_name(run, ".flo"), io::Form::formatted);
    return;
  }
  run.stdout_mult_file = io::listing_unit;
  const std::string xvg = file_name(run, ".xvg"), bin = xvg + ".bin";
  // A restart reads what the files hold: a missing restart file is refused before
  // anything is created.
  if (dyopt.crest && !io::exists(xvg))
    fatal("(//,' Error : restart asked for, but the restart file ',a,' does not exist, must stop',//)", xvg);
  // The binary file is compulsory only in the binary trajectory mode (noutput 8); in other modes a
  // restart goes on without it.
  if (dyopt.crest && dyopt.noutput == 8 && !io::exists(bin))
    fatal("(//,' Error : restart asked for, but the binary restart file ',a,' does not exist, must stop',//)", bin);
  // The restart continues its file in place, and no output follows a link: a link
  // there is refused before anything is written, its target left as it is.
  for (const std::string* f : {&xvg, &bin}) {
    // The error code keeps is_symlink from throwing. A name that cannot be examined, such as a
    // missing .bin file, counts as no link and passes.
    std::error_code ec;
    if (dyopt.crest && std::filesystem::is_symlink(*f, ec))
      fatal("(//,' Error : the restart file ',a,' is a symbolic link; a restart continues a regular file,',"
            "' must stop',//)",
            *f);
  }
  ds.numxvg = open_on_free_unit(xvg, io::Form::formatted);
  ds.numxvgbin = 0;
  // A .bin file already on disk is opened in the other modes as well, so a run that started in
  // binary mode keeps its second file attached. Otherwise the unit stays 0.
  if (dyopt.noutput == 8 || io::exists(bin)) ds.numxvgbin = open_on_free_unit(bin, io::Form::unformatted);
  if (dyopt.noutput != 0)
    dyn.numout = open_on_free_unit(file_name(run, box.corig == "pdb" ? "_dyn.pdb" : ".cro"), io::Form::formatted);
}

void close_dyn_files(DynaOutput& dyn, DynaStatistics& ds) {
  // Resetting each unit to 0 makes a second call harmless. The list includes numout, which also
  // carries the .flo file of a flow run.
  for (int32_t* unit : {&ds.numxvg, &ds.numxvgbin, &dyn.numout}) {
    if (*unit > 0 && io::is_open(*unit)) io::close(*unit);
    *unit = 0;
  }
}

// Builds the records for one output call and passes them to the dynout overload of the cadence,
// which decides what is due. Several links refer to locals of this function, so they are valid
// only until that call returns.
void dynout(const DynoutView& v, const Integrator* in, int32_t cflag, const Array<double>& x, const Array<double>& pt,
            double deltat) {
  const RunState& run = v.run;
  const StructureState& st = v.st;
  DynaOutput& dyn = v.dyn;
  DynamicsState& ds = v.ds;
  DynamicsOutputState& dout = v.dout;
  // The view's flag or either work code is enough, so an optimisation step made inside another
  // kind of run is reported as one.
  const bool copt = v.optimisation || v.fopt.work == WorkType::opt || v.fopt.work2 == WorkType::opt;
  // Must come before report_inputs, which copies dyn.grad into the report.
  if (copt) graval(st, dyn, pt, dyn.grad, "dynout");
  const RestartRun restart = restart_run(v.fopt, v.dyopt, v.repopt, v.aopt, in);
  CadenceRun cadence;
  cadence.work = v.optimisation ? WorkType::opt : v.fopt.work;
  // Taken from the restart record and not from fopt, so that the cadence and the restart sections
  // agree on the box.
  cadence.work2 = restart.work2;
  cadence.cwrall = v.dyopt.cwrall;
  cadence.cfix = v.copt.cfix;
  cadence.c_perfreport = perf.c_perfreport;
  // The selected process prints to the listing; the others print to the unit in stdout_mult_file,
  // which open_dyn_files first points at the listing too.
  cadence.listing = parallel.pmaster_file(parallel.nrampi) ? io::listing_unit : run.stdout_mult_file;
  cadence.numxvg = ds.numxvg, cadence.numxvgbin = ds.numxvgbin, cadence.numout = dyn.numout;
  cadence.nom3 = run.nom3;
  ReportInputs report = report_inputs(v, deltat);
  // The optimiser's frames carry the energy of the point reported.
  if (copt) report.epot = dyn.ecins;
  // An optimisation has no integrator, so the restart sections get a default record.
  const RestartThermostat th = in ? restart_thermostat(*in, ds) : RestartThermostat{};
  const FrameMode mode{run.cdyn, v.dyopt.noutput, v.aopt.calch || v.repopt.c_rep_exc, v.dyopt.cproj_inertia};
  // The free-energy state is linked by address, so the cadence works on the run's own progress and
  // table. The link is handed over only when calch is set.
  FepLink fep{&dout.out_alc.fp, &dout.out_alc.val_alc, &v.aopt, {}};
  CadenceLinks links{st,
                     restart_dipoles(v.eopt, v.pol),
                     report,
                     ds.cdepout,
                     dout.out_snap,
                     restart,
                     th,
                     v.aopt.calch ? &fep : nullptr,
                     dout.out_frames,
                     mode,
                     pdb_records(st, v.dyopt.cwsol, v.eopt.npart_level),
                     &v.copt.mnatoh,
                     &v.top.nca,
                     &v.rr,
                     v.dopt.cmcp ? &v.pol.p1v : nullptr};
  dynout(cflag, x, pt, deltat, trim(run.nom3), cadence, links, dout.out_cadence);
  ds.nstout = dout.out_cadence.nstout;
}

// Uses the same restart_run and restart_thermostat records as dynout, so the head and the later
// blocks describe the run alike.
void restart_head(const FileOptions& fopt, const EnergyOptions& eopt, const DynamicsOptions& dyopt,
                  const ReplicaOptions& repopt, const AlchemyOptions& aopt, const StructureState& st,
                  const DipoleArrays& da, const DynaOutput& dyn, const DynamicsState& ds, const Integrator& in,
                  const Array<double>& x, const std::string& ficdon) {
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  wxvg(ds.numxvg, ds.numxvgbin, 1, x, st.g_pt, restart_dipoles(eopt, da), ficdon, st, dyn.nitdyn, ds.epot,
       restart_run(fopt, dyopt, repopt, aopt, &in), restart_thermostat(in, ds));
}

namespace {

StressInputs stress_inputs(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                           const StructureState& st, const EnergyState& en, const StepState& step) {
  StressInputs in;
  // Time between two outer steps: mordre = 2, diter = 5 and dt = 0.5 give 5.0, in the unit of dt.
  in.outer_step = eopt.mordre * dyopt.diter * dyopt.dt;
  in.vbox = st.vbox, in.t = mopt.t;
  in.nlproc = parallel.nlproc;
  // Only the off-diagonal parts of the four tensors are passed on: the full one, its rec0 part and
  // the constraint part, now and from before.
  in.virial = off_diagonal(en.pstres_full);
  in.rec0 = off_diagonal(en.pstres_full_rec0);
  in.cons = off_diagonal(step.pstres_full_cons);
  in.cons_old = off_diagonal(step.pstres_full_cons_old);
  return in;
}

// The pressure-tensor series of a periodic run, the evaporation series of an
// isolated one: (true, false) at the start, (false, false) per step, (false, true)
// at the end.
void box_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                const RunState& run, const StructureState& st, const Topology& top, const EnergyState& en,
                const StepState& step, const DynaOutput& dyn, DropletWall& wall, RunSeries& rs, bool cfirst,
                bool clast) {
  // A periodic run without cstress_output records nothing here; it does not fall through to the
  // evaporation series.
  if (st.cbox || st.cboxs) {
    if (dyopt.cstress_output)
      stress_tensor_output(cfirst, clast, trim(run.nom3), st, st.g_pt,
                           stress_inputs(eopt, mopt, dyopt, st, en, step), rs.stress, run.stdout_mult_file);
  } else {
    evaporation(cfirst, clast, trim(run.nom3), dyopt.crest, top.molecule_tot_num, dyn.nitdyn, dyopt.diter * dyopt.dt,
                wall.nevap, wall.cevap, rs.evap);
  }
}

// Safe to call on a unit that was never opened or is already closed, and leaves 0 behind as the
// mark of no file.
void close_unit(int32_t& unit) {
  if (unit > 0 && io::is_open(unit)) io::close(unit);
  unit = 0;
}

}  // namespace

void open_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                 const RunState& run, const StructureState& st, const Topology& top, const EnergyState& en,
                 const StepState& step, const DynaOutput& dyn, DropletWall& wall, RunSeries& rs) {
  // Tells deplace, through step_series, that the displacement series is at its beginning.
  rs.cstart_canwd = true;
  box_series(eopt, mopt, dyopt, run, st, top, en, step, dyn, wall, rs, true, false);
  // A unit of 0 switches the .seg series off: restart_series and sample_seg test for it before
  // they touch the file.
  rs.num_seg_rg = dyopt.cstore_cftor ? seg_open(trim(run.nom3)) : 0;
}

// Call after restart_dyn, which sets dyn.nitdyn to the restored step; the records to keep are
// chosen by that counter.
void restart_series(const DynaOutput& dyn, RestraintRun& rr, RunSeries& rs) {
  if (rs.num_seg_rg > 0) seg_restart(rs.num_seg_rg, dyn.nitdyn, rr.rg_seg_ftor);
}

void sample_seg(const AlchemyOptions& aopt, const DynaOutput& dyn, const RestraintRun& rr, const RunSeries& rs) {
  // nalcm is tested before the remainder, which would otherwise divide by zero. With nalcm = 100,
  // steps 100 and 200 are recorded and step 250 is not.
  if (rs.num_seg_rg > 0 && aopt.nalcm > 0 && dyn.nitdyn % aopt.nalcm == 0)
    seg_sample(rs.num_seg_rg, dyn.nitdyn, rr.rg_seg_ftor);
}

void monitor(TrajectoryOptions& to, const StructureState& st, const Array<double>& xd, GeomMonitorState& gm) {
  // cangm is both the switch read here and an argument gmdyn can clear, after which later calls do
  // nothing.
  if (to.cangm) gmdyn(xd, to.maxgm, to.nrefgm, st, to.cangm, gm);
}

void step_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                 const SolventAnalysisOptions& sopt, const RunState& run, const StructureState& st,
                 const Topology& top, const GroupState& grp, const CheckedSettings& chk, const EnergyState& en,
                 const StepState& step, const Array<double>& xd, DropletWall& wall, DynaOutput& dyn,
                 DynaStatistics& ds, RunSeries& rs) {
  // Comes before the canwd test because the pressure or evaporation series does not depend on the
  // diffusion analysis.
  box_series(eopt, mopt, dyopt, run, st, top, en, step, dyn, wall, rs, false, false);
  if (!sopt.canwd) return;
  DiffusionInputs in;
  // Without a selection line the preset pair (-1, -1): the water mean displacement.
  if (sopt.n_diffusion.allocated()) in.n_diffusion = {sopt.n_diffusion(1), sopt.n_diffusion(2)};
  else in.n_diffusion = {-1, -1};
  in.naveg_short = sopt.naveg_short, in.nstepd = dyopt.nstepd, in.npasdyn = chk.npasdyn;
  in.dt = dyopt.dt, in.diter = dyopt.diter;
  in.cbox = st.cbox, in.cboxs = st.cboxs;
  in.npart_level = eopt.npart_level;
  DiffusionSeries& dif = rs.dif;
  deplace(rs.cstart_canwd, trim(run.nom3), xd, st.g_pt, st, top, grp, in, dyn.xdepi, dyn.xdep, dif);
  // A window just ended: the next report prints its coefficient.
  if (dif.cdepout) ds.cdepout = true, dif.cdepout = false;
}

// The .dif and .seg units are simply closed, while the box series gets one last call with clast
// set so that it can finish its own output.
void close_series(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                  const SolventAnalysisOptions& sopt, const RunState& run, const StructureState& st,
                  const Topology& top, const EnergyState& en, const StepState& step, const DynaOutput& dyn,
                  DropletWall& wall, RunSeries& rs) {
  if (sopt.canwd) {
    close_unit(rs.dif.numpt);
    close_unit(rs.dif.numdif);
  }
  close_unit(rs.num_seg_rg);
  box_series(eopt, mopt, dyopt, run, st, top, en, step, dyn, wall, rs, false, true);
}

// The order matters: the current box and thermostat state are saved, lastdyn overwrites the
// records from the file, and only then are the integrator and the statistics updated and the box
// compared.
RestartedRun restart_dyn(const FileOptions& fopt, const EnergyOptions& eopt, const DipoleOptions& dopt,
                         const DynamicsOptions& dyopt, const ReplicaOptions& repopt, const AlchemyOptions& aopt,
                         StructureState& st, DipoleArrays& da, DynaOutput& dyn, DynamicsState& ds,
                         Integrator& in, Array<double>& xd, FreeEnergyRun* alc) {
  const RestartRun restart = restart_run(fopt, dyopt, repopt, aopt, &in);
  // Starts from the run's present state, so that an entry lastdyn does not fill goes back to the
  // run unchanged.
  RestartThermostat th = restart_thermostat(in, ds);
  RestartedRun back;
  // Holds the block asked for when lastdyn is called; a value below 1 asks for the last complete
  // one.
  back.nresti = dyopt.nresti;
  back.dlx = st.dlx, back.dly = st.dly, back.dlz = st.dlz;
  const double vbox = st.vbox;
  FepLink fep;
  // Both conditions are needed: without them fep.fp stays null and lastdyn receives no free-energy
  // link.
  if (alc && aopt.calch) {
    fep.fp = &alc->fp, fep.valeur = &alc->val_alc, fep.aopt = &aopt;
  }
  const RestartResult res =
      lastdyn(io::listing_unit, ds.numxvg, ds.numxvgbin, back.nresti, xd, st.g_pt, da.p1, ds.epot, st, restart, th,
              fep.fp ? &fep : nullptr, dyn.numout, pdb_records(st, dyopt.cwsol, eopt.npart_level), dopt.cmcp ? &da.p1v : nullptr);
  // An isolated structure keeps the volume of its set-up, as the uninterrupted run
  // did: the box lengths of its blocks follow the droplet, its volume does not.
  if (!st.cbox && !st.cboxs) st.vbox = vbox;
  restore_thermostat(th, res.crtyp, in, ds);
  // An exact comparison is enough, since lengths the file did not alter are still the same
  // numbers. A change from 40.0 to 40.1 on one axis sets the flag, and the caller must then
  // rebuild the image and Ewald tables.
  back.box_changed = st.cbox && (st.dlx != back.dlx || st.dly != back.dly || st.dlz != back.dlz);
  // The run goes on counting from the restored step, which also drives the .seg sampling and the
  // dielectric window.
  dyn.nitdyn = res.miter;
  back.crtyp = res.crtyp;
  return back;
}

}  // namespace quendar
