// The wide form of the atom lists (two words per pair: the partner, then the image
// and side bits), which a structure of 2^25 particles or more takes, forced onto the
// example runs' small structures: every reader of the lists (the fused row passes of
// the repulsion and Coulomb, the screened and damped polarization rows, the dipole
// sweeps and their stores, the charge-field damping, the tree and group terms, the
// pair corrections) must give the energy and gradient of the packed form to the bit,
// on one thread (where the sweeps read the sites' records) and on three.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "energy/engine.hpp"
#include "support/example_inputs.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

struct Case {
  const char* name;
  const char* example;                 // the parameter file of examples/
  const char* option = nullptr;        // an option changed, with its value
  const char* value = nullptr;
  const char* structure = nullptr;     // the structure put in place of the example's
  const char* example_structure = nullptr;
};

// What a run leaves: the total energy and gradient of its final coordinates, and the
// lists' form it took.
struct Outcome {
  double etot = 0.0;
  std::vector<double> gr;
  bool wide = false;
};

class WidePairs : public DriverTest {
 protected:
  Outcome run_case(const Case& c, bool wide, int threads) {
    Outcome o;
    st = Partage{};
    st.wide_pairs_asked = wide;
    copy_example_inputs(tmp, {c.example});
    std::string s = read_file(tmp / c.example);
    if (c.option) set_option(s, c.option, c.value);
    if (c.structure) {
      const std::string from = std::string("\n") + c.example_structure + "\n";
      const size_t at = s.find(from);
      EXPECT_NE(at, std::string::npos) << c.example_structure;
      if (at != std::string::npos) s.replace(at + 1, from.size() - 2, c.structure);
    }
    write_file(tmp / "donnee", s);
    EXPECT_EQ(run_here("donnee", threads), 0);
    o.wide = st.wide_pairs;
    EnergyEngine engine{st};
    Array<double> x = st.g_x;
    const EnergyResult r = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
    o.etot = r.etot;
    for (int64_t k = 1; k <= 3 * int64_t{st.ntot_part}; ++k) o.gr.push_back(r.gr(k));
    return o;
  }
};

// Ewald with the solvent's pseudo-particles (their rows turned into entries by the
// sweeps), the mesh, a periodisol box, the tree and the group multipoles of the
// clusters, the cluster's direct sums, and a polarizable and a fixed-charge water box
// under the mesh through four steps of dynamics.
const Case cases[] = {
    {"ewald with pseudo-particles", "ene_sodium_water_box"},
    {"mesh", "ene_sodium_water_box", " PME                              :", "Yes"},
    {"periodisol", "ene_sodium_water_box", nullptr, nullptr, "sodium_water_solvent", "sodium_water_box"},
    {"tree in periodisol", "fmm_water_cluster_solvent"},
    {"group multipoles", "groups_water_cluster"},
    {"cluster", "ene_water_cluster"},
    {"polarizable box dynamics", "dyn_water_nvt"},
    {"fixed-charge box dynamics", "dyn_water_nvt", " All atom water model             :", "spcfw"},
};

TEST_F(WidePairs, GiveThePackedFormsEnergyAndGradientToTheBit) {
  // The two runs of a case on teams of one size: a team narrowed by the host's load
  // in one of them would sum in another order.
  const FixedTeam fixed;
  for (const Case& c : cases)
    for (int threads : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const Outcome packed = run_case(c, false, threads);
      if (HasFailure()) return;
      const Outcome wide = run_case(c, true, threads);
      if (HasFailure()) return;
      EXPECT_FALSE(packed.wide);
      EXPECT_TRUE(wide.wide);
      EXPECT_EQ(std::bit_cast<uint64_t>(wide.etot), std::bit_cast<uint64_t>(packed.etot))
          << wide.etot << " " << packed.etot;
      ASSERT_EQ(wide.gr.size(), packed.gr.size());
      int64_t differ = 0;
      for (size_t k = 0; k < packed.gr.size(); ++k)
        differ += std::bit_cast<uint64_t>(wide.gr[k]) != std::bit_cast<uint64_t>(packed.gr[k]);
      EXPECT_EQ(differ, 0) << "of " << packed.gr.size() << " components";
    }
}

}  // namespace
}  // namespace quendar::test
