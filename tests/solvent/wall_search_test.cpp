// Droplet wall (elastic reflection, smooth wall against finite differences, escape
// record) and the grid search of the nearest solute atom against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>

#include "base/parallel.hpp"
#include "io/units.hpp"
#include "solvent/droplet_wall.hpp"
#include "solvent/nearest_atom.hpp"
#include "solvent_fixture.hpp"

using namespace quendar;

namespace {

// nmol diatomic molecules at the given centres (atoms ±0.5 Å along x), masses 12, 16.
std::unique_ptr<Partage> molecules(const std::vector<std::array<double, 3>>& centres) {
  auto p = std::make_unique<Partage>();
  Partage& s = *p;
  const int32_t nmol = static_cast<int32_t>(centres.size()), n = 2 * nmol;
  test::allocate_list_arrays(s, n, nmol);
  s.nato = s.natc = n;
  s.g_x.allocate(Range(3 * n));
  s.g_pt.allocate(Range(3 * n));
  s.gr0.allocate(Range(3 * n));
  s.segn.allocate(Range(n));
  double mass = 0.0;
  for (int32_t m = 0; m < nmol; ++m)
    for (int32_t k = 0; k < 2; ++k) {
      const int32_t a = 2 * m + k + 1;
      for (int q = 0; q < 3; ++q) s.g_x(3 * a - 2 + q) = centres[m][q] + (q == 0 ? (k ? 0.5 : -0.5) : 0.0);
      s.cmatom(a) = k ? 16.0 : 12.0;
      mass += s.cmatom(a);
      s.segn(a) = m == 0 ? "PROT" : "WAT ";
      s.g_pt(3 * a - 2) = 0.3 * (m + 1);
      s.g_pt(3 * a) = -0.1 * k;
    }
  s.dmastot = 1.0 / mass;
  s.rbulle = 10.0;
  s.rmurl = 5.0;
  s.distmol = 1.0;
  s.cevap.allocate(Range(nmol));
  return p;
}

// The wall on the coordinates, momenta and gradient gr0 of record s, listing on unit 6.
void wall(Partage& s, const std::function<void()>& remove_motion, double& ecav) {
  Themes t(s);
  caveau(t.fopt, t.copt, t.st, t.top, t.ls, t.sv, t.ds, remove_motion, 6, s.g_x.base() + 1, s.g_pt.base() + 1,
         s.gr0.base() + 1, ecav);
}

}  // namespace

TEST(DropletWall, ElasticModeMirrorsTheCentre) {
  test::set_threads(2);
  auto p = molecules({{0.0, 0.0, 10.5}, {3.0, 0.0, 0.0}, {0.0, 10.0, 0.0}});
  Partage& s = *p;
  int calls = 0;
  std::ostringstream os;
  io::reset_units();
  io::set_listing(&os);
  double ecav = 0.0;
  wall(s, [&] { ++calls; }, ecav);
  io::set_listing(nullptr);
  // 0.5 Å outside comes back 0.5 Å inside along the same ray; its atoms share one
  // momentum towards the origin of the magnitude of the molecule's total over n.
  EXPECT_NEAR(0.5 * (s.g_x(3) + s.g_x(6)), 9.5, 1e-12);
  EXPECT_NEAR(s.g_x(1), -0.5, 1e-12);
  EXPECT_NEAR(s.g_x(4), 0.5, 1e-12);
  const double P = std::hypot(0.6, 0.1) / 2.0;
  for (int32_t a : {1, 2}) {
    EXPECT_NEAR(s.g_pt(3 * a), -P, 1e-12);
    EXPECT_NEAR(s.g_pt(3 * a - 2), 0.0, 1e-12);
  }
  // The molecule exactly on the surface is left alone.
  EXPECT_DOUBLE_EQ(s.g_x(3 * 5 - 1), 10.0);
  EXPECT_DOUBLE_EQ(s.g_pt(3 * 5 - 2), 0.9);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s.cinit_nde);
  EXPECT_EQ(os.str(), "\n Molecule subissant un choc elastique \n");
  EXPECT_EQ(ecav, 0.0);

  // Nothing outside and no pending request: nothing happens.
  auto q = molecules({{1.0, 0.0, 0.0}});
  std::ostringstream os2;
  io::set_listing(&os2);
  wall(*q, [&] { ++calls; }, ecav);
  io::set_listing(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(os2.str(), "");
  test::set_threads(1);
}

TEST(DropletWall, SmoothWallEnergyGradientAndEscapes) {
  test::set_threads(2);
  auto p = molecules({{0.0, 0.0, 11.0}, {3.0, 0.0, 0.0}, {7.0, 7.5, 1.0}, {-2.0, 1.0, 0.0}});
  Partage& s = *p;
  s.cmur_mpi = true;
  s.const_mur = 3.0;
  std::ostringstream os;
  io::reset_units();
  io::set_listing(&os);
  auto energy = [&] {
    double e = 0.0;
    s.gr0.fill(0.0);
    wall(s, [] {}, e);
    return e;
  };
  const double e0 = energy();
  const double d1 = 11.0 - 10.0, d3 = std::sqrt(49.0 + 56.25 + 1.0) - 10.0;
  EXPECT_NEAR(e0, 3.0 * (d1 * d1 + d3 * d3), 1e-12);
  std::vector<double> g(s.gr0.data(), s.gr0.data() + s.gr0.size());
  // The gradient is the derivative of the energy (checked below); its sum is the
  // wall's net force, straight from the energy's form.
  double F[3] = {0, 0, 0};
  for (int32_t a = 1; a <= 8; ++a)
    for (int q = 0; q < 3; ++q) F[q] += g[3 * a - 3 + q];
  double W[3] = {0, 0, 0};
  for (int32_t m : {0, 2}) {
    double c[3];
    for (int q = 0; q < 3; ++q) c[q] = 0.5 * (s.g_x(6 * m + 1 + q) + s.g_x(6 * m + 4 + q));
    const double r = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int q = 0; q < 3; ++q) W[q] += 2.0 * 3.0 * (r - 10.0) * c[q] / r;
  }
  for (int q = 0; q < 3; ++q) EXPECT_NEAR(F[q], W[q], 1e-12);
  const std::vector<double>& raw = g;
  std::vector<int64_t> comps;
  for (int64_t c = 0; c < 24; ++c) comps.push_back(c);
  test::expect_gradient(energy, s.g_x.base() + 1, comps, [&](int64_t c) { return raw[c]; }, 1e-7);
  EXPECT_EQ(s.nevap, 2);  // each escaped molecule is counted once, however many calls
  EXPECT_TRUE(s.cevap(1));
  EXPECT_FALSE(s.cevap(2));
  // Back inside the release radius: the flag is cleared; leaving again counts again.
  for (int32_t a : {1, 2}) s.g_x(3 * a) = 0.0;
  energy();
  EXPECT_FALSE(s.cevap(1));
  for (int32_t a : {1, 2}) s.g_x(3 * a) = 12.0;
  energy();
  EXPECT_EQ(s.nevap, 3);
  // An exempt molecule feels no wall and loses its flag.
  s.cmur_not_all = true;
  s.nelem(1) = 1;
  s.elemen(1, 1) = "PROT";
  const double e_ex = energy();
  EXPECT_NEAR(e_ex, 3.0 * d3 * d3, 1e-12);
  EXPECT_FALSE(s.cevap(1));
  io::set_listing(nullptr);
  test::set_threads(1);
}

TEST(NearestAtomCells, GridSearchEqualsBruteForce) {
  // Solute of 2500 atoms (grid path, depth 1) and 5000 (depth 2); 400 particles of one
  // level around it. The brute force and the classification are written out here.
  for (int32_t nat : {2500, 5000}) {
    test::set_threads(3);
    auto p = std::make_unique<Partage>();
    Partage& s = *p;
    const int32_t nlev = 400, n = nat + nlev;
    s.nato = s.natc = nat;
    s.ntot_part = n;
    s.npart_tot(0) = nat;
    s.npart_tot(1) = n;
    s.npart_level = 1;
    s.cnopol_part = true;
    s.rpart(1, 0) = 3.0;
    s.rpart(1, 1) = 9.0;
    s.aveg_distance = 0.25;
    s.daveg_distance = 0.5 / 0.25;
    s.g_x.allocate(Range(3 * n));
    for (auto* a : {&s.part_ato_search, &s.nat_part_min}) a->allocate(Range(n));
    s.rmin_part.allocate(Range(n));
    std::mt19937 gen(static_cast<uint32_t>(nat));
    std::normal_distribution<double> g(0.0, 6.0);
    std::uniform_real_distribution<double> u(-25.0, 25.0);
    for (int32_t i = 1; i <= n; ++i)
      for (int q = 0; q < 3; ++q) s.g_x(3 * i - 2 + q) = i <= nat ? g(gen) : u(gen);
    const double* x = s.g_x.base() + 1;
    Themes t(s);
    cel_part(t.eopt, t.ff, t.dyn, t.st, t.sv, x, 1.0);
    EXPECT_EQ(s.nlevel_cel, nat == 2500 ? 1 : 2);
    const double inner = 2.0, outer = 9.0, w = 1.5, mid = 5.5, dav = 2.0;
    int32_t zone = 0, deep = 0, outside = 0;
    for (int32_t i = nat + 1; i <= n; ++i) {
      double best = 1e300;
      int32_t a = 0;
      for (int32_t j = 1; j <= nat; ++j) {
        double d2 = 0.0;
        for (int q = 0; q < 3; ++q) d2 += (x[3 * i - 3 + q] - x[3 * j - 3 + q]) * (x[3 * i - 3 + q] - x[3 * j - 3 + q]);
        if (d2 < best) {
          best = d2;
          a = j;
        }
      }
      const double r = std::sqrt(best);
      if (r < inner || r > outer) {
        ++outside;
        EXPECT_EQ(s.rmin_part(i), 0.0);
        EXPECT_EQ(s.part_ato_search(i), -std::max(static_cast<int32_t>((r < inner ? inner - r : r - outer) * dav), 1));
      } else if (r <= inner + w || r >= outer - w) {
        ++zone;
        EXPECT_EQ(s.rmin_part(i), r);
        EXPECT_EQ(s.nat_part_min(i), a);
        EXPECT_EQ(s.part_ato_search(i), 0);
      } else {
        ++deep;
        EXPECT_EQ(s.rmin_part(i), mid);
        EXPECT_EQ(s.part_ato_search(i), std::max(static_cast<int32_t>(std::min(outer - r - w, r - w - inner) * dav), 1));
      }
    }
    EXPECT_GT(zone, 10);
    EXPECT_GT(deep, 10);
    EXPECT_GT(outside, 10);
    // The grid path leaves particles with a running counter alone.
    const int32_t keep = s.part_ato_search(n);
    s.part_ato_search(n) = 7;
    s.rmin_part(n) = -1.0;
    cel_part(t.eopt, t.ff, t.dyn, t.st, t.sv, x, 1.0);
    EXPECT_EQ(s.part_ato_search(n), 7);
    EXPECT_EQ(s.rmin_part(n), -1.0);
    (void)keep;
  }
  test::set_threads(1);
}
