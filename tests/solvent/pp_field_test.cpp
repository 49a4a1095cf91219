// Field at the pseudo-particle sites and the gradient kernels of their dipoles: the
// kernels are the derivative of -C sum_i p_i . E_i(x) at fixed dipoles (finite
// differences through the field routine, which also rewrites the image records),
// and the two-range field equals the two one-range fields.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "base/switching.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/polar_gradient.hpp"
#include "polarization/pp_gradient.hpp"
#include "solvent/pp_field.hpp"
#include "solvent_fixture.hpp"
#include "state/constants.hpp"

using namespace quendar;
using test::Solvated;

namespace {

constexpr int32_t nat = 40;

void prepare(Solvated& f) {
  f.polarized_with_soft_cores();
  f.lists();
}

std::vector<double> field(Solvated& f, bool cflag) {
  f.place_sites();
  std::vector<double> e(static_cast<size_t>(3 * f.s.nagrou2), 0.0);
  electric_field_pp(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.grp, f.t.ls, cflag, f.x(), e.data());
  return e;
}

}  // namespace

TEST(PseudoParticleField, KernelsAreTheGradientOfTheDipoleEnergy) {
  // Width of the outer switch of the listed charges: 1.5 Å, and zero, where the
  // switch is a step with no gradient of its own (and no 0 x inf).
  for (auto [nt, width] : {std::pair{1, 1.5}, std::pair{2, 1.5}, std::pair{2, 0.0}}) {
    test::set_threads(nt);
    Solvated f(nat, 41u);
    f.s.rswas = width;
    prepare(f);
    const int32_t first = f.s.nagroua + 1, last = f.s.nagrou2;
    ASSERT_GT(last - first, 50);
    std::mt19937 gen(3u);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<double> pm(static_cast<size_t>(3 * last));
    for (double& v : pm) v = u(gen);
    for (bool full : {true, false}) {
      auto energy = [&] {
        const std::vector<double> e = field(f, !full);
        double U = 0.0;
        for (int32_t i = first; i <= last; ++i)
          for (int a = 0; a < 3; ++a) U -= constants::coulomb * pm[3 * i - 3 + a] * e[3 * i - 3 + a];
        return U;
      };
      const double U0 = energy();
      ASSERT_NE(U0, 0.0);
      // The records of the last field call are the ones the kernels read.
      int32_t with_images = 0, switched = 0;
      for (int32_t i = first; i <= last; ++i) {
        const int32_t mi = f.s.natpol(i);
        const int64_t rec = f.s.nlimite_pp_index(mi) + 2 * f.s.nlimite_pp(f.s.maxdom, mi);
        const int32_t nk = f.s.nbvdwe_pp(rec + 1);
        with_images += nk > 1;
        for (int32_t m = 1; m <= nk; ++m) switched += f.s.nbvdwe_pp(rec + 2 * m) > 0;
      }
      EXPECT_GT(with_images, 0);
      EXPECT_EQ(switched > 0, width > 0.0);
      const int64_t n3 = 3 * f.s.ntot_part;
      std::vector<double> G(static_cast<size_t>(n3), 0.0), gt(3 * 6, 0.0);
      double virt = 0.0;
      const double dlim = 1.0 / std::min(f.s.rpol1, f.s.cmes(16));
      for (int32_t i = first; i <= last; ++i) {
        const int32_t mi = f.s.natpol(i);
        local = LocalSite{};
        local.x11 = f.x()[3 * mi - 3];
        local.x12 = f.x()[3 * mi - 2];
        local.x13 = f.x()[3 * mi - 1];
        local.p11 = pm[3 * i - 3];
        local.p12 = pm[3 * i - 2];
        local.p13 = pm[3 * i - 1];
        if (full)
          grade2s(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.grp, f.t.ls, mi, 3, f.x(), 6, gt.data(), gt.data() + 6,
                  gt.data() + 12, G.data(), virt);
        else
          grade2s1(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.grp, f.t.ls, mi, 2, dlim, f.x(), 6, gt.data(), gt.data() + 6,
                   gt.data() + 12, G.data(), virt);
        G[3 * mi - 3] += local.g1;
        G[3 * mi - 2] += local.g2;
        G[3 * mi - 1] += local.g3;
      }
      for (int32_t c = 1; c <= f.s.ncharge_tot; ++c)
        for (int a = 0; a < 3; ++a) G[3 * f.s.nmet(c) - 3 + a] += gt[6 * a + c - 1];
      std::vector<int64_t> comps = test::some_components(nat, 216);
      for (int32_t a : {2, 5, 9, 13, 20, 33, 3, 7})
        for (int q = 0; q < 3; ++q) comps.push_back(3 * a - 3 + q);
      for (int32_t i = first; i <= last; i += 9) {
        const int32_t mi = f.s.natpol(i);
        for (int q = 0; q < 3; ++q) comps.push_back(3 * mi - 3 + q);
      }
      for (double g : G) ASSERT_TRUE(std::isfinite(g)) << width;
      test::expect_gradient(energy, f.x(), comps, [&](int64_t c) { return G[c]; }, 2e-6);
    }
  }
  test::set_threads(1);
}

TEST(PseudoParticleField, TwoRangeFieldIsBothOneRangeFields) {
  test::set_threads(2);
  Solvated f(nat, 42u);
  prepare(f);
  const std::vector<double> eshort = field(f, true), efull = field(f, false);
  std::vector<double> e1(eshort.size()), e2(eshort.size());
  electric_field_pp2(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.grp, f.t.ls, f.x(), e1.data(), e2.data());
  double big = 0.0;
  for (size_t k = 3 * static_cast<size_t>(f.s.nagroua); k < e1.size(); ++k) {
    // Same sums in the same order over the same list rows: round-off only.
    EXPECT_NEAR(e1[k], eshort[k], 1e-13 * (1.0 + std::fabs(eshort[k])));
    EXPECT_NEAR(e2[k], efull[k], 1e-13 * (1.0 + std::fabs(efull[k])));
    big = std::max(big, std::fabs(e2[k] - e1[k]));
  }
  EXPECT_GT(big, 1e-4);  // the two ranges differ
  test::set_threads(1);
}

TEST(PseudoParticleField, EmptyRunGivesZeroFieldAndNoRecord) {
  test::set_threads(1);
  Solvated f(nat, 43u);
  f.s.cnopol_part = true;
  f.lists();
  // No charge sites: the field is the list part and the damping alone, every record empty.
  f.s.ncharge_tot = 0;
  const std::vector<double> e = field(f, false);
  for (int32_t i = f.s.nagroua + 1; i <= f.s.nagrou2; ++i) {
    const int32_t mi = f.s.natpol(i);
    EXPECT_EQ(f.s.nbvdwe_pp(f.s.nlimite_pp_index(mi) + 2 * f.s.nlimite_pp(f.s.maxdom, mi) + 1), 0);
  }
  EXPECT_NE(e[3 * f.s.nagroua], 0.0);
}

// The field of the atoms' dipoles at the pseudo-particle sites, walked over their
// polarization lists, and its reaction on the atoms (from the sites' dipoles),
// against a plain double loop over every polarizable atom and image: the ordered
// lists hold every pair that the cut-off switch reaches (it ends at rlsolv, inside
// shell 3), and the damping (exp(-0.3 r^3)) is below 1e-21 beyond its shell at 5.5 Å.
TEST(PseudoParticleField, SiteFieldOfTheAtomDipolesEqualsAPlainDoubleLoop) {
  for (int32_t nt : {1, 3})
    for (const bool double_sweeps : {true, false}) {
      SCOPED_TRACE(double_sweeps ? "coefficients in double" : "coefficients in single precision");
      test::set_threads(nt);
      Solvated f(nat, 17u);
      Partage& s = f.s;
      s.double_sweeps = double_sweeps;
      for (int32_t j = 1; j <= s.ntot_part; ++j) s.rvwalc2(j) = j % 5 == 0 ? 0.2 : 0.0;
      f.lists();
      const int32_t n0 = s.nagroua + 1, n1 = s.nagrou2;
      ASSERT_GT(n1 - n0, 20);
      const int64_t lopt = s.length_optimal;
      std::mt19937 gen(5u);
      std::uniform_real_distribution<double> u(-0.3, 0.3);
      std::vector<double> pm1(static_cast<size_t>(lopt), 0.0), buf(static_cast<size_t>(lopt * team()), 0.0);
      for (int32_t k = 0; k < 3 * n1; ++k) pm1[static_cast<size_t>(k)] = u(gen);
      s.nvarc_optimal = static_cast<int32_t>(lopt);
      s.p2.allocate(Range(lopt));
      s.p2.fill(0.0);
      const double rsw = s.rswas, rpol = s.rlsolv;
      mind1(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.ls, f.t.en, f.t.pol, 2, 3, n0, n1, s.maxnb_pol_pp, s.nlimita_pp,
            s.nlimita_pp_index, s.nbalpha_pp, rsw, rpol, f.x(), 1, nullptr, nullptr, pm1.data(), buf.data());

      const double* x = f.x();
      std::vector<double> site(static_cast<size_t>(3 * n1), 0.0), atom(static_cast<size_t>(3 * s.nagroua), 0.0);
      // The summed magnitudes of each component's terms, c1 p + c2 (d.p) d with the two
      // coefficients c1 = d3 - c3 and c2 = c5 + d5: a coefficient kept in single
      // precision moves its terms by at most single_rounding of them.
      std::vector<double> site_scale(site.size(), 0.0), atom_scale(atom.size(), 0.0);
      for (int32_t i = n0; i <= n1; ++i) {
        const int32_t ni = s.natpol(i);
        const double* pi = &pm1[static_cast<size_t>(3 * i - 3)];
        for (int32_t j = 1; j <= s.nagroua; ++j)
          for (int32_t o = 0; o < 81; o += 3) {
            double d[3];
            for (int a = 0; a < 3; ++a) d[a] = x[3 * ni - 3 + a] - (x[3 * j - 3 + a] + s.dsymp(o + 1 + a));
            const double s2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + s.rvwalc2(ni) + s.rvwalc2(j);
            const double r = std::sqrt(s2), y = 1.0 / r;
            if (r >= rpol) continue;
            const double* pj = &pm1[static_cast<size_t>(3 * j - 3)];
            // Bare tensor under the switch, then the damped part.
            const double sw = smooth5_clamped_powers_first((r - (rpol - rsw)) / rsw);
            const double c3 = sw * y * y * y, c5 = 3.0 * y * y * c3;
            const double au3 = s.adamp(200 * s.ntype(ni) + s.ntype(j)) * s2 * r;
            const double g = std::exp(-au3) * smooth5_clamped_powers_first((r - s.rmind) * s.dlims);
            const double d3 = g * y * y * y, d5 = -3.0 * (1.0 + au3) * y * y * d3;
            const double dpj = d[0] * pj[0] + d[1] * pj[1] + d[2] * pj[2];
            const double dpi = d[0] * pi[0] + d[1] * pi[1] + d[2] * pi[2];
            for (int a = 0; a < 3; ++a) {
              site[static_cast<size_t>(3 * i - 3 + a)] += (c5 + d5) * dpj * d[a] + (d3 - c3) * pj[a];
              atom[static_cast<size_t>(3 * j - 3 + a)] += (c5 + d5) * dpi * d[a] + (d3 - c3) * pi[a];
              site_scale[static_cast<size_t>(3 * i - 3 + a)] +=
                  std::abs((c5 + d5) * dpj * d[a]) + std::abs((d3 - c3) * pj[a]);
              atom_scale[static_cast<size_t>(3 * j - 3 + a)] +=
                  std::abs((c5 + d5) * dpi * d[a]) + std::abs((d3 - c3) * pi[a]);
            }
          }
      }
      double big = 0.0;
      for (double v : site) big = std::max(big, std::fabs(v));
      ASSERT_GT(big, 1e-3);
      // frsqrt carries ~14 digits and the sums run in another order: 1e-11 of the
      // largest component; coefficients in single precision add up to single_rounding
      // of the component's summed magnitudes.
      const double rounding = double_sweeps ? 0.0 : PairValues::single_rounding;
      for (int32_t i = n0; i <= n1; ++i)
        for (int a = 0; a < 3; ++a) {
          const size_t c = static_cast<size_t>(3 * i - 3 + a);
          EXPECT_NEAR(s.p2(3 * i - 2 + a), site[c], 1e-11 * big + rounding * site_scale[c]) << "site " << i;
        }
      for (int32_t j = 1; j <= s.nagroua; ++j)
        for (int a = 0; a < 3; ++a) {
          const size_t c = static_cast<size_t>(3 * j - 3 + a);
          double v = 0.0;
          for (int32_t t = 0; t < team(); ++t) v += buf[static_cast<size_t>(t * lopt + 3 * j - 3 + a)];
          EXPECT_NEAR(v, atom[c], 1e-11 * big + rounding * atom_scale[c]) << "atom " << j;
        }
      // The solve's kept rows (formed by a first sweep, read by a second) and, where the
      // coefficients are kept in double as the options' pair store keeps them, that
      // store (formed, then read) give the plain sweep's field to the last bit: the same
      // coefficients through the same product.
      // The atoms' field: the thread columns summed in thread order.
      auto atoms_field = [&] {
        std::vector<double> v(static_cast<size_t>(lopt), 0.0);
        for (int32_t t = 0; t < team(); ++t)
          for (int64_t c = 0; c < lopt; ++c) v[static_cast<size_t>(c)] += buf[static_cast<size_t>(t * lopt + c)];
        return v;
      };
      const std::vector<double> plain_sites(s.p2.data(), s.p2.data() + lopt), plain_atoms = atoms_field();
      std::vector<int64_t> index(static_cast<size_t>(n1) + 1, 1);
      for (int32_t i = n0; i <= n1; ++i)
        index[static_cast<size_t>(i)] =
            index[static_cast<size_t>(i) - 1] + 2 * std::max(s.nlimita_pp(3, s.natpol(i)), 0);
      std::vector<double> store(static_cast<size_t>(index[static_cast<size_t>(n1)]));
      for (int32_t sweep = 0; sweep < (double_sweeps ? 4 : 2); ++sweep) {
        const int32_t ndopt = sweep < 2 ? 1 : sweep == 2 ? 2 : 3;
        if (sweep == 0) s.sweep_pairs.reset(true);
        std::fill(buf.begin(), buf.end(), 0.0);
        s.p2.fill(0.0);
        mind1(f.t.eopt, f.t.ff, f.t.st, f.t.chk, f.t.ls, f.t.en, f.t.pol, 2, 3, n0, n1, s.maxnb_pol_pp, s.nlimita_pp,
              s.nlimita_pp_index, s.nbalpha_pp, rsw, rpol, f.x(), ndopt, ndopt == 1 ? nullptr : index.data(),
              ndopt == 1 ? nullptr : store.data(), pm1.data(), buf.data());
        bool kept = false;
        for (const SweepCoefficients& c : s.sweep_pairs.store) kept = kept || c.formed;
        ASSERT_TRUE(kept);
        const std::vector<double> atoms = atoms_field();
        for (int64_t c = 0; c < lopt; ++c) {
          ASSERT_EQ(s.p2.data()[c], plain_sites[static_cast<size_t>(c)]) << "sweep " << sweep << " entry " << c;
          ASSERT_EQ(atoms[static_cast<size_t>(c)], plain_atoms[static_cast<size_t>(c)]) << "sweep " << sweep;
        }
      }
      s.sweep_pairs.reset(false);
    }
  test::set_threads(1);
}
