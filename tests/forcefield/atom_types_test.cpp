/*
 * Checks how readty turns the type lines of GENERAL.FFM into the ntype_ fields of the state, and
 * how it stops on a bad file. A test keeps the fixture's file or writes its own text through a
 * ScratchFF, calls readty, then compares st, the text in out, or the message that stops returns.
 * The last argument of readty is true in the extract test alone, where a reduced copy of the file
 * is written as well.
 */
#include "forcefield/atom_types.hpp"

#include "ff_fixture.hpp"

namespace fft {
namespace {

using quendar::readty;

class AtomTypes : public FFTest {};

TEST_F(AtomTypes, FixtureBindsItsKeywords) {
  readty(t.fopt, t.st, t.ff, false);
  const auto& p = st;
  EXPECT_EQ(p.ntype_owat, 10);
  EXPECT_EQ(p.ntype_hwat, 21);
  EXPECT_EQ(p.ntype_ohol, 3);
  EXPECT_EQ(p.ntype_hhol, 6);
  EXPECT_EQ(p.ntype_cnyl, 4);
  EXPECT_EQ(p.ntype_onyl, 12);
  EXPECT_EQ(p.ntype_namid, 14);
  EXPECT_EQ(p.ntype_hamid, 15);
  EXPECT_EQ(p.ntype_ccoo, 5);
  EXPECT_EQ(p.ntype_ocoo, 19);
  EXPECT_EQ(p.ntype_nnh4, 20);
  EXPECT_EQ(p.ntype_hnh4, 22);
  // Zero is the value of a field whose keyword has bound no type.
  EXPECT_EQ(p.ntype_oether, 0);
  EXPECT_EQ(p.ntype_nnitro, 0);
  EXPECT_EQ(p.ntype_onitro, 0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(AtomTypes, KeywordRules) {
  ScratchFF ff(st);
  const std::string head = "# types\n";
  ff.write("GENERAL.FFM", head +
                              // columns 1-2 blank: the type is word 1, the keyword word 5
                              "            12      1.008     0.135     0.000  Hwat\n"
                              // marker: the type is word 2, the keyword word 6
                              "ML          30     22.990     0.240     1.200  Owat\n"
                              "            31     22.990     0.240     1.200  Owat\n"
                              "            32     15.999     0.465     1.500  owat\n"
                              "            33     15.999     0.465     1.500  OHOL\n"
                              "            34     15.999     0.465     1.500  extra  Ohol\n"
                              "# \n"
                              "            35     15.999     0.465     1.500  Oether\n");
  readty(t.fopt, t.st, t.ff, false);
  EXPECT_EQ(st.ntype_hwat, 12);
  EXPECT_EQ(st.ntype_owat, 31);  // the later line wins
  EXPECT_EQ(st.ntype_ohol, 0);   // other case, or a fifth word after the type
  EXPECT_EQ(st.ntype_oether, 0); // after the closing line
}

// A field is written only when its keyword is met, so a second read into the same state keeps the
// 10 of the first. The type line used here has four words and no keyword, which is accepted.
TEST_F(AtomTypes, BindingsSurviveAFileWithoutKeywords) {
  readty(t.fopt, t.st, t.ff, false);
  ScratchFF ff(st);
  ff.write("GENERAL.FFM", "# types\n             1  12.0  0.8  0.0\n#\n");
  readty(t.fopt, t.st, t.ff, false);
  EXPECT_EQ(st.ntype_owat, 10);
}

// The list ends after 200 type lines even without a closing "#". The next line would bind Owat to
// the valid type 7, but it is left unread and no message appears.
TEST_F(AtomTypes, TwoHundredLinesEndTheList) {
  ScratchFF ff(st);
  std::string text = "# types\n";
  for (int t = 1; t <= 200; ++t) text += "          " + std::to_string(t) + "  1.0  0.1  0.0  -\n";
  ff.write("GENERAL.FFM", text + "           7  1.0  0.1  0.0  Owat\n");
  readty(t.fopt, t.st, t.ff, false);
  EXPECT_EQ(st.ntype_owat, 0);
  EXPECT_EQ(out.str(), "");
}

// Each broken file and the message that names it.
TEST_F(AtomTypes, MalformedFiles) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"# types\n            10  16.0  0.4  1.8  Owat\n",
       "\n\n Erreur de lecture GENERAL.FFM dans readty \n\n\n"},
      {"# types\n           201  16.0  0.4  1.8  Owat\n#\n",
       "\n\n Error in GENERAL.FFM at line 2 : atom type 201 outside 1-200, must stop \n\n\n"},
      {"# types\n            10  16.0  0.4  1.8  Owat\n\n#\n",
       "\n\n Error in GENERAL.FFM at line 3 : no type number on a type line, must stop \n\n\n"},
  };
  for (const Case& c : cases) {
    ScratchFF ff(st);
    ff.write("GENERAL.FFM", c.text);
    EXPECT_EQ(stops([&] { readty(t.fopt, t.st, t.ff, false); }), c.message) << c.text;
  }
}

TEST_F(AtomTypes, MissingAndEmptyFiles) {
  ScratchFF ff(st);
  std::filesystem::remove(ff.path() + "/GENERAL.FFM");
  // The message carries the name filled with blanks to 120 characters, so the expected text is
  // padded likewise.
  std::string name = pad(ff.path() + "/GENERAL.FFM", 120);
  EXPECT_EQ(stops([&] { readty(t.fopt, t.st, t.ff, false); }), "\n\n Erreur : fichier inexistant " + name + "\n\n\n");
  // A file whose only line is the closing one counts as empty.
  ff.write("GENERAL.FFM", "#\n");
  EXPECT_EQ(stops([&] { readty(t.fopt, t.st, t.ff, false); }), "\n\n Erreur : fichier vide " + name + "\n\n\n");
}

TEST_F(AtomTypes, ExtractHoldsTheLinesOfThePresentTypes) {
  Structure s;
  s.water();
  s.install(st);
  // The extract goes to the current directory, hence the move into the scratch directory for the
  // call. The move back stands before the ASSERT, which on failure would leave the test with the
  // directory still changed.
  const auto cwd = std::filesystem::current_path();
  ScratchFF ff(st);
  std::filesystem::current_path(ff.path());
  readty(t.fopt, t.st, t.ff, true);
  std::filesystem::current_path(cwd);
  const std::vector<std::string> red = ff.lines("GENERAL_red.FFM");
  ASSERT_EQ(red.size(), 6u);  // three comments, the two water types, "#"
  EXPECT_NE(red[3].find("Owat"), std::string::npos);
  EXPECT_NE(red[4].find("Hwat"), std::string::npos);
  EXPECT_EQ(red[5], "#");
}

}  // namespace
}  // namespace fft
