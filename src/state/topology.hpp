// Topology of a structure: bonds, angles, torsions, molecules, adjacency, exclusions, bonded work lists.
//
// Atom numbers are internal numbers (the order in which the structure reader puts
// the centres). Per-atom index lists are stored as columns: entry 0 of column a is
// the count, entries 1..count the item numbers in ascending order.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct Topology {
  // Angles: mangle(1:3, 0:maxang), apex in row 2.
  int32_t maxang = 0;
  Array<int32_t, 2> mangle;        // (1:3, 0:maxang)
  Array<int32_t, 2> list_bending;  // (0:20, 1:nato)

  // Torsions: class 1 proper (1..ntor(1)), class 2 impropers then special 1-4
  // dihedrals (ntor(1)+1..ntor(2)); the central bond is rows 2-3.
  int32_t maxtor = 0;
  Array<int32_t, 2> mtor;            // (1:4, 0:maxtor)
  Array<int32_t, 2> list_torsion_0;  // (0:50, 1:nato) proper torsions per atom
  Array<int32_t, 2> list_torsion_1;  // (0:20, 1:nato) class-2 columns per atom

  // Molecules: atoms of molecule m are molec(nmolec(m-1)+1 .. nmolec(m)).
  int32_t molecule_tot_num = 0;
  int32_t molecule_max_num = 3;
  Array<int32_t> nmolec;          // (0:maxent)
  Array<int32_t> molec;           // (1:maxent)
  Array<int32_t> list_molec;      // (1:gbl_nato) molecule of each atom
  Array<int32_t> local_molec;     // (1:molecule_tot_num)
  bool cato_mol_id = false;       // every molecule fits one tree bucket
  double distmol = 0.0;           // largest atom distance from its molecule's centroid, Å
  Array<int32_t, 2> nlist_seg_ftor;  // (0:C, 1:G) atoms of each segment group

  // Adjacency pairs of a periodic system (1-2, 1-3 and water pairs), two entries a pair.
  Array<int32_t> nadj;
  int32_t madj = 0;

  // Per-thread bonded work lists: thread t evaluates entries n*_omp(t)+1..n*_omp(t+1);
  // complement_*(0) counts the items evaluated on one thread after the region.
  Array<int32_t> nbond_omp, list_bond_omp, complement_bond_omp;
  Array<int32_t> nang_omp, list_angle_omp, complement_angle_omp;
  Array<int32_t> ntor_omp, list_mtor_omp, complement_mtor_omp;

  // Exclusion lists, rows 1..count of column a (row 0 unused).
  int32_t maxexc = 50;
  Array<int32_t, 2> naexcv, naexca, naexce, naexce_abs;  // (0:maxexc, 1:maxent)
  Array<int32_t> nmexcv, nmexca, nmexce;                 // (1:maxent)
  Array<int32_t> neq_e;                                  // (0:gbl_nato) charged-site number

  // Target pressure as read, kept so that every structure converts the read value once.
  double p_read = 0.0;
  double p_internal = 0.0;

  // owned by subsystem 3 (structure reader and connectivity)
  int32_t maxent = 0, maxmol = 0;
  Array<int32_t, 2> mbond;         // (1:2, 1:maxbond)
  Array<int32_t, 2> list_stretch;  // (0:6, 1:nato)
  Array<std::string> chtype;       // type names, 4 characters
  Array<std::string> apdb;         // atom names, 4 characters
  Array<std::string> segn;         // segment names, 4 characters
  Array<int32_t> resid;
  Array<int32_t> ntype;
  Array<int32_t> matom;            // atomic number
  Array<int32_t> neq, neq2;        // (0:maxent) file order <-> internal order
  Array<int32_t> npera, npere;     // polarizable, charged (0 or 1)
  Array<int32_t> atom_group_id;
  Array<int32_t> mono, nmetal;     // metal type lists of GENERAL.FFM
  bool call_water = false;
  bool cbox = false, cboxs = false;
  double dlx = 0.0, dly = 0.0, dlz = 0.0;
  double qtot = 0.0;
  int32_t npart_level = 0;
  Table<int32_t, 0, 5> npart_tot{};
  Array<double> dbox_level;        // (1:15) box lengths per level

  // owned by subsystem 4 (force-field files and chemical groups)
  int32_t ntype_cgua = 0, ntype_cphen = 0, ntype_cisox = 0, ntype_halc = 0, ntype_calc = 0,
          ntype_cback = 0, ntype_ohol = 0, ntype_cnyl = 0, ntype_cimid = 0, ntype_ccoo = 0,
          ntype_nnh4 = 0, ntype_owat = 0, ntype_hwat = 0, ntype_nnitro = 0, ntype_onitro = 0;
  Array<int32_t, 2> list_lh_gs;    // (0:n, 1:nato) groups listed per atom
  Array<int32_t> nmpol;            // 1 for a polarizable site
  Array<int32_t> natet;            // charged sites in site order
  bool call_molh_pol = false;
  double max_molh_dist = 0.0;
  int32_t nsttor = 0;
  Array<int32_t, 2> msttor;        // (1:7, 1:10)
  double rpol3 = 0.0, rdamp = 0.0, rswas = 0.0, rlsolv = 0.0, rlsat = 0.0, rmax_coop_pp = 0.0;
  double rclh = 0.0, rdom = 0.0;
  int32_t n_lj_exp = 12;
  Array<double> crtor;             // pair coefficients, one per ordered type pair
  Array<double, 2> rpart = Array<double, 2>(Range(1, 2), Range(0, 5));  // per-level distances
  double rltc = 0.0, rltcm = 0.0;
  double cdip_wat = 0.0;
  int32_t modele_lh = 0;
  double factlp = 0.0;
  std::string ctsolv;

  // owned by subsystem 7 (energy engine)
  Array<double> rvwalc1_full;

  // owned by subsystem 6 (lists and cells)
  double rbulle = 0.0;

  // owned by subsystem 12 (restraints and constraints)
  Array<int32_t, 2> nctor = Array<int32_t, 2>(Range(0, 4), Range(1, 1000));
  Array<double, 2> ocmeg = Array<double, 2>(Range(1, 3), Range(1, 1000));
  bool crattle = false, cratful = false;
  double crit_rattle = 1.0e-6;
  Array<int32_t> nalpha;
  Array<double> xa;

  // owned by subsystem 2 (parameter file and options)
  int32_t nmethal = 0, nitalch = 0, ndalch1 = 0, ndalch2 = 0, nalcm = 50;
  int32_t nconmax_alc = 0, nsegname_alchemy = 0;
  bool capprox_alc = false, cfull_alc = false;
  double dsurface_ta = 0.0;
  Array<int32_t, 2> malch;             // (1:3, 1:nalch)
  Array<std::string, 2> chalch;        // (1:2, 1:nalch)
  Array<double, 2> cpalch;             // (1:8, 1:nalch)
  bool cftor_on_atoms = true, cstore_cftor = false;
  bool cmean_values_seg = false;
  Table<int32_t, 0, 1000> num_seg_mean{};
  Array<std::string, 2> elemen;        // (1:n, 1:G) segment names per sub-element
  Array<int32_t> nelem;                // (1:G)
  int32_t fmmnbucket = 0;
  double fmmthetatol = 0.0, fmmthetatol2 = 0.0, fmmrdipole = 0.0, fmmneutraladapt = 0.0,
         fmmcut = 0.0;
  int32_t fmmndirectlocal = 0, fmmndirectremote = 0, fmmnnbrdirect = 0, fmmwlsize = 0,
          fmmlocalparworkcutoff = 0;
  double angular_target = 0.0;
  bool celem_rmsd = false, canrm = false;
  bool celectric = false, celectric_pol = false;
  bool caxe_fix = false;
  int32_t nextc_part = 0;
  bool clim1 = false, clim2 = false;
  int32_t mordre = 1, mordre2 = 1, npasdyn = 1, nout = 1, niter = 1;
  bool cmtst = false;
  double cggmt = 0.0, dt = 0.0, diter = 0.0, dtint = 0.0, dtc = 0.0;
  double ecut_amd_pot = 0.0, alpha_amd_pot = 0.0, ecut_amd_tor = 0.0, alpha_amd_tor = 0.0;
  bool cfmm = false, cfmm_new = false;
  bool cmod_part = true;
  int32_t niter_rep_exc = 0, n_rep_exc = 0;
  double vrep_int = 0.0;
  Table<double, 1, 2> vrep_init{};
  bool cbox_size = false;
  int32_t nconmax = 0, naveg_short = 0;
  double p = 0.0, copres = 0.0, t = 0.0, drt = 0.0;
  int32_t modlong = 1;
  double rlimg2 = 0.0, cdielec = 0.0;
  double vbox = 0.0;
  bool crest = false;
  bool csthr = false;
  double dfixli = 0.0;
  bool cmcp = false, cpmem = false;
  int32_t nnsize = 0, ndsize = 0;
  bool cmur = false, cmur_mpi = false;
  double rpol1 = 0.0, rpol2 = 0.0, rpol4 = 0.0, rswap = 0.0, rmin3 = 0.0, rmind = 0.0,
         dlims = 0.0, rpolh = 0.0, rpolhm = 0.0, rpolh2 = 0.0;
  int32_t nhoover = 0, mnos = 0, nyos = 0;
  bool canwd = false, cangm = false;
  int32_t maxgm = 0, n1pot = 0;
  double rexagr = 0.0, fcphi = 0.0;
  bool cancla = false;
  Table<std::string, 1, 10> tfix{};
  Table<double, 1, 10> ckfix{};
  double ckfix0 = 0.0;
  int32_t moyit1 = 0, moyit2 = 0;
  bool cexty = false;
  int32_t naext = 0;
  Array<int32_t> maext;
  int32_t mlevel_x = 1, mlevel_y = 1, mlevel_z = 1, mlevel_mts = 5;
  bool cbound = false, cuse_simd = false;
  bool cmodtp = false;
  std::string cmodlh;
  bool cmloc = false;
  bool cfriction = false;
  double friction_pp = 0.0;
  int32_t length_block = 0;
  bool csttor = false;
  bool cexsol = false;
  double facsol = 0.0;
  int32_t nconmu = 1, nmaxdev = 1;
  double cmcor = 0.0, cmom = 0.0;
  bool cffm_classic = false, cdpd = false;
  std::string cmod_pp;
  Table<double, 1, 5> cfact_level{}, csize_part{};
  Table<int32_t, 0, 4> mnatoh{};
  bool centro = false;
  Table<bool, 1, 5> cwent{};
  bool canpop = false;
  Table<int32_t, 1, 5> ic5{};
};

}  // namespace quendar
