// The engine of the tree multipole method: pair coverage of the walk, the slots it
// calls, the downward pass, the diagnostics, and results that do not depend on the
// thread count or on the run.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/stop.hpp"
#include "cluster.hpp"
#include "fmm/charges.hpp"
#include "fmm/dipoles.hpp"
#include "fmm/engine.hpp"
#include "fmm/long_range.hpp"
#include "io/units.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

// Marks every particle pair the walk covers: directly, or through one conversion
// between two cells (each direction of a conversion counts one half).
class Coverage : public FmmInteraction {
 public:
  int32_t n = 0;
  double theta2 = 0.0;
  std::vector<double> seen;  // n x n, by thread-safe halves only from one thread
  int32_t naa = 0, nab = 0, nm2l = 0, nshift = 0, neval = 0;
  void mark(const DomainTree& t, int32_t a, int32_t b, double w) {
    for (int32_t i = t.cell(a).first; i <= t.cell(a).last; ++i)
      for (int32_t j = t.cell(b).first; j <= t.cell(b).last; ++j) {
        const int32_t p = t.gbl_pid(i), q = t.gbl_pid(j);
#pragma omp atomic
        seen[static_cast<size_t>(std::min(p, q) - 1) * n + std::max(p, q) - 1] += w;
      }
  }
  void leaf_moments(DomainTree& t, int32_t c) override {
    t.cell(c).renc = box_renc(t.info(c).xmin, t.info(c).xmax);
  }
  void combine_child_moments(DomainTree& t, int32_t c) override { leaf_moments(t, c); }
  void open_cache(DomainTree&) override {}
  void close_cache(DomainTree&) override {}
  bool mac(const DomainTree& t, int32_t a, int32_t b) const override {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double d = 0.5 * (t.info(a).xmin[k] + t.info(a).xmax[k] - t.info(b).xmin[k] - t.info(b).xmax[k]);
      d2 += d * d;
    }
    const double rs = t.cell(a).renc + t.cell(b).renc;
    return d2 * theta2 > rs * rs;
  }
  void direct_aa(DomainTree& t, int32_t a) override {
    for (int32_t i = t.cell(a).first; i <= t.cell(a).last; ++i)
      for (int32_t j = i + 1; j <= t.cell(a).last; ++j) {
        const int32_t p = t.gbl_pid(i), q = t.gbl_pid(j);
#pragma omp atomic
        seen[static_cast<size_t>(std::min(p, q) - 1) * n + std::max(p, q) - 1] += 1.0;
      }
#pragma omp atomic
    ++naa;
  }
  void direct_ab(DomainTree& t, int32_t a, int32_t b) override {
    EXPECT_LE(cell_count(t, a), cell_count(t, b));
    mark(t, a, b, 1.0);
#pragma omp atomic
    ++nab;
  }
  void m2l_into(DomainTree& t, int32_t target, int32_t source) override {
    mark(t, target, source, 0.5);
#pragma omp atomic
    ++nm2l;
  }
  void shift(DomainTree&, int32_t, int32_t) override {
#pragma omp atomic
    ++nshift;
  }
  std::vector<int32_t> eval_count;  // particles of each frontier cell
  void begin_eval(int32_t n) override { eval_count.assign(static_cast<size_t>(n), -1); }
  void eval(DomainTree& t, int32_t c, int32_t k) override {
    eval_count[static_cast<size_t>(k)] = cell_count(t, c);
#pragma omp atomic
    ++neval;
  }
};

class Engine : public ::testing::Test {
 protected:
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t{p};
  std::vector<double> x;
  void make(int n, int npol, uint32_t seed, int32_t bucket) { x = tree_cluster(p, n, npol, seed, bucket); }
  void TearDown() override { threads(1); }
  void results_do_not_depend_on_threads_or_run(int n, int npol);
};

TEST_F(Engine, EveryPairIsCoveredOnce) {
  struct Case {
    int32_t bucket;
    double theta;
    int32_t ndirect;
  };
  for (const Case c : {Case{1, 0.0, 0}, Case{4, 0.5, 0}, Case{4, 0.9, 16}, Case{10, 0.7, 64}}) {
    make(150, 100, 21, c.bucket);
    Coverage in;
    in.n = p.nato;
    in.theta2 = c.theta * c.theta;
    in.seen.assign(static_cast<size_t>(in.n) * in.n, 0.0);
    FmmState fs;
    fmm_init(fs);
    parfmm_local_moments(p.tatoms, in, 0);
    parfmm_tree_walk(p.tatoms, in, {in.theta2, c.ndirect, 0}, fs);
    for (int32_t i = 0; i < in.n; ++i)
      for (int32_t j = i + 1; j < in.n; ++j)
        ASSERT_EQ(in.seen[static_cast<size_t>(i) * in.n + j], 1.0) << c.bucket << " " << i << " " << j;
    if (c.theta == 0.0) EXPECT_EQ(in.nm2l, 0);
    else EXPECT_GT(in.nm2l, 0);
    EXPECT_EQ(fs.walkcount[0].c[3], in.naa);
  }
}

TEST_F(Engine, WalkDecisionsDoNotDependOnThreads) {
  // The walk is shared out below its top levels; joined, its decisions must be
  // those of one thread, in the same order (a tree deep enough for many subwalks).
  make(700, 500, 23, 4);
  auto walk = [&](int nt) {
    threads(nt);
    Coverage in;
    in.n = p.nato;
    in.theta2 = 0.36;
    in.seen.assign(static_cast<size_t>(in.n) * in.n, 0.0);
    FmmState fs;
    fmm_init(fs);
    FmmWalkPlan plan;
    parfmm_local_moments(p.tatoms, in, 0);
    parfmm_tree_walk(p.tatoms, in, {in.theta2, 16, 0, &plan}, fs);
    std::vector<int32_t> ab;
    for (const InteractItem& it : plan.ab) ab.insert(ab.end(), {it.a, it.b});
    return std::vector<std::vector<int32_t>>{plan.aa, ab, plan.start, plan.src, plan.ab_cell, plan.ab_with};
  };
  const auto one = walk(1);
  EXPECT_GT(one[3].size(), 100u);  // conversions were decided
  for (int nt : {3, 4}) EXPECT_EQ(walk(nt), one) << nt;
}

// Decides as Coverage does, sums nothing (so that trees of many direct pairs stay
// quick), deals the direct work in units and notes the unit that sums each leaf and
// each group's first cell; a key makes a second walk on the same plan keep it.
class Dealing : public Coverage {
 public:
  std::vector<int32_t> unit_of;  // per cell: 1000 * unit + 1 for its own sum, + 2 for its group
  void direct_aa(DomainTree&, int32_t a) override { note(a, 1); }
  void direct_ab_group(DomainTree&, int32_t a, const int32_t*, int32_t) override { note(a, 2); }
  void m2l_into(DomainTree&, int32_t, int32_t) override {}
  void shift(DomainTree&, int32_t, int32_t) override {}
  void eval(DomainTree&, int32_t, int32_t) override {}
  bool deal_units(DomainTree& t, int32_t) override {
    unit_of.assign(static_cast<size_t>(cells_in_use(t)), 0);
    return true;
  }
  void begin_unit(DomainTree&, int32_t u) override { unit = u; }
  bool walk_key(const DomainTree&, std::vector<double>&) const override { return true; }

 private:
  static thread_local int32_t unit;
  void note(int32_t c, int32_t what) {
    int32_t& n = unit_of[static_cast<size_t>(c)];
#pragma omp atomic
    n += 1000 * unit + what;
  }
};
thread_local int32_t Dealing::unit = -1;

TEST_F(Engine, DirectGroupsFollowTheWalkOrderWhicheverThreadDecides) {
  // Each subwalk's thread sums up its own direct pairs by first cell, and the pairs are
  // placed by the threads that decided them (by one thread in a small walk); the groups
  // must still come in the order of their first pair in the walk order
  // (plan.ab), each with its partners in that order, on any team and whether the walk
  // is decided before the walk's region or in it. The sums also cut the dealt units:
  // a fresh walk must cut them as a walk that keeps its plan does (the pair counts
  // read from the plan).
  struct Case {
    int n, bucket;
    double theta;
    int32_t ndirect;
  };
  size_t fewest = SIZE_MAX, most = 0;
  for (const Case c : {Case{300, 4, 0.6, 0}, Case{2500, 2, 0.7, 0}, Case{2000, 4, 0.5, 16}}) {
    make(c.n, c.n / 2, 29, c.bucket);
    const std::string name = std::to_string(c.n);
    struct Walked {
      FmmWalkPlan plan;
      std::vector<int32_t> fresh_units, kept_units;
    };
    auto walk = [&](int nt, bool in_region) {
      threads(nt);
      Dealing in;
      in.theta2 = c.theta * c.theta;
      FmmState fs;
      fmm_init(fs);
      Walked w;
      const FmmWalkSettings ws{in.theta2, c.ndirect, 0, &w.plan};
      for (int k = 0; k < 2; ++k) {
        if (in_region) {
          parfmm_upward_and_walk(p.tatoms, in, ws, fs, nullptr);
        } else {
          parfmm_local_moments(p.tatoms, in, 0);
          parfmm_tree_walk(p.tatoms, in, ws, fs);
        }
        (k == 0 ? w.fresh_units : w.kept_units) = in.unit_of;
      }
      return w;
    };
    const Walked one = walk(1, false);
    const FmmWalkPlan& plan = one.plan;
    ASSERT_GT(plan.ab.size(), 500u) << name;
    fewest = std::min(fewest, plan.ab.size());
    most = std::max(most, plan.ab.size());
    // The groups from the walk order, one pair at a time.
    std::vector<int32_t> cells, group(static_cast<size_t>(cells_in_use(p.tatoms)), -1);
    std::vector<std::vector<int32_t>> with;
    for (const InteractItem& it : plan.ab) {
      int32_t& g = group[static_cast<size_t>(it.a)];
      if (g < 0) {
        g = static_cast<int32_t>(cells.size());
        cells.push_back(it.a);
        with.emplace_back();
      }
      with[static_cast<size_t>(g)].push_back(it.b);
    }
    ASSERT_EQ(plan.ab_cell, cells) << name;
    ASSERT_EQ(plan.ab_start.size(), cells.size() + 1) << name;
    for (size_t g = 0; g < cells.size(); ++g)
      EXPECT_EQ(std::vector<int32_t>(plan.ab_with.begin() + plan.ab_start[g], plan.ab_with.begin() + plan.ab_start[g + 1]),
                with[g])
          << name << " group " << g;
    EXPECT_EQ(one.fresh_units, one.kept_units) << name;
    // More than one unit was dealt, and every leaf and group was summed once.
    int32_t most = 0, summed = 0;
    for (int32_t u : one.fresh_units) {
      most = std::max(most, u / 1000);
      summed += u % 1000 == 3 ? 2 : u % 1000;
    }
    EXPECT_GT(most, 0) << name;
    EXPECT_EQ(summed, static_cast<int32_t>(plan.aa.size() + plan.ab_cell.size())) << name;
    auto flat = [](const std::vector<InteractItem>& l) {
      std::vector<int32_t> v;
      for (const InteractItem& it : l) v.insert(v.end(), {it.a, it.b});
      return v;
    };
    for (int nt : {1, 3, 4})
      for (bool in_region : {false, true}) {
        if (nt == 1 && !in_region) continue;
        const std::string what = name + " " + std::to_string(nt) + (in_region ? " in the region" : " before it");
        const Walked w = walk(nt, in_region);
        EXPECT_EQ(flat(w.plan.ab), flat(plan.ab)) << what;
        EXPECT_EQ(w.plan.aa, plan.aa) << what;
        EXPECT_EQ(w.plan.start, plan.start) << what;
        EXPECT_EQ(w.plan.src, plan.src) << what;
        EXPECT_EQ(w.plan.ab_cell, plan.ab_cell) << what;
        EXPECT_EQ(w.plan.ab_start, plan.ab_start) << what;
        EXPECT_EQ(w.plan.ab_with, plan.ab_with) << what;
        EXPECT_EQ(w.plan.nm2l, plan.nm2l) << what;
        EXPECT_EQ(w.fresh_units, w.kept_units) << what;
      }
  }
  // Walks whose decisions one thread places, and one whose decisions the team places
  // (16384 direct pairs and more).
  EXPECT_LT(fewest, 16384u);
  EXPECT_GT(most, 16384u);
}

TEST_F(Engine, OneLeafIsOneDirectSumAndNoShift) {
  make(20, 10, 1, 50);
  Coverage in;
  in.n = p.nato;
  in.theta2 = 0.25;
  in.seen.assign(static_cast<size_t>(in.n) * in.n, 0.0);
  FmmState fs;
  fmm_init(fs);
  parfmm_local_moments(p.tatoms, in, 0);
  EXPECT_EQ(p.tatoms.cell(0).nsub_cells, 0);
  parfmm_tree_walk(p.tatoms, in, {0.25, 0, 0}, fs);
  EXPECT_EQ(in.naa, 1);
  EXPECT_EQ(in.nab + in.nm2l + in.nshift, 0);
  // No cell holds a far field: the downward pass has nothing to evaluate.
  EXPECT_EQ(in.neval, 0);
}

TEST_F(Engine, DownwardFrontierSplitsTheLargestCellsFirst) {
  // Complete trees (median splits of 2^k particles into leaves of 8): the frontier
  // takes the largest cell apart until it holds 128 cells (eight per thread of a
  // full host, rounded up to a power of two) or only leaves, so that its subtrees are
  // all of one size; the same on every team, one thread included.
  struct Case {
    int n, nt, neval, nshift, each;
  };
  for (const Case c : {Case{64, 1, 8, 14, 8}, Case{64, 4, 8, 14, 8}, Case{512, 3, 64, 126, 8},
                       Case{2048, 1, 128, 254, 16}, Case{2048, 7, 128, 254, 16}}) {
    threads(1);
    make(c.n, c.n, 2, 8);
    threads(c.nt);
    Coverage in;
    FmmState fs;
    fmm_init(fs);
    parfmm_eval(in, p.tatoms, fs, 0);
    EXPECT_EQ(in.neval, c.neval) << c.n << " " << c.nt;
    EXPECT_EQ(in.nshift, c.nshift) << c.n << " " << c.nt;
    for (int32_t m : in.eval_count) EXPECT_EQ(m, c.each) << c.n << " " << c.nt;
  }
  threads(1);
  make(64, 64, 2, 8);
  EXPECT_EQ(p.tatoms.cell(0).nsub_cells, 0);  // not counted before an upward pass
  Coverage in;
  parfmm_local_moments(p.tatoms, in, 0);
  EXPECT_EQ(p.tatoms.cell(0).nsub_cells, 14);  // 2^(3+1) - 2
}

// An interaction that provides neither shift nor the direct sums.
class Bare : public FmmInteraction {
 public:
  void open_cache(DomainTree&) override {}
};

TEST_F(Engine, MissingSlotStopsTheRun) {
  make(40, 20, 4, 8);
  Bare in;
  FmmState fs;
  fmm_init(fs);
  std::ostringstream out;
  io::set_listing(&out);
  EXPECT_NO_THROW(parfmm_local_moments(p.tatoms, in, 0));  // the base upward slots do nothing
  EXPECT_THROW(parfmm_eval(in, p.tatoms, fs, 0), run_stopped);  // stops at the first shift
  io::set_listing(nullptr);
  EXPECT_NE(out.str().find("not allowed."), std::string::npos);
}

TEST_F(Engine, InitIsIdempotent) {
  FmmState fs;
  fmm_init(fs);
  FmmLocks* l = fs.fmm_omp_lock.get();
  const size_t n = fs.il_par.size();
  fmm_init(fs);
  EXPECT_EQ(fs.fmm_omp_lock.get(), l);
  EXPECT_EQ(fs.il_par.size(), n);
  EXPECT_EQ(fs.il_par[0][1].l.size(), 1u);  // room for one item
}

TEST(EngineDiagnostics, SmootherstepAndPairPrinter) {
  struct Case {
    double x, clamped, value;
  };
  for (const Case c : {Case{-1.0, 0.0, 0.0}, Case{0.0, 0.0, 0.0}, Case{0.5, 0.5, 0.5}, Case{1.0, 1.0, 1.0},
                       Case{3.0, 1.0, 1.0}, Case{std::nan(""), 0.0, 0.0}}) {
    double x = c.x;
    EXPECT_DOUBLE_EQ(smootherstep(0.0, 1.0, x), c.value) << c.x;
    EXPECT_EQ(x, c.clamped) << c.x;
  }
  DomainTree t;
  tree_alloc(t, 2, 8);
  for (int c = 0; c <= 8; ++c) t.cell(c) = TreeCell{};
  t.cell(3).left = 5;
  t.cell(3).right = 6;
  std::ostringstream out;
  io::set_listing(&out);
  bool acc = false;
  fmm_print_interact(io::listing_unit, t, 7, 3, acc);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "Interacting 7 (Leaf)  3 (5 6) ACCEPTED\n");
  EXPECT_TRUE(acc);
  Bare b;
  EXPECT_FALSE(dumb_mac(b, t, 7, 3));
}

TEST_F(Engine, ResultsDoNotDependOnThreadsOrRun) {
  // A small cluster, whose downward passes run after the walk on the calling thread,
  // and one whose trees (atoms and dipole sites) are large enough for the downward
  // passes to run inside the walk's team, beside the units' sums.
  for (const auto& [n, npol] : {std::pair{700, 500}, std::pair{4400, 4200}}) {
    SCOPED_TRACE(n);
    results_do_not_depend_on_threads_or_run(n, npol);
  }
}

void Engine::results_do_not_depend_on_threads_or_run(int n, int npol) {
  make(n, npol, 23, 8);
  p.fmmthetatol2 = 0.25;
  p.fmmndirectlocal = 64;
  const int64_t L = p.length_optimal;
  std::vector<double> mu(static_cast<size_t>(L), 0.0);
  for (int c = 0; c < 3 * p.nagroua; ++c) mu[c] = 0.1 * std::sin(0.37 * c);
  struct Out {
    double e = 0.0, vir = 0.0, vd = 0.0;
    std::vector<double> g, f, tmu, gd;
  };
  auto passes = [&](int nt) {
    Out o;
    o.f.assign(L, 0.0);
    fmm_charges(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, t.pol, x.data(), o.f.data());
    o.g.assign(3 * static_cast<size_t>(p.nato), 0.0);
    fmm_charges_add(p, o.e, o.vir, o.g.data());
    std::vector<double> cols(static_cast<size_t>(L * nt), 0.0);
    fmm_dipole_field(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, t.tr, t.fs, x.data(), mu.data(), cols.data());
    o.tmu.assign(L, 0.0);
    for (int t = 0; t < nt; ++t)
      for (int64_t c = 0; c < L; ++c) o.tmu[c] += cols[t * L + c];
    std::fill(cols.begin(), cols.end(), 0.0);
    fmm_dipole_forces(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, x.data(), mu.data(), o.vd, cols.data());
    o.gd.assign(L, 0.0);
    for (int t = 0; t < nt; ++t)
      for (int64_t c = 0; c < L; ++c) o.gd[c] += cols[t * L + c];
    return o;
  };
  auto run = [&](int nt) {
    threads(nt);
    return passes(nt);
  };
  // The passes laid out for nt threads but run by teams of one thread (called from
  // one thread of an active region, with no nesting): every unit of work goes to
  // the one thread, into the result set it would have had in a full team.
  auto alone = [&](int nt) {
    threads(nt);
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(1);
    Out o;
#pragma omp parallel num_threads(2)
#pragma omp master
    o = passes(nt);
    omp_set_max_active_levels(levels);
    return o;
  };
  const Out one = run(1), four = run(4), again = run(4), lone = alone(4);
  // One thread held back before it takes its first unit of each dealt pass, or once
  // it has taken one (the others then take every other unit and wait for it): 20 ms,
  // longer than the passes, so that the units fall to other threads than in an
  // undisturbed run.
  const Out late = run_held(1, [&] { return run(4); }, 20000);
  Out stalled;
  {
    HoldThread hold(2, 20000, true);
    stalled = run(4);
  }
  // Every team, one thread and three included, gives the same bits, whichever
  // threads run the work: the units, the corrections and the frontier of the far field
  // are cut for the work alone and summed in their order.
  const Out three = run(3);
  for (const Out* o : std::initializer_list<const Out*>{&one, &three, &again, &lone, &late, &stalled}) {
    EXPECT_EQ(std::memcmp(&o->e, &four.e, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&o->vir, &four.vir, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&o->vd, &four.vd, sizeof(double)), 0);
    EXPECT_EQ(o->g, four.g);
    EXPECT_EQ(o->f, four.f);
    EXPECT_EQ(o->tmu, four.tmu);
    EXPECT_EQ(o->gd, four.gd);
  }
}

TEST_F(Engine, ChargeFreeRegion) {
  // Atoms of one half space carry no charge qq (they keep their field charges): the
  // inner cells there have no charge to expand, and the run goes on, exactly.
  make(160, 100, 31, 4);
  for (int i = 1; i <= p.nato; ++i)
    if (x[3 * i - 3] < 0.0) p.qq(i) = 0.0;
  double e = 0.0, vir = 0.0, eref = 0.0;
  std::vector<double> f(p.length_optimal, 0.0), g(3 * static_cast<size_t>(p.nato), 0.0);
  fmm_charges(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, t.pol, x.data(), f.data());
  fmm_charges_add(p, e, vir, g.data());
  for (int i = 1; i <= p.nato; ++i)
    for (int j = i + 1; j <= p.nato; ++j) {
      bool excl = false;
      for (int k = 1; k <= p.nmexcv(i); ++k) excl = excl || p.naexcv(k, i) == j;
      if (excl) continue;
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += (x[3 * i - 3 + c] - x[3 * j - 3 + c]) * (x[3 * i - 3 + c] - x[3 * j - 3 + c]);
      eref += constants::coulomb * p.qq(i) * p.qq(j) / std::sqrt(r2);
    }
  EXPECT_NEAR(e, eref, 1e-12 * std::abs(eref));  // every pair direct
}

}  // namespace
}  // namespace quendar::test
