// The pair terms against physics: finite-difference gradients and virial, list sums
// against all-pairs sums, closed forms, switch edges and thread counts.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "fixture.hpp"
#include "io/units.hpp"
#include "lists/box.hpp"
#include "lists/list_driver.hpp"
#include "nonbonded/all_pairs.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/dispersion_tree.hpp"
#include "nonbonded/pair_math.hpp"
#include "nonbonded/repulsion.hpp"
#include "nonbonded/tail_correction.hpp"
#include "pair_systems.hpp"
#include "support/held_thread.hpp"
#include "support/list_arrays.hpp"
#include "support/water_box.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

using Gradients = RecordTest;
using ListSums = RecordTest;
using ThreadCounts = RecordTest;
using ShortRange = RecordTest;
using AllPairs = RecordTest;
using Classic = RecordTest;
using TailCorrection = RecordTest;
using Repulsion = RecordTest;

// The terms on a whole record, each theme handed where the term takes it; the
// three-body partners' gradient goes to the record's level-1 array gr1. The
// repulsion's set-up runs where the evaluation plan runs it: on the structure's first
// evaluation.
void repulsion_setup_on_first(const Themes& t) {
  if (t.run.cfirst) erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
}
void erepd_on(Partage& p, const double* x, double& er, double& ec, double& v, double* gr) {
  Themes t(p);
  repulsion_setup_on_first(t);
  erepd(t.eopt, t.copt, t.run, t.ff, t.st, t.chk, t.ls, t.dom, t.en, t.nb, x, er, ec, v, gr, t.st.gr1);
}
void erep_vdwc_on(Partage& p, const double* x, bool energy, double& er, double& ec, double& vrep, double& eq,
                  double& ed, double& vcd, double* gr) {
  Themes t(p);
  repulsion_setup_on_first(t);
  erep_vdwc(t.eopt, t.copt, t.run, t.ff, t.st, t.top, t.chk, t.ls, t.dom, t.en, t.nb, x, energy, er, ec, vrep, eq, ed,
            vcd, gr, t.st.gr1);
}
// The screened sum of a real-space Ewald pass with alpha 0.35/Å, switched off over the
// last 1 Å before rlimg2.
ScreenedSum screened_sum(const Partage& p) {
  const double alpha = 0.35;
  return {alpha, alpha * alpha, 2.0 * alpha / std::sqrt(constants::pi), p.rlimg2 - 1.0, 1.0};
}
void erep_screened_on(Partage& p, const double* x, double& er, double& ec, double& vrep, double& eq, double& ed,
                      double& vcd, double* gr) {
  Themes t(p);
  repulsion_setup_on_first(t);
  const RepulsionTerm rt{t.eopt, t.copt, t.run, t.chk, t.dom, t.en, er, ec, vrep, t.st.gr1};
  erep_screened(rt, screened_sum(p), t.ff, t.st, t.ls, t.nb, x, eq, ed, vcd, gr);
}
void screened_on(Partage& p, const double* x, double& eq, double& ed, double& v, double* gr) {
  Themes t(p);
  screened_coulomb_rows(screened_sum(p), t.ff, t.st, t.ls, t.nb, x, eq, ed, v, gr);
}
void enevdwc_on(Partage& p, const double* x, double& eq, double& ed, double& v, double* gr) {
  Themes t(p);
  enevdwc(t.eopt, t.ff, t.st, t.top, t.ls, t.dom, t.nb, x, eq, ed, v, gr);
}
void enevdwc2_on(Partage& p, const double* x, double& eq, double& ed, double* gr) {
  Themes t(p);
  enevdwc2(t.eopt, t.ff, t.st, t.top, t.run, t.en, x, eq, ed, gr);
}
void enedis_fmm_on(Partage& p, const double* x, double& ed, double* gr) {
  Themes t(p);
  enedis_fmm(t.eopt, t.ff, t.st, t.ls, t.dom, t.en, x, ed, gr);
}
void enelrc_on(Partage& p, double& e, double& v) {
  Themes t(p);
  enelrc(t.eopt, t.ff, t.st, e, v);
}

// A term: adds its energy to e, its scalar virial to virt (or to pstres(1,1)).
using Term = std::function<void(Partage& st, const double* x, double* gr, double& e, double& virt)>;

struct Out {
  double e = 0.0, vir = 0.0;
  std::vector<double> g;
};

Out eval(Partage& st, const Term& t) {
  auto& p = st;
  const int nt = std::max(1, parallel.nthreads);
  const int64_t lopt = p.length_optimal;
  std::vector<double> buf(static_cast<size_t>(lopt * nt), 0.0);
  p.gr1.fill(0.0);
  p.pstres.fill(0.0);
  Out o;
  t(st, p.g_x.data(), buf.data(), o.e, o.vir);
  o.vir += p.pstres(1, 1);
  o.g.assign(3 * static_cast<size_t>(p.nato), 0.0);
  for (size_t i = 0; i < o.g.size(); ++i) {
    o.g[i] = p.gr1.data()[i];
    for (int c = 0; c < nt; ++c) o.g[i] += buf[static_cast<size_t>(c * lopt) + i];
  }
  return o;
}

double energy(Partage& st, const Term& t) { return eval(st, t).e; }

// Central differences with h = 1e-5 Å: truncation ~h²·E''' and the rounding of the
// Newton-refined 1/R (~5e-15 relative) divided by h stay below 1e-6 of the scale.
void check_fd(Partage& st, const Term& t, double tol = 2e-6) {
  auto& p = st;
  const Out o = eval(st, t);
  double gmax = 1.0;
  for (double v : o.g) gmax = std::max(gmax, std::fabs(v));
  const double h = 1e-5;
  for (int c = 1; c <= 3 * p.nato; ++c) {
    const double x0 = p.g_x(c);
    p.g_x(c) = x0 + h;
    const double ep = energy(st, t);
    p.g_x(c) = x0 - h;
    const double em = energy(st, t);
    p.g_x(c) = x0;
    EXPECT_NEAR(o.g[static_cast<size_t>(c - 1)], (ep - em) / (2 * h), tol * gmax) << c;
  }
  // Virial: dE(λx)/dλ at λ = 1, the box scaled with the coordinates.
  const std::vector<double> x0(p.g_x.begin(), p.g_x.end());
  const auto ds0 = p.dsymp;
  const double b0 = p.dlx;
  auto scaled = [&](double l) {
    for (size_t i = 0; i < x0.size(); ++i) p.g_x.data()[i] = l * x0[i];
    for (int k = 1; k <= 81; ++k) p.dsymp(k) = l * ds0(k);
    p.dlx = p.dly = p.dlz = l * b0;
    p.vbox = p.dlx * p.dly * p.dlz;
    return energy(st, t);
  };
  const double dl = 1e-6;
  const double fd = (scaled(1 + dl) - scaled(1 - dl)) / (2 * dl);
  scaled(1.0);
  EXPECT_NEAR(o.vir, fd, 1e-6 * std::max(1.0, std::fabs(fd)));
  // Newton's third law pair by pair: the gradient sums to zero.
  for (int c = 0; c < 3; ++c) {
    double s = 0.0;
    for (int i = 0; i < p.nato; ++i) s += o.g[static_cast<size_t>(3 * i + c)];
    EXPECT_NEAR(s, 0.0, 1e-9 * gmax * p.nato);
  }
}

const Term short_range = [](Partage& st, const double* x, double* gr, double& e, double& v) {
  double eq = 0, ed = 0;
  enevdwc_on(st, x, eq, ed, v, gr);
  e += eq + ed;
};
const Term all_pairs = [](Partage& st, const double* x, double* gr, double& e, double&) {
  double eq = 0, ed = 0;
  enevdwc2_on(st, x, eq, ed, gr);
  e += eq + ed;
};
const Term tree_dispersion = [](Partage& st, const double* x, double* gr, double& e, double&) {
  enedis_fmm_on(st, x, e, gr);
};
const Term repulsion = [](Partage& st, const double* x, double* gr, double& e, double& v) {
  double er = 0, ec = 0;
  st.efix = 0.0;
  erepd_on(st, x, er, ec, v, gr);
  e += er + ec + st.efix;
};

void cluster_of(Partage& st, int n) {
  load(st, cluster(n), 4.0, 7.0, 30.0, 30.0);
  auto& p = st;
  p.rswap = 7.0;
  p.rpol1 = 7.0;
  p.rlimg2 = 9.0;
  p.rmin3 = 2.5;
  p.rpol3 = 4.0;
  p.cbound = true;
}

void cluster200(Partage& st) { cluster_of(st, 200); }

// The 64-water box with shells 2 and 3 listed to shell2 and shell3 Å, the short split
// ending at rswap and the screened sum at rlimg2.
void water64_lists(Partage& st, double shell2, double shell3, double rswap, double rlimg2) {
  load(st, water_box(4), 4.0, shell2, shell3, shell3);
  auto& p = st;
  p.rswap = rswap;
  p.rpol1 = rswap;
  p.rlimg2 = rlimg2;
  p.rmin3 = 2.5;
  p.rpol3 = 4.0;
  p.cbound = true;
}
void water64(Partage& st) { water64_lists(st, 5.5, 6.0, 5.5, 6.0); }

TEST_F(Gradients, ShortRangeSumMatchesFiniteDifferences) {
  set_threads(1);
  cluster200(st);
  check_fd(st, short_range);
  water64(st);
  check_fd(st, short_range);
}

TEST_F(Gradients, ClassicFormsMatchFiniteDifferences) {
  set_threads(1);
  for (int form : {12, 0, 1}) {
    cluster200(st);
    auto& p = st;
    p.cffm_classic = true;
    p.n_lj_exp = form;
    p.rpol1 = 8.0;
    p.rswap = 2.0;
    p.cfact6 = 0.9;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        const int k = 200 * a + b;
        p.rvw(k) = form == 1 ? 3.2 * 3.2 : 3.2;
        p.coxp(k) = form == 1 ? -30.0 : 0.15;
        p.crtor(1, k) = 9.0;
        p.crtor(2, k) = 6.0;
        p.adamp(k) = form == 1 ? 0.3 : 1.1;
        p.ceps(k) = -9.0;  // all-pairs forms 0 and 1 fade between 7 and 9 Å
      }
    SCOPED_TRACE(form);
    check_fd(st, short_range);
    check_fd(st, all_pairs);
  }
}

TEST_F(Gradients, AllPairsAndTreeDispersionMatchFiniteDifferences) {
  set_threads(1);
  cluster200(st);
  check_fd(st, all_pairs);
  check_fd(st, tree_dispersion);
  water64(st);
  check_fd(st, tree_dispersion);
}

TEST_F(Gradients, FieldChargeAllPairsMatchesFiniteDifferences) {
  set_threads(1);
  cluster200(st);
  auto& p = st;
  p.celectric = true;
  // Every third atom carries a field charge.
  std::vector<int> sites;
  for (int i = 1; i <= p.nato; i += 3) sites.push_back(i);
  const int ns = static_cast<int>(sites.size());
  st.nnate = ns;
  p.natet.allocate(Range(0, ns));
  p.neq_e.allocate(Range(0, p.nato));
  for (auto* a : {&p.xe_full, &p.ye_full, &p.ze_full, &p.qe_full, &p.rvwalc1_full})
    a->allocate(Range(ns));
  for (int k = 1; k <= ns; ++k) {
    p.natet(k) = sites[static_cast<size_t>(k - 1)];
    p.neq_e(p.natet(k)) = k;
    p.qe_full(k) = 0.2 * ((k % 3) - 1) + 0.05;
  }
  // The site copies follow the coordinates, as the energy driver refreshes them.
  const Term t = [&](Partage& rec, const double* x, double* gr, double& e, double& v) {
    for (int k = 1; k <= ns; ++k) {
      const int a = p.natet(k);
      p.xe_full(k) = x[3 * a - 3];
      p.ye_full(k) = x[3 * a - 2];
      p.ze_full(k) = x[3 * a - 1];
    }
    double ed = 0.0;
    all_pairs(rec, x, gr, e, v);
    EXPECT_EQ(ed, 0.0);
  };
  check_fd(st, t);
}

// Repulsion with 1-4 corrections, the coordination restraint and a three-body centre.
void repulsion_extras(Partage& st) {
  auto& p = st;
  // "Torsions" whose end atoms are near pairs of the cluster.
  p.mtor.allocate(Range(4), Range(0, 4));
  const int ends[4][2] = {{3, 40}, {10, 11}, {20, 77}, {150, 151}};
  p.ntor_rep = 4;
  p.mtor_rep.allocate(Range(4));
  for (int t = 1; t <= 4; ++t) {
    p.mtor(1, t) = ends[t - 1][0];
    p.mtor(4, t) = ends[t - 1][1];
    p.mtor_rep(t) = t;
  }
  p.constrain_coordination = true;
  p.n_atom_coordination = 5;
  p.ntype_coordination = 2;
  p.r0_coordination = 2.0;
  p.sigma_coordination = 0.3;
  p.dn_coordination = 3.0;
  p.k_coordination = 10.0;
  // Atom 1 is a metal centre with every atom within 5 Å as a partner.
  const int c = 1, tc = p.ntype(c);
  p.erepmet(1, tc) = 40.0;
  p.rmet(tc) = 4.5;
  p.rmin_3body_ap = 3.0;
  p.rmin_3body_pp = 2.0;
  p.rmax_3body_pp = 4.5;
  p.ncenter_atom_pp.allocate(Range(0, 1));
  p.ncenter_atom_pp(0) = 1;
  p.ncenter_atom_pp(1) = c;
  p.nbmet.allocate(Range(5), Range(p.nato));
  p.nbmet_index.allocate(Range(p.nato));
  std::vector<int> part;
  for (int j = 2; j <= p.nato; ++j) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += std::pow(p.g_x(3 * c - 2 + k) - p.g_x(3 * j - 2 + k), 2);
    if (d2 < 25.0) part.push_back(j);
  }
  p.nbvmet.allocate(Range(2 * part.size() + 2));
  p.nbmet_index(c) = 1;
  p.nbmet(1, c) = static_cast<int64_t>(part.size());
  for (size_t k = 0; k < part.size(); ++k) {
    p.nbvmet(2 * k + 1) = part[k];
    p.nbvmet(2 * k + 2) = 39;
  }
  ASSERT_GE(part.size(), 3u);
}

void cluster_extras(Partage& p) {
  cluster200(p);
  repulsion_extras(p);
}

// The cluster with box walls at ±6 Å, inside its 10 Å radius.
void cluster_walls(Partage& p) {
  cluster200(p);
  p.cbound = false;
  p.dlx = p.dly = p.dlz = 16.0;
  p.const_3body_rep = 5.0;
  p.dist_3body_rep = 2.0;
}

TEST_F(Gradients, RepulsionWithCorrectionsRestraintAndThreeBodyMatchFiniteDifferences) {
  set_threads(1);
  cluster200(st);
  repulsion_extras(st);
  Out o = eval(st, repulsion);
  EXPECT_GT(st.efix, 0.0);
  EXPECT_NE(st.ecou_rep, 0.0);
  check_fd(st, repulsion);
  water64(st);
  check_fd(st, repulsion);
}

TEST_F(Gradients, SoftCoreTermsEnterTheDistance) {
  // With soft-core terms the virial is R·dE/dR with the soft-core R (not dE/dλ), so
  // only the gradient is checked here.
  set_threads(1);
  cluster200(st);
  auto& p = st;
  for (int i = 1; i <= p.nato; i += 5) p.rvwalc1(i) = 0.4;
  const Out o = eval(st, short_range);
  const double h = 1e-5;
  for (int c = 1; c <= 30; ++c) {
    const double x0 = p.g_x(c);
    p.g_x(c) = x0 + h;
    const double ep = energy(st, short_range);
    p.g_x(c) = x0 - h;
    const double em = energy(st, short_range);
    p.g_x(c) = x0;
    EXPECT_NEAR(o.g[static_cast<size_t>(c - 1)], (ep - em) / (2 * h), 1e-5);
  }
}

TEST_F(ListSums, HugeCutOffEqualsAllPairs) {
  set_threads(1);
  load(st, cluster(200), 50.0, 50.0, 50.0, 50.0);
  auto& p = st;
  // The split S(R/rswap) differs from 1 by 10(R/rswap)³ ~ 1e-14 at rswap = 1e6.
  p.rswap = 1e6;
  p.rlimg2 = 1e6;
  double eq1 = 0, ed1 = 0, v1 = 0, eq2 = 0, ed2 = 0, ed3 = 0;
  std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
  enevdwc_on(st, p.g_x.data(), eq1, ed1, v1, g.data());
  enevdwc2_on(st, p.g_x.data(), eq2, ed2, g.data());
  enedis_fmm_on(st, p.g_x.data(), ed3, g.data());
  EXPECT_NEAR(eq1, eq2, 1e-11 * std::fabs(eq2));
  EXPECT_NEAR(ed1, ed2, 1e-11 * std::fabs(ed2));
  EXPECT_NEAR(ed3, ed2, 1e-12 * std::fabs(ed2));

  // Classic 12-6: the switched list sum with the switch beyond the system equals the
  // all-pairs sum, 1-4 corrections included (cfact6 = 1, where the two forms agree).
  p.cffm_classic = true;
  p.rpol1 = 1e3;
  p.rswap = 1.0;
  p.cor_elec_14 = -constants::coulomb / 2.0;
  p.cor_vdw_14 = -0.5;
  p.mtor.allocate(Range(4), Range(0, 2));
  p.ntor = {};
  p.ntor(1) = 2;
  p.mtor(1, 1) = 4, p.mtor(4, 1) = 60;
  p.mtor(1, 2) = 9, p.mtor(4, 2) = 33;
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) p.rvw(200 * a + b) = 3.0, p.coxp(200 * a + b) = 0.2;
  eq1 = ed1 = v1 = eq2 = ed2 = 0;
  enevdwc_on(st, p.g_x.data(), eq1, ed1, v1, g.data());
  enevdwc2_on(st, p.g_x.data(), eq2, ed2, g.data());
  EXPECT_NEAR(eq1, eq2, 1e-11 * std::fabs(eq2));
  EXPECT_NEAR(ed1, ed2, 1e-11 * std::fabs(ed2));
}

TEST_F(ThreadCounts, OneTwoEightAgree) {
  std::vector<Out> ref;
  for (int nt : {1, 2, 8}) {
    set_threads(nt);
    std::vector<Out> outs;
    water64(st);
    outs.push_back(eval(st, short_range));
    outs.push_back(eval(st, tree_dispersion));
    outs.push_back(eval(st, repulsion));
    cluster200(st);
    repulsion_extras(st);
    outs.push_back(eval(st, all_pairs));
    outs.push_back(eval(st, repulsion));
    st.cffm_classic = true;
    outs.push_back(eval(st, short_range));
    outs.push_back(eval(st, all_pairs));
    // The same thread count gives the same bits.
    const Out again = eval(st, all_pairs);
    EXPECT_EQ(again.e, outs.back().e);
    EXPECT_EQ(again.g, outs.back().g);
    if (ref.empty()) {
      ref = outs;
      continue;
    }
    for (size_t k = 0; k < outs.size(); ++k) {
      // Only the order of the additions differs.
      EXPECT_NEAR(outs[k].e, ref[k].e, 1e-12 * std::fabs(ref[k].e)) << nt << " " << k;
      EXPECT_NEAR(outs[k].vir, ref[k].vir, 1e-11 * std::fabs(ref[k].vir) + 1e-12);
      double gmax = 0;
      for (double v : ref[k].g) gmax = std::max(gmax, std::fabs(v));
      for (size_t i = 0; i < ref[k].g.size(); ++i)
        ASSERT_NEAR(outs[k].g[i], ref[k].g[i], 1e-12 * gmax) << nt << " " << k << " " << i;
    }
  }
  set_threads(1);
}

// The rows of the all-pairs Coulomb + dispersion dealt to a team of 3 or 4 in units
// with columns of their own: the same bits from run to run, also when one thread comes
// late, and the one-thread values to rounding.
TEST_F(ThreadCounts, DealtAllPairsGiveTheSameBitsWithALateThread) {
  set_threads(1);
  cluster200(st);
  const Out one = eval(st, all_pairs);
  for (int nt : {3, 4}) {
    set_threads(nt);
    cluster200(st);
    const Out a = eval(st, all_pairs), b = eval(st, all_pairs);
    for (int late : {0, nt - 1}) {
      const Out h = run_held(late, [&] { return eval(st, all_pairs); });
      for (const Out* o : std::initializer_list<const Out*>{&b, &h}) {
        EXPECT_EQ(o->e, a.e) << nt << " " << late;
        EXPECT_EQ(o->vir, a.vir) << nt;
        EXPECT_EQ(o->g, a.g) << nt;
      }
    }
    // The energy and virial to 1e-12 of themselves, each gradient component to 1e-12
    // of the largest.
    EXPECT_NEAR(a.e, one.e, 1e-12 * std::fabs(one.e)) << nt;
    EXPECT_NEAR(a.vir, one.vir, 1e-12 * std::fabs(one.vir)) << nt;
    double gmax = 0;
    for (double v : one.g) gmax = std::max(gmax, std::fabs(v));
    for (size_t i = 0; i < one.g.size(); ++i) ASSERT_NEAR(a.g[i], one.g[i], 1e-12 * gmax) << nt << " " << i;
  }
  set_threads(1);
}

// The fused passes against the repulsion and Coulomb + dispersion passes they replace
// (the short split over shell 2, the screened sum over shell 3), over a periodic box
// (repulsion shell 4 Å inside the 5.5 Å Coulomb shell and the 6 Å shell 3), a cluster
// with the 1-4, coordination and three-body parts, a cluster with box walls, and rows
// whose Coulomb shells are shorter than the repulsion shell, and the box and those
// rows with a repulsion table of zeros (its arithmetic then left out); at 1 and 3
// threads.
TEST_F(ThreadCounts, FusedPassEqualsTheSeparatePasses) {
  struct Case {
    const char* name;
    std::function<void(Partage&)> load;
    bool repulsion = true;
  };
  // Every other row's Coulomb shells cut to half its repulsion shell.
  auto short_rows = [](Partage& p) {
    water64(p);
    for (int i = 1; i <= p.nato; i += 2) p.nlimitv(2, i) = p.nlimitv(3, i) = p.nlimitv(1, i) / 2;
  };
  auto without_repulsion = [](std::function<void(Partage&)> load) {
    return [load](Partage& p) {
      load(p);
      p.rvw.fill(0.0);
    };
  };
  const Case cases[] = {
      {"water box", water64},
      {"water box without repulsion", without_repulsion(water64), false},
      {"short Coulomb rows without repulsion", without_repulsion(short_rows), false},
      {"cluster with extras", cluster_extras},
      {"cluster with walls", cluster_walls},
      {"short Coulomb rows", short_rows},
  };
  struct Sums {
    double er = 0, ec = 0, efix = 0, vrep = 0, eq = 0, ed = 0, vcd = 0;
    std::vector<double> g;
  };
  auto gradient = [](Partage& p, const std::vector<double>& buf, int nt) {
    std::vector<double> g(3 * static_cast<size_t>(p.nato));
    for (size_t i = 0; i < g.size(); ++i) {
      g[i] = p.gr1.data()[i];
      for (int c = 0; c < nt; ++c) g[i] += buf[static_cast<size_t>(c * p.length_optimal) + i];
    }
    return g;
  };
  // 0 the two passes, 1 fused, 2 fused without energy; 3 and 4: the same as 0 and 1
  // with the screened sum.
  auto run = [&](Partage& p, int mode) {
    const int nt = std::max(1, parallel.nthreads);
    std::vector<double> buf(static_cast<size_t>(p.length_optimal * nt), 0.0);
    p.gr1.fill(0.0);
    p.efix = 0.0;
    Sums s;
    const double* x = p.g_x.data();
    if (mode == 0 || mode == 3) {
      erepd_on(p, x, s.er, s.ec, s.vrep, buf.data());
      if (mode == 0)
        enevdwc_on(p, x, s.eq, s.ed, s.vcd, buf.data());
      else
        screened_on(p, x, s.eq, s.ed, s.vcd, buf.data());
    } else if (mode == 4) {
      erep_screened_on(p, x, s.er, s.ec, s.vrep, s.eq, s.ed, s.vcd, buf.data());
    } else {
      erep_vdwc_on(p, x, mode == 1, s.er, s.ec, s.vrep, s.eq, s.ed, s.vcd, buf.data());
    }
    s.efix = p.efix;
    s.g = gradient(p, buf, nt);
    return s;
  };
  // Only the order of the additions differs between the passes and thread counts.
  auto near = [](double a, double b, double tol) { return std::fabs(a - b) <= tol * std::fabs(b) + 1e-300; };
  for (const Case& c : cases)
    for (int nt : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      set_threads(nt);
      c.load(st);
      const Sums ref = run(st, 0);
      const Sums fused = run(st, 1);
      const Sums grad = run(st, 2);
      const Sums ref_screened = run(st, 3);
      const Sums fused_screened = run(st, 4);
      auto same = [&](const Sums& a, const Sums& b) {
        if (c.repulsion) {
          ASSERT_GT(std::fabs(b.er), 0.0);
        } else {
          EXPECT_EQ(a.er, 0.0);
          EXPECT_EQ(b.er, 0.0);
        }
        ASSERT_GT(std::fabs(b.eq), 0.0);
        EXPECT_TRUE(near(a.er, b.er, 1e-12)) << a.er << " " << b.er;
        EXPECT_TRUE(near(a.ec, b.ec, 1e-12));
        EXPECT_TRUE(near(a.efix, b.efix, 1e-12));
        EXPECT_TRUE(near(a.eq, b.eq, 1e-12)) << a.eq << " " << b.eq;
        EXPECT_TRUE(near(a.ed, b.ed, 1e-12));
        EXPECT_TRUE(near(a.vrep, b.vrep, 1e-12));
        EXPECT_TRUE(near(a.vcd, b.vcd, 1e-12));
        double gmax = 0;
        for (double v : b.g) gmax = std::max(gmax, std::fabs(v));
        for (size_t i = 0; i < b.g.size(); ++i) ASSERT_NEAR(a.g[i], b.g[i], 1e-12 * gmax) << i;
      };
      same(fused, ref);
      same(fused_screened, ref_screened);
      double gmax = 0;
      for (double v : ref.g) gmax = std::max(gmax, std::fabs(v));
      for (size_t i = 0; i < ref.g.size(); ++i) {
        // Without energy the force arithmetic is the same: only the per-atom sums'
        // vector lanes may be laid out otherwise (1e-14 of the largest component).
        ASSERT_NEAR(grad.g[i], fused.g[i], 1e-14 * gmax) << i;
      }
      // The pair energies are left out; the virials are kept.
      EXPECT_EQ(grad.eq, 0.0);
      EXPECT_EQ(grad.ed, 0.0);
      EXPECT_TRUE(near(grad.vrep, fused.vrep, 1e-14));
      EXPECT_TRUE(near(grad.vcd, fused.vcd, 1e-14));
    }
  set_threads(1);
}

// The rows read the dispersion coefficients of the entries they may leave out past the
// cut-off by the partner's type from a register where at most four types are present,
// and from the type-pair table otherwise. The water box, and again
// with its oxygens spread over three types and its hydrogens over two of the same
// parameters (five types present): the same pairs with the same coefficients, so that
// every pass gives the same bits either way (the repulsion alone, the fused passes with
// the short split and with the screened sum, the screened sum alone); at 1 and 3
// threads.
TEST_F(ThreadCounts, ManyTypesGiveTheBitsOfFew) {
  const Term fused_split = [](Partage& p, const double* x, double* gr, double& e, double& v) {
    double er = 0, ec = 0, vrep = 0, eq = 0, ed = 0, vcd = 0;
    erep_vdwc_on(p, x, true, er, ec, vrep, eq, ed, vcd, gr);
    e += er + ec + eq + ed;
    v += vrep + vcd;
  };
  const Term fused_screened = [](Partage& p, const double* x, double* gr, double& e, double& v) {
    double er = 0, ec = 0, vrep = 0, eq = 0, ed = 0, vcd = 0;
    erep_screened_on(p, x, er, ec, vrep, eq, ed, vcd, gr);
    e += er + ec + eq + ed;
    v += vrep + vcd;
  };
  const Term screened = [](Partage& p, const double* x, double* gr, double& e, double& v) {
    double eq = 0, ed = 0;
    screened_on(p, x, eq, ed, v, gr);
    e += eq + ed;
  };
  // Oxygens (type 4) to 4, 6 or 8, hydrogens (type 5) to 5 or 7, by molecule.
  auto retype = [](Partage& p) {
    for (int i = 1; i <= p.nato; ++i) {
      const int mol = (i - 1) / 3;
      p.ntype(i) += p.ntype(i) == 4 ? 2 * (mol % 3) : 2 * (mol % 2);
    }
    auto base = [](int t) { return t % 2 == 0 ? 4 : 5; };
    for (int a = 4; a <= 8; ++a)
      for (int b = 4; b <= 8; ++b) {
        const int k = 200 * a + b, k0 = 200 * base(a) + base(b);
        p.rvw(k) = p.rvw(k0);
        p.coxp(k) = p.coxp(k0);
        p.ceps(k) = p.ceps(k0);
        p.adamp(k) = p.adamp(k0);
      }
  };
  for (int nt : {1, 3}) {
    set_threads(nt);
    int k = 0;
    for (const Term* t : {&repulsion, &fused_split, &fused_screened, &screened}) {
      SCOPED_TRACE("threads " + std::to_string(nt) + ", pass " + std::to_string(k++));
      water64(st);
      const Out few = eval(st, *t);
      water64(st);
      retype(st);
      std::vector<int> present;
      for (int i = 1; i <= st.nato; ++i)
        if (std::find(present.begin(), present.end(), st.ntype(i)) == present.end()) present.push_back(st.ntype(i));
      ASSERT_EQ(present.size(), 5u);
      const Out many = eval(st, *t);
      ASSERT_NE(few.e, 0.0);
      EXPECT_EQ(many.e, few.e);
      EXPECT_EQ(many.vir, few.vir);
      EXPECT_EQ(many.g, few.g);
    }
  }
  set_threads(1);
}

// Two atoms at a chosen distance along x, in one list entry.
void pair_at(Partage& st, double r, double rv = 0.0) {
  System s;
  s.x = {{0.0, 0.0, 0.0}, {r, 0.0, 0.0}};
  s.type = {1, 2};
  s.q = {0.5, -0.3};
  load(st, s, 100, 100, 100, 100);
  st.rvwalc1(1) = st.rvwalc1(2) = rv;
}

TEST_F(ShortRange, SplitEdges) {
  set_threads(1);
  auto& p = st;
  auto run = [&](double& eq, double& ed, double& v) {
    eq = ed = v = 0.0;
    std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
    enevdwc_on(st, p.g_x.data(), eq, ed, v, g.data());
    return g;
  };
  double eq, ed, v;
  // Beyond rswap exactly nothing. At rswap S(1) = 0, but x = R/rswap may land a bit
  // below 1 and the polynomial then cancels to a few ulps: at most 1e-15 of the
  // unswitched pair energy (8.3 kcal/mol Coulomb, 7e-4 dispersion) remains.
  for (double r : {6.0, 6.5}) {
    pair_at(st, r);
    p.rswap = 6.0;
    const auto g = run(eq, ed, v);
    const double tol = r > 6.0 ? 0.0 : 1e-14;
    EXPECT_NEAR(eq, 0.0, tol);
    EXPECT_NEAR(ed, 0.0, tol * 1e-3);
    EXPECT_NEAR(v, 0.0, tol);
    for (double x : g) EXPECT_NEAR(x, 0.0, tol);
  }
  // At half of rswap the split is S(0.5) = 0.5.
  pair_at(st, 3.0);
  p.rswap = 6.0;
  run(eq, ed, v);
  EXPECT_NEAR(eq, 0.5 * constants::coulomb * 0.5 * -0.3 / 3.0, 1e-13);
  // 1/R from the refined single-precision seed: ~5e-15 relative.
  EXPECT_NEAR(ed, 0.5 * p.ceps(201 + 1) / std::pow(3.0, 6), 1e-13);
  // Soft-core terms of 0.5 Å² each at zero geometric distance: R = 1 Å.
  pair_at(st, 0.0, 0.5);
  p.rswap = 6.0;
  run(eq, ed, v);
  const double s1 = 1.0 - 10.0 / 216 + 15.0 / 1296 - 6.0 / 7776;
  EXPECT_NEAR(eq, s1 * constants::coulomb * 0.5 * -0.3, 1e-12);
  EXPECT_TRUE(std::isfinite(ed));
  // A zero weight removes the dispersion only.
  pair_at(st, 2.5);
  p.rswap = 6.0;
  double eq0, ed0;
  run(eq0, ed0, v);
  p.ecor(2) = 0.0;
  run(eq, ed, v);
  EXPECT_EQ(eq, eq0);
  EXPECT_EQ(ed, 0.0);
  EXPECT_NE(ed0, 0.0);
}

TEST_F(AllPairs, ExcludedPairsAndWeights) {
  set_threads(1);
  auto& p = st;
  pair_at(st, 1.0);
  p.naexcv(++p.nmexcv(1), 1) = 2;
  p.naexcv(++p.nmexcv(2), 2) = 1;
  double eq = 0, ed = 0;
  std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_NEAR(eq, 0.0, 1e-12);
  EXPECT_NEAR(ed, 0.0, 1e-12);
  EXPECT_NEAR(p.pstres(1, 1), 0.0, 1e-11);
  for (double x : g) EXPECT_NEAR(x, 0.0, 1e-11);
  // One atom: nothing, pstres untouched.
  System one;
  one.x = {{1, 2, 3}};
  one.type = {1};
  one.q = {1.0};
  load(st, one, 1, 1, 1, 1);
  p.pstres(1, 1) = 7.0;
  eq = ed = 0;
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_EQ(eq, 0.0);
  EXPECT_EQ(p.pstres(1, 1), 7.0);
  // The Coulomb factor applies to this call's sum, not to what eqc already held.
  pair_at(st, 2.0);
  eq = 5.0, ed = 0.0;
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_NEAR(eq, 5.0 + constants::coulomb * 0.5 * -0.3 / 2.0, 1e-12);
  // A zero weight drops both terms in the standard mode, only van der Waals in the
  // classic one.
  p.ecor(1) = 0.0;
  eq = ed = 0;
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_EQ(eq, 0.0);
  EXPECT_EQ(ed, 0.0);
  p.cffm_classic = true;
  p.rvw(201 + 1) = 3.0;
  p.coxp(201 + 1) = 0.2;
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_NEAR(eq, constants::coulomb * 0.5 * -0.3 / 2.0, 1e-12);
  EXPECT_EQ(ed, 0.0);
}

// Benzene-like ring: each para pair is the end pair of two torsions, and one more
// torsion ends on a pair that is already excluded as 1-3.
TEST_F(Classic, EachDistinctOneFourPairIsCorrectedOnce) {
  set_threads(1);
  auto& p = st;
  System s;
  for (int k = 0; k < 6; ++k)
    s.x.push_back({1.4 * std::cos(k * M_PI / 3), 1.4 * std::sin(k * M_PI / 3), 0.0});
  s.type.assign(6, 1);
  s.q = {0.1, -0.1, 0.2, -0.2, 0.15, -0.15};
  for (int k = 1; k <= 6; ++k) {
    s.excluded.push_back({k, k % 6 + 1});            // 1-2
    s.excluded.push_back({k, (k + 1) % 6 + 1});      // 1-3
  }
  load(st, s, 100, 100, 100, 100);
  p.cffm_classic = true;
  p.rpol1 = 100.0;
  p.rswap = 1.0;
  p.rvw(201) = 3.0;
  p.coxp(201) = 0.2;
  p.cor_elec_14 = -constants::coulomb / 2.0;
  p.cor_vdw_14 = -0.5;
  // Torsions a-b-c-d around the ring, both ways: each para pair appears twice.
  std::vector<std::array<int, 4>> tor;
  for (int k = 0; k < 6; ++k)
    tor.push_back({k + 1, (k + 1) % 6 + 1, (k + 2) % 6 + 1, (k + 3) % 6 + 1});
  tor.push_back({1, 2, 6, 3});
  p.ntor = {};
  p.ntor(1) = static_cast<int>(tor.size());
  p.mtor.allocate(Range(4), Range(0, p.ntor(1)));
  for (int t = 1; t <= p.ntor(1); ++t)
    for (int r = 1; r <= 4; ++r) p.mtor(r, t) = tor[static_cast<size_t>(t - 1)][r - 1];
  double eq = 0, ed = 0, v = 0;
  std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
  enevdwc_on(st, p.g_x.data(), eq, ed, v, g.data());
  // The list holds the three para pairs only; each keeps weight 1 - 1/2.
  double want_q = 0, want_v = 0;
  for (int a = 1; a <= 3; ++a) {
    const int b = a + 3;
    const double r = 2.8;
    want_q += 0.5 * constants::coulomb * p.qq(a) * p.qq(b) / r;
    const double u6 = std::pow(3.0 / r, 6);
    want_v += 0.5 * 0.2 * (u6 * u6 - u6);
  }
  EXPECT_NEAR(eq, want_q, 1e-10);
  EXPECT_NEAR(ed, want_v, 1e-12);
  eq = ed = 0;
  enevdwc2_on(st, p.g_x.data(), eq, ed, g.data());
  EXPECT_NEAR(eq, want_q, 1e-10);
  EXPECT_NEAR(ed, want_v, 1e-12);
}

TEST_F(TailCorrection, ClosedFormForTwoTypes) {
  set_threads(1);
  auto& p = st;
  water64(st);
  const double na = 64, nb = 128, V = p.vbox, rc = p.rlimg2;
  double e = 1.0, v = 1.0;
  enelrc_on(st, e, v);
  const double sum = na * na * p.ceps(804) + na * nb * (p.ceps(805) + p.ceps(1004)) +
                     nb * nb * p.ceps(1005);
  const double want = 2.0 * M_PI / (3.0 * V) * sum / (rc * rc * rc);
  EXPECT_NEAR(e, want, 1e-12 * std::fabs(want));
  EXPECT_DOUBLE_EQ(v, -3.0 * e);
  // Twice the volume halves it; twice the cut-off divides it by 8.
  p.vbox *= 2;
  enelrc_on(st, e, v);
  EXPECT_NEAR(e, want / 2, 1e-12 * std::fabs(want));
  p.vbox /= 2;
  p.rlimg2 *= 2;
  enelrc_on(st, e, v);
  EXPECT_NEAR(e, want / 8, 1e-12 * std::fabs(want));
  // Classic form with one type.
  p.rlimg2 = rc;
  p.cffm_classic = true;
  for (int i = 1; i <= p.nato; ++i) p.ntype(i) = 4;
  p.rvw(804) = 3.1;
  p.coxp(804) = 0.15;
  enelrc_on(st, e, v);
  const double n = p.nato, s6 = std::pow(3.1, 6);
  EXPECT_NEAR(e, 2 * M_PI / (3 * V) * n * n * 0.15 * (s6 * s6 / (3 * std::pow(rc, 9)) - s6 / std::pow(rc, 3)),
              1e-12);
  // No atoms: both left as passed in.
  p.nato = 0;
  e = 3.0, v = 4.0;
  enelrc_on(st, e, v);
  EXPECT_EQ(e, 3.0);
  EXPECT_EQ(v, 4.0);
}

// Calls f(j, d, r2, r) for each pair of atom i's van der Waals row inside shell
// `level`: d the separation from j to i with the pair's image shift, r2 its square
// plus both soft-core terms, r its square root.
template <class F>
void for_listed_pairs(const Partage& p, int level, int32_t i, F&& f) {
  const double* x = p.g_x.data();
  const double* ds = p.dsymp.v.data();
  const int32_t* lb = p.nbvdw.base();
  for (int32_t m = 0; m < p.nlimitv(level, i); ++m) {
    const int32_t j = pair_partner(lb[p.nlimitv_index(i) + m]), sh = pair_image(lb[p.nlimitv_index(i) + m]);
    double d[3], r2 = p.rvwalc1(i) + p.rvwalc1(j);
    for (int k = 0; k < 3; ++k) {
      d[k] = x[3 * i - 3 + k] - x[3 * j - 3 + k] - ds[sh + k];
      r2 += d[k] * d[k];
    }
    f(j, d, r2, std::sqrt(r2));
  }
}

// Adds the gradient of a pair term of radial derivative dedr to atoms i and j.
void add_pair_gradient(std::vector<double>& g, int32_t i, int32_t j, double dedr, const double* d, double r) {
  for (int k = 0; k < 3; ++k) {
    g[static_cast<size_t>(3 * i - 3 + k)] += dedr * d[k] / r;
    g[static_cast<size_t>(3 * j - 3 + k)] -= dedr * d[k] / r;
  }
}

// The repulsion A·e^(-bR) of a listed pair, switched on over (R - rmin3)·dlims, with the
// scalar exponential: its gradient added to g, its energy returned.
double plain_repulsion(const Partage& p, int32_t i, int32_t j, const double* d, double r, std::vector<double>& g) {
  const int64_t q = 200 * p.ntype(i) + p.ntype(j);
  const double a = p.rvw(q) * p.ecor(i) * p.ecor(j), b = p.coxp(q);
  const double t = (r - p.rmin3) * p.dlims;
  const double sw = t < 0 ? 1.0 : t > 1 ? 0.0 : 1 - t * t * t * (10 - 15 * t + 6 * t * t);
  const double dsw = t < 0 || t > 1 ? 0.0 : -30 * t * t * (1 - t) * (1 - t) * p.dlims;
  const double ee = a * std::exp(-b * r);
  add_pair_gradient(g, i, j, -b * ee * sw + ee * dsw, d, r);
  return ee * sw;
}

// Each component of a kernel's gradient against the reference one, within rel times
// the largest reference component; stops at the first component that differs.
void expect_gradient_near(const std::vector<double>& got, const std::vector<double>& want, double rel) {
  double gmax = 0;
  for (double v : want) gmax = std::max(gmax, std::fabs(v));
  for (size_t k = 0; k < want.size(); ++k) ASSERT_NEAR(got[k], want[k], rel * gmax) << k;
}

// The list repulsion against a plain sum over the listed first-shell pairs, A·e^(-bR)
// switched on over (R - rmin3)·dlims, with the scalar exponential and square root:
// natural rows of a periodic box and of a cluster, and rows cut to 0..6 pairs, so that
// vector groups, their remainders and the padded lanes all meet pairs; and a box whose
// H–H exponent (300/Å) puts -bR below the exponential's range past 2.36 Å, in rows that
// also hold pairs inside it (the row kernel forms such rows again with the clamped
// exponential: exactly zero there). The sums differ in the order of their additions and
// by the vector exponential's last bit (all terms positive): 1e-12 relative; the
// gradient components to 1e-12 of the largest.
TEST_F(Repulsion, ListSumEqualsThePlainPairSum) {
  struct Case {
    const char* name;
    std::function<void(Partage&)> load;
  };
  const Case cases[] = {
      {"water box", water64},
      {"steep exponent",
       [](Partage& p) {
         water64(p);
         p.coxp(200 * 5 + 5) = 300.0;
       }},
      {"cluster", cluster200},
      {"short rows",
       [](Partage& p) {
         water64(p);
         for (int i = 1; i <= p.nato; ++i) p.nlimitv(1, i) = std::min(p.nlimitv(1, i), i % 7);
       }},
  };
  for (const Case& c : cases)
    for (int nt : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      set_threads(nt);
      c.load(st);
      auto& p = st;
      const Out o = eval(st, repulsion);
      double e = 0.0;
      int64_t npairs = 0;
      std::vector<double> g(3 * static_cast<size_t>(p.nato), 0.0);
      for (int32_t i = 1; i <= p.nato; ++i)
        for_listed_pairs(p, 1, i, [&](int32_t j, const double* d, double, double r) {
          e += plain_repulsion(p, i, j, d, r, g);
          ++npairs;
        });
      ASSERT_GT(npairs, 20);
      ASSERT_GT(e, 0.0);
      EXPECT_NEAR(o.e, e, 1e-12 * e);
      expect_gradient_near(o.g, g, 1e-12);
    }
  set_threads(1);
}

// The short-range Coulomb + dispersion against a plain sum over the listed level-2
// pairs, S(R/rswap)·(C·qi·qj/R + c·ecor(i)·ecor(j)/R⁶) up to rswap, with the scalar
// square root: natural rows of a periodic box and of a cluster, rows cut to 0..6
// pairs (vector groups, remainders and padded lanes), and a pass over the first half
// of the row positions only (their partners still any atom). The sums differ in the
// order of their additions and in the last bit of the reciprocal square root; the
// Coulomb terms have both signs, so the energies agree to 1e-12 of the sum of the
// terms' magnitudes, the virial likewise, the gradient components to 1e-12 of the
// largest.
TEST_F(ShortRange, ListSumEqualsThePlainPairSum) {
  struct Case {
    const char* name;
    std::function<void(Partage&)> load;
    bool half;  // rows of the first half of the positions only
  };
  const Case cases[] = {
      {"water box", water64, false},
      {"cluster", cluster200, false},
      {"short rows",
       [](Partage& p) {
         water64(p);
         for (int i = 1; i <= p.nato; ++i) p.nlimitv(2, i) = std::min(p.nlimitv(2, i), i % 7);
       },
       false},
      {"half of the rows", water64, true},
  };
  for (const Case& c : cases)
    for (int nt : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      set_threads(nt);
      c.load(st);
      auto& p = st;
      if (c.half) p.dom_nato = p.nato / 2;
      double eq = 0.0, ed = 0.0;
      const Out o = eval(st, [&](Partage& s, const double* x, double* gr, double&, double& v) {
        enevdwc_on(s, x, eq, ed, v, gr);
      });
      double e_q = 0.0, e_d = 0.0, vir = 0.0, mag_q = 0.0, mag_d = 0.0, mag_v = 0.0;
      int64_t npairs = 0;
      std::vector<double> g(3 * static_cast<size_t>(p.nato), 0.0);
      for (int32_t k = 1; k <= p.dom_nato; ++k) {
        const int32_t i = p.natvdw(k);
        for_listed_pairs(p, 2, i, [&](int32_t j, const double* d, double r2, double r) {
          const double t = r / p.rswap;
          if (t > 1.0) return;
          const double sw = 1 - t * t * t * (10 - 15 * t + 6 * t * t);
          const double dsw = -30 * t * t * (1 - t) * (1 - t) / p.rswap;
          const double uq = constants::coulomb * p.qq(i) * p.qq(j) / r;
          const double ud = p.ceps(200 * p.ntype(i) + p.ntype(j)) * p.ecor(i) * p.ecor(j) / (r2 * r2 * r2);
          e_q += uq * sw;
          e_d += ud * sw;
          mag_q += std::fabs(uq * sw);
          mag_d += std::fabs(ud * sw);
          const double dedr = dsw * (uq + ud) + sw * (-uq - 6.0 * ud) / r;
          vir += dedr * r;
          mag_v += std::fabs(dedr * r);
          add_pair_gradient(g, i, j, dedr, d, r);
          ++npairs;
        });
      }
      ASSERT_GT(npairs, 20);
      ASSERT_GT(mag_d, 0.0);
      EXPECT_NEAR(eq, e_q, 1e-12 * mag_q);
      EXPECT_NEAR(ed, e_d, 1e-12 * mag_d);
      EXPECT_NEAR(o.vir, vir, 1e-12 * mag_v);
      expect_gradient_near(o.g, g, 1e-12);
    }
  set_threads(1);
}

// The fused passes against plain sums over lists whose Coulomb + dispersion shells
// reach past where the term ends (shell 2 to 6 Å with the split ending at rswap = 5 Å,
// shell 3 to 6.5 Å with the screened sum switched off at 5.5 Å), as a list's skin
// does: the row kernel leaves those entries out as it reads them, so the sums must
// still hold every pair inside and none past, the pairs exactly at the ends included
// (a pair at rswap and one at the screened sum's end are put there). The first shell is
// cut to i % 9 entries, so that the entries left out start at every place of a vector
// and the rows' tails meet them. Tolerances as for the plain sums above: the order of
// the additions and the last bits of the vector functions (1e-12 of the summed
// magnitudes, 1e-12 of the largest gradient component).
TEST_F(ShortRange, FusedPassesLeaveOutOnlyThePairsPastTheirEnd) {
  for (bool screened : {false, true})
    for (int nt : {1, 3}) {
      SCOPED_TRACE(std::string(screened ? "screened" : "split") + ", threads " + std::to_string(nt));
      set_threads(nt);
      water64_lists(st, 6.0, 6.5, 5.0, 5.5);
      auto& p = st;
      for (int i = 1; i <= p.nato; ++i) p.nlimitv(1, i) = std::min(p.nlimitv(1, i), i % 9);
      // Pairs exactly at the ends: a listed partner of atom 1 moved to rswap and one of
      // atom 4 to the screened sum's end, each along the line of its separation.
      auto put_at = [&](int32_t i, int level, double r) {
        const int32_t w = p.nbvdw(p.nlimitv_index(i) + p.nlimitv(level, i) - 1);
        const int32_t j = pair_partner(w), sh = pair_image(w);
        double d[3], r0 = 0.0;
        for (int k = 0; k < 3; ++k) {
          d[k] = p.g_x(3 * j - 2 + k) + p.dsymp(sh + 1 + k) - p.g_x(3 * i - 2 + k);
          r0 += d[k] * d[k];
        }
        r0 = std::sqrt(r0);
        for (int k = 0; k < 3; ++k) p.g_x(3 * j - 2 + k) = p.g_x(3 * i - 2 + k) + d[k] * (r / r0) - p.dsymp(sh + 1 + k);
      };
      put_at(1, 2, 5.0);
      put_at(4, 3, 5.5);
      const double alpha = 0.35, rs = p.rlimg2 - 1.0, rend = screened ? p.rlimg2 : p.rswap;
      const int level = screened ? 3 : 2;
      double er = 0.0, ec = 0.0, vrep = 0.0, eq = 0.0, ed = 0.0, vcd = 0.0;
      const Out o = eval(st, [&](Partage& s, const double* x, double* gr, double&, double&) {
        s.efix = 0.0;
        if (screened)
          erep_screened_on(s, x, er, ec, vrep, eq, ed, vcd, gr);
        else
          erep_vdwc_on(s, x, true, er, ec, vrep, eq, ed, vcd, gr);
      });
      double e_r = 0.0, e_q = 0.0, e_d = 0.0, mag_q = 0.0, mag_d = 0.0;
      int64_t inside = 0, past = 0, at_end = 0;
      std::vector<double> g(3 * static_cast<size_t>(p.nato), 0.0);
      for (int32_t i = 1; i <= p.nato; ++i) {
        for_listed_pairs(p, 1, i, [&](int32_t j, const double* d, double, double r) {
          e_r += plain_repulsion(p, i, j, d, r, g);
        });
        for_listed_pairs(p, level, i, [&](int32_t j, const double* d, double r2, double r) {
          if (std::fabs(r - rend) < 1e-9) ++at_end;
          if (r > rend) {
            ++past;
            return;
          }
          ++inside;
          const double t = screened ? r - rs : r / p.rswap, dt = screened ? 1.0 : 1.0 / p.rswap;
          const double sw = t < 0 ? 1.0 : 1 - t * t * t * (10 - 15 * t + 6 * t * t);
          const double dsw = t < 0 ? 0.0 : -30 * t * t * (1 - t) * (1 - t) * dt;
          const double qij = constants::coulomb * p.qq(i) * p.qq(j);
          const double uq = screened ? qij * std::erfc(alpha * r) / r : qij / r;
          const double duq = screened ? -qij * (2.0 * alpha / std::sqrt(constants::pi) *
                                                    std::exp(-alpha * alpha * r2) / r +
                                                std::erfc(alpha * r) / r2)
                                      : -uq / r;
          const double ud = p.ceps(200 * p.ntype(i) + p.ntype(j)) * p.ecor(i) * p.ecor(j) / (r2 * r2 * r2);
          e_q += uq * sw;
          e_d += ud * sw;
          mag_q += std::fabs(uq * sw);
          mag_d += std::fabs(ud * sw);
          add_pair_gradient(g, i, j, dsw * (uq + ud) + sw * (duq - 6.0 * ud / r), d, r);
        });
      }
      ASSERT_GT(inside, 100);
      ASSERT_GT(past, 100);  // the rows hold entries past the end for the kernel to leave out
      ASSERT_EQ(at_end, 1);
      ASSERT_GT(e_r, 0.0);
      EXPECT_NEAR(er + ec + p.efix, e_r, 1e-12 * e_r);
      EXPECT_NEAR(eq, e_q, 1e-12 * mag_q);
      EXPECT_NEAR(ed, e_d, 1e-12 * mag_d);
      expect_gradient_near(o.g, g, 1e-12);
    }
  set_threads(1);
}

// The row plan of the fused pass (space order and unit cut) is made from the lists
// of the driver and kept while they last: atoms that move and have their shells
// re-cut without a rebuild keep it, and the pass still adds every listed pair once
// (it agrees with a pass on a fresh plan to the round-off of adding the same terms in
// another order: 1e-12 relative for the one-signed repulsion and dispersion, 1e-12
// of the summed magnitudes for the Coulomb energy, 1e-12 of the largest gradient
// component); a rebuild makes the plan again from the atoms' new places.
TEST_F(ThreadCounts, RowPlanLastsAsLongAsItsLists) {
  set_threads(3);
  // 900 atoms, lists to 6 Å with the repulsion to 4 Å.
  listed_water_box(st, 300, {6.0, 4.0, 6.0}, 5u);
  water_pair_terms(st, 6.0);
  st.cluster_kernel = false;  // the plan of the rows pair by pair
  auto& p = st;
  const PairPlan& plan = p.pair_frame.plan[1];
  struct Result {
    double er = 0, eq = 0, ed = 0;
    std::vector<double> g;
  };
  auto fused = [&] {
    Result r;
    double ec = 0, vrep = 0, vcd = 0;
    const Out o = eval(p, [&](Partage& s, const double* x, double* gr, double&, double&) {
      s.cfirst = true;  // the wall settings, fixed on a structure's first evaluation
      erep_vdwc_on(s, x, true, r.er, ec, vrep, r.eq, r.ed, vcd, gr);
      s.cfirst = false;
    });
    r.g = o.g;
    return r;
  };
  auto space_order = [&] { return pairs::spatial_order(p.g_x.data(), p.natvdw.base(), p.nato); };
  auto whole_cover = [&] {
    // More units than threads, dealt to the threads as they come free.
    ASSERT_GT(plan.nunit, 3);
    ASSERT_EQ(plan.first.size(), static_cast<size_t>(plan.nunit) + 1);
    EXPECT_EQ(plan.first.front(), 1);
    EXPECT_EQ(plan.first.back(), p.nato + 1);
    EXPECT_TRUE(std::is_sorted(plan.first.begin(), plan.first.end()));
  };

  fused();
  const int64_t built = p.list_generation;
  EXPECT_EQ(plan.generation, built);
  EXPECT_EQ(plan.order, space_order());
  whole_cover();

  // Every atom moved by up to 0.3 Å along each axis; the driver re-cuts the shells.
  for (int32_t k = 1; k <= 3 * p.nato; ++k) p.g_x(k) += 0.3 * std::sin(1.7 * k);
  rordre(p, false, p.g_x);
  EXPECT_EQ(p.list_generation, built);
  const std::vector<int32_t> kept = plan.order, cut = plan.first;
  ASSERT_NE(space_order(), kept);  // the move changed the space order
  const Result moved = fused();
  EXPECT_EQ(plan.generation, built);
  EXPECT_EQ(plan.order, kept);
  EXPECT_EQ(plan.first, cut);

  ++p.list_generation;  // the same lists as a new generation: a fresh plan
  const Result fresh = fused();
  EXPECT_EQ(plan.order, space_order());
  double mag_q = 0.0;
  for (int32_t i = 1; i <= p.nato; ++i)
    for_listed_pairs(p, 2, i, [&](int32_t j, const double*, double, double r) {
      mag_q += std::fabs(constants::coulomb * p.qq(i) * p.qq(j) / r);
    });
  ASSERT_GT(moved.er, 0.0);
  ASSERT_LT(moved.ed, 0.0);
  EXPECT_NEAR(moved.er, fresh.er, 1e-12 * fresh.er);
  EXPECT_NEAR(moved.ed, fresh.ed, 1e-12 * std::fabs(fresh.ed));
  EXPECT_NEAR(moved.eq, fresh.eq, 1e-12 * mag_q);
  expect_gradient_near(moved.g, fresh.g, 1e-12);

  // A rebuild by the driver: a new generation, and the plan made again.
  for (int32_t k = 1; k <= 3 * p.nato; ++k) p.g_x(k) -= 0.4 * std::cos(0.9 * k);
  rordre(p, true, p.g_x);
  EXPECT_GT(p.list_generation, built + 1);
  fused();
  EXPECT_EQ(plan.generation, p.list_generation);
  EXPECT_EQ(plan.order, space_order());
  whole_cover();
  set_threads(1);
}

// The energies and virials, and the gradient, of each row pass over a record: the
// fused pass (er, ecoup, vrep, eq, ed, vcd), the repulsion pass alone (er, ecoup,
// virial) and the Coulomb + dispersion pass alone (eq, ed, virial), each followed by
// the restraint energy efix.
struct PassSums {
  std::vector<double> e;
  std::vector<double> g;
};
std::vector<PassSums> row_passes(Partage& p) {
  std::vector<PassSums> out;
  auto run = [&](auto pass) {
    PassSums r;
    const Out o = eval(p, [&](Partage& s, const double* x, double* gr, double&, double&) {
      s.efix = 0.0;
      s.cfirst = true;  // the wall settings, fixed on a structure's first evaluation
      pass(s, x, gr, r.e);
      s.cfirst = false;
      r.e.push_back(s.efix);
    });
    r.g = o.g;
    out.push_back(r);
  };
  run([](Partage& s, const double* x, double* gr, std::vector<double>& e) {
    double er = 0, ec = 0, vrep = 0, eq = 0, ed = 0, vcd = 0;
    erep_vdwc_on(s, x, true, er, ec, vrep, eq, ed, vcd, gr);
    e = {er, ec, vrep, eq, ed, vcd};
  });
  run([](Partage& s, const double* x, double* gr, std::vector<double>& e) {
    double er = 0, ec = 0, v = 0;
    erepd_on(s, x, er, ec, v, gr);
    e = {er, ec, v};
  });
  run([](Partage& s, const double* x, double* gr, std::vector<double>& e) {
    double eq = 0, ed = 0, v = 0;
    enevdwc_on(s, x, eq, ed, v, gr);
    e = {eq, ed, v};
  });
  return out;
}

// The records the row passes are compared on: a box with lists from the driver, a
// cluster with the 1-4, coordination and three-body parts, and a cluster with box walls.
struct PassCase {
  const char* name;
  std::function<void(Partage&)> load;
};
std::vector<PassCase> pass_cases() {
  return {{"water box",
           [](Partage& p) {
             listed_water_box(p, 300, {6.0, 4.0, 6.0}, 5u);
             water_pair_terms(p, 6.0);
           }},
          {"cluster with extras", cluster_extras},
          {"cluster with walls", cluster_walls}};
}

// The sums of the same passes added in another order: each energy and virial to
// 1e-12 of itself, each gradient component to 1e-12 of the largest.
void expect_passes_near(const std::vector<PassSums>& got, const std::vector<PassSums>& ref) {
  ASSERT_EQ(got.size(), ref.size());
  for (size_t k = 0; k < ref.size(); ++k) {
    SCOPED_TRACE("pass " + std::to_string(k));
    for (size_t m = 0; m < ref[k].e.size(); ++m)
      EXPECT_NEAR(got[k].e[m], ref[k].e[m], 1e-12 * std::fabs(ref[k].e[m])) << "sum " << m;
    expect_gradient_near(got[k].g, ref[k].g, 1e-12);
  }
}

// The row passes deal their units to the threads as they come free, each unit with
// sums of its own. At a team of 3 and of 4 they give the same bits from call to call
// and when a thread is held back before it takes its first unit (the others then run
// its units) or once it has taken it, and the same sums as one thread to the
// round-off of adding the same terms in another order (1e-12 relative for the
// energies and virials, 1e-12 of the largest component for the gradient); so does a
// region given one thread for a plan cut for the whole team (a pass called inside
// another region), the 1-4 pairs and the wall share included. Over a box with lists
// from the driver, a cluster with the 1-4, coordination and three-body parts, and a
// cluster with box walls; the same for the passes over the cluster pairs, which cut
// the owner clusters for the team at even shares.
TEST_F(ThreadCounts, DealtUnitsGiveTheSameBitsWhoeverRunsThem) {
  const std::vector<PassCase> cases = pass_cases();
  auto same_bits = [](const std::vector<PassSums>& a, const std::vector<PassSums>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].e, b[k].e) << "pass " << k;
      EXPECT_EQ(a[k].g, b[k].g) << "pass " << k;
    }
  };
  for (const PassCase& c : cases)
   for (const bool clusters : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (clusters ? ", cluster pairs" : ", rows"));
    set_threads(1);
    c.load(st);
    st.cluster_kernel = clusters;
    const std::vector<PassSums> one = row_passes(st);
    ASSERT_NE(one[0].e[0], 0.0);
    ASSERT_NE(one[0].e[3], 0.0);
    for (int nt : {3, 4}) {
      SCOPED_TRACE("threads " + std::to_string(nt));
      set_threads(nt);
      c.load(st);
      st.cluster_kernel = clusters;
      const std::vector<PassSums> first = row_passes(st);
      if (!clusters) {
        ASSERT_GT(st.pair_frame.plan[1].nunit, nt);
      }
      same_bits(row_passes(st), first);
      for (int held : {0, nt - 1}) {
        const HoldThread late(held, 30000);
        same_bits(row_passes(st), first);
      }
      // A thread held with its first unit taken: the others run every other unit
      // and, in the sums after the units, wait for that one wherever it reaches.
      for (int held : {0, nt - 1}) {
        const HoldThread late(held, 30000, true);
        same_bits(row_passes(st), first);
      }
      expect_passes_near(first, one);
      // The pass inside a region of two threads: its own region has one.
      std::vector<PassSums> alone;
      const int levels = omp_get_max_active_levels();
      omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
#pragma omp single
      alone = row_passes(st);
      omp_set_max_active_levels(levels);
      expect_passes_near(alone, one);
    }
  }
  set_threads(1);
}

// Each thread of a row pass packs the partner records of the chunks it takes as it
// comes into the region, and the rows wait for every chunk, not for the team to
// arrive. On a geometry moved since the last call (so that a record left from that
// call would show), a team of 3 gives the bits of an unheld team with a thread held
// once it has taken a chunk (the others take the rest, then wait for that one) or
// before it takes one (the others pack every chunk and start without it). Over the
// 300-water box (900 atoms, four chunks), for the fused pass, the repulsion alone and
// the Coulomb + dispersion alone.
TEST_F(ThreadCounts, RowsReadThePartnerRecordsOfTheirOwnCall) {
  set_threads(3);
  listed_water_box(st, 300, {6.0, 4.0, 6.0}, 5u);
  water_pair_terms(st, 6.0);
  st.cluster_kernel = false;  // the rows pair by pair, which pack the records
  const std::vector<double> x0(st.g_x.data(), st.g_x.data() + 3 * st.nato);
  // Moves of 0.01 Å, well within the lists' margin: the same lists and plan.
  auto place = [&](bool moved) {
    for (int32_t k = 1; k <= 3 * st.nato; ++k)
      st.g_x(k) = x0[static_cast<size_t>(k) - 1] + (moved ? 0.01 * std::sin(0.7 * k) : 0.0);
  };
  place(false);
  const std::vector<PassSums> before = row_passes(st);
  place(true);
  const std::vector<PassSums> ref = row_passes(st);
  ASSERT_NE(ref[0].g, before[0].g);
  for (const bool running : {true, false})
    for (const int held : {0, 2}) {
      SCOPED_TRACE("thread " + std::to_string(held) + (running ? " held with a chunk" : " held before its first"));
      place(false);
      row_passes(st);
      place(true);
      const HoldThread late(held, 30000, running);
      const std::vector<PassSums> got = row_passes(st);
      ASSERT_EQ(got.size(), ref.size());
      for (size_t k = 0; k < ref.size(); ++k) {
        EXPECT_EQ(got[k].e, ref[k].e) << "pass " << k;
        EXPECT_EQ(got[k].g, ref[k].g) << "pass " << k;
      }
    }
  set_threads(1);
}

// The passes over the cluster pairs give the sums of the rows pair by pair, to the
// round-off of adding the same terms in another order (each energy and virial to
// 1e-12 of itself, each gradient component to 1e-12 of the largest): the fused pass,
// the repulsion alone, the Coulomb + dispersion alone and the fused screened pass,
// over a box with lists from the driver, a cluster with the 1-4, coordination and
// three-body parts, a cluster with box walls and a cluster with soft-core terms and
// partial weights (as the free-energy paths set them), at 1 and 3 threads.
TEST_F(ThreadCounts, ClusterPairsGiveTheSumsOfTheRows) {
  std::vector<PassCase> cases = pass_cases();
  cases.push_back({"cluster with soft cores and weights", [](Partage& p) {
                     cluster200(p);
                     for (int32_t i = 1; i <= p.nato; i += 5) p.rvwalc1(i) = 0.4;
                     for (int32_t i = 2; i <= p.nato; i += 7) p.ecor(i) = 0.5;
                     p.ecor(3) = 0.0;
                   }});
  auto passes = [](Partage& p) {
    std::vector<PassSums> out = row_passes(p);
    PassSums r;
    const Out o = eval(p, [&](Partage& s, const double* x, double* gr, double&, double&) {
      double er = 0, ec = 0, vrep = 0, eq = 0, ed = 0, vcd = 0;
      s.cfirst = true;
      erep_screened_on(s, x, er, ec, vrep, eq, ed, vcd, gr);
      s.cfirst = false;
      r.e = {er, ec, vrep, eq, ed, vcd};
    });
    r.g = o.g;
    out.push_back(r);
    return out;
  };
  for (const PassCase& c : cases)
    for (int nt : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(nt));
      set_threads(nt);
      c.load(st);
      st.cluster_kernel = false;
      const std::vector<PassSums> rows = passes(st);
      c.load(st);
      st.cluster_kernel = true;
      const std::vector<PassSums> clusters = passes(st);
      ASSERT_TRUE(st.clusters.usable);
      ASSERT_GT(st.clusters.nclus, 0);
      ASSERT_NE(rows[3].e[3], 0.0);
      expect_passes_near(clusters, rows);
    }
  set_threads(1);
}

// A plan made again for rows in another space order, over a 30-atom cluster at 3
// threads (as many units as rows, cut by cost, so that some units have no rows),
// leaves no unit with the atoms it had in the plan before: its atoms of each slice lie
// in that slice of the new order (a unit that kept the old ones would add to atoms of
// other slices while their own sums run), and a unit without rows has none. The sums
// then agree with one thread's to the round-off of another order of the same terms.
TEST_F(ThreadCounts, NewPlanLeavesNoUnitTheAtomsOfTheOldOne) {
  set_threads(3);
  cluster_of(st, 30);
  st.cluster_kernel = false;  // the plan of the rows pair by pair
  row_passes(st);
  const PairPlan& plan = st.pair_frame.plan[1];
  std::vector<char> had_rows(static_cast<size_t>(plan.nunit));
  for (int32_t u = 0; u < plan.nunit; ++u) had_rows[static_cast<size_t>(u)] = plan.first[u] < plan.first[u + 1];
  const std::vector<int32_t> old_order = plan.order;
  // The cluster mirrored through x = 0: the same pairs at the same distances, in
  // another space order.
  for (int32_t i = 1; i <= st.nato; ++i) st.g_x(3 * i - 2) = -st.g_x(3 * i - 2);
  ++st.list_generation;
  const std::vector<PassSums> three = row_passes(st);
  ASSERT_NE(plan.order, old_order);
  bool emptied = false;
  for (int32_t u = 0; u < plan.nunit; ++u) emptied = emptied || (had_rows[static_cast<size_t>(u)] && plan.first[u] == plan.first[u + 1]);
  ASSERT_TRUE(emptied) << "no unit lost its rows: the case does not reach the fault";
  for (const PairPlan& pl : st.pair_frame.plan) {
    if (pl.nt != 3) continue;
    for (int32_t u = 0; u < pl.nunit; ++u) {
      SCOPED_TRACE("unit " + std::to_string(u));
      const std::vector<int32_t>& t = pl.touched[static_cast<size_t>(u)];
      const std::vector<int32_t>& at = pl.slice_at[static_cast<size_t>(u)];
      if (pl.first[u] == pl.first[u + 1]) {
        EXPECT_TRUE(t.empty());
      }
      ASSERT_GE(at.size(), 2u);
      EXPECT_EQ(at.front(), 0);
      EXPECT_EQ(at.back(), static_cast<int32_t>(t.size()));
      const int64_t nslice = static_cast<int64_t>(at.size()) - 1;
      for (int64_t sl = 0; sl < nslice; ++sl)
        for (int32_t q = at[static_cast<size_t>(sl)]; q < at[static_cast<size_t>(sl) + 1]; ++q) {
          const int64_t r = pl.rank[static_cast<size_t>(t[static_cast<size_t>(q)])];
          EXPECT_GT(r, st.nato * sl / nslice) << "slice " << sl;
          EXPECT_LE(r, st.nato * (sl + 1) / nslice) << "slice " << sl;
        }
    }
  }
  set_threads(1);
  expect_passes_near(three, row_passes(st));
}

// A unit adds to the atoms of its rows' entries within the shells the rows read, as
// the shells are cut when it finds them. A re-cut of the shells (a new shell
// generation, the same lists) may bring other partners into a row's Coulomb shell at
// the same count: here every third row of the 64-water box first reads half of the
// entries it has between the repulsion and the Coulomb shell, then the other half in
// their place. The units find their atoms again, and the passes on the kept plan
// agree with passes on a fresh plan to the round-off of another order of the same
// terms (1e-12 relative for the energies and virials, 1e-12 of the largest gradient
// component). A unit that kept its atoms would leave the new partners' forces in its
// thread's column, to be counted by a later unit or not at all.
TEST_F(ThreadCounts, UnitsFindTheirAtomsAgainWhenTheShellsAreCutAnew) {
  set_threads(3);
  water64(st);
  st.cluster_kernel = false;  // the plan of the rows pair by pair
  auto& p = st;
  std::vector<int32_t> full(static_cast<size_t>(p.nato) + 1);
  int32_t swapped = 0;
  for (int32_t i = 3; i <= p.nato; i += 3) {
    full[static_cast<size_t>(i)] = p.nlimitv(2, i);
    const int32_t half = (p.nlimitv(2, i) - p.nlimitv(1, i)) / 2;
    p.nlimitv(2, i) = p.nlimitv(1, i) + half;
    swapped += half > 0;
  }
  ASSERT_GT(swapped, 10) << "too few rows reach the fault";
  row_passes(p);
  for (int32_t i = 3; i <= p.nato; i += 3) {
    int32_t* e = p.nbvdw.base() + p.nlimitv_index(i);
    const int32_t n1 = p.nlimitv(1, i), n2 = full[static_cast<size_t>(i)];
    std::rotate(e + n1, e + p.nlimitv(2, i), e + n2);
  }
  ++p.shell_generation;
  const std::vector<PassSums> recut = row_passes(p);
  ++p.list_generation;  // the same lists and shells as a new generation: a fresh plan
  expect_passes_near(recut, row_passes(p));
  set_threads(1);
}

// Lists whose Coulomb shells grow without a new generation or a re-cut (the counts
// raised by hand here, the full count 0) still have every pair added once: the units
// whose rows read further than the atoms they found find them again. At 3 threads
// against a pass on a fresh plan, to the round-off of another order of the same terms
// (1e-12 relative for the energies and virials, 1e-12 of the largest gradient
// component); a unit that kept its atoms would leave the new partners' forces in its
// thread's column, to be counted by the next unit.
TEST_F(ThreadCounts, UnitsFollowRowsThatReadFurther) {
  set_threads(3);
  water64(st);
  auto& p = st;
  std::vector<int32_t> full(static_cast<size_t>(p.nato) + 1);
  for (int32_t i = 1; i <= p.nato; ++i) {
    full[static_cast<size_t>(i)] = p.nlimitv(2, i);
    p.nlimitv(4, i) = 0;
    if (i % 3 == 0) p.nlimitv(2, i) /= 3;
  }
  row_passes(p);
  for (int32_t i = 1; i <= p.nato; ++i) p.nlimitv(2, i) = full[static_cast<size_t>(i)];
  const std::vector<PassSums> grown = row_passes(p);
  ++p.list_generation;
  expect_passes_near(grown, row_passes(p));
  set_threads(1);
}

TEST_F(Repulsion, SwitchWallAndClassicMode) {
  set_threads(1);
  auto& p = st;
  auto run = [&](double& er, double& virt) {
    er = virt = 0;
    double ec = 0;
    std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
    erepd_on(st, p.g_x.data(), er, ec, virt, g.data());
    return g;
  };
  double er, v;
  // Below rmin3 the full A exp(-b r); beyond rmin3 + 1/dlims nothing.
  pair_at(st, 2.0);
  p.rmin3 = 2.5;
  p.cbound = true;
  run(er, v);
  EXPECT_NEAR(er, p.rvw(202) * std::exp(-p.coxp(202) * 2.0), 1e-12);
  pair_at(st, 3.0);
  p.rmin3 = 2.5;
  p.cbound = true;
  auto g = run(er, v);
  EXPECT_EQ(er, 0.0);
  for (double x : g) EXPECT_EQ(x, 0.0);
  // Wall: on the wall position nothing, slightly beyond K·(|c| - L)².
  pair_at(st, 30.0);
  p.cbound = false;
  p.dlx = p.dly = p.dlz = 20.0;
  p.const_3body_rep = 5.0;
  p.dist_3body_rep = 2.0;  // walls at ±8
  p.g_x(4) = 8.0;
  run(er, v);
  EXPECT_EQ(er, 0.0);
  p.g_x(4) = 8.5;
  g = run(er, v);
  EXPECT_NEAR(er, 5.0 * 0.25, 1e-14);
  // The net wall force is taken back by every centre: the gradient sums to zero.
  EXPECT_NEAR(g[0] + g[3], 0.0, 1e-14);
  EXPECT_NEAR(g[3], 0.5 * 2 * 5.0 * 0.5, 1e-14);
  // With cbound no wall at all.
  p.cbound = true;
  p.cfirst = true;
  run(er, v);
  EXPECT_EQ(er, 0.0);
  // Classic force field: nothing changes, ecoup_3a not even reset.
  p.cffm_classic = true;
  p.ecoup_3a = 2.0;
  p.ecou_rep = 3.0;
  p.efix = 4.0;
  double ec = 1.0;
  er = v = 1.0;
  std::vector<double> g2(static_cast<size_t>(p.length_optimal), 0.5);
  erepd_on(st, p.g_x.data(), er, ec, v, g2.data());
  EXPECT_EQ(er, 1.0);
  EXPECT_EQ(ec, 1.0);
  EXPECT_EQ(v, 1.0);
  EXPECT_EQ(p.ecoup_3a, 2.0);
  EXPECT_EQ(p.ecou_rep, 3.0);
  EXPECT_EQ(p.efix, 4.0);
  for (double x : g2) EXPECT_EQ(x, 0.5);
}

TEST_F(Repulsion, CoordinationCountsBothDirections) {
  set_threads(1);
  auto& p = st;
  // Atom 2 in the middle, atoms 1 and 3 of the counted type at r0 on either side.
  System s;
  s.x = {{-2.0, 0, 0}, {0, 0, 0}, {2.0, 0, 0}};
  s.type = {2, 1, 2};
  s.q = {0, 0, 0};
  load(st, s, 5.0, 5.0, 5.0, 5.0);
  p.cbound = true;
  p.rpol3 = 5.0;
  p.constrain_coordination = true;
  p.n_atom_coordination = 2;
  p.ntype_coordination = 2;
  p.r0_coordination = 2.0;
  p.sigma_coordination = 0.5;
  p.dn_coordination = 3.0;
  p.k_coordination = 10.0;
  // The pairs (1,2) and (2,3) are stored under different atoms.
  ASSERT_EQ(p.nlimitv(1, 2) + p.nlimitv(1, 1) + p.nlimitv(1, 3), 3);
  double er = 0, ec = 0, v = 0;
  p.efix = 0.0;
  std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
  erepd_on(st, p.g_x.data(), er, ec, v, g.data());
  EXPECT_NEAR(p.efix, 10.0 * 1.0, 1e-12);  // n = 2 counted, target 3
  // No entries at all: n = 0.
  p.nlimitv.fill(0);
  p.efix = 0.0;
  erepd_on(st, p.g_x.data(), er, ec, v, g.data());
  EXPECT_NEAR(p.efix, 90.0, 1e-12);
}

TEST_F(Repulsion, BadWidthsAndAtomStopAtSetUp) {
  set_threads(1);
  auto& p = st;
  std::ostringstream out;
  io::set_listing(&out);
  pair_at(st, 2.0);
  p.cbound = true;
  p.constrain_coordination = true;
  p.n_atom_coordination = 9;
  p.rpol3 = 5.0;
  double er = 0, ec = 0, v = 0;
  std::vector<double> g(static_cast<size_t>(p.length_optimal), 0.0);
  EXPECT_THROW(erepd_on(st, p.g_x.data(), er, ec, v, g.data()), run_stopped);
  EXPECT_EQ(out.str(),
            "\n Contraintes sphere de coordination : atom 9 is not an atom of the structure "
            "(1..2), must stop\n\n");
  out.str("");
  p.n_atom_coordination = 1;
  p.r0_coordination = 5.0;
  EXPECT_THROW(erepd_on(st, p.g_x.data(), er, ec, v, g.data()), run_stopped);
  EXPECT_NE(out.str().find("must be below the repulsion cut-off"), std::string::npos);
  out.str("");
  p.constrain_coordination = false;
  p.ncenter_atom_pp.allocate(Range(0, 1));
  p.ncenter_atom_pp(0) = 1;
  p.ncenter_atom_pp(1) = 1;
  p.rmin_3body_pp = p.rmax_3body_pp = 3.0;
  EXPECT_THROW(erepd_on(st, p.g_x.data(), er, ec, v, g.data()), run_stopped);
  EXPECT_NE(out.str().find("must exceed rmin_3body_pp"), std::string::npos);
  io::set_listing(nullptr);
}

}  // namespace
}  // namespace quendar::test
