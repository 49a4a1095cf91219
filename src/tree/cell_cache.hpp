// Cell cache: the interface through which the tree walks reach cells and particle
// lists. With one process every cell is local: the children and particle-list
// queries read the tree, and the operations that would fetch, keep or release remote
// copies return at once.
#pragma once

#include <cstdint>

#include "state/tree_state.hpp"

namespace quendar {

// l and r = the children of cell a (-1 = none).
void cache_tree_children(const DomainTree& t, int32_t a, int32_t& l, int32_t& r);
// The same; a local cell is never locked.
void parcache_tree_children(const DomainTree& t, int32_t b0, int32_t& l0, int32_t& r0,
                            bool look_ahead, bool& locked, bool* already_cached = nullptr);
// list[1] = particles of the cell, list[1 + k] = gbl_pid at position first + k - 1;
// nothing without a list.
void cache_tree_particle_list(const DomainTree& t, int32_t icell, Array<int32_t>* list);
void cache_init(CacheState& cs);

// Operations on remote copies: without effect with one process.
template <class... A>
inline void cache_register(const A&...) {}
template <class... A>
inline void cache_unregister(const A&...) {}
inline void cache_open() {}
inline void cache_close() {}
inline void cache_close_fast() {}
inline void parcache_close() {}
inline void parcache_service_remote_requests() {}
inline void parcache_tree_particle_cell(const DomainTree&, int32_t, int32_t) {}
inline void parcache_update_flags(const DomainTree&) {}
template <class... A>
inline void cache_set_mark(const DomainTree&, const A&...) {}
template <class... A>
inline void cache_get_cached_cell_particles(const DomainTree&, const A&...) {}
inline void cache_reacquire_interacting_multipoles_fast(const DomainTree&, int32_t) {}
inline void cache_reacquire_particles_fast(int32_t, int32_t) {}
inline void cache_particles_set_stale() {}
inline void cache_clear_tree(const DomainTree&) {}
inline void cache_clear_particles() {}

}  // namespace quendar
