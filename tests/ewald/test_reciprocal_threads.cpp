// The mesh sum's energy, virial, stress, forces and fields at 1, 2, 3 and 8 threads:
// the same to rounding, and the same bit for bit from one run to the next; its parts
// made as phases beside other work give the same bits as made alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "base/parallel.hpp"
#include "ewald/fft_mesh.hpp"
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

// The phases run by a team as beside other work of its own: their owners start on
// them, and every thread joins after a wait of its own.
void join_after_waits(GatedPhases& phases, int32_t nt) {
#pragma omp parallel num_threads(nt)
  {
    if (omp_get_thread_num() < phases.owners()) phases.join();
    std::this_thread::sleep_for(std::chrono::microseconds(100 * omp_get_thread_num()));
    phases.join();
  }
}

// The coordinates x, each moved by up to d at random.
std::vector<double> moved_by(std::vector<double> x, std::mt19937& gen, double d) {
  std::uniform_real_distribution<double> up(-d, d);
  for (double& v : x) v += up(gen);
  return x;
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

// The charge mesh of 1500 random atoms in a 20 Å cube on 40 planes at order 6, spread
// by qreal and by the phases beside other work on teams of 2, 3, 5, 8 and 15: a team
// cuts its z slabs no narrower than the stencil (at most 6 here, the other slabs left
// empty), and every cut of slabs narrower than the ring gives each mesh point its
// atoms in the same order, so the same bits as one thread's two slabs; also with the
// atoms in a band 2.5 Å thick across the middle of the box, whose slabs are cut by
// its load (most of them a plane or two wide, the outer two wide). The mesh sums to
// the total charge (the weights of a stencil sum to one) within 1e-12 per atom, room
// for the rounding of the sum of its 64000 values.
TEST(ReciprocalThreads, ChargeMeshIsTheSameOnEveryTeam) {
  for (const double band : {1.0, 0.125}) {
    std::mt19937 gen(19u);
    std::vector<double> xyz, q;
    test::random_atoms(1500, 10.0, gen, xyz, q);
    for (size_t k = 2; k < xyz.size(); k += 3) xyz[k] *= band;
    test::EwaldSystem s;
    s.build(xyz, q, 20.0, 6.0, 1.0);
    s.setup(1e-6, true, 6, 0.5);
    ASSERT_EQ(s.en.nkz, 40);
    test::set_threads(1);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    const std::vector<double> ref(s.en.qr.begin(), s.en.qr.end());
    double total = 0.0;
    for (double v : q) total += v;
    const std::vector<double> moved = moved_by(s.x, gen, 0.003);
    for (int32_t nt : {2, 3, 5, 8, 15}) {
      test::set_threads(nt);
      for (const bool phases : {false, true}) {
        // Another spreading first, so that the mesh is not current, and every value
        // spoiled, so that a plane no slab writes shows.
        qreal(s.eopt, s.st, moved.data(), s.en);
        std::fill(s.en.qr.begin(), s.en.qr.end(), 1e300);
        if (phases) {
          EnergyMeshPhases mesh;
          ASSERT_TRUE(mesh.prepare_spreading(s.eopt, s.st, s.x.data(), s.en, std::max(1, nt / 3)));
          join_after_waits(mesh.phases(), nt);
        } else {
          qreal(s.eopt, s.st, s.x.data(), s.en);
        }
        const std::vector<double> got(s.en.qr.begin(), s.en.qr.end());
        ASSERT_EQ(got.size(), ref.size());
        double sum = 0.0;
        for (size_t k = 0; k < ref.size(); ++k) {
          sum += got[k];
          ASSERT_EQ(got[k], ref[k]) << nt << " threads, phases " << phases << ", band " << band << ", point " << k;
        }
        EXPECT_NEAR(sum, total, 1e-12 * q.size()) << nt << " threads, phases " << phases << ", band " << band;
      }
    }
  }
  test::set_threads(1);
}

// The gathered forces of one mesh potential (charges alone, and charges with dipoles):
// 1500 random atoms in a 20 Å cube, six parts of the gather's net force, whatever
// teams of 2, 3, 5 and 8 threads take: the same bits as on one thread, gradient, net
// force, energy correction and dipole virial (every atom is gathered once by the
// thread that takes its part, and the parts' net forces are added in part order).
TEST(ReciprocalThreads, GatherIsTheSameOnEveryTeam) {
  std::mt19937 gen(11u);
  test::EwaldSystem s;
  test::random_system(s, gen, 1500, 10.0, 20.0, 6.0, 1.0);
  std::uniform_real_distribution<double> up(-0.3, 0.3);
  std::vector<double> pm(s.x.size());
  for (double& v : pm) v = up(gen);
  s.setup(1e-6, true, 6, 0.5);
  const int32_t ns = s.st.nato;
  for (const double* p : {static_cast<const double*>(nullptr), static_cast<const double*>(pm.data())}) {
    test::set_threads(1);
    double ereac = 0.0;
    qreal(s.eopt, s.st, s.x.data(), s.en);
    mrecm(s.eopt, s.st, ns, p, nullptr, s.en, ereac);
    auto gathered = [&] {
      std::vector<double> gr(3 * static_cast<size_t>(ns), 0.0);
      double erec = 0.0;
      s.en.virt_rec1 = 0.0;
      s.en.gx_pme = s.en.gy_pme = s.en.gz_pme = 0.0;
      s.en.pstres_full.fill(0.0);
      enerec(s.eopt, s.st, ns, s.x.data(), p, gr.data(), s.en, s.en.pstres_full, erec);
      gr.insert(gr.end(), {erec, s.en.virt_rec1, s.en.gx_pme, s.en.gy_pme, s.en.gz_pme, s.en.pstres_full(1, 2),
                           s.en.pstres_full(1, 3), s.en.pstres_full(2, 3)});
      return gr;
    };
    const std::vector<double> ref = gathered();
    for (int32_t nt : {2, 3, 5, 8}) {
      test::set_threads(nt);
      const std::vector<double> got = gathered();
      for (size_t k = 0; k < ref.size(); ++k)
        ASSERT_EQ(got[k], ref[k]) << nt << " threads, dipoles " << (p != nullptr) << ", number " << k;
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
  test::EwaldSystem s;
  const std::vector<double> pm = charges_and_dipoles(s, gen);
  s.setup(1e-6, true, 6, 14.0 / 34);
  const int32_t ns = s.st.nato;
  const std::vector<double> moved = moved_by(s.x, gen, 0.003);
  for (int32_t nt : {1, 3, 4}) {
    test::set_threads(nt);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    for (const std::vector<double>* x : {static_cast<const std::vector<double>*>(&s.x), &moved}) {
      std::vector<double> ref(pm.size(), 0.0), got(pm.size(), -1.0);
      mrec_field(s.eopt, s.st, s.en, ns, x->data(), pm.data(), ref.data());
      for (int held : {-1, nt - 1}) {
        test::HoldThread hold(held, 300, true);
        MeshFieldPhases mesh;
        ASSERT_TRUE(mesh.prepare(s.eopt, s.st, s.en, ns, x->data(), pm.data(), got.data(), std::max(1, nt / 2)));
        join_after_waits(mesh.phases(), nt);
        for (size_t k = 0; k < ref.size(); ++k)
          ASSERT_EQ(got[k], ref[k]) << nt << " threads, held " << held << ", moved " << (x == &moved) << ", " << k;
      }
    }
  }
  test::set_threads(1);
}

// What a charge spreading leaves: the scaled coordinates and what they were made from,
// the z bins, the stencils and the charge mesh. What the energy's mesh work leaves for
// the gather, then the gather's numbers: the energy, virial and stress of mrecm, the
// spreading's numbers, the potential, enerec's correction, dipole virial and gradient.
std::vector<double> spreading_numbers(const EnergyState& ew) {
  std::vector<double> out{static_cast<double>(ew.spline_order)};
  out.insert(out.end(), ew.x_pme_rec.begin(), ew.x_pme_rec.end());
  out.insert(out.end(), ew.x_pme_raw.begin(), ew.x_pme_raw.end());
  out.insert(out.end(), ew.qe_pme_rec.begin(), ew.qe_pme_rec.end());
  out.insert(out.end(), ew.zbin_first.begin(), ew.zbin_first.end());
  out.insert(out.end(), ew.zbin_atoms.begin(), ew.zbin_atoms.end());
  out.insert(out.end(), ew.spboundf.begin(), ew.spboundf.end());
  out.insert(out.end(), ew.bsplines.begin(), ew.bsplines.end());
  out.insert(out.end(), ew.bsplinep.begin(), ew.bsplinep.end());
  out.insert(out.end(), ew.qr.begin(), ew.qr.end());
  return out;
}

std::vector<double> energy_mesh_numbers(test::EwaldSystem& s, const double* x, const double* pm, double ereac) {
  EnergyState& ew = s.en;
  std::vector<double> out{ereac, ew.virt_rec0, ew.pstres_full_rec0(1, 2), ew.pstres_full_rec0(1, 3),
                          ew.pstres_full_rec0(2, 3)};
  const std::vector<double> spread = spreading_numbers(ew);
  out.insert(out.end(), spread.begin(), spread.end());
  const size_t nmesh = static_cast<size_t>(ew.nkx) * ew.nky * ew.nkz;
  out.insert(out.end(), ew.fft->real, ew.fft->real + nmesh);
  const int32_t ns = s.st.nato;
  std::vector<double> gr(3 * static_cast<size_t>(ns), 0.0);
  double erec = 0.0;
  ew.virt_rec1 = 0.0;
  ew.gx_pme = ew.gy_pme = ew.gz_pme = 0.0;
  ew.pstres_full.fill(0.0);
  enerec(s.eopt, s.st, ns, x, pm, gr.data(), ew, ew.pstres_full, erec);
  out.insert(out.end(), {erec, ew.virt_rec1, ew.gx_pme, ew.gy_pme, ew.gz_pme});
  out.insert(out.end(), gr.begin(), gr.end());
  return out;
}

// The reciprocal energy's mesh work made as phases beside other work of the team (a
// quarter of it starts on them, the rest joins after a wait of its own; with and
// without a thread held within its items): the same stencils, meshes, potential and
// sums as qreal and mrecm on the same team, so the same gathered forces, bit for bit.
// Both cases of a step: a fixed-charge box at new coordinates (the charges spread
// anew, no dipoles), and the final energy of a polarizable one (the charge mesh
// current, the dipoles spread onto a copy of it); and the spreading alone, which the
// charges' field takes beside its pass. Where the phases do not serve (one thread; a
// charge spreading and dipoles together) prepare refuses and leaves the mesh as it
// was.
TEST(ReciprocalThreads, EnergyMeshBesideOtherWorkIsQrealAndMrecm) {
  std::mt19937 gen(11u);
  test::EwaldSystem s;
  const std::vector<double> pm = charges_and_dipoles(s, gen);
  s.setup(1e-6, true, 6, 14.0 / 34);
  const int32_t ns = s.st.nato;
  const std::vector<double> moved = moved_by(s.x, gen, 0.003);
  for (int32_t nt : {2, 3, 4}) {
    test::set_threads(nt);
    for (const double* p : {static_cast<const double*>(nullptr), pm.data()}) {
      // The charge mesh made at s.x: the fixed-charge case evaluates at other
      // coordinates, the polarizable one at these.
      const double* x = p ? s.x.data() : moved.data();
      qreal(s.eopt, s.st, s.x.data(), s.en);
      double e = 0.0;
      if (!mesh_current(s.eopt, s.st, x, s.en)) qreal(s.eopt, s.st, x, s.en);
      mrecm(s.eopt, s.st, ns, p, nullptr, s.en, e);
      const std::vector<double> ref = energy_mesh_numbers(s, x, p, e);
      for (int held : {-1, nt - 1}) {
        qreal(s.eopt, s.st, s.x.data(), s.en);
        test::HoldThread hold(held, 300, true);
        EnergyMeshPhases mesh;
        ASSERT_TRUE(mesh.prepare(s.eopt, s.st, ns, x, p, s.en, std::max(1, nt / 4)));
        EXPECT_FALSE(mesh.phases().done());
        join_after_waits(mesh.phases(), nt);
        EXPECT_TRUE(mesh.phases().done());
        double got_e = 0.0;
        mesh.finish(got_e);
        const std::vector<double> got = energy_mesh_numbers(s, x, p, got_e);
        ASSERT_EQ(got.size(), ref.size());
        for (size_t k = 0; k < ref.size(); ++k)
          ASSERT_EQ(got[k], ref[k]) << nt << " threads, held " << held << ", dipoles " << (p != nullptr) << ", " << k;
      }
    }
  }
  // The spreading alone, as the charges' field takes it beside its pass: qreal's
  // numbers.
  for (int32_t nt : {2, 4}) {
    test::set_threads(nt);
    qreal(s.eopt, s.st, moved.data(), s.en);
    const std::vector<double> ref = spreading_numbers(s.en);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    test::HoldThread hold(nt - 1, 300, true);
    EnergyMeshPhases mesh;
    ASSERT_TRUE(mesh.prepare_spreading(s.eopt, s.st, moved.data(), s.en, 1));
    join_after_waits(mesh.phases(), nt);
    EXPECT_EQ(spreading_numbers(s.en), ref) << nt << " threads";
  }
  // Refused: one thread, and new coordinates with dipoles (two spreadings).
  qreal(s.eopt, s.st, s.x.data(), s.en);
  const uint64_t spreading = s.en.spreadings;
  const std::vector<double> qr(s.en.qr.begin(), s.en.qr.end());
  EnergyMeshPhases mesh;
  test::set_threads(1);
  EXPECT_FALSE(mesh.prepare(s.eopt, s.st, ns, moved.data(), nullptr, s.en, 1));
  EXPECT_FALSE(mesh.prepare_spreading(s.eopt, s.st, moved.data(), s.en, 1));
  test::set_threads(3);
  EXPECT_FALSE(mesh.prepare(s.eopt, s.st, ns, moved.data(), pm.data(), s.en, 1));
  EXPECT_EQ(s.en.spreadings, spreading);
  EXPECT_TRUE(std::equal(qr.begin(), qr.end(), s.en.qr.begin()));
  test::set_threads(1);
}

// The z bins of a spreading are the atoms ordered by their stencils' first z node,
// then first y node, in atom order within a node, and the first places of the z nodes
// count the atoms before them: so whether the bins are sorted by qreal (on one thread
// and on a team of 3) or in pieces by the items of the phases beside other work, whose
// spreading is then qreal's to the bit. 1500 atoms on
// a mesh of 16 points make three runs of the sort's pieces and some six atoms per node
// pair, so that the order of atoms within a node is met across runs.
TEST(ReciprocalThreads, ZBinsAreTheAtomsByFirstZAndYNodeInAtomOrder) {
  std::mt19937 gen(17u);
  test::EwaldSystem s;
  test::random_system(s, gen, 1500, 7.0, 14.0, 6.0, 1.0);
  s.setup(1e-6, true, 6, 14.0 / 16);
  ASSERT_EQ(s.en.nky, 16);
  ASSERT_EQ(s.en.nkz, 16);
  const int32_t nat = s.st.nato, n = 6;
  auto expect_sorted = [&](const char* how) {
    const EnergyState& ew = s.en;
    auto first_node = [n](double u, int32_t k) {
      const int32_t o = static_cast<int32_t>(u) - n + 1;
      return o < 0 ? o + k : o;
    };
    std::vector<int32_t> want(static_cast<size_t>(nat)), zn(static_cast<size_t>(nat)), yn(static_cast<size_t>(nat));
    for (int32_t i = 0; i < nat; ++i) {
      want[static_cast<size_t>(i)] = i + 1;
      zn[static_cast<size_t>(i)] = first_node(ew.x_pme_rec[3 * static_cast<size_t>(i) + 2], ew.nkz);
      yn[static_cast<size_t>(i)] = first_node(ew.x_pme_rec[3 * static_cast<size_t>(i) + 1], ew.nky);
    }
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
      const size_t ia = static_cast<size_t>(a - 1), ib = static_cast<size_t>(b - 1);
      return zn[ia] != zn[ib] ? zn[ia] < zn[ib] : yn[ia] < yn[ib];
    });
    EXPECT_EQ(ew.zbin_atoms, want) << how;
    ASSERT_EQ(ew.zbin_first.size(), static_cast<size_t>(ew.nkz) + 1) << how;
    for (int32_t b = 0; b <= ew.nkz; ++b)
      EXPECT_EQ(ew.zbin_first[static_cast<size_t>(b)], std::count_if(zn.begin(), zn.end(), [b](int32_t z) { return z < b; }))
          << how << " node " << b;
  };
  test::set_threads(1);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  expect_sorted("one thread");
  const std::vector<double> ref = spreading_numbers(s.en);
  test::set_threads(3);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  expect_sorted("qreal on 3 threads");
  const std::vector<double> moved = moved_by(s.x, gen, 0.5);
  qreal(s.eopt, s.st, moved.data(), s.en);
  EnergyMeshPhases mesh;
  ASSERT_TRUE(mesh.prepare_spreading(s.eopt, s.st, s.x.data(), s.en, 1));
  join_after_waits(mesh.phases(), 3);
  expect_sorted("phases on 3 threads");
  EXPECT_EQ(spreading_numbers(s.en), ref);
  test::set_threads(1);
}

// The charge mesh serves only the coordinates it was spread for: a move of any one
// atom, among the first that are looked at alone or past them, leaves it stale, and
// the same coordinates find it current again, on one thread and on a team.
TEST(ReciprocalThreads, ChargeMeshIsCurrentOnlyForItsCoordinates) {
  std::mt19937 gen(13u);
  test::EwaldSystem s;
  charges_and_dipoles(s, gen);
  s.setup(1e-6, true, 6, 14.0 / 32);
  const int32_t ns = s.st.nato;
  ASSERT_GT(ns, 65);
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    EXPECT_TRUE(mesh_current(s.eopt, s.st, s.x.data(), s.en)) << nt;
    for (int32_t atom : {1, 64, 65, ns}) {
      std::vector<double> x = s.x;
      x[3 * static_cast<size_t>(atom) - 2] += 1e-3;
      EXPECT_FALSE(mesh_current(s.eopt, s.st, x.data(), s.en)) << nt << " threads, atom " << atom;
    }
    EXPECT_TRUE(mesh_current(s.eopt, s.st, s.x.data(), s.en)) << nt;
  }
  test::set_threads(1);
}

}  // namespace
}  // namespace quendar
