// Vibrational analysis (finite-difference Hessian, projection, diagonalisation,
// infrared intensities, thermochemistry) of a 30-atom polarizable cluster, an
// N-methylacetamide with six waters, run by the program on its own parameter file
// at one thread and at all threads. The counter energy_share is the part of the
// analysis spent in the energy driver and the list builds (their timers against the
// computation timer of the run).
#include <benchmark/benchmark.h>

#include <omp.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/timers.hpp"
#include "parameter_file.hpp"
#include "driver/quendar_main.hpp"
#include "io/units.hpp"

namespace {

namespace fs = std::filesystem;

// The text goes into the structure file unchanged and the coordinates go only to the coordinate
// file. Its last word must stay the segment name, because write_files cuts it off and repeats it
// at the end of the line.
struct Atom {
  const char* line;  // z, type name, type, mass, charge, polarizing charge, polarizability, name, segment
  std::array<double, 3> x;
};

// N-methylacetamide (planar) and six waters around its carbonyl and amide groups.
const std::vector<Atom>& cluster() {
  static const std::vector<Atom> a = [] {
    // The order is fixed: the bond table and the residue numbering in write_files count on twelve
    // solute atoms first, then O, H, H for each water. The charges of the solute and of each water
    // sum to zero.
    std::vector<Atom> v = {
        {"6 CT 1 12.011 -0.27 -0.27 0.0 CL NMA", {-1.313, -0.770, 0.000}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HL1 NMA", {-1.400, -1.400, 0.890}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HL2 NMA", {-2.130, -0.040, 0.000}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HL3 NMA", {-1.400, -1.400, -0.890}},
        {"6 C 4 12.011 0.51 0.51 0.0 C NMA", {0.000, 0.000, 0.000}},
        {"8 O 12 15.999 -0.51 -0.51 0.465 O NMA", {0.000, 1.229, 0.000}},
        {"7 N 14 14.007 -0.47 -0.47 0.530 N NMA", {1.121, -0.725, 0.000}},
        {"1 H 15 1.008 0.31 0.31 0.0 H NMA", {2.000, -0.230, 0.000}},
        {"6 CT 1 12.011 -0.11 -0.11 0.0 CR NMA", {1.090, -2.170, 0.000}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HR1 NMA", {0.070, -2.550, 0.000}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HR2 NMA", {1.600, -2.560, 0.890}},
        {"1 HA 2 1.008 0.09 0.09 0.0 HR3 NMA", {1.600, -2.560, -0.890}}};
    const std::array<std::array<double, 3>, 6> o = {
        {{0.0, 4.1, 0.0}, {3.6, 1.2, 0.3}, {-2.8, 2.6, 0.4}, {0.4, 1.8, 3.3}, {0.2, 1.6, -3.2}, {4.2, -2.4, 0.2}}};
    for (size_t w = 0; w < o.size(); ++w) {
      // Every water has the same orientation, parallel to the xy plane. The offsets give O-H =
      // sqrt(0.7570² + 0.5859²) = 0.957 Å and an H-O-H angle of about 104.5 degrees.
      v.push_back({"8 OT 10 15.999 -0.66 -0.66 1.400 O WAT", o[w]});
      v.push_back({"1 HT 21 1.008 0.33 0.33 0.0 H WAT", {o[w][0] + 0.7570, o[w][1] + 0.5859, o[w][2]}});
      v.push_back({"1 HT 21 1.008 0.33 0.33 0.0 H WAT", {o[w][0] - 0.7570, o[w][1] + 0.5859, o[w][2]}});
    }
    return v;
  }();
  return a;
}

// Pads on the left to w columns, so right(30, 9) is seven spaces and "30". A longer number is
// written whole; the max keeps a negative difference from becoming a huge size_t.
std::string right(int v, int w) {
  std::string t = std::to_string(v);
  return std::string(static_cast<size_t>(std::max(0, w - static_cast<int>(t.size()))), ' ') + t;
}

// The directory w under dir must already exist, since an ofstream does not create it.
void write_files(const fs::path& dir) {
  const auto& a = cluster();
  std::ofstream sle(dir / "w" / "cluster.sle"), xyz(dir / "w" / "cluster.xyz");
  sle << "vibration benchmark\nxyz  -  nonperiodique  200.0  200.0  200.0  4  4  4\n---\n"
      << "Number of atoms :" << right(static_cast<int>(a.size()), 9) << "\n---\n";
  // Atom numbers here start at 1, so 5 is the carbonyl carbon, a[4].
  std::vector<std::pair<int, int>> bonds = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6},   {5, 7},
                                            {7, 8}, {7, 9}, {9, 10}, {9, 11}, {9, 12}};
  // Water w has its oxygen at 13 + 3w: the last one, w = 5, gives the bonds 28-29 and 28-30, for
  // 23 bonds in all.
  for (int w = 0; w < 6; ++w) {
    bonds.push_back({13 + 3 * w, 14 + 3 * w});
    bonds.push_back({13 + 3 * w, 15 + 3 * w});
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string line = a[i].line;
    // Residue 1 is the solute and each water gets its own: i = 12 to 14 give 2, i = 29 gives 2 +
    // 17 / 3 = 7.
    const int res = i < 12 ? 1 : 2 + static_cast<int>(i - 12) / 3;
    sle << line << " " << i + 1 << " " << res << " " << line.substr(line.rfind(' ') + 1) << "\n";
  }
  sle << "bond block\n---\nNumber of bonds :" << right(static_cast<int>(bonds.size()), 11) << "\n---\n";
  // Four bonds to a line, and the last line is closed even when it is short: 23 bonds make five
  // full lines and one of three.
  for (size_t b = 0; b < bonds.size(); ++b)
    sle << right(bonds[b].first, 8) << right(bonds[b].second, 8) << ((b % 4 == 3 || b + 1 == bonds.size()) ? "\n" : "");
  xyz << a.size() << "\n";
  for (size_t i = 0; i < a.size(); ++i) xyz << i + 1 << " " << a[i].x[0] << " " << a[i].x[1] << " " << a[i].x[2] << "\n";

  // A relative __FILE__ is resolved against the current directory, so this has to run before the
  // benchmark changes into dir.
  const fs::path ff = fs::absolute(fs::path(__FILE__)).parent_path().parent_path() / "tests" / "data" / "ff";
  quendar::bench::BenchRun r;
  r.work = "vib";
  r.ff = ff.string();
  r.performance_report = true;
  r.convergence = 6;
  r.after_dipoles = "-------------------------------\n|   Grandeurs macroscopiques  |\n-------------------------------\n\n"
                    " Temperature : 298.15\n Pression : 1.0\n     Nombre d axes de symetrie : 1\n\n";
  std::ofstream(dir / "donnee") << quendar::bench::parameter_file(r);
}

double total(quendar::Timer t) { return quendar::timers_total(static_cast<int32_t>(t)); }

void BM_VibrationalAnalysis30(benchmark::State& st) {
  // An argument of 0 stands for all processors.
  const int nt = st.range(0) > 0 ? static_cast<int>(st.range(0)) : omp_get_num_procs();
  const fs::path dir = fs::temp_directory_path() / ("quendar_vib_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "w");
  write_files(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  omp_set_num_threads(nt);
  double energy = 0.0, compute = 0.0;
  int status = 0;
  for (auto _ : st) {
    std::string a0 = "quendar", a1 = "donnee";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    quendar::io::reset_units();
    // Only the status of the last iteration reaches the counter.
    status = quendar::quendar_main(2, argv);
    // The timers are read after the run (the table of a structure lives until the
    // next structure starts).
    energy += total(quendar::Timer::eneri_time) + total(quendar::Timer::rordre);
    compute += total(quendar::Timer::compute_time);
  }
  // Leave the scratch directory before it is removed.
  fs::current_path(old);
  if (!std::getenv("QUENDAR_BENCH_KEEP")) fs::remove_all(dir);
  st.counters["threads"] = nt;
  st.counters["atoms"] = static_cast<double>(cluster().size());
  st.counters["status"] = status;
  // Both sums cover the same iterations, so their ratio does not depend on how many there were.
  st.counters["energy_share"] = compute > 0.0 ? energy / compute : 0.0;
}

// Real time is needed because the default CPU time covers the main thread only and would miss the
// work of the other OpenMP threads.
BENCHMARK(BM_VibrationalAnalysis30)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
