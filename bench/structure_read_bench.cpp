// Reading and sizing a water box: the time per atom should not depend on N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/parallel.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "structure/setup.hpp"
#include "structure/structure_reader.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::Partage;

// A box of n/3 waters on a 3.1 Å cubic lattice, with its force-field directory.
std::string water_box(int64_t n) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_bench_water_" + std::to_string(n));
  const fs::path base = dir / "box";
  // A box left by an earlier call or run is reused as it stands, so a change to the text written
  // below shows only once the directory is removed.
  if (fs::exists(base.string() + ".xyz")) return base.string();
  fs::create_directories(dir / "ff");
  {
    std::ofstream g(dir / "ff" / "GENERAL.FFM");
    g << "# types\n";
    char line[128];
    // These are the type numbers carried by the OT and HT atom lines below. Each goes
    // right-aligned in columns 13 to 15, the last field ending at column 69.
    for (int t : {10, 21}) {
      std::snprintf(line, sizeof line, "%-4s%8s%3d%48s%6s\n", "", "", t, "", "0.000");
      g << line;
    }
    g << "#\n";
  }
  // The lattice edge is rounded up so that every water finds a site: n = 10000 gives 3333 waters
  // and side 15, leaving 42 of the 3375 sites empty.
  const int64_t nw = n / 3, side = static_cast<int64_t>(std::ceil(std::cbrt(static_cast<double>(nw))));
  std::ofstream sle(base.string() + ".sle"), xyz(base.string() + ".xyz");
  const double edge = 3.1 * static_cast<double>(side);
  char buf[160];
  std::snprintf(buf, sizeof buf, "water box\nxyz - periodique %.3f %.3f %.3f 4 4 4\n---\nNumber of atoms : %8lld\n---\n",
                edge, edge, edge, static_cast<long long>(3 * nw));
  sle << buf;
  xyz << 3 * nw << "\n";
  for (int64_t w = 0; w < nw; ++w) {
    // x runs fastest, then y, then z: with side 15, water 17 sits at (6.2, 3.1, 0).
    const double x = 3.1 * static_cast<double>(w % side), y = 3.1 * static_cast<double>((w / side) % side),
                 z = 3.1 * static_cast<double>(w / (side * side));
    const long long r = w + 1, a = 3 * w + 1;
    std::snprintf(buf, sizeof buf, "8 OT 10 15.999 -0.834 -0.834 1.4 O WAT %lld %lld WAT\n", a, r);
    sle << buf;
    std::snprintf(buf, sizeof buf, "1 HT 21 1.008 0.417 0.417 0.0 H1 WAT %lld %lld WAT\n", a + 1, r);
    sle << buf;
    std::snprintf(buf, sizeof buf, "1 HT 21 1.008 0.417 0.417 0.0 H2 WAT %lld %lld WAT\n", a + 2, r);
    sle << buf;
    // Both hydrogens lie 0.9572 Å from the oxygen, 104.5° apart.
    std::snprintf(buf, sizeof buf, "%lld %.4f %.4f %.4f\n%lld %.4f %.4f %.4f\n%lld %.4f %.4f %.4f\n", a, x, y, z,
                  a + 1, x + 0.9572, y, z, a + 2, x - 0.24, y + 0.9266, z);
    xyz << buf;
  }
  std::snprintf(buf, sizeof buf, "bonds\n---\nNumber of bonds :   %8lld\n---\n", static_cast<long long>(2 * nw));
  sle << buf;
  // A full line holds the four bonds of two waters; an odd last water gets a line of two.
  for (int64_t w = 0; w < nw; w += 2) {
    const long long a = 3 * w + 1;
    if (w + 1 < nw)
      std::snprintf(buf, sizeof buf, "%8lld%8lld%8lld%8lld%8lld%8lld%8lld%8lld\n", a, a + 1, a, a + 2, a + 3, a + 4,
                    a + 3, a + 5);
    else
      std::snprintf(buf, sizeof buf, "%8lld%8lld%8lld%8lld\n", a, a + 1, a, a + 2);
    sle << buf;
  }
  return base.string();
}

void BM_ReadWaterBox(benchmark::State& st) {
  const std::string base = water_box(st.range(0));
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  const quendar::Themes t(p);
  for (auto _ : st) {
    // The resets run inside the timed loop, so their cost counts with the reading.
    quendar::io::reset_units();
    // Assigning into the same object matters because t was built on p before the loop.
    p = Partage{};
    quendar::parallel.nthreads = 1;
    p.nom3 = base;
    // Names are padded with blanks to a fixed 1024 characters.
    p.nom3.resize(1024, ' ');
    p.nomff = (fs::path(base).parent_path() / "ff").string();
    p.nomff.resize(1024, ' ');
    p.cmodlh = "tip3p";
    quendar::rxyzf(quendar::reader_view(t), false, false);
    benchmark::DoNotOptimize(p.nato);
  }
  // Counts the requested n; the box holds 3·(n/3) atoms, 9999 for 10000.
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_ReadWaterBox)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
