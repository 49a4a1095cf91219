// The site / pseudo-particle and metal three-body steps of the approximate energy on
// hand-built records, against their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "freeenergy/energy_alc.hpp"
#include "state/constants.hpp"
#include "state/partage.hpp"

namespace quendar {
namespace {

// One alchemical site (atom 1, type 11) among three atoms, and one polarizable
// pseudo-particle (centre 4, type 100); images: the central one only.
struct Record {
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
  double x[12] = {0.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, 1.5, 0.0, 4.0, 0.0, 0.0};
  static constexpr int32_t site_type = 11, solvent_type = 100, pair = 200 * 100 + 11;
  Record() {
    p.nato = 3;
    p.natc = 4;
    p.n_alchem = 1;  // the bonded, pair and hydrogen-bond terms stay out
    p.nalch = 1;
    p.malch(1, 1) = 1;
    p.cfirst_alc = false;
    p.cnopol_alc = false;
    p.ntype.allocate(Range(0, 4));
    p.ntype(1) = site_type, p.ntype(2) = p.ntype(3) = 8, p.ntype(4) = solvent_type;
    p.rvwalc2.allocate(Range(0, 4));
    p.natpol.allocate(Range(0, 4));
    p.natpol(1) = 4;
    p.nagroua = 0;
    p.nagrou2 = 1;
    p.nper_alc.allocate(Range(0, 81), Range(1, 1));
    p.nper_alc(0, 1) = 1;
    p.nper_alc(1, 1) = 0;  // offset of the central image, whose translation is 0
    for (auto* a : {&p.rvw, &p.coxp, &p.rvw_sol, &p.coxp_sol}) a->allocate(Range(0, 200 * 201));
    p.cmes(16) = 6.0;
    p.rvw(pair) = 3.0;   // contact distance
    p.coxp(pair) = 0.2;  // well depth
    p.rmet(site_type) = 3.0;
  }
  double ecoup() {
    energy_alc(p, x);
    return p.ecoup;
  }
};

double switch5(double u) { return 1.0 - 10.0 * u * u * u + 15.0 * u * u * u * u - 6.0 * u * u * u * u * u; }

TEST(ApproximateTerms, SiteSolventContactAndShortRangeTerms) {
  Record r;
  // r = 4 A, beyond the short range rmet = 3: the switched contact term alone.
  const double s6 = std::pow(3.0 / 4.0, 6);
  const double contact = 0.2 * (s6 * s6 * s6 * s6 - 4.0 * s6) * switch5(4.0 / 6.0);
  // Closed form against the code's nested powers: a few roundings, 1e-15 relative.
  EXPECT_NEAR(r.ecoup(), contact, 1e-15 * std::abs(contact));
  // Inside the short range: the exponential and density terms switched from 2 A on.
  r.p.rmet(Record::site_type) = 5.0;
  r.p.coxp_sol(Record::pair) = 50.0, r.p.rvw_sol(Record::pair) = 2.0;
  r.p.edens_atom2(Record::site_type) = 3.0;
  const double shortr = (50.0 * std::exp(-8.0) + 3.0 / 16.0) * switch5((4.0 - 2.0) / 3.0);
  EXPECT_NEAR(r.ecoup(), contact + shortr, 1e-15 * std::abs(contact + shortr));
  // A soft core adds to the squared distance.
  r.p.rvwalc2(1) = 9.0;
  const double rs = 5.0, s6s = std::pow(3.0 / rs, 6);
  EXPECT_NEAR(r.ecoup(), 0.2 * (s6s * s6s * s6s * s6s - 4.0 * s6s) * switch5(rs / 6.0), 1e-15);
  // At exactly the cut-off the pair is left out, and without pseudo-particles or
  // images there is nothing to sum.
  r.p.rvwalc2(1) = 20.0;  // r^2 = 16 + 20 = 36
  EXPECT_EQ(r.ecoup(), 0.0);
  r.p.rvwalc2(1) = 0.0;
  r.p.nper_alc(0, 1) = 0;
  EXPECT_EQ(r.ecoup(), 0.0);
  r.p.nper_alc(0, 1) = 1;
  r.p.nagrou2 = 0;
  EXPECT_EQ(r.ecoup(), 0.0);
}

// The metal site 1 with its two oxygen neighbours 2 and 3 in its list.
TEST(ApproximateTerms, MetalThreeBodyRepulsion) {
  Record r;
  r.p.nagrou2 = 0;  // no solvent
  Partage& p = r.p;
  p.nbmet.allocate(Range(1, 2), Range(1, 3));
  p.nbmet_index.allocate(Range(1, 3));
  p.nbvmet.allocate(Range(1, 4));
  p.nbmet(1, 1) = 2;
  p.nbmet_index(1) = 1;
  p.nbvmet(1) = 2, p.nbvmet(2) = 0, p.nbvmet(3) = 3, p.nbvmet(4) = 0;
  p.erepmet.allocate(Range(1, 2), Range(0, 200));
  p.erepmet(1, Record::site_type) = 7.0;
  p.rmet(Record::site_type) = 3.0;
  p.rmin_3body_ap = 2.0, p.rmin_3body_pp = 3.0, p.rmax_3body_pp = 4.0;
  // Both neighbours at 1.5 A (below the site range, so f = g = 1), 1.5 sqrt 2 apart
  // (below the neighbour range, so h = 1): A / |a - b|^2.
  EXPECT_NEAR(r.ecoup(), 7.0 / 4.5, 1e-15);
  // Neighbour 3 moved out to 2.5 A from the site: its switch from 2 A acts.
  r.x[7] = 2.5;
  const double ab = std::sqrt(1.5 * 1.5 + 2.5 * 2.5);
  const double g = switch5((2.5 - 2.0) / 1.0), h = ab < 3.0 ? 1.0 : switch5(ab - 3.0);
  EXPECT_NEAR(r.ecoup(), 7.0 * g * h / (ab * ab), 1e-15);
  // One neighbour makes no pair; a site without neighbours adds nothing.
  p.nbmet(1, 1) = 1;
  EXPECT_EQ(r.ecoup(), 0.0);
  p.nbmet(1, 1) = 0;
  EXPECT_EQ(r.ecoup(), 0.0);
}


// Four atoms, atoms 1 and 2 both sites: their bond is listed once, and an improper
// torsion 1-2-3-4 at 90 degrees gets its three composite parts.
TEST(ApproximateTerms, BondOfTwoSitesOnceAndImproperParts) {
  auto rec = std::make_unique<Partage>();
  Partage& p = *rec;
  // Atom 1 on x, 2 at the origin, 3 on y, 4 above 3 on z: dihedral 90 degrees.
  const double x[12] = {1.2, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0};
  p.nato = p.natc = 4;
  p.n_alchem = 0;
  p.nalch = 2;
  p.malch(1, 1) = 1, p.malch(1, 2) = 2;
  p.cfirst_alc = true;
  p.ntype.allocate(Range(0, 4));
  p.natvdw.allocate(Range(4));
  p.neq_alc.allocate(Range(0, 4));
  p.qq.allocate(Range(0, 4));
  p.rvwalc1.allocate(Range(0, 4));
  for (int i = 1; i <= 4; ++i) p.natvdw(i) = i;
  p.neq_alc(1) = 1, p.neq_alc(2) = 2;
  for (auto* a : {&p.rvw, &p.coxp, &p.ceps}) a->allocate(Range(0, 200 * 201));
  p.nbond = 1;
  p.mbond.allocate(Range(2), Range(1));
  p.mbond(1, 1) = 1, p.mbond(2, 1) = 2;
  p.ntbond.allocate(Range(1));
  p.ntbond(1) = 1;
  p.ckbond.allocate(Range(1));
  p.r0.allocate(Range(1));
  p.ckbond(1) = 300.0, p.r0(1) = 1.0;
  p.ntor(1) = 0, p.ntor(2) = p.ntor(3) = p.ntor(4) = 1;
  p.mtor.allocate(Range(4), Range(0, 2));
  for (int j = 1; j <= 4; ++j) p.mtor(j, 1) = j;
  p.nttor.allocate(Range(3));
  p.nttor(1) = 1, p.nttor(2) = 2, p.nttor(3) = 3;
  p.vtor.allocate(Range(3), Range(3));
  p.vtor(1, 1) = 5.0, p.vtor(3, 1) = 1.0;                      // 5 (phi - 1)^2
  p.vtor(1, 2) = 0.5, p.vtor(2, 2) = -2.0, p.vtor(3, 2) = 2.0;  // Gaussian pair
  p.vtor(1, 3) = 3.0, p.vtor(2, 3) = 2.0;                      // 3 sin^2 phi
  const double phi = constants::pi / 2.0;
  const double improper = 5.0 * (phi - 1.0) * (phi - 1.0) + 3.0 +
                          0.5 * (std::exp(-2.0 * (phi - 2.0) * (phi - 2.0)) + std::exp(-2.0 * (phi + 2.0) * (phi + 2.0)));
  const double bond = 300.0 * 0.2 * 0.2;
  // Closed forms of the terms at an exact right angle: a few roundings.
  EXPECT_NEAR(energy_alc(p, x), bond + improper, 1e-12);
  EXPECT_NEAR(p.eitot, bond + improper, 1e-12);
  EXPECT_EQ(p.mper1, 1);
  EXPECT_EQ(p.mper5, 2);
  // A sine power of multiplicity 1 adds nothing.
  p.vtor(2, 3) = 1.0;
  EXPECT_NEAR(energy_alc(p, x), bond + improper - 3.0, 1e-12);
}

}  // namespace
}  // namespace quendar
