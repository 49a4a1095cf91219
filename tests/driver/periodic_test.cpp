// Periodic single points through the quendar executable: the electrostatic energy of
// a neutral cell of point charges under Ewald and particle-mesh Ewald against its
// direct lattice sum, computed here over growing cubes of image cells; the mesh and
// plain sums of polarizable water; and the refusal of a box too small for any
// real-space cut-off.
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/fixture.hpp"
#include "state/constants.hpp"

namespace quendar::test {
namespace {

const fs::path kData = fs::path(QUENDAR_TEST_DATA) / "periodic";

double number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

// The example parameter file with the structures of `names`, the real-space cut-off
// rlimg2 (Å), the long-range method asked for at the given accuracy and the dipoles
// converged to 1e-10 D.
std::string donnee(bool pme, int precision, const std::vector<std::string>& names, double rlimg2 = 9.0) {
  std::ifstream f(fs::path(QUENDAR_SOURCE_DIR) / "examples" / "donnee");
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  auto set = [&](const std::string& label, const std::string& value) {
    const size_t p = s.find(label);
    if (p == std::string::npos) return;
    const size_t colon = s.find(':', p), eol = s.find('\n', p);
    s.replace(colon + 1, eol - colon - 1, " " + value);
  };
  set(" rlimg2                           :", std::to_string(rlimg2));
  set(" Convergence moyenne                   :", "10");
  set(" Iterations                            :", "400");
  set(" Precision                        :", std::to_string(precision));
  set(" PME                              :", pme ? "Yes" : "No");
  set(" Splines                          :", "8");
  set(" Grid                             :", "0.4");
  const size_t ff = s.find("\nff\n"), work = s.find("\nwork\n");
  s.replace(work, 6, "\nw\n");
  s.replace(ff, 4, "\n" + (fs::path(QUENDAR_SOURCE_DIR) / "examples" / "ff").string() + "\n");
  const size_t head = s.find("|   Fichiers a analyser  |");
  s = s.substr(0, s.find("\n\n", head) + 2);
  for (const auto& n : names) s += n + "\n";
  return s + "\n";
}

class PeriodicExe : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fs::create_directories(tmp / "w");
    for (const char* n : {"ions", "ions_small", "water27"})
      for (const char* e : {".sle", ".xyz"})
        fs::copy_file(kData / (std::string(n) + e), tmp / "w" / (std::string(n) + e));
  }
  int run_exe(std::string& output) {
    const std::string cmd = "cd '" + tmp.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=2 '" QUENDAR_EXE
                            "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    output = read_file(tmp / "exe.out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string listing(const std::string& name) { return read_file(tmp / "w" / (name + ".out")); }
};

struct Cell {
  double edge = 0.0;
  std::vector<double> x, q;  // positions (Å, three per site) and charges (e)
};

// The ions fixture as the tests read it: the cube edge from the .sle header, the
// charges from its atom lines and the positions from the .xyz file.
Cell read_cell(const std::string& name) {
  Cell c;
  std::ifstream sle(kData / (name + ".sle"));
  std::string line;
  std::getline(sle, line);
  std::getline(sle, line);
  {
    std::istringstream h(line);
    std::string tag, dash, kind;
    h >> tag >> dash >> kind >> c.edge;
  }
  int n = 0;
  while (std::getline(sle, line))
    if (line.rfind("Number of atoms :", 0) == 0) {
      n = std::stoi(line.substr(18));
      break;
    }
  std::getline(sle, line);
  for (int i = 0; i < n; ++i) {
    std::getline(sle, line);
    std::istringstream a(line);
    std::string z, tn, ty, mass;
    double q = 0.0;
    a >> z >> tn >> ty >> mass >> q;
    c.q.push_back(q);
  }
  std::ifstream xyz(kData / (name + ".xyz"));
  std::getline(xyz, line);
  for (int i = 0; i < n; ++i) {
    std::getline(xyz, line);
    std::istringstream a(line);
    std::string nm;
    double v[3];
    a >> nm >> v[0] >> v[1] >> v[2];
    c.x.insert(c.x.end(), v, v + 3);
  }
  return c;
}

// Coulomb energy (kcal/mol) of the central cell with every image cell n of
// max(|n_x|, |n_y|, |n_z|) <= k: (C/2) sum over n, i, j of q_i q_j / |r_i - r_j + nL|,
// the self pair left out in the central cell. The cubes keep the symmetry of the
// lattice, so the shape-dependent part of this conditionally convergent sum is that
// of a sphere: the limit is the Ewald energy with the vacuum boundary (dielectric 1).
// The shell at distance k contributes O(k^-3) (its dipole-dipole sum vanishes by the
// cubic symmetry, the next order by inversion), so the error falls as k^-2.
double cube_sum(const Cell& c, int k) {
  const size_t n = c.q.size();
  double e = 0.0;
  for (int a = -k; a <= k; ++a)
    for (int b = -k; b <= k; ++b)
      for (int d = -k; d <= k; ++d) {
        const double sx = a * c.edge, sy = b * c.edge, sz = d * c.edge;
        const bool centre = a == 0 && b == 0 && d == 0;
        double shell = 0.0;
        for (size_t i = 0; i < n; ++i)
          for (size_t j = 0; j < n; ++j) {
            if (centre && i == j) continue;
            const double dx = c.x[3 * i] - c.x[3 * j] + sx, dy = c.x[3 * i + 1] - c.x[3 * j + 1] + sy,
                         dz = c.x[3 * i + 2] - c.x[3 * j + 2] + sz;
            shell += c.q[i] * c.q[j] / std::sqrt(dx * dx + dy * dy + dz * dz);
          }
        e += shell;
      }
  return 0.5 * constants::coulomb * e;
}

// The three Ewald lines of the periodic listing add up to the electrostatic energy.
double ewald_energy(const std::string& listing) {
  return number_after(listing, "  Direct energy term         :  ") +
         number_after(listing, "  Reciprocal energy term     :  ") +
         number_after(listing, "  Self energy term           :  ");
}

TEST_F(PeriodicExe, EwaldAndMeshAgreeWithTheDirectLatticeSum) {
  const Cell cell = read_cell("ions");
  ASSERT_EQ(cell.q.size(), 16u);
  // Lattice sums over cubes of half-width 4, 8, 16 and 32 cells. Richardson
  // extrapolation removes the k^-2 term, then the k^-3 term of the discrete shells
  // (the first-level estimates do converge by a factor near 8 per doubling).
  const double e[4] = {cube_sum(cell, 4), cube_sum(cell, 8), cube_sum(cell, 16), cube_sum(cell, 32)};
  double r[3];
  for (int k = 0; k < 3; ++k) r[k] = (4.0 * e[k + 1] - e[k]) / 3.0;
  const double coarse = (8.0 * r[1] - r[0]) / 7.0, lattice = (8.0 * r[2] - r[1]) / 7.0;
  // The two second-level estimates agree to 1e-3 kcal/mol; the next order falls by
  // 16 per doubling, so the finer one is within about 1e-4 of the limit.
  EXPECT_LT(std::abs(lattice - coarse), 1e-3) << e[0] << " " << e[1] << " " << e[2] << " " << e[3];
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 9, {"ions"}));
    std::string output;
    ASSERT_EQ(run_exe(output), 0) << output;
    const std::string out = listing("ions");
    EXPECT_NE(out.find(pme ? "Calcul par interpolation SPME" : "Nombre de vecteur reciproque"), std::string::npos);
    const double e = ewald_energy(out);
    // Precision 9 bounds the real- and reciprocal-space truncation at about 1e-9 of
    // the energy scale (the self term, 1.1e3 kcal/mol); eighth-order splines on a
    // 0.4 Å mesh interpolate to a few 1e-7 relative. 1e-3 kcal/mol (1e-5 of the
    // energy) is well above both and above the error left by the extrapolation.
    EXPECT_NEAR(e, lattice, 1e-3) << (pme ? "PME" : "Ewald") << " lattice " << lattice;
  }
}

// Polarizable water in a small box: the mesh sum of the charges and the induced
// dipoles gives the energy and the dipoles of the plain sum, from the first
// evaluation on (the dipole solve comes before the charges are first spread).
TEST_F(PeriodicExe, MeshAndPlainEwaldAgreeForPolarizableWater) {
  double e[2], mu[2];
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 9, {"water27"}, 6.0));
    std::string output;
    ASSERT_EQ(run_exe(output), 0) << output;
    const std::string out = listing("water27");
    e[pme] = number_after(out, "  Total energy               :  ");
    // The second column: the dipole moment of the charges and the induced dipoles.
    const std::string label = " Total dipole moment (in Debye)         :  ";
    const size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    char* end = nullptr;
    std::strtod(out.c_str() + at + label.size(), &end);
    mu[pme] = std::strtod(end, nullptr);
  }
  // Both sums truncated at 1e-9 of their scale (a few 1e2 kcal/mol) and the mesh
  // interpolation at a few 1e-7 relative; the dipoles converged to 1e-10 D. The total
  // energies agree to 1e-3 kcal/mol (4e-6 of the reciprocal energy) and the dipole
  // moments as printed, to 1e-3 D.
  EXPECT_NEAR(e[1], e[0], 1e-3);
  EXPECT_NEAR(mu[1], mu[0], 1.5e-3);
}

// The real-space cut-off shrinks to what the box allows (a box narrower than twice
// the cut-off gets a shorter one, the Ewald parameter following); a box too small
// for any cut-off: the framed refusal, status 1, and no energy printed.
TEST_F(PeriodicExe, BoxTooSmallForAnyCutOffIsRefused) {
  for (bool pme : {false, true}) {
    write_file(tmp / "donnee", donnee(pme, 5, {"ions_small"}));
    std::string output;
    EXPECT_EQ(run_exe(output), 1) << output;
    const std::string out = listing("ions_small");
    EXPECT_NE(out.find(" Error : the periodic box (smallest edge     4.0000 A) leaves no positive real-space"
                       " cut-off (rlimg2    9.000 A shrinks to"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Total energy"), std::string::npos);
  }
}

}  // namespace
}  // namespace quendar::test
