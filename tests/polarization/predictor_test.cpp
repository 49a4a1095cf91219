// The dipole predictor of the dynamics and the kick of the extended-Lagrangian
// dipoles.
#include "polarization/predictor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "polarization/langevin.hpp"
#include "state/partage.hpp"

namespace quendar::test {
namespace {

// The predictor's extrapolations on a one-site vector: store only until the
// history holds its depth, then 3h3 - 3h2 + h1 (depth 3) or 2h2 - h1 (depth 2).
TEST(Predictor, StoresThenExtrapolates) {
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t(p);
  p.nagroua = 1;
  p.ntot_part = p.nato = p.natc = 1;
  p.natpol.allocate(Range(0, 1));
  p.natpol(1) = 1;
  p.nmaxdev = 3;
  double v[3];
  auto call = [&](int ncas, double value) {
    v[0] = value, v[1] = 2.0 * value, v[2] = -value;
    memp(t.dopt, t.ff, t.ls, t.st, t.run, t.pol, t.ds, ncas, v, 0.5);
    return v[0];
  };
  // Values of a quadratic h_k = k^2: the third-order predictor is exact.
  EXPECT_EQ(call(1, 1.0), 1.0);
  EXPECT_EQ(call(1, 4.0), 4.0);
  EXPECT_NEAR(call(1, 9.0), 16.0, 1e-12);
  EXPECT_NEAR(v[1], 32.0, 1e-12);
  EXPECT_NEAR(call(1, 16.0), 25.0, 1e-12);
  // Depth 2 on the full level: linear from the second call on.
  EXPECT_EQ(call(2, 1.0), 1.0);
  EXPECT_NEAR(call(2, 3.0), 5.0, 1e-15);
  EXPECT_NEAR(v[2], -5.0, 1e-15);
  // A reset (new structure) waits again for a full history.
  p.cstart_memp = true;
  EXPECT_EQ(call(1, 2.0), 2.0);
}

// One polarizable site: the generalized force e + p2 - r(p), r the field whose
// saturating response is p; no kick for a zero dipole.
TEST(ExtendedLagrangian, KickByTheGeneralizedForce) {
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  Themes t(p);
  p.nagroua = 2;
  p.nato = p.natc = p.ntot_part = 2;
  p.natpol.allocate(Range(0, 2));
  p.natpol(1) = 1, p.natpol(2) = 2;
  p.agroup.allocate(Range(0, 2));
  p.ntype.allocate(Range(0, 2));
  p.agroup(1) = p.agroup(2) = 1.5;
  p.ntype(1) = p.ntype(2) = 7;
  p.dmumax(7) = 0.8;
  for (auto* a : {&p.e, &p.p2}) {
    a->allocate(Range(6));
    a->fill(0.0);
  }
  p.p1.allocate(Range(-4, 6));
  p.p1.fill(0.0);
  p.p1v.allocate(Range(6));
  p.p1v.fill(0.0);
  p.e(1) = 0.02, p.e(4) = 0.05;  // site 2 has a field but no dipole
  p.p2(2) = -0.01;
  p.p1(1) = 0.01;
  pvmu(t.ff, t.ls, t.st, t.pol, 2.0);
  const double x = 0.01 / 0.8;
  const double r = 0.8 * clangi(x) / (3.0 * 1.5);  // along +x, the dipole's direction
  EXPECT_NEAR(p.p1v(1), (0.02 - r) * 2.0, 1e-15);
  EXPECT_NEAR(p.p1v(2), -0.01 * 2.0, 1e-15);
  for (int c = 4; c <= 6; ++c) EXPECT_EQ(p.p1v(c), 0.0);
  // For a small dipole the restoring field tends to p / alpha.
  EXPECT_NEAR(r, 0.01 / 1.5, 1e-6);
  // At and beyond the maximum dipole the restoring field stays finite.
  p.p1(1) = 0.8;
  pvmu(t.ff, t.ls, t.st, t.pol, 1.0);
  EXPECT_TRUE(std::isfinite(p.p1v(1)));
  p.p1(1) = 1.2;
  pvmu(t.ff, t.ls, t.st, t.pol, 1.0);
  EXPECT_TRUE(std::isfinite(p.p1v(1)));
  EXPECT_LT(p.p1v(1), 0.0);  // pulled back towards smaller dipoles
}

}  // namespace
}  // namespace quendar::test
