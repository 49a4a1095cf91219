// Two-stage tree build: the global (process-level) tree whose leaves are the process
// domains, then the local tree below this process's domain leaf; and the refit of the
// process level to new positions.
#pragma once

#include <cstdint>

#include "state/tree_state.hpp"

namespace quendar {

struct TreeBuildSettings {
  int32_t nbucket = 1;        // bucket size
  int32_t lrank = 0;          // this process
  int32_t nlproc = 1;         // processes
  int32_t nthreads = 1;       // threads of the build region
  int32_t dom_nagroua = 0;    // local polarizable sites
  const int32_t* atom_group_id = nullptr;  // 1-based, or null: every particle its own group
};

// `p` is 1-based: p[1..nlocal] are this process's particles. With `tcpy` the
// process-level splits are copied from that tree. `build_order` (particle tree only)
// receives the domain cells, the split cells first.
void wglobal_domain_decomposition(DomainTree& tree, DomainTree& xtree, MiniParticle* p,
                                  int32_t nglobal, int32_t nlocal, const DomainTree* tcpy,
                                  const TreeBuildSettings& s, int32_t& domain_leaf,
                                  Array<int32_t>* build_order);
// Local tree below `domain_leaf`; grows the storage and builds again when the real
// depth needs more cells than the tree holds.
void par_wlocal_domain_decomposition(DomainTree& tree, MiniParticle* p, int32_t nlocal,
                                     const TreeBuildSettings& s, int32_t domain_leaf);
// Keeps the domain cells and splits of the last full build and refits them.
void wrepartition_global_decomposition(DomainTree& t, DomainTree& tx, MiniParticle* p,
                                       int32_t nglobal, int32_t nlocal, const TreeBuildSettings& s,
                                       const Array<int32_t>& build_order);

}  // namespace quendar
