// End-to-end runs of the quendar executable on the example work directory and on a
// fixture parameter file: exit status, where the listings go, the sections of a
// listing in order, the exact layout of the energy report, and the gradient of the
// total energy against finite differences of the printed energies.
#include <sys/wait.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/quendar_main.hpp"
#include "fixture.hpp"
#include "support/example_inputs.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {

namespace {

const fs::path kExamples = fs::path(QUENDAR_SOURCE_DIR) / "examples";
const std::string kDashes(80, '-');

// Runs the built executable in `dir` with two threads (or `threads`), kept however
// small the structure (OMP_DYNAMIC=false); returns its exit status and leaves what it
// wrote on the standard output and error in `output`.
int run_exe(const fs::path& dir, const std::string& args, std::string& output, int threads = 2) {
  const fs::path log = dir / "exe.log";
  const std::string cmd = "cd '" + dir.string() + "' && OMP_WAIT_POLICY=passive OMP_DYNAMIC=false OMP_NUM_THREADS=" +
                          std::to_string(threads) + " '" QUENDAR_EXE "' " + args + " > '" +
                          log.string() + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  output = slurp(log);
  fs::remove(log);
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A parameter file with its structure list replaced by `names`.
std::string with_structures(const std::string& donnee, const std::vector<std::string>& names) {
  const size_t head = donnee.find("|   Fichiers a analyser  |");
  const size_t list = donnee.find("\n\n", head) + 2;
  std::string s = donnee.substr(0, list);
  for (const auto& n : names) s += n + "\n";
  return s + "\n";
}

// The number printed right after `label` (on the first line that holds it).
double number_after(const std::string& text, const std::string& label) {
  const size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(text.c_str() + p + label.size(), nullptr);
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// One numeric field of exactly `w` columns as written by an fW.D or eW.D edit
// descriptor: right-justified, optional sign, `d` decimals, no overflow stars.
bool number_field(const std::string& field, char kind, int d) {
  size_t i = field.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  auto digits = [&](size_t n) {  // n digits, or (n = npos) any run of them
    size_t k = 0;
    while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])) && k < n) ++i, ++k;
    return k;
  };
  if (field[i] == '-') ++i;
  const size_t whole = kind == 'f' ? digits(std::string::npos) : digits(1);
  if (kind == 'e' && whole == 1 && field[i - 1] != '0') return false;
  if (i >= field.size() || field[i] != '.') return false;
  ++i;
  if (digits(static_cast<size_t>(d)) != static_cast<size_t>(d)) return false;
  if (kind == 'e') {
    if (i + 4 != field.size() || field[i] != 'E' || (field[i + 1] != '+' && field[i + 1] != '-'))
      return false;
    i += 2;
    if (digits(2) != 2) return false;
  }
  return i == field.size();
}

// Compares `actual` with a template: the template's text must match exactly,
// character for character and line for line, except that "{fW.D}" and "{eW.D}"
// each stand for one number field of exactly W columns in that format.
::testing::AssertionResult matches(const std::string& actual, const std::string& tmpl) {
  size_t a = 0, line = 1;
  for (size_t t = 0; t < tmpl.size();) {
    if (tmpl[t] == '{') {
      const size_t close = tmpl.find('}', t);
      const char kind = tmpl[t + 1];
      const size_t dot = tmpl.find('.', t);
      const int w = std::stoi(tmpl.substr(t + 2, dot - t - 2));
      const int d = std::stoi(tmpl.substr(dot + 1, close - dot - 1));
      const std::string field = actual.substr(a, static_cast<size_t>(w));
      if (field.size() != static_cast<size_t>(w) || field.find('\n') != std::string::npos ||
          !number_field(field, kind, d))
        return ::testing::AssertionFailure()
               << "line " << line << ": '" << field << "' is not a " << tmpl.substr(t, close - t + 1)
               << " field\n--- actual ---\n" << actual;
      a += static_cast<size_t>(w);
      t = close + 1;
      continue;
    }
    if (a >= actual.size() || actual[a] != tmpl[t]) {
      const size_t bol = actual.rfind('\n', a == 0 ? 0 : a - 1);
      const size_t from = bol == std::string::npos ? 0 : bol + 1;
      return ::testing::AssertionFailure()
             << "line " << line << " differs at column " << a - from + 1 << ": '"
             << actual.substr(from, actual.find('\n', from) - from) << "'\n--- actual ---\n"
             << actual;
    }
    if (tmpl[t] == '\n') ++line;
    ++a, ++t;
  }
  if (a != actual.size())
    return ::testing::AssertionFailure() << "text after the template: '" << actual.substr(a) << "'";
  return ::testing::AssertionSuccess();
}

// The energy report of a listing: from the blank line and dashes before
// "Structure investigated" to the blank record that closes the total energy.
std::string report_of(const std::string& listing) {
  const size_t s = listing.find("\n" + kDashes + "\n\n Structure investigated");
  const size_t t = listing.find("  Total energy ", s);
  if (s == std::string::npos || t == std::string::npos) return "";
  return listing.substr(s, listing.find('\n', t) + 2 - s);
}

std::string padded120(const std::string& s) { return padded(s, 120); }

}  // namespace

// The example run once for the whole suite: a copy of examples/ in a scratch
// directory, run as a user would, `quendar donnee` in it.
class ExampleRun : public DriverTest {
 protected:
  static inline fs::path dir;
  static inline int status = -1;
  static inline std::string output;
  static inline const std::vector<std::string> names = {"water", "water_hexamer", "methanol_water",
                                                        "sodium_water", "nma_dimer"};

  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("quendar_example_" + std::to_string(getpid()));
    fs::remove_all(dir);
    copy_example_inputs(dir, {"donnee"});
    status = run_exe(dir, "donnee", output);
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  static std::string listing(const std::string& name) { return slurp(dir / "work" / (name + ".out")); }
};

TEST_F(ExampleRun, EveryStructureGetsItsListingInTheWorkDirectory) {
  EXPECT_EQ(status, 0);
  // The listings go to the files: nothing on the standard output.
  EXPECT_EQ(output, "");
  const std::string donnee = slurp(dir / "donnee");
  for (const auto& n : names) {
    ASSERT_NE(donnee.find("\n" + n + "\n"), std::string::npos) << n;
    ASSERT_TRUE(fs::exists(dir / "work" / (n + ".out"))) << n;
    const std::string s = listing(n);
    EXPECT_EQ(count(s, " Structure investigated : : work/" + n + " "), 1u) << n;
    EXPECT_EQ(count(s, "Quendar ridden in"), 1u) << n;
    EXPECT_EQ(count(s, "Process ended at"), 1u) << n;
    // Converged dipoles and forces that sum to zero: no warning of the solver or
    // of the force check.
    EXPECT_EQ(count(s, "WARNING"), 0u) << n;
  }
}

TEST_F(ExampleRun, ListingSectionsInTheirOrder) {
  struct Case {
    std::string name;
    bool neutral, water, charge_transfer;
  };
  const Case cases[] = {{"water", true, true, false},
                        {"water_hexamer", true, true, false},
                        {"methanol_water", true, true, false},
                        {"sodium_water", false, true, true},
                        {"nma_dimer", true, false, false}};
  const std::string dipole = " Total dipole moment (in Debye)         :";
  const std::string water = "  Intra molecular water      :";
  const std::string ct = "  Charge transfer energy     :";
  for (const auto& c : cases) {
    const std::string s = listing(c.name);
    std::vector<std::string> want = {"QUENDAR(MD)", " Quendar is using ", " Process began at",
                                     " Input file  : donnee\n", " Force-field : ff\n",
                                     " Main computation parameters",
                                     " Structure investigated :",
                                     " Total Coulombic/electric field charge  :"};
    if (c.neutral) want.push_back(dipole);
    for (const char* t : {" Dipole moment convergence ", " Rotational constants in K ",
                          " Rotational constants in Ghz ", " Gradient energy (kcal.mol-1.atome-1)",
                          " Energy decomposition ", "   Intra molecular terms in kcal.mol-1 :",
                          "  Stretching energy ", "  Bending energy ", "  Torsionnal energy ",
                          "   Improper conribution "})
      want.push_back(t);
    if (c.water) want.push_back(water);
    for (const char* t : {"  Total internal energy ", "   Intermolecular terms in kcal.mol-1 :",
                          "  Repulsion energy ", "  Coulombic energy ", "  Polarization energy ",
                          "  Hydrogen bonding energy "})
      want.push_back(t);
    if (c.charge_transfer) want.push_back(ct);
    for (const char* t : {"  Dispersion energy ", "  Total energy ", "Quendar ridden in",
                          "Process began at", "Process ended at"})
      want.push_back(t);
    size_t at = 0;
    for (const auto& w : want) {
      const size_t p = s.find(w, at);
      ASSERT_NE(p, std::string::npos) << c.name << ": '" << w << "' missing or out of order";
      at = p + w.size();
    }
    EXPECT_EQ(count(s, dipole), c.neutral ? 1u : 0u) << c.name;
    EXPECT_EQ(count(s, water), c.water ? 1u : 0u) << c.name;
    EXPECT_EQ(count(s, ct), c.charge_transfer ? 1u : 0u) << c.name;
    // No periodic box, no stretch-torsion option, no restraints, no solvent.
    for (const char* t : {"Direct energy term", "strtech", "Constrain energy", "Intra solvent",
                          "dispersione", "Strong hydrogen"})
      EXPECT_EQ(count(s, t), 0u) << c.name << ": " << t;
  }
}

// The printed components add up to the printed totals (each rounded to its own
// field), and the symmetric structures show their symmetry.
TEST_F(ExampleRun, ComponentsAddUpAndSymmetriesShow) {
  for (const auto& n : names) {
    const std::string s = listing(n);
    auto v = [&](const std::string& label) { return number_after(s, label); };
    const double internal = v("  Stretching energy          :  ") + v("  Bending energy             :  ") +
                            v("  Torsionnal energy          :  ") + v("   Improper conribution      :  ") +
                            (s.find("Intra molecular water") != std::string::npos
                                 ? v("  Intra molecular water      :  ")
                                 : 0.0);
    // Fifteen printed decimals: the rounding of five fields stays below 3e-15.
    EXPECT_NEAR(internal, v("  Total internal energy      :  "), 1e-12) << n;
    const bool ct = s.find("Charge transfer energy") != std::string::npos;
    const std::string hb = "  Hydrogen bonding energy    :  ";
    char* end = nullptr;
    // The first hydrogen-bond field is the whole term; the second shows the part of
    // it that comes from the ions and the contact pairs.
    const double elh = std::strtod(s.c_str() + s.find(hb) + hb.size(), &end);
    const double etcm = ct ? v("  Charge transfer energy     :  ") : 0.0;
    const double total = internal + v("  Repulsion energy           :  ") +
                         v("  Coulombic energy           :  ") + v("  Polarization energy        :  ") +
                         elh + etcm + v("  Dispersion energy          :  ");
    // The hydrogen-bond and charge-transfer fields carry two decimals: half a unit
    // of the last decimal each.
    EXPECT_NEAR(total, v("  Total energy               :  "), 0.005 * (ct ? 2 : 1) + 1e-9) << n;
    // The two fields of the total are one value in two widths (8 decimals).
    const std::string te = "  Total energy               :  ";
    const double t1 = std::strtod(s.c_str() + s.find(te) + te.size(), &end);
    EXPECT_NEAR(std::strtod(end, nullptr), t1, 5e-9) << n;
  }
  // The ring hexamer has S6 symmetry, which holds the inversion: no dipole, static
  // or induced.
  EXPECT_NE(listing("water_hexamer").find(" Total dipole moment (in Debye)         :        0.000        0.000\n"),
            std::string::npos);
  // Na+ with six waters on the octahedron axes in crossed planes (Th symmetry) is a
  // spherical top: three equal rotational constants; it carries the ion's charge.
  const std::string na = listing("sodium_water");
  EXPECT_NE(na.find(" Total Coulombic/electric field charge  :        1.000        1.000\n"),
            std::string::npos);
  const std::string rk = " Rotational constants in K           : ";
  ASSERT_NE(na.find(rk), std::string::npos);
  const std::string k = na.substr(na.find(rk) + rk.size(), 30);
  EXPECT_EQ(k.substr(2, 8), k.substr(12, 8));
  EXPECT_EQ(k.substr(2, 8), k.substr(22, 8));
}

// The three columns of the charge-transfer line: the whole term, then its two-body
// and its three-body parts, which add up to it. Only the cation structure has the
// line (the example's charge-transfer set has no three-body part).
TEST_F(ExampleRun, ChargeTransferColumnsAreTheTermAndItsParts) {
  const std::string label = "  Charge transfer energy     :  ";
  const std::string s = listing("sodium_water");
  const size_t at = s.find(label);
  ASSERT_NE(at, std::string::npos) << s;
  std::istringstream in(s.substr(at + label.size(), s.find('\n', at) - at - label.size()));
  double whole = 0.0, two = 0.0, three = 0.0;
  ASSERT_TRUE(in >> whole >> two >> three);
  EXPECT_LT(whole, -1.0);
  // Each column is rounded to two decimals: three half units of the last one.
  EXPECT_NEAR(two + three, whole, 0.015);
}

// The listings of the examples without the lines that carry dates, times, the host
// or memory figures.
std::string results_of(const fs::path& work, const std::vector<std::string>& names) {
  std::string r;
  for (const auto& n : names) {
    std::istringstream in(slurp(work / (n + ".out")));
    for (std::string line; std::getline(in, line);) {
      std::string low = line;
      for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bool varies = false;
      for (const char* w : {"ridden", "began", "ended", "elapsed", "time", "host", "memory", "pid", "date", "user"})
        varies = varies || low.find(w) != std::string::npos;
      if (!varies) r += line + "\n";
    }
  }
  return r;
}

// Two runs with the same thread count print the same bits: every sum over threads is
// combined in a fixed order and the work is dealt to the threads the same way. Three
// and eight threads, several runs each (a schedule that depends on arrival order
// shows within a few runs, most of all on a loaded machine).
TEST(Reproducibility, RunsWithTheSameThreadCountPrintTheSameEnergies) {
  const fs::path dir = fs::temp_directory_path() / ("quendar_repro_" + std::to_string(getpid()));
  fs::remove_all(dir);
  copy_example_inputs(dir, {"donnee"});
  const std::vector<std::string> names = {"water_hexamer", "methanol_water", "sodium_water", "nma_dimer"};
  for (int threads : {3, 8}) {
    std::string first;
    for (int run = 0; run < 4; ++run) {
      std::string output;
      ASSERT_EQ(run_exe(dir, "donnee", output, threads), 0) << output;
      const std::string r = results_of(dir / "work", names);
      ASSERT_FALSE(r.empty());
      if (run == 0)
        first = r;
      else
        EXPECT_EQ(r, first) << threads << " threads, run " << run;
    }
  }
  fs::remove_all(dir);
}

// The fixture parameter file: the example force field, the stretch-torsion option
// on, four structures, one of them in a sub-directory of the work directory.
class FixtureRun : public DriverTest {
 protected:
  int status = -1;
  std::string output;
  void SetUp() override {
    DriverTest::SetUp();
    fs::copy(kExamples / "ff", tmp / "ff", fs::copy_options::recursive);
    fs::create_directories(tmp / "w" / "sub");
    for (const char* n : {"water", "methanol_water", "sodium_water"})
      for (const char* e : {".sle", ".xyz"})
        fs::copy_file(kExamples / "work" / (std::string(n) + e), tmp / "w" / (std::string(n) + e));
    for (const char* e : {".sle", ".xyz"})
      fs::copy_file(kExamples / "work" / (std::string("nma_dimer") + e),
                    tmp / "w" / "sub" / (std::string("nma_dimer") + e));
    fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "driver" / "single_point" / "donnee", tmp / "donnee");
    status = run_exe(tmp, "donnee", output);
  }
};

TEST_F(FixtureRun, ListingsWhereTheDriverSays) {
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "");
  // A structure named with a sub-directory lists into the work directory itself,
  // under the last component of its name.
  for (const char* n : {"water", "methanol_water", "nma_dimer", "sodium_water"})
    EXPECT_TRUE(fs::exists(tmp / "w" / (std::string(n) + ".out"))) << n;
  EXPECT_FALSE(fs::exists(tmp / "w" / "sub" / "nma_dimer.out"));
  EXPECT_NE(slurp(tmp / "w" / "nma_dimer.out").find(" Structure investigated : : w/sub/nma_dimer "),
            std::string::npos);
}

// The energy report, written out by hand from its record formats. Numbers are
// checked for their field width and decimals; the charges, which the structure
// files fix, are checked as values.
TEST_F(FixtureRun, EnergyReportLayout) {
  ASSERT_EQ(status, 0);
  const std::string head = "\n" + kDashes + "\n\n Structure investigated : : ";
  const std::string rule = "\n\n" + kDashes + "\n\n";
  const std::string rotation =
      " Rotational constants in K           :   {f8.2}  {f8.2}  {f8.2}\n"
      " Rotational constants in Ghz         : {f10.4}{f10.4}{f10.4}\n"
      "\n"
      " Gradient energy (kcal.mol-1.atome-1)   : {e12.5}\n"
      "\n"
      " Energy decomposition        : \n"
      "\n"
      "   Intra molecular terms in kcal.mol-1 :\n"
      "\n"
      "  Stretching energy          :  {f27.15}\n"
      "  Bending energy             :  {f27.15}\n"
      "  Torsionnal energy          :  {f27.15}\n"
      "   Improper conribution      :  {f27.15}\n";
  const std::string inter =
      "   Intermolecular terms in kcal.mol-1 :\n"
      "\n"
      "  Repulsion energy           :  {f27.15}\n"
      "  Coulombic energy           :  {f27.15}\n"
      "  Polarization energy        :  {f27.15}\n"
      "\n"
      "  Hydrogen bonding energy    :  {f11.2}  {f11.2}\n";
  const std::string tail =
      "  Dispersion energy          :  {f27.15}\n"
      "\n"
      "\n"
      "  Total energy               :  {f27.15} {f20.8}\n"
      "\n";
  const std::string neutral =
      " Total Coulombic/electric field charge  :        0.000        0.000\n"
      " Total dipole moment (in Debye)         : {f12.3} {f12.3}\n"
      " Dipole moment convergence              : {e12.4} max difference {f24.8}\n";
  struct Case {
    std::string listing, expected;
  };
  const Case cases[] = {
      // Water and methanol: the water line; the stretch-torsion line (methanol has
      // H-C-O-H couplings, although the water listed before it has none).
      {"methanol_water",
       head + padded120("w/methanol_water") + rule + neutral + rotation +
           "  strtech-coupling energy    :  {f12.2}\n"
           "  Intra molecular water      :  {f27.15}\n"
           "\n"
           "  Total internal energy      :  {f27.15}\n"
           "\n" + inter + tail},
      // No water: no water line, and no blank record between the improper line and
      // the internal total; no coupling in the amide.
      {"nma_dimer",
       head + padded120("w/sub/nma_dimer") + rule + neutral + rotation +
           "  Total internal energy      :  {f27.15}\n"
           "\n" + inter + tail},
      // Charged: no dipole line; the cation's charge-transfer line.
      {"sodium_water",
       head + padded120("w/sodium_water") + rule +
           " Total Coulombic/electric field charge  :        1.000        1.000\n"
           " Dipole moment convergence              : {e12.4} max difference {f24.8}\n" +
           rotation +
           "  Intra molecular water      :  {f27.15}\n"
           "\n"
           "  Total internal energy      :  {f27.15}\n"
           "\n" + inter +
           "  Charge transfer energy     :  {f11.2}  {f11.2}  {f11.2}\n" + tail},
  };
  for (const auto& c : cases) {
    const std::string s = slurp(tmp / "w" / (c.listing + ".out"));
    const std::string r = report_of(s);
    EXPECT_TRUE(matches(r, c.expected)) << c.listing;
    // The elapsed-time record follows the report: blank line, dashes, the time.
    EXPECT_NE(s.find(r + "\n" + kDashes + "\n                            Quendar ridden in "),
              std::string::npos)
        << c.listing;
  }
  // The coupling found for the methanol is announced in its own summary.
  EXPECT_NE(slurp(tmp / "w" / "methanol_water.out")
                .find("  - Stretch-torsion accounted for            :      3\n"),
            std::string::npos);
}

namespace {

struct Xyz {
  std::string title;
  std::vector<std::string> names;
  std::vector<double> x;  // x, y, z per atom, in file order
};

Xyz read_xyz(const fs::path& p) {
  std::ifstream f(p);
  Xyz c;
  std::getline(f, c.title);
  std::string name;
  double x, y, z;
  while (f >> name >> x >> y >> z) {
    c.names.push_back(name);
    c.x.insert(c.x.end(), {x, y, z});
  }
  return c;
}

void write_xyz(const fs::path& p, const Xyz& c) {
  std::ofstream f(p);
  f << c.title << "\n";
  char line[160];
  for (size_t i = 0; i < c.names.size(); ++i) {
    std::snprintf(line, sizeof line, "%-4s %18.12f %18.12f %18.12f\n", c.names[i].c_str(),
                  c.x[3 * i], c.x[3 * i + 1], c.x[3 * i + 2]);
    f << line;
  }
}

}  // namespace

// The gradient of the start structure against central differences of the total
// energy that the executable prints (f27.15) for structures displaced by ±h along
// each coordinate. The water-methanol pair holds every term but the charge
// transfer, the sodium cluster holds that one; both are polarizable, with the
// dipoles converged to 1e-8 D, so that the analytic gradient is exact to far
// below the differences' error.
class GradientCheck : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fs::copy(kExamples / "ff", tmp / "ff", fs::copy_options::recursive);
    fs::create_directories(tmp / "work");
  }
};

TEST_F(GradientCheck, MatchesCentralDifferencesOfTheTotalEnergy) {
  // h = 1e-4 Å: the central difference's truncation, h²/6 times a third
  // derivative of at most ~1e4 kcal/mol/Å³ (the stiff O-H stretch), stays below
  // 2e-5 kcal/mol/Å; the printed energies' last decimal (1e-15) divided by 2h adds
  // 5e-12.
  const double h = 1e-4;
  const std::string donnee = slurp(kExamples / "donnee");
  for (const std::string name : {"methanol_water", "sodium_water"}) {
    SCOPED_TRACE(name);
    const Xyz base = read_xyz(kExamples / "work" / (name + ".xyz"));
    const size_t n3 = base.x.size();
    std::vector<std::string> list = {name};
    fs::copy_file(kExamples / "work" / (name + ".sle"), tmp / "work" / (name + ".sle"),
                  fs::copy_options::overwrite_existing);
    write_xyz(tmp / "work" / (name + ".xyz"), base);
    for (size_t k = 0; k < n3; ++k)
      for (const int s : {1, -1}) {
        const std::string d = name + "_" + std::to_string(k) + (s > 0 ? "p" : "m");
        Xyz c = base;
        c.x[k] += s * h;
        fs::copy_file(kExamples / "work" / (name + ".sle"), tmp / "work" / (d + ".sle"),
                      fs::copy_options::overwrite_existing);
        write_xyz(tmp / "work" / (d + ".xyz"), c);
        list.push_back(d);
      }
    write_file(tmp / "donnee", with_structures(donnee, list));
    std::string output;
    ASSERT_EQ(run_exe(tmp, "donnee", output), 0) << output;

    const std::string energy = "  Total energy               :  ";
    std::vector<double> g(n3);
    double sum2 = 0.0;
    for (size_t k = 0; k < n3; ++k) {
      const std::string d = tmp / "work" / (name + "_" + std::to_string(k));
      const double ep = number_after(slurp(d + "p.out"), energy);
      const double em = number_after(slurp(d + "m.out"), energy);
      ASSERT_TRUE(std::isfinite(ep) && std::isfinite(em)) << k;
      g[k] = (ep - em) / (2.0 * h);
      sum2 += g[k] * g[k];
    }
    const std::string listing = slurp(tmp / "work" / (name + ".out"));
    const double printed = number_after(listing, " Gradient energy (kcal.mol-1.atome-1)   : ");
    ASSERT_GT(printed, 0.0);
    // The measure is the root of the summed squares over the number of particles.
    const double fd = std::sqrt(sum2) / static_cast<double>(n3 / 3);
    // e12.5 prints five significant digits: half a unit of the fifth digit, plus
    // the differences' error (relative 1e-6 of the measure).
    const double unit = std::pow(10.0, std::floor(std::log10(printed)) + 1.0 - 5.0);
    EXPECT_NEAR(fd, printed, 0.5 * unit + 1e-6 * printed);

    // Component by component: the same structure in this process, whose gradient
    // stays in the shared state after the run (in the internal atom order).
    write_file(tmp / "donnee", with_structures(donnee, {name}));
    ASSERT_EQ(run_here(), 0);
    // The set-up turns the structure to its principal axes, so the gradient in the
    // state is the file's one rotated: compare what a rotation keeps, the dot
    // products of every pair of atom gradients (they fix the vectors up to a
    // rotation). With each component within d = 2e-5 of the truth, a product is
    // within about sqrt(3)·d·(|g_i| + |g_j|).
    const int32_t n = static_cast<int32_t>(n3 / 3);
    auto analytic = [&](int32_t i, int c) {
      return st.gr(3 * int64_t{st.neq(i)} - 2 + c);
    };
    double worst = 0.0;
    for (int32_t i = 1; i <= n; ++i)
      for (int32_t j = i; j <= n; ++j) {
        double da = 0.0, dfd = 0.0, ni = 0.0, nj = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double fi = g[static_cast<size_t>(3 * i - 3 + c)], fj = g[static_cast<size_t>(3 * j - 3 + c)];
          da += analytic(i, c) * analytic(j, c);
          dfd += fi * fj;
          ni += fi * fi, nj += fj * fj;
        }
        const double tol = 3.5e-5 * (std::sqrt(ni) + std::sqrt(nj)) + 1e-9;
        worst = std::max(worst, std::abs(da - dfd) / tol);
        EXPECT_NEAR(da, dfd, tol) << "atoms " << i << " and " << j;
      }
    RecordProperty(name + "_worst_fraction_of_tolerance", std::to_string(worst));
  }
}

}  // namespace quendar::test

namespace quendar::test {
namespace {

// The numbers of the energy decomposition of a listing, in the order printed.
std::vector<double> decomposition(const std::string& s) {
  std::vector<double> v;
  const size_t from = s.find(" Energy decomposition");
  const size_t to = s.find("\n", s.find("  Total energy               :", from));
  if (from == std::string::npos || to == std::string::npos) return v;
  for (size_t p = s.find(':', from); p != std::string::npos && p < to; p = s.find(':', p + 1)) {
    const char* c = s.c_str() + p + 1;
    char* end = nullptr;
    for (double x = std::strtod(c, &end); end != c; x = std::strtod(c, &end)) {
      v.push_back(x);
      c = end;
    }
  }
  return v;
}

// A water model without polarizability (spcfw) over waters whose records carry one:
// the model's values decide which sites are polarizable, so the polarizable ion is
// polarized whether its record comes first or last, and the energies agree.
TEST_F(DriverTest, RecordOrderDoesNotChangeTheEnergies) {
  fs::copy(kExamples / "ff", tmp / "ff", fs::copy_options::recursive);
  fs::create_directories(tmp / "work");
  for (const char* e : {".sle", ".xyz"}) {
    for (const char* n : {"na_first", "na_last"})
      fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "driver" / "permuted" / (std::string(n) + e),
                    tmp / "work" / (std::string(n) + e));
  }
  std::string donnee = with_structures(slurp(kExamples / "donnee"), {"na_first", "na_last"});
  const std::string model = " All atom water model             : ";
  ASSERT_NE(donnee.find(model + "tippp"), std::string::npos);
  donnee.replace(donnee.find(model + "tippp") + model.size(), 5, "spcfw");
  std::ofstream(tmp / "donnee") << donnee;
  std::string output;
  ASSERT_EQ(run_exe(tmp, "donnee", output), 0) << output;
  const std::string first = slurp(tmp / "work" / "na_first.out");
  const std::string last = slurp(tmp / "work" / "na_last.out");
  const std::vector<double> a = decomposition(first), b = decomposition(last);
  ASSERT_GT(a.size(), 10u);
  ASSERT_EQ(a.size(), b.size());
  // The sums run over the sites in another order: round-off of a few 1e-14 kcal/mol
  // on energies of tens of kcal/mol; 1e-9 is far above it and far below any change of
  // which sites are polarized.
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << k;
  // Only the ion is polarizable, in the field of the waters (off the centre of the
  // octahedron, so that the field does not vanish by symmetry).
  EXPECT_LT(number_after(first, "  Polarization energy        :  "), -1e-3);
}

// An ion with waters and a methanol: metal and water hydrogen-bond groups side by side.
// The group lists are laid out from exact counts, so that no run stops for want of
// room, whatever share of the groups a thread takes; the energies agree with the
// one-thread run to the round-off of sums taken in another order (1e-9 kcal/mol is far
// above it).
TEST_F(DriverTest, HydrogenBondListsHoldAtAnyThreadCount) {
  fs::copy(kExamples / "ff", tmp / "ff", fs::copy_options::recursive);
  fs::create_directories(tmp / "work");
  for (const char* e : {".sle", ".xyz"})
    fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "driver" / "ion_methanol" / (std::string("ion_methanol") + e),
                  tmp / "work" / (std::string("ion_methanol") + e));
  std::ofstream(tmp / "donnee") << with_structures(slurp(kExamples / "donnee"), {"ion_methanol"});
  std::string output;
  ASSERT_EQ(run_exe(tmp, "donnee", output, 1), 0) << output;
  const std::vector<double> ref = decomposition(slurp(tmp / "work" / "ion_methanol.out"));
  ASSERT_GT(ref.size(), 10u);
  for (const int threads : {2, 3, 8})
    for (int run = 0; run < 100; ++run) {
      ASSERT_EQ(run_exe(tmp, "donnee", output, threads), 0) << threads << " threads, run " << run << output;
      const std::vector<double> e = decomposition(slurp(tmp / "work" / "ion_methanol.out"));
      ASSERT_EQ(e.size(), ref.size());
      for (size_t k = 0; k < e.size(); ++k) ASSERT_NEAR(e[k], ref[k], 1e-9) << threads << " threads, " << k;
    }
}

// Group multipoles on a cluster whose group centres all lie within the near distance:
// every pair is then summed directly, so every printed energy equals the all-pairs
// method's. The water model's own r^-6 part, formed before the group pass, stays in
// the dispersion energy. Only the order of the sums differs: 1e-10 kcal/mol is far
// above that round-off and far below the 5.9 kcal/mol of the hexamer's dispersion.
TEST_F(DriverTest, GroupMultipolesWithAllGroupsNearGiveTheAllPairsEnergies) {
  copy_example_inputs(tmp, {});
  const std::string plain = with_structures(slurp(kExamples / "donnee"), {"water_hexamer"});
  std::string groups = plain;
  const std::string after = " rlimg2                           : 10.0\n";
  ASSERT_NE(groups.find(after), std::string::npos);
  groups.insert(groups.find(after) + after.size(), "     New Fast Multipole Method    : Yes\n");
  std::string output;
  std::ofstream(tmp / "donnee") << plain;
  ASSERT_EQ(run_exe(tmp, "donnee", output), 0) << output;
  const std::string all = slurp(tmp / "work" / "water_hexamer.out");
  std::ofstream(tmp / "donnee") << groups;
  ASSERT_EQ(run_exe(tmp, "donnee", output), 0) << output;
  const std::string gm = slurp(tmp / "work" / "water_hexamer.out");
  ASSERT_NE(gm.find("Using new FMM approach"), std::string::npos);
  EXPECT_LT(number_after(gm, "  Dispersion energy          :  "), -1.0);
  const std::vector<double> a = decomposition(all), b = decomposition(gm);
  ASSERT_GT(a.size(), 10u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-10) << k;
}

// The tree method at its exact limit (opening angle 0: every pair summed directly)
// on the NMA dimer, whose atom pairs reach beyond the pair lists' dispersion fade
// (5.5 to 6 Å): the dispersion and every gradient component equal the all-pairs
// method's, whose gradient the central differences above check. The two runs differ
// in the order of the sums only (and the dipole solver's sweeps built on them): 1e-9
// kcal/mol/Å is far above that and far below the 2.5e-2 kcal/mol/Å by which the
// gradient differs when the pairs beyond the fade are left out.
TEST_F(DriverTest, TreeMethodAtItsExactLimitGivesTheAllPairsGradient) {
  copy_example_inputs(tmp, {});
  const std::string plain = with_structures(slurp(kExamples / "donnee"), {"nma_dimer"});
  std::string tree = plain;
  const std::string after = " rlimg2                           : 10.0\n";
  ASSERT_NE(tree.find(after), std::string::npos);
  tree.insert(tree.find(after) + after.size(),
              "     Fast Multipole Method            : Yes\n Opening angle                    : 0.0\n"
              " Bucket                           : 4\n Local work                       : 100\n");
  auto run_in_process = [&](const std::string& donnee, std::vector<double>& g) {
    write_file(tmp / "donnee", donnee);
    st = Partage{};
    const int rc = run_here();
    g.assign(st.gr.data(), st.gr.data() + 3 * static_cast<size_t>(st.nato));
    return rc;
  };
  std::vector<double> ga, gt;
  ASSERT_EQ(run_in_process(plain, ga), 0);
  const std::string all = slurp(tmp / "work" / "nma_dimer.out");
  ASSERT_EQ(run_in_process(tree, gt), 0);
  const std::string tm = slurp(tmp / "work" / "nma_dimer.out");
  ASSERT_NE(tm.find("FMM Parameters"), std::string::npos);
  const std::string label = "  Dispersion energy          :  ";
  // Printed with 15 decimals: rounding of sums taken in another order.
  EXPECT_NEAR(number_after(tm, label), number_after(all, label), 1e-12);
  ASSERT_EQ(ga.size(), gt.size());
  ASSERT_GT(ga.size(), 30u);
  double worst = 0.0;
  for (size_t k = 0; k < ga.size(); ++k) {
    worst = std::max(worst, std::abs(gt[k] - ga[k]));
    EXPECT_NEAR(gt[k], ga[k], 1e-9) << k;
  }
  char worst_text[32];
  std::snprintf(worst_text, sizeof worst_text, "%.3g", worst);
  RecordProperty("largest_gradient_difference", worst_text);
}

}  // namespace
// Chemistry of the example force field. The methanol–water binding energy, the
// total energy of the example's complex minus those of its methanol and its water
// run alone at the same coordinates, lies within 0.5 kcal/mol of the usual −5
// kcal/mol (the spread of the published values for this pair). And the hydroxyl
// oxygen's bond to a water donating along a line tilted 20°, 35° and 50° out of the
// C–O–H plane (the terms fixtures mtw20 … mtw50) stays attractive and weakens with
// the tilt: the bond part is the first field of the hydrogen-bond line minus the
// contact-pair correction in the second.
TEST_F(DriverTest, ExampleForceFieldChemistry) {
  copy_example_inputs(tmp, {"donnee"});
  const fs::path data = fs::path(QUENDAR_TEST_DATA);
  std::vector<std::string> names = {"methanol_water", "methanol_alone", "water_alone"};
  for (const char* n : {"methanol_alone", "water_alone"})
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(data / "driver" / "methanol_parts" / (std::string(n) + ext), tmp / "work" / (std::string(n) + ext));
  for (const char* n : {"mtw20", "mtw35", "mtw50"}) {
    names.push_back(n);
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(data / "terms" / (std::string(n) + ext), tmp / "work" / (std::string(n) + ext));
  }
  std::ofstream(tmp / "donnee") << with_structures(slurp(kExamples / "donnee"), names);
  std::string output;
  ASSERT_EQ(run_exe(tmp, "donnee", output), 0) << output;
  auto total = [&](const std::string& n) {
    return number_after(slurp(tmp / "work" / (n + ".out")), "  Total energy               :  ");
  };
  const double binding = total("methanol_water") - total("methanol_alone") - total("water_alone");
  EXPECT_NEAR(binding, -5.0, 0.5);
  double previous = -1e9;
  for (const char* n : {"mtw20", "mtw35", "mtw50"}) {
    const std::string s = slurp(tmp / "work" / (std::string(n) + ".out"));
    const std::string label = "  Hydrogen bonding energy    :  ";
    const size_t at = s.find(label);
    ASSERT_NE(at, std::string::npos) << n;
    double elh = 0, ereplh = 0;
    ASSERT_EQ(std::sscanf(s.c_str() + at + label.size(), "%lf %lf", &elh, &ereplh), 2) << n;
    const double bonds = elh - ereplh;
    EXPECT_LT(bonds, 0.0) << n;
    EXPECT_GT(bonds, previous) << n;
    previous = bonds;
  }
}

}  // namespace quendar::test
