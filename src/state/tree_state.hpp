// Binary space-partition trees over particles and the containers they use.
//
// A tree is a `DomainTree`: per-cell topology (`TreeCell`), geometry (`TreeInfo`) and,
// for the trees that carry expansions, the order-7 multipole and local coefficients
// (`FmmCoeff`). Cell 0 is the root, -1 means no cell, particle positions inside a
// cell count from 1 in the tree's particle order. Lengths in Å.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "state/array.hpp"

namespace quendar {

inline constexpr double huge_dp = std::numeric_limits<double>::max();

// Box and expansion data of one kind of source inside a cell.
struct ParticleBox {
  double xmin[3] = {huge_dp, huge_dp, huge_dp};
  double xmax[3] = {-huge_dp, -huge_dp, -huge_dp};
  double zp[3] = {0.0, 0.0, 0.0};  // expansion centre
  double rzp = 0.0;                // enclosing radius about zp
  double qm = 0.0;                 // summed charge or weight; 0 = nothing to expand
  int32_t n = -1;                  // particles; -1 = not computed yet
};

struct TreeCell {
  int32_t first = -1, last = -1;  // particle positions, inclusive
  int32_t left = -1, right = -1;  // children, -1 if none
  double renc = -1.0;             // half the diagonal of the cell box
  int32_t rank = -1;              // owning process
  int32_t id = -1;                // own index; -1 marks a free slot
  int32_t nactive = -1;
  int32_t trace = -1;             // next cell on the path to this process's domain leaf
  int32_t nsub_cells = 0;         // cells of the subtree below
  int32_t depth = 0;              // below the root of the tree being built
};

struct TreeInfo {
  double xmin[3] = {huge_dp, huge_dp, huge_dp};
  double xmax[3] = {-huge_dp, -huge_dp, -huge_dp};
  double midpoint = 0.0;  // split coordinate along splitdim
  double weight = 0.0;    // summed particle weight (single-precision sum of the split)
  int32_t splitdim = -1;  // split axis 1..3
  int32_t interactions = 0;
  ParticleBox box_mu, box_qq, box_qe;
};

// Multipole (m) and local (f) expansions: 64 traceless Cartesian coefficients of
// orders 0..7 per column; column 1 charges qq, 2 charges qe, 3 induced dipoles.
struct FmmCoeff {
  double m[3][64] = {};
  double f[3][64] = {};
};

// The particle record of a build: position (the group representative's), weight
// (0 = carried along, counts for nothing), global index.
struct MiniParticle {
  double x[3] = {0.0, 0.0, 0.0};
  float w = 0.0f;
  int32_t id = 0;
};

// Integer stack: s(1) bottom, s(sp) top.
struct IStack {
  Array<int32_t> s;
  int32_t sp = 0;
};

struct PriorityQueueItem {
  int32_t v = 0, v2 = 0;  // payloads
  double p = 0.0;         // priority; the largest is on top
};

// Binary max-heap: q(1) is the top, the children of i are 2i and 2i + 1.
struct PriorityQueue {
  Array<PriorityQueueItem> q;
  int32_t qp = 0;
};

inline constexpr int32_t hash_free = -31415926;

struct HashItem {
  int64_t key = hash_free;
  int32_t rank = hash_free;
  int32_t value = hash_free;
  int32_t mark = 0;
  // Slot state kept apart from the marker values, so that every key and rank can be
  // stored: 0 free (never used since the last clear), 1 occupied, 2 released.
  uint8_t used = 0;
};

// Open-addressing table keyed by (rank, key); the length is a power of two.
struct HashTable {
  Array<HashItem> items;  // 0..n-1
  int32_t nentries = 0;
  int32_t nremoved = 0;   // released slots that still lengthen probe chains
  int64_t nloops_find = 0;
  int64_t ncalls_find = 0;
};

// Store of copies of remote cells (several processes only).
struct CacheStore {
  std::string name;
  HashTable store;
  int64_t nhit = 0, nmiss = 0;
};

struct DomainTree {
  Array<TreeCell> cell;  // 0..bound
  Array<TreeInfo> info;  // same bounds as cell
  Array<int32_t> gbl_pid;           // tree position -> global particle index
  Array<int32_t> rmt_pid_offset;    // 0..nlproc-1
  Array<int32_t, 2> ghosts;         // (1:2, 0:n), ghosts(1,0) = count
  Array<FmmCoeff> fmm;              // 0..own bound, only when has_fmm
  Array<int8_t> cache_flags;        // 0..own bound
  CacheStore cell_cache;
  Array<int32_t> domain_leaves;     // from 1, in leaf order
  int32_t ndomains = 0;
  int32_t ncells = 0;
  int32_t ncachecells = 0;
  int32_t ndomaincells = 0;
  int32_t maxbinsize = 0;
  float growth_rate = 2.0f;
  int32_t which = 0;  // 1 particle tree, 2 atoms, 3 polarizable sites, -1 scratch
  bool has_fmm = true;
  bool has_truncated_molecules = false;
  Array<uint8_t> domain_neighbor;  // entry p + 1 for process p
  // Largest distance of a particle from its group representative, whose position the
  // build used (Å): the cell boxes hold the representatives, a member may lie up to
  // this far outside, and the searches widen their prune by it.
  double group_reach = 0.0;
};

// Shared state of the cell cache (remote copies exist only with several processes).
struct CacheState {
  bool cache_noservice = false;
  bool cache_alert = false;
  int32_t cache_fmm_mark = 0;   // mark bits of the interaction whose cache is open
  int32_t cache_fmm_phase = 0;  // 1 charges, 2 dipole optimisation, 3 induced dipoles, 0 none
  Array<int32_t, 2> cache_mark;  // per-particle mark bits
};

// The trees of a structure and the work arrays of their builds, kept between calls
// (they only ever grow).
struct TreeState {
  DomainTree tdom;    // particle tree of the domain decomposition
  DomainTree tatoms;  // atom tree
  DomainTree tpol;    // polarizable-site tree
  DomainTree xtree;   // scratch tree of the process level
  int32_t domain_leaf = -1;             // this process's leaf of tdom
  float domain_balance = 0.0f;
  Array<MiniParticle> mini;             // miniparticle work array of the builds, from 1
  Array<int32_t> gbl_domain_build_order;  // 0..2*nlproc-1
  CacheState cache;
};

}  // namespace quendar
