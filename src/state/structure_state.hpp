// Per-structure counts, capacities and per-centre arrays filled by the structure reader.
//
// Numbering: atoms 1..nato (polarizable ones first), then the extra centres and the
// base level of pseudo-particles up to natc, then the generated levels, level l
// ending at npart_tot(l). Padded 3-per-centre vectors run 1..length_optimal.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"
#include "state/connectivity_state.hpp"
#include "state/group_multipole.hpp"

namespace quendar {

// Element of the logical arrays: std::vector<bool> packs bits and gives no element
// references, so logical arrays hold one byte per element.
using lbool = uint8_t;

struct StructureCounts {
  int32_t nato = 0;         // atoms (counter-ions included)
  int32_t natc = 0;         // atoms and other centres of the structure
  int32_t natr = 0;         // centre records read from the .sle file
  int32_t maxat_size = 0;   // capacity asked for by the reader
  int32_t maxat = 0, maxent = 0;      // capacity in centres
  int32_t maxat3 = 0, maxent3 = 0;    // 3 x capacity
  int32_t length_optimal = 0;         // padded length of 3-per-centre vectors
  int32_t maxmol = 0;                 // capacity in groups of molh
  int64_t nsize_pstore = 0;           // length of the dipole history stores
  Table<int32_t, -2, 5> npart_tot{};  // last particle of each level
  int32_t ntot_part = 0, ntot_partc = 0;    // all particles; 3 x that
  int32_t ntot_partp = 0, ntot_partpc = 0;  // generated pseudo-particles; 3 x that
  int32_t nvarc = 0;
  int32_t ndfc = 0, ndfc_p = 0, ndfr = 0, ndfc_init = 0, ndfr_init = 0;  // degrees of freedom
  int32_t nimag = 27;
  int32_t nmeti = 0, nchelati = 0, nagroup = 0;
  int32_t maxdom = 4, mxdom = 5;  // rows of the shell-boundary tables
  int32_t nextc_part = 0;
  int32_t nval_elesol = 0;
  int32_t maxexc = 50;
  bool cstnew = true;
  bool cion = false;
  bool cnopol_part = false;
  double qic = -1.0;
};

// Box, solvent grid and pseudo-particle levels.
struct StructureBox {
  std::string corig = "   ";  // origin tag of the structure, 3 characters
  double dlx = 0.0, dly = 0.0, dlz = 0.0;  // box edges, Å
  double sdenx = 0.0, sdeny = 0.0, sdenz = 0.0;  // solvent grid spacings, Å
  double vbox = 0.0;
  bool cbox = false;   // periodic
  bool cboxs = false;  // periodic with isolated solvent grid
  bool cdpd = false;
  bool cmod_partp = false;  // pseudo-particles held still
  Table<double, -2, 15> dbox_level{};   // box edges per level, three per level
  Table<float, -2, 15> dbox_level_sp{};
  double cmastotp = 0.0;  // mass of the generated pseudo-particles, amu
  // Inertia frame.
  double xg1 = 0.0, xg2 = 0.0, xg3 = 0.0;
  double ux = 1.0, uy = 0.0, uz = 0.0, vx = 0.0, vy = 1.0, vz = 0.0, wx = 0.0, wy = 0.0, wz = 1.0;
  // Masses and charges.
  double cmastot = 0.0, dmastot = 0.0, dmastot_p = 0.0;
  double qtot = 0.0, qetot = 0.0;
  // Metal type lists of GENERAL.FFM.
  int32_t nlist = 0, nmono = 0;
  Array<int32_t> nmetal, mono;  // 1..200
  int32_t ntype_dummy = 0;
  Table<double, 0, 200> dmumax{};  // maximum induced dipole per type, e Å
  // Types that have a line in GENERAL.FFM (set when its type lines have been read).
  bool general_read = false;
  Table<bool, 0, 200> general_type{};
  // The files the messages about the structure's types name.
  std::string general_path, sle_path;
};

// Per-centre arrays (N = maxat, L = length_optimal, D = mxdom, V = n_vec_length).
struct StructureArrays {
  Array<lbool> npere;               // 0..N charged
  Array<lbool> npera;               // 1..N polarizable
  Array<int32_t> nepol, nmpol;      // 0..N
  Array<int32_t> pid_rank, pid, lcl_pid;
  Array<double> g_x, g_pt, gr, gr0, gr1, gr2;  // 1..L
  Array<int32_t> natvdw;            // 1..N+1
  Array<int8_t> pflags, pnrep;
  Array<std::string> apdb, resn, segn;  // 4 characters
  Array<std::string> chtype;            // 0..N
  Array<int32_t> resid;
  Array<int32_t> ntype;             // 0..N
  Array<int32_t> neq, neq2;         // 0..N+1
  Array<int32_t> neq_alc;           // 0..N
  Array<int32_t> matom;             // 0..N
  Array<int32_t> nchelat;
  Array<double> qq;                 // 0..N
  Array<double> qe, cmatom, ecor, agroup;
  Array<lbool> cqmet;               // 0..N
  Array<int32_t> nmet;
  Array<int32_t> mcel;              // 1..3N
  Array<int32_t> natpol, natpol_inv, natet;  // 0..N
  Array<int32_t> natn;
  Array<double> poly_part;          // 1..6
  Array<double> xe_full, ye_full, ze_full, qe_full;  // 1..Np
  Array<double> dmatom, xi, xa, xa_init, xa_last, cmassg, ptg, drg;
  Array<int32_t, 2> nalpha;         // (0..N, 0..10)
  Array<int32_t> part_ato_search, nat_part_min, natom_search_level;
  Array<double> rmin_part;
  Array<int32_t> atom_group_id;
  Array<lbool> carms;               // RMS selection
  Array<int32_t> marec;
  Array<double, 2> alpha_langevin;  // (1..2, 1..N)
  Array<double> rvwalc1, rvwalc2, rvwalcs;  // 0..nato / 0..natc
  Array<double> qs;                 // 0..Np, charges facing the pseudo-particle solvent
  Array<double> qelec;              // 0..N, unscaled charge shares of the ionic sites
  Array<double> rvwalc1_full;       // 1..padded nnate, soft-core widths per charged site
  Array<double> x_met, y_met, z_met, q_met, q_met_damp;
  int32_t natrms = 0;
  double fmg2 = 0.0;
};

struct StructureState : StructureCounts, StructureBox, StructureArrays, ConnectivityState, GroupMultipoleArrays {};

}  // namespace quendar
