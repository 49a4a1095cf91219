// Debugging dumps of a tree: indented cell listings, particle counts by kind, charge
// boxes, a plotting script of the boxes, and the process-level dump as text, as a
// graph or as a viewer script (file "ddt_vmd.tcl").
#pragma once

#include <cstdint>
#include <optional>

#include "state/tree_state.hpp"

namespace quendar {

struct DumpContext {
  int32_t domain_leaf = 0;
  int32_t out = 6;                  // listing unit
  const Array<double>* x = nullptr;  // coordinates, for the leaf particles of the plot
};

void print_tree(const DomainTree& t, const DumpContext& dc, bool short_output = false,
                std::optional<int32_t> depth = {}, int32_t cell = 0);
void print_tree_pkinds(const DomainTree& t, const DumpContext& dc, bool short_output = false,
                       std::optional<int32_t> depth = {});
void print_tree_bounds(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth = {});
void print_tree_plot(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth = {});
// depth -1: the process level only.
void print_tree_mpi(const DomainTree& t, const DumpContext& dc, std::optional<int32_t> depth = {},
                    bool dot = false, bool tcl = false);

}  // namespace quendar
