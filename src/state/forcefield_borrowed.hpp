// Fields that the force-field set-up reads or fills but that other subsystems own.
// They stand here until the owners' records hold them.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct ForceFieldBorrowed {
  // owned by subsystem 2
  Array<int32_t, 2> malch{Range(5), Range(0, 100)};

  // owned by subsystem 3
  int32_t maxmol = 0;
  int32_t maxdom = 4;
  Array<int32_t> ntype;      // (0:) atom type
  Array<std::string> chtype; // (0:) type name, 4 characters
  Array<int32_t> matom, neq2, neq_alc;
  Array<double> qq, qe, agroup, qs, qelec;
  Array<uint8_t> npere, npera, cqmet;  // logical flags, one byte each (0:)
  Array<int32_t> nmet;
  int32_t nmeti = 0;
  Array<int32_t> natpol, natpol_inv, natet, natn, nepol, nmpol, marec;
  Array<int32_t, 2> nlimita;
  int32_t ntype_dummy = 0;
  Table<double, 0, 200> dmumax{};  // e Å per type
  bool cbox = false, cboxs = false, cdpd = false;
  double dlx = 0.0, dly = 0.0, dlz = 0.0;
  Array<int32_t, 2> mbond, mangle, mtor;
  int32_t molecule_tot_num = 0;
  Array<int32_t> nmolec, molec;

  // owned by subsystem 4 (special groups)
  int32_t ncharge_tot = 0;

  // owned by subsystem 9
  int32_t nagroup = 0;

};

}  // namespace quendar
