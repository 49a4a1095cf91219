// Domain decomposition with the particle tree. With one process the whole system is
// one domain whose leaf is the root, there are no ghosts and the local numbering is
// the identity; the tree order is kept in tdom%gbl_pid.
#include "tree/domain.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "base/message_unit.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "io/format.hpp"
#include "tree/bisection.hpp"
#include "tree/cell_cache.hpp"
#include "tree/lookup_tables.hpp"
#include "tree/neighbors.hpp"
#include "tree/tree_build.hpp"
#include "tree/tree_storage.hpp"

namespace quendar {

namespace {

// Turns coordinates into three bisection trees, over the particles, the atoms and the polarizable
// sites, and derives the local numbering and work ranges. The particle tree comes first: its leaf
// and process level are reused by the other two, and its order fills gbl_pid, from which pid and
// lcl_pid differ by being sorted. Ghost search, lookup tables and work ranges follow, then the two
// site trees. The builds share the work array tr.mini, which each one refills, so gbl_pid and
// group_reach must be taken from it before the next build starts.
template <class T>
void grow(Array<T>& a, int64_t lo, int64_t hi) {
  if (!a.allocated() || a.lbound() != lo || a.ubound() < hi) a.allocate(Range(lo, hi));
}

void check_bucket(int32_t nbucket) {
  quendar_assert(nbucket >= 1, "tree build: the bucket size must be at least 1", __FILE__, __LINE__);
}

TreeBuildSettings build_settings(const EnergyOptions& eopt, const StructureState& st,
                                 int32_t dom_nagroua) {
  TreeBuildSettings s;
  s.nbucket = eopt.fmmnbucket;
  s.lrank = parallel.lrank;
  s.nlproc = std::max(parallel.nlproc, 1);
  s.nthreads = team();
  s.dom_nagroua = dom_nagroua;
  s.atom_group_id = st.atom_group_id.allocated() ? st.atom_group_id.base() : nullptr;
  return s;
}

// Miniparticle i of the work array: particle id at its group representative's
// position, with weight w.
void fill_mini(TreeState& tr, const StructureState& st, const Array<double>& x, int32_t n,
               auto&& id_of, auto&& weight_of) {
  if (!tr.mini.allocated() || tr.mini.size() < n) tr.mini.allocate(Range(std::max(n, 1)));
  MiniParticle* p = tr.mini.base();
  const double* px = x.base();
  const int32_t* grp = st.atom_group_id.allocated() ? st.atom_group_id.base() : nullptr;
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t id = id_of(i);
    const int32_t r = grp ? grp[id] : id;
    // x is 1-based with three coordinates per particle: r = 5 reads elements 13, 14 and 15.
    // Members of a group get identical positions, so partitioning about a plane keeps them on one
    // side.
    for (int k = 0; k < 3; ++k) p[i].x[k] = px[3 * r - 2 + k];
    p[i].w = weight_of(id);
    p[i].id = id;
  }
}

// Largest distance of the n items' particles from their group representatives.
double group_reach(const StructureState& st, const Array<double>& x, const MiniParticle* p, int32_t n) {
  if (!st.atom_group_id.allocated()) return 0.0;
  const double* px = x.base();
  double r2max = 0.0;
#pragma omp parallel for schedule(static) num_threads(team()) reduction(max : r2max)
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t id = p[i].id;
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      // The item carries its representative's position, so this is the particle's offset within
      // its group. The id moves with the item, which makes the loop valid in tree order too.
      const double d = px[3 * id - 2 + k] - p[i].x[k];
      r2 += d * d;
    }
    r2max = std::max(r2max, r2);
  }
  return std::sqrt(r2max);
}

// First tree position of each process's particles: the local ones first, the others
// after them in rank order.
void pid_offsets(DomainTree& t, int32_t nlocal) {
  const int32_t nlproc = std::max(parallel.nlproc, 1);
  grow(t.rmt_pid_offset, 0, nlproc - 1);
  // The local block starts at 1 and n counts the positions given out so far. With 100 local
  // particles and two other leaves of 40 and 30, the offsets are 1, 101 and 141.
  t.rmt_pid_offset(parallel.lrank) = 1;
  int32_t n = nlocal;
  for (int32_t r = 0; r < t.ndomains; ++r) {
    if (r == parallel.lrank) continue;
    t.rmt_pid_offset(r) = n + 1;
    const TreeCell& c = t.cell(t.domain_leaves(r + 1));
    n += c.last - c.first + 1;
  }
}

void neighbours_false(DomainTree& t) {
  const int32_t nlproc = std::max(parallel.nlproc, 1);
  if (!t.domain_neighbor.allocated() || t.domain_neighbor.size() < nlproc)
    t.domain_neighbor.allocate(Range(nlproc));
  t.domain_neighbor.fill(0);
}

void leaf_holds(const DomainTree& t, int32_t leaf, int32_t n) {
  const TreeCell& c = t.cell(leaf);
  quendar_assert(c.last - c.first + 1 == n, "domain leaf does not hold the local particles",
                 __FILE__, __LINE__);
}

// Split of lb..ub over the processes into row k of the work-range table.
void split_range(int32_t k, int32_t lb, int32_t ub) {
  auto& par = parallel;
  const int32_t nlproc = std::max(par.nlproc, 1);
  for (int32_t r = 0; r <= nlproc; ++r) par.ntproc(k, r) = 0;
  // Entries hold an exclusive start and an inclusive end, and only this process's pair is set.
  // Splitting 1..10 over 3 processes gives stride 3 and the pairs (0, 3), (3, 6) and (6, 10): the
  // last process takes the remainder.
  const int32_t stride = (ub - lb + 1) / nlproc;
  const int32_t first = par.lrank * stride + lb - 1;
  const int32_t last = par.lrank == nlproc - 1 ? ub : first + stride;
  par.ntproc(k, par.lrank) = first;
  par.ntproc(k, par.lrank + 1) = last;
}

void set_range(int32_t k, int32_t first, int32_t last) {
  // Same convention as split_range, but the row's other entries keep their old values.
  parallel.ntproc(k, parallel.lrank) = first;
  parallel.ntproc(k, parallel.lrank + 1) = last;
}

void fill_ntproc(const DomainSettings& ds, const StructureState& st, const ForceFieldState& ff,
                 const TreeState& tr) {
  split_range(1, ds.nwi, ds.nwf);
  set_range(3, 0, ds.ntor1);
  set_range(9, 0, st.nato);
  set_range(12, 0, 0);
  set_range(14, 0, ds.nbond);
  set_range(15, 0, ds.nang);
  set_range(16, ds.ntor1, ds.ntor2);
  const TreeCell& leaf = tr.tdom.cell(tr.domain_leaf);
  set_range(18, leaf.first - 1, leaf.last);
  auto adjacency = [&]() {
    // Splitting half the length and doubling the bounds keeps each boundary even, so entries 2k -
    // 1 and 2k stay with one process. For madj = 10 a single process gets (0, 5), then (0, 10).
    split_range(20, 1, ds.madj / 2);
    for (int32_t r = 1; r <= std::max(parallel.nlproc, 1); ++r) parallel.ntproc(20, r) *= 2;
  };
  switch (ds.modlong) {
    case LongRange::all_pairs:
      break;
    case LongRange::tree:
      split_range(17, 1, st.nato);
      split_range(19, 1, ds.nagn);
      adjacency();
      break;
    case LongRange::ewald:
      split_range(11, 1, ds.narec);
      split_range(17, 1, ff.nagroua);
      // Indices start at 0 here, so the exclusive start is -1: nveck = 8 with one process gives
      // (-1, 7).
      split_range(19, 0, ds.nveck - 1);
      adjacency();
      break;
    default:
      // Replaces the leaf range written to row 18 before the switch.
      split_range(18, 1, ff.nagroua);
  }
}

}  // namespace

DomainSettings domain_settings(const StructureState& st, const Topology& top, const GroupState& grp,
                               const ForceFieldState& ff, const EnergyState& en,
                               const CheckedSettings& chk, const RunState& run) {
  DomainSettings ds;
  ds.nwi = grp.nwi;
  ds.nwf = grp.nwf;
  ds.ntor1 = top.ntor(1);
  ds.ntor2 = top.ntor(2);
  ds.nbond = st.nbond;
  ds.nang = top.nang;
  ds.madj = top.madj;
  ds.nagn = ff.nagn;
  ds.narec = ff.narec;
  ds.nveck = en.nveck;
  ds.modlong = chk.modlong;
  ds.all_periodic_images = run.all_periodic_images;
  return ds;
}

int64_t tree_capacity(int32_t n, int32_t nbucket) {
  // Truncation to an integer happens before the doubling: 1000 particles with a bucket of 32 give
  // 125, then a size of 250; 3 particles give 0, which the final max raises to 1.
  const int32_t q = static_cast<int32_t>(static_cast<double>(static_cast<float>(n)) * 4.0 / nbucket);
  const int64_t size = static_cast<int64_t>(2.0f * static_cast<float>(q));
  return std::max<int64_t>(size, 1);
}

void do_domain_decomposition(const EnergyOptions& eopt, StructureState& st, TreeState& tr,
                             GlobalVars& dom, const Array<double>& x, bool full_rebuild) {
  auto& par = parallel;
  check_bucket(eopt.fmmnbucket);
  const int32_t nlproc = std::max(par.nlproc, 1);
  // Particles whose matom is not positive weigh nothing and so do not fill the buckets. Without
  // any atoms they get weight 1, since otherwise their weights would all be zero.
  const float wa = 1.0f, wpp = st.nato == 0 ? 1.0f : 0.0f;
  const int32_t nloc = dom.dom_ntot_part;
  const int32_t* pid = st.pid.base();
  const int32_t* matom = st.matom.base();
  // Reads st.pid, so it must run before the reset further down clears that array.
  fill_mini(
      tr, st, x, nloc, [pid](int32_t i) { return pid[i]; },
      [matom, wa, wpp](int32_t id) { return matom[id] > 0 ? wa : wpp; });
  const int64_t tree_size = tree_capacity(st.ntot_part, eopt.fmmnbucket);
  tree_alloc(tr.xtree, -1, 2 * nlproc);
  if (nlproc > 1) cache_clear_particles();
  const TreeBuildSettings s = build_settings(eopt, st, 0);
  MiniParticle* p = tr.mini.base();
  // A refit needs the domain cells of an earlier full build.
  if (full_rebuild || tr.tdom.ndomaincells < 1) {
    // The full build is handed this array to record its order and a later refit receives it again,
    // so it is cleared only on this path.
    grow(tr.gbl_domain_build_order, 0, 2 * nlproc - 1);
    tr.gbl_domain_build_order.fill(-1);
    tree_alloc(tr.tdom, 1, tree_size, 2.0f, false);
    tr.domain_leaf = -1;
    neighbours_false(tr.tdom);
    if (nlproc > 1) cache_clear_tree(tr.tdom);
    wglobal_domain_decomposition(tr.tdom, tr.xtree, p, st.ntot_part, nloc, nullptr, s,
                                 tr.domain_leaf, &tr.gbl_domain_build_order);
  } else {
    if (nlproc > 1) cache_clear_tree(tr.tdom);
    tree_realloc(tr.tdom, tree_size);
    wrepartition_global_decomposition(tr.tdom, tr.xtree, p, st.ntot_part, nloc, s,
                                      tr.gbl_domain_build_order);
  }
  par_wlocal_domain_decomposition(tr.tdom, p, nloc, s, tr.domain_leaf);
  count_subcells(tr.tdom, tr.domain_leaf);
  leaf_holds(tr.tdom, tr.domain_leaf, nloc);

  dom.dom_ntot_partc = 3 * nloc;
  int32_t natom = 0;
  // Ids up to nato are atoms. The count must be complete before the loop that places the other
  // particles behind the atoms.
  for (int32_t i = 1; i <= nloc; ++i) natom += p[i].id <= st.nato ? 1 : 0;
  dom.dom_ntot_atom = natom;

  const int32_t ng = st.ntot_part;
  grow(tr.tdom.gbl_pid, 1, ng);
  {
    int32_t* gp = tr.tdom.gbl_pid.base();
    int32_t* pidw = st.pid.base();
    int32_t* lcl = st.lcl_pid.base();
    int32_t* prk = st.pid_rank.base();
    int8_t* pfl = st.pflags.base();
#pragma omp parallel for schedule(static) num_threads(team())
    // The whole global range is reset, so ids this process does not hold end with lcl_pid 0 and no
    // flags.
    for (int32_t i = 1; i <= ng; ++i) {
      gp[i] = pidw[i] = lcl[i] = 0;
      prk[i] = -1;
      pfl[i] = 0;
    }
  }
  pid_offsets(tr.tdom, nloc);
  for (int32_t i = 1; i <= nloc; ++i) tr.tdom.gbl_pid(i) = p[i].id;
  tr.tdom.group_reach = group_reach(st, x, p, nloc);
  // Atoms first, then the other particles; each run sorted by global index.
  int32_t na = 0, no = 0;
  // For nato = 10 and tree order 12, 3, 11, 7 the atoms fill slots 1 and 2 and the rest slots 3
  // and 4, giving 3, 7, 12, 11; sorting each run yields 3, 7, 11, 12. gbl_pid keeps the tree
  // order.
  for (int32_t i = 1; i <= nloc; ++i) {
    const int32_t id = p[i].id;
    st.pflags(id) = static_cast<int8_t>(st.pflags(id) | 1);
    if (id <= st.nato) st.pid(++na) = id;
    else st.pid(dom.dom_ntot_atom + ++no) = id;
  }
  {
    int32_t* a = st.pid.base();
    const int32_t nth = team();
    const int32_t maxdepth = task_depth(nth);
    // The two runs are disjoint, and without other particles hi2 = lo2 - 1 gives an empty range.
    // Each taskgroup below finishes one sort before the next begins.
    const int32_t lo2 = dom.dom_ntot_atom + 1, hi2 = dom.dom_ntot_atom + no;
#pragma omp parallel num_threads(nth) default(none) shared(a, na, lo2, hi2, maxdepth)
#pragma omp single
    {
#pragma omp taskgroup
      qsort(a, 1, na, 0, maxdepth);
#pragma omp taskgroup
      qsort(a, lo2, hi2, 0, maxdepth);
    }
  }
  for (int32_t i = 1; i <= nloc; ++i) {
    // Makes lcl_pid the inverse of pid: with pid = 3, 7, 11, 12, id 11 maps to 3.
    st.lcl_pid(st.pid(i)) = i;
    st.pid_rank(i) = par.lrank;
  }
}

void domain_decomposition(const EnergyOptions& eopt, const DomainSettings& ds, StructureState& st,
                          ForceFieldState& ff, const ListState& ls, TreeState& tr, GlobalVars& dom,
                          const Array<double>& x, double ghost_radius, bool full_rebuild) {
  ScopedTimer t_domain(Timer::domain);
  const int32_t nlproc = std::max(parallel.nlproc, 1);
  const int64_t nghost = ds.all_periodic_images ? 27LL * st.ntot_part : st.ntot_part;
  do_domain_decomposition(eopt, st, tr, dom, x, full_rebuild);
  // The refit branch does not reset these flags itself, so they are cleared here for both paths
  // before the ghost search.
  neighbours_false(tr.tdom);
  DomainTree& t = tr.tdom;
  if (ghost_radius > 0.0 && nlproc > 1) {
    if (!t.ghosts.allocated() || t.ghosts.size() < 2 * nghost + 2) t.ghosts.allocate(Range(2), Range(0, nghost));
    t.ghosts(1, 0) = t.ghosts(2, 0) = 0;
    find_ghost_neighbors(t, tr.domain_leaf, st, ls, x, ghost_radius, eopt.fmmnbucket);
  } else {
    if (!t.ghosts.allocated() || t.ghosts.size() < 2) t.ghosts.allocate(Range(2), Range(0, 0));
    t.ghosts(1, 0) = t.ghosts(2, 0) = 0;
  }
  localize_lookup_tables(eopt, st, ff, ls, tr, dom);
  t.has_truncated_molecules = false;
  fill_ntproc(ds, st, ff, tr);
  // Both site trees take the process level from tdom and overwrite tr.mini, so they come after the
  // particle tree's order has been saved.
  domain_decomposition_atoms(eopt, st, tr, dom, x);
  domain_decomposition_pol(eopt, st, ff, tr, x);
}

namespace {

// Atom or polarizable-site tree over the n local items, the process level copied
// from tdom; gbl_pid covers ng entries.
void site_tree(const EnergyOptions& eopt, const StructureState& st, TreeState& tr,
               const Array<double>& x, DomainTree& t, int32_t which,
               int32_t n, int32_t nglobal, int32_t ng_pid, int32_t dom_nagroua, auto&& id_of) {
  check_bucket(eopt.fmmnbucket);
  fill_mini(tr, st, x, n, id_of, [](int32_t) { return 1.0f; });
  const int64_t tree_size = tree_capacity(st.nato, eopt.fmmnbucket);
  const int32_t nlproc = std::max(parallel.nlproc, 1);
  tree_alloc(t, which, tree_size);
  tree_alloc(tr.xtree, -1, 2 * nlproc);
  cache_clear_tree(t);
  neighbours_false(t);
  const TreeBuildSettings s = build_settings(eopt, st, dom_nagroua);
  MiniParticle* p = tr.mini.base();
  // The process-level step gets a copy, so tr.domain_leaf stays that of tdom for the local build
  // and the check that follows.
  int32_t leaf = tr.domain_leaf;
  wglobal_domain_decomposition(t, tr.xtree, p, nglobal, n, &tr.tdom, s, leaf, nullptr);
  par_wlocal_domain_decomposition(t, p, n, s, tr.domain_leaf);
  leaf_holds(t, tr.domain_leaf, n);
  grow(t.gbl_pid, 1, std::max(ng_pid, 1));
  for (int32_t i = 1; i <= n; ++i) t.gbl_pid(i) = p[i].id;
  // Entries past the local items are zeroed because grow may keep an array with older contents.
  for (int32_t i = n + 1; i <= ng_pid; ++i) t.gbl_pid(i) = 0;
  pid_offsets(t, n);
  t.group_reach = group_reach(st, x, p, n);
}

}  // namespace

void domain_decomposition_atoms(const EnergyOptions& eopt, const StructureState& st, TreeState& tr,
                                const GlobalVars& dom, const Array<double>& x) {
  if (st.nato == 0) return;
  const int32_t* pid = st.pid.base();
  site_tree(eopt, st, tr, x, tr.tatoms, 2, dom.dom_ntot_atom, st.nato, st.nato, 0,
            [pid](int32_t i) { return pid[i]; });
  // Follows the trace links from the root until one is 0; a root whose own trace is 0 ends the
  // walk at cell 0. The end must be the leaf found for tdom.
  int32_t c = 0;
  while (tr.tatoms.cell(c).trace != 0) c = tr.tatoms.cell(c).trace;
  if (c != tr.domain_leaf) {
    io::put(message_unit(), "(1x,a,3(1x,i0))", "[domain_decomposition_atoms]", parallel.lrank, c,
            tr.domain_leaf);
    quendar_assert(false, "last cell of trace is not the local domain leaf.", __FILE__, __LINE__);
  }
}

void domain_decomposition_pol(const EnergyOptions& eopt, const StructureState& st,
                              const ForceFieldState& ff, TreeState& tr,
                              const Array<double>& x) {
  // Tests atoms, not sites: with atoms but no sites the build still runs, with n = 0.
  if (st.nato == 0) return;
  const int32_t* natpol = st.natpol.base();
  site_tree(eopt, st, tr, x, tr.tpol, 3, ff.dom_nagroua, ff.nagroua, ff.nagroua,
            ff.dom_nagroua, [natpol](int32_t i) { return natpol[i]; });
}

}  // namespace quendar
