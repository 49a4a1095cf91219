// Edge cases of the many-body terms: empty ranges, masked atoms, the passes of the
// two-level evaluation, the charge-transfer closed form and its overflow stop.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/errors.hpp"
#include "fixture.hpp"
#include "base/switching.hpp"
#include "io/units.hpp"
#include "manybody_systems.hpp"
#include "nonbonded/localh.hpp"

namespace quendar::test {
namespace {

using ManyBodyEdges = RecordTest;

TEST_F(ManyBodyEdges, EmptyRangesChangeNothing) {
  set_threads(1);
  load_ammonium_carboxylate(st);
  auto& p = st;
  p.npf = 0, p.nwi = 1;
  p.noi = 2, p.nof = 1;
  p.nlh_si = 3, p.nlh_sf = 2;
  p.nioxy = 2;
  std::vector<double> buf(static_cast<size_t>(p.length_optimal), 0.0);
  double elh = 7.0, virt = 3.0, eslh = 5.0, etcm = 11.0;
  p.ereplh = 13.0;
  p.rpolh_slh = -1.0;
  const double* x = p.g_x.data();
  enerlh1_on(st, x, elh, buf.data());
  enerlh2_on(st, x, elh, virt, buf.data());
  enerslh_on(st, x, eslh, virt, buf.data());
  enertc_on(st, x, etcm, virt, buf.data());
  EXPECT_EQ(elh, 7.0);
  EXPECT_EQ(virt, 3.0);
  EXPECT_EQ(eslh, 5.0);
  EXPECT_EQ(etcm, 11.0);
  EXPECT_EQ(p.ereplh, 13.0);
  EXPECT_EQ(p.rpolh_slh, -1.0);  // not even the cut-off is set
  EXPECT_EQ(p.pstres(1, 1), 0.0);
  for (double v : buf) EXPECT_EQ(v, 0.0);
}

TEST_F(ManyBodyEdges, MaskedAcceptorsAndPartners) {
  set_threads(1);
  // Every acceptor oxygen masked: no hydrogen bond, no ion part.
  load_sodium(st);
  auto& p = st;
  for (int g = 1; g <= 6; ++g) p.ecor(p.molh(8 * g - 7)) = 0.0;
  EXPECT_EQ(run_term(st, Term::lh1), 0.0);
  // The ion masked: the charge-transfer centre is skipped.
  load_sodium(st);
  p.ecor(p.nato) = 0.0;
  EXPECT_EQ(run_term(st, Term::tc), 0.0);
  // Strong sites masked.
  load_ammonium_carboxylate(st);
  p.ecor(p.molh(8 * 3 - 7)) = p.ecor(p.molh(8 * 4 - 7)) = 0.0;
  EXPECT_EQ(run_term(st, Term::slh), 0.0);
  // The carbonyl oxygen masked.
  load_formaldehyde(st);
  p.ecor(p.molh(8 * 3 - 7)) = 0.0;
  EXPECT_EQ(run_term(st, Term::lh2), 0.0);
  // A masked donor water: only the other one binds the carbonyl, so no correction pair.
  load_formaldehyde(st);
  p.ecor(1) = 0.0;
  run_term(st, Term::lh2);
  EXPECT_LT(p.elh, 0.0);
  EXPECT_EQ(p.ereplh, 0.0);
}

TEST_F(ManyBodyEdges, ContactPairCorrectionNeedsPositiveKappa) {
  set_threads(1);
  load_formaldehyde(st);
  auto& p = st;
  p.parlh(12, 4) = 0.0;
  run_term(st, Term::lh2);
  EXPECT_EQ(p.ereplh, 0.0);
  EXPECT_LT(p.elh, 0.0);
}

TEST_F(ManyBodyEdges, PassesOfTheEnergyDriver) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  std::vector<double> buf(static_cast<size_t>(p.length_optimal), 0.0);
  const double* x = p.g_x.data();
  // One-level short evaluation (not the split): energy, ion part
  // and virial are kept.
  p.csplit = false;
  double elh = 0.0;
  p.ereplh = 42.0;
  p.cshort = true;
  enerlh1_on(st, x, elh, buf.data());
  EXPECT_FALSE(p.cshort);
  EXPECT_NE(p.ereplh, 42.0);
  EXPECT_NE(p.pstres(1, 1), 0.0);
  const double ion_short = p.ereplh;
  // Full pass: the same hydrogen bonds; the ion part switches over the longer
  // width up to rpolh.
  p.pstres.fill(0.0);
  double elh_full = 0.0;
  enerlh1_on(st, x, elh_full, buf.data());
  EXPECT_EQ(elh_full, elh);
  EXPECT_NE(p.ereplh, ion_short);
  // Short pass of a two-level evaluation: gradient only, stored energies untouched.
  p.pstres.fill(0.0);
  p.ereplh = 42.0;
  p.cshort = true;
  p.csplit = true;
  std::fill(buf.begin(), buf.end(), 0.0);
  double elh_sub = 0.0;
  enerlh1_on(st, x, elh_sub, buf.data());
  EXPECT_EQ(p.ereplh, 42.0);
  EXPECT_EQ(p.pstres(1, 1), 0.0);
  EXPECT_EQ(elh_sub, elh);
  double s = 0;
  for (double v : buf) s += std::fabs(v);
  EXPECT_GT(s, 0.0);
  p.csplit = false;
}

TEST_F(ManyBodyEdges, ShortPassIonCutOff) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  // Ions beyond rpolh - 2 = 4.25 Å are left out of the short pass only: move the
  // ion 2.5 Å off so that some oxygens lie beyond it.
  p.g_x(3 * p.nato - 2) += 2.5;
  p.csplit = false;
  double e1 = 0.0, e2 = 0.0;
  std::vector<double> buf(static_cast<size_t>(p.length_optimal), 0.0);
  enerlh1_on(st, p.g_x.data(), e1, buf.data());
  const double full = p.ereplh;
  p.cshort = true;
  enerlh1_on(st, p.g_x.data(), e2, buf.data());
  EXPECT_NE(p.ereplh, full);
  EXPECT_EQ(e1, e2);
}

TEST_F(ManyBodyEdges, ChargeTransferWithoutCooperativityIsASumOfExponentials) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  p.partc(4, 3) = 5e-5;  // |c1| below 1e-4: no count, coop = 1
  const int na = p.nato;
  double want = 0.0;
  for (int g = 1; g <= 6; ++g) {
    const int o = p.molh(8 * g - 7);
    double r2 = 0;
    for (int k = 1; k <= 3; ++k) r2 += std::pow(p.g_x(3 * o - 3 + k) - p.g_x(3 * na - 3 + k), 2);
    want += -8.0 * std::exp(-2.2 * std::sqrt(r2));  // every r below r8 = 4
  }
  EXPECT_NEAR(run_term(st, Term::tc), want, 1e-14 * std::fabs(want));
}

TEST_F(ManyBodyEdges, AlchemicalWeightOfTheCentre) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  p.partc(4, 3) = 0.0;  // no cooperativity: the energy is linear in the weight
  const double e1 = run_term(st, Term::tc);
  // The ion as the first end state of an altered site whose two types differ.
  p.neq_alc(p.nato) = 1;
  p.malch(2, 1) = 20;
  p.malch(3, 1) = 21;
  p.molh_alc(7) = 1;
  p.diter1_alc = 0.4;
  EXPECT_NEAR(run_term(st, Term::tc), 0.4 * e1, 1e-14 * std::fabs(e1));
  // The same types at both ends: the end-1 group and its end-2 copy (flag -1) carry
  // the two weights, so that together they count the term once.
  p.malch(3, 1) = 20;
  p.diter2_alc = 0.6;
  const double w1 = run_term(st, Term::tc);
  p.molh_alc(7) = -1;
  const double w2 = run_term(st, Term::tc);
  EXPECT_NEAR(w1, 0.4 * e1, 1e-14 * std::fabs(e1));
  EXPECT_NEAR(w1 + w2, e1, 1e-14 * std::fabs(e1));
  // The second end state takes type 21, which has no parameters.
  p.molh_alc(7) = -1;
  p.malch(3, 1) = 21;
  EXPECT_EQ(run_term(st, Term::tc), 0.0);
}

TEST_F(ManyBodyEdges, ChargeTransferCountOverflowStops) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  p.maxlhf = 3;  // scratch for three partners, six are counted
  std::ostringstream out;
  io::set_listing(&out);
  try {
    run_term(st, Term::tc);
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "\n Depassement de nioxy dans fcooptc          6          3\n\n");
}

}  // namespace
}  // namespace quendar::test

namespace quendar::test {
namespace {

// The three-body charge-transfer kernel (no caller in the system) on the ion and
// three of its waters: v_k = p S(r_k/rc) with the quintic S, so that v' = dv/dr.
double three_body(Partage& p, std::vector<double>* grad) {
  const int na = p.nato, nk = 3;
  const double rc = 5.0, pk[nk] = {0.9, 1.1, 0.7};
  std::vector<int32_t> mold(3 * nk);
  std::vector<double> vald(20 * nk, 0.0);
  for (int k = 0; k < nk; ++k) {
    const int o = p.molh(8 * (k + 1) - 7);
    double r2 = 0;
    for (int c = 1; c <= 3; ++c) r2 += std::pow(p.g_x(3 * na - 3 + c) - p.g_x(3 * o - 3 + c), 2);
    const double r = std::sqrt(r2), t = r / rc;
    mold[static_cast<size_t>(3 * k)] = o;
    mold[static_cast<size_t>(3 * k + 1)] = 39;
    mold[static_cast<size_t>(3 * k + 2)] = 10;
    double* v = vald.data() + 20 * k;
    v[0] = r, v[1] = 1.0 / r;
    v[2] = pk[k] * smooth5(t);
    v[3] = pk[k] * dsmooth5(t) / rc;
  }
  LocalH& l = localh;
  l.start(na, &p.g_x(3 * na - 2));
  Themes t(p);
  mb::View v(p.g_x.data(), t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en);
  v.num3tc_ = p.num3tc.data();
  std::vector<double> g(static_cast<size_t>(3 * na), 0.0);
  double e = 0.0, virt = 0.0;
  vecpartc(v, nk, mold.data(), vald.data(), g.data(), e, virt);
  g[static_cast<size_t>(3 * na - 3)] += l.go[0];
  g[static_cast<size_t>(3 * na - 2)] += l.go[1];
  g[static_cast<size_t>(3 * na - 1)] += l.go[2];
  if (grad) *grad = g;
  return e;
}

TEST_F(ManyBodyEdges, ThreeBodyChargeTransferGradient) {
  set_threads(1);
  load_sodium(st);
  auto& p = st;
  p.num3tc(10, 10) = 9;
  p.partc(1, 9) = -0.8, p.partc(2, 9) = -0.6, p.partc(3, 9) = 0.4, p.partc(4, 9) = -1.5;
  std::vector<double> g;
  const double e0 = three_body(st, &g);
  ASSERT_NE(e0, 0.0);
  double gmax = 0;
  for (double v : g) gmax = std::max(gmax, std::fabs(v));
  // Central differences, h = 1e-5: error ~1e-10, below 1e-7 of the largest component.
  for (int i = 1; i <= 3 * p.nato; ++i) {
    const double x0 = p.g_x(i);
    p.g_x(i) = x0 + 1e-5;
    const double ep = three_body(st, nullptr);
    p.g_x(i) = x0 - 1e-5;
    const double em = three_body(st, nullptr);
    p.g_x(i) = x0;
    EXPECT_NEAR((ep - em) / 2e-5, g[static_cast<size_t>(i - 1)], 1e-7 * gmax) << i;
  }
}

}  // namespace
}  // namespace quendar::test
