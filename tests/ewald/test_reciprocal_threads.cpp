// The mesh sum's energy, virial, stress, forces and fields at 1, 2, 3 and 8 threads:
// the same to rounding, and the same bit for bit from one run to the next.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/parallel.hpp"
#include "ewald/reciprocal.hpp"
#include "ewald_system.hpp"
#include "support/held_thread.hpp"

namespace quendar {
namespace {

// Every number of one evaluation: mrecm's energy, virial, stress and field; enerec's
// energy correction, dipole virial and gradient; a sweep's field.
std::vector<double> evaluate(test::EwaldSystem& s, const std::vector<double>& pm) {
  const int32_t ns = s.st.nato;
  std::vector<double> out, field(pm.size(), 0.0), sweep(pm.size(), 0.0), gr(3 * static_cast<size_t>(ns), 0.0);
  double ereac = 0.0, erec = 0.0;
  s.en.virt_rec1 = 0.0;
  s.en.gx_pme = s.en.gy_pme = s.en.gz_pme = 0.0;
  s.en.pstres_full.fill(0.0);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  mrec_field(s.eopt, s.st, s.en, ns, s.x.data(), pm.data(), sweep.data());
  mrecm(s.eopt, s.st, ns, pm.data(), field.data(), s.en, ereac);
  enerec(s.eopt, s.st, ns, s.x.data(), pm.data(), gr.data(), s.en, s.en.pstres_full, erec);
  out.insert(out.end(), {ereac, erec, s.en.virt_rec0, s.en.virt_rec1, s.en.gx_pme, s.en.gy_pme, s.en.gz_pme});
  for (int32_t a = 1; a <= 3; ++a)
    for (int32_t b = 1; b <= 3; ++b) out.insert(out.end(), {s.en.pstres_full_rec0(a, b), s.en.pstres_full(a, b)});
  out.insert(out.end(), field.begin(), field.end());
  out.insert(out.end(), sweep.begin(), sweep.end());
  out.insert(out.end(), gr.begin(), gr.end());
  return out;
}

// 300 charges at random in a 14 Å cube into s, and their dipoles.
std::vector<double> charges_and_dipoles(test::EwaldSystem& s, std::mt19937& gen) {
  std::uniform_real_distribution<double> up(-0.3, 0.3);
  test::random_system(s, gen, 300, 7.0, 14.0, 6.0, 1.0);
  std::vector<double> pm(s.x.size());
  for (double& v : pm) v = up(gen);
  return pm;
}

// 300 charges and dipoles at random in a 14 Å cube, meshes of 34 = 2*17 points (own
// transforms along y and z) and of 32 (the library's) at order 6: each number at 2, 3
// and 8 threads within 1e-14 of its 1-thread value relative to the largest of all
// (about 1e4 here; the charge spreading adds a mesh point's atoms in an order that follows the
// threads' z slabs; everything else sums in a fixed order), and a second run at the
// same thread count gives the same bits.
TEST(ReciprocalThreads, SameSumsForEveryThreadCount) {
  std::mt19937 gen(5u);
  test::EwaldSystem s;
  const std::vector<double> pm = charges_and_dipoles(s, gen);
  for (double spacing : {14.0 / 34, 14.0 / 32}) {
    s.setup(1e-6, true, 6, spacing);
    ASSERT_EQ(s.en.nkx, static_cast<int32_t>(std::lround(14.0 / spacing)));
    test::set_threads(1);
    const std::vector<double> ref = evaluate(s, pm);
    double scale = 0.0;
    for (double v : ref) scale = std::max(scale, std::abs(v));
    for (int32_t nt : {2, 3, 8}) {
      test::set_threads(nt);
      const std::vector<double> a = evaluate(s, pm), b = evaluate(s, pm);
      ASSERT_EQ(a.size(), ref.size());
      for (size_t k = 0; k < ref.size(); ++k) {
        EXPECT_NEAR(a[k], ref[k], 1e-14 * scale) << "threads " << nt << " number " << k;
        ASSERT_EQ(a[k], b[k]) << "threads " << nt << " number " << k;
      }
    }
  }
  test::set_threads(1);
}

// The sweep's mesh field made as phases beside other work of the team (half of it
// starts on the phases, the rest joins after a wait of its own, a thread held within
// its items): the same bits as mrec_field at the same team size, for the step's
// charge mesh and for a sweep at other coordinates (charges and dipoles spread
// together).
TEST(ReciprocalThreads, MeshFieldBesideOtherWorkIsTheSweepsField) {
  std::mt19937 gen(7u);
  std::uniform_real_distribution<double> up(-0.3, 0.3);
  test::EwaldSystem s;
  const std::vector<double> pm = charges_and_dipoles(s, gen);
  s.setup(1e-6, true, 6, 14.0 / 34);
  const int32_t ns = s.st.nato;
  std::vector<double> moved = s.x;
  for (double& v : moved) v += 0.01 * up(gen);
  for (int32_t nt : {1, 3, 4}) {
    test::set_threads(nt);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    for (const std::vector<double>* x : {&s.x, &moved}) {
      std::vector<double> ref(pm.size(), 0.0), got(pm.size(), -1.0);
      mrec_field(s.eopt, s.st, s.en, ns, x->data(), pm.data(), ref.data());
      for (int held : {-1, nt - 1}) {
        test::HoldThread hold(held, 300, true);
        MeshFieldPhases mesh;
        ASSERT_TRUE(mesh.prepare(s.eopt, s.st, s.en, ns, x->data(), pm.data(), got.data(), std::max(1, nt / 2)));
        GatedPhases& phases = mesh.phases();
#pragma omp parallel num_threads(nt)
        {
          if (omp_get_thread_num() < phases.owners()) phases.join();
          std::this_thread::sleep_for(std::chrono::microseconds(100 * omp_get_thread_num()));
          phases.join();
        }
        for (size_t k = 0; k < ref.size(); ++k)
          ASSERT_EQ(got[k], ref[k]) << nt << " threads, held " << held << ", moved " << (x == &moved) << ", " << k;
      }
    }
  }
  test::set_threads(1);
}

}  // namespace
}  // namespace quendar
