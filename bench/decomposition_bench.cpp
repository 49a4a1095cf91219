// The N-body decomposition of a cluster of 1667 polarizable waters (5001 atoms,
// the force field's own "hovik" water model of the test force field: dipoles on
// the oxygens, many-body hydrogen bonds) split into three sub-elements, slabs of
// the cluster along x: seven full evaluations per decomposition (all together,
// three alone, three pairs) on the masked working record. The program sets the
// structure up once per thread count; the timed loop is the decomposition.
#include <benchmark/benchmark.h>

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parameter_file.hpp"
#include "driver/quendar_main.hpp"
#include "io/units.hpp"
#include "single/ncorps.hpp"
#include "state/partage.hpp"

using namespace quendar;

namespace {

namespace fs = std::filesystem;

// Oxygen sites of a 3.1 Å cubic grid nearest to the centre, and the .sle/.xyz of
// waters on them (O-H 0.9572 Å, 104.52°, neighbours' hydrogens turned opposite),
// segment W1, W2 or W3 by the third of the cluster along x the oxygen lies in.
void write_cluster(const fs::path& base, int nw) {
  std::vector<std::array<int, 3>> g;
  const int m = static_cast<int>(std::ceil(std::cbrt(2.0 * nw))) + 2;
  for (int i = -m; i <= m; ++i)
    for (int j = -m; j <= m; ++j)
      for (int k = -m; k <= m; ++k) g.push_back({i, j, k});
  std::stable_sort(g.begin(), g.end(), [](const auto& a, const auto& b) {
    return a[0] * a[0] + a[1] * a[1] + a[2] * a[2] < b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  });
  g.resize(static_cast<size_t>(nw));
  int xlo = 0, xhi = 0;
  for (const auto& s : g) {
    xlo = std::min(xlo, s[0]);
    xhi = std::max(xhi, s[0]);
  }
  const double third = (xhi - xlo + 1) / 3.0;
  std::ofstream sle(base.string() + ".sle"), xyz(base.string() + ".xyz");
  char line[160];
  std::snprintf(line, sizeof line, "Number of atoms :%9d\n", 3 * nw);
  sle << "benchmark water cluster\nxyz  -  nonperiodique  200.0  200.0  200.0  4  4  4\n---\n" << line << "---\n";
  xyz << 3 * nw << "\n";
  const double roh = 0.9572, half = 0.5 * 104.52 * 3.141592653589793 / 180.0;
  int n = 0;
  for (int w = 0; w < nw; ++w) {
    const auto& s = g[static_cast<size_t>(w)];
    const int seg = 1 + std::min(2, static_cast<int>((s[0] - xlo) / third));
    const double turn = (s[0] + s[1] + s[2]) % 2 == 0 ? 1.0 : -1.0;
    const double o[3] = {3.1 * s[0], 3.1 * s[1], 3.1 * s[2]};
    for (int a = 0; a < 3; ++a) {
      double x[3] = {o[0], o[1], o[2]};
      if (a > 0) {
        x[0] += turn * roh * std::cos(half);
        x[1] += (a == 1 ? 1.0 : -1.0) * roh * std::sin(half);
      }
      ++n;
      std::snprintf(line, sizeof line, "%s W%d %d %d WAT\n",
                    a == 0 ? "8 OT 10 15.999 -0.66 -0.66 1.400 O" : "1 HT 21 1.008 0.33 0.33 0.0 H", seg, n, w + 1);
      sle << line;
      std::snprintf(line, sizeof line, "%d %.6f %.6f %.6f\n", n, x[0], x[1], x[2]);
      xyz << line;
    }
  }
  std::snprintf(line, sizeof line, "Number of bonds :%11d\n", 2 * nw);
  sle << "bond block\n---\n" << line << "---\n";
  for (int w = 0; w < nw; ++w) {
    std::snprintf(line, sizeof line, "%8d%8d%8d%8d%s", 3 * w + 1, 3 * w + 2, 3 * w + 1, 3 * w + 3,
                  w % 2 == 1 || w + 1 == nw ? "\n" : "");
    sle << line;
  }
}

std::string donnee(const std::string& ff) {
  quendar::bench::BenchRun r;
  r.work = "ene";
  r.ff = ff;
  r.before_energy = "-------------------------------------\n|   Liste des sous-elements a considerer   |\n"
                    "-------------------------------------\n\nW1\nW2\nW3\n\n";
  return quendar::bench::parameter_file(r);
}

void BM_NcorpsWater5001(benchmark::State& st) {
  const int nt = static_cast<int>(st.range(0));
  const fs::path dir = fs::temp_directory_path() / ("quendar_bench_ncorps_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "w");
  const fs::path ff = fs::absolute(fs::path(__FILE__)).parent_path().parent_path() / "tests" / "data" / "ff";
  write_cluster(dir / "w" / "cluster", 1667);
  std::ofstream(dir / "donnee") << donnee(ff.string());
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  omp_set_num_threads(nt);
  std::string a0 = "quendar", a1 = "donnee";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  auto p = std::make_unique<Partage>();
  io::reset_units();
  quendar_run(*p, 2, argv);
  fs::current_path(old);
  // The report goes to a scratch listing unit.
  const std::string listing = (dir / "ncorps.out").string();
  io::open(90, listing, io::Status::unknown);
  NcorpsResult r;
  double etot = 0.0;
  for (auto _ : st) {
    r = ncorps(*p, p->g_x, p->gr, etot, 90);
    benchmark::DoNotOptimize(r.encorps);
  }
  io::close(90);
  fs::remove_all(dir);
  st.counters["atoms"] = static_cast<double>(p->nato);
  st.counters["threads"] = nt;
  st.counters["evaluations"] = 1.0 + r.ngroup_loc + static_cast<double>(r.pairs.size());
  st.counters["encorps"] = r.encorps;
}

BENCHMARK(BM_NcorpsWater5001)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
