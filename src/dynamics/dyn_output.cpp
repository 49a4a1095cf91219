#include "dynamics/dyn_output.hpp"

#include <algorithm>
#include <climits>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "dynamics/box_scaling.hpp"
#include "energy/report.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/cadence.hpp"
#include "output/geom_monitor.hpp"
#include "output/series.hpp"
#include "output/structure_writers.hpp"

namespace quendar {

RestartThermostat restart_thermostat(const Options& opt, const ThermostatState& th, const DynaStatistics& ds) {
  RestartThermostat rt;
  rt.nhoover = opt.nhoover;
  rt.qt = th.qt, rt.xt = th.xt, rt.vt = th.vt, rt.gt = th.gt;
  rt.qtp = th.qtp, rt.xtp = th.xtp, rt.vtp = th.vtp, rt.gtp = th.gtp;
  rt.qv = th.qv, rt.vv = th.vv, rt.xv = th.xv;
  rt.s1 = th.s1, rt.ps1 = th.ps1, rt.s2 = th.s2, rt.ps2 = th.ps2;
  rt.dlxmoy = ds.dlxmoy, rt.dlymoy = ds.dlymoy, rt.dlzmoy = ds.dlzmoy;
  return rt;
}

void restore_thermostat(const RestartThermostat& rt, bool crtyp, const Options& opt, ThermostatState& th,
                        DynaStatistics& ds) {
  ds.dlxmoy = rt.dlxmoy, ds.dlymoy = rt.dlymoy, ds.dlzmoy = rt.dlzmoy;
  if (!crtyp) return;
  if ((opt.cwork1 == "NVT" || opt.cwork1 == "NHP") && rt.nhoover != opt.nhoover)
    fatal("(//,' Error : the restart file holds a chain of ',i0,' thermostats, the run uses ',i0,', must stop',//)",
          rt.nhoover, opt.nhoover);
  th.qt = rt.qt, th.xt = rt.xt, th.vt = rt.vt, th.gt = rt.gt;
  th.qtp = rt.qtp, th.xtp = rt.xtp, th.vtp = rt.vtp, th.gtp = rt.gtp;
  th.qv = rt.qv, th.vv = rt.vv, th.xv = rt.xv;
  th.s1 = rt.s1, th.ps1 = rt.ps1, th.s2 = rt.s2, th.ps2 = rt.ps2;
}

namespace {
int32_t count32(int64_t n) { return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)); }
}  // namespace

ReportInputs report_inputs(const Options& opt, const RunState& run, const StructureState& st, const SiteCounts& sc,
                           const GroupState& grp, const ListState& ls, const EnergyState& en,
                           const GeometryState& geo, const TreeState& tr, const PolarizationState& pol,
                           const DynaOutput& dyn, const DynamicsState& ds, const DynamicsOutputState& dout,
                           double deltat) {
  ReportInputs in;
  in.nitdyn = dyn.nitdyn;
  in.cdyn = run.cdyn;
  in.dt = opt.dt, in.diter = opt.diter;
  in.mordre = opt.mordre, in.nout = opt.nout, in.nlproc = parallel.nlproc;
  in.m = ReportMeans{ds.emtot, ds.detot, ds.empot,  ds.depot,   ds.em_nb,   ds.de_nb,  ds.etorm, ds.detorm,
                     ds.tmoy,  ds.tmoy2, ds.pvol,   ds.pvol2,   ds.emcou,   ds.decou,  ds.emsol, ds.desol,
                     ds.vmoy,  ds.vmoy2, ds.dipolm, ds.dipolm2, ds.dipolp2, geo.vddyn};
  in.e = ReportEnergies{en.erep,  en.eqq,  en.epol,  en.edir,  en.ereac, en.elh,   en.ewint, en.eitot,
                        en.ebond, en.eang, en.etor,  en.est,   en.etimp, en.ephob, en.efix,  en.ecoup,
                        en.esol,  en.eself, en.esurf, en.eslh, en.etcm,  en.e3tc};
  in.mu = ReportDipoleSolver{pol.dif_mu_aveg,          pol.difmax_mu_aveg,          pol.difs_mu_aveg,
                             pol.difmaxs_mu_aveg,      double(pol.moyit1),          double(pol.moyit2),
                             count32(pol.niter_mu_aveg), count32(pol.niters_mu_aveg), ls.nagrou1,
                             ls.nagrou2,               opt.nconmax};
  in.extra_centres = st.nato < st.natc;
  in.dipoles = !opt.cmcp && !sc.cnopol;
  in.cion = st.cion;
  in.naveg_short = opt.naveg_short;
  in.etot_init = ds.etot_init, in.etot_time = ds.etot_time, in.t = opt.t;
  in.ndfc = st.ndfc;
  in.kinetic_momentum = ds.kinetic_momentum, in.angular_momentum = ds.angular_momentum;
  in.tcin = ds.tcin, in.press = ds.press, in.vbox = st.vbox;
  in.etots = dyn.etots, in.epot = ds.epot, in.ecins = dyn.ecins;
  in.caopt = dyn.caopt;
  in.grad = dyn.grad;
  in.cbox = st.cbox;
  in.restraints = opt.cfix || opt.cftor || opt.caxe_fix;
  in.special_groups = grp.nfinlh != grp.nlh_sf || grp.nlh_sf != grp.nioxy;
  in.camd_pot = opt.camd_pot, in.camd_tor = opt.camd_tor;
  in.vamd_pot = en.vamd_pot, in.vamd_tor = en.vamd_tor;
  in.canrm = opt.canrm, in.vrmsd = dyn.vrmsd;
  in.cangm = opt.cangm, in.maxgm = opt.maxgm, in.vgm = &dout.out_gm.vgm;
  in.canch = opt.canch;
  in.depmoy = dout.out_series.dif.depmoy, in.depmoy2 = dout.out_series.dif.depmoy2;
  in.deltat = deltat, in.deltate = en.deltate;
  in.domain_balance = tr.domain_balance;
  in.memory_line = run.cdyn && opt.cwork != "tra" && opt.cwork2 != "tra";
  if (in.memory_line) get_memory_usage(in.vmem, in.rmem);
  return in;
}

namespace {

RestartRun restart_run(const Options& opt) {
  RestartRun r;
  r.noutput = opt.noutput;
  r.calch = opt.calch;
  r.cwork = opt.cwork, r.cwork1 = opt.cwork1, r.cwork2 = opt.cwork2;
  r.c_rep_exc = opt.c_rep_exc;
  r.messages = parallel.pmaster_file(parallel.nrampi) || opt.c_rep_exc;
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
  if (io::open(unit, name, io::Status::unknown, form) != 0)
    fatal("(//,' Error : the output file ',a,' cannot be opened, must stop',//)", name);
  return unit;
}

// Dipoles the restart file records: those of the short/long split when it is on.
const Array<double>& restart_dipoles(const EnergyOptions& eopt, const DipoleArrays& da) {
  return eopt.clim1 ? da.p1c : da.p1;
}

}  // namespace

void open_dyn_files(const Options& opt, const StructureBox& box, RunState& run, DynaOutput& dyn,
                    DynaStatistics& ds) {
  if (opt.cwork1 == "flo") {
    dyn.numout = open_on_free_unit(file_name(run, ".flo"), io::Form::formatted);
    return;
  }
  run.stdout_mult_file = io::listing_unit;
  const std::string xvg = file_name(run, ".xvg"), bin = xvg + ".bin";
  // A restart reads what the files hold: a missing restart file is refused before
  // anything is created.
  if (opt.crest && !io::exists(xvg))
    fatal("(//,' Error : restart asked for, but the restart file ',a,' does not exist, must stop',//)", xvg);
  if (opt.crest && opt.noutput == 8 && !io::exists(bin))
    fatal("(//,' Error : restart asked for, but the binary restart file ',a,' does not exist, must stop',//)", bin);
  ds.numxvg = open_on_free_unit(xvg, io::Form::formatted);
  ds.numxvgbin = 0;
  if (opt.noutput == 8 || io::exists(bin)) ds.numxvgbin = open_on_free_unit(bin, io::Form::unformatted);
  if (opt.noutput != 0)
    dyn.numout = open_on_free_unit(file_name(run, box.corig == "pdb" ? "_dyn.pdb" : ".cro"), io::Form::formatted);
}

void close_dyn_files(DynaOutput& dyn, DynaStatistics& ds) {
  for (int32_t* unit : {&ds.numxvg, &ds.numxvgbin, &dyn.numout}) {
    if (*unit > 0 && io::is_open(*unit)) io::close(*unit);
    *unit = 0;
  }
}

void dynout(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
            const SiteCounts& sc, const GroupState& grp, const ListState& ls, const EnergyState& en,
            const GeometryState& geo, const TreeState& tr, const PolarizationState& pol, const RestraintRun& rr,
            DynaOutput& dyn, DynamicsState& ds, DynamicsOutputState& dout, int32_t cflag, const Array<double>& x,
            const Array<double>& pt, double deltat) {
  const bool copt = opt.cwork == "opt" || opt.cwork2 == "opt";
  if (copt) graval(st, dyn, pt, dyn.grad, "dynout");
  CadenceRun cadence;
  cadence.cwork = opt.cwork, cadence.cwork2 = opt.cwork2;
  cadence.cwrall = opt.cwrall;
  cadence.cfix = opt.cfix;
  cadence.c_perfreport = perf.c_perfreport;
  cadence.listing = parallel.pmaster_file(parallel.nrampi) ? io::listing_unit : run.stdout_mult_file;
  cadence.numxvg = ds.numxvg, cadence.numxvgbin = ds.numxvgbin, cadence.numout = dyn.numout;
  cadence.nom3 = run.nom3;
  ReportInputs report = report_inputs(opt, run, st, sc, grp, ls, en, geo, tr, pol, dyn, ds, dout, deltat);
  // The optimiser's frames carry the energy of the point reported.
  if (copt) report.epot = dyn.ecins;
  const RestartRun restart = restart_run(opt);
  const RestartThermostat th = restart_thermostat(opt, ds, ds);
  const FrameMode mode{run.cdyn, opt.noutput, opt.calch || opt.c_rep_exc, opt.cproj_inertia};
  CadenceLinks links{st,
                     restart_dipoles(opt, pol),
                     report,
                     ds.cdepout,
                     dout.out_snap,
                     restart,
                     th,
                     nullptr,
                     dout.out_frames,
                     mode,
                     pdb_records(st, opt.cwsol, opt.npart_level),
                     &opt.mnatoh,
                     &top.nca,
                     &rr,
                     opt.cmcp ? &pol.p1v : nullptr};
  dynout(cflag, x, pt, deltat, trim(run.nom3), cadence, links, dout.out_cadence);
  ds.nstout = dout.out_cadence.nstout;
}

void restart_head(const Options& opt, const StructureState& st, const DipoleArrays& da, const DynaOutput& dyn,
                  const DynamicsState& ds, const Array<double>& x, const std::string& ficdon) {
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  wxvg(ds.numxvg, ds.numxvgbin, 1, x, st.g_pt, restart_dipoles(opt, da), ficdon, st, dyn.nitdyn, ds.epot,
       restart_run(opt), restart_thermostat(opt, ds, ds));
}

namespace {

StressInputs stress_inputs(const Options& opt, const StructureState& st, const EnergyState& en,
                           const StepState& step) {
  StressInputs in;
  in.outer_step = opt.mordre * opt.diter * opt.dt;
  in.vbox = st.vbox, in.t = opt.t;
  in.nlproc = parallel.nlproc;
  in.virial = off_diagonal(en.pstres_full);
  in.rec0 = off_diagonal(en.pstres_full_rec0);
  in.cons = off_diagonal(step.pstres_full_cons);
  in.cons_old = off_diagonal(step.pstres_full_cons_old);
  return in;
}

// The pressure-tensor series of a periodic run, the evaporation series of an
// isolated one: (true, false) at the start, (false, false) per step, (false, true)
// at the end.
void box_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                const EnergyState& en, const StepState& step, const DynaOutput& dyn, DropletWall& wall,
                RunSeries& rs, bool cfirst, bool clast) {
  if (st.cbox || st.cboxs) {
    if (opt.cstress_output)
      stress_tensor_output(cfirst, clast, trim(run.nom3), st, st.g_pt, stress_inputs(opt, st, en, step), rs.stress,
                           run.stdout_mult_file);
  } else {
    evaporation(cfirst, clast, trim(run.nom3), opt.crest, top.molecule_tot_num, dyn.nitdyn, opt.diter * opt.dt,
                wall.nevap, wall.cevap, rs.evap);
  }
}

void close_unit(int32_t& unit) {
  if (unit > 0 && io::is_open(unit)) io::close(unit);
  unit = 0;
}

}  // namespace

void open_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                 const EnergyState& en, const StepState& step, const DynaOutput& dyn, DropletWall& wall,
                 RunSeries& rs) {
  rs.cstart_canwd = true;
  box_series(opt, run, st, top, en, step, dyn, wall, rs, true, false);
  rs.num_seg_rg = opt.cstore_cftor ? seg_open(trim(run.nom3)) : 0;
}

void restart_series(const DynaOutput& dyn, RestraintRun& rr, RunSeries& rs) {
  if (rs.num_seg_rg > 0) seg_restart(rs.num_seg_rg, dyn.nitdyn, rr.rg_seg_ftor);
}

void sample_seg(const Options& opt, const DynaOutput& dyn, const RestraintRun& rr, const RunSeries& rs) {
  if (rs.num_seg_rg > 0 && opt.nalcm > 0 && dyn.nitdyn % opt.nalcm == 0)
    seg_sample(rs.num_seg_rg, dyn.nitdyn, rr.rg_seg_ftor);
}

void monitor(TrajectoryOptions& to, const StructureState& st, const Array<double>& xd, GeomMonitorState& gm) {
  if (to.cangm) gmdyn(xd, to.maxgm, to.nrefgm, st, to.cangm, gm);
}

void step_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                 const GroupState& grp, const CheckedSettings& chk, const EnergyState& en, const StepState& step,
                 const Array<double>& xd, DropletWall& wall, DynaOutput& dyn, DynaStatistics& ds, RunSeries& rs) {
  box_series(opt, run, st, top, en, step, dyn, wall, rs, false, false);
  if (!opt.canwd) return;
  DiffusionInputs in;
  // Without a selection line the preset pair (-1, -1): the water mean displacement.
  if (opt.n_diffusion.allocated()) in.n_diffusion = {opt.n_diffusion(1), opt.n_diffusion(2)};
  else in.n_diffusion = {-1, -1};
  in.naveg_short = opt.naveg_short, in.nstepd = opt.nstepd, in.npasdyn = chk.npasdyn;
  in.dt = opt.dt, in.diter = opt.diter;
  in.cbox = st.cbox, in.cboxs = st.cboxs;
  in.npart_level = opt.npart_level;
  DiffusionSeries& dif = rs.dif;
  deplace(rs.cstart_canwd, trim(run.nom3), xd, st.g_pt, st, top, grp, in, dyn.xdepi, dyn.xdep, dif);
  // A window just ended: the next report prints its coefficient.
  if (dif.cdepout) ds.cdepout = true, dif.cdepout = false;
}

void close_series(const Options& opt, const RunState& run, const StructureState& st, const Topology& top,
                  const EnergyState& en, const StepState& step, const DynaOutput& dyn, DropletWall& wall,
                  RunSeries& rs) {
  if (opt.canwd) {
    close_unit(rs.dif.numpt);
    close_unit(rs.dif.numdif);
  }
  close_unit(rs.num_seg_rg);
  box_series(opt, run, st, top, en, step, dyn, wall, rs, false, true);
}

bool restart_dyn(const Options& opt, RunState& run, StructureState& st, ListState& ls, EwaldState& ew,
                 DipoleArrays& da, DynaOutput& dyn, DynamicsState& ds, Array<double>& xd) {
  const RestartRun restart = restart_run(opt);
  RestartThermostat th = restart_thermostat(opt, ds, ds);
  int32_t nresti = opt.nresti;
  const double lx = st.dlx, ly = st.dly, lz = st.dlz;
  const RestartResult res =
      lastdyn(io::listing_unit, ds.numxvg, ds.numxvgbin, nresti, xd, st.g_pt, da.p1, ds.epot, st, restart, th,
              nullptr, dyn.numout, pdb_records(st, opt.cwsol, opt.npart_level), opt.cmcp ? &da.p1v : nullptr);
  restore_thermostat(th, res.crtyp, opt, ds, ds);
  // A constant-pressure run restores the box it had reached: the image table and the
  // Ewald tables, set up for the box of the structure file, follow it as after a
  // barostat step.
  if (st.cbox && (st.dlx != lx || st.dly != ly || st.dlz != lz)) {
    ew.vbox2 = 2.0 / st.vbox;
    rescale_ewald(run.stdout_mult_file, opt, run, st, ls, ew, lx, ly, lz, ew.vbox_nhpdim_old / st.vbox);
  }
  dyn.nitdyn = res.miter;
  if (parallel.pmaster_file(parallel.nrampi)) {
    io::put(io::listing_unit, "(a80)", run.dashed80);
    io::put(io::listing_unit, "(10x,'Restart d une dynamique a l iteration :',i12)", nresti);
    io::put(io::listing_unit, "(a80)", run.dashed80);
  }
  return res.crtyp;
}

}  // namespace quendar
