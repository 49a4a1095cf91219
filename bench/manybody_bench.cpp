// The full-range many-body hydrogen-bond term on a periodic box of 10^4 waters
// (liquid density, random orientations), with its partner lists built once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "nonbonded/manybody_systems.hpp"

namespace {

using namespace quendar;
using quendar::test::Vec;

constexpr int nx = 25, ny = 20, nz = 20;  // 10^4 waters
constexpr double spacing = 3.1;           // Å: 0.0336 waters per Å^3

// Deterministic uniform deviates in [0, 1).
struct Lcg {
  // The fixed seed gives the same box on each build, so the runs on 1 and 4 threads work on
  // identical waters.
  uint64_t s = 12345;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits fill a double's mantissa exactly; the factor is 2^-53, so the result stays
    // below 1.
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// The benchmark's simulation record.
Partage& record() {
  static Partage st;
  return st;
}

void build_box(Partage& p) {
  test::Cluster c;
  Lcg r;
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) {
        // The jitter is at most a fifth of the spacing and only upwards, so each oxygen starts
        // inside the box.
        const Vec o = {spacing * (i + 0.2 * r.next()), spacing * (j + 0.2 * r.next()),
                       spacing * (k + 0.2 * r.next())};
        const Vec dir = {r.next() - 0.5, r.next() - 0.5, r.next() - 0.5};
        const Vec side = {r.next() - 0.5, r.next() - 0.5, r.next() - 0.5};
        const int oi = test::add_water(c, o, dir, side);
        c.groups.push_back({oi, oi + 1, oi + 2, 0, 0, 0, 0, 0});
        c.molecule.push_back(static_cast<int>(c.groups.size()));
      }
  test::load_cluster(p, c);
  const int ng = static_cast<int>(c.groups.size());
  p.nwi = 1, p.nwf = ng, p.npf = ng, p.nfinlh = ng;
  test::water_parameters(p);
  p.cbox = true;
  const double box[3] = {nx * spacing, ny * spacing, nz * spacing};
  for (int fx = 0; fx < 3; ++fx)
    for (int fy = 0; fy < 3; ++fy)
      for (int fz = 0; fz < 3; ++fz) {
        // Offset of an image's shift vector, three values each: the unshifted image, 1 in each
        // direction, has 27 + 9 + 3 = 39 and a zero shift at 40 to 42.
        const int o = 27 * fx + 9 * fy + 3 * fz;
        p.dsymp(o + 1) = (fx - 1) * box[0];
        p.dsymp(o + 2) = (fy - 1) * box[1];
        p.dsymp(o + 3) = (fz - 1) * box[2];
      }
  // Partners within the cut-off plus 0.5 Å, nearest image, through a cell grid.
  const double rcut = p.rpolh + 0.5;
  int nc[3];
  // Rounding down keeps a cell at least rcut wide, so the 27 cells around a water hold all its
  // partners. This needs three cells or more per direction: with fewer, the wrapped search would
  // meet a cell twice and list its waters twice.
  for (int d = 0; d < 3; ++d) nc[d] = static_cast<int>(box[d] / rcut);
  std::vector<std::vector<int>> cells(static_cast<size_t>(nc[0] * nc[1] * nc[2]));
  auto cell_of = [&](const double* x, int* ci) {
    for (int d = 0; d < 3; ++d) {
      double u = std::fmod(x[d], box[d]);
      // fmod keeps the sign of x, hence the added box length; the min below catches a quotient
      // that rounds up to 1.
      if (u < 0) u += box[d];
      ci[d] = std::min(nc[d] - 1, static_cast<int>(u / box[d] * nc[d]));
    }
  };
  const double* x = p.g_x.data();
  for (int g = 1; g <= ng; ++g) {
    int ci[3];
    cell_of(x + 3 * (p.molh(8 * g - 7) - 1), ci);
    cells[static_cast<size_t>((ci[0] * nc[1] + ci[1]) * nc[2] + ci[2])].push_back(g);
  }
  std::vector<int32_t> words;
  int32_t longest = 0;
  for (int g = 1; g <= ng; ++g) {
    const double* xo = x + 3 * (p.molh(8 * g - 7) - 1);
    int ci[3];
    cell_of(xo, ci);
    // Words stored before this group's first, two per partner, so a zero-based offset into the
    // list.
    p.nbfinlt(g) = static_cast<int64_t>(words.size());
    int n = 0;
    for (int a = -1; a <= 1; ++a)
      for (int b = -1; b <= 1; ++b)
        for (int e = -1; e <= 1; ++e) {
          const int cx = (ci[0] + a + nc[0]) % nc[0], cy = (ci[1] + b + nc[1]) % nc[1],
                    cz = (ci[2] + e + nc[2]) % nc[2];
          for (int j : cells[static_cast<size_t>((cx * nc[1] + cy) * nc[2] + cz)]) {
            // Only the water itself is skipped: a pair enters the lists of both its waters.
            if (j == g) continue;
            const double* xj = x + 3 * (p.molh(8 * j - 7) - 1);
            int f[3];
            double r2 = 0;
            for (int d = 0; d < 3; ++d) {
              // With a box of 62, xo = 60 and xj = 1 give 59/62, rounded to 1, so f = 2 and dd =
              // 59 - 62 = -3.
              f[d] = 1 + static_cast<int>(std::lround((xo[d] - xj[d]) / box[d]));
              const double dd = xo[d] - xj[d] - (f[d] - 1) * box[d];
              r2 += dd * dd;
            }
            if (r2 >= rcut * rcut) continue;
            words.push_back(j);
            // The same offset as used to fill dsymp, so the word leads straight to the shift to
            // add to the partner.
            words.push_back(27 * f[0] + 9 * f[1] + 3 * f[2]);
            ++n;
          }
        }
    // Counts partners, not words: half the words just added.
    p.nbfinlh(g) = p.nbfinmet(g) = n;
    longest = std::max(longest, n);
  }
  p.nblh.allocate(Range(static_cast<int64_t>(words.size())));
  for (size_t k = 0; k < words.size(); ++k) p.nblh(static_cast<int64_t>(k) + 1) = words[k];
  p.maxlhf = longest;
  p.maxha = 2;
}

void BM_WaterHydrogenBonds(benchmark::State& st) {
  test::set_threads(static_cast<int>(st.range(0)));
  Partage& p = record();
  build_box(p);
  const int nt = std::max(1, parallel.nthreads);
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt);
  Themes t(p);
  for (auto _ : st) {
    double elh = 0.0;
    enerlh1(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, p.g_x.data(), elh, gr.data());
    benchmark::DoNotOptimize(elh);
  }
  // An inverted rate is time over amount: 5 iterations on 10^4 waters make 0.05, so 0.1 s reads as
  // 2 µs per water.
  st.counters["us_per_water"] = benchmark::Counter(
      static_cast<double>(st.iterations()) * p.nwf * 1e-6,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WaterHydrogenBonds)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
