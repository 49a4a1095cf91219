// Fields that the force-field set-up reads or fills but that other subsystems own.
// They stand here until the owners' records hold them.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ForceFieldBorrowed {
  // owned by subsystem 1
  int32_t gbl_nato = 0, gbl_natc = 0;

  // owned by subsystem 2
  std::string nomff = std::string(1024, ' ');
  std::string nomrep = std::string(1024, ' ');
  std::string cwork = "   ";
  bool calch = false;
  int32_t nalch = 0;
  Array<int32_t, 2> malch{Range(5), Range(0, 100)};
  bool cffm_classic = false;
  bool cfmm_new = false;
  std::string cmodlh = "hovik";
  bool cmodtp = false;
  std::string cmod_pp = std::string(40, ' ');
  int32_t nlength_cmod_pp = 0;
  bool cmod_part = false;
  int32_t npart_level = 0;
  Table<double, 1, 5> csize_part{};
  bool cancio = false;
  double rpol1 = 0.0;
  bool crattle = false, cratful = false, csttor = false, cpme = false, cpmem = false;

  // owned by subsystem 3
  int32_t nato = 0, natc = 0, ntot_part = 0, maxmol = 0;
  int32_t maxdom = 4;
  Array<int32_t> ntype;      // (0:) atom type
  Array<std::string> chtype; // (0:) type name, 4 characters
  Array<int32_t> matom, neq2, neq_alc;
  Array<double> qq, qe, agroup, qs, qelec;
  Array<uint8_t> npere, npera, cqmet;  // logical flags (0:)
  Array<int32_t> nmet;
  int32_t nmeti = 0;
  Array<int32_t> natvdw, natpol, natpol_inv, natet, natn, nepol, nmpol, marec;
  Array<int32_t, 2> nlimita;
  int32_t ntype_dummy = 0;
  Table<double, 0, 200> dmumax{};  // e Å per type
  bool cbox = false, cboxs = false, cdpd = false;
  double dlx = 0.0, dly = 0.0, dlz = 0.0;
  int32_t nbond = 0, nang = 0;
  Array<int32_t, 2> mbond, mangle, mtor;
  Table<int32_t, 1, 4> ntor{};
  int32_t molecule_tot_num = 0;
  Array<int32_t> nmolec, molec;

  // owned by subsystem 4 (special groups)
  int32_t ncharge_tot = 0;
  int32_t nioxy = 0;

  // owned by subsystem 9
  int32_t nagroup = 0;

  // owned by subsystem 13
  double aveg_distance = 0.0, daveg_distance = 0.0;
};

}  // namespace quendar
