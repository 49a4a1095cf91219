// Options of the trajectory analysis and of the analyses other work types share
// with it: energy decomposition, residue pairs, RMS deviation, potential maps,
// clustering, geometric monitor, aggregate extraction, ring puckering.
#pragma once

#include <cstdint>
#include <string>

#include "state/array.hpp"

namespace quendar {

struct TrajectoryOptions {
  // analysed window and stride
  int32_t nitini = 0;
  int32_t nitfin = 0;
  int32_t ndqm = 1;  // stride between analysed frames (a replay without its section takes every frame)
  double ckvit = 0.0;  // velocity scaling of quenched dynamics (read in thousandths)
  // conformational flooding
  double vfl = 0.0;
  int32_t nvec = 0;
  int32_t niterf = 0;
  double thauf = 0.0;  // target of the velocity rescaling (read in thousands)
  double drmsd = 0.0;
  double plimf = 0.0;
  // energy decomposition of frames and residue-pair energies
  bool canae = false;
  bool cana_pair = false;
  bool cana_pair_aveg = false;
  bool cexpdb = false;  // analysed frames written as a multi-model PDB file
  bool cexsol = false;  // extraction with the solvent
  double facsol = 0.0;  // widening factor of the solvent region for that extraction
  bool cancio = false;  // counter-ion placement
  // covariance matrix for entropy estimates
  bool centro = false;
  int32_t nentro = 0;  // 1 all atoms, 0 atoms other than hydrogens
  Table<bool, 1, 5> cwent{};
  // RMS deviation per sub-element
  bool celem_rmsd = false;
  int32_t num_elem_rmsd = 0;
  Array<int32_t, 1> ntab_elem_rmsd;  // 1..num_elem_rmsd
  // electrostatic-potential map
  bool capot = false;
  int32_t ntpot = 0;
  double conversion_pot = 1.0;  // factor on the written potential and field values
  bool caele = false;
  // chelation and clustering
  bool canch = false;
  double rchelat = 0.0;
  bool ccluster = false;
  int32_t n_cluster_analyse = 0;
  double rcluster = 0.0;
  int32_t natom_type_cluster_1 = 0;
  int32_t natom_type_cluster_2 = 0;
  bool canpv = false;
  bool canli = false;  // Lindemann criterion
  // RMS deviation on a selection
  bool canrm = false;
  bool crmsd_file = false;  // the selection itself: SelectionOptions
  // geometric monitor of atom groups: bounds of group g in nrefgm(2g-1), nrefgm(2g)
  bool cangm = false;
  int32_t maxgm = 0;
  Table<int32_t, 1, 40> nrefgm{};
  bool cmphi = false;  // phi/psi map
  // mean geometrical data per segment: entry 0 the count, 1..20 segment numbers
  bool cmean_values_seg = false;
  Array<int32_t, 1> num_seg_mean;  // 0..20
  // aggregate extraction and potential at the sites
  bool canex = false;
  double rexagr = 0.0;
  double fcphi = 1.0;
  int32_t n1pot = 0;
  bool cexty = false;
  int32_t naext = 0;
  Array<int32_t, 1> maext;  // 0..10, atoms in 1..naext
  bool canexq = false;
  // ring puckering of a five-membered ring
  bool canpop = false;
  Table<int32_t, 1, 5> ic5{};
};

}  // namespace quendar
