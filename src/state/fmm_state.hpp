// State of the tree fast multipole engine: the striped locks of the local
// expansions, the per-thread pending lists and event counters, the frontier queue
// of the downward pass, and the Coulomb result of the charge pass that the energy
// driver picks up later in the same evaluation.
#pragma once

#include <omp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "state/tree_state.hpp"

namespace quendar {

inline constexpr int32_t fmm_nlocks = 127;  // striped locks over the cells

// One cell pair, and a list of pending pairs of one kind.
struct InteractItem {
  int32_t a = 0, b = 0;
};
struct InteractList {
  int32_t len = 0;
  std::vector<InteractItem> l = std::vector<InteractItem>(1);
};

// The 127 locks, each on its own cache line; created once, destroyed with the table.
struct FmmLocks {
  struct alignas(64) Lock {
    omp_lock_t l;
  };
  std::array<Lock, fmm_nlocks> lock;
  FmmLocks() {
    for (auto& k : lock) omp_init_lock(&k.l);
  }
  ~FmmLocks() {
    for (auto& k : lock) omp_destroy_lock(&k.l);
  }
  FmmLocks(const FmmLocks&) = delete;
  FmmLocks& operator=(const FmmLocks&) = delete;
  omp_lock_t* of(int32_t cell) { return &lock[static_cast<size_t>(cell % fmm_nlocks)].l; }
};

// Event counters of one thread on one cache line: 3 direct_aa, 4 direct_ab,
// 5 fmm_m2l, 6 remote direct sums, 7 conversions from the lists, 8 pairs with one
// small leaf, 10 pairs decided by the small-pair threshold.
struct alignas(64) WalkCount {
  std::array<int32_t, 17> c{};  // 1..16 used
};

// The decisions of one walk arranged for execution: leaves summed with themselves,
// pairs summed directly, and the conversions grouped by target cell (the sources of
// target targets[k] are src[start[c]..start[c+1]-1], c = targets[k]). Kept with the
// values the decisions were taken from, so that a walk over an unchanged tree and
// unchanged boxes (the sweeps of one dipole solve) reuses them.
// The direct pairs are also grouped by their first cell (the cells of group k:
// ab_cell[k] with ab_with[ab_start[k]..ab_start[k+1]-1]), so that one pass over a
// cell's particles serves all its partners.
struct FmmWalkPlan {
  std::vector<double> key;
  std::vector<int32_t> aa, start, src, targets;
  std::vector<InteractItem> ab;
  std::vector<int32_t> ab_cell, ab_start, ab_with;
  // Per cell: 1 when its local expansion can be non-zero (it or a cell above it is
  // the target of a conversion), and when that holds for some cell of its subtree.
  std::vector<uint8_t> live, live_below;
  // Per cell: 1 when a conversion reads its multipole or that of a cell above it.
  std::vector<uint8_t> read;
  int64_t nm2l = 0;
};

// Work columns of the passes (tree-ordered particles, per-thread result columns),
// kept from one call to the next so that they are neither allocated nor touched
// for the first time at every call; defined with the passes.
struct FmmScratch;

struct FmmState {
  std::shared_ptr<FmmLocks> fmm_omp_lock;          // set up by fmm_init
  std::shared_ptr<FmmScratch> scratch;             // set up by fmm_init
  std::vector<std::array<InteractList, 5>> il_par;  // (1:4, thread); 0 unused
  std::vector<WalkCount> walkcount;                 // per thread
  int32_t nworkerthreads = 0;
  int32_t max_par_depth_local = 0;
  PriorityQueue q;  // frontier of the downward pass
  bool build_gbl_remote_work_list = false;
  std::vector<std::array<int32_t, 3>> gbl_remote_work_list = std::vector<std::array<int32_t, 3>>(1024);
  int32_t gbl_remote_work_list_len = 0;
  int32_t remote_work_steps = 0;
  FmmWalkPlan muopt_plan;  // the dipole-field walk of the current geometry

  // Coulomb energy (kcal/mol), scalar virial and gradient (3 per atom, kcal/mol/Å)
  // of the charge pass of the current evaluation, added by the long-range dispatcher.
  bool charges_ready = false;
  double eq_tree = 0.0;
  double vir_tree = 0.0;
  std::vector<double> gq_tree;
};

}  // namespace quendar
