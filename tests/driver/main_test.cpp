#include "driver/quendar_main.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "driver/banner.hpp"
#include "fixture.hpp"

namespace quendar::test {

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Positions of the given texts, in the order they appear, or npos.
std::vector<size_t> where(const std::string& s, const std::vector<std::string>& texts) {
  std::vector<size_t> v;
  for (const auto& t : texts) v.push_back(s.find(t));
  return v;
}

}  // namespace

class MainTest : public DriverTest {
 protected:
  const std::string ff = std::string(QUENDAR_TEST_DATA) + "/ff";
  void SetUp() override {
    DriverTest::SetUp();
    enter_scratch();
  }
  // The water molecule of the test data as structure <work>/<name>.
  void structures(const fs::path& work, const std::vector<std::string>& names) {
    for (const auto& n : names)
      for (const char* ext : {".sle", ".xyz"}) {
        fs::create_directories((work / (n + ext)).parent_path());
        fs::copy_file(fs::path(QUENDAR_TEST_DATA) / "driver" / (std::string("water") + ext),
                      work / (n + ext), fs::copy_options::overwrite_existing);
      }
  }
  int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), "quendar");
    for (auto& a : args) argv.push_back(a.data());
    return quendar_run(st, static_cast<int>(argv.size()), argv.data());
  }
  // Runs the built executable in the scratch directory; returns the exit status.
  int run_exe(const std::string& args, std::string& output) {
    const std::string cmd = "cd '" + tmp.string() + "' && '" QUENDAR_EXE "' " + args +
                            " > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    output = read_file(tmp / "exe.out");
    fs::remove(tmp / "exe.out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST_F(MainTest, HelpOpensNoFile) {
  std::ostringstream h;
  auto* old = std::cout.rdbuf(h.rdbuf());
  const int status = run({"--help"});
  std::cout.rdbuf(old);
  EXPECT_EQ(status, 0);
  std::ostringstream want;
  help(want);
  EXPECT_EQ(h.str(), want.str());
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(fs::is_empty(tmp));
}

// No listing is open while the parameter file is looked for: the stop is on standard
// error alone.
TEST_F(MainTest, MissingParameterFile) {
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(err.str(), "\n\n Erreur : fichier inexistant " + padded("donnee", 120) + "\n\n\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(MainTest, ArgumentStartingWithHelpIsAFileName) {
  EXPECT_EQ(run({"--helpme"}), 1);
  EXPECT_EQ(err.str(), "\n\n Erreur : fichier inexistant " + padded("--helpme", 120) + "\n\n\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(MainTest, ParameterFileFromTheEnvironmentListsOnStandardOutput) {
  write_file(tmp / "p" / "mine", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  setenv("QUENDAR_DONNEE", (tmp / "p" / "mine").c_str(), 1);
  EXPECT_EQ(run({}), 0);
  unsetenv("QUENDAR_DONNEE");
  const std::string s = out.str();
  EXPECT_NE(s.find(" Input file  : " + (tmp / "p" / "mine").string() + "\n"), std::string::npos);
  EXPECT_NE(s.find(" Force-field : " + ff + "\n"), std::string::npos);
  EXPECT_NE(s.find("Quendar ridden in"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp / "w" / "a.out"));
}

TEST_F(MainTest, OneListingPerStructureInTheWorkDirectory) {
  write_file(tmp / "donnee", parameter_file(ff, {"a", "sub/b"}));
  structures(tmp / "w", {"a", "sub/b"});
  fs::create_directories(tmp / "w");
  // An older, longer listing is overwritten.
  write_file(tmp / "w" / "a.out", std::string(100000, 'x'));
  EXPECT_EQ(run({"donnee"}), 0);
  EXPECT_EQ(out.str(), "");
  for (const char* n : {"a", "b"}) {
    const std::string s = read_file(tmp / "w" / (std::string(n) + ".out"));
    EXPECT_EQ(s.substr(0, 82), "\n" + std::string(80, '-') + "\n") << n;
    EXPECT_EQ(s.find("xxxx"), std::string::npos) << n;
    EXPECT_EQ(count(s, "Process began at"), 2u) << n;
    EXPECT_EQ(count(s, "Process ended at"), 1u) << n;
    EXPECT_EQ(count(s, "Quendar ridden in"), 1u) << n;
    EXPECT_NE(s.find(" Input file  : donnee\n"), std::string::npos) << n;
    EXPECT_NE(s.find(" Quendar is using 1/1 processor and "), std::string::npos) << n;
    // The default work code opt with no optimisation steps: title and end printout.
    EXPECT_NE(s.find("Optimized structure\n"), std::string::npos) << n;
  }
}

TEST_F(MainTest, LateMessagesGoToStandardOutput) {
  write_file(tmp / "donnee", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  fs::create_directories(tmp / "w");
  st.cftor = true;
  EXPECT_EQ(run({"donnee"}), 0);
  // The main program records one map row per structure and writes the energy map
  // after the last listing is closed; nothing of it reaches a listing.
  const std::string map = read_file(tmp / "w" / "quendar.map");
  const std::string head = " DE_hovik Erep Eqq Epol Edisp Elh Eitot Ebond Eang Etor Etimp dipole ";
  EXPECT_EQ(map.substr(0, 121), head + std::string(120 - head.size(), ' ') + "\n");
  EXPECT_EQ(count(map, "\n"), 2u);
  EXPECT_EQ(count(read_file(tmp / "w" / "a.out"), "quendar.map"), 0u);
  EXPECT_EQ(out.str(), "");
}

// The thermochemistry of the vibrations needs a temperature and a pressure.
std::string with_macroscopic(std::string donnee) {
  const size_t at = donnee.find("--------------------------\n|   Fichiers a analyser");
  return donnee.insert(at, "-------------------------------\n|   Grandeurs macroscopiques  |\n"
                           "-------------------------------\n\n Temperature : 298.15\n Pression : 1.0\n"
                           "     Nombre d axes de symetrie : 2\n\n");
}

TEST_F(MainTest, OptimisationBlanksTheThirdCodeForItsStructure) {
  write_file(tmp / "donnee", with_macroscopic(parameter_file(ff, {"a", "b"}, {}, "opt vib QUD")));
  structures(tmp / "w", {"a", "b"});
  EXPECT_EQ(run({}), 0);
  const std::string s = out.str();
  const std::string energy = " Structure investigated :";
  EXPECT_EQ(count(s, energy), 4u);  // start and re-evaluation, two structures
  EXPECT_EQ(count(s, "Optimized structure"), 2u);
  EXPECT_EQ(count(s, "Frequences de vibrations en cm-1"), 2u);
  EXPECT_EQ(count(s, "Recherche de minima par quenching dynamique"), 0u);
  const auto p = where(s, {"Main computation parameters", energy,
                           "Optimized structure", "Frequences de vibrations en cm-1"});
  for (size_t k = 0; k < p.size(); ++k) ASSERT_NE(p[k], std::string::npos) << k;
  for (size_t k = 1; k < p.size(); ++k) EXPECT_LT(p[k - 1], p[k]) << k;
  // The re-evaluation after the optimisation comes before the vibrations.
  EXPECT_LT(s.find(energy, p[2]), p[3]);
}

TEST_F(MainTest, NoStartEnergyWithOut) {
  write_file(tmp / "donnee", with_macroscopic(parameter_file(ff, {"a"}, {}, "vib out")));
  structures(tmp / "w", {"a"});
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(count(out.str(), " Structure investigated :"), 0u);
  EXPECT_EQ(count(out.str(), "Frequences de vibrations en cm-1"), 1u);
}

TEST_F(MainTest, ConversionReadsAndWritesOnly) {
  write_file(tmp / "donnee", parameter_file(ff, {"a"}, {}, "pdb"));
  structures(tmp / "w", {"a"});
  EXPECT_EQ(run({}), 0);
  std::string s = out.str();
  EXPECT_EQ(count(s, "defpar"), 0u);
  EXPECT_EQ(count(s, "inite"), 0u);
  EXPECT_EQ(count(s, "wpdb"), 0u);  // noutput = 0
  EXPECT_EQ(count(s, "Quendar ridden in"), 1u);

  out.str("");
  st = Partage{};
  st.noutput = 1;
  std::filesystem::remove(tmp / "w" / "a.pdb");
  EXPECT_EQ(run({}), 0);
  // The structure is written as a PDB file of its own: cell, atoms, end.
  const std::string pdb = read_file(tmp / "w" / "a.pdb");
  EXPECT_EQ(pdb.rfind("CRYST1", 0), 0u) << pdb;
  EXPECT_NE(pdb.find("\nATOM      1 "), std::string::npos) << pdb;
  EXPECT_EQ(pdb.substr(pdb.size() - 4), "END\n");
}

// The relaxation writes its structure files itself (<name>.mol and <name>_rel.xyz);
// the final writers of the structure are those of the other work types.
TEST_F(MainTest, RelaxationWritesItsOwnStructureFiles) {
  for (const char* code : {"rel", "opt"}) {
    st = Partage{};
    st.noutput = 1;
    st.corig = "xyz";
    st.dt = 1.0;  // relaxation needs a time step
    out.str("");
    write_file(tmp / "donnee", parameter_file(ff, {"a"}, {}, code));
    structures(tmp / "w", {"a"});
    std::filesystem::remove(tmp / "w" / "a.mol");
    std::filesystem::remove(tmp / "w" / "a_rel.xyz");
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp / "w" / "a.mol")) << code;
    EXPECT_EQ(std::filesystem::exists(tmp / "w" / "a_rel.xyz"), std::string(code) == "rel") << code;
    EXPECT_EQ(count(out.str(), "Relaxation (rel)"), 0u);
  }
}

TEST_F(MainTest, TrajectoryAnalysisSkipsPairsAndPotential) {
  st.cana_pair = true;
  st.capot = true;
  write_file(tmp / "donnee", parameter_file(ff, {"a"}, {}, "opt tra"));
  structures(tmp / "w", {"a"});
  // The replay starts (and stops: the structure has no stored run); the residue-pair
  // report and the potential of the structure itself do not run.
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(count(out.str(), "Erreur : fichier inexistant w/a.xvg"), 1u) << out.str();
  EXPECT_EQ(count(out.str(), "pair energy analysis"), 0u);
  EXPECT_EQ(count(out.str(), "(poten)"), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "w" / "a.pin"));

  st = Partage{};
  st.cana_pair = true;
  st.capot = true;
  st.canex = true;
  out.str("");
  fs::create_directories(tmp / "w");
  write_file(tmp / "donnee", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  EXPECT_EQ(run({}), 0);
  // No sub-element names: the residue-pair analysis switches itself off, no report.
  EXPECT_EQ(count(out.str(), "pair energy analysis : no residu found for element A , option disabled"), 1u);
  EXPECT_FALSE(fs::exists(tmp / "w" / "a.pin"));
  EXPECT_EQ(count(out.str(), "(poten)"), 0u);  // the potential is computed
  // No sub-element names: an empty aggregate, and the frame mark of its potential.
  EXPECT_EQ(count(out.str(), "(extract)"), 0u);
  EXPECT_EQ(read_file(tmp / "w" / "a.agr"), "    0     0\nscf done:        0.000\n");
  EXPECT_EQ(read_file(tmp / "w" / "a.pot"), " frame \n");
}

TEST_F(MainTest, RunTimersStopWithEachStructure) {
  write_file(tmp / "donnee", parameter_file(ff, {"a", "b", "c"}, {}, "pdb", true));
  structures(tmp / "w", {"a", "b", "c"});
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(count(out.str(), "already"), 0u) << out.str();
  EXPECT_FALSE(timers_mod.timer(9, 0).locked);
  EXPECT_FALSE(timers_mod.timer(12, 0).locked);
  EXPECT_EQ(timers_mod.timer(9, 0).calls, 3);

  out.str("");
  st = Partage{};
  write_file(tmp / "donnee", parameter_file(ff, {"a", "b"}, {}, "opt", true));
  structures(tmp / "w", {"a", "b"});
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(count(out.str(), "already"), 0u) << out.str();
  // Two per structure at its end, and one from the optimiser's report of each
  // structure through the output cadence.
  EXPECT_EQ(count(out.str(), "-- begin performance output --"), 6u);
}

// A conversion with the trajectory output mode 0 writes no structure file: the
// listing says so and why.
TEST_F(MainTest, ConversionWithoutOutputModeSaysNothingWasWritten) {
  for (const char* code : {"pdb", "mol", "bin"}) {
    SCOPED_TRACE(code);
    st = Partage{};
    out.str("");
    write_file(tmp / "donnee", parameter_file(ff, {"a"}, {}, code));
    structures(tmp / "w", {"a"});
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(count(out.str(), std::string(" Conversion ") + code +
                                   " : nothing written, the output mode (Mode trajectoire) is 0;"),
              1u)
        << out.str();
    EXPECT_FALSE(fs::exists(tmp / "w" / "a.pdb"));
  }
}

// A listing that cannot be created is not a missing file: the message says what
// stands in the way (a directory where the listing goes; a work directory without
// write permission, which the superuser does not meet).
TEST_F(MainTest, ListingThatCannotBeCreatedSaysWhy) {
  std::string output;
  write_file(tmp / "donnee", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  fs::create_directories(tmp / "w" / "a.out");
  EXPECT_EQ(run_exe("donnee", output), 1);
  EXPECT_NE(output.find(" Erreur : fichier inexistant "), std::string::npos) << output;
  EXPECT_NE(output.find(" The listing cannot be created in w: the file cannot be created there"), std::string::npos)
      << output;
}

TEST_F(MainTest, ListingInAReadOnlyWorkDirectorySaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  std::string output;
  write_file(tmp / "donnee", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  fs::permissions(tmp / "w", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(run_exe("donnee", output), 1);
  fs::permissions(tmp / "w", fs::perms::owner_all);
  EXPECT_NE(output.find(" The listing cannot be created in w: the work directory is not writable"), std::string::npos)
      << output;
}

TEST_F(MainTest, ExecutableExitStatus) {
  std::string output;
  EXPECT_EQ(run_exe("--help", output), 0);
  std::ostringstream want;
  help(want);
  EXPECT_EQ(output, want.str());
  EXPECT_TRUE(fs::is_empty(tmp));

  EXPECT_EQ(run_exe("", output), 1);
  EXPECT_EQ(output, "\n\n Erreur : fichier inexistant " + padded("donnee", 120) + "\n\n\n");

  // The file ends where the work directory line should be: an input error.
  write_file(tmp / "cut", "Type de calcul : opt\n|   Repertoire de travail   |\n---\n\n");
  EXPECT_EQ(run_exe("cut", output), 2);

  write_file(tmp / "donnee", parameter_file(ff, {"a"}));
  structures(tmp / "w", {"a"});
  fs::create_directories(tmp / "w");
  EXPECT_EQ(run_exe("donnee", output), 0);
  EXPECT_EQ(output, "");
  EXPECT_NE(read_file(tmp / "w" / "a.out").find("Quendar ridden in"), std::string::npos);
}

}  // namespace quendar::test
