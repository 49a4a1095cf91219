// Energy options section.
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/timers.hpp"
#include "input/environment.hpp"
#include "input/option_lines.hpp"
#include "input/parameter_file.hpp"
#include "input/section_readers.hpp"
#include "io/input.hpp"

namespace quendar {

namespace {

constexpr double min_rpol1 = 0.5, max_rpol1 = 1.0e4;  // Å

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Pseudo-particle levels: groups of three lines (level line, box scaling factor,
// particle scaling factor), ended by a level value of 0 or -1, by a line that is not
// a level line, or after the fifth level. The whole block is read unguarded, and
// one line after it is always consumed.
void read_levels(OptionSection& s, EnergyOptions& eopt) {
  eopt.cmod_part = true;
  eopt.npart_level = 0;
  eopt.mlevel_mts = 5;
  eopt.cfact_level.fill(0.0);
  eopt.csize_part.fill(0.0);
  for (int32_t level = 1; level <= 5; ++level) {
    const std::string& line = s.read_unguarded();
    if (line.compare(0, 14, "     - Niveau ") != 0 && line.compare(0, 14, "     - Level  ") != 0) {
      s.give_back();
      break;
    }
    int32_t v = 0;
    s.value(v, "Niveau");
    if (level == 1) {
      // Fixed fields after the value word: 3 columns for the levels of the time-step
      // scheme, then 4 columns for each of the three grid factors.
      eopt.mlevel_x = eopt.mlevel_y = eopt.mlevel_z = 1;
      int32_t* target[4] = {&eopt.mlevel_mts, &eopt.mlevel_x, &eopt.mlevel_y, &eopt.mlevel_z};
      const int32_t width[4] = {3, 4, 4, 4};
      int32_t c = s.word_last() + 1;
      for (int f = 0; f < 4; ++f) {
        const std::string field(columns(line, c, c + width[f] - 1));
        c += width[f];
        if (blank(field)) continue;
        const std::string fmt = "(i" + std::to_string(width[f]) + ")";
        *target[f] = static_cast<int32_t>(io::read_formatted(fmt, field).at(0).i);
      }
    }
    if (v == -1 || v == 0) {
      if (v == -1) eopt.cmod_part = false;
      s.read_unguarded();
      s.read_unguarded();
      break;
    }
    eopt.cfact_level(level) = 0.0;
    s.read_unguarded();
    s.value(eopt.cfact_level(level), "box scaling factor of a pseudo-particle level");
    s.read_unguarded();
    s.value(eopt.csize_part(level), "particle scaling factor of a pseudo-particle level");
    ++eopt.npart_level;
  }
  s.read_unguarded();
}

}  // namespace

void fopte(EnergyOptions& eopt, FileOptions& fopt, int32_t numdon) {
  OptionSection s(numdon, "energie", "(/,' Fichier input trop court : options energie ',/)",
                  "(/,' Erreur lecture fichier input : options energie ',/)");

  eopt.clim1 = s.next_yes("Short/long split");
  // Dynamics with relaxation runs as "dyT" with the Yoshida chain and the
  // short/long split switched on.
  if (fopt.work == WorkType::dyT && fopt.work1 == WorkType::rel) {
    eopt.clim1 = true;
    fopt.cwork1 = "yos";
    set_work_types(fopt);
    eopt.cwork_dytrel = true;
  } else {
    eopt.cwork_dytrel = false;
  }
  eopt.mordre2 = 1;
  eopt.clim2 = false;
  // The single points (ene, sgp) keep the solver's pair stores in double precision,
  // the reference path; the other work types keep them in single unless the build asks.
  eopt.double_sweeps = EnergyOptions{}.double_sweeps || fopt.cwork == "ene" || fopt.cwork == "sgp";

  eopt.mordre = s.next_int(1, "Order");
  eopt.rpol1 = s.next_real(0.0, "rpol1");
  // The short-range radius: at 0.5 Å or less the repulsion is left no range, and a
  // radius beyond 10000 Å is no cut-off but an overflow of the cell search.
  if (!(eopt.rpol1 > min_rpol1 && eopt.rpol1 <= max_rpol1))
    fatal("(//,' Options energie : rpol1 ',es12.4,' A outside its range, above 0.5 A and at most 10000 A,',"
          "' must stop',//)",
          eopt.rpol1);
  eopt.rpol2 = s.next_real(0.0, "rpol2");
  eopt.rswap = s.next_real(0.0, "rswap");
  eopt.cffm_classicm = s.next_yes("Force-field water");

  // Pseudo-particle parameter set: at most 40 characters, kept beyond its length.
  s.read();
  const std::string_view pp = s.word();
  if (pp.size() > 40) {
    io::put(message_unit(), "(a)", " PP parameter set name too long, miust stop ");
    shutdown0("fopte", 0);
  }
  eopt.cmod_pp.replace(0, pp.size(), pp);
  eopt.nlength_cmod_pp = static_cast<int32_t>(pp.size());

  // Water model: only a five-character name replaces the previous one.
  s.read();
  const std::string_view lh = s.word();
  if (lh.size() == 5) eopt.cmodlh = std::string(lh);
  {
    // What was read and where, for the message of a structure with waters whose model is unknown.
    const io::ConversionPlace at = s.place("All atom water model");
    eopt.cmodlh_read = "'" + std::string(lh) + "' in " + at.file + ", line " + std::to_string(at.line);
  }

  eopt.canh = s.next_yes("Anharmonic");
  eopt.csttor = s.next_yes("Stretch-torsion");
  eopt.cffm_classic = s.next_yes("Classic");
  eopt.cmodtp = eopt.cmodlh != "hovik";

  eopt.db_list_factor = 4;
  if (s.optional("     Verlet list buffer factor")) s.value(eopt.db_list_factor, "Verlet list buffer factor");
  if (eopt.db_list_factor < 1) eopt.db_list_factor = 1;

  s.read_unguarded();
  eopt.friction_pp = 0.0;
  if (s.optional("     - Pseudo-particle friction", false)) s.value(eopt.friction_pp, "Pseudo-particle friction");
  eopt.cfriction = eopt.friction_pp > 0.0;
  eopt.cpp_halp = false;
  if (s.optional("     - Accounting for aliphatic hydrogens", false)) eopt.cpp_halp = s.yes("Accounting for aliphatic hydrogens");

  read_levels(s, eopt);

  eopt.rlimg2 = s.next_real(0.0, "rlimg2");
  eopt.celectric = false;
  if (s.optional("     Electric field charges instead of Coulombic")) eopt.celectric = s.yes("Electric field charges instead of Coulombic");
  eopt.celectric_pol = false;
  if (s.optional("     Short range induced dipole interaction")) eopt.celectric_pol = s.yes("Short range induced dipole interaction");
  eopt.length_block = 100000;
  if (s.optional("     Decomposition block size for standard O(N2)")) s.value(eopt.length_block, "Decomposition block size for standard O(N2)");

  eopt.cfmm = false;
  if (s.optional("     Fast Multipole Method")) {
    eopt.cfmm = s.yes("Fast Multipole Method");
    eopt.fmmthetatol = s.next_real(0.0, "Opening angle");
    bool from_env = false;
    dp_env("QUENDAR_FMM_THETA", eopt.fmmthetatol, from_env);
    // The far field of a cell pair is its expansion, which converges only while the
    // two cells' radii stay below their distance: the opening angle lies in [0, 1).
    if (!(eopt.fmmthetatol >= 0.0 && eopt.fmmthetatol < 1.0))
      fatal("(//,' Options energie : Fast Multipole Method opening angle ',es12.4,"
            "' outside its range, 0 or above and below 1',a,', must stop',//)",
            eopt.fmmthetatol, from_env ? std::string(" (QUENDAR_FMM_THETA)") : std::string());
    eopt.fmmnbucket = s.next_int(0, "Bucket");
    eopt.fmmlocalparworkcutoff = s.next_int(0, "Local work");
    eopt.angular_target = 0.0;
    if (s.optional("     - Rescaling the angular momentum at K ")) s.value(eopt.angular_target, "Rescaling the angular momentum at K");
  }
  eopt.cfmm_new = false;
  if (s.optional("     New Fast Multipole Method")) eopt.cfmm_new = s.yes("New Fast Multipole Method");

  s.read();
  const int32_t nprec = s.next_int(0, "Precision");
  eopt.cdielec = s.next_real(0.0, "Dielectric");
  eopt.cpme = s.next_yes("PME");
  eopt.nspline = s.next_int(0, "Splines");
  eopt.dspline = eopt.nspline;
  eopt.rpme = s.next_real(0.0, "Grid");

  if (s.optional("     - Resetting to the box centers")) {
    eopt.reset_coor_cbox.fill(0.0);
    for (char c : s.word()) {
      if (c == 'X') eopt.reset_coor_cbox(1) = 1.0;
      if (c == 'Y') eopt.reset_coor_cbox(2) = 1.0;
      if (c == 'Z') eopt.reset_coor_cbox(3) = 1.0;
    }
    eopt.creset_coor_cbox = eopt.reset_coor_cbox(1) == 1.0 || eopt.reset_coor_cbox(2) == 1.0 ||
                         eopt.reset_coor_cbox(3) == 1.0;
  } else {
    eopt.creset_coor_cbox = true;
    eopt.reset_coor_cbox.fill(1.0);
  }
  eopt.cvirial_long_range = false;
  if (s.optional("     - Virial long range correction")) eopt.cvirial_long_range = s.yes("Virial long range correction");
  perf.c_perfreport = false;
  if (s.optional("     Write performance report")) perf.c_perfreport = s.yes("Write performance report");

  eopt.dlims = 2.0;
  eopt.epsdir = std::pow(10.0, -static_cast<double>(nprec));
}

}  // namespace quendar
