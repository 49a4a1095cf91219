// One thread and every team give the same bits: the example runs' small structures
// (a polarizable and a fixed-charge water box under the mesh through a few steps of
// dynamics, a cluster's direct sums, its group multipoles and its tree multipoles
// (charges, dipole-field sweeps and dipole forces), an amide in a water box
// through a step (bonded terms, torsions, 1-4 pairs), an ion's waters in a periodic
// box of pseudo-particles under the Ewald sum, the mesh and the short/long split, a
// cluster in a periodisol box of them) on 1, 2, 3, 5 and 7 threads,
// and then a fresh evaluation at the coordinates the run left: every component, the
// gradient, the virial, the induced dipoles and the final coordinates to the bit. The
// units of each pass are cut for the work alone and summed in unit order, one thread
// running them in unit order too, so the order of every sum is the same whichever
// team runs it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/fixture.hpp"
#include "energy/engine.hpp"
#include "support/example_inputs.hpp"
#include "support/fixed_team.hpp"

namespace quendar::test {
namespace {

struct Case {
  const char* name;
  const char* example;  // the parameter file of examples/
  std::vector<std::pair<const char*, const char*>> options = {};  // options changed, with their values
};

// The components by name, so that a failure says which term moved.
std::vector<std::pair<const char*, double>> components(const EnergyTerms& t) {
  return {{"ewint", t.ewint},   {"efix", t.efix},     {"ephob2", t.ephob2}, {"elh", t.elh},
          {"eitot", t.eitot},   {"ebond", t.ebond},   {"eang", t.eang},     {"etor", t.etor},
          {"etimp", t.etimp},   {"erep", t.erep},     {"epol1", t.epol1},   {"epol2", t.epol2},
          {"eq1", t.eq1},       {"eq2", t.eq2},       {"esol1", t.esol1},   {"ecou1", t.ecou1},
          {"esol2", t.esol2},   {"ecou2", t.ecou2},   {"esurf", t.esurf},   {"edir", t.edir},
          {"eadj", t.eadj},     {"eself1", t.eself1}, {"eself", t.eself},   {"ereplh", t.ereplh},
          {"ephob1", t.ephob1}, {"est", t.est},       {"ereac", t.ereac},   {"ecion", t.ecion},
          {"etcm", t.etcm},     {"eslh", t.eslh},     {"e3tc", t.e3tc},     {"e_nb", t.e_nb},
          {"ecou_rep", t.ecou_rep}};
}

// What a run and the evaluation after it leave.
struct Outcome {
  bool ran = false;  // the run ended with status 0
  double etot = 0.0;
  EnergyTerms terms;
  std::vector<double> gr, virial, dipoles, x;
};

std::vector<double> head(const Array<double>& a, int64_t n) {
  return a.allocated() ? std::vector<double>(a.data(), a.data() + std::min<int64_t>(n, a.size()))
                       : std::vector<double>{};
}

// How many of a's and b's numbers differ in their bits (all of them when the counts
// differ).
int64_t differing(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return static_cast<int64_t>(std::max(a.size(), b.size()));
  int64_t n = 0;
  for (size_t k = 0; k < a.size(); ++k) n += std::bit_cast<uint64_t>(a[k]) != std::bit_cast<uint64_t>(b[k]);
  return n;
}

class TeamBits : public DriverTest {
 protected:
  Outcome run_case(const Case& c, int threads) {
    Outcome o;
    st = Partage{};
    copy_example_inputs(tmp, {c.example});
    std::string s = read_file(tmp / c.example);
    for (const auto& [label, value] : c.options) set_option(s, label, value);
    write_file(tmp / "donnee", s);
    o.ran = run_here("donnee", threads) == 0;
    EXPECT_TRUE(o.ran);
    if (!o.ran) return o;
    const int64_t n = 3 * int64_t{st.ntot_part};
    o.x = head(st.g_x, n);
    EnergyEngine engine{st};
    Array<double> x = st.g_x;
    const EnergyResult r = evaluate(engine, EnergyFrame{x}, EnergyRequest{});
    o.etot = r.etot;
    o.terms = r.terms;
    o.gr = head(r.gr, n);
    o.virial.assign(r.pstres.data(), r.pstres.data() + 9);
    o.virial.insert(o.virial.end(), r.pstres_full.data(), r.pstres_full.data() + 9);
    o.dipoles = head(st.p1, n);
    return o;
  }
};

const char* const steps = " Pas de production (milliers)          :";
const char* const water = " All atom water model             :";

const Case cases[] = {
    {"polarizable box dynamics", "dyn_water_box64", {{steps, "-2"}}},
    {"fixed-charge box dynamics", "dyn_water_box64", {{steps, "-2"}, {water, "spcfw"}}},
    {"cluster", "ene_water_cluster"},
    {"solvent box, Ewald", "ene_sodium_water_box"},
    {"solvent box, mesh", "ene_sodium_water_box", {{" PME ", "Yes"}}},
    {"solvent box, short/long split", "ene_sodium_water_box", {{" Short/long split ", "Yes"}}},
    {"amide in a water box, one step", "dyn_nma_nvt", {{steps, "-1"}}},
    {"cluster, group multipoles", "groups_water_cluster"},
    {"cluster, tree multipoles", "fmm_water_cluster"},
    {"cluster in a periodisol box", "fmm_water_cluster_solvent", {{"     Fast Multipole Method ", "No"}}},
};

TEST_F(TeamBits, OneThreadAndEveryTeamGiveTheSameBits) {
  // The team as asked, never narrowed by the host's load.
  const FixedTeam fixed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome two = run_case(c, 2);
    if (!two.ran) continue;
    for (int threads : {1, 3, 5, 7}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const Outcome o = run_case(c, threads);
      if (!o.ran) continue;
      // What moved: the components by name, then how many numbers of each array.
      const auto a = components(two.terms), b = components(o.terms);
      std::string moved;
      for (size_t k = 0; k < a.size(); ++k)
        if (std::bit_cast<uint64_t>(b[k].second) != std::bit_cast<uint64_t>(a[k].second))
          moved += std::string(" ") + a[k].first;
      if (std::bit_cast<uint64_t>(o.etot) != std::bit_cast<uint64_t>(two.etot)) moved += " etot";
      const std::pair<const char*, int64_t> arrays[] = {{"gradient", differing(o.gr, two.gr)},
                                                        {"virial", differing(o.virial, two.virial)},
                                                        {"dipoles", differing(o.dipoles, two.dipoles)},
                                                        {"coordinates", differing(o.x, two.x)}};
      for (const auto& [what, n] : arrays)
        if (n != 0) moved += std::string(" ") + what + " " + std::to_string(n);
      EXPECT_EQ(moved, "") << c.name << ", " << threads << " threads (of " << two.gr.size() << " components)";
    }
  }
}

}  // namespace
}  // namespace quendar::test
