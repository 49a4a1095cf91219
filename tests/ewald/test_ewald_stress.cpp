// Stress tensor of the reciprocal Ewald sum of charges and fixed induced dipoles,
// against the strain derivative of its energy. Under the strain r -> (1 + eps) r of
// box and atoms the phases m·r stay the same and the reciprocal vectors become
// (1 + eps)^-T m, so the strained energy is a closed-form sum that this file forms
// for any eps, sheared boxes included, without the program's code; its central
// differences are compared with the program's trace (the scalar virial) and the
// off-diagonal elements (charges' part in pstres_full_rec0, minus the derivative;
// dipoles' part in pstres_full, the derivative), by the plain and the mesh sums.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "ewald_system.hpp"

namespace quendar {
namespace {

constexpr double coulomb = 331.9051271;
constexpr double pi = 3.14159265358979323846;

using Mat = std::array<std::array<double, 3>, 3>;

// Reciprocal energy C/(2 pi V) sum_(m != 0) exp(-pi² m²/alpha²)/m² (|S_qq|² + |S_(qe+p)|²
// - |S_qe|²) of the box strained by 1 + eps, the dipoles fixed in Cartesian
// components: S_(qe+p)(m) = S_qe(m) + 2 pi i m·P(m), P(m) = sum_i p_i exp(2 pi i m·r_i).
// The structure factors of the unstrained box are formed once; a strain only moves
// the vectors.
struct StrainedSum {
  double alpha = 0.0, vol = 0.0;
  std::vector<std::array<double, 3>> m;
  std::vector<std::complex<double>> sqq, sqe;
  std::vector<std::array<std::complex<double>, 3>> sp;

  // Every vector of the cubic box of edge l whose term exceeds 1e-40 of the largest.
  void build(const test::EwaldSystem& s, const std::vector<double>& pm) {
    alpha = s.en.aper;
    vol = s.l * s.l * s.l;
    const int32_t nmax = static_cast<int32_t>(std::ceil(3.1 * alpha * s.l / pi)) + 1;
    for (int32_t i = -nmax; i <= nmax; ++i)
      for (int32_t j = -nmax; j <= nmax; ++j)
        for (int32_t k = -nmax; k <= nmax; ++k) {
          const std::array<double, 3> v = {i / s.l, j / s.l, k / s.l};
          const double m2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          if (m2 == 0.0 || pi * pi * m2 / (alpha * alpha) > 92.0) continue;
          std::complex<double> a, b;
          std::array<std::complex<double>, 3> c{};
          for (int32_t n = 1; n <= s.st.nato; ++n) {
            const double* r = &s.x[3 * static_cast<size_t>(n - 1)];
            const double th = 2 * pi * (v[0] * r[0] + v[1] * r[1] + v[2] * r[2]);
            const std::complex<double> ph(std::cos(th), std::sin(th));
            a += s.st.qq(n) * ph;
            b += s.st.qe(n) * ph;
            for (int32_t d = 0; d < 3; ++d) c[static_cast<size_t>(d)] += pm[3 * static_cast<size_t>(n - 1) + static_cast<size_t>(d)] * ph;
          }
          m.push_back(v);
          sqq.push_back(a);
          sqe.push_back(b);
          sp.push_back(c);
        }
  }

  // With `frozen`, the dipoles' components m·p stay those of the unstrained box: only
  // the Gaussian factor and the volume see the strain.
  double energy(const Mat& eps, bool frozen = false) const {
    Mat f = eps;
    for (int32_t a = 0; a < 3; ++a) f[static_cast<size_t>(a)][static_cast<size_t>(a)] += 1.0;
    // g = f^-T = cofactors of f over its determinant.
    const double det = f[0][0] * (f[1][1] * f[2][2] - f[1][2] * f[2][1]) -
                       f[0][1] * (f[1][0] * f[2][2] - f[1][2] * f[2][0]) +
                       f[0][2] * (f[1][0] * f[2][1] - f[1][1] * f[2][0]);
    Mat g;
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t b = 0; b < 3; ++b) {
        const int32_t a1 = (a + 1) % 3, a2 = (a + 2) % 3, b1 = (b + 1) % 3, b2 = (b + 2) % 3;
        g[static_cast<size_t>(a)][static_cast<size_t>(b)] =
            (f[static_cast<size_t>(a1)][static_cast<size_t>(b1)] * f[static_cast<size_t>(a2)][static_cast<size_t>(b2)] -
             f[static_cast<size_t>(a1)][static_cast<size_t>(b2)] * f[static_cast<size_t>(a2)][static_cast<size_t>(b1)]) /
            det;
      }
    double e = 0.0;
    for (size_t k = 0; k < m.size(); ++k) {
      double w[3];
      for (size_t a = 0; a < 3; ++a) w[a] = g[a][0] * m[k][0] + g[a][1] * m[k][1] + g[a][2] * m[k][2];
      const double w2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
      const double* mp = frozen ? m[k].data() : w;
      const std::complex<double> smp =
          sqe[k] + std::complex<double>(0.0, 2 * pi) * (mp[0] * sp[k][0] + mp[1] * sp[k][1] + mp[2] * sp[k][2]);
      e += std::exp(-pi * pi * w2 / (alpha * alpha)) / w2 * (std::norm(sqq[k]) + std::norm(smp) - std::norm(sqe[k]));
    }
    return coulomb / (2 * pi * vol * det) * e;
  }
};

// A distorted, charged rock-salt box (64 ions, 11.28 Å) whose field charges differ
// from the permanent ones at every fourth ion, with dipoles of up to 0.3 e Å.
struct Stress : ::testing::Test {
  test::EwaldSystem s;
  std::vector<double> pm;
  void SetUp() override {
    std::vector<double> xyz, q;
    test::rock_salt(2, 2.82, xyz, q);
    s.build(xyz, q, 4 * 2.82, 5.5, 0.5);
    std::mt19937 gen(31);
    std::uniform_real_distribution<double> u(-0.25, 0.25), d(-0.3, 0.3);
    for (double& c : s.x) c += u(gen);
    for (int32_t i = 1; i <= s.st.nato; i += 4) s.st.qe(i) = 0.8 * s.st.qq(i);
    s.st.qq(2) = s.st.qe(2) = 0.7;
    pm.resize(3 * static_cast<size_t>(s.st.nato));
    for (double& c : pm) c = d(gen);
  }

  // The program's reciprocal energy, leaving its virial parts in s.en.
  double reciprocal() {
    std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
    double erec = 0.0;
    s.en.virt_rec0 = s.en.virt_rec1 = 0.0;
    s.en.pstres_full.fill(0.0);
    if (s.eopt.cpme) {
      qreal(s.eopt, s.st, s.x.data(), s.en);
      mrecm(s.eopt, s.st, s.st.nato, pm.data(), nullptr, s.en, erec);
    }
    enerec(s.eopt, s.st, s.st.nato, s.x.data(), pm.data(), gr.data(), s.en, s.en.pstres_full, erec);
    return erec;
  }
};

// The strain derivative of every component: the trace against the scalar virial
// virt_rec0 + virt_rec1, the elements (1,2), (1,3), (2,3) against pstres_full -
// pstres_full_rec0 (r_a -> r_a + eps r_b), and the dipoles' share of the shear
// (pstres_full) against the differences with and without their components m·p
// following the strain. The dipoles are held fixed: for converged dipoles this is
// the derivative of the total energy (it is stationary in them), and so no
// convergence error enters.
// Tolerance 1e-6 |E| (E about 3e3 kcal/mol) for both methods: the program's sums
// end where their terms fall below the precision 1e-9, which leaves out about 1e-8
// of E, and the strain derivative of those terms is larger by 2 pi² m²/alpha²,
// about 40 there: 5e-7 |E|. The central differences, strain step h = 1e-5, add
// their truncation h²/6 E''' (E''' ~ 1e3 E: 2e-8 E) and rounding 1e-16 E/h; the
// mesh sum at order 10 and 0.3 Å adds an interpolation error well below these.
TEST_F(Stress, TensorMatchesStrainDerivativeOfTheEnergy) {
  for (bool pme : {false, true}) {
    s.setup(1e-9, pme, 10, 0.3);
    StrainedSum ref;
    ref.build(s, pm);
    const double e = reciprocal();
    const double tol = 1e-6 * std::abs(e);
    // The energies themselves: the left-out terms, 1e-8 of E, and the mesh's error.
    EXPECT_NEAR(ref.energy(Mat{}), e, 1e-7 * std::abs(e)) << "pme " << pme;
    const double h = 1e-5;
    Mat fd{};
    for (size_t a = 0; a < 3; ++a)
      for (size_t b = 0; b < 3; ++b) {
        Mat ep{}, em{};
        ep[a][b] = h;
        em[a][b] = -h;
        fd[a][b] = (ref.energy(ep) - ref.energy(em)) / (2 * h);
      }
    EXPECT_NEAR(s.en.virt_rec0 + s.en.virt_rec1, fd[0][0] + fd[1][1] + fd[2][2], tol) << "pme " << pme;
    const int32_t ab[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    double shear[3];
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t a = ab[c][0], b = ab[c][1];
      shear[c] = s.en.pstres_full(a, b);
      EXPECT_NEAR(s.en.pstres_full(a, b) - s.en.pstres_full_rec0(a, b),
                  fd[static_cast<size_t>(a - 1)][static_cast<size_t>(b - 1)], tol)
          << "pme " << pme << " element " << a << b;
      // The diagonal and the lower triangle are left as they were.
      EXPECT_EQ(s.en.pstres_full(b, a), 0.0);
      EXPECT_EQ(s.en.pstres_full(a, a), 0.0);
    }
    // The dipoles' share alone.
    for (int32_t c = 0; c < 3; ++c) {
      const size_t a = static_cast<size_t>(ab[c][0] - 1), b = static_cast<size_t>(ab[c][1] - 1);
      Mat ep{}, em{};
      ep[a][b] = h;
      em[a][b] = -h;
      const double fd_frozen = (ref.energy(ep, true) - ref.energy(em, true)) / (2 * h);
      EXPECT_GT(std::abs(shear[c]), 100 * tol) << "pme " << pme;
      EXPECT_NEAR(shear[c], fd[a][b] - fd_frozen, tol) << "pme " << pme << " element " << c;
    }
  }
}

}  // namespace
}  // namespace quendar

namespace quendar {
namespace {

// Field charges other than the permanent ones change nothing in a structure without
// dipoles: the charge-charge energy is that of the permanent charges in every part
// (real space, reciprocal sum, self term), so rock salt keeps its Madelung energy
// per ion pair, -1.747565 C/r0 to 1e-6 relative, and it does not depend on alpha,
// by both methods, with the field charges at 0.3 of the permanent ones or of the
// opposite sign.
TEST(EwaldFieldCharges, ChargeEnergyUsesThePermanentCharges) {
  const double r0 = 2.82, exact = -1.747564594633 * coulomb / r0;
  std::vector<double> xyz, q;
  test::rock_salt(2, r0, xyz, q);
  test::EwaldSystem s;
  s.build(xyz, q, 4 * r0, 5.5, 0.5);
  for (double f : {0.3, -1.0}) {
    for (int32_t i = 1; i <= s.st.nato; ++i) s.st.qe(i) = f * s.st.qq(i);
    for (bool pme : {false, true})
      for (double eps : {1e-7, 1e-11}) {
        s.setup(eps, pme, 10, 0.3);
        const double e = s.energy() / (s.st.nato / 2);
        EXPECT_NEAR(e / exact, 1.0, 1e-6) << "factor " << f << " pme " << pme << " eps " << eps;
      }
  }
}

}  // namespace
}  // namespace quendar
