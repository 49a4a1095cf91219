#include "fmm/engine.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <utility>
#include <exception>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/utilities.hpp"
#include "base/work_units.hpp"
#include "fmm/gathered.hpp"
#include "io/format.hpp"
#include "tree/containers.hpp"

namespace quendar {

namespace {

[[noreturn]] void not_allowed() {
  quendar_assert(false, "not allowed.", __FILE__, __LINE__);
  throw run_stopped(1);  // not reached: the failed assertion stops the run
}

}  // namespace

namespace {

thread_local int32_t fmm_slot = -1;

}  // namespace

int32_t FmmInteraction::slot() { return fmm_slot >= 0 ? fmm_slot : omp_get_thread_num(); }
SlotScope::SlotScope(int32_t r) : prev_(fmm_slot) { fmm_slot = r; }
SlotScope::~SlotScope() { fmm_slot = prev_; }

void FmmInteraction::direct_aa(DomainTree&, int32_t) { not_allowed(); }
void FmmInteraction::correct_aa(DomainTree&, int32_t) {}
void FmmInteraction::combine_child_moments(DomainTree&, int32_t) {}
void FmmInteraction::close_cache(DomainTree&) { not_allowed(); }
void FmmInteraction::eval(DomainTree&, int32_t, int32_t) { not_allowed(); }
void FmmInteraction::direct_abremote_all(DomainTree&, const InteractList&) { not_allowed(); }
void FmmInteraction::direct_abremote(DomainTree&, int32_t, int32_t) { not_allowed(); }
void FmmInteraction::direct_ab(DomainTree&, int32_t, int32_t) { not_allowed(); }
void FmmInteraction::direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) {
  for (int32_t k = 0; k < nb; ++k) direct_ab(t, a, b[k]);
}
void FmmInteraction::leaf_moments(DomainTree&, int32_t) {}
void FmmInteraction::open_cache(DomainTree&) { not_allowed(); }
bool FmmInteraction::mac(const DomainTree&, int32_t, int32_t) const { return false; }
void FmmInteraction::fmm_m2l(DomainTree& t, int32_t a, int32_t b) {
  // The conversions go through the one-sided form, each addition under its cell's lock.
  auto one = [&](int32_t target, int32_t source) {
    if (locks) omp_set_lock(locks->of(target));
    m2l_into(t, target, source);
    if (locks) omp_unset_lock(locks->of(target));
  };
  one(a, b);
  if (t.cell(b).rank == parallel.lrank) one(b, a);
}
void FmmInteraction::shift(DomainTree&, int32_t, int32_t) { not_allowed(); }
void FmmInteraction::m2l_into(DomainTree&, int32_t, int32_t) { not_allowed(); }
void FmmInteraction::begin_unit(DomainTree&, int32_t) {}
void FmmInteraction::end_unit(DomainTree&, int32_t) {}
bool FmmInteraction::deal_units(DomainTree&, int32_t) { return false; }
void FmmInteraction::begin_units(DomainTree&) {}
void FmmInteraction::end_units(DomainTree&) {}
void FmmInteraction::begin_eval(int32_t) {}
bool FmmInteraction::walk_key(const DomainTree&, std::vector<double>&) const { return false; }
void FmmInteraction::plan_ready(DomainTree&, bool) {}

void fmm_init(FmmState& fs) {
  if (!fs.fmm_omp_lock) fs.fmm_omp_lock = std::make_shared<FmmLocks>();
  if (!fs.scratch) fs.scratch = std::make_shared<FmmScratch>();
  const size_t nt = static_cast<size_t>(team());
  // The per-thread tables follow a team that grows during the run.
  if (fs.il_par.size() >= nt) return;
  fs.il_par.resize(nt);
  fs.walkcount.resize(nt);
}

int32_t upward_task_depth(int32_t nthreads) {
  int32_t e = 0;
  while ((1 << e) < nthreads) ++e;
  return std::max(e - 1, 0);
}

namespace {

// Cells of the subtree below c, from its children's counts.
void count_below(DomainTree& t, int32_t c) {
  const int32_t l = t.cell(c).left, r = t.cell(c).right;
  int32_t n = 0;
  if (l >= 0) n += t.cell(l).nsub_cells + 1;
  if (r >= 0) n += t.cell(r).nsub_cells + 1;
  t.cell(c).nsub_cells = n;
}

// Particles of a cell below which the upward pass of a small tree forms its subtree
// in the task that reaches it: a task costs about as much as the moments of a few
// dozen particles.
constexpr int32_t upward_task_particles = 256;

// The subtree of c; cells above max_depth with at least min_task particles hand one
// child to a task.
void local_moments0(DomainTree& t, FmmInteraction& in, int32_t c, int32_t depth, int32_t max_depth,
                    int32_t min_task, RegionFailure& fail) {
  const int32_t l = t.cell(c).left, r = t.cell(c).right;
  if (l < 0 && r < 0) {
    fail.guard([&] { in.leaf_moments(t, c); });
    t.cell(c).nsub_cells = 0;
    return;
  }
  if (l >= 0 && r >= 0) {
    if (depth < max_depth && cell_count(t, c) >= min_task) {
#pragma omp task default(shared) firstprivate(l, depth)
      local_moments0(t, in, l, depth + 1, max_depth, min_task, fail);
      local_moments0(t, in, r, depth + 1, max_depth, min_task, fail);
#pragma omp taskwait
    } else {
      local_moments0(t, in, l, depth + 1, max_depth, min_task, fail);
      local_moments0(t, in, r, depth + 1, max_depth, min_task, fail);
    }
  } else {
    local_moments0(t, in, l >= 0 ? l : r, depth + 1, max_depth, min_task, fail);
  }
  fail.guard([&] { in.combine_child_moments(t, c); });
  count_below(t, c);
}

}  // namespace

void parfmm_local_moments(DomainTree& t, FmmInteraction& in, int32_t domain_leaf) {
  // Tasks down to three levels below the one that first gives every thread a
  // subtree, about eight per thread: the subtrees of a level differ in size and
  // some threads may be slowed by others.
  const int32_t nt = team();
  const bool many = nt > 1 && cell_count(t, domain_leaf) >= min_parallel_particles;
  const int32_t task_depth = upward_task_depth(nt) + 3;
  RegionFailure fail;
  // Called by the one thread of a single in a team's region: its tasks go to the
  // team's other threads, which wait at the single's barrier. They are there already,
  // so that a smaller tree makes tasks as well, down to cells of
  // upward_task_particles.
  if (omp_in_parallel()) {
    local_moments0(t, in, domain_leaf, 0, omp_get_num_threads() > 1 ? task_depth : 0,
                   many ? 0 : upward_task_particles, fail);
    fail.raise();
    return;
  }
#pragma omp parallel num_threads(nt) if (many)
#pragma omp single
  local_moments0(t, in, domain_leaf, 0, many ? task_depth : 0, 0, fail);
  fail.raise();
}

void il_append(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t w, int32_t a, int32_t b) {
  auto& cnt = fs.walkcount[static_cast<size_t>(omp_get_thread_num())].c;
  switch (w) {
    case 1:
      in.direct_aa(t, a);
      in.correct_aa(t, a);
      break;
    case 2: in.direct_ab(t, a, b); break;
    case 3: in.fmm_m2l(t, a, b); break;
    default: return;
  }
  ++cnt[static_cast<size_t>(w + 2)];
}

void process_interaction_list_local(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t thr, int32_t w) {
  InteractList& il = fs.il_par[static_cast<size_t>(thr)][static_cast<size_t>(w)];
  for (int32_t i = 0; i < il.len; ++i) {
    const InteractItem& it = il.l[static_cast<size_t>(i)];
    il_append(t, in, fs, w, it.a, w == 1 ? it.a : it.b);
  }
  il.len = 0;
}

void fmm_interact_local(FmmInteraction& in, DomainTree& t, const FmmWalkSettings& ws, FmmState& fs,
                        int32_t a, int32_t b, bool& accepted, WalkLists* lists) {
  const int32_t na = cell_count(t, a), nb = cell_count(t, b);
  accepted = false;
  if (na <= 0 || nb <= 0) {
    accepted = true;
    return;
  }
  auto& cnt = fs.walkcount[static_cast<size_t>(omp_get_thread_num())].c;
  const TreeCell &ca = t.cell(a), &cb = t.cell(b);
  if (a == b) {
    if (is_leaf(ca)) {
      if (lists) lists->aa.push_back(a);
      else il_append(t, in, fs, 1, a, a);
      accepted = true;
    }
    return;
  }
  bool direct = false;
  // Formed in floating point, so that the product cannot overflow.
  if (static_cast<double>(static_cast<float>(nb)) * na <= ws.fmmndirectlocal) {
    ++cnt[10];
    direct = true;
  } else if (in.mac(t, a, b)) {
    accepted = true;
    if (lists) lists->m2l.push_back({a, b});
    else il_append(t, in, fs, 3, a, b);
    return;
  } else if (is_leaf(ca) && is_leaf(cb)) {
    direct = true;
  }
  if (direct) {
    accepted = true;
    // The cell with fewer particles first; equal counts give (b, a).
    const InteractItem it = na < nb ? InteractItem{a, b} : InteractItem{b, a};
    if (lists) lists->ab.push_back(it);
    else il_append(t, in, fs, 2, it.a, it.b);
  }
  const bool la = is_leaf(ca), lb = is_leaf(cb);
  if (la != lb && (la ? na : nb) <= ws.fmmndirectlocal) ++cnt[8];
}

namespace {

// The pairs that an unfinished pair p splits into, in walk order; returns their count.
int32_t split_pair(const DomainTree& t, const InteractItem& p, InteractItem* work) {
  int32_t n = 0;
  const TreeCell &ca = t.cell(p.a), &cb = t.cell(p.b);
  if (p.a == p.b) {
    if (ca.left >= 0) work[n++] = {ca.left, ca.left};
    if (ca.right >= 0) work[n++] = {ca.right, ca.right};
    if (ca.left >= 0 && ca.right >= 0) work[n++] = {ca.left, ca.right};
  } else {
    bool split_a = ca.renc > cb.renc;
    if (split_a && is_leaf(ca)) split_a = false;
    if (!split_a && is_leaf(cb)) split_a = true;
    const int32_t s = split_a ? p.a : p.b, o = split_a ? p.b : p.a;
    const TreeCell& cs = t.cell(s);
    if (cs.left >= 0) work[n++] = {cs.left, o};
    if (cs.right >= 0) work[n++] = {cs.right, o};
  }
  return n;
}

// The walk below the pair root, depth first: the pairs of a split are visited in
// the order split_pair gives them.
void tree_walk_local(FmmInteraction& in, DomainTree& t, const FmmWalkSettings& ws, FmmState& fs,
                     InteractItem root, WalkLists& lists, std::vector<InteractItem>& stack) {
  stack.push_back(root);
  while (!stack.empty()) {
    const InteractItem p = stack.back();
    stack.pop_back();
    bool accepted = false;
    fmm_interact_local(in, t, ws, fs, p.a, p.b, accepted, &lists);
    if (accepted) continue;
    InteractItem work[3];
    const int32_t n = split_pair(t, p, work);
    // Pushed in reverse, so that the first pair is walked first.
    for (int32_t k = n - 1; k >= 0; --k) stack.push_back(work[k]);
  }
}

// Levels of pairs decided before the walk is shared out: up to 3^6 subwalks.
constexpr int32_t walk_top_levels = 6;

// The direct pairs of one part of the walk whose first cell is cell: their count, the
// particles of their partners (disjoint cells: at most every particle), and (once the
// parts are merged) where the first of them goes in the plan's partners.
struct CellRun {
  int32_t cell = 0, count = 0, at = 0, partners = 0;
};

// A run of the walk's decisions, in walk order: those of the top levels between two
// subwalks, or one subwalk. In a team the thread that walks a part also sums up its
// direct pairs by first cell, so that grouping the pairs merges those sums alone and
// each pair is read again only by the thread that decided it (while it is in its
// cache); one thread groups the pairs straight from the parts.
struct WalkPart {
  WalkLists l;
  InteractItem root;
  bool task = false;
  int32_t owner = 0;  // the thread that walked it
  // The first cells of its direct pairs, in the order they come: runs run0 ..
  // run0 + nrun - 1 of the taker's store, seen as runs once every part is walked.
  int32_t store = 0;
  size_t run0 = 0, nrun = 0;
  std::span<CellRun> runs;
  size_t aa_at = 0, ab_at = 0;  // where its lists go in the plan's
};

// Sums up part u's direct pairs by first cell into runs appended to store (one store
// for all the parts that one taker sums up, so that they cost no allocation each);
// npart holds each cell's particles; slot (a cell's run, -1 for none) is left as it
// was found.
void sum_up(const std::vector<int32_t>& npart, WalkPart& u, std::vector<CellRun>& store, std::vector<int32_t>& slot) {
  u.run0 = store.size();
  for (const InteractItem& p : u.l.ab) {
    int32_t& s = slot[static_cast<size_t>(p.a)];
    if (s < 0) {
      s = static_cast<int32_t>(store.size());
      store.push_back({p.a, 0, 0, 0});
    }
    CellRun& r = store[static_cast<size_t>(s)];
    ++r.count;
    r.partners += npart[static_cast<size_t>(p.b)];
  }
  u.nrun = store.size() - u.run0;
  for (size_t j = u.run0; j < store.size(); ++j) slot[static_cast<size_t>(store[j].cell)] = -1;
}

// Copies part u's decisions to their places in the plan: its leaves and pairs after
// those of the parts before it, each pair's partner after those of its group's pairs
// in the parts before it. slot is left as it was found.
void place(const WalkPart& u, std::vector<int32_t>& slot, FmmWalkPlan& plan) {
  std::copy(u.l.aa.begin(), u.l.aa.end(), plan.aa.begin() + static_cast<std::ptrdiff_t>(u.aa_at));
  std::copy(u.l.ab.begin(), u.l.ab.end(), plan.ab.begin() + static_cast<std::ptrdiff_t>(u.ab_at));
  for (const CellRun& r : u.runs) slot[static_cast<size_t>(r.cell)] = r.at;
  int32_t* with = plan.ab_with.data();
  for (const InteractItem& p : u.l.ab) with[slot[static_cast<size_t>(p.a)]++] = p.b;
  for (const CellRun& r : u.runs) slot[static_cast<size_t>(r.cell)] = -1;
}

// Direct pairs of a walk below which its decisions are placed by one thread: fewer
// cost less to copy than a round of tasks for the team.
constexpr size_t team_placing_pairs = 16384;

// Runs job(k, slot) once for every part k, from the one thread of a single in a region,
// after or while this thread does its own work between (between()). With the team
// (shared): one task for each of the team's other threads, which take them at the
// single's barrier, and this thread after between, each taking first the parts its
// thread walked, then any left, from the last. slot is a cell table of -1 per taker,
// for the job to use and leave as it found it.
template <class Job, class Between>
void share_placing(std::vector<WalkPart>& parts, int32_t ncell, bool shared, RegionFailure& fail, const Job& job,
                   const Between& between) {
  const size_t n = parts.size();
  std::vector<std::atomic<uint8_t>> taken(n);
  for (auto& f : taken) f.store(0, std::memory_order_relaxed);
  auto take = [&] {
    std::vector<int32_t> slot(static_cast<size_t>(ncell), -1);
    const int32_t me = omp_get_thread_num();
    for (size_t k = 0; k < n; ++k)
      if (parts[k].owner == me && !taken[k].exchange(1, std::memory_order_relaxed))
        fail.guard([&] { job(parts[k], slot); });
    for (size_t k = n; k-- > 0;)
      if (!taken[k].load(std::memory_order_relaxed) && !taken[k].exchange(1, std::memory_order_relaxed))
        fail.guard([&] { job(parts[k], slot); });
  };
  if (!shared) {
    fail.guard(between);
    take();
    return;
  }
  for (int32_t w = 1; w < omp_get_num_threads(); ++w) {
#pragma omp task default(shared)
    take();
  }
  fail.guard(between);
  take();
#pragma omp taskwait
}

// The walk from the root pair, its decisions in depth-first order, arranged for
// execution in plan. The top levels are decided first; the pairs left at the last of
// them are walked as independent tasks, each into its own lists, which the plan
// takes in the order of the serial walk, so that the decisions and their order do not
// depend on the threads. partners gets the particles of each direct group's partners.
// Called by the one thread of a single in a region.
void plan_walk_in_team(FmmInteraction& in, DomainTree& t, const FmmWalkSettings& ws, FmmState& fs,
                       FmmWalkPlan& plan, std::vector<int64_t>& partners) {
  const int32_t ncell = cells_in_use(t);
  std::vector<WalkPart> parts;
  auto top = [&](auto&& self, InteractItem p, int32_t depth) -> void {
    if (depth == walk_top_levels) {
      parts.push_back({});
      parts.back().root = p;
      parts.back().task = true;
      return;
    }
    if (parts.empty() || parts.back().task) parts.push_back({});
    bool accepted = false;
    fmm_interact_local(in, t, ws, fs, p.a, p.b, accepted, &parts.back().l);
    if (accepted) return;
    InteractItem work[3];
    const int32_t n = split_pair(t, p, work);
    for (int32_t k = 0; k < n; ++k) self(self, work[k], depth + 1);
  };
  top(top, {0, 0}, 0);
  const int64_t nparts = static_cast<int64_t>(parts.size());
  std::vector<std::vector<CellRun>> stores;
  const int32_t ntake = omp_get_num_threads();
  // The cells' particles in one small table, which the sums read for every pair.
  std::vector<int32_t> npart(static_cast<size_t>(ncell));
  for (int32_t c = 0; c < ncell; ++c) npart[static_cast<size_t>(c)] = cell_count(t, c);
  RegionFailure fail;
  {
    // One task for each of the team's other threads, which take them at the single's
    // barrier, and this thread, each taking the next part until none is left. (A task
    // for each subwalk would cost a wake-up call at each of hundreds of task starts.)
    std::atomic<int64_t> next{0};
    stores.resize(static_cast<size_t>(ntake));
    auto take = [&](int32_t w) {
      std::vector<InteractItem> stack;
      std::vector<int32_t> slot(static_cast<size_t>(ncell), -1);
      std::vector<CellRun>& store = stores[static_cast<size_t>(w)];
      const int32_t me = omp_get_thread_num();
      for (int64_t k = next.fetch_add(1, std::memory_order_relaxed); k < nparts;
           k = next.fetch_add(1, std::memory_order_relaxed)) {
        WalkPart& u = parts[static_cast<size_t>(k)];
        fail.guard([&] {
          if (u.task) tree_walk_local(in, t, ws, fs, u.root, u.l, stack);
          u.owner = me;
          u.store = w;
          if (ntake > 1) sum_up(npart, u, store, slot);
        });
      }
    };
    for (int32_t w = 1; w < ntake; ++w) {
#pragma omp task default(shared) firstprivate(w)
      take(w);
    }
    take(0);
#pragma omp taskwait
  }
  fail.raise();
  for (WalkPart& u : parts) u.runs = {stores[static_cast<size_t>(u.store)].data() + u.run0, u.nrun};

  // The conversions grouped by target cell (each target's sources in walk order), and
  // the cells flagged.
  auto conversions = [&] {
    int64_t nm2l = 0;
    for (const WalkPart& u : parts) nm2l += static_cast<int64_t>(u.l.m2l.size());
    plan.nm2l = nm2l;
    std::vector<int32_t>& start = plan.start;
    std::vector<int32_t>& src = plan.src;
    start.assign(static_cast<size_t>(ncell) + 1, 0);
    for (const WalkPart& u : parts)
      for (const InteractItem& p : u.l.m2l) {
        ++start[static_cast<size_t>(p.a) + 1];
        if (t.cell(p.b).rank == parallel.lrank) ++start[static_cast<size_t>(p.b) + 1];
      }
    for (int32_t c = 0; c < ncell; ++c) start[static_cast<size_t>(c) + 1] += start[static_cast<size_t>(c)];
    src.resize(static_cast<size_t>(start[static_cast<size_t>(ncell)]));
    {
      std::vector<int32_t> fill(start.begin(), start.end() - 1);
      for (const WalkPart& u : parts)
        for (const InteractItem& p : u.l.m2l) {
          src[static_cast<size_t>(fill[static_cast<size_t>(p.a)]++)] = p.b;
          if (t.cell(p.b).rank == parallel.lrank) src[static_cast<size_t>(fill[static_cast<size_t>(p.b)]++)] = p.a;
        }
    }
    plan.targets.clear();
    for (int32_t c = 0; c < ncell; ++c)
      if (start[static_cast<size_t>(c) + 1] > start[static_cast<size_t>(c)]) plan.targets.push_back(c);
    // Cells that can hold a far field: the targets and everything below them; and the
    // cells above those.
    plan.live.assign(static_cast<size_t>(ncell), 0);
    plan.live_below.assign(static_cast<size_t>(ncell), 0);
    plan.read.assign(static_cast<size_t>(ncell), 0);
    for (int32_t c : plan.targets) plan.live[static_cast<size_t>(c)] = 1;
    for (int32_t c : src) plan.read[static_cast<size_t>(c)] = 1;
    // Depth first from the root: a cell is reached after its parent, and its subtree
    // is finished when it is popped the second time.
    std::vector<std::pair<int32_t, bool>> st{{0, false}};
    while (!st.empty()) {
      const auto [c, done] = st.back();
      st.pop_back();
      const TreeCell& k = t.cell(c);
      const size_t u = static_cast<size_t>(c);
      if (done) {
        plan.live_below[u] = plan.live[u];
        for (int32_t ch : {k.left, k.right})
          if (ch >= 0) plan.live_below[u] |= plan.live_below[static_cast<size_t>(ch)];
        continue;
      }
      st.push_back({c, true});
      for (int32_t ch : {k.left, k.right}) {
        if (ch < 0) continue;
        plan.live[static_cast<size_t>(ch)] |= plan.live[u];
        plan.read[static_cast<size_t>(ch)] |= plan.read[u];
        st.push_back({ch, false});
      }
    }
  };
  // Direct pairs grouped by their first cell, the groups in the order of their first
  // pair and each group's partners in walk order. group_of(c) is the group of first
  // cell c, a new one when c first comes.
  std::vector<int32_t> group(static_cast<size_t>(ncell), -1), count;
  plan.ab_cell.clear();
  partners.clear();
  auto group_of = [&](int32_t c) {
    int32_t& g = group[static_cast<size_t>(c)];
    if (g < 0) {
      g = static_cast<int32_t>(plan.ab_cell.size());
      plan.ab_cell.push_back(c);
      count.push_back(0);
      partners.push_back(0);
    }
    return static_cast<size_t>(g);
  };
  if (ntake == 1) {
    // One thread: the pairs grouped straight from the parts, in walk order (the same
    // groups as the team's merge of its sums, with no sums to merge).
    size_t naa = 0, nab = 0;
    for (const WalkPart& u : parts) {
      naa += u.l.aa.size();
      nab += u.l.ab.size();
      for (const InteractItem& p : u.l.ab) {
        const size_t g = group_of(p.a);
        ++count[g];
        partners[g] += npart[static_cast<size_t>(p.b)];
      }
    }
    const size_t ng = plan.ab_cell.size();
    plan.ab_start.assign(ng + 1, 0);
    for (size_t g = 0; g < ng; ++g) plan.ab_start[g + 1] = plan.ab_start[g] + count[g];
    plan.aa.resize(naa);
    plan.ab.resize(nab);
    plan.ab_with.resize(nab);
    std::vector<int32_t> at(plan.ab_start.begin(), plan.ab_start.end() - 1);
    auto aa_end = plan.aa.begin();
    auto ab_end = plan.ab.begin();
    for (const WalkPart& u : parts) {
      aa_end = std::copy(u.l.aa.begin(), u.l.aa.end(), aa_end);
      ab_end = std::copy(u.l.ab.begin(), u.l.ab.end(), ab_end);
      for (const InteractItem& p : u.l.ab)
        plan.ab_with[static_cast<size_t>(at[static_cast<size_t>(group[static_cast<size_t>(p.a)])]++)] = p.b;
    }
    conversions();
    return;
  }

  // A team: the parts' sums merged in part order give the groups and each part's
  // place in them.
  size_t naa = 0, nab = 0;
  for (WalkPart& u : parts) {
    u.aa_at = naa;
    u.ab_at = nab;
    naa += u.l.aa.size();
    nab += u.l.ab.size();
    for (CellRun& r : u.runs) {
      const size_t g = group_of(r.cell);
      r.at = count[g];
      count[g] += r.count;
      partners[g] += r.partners;
    }
  }
  const size_t ng = plan.ab_cell.size();
  plan.ab_start.assign(ng + 1, 0);
  for (size_t g = 0; g < ng; ++g) plan.ab_start[g + 1] = plan.ab_start[g] + count[g];
  for (WalkPart& u : parts)
    for (CellRun& r : u.runs) r.at += plan.ab_start[static_cast<size_t>(group[static_cast<size_t>(r.cell)])];
  plan.aa.resize(naa);
  plan.ab.resize(nab);
  plan.ab_with.resize(nab);
  // The team places the parts' decisions while this thread groups the conversions.
  share_placing(
      parts, ncell, nab >= team_placing_pairs, fail,
      [&](const WalkPart& u, std::vector<int32_t>& slot) { place(u, slot, plan); }, conversions);
  fail.raise();
}

// The walk and its plan by the calling team: from the one thread of a single in the
// walk's region, or else in a region of its own.
void plan_walk(FmmInteraction& in, DomainTree& t, const FmmWalkSettings& ws, FmmState& fs, FmmWalkPlan& plan,
               std::vector<int64_t>& partners) {
  if (omp_in_parallel()) {
    plan_walk_in_team(in, t, ws, fs, plan, partners);
    return;
  }
  RegionFailure fail;
#pragma omp parallel num_threads(team())
#pragma omp single
  fail.guard([&] { plan_walk_in_team(in, t, ws, fs, plan, partners); });
  fail.raise();
}

// Splits the direct work (leaves with themselves, then the groups) into nt
// consecutive runs of about equal pair counts: run k is items first[k]..first[k+1]-1.
// The split depends only on the plan and nt, so that each thread's outputs receive
// the same sums in the same order in every run.
// Pairs of direct item k (a leaf with itself, then the groups of the plan).
int64_t direct_pairs(const DomainTree& t, const FmmWalkPlan& plan, int64_t k) {
  const int64_t naa = static_cast<int64_t>(plan.aa.size());
  if (k < naa) {
    const int64_t m = cell_count(t, plan.aa[static_cast<size_t>(k)]);
    return m * (m + 1) / 2;
  }
  const size_t g = static_cast<size_t>(k - naa);
  int64_t nb = 0;
  for (int32_t j = plan.ab_start[g]; j < plan.ab_start[g + 1]; ++j) nb += cell_count(t, plan.ab_with[static_cast<size_t>(j)]);
  return cell_count(t, plan.ab_cell[g]) * nb;
}

// Units per thread of unit_team when the direct work is dealt: each unit keeps the
// rows it wrote, which in a cluster of a few thousand sites are nearly all of them:
// fewer units than the other dealt passes cut cost less to keep and to add.
constexpr int32_t dealt_units_per_thread = 2;

// The order in which a team is dealt the units bounded by bounds (unit u holds the
// items bounds[u] .. bounds[u + 1] - 1, of pairs[k] pairs each): the costliest first,
// ties in unit order. The cut's shares shrink from unit to unit, but whole items make
// some later units several times larger than the ones before them; dealt in unit
// order, a thread that takes one of those last ends the walk alone. The units' sums
// reach the columns in unit order whichever thread ran them, so the dealing order
// moves no bit. One thread (nt 1) adds each unit as it ends, so it takes them in unit
// order.
std::vector<int32_t> costliest_first(const std::vector<int32_t>& bounds, const std::vector<int64_t>& pairs,
                                     int32_t nt) {
  const int32_t nunit = static_cast<int32_t>(bounds.size()) - 1;
  std::vector<int32_t> order(static_cast<size_t>(std::max(nunit, 0)));
  std::iota(order.begin(), order.end(), 0);
  if (nt <= 1) return order;
  std::vector<int64_t> cost(order.size(), 0);
  for (int32_t u = 0; u < nunit; ++u)
    for (int32_t k = bounds[static_cast<size_t>(u)]; k < bounds[static_cast<size_t>(u) + 1]; ++k)
      cost[static_cast<size_t>(u)] += 1 + pairs[static_cast<size_t>(k)];
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return cost[static_cast<size_t>(a)] > cost[static_cast<size_t>(b)];
  });
  return order;
}

// Splits the direct work (leaves with themselves, then the groups) into nt
// consecutive runs of about equal pair counts: run k is items first[k]..first[k+1]-1.
// The split depends only on the plan and nt, so that each thread's outputs receive
// the same sums in the same order in every run.
void split_direct(const DomainTree& t, const FmmWalkPlan& plan, int32_t nt, std::vector<int64_t>& first) {
  const int64_t naa = static_cast<int64_t>(plan.aa.size());
  const int64_t n = naa + static_cast<int64_t>(plan.ab_cell.size());
  std::vector<double> upto(static_cast<size_t>(n) + 1, 0.0);
  for (int64_t k = 0; k < n; ++k)
    upto[static_cast<size_t>(k) + 1] = upto[static_cast<size_t>(k)] + static_cast<double>(direct_pairs(t, plan, k));
  first.assign(static_cast<size_t>(nt) + 1, n);
  first[0] = 0;
  int64_t k = 0;
  for (int32_t r = 1; r < nt; ++r) {
    const double goal = upto[static_cast<size_t>(n)] * r / nt;
    while (k < n && upto[static_cast<size_t>(k) + 1] <= goal) ++k;
    first[static_cast<size_t>(r)] = k;
  }
}

}  // namespace

namespace {

// The head of the downward pass and the subtrees it leaves to evaluate.
struct Frontier {
  std::vector<int32_t> cells;  // the frontier cells, in frontier order
  std::vector<int32_t> live;   // the indices in cells of those with a far field below
  int64_t nlive = 0;           // particles below the live cells
};

// Hands the far field down the trace to the domain leaf and splits the tree below
// it into the frontier (shifting into the children of every cell it splits), then
// opens the interaction's evaluation slots. Touches the cells' expansions alone.
void downward_frontier(FmmInteraction& in, DomainTree& t, FmmState& fs, int32_t domain_leaf, Frontier& fr) {
  int32_t c = 0;
  while (t.cell(c).trace != 0) {
    in.shift(t, c, t.cell(c).trace);
    c = t.cell(c).trace;
  }
  if (c != domain_leaf)
    quendar_assert(false, "parfmm_eval: last cell of trace is not the local domain leaf.", __FILE__, __LINE__);
  // The frontier: the cell with the most particles is split first, until there are
  // about eight subtrees per thread of a full host (leaves are put back with a negative key and
  // end the splitting when they come first), so that the tasks are of similar size.
  // The frontier is cut for unit_team threads whatever the team, one thread included:
  // the far-field energies are kept per frontier subtree and added in frontier order,
  // so the same frontier gives the same bits on every team.
  const int32_t max_list_size = 8 * next_power(2, unit_team);
  prioq_alloc(fs.q, 2 * max_list_size);
  prioq_insert(fs.q, static_cast<double>(cell_count(t, c)), c);
  while (fs.q.qp > 0) {
    if (fs.q.q(1).p < 0.0) break;
    double p = 0.0;
    int32_t cell = 0;
    prioq_pop_keyval(fs.q, p, cell);
    const TreeCell& k = t.cell(cell);
    if (is_leaf(k)) {
      prioq_insert(fs.q, -1.0 - p, cell);
    } else {
      // A cell with no far field has nothing to hand down (its local expansion is zero).
      if (in.has_local(cell)) {
        if (k.left >= 0) in.shift(t, cell, k.left);
        if (k.right >= 0) in.shift(t, cell, k.right);
      }
      if (k.left >= 0) prioq_insert(fs.q, static_cast<double>(cell_count(t, k.left)), k.left);
      if (k.right >= 0) prioq_insert(fs.q, static_cast<double>(cell_count(t, k.right)), k.right);
    }
    if (fs.q.qp >= max_list_size) break;
  }
  fr.cells.clear();
  fr.cells.reserve(static_cast<size_t>(2 * max_list_size));
  while (fs.q.qp > 0) fr.cells.push_back(prioq_pop(fs.q));
  const int32_t n = static_cast<int32_t>(fr.cells.size());
  in.begin_eval(n);
  // Only subtrees that hold a local expansion have anything to evaluate; the slots
  // of the others keep the zero begin_eval gave them.
  fr.live.clear();
  fr.nlive = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!in.has_local_below(fr.cells[static_cast<size_t>(i)])) continue;
    fr.live.push_back(i);
    fr.nlive += cell_count(t, fr.cells[static_cast<size_t>(i)]);
  }
}

// The live frontier subtrees evaluated by the calling team (or the calling thread
// outside a region), each subtree by whichever thread takes it: they are disjoint,
// so each touches its own cells, particles and slot.
void eval_frontier(FmmInteraction& in, DomainTree& t, const Frontier& fr, RegionFailure& fail) {
  const int32_t m = static_cast<int32_t>(fr.live.size());
#pragma omp for schedule(dynamic, 1) nowait
  for (int32_t k = 0; k < m; ++k) {
    const int32_t i = fr.live[static_cast<size_t>(k)];
    fail.guard([&] { in.eval(t, fr.cells[static_cast<size_t>(i)], i); });
  }
}

}  // namespace

void parfmm_eval(FmmInteraction& in, DomainTree& t, FmmState& fs, int32_t domain_leaf) {
  Frontier fr;
  downward_frontier(in, t, fs, domain_leaf, fr);
  // A small remainder is evaluated on this thread.
  const int32_t nt = team();
  const bool many = nt > 1 && fr.live.size() > 1 && fr.nlive >= min_parallel_particles;
  RegionFailure fail;
#pragma omp parallel num_threads(nt) if (many)
  eval_frontier(in, t, fr, fail);
  fail.raise();
}

void parfmm_tree_walk(DomainTree& t, FmmInteraction& in, const FmmWalkSettings& ws, FmmState& fs) {
  fmm_init(fs);
  FmmTimes& times = fs.scratch->times;
  PhaseClock clock(times);
  in.locks = fs.fmm_omp_lock.get();
  in.open_cache(t);
  const int32_t nt = team();
  fs.nworkerthreads = nt;
  fs.max_par_depth_local =
      static_cast<int32_t>(std::ceil(std::log(static_cast<double>(nt)) / std::log(2.0) - 0.0001)) + 2;
  for (size_t k = 0; k < fs.il_par.size(); ++k) {
    for (int w = 1; w <= 3; ++w) fs.il_par[k][static_cast<size_t>(w)].len = 0;
    fs.walkcount[k].c.fill(0);
  }
  // The decisions are taken in one depth-first pass: they are cheap next to the
  // sums, and a fixed order of decisions keeps the results independent of the
  // schedule. A kept plan whose key matches is used as it is.
  FmmWalkPlan& plan = ws.plan ? *ws.plan : fs.scratch->walk;
  // The plan is the interaction's until the walk ends, also by a raised stop.
  struct Lend {
    FmmInteraction& in;
    ~Lend() { in.plan = nullptr; }
  } lend{in};
  const std::vector<int32_t>& start = plan.start;
  const std::vector<int32_t>& src = plan.src;
  const std::vector<int32_t>& targets = plan.targets;
  int64_t naa = 0, ntarget = 0;
  bool dealt = false;
  std::vector<int32_t> bounds, deal;
  UnitDealer dealer;
  std::vector<int64_t> first;
  // The decisions and the cut of the direct work, by one thread: before the region,
  // or at its start after the upward pass when the walk forms the multipoles itself.
  auto decide = [&] {
    std::vector<double> key;
    bool reuse = false;
    if (ws.plan && in.walk_key(t, key)) {
      const int32_t ncell = cells_in_use(t);
      for (int32_t c = 0; c < ncell; ++c) {
        const TreeCell& k = t.cell(c);
        key.insert(key.end(), {static_cast<double>(k.first), static_cast<double>(k.last),
                               static_cast<double>(k.left), static_cast<double>(k.right),
                               static_cast<double>(k.rank), k.renc});
      }
      key.insert(key.end(), {ws.fmmthetatol2, static_cast<double>(ws.fmmndirectlocal),
                             static_cast<double>(ncell), static_cast<double>(parallel.lrank)});
      reuse = key == plan.key;
    }
    // The particles of each direct group's partners, from a fresh walk's sums.
    std::vector<int64_t> partners;
    if (!reuse) {
      plan_walk(in, t, ws, fs, plan, partners);
      plan.key = std::move(key);
    }
    in.plan_ready(t, !reuse);
    in.plan = &plan;
    naa = static_cast<int64_t>(plan.aa.size());
    ntarget = static_cast<int64_t>(targets.size());
    // The direct work dealt in units as threads come free, when the interaction keeps
    // each unit's sums apart; else one run per thread.
    const int64_t nitems = naa + static_cast<int64_t>(plan.ab_cell.size());
    const int32_t nunit = unit_count(nitems, nt, dealt_units_per_thread);
    // One thread deals the same units to itself, in unit order, so that its sums are
    // a team's bit for bit.
    dealt = in.deal_units(t, nunit);
    if (dealt) {
      std::vector<int64_t> pairs(static_cast<size_t>(nitems));
      if (reuse) {
        for (int64_t k = 0; k < nitems; ++k) pairs[static_cast<size_t>(k)] = direct_pairs(t, plan, k);
      } else {
        for (int64_t k = 0; k < naa; ++k) pairs[static_cast<size_t>(k)] = direct_pairs(t, plan, k);
        for (int64_t k = naa; k < nitems; ++k) {
          const size_t g = static_cast<size_t>(k - naa);
          pairs[static_cast<size_t>(k)] = cell_count(t, plan.ab_cell[g]) * partners[g];
        }
      }
      bounds = dealt_cost_bounds(0, static_cast<int32_t>(nitems) - 1, nunit,
                                 [&](int32_t k) { return pairs[static_cast<size_t>(k)]; });
      deal = costliest_first(bounds, pairs, nt);
      dealer.reset(nunit);
    } else {
      split_direct(t, plan, nt, first);
    }
  };
  if (!ws.upward) {
    decide();
    clock.mark(ph_plan);
  }
  std::vector<std::atomic<uint8_t>> taken(static_cast<size_t>(nt));
  for (auto& u : taken) u.store(0, std::memory_order_relaxed);
  std::atomic<uint8_t> corrections_taken{0};
  // The downward pass joins the team where it would take one of its own, or where the
  // caller's next pass follows it in the same region.
  const bool down_in_team = nt > 1 && (ws.then || cell_count(t, ws.domain_leaf) >= min_parallel_particles);
  Frontier frontier;
  bool frontier_ok = false;
  RegionFailure fail;
  // Busy times of each thread in the loops, a cache line apart.
  std::vector<std::array<double, 8>> busy(static_cast<size_t>(nt));
  // Whether the decisions are taken; written before the region or in its single alone,
  // so that every thread reads the same past the single's barrier.
  bool decided = !ws.upward;
  double up_wall = 0.0, plan_wall = 0.0;
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    if (ws.upward) {
      // The caller's first work, then the upward pass and the decisions on the thread
      // that takes the single, the others taking the pass's tasks at its barrier.
      const double f0 = omp_get_wtime();
      if (ws.first) fail.guard([&] { (*ws.first)(); });
      busy[static_cast<size_t>(me)][6] = omp_get_wtime() - f0;
#pragma omp single
      {
        const double u0 = omp_get_wtime();
        fail.guard([&] { parfmm_local_moments(t, in, ws.domain_leaf); });
        const double u1 = omp_get_wtime();
        if (!fail.failed()) fail.guard([&] {
            decide();
            decided = true;
          });
        up_wall = u1 - u0;
        plan_wall = omp_get_wtime() - u1;
      }
    }
    if (decided) {
      auto& cnt = fs.walkcount[static_cast<size_t>(me)].c;
      double& b_direct = busy[static_cast<size_t>(me)][0];
      double& b_correct = busy[static_cast<size_t>(me)][1];
      double& b_m2l = busy[static_cast<size_t>(me)][2];
      // The direct sums of items k0 .. k1 - 1.
      auto items = [&](int64_t k0, int64_t k1) {
        for (int64_t k = k0; k < k1; ++k) {
          fail.guard([&] {
            if (k < naa) {
              in.direct_aa(t, plan.aa[static_cast<size_t>(k)]);
              ++cnt[3];
            } else {
              const size_t g = static_cast<size_t>(k - naa);
              const int32_t j0 = plan.ab_start[g], nb = plan.ab_start[g + 1] - j0;
              in.direct_ab_group(t, plan.ab_cell[g], plan.ab_with.data() + j0, nb);
              cnt[4] += nb;
            }
          });
        }
      };
      // For each result set r that no thread has taken yet: run r's items (begun and
      // ended around its sums), then the corrections of the leaves k = r mod nt (their
      // cost follows the exclusions and damped partners, not the pair counts of the
      // split), all into set r.
      auto set_runs = [&] {
        for (int32_t step = 0; step < nt; ++step) {
          const int32_t r = (me + step) % nt;
          if (taken[static_cast<size_t>(r)].exchange(1, std::memory_order_relaxed)) continue;
          const SlotScope use(r);
          const double t0 = omp_get_wtime();
          fail.guard([&] { in.begin_unit(t, r); });
          items(first[static_cast<size_t>(r)], first[static_cast<size_t>(r) + 1]);
          const double t1 = omp_get_wtime();
          for (int64_t k = r; k < naa; k += nt) fail.guard([&] { in.correct_aa(t, plan.aa[static_cast<size_t>(k)]); });
          fail.guard([&] { in.end_unit(t, r); });
          b_direct += t1 - t0;
          b_correct += omp_get_wtime() - t1;
        }
      };
      if (dealt) {
        // The corrections of every leaf in leaf order into result set 0, as one run that
        // the first thread to come takes; then unit u's items into the running thread's
        // result set, which end_unit leaves as it found it. Neither depends on the team.
        fail.guard([&] { in.begin_units(t); });
        if (!corrections_taken.exchange(1, std::memory_order_relaxed)) {
          const SlotScope use(0);
          const double t0 = omp_get_wtime();
          for (int64_t k = 0; k < naa; ++k) fail.guard([&] { in.correct_aa(t, plan.aa[static_cast<size_t>(k)]); });
          b_correct += omp_get_wtime() - t0;
        }
        {
          const SlotScope use(me);
          for (int32_t k = dealer.take(); k >= 0; k = dealer.take()) {
            const int32_t u = deal[static_cast<size_t>(k)];
            const double t0 = omp_get_wtime();
            fail.guard([&] { in.begin_unit(t, u); });
            items(bounds[static_cast<size_t>(u)], bounds[static_cast<size_t>(u) + 1]);
            fail.guard([&] { in.end_unit(t, u); });
            b_direct += omp_get_wtime() - t0;
          }
        }
      } else {
        // Each thread takes its own run first (its result set and buffers are in its
        // cache from the last call), then any run not yet taken, so that a thread that
        // starts late (or a smaller team) leaves its run to one that is free; whichever
        // thread takes a run, each set receives the same sums in the same order.
        set_runs();
      }
      const double t0 = omp_get_wtime();
#pragma omp for schedule(dynamic, 4) nowait
      for (int64_t k = 0; k < ntarget; ++k) {
        const int32_t c = targets[static_cast<size_t>(k)];
        fail.guard([&] {
          for (int32_t s = start[static_cast<size_t>(c)]; s < start[static_cast<size_t>(c) + 1]; ++s)
            in.m2l_into(t, c, src[static_cast<size_t>(s)]);
        });
      }
      b_m2l = omp_get_wtime() - t0;
      // Every unit, correction and conversion is done past this barrier: the units'
      // sums may be brought to the columns, and the far field handed down.
      if (dealt || down_in_team) {
#pragma omp barrier
      }
      const double t1 = omp_get_wtime();
      if (dealt) {
        const SlotScope use(me);
        fail.guard([&] { in.end_units(t); });
      }
      const double t2 = omp_get_wtime();
      busy[static_cast<size_t>(me)][3] = t2 - t1;
      if (down_in_team) {
        // The downward pass in the same team. Its head touches the cells' expansions
        // alone, so one thread takes it while the others bring the units' sums to the
        // columns; the evaluation, which adds into those columns, waits for both.
#pragma omp single
        {
          if (!fail.failed()) fail.guard([&] { downward_frontier(in, t, fs, ws.domain_leaf, frontier); });
          frontier_ok = !fail.failed();
        }
        if (frontier_ok) eval_frontier(in, t, frontier, fail);
        busy[static_cast<size_t>(me)][4] = omp_get_wtime() - t2;
        if (ws.then) {
          // Every site's result is whole past this barrier; no thread writes the failure
          // after it, so every thread takes the same way.
#pragma omp barrier
          const double t3 = omp_get_wtime();
          if (!fail.failed()) (*ws.then)();
          busy[static_cast<size_t>(me)][5] = omp_get_wtime() - t3;
        }
      }
    }
  }
  {
    double m[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (const auto& b : busy)
      for (int k = 0; k < 7; ++k) m[k] += b[static_cast<size_t>(k)] / nt;
    // The region's wall time goes to wait, less the mean busy times and the upward pass
    // and decisions of its single; the caller's pass (m[5]) is none of the walk's.
    clock.mark(ph_wait);
    times.add(ph_wait, -(m[0] + m[1] + m[2] + m[3] + m[4] + m[5] + m[6] + up_wall + plan_wall));
    times.add(ph_setup, m[6]);
    times.add(ph_upward, up_wall);
    times.add(ph_plan, plan_wall);
    times.add(ph_direct, m[0]);
    times.add(ph_correct, m[1]);
    times.add(ph_m2l, m[2]);
    times.add(ph_finish, m[3]);
    times.add(ph_downward, m[4]);
  }
  fs.walkcount[0].c[5] += static_cast<int32_t>(plan.nm2l);
  fail.raise();
  // A small tree's downward pass costs less than a barrier of the team: it runs here,
  // after the region, on this thread (the same sums in the same order).
  if (!down_in_team) parfmm_eval(in, t, fs, ws.domain_leaf);
  in.close_cache(t);
  clock.mark(ph_downward);
  if (ws.then && !down_in_team) (*ws.then)();
}

// ---- Several processes ----

namespace {

void global_moments0(DomainTree& t, FmmInteraction& in, int32_t c, int32_t domain_leaf, RegionFailure& fail) {
  const int32_t lrank = parallel.lrank;
  if (t.cell(c).rank != lrank) return;
  auto taken = [&](int32_t k) { return k >= 0 && k < t.ndomaincells && k != domain_leaf; };
  const int32_t l = t.cell(c).left, r = t.cell(c).right;
  const bool tl = taken(l), tr = taken(r);
  if (tl && tr) {
#pragma omp task default(shared) firstprivate(l)
    global_moments0(t, in, l, domain_leaf, fail);
    global_moments0(t, in, r, domain_leaf, fail);
#pragma omp taskwait
  } else if (tl || tr) {
    global_moments0(t, in, tl ? l : r, domain_leaf, fail);
  }
  if (t.cell(c).rank == lrank && c != domain_leaf) {
    fail.guard([&] { in.combine_child_moments(t, c); });
    count_below(t, c);
  }
}

}  // namespace

void parfmm_upward_and_walk(DomainTree& t, FmmInteraction& in, FmmWalkSettings ws, FmmState& fs,
                            const std::function<void()>* first) {
  if (parallel.nlproc <= 1) {
    ws.upward = true;
    ws.first = first;
    parfmm_tree_walk(t, in, ws, fs);
    return;
  }
  fmm_init(fs);
  PhaseClock clock(fs.scratch->times);
  if (first) {
    const int32_t nt = team();
#pragma omp parallel num_threads(nt) if (nt > 1 && t.cell(0).last >= min_parallel_particles)
    (*first)();
  }
  clock.mark(ph_setup);
  parfmm_local_moments(t, in, ws.domain_leaf);
  parfmm_global_moments(t, in, ws.domain_leaf);
  clock.mark(ph_upward);
  parfmm_tree_walk(t, in, ws, fs);
}

void parfmm_global_moments(DomainTree& t, FmmInteraction& in, int32_t domain_leaf) {
  RegionFailure fail;
#pragma omp parallel num_threads(team())
#pragma omp single
  global_moments0(t, in, 0, domain_leaf, fail);
  fail.raise();
}

void il_append_remote(DomainTree& t, FmmInteraction& in, FmmState& fs, int32_t w, int32_t a, int32_t b) {
  const size_t me = static_cast<size_t>(omp_get_thread_num());
  auto& lists = fs.il_par[me];
  auto& cnt = fs.walkcount[me].c;
  if (w != 0) {
    InteractList& il = lists[static_cast<size_t>(w)];
    if (static_cast<size_t>(il.len) >= il.l.size()) il.l.resize(il.l.size() * 2);
    il.l[static_cast<size_t>(il.len++)] = {a, b};
  }
  InteractList& l4 = lists[4];
  if (l4.len > 0) {
    const int32_t n = l4.len;
    l4.len = 0;
    for (int32_t i = 0; i < n; ++i) {
      in.direct_abremote(t, l4.l[static_cast<size_t>(i)].a, l4.l[static_cast<size_t>(i)].b);
      ++cnt[6];
    }
  }
  InteractList& l3 = lists[3];
  if (l3.len > 0) {
    const int32_t n = l3.len;
    l3.len = 0;
    for (int32_t i = 0; i < n; ++i) {
      in.fmm_m2l(t, l3.l[static_cast<size_t>(i)].a, l3.l[static_cast<size_t>(i)].b);
      ++cnt[7];
    }
  }
}

void parfmm_interact_remote(FmmInteraction& in, DomainTree& t, FmmState& fs, int32_t fmmndirectremote,
                            int32_t a, int32_t b, bool& accepted) {
  const int32_t na = cell_count(t, a), nb = cell_count(t, b);
  if (na == 0 || nb == 0) {
    accepted = true;
    return;
  }
  accepted = false;
  auto too_high = [&](int32_t c) {
    return c < t.ndomaincells && c != t.domain_leaves(t.cell(c).rank + 1);
  };
  const bool high = too_high(a) || too_high(b);
  if (a == b) return;
  auto& cnt = fs.walkcount[static_cast<size_t>(omp_get_thread_num())].c;
  const double prod = static_cast<double>(static_cast<float>(nb)) * na;
  if (prod > fmmndirectremote) {
    if (in.mac(t, a, b)) {
      accepted = true;
      il_append_remote(t, in, fs, 3, a, b);
      return;
    }
  } else {
    ++cnt[10];
  }
  if (high) return;
  const TreeCell &ca = t.cell(a), &cb = t.cell(b);
  if (is_leaf(ca) && is_leaf(cb)) {
    accepted = true;
  } else {
    accepted = prod <= fmmndirectremote;
  }
  if (accepted) il_append_remote(t, in, fs, 4, a, b);
  const bool la = is_leaf(ca), lb = is_leaf(cb);
  if (la != lb && (la ? na : nb) <= fmmndirectremote) ++cnt[8];
}

// ---- Diagnostics ----

void fmm_print_interact(int32_t out, const DomainTree& t, int32_t a, int32_t b, bool& accepted) {
  auto part = [&](int32_t c, bool last) {
    const TreeCell& k = t.cell(c);
    if (is_leaf(k)) return std::to_string(c) + (last ? " (Leaf) " : " (Leaf)  ");
    return std::to_string(c) + " (" + std::to_string(k.left) + " " + std::to_string(k.right) +
           (last ? ") " : ")  ");
  };
  std::string line = "Interacting " + part(a, false) + part(b, true);
  accepted = is_leaf(t.cell(a)) || is_leaf(t.cell(b));
  if (accepted) line += "ACCEPTED";
  io::put(out, "(a)", line);
}

bool dumb_mac(const FmmInteraction&, const DomainTree&, int32_t, int32_t) { return false; }

double smootherstep(double edge0, double edge1, double& x) {
  double s = (x - edge0) / (edge1 - edge0);
  if (std::isnan(s)) s = 0.0;
  s = std::min(std::max(s, 0.0), 1.0);
  x = s;
  return s * s * s * (s * (6.0 * s - 15.0) + 10.0);
}

}  // namespace quendar
