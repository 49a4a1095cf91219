// Normal modes: closed-form frequencies of harmonic triatomics, the rigid-body
// projection, the sort, the frequency table, infrared intensities, and the work
// type through the energy engine.
#include "single/vibrations.hpp"
#include "support/energy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "energy/molecules.hpp"
#include "io/units.hpp"
#include "single/rigid.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

constexpr double m_o = 15.9994, m_h = 1.008;
constexpr double kb = 450.0, r0 = 0.9572;  // E = kb (r - r0)^2 per bond
constexpr double ka = 55.0;                // E = ka (theta - theta0)^2
const double theta0 = 104.52 * M_PI / 180.0;

Array<double, 1> vec(const std::vector<double>& v) {
  Array<double, 1> a(Range(static_cast<int64_t>(v.size())));
  for (size_t k = 0; k < v.size(); ++k) a(static_cast<int64_t>(k) + 1) = v[k];
  return a;
}

// Wavenumbers of a symmetric bent XY2 with the valence force field of the test:
// Wilson's G matrix of the A1 block (symmetric stretch, bend) and of the B2
// stretch, F = diag(2 kb, 2 ka, 2 kb). Ascending: bend, symmetric, antisymmetric.
std::vector<double> bent_xy2(double mx, double my, double r, double alpha) {
  const double ux = 1.0 / mx, uy = 1.0 / my, c = std::cos(alpha), s = std::sin(alpha);
  const double g11 = uy + ux * (1.0 + c), g12 = -std::sqrt(2.0) * ux * s / r;
  const double g22 = 2.0 * (uy + ux * (1.0 - c)) / (r * r), g33 = uy + ux * (1.0 - c);
  const double f11 = 2.0 * kb, f22 = 2.0 * ka;
  const double tr = g11 * f11 + g22 * f22, det = (g11 * g22 - g12 * g12) * f11 * f22;
  const double disc = std::sqrt(tr * tr - 4.0 * det);
  const double k = wavenumber_factor();
  return {k * std::sqrt(0.5 * (tr - disc)), k * std::sqrt(0.5 * (tr + disc)), k * std::sqrt(g33 * f11)};
}

std::vector<double> water_at_rest() {
  const double h = 0.5 * theta0;
  return {0.0, 0.0, 0.0, r0 * std::sin(h), r0 * std::cos(h), 0.0, -r0 * std::sin(h), r0 * std::cos(h), 0.0};
}

// The water molecule as a bonded structure of the energy engine: two equal bonds,
// one angle, no charges, no polarizable sites.
void load_water(Partage& p, const std::vector<double>& x) {
  Mol m;
  for (int i = 0; i < 3; ++i) m.x.push_back({x[3 * i], x[3 * i + 1], x[3 * i + 2]});
  m.bonds = {{1, 2}, {1, 3}};
  load(p, m);
  for (int b = 1; b <= 2; ++b) {
    p.ckbond(b) = kb;
    p.r0(b) = r0;
  }
  ASSERT_EQ(p.nang, 1);
  p.ckang(1) = ka;
  p.theta0(1) = theta0;
  p.cmatom(1) = m_o;
  p.cmatom(2) = p.cmatom(3) = m_h;
  p.cmastot = m_o + 2.0 * m_h;
}

EnergyFn engine(Partage& p) {
  return [&p](bool rebuild, Array<double, 1>& x, Array<double, 1>& g) {
    EnergyRequest rq;
    rq.fresh = rebuild;
    return record_energy(p, x, g, rq);
  };
}

class Vibrations : public ::testing::Test {
 protected:
  void SetUp() override { set_threads(1); }
  void TearDown() override { set_threads(1); }
  std::unique_ptr<Partage> rec = std::make_unique<Partage>();
  Partage& p = *rec;
};

TEST(VibrationConstants, WavenumberFactor) { EXPECT_NEAR(wavenumber_factor(), 108.6173, 5e-5); }

TEST_F(Vibrations, HarmonicWaterGivesTheClosedFormFrequencies) {
  load_water(p, water_at_rest());
  const auto x0 = p.g_x;
  std::vector<double> hz;
  double etot = 1.0;
  hessian(9, p.g_x, p.gr, engine(p), hz, etot);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(p.g_x(k), x0(k));  // every coordinate restored
  EXPECT_LT(etot, 1e-6);  // the last displaced energy, second order in the step
  const Modes m = normal_modes(3, 9, p.g_x.base() + 1, p.cmatom, hz);
  EXPECT_EQ(m.nrigid, 6);
  const auto ref = bent_xy2(m_o, m_h, r0, theta0);
  std::vector<double> vib;
  for (size_t k = 0; k < 9; ++k) {
    if (m.rigid[k]) {
      // Rigid modes: rounding of the projected Hessian, far below 1 cm^-1.
      EXPECT_LT(std::fabs(m.d[k]), 0.5) << k;
    } else {
      vib.push_back(m.d[k]);
    }
  }
  ASSERT_EQ(vib.size(), 3u);
  // Central differences of step 1e-4 Å: truncation of order h^2 times the relative
  // anharmonicity (1e-8), gradient rounding 1e-12 over the step: 1e-6 relative.
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(vib[k], ref[k], 1e-6 * ref[k]) << k;
}

TEST_F(Vibrations, RigidModesAreFoundAfterImaginaryModes) {
  // The same molecule with the angle held above its rest value by a negative bend
  // constant: one imaginary mode sorts below the rigid ones and is still reported.
  load_water(p, water_at_rest());
  p.ckang(1) = -ka;
  std::vector<double> hz;
  double etot = 0.0;
  hessian(9, p.g_x, p.gr, engine(p), hz, etot);
  const Modes m = normal_modes(3, 9, p.g_x.base() + 1, p.cmatom, hz);
  EXPECT_FALSE(m.rigid[0]);
  EXPECT_LT(m.d[0], -100.0);
  int nrigid = 0;
  for (size_t k = 0; k < 9; ++k) nrigid += m.rigid[k];
  EXPECT_EQ(nrigid, 6);
}

TEST(Rigid, LinearTriatomicKeepsFiveRigidModes) {
  // Symmetric linear Y-X-Y with two springs E = kb (r - r0)^2: stretches
  // omega^2 = f/my and f (1/my + 2/mx), f = 2 kb; the bends have no force.
  const std::vector<double> x = {0.0, 0.0, 0.0, 1.16, 0.0, 0.0, -1.16, 0.0, 0.0};
  const double mx = 12.011, my = 15.9994, rr = 1.16;
  EnergyFn springs = [&](bool, Array<double, 1>& xx, Array<double, 1>& g) {
    for (int k = 1; k <= 9; ++k) g(k) = 0.0;
    double e = 0.0;
    for (int j : {2, 3}) {
      double d[3], r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        d[c] = xx(3 * j - 2 + c) - xx(1 + c);
        r2 += d[c] * d[c];
      }
      const double r = std::sqrt(r2);
      e += kb * (r - rr) * (r - rr);
      for (int c = 0; c < 3; ++c) {
        g(3 * j - 2 + c) += 2.0 * kb * (r - rr) * d[c] / r;
        g(1 + c) -= 2.0 * kb * (r - rr) * d[c] / r;
      }
    }
    return e;
  };
  auto xa = vec(x), g = vec(std::vector<double>(9, 0.0));
  Array<double, 1> mass(Range(3));
  mass(1) = mx;
  mass(2) = mass(3) = my;
  std::vector<double> hz;
  double etot = 0.0;
  hessian(9, xa, g, springs, hz, etot);
  const Modes m = normal_modes(3, 9, x.data(), mass, hz);
  EXPECT_EQ(m.nrigid, 5);
  std::vector<double> vib;
  for (size_t k = 0; k < 9; ++k)
    if (!m.rigid[k]) vib.push_back(m.d[k]);
  ASSERT_EQ(vib.size(), 4u);
  const double f = 2.0 * kb, c = wavenumber_factor();
  // Same finite-difference budget as the bent molecule; the two bends are zero to
  // rounding (below 1 cm^-1).
  EXPECT_NEAR(vib[2], c * std::sqrt(f / my), 1e-6 * vib[2]);
  EXPECT_NEAR(vib[3], c * std::sqrt(f * (1.0 / my + 2.0 / mx)), 1e-6 * vib[3]);
  EXPECT_LT(std::fabs(vib[0]), 1.0);
  EXPECT_LT(std::fabs(vib[1]), 1.0);
}

TEST(Rigid, BasisSizeFollowsTheGeometry) {
  struct Case {
    std::vector<double> x;
    size_t n;
  };
  const std::vector<Case> cases = {
      {{1.0, 2.0, 3.0}, 3},                                             // one centre
      {{0.0, 0.0, 0.0, 0.5, 0.7, -0.2}, 5},                             // diatomic
      {{0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 2.5, 2.5, 2.5, -1.0, -1.0, -1.0}, 5},  // collinear, off-axis
      {{0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0}, 6},               // bent
  };
  for (const auto& c : cases) {
    const int32_t n = static_cast<int32_t>(c.x.size() / 3);
    const auto b = rigid_basis(1, n, 3 * n, c.x.data());
    EXPECT_EQ(b.size(), c.n);
    for (size_t i = 0; i < b.size(); ++i)
      for (size_t j = 0; j < b.size(); ++j) {
        double s = 0.0;
        for (size_t k = 0; k < b[i].size(); ++k) s += b[i][k] * b[j][k];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);  // orthonormal to rounding
      }
  }
}

TEST(Rigid, ProjectorIsIdempotentAnnihilatesRigidMotionsAndIgnoresTranslation) {
  const int n = 4, nd = 3 * n;
  const std::vector<double> x = {0.1, -0.3, 0.2, 1.2, 0.1, -0.4, -0.5, 1.1, 0.3, 0.4, 0.6, 1.3};
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> z(static_cast<size_t>(nd * nd));
  for (int j = 0; j < nd; ++j)
    for (int i = j; i < nd; ++i) z[static_cast<size_t>(i + j * nd)] = z[static_cast<size_t>(j + i * nd)] = u(gen);
  auto z1 = z;
  EXPECT_EQ(vmoui(n, nd, x.data(), z1.data()), 6);
  auto z2 = z1;
  vmoui(n, nd, x.data(), z2.data());
  // Entries of order 1, products of twelve terms: 1e-13.
  for (size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z2[k], z1[k], 1e-13);
  // The raw rigid displacements (rotations about the origin, not the centre).
  std::vector<std::vector<double>> raw(6, std::vector<double>(nd, 0.0));
  for (int i = 0; i < n; ++i) {
    const double* r = &x[static_cast<size_t>(3 * i)];
    for (int c = 0; c < 3; ++c) raw[static_cast<size_t>(c)][static_cast<size_t>(3 * i + c)] = 1.0;
    const double rot[3][3] = {{0.0, -r[2], r[1]}, {r[2], 0.0, -r[0]}, {-r[1], r[0], 0.0}};
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c) raw[static_cast<size_t>(3 + a)][static_cast<size_t>(3 * i + c)] = rot[a][c];
  }
  for (const auto& b : raw)
    for (int i = 0; i < nd; ++i) {
      double s = 0.0;
      for (int j = 0; j < nd; ++j) s += z1[static_cast<size_t>(i + j * nd)] * b[static_cast<size_t>(j)];
      EXPECT_NEAR(s, 0.0, 1e-13);
    }
  // A rigid translation of the structure leaves the projected matrix as it is.
  auto xt = x;
  for (int i = 0; i < n; ++i) {
    xt[static_cast<size_t>(3 * i)] += 3.0;
    xt[static_cast<size_t>(3 * i + 2)] -= 1.5;
  }
  auto z3 = z;
  vmoui(n, nd, xt.data(), z3.data());
  for (size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z3[k], z1[k], 1e-13);
  // The range form acts on the leading block only.
  auto z4 = z;
  EXPECT_EQ(vmouiw(1, 3, nd, x.data(), z4.data()), 6);
  for (int j = 0; j < nd; ++j)
    for (int i = 0; i < nd; ++i)
      if (i >= 9 || j >= 9) {
        EXPECT_EQ(z4[static_cast<size_t>(i + j * nd)], z[static_cast<size_t>(i + j * nd)]);
      }
}

TEST(Sort, AscendingWithColumnsAndStableTies) {
  const int n = 4;
  std::vector<double> d = {3.0, 1.0, 2.0, 1.0};
  std::vector<double> z(16, 0.0);
  for (int k = 0; k < n; ++k) z[static_cast<size_t>(k + k * n)] = k + 1.0;  // column k tagged k + 1
  degen(n, z, d);
  EXPECT_EQ(d, (std::vector<double>{1.0, 1.0, 2.0, 3.0}));
  const std::vector<int> tag = {2, 4, 3, 1};
  for (int k = 0; k < n; ++k) EXPECT_EQ(z[static_cast<size_t>(tag[static_cast<size_t>(k)] - 1 + k * n)], tag[static_cast<size_t>(k)]);
}

TEST(FrequencyTable, ImaginaryModesRigidModesSkipped) {
  Modes m;
  const double thr = static_cast<double>(-1.0e-4f);
  m.d = {-250.0, thr, -0.9e-4, 1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 1500.0, 3700.0};
  m.rigid = {false, false, true, true, true, true, true, true, false, false};
  m.nrigid = 6;
  const std::vector<double> ir = {1.5, 0.0, 0, 0, 0, 0, 0, 0, 12.25, 300.0};
  std::ostringstream out;
  io::set_listing(&out);
  frequency_report(6, std::string(80, '-'), m, ir);
  io::set_listing(nullptr);
  const std::string dash(80, '-');
  const std::string expect = "\n" + dash + "\n" + std::string(20, ' ') + "Frequences de vibrations en cm-1\n" + dash +
                             "\n\n Diagonalisation par projection sur le sous-espace excluant les \n"
                             "      mouvements de translation et de rotation d ensemble\n\n"
                             " Nombre de frequences imaginaires :   2\n\n"
                             "Frequence :    -250.00    IR :     1.50\n"
                             "Frequence :      -0.00    IR :     0.00\n"
                             "\n"
                             "Frequence :    1500.00    IR :    12.25\n"
                             "Frequence :    3700.00    IR :   300.00\n"
                             "\n";
  EXPECT_EQ(out.str(), expect);
}

TEST_F(Vibrations, IntensitiesOfAFixedChargeModel) {
  load_water(p, water_at_rest());
  std::vector<double> hz;
  double etot = 0.0;
  hessian(9, p.g_x, p.gr, engine(p), hz, etot);
  Modes m = normal_modes(3, 9, p.g_x.base() + 1, p.cmatom, hz);
  const std::vector<double> q = {-0.8, 0.4, 0.4};
  const DipoleFn fixed = [&](Array<double, 1>& x) {
    std::array<double, 3> mu{0.0, 0.0, 0.0};
    for (int c = 1; c <= 3; ++c)
      for (int k = 0; k < 3; ++k) mu[static_cast<size_t>(k)] += q[static_cast<size_t>(c - 1)] * x(3 * c - 2 + k);
    return mu;
  };
  const auto ir = inten(9, p.g_x, p.cmatom, m, fixed);
  for (size_t k = 0; k < 9; ++k) {
    if (m.rigid[k]) {
      EXPECT_EQ(ir[k], 0.0);
      continue;
    }
    // d mu / d Q = sum_i q_i z_i / sqrt(m_i): the dipole is linear in x, so the
    // central difference is exact to rounding (1e-12 relative over a 1e-4 step).
    double dm[3] = {0.0, 0.0, 0.0};
    for (int c = 1; c <= 3; ++c)
      for (int j = 0; j < 3; ++j)
        dm[j] += q[static_cast<size_t>(c - 1)] * m.z[static_cast<size_t>(3 * c - 3 + j) + 9 * k] / std::sqrt(p.cmatom(c));
    const double ref = (dm[0] * dm[0] + dm[1] * dm[1] + dm[2] * dm[2]) * 4.8 * 81.496;
    EXPECT_NEAR(ir[k], ref, 1e-8 * std::max(ref, 1.0)) << k;
  }
  // The antisymmetric stretch and the bend change the dipole; the sign of a mode
  // does not matter.
  Modes flipped = m;
  for (size_t k = 0; k < 9; ++k)
    for (size_t j = 0; j < 9; ++j) flipped.z[j + 9 * k] = -m.z[j + 9 * k];
  EXPECT_EQ(inten(9, p.g_x, p.cmatom, flipped, fixed), ir);
}

// The work type on the water at x, at 298.15 K and 1 atm with the rotational factor
// 50 and the symmetry-number option sigma: its listing.
std::string analysed(Partage& p, const std::vector<double>& x, double sigma) {
  load_water(p, x);
  p.t = 298.15;
  p.copres = constants::atm_per_internal;
  p.p = 1.0 / p.copres;  // 1 atm in internal units
  p.zrot = 50.0;
  p.sigma = sigma;
  double etot = 0.0;
  std::ostringstream out;
  io::set_listing(&out);
  mathes(p, 9, p.g_x, p.gr, etot);
  io::set_listing(nullptr);
  return out.str();
}

TEST_F(Vibrations, WorkTypeListsFrequenciesZeroIntensitiesAndThermochemistry) {
  const std::string s = analysed(p, water_at_rest(), 2.0);
  const auto ref = bent_xy2(m_o, m_h, r0, theta0);
  std::vector<double> nu, ir;
  for (size_t at = s.find("Frequence :"); at != std::string::npos; at = s.find("Frequence :", at + 1)) {
    nu.push_back(std::stod(s.substr(at + 11, 11)));
    ir.push_back(std::stod(s.substr(at + 30, 9)));
  }
  ASSERT_EQ(nu.size(), 3u) << s;
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(nu[k], ref[k], 0.006);  // printed with two decimals
    EXPECT_EQ(ir[k], 0.0);              // no charges, no polarizable sites
  }
  EXPECT_EQ(s.find("Nombre de frequences imaginaires"), std::string::npos);
  EXPECT_NE(s.find("Fonctions de partition (gaz parfait)"), std::string::npos);
  EXPECT_NE(s.find(" Energie de rot - trans      :       1.78"), std::string::npos) << s;  // 3 RT
  EXPECT_EQ(p.sigma, 2.0);  // the symmetry-number option stays as read for later structures
  EXPECT_EQ(s.find("not a stationary point"), std::string::npos) << s;
}

// A structure away from its minimum (one bond 0.05 A long: a gradient of 2 kb 0.05 on
// two atoms, far above the 0.01 kcal/(mol A) rms of a stationary point) is analysed
// with a warning that names its rms gradient.
TEST_F(Vibrations, NonStationaryPointIsWarnedOf) {
  std::vector<double> x = water_at_rest();
  const double stretch = 0.05 / r0;
  for (int k = 3; k < 6; ++k) x[static_cast<size_t>(k)] *= 1.0 + stretch;
  const std::string s = analysed(p, x, 2.0);
  const size_t at = s.find(" Warning : rms gradient ");
  ASSERT_NE(at, std::string::npos) << s;
  // Bond force 2 kb dr on the two bonded atoms, along the bond: rms over 9 coordinates.
  const double g = 2.0 * kb * 0.05;
  EXPECT_NEAR(std::stod(s.substr(at + 24, 10)), std::sqrt(2.0 * g * g / 9.0), 1e-3 * g);
  EXPECT_NE(s.find("not a stationary point"), std::string::npos);
  EXPECT_NE(s.find("Frequence :"), std::string::npos);  // the analysis still runs
}

TEST_F(Vibrations, PseudoParticlesBeyondTheCentresAreRefused) {
  load_water(p, water_at_rest());
  double etot = 0.0;
  const std::string s = stop_listing([&] { mathes(p, 12, p.g_x, p.gr, etot); });
  EXPECT_NE(s.find("the vibrational analysis needs three coordinates per centre (12 coordinates for 3 centres)"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace quendar::test
