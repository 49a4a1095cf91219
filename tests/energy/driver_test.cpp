// The energy driver: levels, thread counts, reductions and the NaN stop.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "support/energy.hpp"
#include "energy/gradient_buffers.hpp"
#include "forcefield/mtor_rep.hpp"
#include "io/units.hpp"
#include "energy/molecules.hpp"

namespace quendar::test {
namespace {

// Every row takes the columns in order, whichever thread sums it, and the columns are
// left zero over the summed rows: columns written everywhere, and columns written
// only in a few rows (most blocks of eight rows passed over), rows at the blocks'
// and the threads' edges among them.
TEST(Reduction, EveryRowTakesTheColumnsInOrder) {
  for (const bool sparse : {false, true}) {
    for (int nt : {1, 2, 3, 8}) {
      SCOPED_TRACE(std::string(sparse ? "sparse" : "dense") + " columns, threads " + std::to_string(nt));
      set_threads(nt);
      const int64_t m = 13, rows = nt * m + 5;
      std::vector<double> buf(static_cast<size_t>(rows * nt));
      for (size_t i = 0; i < buf.size(); ++i) {
        const int64_t r = static_cast<int64_t>(i) % rows, c = static_cast<int64_t>(i) / rows;
        const bool written = !sparse || c == 0 || r % 8 == 7 || r % 17 == 0 || r == nt * m - 1;
        buf[i] = written ? std::sin(1.0 + 0.37 * i) * std::pow(10.0, i % 13) : 0.0;
      }
      const std::vector<double> before = buf;
      std::vector<double> out(static_cast<size_t>(rows), 42.0);
      reduction_gradient_clearing(rows, m, buf.data(), out.data());
      for (int64_t i = 0; i < nt * m; ++i) {
        // Column 0 first, then 1, 2, ...: the same bits whichever thread sums the row.
        double want = before[static_cast<size_t>(i)];
        for (int c = 1; c < nt; ++c) want += before[static_cast<size_t>(c * rows + i)];
        EXPECT_EQ(std::bit_cast<uint64_t>(out[static_cast<size_t>(i)]), std::bit_cast<uint64_t>(want)) << i;
      }
      // Rows above nthreads * m are not touched, in the sum or in the columns; the
      // summed rows of every column are back to +0.0.
      for (int64_t i = nt * m; i < rows; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 42.0);
      for (int c = 0; c < nt; ++c)
        for (int64_t i = 0; i < rows; ++i) {
          const size_t k = static_cast<size_t>(c * rows + i);
          const uint64_t want = i < nt * m ? 0 : std::bit_cast<uint64_t>(before[k]);
          EXPECT_EQ(std::bit_cast<uint64_t>(buf[k]), want) << c << " " << i;
        }
    }
  }
  set_threads(1);
}

TEST(Reduction, LocalCopiesOrAdds) {
  std::vector<double> a = {1, 2, 3, 4}, b = {10, 10, 10, 10};
  reduction_local(0, 1, 2, a.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{10, 2, 3, 10}));
  reduction_local(1, 1, 2, a.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{10, 4, 6, 10}));
  reduction_local(1, 1, 0, a.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{10, 4, 6, 10}));
}

using Driver = MoleculeTest;
using PairList = MoleculeTest;

// Energy and gradient of some butanes (eight unless told) and a water at a given
// thread count.
std::pair<double, std::vector<double>> run(Partage& p, int nt, int butanes = 8) {
  set_threads(nt);
  Mol m = replicate(butane(), butanes);
  Mol w = water();
  const int off = static_cast<int>(m.x.size());
  for (auto v : w.x) m.x.push_back({v[0] - 5.0, v[1], v[2]});
  m.waters = {{off + 1, off + 2, off + 3}};
  load(p, m);
  const double e = energy(p);
  return {e, std::vector<double>(p.gr.data(), p.gr.data() + 3 * p.nato)};
}

TEST_F(Driver, ThreadCountsAgreeAndRepeatBitwise) {
  const auto [e1, g1] = run(st, 1);
  for (int nt : {2, 8}) {
    const auto [ea, ga] = run(st, nt);
    const auto [eb, gb] = run(st, nt);
    EXPECT_EQ(ea, eb) << nt;
    EXPECT_EQ(ga, gb) << nt;
    // Only the order of the additions differs from one thread count to another.
    EXPECT_NEAR(ea, e1, 1e-12 * std::fabs(e1));
    double gmax = 0;
    for (double v : g1) gmax = std::max(gmax, std::fabs(v));
    for (size_t i = 0; i < g1.size(); ++i) EXPECT_NEAR(ga[i], g1[i], 1e-12 * gmax) << nt;
  }
}

TEST_F(Driver, OneThreadAndEveryTeamGiveTheSameBits) {
  // Forty butanes (520 bonds: the bonded terms in blocks, 1080 torsions in units) and
  // a water: the blocks and units follow the work alone, and one thread runs them in
  // their order, so every team, one thread included, adds each atom's sums in the
  // same order.
  const auto [e2, g2] = run(st, 2, 40);
  ASSERT_GT(st.nbond_omp.ubound(), 1);
  for (int nt : {1, 3, 5, 8}) {
    const auto [e, g] = run(st, nt, 40);
    EXPECT_EQ(std::bit_cast<uint64_t>(e), std::bit_cast<uint64_t>(e2)) << nt;
    int64_t moved = 0;
    for (size_t i = 0; i < g.size(); ++i) moved += std::bit_cast<uint64_t>(g[i]) != std::bit_cast<uint64_t>(g2[i]);
    EXPECT_EQ(moved, 0) << nt << " threads, of " << g.size() << " components";
  }
  set_threads(1);
}

TEST_F(Driver, OneAndTwoLevelEvaluationsAgree) {
  for (int nt : {1, 4}) {
    set_threads(nt);
    for (auto mol : {butane, nma}) {
      load(mol());
      const double e1 = energy();
      auto& p = st;
      std::vector<double> g1(p.gr.data(), p.gr.data() + 3 * p.nato);
      load(mol());
      p.clim1 = true;
      const double e2 = energy();
      std::vector<double> g2(p.gr.data(), p.gr.data() + 3 * p.nato);
      EXPECT_EQ(e1, e2);
      EXPECT_EQ(g1, g2);
    }
  }
}

TEST_F(Driver, PolarizableOneAndTwoLevelGradientsAgree) {
  // gr0 + gr1 + gr2 of the two-level run is the one-level gradient (the full level
  // carries the whole polarization, the slow level the full minus the short part),
  // and the derivative of its total energy.
  set_threads(1);
  load(nma());
  polarize(st, false);
  const double e1 = energy();
  auto& p = st;
  ASSERT_NE(p.epol1, 0.0);
  EXPECT_EQ(p.epol2, 0.0);
  std::vector<double> g1(p.gr.data(), p.gr.data() + 3 * p.nato), g2;
  // Eight threads go through the per-thread columns of both levels; one thread last,
  // for the differences below.
  for (int nt : {8, 1}) {
    set_threads(nt);
    load(nma());
    polarize(st, true);
    const double e2 = energy();
    EXPECT_NE(p.epol2, 0.0);  // the short level leaves part of it to the slow one
    g2.assign(p.gr.data(), p.gr.data() + 3 * p.nato);
    // Dipoles of the two runs agree to the solver's tolerance (2e-11 e Å per site);
    // the gradient sees that to first order (Coulomb factor × field gradient).
    EXPECT_NEAR(e2, e1, 1e-9 * std::fabs(e1)) << nt;
    for (size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g2[k], g1[k], 1e-7) << nt << " " << k;
  }
  // Central differences of the two-level total (lists rebuilt at every point);
  // h² times the third derivative of the stiff bonded terms stays below 1e-6.
  const double h = 1e-4;
  for (size_t k = 0; k < g2.size(); ++k) {
    double ep = 0.0, em = 0.0;
    for (double s : {1.0, -1.0}) {
      load(nma());
      polarize(st, true);
      p.g_x(static_cast<int64_t>(k) + 1) += s * h;
      (s > 0 ? ep : em) = energy();
    }
    EXPECT_NEAR(g2[k], (ep - em) / (2 * h), 1e-5) << k;
  }
}

TEST_F(Driver, FastLevelOnlyAndLevelsApart) {
  load(butane());
  auto& p = st;
  const double e = energy();
  EXPECT_EQ(e, p.eitot);
  EXPECT_EQ(e, p.ebond + p.eang + p.etor + p.etimp + p.ewint + p.est);
  // Torsions sit on level 1, bonds, angles and impropers on the fast level.
  double s1 = 0;
  for (int i = 1; i <= 3 * p.nato; ++i) s1 += std::fabs(p.gr1(i));
  EXPECT_GT(s1, 0.0);
  // The fast level alone is recomputed; gr1 from before is kept.
  std::vector<double> g1(p.gr1.data(), p.gr1.data() + 3 * p.nato);
  const double etot = warm_energy(p, p.g_x, p.gr, Levels::fast);
  EXPECT_EQ(p.etor, 0.0);
  EXPECT_EQ(etot, p.eitot);
  EXPECT_EQ(std::vector<double>(p.gr1.data(), p.gr1.data() + 3 * p.nato), g1);
}

TEST_F(Driver, NaNInABondedEnergyStops) {
  load(butane());
  auto& p = st;
  p.ckbond(1) = std::nan("");
  // The lines of the components, then the frame of the stop.
  EXPECT_EQ(stop_listing([&] { energy(); }), "\n\n Erreur NaN : Eitot\n\n\n Erreur NaN : Ebond\n\n\n");
}

TEST_F(PairList, OneEntryPerEndPairAndNoExcludedPair) {
  load(butane());
  auto& p = st;
  const Themes t(p);
  build_mtor_rep(t.en, t.run, t.con, t.top);
  // Butane: every H-C-C-H and H-C-C-C and C-C-C-C end pair is distinct.
  EXPECT_EQ(p.ntor_rep, p.ntor(1));
  // A second torsion with the same end atoms and the first pair made excluded.
  const int t1 = 1;
  p.naexcv.allocate(Range(0, 50), Range(p.nato));
  p.nmexcv.allocate(Range(p.nato));
  const int a = p.mtor(1, t1), d = p.mtor(4, t1);
  p.nmexcv(a) = 1;
  p.naexcv(1, a) = d;
  p.mtor(1, 2) = d;
  p.mtor(4, 2) = a;
  build_mtor_rep(t.en, t.run, t.con, t.top);
  EXPECT_EQ(p.ntor_rep, p.ntor(1) - 2);
  for (int k = 1; k <= p.ntor_rep; ++k) EXPECT_GT(p.mtor_rep(k), 2);
  // No proper torsion: an empty list.
  p.ntor(1) = 0;
  build_mtor_rep(t.en, t.run, t.con, t.top);
  EXPECT_EQ(p.ntor_rep, 0);
}

}  // namespace
}  // namespace quendar::test
