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

ReportInputs report_inputs(const Partage& p, double deltat) {
  ReportInputs in;
  in.nitdyn = p.nitdyn;
  in.cdyn = p.cdyn;
  in.dt = p.dt, in.diter = p.diter;
  in.mordre = p.mordre, in.nout = p.nout, in.nlproc = parallel.nlproc;
  in.m = ReportMeans{p.emtot, p.detot, p.empot, p.depot, p.em_nb,   p.de_nb,  p.etorm,   p.detorm,
                     p.tmoy,  p.tmoy2, p.pvol,  p.pvol2, p.emcou,   p.decou,  p.emsol,   p.desol,
                     p.vmoy,  p.vmoy2, p.dipolm, p.dipolm2, p.dipolp2, p.vddyn};
  in.e = ReportEnergies{p.erep,  p.eqq,  p.epol,  p.edir,  p.ereac, p.elh,   p.ewint, p.eitot,
                        p.ebond, p.eang, p.etor,  p.est,   p.etimp, p.ephob, p.efix,  p.ecoup,
                        p.esol,  p.eself, p.esurf, p.eslh, p.etcm,  p.e3tc};
  in.mu = ReportDipoleSolver{p.dif_mu_aveg, p.difmax_mu_aveg, p.difs_mu_aveg, p.difmaxs_mu_aveg,
                             double(p.moyit1), double(p.moyit2), count32(p.niter_mu_aveg), count32(p.niters_mu_aveg),
                             p.nagrou1,       p.nagrou2,       p.nconmax};
  in.extra_centres = p.nato < p.natc;
  in.dipoles = !p.cmcp && !p.cnopol;
  in.cion = p.cion;
  in.naveg_short = p.naveg_short;
  in.etot_init = p.etot_init, in.etot_time = p.etot_time, in.t = p.t;
  in.ndfc = p.ndfc;
  in.kinetic_momentum = p.kinetic_momentum, in.angular_momentum = p.angular_momentum;
  in.tcin = p.tcin, in.press = p.press, in.vbox = p.vbox;
  in.etots = p.etots, in.epot = p.epot, in.ecins = p.ecins;
  in.caopt = p.caopt;
  in.grad = p.grad;
  in.cbox = p.cbox;
  in.restraints = p.cfix || p.cftor || p.caxe_fix;
  in.special_groups = p.nfinlh != p.nlh_sf || p.nlh_sf != p.nioxy;
  in.camd_pot = p.camd_pot, in.camd_tor = p.camd_tor;
  in.vamd_pot = p.vamd_pot, in.vamd_tor = p.vamd_tor;
  in.canrm = p.canrm, in.vrmsd = p.vrmsd;
  in.cangm = p.cangm, in.maxgm = p.maxgm, in.vgm = &p.out_gm.vgm;
  in.canch = p.canch;
  in.depmoy = p.out_series.dif.depmoy, in.depmoy2 = p.out_series.dif.depmoy2;
  in.deltat = deltat, in.deltate = p.deltate;
  in.domain_balance = p.domain_balance;
  in.memory_line = p.cdyn && p.cwork != "tra" && p.cwork2 != "tra";
  if (in.memory_line) get_memory_usage(in.vmem, in.rmem);
  return in;
}

namespace {

RestartRun restart_run(const Partage& p) {
  RestartRun r;
  r.noutput = p.noutput;
  r.calch = p.calch;
  r.cwork = p.cwork, r.cwork1 = p.cwork1, r.cwork2 = p.cwork2;
  r.c_rep_exc = p.c_rep_exc;
  r.messages = parallel.pmaster_file(parallel.nrampi) || p.c_rep_exc;
  return r;
}

std::string file_name(const Partage& p, std::string_view ext) {
  std::string name;
  namefic(1024, p.nom3, ext, name);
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
Array<double>& restart_dipoles(Partage& p) { return p.clim1 ? p.p1c : p.p1; }

}  // namespace

void open_dyn_files(Partage& p) {
  if (p.cwork1 == "flo") {
    p.numout = open_on_free_unit(file_name(p, ".flo"), io::Form::formatted);
    return;
  }
  p.stdout_mult_file = io::listing_unit;
  const std::string xvg = file_name(p, ".xvg"), bin = xvg + ".bin";
  // A restart reads what the files hold: a missing restart file is refused before
  // anything is created.
  if (p.crest && !io::exists(xvg))
    fatal("(//,' Error : restart asked for, but the restart file ',a,' does not exist, must stop',//)", xvg);
  if (p.crest && p.noutput == 8 && !io::exists(bin))
    fatal("(//,' Error : restart asked for, but the binary restart file ',a,' does not exist, must stop',//)", bin);
  p.numxvg = open_on_free_unit(xvg, io::Form::formatted);
  p.numxvgbin = 0;
  if (p.noutput == 8 || io::exists(bin)) p.numxvgbin = open_on_free_unit(bin, io::Form::unformatted);
  if (p.noutput != 0)
    p.numout = open_on_free_unit(file_name(p, p.corig == "pdb" ? "_dyn.pdb" : ".cro"), io::Form::formatted);
}

void close_dyn_files(Partage& p) {
  for (int32_t* unit : {&p.numxvg, &p.numxvgbin, &p.numout}) {
    if (*unit > 0 && io::is_open(*unit)) io::close(*unit);
    *unit = 0;
  }
}

void dynout(Partage& p, int32_t cflag, const Array<double>& x, const Array<double>& pt, double deltat) {
  const bool copt = p.cwork == "opt" || p.cwork2 == "opt";
  if (copt) graval(p, p, pt, p.grad, "dynout");
  CadenceRun run;
  run.cwork = p.cwork, run.cwork2 = p.cwork2;
  run.cwrall = p.cwrall;
  run.cfix = p.cfix;
  run.c_perfreport = perf.c_perfreport;
  run.listing = parallel.pmaster_file(parallel.nrampi) ? io::listing_unit : p.stdout_mult_file;
  run.numxvg = p.numxvg, run.numxvgbin = p.numxvgbin, run.numout = p.numout;
  run.nom3 = p.nom3;
  ReportInputs report = report_inputs(p, deltat);
  // The optimiser's frames carry the energy of the point reported.
  if (copt) report.epot = p.ecins;
  const RestartRun rr = restart_run(p);
  const RestartThermostat th = restart_thermostat(p, p, p);
  const FrameMode mode{p.cdyn, p.noutput, p.calch || p.c_rep_exc, p.cproj_inertia};
  CadenceLinks links{p,
                     restart_dipoles(p),
                     report,
                     p.cdepout,
                     p.out_snap,
                     rr,
                     th,
                     nullptr,
                     p.out_frames,
                     mode,
                     pdb_records(p, p.cwsol, p.npart_level),
                     &p.mnatoh,
                     &p.nca,
                     &static_cast<const RestraintRun&>(p),
                     p.cmcp ? &p.p1v : nullptr};
  dynout(cflag, x, pt, deltat, trim(p.nom3), run, links, p.out_cadence);
  p.nstout = p.out_cadence.nstout;
}

void restart_head(Partage& p, const Array<double>& x, const std::string& ficdon) {
  if (!parallel.pmaster_file(parallel.nrampi)) return;
  wxvg(p.numxvg, p.numxvgbin, 1, x, p.g_pt, restart_dipoles(p), ficdon, p, p.nitdyn, p.epot, restart_run(p),
       restart_thermostat(p, p, p));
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

bool restart_dyn(Partage& p, Array<double>& xd) {
  const RestartRun rr = restart_run(p);
  RestartThermostat th = restart_thermostat(p, p, p);
  int32_t nresti = p.nresti;
  const double lx = p.dlx, ly = p.dly, lz = p.dlz;
  const RestartResult res =
      lastdyn(io::listing_unit, p.numxvg, p.numxvgbin, nresti, xd, p.g_pt, p.p1, p.epot, p, rr, th, nullptr,
              p.numout, pdb_records(p, p.cwsol, p.npart_level), p.cmcp ? &p.p1v : nullptr);
  restore_thermostat(th, res.crtyp, p, p, p);
  // A constant-pressure run restores the box it had reached: the image table and the
  // Ewald tables, set up for the box of the structure file, follow it as after a
  // barostat step.
  if (p.cbox && (p.dlx != lx || p.dly != ly || p.dlz != lz)) {
    p.vbox2 = 2.0 / p.vbox;
    rescale_ewald(p.stdout_mult_file, p, p, p, p, p, lx, ly, lz, p.vbox_nhpdim_old / p.vbox);
  }
  p.nitdyn = res.miter;
  if (parallel.pmaster_file(parallel.nrampi)) {
    io::put(io::listing_unit, "(a80)", p.dashed80);
    io::put(io::listing_unit, "(10x,'Restart d une dynamique a l iteration :',i12)", nresti);
    io::put(io::listing_unit, "(a80)", p.dashed80);
  }
  return res.crtyp;
}

}  // namespace quendar
