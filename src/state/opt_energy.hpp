// Energy options: time-step split, cut-offs, force-field variant, pseudo-particle
// levels and the long-range electrostatics method.
#pragma once

#include <cstdint>
#include <string>

#include "base/timers.hpp"  // perf.c_perfreport, set by the energy options
#include "state/array.hpp"

namespace quendar {

struct EnergyOptions {
  bool clim1 = false;          // short-range part on the medium level, remainder on the slow one
  bool clim2 = false;          // second split of the slow level
  bool cwork_dytrel = false;   // work codes were dyT and rel
  int32_t mordre = 1;          // medium-level steps per slow step
  int32_t mordre2 = 1;
  double rpol1 = 0.0;          // short-range cut-off of electrostatics and polarization, Å
  double rpol2 = 0.0;          // cut-off of the dipole interactions, Å
  double rswap = 0.0;          // switching length, Å
  bool cffm_classicm = false;  // re-read <structure>.ffm before each structure
  std::string cmod_pp = std::string(40, ' ');  // pseudo-particle parameter set
  int32_t nlength_cmod_pp = 0;
  std::string cmodlh = "     ";  // all-atom water model
  std::string cmodlh_read;       // the word its line gave and where: "'tipp' in donnee, line 28"
  bool cmodtp = true;            // cmodlh is not "hovik"
  bool canh = false;
  bool csttor = false;
  bool cffm_classic = false;
  int32_t db_list_factor = 4;  // pair-list capacity multiplier, at least 1
  bool cfriction = false;
  double friction_pp = 0.0;
  bool cpp_halp = false;
  bool cmod_part = true;       // pseudo-particle solvent in use
  int32_t npart_level = 0;
  int32_t mlevel_mts = 5;
  int32_t mlevel_x = 1, mlevel_y = 1, mlevel_z = 1;
  Table<double, 1, 5> cfact_level;  // box scaling factor per level
  Table<double, 1, 5> csize_part;   // particle scaling factor per level
  double rlimg2 = 0.0;              // real-space cut-off, Å
  bool celectric = false;
  bool celectric_pol = false;
  int32_t length_block = 100000;
  bool cfmm = false;
  double fmmthetatol = 0.0;
  int32_t fmmnbucket = 0;
  int32_t fmmlocalparworkcutoff = 0;
  double angular_target = 0.0;  // K
  bool cfmm_new = false;
  double epsdir = 1.0;          // Ewald precision 10^-n
  double cdielec = 0.0;
  bool cpme = false;
  int32_t nspline = 0;
  double dspline = 0.0;
  double rpme = 0.0;            // PME grid spacing, Å
  bool creset_coor_cbox = true;
  Table<double, 1, 3> reset_coor_cbox = Table<double, 1, 3>::filled(1.0);
  bool cvirial_long_range = false;
  double dlims = 2.0;           // 1/Å, switch of the short-range damping terms
  // The dipole solver's pair stores (and the polarization gradient's, which it reads)
  // in double precision, and the mesh field of every full sweep made whole in double:
  // the reference path, which the single point takes. Otherwise the stores keep their
  // coefficients in single precision and the sweeps form and sum the products in
  // double, and the later full sweeps of a solve add the mesh field of the dipoles'
  // change on a single-precision mesh to the field of an earlier sweep. A build with
  // QUENDAR_DOUBLE_SWEEPS takes the reference path for every work type.
#ifdef QUENDAR_DOUBLE_SWEEPS
  bool double_sweeps = true;
#else
  bool double_sweeps = false;
#endif
};

}  // namespace quendar
