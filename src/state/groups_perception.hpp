// Results of the chemical group perception beside the group table itself: the
// charge sites, the extra-site molecule constants, the per-atom group list and the
// group numbering.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct GroupPerception {
  bool call_molh_pol = false;   // every centre of groups 1..nnpf is polarizable

  int32_t ncharge_tot = 0;      // charge sites: metal cations and atoms of charged groups
  Array<double> rvwalc2_met;    // (1:ncharge_tot) per charge site, filled before each energy

  double dist_o2_xx = 0.0;      // O2 quadrupole sites, fraction of the O-O distance
  bool co2_quadrupole = false;  // O2 rows carry quadrupole sites in slots 4 and 5
  double dist_tip4p_m = 0.0;    // four-site water: extra site to oxygen distance, Angstrom
  bool cghost_atom = false;     // an O2, N2 or four-site water group exists

  Array<int32_t, 2> list_lh_gs;  // (0:nmax_lh_gs, 1:nato) count, then groups holding the atom
  int32_t nmax_lh_gs = 0;
  Array<int32_t> local_molh;     // (1:n) group numbering
};

}  // namespace quendar
