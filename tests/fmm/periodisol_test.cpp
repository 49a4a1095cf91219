// The tree multipole method in a periodisol box, run from the example parameter file
// fmm_water_cluster_solvent (91 waters in a box of pseudo-particles): the waters have
// no periodic images there, so that the tree sums the pairs of the all-pairs method
// on the same box. At opening angle 0 every pair is direct and the two agree to the
// rounding of sums taken in another order; at the example's 0.5 the far field is
// approximated, within the error it has for the isolated cluster. The group
// multipoles likewise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "energy/engine.hpp"
#include "support/example_inputs.hpp"

namespace quendar::test {
namespace {

class PeriodisolTree : public DriverTest {
 protected:
  struct Out {
    double etot = 0.0, elec = 0.0, esol = 0.0;
    std::vector<double> g;  // atoms and particles
  };

  // Runs the parameter file text in this process on two threads.
  Out run(const std::string& donnee) {
    write_file(tmp / "donnee", donnee);
    st = Partage{};
    EXPECT_EQ(run_here("donnee", 2), 0);
    // The energy of the structure the run leaves, on the run's threads.
    EnergyEngine engine{st};
    Array<double> x = st.g_x;
    const EnergyResult r = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
    Out o;
    o.etot = r.etot;
    o.elec = r.terms.eq1 + r.terms.epol1;
    o.esol = r.terms.esol1;
    o.g.assign(r.gr.data(), r.gr.data() + 3 * static_cast<size_t>(st.natc));
    return o;
  }
};

TEST_F(PeriodisolTree, TreeSumsThePairsOfTheAllPairsMethod) {
  copy_example_inputs(tmp, {"fmm_water_cluster_solvent"});
  const std::string tree = read_file(tmp / "fmm_water_cluster_solvent");
  const std::string lines[] = {"     Fast Multipole Method            : Yes\n", " Opening angle                    : 0.5\n",
                               " Bucket                           : 8\n", " Local work                       : 100\n"};
  std::string all = tree, exact = tree;
  for (const std::string& l : lines) {
    const size_t p = all.find(l);
    ASSERT_NE(p, std::string::npos) << l;
    all.erase(p, l.size());
  }
  exact.replace(exact.find(lines[1]), lines[1].size(), " Opening angle                    : 0.0\n");
  std::string groups = all;
  const size_t at = groups.find(" ---- Ewald ----");
  ASSERT_NE(at, std::string::npos);
  groups.insert(at, "     New Fast Multipole Method        : Yes\n");
  const Out a = run(all), e = run(exact);
  ASSERT_TRUE(st.cboxs);
  ASSERT_GT(st.natc, st.nato + 300);  // the box's particles
  const Out t = run(tree);
  ASSERT_EQ(a.g.size(), e.g.size());
  // Opening angle 0: the same pairs, summed in another order.
  EXPECT_NEAR(e.etot, a.etot, 1e-9);
  double worst = 0.0;
  for (size_t k = 0; k < a.g.size(); ++k) {
    worst = std::max(worst, std::abs(e.g[k] - a.g[k]));
    EXPECT_NEAR(e.g[k], a.g[k], 1e-9) << k;
  }
  RecordProperty("exact_tree_largest_gradient_difference", std::to_string(worst));
  // Opening angle 0.5: the far field by multipoles (1.5e-3 kcal/mol here, 4.0e-3 for
  // the isolated cluster); the solvent's own terms are list sums, the same in both.
  EXPECT_NEAR(t.elec, a.elec, 1e-2);
  EXPECT_NE(t.elec, a.elec);
  EXPECT_NEAR(t.esol, a.esol, 1e-9 * std::abs(a.esol));
  // The group multipoles run in such a box too (2.2e-2 kcal/mol apart here, as for the
  // isolated cluster).
  const Out g = run(groups);
  EXPECT_NEAR(g.elec, a.elec, 5e-2);
  EXPECT_NE(g.elec, a.elec);
  EXPECT_NEAR(g.esol, a.esol, 1e-9 * std::abs(a.esol));
}

}  // namespace
}  // namespace quendar::test
