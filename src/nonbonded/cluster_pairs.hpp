// The row passes' pairs in clusters of four atoms: the clusters and their pairs made
// from the list rows, and the repulsion with the Coulomb + dispersion (short split or
// screened real-space sum) over them, 4 x 4 pairs at a time. Energies in kcal/mol,
// gradients in kcal/(mol Å).
#pragma once

#include <cstdint>

#include "state/lists_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Makes cp from the rows of nlimitv/nbvdw when the lists or their shells have changed
// since it was made (or the rows read as shells): the atoms of 1..nato binned into
// columns of the box, sorted along z and cut into clusters of four; every entry of a
// row up to its outer_row count (and, inner_row > 0, its inner_row count) set as a
// lane of the cluster pair that holds it. A pair of atoms listed under the owner i
// with partner j in image o is held once: under i's cluster, or under j's with the
// opposite image where that cluster comes first. Returns whether it was made again.
bool cluster_pairs(const StructureState& st, const ListState& ls, const double* x, int32_t inner_row,
                   int32_t outer_row, ClusterPairs& cp);

// What the cluster kernel adds besides the pairs' tables: the terms and their settings,
// as the row passes take them.
struct ClusterTerms {
  int32_t second = 0;   // 0 repulsion alone, 1 short split, 2 screened sum
  bool energy = true;   // sum the pair energies
  bool inner = true;    // the repulsion over the inner shell
  const double* par = nullptr;  // 4 per type pair: repulsion prefactor, minus its exponent, dispersion
  int32_t ntc = 0;              // types present
  const double* ds = nullptr;   // image shifts by image offset
  double rmin3 = 0.0, dlims = 0.0, drsw = 0.0, drsw2 = 0.0, kw = 0.0;
  double wall[3] = {0.0, 0.0, 0.0};
  double g1 = 0.0, rs = 0.0, wsw = 0.0, alpha = 0.0, alpha2 = 0.0;
};

// The sums of one thread: repulsion (with the wall) energy and virial, the net wall
// force and whether any atom felt it, Coulomb and dispersion energies and their virial.
struct alignas(64) ClusterSums {
  double e = 0.0, vir = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  bool wall = false;
  double eq = 0.0, ed = 0.0, vcd = 0.0;
};

// Called by every thread of a region: fills the clusters' sites from x and the
// per-atom tables (charges qq, soft-core terms rv, weights ec, type indices tmap of
// ntype), then, after a barrier, runs the thread's share of the owner clusters (cut
// by pair count for the team), adding the gradient into the thread's column g and its
// sums into s. The share of each thread depends on the team size only.
void cluster_rows(const ClusterTerms& t, const StructureState& st, const double* x, const double* rv,
                  const int32_t* tmap, ClusterPairs& cp, double* g, ClusterSums& s);

}  // namespace quendar
