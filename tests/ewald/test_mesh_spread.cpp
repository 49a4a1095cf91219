// The charge mesh of one atom moved along x by whole mesh cells, on meshes whose row
// length is a multiple of four and on meshes where it is not: the spreading updates a
// row in vectors of four nodes from the row's start, and a stencil near the row's end
// either fits the vectors or is folded node by node. Every origin of the stencil along
// x is met, the folded ones included, for a charge and for dipoles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ewald/reciprocal.hpp"
#include "ewald_system.hpp"

namespace quendar {
namespace {

// Sums of the mesh over y and z for each x (cols) and over x and z for each y (rows).
void mesh_sums(const EwaldState& en, std::vector<double>& cols, std::vector<double>& rows) {
  const int32_t nx = en.nkx, ny = en.nky, nz = en.nkz;
  cols.assign(static_cast<size_t>(nx), 0.0);
  rows.assign(static_cast<size_t>(ny), 0.0);
  for (int32_t z = 0; z < nz; ++z)
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        const double v = en.qr.data()[x + static_cast<size_t>(nx) * (y + static_cast<size_t>(ny) * z)];
        cols[static_cast<size_t>(x)] += v;
        rows[static_cast<size_t>(y)] += v;
      }
}

// At order 6 on meshes of 30, 18 and 36 points in a 15 Å cube: with the atom k cells
// further along x the x sums are those of the first position moved by k places
// (cyclically), the y sums stay, and the mesh sums to the charge (the B-splines sum to
// one). The positions differ by k h, whose rounding moves a weight by some 1e-15: the
// tolerance 1e-13 of the unit charge is far above that, and far below the weights
// (1e-3 and more at the nodes of a stencil), so that a node put in the wrong place or
// spilled into the next row shows.
TEST(MeshSpread, WholeCellShiftsMoveTheStencilAlongTheRow) {
  const double box = 15.0;
  for (int32_t nk : {30, 18, 36}) {
    const double h = box / nk;
    test::EwaldSystem s;
    s.build({0.1, 0.37, -0.52}, {1.0}, box, 6.0, 1.0);
    s.setup(1e-6, true, 6, h);
    ASSERT_EQ(s.en.nkx, nk);
    std::vector<double> cols0, rows0, cols, rows;
    for (int32_t k = 0; k < nk; ++k) {
      s.x[0] = -0.5 * box + (k + 0.3) * h;
      qreal(s.eopt, s.st, s.x.data(), s.en);
      mesh_sums(s.en, cols, rows);
      if (k == 0) {
        cols0 = cols;
        rows0 = rows;
      }
      double total = 0.0;
      for (int32_t x = 0; x < nk; ++x) {
        total += cols[static_cast<size_t>(x)];
        EXPECT_NEAR(cols[static_cast<size_t>(x)], cols0[static_cast<size_t>((x - k + nk) % nk)], 1e-13)
            << "mesh " << nk << " shift " << k << " node " << x;
      }
      for (size_t y = 0; y < rows.size(); ++y) EXPECT_NEAR(rows[y], rows0[y], 1e-13) << nk << " " << k << " " << y;
      EXPECT_NEAR(total, 1.0, 1e-13) << nk << " " << k;
    }
    // The stencil covers six nodes.
    EXPECT_EQ(std::count_if(cols0.begin(), cols0.end(), [](double v) { return std::abs(v) > 1e-6; }), 6);
  }
}

// The same, to the bit, in a 16 Å cube of 32 points (cells of 0.5 Å), for two atoms
// 2.5 cells apart along x whose stencils overlap: the positions -8 + (c + 0.3125)/2
// (and 1.25 Å further along x) and their scaled coordinates are exact, so every shift
// gives the stencils the same weights, and the mesh of the atoms moved by (c, 2c, 3c)
// cells is that of the first position moved by as many nodes, every value the same
// bits. Along x the shifts meet the stencils whose rows fit the vectors from both
// widths and those folded node by node; along y and z, the rows and planes folded
// around the mesh. The atoms share their first y and z nodes, so they are spread in
// the same order at every shift; the second adds onto the first's values, and each
// form of a row must add a node's term with the same operations for this to hold.
TEST(MeshSpread, WholeCellShiftsGiveTheSameBitsInEveryFormOfARow) {
  const double box = 16.0;
  const int32_t nk = 32;
  test::EwaldSystem s;
  s.build({0.1, 0.37, -0.52, 1.35, 0.37, -0.52}, {-0.83, 0.41}, box, 6.0, 1.0);
  s.setup(1e-6, true, 6, box / nk);
  ASSERT_EQ(s.en.nkx, nk);
  ASSERT_EQ(s.en.nky, nk);
  ASSERT_EQ(s.en.nkz, nk);
  auto at = [nk](const std::vector<double>& q, int32_t x, int32_t y, int32_t z) {
    const auto fold = [nk](int32_t i) { return ((i % nk) + nk) % nk; };
    return q[static_cast<size_t>(fold(x) + nk * (fold(y) + nk * fold(z)))];
  };
  std::vector<double> q0;
  for (int32_t c = 0; c < nk; ++c) {
    for (int32_t a = 0; a < 3; ++a) {
      s.x[static_cast<size_t>(a)] = -0.5 * box + ((a + 1) * c % nk + 0.3125) * 0.5;
      s.x[static_cast<size_t>(3 + a)] = s.x[static_cast<size_t>(a)] + (a == 0 ? 1.25 : 0.0);
    }
    qreal(s.eopt, s.st, s.x.data(), s.en);
    const std::vector<double> q(s.en.qr.begin(), s.en.qr.end());
    if (c == 0) q0 = q;
    int32_t differ = 0;
    for (int32_t z = 0; z < nk; ++z)
      for (int32_t y = 0; y < nk; ++y)
        for (int32_t x = 0; x < nk; ++x) differ += at(q, x, y, z) != at(q0, x - c, y - 2 * c, z - 3 * c);
    EXPECT_EQ(differ, 0) << "shift " << c;
  }
  // The two stencils cover 6 + 2 nodes along x, 6 along y and z.
  EXPECT_EQ(std::count_if(q0.begin(), q0.end(), [](double v) { return v != 0.0; }), 8 * 36);
}

// The reciprocal field of two dipoles (no charges) moved together along x by whole
// mesh cells, on the same meshes: every origin of the stencils along x is met, those
// near the row's end and those wrapped around it included, and the field at both sites
// stays that of the first position. The moves change the weights by rounding only
// (some 1e-15 of them): the tolerance 1e-12 of the largest component is far above
// that, and far below what a node put in the wrong place or dropped would change (its
// weight, 1e-3 and more of a stencil's).
TEST(MeshSpread, WholeCellShiftsLeaveTheDipolesFieldAsItIs) {
  const double box = 15.0;
  const std::vector<double> pm = {0.3, -0.2, 0.1, -0.15, 0.25, 0.2};
  for (int32_t nk : {30, 18, 36}) {
    const double h = box / nk;
    test::EwaldSystem s;
    s.build({0.0, 0.37, -0.52, 0.0, -1.1, 0.8}, {0.0, 0.0}, box, 6.0, 1.0);
    s.setup(1e-6, true, 6, h);
    ASSERT_EQ(s.en.nkx, nk);
    std::vector<double> f0, f(pm.size());
    double scale = 0.0;
    for (int32_t k = 0; k < nk; ++k) {
      s.x[0] = -0.5 * box + (k + 0.3) * h;
      s.x[3] = -0.5 * box + ((k + 7) % nk + 0.6) * h;
      qreal(s.eopt, s.st, s.x.data(), s.en);
      std::fill(f.begin(), f.end(), 0.0);
      mrec_field(s.eopt, s.st, s.en, 2, s.x.data(), pm.data(), f.data());
      if (k == 0) {
        f0 = f;
        for (double v : f0) scale = std::max(scale, std::abs(v));
        ASSERT_GT(scale, 0.0);
      }
      for (size_t c = 0; c < f.size(); ++c)
        EXPECT_NEAR(f[c], f0[c], 1e-12 * scale) << "mesh " << nk << " shift " << k << " component " << c;
    }
  }
}

// The stencils' second derivatives, which the gather of dipoles' forces asks for: made by
// that gather in a pass of their own on the first geometry, then with the weights and
// first derivatives in one pass for every later one. Both routes give the same tables to
// the bit, at every order the mesh takes (the path through the B-spline recursion is the
// same), and the forces that read them stay the same.
TEST(MeshSpread, SecondDerivativesMadeWithTheStencilsAreThoseOfTheirOwnPass) {
  const std::vector<double> xyz = {0.1, 0.37, -0.52, 2.3, -1.9, 0.8, -3.1, 2.2, 4.05, 6.9, -6.8, 7.1};
  const std::vector<double> q = {0.8, -0.4, -0.6, 0.2};
  const std::vector<double> pm = {0.1, -0.2, 0.05, -0.03, 0.07, 0.2, 0.15, 0.0, -0.1, 0.02, 0.04, -0.06};
  for (int32_t order : {4, 5, 6, 8, 12}) {
    test::EwaldSystem s;
    s.build(xyz, q, 15.0, 6.0, 1.0);
    s.setup(1e-6, true, order, 0.6);
    auto forces = [&] {
      std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
      double erec = 0.0;
      qreal(s.eopt, s.st, s.x.data(), s.en);
      mrecm(s.eopt, s.st, s.st.nato, pm.data(), nullptr, s.en, erec);
      enerec(s.eopt, s.st, s.st.nato, s.x.data(), pm.data(), gr.data(), s.en, s.en.pstres_full, erec);
      return gr;
    };
    ASSERT_FALSE(s.en.bsplineg_wanted);
    const std::vector<double> own_pass = forces();
    ASSERT_TRUE(s.en.bsplineg_wanted) << order;
    const std::vector<double> w = s.en.bsplines, d1 = s.en.bsplinep, d2 = s.en.bsplineg;
    // The same geometry again: qreal now makes all three at once.
    std::fill(s.en.bsplineg.begin(), s.en.bsplineg.end(), -1.0);
    qreal(s.eopt, s.st, s.x.data(), s.en);
    EXPECT_TRUE(s.en.bsplineg_made) << order;
    EXPECT_EQ(s.en.bsplines, w) << order;
    EXPECT_EQ(s.en.bsplinep, d1) << order;
    EXPECT_EQ(s.en.bsplineg, d2) << order;
    EXPECT_EQ(forces(), own_pass) << order;
  }
}

}  // namespace
}  // namespace quendar
