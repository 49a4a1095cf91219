// Force-field parameters: atom types, pair tables, bonded parameters, hydrogen-bond and metal parameters.
//
// Type-pair tables are flat arrays over the ordered pair of atom types (i, j) at
// index 200*i + j, i and j in 1..200, so that they span 200..40200.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/array.hpp"

namespace quendar {

inline constexpr int32_t max_types = 200;

// Special atom types bound by the keywords of the type list (0 when unbound).
struct SpecialTypes {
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
          ntype_state = 0, ntype_ttco3 = 0;
  // No keyword binds these two: they stay 0, which is no atom's type.
  int32_t ntype_nnitro = 0, ntype_onitro = 0;
};

// Non-bonded pair tables of the repulsion file and the solvent parameter set.
struct PairTables {
  Array<double> rvw{Range(200, 40200)};    // repulsion prefactor, -1 where no line gave it
  Array<double> coxp{Range(200, 40200)};   // repulsion exponent
  Array<double> ceps{Range(200, 40200)};   // r^-6 dispersion coefficient
  Array<double> adamp{Range(200, 40200)};  // damping exponent of the polarization fields
  Array<double, 2> crtor{Range(2), Range(200, 40200)};  // second exponential: exponent, prefactor
  Array<double> rvw_sol{Range(200, 40200)};   // solvent-form prefactor
  Array<double> coxp_sol{Range(200, 40200)};  // solvent-form exponent (> 100)

  double rpol3 = 0.0;  // Å, short-range repulsion cut-off
  double rdamp = 0.0;  // Å, outer radius of the field damping
  double cor_vdw_14 = 0.0;
  double cor_elec_14 = 0.0;
  double cfact6 = 1.0;
  double cor_lj = 1.0;
  int32_t n_lj_exp = 12;
  bool cmetsol = false;
  bool cmloc = false;  // a solvent parameter set was read for this structure

  // Solvent parameter set.
  std::string ctsolv = std::string(20, ' ');
  double solv_ppp_dens = 0.0;
  double factlp = 1.0;
  Table<double, 1, 30> cmes{};
  double rswas = 0.0;
  double rmax_3body_pp = 0.0, rmin_3body_pp = 0.0, rmin_3body_ap = 0.0;
  double const_3body_rep = 0.0, dist_3body_rep = 0.0;
  double rlsat = 0.0;   // Å, pseudo-particle pair cut-off
  double r1sol = 0.0;   // Å, short-range cut-off of the solvent terms
  double rlsolv = 0.0;  // Å, solute-pseudo-particle cut-off
  Array<double, 2> erepmet{Range(2), Range(max_types)};  // three-body coefficients per type
  Table<double, 1, 200> edens_atom2{};
  Table<double, 1, 200> rmet = Table<double, 1, 200>::filled(-1.0);  // Å, range per type
  Array<double, 2> rpart{Range(2), Range(0, 5)};  // rpart(2, level): level radii
  Array<int32_t> ncenter_atom_pp;              // (0:n) atoms with a three-body coefficient

  // Completion: solvent flags and list margins.
  Array<int32_t> dqmet;  // (1:nato) 1 where cqmet
  double rmet_max = 0.0;
  double rmax_coop_pp = 0.0;
  double rclh = 0.0;  // Å, inner list margin
  double rdom = 0.0;  // Å, outer list margin
};

// The type names of every entry of the bonded parameter file, in entry order (entry e
// at position e, position 0 unused), and the entries of each key in file order: what
// the parameter readers matched the structure's terms against, kept for the end-2
// look-up of an alchemical mutation.
struct BondedEntryNames {
  std::vector<std::array<std::string, 2>> bond{1};
  std::vector<std::array<std::string, 3>> angle{1};
  std::vector<std::array<std::string, 4>> torsion{1};  // dihedrals, then impropers
  std::vector<int> line{0};                             // file line of each torsion entry
  std::vector<double> mult{0.0};                        // multiplicity as the file gives it
  int32_t ndihedral = 0;                                // torsion entries that are dihedrals
  std::unordered_map<std::string, std::vector<int32_t>> bond_key, angle_key, central_key, outer_key;
};

// Bonded parameters from the bonds, angles and dihedrals sections.
struct BondedParameters {
  int32_t ntbmax = 0;
  Array<double> ckbond, r0;  // (0 : ntbmax + nalch^2)
  Array<int32_t> ntbond;     // (0 : nbond + nalch^2)
  int32_t ntamax = 0;
  Array<double> ckang, theta0;  // (0 : ntamax + 2 nalch), theta0 in radians
  Array<int32_t> ntangle;       // (0 : nang + 2 nalch)
  int32_t ntvmax = 0;
  Array<double, 2> vtor;  // (0:3, 0:ntvmax): -, amplitude, multiplicity, phase (rad)
  Array<int32_t> nttor;   // (0 : 3T): three entry slots per torsion
  // Stretch-torsion couplings.
  Array<double, 2> kst{Range(2), Range(20)};
  int32_t nsttor = 0;
  Array<int32_t, 2> msttor{Range(7), Range(10)};
  BondedEntryNames names;
};

// Water models, hydrogen-bond and charge-transfer parameter sets.
struct HbondParameters {
  double rte = 0.0, thetae = 0.0;  // Å, rad
  double st2 = 0.0, st3 = 0.0, st5 = 0.0, st8 = 0.0, sb = 0.0, sb1 = 0.0, sb2 = 0.0;
  int32_t modele_lh = 1;  // 1 gaussian, 2 exponential
  double rpolh = 6.25, rpolhm = 5.75, rpolh2 = 39.0625;
  double cdip_wat = 0.975;
  double max_molh_dist = 1.5;
  Array<int32_t, 2> numpar{Range(max_types), Range(max_types)};  // set number per type pair
  Array<double, 2> parlh{Range(50), Range(0, 200)};
  Array<double, 2> partc{Range(50), Range(0, 400)};
  double rltc = 0.0, rltcm = 0.0, rltc2 = 0.0;
  bool cffm_water = false;  // water charges taken from the model table
};

// Site lists of charged and polarizable particles.
struct SiteCounts {
  int32_t nnate = 0, nagn = 0, narec = 0, nagroua = 0, nagrouc = 0;
  int32_t dom_nagroua = 0, dom_nagrouc = 0;
  bool cnopol = false, cno_charge = false, cno_dipole_dipole = false;
};

struct ForceFieldState : SpecialTypes, PairTables, BondedParameters, HbondParameters, SiteCounts {};

}  // namespace quendar
