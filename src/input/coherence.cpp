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
#include "state/partage.hpp"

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
  io::put(6, "(1x,a)", text);
  io::flush(6);
  shutdown0("coherence", 0);
}

// A formatted refusal: written by the writing process, flushed, then the error stop.
template <class... A>
[[noreturn]] void refuse_fmt(bool cwrite, bool flush, std::string_view fmt, const A&... a) {
  if (cwrite) {
    io::put(6, fmt, a...);
    if (flush) io::flush(6);
  }
  shutdown0("coherence", 0);
}

bool dy(const std::string& w) { return w.compare(0, 2, "dy") == 0; }

}  // namespace

void coherence(bool cwrite, Array<double>& x) {
  auto& s = partage;
  auto& g = partage;
  const int32_t nlproc = parallel.nlproc;

  // Process layout and restraints.
  if (nlproc > 1) {
    if (s.cbox) refuse(" Periodic boundary not allowed in MPI mode, must stop ");
    if (s.npart_level > 0)
      refuse(" Multi level pseudo-particle approach not allowed in MPI mode, must stop ");
  }
  if (s.celem_rmsd && !s.canrm)
    refuse(" RMSD computations not allowed for mean displacement, must stop ");
  if (s.cftor && s.cftor_on_atoms) {
    double kmax = -huge;
    for (int32_t k = 1; k <= 1000; ++k) kmax = std::max(kmax, s.ocmeg(2, k));
    if (kmax > 10.0 && g.gbl_natc > g.gbl_nato)
      refuse("Harmonic constrain constant too large when using pseudo particle, must stop ");
  } else if (s.cftor && !s.cftor_on_atoms) {
    if (s.mctorf > 1)
      refuse("When using group of atoms harmonically restrained, no more than 1 pair of groups, must stop ");
  }
  s.cstore_cftor = s.cstore_cftor && s.cftor;
  if (s.cbox && s.celectric_pol)
    refuse(" Short range dipole/dipole interaction not allowed in all atoms periodic conditions, must stop ");

  bool light = false;
  for (int32_t i = 1; i <= s.nato; ++i)
    if (s.cmatom(i) < 0.01) {
      if (cwrite) io::put(6, "(' Atom with a zero mass ',i10,1x,i4)", s.neq2(i), s.ntype(i));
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
  if (s.cwork == "sgp") s.caxe_fix = false;
  if (s.cftor) s.caxe_fix = false;
  if (s.caxe_fix && nlproc > 1)
    refuse_fmt(cwrite, true, "(//,' Quendar error : non-cubic box not allowed in MPI mode, must stop ',//)");
  if (g.gbl_nato == 0) s.nextc_part = 0;

  // Long-range method and process layout.
  if (s.clim1 && (s.camd_pot || s.camd_tor))
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : MTS scheme not allowed with accelerated dynamics, must stop.',//)");
  if (s.cfmm && s.cpme)
    refuse_fmt(cwrite, true,
               "(//,' Quendar input error : PME and FMM approaches cannot be used together, must stop.',//)");
  if (nlproc > 1) {
    if (!s.cfmm && !s.cbox)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used with FMM or an Ewald-based computation, must stop.',//)");
    if (s.cmod_part)
      refuse_fmt(cwrite, true,
                 "(//,' Quendar error: MPI can only be used a pseudo-particle model == -1, must stop.',//)");
  }
  s.vrep_init(1) = s.vrep_init(2) = 0.0;
  if (s.c_rep_exc && !dy(s.cwork)) s.c_rep_exc = false;
  if (!s.capprox_alc) s.capprox_alc = !s.clim1;
  if (s.cwork == "sgp") s.canrm = false;
  s.cpme = s.cpme && s.cbox;
  if (s.cfmm) {
    if (g.gbl_ntot_part / std::max(nlproc, 1) < s.fmmnbucket && nlproc > 1)
      refuse_fmt(cwrite, true, "(/,' FMM bucket size is too large for number of MPI processes, must stop ',//)");
    s.fmmrdipole = static_cast<double>(1.0e-5f);
    s.fmmndirectlocal = s.fmmndirectremote = std::max(64, s.fmmnbucket * s.fmmnbucket);
    s.fmmneutraladapt = 1.0;
    s.fmmnnbrdirect = s.fmmnbucket;
    s.fmmthetatol2 = s.fmmthetatol * s.fmmthetatol;
    s.fmmwlsize = std::min(s.fmmndirectlocal, g.gbl_ntot_part);
    s.fmmlocalparworkcutoff = std::max(0, s.fmmlocalparworkcutoff);
    s.fmmcut = -1.0;
  }
  s.cbox_size = s.cwork == "opt" ? true : s.cwork1 == "NHP" ? true : nlproc > 1;
  s.nconmax_alc = std::max(s.nconmax, s.nconmax_alc);
  if (s.naveg_short <= 0) s.naveg_short = 1;

  if (!s.cadis || !s.cftor) {
    s.cadis = false;
  } else {
    for (int32_t k = 1; k <= std::min(s.mctorp(0), 2); ++k) {
      const int32_t r = s.mctorp(k);
      if (r < 1 || r > 1000 || s.nctor(0, r) != 4) continue;
      if (s.vftor(k, 1) < -180.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis problem : min value too weak, must stop ',//)");
      if (s.vftor(k, 2) - s.vftor(k, 1) > 360.0)
        refuse_fmt(cwrite, true, "(//,' Domain for WHAM analysis too large, must stop',//)");
    }
  }

  // Pressure to internal units, always from the value as read: a value that differs
  // from the last conversion is a new reading.
  if (s.p != s.p_internal) s.p_read = s.p;
  s.p = s.p_read * 1.4576996746343632e-05;
  s.p_internal = s.p;
  s.copres = 68601.23641386085;

  s.modlong = 1;
  if (s.cfmm) s.modlong = 2;
  if (s.cfmm_new) s.modlong = 4;
  if (s.cbox) {
    s.modlong = 3;
    s.cfmm = s.cfmm_new = false;
    s.cfull_alc = true;
  }
  if (!s.cbox && !s.cfmm_new && !s.celectric) s.rlimg2 = 1.0;
  s.vbox += 2.220446049250313e-16;

  // Work types and time steps.
  if (s.cwork == "nco" || s.cwork == "opt" || s.cwork == "sgp" || s.cwork == "tra") {
    s.crest = s.clim1 = s.calch = false;
  } else if (s.cwork == "rel") {
    s.crest = false;
    s.dt = std::min(s.dt, 1.0);
    s.dtint = std::min(s.diter * s.dt, 1.0);
    // A zero time step leaves one inner step; the summary refuses it.
    const double r = s.dt != 0.0 ? s.dtint / s.dt : 1.0;
    s.diter = r < 1.0 ? 1.0 : std::round(r);
    s.niter = static_cast<int32_t>(s.diter);
    s.dtc = -0.0002093 * s.dt;
    s.mordre = 1;
    s.calch = false;
  }
  if (!s.csthr) s.dfixli = 0.0;
  if (s.cmcp && s.nagroua == 0) s.cmcp = false;
  if (s.cmcp && s.nagroua > 0) {
    s.clim1 = s.cpmem = false;
    s.nnsize = s.ndsize = 3;
  }
  if (s.cwork1 == "flo") {
    s.noutput = 0;
    s.crest = false;
  }
  if (s.cbox || s.cboxs) {
    s.cmur = s.cmur_mpi = false;
  } else if (s.cmur && nlproc > 1) {
    refuse_fmt(cwrite, true, "(/,' Elastic collision on cavity wall not allowed in MPI mode, must stop ',//)");
  }
  if (!s.clim2) {
    s.mordre2 = 1;
    s.ccorre2 = false;
    s.rpol4 = huge;
  }
  if (!s.clim1) {
    s.clim2 = s.ccorre1 = s.ccorre2 = false;
    s.mordre = s.mordre2 = 1;
  }
  if (s.cwork == "QUD" || s.cwork1 == "QUD") s.cmcp = false;
  s.nhoover = std::min(s.nhoover, 10);
  s.mnos = std::min(s.mnos, 10);
  if (s.cwork1 == "yos") s.nhoover = 2;
  s.nyos = s.nyos > 3 ? 5 : 3;
  if (s.natc == s.nato && s.nwf == 0) s.canwd = false;
  s.cangm = s.cangm && s.maxgm > 1;
  if (s.n1pot == 1) {
    s.rexagr = 0.0;
    s.fcphi = 1.0;
  }
  if (s.cmtst) {
    const double step = 10.0 * s.diter * s.dt;
    const int32_t n = step != 0.0 ? static_cast<int32_t>(std::round(s.cggmt / step)) : 1;
    s.mordre2 = std::max(1, n);
    s.npasdyn = s.mordre * s.mordre2;
  } else {
    s.npasdyn = s.mordre;
  }
  if (s.npasdyn > 0) {
    s.nout = s.nout / s.npasdyn * s.npasdyn;
    if (s.nout < s.npasdyn) s.nout = s.npasdyn;
  }

  // Alchemy.
  partage.nmoy_ref_alc = s.nalcm > 0 ? s.ndalch2 / s.nalcm : 0;
  if (s.calch) {
    if (s.nitalch < 0)
      refuse_fmt(cwrite, true, "(//,' Number of thermodynamic steps too low, must stop',//)");
    if (s.n_alchem == 2 || s.n_alchem == 3) {
      s.cfix = true;
    } else if (s.n_alchem == 4) {
      s.nmethal = 0;
      if ((!s.cbox && !s.cboxs) || s.cwork1 == "NHP")
        refuse_fmt(cwrite, true,
                   "(/,' Test area method to be used only with periodic systems and NVT simulations, must stop ',/ )");
    }
    if (s.n_alchem == 1 && g.gbl_nato == g.gbl_natc)
      refuse_fmt(cwrite, true, "(/,' Incompatible alchmey computation option no pseudo-particle, must stop ',//)");
    if (!s.cfull_alc) s.cfull_alc = s.nsegname_alchemy > 0;
  } else {
    s.nsegname_alchemy = 0;
    s.cfull_alc = false;
  }

  // Positional restraints and run constants.
  if (s.cancla) {
    s.tfix(1) = "pos";
    for (int k = 2; k <= 10; ++k) s.ckfix(k) = s.ckfix0;
    s.ckfix0 = s.ckfix(1);
  } else {
    for (int k = 1; k <= 10; ++k) s.ckfix(k) = s.ckfix0;
  }
  if (!s.cfix && s.xa.allocated()) {
    s.nalpha.deallocate();
    s.xa.deallocate();
  }
  s.moyit1 = s.moyit2 = 0;
  // 1/kT is needed by the thermostats, the free-energy estimators and replica
  // exchange; elsewhere a zero temperature is harmless and 1/kT is left at 0.
  const bool thermostat = dy(s.cwork) && (s.cwork1 == "NVT" || s.cwork1 == "NHP" ||
                                          s.cwork1 == "NSP" || s.cwork1 == "yos" ||
                                          s.cwork1 == "lan");
  if (s.t > 0.0) {
    s.drt = 1.0 / (s.t * 0.001986266113817692);
  } else if (thermostat || s.calch || s.c_rep_exc) {
    refuse_fmt(cwrite, true, "(//,' Temperature set to zero or below while 1/kT is needed, must stop ',//)");
  } else {
    s.drt = 0.0;
  }
  if (s.canex && !s.cexty && s.naext != 0)
    for (int32_t i = 1; i <= s.naext; ++i) {
      const int32_t a = s.maext(i);
      if (a >= s.neq.lbound() && a <= s.neq.ubound()) s.maext(i) = s.neq(a);
    }

  // Box-dependent cut-offs.
  const double dmin = std::min({s.dlx, s.dly, s.dlz});
  if (s.cboxs) {
    s.mlevel_x = std::min(s.mlevel_x, 1);
    s.mlevel_y = std::min(s.mlevel_y, 1);
    s.mlevel_z = std::min(s.mlevel_z, 1);
    s.cbound = s.molecule_tot_num < 2 * s.mlevel_x * s.mlevel_y * s.mlevel_z;
    const double d = dmin - s.rdom;
    if (d < 0.0) refuse_fmt(cwrite, true, "(//,' Warning : negative distance in coherence, must stop ',//)");
    const double top = std::max({s.rpol1, s.rlsolv, s.rlsat});
    if (s.rlsat == top)
      s.rlsat = std::min(s.rlsat, d);
    else if (s.rlsolv == top)
      s.rlsolv = std::min(s.rlsolv, d);
    else
      s.rpol1 = std::min(s.rpol1, d);
  } else {
    s.cbound = true;
  }
  s.cuse_simd = (s.cbox || s.cboxs) && g.gbl_natc > g.gbl_nato &&
                0.5 * dmin - s.distmol > std::max({s.rpol3, s.rmax_coop_pp, s.rlsolv});
  if (s.cbox) {
    s.rlimg2 = std::min({s.rlimg2, dmin - s.distmol - s.rdom, 0.5 * dmin - s.rclh});
    s.rpol1 = std::min(s.rpol1, s.rlimg2);
    if (s.n_lj_exp < 12)
      for (double& c : s.crtor) c = std::min(c, s.rlimg2);
  }
  if (s.call_molh_pol && nlproc > 1) {
    const double r = s.modlong == 3 ? std::max(s.rlimg2, s.rpol1) : s.rpol1;
    s.rdom = std::max(s.rdom, 2.0 * (s.rpolh + s.rclh + s.max_molh_dist) - r);
  }
  if (s.cmodtp && s.nwi < s.nwf) {
    s.rpolh = std::min(s.rpol1, dtip3p);
    s.rpolhm = s.rpolh - 0.5;
    s.rpolh2 = s.rpolh * s.rpolh;
  }
  s.rpol2 = std::min(s.rpol2, s.rpol1);
  s.rswap = std::min(s.rswap, s.rpol2);
  s.rpol3 = std::min(s.rpol3, s.rpol1);
  s.rdamp = std::min(s.rdamp, s.rpol2);
  s.rmin3 = s.rpol3 - 0.5;
  s.rmind = s.rdamp - 0.5;

  // Pseudo-particle levels: distances from the solute surface, net of the margin.
  if (s.npart_level > 0) {
    bool compact = s.molecule_tot_num == 1;
    if (!compact && s.cftor && s.molecule_tot_num == 2 && s.list_molec.allocated()) {
      auto mol = [&](int32_t a) {
        return a >= 1 && a <= s.list_molec.ubound() ? s.list_molec(a) : 0;
      };
      for (int32_t k = 1; k <= s.mctorf && !compact; ++k) {
        if (s.nctor(0, k) != 2) continue;
        const int32_t m1 = mol(s.nctor(1, k)), m2 = mol(s.nctor(2, k));
        compact = (m1 == 1 && m2 == 2) || (m1 == 2 && m2 == 1);
      }
    }
    if (compact) {
      double dloc = 0.0;
      if (s.nato > 0) {
        double c[3] = {0.0, 0.0, 0.0};
        for (int32_t i = 1; i <= s.nato; ++i)
          for (int d = 0; d < 3; ++d) c[d] += x(3 * i - 2 + d);
        for (double& v : c) v /= s.nato;
        double r2 = 0.0;
        for (int32_t i = 1; i <= s.nato; ++i) {
          double q = 0.0;
          for (int d = 0; d < 3; ++d) q += (x(3 * i - 2 + d) - c[d]) * (x(3 * i - 2 + d) - c[d]);
          r2 = std::max(r2, q);
        }
        dloc = coef_dist * std::sqrt(r2);
      }
      if (s.rpart(1, 1) - dloc - s.rdom < s.rswas) {
        if (cwrite) {
          io::put(6, "(//,' Error : difference in distance multilevel too short, must stop.',//)");
          io::put(6, "('  Level ',i2,' rlimit ',f8.2,' diff ',f8.2)", 1, s.rpart(1, 1), s.rpart(1, 0));
        }
        shutdown0("coherence", 0);
      }
      for (int32_t l = 1; l <= s.npart_level; ++l) s.rpart(1, l) -= dloc;
    } else {
      for (int32_t l = 1; l <= s.npart_level; ++l) s.rpart(1, l) -= s.rpart(1, 0);
    }
    s.rpart(1, 0) = s.rlsolv;
    for (int32_t l = 1; l <= s.npart_level; ++l) s.rpart(1, l) -= s.rdom;
  } else {
    s.rpart(1, 0) = s.rlsolv;
  }
  s.dlims = 2.0;
  if (s.natc == s.nato) s.cmloc = true;

  if (!s.cbox) {
    s.cdielec = huge;
    if (!s.cboxs && (s.cwork1 == "NHP" || s.cwork1 == "NSP"))
      refuse_fmt(cwrite, true, "(//,' NPT simulation without any periodic conditions ',//)");
  } else if (std::abs(s.qtot) > tiny4) {
    s.cdielec = huge;
  }

  // Replica exchange, blocks, friction.
  if (s.c_rep_exc) {
    if (s.n_rep_exc == 0 || s.niter_rep_exc / s.n_rep_exc == 0)
      refuse_fmt(cwrite, true, "(/,' Replica exchange interval and replica number not compatible, must stop ',//)");
    if (s.vrep_int == 0.0)
      refuse_fmt(cwrite, true,
                 "(/,' Temperature interval for replica exchange simulations set to zero, must stop ',//)");
    if (s.calch)
      refuse_fmt(cwrite, true,
                 "(/,' Replica exchange simulations and free energy computations not allowed, must stop ',//)");
  }
  {
    const int32_t v = s.n_vec_length;
    const int32_t b = std::max(s.length_block, 100);
    s.length_block = static_cast<int32_t>(pad_length(b, v));
  }
  // Without a sweep the solver would return zero dipoles as if converged.
  if (s.nitermu < 1)
    refuse_fmt(cwrite, true, "(//,' Number of induced dipole iterations below 1, must stop ',//)");
  if (s.cfriction && s.clim1) refuse(" Friction not allowed in MTS mode, must stop ");
  if (!s.cfriction) s.friction_pp = 0.0;

  if (!cwrite) return;
  run_summary();
}

}  // namespace quendar
