// The mesh field of a solver sweep made from a reference: the field of an earlier
// sweep's dipoles on the same spreading plus the field of the change since them, on a
// single-precision mesh. Against the whole field in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/parallel.hpp"
#include "ewald/reciprocal.hpp"
#include "ewald_system.hpp"

namespace quendar {
namespace {

// 300 charges at random in a 14 Å cube into s, their dipoles (e Å) and the mesh: 32
// points, which the library serves, or 34 = 2*17 (own transforms along y and z).
std::vector<double> box_of_dipoles(test::EwaldSystem& s, int32_t points) {
  std::mt19937 gen(11u);
  std::uniform_real_distribution<double> up(-0.3, 0.3);
  test::random_system(s, gen, 300, 7.0, 14.0, 6.0, 1.0);
  std::vector<double> pm(s.x.size());
  for (double& v : pm) v = up(gen);
  s.setup(1e-6, true, 6, 14.0 / points);
  return pm;
}

// The dipoles pm moved by up to d in every component.
std::vector<double> moved_by(const std::vector<double>& pm, double d, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> up(-1.0, 1.0);
  std::vector<double> out = pm;
  for (double& v : out) v += d * up(gen);
  return out;
}

// The field of one sweep at the team's size through the phases, with the reference
// ref: whether it was made from the change, and the field.
bool sweep_field(test::EwaldSystem& s, MeshFieldPhases& mesh, MeshReference& ref, double bound,
                 const std::vector<double>& pm, std::vector<double>& field) {
  field.assign(pm.size(), -1.0);
  const int32_t ns = s.st.nato;
  EXPECT_TRUE(mesh.prepare(s.eopt, s.st, s.en, ns, s.x.data(), pm.data(), field.data(), team(), &ref, bound));
  const bool change = mesh.from_change();
  GatedPhases& phases = mesh.phases();
#pragma omp parallel num_threads(team())
  phases.join();
  mesh.settle();
  return change;
}

double largest(const std::vector<double>& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::abs(v));
  return m;
}

// Dipoles moved from the reference's by up to 1e-4, 1e-2 and 0.3 e Å in every
// component (0.3: as large as the dipoles themselves): the field made from the change
// differs from the whole field in double by at most 1e-5 of the largest component of
// the change's own field (the difference of the two whole fields). Single precision
// rounds each operation to 2^-24 = 6e-8; the spreading adds up to 6^3 stencil terms
// per point, the transforms 15 stages, the gather 6^3 terms again: 1e-5 holds that
// with a margin (the largest ratio measured when the test was written: see below).
// The reference is the first sweep's, made whole in double and the same bits as
// mrec_field's; it stays the reference for the later sweeps.
TEST(MeshChange, FieldOfTheChangeAgreesWithTheWholeField) {
  test::EwaldSystem s;
  const std::vector<double> pm = box_of_dipoles(s, 32);
  const int32_t ns = s.st.nato;
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    MeshFieldPhases mesh;
    MeshReference ref;
    std::vector<double> first, whole(pm.size());
    EXPECT_FALSE(sweep_field(s, mesh, ref, 1.0, pm, first));
    mrec_field(s.eopt, s.st, s.en, ns, s.x.data(), pm.data(), whole.data());
    for (size_t k = 0; k < pm.size(); ++k) ASSERT_EQ(first[k], whole[k]) << k;
    ASSERT_TRUE(ref.valid);
    for (double d : {1e-4, 1e-2, 0.3}) {
      SCOPED_TRACE("threads " + std::to_string(nt) + ", moved by " + std::to_string(d));
      const std::vector<double> p1 = moved_by(pm, d, 3u);
      std::vector<double> got;
      EXPECT_TRUE(sweep_field(s, mesh, ref, 1.0, p1, got));
      mrec_field(s.eopt, s.st, s.en, ns, s.x.data(), p1.data(), whole.data());
      std::vector<double> own(pm.size()), err(pm.size());
      for (size_t k = 0; k < pm.size(); ++k) {
        own[k] = whole[k] - first[k];
        err[k] = got[k] - whole[k];
      }
      ASSERT_GT(largest(own), 0.0);
      const double ratio = largest(err) / largest(own);
      EXPECT_LT(ratio, 1e-5);
      EXPECT_GT(ratio, 0.0);  // the single-precision path was taken
      std::printf("moved by %g: error %.3e of the change's field\n", d, ratio);
    }
  }
  test::set_threads(1);
}

// Where the reference does not serve, the field is made whole in double, the same bits
// as mrec_field's, and becomes the reference: a dipole moved beyond the bound; a new
// spreading (even at the same coordinates); no bound; a mesh of lengths the library
// does not serve (own transforms). A reference made on one spreading serves the
// sweeps of that spreading at any team size, to the same bits from run to run and
// from one team to another.
TEST(MeshChange, WholeFieldWhereTheReferenceDoesNotServe) {
  for (int32_t points : {32, 34}) {
    test::EwaldSystem s;
    const std::vector<double> pm = box_of_dipoles(s, points);
    const int32_t ns = s.st.nato;
    qreal(s.eopt, s.st, s.x.data(), s.en);
    MeshFieldPhases mesh;
    MeshReference ref;
    std::vector<double> got, whole(pm.size());
    auto check_whole = [&](const std::vector<double>& p, double bound, const char* what) {
      SCOPED_TRACE(std::string(what) + ", mesh " + std::to_string(points));
      EXPECT_FALSE(sweep_field(s, mesh, ref, bound, p, got));
      mrec_field(s.eopt, s.st, s.en, ns, s.x.data(), p.data(), whole.data());
      for (size_t k = 0; k < p.size(); ++k) ASSERT_EQ(got[k], whole[k]) << k;
    };
    check_whole(pm, 1e-3, "first sweep");
    check_whole(moved_by(pm, 2e-3, 5u), 1e-3, "beyond the bound");
    // A NaN in the first component, every later one within the bound of the
    // reference's: a NaN moves beyond any bound, whatever follows it.
    std::vector<double> lost = moved_by(moved_by(pm, 2e-3, 5u), 1e-4, 11u);
    lost[0] = std::nan("");
    EXPECT_FALSE(sweep_field(s, mesh, ref, 1e-3, lost, got)) << "a NaN dipole, mesh " << points;
    const std::vector<double> near = moved_by(pm, 1e-4, 7u);
    if (points == 34) {
      check_whole(near, 1e-3, "own transforms");
      continue;
    }
    check_whole(near, 0.0, "no bound");
    qreal(s.eopt, s.st, s.x.data(), s.en);
    check_whole(near, 1e-3, "new spreading");
    const std::vector<double> next = moved_by(near, 1e-4, 9u);
    std::vector<double> one, three;
    test::set_threads(1);
    ASSERT_TRUE(sweep_field(s, mesh, ref, 1e-3, next, one));
    test::set_threads(3);
    ASSERT_TRUE(sweep_field(s, mesh, ref, 1e-3, next, three));
    for (int32_t nt : {1, 3, 4}) {
      test::set_threads(nt);
      std::vector<double> a, b;
      ASSERT_TRUE(sweep_field(s, mesh, ref, 1e-3, next, a));
      ASSERT_TRUE(sweep_field(s, mesh, ref, 1e-3, next, b));
      for (size_t k = 0; k < next.size(); ++k) {
        ASSERT_EQ(a[k], b[k]) << nt << " threads, " << k;
        // Teams whose slabs are all narrower than the ring spread every mesh point's
        // atoms in one order: the same bits; one thread's single slab walks them in
        // another, which moves the change's field by its rounding (about 4e-7 of it,
        // a hundredth of which is 1e-10 of the field here).
        if (nt > 1)
          ASSERT_EQ(a[k], three[k]) << nt << " threads, " << k;
        else
          EXPECT_NEAR(a[k], three[k], 1e-8 * largest(three)) << k;
      }
    }
    test::set_threads(1);
  }
}

}  // namespace
}  // namespace quendar
