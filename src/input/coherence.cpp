// Cross-option checks and the settings derived from the options and the structure.
#include "base/padding.hpp"
#include "input/coherence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr double coef_dist = 1.2;  // safety factor on the radius of a single solute
constexpr double dtip3p = 7.5;     // hydrogen-bond cut-off bound of the all-atom waters, Å
constexpr int32_t maxproc = 1024;
constexpr int32_t maxpros = 1024;
// Serves in both directions: negated, it starts the search for a maximum, and as it stands it
// means unbounded, for rpol4 and cdielec.
constexpr double huge = std::numeric_limits<double>::max();
// 1e-4 taken in single precision, the charge and polarizability threshold.
constexpr double tiny4 = static_cast<double>(1.0e-4f);

// A free-format refusal: written by every process, then the error stop.
[[noreturn]] void refuse(std::string_view text) {
  io::put(message_unit(), "(1x,a)", text);
  io::flush(message_unit());
  shutdown0("coherence", 0);
}

// A formatted refusal: written by the writing process, flushed, then the error stop.
template <class... A>
[[noreturn]] void refuse_fmt(bool cwrite, bool flush, std::string_view fmt, const A&... a) {
  // Only the message depends on cwrite. The stop below is reached by every process that calls, so
  // a refusal must be decided from values they all hold.
  if (cwrite) {
    io::put(message_unit(), fmt, a...);
    if (flush) io::flush(message_unit());
  }
  shutdown0("coherence", 0);
}

}  // namespace

// Works in three stages: refusals on the options as read, then settings derived from work type,
// method and box, then the summary on the writing process. The view is const, but the options
// behind it are changed in place, so a test sees whatever earlier lines have left. Moving a block
// can change which runs are refused.
void coherence(int32_t out, const CoherenceView& v, bool cwrite, Array<double>& x) {
  auto& [fopt, eopt, dopt, mopt, dyopt, copt, topt, sopt, aopt, repopt, amdopt, run, st, top, chk, rt, ff, grp, ls,
         dyn] = v;
  const int32_t nlproc = parallel.nlproc;

  // Process layout and restraints.
  if (nlproc > 1) {
    if (st.cbox) refuse(" Periodic boundary not allowed in MPI mode, must stop ");
    if (eopt.npart_level > 0)
      refuse(" Multi level pseudo-particle approach not allowed in MPI mode, must stop ");
  }
  if (topt.celem_rmsd && !topt.canrm)
    refuse(" RMSD computations not allowed for mean displacement, must stop ");
  if (copt.cftor && copt.cftor_on_atoms) {
    // The largest of all 1000 constants decides, whatever number of restraints is in use. A value
    // of exactly 10.0 passes, and a larger one stops the run only when pseudo-particles are
    // present (natc above nato).
    double kmax = -huge;
    for (int32_t k = 1; k <= 1000; ++k) kmax = std::max(kmax, rt.ocmeg(2, k));
    if (kmax > 10.0 && st.natc > st.nato)
      refuse("Harmonic constrain constant too large when using pseudo particle, must stop ");
  } else if (copt.cftor && !copt.cftor_on_atoms) {
    if (copt.mctorf > 1)
      refuse("When using group of atoms harmonically restrained, no more than 1 pair of groups, must stop ");
  }
  // Storing the restraint data makes no sense without the restraint, so the request is dropped
  // silently instead of stopping the run.
  dyopt.cstore_cftor = dyopt.cstore_cftor && copt.cftor;
  if (st.cbox && eopt.celectric_pol)
    refuse(" Short range dipole/dipole interaction not allowed in all atoms periodic conditions, must stop ");

  // The flag delays the stop until the loop has ended, so that the listing names every atom below
  // 0.01 and not just the first.
  bool light = false;
  for (int32_t i = 1; i <= st.nato; ++i)
    if (st.cmatom(i) < 0.01) {
      if (cwrite) io::put(message_unit(), "(' Atom with a zero mass ',i10,1x,i4)", st.neq2(i), st.ntype(i));
      light = true;
    }
  if (light) refuse_fmt(cwrite, true, "(' Atom with a zero mass detected, must stop ')");

  if (parallel.nsimpi > maxproc)
    refuse_fmt(cwrite, false,
               "(//,' Quendar error : Number of MPI processes (',i0,') exceeds MAXPROC=',i0,'. Must stop.',//)",
               parallel.nsimpi, maxproc);
  if (nlproc > maxpros)
    refuse_fmt(cwrite, false,
               "(//,' Quendar error : Number of sub-MPI processes (',i0,') exceeds MAXPROS=',i0,'. Must stop.',//)",
               nlproc, maxpros);
  // Both resets must precede the process test: an sgp run, or one with cftor, loses caxe_fix here
  // and is then accepted on several processes.
  if (fopt.work == WorkType::sgp) copt.caxe_fix = false;
  if (copt.cftor) copt.caxe_fix = false;
  if (copt.caxe_fix && nlproc > 1)
    refuse_fmt(cwrite, true, "(//,' Quendar error : non-cubic box not allowed in MPI mode, must stop ',//)");
  if (st.nato == 0) st.nextc_part = 0;

  // Long-range method and process layout.
  if (eopt.clim1 && (amdopt.camd_pot || amdopt.camd_tor))
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : MTS scheme not allowed with accelerated dynamics, must stop.',//)");
  if (eopt.cfmm && eopt.cpme)
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : PME and FMM approaches cannot be used together, must stop.',//)");
  if (nlproc > 1) {
    if (!eopt.cfmm && !st.cbox)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used with FMM or an Ewald-based computation, must stop.',//)");
    if (eopt.cmod_part)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used a pseudo-particle model == -1, must stop.',//)");
  }
  chk.vrep_init(1) = chk.vrep_init(2) = 0.0;
  // Clearing the flag here also spares a run without dynamics the replica exchange checks near the
  // end, and the need for a positive temperature that comes with them.
  if (repopt.c_rep_exc && !is_dynamics(fopt.work)) repopt.c_rep_exc = false;
  if (!aopt.capprox_alc) aopt.capprox_alc = !eopt.clim1;
  if (fopt.work == WorkType::sgp) topt.canrm = false;
  // Comes after the test that refuses PME together with FMM, so asking for both stops the run even
  // without a periodic box, where PME would have been dropped.
  eopt.cpme = eopt.cpme && st.cbox;
  if (eopt.cfmm) {
    // Integer division gives the particles per process: 10000 particles on 4 processes make 2500,
    // which refuses a bucket of 3000 and accepts one of 2500. A single process is never refused.
    if (st.ntot_part / std::max(nlproc, 1) < eopt.fmmnbucket && nlproc > 1)
      refuse_fmt(cwrite, true, "(/,' FMM bucket size is too large for number of MPI processes, must stop ',//)");
    chk.fmmrdipole = static_cast<double>(1.0e-5f);
    // The square of the bucket size, in 8 bytes: a bucket above 46340 would overflow.
    const int64_t bucket2 = static_cast<int64_t>(eopt.fmmnbucket) * eopt.fmmnbucket;
    // A bucket of 5 gives 25, raised to 64; one of 100 gives 10000; one of 50000 gives 2.5e9, cut
    // to 2147483647.
    chk.fmmndirectlocal = chk.fmmndirectremote =
        static_cast<int32_t>(std::clamp<int64_t>(bucket2, 64, std::numeric_limits<int32_t>::max()));
    chk.fmmneutraladapt = 1.0;
    chk.fmmnnbrdirect = eopt.fmmnbucket;
    chk.fmmthetatol2 = eopt.fmmthetatol * eopt.fmmthetatol;
    chk.fmmwlsize = std::min(chk.fmmndirectlocal, st.ntot_part);
    eopt.fmmlocalparworkcutoff = std::max(0, eopt.fmmlocalparworkcutoff);
    chk.fmmcut = -1.0;
  }
  chk.cbox_size = fopt.work == WorkType::opt ? true : fopt.work1 == WorkType::NHP ? true : nlproc > 1;
  aopt.nconmax_alc = std::max(dopt.nconmax, aopt.nconmax_alc);
  if (sopt.naveg_short <= 0) sopt.naveg_short = 1;

  if (!sopt.cadis || !copt.cftor) {
    sopt.cadis = false;
  } else {
    // At most two coordinates are examined. The limits are in degrees and concern restraints on
    // four atoms, so an index outside 1 to 1000 or another kind of restraint is passed over. A
    // window from -180 to 180 spans exactly 360 and is accepted; -180 to 181 is refused.
    for (int32_t k = 1; k <= std::min(sopt.mctorp(0), 2); ++k) {
      const int32_t r = sopt.mctorp(k);
      if (r < 1 || r > 1000 || rt.nctor(0, r) != 4) continue;
      if (sopt.vftor(k, 1) < -180.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis problem : min value too weak, must stop ',//)");
      if (sopt.vftor(k, 2) - sopt.vftor(k, 1) > 360.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis too large, must stop',//)");
    }
  }

  // Pressure to internal units, always from the value as read: a value that differs
  // from the last conversion is a new reading.
  if (mopt.p != chk.p_internal) chk.p_read = mopt.p;
  // Starting from p_read makes a repeated call harmless: the second call finds p equal to
  // p_internal, keeps the old reading and gets the same product, instead of applying the factor
  // twice.
  mopt.p = chk.p_read * constants::internal_per_atm;
  chk.p_internal = mopt.p;
  chk.copres = constants::atm_per_internal;

  // Later assignments win: a periodic box overrides the group method, which overrides the tree,
  // which overrides all pairs. Code below can therefore test modlong alone.
  chk.modlong = LongRange::all_pairs;
  if (eopt.cfmm) chk.modlong = LongRange::tree;
  if (eopt.cfmm_new) chk.modlong = LongRange::groups;
  if (st.cbox) {
    chk.modlong = LongRange::ewald;
    eopt.cfmm = eopt.cfmm_new = false;
    // Lasts only for an alchemical run: the branch for runs without calch, further down, sets
    // cfull_alc back to false.
    aopt.cfull_alc = true;
  }
  // An isolated system keeps no real-space cut-off, except with the tree multipoles:
  // their dispersion runs over the pair lists, switched off just inside rlimg2, which
  // must then lie within the lists' electrostatic radius rpol1.
  if (!st.cbox && !eopt.cfmm_new && !eopt.celectric) eopt.rlimg2 = eopt.cfmm ? std::min(eopt.rlimg2, eopt.rpol1) : 1.0;
  // Keeps the volume from being exactly zero when there is no box. On a volume of thousands the
  // addition is lost in rounding.
  st.vbox += 2.220446049250313e-16;

  // Work types and time steps.
  const WorkType w = fopt.work;
  // These work types lose restart, multiple time steps and alchemy. This has to precede the blocks
  // on clim1 and calch below, which then reset what depends on them.
  if (is_no_alchemy_work(w) && w != WorkType::rel) {
    dyopt.crest = eopt.clim1 = aopt.calch = false;
  } else if (w == WorkType::rel) {
    dyopt.crest = false;
    // The step is capped first because the next line multiplies by it. With dt 0.5 and diter 4,
    // dtint is min(2, 1) = 1, the ratio is 2, and diter and niter both become 2. With dt 2 and
    // diter 3, dt becomes 1 and one inner step remains.
    dyopt.dt = std::min(dyopt.dt, 1.0);
    dyopt.dtint = std::min(dyopt.diter * dyopt.dt, 1.0);
    // A zero time step leaves one inner step; the summary refuses it.
    const double r = dyopt.dt != 0.0 ? dyopt.dtint / dyopt.dt : 1.0;
    dyopt.diter = r < 1.0 ? 1.0 : std::round(r);
    dyopt.niter = static_cast<int32_t>(dyopt.diter);
    dyopt.dtc = -0.0002093 * dyopt.dt;
    eopt.mordre = 1;
    aopt.calch = false;
  }
  if (!copt.csthr) copt.dfixli = 0.0;
  if (dopt.cmcp && ff.nagroua == 0) dopt.cmcp = false;
  if (dopt.cmcp && ff.nagroua > 0) {
    // Clearing clim1 here, ahead of the test on it below, also brings the time step orders back to
    // 1.
    eopt.clim1 = dopt.cpmem = false;
    chk.nnsize = chk.ndsize = 3;
  }
  if (fopt.work1 == WorkType::flo) {
    dyopt.noutput = 0;
    dyopt.crest = false;
  }
  if (st.cbox || st.cboxs) {
    copt.cmur = copt.cmur_mpi = false;
  } else if (copt.cmur && nlproc > 1) {
    refuse_fmt(cwrite, true, "(/,' Elastic collision on cavity wall not allowed in MPI mode, must stop ',//)");
  }
  if (!eopt.clim2) {
    eopt.mordre2 = 1;
    chk.rpol4 = huge;
  }
  // The second level cannot stand without the first, so both go and both orders return to 1. With
  // cmtst set, mordre2 is computed afresh below.
  if (!eopt.clim1) {
    eopt.clim2 = false;
    eopt.mordre = eopt.mordre2 = 1;
  }
  if (fopt.work == WorkType::QUD || fopt.work1 == WorkType::QUD) dopt.cmcp = false;
  dyopt.nhoover = std::min(dyopt.nhoover, 10);
  dyopt.mnos = std::min(dyopt.mnos, 10);
  // Must follow the cap at 10, since a yos run takes exactly 2 whatever was read.
  if (fopt.work1 == WorkType::yos) dyopt.nhoover = 2;
  // Leaves only two possible values: 3 or less gives 3, and 4 or more gives 5.
  dyopt.nyos = dyopt.nyos > 3 ? 5 : 3;
  if (st.natc == st.nato && grp.nwf == 0) sopt.canwd = false;
  topt.cangm = topt.cangm && topt.maxgm > 1;
  if (topt.n1pot == 1) {
    topt.rexagr = 0.0;
    topt.fcphi = 1.0;
  }
  if (dyopt.cmtst) {
    // The outer order is the number of blocks of ten inner cycles that fit in cggmt, rounded and
    // at least 1. With cggmt 100, diter 2 and dt 1, a block is 20 and mordre2 is 5; with mordre 2,
    // npasdyn is then 10.
    const double step = 10.0 * dyopt.diter * dyopt.dt;
    const int32_t n = step != 0.0 ? static_cast<int32_t>(std::round(dyopt.cggmt / step)) : 1;
    eopt.mordre2 = std::max(1, n);
    chk.npasdyn = eopt.mordre * eopt.mordre2;
  } else {
    chk.npasdyn = eopt.mordre;
  }
  if (chk.npasdyn > 0) {
    // Output has to fall on a complete cycle, so nout is rounded down to a multiple of npasdyn:
    // with npasdyn 10, 25 becomes 20. A value of 5 would give 0 and is raised to 10 by the next
    // line.
    dyopt.nout = dyopt.nout / chk.npasdyn * chk.npasdyn;
    if (dyopt.nout < chk.npasdyn) dyopt.nout = chk.npasdyn;
  }

  // Alchemy.
  dyn.nmoy_ref_alc = aopt.nalcm > 0 ? aopt.ndalch2 / aopt.nalcm : 0;
  if (aopt.calch) {
    if (aopt.nitalch < 0)
      refuse_fmt(cwrite, true, "(//,' Number of thermodynamic steps too low, must stop',//)");
    if (aopt.n_alchem == 2 || aopt.n_alchem == 3) {
      // Must be set before the test on cfix below, which would otherwise free the reference arrays
      // xa and nalpha.
      copt.cfix = true;
    } else if (aopt.n_alchem == 4) {
      // Overrides the estimator read by foptal with 0, its code for FEP. The box must be periodic
      // and its size must not vary during the run, hence the refusal of NHP.
      aopt.nmethal = 0;
      if ((!st.cbox && !st.cboxs) || fopt.work1 == WorkType::NHP)
        refuse_fmt(cwrite, true,
                   "(/,' Test area method to be used only with periodic systems and NVT simulations, must stop ',/ )");
    }
    if (aopt.n_alchem == 1 && st.nato == st.natc)
      refuse_fmt(cwrite, true, "(/,' Incompatible alchmey computation option no pseudo-particle, must stop ',//)");
    // Counting a single segment needs the full treatment, so a positive segment number turns it
    // on.
    if (!aopt.cfull_alc) aopt.cfull_alc = aopt.nsegname_alchemy > 0;
  } else {
    aopt.nsegname_alchemy = 0;
    aopt.cfull_alc = false;
  }

  // Positional restraints and run constants.
  if (copt.cancla) {
    copt.tfix(1) = "pos";
    // Constant 1 comes from the target class line, and the other nine take the general constant.
    // The loop has to run before the next line, which replaces ckfix0 by constant 1.
    for (int k = 2; k <= 10; ++k) copt.ckfix(k) = copt.ckfix0;
    copt.ckfix0 = copt.ckfix(1);
  } else {
    for (int k = 1; k <= 10; ++k) copt.ckfix(k) = copt.ckfix0;
  }
  if (!copt.cfix && st.xa.allocated()) {
    st.nalpha.deallocate();
    st.xa.deallocate();
  }
  // 1/kT is needed by the thermostats, the free-energy estimators and replica
  // exchange; elsewhere a zero temperature is harmless and 1/kT is left at 0.
  const WorkType w1 = fopt.work1;
  const bool thermostat = is_dynamics(fopt.work) && (w1 == WorkType::NVT || is_constant_pressure(w1) ||
                                                     w1 == WorkType::yos || w1 == WorkType::lan);
  if (mopt.t > 0.0) {
    // At 300 K, kT is 0.5959 and drt is 1.678.
    chk.drt = 1.0 / (mopt.t * 0.001986266113817692);
  } else if (thermostat || aopt.calch || repopt.c_rep_exc) {
    refuse_fmt(cwrite, true, "(//,' Temperature set to zero or below while 1/kT is needed, must stop ',//)");
  } else {
    chk.drt = 0.0;
  }
  if (topt.canex && !topt.cexty && topt.naext != 0)
    for (int32_t i = 1; i <= topt.naext; ++i) {
      // User numbers are replaced in place by internal ones. A number outside the bounds of neq
      // stays as it was.
      const int32_t a = topt.maext(i);
      if (a >= st.neq.lbound() && a <= st.neq.ubound()) topt.maext(i) = st.neq(a);
    }

  // Box-dependent cut-offs.
  const double dmin = std::min({st.dlx, st.dly, st.dlz});
  if (st.cboxs) {
    eopt.mlevel_x = std::min(eopt.mlevel_x, 1);
    eopt.mlevel_y = std::min(eopt.mlevel_y, 1);
    eopt.mlevel_z = std::min(eopt.mlevel_z, 1);
    // With all three levels at 1 the threshold is 2, so the flag is set only for fewer than two
    // molecules.
    chk.cbound = top.molecule_tot_num < 2 * eopt.mlevel_x * eopt.mlevel_y * eopt.mlevel_z;
    const double d = dmin - ff.rdom;
    if (d < 0.0) refuse_fmt(cwrite, true, "(//,' Warning : negative distance in coherence, must stop ',//)");
    // This local distance hides the topology reference of the same name up to the end of the
    // block. Only the largest of the three cut-offs is shortened, a tie going to rlsat, then
    // rlsolv. With rpol1 12, rlsolv 9, rlsat 8 and d 10, rpol1 becomes 10 and the others stay.
    const double top = std::max({eopt.rpol1, ff.rlsolv, ff.rlsat});
    if (ff.rlsat == top)
      ff.rlsat = std::min(ff.rlsat, d);
    else if (ff.rlsolv == top)
      ff.rlsolv = std::min(ff.rlsolv, d);
    else
      eopt.rpol1 = std::min(eopt.rpol1, d);
  } else {
    chk.cbound = true;
  }
  // Half the smallest edge, less distmol, must exceed the longest of the three cut-offs. An edge
  // of 60 with distmol 5 leaves 25, so cut-offs up to just below 25 qualify.
  chk.cuse_simd = (st.cbox || st.cboxs) && st.natc > st.nato &&
                0.5 * dmin - top.distmol > std::max({ff.rpol3, ff.rmax_coop_pp, ff.rlsolv});
  if (st.cbox) {
    // Keeps the cut-off asked for, which the refusal and the warning below compare with the
    // reduced one.
    const double rlimg2 = eopt.rlimg2;
    // With a smallest edge of 30, distmol 2, rdom 1 and rclh 3, the bounds are 27 and 12, so a
    // cut-off of 14 becomes 12.
    eopt.rlimg2 = std::min({eopt.rlimg2, dmin - top.distmol - ff.rdom, 0.5 * dmin - ff.rclh});
    // The cut-off shrinks to what the box allows; a box too small for any leaves a
    // cut-off of zero or below, with which the real-space sum would be empty.
    if (eopt.rlimg2 < rlimg2 && !(eopt.rlimg2 > 0.0))
      refuse_fmt(cwrite, true,
                 "(//,' Error : the periodic box (smallest edge ',f10.4,' A) leaves no positive',"
                 "' real-space cut-off (rlimg2 ',f8.3,' A shrinks to ',f8.3,' A), must stop',//)",
                 dmin, rlimg2, eopt.rlimg2);
    eopt.rpol1 = std::min(eopt.rpol1, eopt.rlimg2);
    if (ff.n_lj_exp < 12)
      for (double& c : ff.crtor) c = std::min(c, eopt.rlimg2);
    // A shortened cut-off changes the physics of the run (a box of a few waters ends
    // with cut-offs near 1 A): said on the listing and on standard error.
    if (eopt.rlimg2 < rlimg2 && cwrite && parallel.pmaster_file(parallel.nrampi)) {
      const std::string text = io::fmt(
          "(/,' Warning : the periodic box (smallest edge ',f10.4,' A) is narrower than twice the cut-off:',"
          "' the cut-offs used are rlimg2 ',f8.3,' A (asked ',f8.3,' A) and rpol1 ',f8.3,' A',/)",
          dmin, eopt.rlimg2, rlimg2, eopt.rpol1);
      io::write_unit(message_unit(), text);
      io::write_unit(io::stderr_unit, text);
    }
  }
  if (grp.call_molh_pol && nlproc > 1) {
    // The domain margin is only ever raised. With rpolh 7, rclh 2, max_molh_dist 1 and a radius r
    // of 12, it must be at least 2 * 10 - 12 = 8.
    const double r = chk.modlong == LongRange::ewald ? std::max(eopt.rlimg2, eopt.rpol1) : eopt.rpol1;
    ff.rdom = std::max(ff.rdom, 2.0 * (ff.rpolh + ff.rclh + ff.max_molh_dist) - r);
  }
  if (eopt.cmodtp && grp.nwi < grp.nwf) {
    // The three values must change together. With rpol1 at 10 they become 7.5, 7.0 and 56.25.
    ff.rpolh = std::min(eopt.rpol1, dtip3p);
    ff.rpolhm = ff.rpolh - 0.5;
    ff.rpolh2 = ff.rpolh * ff.rpolh;
  }
  // The order matters: rpol2 is bounded by the final rpol1, and only then do rswap and rdamp take
  // rpol2 as their bound. The two switch starts come last, 0.5 below the reduced radii.
  eopt.rpol2 = std::min(eopt.rpol2, eopt.rpol1);
  eopt.rswap = std::min(eopt.rswap, eopt.rpol2);
  ff.rpol3 = std::min(ff.rpol3, eopt.rpol1);
  ff.rdamp = std::min(ff.rdamp, eopt.rpol2);
  chk.rmin3 = ff.rpol3 - 0.5;
  chk.rmind = ff.rdamp - 0.5;

  // Pseudo-particle levels: distances from the solute surface, net of the margin.
  if (eopt.npart_level > 0) {
    // A solute counts as compact when it is one molecule, or two molecules tied by a two-atom
    // restraint, in either order. Its extent is then measured from the coordinates instead of
    // taken from rpart(1, 0).
    bool compact = top.molecule_tot_num == 1;
    if (!compact && copt.cftor && top.molecule_tot_num == 2 && top.list_molec.allocated()) {
      // An atom number outside the table gives molecule 0, which matches neither 1 nor 2, so such
      // a restraint ties nothing.
      auto mol = [&molec = top.list_molec](int32_t a) {
        return a >= 1 && a <= molec.ubound() ? molec(a) : 0;
      };
      for (int32_t k = 1; k <= copt.mctorf && !compact; ++k) {
        if (rt.nctor(0, k) != 2) continue;
        const int32_t m1 = mol(rt.nctor(1, k)), m2 = mol(rt.nctor(2, k));
        compact = (m1 == 1 && m2 == 2) || (m1 == 2 && m2 == 1);
      }
    }
    if (compact) {
      // The radius is the largest distance of a solute atom from the unweighted centre, times the
      // safety factor: a farthest atom at 20 gives 24. Without solute atoms it stays 0, and the
      // division by nato is avoided.
      double dloc = 0.0;
      if (st.nato > 0) {
        double c[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 1; i <= st.nato; ++i)
          for (int d = 0; d < 3; ++d) c[d] += x(3 * i - 2 + d);
        for (double& v : c) v /= st.nato;
        double r2 = 0.0;
        for (int32_t i = 1; i <= st.nato; ++i) {
          double q = 0.0;
          for (int d = 0; d < 3; ++d) q += (x(3 * i - 2 + d) - c[d]) * (x(3 * i - 2 + d) - c[d]);
          r2 = std::max(r2, q);
        }
        dloc = coef_dist * std::sqrt(r2);
      }
      // What is left of the first level after solute and margin must hold the switching width
      // rswas. A level at 40 with dloc 24 and rdom 2 leaves 14.
      if (ff.rpart(1, 1) - dloc - ff.rdom < ff.rswas) {
        if (cwrite) {
          io::put(message_unit(), "(//,' Error : difference in distance multilevel too short, must stop.',//)");
          io::put(message_unit(), "('  Level ',i2,' rlimit ',f8.2,' diff ',f8.2)", 1, ff.rpart(1, 1), ff.rpart(1, 0));
        }
        shutdown0("coherence", 0);
      }
      for (int32_t l = 1; l <= eopt.npart_level; ++l) ff.rpart(1, l) -= dloc;
    } else {
      for (int32_t l = 1; l <= eopt.npart_level; ++l) ff.rpart(1, l) -= ff.rpart(1, 0);
    }
    // Level 0 is replaced only now, because the branch above subtracts its former value from the
    // other levels.
    ff.rpart(1, 0) = ff.rlsolv;
    for (int32_t l = 1; l <= eopt.npart_level; ++l) ff.rpart(1, l) -= ff.rdom;
  } else {
    ff.rpart(1, 0) = ff.rlsolv;
  }
  eopt.dlims = 2.0;
  if (st.natc == st.nato) ff.cmloc = true;

  if (!st.cbox) {
    eopt.cdielec = huge;
    if (!st.cboxs && is_constant_pressure(fopt.work1))
      refuse_fmt(cwrite, true, "(//,' NPT simulation without any periodic conditions ',//)");
  } else if (std::abs(st.qtot) > tiny4) {
    // A box with a net charge gets the same unbounded value as a system without a box; only a
    // neutral one keeps the value read.
    eopt.cdielec = huge;
  }

  // Replica exchange, blocks, friction.
  if (repopt.c_rep_exc) {
    // The zero test comes first and guards the division. The integer quotient is 0 when the
    // interval is longer than the run: 100 steps with an interval of 200 are refused.
    if (repopt.n_rep_exc == 0 || repopt.niter_rep_exc / repopt.n_rep_exc == 0)
      refuse_fmt(cwrite, true, "(/,' Replica exchange interval and replica number not compatible, must stop ',//)");
    if (repopt.vrep_int == 0.0)
      refuse_fmt(cwrite, true,
                 "(/,' Temperature interval for replica exchange simulations set to zero, must stop ',//)");
    if (aopt.calch)
      refuse_fmt(cwrite, true,
                 "(/,' Replica exchange simulations and free energy computations not allowed, must stop ',//)");
  }
  {
    const int32_t v = run.n_vec_length;
    const int32_t b = std::max(eopt.length_block, 100);
    eopt.length_block = static_cast<int32_t>(pad_length(b, v));
  }
  // Without a sweep the solver would return zero dipoles as if converged.
  if (dopt.nitermu < 1)
    refuse_fmt(cwrite, true, "(//,' Number of induced dipole iterations below 1, must stop ',//)");
  // Tests clim1 as the lines above have left it, so friction is accepted in a run whose work type
  // has already switched multiple time steps off.
  if (eopt.cfriction && eopt.clim1) refuse(" Friction not allowed in MTS mode, must stop ");
  if (!eopt.cfriction) eopt.friction_pp = 0.0;

  if (!cwrite) return;
  // Settings made with the run summary: every pseudo-particle level takes part in
  // the multiple time steps, a structure without stretch-torsion couplings switches
  // the coupling off, and the solvent grid's pair cut-off becomes 4 Å once the
  // summary has printed the one read.
  if (st.natc > st.nato) eopt.mlevel_mts = 5;
  if (ff.nsttor == 0) eopt.csttor = false;
  run_summary(out, fopt, eopt, dopt, mopt, dyopt, copt, topt, aopt, amdopt, run, st, top, chk, rt, ff, grp, ls);
  if (topt.cexsol) ff.rlsat = 4.0;
}

}  // namespace quendar
