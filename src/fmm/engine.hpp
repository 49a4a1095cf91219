// Tree fast multipole engine: upward pass, dual tree walk with its acceptance test,
// downward pass. The engine does not know what is summed: an interaction object
// supplies the operations it calls at fixed points of its passes (per cell or per
// cell pair, never per particle pair).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "state/fmm_state.hpp"
#include "state/tree_state.hpp"

namespace quendar {

// The table of operations. A slot whose base form stops the run fails with
// "not allowed." when an interaction reaches it without providing it.
class FmmInteraction {
 public:
  const double* x = nullptr;  // coordinates, particle p at x[3p-3..3p-1]
  virtual ~FmmInteraction() = default;

  virtual void direct_aa(DomainTree& t, int32_t a);
  // The short-range corrections of the particles of leaf a (excluded and damped
  // pairs, wherever the partners lie), applied once per leaf after or beside its
  // direct sums; the base form has none.
  virtual void correct_aa(DomainTree& t, int32_t a);
  virtual void combine_child_moments(DomainTree& t, int32_t p);
  virtual void close_cache(DomainTree& t);
  // Finishes the downward pass in the subtree of icell; k numbers the frontier cell
  // (0..n-1 of the last begin_eval), so that per-subtree sums can be kept apart and
  // added in frontier order.
  virtual void eval(DomainTree& t, int32_t icell, int32_t k);
  virtual void direct_abremote_all(DomainTree& t, const InteractList& il);
  virtual void direct_abremote(DomainTree& t, int32_t a, int32_t b);
  virtual void direct_ab(DomainTree& t, int32_t a, int32_t b);
  // The direct sums of cell a with each of the nb cells b[0..nb-1] (disjoint from a
  // and from each other): one pass over a's particles serves them all. The base form
  // calls direct_ab once per cell.
  virtual void direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb);
  virtual void leaf_moments(DomainTree& t, int32_t leaf);
  virtual void open_cache(DomainTree& t);
  virtual bool mac(const DomainTree& t, int32_t a, int32_t b) const;
  // Both directions of an accepted pair, each addition under the lock of its cell.
  virtual void fmm_m2l(DomainTree& t, int32_t a, int32_t b);
  virtual void shift(DomainTree& t, int32_t from, int32_t to);

  // Adds into target's local expansions the contribution of source's multipoles
  // (one direction of an accepted pair). The engine's executor calls it once per
  // target cell and source, from the one thread that owns the target at that time,
  // so no lock is needed; the base form stops the run.
  virtual void m2l_into(DomainTree& t, int32_t target, int32_t source);
  // Called by the thread that takes unit r of the direct work, before its first sum
  // and after its last: result set r receives the unit's sums and nothing else, so
  // that it may be cleared and handed on there, in parallel (for dealt units see
  // deal_units); the base forms do nothing.
  virtual void begin_unit(DomainTree& t, int32_t r);
  virtual void end_unit(DomainTree& t, int32_t r);
  // Whether the direct work is dealt in units as threads come free (see
  // work_units.hpp), asked before the sums of any team, one thread included, with the
  // number of units (set by the work alone): unit r's sums then go to the result set
  // of the thread that runs it (slot() is that thread's number), begin_unit(t, r) and
  // end_unit(t, r) open and close the unit around them (end_unit keeping its sums
  // aside and leaving the thread's set as it found it), and end_units brings the
  // units' sums to the caller's columns in unit order, so that they do not depend on
  // which thread ran which unit, nor on the team. The corrections of every leaf then
  // run in leaf order as one run into result set 0, taken by the first thread to come,
  // beside the units of others: they may not write what a unit writes, and set 0's
  // sums must reach the caller before the units' (end_units adds after a barrier). The
  // base form keeps one run per thread.
  virtual bool deal_units(DomainTree& t, int32_t nunit);
  // Called by every thread of the dealt region before it takes its first unit, and
  // after a barrier that follows every unit, correction and conversion of the team;
  // the downward pass's head (shift, begin_eval) may run beside end_units on another
  // thread, eval only once every thread has left it.
  virtual void begin_units(DomainTree& t);
  virtual void end_units(DomainTree& t);
  // Called once before the frontier's eval tasks, with their number.
  virtual void begin_eval(int32_t n);
  // Appends to key every value of the cells that the acceptance test reads; false
  // when the interaction keeps no walk plan from one call to the next.
  virtual bool walk_key(const DomainTree& t, std::vector<double>& key) const;
  // Called once the decisions are fixed, before any sum: fresh is false when the
  // kept plan is used as it is.
  virtual void plan_ready(DomainTree& t, bool fresh);

  // The result set (per-thread columns, energy and virial slots) that the current
  // sum adds into: the unit of work being run inside the engine's sums, the
  // calling thread's number elsewhere.
  static int32_t slot();

  FmmLocks* locks = nullptr;  // set by the engine for the walk
  // The decisions being executed, set by the engine for the sums and the downward
  // pass. A downward pass skips what cannot carry a far field: with no plan, every
  // cell may.
  const FmmWalkPlan* plan = nullptr;
  bool has_local(int32_t c) const { return !plan || plan->live[static_cast<size_t>(c)]; }
  bool has_local_below(int32_t c) const { return !plan || plan->live_below[static_cast<size_t>(c)]; }
};

// Names the result set of the sums run on this thread while it lives.
class SlotScope {
 public:
  explicit SlotScope(int32_t r);
  ~SlotScope();
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  int32_t prev_;
};

// Per-walk inputs of the engine.
struct FmmWalkSettings {
  double fmmthetatol2 = 0.0;
  int32_t fmmndirectlocal = 0;
  int32_t domain_leaf = 0;  // the cell below which this process's particles lie
  // Where the decisions are kept between calls (null: walked at every call).
  FmmWalkPlan* plan = nullptr;
  // The caller's next pass over the walk's results, run by every thread of the walk's
  // team once every sum and the downward pass are done (past a barrier), so that it
  // needs no region of its own; it raises nothing, and is skipped when the walk
  // failed. The downward pass then runs in the team whatever the tree's size. Null:
  // none. With one thread it runs last, on the calling thread.
  const std::function<void()>* then = nullptr;
  // Whether the walk forms the cells' boxes and multipoles itself (one process): the
  // upward pass and the decisions then run at the start of the walk's region, the
  // pass's tasks taken by the team, so that the three need one region. The caller's
  // first work runs there as well, on every thread before them (a shared loop
  // without a wait: the walk reads nothing it writes until past the decisions), and
  // must raise nothing. False: the caller formed them before the walk.
  bool upward = false;
  const std::function<void()>* first = nullptr;
};

// Particles below which a pass over them runs on the calling thread alone: starting
// and joining a team costs more than the work (boxes, copies, column sums of a few
// thousand particles take some tens of microseconds), and far more on a machine
// whose cores are shared. The results do not depend on it.
inline constexpr int64_t min_parallel_particles = 4096;

void fmm_init(FmmState& fs);

// Task depth limit of the upward pass: e - 1 (at least 0), 2^e the smallest power of
// two not below nthreads.
int32_t upward_task_depth(int32_t nthreads);
void parfmm_local_moments(DomainTree& t, FmmInteraction& in, int32_t domain_leaf);

// Decisions of one walk, in the depth-first order of the walk.
struct WalkLists {
  std::vector<int32_t> aa;              // leaves summed with themselves
  std::vector<InteractItem> ab, m2l;    // pairs summed directly / by expansions
};

// Decides the pair (a, b); accepted is true when the pair is finished. Decided pairs
// are appended to the lists (or executed at once when `lists` is null).
void fmm_interact_local(FmmInteraction& in, DomainTree& t, const FmmWalkSettings& ws, FmmState& fs,
                        int32_t a, int32_t b, bool& accepted, WalkLists* lists);
// The walk: decisions, then the direct sums and conversions, then the downward pass,
// all in one team (the downward pass's shifts and evaluations run on its threads),
// after the upward pass in the same team when the settings ask for it.
void parfmm_tree_walk(DomainTree& t, FmmInteraction& in, const FmmWalkSettings& ws, FmmState& fs);
// The upward pass, then the walk, after the caller's first work (null: none): the
// copies into tree order and zeroed columns that the walk reads past its decisions,
// each thread its share in shared loops without a wait, raising nothing, none of it
// read by the upward pass. With one process all three run in the walk's region;
// with more, the first work in a region of its own, then the local and global
// upward passes, then the walk.
void parfmm_upward_and_walk(DomainTree& t, FmmInteraction& in, FmmWalkSettings ws, FmmState& fs,
                            const std::function<void()>* first);
void parfmm_eval(FmmInteraction& in, DomainTree& t, FmmState& fs, int32_t domain_leaf);

// Executes one decided interaction at once: 1 direct_aa, 2 direct_ab, 3 fmm_m2l.
void il_append(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t w, int32_t a, int32_t b);
void process_interaction_list_local(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t thr, int32_t w);

// Several-process paths, reached only with more than one process.
void parfmm_global_moments(DomainTree& t, FmmInteraction& in, int32_t domain_leaf);
void parfmm_interact_remote(FmmInteraction& in, DomainTree& t, FmmState& fs, int32_t fmmndirectremote,
                            int32_t a, int32_t b, bool& accepted);
void il_append_remote(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t w, int32_t a, int32_t b);

// Diagnostics.
void fmm_print_interact(int32_t out, const DomainTree& t, int32_t a, int32_t b, bool& accepted);
bool dumb_mac(const FmmInteraction& in, const DomainTree& t, int32_t a, int32_t b);
double smootherstep(double edge0, double edge1, double& x);

inline int32_t cell_count(const DomainTree& t, int32_t c) {
  const TreeCell& k = t.cell(c);
  return k.last - k.first + 1;
}
inline bool is_leaf(const TreeCell& k) { return k.left < 0 && k.right < 0; }
// Cells in use (the tree's own, then the cached copies of remote cells); the arrays
// are allocated with room to grow, so loops over every cell stop here.
inline int32_t cells_in_use(const DomainTree& t) {
  return static_cast<int32_t>(std::min<int64_t>(t.ncells + t.ncachecells, t.cell.size()));
}

}  // namespace quendar
