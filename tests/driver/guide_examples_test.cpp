// The worked examples of the README's guide to the work types, each run as a user
// would (`quendar <parameter file>` in a copy of the example inputs), and the key
// lines of their listings and files checked: optimisation, vibrations, restraints,
// the structure conversions, an isolated dynamics with binary frames and its
// conversion, and the long-range methods against the all-pairs sum.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace {

namespace fs = std::filesystem;
using quendar::test::slurp;
using Vec = std::array<double, 3>;

using quendar::test::lines_with;

size_t count(const std::string& s, const std::string& key) { return lines_with(s, key).size(); }

// The number printed right after `label` on the last line that holds it.
double last_number_after(const std::string& text, const std::string& label) {
  const size_t p = text.rfind(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

double first_number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

double distance(const Vec& a, const Vec& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The atom positions of an XYZ-like file: `skip` header lines, then per atom a name
// and three coordinates.
std::vector<Vec> positions(const fs::path& f, int skip) {
  std::istringstream in(slurp(f));
  std::string line;
  for (int k = 0; k < skip; ++k) std::getline(in, line);
  std::vector<Vec> r;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string name;
    Vec v{};
    if (w >> name >> v[0] >> v[1] >> v[2]) r.push_back(v);
  }
  return r;
}

// The coordinates of the ATOM records of a PDB file (columns 31-54).
std::vector<Vec> pdb_positions(const fs::path& f) {
  std::vector<Vec> r;
  for (const auto& line : lines_with(slurp(f), "ATOM  "))
    if (line.rfind("ATOM  ", 0) == 0 && line.size() >= 54)
      r.push_back({std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)), std::stod(line.substr(46, 8))});
  return r;
}

class GuideExample : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_guide_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Copies the inputs and the named parameter file of examples/, runs it with two
  // threads; returns the exit status.
  int run(const std::string& donnee, const std::string& text = "") {
    quendar::test::copy_example_inputs(dir, {donnee});
    if (!text.empty()) std::ofstream(dir / donnee) << text;
    const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=2 '" QUENDAR_EXE
                            "' " + donnee + " > exe.log 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string listing(const std::string& name) const { return slurp(dir / "work" / (name + ".out")); }
  fs::path work(const std::string& file) const { return dir / "work" / file; }
};

const std::string kTotal = "  Total energy               :  ";
const std::string kGrad = " Gradient energy (kcal.mol-1.atome-1)   :";

TEST_F(GuideExample, OptimisationReachesTheGradientCriterionAndLowersTheEnergy) {
  ASSERT_EQ(run("opt_sodium_water"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("sodium_water");
  const size_t opt = s.find("Optimization"), done = s.find("Optimized structure");
  ASSERT_NE(opt, std::string::npos) << s;
  ASSERT_NE(done, std::string::npos) << s;
  EXPECT_LT(opt, done);
  // Two energy reports: the start structure and the optimised one.
  EXPECT_EQ(count(s, " Structure investigated :"), 2u);
  // The convergence exponent 4: the gradient measure of the final report below 1e-4.
  EXPECT_LT(last_number_after(s, kGrad), 1e-4);
  EXPECT_GT(first_number_after(s, kGrad), 1e-2);
  // A minimisation lowers the energy (the start is 3.2 kcal/mol above the minimum).
  EXPECT_LT(last_number_after(s, kTotal), first_number_after(s, kTotal) - 1.0);
  EXPECT_TRUE(fs::exists(work("sodium_water.xpt")));
  EXPECT_EQ(count(s, "WARNING"), 0u);
}

TEST_F(GuideExample, VibrationsOfWaterAndItsThermochemistry) {
  ASSERT_EQ(run("vib_water"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("water");
  // A bent triatomic has three internal modes: the bend near 1400-1700 and two
  // stretches near 3600-3800 cm-1 for any reasonable water force field; each
  // changes the dipole of the charged molecule (positive IR intensity).
  const auto modes = lines_with(s, "Frequence :");
  ASSERT_EQ(modes.size(), 3u) << s;
  std::vector<double> f;
  for (const auto& m : modes) {
    f.push_back(std::stod(m.substr(11, 11)));
    EXPECT_GT(std::stod(m.substr(30, 9)), 0.0) << m;
  }
  EXPECT_GT(f[0], 1000.0);
  EXPECT_LT(f[0], 2000.0);
  EXPECT_GT(f[1], 3000.0);
  EXPECT_GT(f[2], 3000.0);
  // The ideal-gas volume of one mole at 298.15 K and 1 atm, RT/P = 0.024465 m3.
  EXPECT_EQ(count(s, "  V =     0.024465 m3 , P =    101325.00 Pa  M = 18.015 g/mol"), 1u) << s;
  // Translation and rotation of a non-linear molecule: 3RT = 1.78 kcal/mol.
  EXPECT_EQ(count(s, " Energie de rot - trans      :       1.78"), 1u) << s;
  // The zero-point energy is half the sum of the frequencies, hc/2 sum(nu) with
  // 1 cm-1 = 2.8591e-3 kcal/mol; printed with two decimals.
  const double zpe = 0.5 * (f[0] + f[1] + f[2]) * 2.859144e-3;
  EXPECT_NEAR(last_number_after(s, " Energie de point zero (ZPE) :"), zpe, 0.006);
  EXPECT_EQ(count(s, " Entropie en cal mol-1 K-1   :"), 1u);
}

TEST_F(GuideExample, HarmonicDistanceRestraint) {
  ASSERT_EQ(run("restraint_sodium_water"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("sodium_water");
  EXPECT_EQ(count(s, "  - Number of constrains    harmonic        :      1"), 1u) << s;
  EXPECT_EQ(count(s, "    - Reference constraint value    1 :   2.60 Angs"), 1u) << s;
  const auto efix = lines_with(s, "  Constrain energy           :");
  ASSERT_EQ(efix.size(), 2u) << s;
  // The start structure has the cation 2.40 A from the oxygen: 20 (2.40 - 2.60)^2.
  EXPECT_NEAR(first_number_after(s, "  Constrain energy           :"), 0.8, 1e-12);
  // The final structure (sodium_water.mol, six decimals) gives the restrained
  // distance; the printed restraint energy is 20 (r - 2.60)^2 of it. The rounding of
  // the coordinates moves r by at most 2e-6 A, the energy by 40 |r - 2.6| 2e-6.
  const auto x = positions(work("sodium_water.mol"), 2);
  ASSERT_EQ(x.size(), 19u);
  const double r = distance(x[0], x[1]);
  EXPECT_NEAR(last_number_after(s, "  Constrain energy           :"), 20.0 * (r - 2.6) * (r - 2.6),
              40.0 * std::abs(r - 2.6) * 2e-6 + 1e-9);
  // The restraint pulls the oxygen out, but the cation's field holds it short of
  // the reference.
  EXPECT_GT(r, 2.45);
  EXPECT_LT(r, 2.60);
  EXPECT_LT(last_number_after(s, kGrad), 1e-3);
  // Mode 2: the reported structures of the optimisation, one XYZ frame each.
  const std::string cro = slurp(work("sodium_water.cro"));
  EXPECT_GE(count(cro, "Na "), 2u);
}

TEST_F(GuideExample, ConversionsWriteTheStructureWithoutAnEnergy) {
  ASSERT_EQ(run("convert_nma_dimer"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("nma_dimer");
  EXPECT_EQ(count(s, " Structure investigated :"), 0u) << s;
  EXPECT_EQ(count(s, "Quendar ridden in"), 1u);
  const std::string pdb = slurp(work("nma_dimer.pdb"));
  EXPECT_EQ(pdb.rfind("CRYST1", 0), 0u) << pdb;
  EXPECT_EQ(pdb.substr(pdb.size() - 4), "END\n");
  const auto p = pdb_positions(work("nma_dimer.pdb"));
  const auto m = positions(work("nma_dimer.mol"), 2);
  const auto in = positions(dir / "work" / "nma_dimer.xyz", 1);
  ASSERT_EQ(in.size(), 24u);
  ASSERT_EQ(p.size(), 24u);
  ASSERT_EQ(m.size(), 24u);
  EXPECT_NE(slurp(work("nma_dimer.mol")).find("scf done:       0.00"), std::string::npos);
  // The structure as read: every distance is that of the input, to the rounding of
  // the written coordinates (PDB 3 decimals: 2 sqrt(3) 5e-4 A; .mol 6 decimals).
  for (size_t i = 0; i < in.size(); ++i)
    for (size_t j = i + 1; j < in.size(); ++j) {
      EXPECT_NEAR(distance(p[i], p[j]), distance(in[i], in[j]), 1.8e-3) << i << " " << j;
      EXPECT_NEAR(distance(m[i], m[j]), distance(in[i], in[j]), 2e-6) << i << " " << j;
    }

  // The code mol writes the .mol file only; trajectory mode 0 writes nothing.
  std::string text = slurp(quendar::test::examples_dir() / "convert_nma_dimer");
  const std::string code = "Type de calcul : pdb";
  ASSERT_NE(text.find(code), std::string::npos);
  text.replace(text.find(code), code.size(), "Type de calcul : mol");
  fs::remove(work("nma_dimer.pdb"));
  fs::remove(work("nma_dimer.mol"));
  ASSERT_EQ(run("convert_nma_dimer", text), 0);
  EXPECT_TRUE(fs::exists(work("nma_dimer.mol")));
  EXPECT_FALSE(fs::exists(work("nma_dimer.pdb")));
  const std::string mode = " Mode trajectoire                      : 2";
  ASSERT_NE(text.find(mode), std::string::npos);
  text.replace(text.find(mode), mode.size(), " Mode trajectoire                      : 0");
  fs::remove(work("nma_dimer.mol"));
  ASSERT_EQ(run("convert_nma_dimer", text), 0);
  EXPECT_FALSE(fs::exists(work("nma_dimer.mol")));
  EXPECT_FALSE(fs::exists(work("nma_dimer.pdb")));
}

TEST_F(GuideExample, ClusterDynamicsAndTheConversionOfItsBinaryFrame) {
  ASSERT_EQ(run("dyn_hexamer"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("water_hexamer");
  EXPECT_EQ(count(s, "NVT molecular dynamics"), 1u) << s;
  // 20 steps reported every 5.
  const auto its = lines_with(s, "  Iteration :");
  ASSERT_EQ(its.size(), 4u) << s;
  EXPECT_NE(its.back().find("20"), std::string::npos) << its.back();
  // The start energy and that of the final structure.
  EXPECT_EQ(count(s, " Structure investigated :"), 2u);
  // An isolated cluster over 10 fs at 0.5 fs steps under a Nose-Hoover chain: the
  // conserved quantity drifts by far less than 0.01 of the 11 kcal/mol of kinetic
  // energy (measured: 1e-4 to 1e-3 relative).
  EXPECT_LT(last_number_after(s, "   Energy conservation :"), 1e-2);
  for (const char* f : {"water_hexamer.xvg", "water_hexamer.xvg.bin", "water_hexamer.xpt.bin"})
    EXPECT_TRUE(fs::exists(work(f))) << f;

  ASSERT_EQ(run("convert_bin"), 0) << slurp(dir / "exe.log");
  const auto p = pdb_positions(work("water_hexamer.pdb"));
  ASSERT_EQ(p.size(), 18u);
  // A frame of whole molecules: each O-H bond within 0.1 A of the 0.96 A of the
  // start after 10 fs at about 250 K (the bond's thermal spread is near 0.02 A).
  for (size_t w = 0; w < 6; ++w)
    for (size_t h = 1; h <= 2; ++h) EXPECT_NEAR(distance(p[3 * w], p[3 * w + h]), 0.96, 0.1) << w << " " << h;
}

// Dynamics with relaxation of the 64-water box: ten reports of the two-moment
// thermostat's run on the short-range forces. The potential energy it follows is the
// short level's: at the first report it lies far from the full-range energy of the
// NVT example's box (-411 kcal/mol with every level), since the long-range remainder
// of 64 polarizable waters, held at zero here, is hundreds of kcal/mol. Its conserved
// quantity drifts as that of the same box under the thermostat with the full forces:
// 0.396e-2 and 0.269e-2 relative after 100 steps, below 1e-2 both.
TEST_F(GuideExample, RelaxationDynamicsOfTheWaterBox) {
  ASSERT_EQ(run("dyn_water_box64_rel"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("water_box64");
  EXPECT_EQ(count(s, "  - Using multiple time step :"), 1u) << s;
  EXPECT_EQ(lines_with(s, "  Iteration :").size(), 10u) << s;
  const double epot = first_number_after(s, "Epot :");
  EXPECT_GT(epot, 0.0) << s;
  EXPECT_LT(last_number_after(s, "   Energy conservation :"), 1e-2);
  EXPECT_EQ(s.find("not available in this build"), std::string::npos);
}

// Extended-Lagrangian dipoles under particle-mesh Ewald on the hexamer in a 16 A box
// against the same run under plain Ewald: both sums at precision 1e-5 give the same
// trajectory to far within the energy conservation figure's three printed digits
// (measured 0.216e-1 for both after 400 steps; the figure follows the heat that the
// dipoles' soft rescaling towards 1 K takes out). The usable virtual masses of the
// example water: a mass of 2000 lets a hydrogen's dipole reach its 0.02 D cap (at
// step 118 here) and stops the run with its message; with the hydrogens' cap raised
// to 0.3 D in a copy of the force field a mass of 10 runs the 400 steps, so that the
// cap, not the scheme's code, sets the limit.
TEST_F(GuideExample, ExtendedDipolesUnderTheMeshSumAndTheirUsableMasses) {
  ASSERT_EQ(run("dyn_hexamer_box_xl"), 0) << slurp(dir / "exe.log");
  std::string s = listing("water_hexamer_box");
  EXPECT_EQ(lines_with(s, "  Iteration :").size(), 8u) << s;
  const double mesh = last_number_after(s, "   Energy conservation :");
  EXPECT_GT(mesh, 0.0);
  EXPECT_LT(mesh, 5e-2);
  std::string text = slurp(quendar::test::examples_dir() / "dyn_hexamer_box_xl");
  auto set = [&](std::string& t, const std::string& from, const std::string& to) {
    const size_t k = t.find(from);
    ASSERT_NE(k, std::string::npos) << from;
    t.replace(k, from.size(), to);
  };
  std::string plain = text;
  set(plain, " PME                              : Yes", " PME                              : No");
  ASSERT_EQ(run("dyn_hexamer_box_xl", plain), 0) << slurp(dir / "exe.log");
  s = listing("water_hexamer_box");
  EXPECT_NEAR(last_number_after(s, "   Energy conservation :"), mesh, 0.005 * mesh);
  std::string light = text;
  set(light, " Masse virtuelle                       : 20000", " Masse virtuelle                       : 2000");
  EXPECT_EQ(run("dyn_hexamer_box_xl", light), 1);
  s = listing("water_hexamer_box");
  EXPECT_NE(s.find("(type 21) reached its maximum"), std::string::npos) << s.substr(s.size() > 800 ? s.size() - 800 : 0);
  // The same light dipoles with hydrogens capped at 0.3 D (columns 64-69 of the type
  // 21 line of GENERAL.FFM).
  std::string ff = slurp(dir / "ff" / "GENERAL.FFM");
  const size_t h = ff.find("             21                 1.008             0.135         0.020");
  ASSERT_NE(h, std::string::npos);
  ff.replace(h + 63, 6, " 0.300");
  std::ofstream(dir / "ff03.FFM") << ff;
  fs::create_directories(dir / "ff03");
  for (const auto& e : fs::directory_iterator(dir / "ff")) fs::copy_file(e.path(), dir / "ff03" / e.path().filename());
  fs::rename(dir / "ff03.FFM", dir / "ff03" / "GENERAL.FFM");
  set(light, " Masse virtuelle                       : 2000", " Masse virtuelle                       : 10");
  set(light, "\nff\n", "\nff03\n");
  ASSERT_EQ(run("dyn_hexamer_box_xl", light), 0) << slurp(dir / "exe.log");
  EXPECT_EQ(lines_with(listing("water_hexamer_box"), "  Iteration :").size(), 8u);
}

// The tree method at opening angle 0.5 and the group multipoles against the
// all-pairs sum on a cluster of 91 waters. Only the electrostatics (charges and
// induced dipoles) is approximated; the other terms are the same sums.
TEST_F(GuideExample, LongRangeMethodsAgainstAllPairs) {
  struct Run {
    std::string donnee, marker;
    double bound;  // kcal/mol on Coulomb + polarization
  };
  // Measured: 4.0e-3 kcal/mol for the tree at 0.5 (its error grows as theta^8 and is
  // 1.35 kcal/mol at 0.9), 2.2e-2 for the groups. The bounds leave a factor 2-3 for
  // round-off and a changed force field; an error of a lower expansion order or a
  // dropped far interaction is far above them.
  const Run runs[] = {{"fmm_water_cluster", "  - FMM Parameters", 1e-2},
                      {"groups_water_cluster", "  - Using new FMM approach", 5e-2}};
  ASSERT_EQ(run("ene_water_cluster"), 0) << slurp(dir / "exe.log");
  const std::string ref = listing("water_cluster");
  const auto value = [](const std::string& s, const char* label) { return last_number_after(s, label); };
  const double ref_elec = value(ref, "  Coulombic energy           :") + value(ref, "  Polarization energy        :");
  for (const auto& r : runs) {
    ASSERT_EQ(run(r.donnee), 0) << r.donnee << slurp(dir / "exe.log");
    const std::string s = listing("water_cluster");
    EXPECT_EQ(count(s, r.marker), 1u) << r.donnee;
    const double elec = value(s, "  Coulombic energy           :") + value(s, "  Polarization energy        :");
    EXPECT_NEAR(elec, ref_elec, r.bound) << r.donnee;
    EXPECT_NE(elec, ref_elec) << r.donnee << ": the far field is approximated, not summed pair by pair";
    for (const char* label : {"  Repulsion energy           :", "  Dispersion energy          :"})
      EXPECT_NEAR(value(s, label), value(ref, label), 1e-9 * std::abs(value(ref, label))) << r.donnee << label;
    EXPECT_NEAR(value(s, kTotal.c_str()), value(ref, kTotal.c_str()), r.bound) << r.donnee;
  }
}

TEST_F(GuideExample, TwoBodyDecompositionOfTheDimer) {
  ASSERT_EQ(run("nco_nma_dimer"), 0) << slurp(dir / "exe.log");
  const std::string s = listing("nma_dimer");
  const size_t at = s.find("Energie a N-corps");
  ASSERT_NE(at, std::string::npos) << s;
  const std::string t = s.substr(at);
  // The rows of the two molecules and of their pair: the first column is the energy.
  auto first_column = [&](const std::string& row_start) {
    const size_t p = t.find(row_start);
    return p == std::string::npos ? NAN : std::strtod(t.c_str() + p + row_start.size(), nullptr);
  };
  const double e1 = first_column("\n           1  "), e2 = first_column("\n           2  ");
  const double e12 = first_column("\n        1 -  2  ");
  // Two identical molecules in a hydrogen-bonded dimer: the same energy alone (the
  // geometries are copies), an attractive pair.
  EXPECT_NEAR(e1, e2, 0.011);
  EXPECT_LT(e12, -1.0);
  // Each molecule alone, the pair, and nothing else: the three add up to the energy
  // of the structure (each printed with two decimals: three half units).
  EXPECT_NEAR(e1 + e2 + e12, first_number_after(s, kTotal), 0.015);
  // E(interaction): the whole interaction, the sum over pairs, the many-body rest;
  // with two elements the rest is zero and the first two are the pair's energy.
  std::istringstream in(t.substr(t.find("E(interaction) :") + 16));
  double inter = 0.0, pairs = 0.0, rest = 1.0;
  ASSERT_TRUE(in >> inter >> pairs >> rest);
  EXPECT_NEAR(inter, e12, 0.005);
  EXPECT_NEAR(pairs, e12, 0.005);
  EXPECT_NEAR(rest, 0.0, 0.005);
}

}  // namespace
