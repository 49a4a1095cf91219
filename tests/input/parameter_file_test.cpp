/*
 * Drives inits over small files written to the scratch directory and checks the record st it
 * fills, the listing text in out and the status of a stop. inits walks the file line by line,
 * takes the work codes from the first line that matches, and at a known header passes over two
 * lines and reads the section. Both st and out live through a whole test, so a test with several
 * readings resets st or clears out where an earlier reading would show. The T and P of a
 * macroscopic section placed last prove that the walk went on.
 */
#include "input/parameter_file.hpp"

#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

using ParameterFile = InputTest;

const char* const macro_header = "|   Grandeurs macroscopiques  |";
// 300.0 and 1.5 differ from the 0.0 of a fresh Partage, so they tell a section that was read from
// one that was passed over.
const char* const macro_body = " T : 300.\n P : 1.5\n end of section\n";

// The codes sit in columns 18-20, 22-24 and 26-28. A dyE or dyT in the second slot moves to the
// first, the third code moves up and the first goes last: opt dyE vib becomes dyE, vib, opt. Other
// codes, such as opt ent vib, keep their order. In the last case one leading blank shifts the
// label, so the line is not recognised and the codes stay blank.
TEST_F(ParameterFile, WorkCodeRotation) {
  struct Case {
    const char* line;
    const char* cwork;
    const char* cwork1;
    const char* cwork2;
  } cases[] = {
      {"Type de calcul : dyE opt vib", "dyE", "opt", "vib"},
      {"Type de calcul : opt dyE vib", "dyE", "vib", "opt"},
      {"Type de calcul : opt dyT NVT", "dyT", "NVT", "opt"},
      {"Type de calcul : opt ent vib", "opt", "ent", "vib"},
      // Columns 15-17, 21, 25 and those after 28 are not read.
      {"Type de calculXYZoptAdyEBvibCDE", "dyE", "vib", "opt"},
      {" Type de calcul : opt dyE vib", "   ", "   ", "   "},
  };
  for (const Case& c : cases) {
    st = Partage{};
    read_text(std::string("first line\n") + c.line + "\nlast line\n");
    EXPECT_EQ(st.cwork, c.cwork) << c.line;
    EXPECT_EQ(st.cwork1, c.cwork1) << c.line;
    EXPECT_EQ(st.cwork2, c.cwork2) << c.line;
  }
}

// The codes are parsed once into the work types the driver dispatches on, after
// the rotation: a code the program does not name is `other`, blanks are `none`.
TEST_F(ParameterFile, WorkTypesFollowTheCodes) {
  // The ene row shows that other is not an error by itself: ene is accepted by the reader and
  // still has no work type of its own. In the pdb row the line ends before the third slot, which
  // reads as blank and gives none.
  struct Case {
    const char* line;
    WorkType work, work1, work2;
  } cases[] = {
      {"Type de calcul : opt vib QUD", WorkType::opt, WorkType::vib, WorkType::QUD},
      {"Type de calcul : opt dyE tra", WorkType::dyE, WorkType::tra, WorkType::opt},
      {"Type de calcul : dyT NHP ent", WorkType::dyT, WorkType::NHP, WorkType::ent},
      {"Type de calcul : pdb out", WorkType::pdb, WorkType::out, WorkType::none},
      {"Type de calcul : ene flo sgp", WorkType::other, WorkType::flo, WorkType::sgp},
  };
  for (const Case& c : cases) {
    st = Partage{};
    // The second line is needed: a file of a single line stops the run as empty.
    read_text(std::string(c.line) + "\nlast line\n");
    EXPECT_EQ(st.work, c.work) << c.line;
    EXPECT_EQ(st.work1, c.work1) << c.line;
    EXPECT_EQ(st.work2, c.work2) << c.line;
  }
}

// A code that names nothing (case, spelling, a code shifted by a column, in any of
// the three slots, before or after the rotation) stops the run with the list of
// the codes the build runs and of those it does not run yet.
TEST_F(ParameterFile, UnknownWorkCodesAreRefused) {
  // The listing is compared in full, so a code added to the reader or moved between the two lists
  // must be changed here too. flo is named as not in this build, yet the reader takes it, as the
  // ene flo sgp case above shows.
  const std::string codes =
      " The codes are : ene nco opt vib rel tra dyE dyT QUD ent pdb mol bin sgp out NVT NHP NSP yos lan vol Vol\n"
      " Not in this build yet : flo\n\n\n";
  // The code is quoted as its three columns hold it. In the last case the extra blank shifts ene
  // by one, so columns 18-20 give " en" and the final e falls in column 21, which is not read.
  const struct {
    const char* line;
    const char* code;
  } cases[] = {
      {"Type de calcul : opt dx  vib", "dx "}, {"Type de calcul : opt DyE vib", "DyE"},
      {"Type de calcul : opt dyz", "dyz"},     {"Type de calcul : Opt flo sgp", "Opt"},
      {"Type de calcul : ENE", "ENE"},         {"Type de calcul : xyz", "xyz"},
      {"Type de calcul :  ene", " en"},
  };
  for (const auto& c : cases) {
    out.str("");
    st = Partage{};
    EXPECT_EQ(stop_status([&] { read_text(std::string(c.line) + "\nlast line\n"); }), 1) << c.line;
    EXPECT_EQ(out.str(), "\n\n Error : unknown work code " + std::string(c.code) + " on the line " +
                             std::string(c.line) + ", must stop\n" + codes)
        << c.line;
  }
}

TEST_F(ParameterFile, OnlyTheFirstWorkTypeLineCounts) {
  read_text("Type de calcul : opt vib ent\nType de calcul : dyE dyT NVT\n");
  EXPECT_EQ(st.cwork, "opt");
  EXPECT_EQ(st.cwork1, "vib");
  EXPECT_EQ(st.cwork2, "ent");
}

// There is no default code: what the record held before the reading stays.
TEST_F(ParameterFile, NoWorkTypeLineKeepsTheCodes) {
  st.cwork = "rel";
  read_text("line one\nline two\n");
  EXPECT_EQ(st.cwork, "rel");
}

// Text outside the bars does not matter, but a third bar further right makes it another header.
// Inside the bars the number of blanks and the letter case both count.
TEST_F(ParameterFile, HeaderMatching) {
  struct Case {
    std::string header;
    bool read;
  } cases[] = {
      {macro_header, true},
      {std::string("some text ") + macro_header + " more text", true},
      {std::string(macro_header) + " comment |", false},
      {"|  Grandeurs macroscopiques  |", false},
      {"|   Grandeurs macroscopiques |", false},
      {"|   grandeurs macroscopiques  |", false},
  };
  for (const Case& c : cases) {
    st = Partage{};
    read_section(c.header, macro_body);
    EXPECT_EQ(st.t, c.read ? 300.0 : 0.0) << c.header;
    EXPECT_EQ(st.p, c.read ? 1.5 : 0.0) << c.header;
  }
}

TEST_F(ParameterFile, UnknownHeaderSkipsItsTwoLines) {
  // The two lines after any header are not read, even when one is a header.
  read_text(std::string("| unknown header |\n") + macro_header + "\n\n" + "|x|\n---\n\n" +
            macro_header + "\n---\n\n T : 250.\n P : 2\n end\n");
  // 250 comes from the second macroscopic header. The first one is swallowed as one of the two
  // lines after the unknown header, which is also why it causes no warning.
  EXPECT_EQ(st.t, 250.0);
  EXPECT_EQ(st.p, 2.0);
  EXPECT_EQ(out.str(), "\n WARNING : unknown section header | unknown header |, its section is not read\n\n"
                       "\n WARNING : unknown section header |x|, its section is not read\n\n");
}

// Only one line follows the header, so the file ends while the two lines are being passed over.
// That is a normal end: no message, no stop and nothing read.
TEST_F(ParameterFile, HeaderWithoutItsTwoLinesEndsTheFile) {
  read_text(std::string("line\n") + macro_header + "\n---\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(st.t, 0.0);
}

TEST_F(ParameterFile, SectionReadTwiceKeepsTheLaterValues) {
  read_text(std::string(macro_header) + "\n\n\n T : 100.\n P : 1.\n x\n" + macro_header +
            "\n\n\n T : 200.\n P : 3.\n x\n");
  EXPECT_EQ(st.t, 200.0);
  EXPECT_EQ(st.p, 3.0);
}

const std::string list_header = "|   Fichiers a analyser  |\n-----\n\n";

// One name per line, up to a blank line, each stored padded to 1024 columns and numbered from 1 in
// file order. The number after the last name stays 0.
TEST_F(ParameterFile, StructureList) {
  read_text(list_header + "mol1\n ab  c\nsub/mol3\n\n" + macro_header + "\n\n\n" + macro_body);
  EXPECT_EQ(st.nfile, 3);
  EXPECT_EQ(st.cnom(1), padded("mol1"));
  EXPECT_EQ(st.cnom(2), padded(" ab  c"));  // blanks in columns 2-3 stay in the name
  EXPECT_EQ(st.cnom(3), padded("sub/mol3"));
  EXPECT_EQ(st.num_cnom(1), 1);
  EXPECT_EQ(st.num_cnom(2), 2);
  EXPECT_EQ(st.num_cnom(3), 3);
  EXPECT_EQ(st.num_cnom(4), 0);
  EXPECT_EQ(st.t, 300.0);  // the walk goes on after the list
}

// With cflag false the list is passed over, so the count and names set beforehand must survive.
TEST_F(ParameterFile, StructureListNotReadForAnOptionFile) {
  st.nfile = 2;
  st.cnom(1) = padded("keep1");
  read_text(list_header + "other1\nother2\n\n", false);
  EXPECT_EQ(st.nfile, 2);
  EXPECT_EQ(st.cnom(1), padded("keep1"));
}

TEST_F(ParameterFile, StructureListAtMost1000Names) {
  std::string names;
  for (int i = 1; i <= 1001; ++i) names += "m" + std::to_string(i) + "\n";
  // The 1001st name is refused, not dropped.
  EXPECT_EQ(stop_status([&] { read_text(list_header + names + "\n"); }), 1);
  EXPECT_EQ(out.str(), "\n Error input file : more than 1000 structures in the list, must stop\n\n");
  st = Partage{};
  // Cuts the text where the last name begins, which leaves m1 to m1000, the longest list accepted.
  names.resize(names.rfind("m1001"));
  read_text(list_header + names + "\n");
  EXPECT_EQ(st.nfile, 1000);
  EXPECT_EQ(st.cnom(1000), padded("m1000"));
}

// In the second case three leading blanks already end the list, although an x follows, so no
// structure is found; a single leading blank is still part of a name. The third case lacks the
// blank line that must close a list. The duplicates stand apart from each other, so comparing
// neighbours alone would miss them.
TEST_F(ParameterFile, StructureListErrors) {
  struct Case {
    std::string list;
    std::string message;
  } cases[] = {
      {"mol1\nmol2\nmol1\n\n", "\n\n Error : input structures identical, must stop\n\n\n"},
      {"   x\nmol1\n\n", "\n Error input file : no structure file, must stop \n\n"},
      {"mol1\nmol2\n", "\n Input file too short : structure list, must stop \n\n"},
      // Listings are named after the last path component.
      {"x\nsub/x\n\n", "\n\n Error : structures x and sub/x would write the same listing x.out, must stop\n\n\n"},
      {"a/x\nb\nc/d/x\n\n",
       "\n\n Error : structures a/x and c/d/x would write the same listing x.out, must stop\n\n\n"},
  };
  for (const Case& c : cases) {
    out.str("");
    st = Partage{};
    EXPECT_EQ(stop_status([&] { read_text(list_header + c.list); }), 1) << c.list;
    EXPECT_EQ(out.str(), c.message) << c.list;
  }
  // Leading blanks make another name.
  read_text(list_header + "mol1\n mol1\n\n");
  EXPECT_EQ(st.nfile, 2);
  st = Partage{};
  // No clash here: sub/x and sub/y share only the directory, and x2 merely begins like x, so the
  // three listings have different names.
  read_text(list_header + "sub/x\nsub/y\nx2\n\n");
  EXPECT_EQ(st.nfile, 3);
}

const std::string elem_header = "|   Liste des sous-elements a considerer   |\n-----\n\n";

// Names fill fields of four columns with one column between them: 1-4, 6-9, 11-14 and so on. Each
// line is one sub-element, and elemen takes the name's index first, then the line's. B stands in
// column 11, the third field, and is lost because the blank second field ends the line. Four
// blanks in columns 1-4 end the list.
TEST_F(ParameterFile, SubElements) {
  read_text(elem_header +
            "PROT LIG  WAT\n"
            "ION ,SOD ,CLA \n"
            "A         B\n"
            "    \n" +
            macro_header + "\n\n\n" + macro_body);
  EXPECT_EQ(st.ngroup, 3);
  EXPECT_EQ(st.nelem(1), 3);
  EXPECT_EQ(st.elemen(1, 1), "PROT");
  EXPECT_EQ(st.elemen(2, 1), "LIG ");
  EXPECT_EQ(st.elemen(3, 1), "WAT ");
  EXPECT_EQ(st.nelem(2), 3);  // the separator column is not looked at
  EXPECT_EQ(st.elemen(1, 2), "ION ");
  EXPECT_EQ(st.elemen(2, 2), "SOD ");
  EXPECT_EQ(st.elemen(3, 2), "CLA ");
  EXPECT_EQ(st.nelem(3), 1);  // second field blank: one name, whatever follows
  EXPECT_EQ(st.elemen(1, 3), "A   ");
  EXPECT_EQ(st.t, 300.0);
}

TEST_F(ParameterFile, SubElementListGivesItsLastLineBack) {
  // The second header form; a header right after the list, indented past
  // column 4, is still recognised.
  read_text("| sub-element list, block of four spaces, separated by a column |\n\n\n"
            "SEG1\n" +
            std::string("     ") + macro_header + "\n\n\n" + macro_body);
  EXPECT_EQ(st.ngroup, 1);
  EXPECT_EQ(st.t, 300.0);
  // A header in column 1 is one more sub-element.
  st = Partage{};
  // Read as a name, the header no longer opens its section. The empty line behind it ends the
  // list, and the T and P lines are then plain lines of the walk, so t stays 0.
  read_text(elem_header + "SEG1\n" + macro_header + "\n\n\n" + macro_body + "\n");
  EXPECT_EQ(st.ngroup, 2);
  EXPECT_EQ(st.elemen(1, 2), "|   ");
  EXPECT_EQ(st.t, 0.0);
}

TEST_F(ParameterFile, SubElementErrors) {
  EXPECT_EQ(stop_status([&] { read_text(elem_header + "SEG1\n"); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier d input trop court : arret dans liste de sous-elements\n\n");
  out.str("");
  std::string names;
  // Each name takes 5 columns with its blank, so S001 to S021 make 105. The trailing blank is
  // dropped for the comparison because the message shows the line without it, then put back;
  // cutting 5 columns leaves 100, exactly 20 names.
  for (int k = 1; k <= 21; ++k) names += "S" + std::string(k < 10 ? "00" : "0") + std::to_string(k) + " ";
  EXPECT_EQ(stop_status([&] { read_text(elem_header + names + "\n\n"); }), 1);
  names.pop_back();
  EXPECT_EQ(out.str(), "\n Error input file : more than 20 names in a sub-element, must stop\n Line : " +
                           names + "\n\n");
  names += " ";
  st = Partage{};
  names.resize(names.size() - 5);  // 20 names fit
  read_text(elem_header + names + "\n\n");
  EXPECT_EQ(st.nelem(1), 20);
  EXPECT_EQ(st.elemen(20, 1), "S020");
}

const std::string ff_header = "|   repertoire champ de force   |\n-----\n\n";
const std::string work_header = "|   Repertoire de travail   |\n-----\n\n";

// The directory is the first word of the line: leading blanks are skipped and the words after it
// are a comment.
TEST_F(ParameterFile, Directories) {
  read_text(ff_header + "   /data/ff   the force field\n" + work_header + "run\n");
  EXPECT_EQ(st.nomff, padded("/data/ff"));
  EXPECT_EQ(st.nomrep, padded("run"));
}

// The variables may stay set at the end, since SetUp clears both before the next test.
TEST_F(ParameterFile, EnvironmentOverridesTheDirectoryLines) {
  ::setenv("QUENDAR_FF", "/env/ff", 1);
  ::setenv("QUENDAR_WORK", "   ", 1);
  read_text(ff_header + "/data/ff\n" + work_header + "run\n");
  EXPECT_EQ(st.nomff, padded("/env/ff"));
  EXPECT_EQ(st.nomrep, padded("run"));  // a blank value is absent

  // Without the directory sections the variables change nothing.
  st = Partage{};
  ::setenv("QUENDAR_WORK", "/env/work", 1);
  read_text(std::string(macro_header) + "\n\n\n" + macro_body);
  // QUENDAR_FF is still set here, so the blank nomff shows that the variable is looked up only
  // when its section is met.
  EXPECT_EQ(st.nomff, padded(""));
  EXPECT_EQ(st.nomrep, padded(""));
  read_text(work_header + "run\n");
  EXPECT_EQ(st.nomrep, padded("/env/work"));
}

TEST_F(ParameterFile, DirectoryLineErrors) {
  // The file ends where the directory line should be, which stops with status 2. A line that is
  // there but blank stops with status 1 and its own message, and the next line is not tried in its
  // place.
  EXPECT_EQ(stop_status([&] { read_text("x\n" + ff_header); }), 2);
  out.str("");
  EXPECT_EQ(stop_status([&] { read_text(ff_header + "    \nmore\n"); }), 1);
  EXPECT_EQ(out.str(),
            "\n\n Error : directory line without a directory name (and QUENDAR_FF not set), must stop \n\n\n");
  // The environment value stands in for a blank line.
  ::setenv("QUENDAR_FF", "/env/ff", 1);
  st = Partage{};
  read_text(ff_header + "    \nmore\n");
  EXPECT_EQ(st.nomff, padded("/env/ff"));
  ::unsetenv("QUENDAR_FF");
}

TEST_F(ParameterFile, OptionFileChangesOnlyWhatItHolds) {
  read_text("Type de calcul : dyT NVT\n" + list_header + "mol1\n\n" + macro_header +
            "\n\n\n" + macro_body);
  // Reads a second file into the same record without a reset, as the test is about what survives:
  // t is replaced, while the structure count and the work codes remain.
  inits(st, false, padded(write("mol1.ffm", std::string(macro_header) + "\n\n\n T : 400.\n P : 1.5\n x\n")));
  EXPECT_EQ(st.t, 400.0);
  EXPECT_EQ(st.nfile, 1);
  EXPECT_EQ(st.cwork, "dyT");
  EXPECT_EQ(st.cwork1, "NVT");
}

TEST_F(ParameterFile, FileMissingOrEmpty) {
  EXPECT_EQ(stop_status([&] { inits(st, true, padded((dir / "none").string())); }), 1);
  // Only the start of the message is compared: rfind from position 0 gives 0 when the listing
  // begins with this text.
  EXPECT_EQ(out.str().rfind("\n\n Erreur : fichier inexistant ", 0), 0u);
  out.str("");
  EXPECT_EQ(stop_status([&] { inits(st, true, padded(write("one", "single line\n"))); }), 1);
  EXPECT_EQ(out.str().rfind("\n\n Erreur : fichier vide ", 0), 0u);
  // The file is closed after an error stop: unit 1 is free again.
  EXPECT_FALSE(io::is_open(1));
}

}  // namespace
}  // namespace quendar::testing
