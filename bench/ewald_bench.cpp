// Ewald sums of periodic water boxes at one thread and at all threads: the mesh
// reciprocal part (spreading, FFT pair, gather; order 6), each of its phases alone
// (the convolution is the FFT pair with the influence function and the energy sums),
// the FFT pair alone, and the real-space sum over the 9 Å list, on boxes of 3e4 and
// 1e5 atoms at 1 Å spacing and on the box of the water dynamics (6591 atoms, 0.8 Å
// spacing: a 50³ mesh). With induced dipoles at every atom, on the box of the
// polarizable dynamics and on the 3e4-atom box: one sweep's reciprocal field of the
// charges and dipoles at the sites (whole, and from an earlier sweep's field and the
// field of the change since), and the final energy of a step (spreading with
// the dipoles, FFT pair with the sums, the gathered forces and the dipoles' virial).
#include <benchmark/benchmark.h>

#include <omp.h>

#include <cstdint>
#include <vector>

#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "ewald/defper.hpp"
#include "ewald/fft_mesh.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "state/partage.hpp"
#include "water_box.hpp"

using namespace quendar;

namespace {

Partage& record() {
  static Partage st;
  return st;
}

// Record p as a box of nmol water-like molecules (0.1 atoms per Å³) with charges qo
// and -qo/2, for a real-space precision eps at a 9 Å cut-off.
void charged_box(Partage& p, int32_t nmol, double qo, double eps) {
  bench::water_box(p, nmol, {3.5, 3.0, 9.0});
  p.qq.allocate(Range(0, p.nato));
  p.qe.allocate(Range(0, p.nato));
  for (int32_t i = 1; i <= p.nato; ++i) p.qq(i) = p.qe(i) = p.ntype(i) == 10 ? qo : -qo / 2;
  p.vbox = p.dlx * p.dly * p.dlz;
  p.epsdir = eps;
  p.cpme = true;
  p.cdielec = 1000.0;
  const int64_t L = static_cast<int64_t>(omp_get_max_threads()) * p.n_vec_length;
  p.length_optimal = static_cast<int32_t>(pad_length(3 * p.nato, L) + L);
}

// The reciprocal sum of record p set up on a mesh of spacing h (Å) with B-splines of
// order n.
void mesh(Partage& p, double h, int32_t n) {
  Themes t(p);
  p.nspline = n;
  p.dspline = n;
  p.rpme = h;
  p.cfirst_fftw_pme = true;
  defper(6, t.eopt, t.run, t.st, t.en, false);
}

// The box of natoms atoms on a mesh of the given spacing (Å).
void prepare(int32_t natoms, double spacing = 1.0) {
  static int32_t built = 0;
  static double built_spacing = 0.0;
  if (built == natoms && built_spacing == spacing) return;
  charged_box(record(), natoms / 3, -0.8, 1e-6);
  built = natoms;
  built_spacing = spacing;
  mesh(record(), spacing, 6);
}

// Mesh spacing of a box: that of the water dynamics for its box of 6591 atoms, else 1 Å.
double box_spacing(benchmark::State& st) { return st.range(0) == 6591 ? 0.8 : 1.0; }

int32_t threads(benchmark::State& st) {
  prepare(static_cast<int32_t>(st.range(0)), box_spacing(st));
  const int32_t nt = st.range(1) == 0 ? omp_get_max_threads() : static_cast<int32_t>(st.range(1));
  parallel.nthreads = nt;
  parallel.cthreads = nt > 1;
  st.counters["threads"] = nt;
  st.counters["mesh"] = record().nkx;
  return nt;
}

// One charge evaluation: spreading, FFT pair with the influence function, gather.
void BM_ewald_reciprocal(benchmark::State& st) {
  const int32_t nt = threads(st);
  Partage& p = record();
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  for (auto _ : st) {
    double e = 0.0;
    qreal(p, p, p.g_x.data(), p);
    mrecm(p, p, 0, nullptr, nullptr, p, e);
    enerec(p, p, 0, p.g_x.data(), nullptr, gr.data(), p, p.pstres_full, e);
    benchmark::DoNotOptimize(e);
  }
}


// The phases of one charge evaluation, each timed alone on the meshes of the last.
void BM_ewald_spread(benchmark::State& st) {
  threads(st);
  Partage& p = record();
  for (auto _ : st) {
    qreal(p, p, p.g_x.data(), p);
    benchmark::DoNotOptimize(p.qr[0]);
  }
}

void BM_ewald_convolution(benchmark::State& st) {
  threads(st);
  Partage& p = record();
  qreal(p, p, p.g_x.data(), p);
  for (auto _ : st) {
    double e = 0.0;
    mrecm(p, p, 0, nullptr, nullptr, p, e);
    benchmark::DoNotOptimize(e);
  }
}

void BM_ewald_gather(benchmark::State& st) {
  const int32_t nt = threads(st);
  Partage& p = record();
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  double e = 0.0;
  qreal(p, p, p.g_x.data(), p);
  mrecm(p, p, 0, nullptr, nullptr, p, e);
  for (auto _ : st) {
    enerec(p, p, 0, p.g_x.data(), nullptr, gr.data(), p, p.pstres_full, e);
    benchmark::DoNotOptimize(gr[0]);
  }
}

void BM_ewald_fft(benchmark::State& st) {
  threads(st);
  Partage& p = record();
  FftPlans& f = fft_plans(p);
  for (auto _ : st) {
    fft_forward(f);
    fft_backward(f);
    benchmark::DoNotOptimize(f.real[0]);
  }
}

void BM_ewald_real(benchmark::State& st) {
  const int32_t nt = threads(st);
  Partage& p = record();
  Themes t(p);
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  for (auto _ : st) {
    double e = 0.0, d = 0.0, v = 0.0;
    eneperc(t.eopt, t.ff, t.st, t.ls, t.en, t.nb, p.g_x.data(), e, d, v, gr.data());
    benchmark::DoNotOptimize(e);
  }
}

// The next value of the generator r, uniform in [-0.5, 0.5).
double centred_uniform(uint32_t& r) {
  r = r * 1664525u + 1013904223u;
  return static_cast<double>(r >> 8) / 16777216.0 - 0.5;
}

// Induced dipoles of every atom, 0.1 e Å in random directions.
const std::vector<double>& dipoles() {
  static std::vector<double> pm;
  const size_t n = 3 * static_cast<size_t>(record().nato);
  if (pm.size() != n) {
    pm.resize(n);
    uint32_t r = 12345u;
    for (double& v : pm) v = 0.1 * centred_uniform(r);
  }
  return pm;
}

// One sweep's reciprocal field of the charges and dipoles at every atom.
void BM_ewald_dipole_field(benchmark::State& st) {
  threads(st);
  Partage& p = record();
  const std::vector<double>& pm = dipoles();
  std::vector<double> field(pm.size());
  qreal(p, p, p.g_x.data(), p);
  for (auto _ : st) {
    mrec_field(p, p, p, p.nato, p.g_x.data(), pm.data(), field.data());
    benchmark::DoNotOptimize(field[0]);
  }
}

// One later sweep's reciprocal field, made from the reference of an earlier sweep's
// field on the same spreading and the field of the change of the dipoles since (every
// dipole moved by up to 1e-4 e Å), on the single-precision mesh.
void BM_ewald_dipole_field_change(benchmark::State& st) {
  const int32_t nt = threads(st);
  Partage& p = record();
  const std::vector<double>& pm = dipoles();
  std::vector<double> moved(pm), field(pm.size());
  uint32_t r = 54321u;
  for (double& v : moved) v += 2e-4 * centred_uniform(r);
  qreal(p, p, p.g_x.data(), p);
  MeshFieldPhases mesh;
  MeshReference ref;
  auto sweep = [&](const std::vector<double>& d) {
    mesh.prepare(p, p, p, p.nato, p.g_x.data(), d.data(), field.data(), nt, &ref, 1e-2);
    GatedPhases& phases = mesh.phases();
#pragma omp parallel num_threads(nt) if (nt > 1)
    phases.join();
    mesh.settle();
  };
  sweep(pm);
  for (auto _ : st) {
    sweep(moved);
    benchmark::DoNotOptimize(field[0]);
  }
  st.counters["from_change"] = mesh.from_change() ? 1.0 : 0.0;
}

// The reciprocal energy of the final dipoles of a step and its forces.
void BM_ewald_dipole_energy(benchmark::State& st) {
  const int32_t nt = threads(st);
  Partage& p = record();
  const std::vector<double>& pm = dipoles();
  std::vector<double> gr(static_cast<size_t>(p.length_optimal) * nt, 0.0);
  qreal(p, p, p.g_x.data(), p);
  for (auto _ : st) {
    double e = 0.0;
    mrecm(p, p, p.nato, pm.data(), nullptr, p, e);
    enerec(p, p, p.nato, p.g_x.data(), pm.data(), gr.data(), p, p.pstres_full, e);
    benchmark::DoNotOptimize(gr[0]);
  }
}

// The rms error of the reciprocal-sum forces on the charges of a box of 2197 waters
// (0.1 atoms per Å³, charges -0.82 and 0.41, the real-space precision 1e-5 of the
// examples with their 9 Å cut-off, which fixes the splitting parameter) at B-splines
// of order `order` on a mesh of spacing `spacing_pm` pm, against the same sum on a
// mesh of 0.25 Å with splines of order 12: counters rms_force_error (kcal/(mol Å)),
// its ratio to the rms reciprocal force (relative_error), and the mesh points per edge.
void BM_PmeForceError(benchmark::State& st) {
  const double spacing = static_cast<double>(st.range(0)) / 100.0;
  const int32_t order = static_cast<int32_t>(st.range(1));
  static Partage p;  // its own record: the other benchmarks keep theirs
  charged_box(p, 2197, -0.82, 1e-5);
  parallel.nthreads = 1;
  parallel.cthreads = false;
  auto forces = [&](double h, int32_t n) {
    mesh(p, h, n);
    std::vector<double> gr(static_cast<size_t>(p.length_optimal), 0.0);
    double e = 0.0;
    qreal(p, p, p.g_x.data(), p);
    mrecm(p, p, 0, nullptr, nullptr, p, e);
    enerec(p, p, 0, p.g_x.data(), nullptr, gr.data(), p, p.pstres_full, e);
    gr.resize(3 * static_cast<size_t>(p.nato));
    return gr;
  };
  const std::vector<double> ref = forces(0.25, 12);
  std::vector<double> got;
  for (auto _ : st) got = forces(spacing, order);
  double d2 = 0.0, f2 = 0.0;
  for (size_t k = 0; k < ref.size(); ++k) {
    d2 += (got[k] - ref[k]) * (got[k] - ref[k]);
    f2 += ref[k] * ref[k];
  }
  st.counters["rms_force_error"] = std::sqrt(d2 / p.nato);
  st.counters["relative_error"] = std::sqrt(d2 / f2);
  st.counters["mesh"] = p.nkx;
  st.counters["alpha"] = p.aper;
}
BENCHMARK(BM_PmeForceError)
    ->ArgNames({"spacing_pm", "order"})
    ->ArgsProduct({{80, 100, 120}, {6}})
    ->Args({120, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void dipole_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {6591, 30000})
    for (int64_t t : {1, 0}) b->Args({n, t});
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {6591, 30000, 100000})
    for (int64_t t : {1, 0}) b->Args({n, t});
}

}  // namespace

BENCHMARK(BM_ewald_reciprocal)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_spread)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_convolution)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_gather)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_fft)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_dipole_field)->Apply(dipole_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_dipole_field_change)->Apply(dipole_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_dipole_energy)->Apply(dipole_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ewald_real)->Apply(sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
