// Results of the chemical group perception beside the group table itself: the
// metal-site bound, the charge-site list, the extra-site molecule constants, the
// per-atom group list and the group numbering; and, until their owners provide
// them, the structure, topology, option and atom-type fields the perception reads.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct GroupPerception {
  int32_t nioxy = 0;            // last group covered by the charge-transfer term ("MT" sites)
  bool call_molh_pol = false;   // every centre of groups 1..nnpf is polarizable

  int32_t ncharge_tot = 0;      // number of charge sites in nmet
  Array<double> rvwalc2_met;    // (1:ncharge_tot) per charge site, filled before each energy

  double dist_o2_xx = 0.0;      // O2 quadrupole sites, fraction of the O-O distance
  bool co2_quadrupole = false;  // O2 rows carry quadrupole sites in slots 4 and 5
  double dist_tip4p_m = 0.0;    // four-site water: extra site to oxygen distance, Angstrom
  bool cghost_atom = false;     // an O2, N2 or four-site water group exists

  Array<int32_t, 2> list_lh_gs;  // (0:nmax_lh_gs, 1:nato) count, then groups holding the atom
  int32_t nmax_lh_gs = 0;
  Array<int32_t> local_molh;     // (1:n) group numbering

  // owned by subsystem 3
  int32_t nato = 0, natc = 0, ntot_part = 0;
  int32_t maxat = 0, maxat_size = 0, maxmol = 0;
  Array<int32_t> ntype;         // (0:) force-field type number, entry 0 holds 0
  Array<std::string> chtype;    // (0:) type name, 4 characters blank-padded
  Array<int32_t> matom;         // (0:) atomic number
  Array<std::string> resn;      // (0:) residue name, 4 characters
  Array<int32_t> neq2;          // (0:) number in the structure file
  Array<double> qq, qe;         // (0:) Coulomb and field-creating charges, e
  Array<uint8_t> npera;         // (0:) logical: polarizable atom
  Array<int32_t> neq_alc;       // (0:) alchemical site number, 0 when not altered
  Array<uint8_t> cqmet;         // (0:) logical: charge site
  Array<int32_t> nmet;          // (1:maxat_size) metal cations, then charge sites
  int32_t nmeti = 0;
  int32_t ndfc = 0, ndfc_p = 0, ndfr = 0, ndfc_init = 0, ndfr_init = 0;
  int32_t nbond = 0;
  Array<int32_t, 2> mbond;            // (1:2, 1:nbond)
  Array<int32_t, 2> list_stretch;     // (0:6, 1:nato)
  int32_t nang = 0;
  Array<int32_t, 2> mangle;           // (1:3, 1:nang), apex in position 2
  Array<int32_t, 2> list_bending;     // (0:20, 1:nato)
  Table<int32_t, 1, 4> ntor{};
  Array<int32_t, 2> mtor;             // (1:4, 0:maxtor)
  Array<int32_t, 2> list_torsion_0;   // (0:50, 1:nato)
  int32_t molecule_tot_num = 0;
  Array<int32_t> nmolec;              // (0:molecule_tot_num)
  Array<int32_t> molec;               // atoms of the molecules, one after the other

  // owned by subsystem 2
  std::string nomff;                  // force-field directory, 1024 characters
  std::string cwork = "   ";          // main work type, 3 characters
  bool calch = false;
  int32_t n_alchem = 1;
  int32_t nalch = 0;
  Array<int32_t, 2> malch;            // (1:5, 0:100) alchemical sites; column 0 zero
  bool cffm_classic = false;
  bool cfmm_new = false;
  bool c_rep_qq_zero = false;

  // owned by subsystem 4 (atom types)
  int32_t ntype_calc = 0, ntype_cback = 0, ntype_ccoo = 0, ntype_cgua = 0, ntype_chol = 0,
          ntype_cimid = 0, ntype_cisox = 0, ntype_cnyl = 0, ntype_cphen = 0, ntype_csulf = 0,
          ntype_ctate = 0, ntype_halc = 0, ntype_hamid = 0, ntype_hamid2 = 0, ntype_hgua = 0,
          ntype_hhol = 0, ntype_hhydr = 0, ntype_hnh4 = 0, ntype_hthiol = 0, ntype_hwat = 0,
          ntype_namid = 0, ntype_ncyan = 0, ntype_ngua = 0, ntype_nhydr = 0, ntype_nn2 = 0,
          ntype_nnh4 = 0, ntype_nno3 = 0, ntype_npyr = 0, ntype_nurea = 0, ntype_ocoo = 0,
          ntype_oether = 0, ntype_ohol = 0, ntype_ono3 = 0, ntype_onyl = 0, ntype_oo2 = 0,
          ntype_ooate = 0, ntype_oper = 0, ntype_opo2 = 0, ntype_oprol = 0, ntype_oso3 = 0,
          ntype_oso4 = 0, ntype_otco3 = 0, ntype_otip4p = 0, ntype_owat = 0, ntype_ppo2 = 0,
          ntype_scsc = 0, ntype_scsh = 0, ntype_sh2s = 0, ntype_sso3 = 0, ntype_sso4 = 0,
          ntype_state = 0, ntype_ttco3 = 0, ntype_nnitro = 0, ntype_onitro = 0;
};

}  // namespace quendar
