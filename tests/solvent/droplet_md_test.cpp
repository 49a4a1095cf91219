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
#include "dynamics/md_fixture.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/run_setup.hpp"
#include "energy/eneri.hpp"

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

class DropletMd : public MdTest {
 protected:
  std::ostringstream listing_after;
  fs::path ff;
  int32_t threads_before = 1;

  // The example force field with the solvent set of the fixture. The runs take at
  // least two threads, so that the ion's metal lists are built by more than one.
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
    inite(p, true, p.g_x, p.gr, p.epot);
    xvinit(p, p, p, false, p.g_x);
    smooth_wall(p, p.g_x, p.g_pt);
    Series s;
    int32_t nde = 0;
    for (int32_t k = 0; k < n; ++k) {
      propag2(p, p.g_x, p.g_pt, p.gr, p.epot, p.t);
      etotdyn(p, p, p, p, p, p, p, p, p, p, p, nde, p.g_x, p.g_pt);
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

TEST_F(DropletMd, SmoothWallKeepsTheConservedQuantity) {
  // 60 fs at 0.5 and 0.25 fs from the same start, the wall (10 kcal/mol/Å²)
  // holding the outermost water that starts 0.3 Å beyond it.
  Series s[2];
  const double dt[2] = {0.5, 0.25};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(run(droplet(ff, dt[i], 2, 10)), 0) << listing;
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
  const double f1 = s[0].sigma(), f2 = s[1].sigma();
  // Verlet shadow-energy fluctuation ~ dt^2: ratio 4; 3..5 allows for the higher
  // orders and for the two trajectories parting over 60 fs.
  EXPECT_GT(f1 / f2, 3.0) << f1 << " " << f2;
  EXPECT_LT(f1 / f2, 5.0) << f1 << " " << f2;
  // Small against the kinetic energy, N_f kT/2 ~ 500 kcal/mol for ~1640 degrees of
  // freedom, and against the wall energy itself (~0.9 kcal/mol at the start).
  EXPECT_LT(f1, 0.05);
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

}  // namespace
}  // namespace quendar::test
