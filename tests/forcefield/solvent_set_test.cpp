/*
 * Has readrp load a named parameter set from SOLV.FFM and checks the values, flags and messages
 * that result. The fixture holds methanol, a sodium ion and two pseudo-particles; request() names
 * the set, and s.install(st) must come before readrp. Tests that need other file contents edit
 * SOLV.FFM through a ScratchFF first, and bad input is judged by the exact text that stops()
 * returns.
 */
#include <cmath>

#include <omp.h>

#include "ff_fixture.hpp"
#include "forcefield/pair_params.hpp"

namespace fft {
namespace {

using quendar::readrp;

// Index of the ordered type pair (i, j) in the pair tables. With types 1 to 200 no two pairs
// collide: pr(30, 100) = 6100, pr(100, 30) = 20030.
inline int pr(int i, int j) { return 200 * i + j; }

class SolventSet : public FFTest {
 protected:
  void SetUp() override {
    FFTest::SetUp();
    s.methanol();
    na = s.sodium();
    s.extra = 2;
    request("water");
  }
  void request(const std::string& name) {
    st.cmod_pp = pad(name, 40);
    st.nlength_cmod_pp = static_cast<int>(name.size());
  }
  Structure s;
  int na = 0;
};

TEST_F(SolventSet, FixtureSetValues) {
  // Set before s.install, which must therefore keep them. The first factor scales twice 1.55 to
  // 4.65, and each later one scales the level below it, giving 9.3 and 18.6.
  st.npart_level = 3;
  st.csize_part(1) = 1.5;
  st.csize_part(2) = 2.0;
  st.csize_part(3) = 2.0;
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  const auto& p = st;
  EXPECT_TRUE(p.cmloc);
  EXPECT_EQ(p.ctsolv, pad("water", 20));
  EXPECT_DOUBLE_EQ(p.solv_ppp_dens, 0.0334);
  EXPECT_DOUBLE_EQ(p.factlp, 0.8);
  EXPECT_DOUBLE_EQ(p.dmumax(100), 1.92 / 4.8);
  EXPECT_DOUBLE_EQ(p.rlsat, 12.0);
  EXPECT_DOUBLE_EQ(p.r1sol, 6.0);
  EXPECT_DOUBLE_EQ(p.rlsolv, 10.0);
  EXPECT_DOUBLE_EQ(p.rswas, 9.0);
  EXPECT_DOUBLE_EQ(p.cmes(17), 12.0);  // 14 lowered to rlsat
  EXPECT_DOUBLE_EQ(p.cmes(15), 0.9);
  EXPECT_DOUBLE_EQ(p.dist_3body_rep, 1.2);
  // Sodium meets the solvent in the solvent form.
  EXPECT_EQ(p.rvw(pr(30, 100)), 0.0);
  EXPECT_EQ(p.coxp(pr(100, 30)), 0.0);
  EXPECT_DOUBLE_EQ(p.coxp_sol(pr(100, 30)), 150.0);
  EXPECT_DOUBLE_EQ(p.rvw_sol(pr(30, 100)), 2.5);
  EXPECT_DOUBLE_EQ(p.edens_atom2(30), 0.3);
  EXPECT_DOUBLE_EQ(p.erepmet(1, 30), 0.05);
  EXPECT_DOUBLE_EQ(p.rmet(30), 5.0);
  // An ordinary line.
  EXPECT_DOUBLE_EQ(p.rvw(pr(100, 3)), 50000.0);
  EXPECT_DOUBLE_EQ(p.rvw_sol(pr(3, 100)), 10.0);
  EXPECT_EQ(p.rmet(7), -1.0);
  // Level radii: 2 x 1.5 x rvw(100,100), then doubled twice.
  EXPECT_DOUBLE_EQ(p.rpart(2, 1), 3.0 * 1.55);
  EXPECT_DOUBLE_EQ(p.rpart(2, 2), 6.0 * 1.55);
  EXPECT_DOUBLE_EQ(p.rpart(2, 3), 12.0 * 1.55);
  // Atoms with a three-body coefficient, and the solvent-form flags.
  ASSERT_EQ(p.ncenter_atom_pp(0), 1);
  EXPECT_EQ(p.ncenter_atom_pp(1), na);
  for (int k = 1; k <= p.nato; ++k) {
    EXPECT_EQ(p.cqmet(k) != 0, k == na);
    EXPECT_EQ(p.dqmet(k), k == na ? 1 : 0);
  }
  // Sodium is the only atom with a three-body coefficient, so both maxima equal its rmet of 5.0.
  EXPECT_DOUBLE_EQ(p.rmet_max, 5.0);
  EXPECT_DOUBLE_EQ(p.rmax_coop_pp, 5.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(SolventSet, SetsAreFoundByTheirExactName) {
  s.install(st);
  request("water_pp");
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_DOUBLE_EQ(st.factlp, 1.0);
  EXPECT_DOUBLE_EQ(st.rlsat, 11.0);
  EXPECT_DOUBLE_EQ(st.cmes(17), 10.0);  // below rlsat: kept
  // The longer name standing first is read over.
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("SOLV.FFM");
  // The first five lines stay on top; b takes the lines up to the water_pp heading and c the rest,
  // so writing a, c, b puts water_pp ahead of water.
  std::vector<std::string> a(v.begin(), v.begin() + 5), b, c;
  size_t k = 5;
  for (; v[k].rfind("# Parameter set : water_pp", 0) != 0; ++k) b.push_back(v[k]);
  for (; k < v.size(); ++k) c.push_back(v[k]);
  a.insert(a.end(), c.begin(), c.end());
  a.insert(a.end(), b.begin(), b.end());
  ff.write("SOLV.FFM", a);
  request("water");
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  EXPECT_DOUBLE_EQ(st.factlp, 0.8);
  // A prefix of a set name matches no set.
  request("wat");
  EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }),
            "\n\n Error in name_solv_ffm : end of file SOLV.FFM, must stop \n\n\n");
}

TEST_F(SolventSet, PseudoParticleTypeWithoutItsLine) {
  ScratchFF ff(st);
  ff.remove("SOLV.FFM", "  100 100");
  s.install(st);
  EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }),
            " Error, repulsion and solvation parameter undefined : 100 100, must stop\n");
}

TEST_F(SolventSet, DummyCounterIonAndThreeBodyRules) {
  ScratchFF ff(st);
  ff.replace("SOLV.FFM", "   98 100",
             "   98 100   3.0000    500.00   0.0000  1.0000   0.4000  0.2000  2.0000   0.0");
  ff.replace("SOLV.FFM", "    2 100",
             "    2 100   3.8000   1500.00   0.0000  2.0000   0.1000  0.0000  0.9000   0.0");
  s.add({98, "XD", 0});
  s.install(st);
  st.ntype_dummy = 98;
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  const auto& p = st;
  // The 3.0000, 500.00, 0.4000 and 2.0000 on the dummy's line do not reach these entries, while
  // its 0.2000 arrives in erepmet(2, 98).
  EXPECT_EQ(p.rmet(98), 0.0);
  EXPECT_EQ(p.adamp(pr(98, 100)), 0.5);
  EXPECT_EQ(p.rvw(pr(98, 100)), 0.0);
  EXPECT_EQ(p.coxp(pr(98, 100)), 0.0);
  EXPECT_EQ(p.rvw_sol(pr(98, 100)), 10.0);
  EXPECT_EQ(p.erepmet(1, 98), 0.0);
  EXPECT_EQ(p.erepmet(2, 98), 0.2);
  // The warnings do not end the reading, and type 2 still counts below: three hydrogens and the
  // sodium ion make 4, without the dummy atom.
  EXPECT_EQ(out.str(),
            " Warning, SOLV.FFM 3-body term not accounted for atoms of type :   2\n"
            " Warning, SOLV.FFM 3-body term not accounted for atoms of type :  98\n");
  // Every methyl hydrogen now carries a three-body coefficient.
  EXPECT_EQ(p.ncenter_atom_pp(0), 4);
}

TEST_F(SolventSet, MalformedSets) {
  struct Case {
    std::string head, line, message;
  };
  // Each case swaps the line that begins with head for its own line. The messages quote line
  // numbers 25 and 10, so adding or removing lines above these entries in SOLV.FFM changes the
  // expected text.
  const std::vector<Case> cases = {
      {"    2 100", "    1 101   3.5  20000.0  0.0  2.0  0.0  0.0  0.0  0.0",
       " Warning, solvation parameters for types   1 101  already read\n"
       "\n Error when reading SOLV.FFM, must stop \n\n"},
      {"    2 100", "    2 100   3.5  20000.0  0.0  2.0  0.0  0.0  0.0",
       "\n\n Error in SOLV.FFM at line 25 : 10 words expected, 9 found, must stop \n\n\n"},
      {"    2 100", "  202 100   3.5  20000.0  0.0  2.0  0.0  0.0  0.0  0.0",
       "\n\n Error in SOLV.FFM at line 25 : atom type 202 outside 1-200, must stop \n\n\n"},
      {"factor         = 0.8", "factor         = 0.8",
       "\n\n Error in SOLV.FFM at line 10 : 6 words expected, 3 found, must stop \n\n\n"},
  };
  // One install serves all cases, so readrp must start afresh at each call and not take pairs from
  // the call before as already read.
  s.install(st);
  for (const Case& c : cases) {
    // Each case needs a new ScratchFF: the second one looks for the "    2 100" line that the
    // first one replaced.
    ScratchFF ff(st);
    ff.replace("SOLV.FFM", c.head, c.line);
    EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }), c.message)
        << c.line;
  }
}

TEST_F(SolventSet, EndOfFileInsideTheDataLines) {
  ScratchFF ff(st);
  std::vector<std::string> v = ff.lines("SOLV.FFM");
  // Twelve lines still include the heading of the set, so the stop comes from the data lines and
  // not from the search for the name.
  v.resize(12);
  ff.write("SOLV.FFM", v);
  s.install(st);
  EXPECT_EQ(stops([&] { readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false); }),
            "\n\n ** Error in readrp : end of file SOLV.FFM, must stop\n\n");
}

TEST_F(SolventSet, ThreadCountDoesNotChangeTheFlags) {
  s.install(st);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  const auto rmax = st.rmet_max;
  std::vector<int> flags(st.dqmet.begin(), st.dqmet.end());
  omp_set_num_threads(3);
  readrp(t.fopt, t.eopt, t.topt, t.aopt, t.st, t.grp, t.ff, t.dyn, false);
  // Back to one thread before the checks, so that later tests in this process do not inherit
  // three.
  omp_set_num_threads(1);
  EXPECT_EQ(st.rmet_max, rmax);
  EXPECT_EQ(std::vector<int>(st.dqmet.begin(), st.dqmet.end()), flags);
}

}  // namespace
}  // namespace fft
