// The counter-ion example of the README, run as a user would: the sodium cation with
// six waters and five solvent sites, whose first site becomes a chloride that moves
// to the site where the Coulomb potential of the solute's charges (computed here from
// the input files) is highest. Variants of the same inputs: a doubly charged cation
// (two chlorides, the second kept away from the first by its potential), a start
// site next to an atom (only the ion's final place is checked), a best site on a
// hydrogen (the ion's final place is refused) and a structure without sites (nowhere
// to start the ion).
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

#include "support/documented.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;
using Vec = std::array<double, 3>;

double distance(const Vec& a, const Vec& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The lines of a file.
std::vector<std::string> lines_of(const fs::path& f) {
  std::istringstream in(slurp(f));
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The name and the three coordinates of an XYZ-like line.
Vec coordinates(const std::string& line, std::string* name = nullptr) {
  std::istringstream w(line);
  std::string n;
  Vec v{};
  w >> n >> v[0] >> v[1] >> v[2];
  if (name) *name = n;
  return v;
}

struct Outcome {
  int status = -1;
  std::string listing;
  std::vector<std::string> mol;
};

class CounterIonExample : public ::testing::Test {
 protected:
  fs::path dir;
  const int natoms = 19, nsites = 5;  // the solute's atoms, the solvent sites after them

  void SetUp() override {
    dir = fs::temp_directory_path() / ("quendar_cio_" + std::to_string(getpid()));
    fs::remove_all(dir);
    copy_example_inputs(dir, {"cio_sodium_water"});
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path xyz() const { return dir / "work" / "sodium_water_sites.xyz"; }

  // Puts site k (1..nsites) of the structure at r.
  void move_site(int k, const Vec& r) {
    std::vector<std::string> l = lines_of(xyz());
    std::ostringstream s;
    s.precision(6);
    s << std::fixed << "PP " << r[0] << ' ' << r[1] << ' ' << r[2];
    l[static_cast<size_t>(natoms + k)] = s.str();
    std::ofstream f(xyz());
    for (const std::string& x : l) f << x << '\n';
  }

  Outcome run(const std::string& structure = "sodium_water_sites") {
    if (structure != "sodium_water_sites") {
      std::string p = slurp(dir / "cio_sodium_water");
      p.replace(p.rfind("sodium_water_sites"), std::string("sodium_water_sites").size(), structure);
      std::ofstream(dir / "cio_sodium_water") << p;
    }
    const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_NUM_THREADS=2 '" QUENDAR_EXE
                            "' cio_sodium_water > exe.log 2>&1";
    const int rc = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.listing = slurp(dir / "work" / (structure + ".out"));
    r.mol = lines_of(dir / "work" / (structure + ".mol"));
    return r;
  }

  // Solute atoms and sites of the input files, and the charges of the .sle records.
  void inputs(std::vector<Vec>& atoms, std::vector<Vec>& sites, std::vector<double>& q) const {
    const std::vector<std::string> x = lines_of(xyz());
    const std::vector<std::string> s = lines_of(dir / "work" / "sodium_water_sites.sle");
    for (int i = 1; i <= natoms; ++i) {
      atoms.push_back(coordinates(x[static_cast<size_t>(i)]));
      std::istringstream w(s[static_cast<size_t>(4 + i)]);
      std::string word;
      for (int k = 0; k < 5; ++k) w >> word;
      q.push_back(std::stod(word));
    }
    for (int k = 1; k <= nsites; ++k) sites.push_back(coordinates(x[static_cast<size_t>(natoms + k)]));
  }

  // The run stopped with status 1 and the framed message " Error : <error>, must stop".
  static void expect_stopped(const Outcome& r, const std::string& error) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.listing.find("\n\n Error : " + error + ", must stop\n\n"), std::string::npos) << r.listing;
  }

  // Gives the cation (atom 1) the charge q in the .sle file.
  void charge_cation(double q) {
    std::vector<std::string> l = lines_of(dir / "work" / "sodium_water_sites.sle");
    std::ostringstream s;
    s << "11 NA 30 22.99 " << q << ' ' << q << " 0.24 NA ION 1 1 SOD";
    l[5] = s.str();
    std::ofstream f(dir / "work" / "sodium_water_sites.sle");
    for (const std::string& x : l) f << x << '\n';
  }

  // The run put the nion chlorides, one after the other, on the free site where the
  // potential sum q/r of the solute and of the chlorides already placed is highest,
  // the other sites' centres on the remaining positions (the starts among them) and
  // left the solute where it was.
  void expect_placed(const Outcome& r, int nion = 1) const {
    std::vector<Vec> atoms, sites;
    std::vector<double> q;
    inputs(atoms, sites, q);
    std::vector<double> phi(sites.size(), 0.0);
    for (size_t s = 0; s < sites.size(); ++s)
      for (size_t j = 0; j < atoms.size(); ++j) phi[s] += q[j] / distance(sites[s], atoms[j]);
    std::vector<bool> used(sites.size(), false);
    std::vector<size_t> chosen;
    for (int k = 0; k < nion; ++k) {
      size_t best = sites.size();
      for (size_t s = 0; s < sites.size(); ++s)
        if (!used[s] && (best == sites.size() || phi[s] > phi[best])) best = s;
      used[best] = true;
      chosen.push_back(best);
      for (size_t s = 0; s < sites.size(); ++s)
        if (!used[s]) phi[s] -= 1.0 / distance(sites[s], sites[best]);
    }
    ASSERT_EQ(r.mol.size(), static_cast<size_t>(2 + natoms + nsites));
    // The file prints six decimals: a position read back lies within 5e-7 Å.
    constexpr double printed = 5e-7;
    for (int i = 0; i < natoms; ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(coordinates(r.mol[static_cast<size_t>(2 + i)])[static_cast<size_t>(c)],
                    atoms[static_cast<size_t>(i)][static_cast<size_t>(c)], printed)
            << i + 1;
    for (int k = 0; k < nion; ++k) {
      std::string name;
      const Vec ion = coordinates(r.mol[static_cast<size_t>(2 + natoms + k)], &name);
      EXPECT_EQ(name, "Cl");
      EXPECT_LT(distance(ion, sites[chosen[static_cast<size_t>(k)]]), printed)
          << "ion " << k + 1 << " site " << chosen[static_cast<size_t>(k)] + 1;
    }
    for (int k = nion; k < nsites; ++k) {
      const Vec w = coordinates(r.mol[static_cast<size_t>(2 + natoms + k)]);
      size_t hit = sites.size();
      for (size_t s = 0; s < sites.size(); ++s)
        if (!used[s] && distance(w, sites[s]) < printed) hit = s;
      ASSERT_LT(hit, sites.size()) << r.mol[static_cast<size_t>(2 + natoms + k)];
      used[hit] = true;
    }
  }
};

TEST_F(CounterIonExample, TheChlorideTakesTheSiteOfHighestPotential) {
  const Outcome r = run();
  ASSERT_EQ(r.status, 0) << r.listing;
  expect_placed(r);
  // The start on the z axis is not the best site: the ion moved (to 5.2 Å on x).
  EXPECT_EQ(r.mol[2 + natoms].substr(0, 2), "Cl");
  EXPECT_NEAR(coordinates(r.mol[2 + natoms])[0], 5.2, 5e-7);
  EXPECT_NE(r.listing.find("Total energy"), std::string::npos);
  // The pseudo-particles are written as the dummy element X, which readers take for
  // no element (W would be tungsten); the guide quotes these lines.
  for (int k = 1; k < nsites; ++k) {
    const std::string& line = r.mol[static_cast<size_t>(2 + natoms + k)];
    EXPECT_EQ(line.substr(0, 2), " X") << line;
    EXPECT_TRUE(documented("docs/work-types.md", line)) << line;
  }
}

TEST_F(CounterIonExample, ASecondChlorideAvoidsTheFirst) {
  // A cation of +2 gets two chlorides, from the first two sites. The first takes
  // (5.2, 0, 0); the site (0, -5.6, 0), second best for the solute alone, then lies
  // nearer the first chloride than (-6, 0, 0), which the second one takes (its own
  // start).
  charge_cation(2.0);
  const Outcome r = run();
  ASSERT_EQ(r.status, 0) << r.listing;
  expect_placed(r, 2);
  EXPECT_NEAR(coordinates(r.mol[2 + natoms + 1])[0], -6.0, 5e-7);
}

TEST_F(CounterIonExample, AStartNextToAnAtomIsNotAContactOfTheIon) {
  // The chloride starts 0.3 Å from the first water's oxygen, where the potential
  // repels it; it leaves for (5.2, 0, 0), whose site (22) takes its start: the run
  // stops on that solvent site, not on the ion.
  move_site(1, {2.4, 0.0, 0.3});
  const Outcome r = run();
  expect_stopped(r, "the structure work/sodium_water_sites has its pseudo-particle 22 (PP)  0.3000 A from atom 2 "
                    "(OH2), nearer than 0.5 A");
  EXPECT_EQ(r.listing.find("(CL)"), std::string::npos) << r.listing;
}

// A solvent site (a record of negative atomic number) against a solute atom, with
// the counter-ions off: within 0.5 Å of the atom the set-up stops naming the
// structure, both particles and their distance; beyond it the run ends normally and
// the listing prints every energy as a number, the 24-6 pair term of a site just
// past the limit (some 1e18 kcal/mol) in scientific form.
TEST_F(CounterIonExample, ASolventSiteOnAnAtom) {
  const struct {
    Vec at;           // where site 1 (centre 20) goes
    const char* why;
    const char* stop;  // the error line, or nullptr for a normal end
  } cases[] = {
      {{2.4, 0.0, 0.0}, "on the first water's oxygen", "pseudo-particle 20 (PP)  0.0000 A from atom 2 (OH2)"},
      {{0.0, 0.3, 0.0}, "0.3 A from the cation", "pseudo-particle 20 (PP)  0.3000 A from atom 1 (NA)"},
      {{2.4, 0.0, -0.49}, "just inside the limit", "pseudo-particle 20 (PP)  0.4900 A from atom 2 (OH2)"},
      {{2.4, 0.0, -0.51}, "just past the limit", nullptr},
      {{2.4, 0.0, -2.0}, "near but not in contact", nullptr},
      {{0.0, 0.0, 9.0}, "the example's own place", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetUp();
    std::string p = slurp(dir / "cio_sodium_water");
    const std::string on = "Contre-ions                     : Yes";
    ASSERT_NE(p.find(on), std::string::npos);
    p.replace(p.find(on), on.size(), "Contre-ions                     : No");
    std::ofstream(dir / "cio_sodium_water") << p;
    move_site(1, c.at);
    const Outcome r = run();
    if (c.stop) {
      expect_stopped(r, std::string("the structure work/sodium_water_sites has its ") + c.stop + ", nearer than 0.5 A");
      EXPECT_EQ(r.listing.find("Total energy"), std::string::npos);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.listing;
    const size_t coup = r.listing.find("  Solute-solvent energy      :  "), total = r.listing.find("  Total energy ");
    ASSERT_NE(coup, std::string::npos) << r.listing;
    ASSERT_NE(total, std::string::npos) << r.listing;
    const std::string coup_line = r.listing.substr(coup, r.listing.find('\n', coup) - coup);
    const std::string total_line = r.listing.substr(total, r.listing.find('\n', total) - total);
    const size_t decomposition = r.listing.find(" Energy decomposition");
    ASSERT_NE(decomposition, std::string::npos) << r.listing;
    EXPECT_EQ(r.listing.find('*', decomposition), std::string::npos) << r.listing.substr(decomposition);
    // Both fields of the total are the same energy; each is read back within the
    // relative rounding of its shorter field (9 significant figures of es20.8).
    std::istringstream w(total_line.substr(total_line.find(':') + 1));
    double e27 = 0.0, e20 = 0.0;
    ASSERT_TRUE(w >> e27 >> e20) << total_line;
    EXPECT_NEAR(e20, e27, 5e-9 * std::fabs(e27) + 5e-9) << total_line;
    const double ecoup = std::stod(coup_line.substr(coup_line.find(':') + 1));
    EXPECT_TRUE(std::isfinite(ecoup) && std::isfinite(e27));
    // The site just past the limit: its pair term with the oxygen, (3.4/0.51)^24 times
    // a well depth of the order of 0.1 kcal/mol, is far above 1e11.
    if (c.at[2] == -0.51) {
      EXPECT_GT(ecoup, 1e11) << coup_line;
      EXPECT_NE(coup_line.find("E+"), std::string::npos) << coup_line;
    } else {
      EXPECT_LT(std::fabs(ecoup), 1e11) << coup_line;
      EXPECT_EQ(coup_line.find("E+"), std::string::npos) << coup_line;
    }
  }
}

TEST_F(CounterIonExample, AFinalPlaceOnAnAtomStopsTheRun) {
  // A site 0.3 Å beyond the first water's first hydrogen (atom 3) is the best one.
  move_site(3, {2.985882, 1.056950, 0.0});
  const Outcome r = run();
  expect_stopped(r, "atoms 3 (H1) and 20 (CL) are  0.3000 A apart, nearer than 0.5 A with no bond or angle between "
                    "them");
}

TEST_F(CounterIonExample, AStructureWithoutSitesHasNowhereToStartTheIon) {
  const Outcome r = run("sodium_water");
  expect_stopped(r, "the structure work/sodium_water carries a total charge of 1.0000 e and needs 1 counter-ion(s), "
                    "but has 0 centre(s) after its 19 atoms to start them from; add the centres or set Contre-ions "
                    "to No");
}

}  // namespace
}  // namespace quendar::test
