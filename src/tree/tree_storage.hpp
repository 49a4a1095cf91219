// Storage of the per-cell arrays of a tree: allocation, geometric growth, cell
// constructors, cache cells after the tree cells, interaction flag bits.
#pragma once

#include <cstdint>

#include "state/tree_state.hpp"

namespace quendar {

// Bound reached from `old_size` by the growth rule for a request of `min_size`:
// repeated new = ceil(new * rate) in single precision, at least one more each step.
int64_t tree_grown_bound(int64_t old_size, int64_t min_size, float growth_rate);

void tree_alloc(DomainTree& t, int32_t which, int64_t min_size, float growth_rate = 2.0f,
                bool has_fmm = true);
void tree_realloc(DomainTree& t, int64_t min_size);
int32_t tree_new_cell(DomainTree& t);
// Initialises cell `new_cell` in place without growing; safe from many tasks on
// distinct cells.
void tree_new_cell_unsafe(DomainTree& t, int32_t new_cell);
int32_t tree_new_cache_cell(DomainTree& t);
int32_t tree_new_cache_cells(DomainTree& t, int32_t n);
void tree_clear_cache(DomainTree& t);
void tree_clear_interaction_flag(DomainTree& t, int32_t flag_kind, bool local_only = false,
                                 bool cache_only = false);
bool tree_is_domain_cell(const DomainTree& t, int32_t cell);
void tree_dealloc(DomainTree& t);

// Initial state of a cell (everything but depth, weight and the particle boxes).
void tree_init_cell(DomainTree& t, int32_t c);
// Half the diagonal of a box.
double box_renc(const double* xmin, const double* xmax);

}  // namespace quendar
