// Work data of the short-range non-bonded and many-body terms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/aligned_allocator.hpp"
#include "state/array.hpp"

namespace quendar {

// What a partner contributes to a pair of the row passes, one cache line per atom so
// that the gather of a row touches one line per partner instead of one per table:
// position (Å), charge (e), soft-core term (Å²), repulsion weight, and the atom's type
// as an index into the pass's table of the types present.
struct alignas(64) PairSite {
  double x, y, z, q, rv, ec;
  // The type among the types present, and that plus four: read as one 64-bit lane,
  // the pair picks the type's double out of a register of four split into its halves.
  int32_t ty, ty4;
  double spare;
};

// The rows of a pair pass in space order and their cut into units of about equal pair
// work: one unit with one thread, several per thread with more, dealt to the threads as
// they come free. It depends only on the lists and on the order of the atoms, so it is
// made by the first pass after the list driver changes them (their generation) and
// kept until it does again; atoms that move in between only leave the order a little
// less local and the cut a little less even.
//
// With more than one thread each unit has a result set of its own: the atoms its rows
// add to (their owners, and the partners of every entry of the rows up to their full
// count, which a re-cut of the shells only reorders), in slice order, and its gradient
// on them. The atoms are found by the first pass that runs the unit. The slice order
// is the rows' space order followed by any atoms without a row, so that an even cut of
// it into slices gives slices of space, each reached by the few units around it.
struct PairPlan {
  int64_t generation = -1;     // list generation it was made for; -1: none yet
  int64_t shells = -1;         // shell generation its units' atoms were found for
  int32_t nrow = 0, nt = 0;    // rows, team size it was cut for
  int32_t nunit = 0;           // units
  std::vector<int32_t> order;  // order[1..nrow]: the atoms of the rows (element 0 unused)
  std::vector<int32_t> first;  // unit u: positions first[u]..first[u+1]-1 (nunit + 1 entries)
  std::vector<int32_t> reach;  // per position: entries of its row that its unit's atoms cover (-1: none yet)
  std::vector<int32_t> rank;     // rank[a]: atom a's place 1..nat in the slice order
  std::vector<int32_t> by_rank;  // by_rank[r]: the atom at place r (element 0 unused)
  std::vector<std::vector<int32_t>> touched;  // per unit: the atoms it adds to, in slice order
  std::vector<std::vector<double>> result;    // per unit: its gradient on them, 3 per atom
  std::vector<std::vector<int32_t>> slice_at;  // per unit: where each slice starts in touched
};

// Work record of the row passes, kept from one evaluation to the next so that its
// arrays are not allocated and faulted in again at each one.
struct PairFrame {
  std::array<PairPlan, 5> plan{};  // per pass: repulsion, fused, Coulomb + dispersion, screened, fused screened
  std::vector<PairSite, LineAllocator<PairSite>> site;  // atoms 0..nato (0 unused)
  std::vector<int32_t> tmap;  // force-field type -> index among the types present, or -1
  std::vector<double> par;    // coefficients of the pairs of types present
  int32_t ntc = 0;            // types present
  std::array<double, 82> dsp{};  // image shifts, padded to read as vectors of four
  // The same shifts four to an image, the fourth -0.0: added to a site's (x, y, z, q) as
  // one vector they leave its charge as it is (-0.0 included). Each image on 32 bytes of
  // one cache line.
  std::vector<double, AlignedAllocator<double>> dsp4;
  // Per thread of a pass in units: the gradient column a unit adds to (3 per atom,
  // all zero between units) and a bit per atom (all clear between units).
  std::vector<std::vector<double>> column;
  std::vector<std::vector<uint64_t>> mark;
};

// Clusters of up to four atoms, close in space, and the pairs of clusters that the
// list rows hold between them: a kernel loads one cluster's positions and parameters
// once and reuses them against every partner cluster, its pairs in a block of 4 x 4
// lanes, with no gather of partners pair by pair. Made from the rows' shells when the
// lists or their shells change (their generations), so that each pair of atoms of the
// rows is in exactly one cluster pair, under the same image, with the same shell
// membership. Cluster and atom numbers are 32-bit words of their own (no limit of the
// rows' packed words).
inline constexpr int32_t cluster_size = 4;
struct ClusterPair {
  int32_t cj = 0;     // partner cluster (0-based)
  int32_t image = 0;  // image offset 3(k-1) of the partner cluster
  uint16_t inner = 0, outer = 0;  // lane 4a + b: atom a of the owner cluster with atom b of cj
  uint16_t spare1 = 0, spare2 = 0;
};
// One cluster's atoms as a kernel reads them: each quantity of slots 0..3 twice over,
// so that eight lanes (two owner atoms against the four partners) read it as one row.
inline constexpr int32_t cluster_row = 2 * cluster_size;
struct alignas(64) ClusterSites {
  double x[cluster_row], y[cluster_row], z[cluster_row], q[cluster_row], rv[cluster_row], ec[cluster_row];
  int32_t ty[cluster_row];  // index among the types present; 0 for an empty slot
};
struct ClusterPairs {
  // What the pairs were made from: the lists' generation, their shells' generation,
  // the count rows read as the inner and outer shell, and the atoms.
  int64_t generation = -1, shells = -1;
  int32_t inner_row = 0, outer_row = 0, nat = 0;
  int32_t nclus = 0;
  bool usable = false;  // false: a pair of atoms is listed twice, which the lanes cannot hold
  std::vector<int32_t> atom;      // atom[4c + s]: the atom in slot s of cluster c (0: empty)
  std::vector<int64_t> first;     // cluster c's pairs: first[c]..first[c+1]-1 (nclus + 1 entries)
  std::vector<ClusterPair> pair;  // by owner cluster, partners in increasing order
  std::vector<ClusterSites, LineAllocator<ClusterSites>> site;  // filled at each evaluation
};

struct NonbondedState {
  // Box wall of the repulsion term: wall position per axis (Å from the box centre;
  // the largest double when the wall is off) and the share -1/N of the net wall
  // force that every centre takes back. Set on the first evaluation of a structure.
  double clx = 0.0, cly = 0.0, clz = 0.0, cntot = 0.0;
  // Inverse width of the partner-partner switch of the three-body repulsion (1/Å).
  double dlim_wat = 0.0;
  // Coupling energy of the repulsion pass that no term fills (kcal/mol).
  double ecoup_3a = 0.0;
  // Row plans and packed records of the pair passes.
  PairFrame pair_frame;
  // The cluster pairs of the row passes, and whether the passes run on them. Off by
  // default: in double precision the pair terms cost the same per lane in either form,
  // and the 16 lanes of a cluster pair hold about half as many pairs as they run
  // (the rows, compacted, run about 1.05 lanes per pair), so the rows take about half
  // the time.
  ClusterPairs clusters;
  bool cluster_kernel = false;
};

}  // namespace quendar
