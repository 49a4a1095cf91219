// The environment potential of an aggregate: the total potential less the
// aggregate's own terms equals the direct sum over the particles outside it, and the
// .pot frame carries one line per aggregate atom in the layouts of the file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/environment_potential.hpp"
#include "analysis/potential_system.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

PotentialSystem six_particles() {
  PotentialSystem s;
  s.build({0.1, 0.2, 0.0,  1.3, -0.4, 0.5,  -1.5, 0.9, 0.2,  0.4, 2.1, -0.8,  3.2, -1.1, 1.7,  -2.4, -2.2, -1.3},
          {0.45, -0.3, 0.6, -0.35, -0.8, 0.4},
          {0.01, 0.0, -0.02,  0.03, 0.01, 0.0,  0.0, -0.04, 0.02,  0.02, 0.02, 0.01,  -0.05, 0.03, 0.04,  0.01, -0.02, 0.03});
  return s;
}

// Potential and field at y of the particles in `from`, summed directly.
void direct(const PotentialSystem& s, const double* y, const std::vector<int32_t>& from, double& phi, double* e) {
  phi = 0.0;
  e[0] = e[1] = e[2] = 0.0;
  for (const int32_t k : from) {
    const double r[3] = {y[0] - s.x(3 * k - 2), y[1] - s.x(3 * k - 1), y[2] - s.x(3 * k)};
    const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], rr = std::sqrt(r2);
    const double p[3] = {s.pm(3 * k - 2), s.pm(3 * k - 1), s.pm(3 * k)};
    const double pr = p[0] * r[0] + p[1] * r[1] + p[2] * r[2];
    phi += s.st.qq(k) / rr + pr / (r2 * rr);
    for (int c = 0; c < 3; ++c)
      e[c] += (s.st.qq(k) / (r2 * rr) + 3.0 * pr / (r2 * r2 * rr)) * r[c] - p[c] / (r2 * rr);
  }
}

TEST(EnvironmentPotential, EqualsTheDirectSumOverTheRestOfTheSystem) {
  PotentialSystem s = six_particles();
  s.compute();  // isolated: the plain sum over all pairs
  const std::vector<int32_t> solute = {1, 2}, solvent = {3, 4};
  const auto v = environment_values(s.st, s.ls, s.x, s.pm, s.vpot, s.eelec, solute, solvent, 2, false);
  ASSERT_EQ(v.size(), 4u);
  const int32_t atoms[] = {1, 2, 3, 4};
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(v[n].atom, atoms[n]);
    double phi = 0.0, e[3];
    direct(s, &s.x(3 * atoms[n] - 2), {5, 6}, phi, e);
    // The same Coulomb terms summed in another order: 1e-12 of values of order 1.
    EXPECT_NEAR(v[n].phi, phi, 1e-12) << n;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[n].e[c], e[c], 1e-12) << n << " " << c;
  }
}

TEST(EnvironmentPotential, AMoleculeSeenThroughTwoImagesCountsTwice) {
  PotentialSystem s = six_particles();
  s.box(12.0, 5.0, 0.5, 1e-8);
  s.compute();
  const std::vector<int32_t> solute = {1};
  // Atom 3 through the central image (offset 40) and through the image shifted by -x
  // (image 5, offset 13).
  const std::vector<int32_t> two = {3, 40, 3, 13}, one = {3, 40};
  const auto v2 = environment_values(s.st, s.ls, s.x, s.pm, s.vpot, s.eelec, solute, two, 2, true);
  const auto v1 = environment_values(s.st, s.ls, s.x, s.pm, s.vpot, s.eelec, solute, one, 1, true);
  ASSERT_EQ(v2.size(), 3u);
  EXPECT_EQ(v2[1].atom, 3);
  EXPECT_EQ(v2[2].atom, 3);
  // The second image of atom 3 (at x - 12 Å) is one more source at atom 1.
  double y[3] = {s.x(7) - 12.0, s.x(8), s.x(9)};
  double phi = 0.0, e[3];
  PotentialSystem probe = s;
  for (int c = 0; c < 3; ++c) probe.x(7 + c) = y[c];
  direct(probe, &s.x(1), {3}, phi, e);
  EXPECT_NEAR(v1[0].phi - v2[0].phi, phi, 1e-13);
  // Both lines of atom 3 start from its own total potential.
  EXPECT_NE(v2[1].phi, v2[2].phi);
}

TEST(EnvironmentPotential, FrameLayouts) {
  PotentialSystem s = six_particles();
  s.compute();
  const std::vector<int32_t> solute = {1}, solvent = {};
  struct Case {
    bool caele;
    double conversion;
  };
  for (const Case c : {Case{false, 1.0}, Case{false, 2.0}, Case{true, 2.0}}) {
    s.topt.caele = c.caele;
    s.topt.conversion_pot = c.conversion;
    std::ostringstream os;
    io::set_listing(&os);
    environment_potential(6, s.topt, s.st, s.ls, s.x, s.pm, s.vpot, s.eelec, solute, solvent, 0, false);
    io::set_listing(nullptr);
    // A one-atom aggregate: its total potential times the factor, its field unscaled.
    std::string want = " frame \n" + io::fmt("(1x,a2,1x,f11.7)", " O", s.vpot(1) * c.conversion);
    if (c.caele)
      want = " frame \n" + io::fmt("(1x,a2,4(1x,f11.7))", " O", s.vpot(1) * c.conversion, s.eelec(1), s.eelec(2),
                                   s.eelec(3));
    EXPECT_EQ(os.str(), want);
    EXPECT_EQ(os.str().find('\n', 8) - 8, c.caele ? 51u : 15u);  // " O" and 1 or 4 fields of 1x,f11.7
  }
}

TEST(EnvironmentPotential, SiteFrameListsEveryCentre) {
  PotentialSystem s = six_particles();
  s.compute();
  std::ostringstream os;
  io::set_listing(&os);
  site_potential_frame(6, s.topt, s.st, s.vpot, s.eelec);
  io::set_listing(nullptr);
  std::istringstream in(os.str());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, " frame ");
  for (int32_t i = 1; i <= 6; ++i) {
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line + "\n", io::fmt("(1x,a2,1x,f11.7)", " O", s.vpot(i)));
  }
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
}  // namespace quendar::test
