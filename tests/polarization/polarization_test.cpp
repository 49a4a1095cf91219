#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "io/units.hpp"
#include "fixture.hpp"
#include "support/held_thread.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/langevin.hpp"
#include "state/constants.hpp"
#include <algorithm>
#include <sstream>

using namespace quendar;
using namespace quendar::test;

namespace {

using Dipoles = PolarTest;
using PolarizationGradient = PolarTest;
using DipoleField = PolarTest;
using Solver = PolarTest;

// Reference L(x) and ln(sinh x/x) in long double: series below 0.5, closed form above.
long double ref_l(long double x) {
  if (x < 0.1L) {
    long double s = 0, x2 = x * x;
    // L(x) = x/3 - x³/45 + 2x⁵/945 - x⁷/4725 + 2x⁹/93555 - 1382x¹¹/638512875
    const long double c[] = {1.0L / 3, -1.0L / 45, 2.0L / 945, -1.0L / 4725, 2.0L / 93555, -1382.0L / 638512875};
    long double t = x;
    for (long double ci : c) {
      s += ci * t;
      t *= x2;
    }
    return s;
  }
  return 1.0L / std::tanh(x) - 1.0L / x;
}

}  // namespace

TEST(Langevin, FullAccuracyOverTheRange) {
  // Relative error within a few units of rounding (8e-16: at x = 1 coth x - 1/x still
  // loses two bits) wherever the closed form would cancel.
  for (double x : {1e-12, 1e-6, 9.9e-6, 1e-5, 1e-3, 0.1, 0.49, 0.99, 1.0, 3.0, 30.0}) {
    const long double r = ref_l(x);
    EXPECT_NEAR(langevin_l(x), static_cast<double>(r), 8e-16 * static_cast<double>(r)) << x;
  }
  // ln(sinh x/x): small-x series x²/6 - x⁴/180, large x without overflow.
  for (double x : {1e-8, 1e-4, 1e-2}) {
    const double s = x * x / 6 - std::pow(x, 4) / 180 + std::pow(x, 6) / 2835;
    EXPECT_NEAR(ln_sinhc(x), s, 1e-15 * s) << x;
  }
  EXPECT_NEAR(ln_sinhc(2.0), std::log(std::sinh(2.0) / 2.0), 1e-15);
  EXPECT_NEAR(ln_sinhc(1000.0), 1000.0 - std::log(2000.0), 1e-12);
  EXPECT_TRUE(std::isfinite(ln_sinhc(1e6)));
}

TEST(Langevin, LawLimitsAndDerivative) {
  // Zero field, weak field (linear response), strong field (below pmax).
  EXPECT_EQ(law_factor(1.5, 0.7, 0.0), 1.5);
  EXPECT_NEAR(law_factor(1.5, 0.7, 1e-9), 1.5, 1e-15);
  const double pm = law_factor(1.5, 0.7, 1e4) * 1e4;
  EXPECT_LT(pm, 0.7);
  EXPECT_GT(pm, 0.7 * (1 - 1e-4));
  // dF/dE = p (central differences, h = 1e-6: error h²·F''' ~ 1e-12).
  for (double E : {0.01, 0.3, 2.0}) {
    const double h = 1e-6;
    const double d = (site_free_energy(1.5, 0.7, E + h) - site_free_energy(1.5, 0.7, E - h)) / (2 * h);
    EXPECT_NEAR(d, law_factor(1.5, 0.7, E) * E, 1e-9) << E;
  }
  double ex = 0.3, ey = -0.1, ez = 0.2;
  const double f = law_factor(1.2, 0.5, std::sqrt(0.14));
  langev(1.2, 0.5, ex, ey, ez);
  EXPECT_DOUBLE_EQ(ex, 0.3 * f);
  EXPECT_NEAR(clangi(0.5), 0.5 * 2.75 / 0.75, 1e-15);
}

// The law's dipole f|E| is pmax L(x), x = 3 alpha |E|/pmax, on both sides of x = 1,
// where the factor changes its form, and at x = 1 itself (8e-16 relative: L to a
// few units of rounding, as above, and the factor's division); and the factors that
// a vector loop over sites forms are those of one site at a time, bit for bit.
TEST(Langevin, LawFactorOnBothSidesOfItsFormsAndInVectorLoops) {
  const double alpha = 1.5, pmax = 0.7;
  std::vector<double> emod;
  for (double x : {1e-7, 0.3, 0.999999, 1.0, 1.000001, 2.0, 40.0}) emod.push_back(x * pmax / (3.0 * alpha));
  for (double e : emod) {
    const double x = 3.0 * alpha * (e / pmax);
    const double r = static_cast<double>(ref_l(x));
    EXPECT_NEAR(law_factor(alpha, pmax, e) * e, pmax * r, 8e-16 * pmax * r) << x;
  }
  for (int k = 0; k < 61; ++k) emod.push_back(0.02 * k * pmax / (3.0 * alpha));
  std::vector<double> lanes(emod.size());
  const size_t n = emod.size();
#pragma omp simd
  for (size_t k = 0; k < n; ++k) lanes[k] = law_factor(alpha, pmax, emod[k]);
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(lanes[k], law_factor(alpha, pmax, emod[k])) << emod[k];
}

// The inverse of L returns the argument of L to rounding, on both sides of the
// series' bound, of y = 1 (where the Newton steps change their form of L), of the
// closed form's bound y = 25, and close to saturation; 1.000459... is a root where
// the steps swing between two neighbours. L is evaluated to 1e-16; near saturation
// dy/dx = y², so the rounding of x (2e-16) moves y by y·2e-16 relative: tolerance
// (1e-13 + 1e-15 y) relative.
TEST(Langevin, InverseUndoesTheLaw) {
  for (double y : {1e-6, 2.9e-3, 3.1e-3, 0.2, 0.999, 1.0, 1.0004590052063633, 1.001, 5.0, 24.9, 25.1, 40.0,
                   1e4}) {
    const double x = langevin_l(y);
    EXPECT_NEAR(langevin_inverse(x), y, (1e-13 + 1e-15 * y) * y) << y;
  }
  EXPECT_EQ(langevin_inverse(0.0), 0.0);
}

// The inverse of many values, taken eight lanes at a time, is the one-value inverse to
// the bit: values of the series, of the closed form near saturation and of Newton's
// steps on both sides of y = 1 (the root where the steps swing between neighbours
// among them), mixed within blocks, so that lanes leave a block at different steps and
// the last block is short.
TEST(Langevin, InverseOfManyValuesIsTheOneValueInverse) {
  std::vector<double> x;
  for (double y : {1e-6, 2.9e-3, 3.1e-3, 0.2, 0.999, 1.0, 1.0004590052063633, 1.001, 5.0, 24.9, 25.1, 40.0, 1e4})
    x.push_back(langevin_l(y));
  x.push_back(0.0);
  for (int k = 0; k < 40; ++k) x.push_back(0.0237 * k);  // 0 to 0.92: every form
  x.push_back(0.9599999);
  x.push_back(0.96);
  std::vector<double> y(x.size(), -1.0);
  langevin_inverse_many(static_cast<int64_t>(x.size()), x.data(), y.data());
  for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(y[k], langevin_inverse(x[k])) << "x " << x[k];
}

TEST_F(Dipoles, TwoSitesFarApartClosedForm) {
  System s;
  s.atoms = {{0, 0, 0, 0.0, 2.0, 1}, {0, 0, 12.0, 1.0, 0.0, 2}};
  s.pmax1 = 0.4;
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  const double ep = energy_full(st, x.data());
  const double E = 1.0 / 144.0;  // q/r² at the site, e/Å²
  const double xx = 3 * 2.0 * E / 0.4;
  const double pz = st.p1(3);
  EXPECT_NEAR(pz, -0.4 * langevin_l(xx), 1e-15);
  EXPECT_NEAR(ep, -constants::coulomb * 0.4 * 0.4 / 6.0 * ln_sinhc(xx), 1e-12);
}

TEST_F(Dipoles, LinearRegimeEqualsDenseSolve) {
  System s = molecule30();
  s.atoms.resize(20);
  s.excl.erase(std::remove_if(s.excl.begin(), s.excl.end(), [](auto& e) { return e[0] > 20 || e[1] > 20; }),
               s.excl.end());
  s.pmax1 = s.pmax2 = 1e7;
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  energy_full(st, x.data());
  auto& p = st;
  ASSERT_LT(p.optind_iter, p.nitermu);
  const int n = 20, m = 3 * n;
  // (α⁻¹ - T) p = E0 with the damped tensor of every non-excluded pair.
  std::vector<double> A(m * m, 0.0), b(m);
  for (int i = 1; i <= n; ++i) {
    for (int c = 0; c < 3; ++c) {
      A[(3 * i - 3 + c) * m + 3 * i - 3 + c] = 1.0 / p.agroup(i);
      b[3 * i - 3 + c] = p.e(3 * i - 2 + c);
    }
    for (int j = 1; j <= n; ++j) {
      if (j == i) continue;
      bool ex = false;
      for (auto& e : s.excl) ex |= (e[0] == i && e[1] == j) || (e[0] == j && e[1] == i);
      if (ex) continue;
      const double d[3] = {x[3 * i - 3] - x[3 * j - 3], x[3 * i - 2] - x[3 * j - 2], x[3 * i - 1] - x[3 * j - 1]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const int lo = std::min(i, j), hi = std::max(i, j);
      const double a = p.adamp(200 * p.ntype(lo) + p.ntype(hi));
      const double u = (r - p.rmind) * p.dlims;
      const double W = u < 0 ? 1 : (u > 1 ? 0 : 1 - 10 * u * u * u + 15 * u * u * u * u - 6 * std::pow(u, 5));
      const double g = std::exp(-a * r * r * r) * W;
      const double l3 = 1 - g, l5 = 1 - (1 + a * r * r * r) * g;
      for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 3; ++e)
          A[(3 * i - 3 + c) * m + 3 * j - 3 + e] -= 3 * l5 * d[c] * d[e] / std::pow(r, 5) - (c == e) * l3 / std::pow(r, 3);
    }
  }
  for (int k = 0; k < m; ++k) {  // Gaussian elimination with partial pivoting
    int piv = k;
    for (int r = k + 1; r < m; ++r)
      if (std::abs(A[r * m + k]) > std::abs(A[piv * m + k])) piv = r;
    for (int c = 0; c < m; ++c) std::swap(A[k * m + c], A[piv * m + c]);
    std::swap(b[k], b[piv]);
    for (int r = k + 1; r < m; ++r) {
      const double f = A[r * m + k] / A[k * m + k];
      for (int c = k; c < m; ++c) A[r * m + c] -= f * A[k * m + c];
      b[r] -= f * b[k];
    }
  }
  for (int k = m - 1; k >= 0; --k) {
    for (int c = k + 1; c < m; ++c) b[k] -= A[k * m + c] * b[c];
    b[k] /= A[k * m + k];
  }
  // The solver stops at 1e-10 D per site; the single-precision start of 1/r leaves
  // ~1e-12 relative in the tensor.
  for (int k = 0; k < m; ++k) EXPECT_NEAR(p.p1(k + 1), b[k], 1e-9) << k;
}

namespace {

// Central differences of the energy with re-solved dipoles against the analytic
// gradient; net force and torque of the gradient.
void check_gradient(Partage& st, const System& s, bool two_level) {
  load(st, s);
  threads(1);
  if (two_level) {
    st.clim1 = true;
    st.rpol1 = 6.0;
    st.rpol2 = 5.0;
    st.rswap = 2.0;
  }
  auto eval = [&](std::vector<double>& x, std::vector<double>* g) {
    return two_level ? energy_short(st, x.data(), g) : energy_full(st, x.data(), g);
  };
  auto x = coords(st, s);
  std::vector<double> g;
  eval(x, &g);
  const int n = static_cast<int>(s.atoms.size());
  const double h = 1e-4;
  double fx = 0, fy = 0, fz = 0, tx = 0, ty = 0, tz = 0;
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      auto xp = x, xm = x;
      xp[3 * i + c] += h;
      xm[3 * i + c] -= h;
      const double fd = (eval(xp, nullptr) - eval(xm, nullptr)) / (2 * h);
      EXPECT_NEAR(g[3 * i + c], fd, 1e-5) << "atom " << i + 1 << " component " << c;
    }
    fx += g[3 * i];
    fy += g[3 * i + 1];
    fz += g[3 * i + 2];
    tx += x[3 * i + 1] * g[3 * i + 2] - x[3 * i + 2] * g[3 * i + 1];
    ty += x[3 * i + 2] * g[3 * i] - x[3 * i] * g[3 * i + 2];
    tz += x[3 * i] * g[3 * i + 1] - x[3 * i + 1] * g[3 * i];
  }
  // Pair terms cancel exactly up to rounding; the torque vanishes at self-consistency.
  EXPECT_NEAR(fx, 0, 1e-9);
  EXPECT_NEAR(fy, 0, 1e-9);
  EXPECT_NEAR(fz, 0, 1e-9);
  EXPECT_NEAR(tx, 0, 1e-6);
  EXPECT_NEAR(ty, 0, 1e-6);
  EXPECT_NEAR(tz, 0, 1e-6);
}

}  // namespace

TEST_F(PolarizationGradient, OneLevelMolecule30) { check_gradient(st, molecule30(), false); }
TEST_F(PolarizationGradient, OneLevelHexamer) { check_gradient(st, hexamer(), false); }
TEST_F(PolarizationGradient, ShortLevelMolecule30) { check_gradient(st, molecule30(), true); }
TEST_F(PolarizationGradient, ShortLevelHexamer) { check_gradient(st, hexamer(), true); }

namespace {

// Two-level run: the slow level gr2 = full level minus short level is the derivative
// of epol2 - epol1 (central differences, dipoles of both levels re-solved), and
// gr1 + gr2 equals the gradient of the one-level run.
void check_two_level(Partage& st, const System& s) {
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  std::vector<double> g_one;
  const double e_one = energy_full(st, x.data(), &g_one);
  auto& p = st;
  p.clim1 = true;
  p.rpol1 = 6.0;
  p.rpol2 = 5.0;
  p.rswap = 2.0;
  double e1 = 0.0;
  std::vector<double> g1, gf;
  const double ef = energy_two_level(st, x.data(), &e1, &g1, &gf);
  // The full level is the one-level energy; the dipoles of the two runs agree to
  // the solver's tolerance (2e-11 e Å per site), which the gradient sees to first
  // order (Coulomb factor × field gradient ~ 1e2 per e Å).
  EXPECT_NEAR(ef, e_one, 1e-9 * std::abs(e_one));
  const int n = static_cast<int>(s.atoms.size());
  std::vector<double> g2(3 * n);
  for (int k = 0; k < 3 * n; ++k) {
    g2[k] = gf[k] - g1[k];
    EXPECT_NEAR(g1[k] + g2[k], g_one[k], 1e-7) << k;
  }
  const double h = 1e-4;
  double f[3] = {0, 0, 0};
  for (int k = 0; k < 3 * n; ++k) {
    auto xp = x, xm = x;
    xp[k] += h;
    xm[k] -= h;
    double ap = 0.0, am = 0.0;
    const double bp = energy_two_level(st, xp.data(), &ap), bm = energy_two_level(st, xm.data(), &am);
    EXPECT_NEAR(g2[k], ((bp - ap) - (bm - am)) / (2 * h), 1e-5) << "component " << k;
    f[k % 3] += g2[k];
  }
  for (double c : f) EXPECT_NEAR(c, 0.0, 1e-9);  // pair terms cancel up to rounding
}

}  // namespace

TEST_F(PolarizationGradient, TwoLevelMolecule30) { check_two_level(st, molecule30()); }
TEST_F(PolarizationGradient, TwoLevelHexamer) { check_two_level(st, hexamer()); }

TEST_F(DipoleField, ModesListAndAllPairsAgree) {
  System s = molecule30();
  load(st, s);
  threads(1);
  auto& p = st;
  Themes t(p);
  auto x = coords(st, s);
  const int L = p.length_optimal;
  std::vector<double> pm1(L + 4, 0.0), f1(L), f2(L), f3(L), fl(L);
  for (int k = 0; k < 90; ++k) pm1[k + 4] = 0.01 * std::sin(1.7 * k);
  const double* d = pm1.data() + 4;
  p.nvarc_optimal = L;
  // The list kernel on the reference path, its coefficients in double as the all-pairs
  // kernel's.
  p.double_sweeps = true;
  std::vector<double> store(p.ndsize1);
  mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, 30, x.data(), 1, p.nsize_stor1.data(), store.data(), d,
        f1.data());
  p.nsize_stor1(1) = -1;
  mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, 30, x.data(), 2, p.nsize_stor1.data(), store.data(), d,
        f2.data());
  EXPECT_EQ(p.nsize_stor1(1), 1);
  mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, 30, x.data(), 3, p.nsize_stor1.data(), store.data(), d,
        f3.data());
  // List kernel with a cut-off beyond every pair (walking shell 3 of the atom rows):
  // the same damped field.
  mind1(p, p, p, p, p, p, p, 3, 3, 1, 30, p.maxnb_pol_aa, p.nlimita, p.nlimita_index, p.nbalpha, 1.0, 200.0,
        x.data(), 1, p.nsize_stor2.data(), nullptr, d, fl.data());
  // Blocked: several partner blocks.
  std::vector<double> fb(L);
  p.length_block = 7;
  mind2(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, 1, 30, x.data(), 1, p.nsize_stor1.data(), store.data(), d,
        fb.data());
  for (int k = 0; k < 90; ++k) {
    const double tol = 1e-12 * (1 + std::abs(f1[k]));  // single-precision start refined once
    EXPECT_NEAR(f2[k], f1[k], tol);
    EXPECT_NEAR(f3[k], f1[k], tol);
    EXPECT_NEAR(fl[k], f1[k], tol);
    EXPECT_NEAR(fb[k], f1[k], 1e-15);
  }
}

// Within a solve the first sweep of the list field keeps each row's words and
// coefficients and the later sweeps read them; the options' pair store is formed by
// one sweep (2) and read by the later ones (3): with other dipoles every later sweep
// of either store must give the field of a plain computing sweep to the last bit (the
// same coefficients through the same product), damped pairs included, at one thread
// and at three, with the coefficients in single precision (the solve's store) and in
// double (both stores); once the solve is closed nothing is kept.
TEST_F(DipoleField, KeptListCoefficientsGiveTheComputedFieldBitForBit) {
  System s = molecule30();
  load(st, s);
  auto& p = st;
  Themes t(p);
  auto x = coords(st, s);
  const int L = p.length_optimal;
  p.nvarc_optimal = L;
  // The first four partners of every row damped, the damping switched on everywhere.
  for (int32_t i = 1; i <= 30; ++i) p.nlimita(1, i) = std::min(p.nlimita(3, i), 4);
  p.rmind = 50.0;
  int64_t no_store[1] = {-1};
  // The options' store of the rows walked (shell 3): site i's 2 n coefficients from
  // position index[i - 1].
  std::vector<int64_t> index(31, 1);
  for (int32_t i = 1; i < 30; ++i) index[i] = index[i - 1] + 2 * std::max(p.nlimita(3, i), 0);
  std::vector<double> options_store(static_cast<size_t>(index[29] + 2 * std::max(p.nlimita(3, 30), 0)));
  for (int nt : {1, 3})
    for (const bool double_sweeps : {true, false}) {
      threads(nt);
      p.double_sweeps = double_sweeps;
      // The field of the dipoles pm (sites 1..30) by one sweep, its thread columns summed.
      auto sweep = [&](const std::vector<double>& pm, int32_t ndopt = 1) {
        std::vector<double> cols(static_cast<size_t>(L) * nt, 0.0), f(L, 0.0);
        mind1(t.eopt, t.ff, t.st, t.chk, t.ls, t.en, t.pol, 3, 3, 1, 30, p.maxnb_pol_aa, p.nlimita, p.nlimita_index,
              p.nbalpha, 1.0, 200.0, x.data(), ndopt, ndopt == 1 ? no_store : index.data(),
              ndopt == 1 ? nullptr : options_store.data(), pm.data() + 4, cols.data());
        for (int c = 0; c < L; ++c)
          for (int q = 0; q < nt; ++q) f[c] += cols[static_cast<size_t>(q) * L + c];
        return f;
      };
      p.sweep_pairs.reset(true);
      for (int k = 0; k < 4; ++k) {
        std::vector<double> pm(L + 4, 0.0);
        for (int c = 0; c < 90; ++c) pm[c + 4] = 0.01 * std::sin(1.7 * c + 0.9 * k);
        const std::vector<double> kept = sweep(pm);
        ASSERT_TRUE(p.sweep_pairs.store[0].formed || p.sweep_pairs.store[1].formed);
        p.sweep_pairs.open = false;
        const std::vector<double> plain = sweep(pm);
        p.sweep_pairs.open = true;
        for (int c = 0; c < 90; ++c) ASSERT_EQ(plain[c], kept[c]) << "threads " << nt << " sweep " << k;
        // A sweep that reads the solve's store knows each unit's rows ahead, and a
        // thread adds the units' sums as the units writing its rows close, with no
        // barrier first: with the last thread stalled within its unit, the same bits.
        if (nt > 1) {
          test::HoldThread hold(nt - 1, 3000, true);
          const std::vector<double> stalled = sweep(pm);
          for (int c = 0; c < 90; ++c) ASSERT_EQ(plain[c], stalled[c]) << "stalled, sweep " << k;
        }
        if (double_sweeps) {
          const std::vector<double> stored = sweep(pm, k == 0 ? 2 : 3);
          for (int c = 0; c < 90; ++c)
            ASSERT_EQ(plain[c], stored[c]) << "options' store, threads " << nt << " sweep " << k;
        }
        if (k == 0) {
          double m = 0.0;
          for (int c = 0; c < 90; ++c) m = std::max(m, std::fabs(plain[c]));
          ASSERT_GT(m, 0.0);
        }
      }
      p.sweep_pairs.reset(false);
      for (const SweepCoefficients& c : p.sweep_pairs.store) EXPECT_FALSE(c.formed);
    }
  threads(1);
}

TEST_F(DipoleField, ThreadsStoreAndBlocksGiveTheSameEnergy) {
  System s = hexamer();
  load(st, s);
  threads(1);
  auto x = coords(st, s);
  std::vector<double> g1, g4;
  const double e1 = energy_full(st, x.data(), &g1);
  st.cpmem = true;
  st.length_block = 5;
  for (int nt : {4, 8}) {
    threads(nt);
    const double e4 = energy_full(st, x.data(), &g4);
    EXPECT_NEAR(e4, e1, 1e-10 * std::abs(e1)) << nt;
    for (int k = 0; k < 54; ++k) EXPECT_NEAR(g4[k], g1[k], 1e-9) << nt;
  }
  threads(1);
}

TEST_F(DipoleField, DampingContinuousAcrossTheRepulsionShell) {
  // The repulsion radius (shell 1 of the polarization list) falls short of the
  // damping range: the damping must still reach every pair within rdamp.
  System s;
  s.atoms = {{0, 0, 0, 0.5, 1.5, 1}, {0, 0, 2.0, -0.5, 1.5, 1}, {2.7, 0, 0, 0.3, 1.0, 2}};
  s.r1 = 2.2;
  auto e_at = [&](double z) {
    s.atoms[1].z = z;
    load(st, s);
    st.rpol3 = 2.2;
    threads(1);
    auto x = coords(st, s);
    return energy_full(st, x.data());
  };
  // Crossing the shell radius r1 + rclh = 2.5 Å.
  const double a = e_at(2.5 - 1e-7), b = e_at(2.5 + 1e-7);
  EXPECT_NEAR(a, b, 1e-5);
}

TEST_F(Solver, WarnsAtTheLastSweepAndStopsOnNaN) {
  System s = hexamer();
  load(st, s);
  threads(1);
  st.nitermu = 2;
  auto x = coords(st, s);
  std::ostringstream out;
  io::set_listing(&out);
  energy_full(st, x.data());
  io::set_listing(nullptr);
  EXPECT_NE(out.str().find("WARNING: Reached maximum optind iteration."), std::string::npos);
  st.nitermu = 50;
  x[0] = NAN;
  std::ostringstream out2;
  io::set_listing(&out2);
  EXPECT_THROW(energy_full(st, x.data()), run_stopped);
  io::set_listing(nullptr);
  EXPECT_NE(out2.str().find("NaN"), std::string::npos);
}
