// Bad input end to end: the executable on a two-structure work directory whose
// force field, structure files or parameter file carry one fault. An error stop
// ends the run with status 1 and its framed message at the end of the listing of
// the structure being set up; the structures after it get no listing at all. An
// input conversion error ends the run with status 2 before any listing is opened.
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "fixture.hpp"

namespace quendar::test {

namespace {

void replace(const fs::path& f, const std::string& from, const std::string& to) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  const size_t at = t.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  t.replace(at, from.size(), to);
  std::ofstream(f) << t;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

class BadInputTest : public DriverTest {
 protected:
  // The fixture work directory: N-methylacetamide with a water (nmaw), then a
  // sodium cation with two waters (naw), and a copy of the test force field.
  void SetUp() override {
    DriverTest::SetUp();
    const fs::path data(QUENDAR_TEST_DATA);
    fs::create_directories(tmp / "w");
    fs::create_directories(tmp / "ff");
    for (const auto& e : fs::directory_iterator(data / "ff"))
      if (e.path().extension() == ".FFM") fs::copy_file(e.path(), tmp / "ff" / e.path().filename());
    for (const char* n : {"nmaw", "naw"})
      for (const char* ext : {".sle", ".xyz"})
        fs::copy_file(data / "terms" / (std::string(n) + ext), tmp / "w" / (std::string(n) + ext));
    write_file(tmp / "donnee", parameter_file("ff", {"nmaw", "naw"}, DipoleSolver{50, 6}));
  }
  int run_exe(std::string& output) {
    const std::string cmd = "cd '" + tmp.string() + "' && '" QUENDAR_EXE "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    output = read_file(tmp / "exe.out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string listing(const char* name) { return read_file(tmp / "w" / (std::string(name) + ".out")); }
  bool has_listing(const char* name) { return fs::exists(tmp / "w" / (std::string(name) + ".out")); }
};

// A fault met while the first structure is set up: status 1, its framed message
// closes the first listing, and the second structure is never started.
TEST_F(BadInputTest, ErrorStopInTheFirstStructure) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::string tail;
  } cases[] = {
      {"missing force-field file", [](const fs::path& t) { fs::remove(t / "ff" / "LIAH.FFM"); },
       "\n\n Erreur : fichier inexistant " + padded("ff/LIAH.FFM", 120) + "\n\n\n"},
      {"type number beyond the type table",
       [](const fs::path& t) {
         replace(t / "w" / "nmaw.sle", "8 OT 10 15.999 -0.834", "8 OT 250 15.999 -0.834");
       },
       "\n\n\n Error in rxyzf : w/nmaw.sle line 18 : type number 250 outside 1..200, must stop\n\n\n"},
      {"type without pair parameters",
       [](const fs::path& t) {
         replace(t / "w" / "nmaw.sle", "8 OT 10 15.999 -0.834", "8 OT 77 15.999 -0.834");
       },
       " Error, repulsion and solvation parameter undefined :  77  77, must stop\n"
       " Warning mur repulsif generique :  77  77 :  -1.0000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.spoil(tmp);
    std::string output;
    EXPECT_EQ(run_exe(output), 1);
    EXPECT_EQ(output, "");
    const std::string s = listing("nmaw");
    EXPECT_TRUE(ends_with(s, c.tail)) << s.substr(s.size() > 400 ? s.size() - 400 : 0);
    EXPECT_EQ(s.find(" Energy decomposition"), std::string::npos);
    EXPECT_FALSE(has_listing("naw"));
    TearDown();
  }
}

// A fault in the second structure: the first listing is complete, the second ends
// with the framed message.
TEST_F(BadInputTest, ErrorStopInTheSecondStructureKeepsTheFirstListing) {
  replace(tmp / "w" / "naw.sle", "8 OT 10 15.999 -0.834 -0.834 0.465 O WAT 2",
          "8 OT 250 15.999 -0.834 -0.834 0.465 O WAT 2");
  std::string output;
  EXPECT_EQ(run_exe(output), 1);
  EXPECT_EQ(output, "");
  const std::string first = listing("nmaw");
  EXPECT_NE(first.find(" Energy decomposition"), std::string::npos);
  EXPECT_NE(first.find("Process ended at"), std::string::npos);
  EXPECT_TRUE(ends_with(listing("naw"),
                        "\n\n\n Error in rxyzf : w/naw.sle line 7 : type number 250 outside 1..200, must stop\n\n\n"));
}

// A value that does not convert: status 2 and the conversion message on the
// standard output, before any structure listing exists.
TEST_F(BadInputTest, ConversionErrorInAnOptionValue) {
  replace(tmp / "donnee", " rpol1 : 6.0", " rpol1 : 6.x0");
  std::string output;
  EXPECT_EQ(run_exe(output), 2);
  EXPECT_NE(output.find("Input conversion error: bad real number '6.x0'"), std::string::npos) << output;
  EXPECT_FALSE(has_listing("nmaw"));
  EXPECT_FALSE(has_listing("naw"));
}

// A header that matches none of the known sections is taken as a header: its two
// following lines are skipped, its options lines are not read, a warning names it,
// and the run goes on with that section's defaults (here one solver sweep, which warns).
TEST_F(BadInputTest, UnknownSectionHeaderIsSkipped) {
  replace(tmp / "donnee", "|   Options moments induits   |", "|   Options moments inconnus   |");
  std::string output;
  EXPECT_EQ(run_exe(output), 0);
  EXPECT_NE(output.find(" WARNING : unknown section header |   Options moments inconnus   |, its "
                        "section is not read"),
            std::string::npos)
      << output;
  for (const char* n : {"nmaw", "naw"}) {
    const std::string s = listing(n);
    EXPECT_NE(s.find(" Energy decomposition"), std::string::npos) << n;
    EXPECT_NE(s.find("Process ended at"), std::string::npos) << n;
  }
  EXPECT_NE(listing("nmaw").find("WARNING: Reached maximum optind iteration."), std::string::npos);
}

}  // namespace quendar::test
