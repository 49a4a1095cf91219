// The dipole solver's pair stores in single precision, and the mesh field of the later
// full sweeps of a solve made from the field of the dipoles' change on a single-
// precision mesh, against the reference path (the stores and the mesh in double), through the program's set-up of 64 polarizable tippp waters
// in a 12.43 Å cube under particle-mesh Ewald (the end-to-end fixture), then energy
// evaluations at one geometry: the converged dipoles, the energy and the forces of the
// two paths and what the solver's tolerance leaves of each.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dynamics/md_fixture.hpp"
#include "lists/list_driver.hpp"
#include "state/constants.hpp"
#include "support/energy.hpp"

namespace quendar::test {
namespace {

class SweepPrecision : public MdTest {
 protected:
  // What one evaluation leaves: the dipoles (e Å), the gradient (kcal/mol/Å), the
  // energy (kcal/mol) and the solver's sweeps.
  struct Result {
    std::vector<double> mu, grad;
    double energy = 0.0;
    int64_t sweeps = 0;
  };

  // An evaluation at the geometry of the set-up run, from the dipoles that run left
  // (start), with the stores in double or in single precision, the dipoles converged
  // to 10^-nconmu D, on the team of the set-up run.
  Result evaluate(const DipoleArrays& start, bool double_sweeps, int32_t nconmu) {
    static_cast<DipoleArrays&>(p) = start;
    p.double_sweeps = double_sweeps;
    p.nconmu = nconmu;
    p.cdyn = false;
    const int64_t sweeps = p.moyit1 + p.moyit2;
    Result r;
    r.energy = fresh_energy(p, p.g_x, p.gr);
    r.sweeps = p.moyit1 + p.moyit2 - sweeps;
    r.mu.assign(p.p1.base() + 1, p.p1.base() + 1 + 3 * static_cast<int64_t>(p.nagroua));
    r.grad.assign(p.gr.data(), p.gr.data() + 3 * static_cast<int64_t>(p.nato));
    return r;
  }

  // The program's set-up run of the 64 tippp waters under particle-mesh Ewald on one
  // thread; the dipoles it leaves.
  DipoleArrays set_up() {
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "periodic" / (std::string("tippp64") + ext),
                    tmp / "w" / (std::string("tippp64") + ext));
    MdRun r;
    r.structure = "tippp64";
    r.water = "tippp";
    r.rlimg2 = 6.0;
    r.pme = true;
    r.convergence = 6;
    r.nstepd = 2;
    omp_set_num_threads(1);
    EXPECT_EQ(run(r), 0) << listing;
    return p;
  }

  // The largest change of a site's dipole (D) and of a gradient component between two
  // evaluations.
  static double largest_dipole_change(const Result& a, const Result& b) {
    double m = 0.0;
    for (size_t k = 0; k < a.mu.size(); k += 3) {
      double s = 0.0;
      for (size_t c = 0; c < 3; ++c) s += (a.mu[k + c] - b.mu[k + c]) * (a.mu[k + c] - b.mu[k + c]);
      m = std::max(m, std::sqrt(s) * constants::debye);
    }
    return m;
  }
  static double largest_gradient_change(const Result& a, const Result& b) {
    double m = 0.0;
    for (size_t k = 0; k < a.grad.size(); ++k) m = std::max(m, std::abs(a.grad[k] - b.grad[k]));
    return m;
  }
};

// The single path's converged dipoles differ from the reference path's by less than a
// tenth of the tolerance (tau = 1e-6 D per site, as in the examples), and its energy and
// forces from the reference's by less than a tenth of what the tolerance leaves of
// them. The tolerance lets each dipole stand anywhere within tau of its fixed point,
// and the energy and the forces move with the dipoles: at the rate measured by the
// reference path converged to tau against the same converged to 1e-10 D (the change of
// the energy, and the largest change of a force component, over the largest change of
// a dipole between the two), the tolerance leaves them uncertain by that rate times
// tau (B_E, B_F). The single path's coefficients each move their terms by at most 2^-24
// of them; on this box that moved the dipoles by 6e-10 D, the energy by 1.5e-8 kcal/mol
// and the forces by 2.1e-7 kcal/mol/Å, against B_E = 5.3e-6 kcal/mol and B_F = 9.6e-6
// kcal/mol/Å (measured when the test was written). The mesh field of the change rounds
// to about 4e-7 of the change's own field (tests/ewald/test_mesh_change.cpp), taken
// only while no dipole lies farther than 1e4 tau from the reference's: with it the
// three figures stayed as they were to two digits.
TEST_F(SweepPrecision, SinglePrecisionStoresKeepTheResultsWithinTheTolerance) {
  const DipoleArrays start = set_up();
  ASSERT_FALSE(HasFailure());
  const double tau = 1e-6;  // D
  const Result single = evaluate(start, false, 6), wide = evaluate(start, true, 6);
  const Result exact = evaluate(start, true, 10);
  EXPECT_EQ(single.sweeps, wide.sweeps);
  const double dmu = largest_dipole_change(single, wide);
  EXPECT_LT(dmu, tau / 10.0);
  // The two paths differ at all: the single path is taken.
  EXPECT_GT(dmu, 0.0);
  const double moved = largest_dipole_change(wide, exact);
  ASSERT_GT(moved, 0.0);
  const double be = tau * std::abs(wide.energy - exact.energy) / moved;
  const double bf = tau * largest_gradient_change(wide, exact) / moved;
  ASSERT_GT(be, 0.0);
  ASSERT_GT(bf, 0.0);
  EXPECT_LT(std::abs(single.energy - wide.energy), be / 10.0) << "B_E " << be << " kcal/mol";
  EXPECT_LT(largest_gradient_change(single, wide), bf / 10.0) << "B_F " << bf << " kcal/mol/A";
}

// Before a counting pass of the list builder (the first build, or a region that
// overflowed) the pair stores give their room back and are formed for none of the old
// lists; a rebuild without one leaves their room. The evaluation after either grows
// the stores again as needed and gives the same dipoles, energy and forces to the bit.
TEST_F(SweepPrecision, StoresGiveBackTheirRoomBeforeACountingPass) {
  const DipoleArrays start = set_up();
  ASSERT_FALSE(HasFailure());
  auto holds_room = [&](const SweepCoefficients& c) {
    return c.coef.f32.allocated() || c.coef.f64.allocated() || !c.grad.empty() || c.pair.allocated();
  };
  auto any_room = [&] {
    return std::any_of(std::begin(p.sweep_pairs.store), std::end(p.sweep_pairs.store), holds_room);
  };
  const Result before = evaluate(start, false, 6);
  // The screened store kept for the gradient, with its derivatives.
  ASSERT_TRUE(std::any_of(std::begin(p.sweep_pairs.store), std::end(p.sweep_pairs.store),
                          [](const SweepCoefficients& c) {
                            return c.gradient && std::any_of(c.grad.begin(), c.grad.end(),
                                                             [](const PairValues& v) { return v.f32.allocated(); });
                          }));
  for (const bool counting : {true, false}) {
    SCOPED_TRACE(counting ? "counting pass" : "rebuild without one");
    p.cstnew = counting;
    rordre(p, true, p.g_x);
    EXPECT_EQ(any_room(), !counting);
    if (counting) {
      for (const SweepCoefficients& c : p.sweep_pairs.store) EXPECT_FALSE(c.formed || c.ahead || c.gradient);
    }
    const Result after = evaluate(start, false, 6);
    EXPECT_TRUE(any_room());
    EXPECT_EQ(after.sweeps, before.sweeps);
    EXPECT_EQ(after.energy, before.energy);
    EXPECT_EQ(after.mu, before.mu);
    EXPECT_EQ(after.grad, before.grad);
  }
}

}  // namespace
}  // namespace quendar::test
