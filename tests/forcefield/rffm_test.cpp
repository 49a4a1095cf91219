// The per-structure option file <structure>.ffm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "forcefield/rffm.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"

namespace quendar {
namespace {

// The option sections are read by the parameter-file reader, which fills the
// process-wide record: the test runs on it.
Partage& record() { return test::test_record(); }

class Rffm : public ::testing::Test {
 protected:
  // A reference to the process-wide record, not a copy: the assignment in SetUp clears the record
  // that the readers fill, so no test inherits values from the one before.
  Partage& st = record();
  std::ostringstream out;
  std::filesystem::path dir;
  std::string nom3;  // structure path without extension, 1024 columns

  void SetUp() override {
    st = Partage{};
    parallel = Parallel{};
    io::reset_units();
    io::set_listing(&out);
    // The test's own name is part of the path, so tests running at the same time do not delete
    // each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("quendar_rffm_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    nom3 = (dir / "mol1").string();
    nom3.resize(1024, ' ');
  }
  void TearDown() override {
    io::reset_units();
    std::filesystem::remove_all(dir);
  }
  void write_ffm(const std::string& text) { std::ofstream(dir / "mol1.ffm") << text; }
  // The messages print the path in a field of 120 columns. resize pads a short path with blanks
  // and also cuts a longer one.
  std::string shown_name() const {
    std::string n = (dir / "mol1.ffm").string();
    n.resize(120, ' ');
    return n;
  }
};

TEST_F(Rffm, NoFileIsReportedAndNothingIsCreated) {
  // A value chosen to be noticed: it must still be 7 afterwards, which shows that a missing file
  // leaves the options alone.
  st.nopt = 7;
  rffm(io::listing_unit, st, nom3);
  EXPECT_EQ(out.str(), "\n\n No ffm file :" + shown_name() + " going on in the standard way \n\n\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "mol1.ffm"));
  EXPECT_EQ(st.nopt, 7);
}

TEST_F(Rffm, BlankFileIsReportedAndClosed) {
  write_ffm("   \n\n      \n");
  rffm(io::listing_unit, st, nom3);
  EXPECT_EQ(out.str(), "\n\n ffm file empty : " + shown_name() + " going on in the standard way \n\n\n");
  // Unit 1 must be free again after the early return, or the next file opened on it would clash.
  EXPECT_FALSE(io::is_open(1));
}

TEST_F(Rffm, OnlyTheSectionsOfTheFileChange) {
  st.cwork = "opt";
  // Names fill 1024 columns: 3 + 1021 here and 4 + 1020 for the structure name below.
  st.nomrep = std::string("run") + std::string(1021, ' ');
  st.nfile = 1;
  st.cnom(1) = std::string("mol1") + std::string(1020, ' ');
  st.nmaxrel = 300;
  st.camd_pot = true;
  write_ffm(
      "|   Options optimisation   |\n"
      " ------------------------\n"
      "\n"
      " Mode de recherche lineaire      : 2\n"
      " Convergence (10**-n)            : 4\n"
      " Methode                         : cgr\n"
      " Affichage tous les              : 10\n"
      " Pas de plus grande pente        : 50\n"
      " Pas de gradient conjugue        : 500\n"
      "\n"
      "|   Fichiers a analyser  |\n"
      " ------------------------\n"
      "\n"
      "mol2\n"
      "mol3\n"
      "\n");
  rffm(io::listing_unit, st, nom3);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(st.nopt, 2);
  EXPECT_EQ(st.ncong, 4);
  EXPECT_EQ(st.nconj, 500);
  EXPECT_EQ(st.nmaxrel, 300);  // sections the file lacks are left as they were
  EXPECT_TRUE(st.camd_pot);
  EXPECT_EQ(st.cwork, "opt");  // no work-type line in the file
  EXPECT_EQ(st.nfile, 1);      // the structure list is not read
  EXPECT_EQ(st.cnom(1).substr(0, 5), "mol1 ");
  EXPECT_EQ(st.nomrep.substr(0, 4), "run ");
}

// One line of text is not enough, even when it is a valid section title. Unlike the blank file,
// which is reported and skipped, this one ends the run with status 1.
TEST_F(Rffm, OneLineFileStopsInTheOpener) {
  write_ffm("|   Options optimisation   |\n");
  try {
    rffm(io::listing_unit, st, nom3);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out.str(), "\n\n Erreur : fichier vide " + shown_name() + "\n\n\n");
}

}  // namespace
}  // namespace quendar
