// Relaxation at constant temperature (work type rel) and quenched dynamics.
// The relaxation holds the temperature by rescaling the momenta exactly to the
// target at the start of every segment of the dynamics step; the quench damps them
// by (1 - ckvit) at the start of a segment and after every middle step, so that the
// structure slides into a nearby minimum of the potential energy.
#include "single/relaxation.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "geometry/rmsd_reference.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/restore.hpp"
#include "base/timers.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/dyn_output.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "energy/report.hpp"
#include "geometry/inertia.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/lab_frame.hpp"
#include "output/structure_writers.hpp"
#include "output/trajectory_frames.hpp"
#include "restraints/restrained_classes.hpp"
#include "single/ncorps.hpp"
#include "single/optimise.hpp"
#include "single/relaxation_report.hpp"
#include "single/vibrations.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Kinetic temperature and energy below which the quench has removed the motion
// (K, kcal/mol), and the segment index past which it stops in any case.
constexpr double deps = 0.1;
constexpr int32_t max_index = 30000;

void kinetic(const Partage& p, const Array<double>& pt, double& ecin, double& tcin) {
  tempc(p, p.ndfc, constants::kinetic, p.cmatom.data(), pt.data(), ecin, tcin);
}

// Centre of mass and principal axes of the final structure, its moments recorded,
// with the laboratory frame carried along: the structure moves in its stored
// coordinates only, and its laboratory positions stay where the relaxation left
// them.
void principal_frame(Partage& p, const Themes& t, Array<double>& xd) {
  const StructureBox old = t.box;
  inertie(t.mopt, t.en, t.box, t.geo, true, 1, p.natc, 3 * p.natc, p.cmatom, xd);
  StructureBox& b = t.box;
  // The new origin and axes were given in the old stored frame.
  const double origin[3] = {b.xg1, b.xg2, b.xg3};
  const auto g = lab_position(old, origin);
  auto axis = [&](double ax, double ay, double az, double& x, double& y, double& z) {
    const double a[3] = {ax, ay, az};
    const auto r = lab_position(old, a);
    x = r[0] - old.xg1, y = r[1] - old.xg2, z = r[2] - old.xg3;
  };
  // A periodic structure is only re-centred: its axes stay those of the old frame.
  if (!(b.cbox || b.cboxs)) {
    const StructureBox n = b;
    axis(n.ux, n.uy, n.uz, b.ux, b.uy, b.uz);
    axis(n.vx, n.vy, n.vz, b.vx, b.vy, b.vz);
    axis(n.wx, n.wy, n.wz, b.wx, b.wy, b.wz);
  }
  b.xg1 = g[0], b.xg2 = g[1], b.xg3 = g[2];
}

}  // namespace

bool prodis(Partage& p, Array<double>& x, Array<double>& pt, int32_t miter, double& tinit, double& emin,
            double& esum) {
  const Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const bool prints = parallel.pmaster_file(parallel.nrampi) && p.work1 != WorkType::flo;
  // The damping schedule and the one-step middle loop hold for this call only.
  const Restore<double> keep_ckvit(p.ckvit);
  const Restore<int32_t> keep_mordre(p.mordre);
  const Restore<double> keep_diter(p.diter);
  const double ckold = p.ckvit;
  p.cdyn = true;
  xvinit(t.cnt, t.arr, t.dyn, false, x);
  Integrator in(p, quench_plan(t.fopt, t.eopt));
  in.fresh(x, emin);
  kinetic(p, pt, p.ecin, tinit);
  if (prints) {
    if (!p.rflo)
      quench_header(out, miter, emin, tinit);
    else
      quench_relax_header(out);
  }
  p.mordre = 1;
  p.diter = 1.0;

  const int32_t step = std::max(p.npasdyn, 1);
  const int32_t nout = std::max(p.nout, 1);
  int32_t ni = 0;
  double etot = emin;
  bool settled = false;
  for (int32_t iter = 1;; iter += step) {
    ni += step;
    in.step(x, pt, etot, tinit);
    kinetic(p, pt, p.ecin, p.tcin);
    // Stronger damping as the structure cools; a factor above 1 would flip the
    // momenta instead of damping them.
    if (p.tcin < 10.0) p.ckvit = std::min(1.0, 2.0 * ckold);
    if (p.tcin < 5.0) p.ckvit = std::min(1.0, 4.0 * ckold);
    if (p.tcin < 1.0) p.ckvit = std::min(1.0, 8.0 * ckold);
    esum = etot - p.ecin;
    if (ni % nout == 0 && prints) quench_progress(out, ni, etot, p.ecin, p.tcin, esum);
    // A trajectory that climbs well above its start has left the start's basin.
    if (!p.rflo && p.ecin <= 10.0 && etot > emin + 4.0 * p.ecin) {
      settled = true;
      break;
    }
    if (p.tcin < deps || p.ecin < deps) {
      settled = true;
      break;
    }
    if (iter > max_index) break;
  }
  if (!settled) quench_cap_warning(ni, p.tcin, p.ecin);
  if (prints) quench_progress(out, ni, etot, p.ecin, p.tcin, esum);
  emin = p.rflo ? etot : std::min(emin, etot);
  return settled;
}

void mainrel(Partage& p, Array<double>& xd, double& etot) {
  const Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const bool prints = parallel.pmaster_file(parallel.nrampi);
  const bool writes = parallel.pmaster(parallel.nrampi);
  Array<double> pt(Range(xd.lbound(), xd.ubound()));
  pt.fill(0.0);
  if (prints) relax_title(out, p.dashed80);

  // What the stages switch is put back on every way out.
  const Restore<bool> keep_cdyn(p.cdyn);
  const Restore<bool> keep_crattle(p.crattle);
  const Restore<int32_t> keep_nrat(p.nrat);
  const Restore<int32_t> keep_groups(p.grp_nb_tot);
  const Restore<bool> keep_rflo(p.rflo);
  const Restore<int32_t> keep_mordre(p.mordre);
  const Restore<double> keep_diter(p.diter);
  p.nitdyn = 0;
  xvinit(t.cnt, t.arr, t.dyn, false, xd);
  p.rflo = false;
  p.vrmsd = 0.0;
  p.s1 = p.s2 = p.ps1 = p.ps2 = 0.0;

  const IntegratorPlan plan = run_plan(t.fopt, t.eopt);
  par_therm(ParThermView(t, plan.ensemble), false, p.t);
  // The integrator of the first stage; it sets its step up (the constraints it has)
  // before its first step.
  auto in = std::make_unique<Integrator>(p, plan);
  in->fresh(xd, p.epot);
  vinit(t.grp, false, 1, p.natc, p.ndfc, constants::kinetic, p.cmatom.data(), p.dmatom.data(), p.dmastot, p.t,
        xd.data(), pt.data());
  vdebut_level(out, t.eopt, t.st, t.grp, t.geo, false, xd.data(), pt.data());

  if (p.noutput != 0) open_trajectory(p.nom3, p.corig, p.numout);
  const DynoutView output(t);
  dynout(output, in.get(), 1, xd, pt, 0.0);

  // First stage: the constraint groups are off.
  p.cdyn = true;
  p.crattle = false;
  p.nrat = 0;
  p.grp_nb_tot = 0;
  if (p.nconca > 0 && prints) constrained_stage_line(out);
  in->fresh(xd, p.epot);
  xvinit(t.cnt, t.arr, t.dyn, false, xd);
  double tstart = walltime();
  p.deltate = 0.0;
  p.mordre = 1;
  p.diter = 1.0;

  const BookkeepingView bookkeeping(t);
  const int32_t step = std::max(p.npasdyn, 1);
  const int32_t nout = std::max(p.nout, 1);
  auto report = [&] {
    // Measured in place: the dynamics state is not moved into the reference frame.
    if (p.canrm) p.vrmsd = rmsdyn(t.cnt, t.arr, t.ls, t.geo, true, false, xd, t.en.xave);
    monitor(t.topt, t.st, xd, p.out_gm);
    const double tfin = walltime();
    dynout(output, in.get(), 0, xd, pt, tfin - tstart);
    // The report's share of time in the energy is that of its own period.
    p.deltate = 0.0;
    tstart = tfin;
  };
  // Segments with the indices first, first + step, ... up to last; a stage whose
  // length is not a multiple of the segment runs its last segment whole.
  auto stage = [&](int32_t first, int32_t last) {
    int32_t nde = 0, done = 0;
    for (int32_t i = first; i <= last; i += step) {
      p.nitdyn += step;
      done += step;
      in->step(xd, pt, p.epot, p.t);
      etotdyn(bookkeeping, *in, nde, xd, pt);
      if (done % nout == 0) report();
    }
  };
  stage(1, p.nconca);

  // Second stage: the constraints as the run set them up, the restraint references
  // taken from the structure reached.
  if (p.nconca < p.nmaxrel) {
    if (prints) free_stage_line(out);
    p.crattle = keep_crattle.saved();
    p.nrat = keep_nrat.saved();
    p.grp_nb_tot = keep_groups.saved();
    // A new integrator sets up the work arrays of the constraints the run now has.
    in = std::make_unique<Integrator>(p, plan);
    defcon(t.copt, t.aopt, t.st, t.top, t.fopt, t.run, t.dyopt, false, out, xd);
    p.nitdyn = 0;
    stage(p.nconca + 1, p.nmaxrel);
  }

  // Quench of the last structure, constraints off.
  p.rflo = true;
  p.crattle = false;
  p.nrat = 0;
  p.grp_nb_tot = 0;
  if (p.crque) {
    if (prints) quench_title(out, p.dashed80);
    double emin = 0.0, esum = 0.0;
    prodis(p, xd, pt, 0, p.tcin, emin, esum);
  }
  p.rflo = false;
  p.cdyn = false;

  if (p.cropt) {
    const Restore<bool> no_split(p.clim1, false);
    congra(p, xd, p.gr, etot);
    if (p.crvib) mathes(p, p.ntot_partc, xd, p.gr, etot);
  }

  if (prints) final_data_title(out, p.dashed80);
  in->fresh(xd, etot);
  graval(t.st, t.dyn, p.gr, p.grad, "mainrel");
  system_dipole(t.cnt, t.arr, t.geo, false, xd, p.p1);
  principal_frame(p, t, xd);
  presen(out, t.eopt, t.dopt, t.copt, t.run, t.st, t.sc, t.grp, t.en, t.geo, t.dstat, prints, etot, p.grad);
  if (p.crnco) {
    const Restore<bool> no_split(p.clim1, false);
    double e = etot;
    ncorps(p, xd, p.gr, e, out);
  }
  if (p.canch || p.canrm) {
    if (prints) geometric_data_title(out, p.dashed80);
    if (p.canch && prints) dchelatd('#', out);
    if (p.canrm) {
      p.vrmsd = rmsdyn(t.cnt, t.arr, t.ls, t.geo, true, false, xd, t.en.xave);
      if (prints) io::put(out, "(/,' RMSD all atoms initial/final : ',f8.4,/)", p.vrmsd);
    }
  }

  std::string stem;
  namefic(1024, p.nom3, "_rel", stem);
  if (p.corig == "pdb") {
    wpdb(true, 4, stem, xd, 0, t.st, pdb_records(t.st, p.cwsol, p.npart_level));
  } else if (p.corig == "xyz" || p.corig == "XYZ") {
    std::string scratch;
    wmol(true, 4, scratch, xd, etot, t.st, p.cproj_inertia, p.nom3);
  }
  if (writes) {
    std::string name;
    namefic(1024, stem, ".xyz", name);
    int32_t unit = 0;
    nficout(1, unit);
    if (io::open(unit, trim(name), io::Status::unknown) != 0)
      fatal("(//,' Error : the output file ',a,' cannot be opened, must stop',//)", trim(name));
    write_rel_xyz(unit, t.st, xd, etot);
    io::close(unit);
  }
  if (p.noutput != 0 && io::is_open(p.numout)) io::close(p.numout);
}

}  // namespace quendar
