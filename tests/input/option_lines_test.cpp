#include "input/option_lines.hpp"

#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

class OptionLines : public InputTest {
 protected:
  // Opens a file of the given lines on unit 10 and returns a section reader on it.
  OptionSection open_lines(const std::string& text) {
    EXPECT_EQ(io::open(10, write("lines", text), io::Status::old), 0);
    return OptionSection(10, "energie", "(/,' Fichier input trop court : options energie ',/)",
                         "(/,' Erreur lecture fichier input : options energie ',/)");
  }
};

TEST_F(OptionLines, ValueWord) {
  struct Case {
    const char* line;
    const char* word;
  } cases[] = {
      {"     Temperature (K)  :   300.  comment after two blanks", "300."},
      {"a : b : 5", "b"},
      {"label:x", "x"},
      {"label:  Yes,", "Yes,"},
  };
  for (const Case& c : cases) {
    int32_t ninit = 0, nfin = 0;
    const std::string line = padded(c.line);
    lecpar(7, "energie", line, 1024, ninit, nfin);
    EXPECT_EQ(columns(line, ninit, nfin), c.word) << c.line;
  }
}

TEST_F(OptionLines, NoValueWordStopsWithTheSectionName) {
  for (const char* line : {"no colon on this line", "label :      "}) {
    out.str("");
    int32_t ninit = 0, nfin = 0;
    EXPECT_EQ(stop_status([&] { lecpar(7, "energie", padded(line), 1024, ninit, nfin); }), 1);
    EXPECT_EQ(out.str(),
              "\n\n Erreur lecture options subroutine :              energie must stop \n\n\n");
  }
  // A name longer than 20 characters is cut to its first 20.
  out.str("");
  int32_t ninit = 0, nfin = 0;
  EXPECT_EQ(stop_status([&] {
              lecpar(24, "grandeurs macroscopiques", padded("x"), 1024, ninit, nfin);
            }),
            1);
  EXPECT_EQ(out.str(), "\n\n Erreur lecture options subroutine : grandeurs macroscopi must stop \n\n\n");
}

TEST_F(OptionLines, ValueConversion) {
  OptionSection s = open_lines(
      "a : 5,3\n"
      "b : 1e-3\n"
      "c : 1.d-3  comment\n"
      "d : ,5\n"
      "e : 300.\n"
      "f : -12\n");
  int32_t i = 0;
  s.read();
  s.value(i);
  EXPECT_EQ(i, 5);
  double x = 0.0;
  s.read();
  s.value(x);
  EXPECT_DOUBLE_EQ(x, 0.001);
  x = 0.0;
  s.read();
  s.value(x);
  EXPECT_DOUBLE_EQ(x, 0.001);
  i = 77;
  s.read();
  s.value(i);
  EXPECT_EQ(i, 77);  // a word that starts with a comma keeps the default
  EXPECT_EQ(s.next_real(0.0), 300.0);
  EXPECT_EQ(s.next_int(0), -12);
}

TEST_F(OptionLines, NonNumbersEndTheRunWithStatus2) {
  for (const char* line : {"n : 1.5\n", "n : abc\n", "n : 12x\n"}) {
    io::reset_units();
    OptionSection s = open_lines(line);
    EXPECT_EQ(stop_status([&] { s.next_int(0); }), 2) << line;
  }
  io::reset_units();
  OptionSection s = open_lines("r : 1.0.0\n");
  EXPECT_EQ(stop_status([&] { s.next_real(0.0); }), 2);
}

// A switch takes Yes or No in any letter case; a word after it on the line is a
// comment. Any other word stops the run (status 1), so that a misspelt switch never
// runs as No: the message names the file, the line, the line read, the option and the
// words it takes.
TEST_F(OptionLines, SwitchWords) {
  struct Case {
    const char* word;
    bool value;
  } accepted[] = {{"Yes", true}, {"yes", true}, {"YES", true}, {"yEs", true},
                  {"No", false}, {"no", false}, {"NO", false}, {"nO", false}};
  std::string text;
  for (const Case& c : accepted) text += std::string("switch : ") + c.word + "   comment\n";
  OptionSection s = open_lines(text);
  for (const Case& c : accepted) EXPECT_EQ(s.next_yes("switch"), c.value) << c.word;

  const char* refused[] = {"Yse", "Oui", "oui", "Non", "Y", "N", "1", "0", "true", "Yes.", "Yes,", "Yesterday", "Noo"};
  for (const char* w : refused) {
    io::reset_units();
    io::set_listing(&out);
    out.str("");
    OptionSection r = open_lines(std::string("first : 1\n PME                : ") + w + "  comment\n");
    r.next_int(0);
    EXPECT_EQ(stop_status([&] { r.next_yes("PME"); }), 1) << w;
    const std::string file = (dir / "lines").string();
    EXPECT_EQ(out.str(), "\n\n Error : in " + file + ", line 2 (\" PME                : " + w +
                             "  comment\"), the option PME of the section energie takes Yes or No (in any letter "
                             "case), not '" + w + "', must stop\n\n\n")
        << w;
  }
}

// A line with its own words besides Yes and No takes those too, in any letter case,
// and names them when it refuses a word.
TEST_F(OptionLines, ChoiceWords) {
  OptionSection s = open_lines("m : noH\nm : NOH\nm : yes\nm : no\nm : Res\n");
  for (const char* want : {"noH", "noH", "Yes", "No"}) {
    s.read();
    EXPECT_EQ(s.choice({"Yes", "noH", "No"}, "Matrice de covariance"), want);
  }
  s.read();
  EXPECT_EQ(stop_status([&] { s.choice({"Yes", "noH", "No"}, "Matrice de covariance"); }), 1);
  EXPECT_NE(out.str().find("the option Matrice de covariance of the section energie takes Yes, noH or No (in any "
                           "letter case), not 'Res', must stop"),
            std::string::npos)
      << out.str();
}

// A value that does not convert ends the run with status 2 and a message that names
// the file, the line, the text read and the option the reader expected there (which
// the label of the line does not name when an option line is missing above it).
TEST_F(OptionLines, ConversionMessageNamesTheFileTheLineAndTheOption) {
  OptionSection s = open_lines(" rpol2                            : 8.0\n Force-field water                : No\n");
  s.next_real(0.0, "rpol2");
  EXPECT_EQ(stop_status([&] { s.next_real(0.0, "rswap"); }), 2);
  EXPECT_EQ(out.str(), "\n\n Input conversion error: bad real number 'No' read for the option rswap of the section "
                       "energie, must stop\n In " + (dir / "lines").string() +
                           ", line 2, the line read is \" Force-field water                : No\"\n\n\n");
  // Without a name the option is the line's own label.
  io::reset_units();
  io::set_listing(&out);
  out.str("");
  OptionSection t = open_lines("   - iteration initiale : 1.5\n");
  EXPECT_EQ(stop_status([&] { t.next_int(0); }), 2);
  EXPECT_NE(out.str().find("bad integer '1.5' read for the option iteration initiale of the section energie"),
            std::string::npos)
      << out.str();
}

TEST_F(OptionLines, OptionalLineComparedOverTheWholeLabel) {
  OptionSection s = open_lines(
      "    Verlet list buffer factor : 3\n"
      "     Verlet list buffer factor : 7\n");
  // One leading blank too few: given back, and the same line comes next.
  EXPECT_FALSE(s.optional("     Verlet list buffer factor"));
  s.read();
  EXPECT_EQ(s.line().substr(0, 8), "    Verl");
  EXPECT_TRUE(s.optional("     Verlet list buffer factor"));
  int32_t v = 0;
  s.value(v);
  EXPECT_EQ(v, 7);
}

TEST_F(OptionLines, GuardedAndUnguardedEndOfFile) {
  OptionSection s = open_lines("only line : 1\n");
  s.read();
  EXPECT_EQ(stop_status([&] { s.read(); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options energie \n\n");
  out.str("");
  EXPECT_EQ(stop_status([&] { s.optional("     Verlet"); }), 1);
  EXPECT_EQ(out.str(), "\n Fichier input trop court : options energie \n\n");
  out.str("");
  EXPECT_EQ(stop_status([&] { s.read_unguarded(); }), 2);
  EXPECT_EQ(stop_status([&] { s.optional("     Verlet", false); }), 2);
}

TEST_F(OptionLines, LinesAreCutAt120Columns) {
  const std::string long_line = "label :" + std::string(112, ' ') + "12345";
  OptionSection s = open_lines(long_line + "\n");
  s.read();
  EXPECT_EQ(s.line().size(), 1024u);
  EXPECT_EQ(s.line().substr(119, 2), "1 ");
  int32_t v = 0;
  s.value(v);
  EXPECT_EQ(v, 1);
}

TEST_F(OptionLines, Readpar) {
  Array<int32_t, 2> w(Range(2), Range(4));
  w.fill(-7);
  readpar(1024, padded("  ab  cd e"), 4, w);
  EXPECT_EQ(w(1, 1), 3);
  EXPECT_EQ(w(2, 1), 4);
  EXPECT_EQ(w(1, 2), 7);
  EXPECT_EQ(w(2, 2), 8);
  EXPECT_EQ(w(1, 3), 10);
  EXPECT_EQ(w(2, 3), 10);
  EXPECT_EQ(w(1, 4), -7);
  EXPECT_EQ(w(2, 4), -7);

  // Tabs and commas belong to words; a word running to the last scanned column
  // has no last column and the next word starts from the same place.
  w.fill(-7);
  readpar(5, "a,\tbc", 2, w);
  EXPECT_EQ(w(1, 1), 1);
  EXPECT_EQ(w(2, 1), -7);
  EXPECT_EQ(w(1, 2), 1);

  w.fill(-7);
  readpar(1024, padded(""), 4, w);
  EXPECT_EQ(w(1, 1), -7);
  readpar(1024, padded("x"), 0, w);
  EXPECT_EQ(w(1, 1), -7);
}

TEST_F(OptionLines, Finter) {
  int32_t nk = 0;
  finter("ab cd     ", 10, 2, nk);
  EXPECT_EQ(nk, 5);
  finter("ab cd     ", 10, 5, nk);
  EXPECT_EQ(nk, 5);
  finter("ab cd", 5, 2, nk);  // the word runs up to the last scanned column
  EXPECT_EQ(nk, 2);
  finter("ab cd     ", 2, 4, nk);
  EXPECT_EQ(nk, 4);
}

}  // namespace
}  // namespace quendar::testing
