// One full single-point evaluation (fields, self-consistent induced dipoles, every
// term, energy and gradient) of isolated clusters set up by the program itself from
// structure files and the test force field: a cluster of 3000 waters, and a cluster
// of about 10^4 atoms of N-methylacetamide molecules in water. The set-up runs once
// per thread count (the program run on a parameter file, its listing written to a
// scratch directory); the timed loop then calls the energy entry point on the set-up
// state. Waters follow the force field's own polarizable model ("hovik"), so that
// the oxygens carry dipoles and the water hydrogen bonds go through the many-body
// term; the dipoles are converged to 1e-4 D.
#include <benchmark/benchmark.h>

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_scaling.hpp"
#include "support/energy.hpp"
#include "parameter_file.hpp"
#include "program_run.hpp"
#include "driver/quendar_main.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "dynamics/velocities.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

using namespace quendar;

namespace {

namespace fs = std::filesystem;
using Vec = std::array<double, 3>;

struct Site {
  std::string line;  // the atom line of the .sle file, without its numbers
  Vec x;
};

// A water at o, its plane turned by the angles a and b (O–H 0.9572 Å, 104.52°).
void water(std::vector<Site>& s, const Vec& o, double a, double b) {
  const double h = 0.9572, half = 0.5 * 104.52 * 3.141592653589793 / 180.0;
  const Vec u{std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b)};
  const Vec w{-std::sin(a), std::cos(a), 0.0};
  s.push_back({"8 OT 10 15.999 -0.66 -0.66 1.400 O WAT", o});
  for (int k : {1, -1}) {
    Vec x;
    for (int c = 0; c < 3; ++c) x[c] = o[c] + h * (std::cos(half) * u[c] + k * std::sin(half) * w[c]);
    s.push_back({"1 HT 21 1.008 0.33 0.33 0.0 H WAT", x});
  }
}

// N-methylacetamide (planar, methyl carbons on one side of the C–N bond) translated to c.
void nma(std::vector<Site>& s, const Vec& c) {
  static const char* lines[12] = {
      "6 CT 1 12.011 -0.27 -0.27 0.0 CL NMA",  "1 HA 2 1.008 0.09 0.09 0.0 HL1 NMA",
      "1 HA 2 1.008 0.09 0.09 0.0 HL2 NMA",    "1 HA 2 1.008 0.09 0.09 0.0 HL3 NMA",
      "6 C 4 12.011 0.51 0.51 0.0 C NMA",      "8 O 12 15.999 -0.51 -0.51 0.465 O NMA",
      "7 N 14 14.007 -0.47 -0.47 0.530 N NMA", "1 H 15 1.008 0.31 0.31 0.0 H NMA",
      "6 CT 1 12.011 -0.11 -0.11 0.0 CR NMA",  "1 HA 2 1.008 0.09 0.09 0.0 HR1 NMA",
      "1 HA 2 1.008 0.09 0.09 0.0 HR2 NMA",    "1 HA 2 1.008 0.09 0.09 0.0 HR3 NMA"};
  static const Vec x[12] = {{-1.313, -0.770, 0.000}, {-1.400, -1.400, 0.890}, {-2.130, -0.040, 0.000},
                            {-1.400, -1.400, -0.890}, {0.000, 0.000, 0.000},   {0.000, 1.229, 0.000},
                            {1.121, -0.725, 0.000},   {2.000, -0.230, 0.000},  {1.090, -2.170, 0.000},
                            {0.070, -2.550, 0.000},   {1.600, -2.560, 0.890},  {1.600, -2.560, -0.890}};
  for (int k = 0; k < 12; ++k) s.push_back({lines[k], {c[0] + x[k][0], c[1] + x[k][1], c[2] + x[k][2]}});
}

// Sites of a cubic grid of spacing h filling a sphere, nearest to the centre first.
std::vector<Vec> grid(double h, size_t n) {
  std::vector<Vec> v;
  const int m = static_cast<int>(std::ceil(std::cbrt(2.0 * n))) + 2;
  for (int i = -m; i <= m; ++i)
    for (int j = -m; j <= m; ++j)
      for (int k = -m; k <= m; ++k) v.push_back({h * i, h * j, h * k});
  std::stable_sort(v.begin(), v.end(), [](const Vec& a, const Vec& b) {
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  });
  v.resize(n);
  return v;
}

// Waters of neighbouring grid sites point their hydrogens in opposite directions,
// which keeps every hydrogen more than 1.9 Å from the atoms of other molecules.
double flip(const Vec& o) {
  const long k = std::lround(o[0] / 3.1) + std::lround(o[1] / 3.1) + std::lround(o[2] / 3.1);
  return k % 2 == 0 ? 0.0 : 3.141592653589793;
}

std::vector<Site> water_cluster(int nw) {
  std::vector<Site> s;
  const auto g = grid(3.1, static_cast<size_t>(nw));
  for (const Vec& o : g) water(s, o, flip(o), 0.0);
  return s;
}

// nm amides on a 9.3 Å grid at the centre, then waters on the 3.1 Å grid sites at
// least 2.8 Å from every amide atom, up to about natoms atoms.
std::vector<Site> solvated(int nm, int natoms) {
  std::vector<Site> s;
  for (const Vec& c : grid(9.3, static_cast<size_t>(nm))) nma(s, c);
  const size_t solute = s.size();
  const int nw = (natoms - static_cast<int>(solute)) / 3;
  int placed = 0;
  for (const Vec& o : grid(3.1, static_cast<size_t>(4 * nw))) {
    if (placed == nw) break;
    bool clear = true;
    for (size_t a = 0; a < solute && clear; ++a) {
      const double d0 = o[0] - s[a].x[0], d1 = o[1] - s[a].x[1], d2 = o[2] - s[a].x[2];
      clear = d0 * d0 + d1 * d1 + d2 * d2 > 2.8 * 2.8;
    }
    if (!clear) continue;
    water(s, o, flip(o), 0.0);
    ++placed;
  }
  return s;
}

std::string fixed(int v, int w) {
  std::string t = std::to_string(v);
  return std::string(static_cast<size_t>(std::max(0, w - static_cast<int>(t.size()))), ' ') + t;
}

void write_structure(const fs::path& base, const std::vector<Site>& s) {
  std::ofstream sle(base.string() + ".sle"), xyz(base.string() + ".xyz");
  sle << "benchmark cluster\nxyz  -  nonperiodique  200.0  200.0  200.0  4  4  4\n---\n"
      << "Number of atoms :" << fixed(static_cast<int>(s.size()), 9) << "\n---\n";
  int res = 0;
  std::vector<std::pair<int, int>> bonds;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool first = s[i].line.rfind("8 OT", 0) == 0 || s[i].line.rfind("6 CT 1 12.011 -0.27", 0) == 0;
    if (first) ++res;
    const std::string seg = s[i].line.substr(s[i].line.rfind(' ') + 1);
    sle << s[i].line << " " << i + 1 << " " << res << " " << seg << "\n";
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const int a = static_cast<int>(i) + 1;
    if (s[i].line.rfind("8 OT", 0) == 0) {
      bonds.push_back({a, a + 1});
      bonds.push_back({a, a + 2});
    } else if (s[i].line.rfind("6 CT 1 12.011 -0.27", 0) == 0) {
      for (auto [p, q] : {std::pair{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6}, {5, 7}, {7, 8}, {7, 9}, {9, 10},
                          {9, 11}, {9, 12}})
        bonds.push_back({a + p - 1, a + q - 1});
    }
  }
  // The counts stand in fixed columns after the colon, as in the hand-written fixtures.
  sle << "bond block\n---\nNumber of bonds :" << fixed(static_cast<int>(bonds.size()), 11) << "\n---\n";
  // Bond lines hold four pairs in fields of eight columns.
  for (size_t b = 0; b < bonds.size(); ++b) {
    char f[24];
    std::snprintf(f, sizeof f, "%8d%8d", bonds[b].first, bonds[b].second);
    sle << f << ((b % 4 == 3 || b + 1 == bonds.size()) ? "\n" : "");
  }
  xyz << s.size() << "\n";
  for (size_t i = 0; i < s.size(); ++i) xyz << i + 1 << " " << s[i].x[0] << " " << s[i].x[1] << " " << s[i].x[2] << "\n";
}

std::string donnee(const std::string& ff, const std::string& name) {
  quendar::bench::BenchRun r;
  r.work = "opt";
  r.ff = ff;
  r.structure = name;
  return quendar::bench::parameter_file(r);
}

// Sets the structure up with nt threads by running the program on it once.
void set_up(const std::vector<Site>& s, int nt) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "w");
  const fs::path ff = fs::absolute(fs::path(__FILE__)).parent_path().parent_path() / "tests" / "data" / "ff";
  write_structure(dir / "w" / "cluster", s);
  std::ofstream(dir / "donnee") << donnee(ff.string(), "cluster");
  bench::run_program_in(dir, nt);
  if (!std::getenv("QUENDAR_BENCH_KEEP")) fs::remove_all(dir);
}

void single_point(benchmark::State& st, const std::vector<Site>& s) {
  const int nt = static_cast<int>(st.range(0));
  set_up(s, nt);
  Partage& p = test::test_record();
  double etot = 0.0, sweeps = 0.0;
  for (auto _ : st) {
    etot = test::fresh_energy(p, p.g_x, p.gr);
    benchmark::DoNotOptimize(etot);
    sweeps += p.optind_iter;
  }
  st.counters["atoms"] = static_cast<double>(p.nato);
  st.counters["threads"] = nt;
  st.counters["sweeps"] = sweeps / static_cast<double>(st.iterations());
  st.counters["etot"] = etot;
}

void BM_SinglePointWater3000(benchmark::State& st) {
  static const std::vector<Site> s = water_cluster(3000);
  single_point(st, s);
}

// The single point's efficiency against the cores it really ran on (core_scaling.hpp):
// one thread's evaluation on each core in turn, on a record set up for one thread,
// then the team's (the second of two, its team awake) in the same iteration.
void BM_SinglePointWater3000CoreScaling(benchmark::State& st) {
  static const std::vector<Site> s = water_cluster(3000);
  const int nt = omp_get_num_procs();
  set_up(s, 1);
  static Partage one;
  one = test::test_record();
  set_up(s, nt);
  Partage& all = test::test_record();
  double e1 = 0.0, en = 0.0;
  auto evaluate = [](Partage& p, int n, double& etot) {
    return bench::team_seconds(n, [&] { etot = test::fresh_energy(p, p.g_x, p.gr); });
  };
  bench::core_scaling(
      st, nt, [&] { return evaluate(one, 1, e1); }, [&] { return evaluate(all, nt, en); });
  omp_set_num_threads(nt);
  // The two records hold one structure: their energies agree to round-off.
  st.counters["etot_difference"] = std::abs(e1 - en);
}

void BM_SinglePointSolvatedAmides(benchmark::State& st) {
  static const std::vector<Site> s = solvated(64, 10000);
  single_point(st, s);
}

// Constant-energy dynamics of the set-up cluster: steps of 0.5 fs (one level, the
// dipoles solved at every step from the previous step's dipole field), reported as
// simulated nanoseconds per day.
void BM_DynamicsWater3000(benchmark::State& st) {
  static const std::vector<Site> s = water_cluster(3000);
  const int nt = static_cast<int>(st.range(0));
  set_up(s, nt);
  Partage& p = test::test_record();
  Themes t(p);
  p.cwork = "dyE";
  p.cwork1 = "   ";
  p.work = WorkType::dyE;
  p.work1 = WorkType::none;
  p.dt = p.dtint = 0.5;
  p.niter = 1;
  p.diter = 1.0;
  p.dtc = -0.5 * 4.186e-4 * p.dt;
  p.ndfc = std::max(p.ndfc, 3 * p.ntot_part - 6);
  p.cdyn = true;
  double etot = 0.0;
  etot = test::fresh_energy(p, p.g_x, p.gr);
  xvinit(t.cnt, t.arr, t.dyn, false, p.g_x);
  vinit(p, false, 1, p.ntot_part, p.ndfc, 4.186e-4, p.cmatom.data(), p.dmatom.data(), p.dmastot, 300.0,
        p.g_x.data(), p.g_pt.data());
  Integrator in(p, run_plan(t.fopt, t.eopt));
  for (auto _ : st) {
    in.step(p.g_x, p.g_pt, etot, 300.0);
    benchmark::DoNotOptimize(etot);
  }
  st.counters["atoms"] = static_cast<double>(p.nato);
  st.counters["threads"] = nt;
  // ns/day = (0.5e-6 ns per step) x (steps per second) x 86400 s.
  st.counters["ns_per_day"] = benchmark::Counter(0.5e-6 * 86400.0, benchmark::Counter::kIsIterationInvariantRate);
  p.cdyn = false;
}

BENCHMARK(BM_DynamicsWater3000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SinglePointWater3000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SinglePointWater3000CoreScaling)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SinglePointSolvatedAmides)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
