// The tree multipole method against the all-pairs method on isolated polarizable
// water-like clusters: one sweep of the dipole field, one charge pass and one
// single point across sizes (where the tree becomes faster), the walk's work per
// particle up to 10^6 particles (bounded by the near zone of a particle: about
// 1.4·10^4 direct pairs per particle at the benchmark's angle and leaf size, reached
// by the particles near the centre from 6.4·10^4 particles on, and by the cluster's
// average as the share of particles near its surface falls), the forces of fixed
// dipoles, and polarizable single
// points up to 30000 molecules at one thread and at all threads; the crossover
// benchmark sets both single points side by side at 1 and 8 threads from 1000 to
// 10^4 molecules and reports their ratio. The opening angle
// is the one that keeps the relative RMS error of the charge forces and of the
// dipole field at or below 1e-5 (measured and reported as counters by the error
// benchmarks); leaves hold up to `bucket_bench` particles, the direct threshold is
// the program's own, the larger of 64 and the bucket squared. The leaf-size
// benchmark compares buckets at that angle.
#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "energy/plan.hpp"
#include "fmm/cluster.hpp"  // tests/fmm
#include "fmm/charges.hpp"
#include "fmm/dipoles.hpp"
#include "fmm/long_range.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/electric_field.hpp"

using namespace quendar;
using namespace quendar::test;

namespace {

// The opening angle and leaf size, overridable for tuning by QUENDAR_BENCH_THETA and
// QUENDAR_BENCH_BUCKET.
double env_or(const char* name, double v) {
  const char* s = std::getenv(name);
  return s ? std::atof(s) : v;
}
const double theta_bench = env_or("QUENDAR_BENCH_THETA", 0.33);
const int bucket_bench = static_cast<int>(env_or("QUENDAR_BENCH_BUCKET", 32));
// The direct threshold of the walk (particle pairs of two cells below which they are
// summed directly); by default the program's own, the larger of 64 and the bucket
// squared. QUENDAR_BENCH_NDIRECT overrides it.
int ndirect_of(int bucket) {
  return static_cast<int>(env_or("QUENDAR_BENCH_NDIRECT", std::max(64, bucket * bucket)));
}
// The team of "all threads", taken before any benchmark runs: the fixtures set one
// thread, after which the OpenMP default is one.
const int all_threads = omp_get_max_threads();

// Molecules (O, H, H) on a jittered cubic lattice inside a sphere, 0.1 atoms per
// Å³; the oxygens polarizable; lists to 4 Å.
System water_cluster(int nmol, uint32_t seed) {
  System s;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double a = std::cbrt(30.0);  // one molecule per 30 Å³
  const double R = std::cbrt(3.0 * nmol * 30.0 / (4.0 * 3.14159265));
  const int m = static_cast<int>(R / a) + 1;
  std::vector<std::array<double, 3>> o;
  for (int i = -m; i <= m; ++i)
    for (int j = -m; j <= m; ++j)
      for (int k = -m; k <= m; ++k) {
        const double p[3] = {a * i, a * j, a * k};
        if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= R * R) o.push_back({p[0], p[1], p[2]});
      }
  std::shuffle(o.begin(), o.end(), gen);
  o.resize(static_cast<size_t>(std::min<int>(nmol, static_cast<int>(o.size()))));
  std::vector<Atom> hs;
  for (const auto& c : o) {
    const double ox = c[0] + 0.3 * u(gen), oy = c[1] + 0.3 * u(gen), oz = c[2] + 0.3 * u(gen);
    s.atoms.push_back({ox, oy, oz, -0.8, 1.4, 1});
    hs.push_back({ox + 0.96, oy, oz, 0.4, 0.0, 2});
    hs.push_back({ox - 0.24, oy + 0.93, oz, 0.4, 0.0, 2});
  }
  const int no = static_cast<int>(s.atoms.size());
  for (int k = 0; k < no; ++k) {
    s.atoms.push_back(hs[2 * k]);
    s.atoms.push_back(hs[2 * k + 1]);
    // Each molecule's O-H and H-H pairs excluded.
    s.excl.push_back({k + 1, no + 2 * k + 1});
    s.excl.push_back({k + 1, no + 2 * k + 2});
    s.excl.push_back({no + 2 * k + 1, no + 2 * k + 2});
  }
  s.pmax1 = s.pmax2 = 50.0;
  s.rlist = 4.0;
  return s;
}

struct Cluster {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  std::vector<double> x;
  int nmol = 0, bucket = 0;
};

Cluster& cluster_of(int nmol, int bucket = bucket_bench) {
  static Cluster c;
  if (c.nmol == nmol && c.bucket == bucket) return c;
  Partage& p = *c.rec;
  threads(1);
  if (c.nmol != nmol) {
    const System s = water_cluster(nmol, 5u);
    load_cluster(p, s);
    c.x = coords(p, s);
    charged_sites(p, c.x.data());
  }
  c.nmol = nmol;
  c.bucket = bucket;
  build_tree(p.tatoms, c.x.data(), first_n(p.nato), bucket);
  build_tree(p.tpol, c.x.data(), first_n(p.nagroua), bucket);
  p.nvarc_optimal = p.length_optimal;
  p.fmmthetatol2 = theta_bench * theta_bench;
  p.fmmndirectlocal = ndirect_of(bucket);
  return c;
}

void set_threads(const benchmark::State& state) { threads(state.range(1) ? all_threads : 1); }

// One sweep of the dipole field: tree or all pairs.
void BM_dipole_field(benchmark::State& state, bool tree) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)),
                          state.range(2) > 0 ? static_cast<int>(state.range(2)) : bucket_bench);
  Partage& p = *c.rec;
  Themes t(p);
  set_threads(state);
  const int64_t L = p.length_optimal;
  std::vector<double> mu(static_cast<size_t>(L), 0.0), cols(static_cast<size_t>(L * team()));
  for (int k = 0; k < 3 * p.nagroua; ++k) mu[k] = 0.1 * std::sin(0.37 * k);
  p.modlong = tree ? LongRange::tree : LongRange::all_pairs;
  for (auto _ : state) {
    std::fill(cols.begin(), cols.end(), 0.0);
    if (tree) fmm_dipole_field(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, t.tr, t.fs, c.x.data(), mu.data(),
                               cols.data());
    else mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, p.nagroua, c.x.data(), 1, nullptr, nullptr,
               mu.data(), cols.data());
    benchmark::DoNotOptimize(cols.data());
  }
  state.counters["sites"] = p.nagroua;
}

// The charge pass (energy, gradient, field at the sites) against the all-pairs field
// and Coulomb sums.
void BM_charges(benchmark::State& state, bool tree) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  Themes t(p);
  set_threads(state);
  std::vector<double> f(p.length_optimal), g(3 * static_cast<size_t>(p.nato));
  for (auto _ : state) {
    if (tree) {
      fmm_charges(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, t.pol, c.x.data(), f.data());
    } else {
      p.modlong = LongRange::all_pairs;
      electric2(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, t.pol, c.x.data(), f.data());
      // Coulomb energy and gradient over all pairs, one thread per atom block.
      double e = 0.0;
      const double* x = c.x.data();
      std::fill(g.begin(), g.end(), 0.0);
#pragma omp parallel for reduction(+ : e) schedule(dynamic, 16) num_threads(team())
      for (int i = 1; i <= p.nato; ++i) {
        double gi[3] = {0.0, 0.0, 0.0};
        for (int j = 1; j <= p.nato; ++j) {
          if (j == i) continue;
          const double d[3] = {x[3 * i - 3] - x[3 * j - 3], x[3 * i - 2] - x[3 * j - 2], x[3 * i - 1] - x[3 * j - 1]};
          const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          const double ep = constants::coulomb * p.qq(i) * p.qq(j) / std::sqrt(r2);
          e += 0.5 * ep;
          for (int k = 0; k < 3; ++k) gi[k] -= ep / r2 * d[k];
        }
        for (int k = 0; k < 3; ++k) g[3 * i - 3 + k] = gi[k];
      }
      benchmark::DoNotOptimize(e);
    }
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["atoms"] = p.nato;
}

// Relative RMS error of one sweep of the dipole field at theta_bench against the
// exact limit, measured once.
void BM_dipole_field_error(benchmark::State& state) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  Themes t(p);
  threads(all_threads);
  const int64_t L = p.length_optimal;
  std::vector<double> mu(static_cast<size_t>(L), 0.0);
  for (int k = 0; k < 3 * p.nagroua; ++k) mu[k] = 0.1 * std::sin(0.37 * k);
  auto field = [&](double th2) {
    p.fmmthetatol2 = th2;
    std::vector<double> cols(static_cast<size_t>(L * team()), 0.0), f(static_cast<size_t>(3 * p.nagroua), 0.0);
    fmm_dipole_field(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, t.tr, t.fs, c.x.data(), mu.data(), cols.data());
    for (int32_t t = 0; t < team(); ++t)
      for (int k = 0; k < 3 * p.nagroua; ++k) f[k] += cols[static_cast<size_t>(t * L + k)];
    return f;
  };
  double err = 0.0;
  for (auto _ : state) {
    const std::vector<double> exact = field(0.0), f = field(theta_bench * theta_bench);
    err = rms_rel(f.data(), exact.data(), 3 * p.nagroua);
    // The exact limit against the all-pairs sweep, for scale.
    p.modlong = LongRange::all_pairs;
    std::vector<double> cols(static_cast<size_t>(L * team()), 0.0), ap(static_cast<size_t>(3 * p.nagroua), 0.0);
    mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, p.nagroua, c.x.data(), 1, nullptr, nullptr, mu.data(),
          cols.data());
    for (int32_t t = 0; t < team(); ++t)
      for (int k = 0; k < 3 * p.nagroua; ++k) ap[k] += cols[static_cast<size_t>(t * L + k)];
    state.counters["vs_all_pairs"] = rms_rel(exact.data(), ap.data(), 3 * p.nagroua);
  }
  p.fmmthetatol2 = theta_bench * theta_bench;
  state.counters["field_error"] = err;
}

// Relative RMS force error of the charge pass at theta_bench, measured once.
void BM_charges_error(benchmark::State& state) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  Themes t(p);
  threads(all_threads);
  auto grad = [&](double th2) {
    p.fmmthetatol2 = th2;
    std::vector<double> f(p.length_optimal), g(3 * static_cast<size_t>(p.nato), 0.0);
    fmm_charges(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, t.pol, c.x.data(), f.data());
    double e = 0.0, v = 0.0;
    fmm_charges_add(p, e, v, g.data());
    return g;
  };
  double err = 0.0;
  for (auto _ : state) {
    const std::vector<double> exact = grad(0.0), g = grad(theta_bench * theta_bench);
    err = rms_rel(g.data(), exact.data(), 3 * p.nato);
  }
  p.fmmthetatol2 = theta_bench * theta_bench;
  state.counters["force_error"] = err;
}

// The wall time of each phase of the three passes per iteration (ms), as counters
// named pass.phase: q the charges, f the dipole field (all sweeps), d the forces.
void phase_counters(benchmark::State& state, const FmmTimes& times) {
  static const char* pass[fmm_npass] = {"q", "f", "d"};
  static const char* phase[ph_count] = {"setup", "up", "plan", "direct", "corr", "m2l", "wait", "down", "finish"};
  const double per = 1e3 / static_cast<double>(state.iterations());
  for (int a = 0; a < fmm_npass; ++a) {
    double sum = 0.0;
    for (int b = 0; b < ph_count; ++b) {
      const double w = times.wall[static_cast<size_t>(a)][static_cast<size_t>(b)] * per;
      state.counters[std::string(pass[a]) + "." + phase[b]] = w;
      sum += w;
    }
    state.counters[std::string(pass[a]) + ".all"] = sum;
  }
}

// One polarizable single point of the cluster (charge pass, dipole solve,
// polarization forces) by the tree or over all pairs, on the current team; returns
// its wall seconds. The tree's kept dipole-field walk is dropped first, so that each
// point walks its tree as a new geometry does (a step of dynamics, a step of an
// optimisation); cols holds the team's gradient columns.
double single_point(Cluster& c, bool tree, std::vector<double>& cols) {
  Partage& p = *c.rec;
  Themes t(p);
  const int64_t L = p.length_optimal;
  cols.resize(static_cast<size_t>(L * team()));
  const double t0 = omp_get_wtime();
  p.modlong = tree ? LongRange::tree : LongRange::all_pairs;
  p.muopt_plan.key.clear();
  p.p1.fill(0.0);
  p.p2.fill(0.0);
  p.e.fill(0.0);
  full_charge_field(Themes(p), c.x.data(), v1(p.e));
  dipole_moments2(long_range_field(p.modlong), SolverView(Themes(p)), p.stdout_mult_file, c.x.data(), v1(p.e),
                  v1(p.p1), v1(p.p2));
  std::fill(cols.begin(), cols.end(), 0.0);
  double eq = 0.0, eh = 0.0, ep = 0.0, vir = 0.0;
  enepol2(long_range_field(p.modlong), t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en,
          c.x.data(), v1(p.e), v1(p.p1), v1(p.p2), eq, eh, ep, vir, cols.data(), p.gr1, p.gr2, t.tr, t.fs);
  benchmark::DoNotOptimize(ep);
  return omp_get_wtime() - t0;
}

// A polarizable single point: charge pass, dipole solve, polarization forces.
void BM_single_point(benchmark::State& state, bool tree) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  set_threads(state);
  std::vector<double> cols;
  fmm_init(p);
  FmmTimes& times = p.scratch->times;
  times.reset();
  double wall = 0.0;
  for (auto _ : state) wall += single_point(c, tree, cols);
  state.counters["atoms"] = p.nato;
  state.counters["sweeps"] = p.optind_iter;
  if (tree) {
    phase_counters(state, times);
    // What the three passes leave: the solver's own loops, the field law, the
    // short-range parts of the forces (ms per iteration).
    state.counters["rest"] = 1e3 * wall / static_cast<double>(state.iterations()) - state.counters["q.all"] -
                             state.counters["f.all"] - state.counters["d.all"];
  }
}

// Where the tree becomes faster than all pairs: the polarizable single point of
// each method on the same cluster at a team of range(1) threads, in turn within
// each iteration (the tree first in odd iterations, all pairs first in even ones,
// so that a change of the host's load falls on both). Counters: the fastest of the
// iterations of each (ms), their ratio tree / all pairs (below 1: the tree is
// faster), and the tree's phases (mean per iteration, as BM_single_point).
void BM_crossover(benchmark::State& state) {
  const int nt = static_cast<int>(state.range(1));
  if (nt > all_threads) {
    state.SkipWithError("fewer threads than asked for");
    return;
  }
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  threads(nt);
  std::vector<double> cols;
  fmm_init(p);
  single_point(c, true, cols);  // first touch of the tree's columns
  FmmTimes& times = p.scratch->times;
  times.reset();
  double best_tree = 1e300, best_pairs = 1e300, wall_tree = 0.0;
  int64_t k = 0;
  for (auto _ : state) {
    for (int m = 0; m < 2; ++m) {
      const bool tree = (m == 0) == (k % 2 == 0);
      const double s = single_point(c, tree, cols);
      if (tree) {
        best_tree = std::min(best_tree, s);
        wall_tree += s;
      } else {
        best_pairs = std::min(best_pairs, s);
      }
    }
    ++k;
  }
  state.counters["threads"] = nt;
  state.counters["molecules"] = c.nmol;
  state.counters["tree_ms"] = 1e3 * best_tree;
  state.counters["all_pairs_ms"] = 1e3 * best_pairs;
  state.counters["ratio"] = best_tree / best_pairs;
  state.counters["sweeps"] = p.optind_iter;
  phase_counters(state, times);
  state.counters["rest"] = 1e3 * wall_tree / static_cast<double>(state.iterations()) - state.counters["q.all"] -
                           state.counters["f.all"] - state.counters["d.all"];
}

// The forces of fixed induced dipoles over the atom tree (charge-dipole and
// dipole-dipole pairs), the pass that ends a polarizable single point.
void BM_dipole_forces(benchmark::State& state) {
  Cluster& c = cluster_of(static_cast<int>(state.range(0)));
  Partage& p = *c.rec;
  Themes t(p);
  set_threads(state);
  const int64_t L = p.length_optimal;
  std::vector<double> mu(static_cast<size_t>(L), 0.0), g(static_cast<size_t>(L * team()));
  for (int k = 0; k < 3 * p.nagroua; ++k) mu[k] = 0.1 * std::sin(0.37 * k);
  p.modlong = LongRange::tree;
  for (auto _ : state) {
    std::fill(g.begin(), g.end(), 0.0);
    double vir = 0.0;
    fmm_dipole_forces(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.tr, t.fs, c.x.data(), mu.data(), vir, g.data());
    benchmark::DoNotOptimize(g.data());
    benchmark::DoNotOptimize(vir);
  }
  state.counters["atoms"] = p.nato;
}

// Work of the walk per particle: direct pairs and conversions, from 10^3 to 10^6
// particles at the benchmark's opening angle. Besides the averages over the whole
// cluster, the direct partners of the particles within 10 Å of its centre: their near
// zone (about 36 Å at this angle and leaf size) lies wholly inside a cluster of
// 6.4·10^4 particles and more, so that their count no longer grows with the cluster
// (at equal leaf size: about 1.4·10^4 pairs per particle), while the
// average still does as long as the particles near the surface (whose near zone the
// surface cuts) are a large share.
class Counting : public EsInteraction {
 public:
  double pairs = 0.0, conversions = 0.0;
  std::vector<double> partners;  // per cell: direct partners of each of its particles
  void direct_aa(DomainTree& t, int32_t a) override {
    const double n = cell_count(t, a);
#pragma omp atomic
    pairs += 0.5 * n * (n - 1);
#pragma omp atomic
    partners[static_cast<size_t>(a)] += n - 1;
  }
  void correct_aa(DomainTree&, int32_t) override {}
  void direct_ab_group(DomainTree& t, int32_t a, const int32_t* b, int32_t nb) override {
    const double na = cell_count(t, a);
    double n = 0.0;
    for (int32_t k = 0; k < nb; ++k) {
      const double nbk = cell_count(t, b[k]);
      n += na * nbk;
#pragma omp atomic
      partners[static_cast<size_t>(b[k])] += na;
    }
#pragma omp atomic
    pairs += n;
#pragma omp atomic
    partners[static_cast<size_t>(a)] += n / std::max(na, 1.0);
  }
  void m2l_into(DomainTree&, int32_t, int32_t) override {
#pragma omp atomic
    conversions += 0.5;
  }
  void eval(DomainTree&, int32_t, int32_t) override {}
  void shift(DomainTree&, int32_t, int32_t) override {}
};

// Mean direct partners of the particles within r of the origin: a cell's direct sums
// count for every particle below it.
double central_partners(const DomainTree& t, const std::vector<double>& partners, const double* x, double r) {
  double sum = 0.0;
  int64_t n = 0;
  std::vector<std::pair<int32_t, double>> stack{{0, 0.0}};
  while (!stack.empty()) {
    const auto [c, above] = stack.back();
    stack.pop_back();
    const TreeCell& cell = t.cell(c);
    const double here = above + partners[static_cast<size_t>(c)];
    if (cell.left < 0 && cell.right < 0) {
      for (int32_t k = cell.first; k <= cell.last; ++k) {
        const double* p = x + 3 * (t.gbl_pid(k) - 1);
        if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > r * r) continue;
        sum += here;
        ++n;
      }
      continue;
    }
    if (cell.left >= 0) stack.push_back({cell.left, here});
    if (cell.right >= 0) stack.push_back({cell.right, here});
  }
  return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

void BM_walk_work(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(3u);
  const double R = std::cbrt(3.0 * n / (4.0 * 3.14159265 * 0.1));
  std::uniform_real_distribution<double> u(-R, R);
  std::vector<double> x;
  while (static_cast<int>(x.size()) < 3 * n) {
    const double p[3] = {u(gen), u(gen), u(gen)};
    if (p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= R * R) x.insert(x.end(), p, p + 3);
  }
  std::vector<double> q(static_cast<size_t>(n) + 1, 0.4), rv(static_cast<size_t>(n) + 1, 0.0);
  std::vector<lbool> none(static_cast<size_t>(n) + 1, 0);
  FmmSites s;
  s.nato = n;
  s.qq = q.data();
  s.qe = q.data();
  s.rv = rv.data();
  s.npere = none.data();
  s.npera = none.data();
  s.fmmthetatol2 = theta_bench * theta_bench;
  s.fmmndirectlocal = ndirect_of(bucket_bench);
  DomainTree t;
  build_tree(t, x.data(), first_n(n), bucket_bench);
  threads(all_threads);
  FmmState fs;
  fmm_init(fs);
  Counting in;
  CacheState cache;
  in.x = x.data();
  in.s = &s;
  in.cache = &cache;
  for (auto _ : state) {
    in.pairs = in.conversions = 0.0;
    in.partners.assign(static_cast<size_t>(t.ncells), 0.0);
    parfmm_local_moments(t, in, 0);
    parfmm_tree_walk(t, in, {s.fmmthetatol2, s.fmmndirectlocal, 0}, fs);
  }
  state.counters["pairs_per_particle"] = in.pairs / n;
  state.counters["conversions_per_particle"] = in.conversions / n;
  // Halved, to compare with the pairs per particle (each pair has two ends).
  state.counters["central_pairs_per_particle"] = 0.5 * central_partners(t, in.partners, x.data(), 10.0);
  state.counters["radius"] = R;
  // Mean particles per leaf: a median bisection leaves N / 2^k of them, between half
  // the bucket and the bucket, and the near zone grows with it.
  double leaves = 0.0, in_leaves = 0.0;
  for (int32_t c = 0; c < t.ncells; ++c) {
    const TreeCell& cell = t.cell(c);
    if (cell.id < 0 || cell.left >= 0 || cell.right >= 0) continue;
    leaves += 1.0;
    in_leaves += cell.last - cell.first + 1;
  }
  state.counters["leaf_size"] = in_leaves / leaves;
}

}  // namespace

BENCHMARK_CAPTURE(BM_dipole_field, tree, true)
    ->ArgsProduct({{100, 300, 600, 1000, 2000, 4000}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_dipole_field, all_pairs, false)
    ->ArgsProduct({{100, 300, 600, 1000, 2000, 4000}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond);
// Leaf sizes at 2000 molecules, one thread.
BENCHMARK_CAPTURE(BM_dipole_field, bucket, true)
    ->ArgsProduct({{2000}, {0}, {4, 8, 16, 32, 64}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dipole_field_error)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charges, tree, true)->ArgsProduct({{300, 1000, 3000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_charges, all_pairs, false)
    ->ArgsProduct({{300, 1000, 3000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_charges_error)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dipole_forces)->ArgsProduct({{1000, 3000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_single_point, tree, true)
    ->ArgsProduct({{100, 300, 1000, 2000, 3000, 30000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_single_point, all_pairs, false)
    ->ArgsProduct({{100, 300, 1000, 2000, 3000, 30000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crossover)
    ->ArgNames({"molecules", "threads"})
    ->ArgsProduct({{1000, 2000, 3000, 5000, 7500, 10000}, {1, 8}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// 1000 * 8^k particles all make leaves of 31.25 particles on average, so that the
// sizes differ only in the cluster's extent; 10^6 makes leaves of 30.5.
BENCHMARK(BM_walk_work)->Arg(1000)->Arg(8000)->Arg(64000)->Arg(512000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
