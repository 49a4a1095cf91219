// Cross-option checks and the settings derived from the options and the structure.
#include "base/padding.hpp"
#include "input/coherence.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

constexpr double coef_dist = 1.2;  // safety factor on the radius of a single solute
constexpr double dtip3p = 7.5;     // hydrogen-bond cut-off bound of the all-atom waters, Å
constexpr int32_t maxproc = 1024;
constexpr int32_t maxpros = 1024;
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
  if (cwrite) {
    io::put(message_unit(), fmt, a...);
    if (flush) io::flush(message_unit());
  }
  shutdown0("coherence", 0);
}

bool dy(const std::string& w) { return w.compare(0, 2, "dy") == 0; }

}  // namespace

void coherence(int32_t out, Options& opt, RunState& run, StructureState& st, Topology& top,
               CheckedSettings& chk, const RestraintTables& rt,
               ForceFieldState& ff, const GroupState& grp, const ListState& ls, DynaOutput& dyn,
               bool cwrite, Array<double>& x) {
  const int32_t nlproc = parallel.nlproc;

  // Process layout and restraints.
  if (nlproc > 1) {
    if (st.cbox) refuse(" Periodic boundary not allowed in MPI mode, must stop ");
    if (opt.npart_level > 0)
      refuse(" Multi level pseudo-particle approach not allowed in MPI mode, must stop ");
  }
  if (opt.celem_rmsd && !opt.canrm)
    refuse(" RMSD computations not allowed for mean displacement, must stop ");
  if (opt.cftor && opt.cftor_on_atoms) {
    double kmax = -huge;
    for (int32_t k = 1; k <= 1000; ++k) kmax = std::max(kmax, rt.ocmeg(2, k));
    if (kmax > 10.0 && st.natc > st.nato)
      refuse("Harmonic constrain constant too large when using pseudo particle, must stop ");
  } else if (opt.cftor && !opt.cftor_on_atoms) {
    if (opt.mctorf > 1)
      refuse("When using group of atoms harmonically restrained, no more than 1 pair of groups, must stop ");
  }
  opt.cstore_cftor = opt.cstore_cftor && opt.cftor;
  if (st.cbox && opt.celectric_pol)
    refuse(" Short range dipole/dipole interaction not allowed in all atoms periodic conditions, must stop ");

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
  if (opt.cwork == "sgp") opt.caxe_fix = false;
  if (opt.cftor) opt.caxe_fix = false;
  if (opt.caxe_fix && nlproc > 1)
    refuse_fmt(cwrite, true, "(//,' Quendar error : non-cubic box not allowed in MPI mode, must stop ',//)");
  if (st.nato == 0) st.nextc_part = 0;

  // Long-range method and process layout.
  if (opt.clim1 && (opt.camd_pot || opt.camd_tor))
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : MTS scheme not allowed with accelerated dynamics, must stop.',//)");
  if (opt.cfmm && opt.cpme)
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : PME and FMM approaches cannot be used together, must stop.',//)");
  if (nlproc > 1) {
    if (!opt.cfmm && !st.cbox)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used with FMM or an Ewald-based computation, must stop.',//)");
    if (opt.cmod_part)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used a pseudo-particle model == -1, must stop.',//)");
  }
  chk.vrep_init(1) = chk.vrep_init(2) = 0.0;
  if (opt.c_rep_exc && !dy(opt.cwork)) opt.c_rep_exc = false;
  if (!opt.capprox_alc) opt.capprox_alc = !opt.clim1;
  if (opt.cwork == "sgp") opt.canrm = false;
  opt.cpme = opt.cpme && st.cbox;
  if (opt.cfmm) {
    if (st.ntot_part / std::max(nlproc, 1) < opt.fmmnbucket && nlproc > 1)
      refuse_fmt(cwrite, true, "(/,' FMM bucket size is too large for number of MPI processes, must stop ',//)");
    chk.fmmrdipole = static_cast<double>(1.0e-5f);
    chk.fmmndirectlocal = chk.fmmndirectremote = std::max(64, opt.fmmnbucket * opt.fmmnbucket);
    chk.fmmneutraladapt = 1.0;
    chk.fmmnnbrdirect = opt.fmmnbucket;
    chk.fmmthetatol2 = opt.fmmthetatol * opt.fmmthetatol;
    chk.fmmwlsize = std::min(chk.fmmndirectlocal, st.ntot_part);
    opt.fmmlocalparworkcutoff = std::max(0, opt.fmmlocalparworkcutoff);
    chk.fmmcut = -1.0;
  }
  chk.cbox_size = opt.cwork == "opt" ? true : opt.cwork1 == "NHP" ? true : nlproc > 1;
  opt.nconmax_alc = std::max(opt.nconmax, opt.nconmax_alc);
  if (opt.naveg_short <= 0) opt.naveg_short = 1;

  if (!opt.cadis || !opt.cftor) {
    opt.cadis = false;
  } else {
    for (int32_t k = 1; k <= std::min(opt.mctorp(0), 2); ++k) {
      const int32_t r = opt.mctorp(k);
      if (r < 1 || r > 1000 || rt.nctor(0, r) != 4) continue;
      if (opt.vftor(k, 1) < -180.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis problem : min value too weak, must stop ',//)");
      if (opt.vftor(k, 2) - opt.vftor(k, 1) > 360.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis too large, must stop',//)");
    }
  }

  // Pressure to internal units, always from the value as read: a value that differs
  // from the last conversion is a new reading.
  if (opt.p != chk.p_internal) chk.p_read = opt.p;
  opt.p = chk.p_read * 1.4576996746343632e-05;
  chk.p_internal = opt.p;
  chk.copres = 68601.23641386085;

  chk.modlong = LongRange::all_pairs;
  if (opt.cfmm) chk.modlong = LongRange::tree;
  if (opt.cfmm_new) chk.modlong = LongRange::groups;
  if (st.cbox) {
    chk.modlong = LongRange::ewald;
    opt.cfmm = opt.cfmm_new = false;
    opt.cfull_alc = true;
  }
  // An isolated system keeps no real-space cut-off, except with the tree multipoles:
  // their dispersion runs over the pair lists, switched off just inside rlimg2, which
  // must then lie within the lists' electrostatic radius rpol1.
  if (!st.cbox && !opt.cfmm_new && !opt.celectric) opt.rlimg2 = opt.cfmm ? std::min(opt.rlimg2, opt.rpol1) : 1.0;
  st.vbox += 2.220446049250313e-16;

  // Work types and time steps.
  if (opt.cwork == "nco" || opt.cwork == "opt" || opt.cwork == "sgp" || opt.cwork == "tra") {
    opt.crest = opt.clim1 = opt.calch = false;
  } else if (opt.cwork == "rel") {
    opt.crest = false;
    opt.dt = std::min(opt.dt, 1.0);
    opt.dtint = std::min(opt.diter * opt.dt, 1.0);
    // A zero time step leaves one inner step; the summary refuses it.
    const double r = opt.dt != 0.0 ? opt.dtint / opt.dt : 1.0;
    opt.diter = r < 1.0 ? 1.0 : std::round(r);
    opt.niter = static_cast<int32_t>(opt.diter);
    opt.dtc = -0.0002093 * opt.dt;
    opt.mordre = 1;
    opt.calch = false;
  }
  if (!opt.csthr) opt.dfixli = 0.0;
  if (opt.cmcp && ff.nagroua == 0) opt.cmcp = false;
  if (opt.cmcp && ff.nagroua > 0) {
    opt.clim1 = opt.cpmem = false;
    chk.nnsize = chk.ndsize = 3;
  }
  if (opt.cwork1 == "flo") {
    opt.noutput = 0;
    opt.crest = false;
  }
  if (st.cbox || st.cboxs) {
    opt.cmur = opt.cmur_mpi = false;
  } else if (opt.cmur && nlproc > 1) {
    refuse_fmt(cwrite, true, "(/,' Elastic collision on cavity wall not allowed in MPI mode, must stop ',//)");
  }
  if (!opt.clim2) {
    opt.mordre2 = 1;
    run.ccorre2 = false;
    chk.rpol4 = huge;
  }
  if (!opt.clim1) {
    opt.clim2 = run.ccorre1 = run.ccorre2 = false;
    opt.mordre = opt.mordre2 = 1;
  }
  if (opt.cwork == "QUD" || opt.cwork1 == "QUD") opt.cmcp = false;
  opt.nhoover = std::min(opt.nhoover, 10);
  opt.mnos = std::min(opt.mnos, 10);
  if (opt.cwork1 == "yos") opt.nhoover = 2;
  opt.nyos = opt.nyos > 3 ? 5 : 3;
  if (st.natc == st.nato && grp.nwf == 0) opt.canwd = false;
  opt.cangm = opt.cangm && opt.maxgm > 1;
  if (opt.n1pot == 1) {
    opt.rexagr = 0.0;
    opt.fcphi = 1.0;
  }
  if (opt.cmtst) {
    const double step = 10.0 * opt.diter * opt.dt;
    const int32_t n = step != 0.0 ? static_cast<int32_t>(std::round(opt.cggmt / step)) : 1;
    opt.mordre2 = std::max(1, n);
    chk.npasdyn = opt.mordre * opt.mordre2;
  } else {
    chk.npasdyn = opt.mordre;
  }
  if (chk.npasdyn > 0) {
    opt.nout = opt.nout / chk.npasdyn * chk.npasdyn;
    if (opt.nout < chk.npasdyn) opt.nout = chk.npasdyn;
  }

  // Alchemy.
  dyn.nmoy_ref_alc = opt.nalcm > 0 ? opt.ndalch2 / opt.nalcm : 0;
  if (opt.calch) {
    if (opt.nitalch < 0)
      refuse_fmt(cwrite, true, "(//,' Number of thermodynamic steps too low, must stop',//)");
    if (opt.n_alchem == 2 || opt.n_alchem == 3) {
      opt.cfix = true;
    } else if (opt.n_alchem == 4) {
      opt.nmethal = 0;
      if ((!st.cbox && !st.cboxs) || opt.cwork1 == "NHP")
        refuse_fmt(cwrite, true,
                   "(/,' Test area method to be used only with periodic systems and NVT simulations, must stop ',/ )");
    }
    if (opt.n_alchem == 1 && st.nato == st.natc)
      refuse_fmt(cwrite, true, "(/,' Incompatible alchmey computation option no pseudo-particle, must stop ',//)");
    if (!opt.cfull_alc) opt.cfull_alc = opt.nsegname_alchemy > 0;
  } else {
    opt.nsegname_alchemy = 0;
    opt.cfull_alc = false;
  }

  // Positional restraints and run constants.
  if (opt.cancla) {
    opt.tfix(1) = "pos";
    for (int k = 2; k <= 10; ++k) opt.ckfix(k) = opt.ckfix0;
    opt.ckfix0 = opt.ckfix(1);
  } else {
    for (int k = 1; k <= 10; ++k) opt.ckfix(k) = opt.ckfix0;
  }
  if (!opt.cfix && st.xa.allocated()) {
    st.nalpha.deallocate();
    st.xa.deallocate();
  }
  // 1/kT is needed by the thermostats, the free-energy estimators and replica
  // exchange; elsewhere a zero temperature is harmless and 1/kT is left at 0.
  const bool thermostat = dy(opt.cwork) && (opt.cwork1 == "NVT" || opt.cwork1 == "NHP" ||
                                          opt.cwork1 == "NSP" || opt.cwork1 == "yos" ||
                                          opt.cwork1 == "lan");
  if (opt.t > 0.0) {
    chk.drt = 1.0 / (opt.t * 0.001986266113817692);
  } else if (thermostat || opt.calch || opt.c_rep_exc) {
    refuse_fmt(cwrite, true, "(//,' Temperature set to zero or below while 1/kT is needed, must stop ',//)");
  } else {
    chk.drt = 0.0;
  }
  if (opt.canex && !opt.cexty && opt.naext != 0)
    for (int32_t i = 1; i <= opt.naext; ++i) {
      const int32_t a = opt.maext(i);
      if (a >= st.neq.lbound() && a <= st.neq.ubound()) opt.maext(i) = st.neq(a);
    }

  // Box-dependent cut-offs.
  const double dmin = std::min({st.dlx, st.dly, st.dlz});
  if (st.cboxs) {
    opt.mlevel_x = std::min(opt.mlevel_x, 1);
    opt.mlevel_y = std::min(opt.mlevel_y, 1);
    opt.mlevel_z = std::min(opt.mlevel_z, 1);
    chk.cbound = top.molecule_tot_num < 2 * opt.mlevel_x * opt.mlevel_y * opt.mlevel_z;
    const double d = dmin - ff.rdom;
    if (d < 0.0) refuse_fmt(cwrite, true, "(//,' Warning : negative distance in coherence, must stop ',//)");
    const double top = std::max({opt.rpol1, ff.rlsolv, ff.rlsat});
    if (ff.rlsat == top)
      ff.rlsat = std::min(ff.rlsat, d);
    else if (ff.rlsolv == top)
      ff.rlsolv = std::min(ff.rlsolv, d);
    else
      opt.rpol1 = std::min(opt.rpol1, d);
  } else {
    chk.cbound = true;
  }
  chk.cuse_simd = (st.cbox || st.cboxs) && st.natc > st.nato &&
                0.5 * dmin - top.distmol > std::max({ff.rpol3, ff.rmax_coop_pp, ff.rlsolv});
  if (st.cbox) {
    const double rlimg2 = opt.rlimg2;
    opt.rlimg2 = std::min({opt.rlimg2, dmin - top.distmol - ff.rdom, 0.5 * dmin - ff.rclh});
    // The cut-off shrinks to what the box allows; a box too small for any leaves a
    // cut-off of zero or below, with which the real-space sum would be empty.
    if (opt.rlimg2 < rlimg2 && !(opt.rlimg2 > 0.0))
      refuse_fmt(cwrite, true,
                 "(//,' Error : the periodic box (smallest edge ',f10.4,' A) leaves no positive',"
                 "' real-space cut-off (rlimg2 ',f8.3,' A shrinks to ',f8.3,' A), must stop',//)",
                 dmin, rlimg2, opt.rlimg2);
    opt.rpol1 = std::min(opt.rpol1, opt.rlimg2);
    if (ff.n_lj_exp < 12)
      for (double& c : ff.crtor) c = std::min(c, opt.rlimg2);
  }
  if (grp.call_molh_pol && nlproc > 1) {
    const double r = chk.modlong == LongRange::ewald ? std::max(opt.rlimg2, opt.rpol1) : opt.rpol1;
    ff.rdom = std::max(ff.rdom, 2.0 * (ff.rpolh + ff.rclh + ff.max_molh_dist) - r);
  }
  if (opt.cmodtp && grp.nwi < grp.nwf) {
    ff.rpolh = std::min(opt.rpol1, dtip3p);
    ff.rpolhm = ff.rpolh - 0.5;
    ff.rpolh2 = ff.rpolh * ff.rpolh;
  }
  opt.rpol2 = std::min(opt.rpol2, opt.rpol1);
  opt.rswap = std::min(opt.rswap, opt.rpol2);
  ff.rpol3 = std::min(ff.rpol3, opt.rpol1);
  ff.rdamp = std::min(ff.rdamp, opt.rpol2);
  chk.rmin3 = ff.rpol3 - 0.5;
  chk.rmind = ff.rdamp - 0.5;

  // Pseudo-particle levels: distances from the solute surface, net of the margin.
  if (opt.npart_level > 0) {
    bool compact = top.molecule_tot_num == 1;
    if (!compact && opt.cftor && top.molecule_tot_num == 2 && top.list_molec.allocated()) {
      auto mol = [&](int32_t a) {
        return a >= 1 && a <= top.list_molec.ubound() ? top.list_molec(a) : 0;
      };
      for (int32_t k = 1; k <= opt.mctorf && !compact; ++k) {
        if (rt.nctor(0, k) != 2) continue;
        const int32_t m1 = mol(rt.nctor(1, k)), m2 = mol(rt.nctor(2, k));
        compact = (m1 == 1 && m2 == 2) || (m1 == 2 && m2 == 1);
      }
    }
    if (compact) {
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
      if (ff.rpart(1, 1) - dloc - ff.rdom < ff.rswas) {
        if (cwrite) {
          io::put(message_unit(), "(//,' Error : difference in distance multilevel too short, must stop.',//)");
          io::put(message_unit(), "('  Level ',i2,' rlimit ',f8.2,' diff ',f8.2)", 1, ff.rpart(1, 1), ff.rpart(1, 0));
        }
        shutdown0("coherence", 0);
      }
      for (int32_t l = 1; l <= opt.npart_level; ++l) ff.rpart(1, l) -= dloc;
    } else {
      for (int32_t l = 1; l <= opt.npart_level; ++l) ff.rpart(1, l) -= ff.rpart(1, 0);
    }
    ff.rpart(1, 0) = ff.rlsolv;
    for (int32_t l = 1; l <= opt.npart_level; ++l) ff.rpart(1, l) -= ff.rdom;
  } else {
    ff.rpart(1, 0) = ff.rlsolv;
  }
  opt.dlims = 2.0;
  if (st.natc == st.nato) ff.cmloc = true;

  if (!st.cbox) {
    opt.cdielec = huge;
    if (!st.cboxs && (opt.cwork1 == "NHP" || opt.cwork1 == "NSP"))
      refuse_fmt(cwrite, true, "(//,' NPT simulation without any periodic conditions ',//)");
  } else if (std::abs(st.qtot) > tiny4) {
    opt.cdielec = huge;
  }

  // Replica exchange, blocks, friction.
  if (opt.c_rep_exc) {
    if (opt.n_rep_exc == 0 || opt.niter_rep_exc / opt.n_rep_exc == 0)
      refuse_fmt(cwrite, true, "(/,' Replica exchange interval and replica number not compatible, must stop ',//)");
    if (opt.vrep_int == 0.0)
      refuse_fmt(cwrite, true,
                 "(/,' Temperature interval for replica exchange simulations set to zero, must stop ',//)");
    if (opt.calch)
      refuse_fmt(cwrite, true,
                 "(/,' Replica exchange simulations and free energy computations not allowed, must stop ',//)");
  }
  {
    const int32_t v = run.n_vec_length;
    const int32_t b = std::max(opt.length_block, 100);
    opt.length_block = static_cast<int32_t>(pad_length(b, v));
  }
  // Without a sweep the solver would return zero dipoles as if converged.
  if (opt.nitermu < 1)
    refuse_fmt(cwrite, true, "(//,' Number of induced dipole iterations below 1, must stop ',//)");
  if (opt.cfriction && opt.clim1) refuse(" Friction not allowed in MTS mode, must stop ");
  if (!opt.cfriction) opt.friction_pp = 0.0;

  if (!cwrite) return;
  // Settings made with the run summary: every pseudo-particle level takes part in
  // the multiple time steps, a structure without stretch-torsion couplings switches
  // the coupling off, and the solvent grid's pair cut-off becomes 4 Å once the
  // summary has printed the one read.
  if (st.natc > st.nato) opt.mlevel_mts = 5;
  if (ff.nsttor == 0) opt.csttor = false;
  run_summary(out, opt, run, st, top, chk, rt, ff, grp, ls);
  if (opt.cexsol) ff.rlsat = 4.0;
}

}  // namespace quendar
