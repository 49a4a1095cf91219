// The four group-multipole operations against direct atom-pair sums: exact when every
// group pair is near, a far-field error that falls as the group cut-off grows, thread
// independence and the accumulation rules of the outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "groupmultipole/gm_system.hpp"
#include "groupmultipole/reference.hpp"
#include "polarization/field_pairs.hpp"
#include "support/held_thread.hpp"

namespace quendar::test {
namespace {

// 27 waters, a four-group chain with shared end atoms and two ions; its diameter is
// below 25 Å, so a cut-off of 100 Å makes every group pair near.
void standard(GmSystem& s, double rlimg2) {
  s.water_cluster(3, 3.0, 7);
  const double c0[3] = {-6.0, 6.5, 0.0};
  s.chain(4, c0);
  s.ion(7.0, 0.5, 0.3, 1.0);
  s.ion(-7.2, -0.4, 0.6, -1.0);
  s.build(rlimg2);
}

// The standard system and three charged lone atoms bonded to nothing: they stay
// one-atom groups of the polarizable range, taken after the hydrogen-bond groups.
void with_lone_atoms(GmSystem& s, double rlimg2) {
  for (const auto& c : {std::array<double, 3>{0.0, -7.5, 0.0}, {2.5, -7.0, 1.0}, {-2.0, 0.0, 7.5}}) {
    const int32_t a = s.add_atom(c[0], c[1], c[2], t_c, 0.3);
    s.polgroups.push_back({a});
    s.molecules.push_back({a});
  }
  standard(s, rlimg2);
}

// 64 waters around a ten-group chain through the cluster's middle plane.
void solvated_chain(GmSystem& s, double rlimg2) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> j(-0.2, 0.2);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < 4; ++l) {
        const double c[3] = {3.1 * (i - 1.5) + j(gen), 3.1 * (k - 1.5) + 6.0 + j(gen), 3.1 * (l - 1.5) + j(gen)};
        if (std::abs(c[1]) < 2.5) continue;  // room for the chain
        s.water(c, gen);
      }
  const double c0[3] = {-12.5, 0.0, -1.0};
  s.chain(10, c0);
  s.build(rlimg2);
}

// Eight waters, a polarizable ion without charge 2 Å from the first oxygen, and a
// charged ion that is not a polarizable site (numbered last) 2.1 Å from the second;
// of the two closest pairs of atoms of different waters, the first leaves out its
// partner's charge while the partner keeps its own, the second the other way round.
void sided(GmSystem& s, double rlimg2) {
  s.water_cluster(2, 3.0, 5);
  s.ion(s.x[0] + 2.0, s.x[1], s.x[2], 0.0);
  s.ion(s.x[9], s.x[10] + 2.1, s.x[11], 0.8);
  s.nsite = s.n - 1;
  std::vector<std::array<int32_t, 2>> close;
  auto dist = [&](const std::array<int32_t, 2>& w) {
    double r2 = 0.0;
    for (int c = 0; c < 3; ++c) r2 += std::pow(s.x[3 * w[0] - 3 + c] - s.x[3 * w[1] - 3 + c], 2);
    return std::sqrt(r2);
  };
  for (int32_t a = 1; a <= 24; ++a)
    for (int32_t b = a + 1; b <= 24; ++b)
      if ((a - 1) / 3 != (b - 1) / 3) close.push_back({a, b});
  std::sort(close.begin(), close.end(), [&](const auto& u, const auto& v) { return dist(u) < dist(v); });
  s.one_way = {close[0], {close[1][1], close[1][0]}};
  s.build(rlimg2);
}

// Dipoles of 0.05 to 0.3 e·Å, with the padding before site 1 zero.
struct Dipoles {
  std::vector<double> v;
  double* pm1;
  Dipoles(int32_t n, int32_t lopt, uint32_t seed) : v(static_cast<size_t>(lopt) + 8, 0.0), pm1(v.data() + 4) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.17, 0.17);
    for (int32_t k = 0; k < 3 * n; ++k) pm1[k] = u(gen);
  }
  std::vector<double> sites(int32_t n) const { return std::vector<double>(pm1, pm1 + 3 * n); }
};

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double a : v) m = std::max(m, std::abs(a));
  return m;
}
double rms_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0, r = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += (a[k] - b[k]) * (a[k] - b[k]), r += b[k] * b[k];
  return std::sqrt(s / r);
}

struct Results {
  double eqc = 0, epr = 0, eqp = 0, epp = 0;
  std::vector<double> g0, gp, field, dfield;
};

Results run_all(GmSystem& s, const Dipoles& mu) {
  Partage& p = s.p;
  Themes t(p);
  Results r;
  auto c = s.columns();
  coulomb_fmm_new(t.eopt, t.ff, t.st, t.top, t.ls, s.x.data(), r.eqc, r.epr, c.data());
  r.g0 = s.summed(c);
  c = s.columns();
  eneri_fmm_new(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), mu.pm1, r.eqp, r.epp, c.data());
  r.gp = s.summed(c);
  std::vector<double> e(static_cast<size_t>(p.length_optimal), 0.0), esc(e);
  electric_field_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), e.data(), esc.data());
  r.field.assign(e.begin(), e.begin() + 3 * s.n);
  c = s.columns();
  dipole_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), mu.pm1, c.data());
  r.dfield = s.summed(c);
  return r;
}

// Central differences of f over every coordinate, step 1e-5 Å: the truncation error
// is ~1e-10 of the gradient, but the energies are sums of terms up to 10^5 kcal/mol in
// magnitude, rounded at ~1e-11 kcal/mol, so the differences carry ~5e-7 kcal/(mol·Å).
template <class F>
std::vector<double> numeric_gradient(std::vector<double> x, F&& f) {
  std::vector<double> g(x.size());
  const double h = 1e-5;
  for (size_t k = 0; k < x.size(); ++k) {
    const double x0 = x[k];
    x[k] = x0 + h;
    const double ep = f(x);
    x[k] = x0 - h;
    const double em = f(x);
    x[k] = x0;
    g[k] = (ep - em) / (2 * h);
  }
  return g;
}

void expect_close(const std::vector<double>& a, const std::vector<double>& b, double rel, const char* what) {
  const double scale = max_abs(b);
  for (size_t k = 0; k < a.size(); ++k) ASSERT_NEAR(a[k], b[k], rel * scale) << what << " component " << k;
}

TEST(GroupMultipoleExact, EveryGroupNearGivesTheDirectSums) {
  for (auto* build : {standard, with_lone_atoms}) {
    GmSystem s;
    build(s, 100.0);
    if (build == with_lone_atoms) {
      ASSERT_EQ(s.p.molh_fmm(-1), s.p.molh_fmm(0) + 3);
    }
    const Dipoles mu(s.n, s.p.length_optimal, 3);
    const Reference ref(s);
    const Results r = run_all(s, mu);
    // Inverse roots are good to ~1e-16 relative; the sums of a few thousand
    // pairs round at ~1e-14: 1e-12 relative leaves room for the summation order only.
    double ed0 = 0.0;
    const double e0 = ref.coulomb(s.x, true, &ed0);
    EXPECT_NEAR(r.eqc, e0, 1e-12 * std::abs(e0));
    EXPECT_NEAR(r.epr, ed0, 1e-12 * std::abs(ed0));
    double ed1 = 0.0;
    const double e1 = ref.coulomb(s.x, false, &ed1);
    EXPECT_NEAR(r.eqp, e1, 1e-12 * std::abs(e1));
    EXPECT_NEAR(r.epp, ed1, 1e-12 * std::abs(ed1));
    expect_close(r.field, ref.field(s.x), 1e-12, "field of the charges");
    expect_close(r.dfield, ref.dipole_field(s.x, mu.sites(s.n)), 1e-12, "field of the dipoles");
  }
}

TEST(GroupMultipoleExact, GradientsAreThoseOfTheEnergies) {
  GmSystem s;
  standard(s, 100.0);
  const Dipoles mu(s.n, s.p.length_optimal, 5);
  const Reference ref(s);
  const Results r = run_all(s, mu);
  Partage& p = s.p;
  Themes t(p);
  // The method's own Coulomb energy, differentiated numerically.
  const auto g0 = numeric_gradient(s.x, [&](const std::vector<double>& x) {
    double eq = 0.0, ed = 0.0;
    auto c = s.columns();
    coulomb_fmm_new(t.eopt, t.ff, t.st, t.top, t.ls, x.data(), eq, ed, c.data());
    return eq + ed;
  });
  // Rounding of the differenced energies (above): 1e-6 of the largest component,
  // about 4e-5 kcal/(mol·Å) here.
  expect_close(r.g0, g0, 1e-6, "Coulomb gradient without polarization");
  // With dipoles: the gradient of the charge, charge–dipole and dipole–dipole energy
  // with the dipoles held.
  const auto gp = numeric_gradient(s.x, [&](const std::vector<double>& x) { return ref.full(x, mu.sites(s.n)); });
  expect_close(r.gp, gp, 1e-6, "gradient with induced dipoles");
}

TEST(GroupMultipoleExact, IonsAloneMeetAtThePlainDistance) {
  GmSystem s;
  s.ion(0.0, 0.0, 0.0, 1.0);
  s.ion(3.0, 0.5, 0.0, -1.0);
  s.ion(0.5, 4.0, 1.0, 1.0);
  s.build(100.0, 2.0, 2.0, 0.05);
  ASSERT_EQ(s.p.molh_fmm(-1), 0);
  ASSERT_EQ(s.p.list_ion_fmm(0), 3);
  const Dipoles mu(s.n, s.p.length_optimal, 9);
  const Results r = run_all(s, mu);
  const Reference ref(s);
  EXPECT_NEAR(r.eqc, ref.coulomb(s.x, true), 1e-12 * std::abs(r.eqc));
  EXPECT_NEAR(r.eqp, ref.coulomb(s.x, false), 1e-12 * std::abs(r.eqp));
  expect_close(r.field, ref.field(s.x), 1e-12, "field at ions");
  expect_close(r.dfield, ref.dipole_field(s.x, mu.sites(s.n)), 1e-12, "dipole field at ions");
}

TEST(GroupMultipoleExact, FieldOverRowsListedOnceIsTheDirectSum) {
  for (bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "pairs owned by the higher atom" : "pairs owned by the lower atom");
    GmSystem s;
    sided(s, 100.0);
    Partage& p = s.p;
    Themes t(p);
    // The exponent of an oxygen damped by a hydrogen differs from the reverse.
    p.adamp(200 * t_o + t_h) += 0.05;
    const int32_t na = p.nagroua;
    ASSERT_EQ(na, s.n - 1);
    if (flipped) flip_field_rows(p);
    // The one-way pairs lie in the damping range.
    for (const auto& w : s.one_way) {
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += std::pow(s.x[3 * w[0] - 3 + c] - s.x[3 * w[1] - 3 + c], 2);
      ASSERT_LT(std::sqrt(r2), p.rmind + 1.0 / p.dlims);
    }
    DirectField ref;
    ref.n = s.n;
    ref.npol = na;
    ref.x = s.x;
    ref.excl.resize(static_cast<size_t>(s.n));
    for (int32_t a = 1; a <= s.n; ++a) {
      ref.q.push_back(p.qe(a));
      ref.rv.push_back(p.rvwalc1(a));
      ref.type.push_back(p.ntype(a));
      for (int32_t m = 1; a <= na && m <= p.nmexce(a); ++m)
        ref.excl[static_cast<size_t>(a - 1)].push_back(p.naexce(m, a));
    }
    auto damping = [&](int32_t i, int32_t j, double r) { return -damped(p, p.ntype(i), p.ntype(j), r); };
    const std::vector<double> want_esc = ref.field(damping);
    const std::vector<double> want = ref.field([&](int32_t i, int32_t j, double r) { return 1.0 + damping(i, j, r); });
    std::vector<double> e(static_cast<size_t>(p.length_optimal), 0.0), esc(e);
    electric_field_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), e.data(), esc.data());
    // Every group near: the sums are atom by atom. 1/s comes from a refined
    // single-precision root, good to ~5e-15; the damping switch (slope at most
    // 1.875 dlims = 3.75/Å) turns the error of s into ~4e-14 of the bare term q d/s³
    // at 2.3 Å: 1e-13 of the summed magnitudes of a component's bare terms.
    for (size_t c = 0; c < want.size(); ++c) {
      EXPECT_NEAR(e[c], want[c], 1e-13 * ref.sum_abs[c]) << c;
      EXPECT_NEAR(esc[c], want_esc[c], 1e-13 * ref.sum_abs[c]) << c;
    }
  }
}

// Far-field error against the direct sums at the same cut-off (the pair-list switch
// ends at the cut-off, so each cut-off has its own exact value).
struct ErrorRow {
  double energy, gradient, field, dfield;
};

template <class Build>
std::vector<ErrorRow> errors(Build&& build, const std::vector<double>& cuts) {
  std::vector<ErrorRow> rows;
  for (double rc : cuts) {
    GmSystem s;
    build(s, rc);
    const Dipoles mu(s.n, s.p.length_optimal, 13);
    const Reference ref(s);
    const Results r = run_all(s, mu);
    const double e0 = ref.coulomb(s.x, true);
    const auto gp = numeric_gradient(s.x, [&](const std::vector<double>& x) { return ref.full(x, mu.sites(s.n)); });
    rows.push_back({std::abs(r.eqc - e0) / std::abs(e0), rms_diff(r.gp, gp), rms_diff(r.field, ref.field(s.x)),
                    rms_diff(r.dfield, ref.dipole_field(s.x, mu.sites(s.n)))});
    std::printf("  cut-off %5.1f A: energy %.2e  gradient %.2e  field %.2e  dipole field %.2e (relative)\n", rc,
                rows.back().energy, rows.back().gradient, rows.back().field, rows.back().dfield);
  }
  return rows;
}

TEST(GroupMultipoleFarField, ErrorFallsAsTheCutOffGrows) {
  const std::vector<double> cuts = {5.0, 8.0, 11.0};
  std::printf(" water cluster (27 waters, chain, two ions)\n");
  const auto w = errors(standard, cuts);
  std::printf(" solvated chain (10 groups, waters)\n");
  const auto c = errors(solvated_chain, cuts);
  for (const auto* rows : {&w, &c}) {
    const auto& v = *rows;
    EXPECT_LT(v.back().energy, v.front().energy);
    for (size_t k = 1; k < v.size(); ++k) {
      EXPECT_LT(v[k].gradient, v[k - 1].gradient);
      EXPECT_LT(v[k].field, v[k - 1].field);
      EXPECT_LT(v[k].dfield, v[k - 1].dfield);
    }
    // Quadrupole-order expansions of neutral-ish groups beyond 5 Å: a few per cent
    // at worst in the fields and gradients.
    EXPECT_LT(v[0].gradient, 0.05);
    EXPECT_LT(v[0].field, 0.05);
    EXPECT_LT(v[0].dfield, 0.05);
    EXPECT_LT(v[0].energy, 0.01);
  }
}

TEST(GroupMultipoleThreads, OneAndFourThreadsAgree) {
  std::vector<Results> r;
  for (int32_t nt : {1, 4}) {
    GmSystem s;
    standard(s, 6.0);
    parallel.nthreads = nt;
    const Dipoles mu(s.n, s.p.length_optimal, 21);
    r.push_back(run_all(s, mu));
  }
  // Per-thread parts summed in thread order: only the grouping of the sums differs.
  // The energies are sums of terms up to 10^3 kcal/mol that cancel to ~10^2, so their
  // rounding is ~1e-11 kcal/mol; fields and gradients ~1e-13 of their largest value.
  EXPECT_NEAR(r[0].eqc, r[1].eqc, 1e-10);
  EXPECT_NEAR(r[0].eqp, r[1].eqp, 1e-10);
  EXPECT_NEAR(r[0].epp, r[1].epp, 1e-10);
  expect_close(r[1].g0, r[0].g0, 1e-13, "gradient");
  expect_close(r[1].gp, r[0].gp, 1e-13, "gradient with dipoles");
  expect_close(r[1].field, r[0].field, 1e-13, "field");
  expect_close(r[1].dfield, r[0].dfield, 1e-13, "dipole field");
}

TEST(GroupMultipoleThreads, FieldHasTheSameBitsWhicheverThreadRunsAUnit) {
  GmSystem s;
  sided(s, 6.0);
  Partage& p = s.p;
  Themes t(p);
  struct Out {
    std::vector<double> e, esc;
  };
  auto pass = [&](int32_t nt) {
    parallel.nthreads = nt;
    Out o;
    o.e.assign(static_cast<size_t>(p.length_optimal), 0.0);
    o.esc = o.e;
    electric_field_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), o.e.data(), o.esc.data());
    return o;
  };
  const Out one = pass(1);
  ASSERT_GT(max_abs(one.esc), 0.0);
  for (int32_t nt : {3, 4}) {
    SCOPED_TRACE("threads " + std::to_string(nt));
    const Out a = pass(nt), b = pass(nt);
    const Out h = run_held(nt - 1, [&] { return pass(nt); });
    for (const Out* o : std::initializer_list<const Out*>{&b, &h}) {
      EXPECT_EQ(o->e, a.e);
      EXPECT_EQ(o->esc, a.esc);
    }
    // As for the other outputs: only the grouping of the sums differs, ~1e-13 of the
    // largest value.
    expect_close(a.e, one.e, 1e-13, "field");
    expect_close(a.esc, one.esc, 1e-13, "damping");
  }
  parallel.nthreads = 1;
}

TEST(GroupMultipoleOutputs, EnergiesAreReplacedAndDipoleFieldsAdded) {
  GmSystem s;
  standard(s, 6.0);
  Partage& p = s.p;
  Themes t(p);
  const Dipoles mu(s.n, p.length_optimal, 2);
  const Results r = run_all(s, mu);
  double eq = 1e6, ed = -1e6;
  auto c = s.columns();
  coulomb_fmm_new(t.eopt, t.ff, t.st, t.top, t.ls, s.x.data(), eq, ed, c.data());
  EXPECT_EQ(eq, r.eqc);
  EXPECT_EQ(ed, r.epr);
  eq = 1e6, ed = -1e6;
  eneri_fmm_new(t.eopt, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), mu.pm1, eq, ed, c.data());
  EXPECT_EQ(eq, r.eqp);
  EXPECT_EQ(ed, r.epp);
  // The field of the charges is replaced at every site.
  std::vector<double> e(static_cast<size_t>(p.length_optimal), 7.0), esc(e);
  electric_field_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), e.data(), esc.data());
  for (int32_t k = 0; k < 3 * s.n; ++k) EXPECT_EQ(e[k], r.field[k]);
  // Two calls add the dipole field twice; zero dipoles add nothing.
  c = s.columns();
  dipole_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), mu.pm1, c.data());
  dipole_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), mu.pm1, c.data());
  const auto twice = s.summed(c);
  for (int32_t k = 0; k < 3 * s.n; ++k) EXPECT_NEAR(twice[k], 2.0 * r.dfield[k], 1e-14 * max_abs(r.dfield));
  const Dipoles none(0, p.length_optimal, 1);
  c = s.columns();
  dipole_fmm_new(t.eopt, t.ff, t.ff, t.st, t.top, t.chk, t.ls, s.x.data(), none.pm1, c.data());
  EXPECT_EQ(max_abs(c), 0.0);
}

}  // namespace
}  // namespace quendar::test
