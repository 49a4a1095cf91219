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

// The message of a framed stop without the blank lines and blanks around it.
std::string core(const std::string& framed) {
  const size_t a = framed.find_first_not_of("\n ");
  const size_t b = framed.find_last_not_of("\n ");
  return a == std::string::npos ? std::string() : framed.substr(a, b - a + 1);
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
  int run_exe(std::string& output, const std::string& env = "") {
    const std::string cmd = "cd '" + tmp.string() + "' && " + env + " '" QUENDAR_EXE "' donnee > exe.out 2>&1";
    const int rc = std::system(cmd.c_str());
    output = read_file(tmp / "exe.out");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The run with its standard output and standard error apart; args after the
  // executable (default: the parameter file named, each listing a file).
  int run_split(std::string& out, std::string& err, const std::string& args = "donnee", const std::string& env = "") {
    const std::string cmd = "cd '" + tmp.string() + "' && " + env + " '" QUENDAR_EXE "' " + args +
                            " > exe.out 2> exe.err";
    const int rc = std::system(cmd.c_str());
    out = read_file(tmp / "exe.out");
    err = read_file(tmp / "exe.err");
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
       "   type 77 has no line in GENERAL.FFM\n"
       " Warning mur repulsif generique :  77  77 :  -1.0000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.spoil(tmp);
    std::string output;
    EXPECT_EQ(run_exe(output), 1);
    // The listing is a file: the stop is repeated on standard error.
    const std::string message = core(c.tail);
    EXPECT_NE(output.find(message.substr(0, message.find('\n'))), std::string::npos) << output;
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
  EXPECT_EQ(output, "\n\n Error in rxyzf : w/naw.sle line 7 : type number 250 outside 1..200, must stop\n\n\n");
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

// Broken structure files, one fault each, against the fixture N-methylacetamide
// with a water: every one ends with status 1 and a framed message naming the file,
// the line (or the atom) and the rule, at the end of the listing and on standard
// error; no energy is computed.
TEST_F(BadInputTest, BrokenStructureFilesAreRefusedWhereTheFaultStands) {
  const struct {
    const char* what;
    const char* file;
    std::string from, to;
    std::string message;
  } cases[] = {
      {"negative box edge", "nmaw.sle", "nonperiodique  20.0", "nonperiodique  -20.0",
       "Error in rxyzf : w/nmaw.sle line 2 : box edge -2.0000E+01 outside its range, must stop"},
      {"box edge beyond any grid", "nmaw.sle", "20.0  20.0  20.0", "20.0  1e6  20.0",
       "Error in rxyzf : w/nmaw.sle line 2 : box edge 1.0000E+06 outside its range, must stop"},
      {"box edge not a number", "nmaw.sle", "20.0  20.0  20.0", "20.0  nan  20.0",
       "Error in rxyzf : w/nmaw.sle line 2 : header needs the origin, box type, box edges and grid counts, "
       "must stop"},
      {"grid count near the integer limit", "nmaw.sle", "20.0  4  4  4", "20.0  4  2147483647  4",
       "Error in rxyzf : w/nmaw.sle line 2 : grid count 2147483647 outside 0..1000, must stop"},
      {"negative grid count", "nmaw.sle", "20.0  4  4  4", "20.0  -1  4  4",
       "Error in rxyzf : w/nmaw.sle line 2 : grid count -1 outside 0..1000, must stop"},
      {"site charge beyond any ion", "nmaw.sle", "8 OT 10 15.999 -0.834 -0.834", "8 OT 10 15.999 -0.834 2147483648",
       "Error in rxyzf : w/nmaw.sle line 18 : charge 2.1475E+09 outside -100..100 e, must stop"},
      {"negative polarizability", "nmaw.sle", "8 OT 10 15.999 -0.834 -0.834 0.465", "8 OT 10 15.999 -0.834 -0.834 -100000",
       "Error in rxyzf : w/nmaw.sle line 18 : polarizability -1.0000E+05 outside 0..1000 A^3, must stop"},
      {"negative mass", "nmaw.sle", "8 OT 10 15.999 -0.834", "8 OT 10 -15.999 -0.834",
       "Error in rxyzf : w/nmaw.sle line 18 : mass -1.5999E+01 outside 0..1.0000E+06 amu, must stop"},
      {"mass beyond any atom", "nmaw.sle", "8 OT 10 15.999 -0.834", "8 OT 10 1e9 -0.834",
       "Error in rxyzf : w/nmaw.sle line 18 : mass 1.0000E+09 outside 0..1.0000E+06 amu, must stop"},
      {"atom count the files cannot hold", "nmaw.sle", "Number of atoms :       15", "Number of atoms : 20000000",
       "Error in rxyzf : w/nmaw.sle line 4 : atom count 20000000 larger than the files hold, must stop"},
      {"atom count one short", "nmaw.sle", "Number of atoms :       15", "Number of atoms :       14",
       "Error in rxyzf : w/nmaw.xyz line 16 : coordinate record beyond the atom count 14, must stop"},
      {"comma as the decimal separator", "nmaw.xyz", "2 -1.3847", "2 -1,3847",
       "Error while reading xyz at atom :        2"},
      {"coordinate not finite", "nmaw.xyz", "2 -1.3847", "2 inf",
       "Error while reading xyz at atom :        2"},
      {"coordinate far beyond any structure", "nmaw.xyz", "2 -1.3847", "2 -1.0e5",
       "Error in rxyzf : w/nmaw.xyz line 3 : coordinate -1.0000E+05 beyond 1.0000E+04 A, must stop"},
      {"bond count not a number", "nmaw.sle", "Number of bonds :         13", "Number of bonds :         1x",
       "Error in rconec : w/nmaw.sle line 23 : no bond count \"Number of bonds :  N\" on this line, must stop"},
      {"bond count the file cannot hold", "nmaw.sle", "Number of bonds :         13", "Number of bonds :   99999999",
       "Error in rconec : w/nmaw.sle line 23 : bond count 99999999 larger than the file holds, must stop"},
      {"bond records cut", "nmaw.sle", "\n      13      15", "",
       "Error in rconec : w/nmaw.sle line 28 : bond records end after 12 of 13 bonds, must stop"},
      {"water with one hydrogen", "nmaw.sle", "      13      15", "       0       0",
       "Error in rconec : w/nmaw.sle line 28 : water oxygen 13 has one hydrogen, not two, must stop"},
      {"water bond listed twice", "nmaw.sle", "      13      15", "      13      14",
       "Error in rconec : w/nmaw.sle line 28 : water oxygen 13 has the same hydrogen bonded twice, must stop"},
      {"hydrogen typed as water oxygen", "nmaw.sle", "1 HT 21 1.008 0.417 0.417 0.0 H1", "1 HT 10 1.008 0.417 0.417 0.0 H1",
       "Error in rconec : w/nmaw.sle line 27 : more bonds than the bond list holds, must stop"},
      {"carbonyl group without its carbon's bond to the methyl", "nmaw.sle",
       "       1       2       1       3       1       4       1       5",
       "       1       2       1       3       1       4",
       "Error : the group of atom 5 lacks the bonded partners its force-field group needs, must stop"},
      {"water oxygen bonded to a water oxygen", "naw.sle", "       5       7", "       2       5",
       "Error in rconec : w/naw.sle line 17 : water oxygen 5 bonded to another water oxygen, must stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    replace(tmp / "w" / c.file, c.from, c.to);
    std::string output;
    EXPECT_EQ(run_exe(output), 1);
    // The fault is in the first structure (nmaw) or in the second (naw).
    const std::string name = fs::path(c.file).stem().string();
    const std::string s = listing(name.c_str());
    EXPECT_TRUE(ends_with(s, "\n\n " + c.message + "\n\n\n")) << s.substr(s.size() > 300 ? s.size() - 300 : 0);
    EXPECT_EQ(output, "\n\n " + c.message + "\n\n\n");
    EXPECT_EQ(s.find(" Energy decomposition"), std::string::npos);
    if (name == "nmaw") {
      EXPECT_FALSE(has_listing("naw"));
    }
    TearDown();
  }
}

// Broken parameter files: each stops before any listing is written, with its
// message on standard error and status 1 (2 for a value that does not convert).
TEST_F(BadInputTest, BrokenParameterFilesAreRefusedBeforeAnyListing) {
  const std::string work_section = "|   Repertoire de travail   |\n-----------------------------\n\nw\n";
  const std::string list_section =
      "--------------------------\n|   Fichiers a analyser  |\n--------------------------\n\nnmaw\nnaw\n";
  const struct {
    const char* what;
    std::string from, to;
    int status;
    std::string message;
  } cases[] = {
      {"unknown work code", "Type de calcul : opt", "Type de calcul : xyz", 1,
       " Error : unknown work code xyz on the line Type de calcul : xyz, must stop\n"
       " The codes are : ene nco opt vib rel tra dyE dyT QUD ent pdb mol bin sgp out NVT NHP NSP yos lan vol Vol\n"
       " Not in this build yet : flo\n"},
      {"work code shifted by a column", "Type de calcul : opt", "Type de calcul :  opt", 1,
       " Error : unknown work code  op on the line Type de calcul :  opt, must stop\n"
       " The codes are : ene nco opt vib rel tra dyE dyT QUD ent pdb mol bin sgp out NVT NHP NSP yos lan vol Vol\n"
       " Not in this build yet : flo\n"},
      {"blank work directory line", work_section,
       "|   Repertoire de travail   |\n-----------------------------\n\n   \n", 1,
       " Error : directory line without a directory name (and QUENDAR_WORK not set), must stop \n"},
      {"no work directory section", "-----------------------------\n" + work_section, "", 1,
       " Error : no work directory in donnee (section Repertoire de travail), must stop\n"},
      {"no structure list", list_section, "", 1,
       " Error : no structure to treat in donnee (section Fichiers a analyser), must stop\n"},
      {"value not finite", " rpol1 : 6.0", " rpol1 : nan", 2,
       " Input conversion error: bad real number 'nan', must stop\n"},
      {"zero dipole deviation bound", "Ecart maximal                         : 3",
       "Ecart maximal                         : 0", 1,
       " Options moments induits : largest individual deviation 0 below 1, must stop\n"},
      {"dipole tolerance that underflows", "Convergence moyenne                   : 6",
       "Convergence moyenne                   : 400", 1,
       " Options moments induits : mean convergence 400 outside -100..100, must stop\n"},
      {"dipole mixing weight beyond 1", "Correction                            : 0.0",
       "Correction                            : 99999999999", 1,
       " Options moments induits : SCF pseudo-gradient correction  1.000E+11 outside 0..1, must stop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    replace(tmp / "donnee", c.from, c.to);
    std::string output;
    EXPECT_EQ(run_exe(output), c.status);
    EXPECT_TRUE(ends_with(output, "\n\n" + c.message + "\n\n")) << output;
    EXPECT_FALSE(has_listing("nmaw"));
    TearDown();
  }
}

// The parameter file is a directory, or lists more structures than the list holds:
// refused, never taken as a short or empty list.
TEST_F(BadInputTest, ParameterFileThatCannotBeReadOrIsTooLong) {
  fs::remove(tmp / "donnee");
  fs::create_directories(tmp / "donnee");
  std::string output;
  EXPECT_EQ(run_exe(output), 1);
  EXPECT_NE(output.find(" Erreur : fichier inexistant donnee"), std::string::npos) << output;

  SetUp();
  std::vector<std::string> names;
  for (int k = 1; k <= 1001; ++k) names.push_back("s" + std::to_string(k));
  write_file(tmp / "donnee", parameter_file("ff", names, DipoleSolver{50, 6}));
  EXPECT_EQ(run_exe(output), 1);
  EXPECT_TRUE(ends_with(output, "\n Error input file : more than 1000 structures in the list, must stop\n\n")) << output;
  EXPECT_FALSE(fs::exists(tmp / "w" / "s1.out"));
}

// A blank directory line is taken from the environment when it names the directory.
TEST_F(BadInputTest, BlankDirectoryLineWithItsEnvironmentValue) {
  replace(tmp / "donnee", "|   Repertoire de travail   |\n-----------------------------\n\nw\n",
          "|   Repertoire de travail   |\n-----------------------------\n\n\n");
  std::string output;
  EXPECT_EQ(run_exe(output, "QUENDAR_WORK=w"), 0) << output;
  EXPECT_NE(listing("nmaw").find("Process ended at"), std::string::npos);
  EXPECT_NE(listing("naw").find("Process ended at"), std::string::npos);
}

// A symbolic link standing where a listing goes is replaced by the listing; the file
// it pointed to, outside the work directory, is left as it was.
TEST_F(BadInputTest, ListingSymlinkIsReplacedNotFollowed) {
  write_file(tmp / "precious.txt", "keep me\n");
  fs::create_symlink(tmp / "precious.txt", tmp / "w" / "nmaw.out");
  std::string output;
  EXPECT_EQ(run_exe(output), 0) << output;
  EXPECT_EQ(read_file(tmp / "precious.txt"), "keep me\n");
  EXPECT_FALSE(fs::is_symlink(tmp / "w" / "nmaw.out"));
  EXPECT_NE(listing("nmaw").find("Process ended at"), std::string::npos);
  // No temporary file is left beside the listings.
  for (const auto& e : fs::directory_iterator(tmp / "w"))
    EXPECT_EQ(e.path().filename().string().find(".out."), std::string::npos) << e.path();
}

// Two atoms that no bond or angle joins, nearer than 0.5 Å (the cation 0.2 Å from
// a water oxygen, whose energies leave every printed field), stop the set-up of
// their structure with a message naming them and the distance; the structure
// before it ends normally.
TEST_F(BadInputTest, NearlyCoincidentAtomsStop) {
  replace(tmp / "w" / "naw.xyz", "1 0.0000 0.0000 0.0000", "1 2.2000 0.0000 0.0000");
  std::string output;
  EXPECT_EQ(run_exe(output), 1) << output;
  EXPECT_NE(listing("nmaw").find("Process ended at"), std::string::npos);
  EXPECT_TRUE(ends_with(listing("naw"), "\n Error : atoms 1 (NA) and 2 (O) are  0.2000 A apart, nearer than 0.5 A with no "
                                        "bond or angle between them, must stop\n\n\n"))
      << listing("naw");
}

// A line longer than any record of the formats (64 KiB) is refused after a bounded
// read, naming the file and the line: a coordinate file with such a line, and one
// that is a device without line ends (read where its link points, memory capped so
// that an unbounded read would fail instead of filling the machine; not under the
// address sanitizer, whose shadow memory needs the address space).
TEST_F(BadInputTest, OverlongLineIsRefusedAfterABoundedRead) {
  const fs::path xyz = tmp / "w" / "nmaw.xyz";
  const std::string text = read_file(xyz);
  const size_t eol = text.find('\n');
  write_file(xyz, text.substr(0, eol + 1) + std::string(70000, '1') + text.substr(eol));
  std::string output;
  EXPECT_EQ(run_exe(output), 1) << output;
  EXPECT_TRUE(ends_with(listing("nmaw"), "\n Error : line 2 of file w/nmaw.xyz is longer than 65536 characters, must stop\n\n\n"))
      << listing("nmaw");
  EXPECT_FALSE(has_listing("naw"));
  if (!fs::exists("/dev/zero")) return;
  fs::remove(xyz);
  fs::create_symlink("/dev/zero", xyz);
#ifdef __SANITIZE_ADDRESS__
  const char* cap = "";  // the sanitizer's shadow memory needs the whole address space
#else
  const char* cap = "ulimit -v 4000000;";
#endif
  EXPECT_EQ(run_exe(output, cap), 1) << output;
  EXPECT_NE(listing("nmaw").find(" Error : line 1 of file w/nmaw.xyz is longer than 65536 characters, must stop"),
            std::string::npos)
      << listing("nmaw");
}

}  // namespace quendar::test

namespace quendar::test {

// An isolated structure spread far (a cation 5000 Å from its waters) is valid
// input: its cell grid stays bounded, and the run ends normally with the cation
// out of reach of every pair term.
TEST_F(BadInputTest, FarSpreadIsolatedStructureRuns) {
  replace(tmp / "w" / "naw.xyz", "1 0.0000 0.0000 0.0000", "1 5000.0 0.0000 0.0000");
  std::string output;
  EXPECT_EQ(run_exe(output), 0) << output;
  const std::string s = listing("naw");
  EXPECT_NE(s.find("Process ended at"), std::string::npos);
  // Every energy is a number that fits its field.
  std::istringstream lines(s);
  int energies = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.find("energy") == std::string::npos) continue;
    ++energies;
    EXPECT_EQ(l.find("NaN"), std::string::npos) << l;
    EXPECT_EQ(l.find("***"), std::string::npos) << l;
  }
  EXPECT_GT(energies, 10);
}

}  // namespace quendar::test

namespace quendar::test {

// A hydroxyl whose hydrogen the bond records lost (or whose bonds are blank
// records) keeps its force-field group: the set-up refuses the group by its oxygen
// instead of building its frame from atom 0.
TEST_F(BadInputTest, HydroxylGroupWithoutItsPartners) {
  const fs::path data(QUENDAR_TEST_DATA);
  const struct {
    const char* what;
    std::string from, to;
  } cases[] = {
      {"hydrogen bond lost", "      20      21      21      22", "      20      21       0       0"},
      {"blank bond record", "      20      21      21      22      20      23      20      24", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (const char* ext : {".sle", ".xyz"})
      fs::copy_file(data / "driver" / "ion_methanol" / (std::string("ion_methanol") + ext),
                    tmp / "w" / (std::string("ion_methanol") + ext));
    write_file(tmp / "donnee", parameter_file("ff", {"ion_methanol"}, DipoleSolver{50, 6}));
    replace(tmp / "w" / "ion_methanol.sle", c.from, c.to);
    std::string output;
    EXPECT_EQ(run_exe(output), 1);
    const std::string message =
        "\n\n Error : the group of atom 21 lacks the bonded partners its force-field group needs, must stop\n\n\n";
    EXPECT_EQ(output, message);
    EXPECT_TRUE(ends_with(listing("ion_methanol"), message));
    TearDown();
  }
}

}  // namespace quendar::test

namespace quendar::test {

// Every framed stop is on standard error, whole, and on the listing when one is open:
// a value refused while the options are read (no listing yet), and one refused once
// the listing of the structure is open, with the listing a file and with the listing
// on the standard output (no parameter file named).
TEST_F(BadInputTest, EveryStopIsOnStandardErrorAndOnTheOpenListing) {
  const std::string early = "\n\n Options moments induits : largest individual deviation 0 below 1, must stop\n\n\n";
  const std::string late = "\n\n Error in rxyzf : w/nmaw.sle line 18 : type number 250 outside 1..200, must stop\n\n\n";
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "listing files" : "listing on the standard output");
    const std::string args = named ? "donnee" : "< /dev/null", env = named ? "" : "QUENDAR_DONNEE=donnee";
    SetUp();
    replace(tmp / "donnee", "Ecart maximal                         : 3", "Ecart maximal                         : 0");
    std::string out, err;
    EXPECT_EQ(run_split(out, err, args, env), 1);
    EXPECT_EQ(err, early);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(has_listing("nmaw"));

    SetUp();
    replace(tmp / "w" / "nmaw.sle", "8 OT 10 15.999 -0.834", "8 OT 250 15.999 -0.834");
    EXPECT_EQ(run_split(out, err, args, env), 1);
    EXPECT_EQ(err, late);
    const std::string s = named ? listing("nmaw") : out;
    EXPECT_TRUE(ends_with(s, late)) << s.substr(s.size() > 300 ? s.size() - 300 : 0);
    EXPECT_NE(s.find("Input file  :"), std::string::npos);
    EXPECT_EQ(has_listing("nmaw"), named);
  }
}

// A NUL byte in a force-field file does not cut the message that quotes it: shown as
// ^@, the framed message is whole on standard error and in the listing.
TEST_F(BadInputTest, NulByteInAForceFieldFileKeepsTheMessageWhole) {
  const fs::path rep = tmp / "ff" / "REP.FFM";
  std::string text = read_file(rep);
  const std::string from = "Repulsion cut-off distance (A)               : 9.0";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), std::string("Repulsion cut-off distance (A)               : 9\0.0x", 52));
  std::ofstream(rep, std::ios::binary) << text;
  std::string out, err;
  EXPECT_EQ(run_split(out, err), 2);
  const std::string message = "\n\n Input conversion error: bad real number '9^@.0x', must stop\n\n\n";
  EXPECT_EQ(err, message);
  EXPECT_TRUE(ends_with(listing("nmaw"), message)) << listing("nmaw");
}

// A listing that cannot be stored (the standard output on the full device) ends the
// run with status 1 and a framed message on standard error, and nothing else there.
TEST_F(BadInputTest, ListingOnAFullDeviceIsAFramedStop) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string cmd = "cd '" + tmp.string() + "' && QUENDAR_DONNEE=donnee '" QUENDAR_EXE
                          "' < /dev/null > /dev/full 2> exe.err";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
  EXPECT_EQ(read_file(tmp / "exe.err"),
            "\n\n Error : writing the listing on the standard output failed, must stop\n\n\n");
}

}  // namespace quendar::test
