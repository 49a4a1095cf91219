// Periodic polarizable water dynamics under particle-mesh Ewald. The boxes are
// written by scripts/make_water_box.py (cubic lattice at 0.997 g/cm3, random
// orientations, fixed seed) and set up by the program itself: a run of the NVT
// parameter file (inner step 0.5 fs, main step 1 fs, Nosé–Hoover chain at 298 K,
// dipoles converged to 1e-6 D) of one main step; the timed loop then makes further
// main steps with the run's own integrator and bookkeeping.
//
// BM_NvtWaterBoxPme/n/threads/predictor/polarizable/window/warm: n³ waters (n = 13: 2197
// waters, 6591 atoms; n = 22: 10648 waters, 31944 atoms), polarizable tippp water or
// its fixed-charge twin, the flexible point-charge spcfw water, at the same settings;
// the timed loop makes `steps` main steps. The pair lists are updated only when the
// atoms have moved far enough (a re-ordering of the shells, and every few updates a
// full build), every few tens of steps, so that the timed steps rarely see one: a
// window of `window` further main steps counts the updates and the full builds, a
// forced full build and a forced re-ordering are timed (medians of three), and the
// time of the window's updates per main step replaces the lists' time of the timed
// steps in ns/day and in the shares (a window without a full build counts one, an
// upper bound). With warm 1 the window and the timed steps come after the update
// test's first ten full builds, over which it lengthens the intervals between them:
// the lists' cost of a run past its first few tens of steps (warm_steps: the steps
// this took). Counters: simulated ns/day, the shares of
// the step's wall time in the dipole solver (share_solver, its reciprocal fields
// share_solver_reciprocal included), all reciprocal sums (share_reciprocal: charge
// spreading, transforms, the solver's fields, the gathered forces; with a team the
// energy's spreading and transforms run within the pair pass's region, and count
// there), the pair lists,
// the real-space pair terms with the rest of the energy (bonded terms, polarization
// gradient), and the integrator outside the energy; of the fixed charges' terms, the
// full range (share_full_range: the screened pairs and the reciprocal sum) and the
// short level (share_short: repulsion and the short-range terms); the solver sweeps
// and solves per main step; the atom pairs within the real-space cut-off (pairs) and
// the real-space pair work of a main step per such pair (ns_per_pair_force_pass: both
// levels, the field of the charges and the polarization gradient, reciprocal sums and
// solver left out); the polarizable sites' pairs within the cut-off (site_pairs) and the
// dipole field of one solver sweep per such pair, whole (ns_per_pair_sweep) and
// without its reciprocal part (ns_per_pair_sweep_real; with a team the mesh field of a
// full sweep runs within the real-space pass's region and its timer holds only its
// set-up, so that there this figure counts most of the mesh field as real-space work
// and share_solver_reciprocal leaves it out); the bytes the solver's pair stores hold
// per such pair, by kind (store_*_bytes_per_site_pair: coefficients, derivatives,
// pair words and rows as allocated; store_screened_kept_bytes_per_site_pair: those of
// the pairs the screened store keeps, the part written); the process's peak resident
// memory so far (peak_rss_mb: read it from a run of one benchmark alone); of the
// lists, the steps per update and per full build of the window and the seconds of a
// full build and of a re-ordering, forced (list_build_s, list_reorder_s) and as the
// window's own updates took them (list_build_window_s, list_reorder_window_s).
//
// BM_NvtWaterBoxPmeCoreScaling/polarizable/threads: the 2197-water box of
// BM_NvtWaterBoxPme (predictor on) on two records, each keeping the plans of its own
// team: blocks of 16 main steps (about two list cycles, lists included) by one thread
// on each core of the team in turn, then by the team of 8 or 15 (core_scaling.hpp). On a host whose
// cores run at unequal speeds from minute to minute, the step's one-thread time on a
// single core reads the speed of that core; capacity_efficiency reads the team's
// time against the summed speeds of the cores it ran on, as measured in the same
// iteration. Counters in ms per block of 16 steps, over three iterations.
//
// BM_NvtWaterBoxPmeRatio/threads: the polarizable box of BM_NvtWaterBoxPme (2197
// waters, predictor on) and its fixed-charge twin on two records, taking turns on the
// same team: in each iteration a block of 16 main steps (about two list cycles, lists
// included) of the fixed-charge record, then one of the polarizable record. On a host
// whose speed changes from minute to minute, the ratio of two blocks timed one after
// the other is steadier than that of two benchmarks run minutes apart. Counters: the
// polarizable step over the fixed-charge step (ratio: the median of the iterations'
// ratios; ratio_min, ratio_max) and the two steps' seconds (medians).
//
// BM_ConservedEnergyDrift/nvt/step_as/mnos/nyos/coupling/ps/polarizable: 27
// flexible point-charge waters (spcfw) in a 12.4 Å cube, or 64 polarizable tippp
// waters in a 12.43 Å cube relaxed at 300 K (the end-to-end fixtures, PME, dipoles
// converged to 1e-8 D), NVE or NVT with one inner step per main step of step_as
// attoseconds, the chain's sub-steps mnos and Suzuki-Yoshida order nyos, its
// coupling time in main steps; 0.5 ps after the set-up are left out, then ps
// picoseconds are fitted. Counters: drift of the conserved quantity (least-squares
// slope) in kT per degree of freedom per 10 ps and per ns, with the fit's standard
// error; the slopes of the 10 ps segments, their mean and its standard error (how
// well a drift is resolved); the rms about the line.
//
// BM_PredictorSweeps/predictor: the 64-water tippp box, 100 NVT main steps of 1 fs
// with the dipoles converged to 1e-6 D, started from the dipoles of the previous
// step (predictor 0) or from the order-3 predictor's extrapolation (1); counters:
// solver sweeps per main step.
//
// BM_DipoleSweepWaterBox/mode/threads/cold: one real-space Ewald sweep of the dipole
// field of the 2197-water tippp box, without a store, forming it, or reading it, at 1
// and 8 threads; with cold 1 the caches are filled with other data before each sweep.
//
// BM_DipoleMeshFieldWaterBox/threads/change: the reciprocal part of a solver sweep of
// the same box, at 1 and 8 threads: the dipoles spread onto the step's charge mesh,
// the transforms with the convolution between them, and the field read at the sites
// (change 0); or, as the later full sweeps of a solve make it, the field of the change
// of the dipoles since a reference field of the same spreading, in single precision,
// added to that field (change 1).
//
// BM_ScreenedPairsWaterBox/threads/clusters: the real-space pair pass of the
// fixed-charge box (repulsion and the screened Coulomb + dispersion in one pass over
// the lists) at 1 and 8 threads, over the rows pair by pair (clusters 0) or over the
// cluster pairs (1); counters: ns per entry of the rows' shell 3, and with clusters
// the cluster pairs and the share of their 16 lanes that hold an entry (lane_fill).
//
// BM_WaterBoxLists/rebuild/polarizable: one list update of the 2197-water box of
// BM_NvtWaterBoxPme at one thread, a full build or a re-ordering; counters: µs per
// atom, and a digest of the atom rows it leaves (rows_digest_hi, rows_digest_lo).
//
// BM_InitialMomenta/particles/threads: fresh momenta at 300 K for n particles of
// water masses (six deviates per particle in particle order from one stream, then
// the rescale over fixed blocks), the draw at the start of a run; at 1 and 4
// threads (only the kinetic sum and the rescale use the team).
#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "core_scaling.hpp"
#include "support/energy.hpp"
#include "program_run.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "driver/quendar_main.hpp"
#include "dynamics/bookkeeping.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/random_streams.hpp"
#include "dynamics/velocities.hpp"
#include "ewald/dipole_field.hpp"
#include "ewald/reciprocal.hpp"
#include "ewald/real_space.hpp"
#include "nonbonded/repulsion.hpp"
#include "io/units.hpp"
#include "lists/list_driver.hpp"
#include "polarization/polar_gradient.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

using namespace quendar;

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();

// The example NVT parameter file with the structure, ensemble, thread-free options
// and predictor switched as asked.
std::string donnee(const std::string& name, const std::string& work, bool predictor, double rlimg2,
                   int convergence, const std::string& water = "tippp") {
  std::ifstream f(kSource / "examples" / "dyn_water_nvt");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  auto set = [&](const std::string& label, const std::string& value) {
    const size_t p = s.find(label);
    const size_t colon = s.find(':', p), eol = s.find('\n', p);
    s.replace(colon + 1, eol - colon - 1, " " + value);
  };
  set(" Prediction                            :", predictor ? "Yes" : "No");
  set(" All atom water model             :", water);
  set(" rlimg2                           :", std::to_string(rlimg2));
  set(" Convergence moyenne                   :", std::to_string(convergence));
  set(" Pas de production (milliers)          :", "-1");
  set("Type de calcul", work);
  s.replace(s.find("\nff\n"), 4, "\n" + (kSource / "examples" / "ff").string() + "\n");
  s.replace(s.find("\nwork\n"), 6, "\nw\n");
  s.replace(s.find("\nwater_box\n"), 11, "\n" + name + "\n");
  return s;
}

// Runs the program once on the structure in dir/w (one main step), leaving the
// record set up for further steps, on a team of exactly nt threads (OMP_DYNAMIC=false
// for the run, so that neither the structure's size nor the host's load narrows it):
// the record's per-thread gradient columns and slices are cut for the team of its
// first evaluation, and the benchmark steps it on nt threads.
void set_up(const fs::path& dir, const std::string& text, int nt) {
  std::ofstream(dir / "donnee") << text;
  const char* old = std::getenv("OMP_DYNAMIC");
  const std::string saved = old ? old : "";
  setenv("OMP_DYNAMIC", "false", 1);
  bench::run_program_in(dir, nt);
  if (old)
    setenv("OMP_DYNAMIC", saved.c_str(), 1);
  else
    unsetenv("OMP_DYNAMIC");
}

// A scratch directory of this process named by tag, with its w/ for the structures,
// removed with what it holds when the benchmark that made it returns, whether it ran
// or skipped.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag)
      : path_(fs::temp_directory_path() / ("quendar_dynbench_" + tag + "_" + std::to_string(getpid()))) {
    fs::create_directories(path_ / "w");
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  operator const fs::path&() const { return path_; }

 private:
  fs::path path_;
};

// Main steps of record p (the integrator and its bookkeeping); after_step, when given,
// is called after each.
template <class After>
void main_steps(Partage& p, int32_t steps, After&& after_step) {
  int32_t nde = 0;
  const Themes t(p);
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (int32_t k = 0; k < steps; ++k) {
    in.step(p.g_x, p.g_pt, p.epot, p.t);
    etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
    after_step();
  }
}
void main_steps(Partage& p, int32_t steps) {
  main_steps(p, steps, [] {});
}

// Data that a cold kernel benchmark reads between its timed calls, three times what
// the caches hold: a call then finds its arrays in memory, as in a step, where the
// passes before a kernel read more than the caches hold. Its pass reads one value of
// every line. Off, it holds nothing and its pass does nothing.
class CacheFiller {
 public:
  explicit CacheFiller(bool on) : v_(on ? size_t{12} << 20 : 0, 1.0) {}
  void pass() const {
    double sum = 0.0;
    for (size_t k = 0; k < v_.size(); k += 8) sum += v_[k];
    benchmark::DoNotOptimize(sum);
  }

 private:
  std::vector<double> v_;
};

// Runs op once per benchmark iteration and returns its mean seconds, timed around op
// alone (the benchmark's own bookkeeping between the calls left out, and the filler's
// pass, run ahead of each call); the same time is the iteration's for a benchmark
// that uses manual time.
template <class Op>
double seconds_per_call(benchmark::State& state, Op&& op, const CacheFiller& filler = CacheFiller(false)) {
  double seconds = 0.0;
  for (auto _ : state) {
    filler.pass();
    const auto t0 = std::chrono::steady_clock::now();
    op();
    benchmark::ClobberMemory();
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    seconds += t;
  }
  return seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// Makes the record ready for steps by hand after its run (the run ends out of
// dynamics mode).
void resume(Partage& p) {
  Themes t(p);
  p.cdyn = true;
  p.epot = test::fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
}

// The record of the box of n³ waters written into dir/w, set up by a run of the NVT
// parameter file with the water model and predictor asked for on nt threads, and made
// ready for steps; null (the benchmark skipped) when the box cannot be written.
Partage* box_record(benchmark::State& state, const fs::path& dir, int n, bool predictor, const std::string& water,
                    int nt) {
  const std::string name = "box" + std::to_string(n);
  const std::string cmd = "cd '" + (dir / "w").string() + "' && python3 '" +
                          (kSource / "scripts" / "make_water_box.py").string() + "' " + name + " " +
                          std::to_string(n) + " > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("make_water_box.py failed (python3 needed)");
    return nullptr;
  }
  set_up(dir, donnee(name, "dyT NVT", predictor, 9.0, 6, water), nt);
  if (parallel.nthreads != nt) {
    state.SkipWithError("the set-up run did not get the team asked for");
    return nullptr;
  }
  Partage& p = test::test_record();
  resume(p);
  return &p;
}

// Runs body(p, t) on the record of the small box of water (2197 waters, predictor on)
// after its first main step on nt threads, set up in a scratch directory of its own
// named by tag, which is removed afterwards (also when the set-up or the body skips).
template <class Body>
void on_small_box(benchmark::State& state, const std::string& tag, const std::string& water, int nt, Body&& body) {
  const ScratchDir dir(tag);
  if (Partage* box = box_record(state, dir, 13, true, water, nt)) {
    Themes t(*box);
    body(*box, t);
  }
}

// Pairs of the atoms listed in at (indices from 1) closer than cut under the minimum
// image of the box of edges l (a plain count over all pairs: the benchmark's set-up).
int64_t pairs_within(const std::vector<int32_t>& at, const double* x, const double l[3], double cut) {
  const int64_t n = static_cast<int64_t>(at.size());
  const double cut2 = cut * cut;
  int64_t count = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : count)
  for (int64_t a = 0; a < n; ++a) {
    const double* xa = x + 3 * (at[static_cast<size_t>(a)] - 1);
    for (int64_t b = a + 1; b < n; ++b) {
      const double* xb = x + 3 * (at[static_cast<size_t>(b)] - 1);
      double r2 = 0.0;
      for (int q = 0; q < 3; ++q) {
        double d = xa[q] - xb[q];
        d -= l[q] * std::nearbyint(d / l[q]);
        r2 += d * d;
      }
      count += r2 < cut2;
    }
  }
  return count;
}

// Seconds of one list update of the dynamics (the lists, then the displacement
// reference), full build or re-ordering: the median of three.
double list_update_seconds(Partage& p, bool full) {
  Themes t(p);
  std::vector<double> s;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    rordre(p, full, p.g_x);
    xvinit(t.st, t.st, t.dyn, false, p.g_x);
    s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(s.begin(), s.end());
  return s[1];
}

// The lists' time per main step of the dynamics: `window` main steps count the list
// updates (p.naveg) and the full builds among them (p.navec), then each kind is timed
// by forcing one. The window's own list time, as the program's timer takes it, is kept
// beside (window_per_step): a forced cut right after a forced build finds the rows in
// the order it leaves them, and costs less than a cut after steps of motion. The
// window's own updates are timed too, step by step: a step's list time less the mean
// of the steps without an update (the update test's pass alone), averaged over the
// steps with a re-ordering (recut_window) and with a full build (build_window); zero
// where the window had none of that kind.
struct ListCost {
  double per_step = 0.0, window_per_step = 0.0, build = 0.0, reorder = 0.0;
  double recut_window = 0.0, build_window = 0.0;
  int64_t updates = 0, builds = 0;
};

ListCost list_cost(Partage& p, int32_t window) {
  ListCost c;
  const int64_t updates0 = p.naveg, builds0 = p.navec;
  const bool report = perf.c_perfreport;
  perf.c_perfreport = true;
  reset_timers();
  const int32_t lists_timer = static_cast<int32_t>(Timer::rordre);
  double before = 0.0, quiet = 0.0, recut = 0.0, built = 0.0;
  int64_t naveg = p.naveg, navec = p.navec, nquiet = 0, nrecut = 0, nbuilt = 0;
  main_steps(p, window, [&] {
    const double now = timers_total(lists_timer), s = now - before;
    before = now;
    if (p.navec != navec) {
      built += s;
      ++nbuilt;
    } else if (p.naveg != naveg) {
      recut += s;
      ++nrecut;
    } else {
      quiet += s;
      ++nquiet;
    }
    naveg = p.naveg;
    navec = p.navec;
  });
  const double test = nquiet > 0 ? quiet / static_cast<double>(nquiet) : 0.0;
  if (nrecut > 0) c.recut_window = recut / static_cast<double>(nrecut) - test;
  if (nbuilt > 0) c.build_window = built / static_cast<double>(nbuilt) - test;
  const double timed = timers_total(lists_timer);
  perf.c_perfreport = report;
  c.updates = p.naveg - updates0;
  c.builds = p.navec - builds0;
  c.build = list_update_seconds(p, true);
  c.reorder = list_update_seconds(p, false);
  const int64_t updates = std::max<int64_t>(c.updates, 1), builds = std::max<int64_t>(c.builds, 1);
  c.per_step = (static_cast<double>(builds) * c.build + static_cast<double>(updates - builds) * c.reorder) / window;
  // At least one build in the window, as in per_step.
  c.window_per_step = (timed + (c.builds == 0 ? c.build : 0.0)) / window;
  return c;
}

// Bytes held by the solver's pair stores of each kind (the screened pairs, the list
// field of the atoms and of the pseudo-particle sites, the excluded pairs): their
// coefficients and radial derivatives in both precisions' rooms, the pair words, the
// row starts and counts, as allocated; and of the screened pairs' store the bytes of
// the pairs it keeps (its rows are packed: the room past them is never written).
struct StoreBytes {
  std::vector<double> allocated = std::vector<double>(4, 0.0);
  double screened_kept = 0.0;
};
StoreBytes store_bytes(const SweepStores& stores) {
  StoreBytes sb;
  for (const SweepCoefficients& c : stores.store) {
    if (c.kind < 0 || c.kind > 3) continue;
    double b = 0.0;
    auto values = [&](const PairValues& v) {
      b += 4.0 * static_cast<double>(v.f32.size()) + 8.0 * static_cast<double>(v.f64.size());
    };
    values(c.coef);
    for (const PairValues& v : c.grad) values(v);
    b += 8.0 * static_cast<double>(c.row.size()) + 4.0 * static_cast<double>(c.pair.size() + c.count.size());
    sb.allocated[static_cast<size_t>(c.kind)] += b;
    if (c.kind != 0 || !c.count.allocated()) continue;
    // The derivatives are kept for the damped pairs alone (grad_count of each row).
    double kept = 0.0, damped = 0.0;
    const bool slopes = c.gradient && c.grad_count.allocated();
    for (int32_t r = 0; r <= c.last - c.first; ++r) {
      kept += c.count.data()[r];
      if (slopes) damped += c.grad_count.data()[r];
    }
    sb.screened_kept += kept * (2.0 * c.coef.width() + 4.0) + damped * 2.0 * c.coef.width();
  }
  return sb;
}

void BM_NvtWaterBoxPme(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), nt = static_cast<int>(state.range(1));
  const bool predictor = state.range(2) != 0, polarizable = state.range(3) != 0;
  const int32_t window = static_cast<int32_t>(state.range(4));
  const bool warm = state.range(5) != 0;
  const ScratchDir dir("box");
  Partage* box = box_record(state, dir, n, predictor, polarizable ? "tippp" : "spcfw", nt);
  if (!box) return;
  Partage& p = *box;
  // The update test starts with full builds at short intervals and lengthens them
  // over its first ten builds: a long run spends all but its first few tens of steps
  // past that, so with warm the steps go on until it is over (at most 400).
  int32_t warm_steps = 0;
  for (; warm && p.coef_euris < 1.0 && warm_steps < 400; ++warm_steps) main_steps(p, 1);
  // Pairs within the real-space cut-off: of all atoms, and of the polarizable sites.
  const double edges[3] = {p.dlx, p.dly, p.dlz};
  std::vector<int32_t> all(static_cast<size_t>(p.nato)), sites;
  std::iota(all.begin(), all.end(), 1);
  for (int32_t k = 1; k <= p.nagroua && !p.cnopol; ++k) sites.push_back(p.natpol(k));
  const double pairs = static_cast<double>(pairs_within(all, p.g_x.data(), edges, p.rlimg2));
  const double site_pairs = static_cast<double>(pairs_within(sites, p.g_x.data(), edges, p.rlimg2));
  perf.c_perfreport = true;
  reset_timers();
  const int64_t sweeps0 = p.moyit1 + p.moyit2, cheap0 = p.moyit1;
  const int64_t solves0 = p.niter_mu_aveg + p.niters_mu_aveg;
  const auto [timed_wall, steps] = bench::timed_steps(state, p);
  perf.c_perfreport = false;
  const double nstep = static_cast<double>(std::max<int64_t>(steps, 1));
  // The solver's time holds its reciprocal fields; the energy's time holds the
  // solver and the energy's reciprocal sums, not the lists (built before it).
  const double solver = timers_total(static_cast<int32_t>(Timer::optind_time));
  const double rec = timers_total(ewald_rec_timer), rec_field = timers_total(ewald_rec_field_timer);
  const double timed_lists = timers_total(static_cast<int32_t>(Timer::rordre));
  const double energy = timers_total(static_cast<int32_t>(Timer::eneri_time));
  const double sweep_field = timers_total(static_cast<int32_t>(Timer::muind2b));
  const double sweeps = static_cast<double>(p.moyit1 + p.moyit2 - sweeps0);
  const double list_field = timers_total(static_cast<int32_t>(Timer::mind1));
  const double full_range = timers_total(static_cast<int32_t>(Timer::enefull_time));
  const double short_level = timers_total(static_cast<int32_t>(Timer::eneshort));
  const double cheap_sweeps = static_cast<double>(p.moyit1 - cheap0);
  const double solves = static_cast<double>(p.niter_mu_aveg + p.niters_mu_aveg - solves0);
  // The timed steps' wall time with their lists' time replaced by the amortised one.
  const ListCost lc = list_cost(p, window);
  const double lists = lc.per_step * nstep;
  const double wall = timed_wall - timed_lists + lists;
  const double per_step = wall / nstep;
  state.counters["atoms"] = p.nato;
  state.counters["threads"] = nt;
  state.counters["steps"] = static_cast<double>(steps);
  // One timed call advances the thermostat step (all outer steps of the call), not
  // the inner step.
  state.counters["ns_per_day"] = p.dtnhc * 1e-6 * 86400.0 / per_step;
  state.counters["s_per_step"] = per_step;
  state.counters["share_solver"] = solver / wall;
  state.counters["share_solver_reciprocal"] = rec_field / wall;
  state.counters["share_reciprocal"] = (rec + rec_field) / wall;
  state.counters["share_lists"] = lists / wall;
  state.counters["share_pairs_and_rest"] = (energy - solver - rec) / wall;
  state.counters["share_outside_energy"] = (wall - energy - lists) / wall;
  // The full range (real-space pairs of the charges with the reciprocal sum) and the
  // short level of the fixed-charge terms.
  state.counters["share_full_range"] = full_range / wall;
  state.counters["share_short"] = short_level / wall;
  state.counters["sweeps_per_step"] = sweeps / nstep;
  state.counters["cheap_sweeps_per_step"] = cheap_sweeps / nstep;
  state.counters["share_solver_list"] = list_field / wall;
  state.counters["solves_per_step"] = solves / nstep;
  state.counters["steps_per_list_update"] = window / std::max(static_cast<double>(lc.updates), 1.0);
  state.counters["steps_per_list_build"] = window / std::max(static_cast<double>(lc.builds), 1.0);
  state.counters["lists_window_s_per_step"] = lc.window_per_step;
  state.counters["list_build_s"] = lc.build;
  state.counters["list_reorder_s"] = lc.reorder;
  state.counters["list_reorder_window_s"] = lc.recut_window;
  state.counters["list_build_window_s"] = lc.build_window;
  state.counters["pairs"] = pairs;
  state.counters["site_pairs"] = site_pairs;
  state.counters["ns_per_pair_force_pass"] = 1e9 * (energy - solver - rec) / nstep / std::max(pairs, 1.0);
  if (sweeps > 0.0 && site_pairs > 0.0) {
    state.counters["ns_per_pair_sweep"] = 1e9 * sweep_field / sweeps / site_pairs;
    state.counters["ns_per_pair_sweep_real"] = 1e9 * (sweep_field - rec_field) / sweeps / site_pairs;
  }
  if (site_pairs > 0.0) {
    static const char* names[4] = {"store_screened", "store_list", "store_list_pp", "store_excluded"};
    const StoreBytes bytes = store_bytes(p.sweep_pairs);
    for (size_t k = 0; k < bytes.allocated.size(); ++k)
      if (bytes.allocated[k] > 0.0)
        state.counters[std::string(names[k]) + "_bytes_per_site_pair"] = bytes.allocated[k] / site_pairs;
    state.counters["store_screened_kept_bytes_per_site_pair"] = bytes.screened_kept / site_pairs;
  }
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  state.counters["peak_rss_mb"] = static_cast<double>(use.ru_maxrss) / 1024.0;
  state.counters["kelvin"] = p.tcin;
  state.counters["warm_steps"] = warm_steps;
}

void BM_NvtWaterBoxPmeCoreScaling(benchmark::State& state) {
  const bool polarizable = state.range(0) != 0;
  const int nt = static_cast<int>(state.range(1));
  constexpr int n = 13;
  constexpr int32_t block = 16;
  const ScratchDir dir("cores");
  const std::string water = polarizable ? "tippp" : "spcfw";
  // Each record is stepped on the team it was set up on: its gradient columns and
  // slices are cut for that team. The one-thread record is set up by a run of its own
  // and kept in a copy, with mesh plans of its own (the next run forgets the
  // library's plans, which the two records would otherwise share).
  Partage* single = box_record(state, dir, n, true, water, 1);
  if (!single) return;
  static Partage one;
  one = *single;
  one.fft.reset();
  Partage* box = box_record(state, dir, n, true, water, nt);
  if (!box) {
    one = Partage{};
    return;
  }
  Partage& all = *box;
  // Each record makes a block under its own team first, so that its lists and plans
  // are its team's when the timing starts.
  bench::team_seconds(1, [&] { main_steps(one, block); });
  bench::team_seconds(nt, [&] { main_steps(all, block); });
  bench::core_scaling(
      state, nt, [&] { return bench::team_seconds(1, [&] { main_steps(one, block); }); },
      [&] { return bench::team_seconds(nt, [&] { main_steps(all, block); }); });
  state.counters["steps_per_block"] = block;
  one = Partage{};
}

void BM_NvtWaterBoxPmeRatio(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  constexpr int n = 13;
  constexpr int32_t block = 16;
  const ScratchDir dir("ratio");
  Partage* box = box_record(state, dir, n, true, "spcfw", nt);
  if (!box) return;
  static Partage fixed;
  fixed = *box;
  // The copy makes mesh plans of its own: the next run forgets the library's plans,
  // which the two records would otherwise share.
  fixed.fft.reset();
  Partage* polar = box_record(state, dir, n, true, "tippp", nt);
  if (polar) {
    // A block of each first, so that both records' lists and plans are made.
    bench::team_seconds(nt, [&] { main_steps(fixed, block); });
    bench::team_seconds(nt, [&] { main_steps(*polar, block); });
    std::vector<double> tf, tp, ratio;
    for (auto _ : state) {
      tf.push_back(bench::team_seconds(nt, [&] { main_steps(fixed, block); }) / block);
      tp.push_back(bench::team_seconds(nt, [&] { main_steps(*polar, block); }) / block);
      ratio.push_back(tp.back() / tf.back());
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      const size_t m = v.size() / 2;
      return v.size() % 2 != 0 ? v[m] : 0.5 * (v[m - 1] + v[m]);
    };
    state.counters["threads"] = nt;
    state.counters["ratio"] = median(ratio);
    state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["polarizable_s_per_step"] = median(tp);
    state.counters["fixed_s_per_step"] = median(tf);
  }
  fixed = Partage{};
}

// Least-squares slope of e over t, the rms of the residuals and the slope's standard
// error from them (as if the residuals were independent: an underestimate when they
// are correlated over many steps).
double slope(const std::vector<double>& t, const std::vector<double>& e, double& rms, double& se) {
  const double tm = std::accumulate(t.begin(), t.end(), 0.0) / t.size();
  const double em = std::accumulate(e.begin(), e.end(), 0.0) / e.size();
  double stt = 0.0, ste = 0.0;
  for (size_t k = 0; k < t.size(); ++k) {
    stt += (t[k] - tm) * (t[k] - tm);
    ste += (t[k] - tm) * (e[k] - em);
  }
  const double b = ste / stt;
  double r2 = 0.0;
  for (size_t k = 0; k < t.size(); ++k) r2 += std::pow(e[k] - em - b * (t[k] - tm), 2);
  rms = std::sqrt(r2 / t.size());
  se = std::sqrt(r2 / (t.size() - 2) / stt);
  return b;
}

// Copies a periodic test fixture into dir/w.
void fixture(const fs::path& dir, const std::string& name) {
  for (const char* e : {".sle", ".xyz"})
    fs::copy_file(kSource / "tests" / "data" / "periodic" / (name + e), dir / "w" / (name + e),
                  fs::copy_options::overwrite_existing);
}

void BM_ConservedEnergyDrift(benchmark::State& state) {
  const bool nvt = state.range(0) != 0;
  const double dt = static_cast<double>(state.range(1)) * 1e-3;  // fs
  const std::string mnos = std::to_string(state.range(2)), nyos = std::to_string(state.range(3));
  const std::string coupling = std::to_string(state.range(4)) + " none";
  const int64_t segments = std::max<int64_t>(state.range(5) / 10, 1);
  const int32_t warm = static_cast<int32_t>(std::lround(500.0 / dt));
  const int32_t per_segment = static_cast<int32_t>(std::lround(1e4 / dt));
  const int32_t steps = static_cast<int32_t>(segments) * per_segment;
  const bool polarizable = state.range(6) != 0;
  const std::string name = polarizable ? "tippp64" : "water27";
  const ScratchDir dir("drift");
  fixture(dir, name);
  std::string text = donnee(name, nvt ? "dyT NVT" : "dyE    ", false, 6.0, 8, polarizable ? "tippp" : "spcfw");
  auto set = [&](const std::string& label, const std::string& value) {
    const size_t p = text.find(label);
    const size_t colon = text.find(':', p), eol = text.find('\n', p);
    text.replace(colon + 1, eol - colon - 1, " " + value);
  };
  std::ostringstream step;
  step << dt;
  set(" Pas interne (fs)                      :", step.str());
  set(" Pas principal (fs)                    :", step.str());
  set(" Boucle thermostat                     :", mnos);
  set(" Ordre Yoshida                         :", nyos);
  set(" Couplage thermostat                   :", coupling);
  double drift = 0.0, rms = 0.0, se = 0.0, ndf = 0.0, kt = 0.0;
  std::vector<double> seg;
  for (auto _ : state) {
    set_up(dir, text, 1);
    Partage& p = test::test_record();
    resume(p);
    int32_t nde = 0;
    std::vector<double> t, e;
    const Themes th(p);
    Integrator in(p, run_plan(th.fopt, th.eopt));
    for (int32_t k = 1; k <= warm + steps; ++k) {
      in.step(p.g_x, p.g_pt, p.epot, p.t);
      etotdyn(BookkeepingView(th), in, nde, p.g_x, p.g_pt);
      if (k <= warm) continue;
      t.push_back(k * p.dtnhc);
      e.push_back(p.etots);
    }
    drift = slope(t, e, rms, se);  // kcal/mol per fs
    seg.clear();
    double unused = 0.0, unused_se = 0.0;
    for (int64_t k = 0; k < segments; ++k) {
      const auto lo = static_cast<std::ptrdiff_t>(k * per_segment), hi = lo + per_segment;
      seg.push_back(slope({t.begin() + lo, t.begin() + hi}, {e.begin() + lo, e.begin() + hi}, unused, unused_se));
    }
    ndf = p.ndfc;
    kt = constants::boltzmann * p.t;
  }
  const double unit = 1e4 / (kt * ndf);  // kcal/mol/fs to kT per degree of freedom per 10 ps
  const double mean = std::accumulate(seg.begin(), seg.end(), 0.0) / seg.size();
  double var = 0.0;
  for (const double v : seg) var += (v - mean) * (v - mean);
  const double stderr_mean = seg.size() > 1 ? std::sqrt(var / (seg.size() - 1) / seg.size()) : 0.0;
  state.counters["ps"] = steps * dt * 1e-3;
  state.counters["drift_kT_per_dof_per_10ps"] = drift * unit;
  state.counters["drift_kT_per_dof_per_ns"] = drift * unit * 100.0;
  state.counters["drift_se_kT_per_dof_per_ns"] = se * unit * 100.0;
  state.counters["segment_mean_per_10ps"] = mean * unit;
  state.counters["segment_stderr_per_10ps"] = stderr_mean * unit;
  state.counters["rms_kcal"] = rms;
}

void BM_PredictorSweeps(benchmark::State& state) {
  const bool predictor = state.range(0) != 0;
  const int32_t steps = 100;
  const ScratchDir dir("predictor");
  fixture(dir, "tippp64");
  double sweeps = 0.0;
  for (auto _ : state) {
    set_up(dir, donnee("tippp64", "dyT NVT", predictor, 6.0, 6), 1);
    Partage& p = test::test_record();
    resume(p);
    int32_t nde = 0;
    const int64_t sweeps0 = p.moyit1 + p.moyit2;
    const Themes t(p);
    Integrator in(p, run_plan(t.fopt, t.eopt));
    for (int32_t k = 1; k <= steps; ++k) {
      in.step(p.g_x, p.g_pt, p.epot, p.t);
      etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
    }
    sweeps = static_cast<double>(p.moyit1 + p.moyit2 - sweeps0) / steps;
  }
  state.counters["sweeps_per_step"] = sweeps;
}


// The field of the charges at the sites of the small polarizable box after its first
// main step, the real-space Ewald pass alone, on the run's own lists (the 9 Å list
// with its skin, shell 1 out to the damping range): the kernel of the charge field of
// BM_NvtWaterBoxPme/n:13/.../polarizable:1, at one thread; pair by pair (store:0), or
// forming the store of the screened dipole pairs with it, as the step does (store:1).
// With cold:1 the caches are filled with other data before each call (not timed), as
// the step's passes before it leave them.
void BM_ChargeFieldWaterBox(benchmark::State& state) {
  const bool store = state.range(0) != 0, cold = state.range(1) != 0;
  on_small_box(state, "box_field", "tippp", 1, [&](Partage& p, Themes& t) {
    bool shared = screened_sites_alike(t.ff, t.st, t.ls, p.nagroua);
    for (int32_t i = 1; shared && i <= p.nagroua; ++i) shared = rows_list_same_pairs(t.ls, i);
    if (store && !shared) {
      state.SkipWithError("the box's charge-field rows do not list its dipole rows' pairs");
      return;
    }
    std::vector<double> f(3 * static_cast<size_t>(std::max(p.nagroua, 1)));
    SweepStores stores;
    seconds_per_call(
        state,
        [&] {
          stores.reset(false);
          enepere(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, p.nagroua, p.g_x.data(), f.data(),
                  store ? &stores : nullptr);
        },
        CacheFiller(cold));
  });
}
BENCHMARK(BM_ChargeFieldWaterBox)
    ->ArgNames({"store", "cold"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Dipoles of the sites of a record (three per site, at least one site), a fixed pattern
// of some tenths of e Å, for the kernels timed on a box.
std::vector<double> sample_dipoles(const Partage& p) {
  std::vector<double> mu(3 * static_cast<size_t>(std::max(p.nagroua, 1)));
  for (size_t k = 0; k < mu.size(); ++k) mu[k] = 0.1 * std::sin(0.37 * static_cast<double>(k));
  return mu;
}

// The real-space Ewald field of the dipoles at the sites of the small polarizable box
// after its first main step, one solver sweep at one thread on the run's own lists:
// computed pair by pair without a store (mode 0), forming the coefficient store of a
// solve (mode 1: the first sweep of a solve), or reading it (mode 2: the solve's later
// sweeps). With cold 1 the caches are filled with other data before each sweep (not
// timed). Counter: ns per pair kept in the store (the pairs inside the cut-off).
void BM_DipoleSweepWaterBox(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), nt = static_cast<int>(state.range(1));
  const bool cold = state.range(2) != 0;
  on_small_box(state, "box_sweep", "tippp", nt, [&](Partage& p, Themes& t) {
    const std::vector<double> mu = sample_dipoles(p);
    std::vector<double> f(mu.size());
    SweepCoefficients keep;
    mudir(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, 1, p.nagroua, p.g_x.data(), mu.data(), f.data(), &keep);
    int64_t kept = 0;
    for (int32_t k = 0; k < p.nagroua; ++k) kept += keep.count.data()[k];
    // A forming sweep finds the store unformed (its rows and room kept from the last).
    const double seconds = seconds_per_call(
        state,
        [&] {
          if (mode == 1) keep.formed = false;
          mudir(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, 1, p.nagroua, p.g_x.data(), mu.data(), f.data(),
                mode == 0 ? nullptr : &keep);
        },
        CacheFiller(cold));
    state.counters["pairs"] = static_cast<double>(kept);
    state.counters["ns_per_pair"] = 1e9 * seconds / std::max<double>(kept, 1.0);
  });
}
BENCHMARK(BM_DipoleSweepWaterBox)
    ->ArgNames({"mode", "threads", "cold"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The reciprocal field of the dipoles at the sites of the small polarizable box after
// its first main step, as a solver sweep forms it: the dipoles spread onto the charge
// mesh that the step's own spreading kept (the coordinates and charges are those it
// was made for), the transforms with the convolution, and the field read at the sites.
void BM_DipoleMeshFieldWaterBox(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const bool change = state.range(1) != 0;
  on_small_box(state, "box_mesh", "tippp", nt, [&](Partage& p, Themes& t) {
    const std::vector<double> mu = sample_dipoles(p);
    std::vector<double> f(mu.size());
    if (!change) {
      seconds_per_call(state, [&] { mrec_field(t.eopt, t.st, t.en, p.nagroua, p.g_x.data(), mu.data(), f.data()); });
      return;
    }
    // The reference formed from mu (not timed), then sweeps of dipoles moved from it
    // by up to 1e-4 e A, each made from the change.
    std::vector<double> moved(mu);
    for (size_t k = 0; k < moved.size(); ++k) moved[k] += 1e-4 * std::cos(0.91 * static_cast<double>(k));
    MeshFieldPhases mesh;
    MeshReference ref;
    auto sweep = [&](const std::vector<double>& d) {
      mesh.prepare(t.eopt, t.st, t.en, p.nagroua, p.g_x.data(), d.data(), f.data(), team(), &ref, 1e-3);
      GatedPhases& phases = mesh.phases();
#pragma omp parallel num_threads(team()) if (team() > 1)
      phases.join();
      mesh.settle();
    };
    sweep(mu);
    sweep(moved);
    if (!mesh.from_change()) {
      state.SkipWithError("the mesh field is not made from the change");
      return;
    }
    seconds_per_call(state, [&] { sweep(moved); });
  });
}
BENCHMARK(BM_DipoleMeshFieldWaterBox)
    ->ArgNames({"threads", "change"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Entries of shell 3 of the rows of count table nl over the atoms 1..nato.
int64_t shell3_entries(const Array<int32_t, 2>& nl, int32_t nato) {
  int64_t n = 0;
  for (int32_t i = 1; i <= nato; ++i) n += std::max(nl(3, i), 0);
  return n;
}

// The counters of a row kernel taking `seconds` a call over `entries` entries.
void per_entry_counters(benchmark::State& state, int64_t entries, double seconds) {
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["ns_per_entry"] = 1e9 * seconds / std::max<double>(static_cast<double>(entries), 1.0);
}

// The real-space Ewald part of the polarization gradient of the small polarizable box
// after its first main step (the screened charge-dipole and dipole-dipole pairs of every
// site, with the damped pairs of the innermost shell and the site energies), at 1 and
// 8 threads on the run's own lists, for the charge field of the step's coordinates and
// a fixed set of dipoles: row by row (store:0), or read from the store of the pairs
// that the charge field formed (store:1), as the step reads it; with cold:1 the caches
// are filled with other data before each call (not timed). Counter: ns per entry of
// the charge-field rows.
void BM_PolarGradientWaterBox(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const bool store = state.range(1) != 0, cold = state.range(2) != 0;
  on_small_box(state, "box_gradient", "tippp", nt, [&](Partage& p, Themes& t) {
    const std::vector<double> mu = sample_dipoles(p);
    std::vector<double> e0(mu.size()), f(mu.size(), 0.0);
    SweepStores stores;
    enepere(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, p.nagroua, p.g_x.data(), e0.data(), store ? &stores : nullptr);
    const SweepCoefficients* kept = store ? gradient_store(stores, t.st, t.ls, p.nagroua, p.g_x.data()) : nullptr;
    if (store && !kept) {
      state.SkipWithError("the charge field formed no store of the pairs");
      return;
    }
    const int64_t lopt = t.st.length_optimal;
    std::vector<double> gr(static_cast<size_t>(lopt) * static_cast<size_t>(team()), 0.0);
    const int64_t entries = shell3_entries(t.ls.nlimite, t.st.nato);
    double eq = 0.0, ed = 0.0, ep = 0.0, virt = 0.0;
    const PolarGradientView w{t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, t.tr, t.fs};
    const double seconds = seconds_per_call(
        state,
        [&] {
          screened_polar_gradient(w,
                                  PolarFrame{p.g_x.data(), e0.data(), mu.data(), f.data(), gr.data(), nullptr, 0,
                                             eq, ed, ep, virt},
                                  kept);
        },
        CacheFiller(cold));
    per_entry_counters(state, entries, seconds);
  });
}
BENCHMARK(BM_PolarGradientWaterBox)
    ->ArgNames({"threads", "store", "cold"})
    ->ArgsProduct({{1, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The real-space pair pass of the fixed-charge box after its first main step: the
// repulsion over each row's first shell with the screened Coulomb + dispersion over
// shell 3, in one pass over the run's own lists (the 9 Å list with its skin), at 1 and
// 8 threads. Counters: ns per entry of shell 3 of the rows (the skin included), and
// ns per pair within the real-space cut-off.
void BM_ScreenedPairsWaterBox(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(0));
  const bool clusters = state.range(1) != 0;
  on_small_box(state, "box_pairs", "spcfw", nt, [&](Partage& p, Themes& t) {
    t.nb.cluster_kernel = clusters;
    std::vector<double> gr(static_cast<size_t>(t.st.length_optimal) * static_cast<size_t>(team()), 0.0);
    const int64_t entries = shell3_entries(t.ls.nlimitv, t.st.nato);
    double er = 0.0, ecoup = 0.0, vrep = 0.0, eqc = 0.0, ephob = 0.0, virt = 0.0;
    const RepulsionTerm rep{t.eopt, t.copt, t.run, t.chk, t.dom, t.en, er, ecoup, vrep, t.st.gr1};
    const double seconds = seconds_per_call(state, [&] {
      eneperc(t.eopt, t.ff, t.st, t.ls, t.en, t.nb, p.g_x.data(), eqc, ephob, virt, gr.data(), &rep);
    });
    per_entry_counters(state, entries, seconds);
    std::vector<int32_t> all(static_cast<size_t>(p.nato));
    std::iota(all.begin(), all.end(), 1);
    const double edges[3] = {p.dlx, p.dly, p.dlz};
    const double within = static_cast<double>(pairs_within(all, p.g_x.data(), edges, p.rlimg2));
    state.counters["pairs"] = within;
    state.counters["ns_per_pair"] = 1e9 * seconds / std::max(within, 1.0);
    if (clusters) {
      const double lanes = 16.0 * static_cast<double>(t.nb.clusters.pair.size());
      state.counters["cluster_pairs"] = static_cast<double>(t.nb.clusters.pair.size());
      state.counters["lane_fill"] = static_cast<double>(entries) / lanes;
    }
  });
}
BENCHMARK(BM_ScreenedPairsWaterBox)
    ->ArgNames({"threads", "clusters"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One list update of the dynamics on the 2197-water box after its first main step (the
// lists, then the displacement reference), a full build (rebuild 1) or a re-ordering
// of the shells (rebuild 0), for the fixed-charge spcfw water or the polarizable tippp
// water, at one thread or eight: the list cost that BM_NvtWaterBoxPme amortises over
// its steps, and at eight threads what of it stays on one (under an instruction count
// per thread, where the host's load hides the time).
// A digest of the atom rows (each atom's count rows, then its words, of the van der
// Waals, field and dipole rows), in two 24-bit halves that a counter holds exactly:
// two builds that give the same rows in the same order give the same halves.
std::pair<double, double> rows_digest(const Partage& p) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  auto rows = [&](const Array<int32_t>& list, const Array<int32_t, 2>& cnt, const Array<int64_t>& idx) {
    if (!list.allocated() || !cnt.allocated()) return;
    const int32_t words = p.wide_pairs ? 2 : 1;
    for (int32_t i = 1; i <= p.nato; ++i) {
      for (int32_t r = 1; r <= p.maxdom; ++r) add(static_cast<uint32_t>(cnt(r, i)));
      const int32_t* w = list.base() + idx(i);
      for (int64_t k = 0; k < static_cast<int64_t>(words) * cnt(p.maxdom, i); ++k) add(static_cast<uint32_t>(w[k]));
    }
  };
  rows(p.nbvdw, p.nlimitv, p.nlimitv_index);
  rows(field_rows(p), p.nlimite, p.nlimite_index);
  rows(dipole_rows(p), p.nlimita, p.nlimita_index);
  const uint64_t folded = h ^ (h >> 48);
  return {static_cast<double>(folded >> 24 & 0xffffff), static_cast<double>(folded & 0xffffff)};
}

// The rows' digest as the benchmark's two counters.
void count_rows_digest(benchmark::State& state, const Partage& p) {
  const auto [hi, lo] = rows_digest(p);
  state.counters["rows_digest_hi"] = hi;
  state.counters["rows_digest_lo"] = lo;
}

void BM_WaterBoxLists(benchmark::State& state) {
  const bool rebuild = state.range(0) != 0, polarizable = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  on_small_box(state, "box_lists", polarizable ? "tippp" : "spcfw", threads, [&](Partage& p, Themes& t) {
    const double seconds = seconds_per_call(state, [&] {
      rordre(p, rebuild, p.g_x);
      xvinit(t.st, t.st, t.dyn, false, p.g_x);
    });
    state.counters["us_per_atom"] = 1e6 * seconds / p.nato;
    count_rows_digest(state, p);
  });
}
BENCHMARK(BM_WaterBoxLists)
    ->ArgNames({"rebuild", "polarizable", "threads"})
    ->ArgsProduct({{1, 0}, {0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A re-ordering of the shells of the 2197-water box as the dynamics meets one: the
// shells cut at the positions of a step, then cut again at those of four main steps
// later (moved 1; moved 0: at the same positions, nothing to exchange), with the caches
// first filled with other data (cold 1, as after a step's force pass) or not; at one
// thread or eight, fixed-charge water. Counters: µs per atom, the digest of the rows
// left (as in BM_WaterBoxLists).
void BM_WaterBoxRecut(benchmark::State& state) {
  const bool moved = state.range(0) != 0, cold = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  on_small_box(state, "box_recut", "spcfw", threads, [&](Partage& p, Themes& t) {
    const Array<double> from = p.g_x;
    main_steps(p, 4);
    const Array<double> to = p.g_x;
    const CacheFiller filler(cold);
    double seconds = 0.0;
    for (auto _ : state) {
      state.PauseTiming();
      p.g_x = from;
      rordre(p, false, p.g_x);
      xvinit(t.st, t.st, t.dyn, false, p.g_x);
      if (moved) p.g_x = to;
      filler.pass();
      state.ResumeTiming();
      const auto t0 = std::chrono::steady_clock::now();
      rordre(p, false, p.g_x);
      xvinit(t.st, t.st, t.dyn, false, p.g_x);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["us_per_atom"] = 1e6 * seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1)) / p.nato;
    count_rows_digest(state, p);
  });
}
BENCHMARK(BM_WaterBoxRecut)
    ->ArgNames({"moved", "cold", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace

void BM_InitialMomenta(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int32_t saved = parallel.nthreads;
  parallel.nthreads = static_cast<int32_t>(state.range(1));
  GroupState grp;
  std::vector<double> m(static_cast<size_t>(n)), dm(static_cast<size_t>(n)), x(3 * static_cast<size_t>(n), 0.0),
      pt(3 * static_cast<size_t>(n));
  double mtot = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    m[static_cast<size_t>(i)] = i % 3 == 0 ? 15.999 : 1.008;
    dm[static_cast<size_t>(i)] = 1.0 / m[static_cast<size_t>(i)];
    mtot += m[static_cast<size_t>(i)];
  }
  wellinit(1.0);
  for (auto _ : state) {
    vinit(grp, false, 1, n, 3 * n - 6, constants::kinetic, m.data(), dm.data(), 1.0 / mtot, 300.0, x.data(),
          pt.data());
    benchmark::DoNotOptimize(pt.data());
  }
  parallel.nthreads = saved;
  state.SetItemsProcessed(state.iterations() * n);  // particles per CPU second
}

BENCHMARK(BM_InitialMomenta)->ArgNames({"particles", "threads"})->ArgsProduct({{31944}, {1, 4}})->Unit(benchmark::kMillisecond);

// The polarizable box and its fixed-charge twin at 1, 8 and 15 threads, four timed main
// steps of the small box and two of the large one, each with a window of 40 main steps
// for the lists; the large polarizable box without the predictor at 8 threads.
BENCHMARK(BM_NvtWaterBoxPme)
    ->ArgNames({"n", "threads", "predictor", "polarizable", "window", "warm"})
    ->ArgsProduct({{13}, {1, 8, 15}, {1}, {0, 1}, {40}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NvtWaterBoxPme)
    ->ArgNames({"n", "threads", "predictor", "polarizable", "window", "warm"})
    ->ArgsProduct({{22}, {1, 8, 15}, {1}, {0, 1}, {40}, {0, 1}})
    ->Args({22, 8, 0, 1, 40, 0})
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NvtWaterBoxPmeCoreScaling)
    ->ArgNames({"polarizable", "threads"})
    ->ArgsProduct({{0, 1}, {8, 15}})
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_NvtWaterBoxPmeRatio)->ArgNames({"threads"})->Arg(1)->Arg(8)->Arg(15)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();
// NVE and the chain of the tests (coupling 25 fs, 2 sub-steps of order 5) over 10 ps,
// then over 40 ps: the same chain, with fewer and more sub-steps, a looser coupling,
// and a smaller step at the same coupling time.
BENCHMARK(BM_ConservedEnergyDrift)
    ->ArgNames({"nvt", "step_as", "mnos", "nyos", "coupling", "ps", "polarizable"})
    ->Args({0, 250, 2, 5, 100, 10, 0})
    ->Args({1, 250, 2, 5, 100, 10, 0})
    ->Args({0, 250, 2, 5, 100, 40, 0})
    ->Args({1, 250, 2, 5, 100, 40, 0})
    ->Args({1, 250, 1, 3, 100, 40, 0})
    ->Args({1, 250, 10, 5, 100, 40, 0})
    ->Args({1, 250, 2, 5, 400, 40, 0})
    ->Args({1, 125, 2, 5, 200, 40, 0})
    ->Args({0, 1000, 2, 5, 25, 10, 1})
    ->Args({1, 1000, 2, 5, 25, 10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_PredictorSweeps)->ArgNames({"predictor"})->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
