// Energy options section.
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/timers.hpp"
#include "input/environment.hpp"
#include "input/option_lines.hpp"
#include "input/section_readers.hpp"
#include "io/input.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

// Pseudo-particle levels: groups of three lines (level line, box scaling factor,
// particle scaling factor), ended by a level value of 0 or -1, by a line that is not
// a level line, or after the fifth level. The whole block is read unguarded, and
// one line after it is always consumed.
void read_levels(OptionSection& s, EnergyOptions& o) {
  o.cmod_part = true;
  o.npart_level = 0;
  o.mlevel_mts = 5;
  o.cfact_level.fill(0.0);
  o.csize_part.fill(0.0);
  for (int32_t level = 1; level <= 5; ++level) {
    const std::string& line = s.read_unguarded();
    if (line.compare(0, 14, "     - Niveau ") != 0 && line.compare(0, 14, "     - Level  ") != 0) {
      s.give_back();
      break;
    }
    int32_t v = 0;
    s.value(v);
    if (level == 1) {
      // Fixed fields after the value word: 3 columns for the levels of the time-step
      // scheme, then 4 columns for each of the three grid factors.
      o.mlevel_x = o.mlevel_y = o.mlevel_z = 1;
      int32_t* target[4] = {&o.mlevel_mts, &o.mlevel_x, &o.mlevel_y, &o.mlevel_z};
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
      if (v == -1) o.cmod_part = false;
      s.read_unguarded();
      s.read_unguarded();
      break;
    }
    o.cfact_level(level) = 0.0;
    s.read_unguarded();
    s.value(o.cfact_level(level));
    s.read_unguarded();
    s.value(o.csize_part(level));
    ++o.npart_level;
  }
  s.read_unguarded();
}

}  // namespace

void fopte(int32_t numdon) {
  OptionSection s(numdon, "energie", "(/,' Fichier input trop court : options energie ',/)",
                  "(/,' Erreur lecture fichier input : options energie ',/)");
  EnergyOptions& o = partage;

  o.clim1 = s.next_yes();
  // Dynamics with relaxation runs as "dyT" with the Yoshida chain and the
  // short/long split switched on.
  if (partage.cwork == "dyT" && partage.cwork1 == "rel") {
    o.clim1 = true;
    partage.cwork1 = "yos";
    o.cwork_dytrel = true;
  } else {
    o.cwork_dytrel = false;
  }
  o.mordre2 = 1;
  o.clim2 = false;

  o.mordre = s.next_int(1);
  o.rpol1 = s.next_real(0.0);
  o.rpol2 = s.next_real(0.0);
  o.rswap = s.next_real(0.0);
  o.cffm_classicm = s.next_yes();

  // Pseudo-particle parameter set: at most 40 characters, kept beyond its length.
  s.read();
  const std::string_view pp = s.word();
  if (pp.size() > 40) {
    io::put(6, "(a)", " PP parameter set name too long, miust stop ");
    shutdown0("fopte", 0);
  }
  o.cmod_pp.replace(0, pp.size(), pp);
  o.nlength_cmod_pp = static_cast<int32_t>(pp.size());

  // Water model: only a five-character name replaces the previous one.
  s.read();
  const std::string_view lh = s.word();
  if (lh.size() == 5) o.cmodlh = std::string(lh);

  o.canh = s.next_yes();
  o.csttor = s.next_yes();
  o.cffm_classic = s.next_yes();
  o.cmodtp = o.cmodlh != "hovik";

  o.db_list_factor = 4;
  if (s.optional("     Verlet list buffer factor")) s.value(o.db_list_factor);
  if (o.db_list_factor < 1) o.db_list_factor = 1;

  s.read_unguarded();
  o.friction_pp = 0.0;
  if (s.optional("     - Pseudo-particle friction", false)) s.value(o.friction_pp);
  o.cfriction = o.friction_pp > 0.0;
  o.cpp_halp = false;
  if (s.optional("     - Accounting for aliphatic hydrogens", false)) o.cpp_halp = s.yes();

  read_levels(s, o);

  o.rlimg2 = s.next_real(0.0);
  o.celectric = false;
  if (s.optional("     Electric field charges instead of Coulombic")) o.celectric = s.yes();
  o.celectric_pol = false;
  if (s.optional("     Short range induced dipole interaction")) o.celectric_pol = s.yes();
  o.length_block = 100000;
  if (s.optional("     Decomposition block size for standard O(N2)")) s.value(o.length_block);

  o.cfmm = false;
  if (s.optional("     Fast Multipole Method")) {
    o.cfmm = s.yes();
    o.fmmthetatol = s.next_real(0.0);
    bool from_env = false;
    dp_env("QUENDAR_FMM_THETA", o.fmmthetatol, from_env);
    o.fmmnbucket = s.next_int(0);
    o.fmmlocalparworkcutoff = s.next_int(0);
    o.angular_target = 0.0;
    if (s.optional("     - Rescaling the angular momentum at K ")) s.value(o.angular_target);
  }
  o.cfmm_new = false;
  if (s.optional("     New Fast Multipole Method")) o.cfmm_new = s.yes();

  s.read();
  const int32_t nprec = s.next_int(0);
  o.cdielec = s.next_real(0.0);
  o.cpme = s.next_yes();
  o.nspline = s.next_int(0);
  o.dspline = o.nspline;
  o.rpme = s.next_real(0.0);

  if (s.optional("     - Resetting to the box centers")) {
    o.reset_coor_cbox.fill(0.0);
    for (char c : s.word()) {
      if (c == 'X') o.reset_coor_cbox(1) = 1.0;
      if (c == 'Y') o.reset_coor_cbox(2) = 1.0;
      if (c == 'Z') o.reset_coor_cbox(3) = 1.0;
    }
    o.creset_coor_cbox = o.reset_coor_cbox(1) == 1.0 || o.reset_coor_cbox(2) == 1.0 ||
                         o.reset_coor_cbox(3) == 1.0;
  } else {
    o.creset_coor_cbox = true;
    o.reset_coor_cbox.fill(1.0);
  }
  o.cvirial_long_range = false;
  if (s.optional("     - Virial long range correction")) o.cvirial_long_range = s.yes();
  perf.c_perfreport = false;
  if (s.optional("     Write performance report")) perf.c_perfreport = s.yes();

  o.dlims = 2.0;
  o.epsdir = std::pow(10.0, -static_cast<double>(nprec));
}

}  // namespace quendar
