// The charge mesh of one atom moved along x by whole mesh cells, on meshes whose row
// length is a multiple of four and on meshes where it is not: the spreading updates a
// row in vectors of four nodes from the row's start, and a stencil near the row's end
// either fits the vectors or is folded node by node. Every origin of the stencil along
// x is met, the folded ones included, for a charge and for dipoles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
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

// The stencils' second derivatives, which only the gather of dipoles' forces reads, are
// made by that gather one part of the atoms (256 in the stencils' order) at a time,
// from the scaled coordinates of the spreading. At every order the mesh takes, over 600
// atoms (three parts, the last one short), the forces on the charges and dipoles match
// central differences of the reciprocal energy, for atoms of each part: a second
// derivative taken from another atom's record, or from a part's records laid out
// otherwise, moves a dipole's force by the dipole times the field's gradient, far above
// the tolerance. h = 1e-4 Å: the truncation h² E''' (the mesh's energy is smooth on the
// scale of its 0.5 Å cells) and the rounding of the energy (some 1e-13 relative, over
// 2h) each stay below 1e-6 kcal/mol/Å; the tolerance 2e-5 leaves room for both.
TEST(MeshSpread, DipoleForcesFromSecondDerivativesMadePartByPartMatchFiniteDifferences) {
  std::mt19937 gen(2024);
  test::EwaldSystem s;
  test::random_system(s, gen, 600, 8.0, 16.0, 6.0, 1.0);
  std::uniform_real_distribution<double> up(-0.3, 0.3);
  std::vector<double> pm(s.x.size());
  for (double& v : pm) v = up(gen);
  auto reciprocal = [&](std::vector<double>* g) {
    std::vector<double> gr(static_cast<size_t>(s.st.length_optimal) * 64, 0.0);
    double erec = 0.0;
    qreal(s.eopt, s.st, s.x.data(), s.en);
    mrecm(s.eopt, s.st, s.st.nato, pm.data(), nullptr, s.en, erec);
    enerec(s.eopt, s.st, s.st.nato, s.x.data(), pm.data(), gr.data(), s.en, s.en.pstres_full, erec);
    if (g) {
      g->assign(3 * static_cast<size_t>(s.st.nato), 0.0);
      for (size_t t = 0; t < 64; ++t)
        for (size_t c = 0; c < g->size(); ++c) (*g)[c] += gr[t * static_cast<size_t>(s.st.length_optimal) + c];
    }
    return erec;
  };
  for (int32_t order : {4, 5, 6, 8, 12}) {
    s.setup(1e-6, true, order, 0.5);
    std::vector<double> g;
    reciprocal(&g);
    // Atoms of the first, middle and last parts of the stencils' order.
    std::vector<int32_t> atoms;
    for (int32_t k : {0, 255, 256, 400, 599}) atoms.push_back(s.en.zbin_atoms[static_cast<size_t>(k)]);
    const double h = 1e-4;
    for (int32_t i : atoms)
      for (int32_t a = 0; a < 3; ++a) {
        const size_t c = 3 * static_cast<size_t>(i - 1) + static_cast<size_t>(a);
        const double x0 = s.x[c];
        s.x[c] = x0 + h;
        const double ep = reciprocal(nullptr);
        s.x[c] = x0 - h;
        const double em = reciprocal(nullptr);
        s.x[c] = x0;
        EXPECT_NEAR(g[c], (ep - em) / (2 * h), 2e-5) << "order " << order << " atom " << i << " axis " << a;
      }
  }
}

}  // namespace
}  // namespace quendar
