// NVE dynamics of a solute in a two-level pseudo-particle droplet (a sodium ion with
// four flexible waters, the base level of the structure and one generated level)
// with the droplet wall: the conserved quantity (potential, restraint and wall, and
// kinetic energy) against the time step while the wall holds a molecule, and the
// elastic wall putting back a molecule that left.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/bookkeeping.hpp"
#include "dynamics/integrator.hpp"
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "lists/list_driver.hpp"
#include "support/energy.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

// One generated level of particles of the base size in a box 1.3 times the
// structure's box, then the end of the block.
const char* const two_levels = "     - Niveau 1 : 1\n box : 3.8\n size : 1.5\n     - Niveau 2 : 0\n x\n x\n";

MdRun droplet(const fs::path& ff, double dt, int32_t steps, int32_t wall_type) {
  MdRun r;
  r.ff = ff.string();
  r.structure = "droplet";
  r.solvent = "water";
  r.levels = two_levels;
  r.wall = "     Mur repulsif exterieur en phase gazeuse : Yes\n Rayon du mur                          : 2\n"
           "     - Type de mur repulsif (elastique = 0) : " +
           std::to_string(wall_type) + "\n";
  r.dt_inner = r.dt_main = dt;
  r.nstepd = steps;
  return r;
}

std::array<double, 3> centre(const Partage& p, int32_t m) {
  std::array<double, 3> c{0.0, 0.0, 0.0};
  const int32_t a0 = p.nmolec(m - 1) + 1, a1 = p.nmolec(m);
  for (int32_t k = a0; k <= a1; ++k)
    for (int q = 0; q < 3; ++q) c[q] += p.g_x(3 * p.molec(k) - 2 + q);
  for (double& v : c) v /= a1 - a0 + 1;
  return c;
}

double norm(const std::array<double, 3>& c) { return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]); }

// The molecule whose centre lies farthest from the origin.
int32_t outermost(const Partage& p) {
  int32_t best = 1;
  for (int32_t m = 2; m <= p.molecule_tot_num; ++m)
    if (norm(centre(p, m)) > norm(centre(p, best))) best = m;
  return best;
}

struct Series {
  std::vector<double> e;  // conserved quantity after each step, kcal/mol
  int32_t wall_steps = 0;  // steps that ended with the wall acting
  double mean() const {
    double m = 0.0;
    for (double v : e) m += v;
    return m / e.size();
  }
  double sigma() const {
    double m = 0.0, m2 = 0.0;
    for (double v : e) m += v, m2 += v * v;
    m /= e.size(), m2 /= e.size();
    return std::sqrt(std::max(m2 - m * m, 0.0));
  }
  // Change over the run of the least-squares line through the series.
  double drift() const {
    const double n = static_cast<double>(e.size());
    double st = 0.0, se = 0.0, stt = 0.0, ste = 0.0;
    for (size_t k = 0; k < e.size(); ++k) {
      const double t = static_cast<double>(k);
      st += t, se += e[k], stt += t * t, ste += t * e[k];
    }
    return (n * ste - st * se) / (n * stt - st * st) * (n - 1.0);
  }
};

// rms of (a - <a>) - 4 (b - <b>) over the times of a, relative to the rms of a - <a>,
// for b the series of half the step of a (its every second entry at a's times).
double richardson_residual(const Series& a, const Series& b) {
  const double ma = a.mean(), mb = b.mean();
  double r2 = 0.0, a2 = 0.0;
  for (size_t k = 0; k < a.e.size(); ++k) {
    const double da = a.e[k] - ma, db = b.e[2 * k + 1] - mb;
    r2 += (da - 4.0 * db) * (da - 4.0 * db);
    a2 += da * da;
  }
  return std::sqrt(r2 / a2);
}

class DropletMd : public MdTest {
 protected:
  std::ostringstream listing_after;
  fs::path ff;
  int32_t threads_before = 1;
  FixedTeam fixed;

  // The example force field with the solvent set of the fixture. The runs take at
  // least two threads, so that the ion's metal lists are built by more than one
  // (the fixture's droplet alone would run on one).
  void SetUp() override {
    MdTest::SetUp();
    threads_before = omp_get_max_threads();
    omp_set_num_threads(std::max(threads_before, 2));
    ff = tmp / "ff";
    fs::create_directories(ff);
    for (const auto& e : fs::directory_iterator(fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff"))
      if (e.path().extension() == ".FFM") fs::copy_file(e.path(), ff / e.path().filename());
    fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "solvent" / "SOLV.FFM", ff / "SOLV.FFM",
                  fs::copy_options::overwrite_existing);
  }

  // After a run through the program: the listing of the direct steps goes to a
  // buffer, and the sphere is drawn in so that the outermost molecule's centre lies
  // `outside` Å beyond it. Returns that molecule.
  int32_t draw_in_the_wall(double outside) {
    io::reset_units();
    io::set_listing(&listing_after);
    p.stdout_mult_file = 6;
    const int32_t m = outermost(p);
    p.rbulle = norm(centre(p, m)) - outside;
    return m;
  }
  // n direct steps of the integrator from the current state, with the bookkeeping
  // of the run: the lists and the three gradient levels made current first, the
  // wall joining the fast level.
  Series steps(int32_t n) {
    p.cdyn = true;
    Themes t(p);
    p.epot = fresh_energy(p, p.g_x, p.gr);
    xvinit(t.st, t.st, t.dyn, false, p.g_x);
    Integrator in(p, run_plan(t.fopt, t.eopt));
    in.smooth_wall(p.g_x, p.g_pt);
    Series s;
    int32_t nde = 0;
    for (int32_t k = 0; k < n; ++k) {
      in.step(p.g_x, p.g_pt, p.epot, p.t);
      etotdyn(BookkeepingView(t), in, nde, p.g_x, p.g_pt);
      s.e.push_back(p.etots);
      if (p.efix > 0.0) ++s.wall_steps;
    }
    return s;
  }
  void TearDown() override {
    io::set_listing(nullptr);
    omp_set_num_threads(threads_before);
    MdTest::TearDown();
  }
};

// 60 fs at 0.5, 0.25 and 0.125 fs from one start (the program draws the momenta and
// makes no step), the wall (10 kcal/mol/Å²) holding the outermost water that starts
// 0.3 Å beyond it. From a common start the Verlet error of the conserved quantity
// is dt² times one function along the trajectory (the steps' shadow energy), so
// its fluctuation falls by 4 with each halving of the step. The next order is
// relative (omega dt)²/4 for the fastest motion, the O-H stretch (omega ~ 0.7/fs):
// 3 % at 0.5 fs and under 1 % at 0.25 fs; each ratio must be 4 within 5 %. Over 60
// fs the trajectories of the three steps stay together: the series at dt and four
// times the one at dt/2 differ by 18 % (0.5 fs) and 4 % (0.25 fs) of their rms:
// the residual is of the next order, its own order log2 of that factor 2 within
// 0.5 (a first-order error would give 1, a floor 0 or less). An error that does not shrink with the step (forces that
// are not the energy's derivative, energy jumps at list changes, unconverged
// dipoles) would hold the smaller steps' fluctuation up and their ratio down.
TEST_F(DropletMd, SmoothWallKeepsTheConservedQuantity) {
  const double dt[3] = {0.5, 0.25, 0.125};
  Series s[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run(droplet(ff, dt[i], 0, 10)), 0) << listing;
    if (i == 0) {
      EXPECT_NE(listing.find("smooth repulsif wall"), std::string::npos);
      EXPECT_EQ(p.npart_level, 1);
      EXPECT_GT(p.natc, p.nato);
      // Particles of the generated level in their shell carry dipoles induced by the ion.
      int32_t polarized = 0;
      for (int32_t n = p.npart_tot(0) + 1; n <= p.npart_tot(1); ++n) polarized += p.p1(3 * n) != 0.0;
      EXPECT_GT(polarized, 0);
    }
    const int32_t m = draw_in_the_wall(0.3);
    s[i] = steps(static_cast<int32_t>(60.0 / dt[i]));
    // The wall acts through most of the run and keeps the molecule near the sphere.
    EXPECT_GT(s[i].wall_steps, static_cast<int32_t>(s[i].e.size()) / 2);
    EXPECT_LT(norm(centre(p, m)), p.rbulle + 0.5);
    EXPECT_GT(p.nevap, 0);
  }
  for (int i = 0; i < 2; ++i) {
    const double ratio = s[i].sigma() / s[i + 1].sigma();
    EXPECT_NEAR(ratio, 4.0, 0.2) << dt[i] << " fs: " << s[i].sigma() << " " << s[i + 1].sigma();
  }
  const double r1 = richardson_residual(s[0], s[1]), r2 = richardson_residual(s[1], s[2]);
  EXPECT_NEAR(std::log2(r1 / r2), 2.0, 0.5) << r1 << " " << r2;
  // Small against the kinetic energy, N_f kT/2 ~ 500 kcal/mol for ~1640 degrees of
  // freedom, and against the wall energy itself (~0.9 kcal/mol at the start).
  EXPECT_LT(s[0].sigma(), 0.05);
  // No drift beyond the fluctuation: a fluctuating series of ~10 fs correlation
  // time gives a fitted change over 60 fs of about one sigma; a force that is not
  // the derivative of the energy would add a change independent of the step.
  for (const Series& x : s) EXPECT_LT(std::fabs(x.drift()), 3.0 * x.sigma()) << x.drift() << " " << x.sigma();
}

TEST_F(DropletMd, ElasticWallPutsBackAMoleculeThatLeft) {
  ASSERT_EQ(run(droplet(ff, 0.5, 2, 0)), 0) << listing;
  EXPECT_NE(listing.find("Elastic collision"), std::string::npos);
  const int32_t m_out = draw_in_the_wall(0.2);
  const double r_before = norm(centre(p, m_out));
  steps(1);
  // Mirrored at the surface: 0.2 Å inside after the step (a half step of drift
  // before the wall, ~1e-3 Å, besides).
  EXPECT_NEAR(norm(centre(p, m_out)), r_before - 0.4, 0.02);
  const std::string m = "Molecule subissant un choc elastique";
  const size_t first = listing_after.str().find(m);
  EXPECT_NE(first, std::string::npos);
  // The restart of the report's means is asked for once and served by the step's
  // bookkeeping; the following steps, with the molecule inside, neither restart the
  // momenta again nor repeat the message.
  EXPECT_FALSE(p.cinit_nde);
  steps(3);
  EXPECT_EQ(listing_after.str().find(m, first + 1), std::string::npos);
  EXPECT_LT(norm(centre(p, m_out)), p.rbulle);
}

// After the list driver, on the droplet (isolated: central image only), every
// pseudo-particle list of the base level and of the generated level: partners of
// the right kind, nested shell rows, and each shell exactly the pairs that brute
// force finds inside its radius in the lists' single precision; the polarization
// list the polarizable partners of the charge-field list shell by shell in its
// order, the metal list its metal partners inside shell nlast (none here). Once after a rebuild
// and once after a re-order alone, with the molecules moved by a run in between.
TEST_F(DropletMd, DriverListsHoldNestedShellsEqualToBruteForce) {
  ASSERT_EQ(run(droplet(ff, 0.5, 4, 10)), 0) << listing;
  ASSERT_EQ(p.npart_level, 1);
  using Pair = std::pair<int32_t, int32_t>;
  for (bool rebuild : {true, false}) {
    if (!rebuild) steps(20);
    rordre(p, rebuild, p.g_x);
    int32_t nlast = 0;
    Themes t(p);
    const ShellRadii r2 = shell_radii(t.eopt, t.chk, t.ff, nlast);
    ASSERT_EQ(nlast, p.nlast);
    std::vector<float> xs(static_cast<size_t>(p.g_x.size()) + 1);
    for (int64_t k = 1; k <= p.g_x.size(); ++k) xs[static_cast<size_t>(k)] = static_cast<float>(p.g_x(k));
    auto d2 = [&](int32_t i, int32_t j) {
      float d[3];
      for (int a = 0; a < 3; ++a) d[a] = xs[static_cast<size_t>(3 * i - 2 + a)] - xs[static_cast<size_t>(3 * j - 2 + a)];
      return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
    };
    auto segment = [&](const int32_t* words, int64_t start, int32_t n) {
      std::vector<Pair> v;
      for (int32_t k = 0; k < n; ++k) v.emplace_back(words[start + 2 * k], words[start + 2 * k + 1]);
      return v;
    };
    // Rows nested; shell s (with a radius) the partners in first..last within it.
    auto check = [&](const std::vector<Pair>& seg, const int32_t* rows, const float* radius, int32_t i, int32_t first,
                     int32_t last, const char* what) {
      for (const Pair& q : seg) {
        EXPECT_GE(q.first, first) << what << i;
        EXPECT_LE(q.first, last) << what << i;
        EXPECT_EQ(q.second, 39) << what << i;
      }
      for (int32_t sh = 1; sh <= 3; ++sh) {
        EXPECT_LE(rows[sh - 1], rows[sh]) << what << i;
        if (radius[sh - 1] <= 0.0f) continue;
        std::vector<int32_t> listed, brute;
        for (int32_t k = 0; k < rows[sh - 1]; ++k) listed.push_back(seg[static_cast<size_t>(k)].first);
        for (int32_t j = first; j <= last; ++j)
          if (j != i && d2(i, j) < radius[sh - 1]) brute.push_back(j);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, brute) << what << i << " shell " << sh;
      }
    };
    const float re[3] = {r2.rlimd, p.clim1 ? r2.rlim0a : 0.0f, r2.rlim1a};
    const float rv[3] = {0.0f, p.clim1 ? r2.rlim0s : r2.rlim0s_coop, r2.rlim1s};
    int64_t pol = 0, metal_pairs = 0;
    for (int32_t n = p.nato + 1; n <= p.natc; ++n) {
      const int32_t i = p.natvdw(n);
      const std::vector<Pair> e = segment(p.nbvdwe_pp.base(), p.nlimite_pp_index(i), p.nlimite_pp(4, i));
      const std::vector<Pair> v = segment(p.nbvdw_pp.base(), p.nlimitv_pp_index(i), p.nlimitv_pp(4, i));
      check(e, &p.nlimite_pp(1, i), re, i, 1, p.nato, "charge list of ");
      check(v, &p.nlimitv_pp(1, i), rv, i, p.nato + 1, p.natc, "pp list of ");
      std::vector<Pair> want, metal;
      for (int32_t sh = 1; sh <= 4; ++sh) {
        for (int32_t k = sh == 1 ? 0 : p.nlimite_pp(sh - 1, i); k < p.nlimite_pp(sh, i); ++k)
          if (p.nmpol(e[static_cast<size_t>(k)].first) > 0) want.push_back(e[static_cast<size_t>(k)]);
        EXPECT_EQ(p.nlimita_pp(sh, i), static_cast<int32_t>(want.size())) << i;
      }
      EXPECT_EQ(segment(p.nbalpha_pp.base(), p.nlimita_pp_index(i), p.nlimita_pp(4, i)), want) << i;
      for (int32_t k = 0; k < p.nlimite_pp(p.nlast, i); ++k)
        if (p.dqmet(e[static_cast<size_t>(k)].first) == 1) metal.push_back(e[static_cast<size_t>(k)]);
      EXPECT_EQ(segment(p.nbpho.base(), p.nlimitp_index(i), p.nlimitp(4, i)), metal) << i;
      pol += static_cast<int64_t>(want.size());
      metal_pairs += static_cast<int64_t>(metal.size());
    }
    EXPECT_GT(pol, 0);
    // The fixture's ion is no charge site: the metal list stays empty here (the list
    // tests fill it).
    EXPECT_EQ(metal_pairs, 0);
    const float rl = static_cast<float>(p.rpart(2, 1)) + static_cast<float>(p.rclh);
    const float rlev[3] = {0.0f, 0.0f, rl * rl};
    for (int32_t i = p.npart_tot(0) + 1; i <= p.npart_tot(1); ++i) {
      const std::vector<Pair> v = segment(p.nb_level.base(), p.nlimit_level_index(i, 1), p.nlimit_level(4, i, 1));
      check(v, &p.nlimit_level(1, i, 1), rlev, i, p.npart_tot(0) + 1, p.npart_tot(1), "level list of ");
    }
  }
}

}  // namespace
}  // namespace quendar::test
