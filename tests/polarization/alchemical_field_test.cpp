// The field of the alchemical charges at the polarizable atoms, against the direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "polarization/alchemical_field.hpp"
#include "state/partage.hpp"

namespace quendar {
namespace {

// Polarizable atom 1 and three charged sites 2, 3, 4 on a line and off it; atom 4 is
// excluded from atom 1's charge-field interactions. The damping reaches 1.2 Å: only
// site 2, 1.0 Å away, is damped.
struct Sites {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  std::vector<double> x = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.5, 0.0, -1.4, 0.3, 0.2};
  Sites() {
    p.nato = p.natc = 4;
    p.nagroua = 1;
    for (auto* a : {&p.npere, &p.npera}) a->allocate(Range(0, 4));
    for (auto* a : {&p.qe, &p.rvwalc1}) a->allocate(Range(0, 4));
    p.ntype.allocate(Range(0, 4));
    p.natet.allocate(Range(0, 4));
    p.nmexce.allocate(Range(1, 4));
    p.naexce.allocate(Range(0, 2), Range(1, 4));
    const double q[5] = {0, 0.3, 0.5, -0.7, 0.9};
    for (int32_t i = 1; i <= 4; ++i) {
      p.ntype(i) = 1 + i;
      p.qe(i) = q[i];
      p.npere(i) = i > 1;
      p.natet(i) = i;
    }
    p.npera(1) = true;
    p.nmexce(1) = 1;
    p.naexce(1, 1) = 4;
    p.rdamp = 1.2;
    p.rmind = 0.7;
    p.dlims = 2.0;
    p.adamp(200 * 2 + 3) = 1.5;
    p.nalch = 3;
    for (int32_t k = 1; k <= 3; ++k) p.malch(1, k) = k + 1;
  }
  void field(double cvalue, std::vector<double>& e) {
    Themes t(p);
    champe(t.aopt, t.eopt, t.st, t.top, t.chk, t.ff, t.grp, t.ls, t.run, t.al, true, cvalue, x.data(), e.data());
  }
};

TEST(AlchemicalField, DampedCoulombFieldOfTheChargedSites) {
  Sites s;
  std::vector<double> e(12, 0.0);
  s.field(1.0, e);
  // Site 2 at 1 Å inside the damping: factor 1 - exp(-a s^3) S((s - rmind) dlims).
  const double u = (1.0 - 0.7) * 2.0, sw = 1.0 + u * u * u * (15.0 * u - 10.0 - 6.0 * u * u);
  const double damp = 1.0 - std::exp(-1.5) * sw;
  // Field at atom 1 of a charge q at r_j: q (r_1 - r_j)/|r_1 - r_j|^3; site 3 at 2.5 Å
  // is undamped, site 4 excluded.
  const double ex = 0.5 * damp * (-1.0), ey = -0.7 * (-2.5) / (2.5 * 2.5 * 2.5);
  // Sums of two or three terms: rounding only.
  EXPECT_NEAR(e[0], ex, 1e-15);
  EXPECT_NEAR(e[1], ey, 1e-15);
  EXPECT_EQ(e[2], 0.0);
  for (int k = 3; k < 12; ++k) EXPECT_EQ(e[k], 0.0);  // only the polarizable site changes
  EXPECT_TRUE(s.p.cnopol_alc);
}

TEST(AlchemicalField, PutBackAndRemovedRestoresTheField) {
  Sites s;
  std::vector<double> e = {0.11, -0.2, 0.3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, e0 = e;
  s.field(1.0, e);
  s.field(-1.0, e);
  // x + f - f equals x up to one rounding of the sum.
  for (size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(e[k], e0[k], 1e-15);
}

TEST(AlchemicalField, NoSiteNoChargeNoField) {
  Sites s;
  s.p.nalch = 0;
  std::vector<double> e(12, 0.0);
  s.field(1.0, e);
  EXPECT_FALSE(s.p.cnopol_alc);
  for (double v : e) EXPECT_EQ(v, 0.0);
  // Sites without a field charge: nothing added, but a polarizable site keeps the
  // polarization re-solve on.
  Sites t;
  for (int32_t i = 2; i <= 4; ++i) t.p.npere(i) = false;
  t.p.npera(2) = true;
  t.field(1.0, e);
  for (double v : e) EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(t.p.cnopol_alc);
}

}  // namespace
}  // namespace quendar
