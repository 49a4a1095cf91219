// Extra sites: placement, the chain rule of the gradient checked against finite
// differences of an energy of the site positions, and zeroed site momenta.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <vector>

#include "restraints/extra_sites.hpp"

namespace quendar {
namespace {

// One O2 (atoms 1-2, sites 3-5), one N2 (6-7, site 8), one four-site water
// (9 O, 10-11 H, 12 M).
struct Sites {
  GroupState grp;
  std::vector<double> x;
  Sites() {
    grp.molh.allocate(Range(1, 24));
    const int32_t o2[5] = {1, 2, 3, 4, 5}, n2[3] = {6, 7, 8}, w[4] = {9, 10, 11, 12};
    for (int s = 0; s < 5; ++s) grp.molh(s + 1) = o2[s];
    for (int s = 0; s < 3; ++s) grp.molh(8 + s + 1) = n2[s];
    for (int s = 0; s < 4; ++s) grp.molh(16 + s + 1) = w[s];
    grp.no2i = grp.no2f = 1;
    grp.nn2i = grp.nn2f = 2;
    grp.ntip4pi = grp.ntip4pf = 3;
    grp.co2_quadrupole = true;
    grp.dist_o2_xx = 0.3;
    grp.dist_tip4p_m = 0.15;
    x = {0.1, 0.2, 0.3,  1.3, 0.5, -0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         3.0, 1.0, 0.0,  3.2, 2.0, 0.4,  0, 0, 0,
         -2.0, 0.5, 1.0, -1.3, 1.1, 1.2, -2.6, 1.2, 0.7, 0, 0, 0};
  }
  const double* at(int i) const { return x.data() + 3 * i - 3; }
};

// A smooth, anisotropic energy of every particle's position.
double energy(const std::vector<double>& x) {
  double e = 0.0;
  for (size_t i = 0; i < x.size(); i += 3)
    e += std::sin(0.7 * x[i] + 0.3 * i) * std::cos(0.5 * x[i + 1]) + 0.2 * x[i + 2] * x[i + 2] * x[i] +
         0.1 * (i + 1) * x[i + 1] * x[i + 2];
  return e;
}

std::vector<double> gradient(const std::vector<double>& x) {
  std::vector<double> g(x.size());
  for (size_t i = 0; i < x.size(); i += 3) {
    g[i] = 0.7 * std::cos(0.7 * x[i] + 0.3 * i) * std::cos(0.5 * x[i + 1]) + 0.2 * x[i + 2] * x[i + 2];
    g[i + 1] = -0.5 * std::sin(0.7 * x[i] + 0.3 * i) * std::sin(0.5 * x[i + 1]) + 0.1 * (i + 1) * x[i + 2];
    g[i + 2] = 0.4 * x[i + 2] * x[i] + 0.1 * (i + 1) * x[i + 1];
  }
  return g;
}

TEST(ExtraSites, Placement) {
  Sites s;
  diatomic_pos(s.grp, s.x.data());
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(s.at(3)[a], 0.5 * (s.at(1)[a] + s.at(2)[a]));
    EXPECT_DOUBLE_EQ(s.at(4)[a], 0.7 * s.at(1)[a] + 0.3 * s.at(2)[a]);
    EXPECT_DOUBLE_EQ(s.at(5)[a], 0.3 * s.at(1)[a] + 0.7 * s.at(2)[a]);
    EXPECT_DOUBLE_EQ(s.at(8)[a], 0.5 * (s.at(6)[a] + s.at(7)[a]));
  }
  // M at D from O, along the bisector (cross product with it vanishes).
  double b[3], m[3];
  for (int a = 0; a < 3; ++a) {
    b[a] = 0.5 * (s.at(10)[a] + s.at(11)[a]) - s.at(9)[a];
    m[a] = s.at(12)[a] - s.at(9)[a];
  }
  EXPECT_NEAR(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]), 0.15, 1e-15);
  EXPECT_NEAR(m[1] * b[2] - m[2] * b[1], 0.0, 1e-15);
  EXPECT_NEAR(m[0] * b[1] - m[1] * b[0], 0.0, 1e-15);
  EXPECT_GT(m[0] * b[0] + m[1] * b[1] + m[2] * b[2], 0.0);

  // d = 0.5 puts both quadrupole sites on the centre; without the quadrupole
  // model the O2 sites are not touched.
  s.grp.dist_o2_xx = 0.5;
  diatomic_pos(s.grp, s.x.data());
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(s.at(4)[a], s.at(3)[a]);
  s.grp.co2_quadrupole = false;
  s.x[6] = 99.0;
  diatomic_pos(s.grp, s.x.data());
  EXPECT_EQ(s.x[6], 99.0);
}

TEST(ExtraSites, GradientIsTheChainRuleOfThePlacement) {
  Sites s;
  diatomic_pos(s.grp, s.x.data());
  std::vector<double> g = gradient(s.x);
  double before[3][3] = {};
  const int mol[3][2] = {{1, 5}, {6, 8}, {9, 12}};
  for (int m = 0; m < 3; ++m)
    for (int i = mol[m][0]; i <= mol[m][1]; ++i)
      for (int a = 0; a < 3; ++a) before[m][a] += g[3 * i - 3 + a];
  diatomic_force(s.grp, s.x.data(), g.data());
  // Central differences of E(placed sites) over the atom coordinates; step 1e-5 Å
  // leaves a truncation error near 1e-10 for this energy, so 1e-8 is tight.
  const int atoms[] = {1, 2, 6, 7, 9, 10, 11};
  const double h = 1e-5;
  for (int i : atoms)
    for (int a = 0; a < 3; ++a) {
      std::vector<double> xp = s.x, xm = s.x;
      xp[3 * i - 3 + a] += h;
      xm[3 * i - 3 + a] -= h;
      diatomic_pos(s.grp, xp.data());
      diatomic_pos(s.grp, xm.data());
      EXPECT_NEAR(g[3 * i - 3 + a], (energy(xp) - energy(xm)) / (2 * h), 1e-8)
          << "atom " << i << " component " << a;
    }
  // Sites cleared; each molecule keeps its total gradient (1e-14: sums of a few terms).
  for (int i : {3, 4, 5, 8, 12})
    for (int a = 0; a < 3; ++a) EXPECT_EQ(g[3 * i - 3 + a], 0.0);
  for (int m = 0; m < 3; ++m)
    for (int a = 0; a < 3; ++a) {
      double after = 0.0;
      for (int i = mol[m][0]; i <= mol[m][1]; ++i) after += g[3 * i - 3 + a];
      EXPECT_NEAR(after, before[m][a], 1e-14);
    }
}

TEST(ExtraSites, GradientAlongTheBisectorGoesToTheOxygen) {
  Sites s;
  s.grp.no2f = 0;
  s.grp.nn2f = 1;
  // Water with its bisector along x.
  const double w[] = {0, 0, 0, 0.6, 0.75, 0, 0.6, -0.75, 0};
  for (int k = 0; k < 9; ++k) s.x[24 + k] = w[k];
  diatomic_pos(s.grp, s.x.data());
  EXPECT_NEAR(s.at(12)[0], 0.15, 1e-16);
  std::vector<double> g(s.x.size(), 0.0);
  g[33] = 2.0;  // gradient on M along x
  diatomic_force(s.grp, s.x.data(), g.data());
  // 1e-15: the projection of b off itself leaves a rounding of b.
  EXPECT_NEAR(g[24], 2.0, 1e-15);
  for (int k : {27, 28, 29, 30, 31, 32}) EXPECT_NEAR(g[k], 0.0, 1e-15);
}

TEST(ExtraSites, SameResultWithOneAndSeveralThreads) {
  // Twenty four-site waters: groups are split over the threads; each writes only
  // its own atoms, so the results agree bit for bit.
  GroupState grp;
  grp.molh.allocate(Range(1, 8 * 20));
  grp.ntip4pi = 1;
  grp.ntip4pf = 20;
  grp.dist_tip4p_m = 0.15;
  std::vector<double> x(3 * 80), g0(3 * 80);
  for (int k = 0; k < 20; ++k)
    for (int s = 1; s <= 4; ++s) grp.molh(8 * k + s) = 4 * k + s;
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(0.37 * i) + (i % 12 < 3 ? 0.0 : 0.3 * std::cos(1.1 * i));
    g0[i] = std::cos(0.53 * i);
  }
  std::vector<std::vector<double>> pos, grad;
  const int keep = omp_get_max_threads();
  for (int nt : {1, 3}) {
    omp_set_num_threads(nt);
    std::vector<double> y = x, g = g0;
    diatomic_pos(grp, y.data());
    diatomic_force(grp, y.data(), g.data());
    pos.push_back(y);
    grad.push_back(g);
  }
  omp_set_num_threads(keep);
  EXPECT_EQ(pos[0], pos[1]);
  EXPECT_EQ(grad[0], grad[1]);
}

TEST(ExtraSites, MomentaOfSitesZeroed) {
  Sites s;
  std::vector<double> pt(s.x.size(), 1.0);
  diatomic_vit(s.grp, pt.data());
  for (int i = 1; i <= 12; ++i) {
    const bool site = i == 3 || i == 4 || i == 5 || i == 8 || i == 12;
    for (int a = 0; a < 3; ++a) EXPECT_EQ(pt[3 * i - 3 + a], site ? 0.0 : 1.0) << i;
  }
}

}  // namespace
}  // namespace quendar
