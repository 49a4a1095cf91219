// The alchemy section and the alchemical site list file.
#include <gtest/gtest.h>

#include <string>

#include "input/alc_list.hpp"
#include "input/section_readers.hpp"
#include "section_fixture.hpp"

namespace quendar::testing {
namespace {

// The cases edit this text by line number through with_line or by searching for words in it, so
// its line order and wording are part of what they rely on.
std::string alchemy_section() { return rest_text("alchemy_full.txt"); }

// The section with line n (1-based) replaced by `lines` (empty deletes it).
std::string with_line(int n, const std::string& lines) {
  // The replacement must carry its own newline, because the old line is dropped together with its
  // own. Line n has to exist and end with a newline: a failed find gives npos, and npos + 1 is 0,
  // which would restart from the top of the text.
  std::string text = alchemy_section();
  size_t at = 0;
  for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at) + lines + text.substr(text.find('\n', at) + 1);
}

class Alchemy : public SectionTest {
 protected:
  // The status -1 means that the reader came back without stopping the run. ASSERT_EQ inside a
  // helper leaves only the helper, so after a failure here the calling test still goes on to its
  // own expectations.
  void read(const std::string& text) { ASSERT_EQ(run(on(foptal), text), -1); }
  int stops(const std::string& text) { return run(on(foptal), text); }
};

TEST_F(Alchemy, FullSection) {
  // Leftovers of an earlier structure, set before the read so that the zeros expected further down
  // prove that the section empties the site tables.
  st.nalch = 7;
  st.malch(2, 3) = 9;
  st.cpalch(5, 1) = 1.5;
  read(alchemy_section());
  const auto& p = st;
  EXPECT_TRUE(p.calch);
  EXPECT_TRUE(p.cfull_alc);
  EXPECT_TRUE(p.capprox_alc);
  EXPECT_EQ(p.nconmax_alc, 20);
  EXPECT_TRUE(p.calch_output);
  EXPECT_EQ(p.n_alchem, 0);
  EXPECT_EQ(p.nmethal, 1);
  EXPECT_EQ(p.nitalch, 11);
  EXPECT_EQ(p.ndalch1, 10000);
  EXPECT_EQ(p.ndalch2, 20000);
  EXPECT_EQ(p.nalcm, 50);
  EXPECT_EQ(p.nsegname_alchemy, 3);
  // Names are kept blank-padded to 1024 characters: 5 letters and 1019 blanks here.
  EXPECT_EQ(p.nomcla_cible, "cible" + std::string(1019, ' '));
  EXPECT_EQ(p.cla_type(1), std::string(1024, ' '));  // no restraint classes asked for
  EXPECT_EQ(p.nalch, 0);
  EXPECT_EQ(p.malch(2, 3), 0);
  EXPECT_DOUBLE_EQ(p.cpalch(5, 1), 0.0);
  // The reader must consume its own section and no more, so that the next read gets the line after
  // it.
  EXPECT_EQ(next_line(), "END");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Alchemy, RestraintClassSelector) {
  // Must be set before the read: with it off, the same section text leaves cla_type blank, as
  // FullSection checks.
  st.cancla = true;
  read(alchemy_section());
  EXPECT_EQ(st.cla_type(1), "sel" + std::string(1021, ' '));
  EXPECT_EQ(st.cla_type(2), "val" + std::string(1021, ' '));
  EXPECT_DOUBLE_EQ(st.cla_dist, 2.5);
  EXPECT_DOUBLE_EQ(st.ckfix(1), 10.0);
  io::close(unit);
  // The last number of the line, the one read into ckfix(1), is left out. In these tests a value
  // that is absent or of the wrong type ends with status 2, and a refusal by the reader itself
  // with status 1.
  EXPECT_EQ(stops(with_line(10, "cible sel val 2.5\n")), 2);
}

TEST_F(Alchemy, FirstLine) {
  struct Case {
    const char* value;
    bool calch;
    int nconmax, n_alchem;
  };
  // "Yes fullest" passes because the word only has to begin with "full". The number is optional,
  // gives 0 when absent and is read even when the answer is No. With No, n_alchem becomes 1
  // although the kind line of the section says 0.
  const Case cases[] = {{"Yes full", true, 0, 0}, {"Yes full 20", true, 20, 0},
                        {"Yes fullest", true, 0, 0}, {"No precise 5", false, 5, 1},
                        {"No", false, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Seeded again for each case, since the site count must go back to 0 with the alchemy off as
    // well as on.
    st.nalch = 3;
    read(with_line(1, std::string(" Alchemy : ") + c.value + "\n"));
    EXPECT_EQ(st.calch, c.calch);
    EXPECT_EQ(st.nconmax_alc, c.nconmax);
    EXPECT_EQ(st.n_alchem, c.n_alchem);
    EXPECT_EQ(st.nalch, 0);
    io::close(unit);
  }
}

TEST_F(Alchemy, YesWithoutFullIsRefused) {
  struct Case {
    const char* value;
    const char* shown;
  };
  // The message shows the refused word in a field of six characters: "precise" is cut to "precis",
  // "ful" gets three blanks, and an absent word gives six blanks.
  for (const Case& c : {Case{"Yes", "      "}, Case{"Yes precise", "precis"}, Case{"Yes ful", "ful   "}}) {
    out.str("");
    EXPECT_EQ(stops(with_line(1, std::string(" Alchemy : ") + c.value + "\n")), 1) << c.value;
    EXPECT_EQ(out.str(), std::string("\n Error in foptal : option ") + c.shown +
                             " non supported, use full instead, must stop \n\n");
    io::close(unit);
  }
}

TEST_F(Alchemy, TestAreaKindAndOptionalLines) {
  std::string text = with_line(3, " Type : 4 0.001\n");
  read(text);
  EXPECT_EQ(st.n_alchem, 4);
  EXPECT_DOUBLE_EQ(st.dsurface_ta, 0.001);
  EXPECT_EQ(st.nitalch, 0);  // whatever the window line said
  io::close(unit);
  EXPECT_EQ(stops(with_line(3, " Type : 4\n")), 2);  // the area step is required
  io::close(unit);

  // A fresh record, so that the kind 4 and the area step of the first read cannot be taken for the
  // results of the second one.
  st = Partage{};
  text = with_line(8, "");
  text = text.substr(0, text.find("     - detail")) + text.substr(text.find(" Type de"));
  read(text);
  EXPECT_FALSE(st.calch_output);
  EXPECT_EQ(st.n_alchem, 0);
  EXPECT_EQ(st.nmethal, 1);
  EXPECT_EQ(st.nsegname_alchemy, 0);
  EXPECT_EQ(st.nomcla_cible.substr(0, 6), "cible ");
  EXPECT_EQ(next_line(), "END");
}

// A kind outside those of the transformations (0 to 4) would run none and report
// free energies of 0: refused with the file and the line when the alchemy is on, left
// alone when it is off (the kind then becomes 1).
TEST_F(Alchemy, TransformationKindOutsideItsRangeIsRefused) {
  // The two nearest values outside 0 to 4, and one far outside.
  for (const char* kind : {"5", "-1", "1000000"}) {
    SCOPED_TRACE(kind);
    out.str("");
    EXPECT_EQ(stops(with_line(3, std::string(" Type : ") + kind + "\n")), 1);
    const std::string said = out.str();
    EXPECT_NE(said.find("or 4 (test area), not " + std::string(kind) + ", must stop"), std::string::npos) << said;
    EXPECT_NE(said.find(" In " + (dir / "section.txt").string() + ", line 3"), std::string::npos) << said;
    io::close(unit);
  }
  for (const char* kind : {"0", "1", "2", "3"}) {
    SCOPED_TRACE(kind);
    read(with_line(3, std::string(" Type : ") + kind + "\n"));
    EXPECT_EQ(st.n_alchem, std::stoi(kind));
    io::close(unit);
  }
  std::string off = with_line(3, " Type : 5\n");
  // with_line starts from the unedited section on each call and so cannot be chained. The second
  // edit is made in place, stopping before the newline so that the later lines keep their numbers.
  off.replace(0, off.find('\n'), " Transformation alchimique : No");
  read(off);
  EXPECT_EQ(st.n_alchem, 1);
}

TEST_F(Alchemy, Estimator) {
  struct Case {
    const char* word;
    int nmethal;
  };
  // The word is matched whole and with its case: "fep" and "TIS" are not taken for FEP and TI. An
  // unknown word gives -1 and does not stop the run.
  for (const Case& c : {Case{"FEP", 0}, Case{"TI", 1}, Case{"JAR", 2}, Case{"fep", -1}, Case{"TIS", -1}}) {
    read(with_line(4, std::string(" Methode : ") + c.word + "\n"));
    EXPECT_EQ(st.nmethal, c.nmethal) << c.word;
    io::close(unit);
  }
}

TEST_F(Alchemy, TruncatedOrMalformed) {
  const std::string text = alchemy_section();
  // Cut just before the closing line, so the reader meets the end of the file while still inside
  // the section.
  EXPECT_EQ(stops(text.substr(0, text.find(" fin"))), 1);
  EXPECT_EQ(out.str(), "\n Error in foptal \n\n");
  io::close(unit);
  // The line counts in thousands of steps: 3000000 x 1000 = 3e9 is above 2147483647, the largest
  // 4-byte integer.
  EXPECT_EQ(stops(with_line(6, " Equilibration : 3000000\n")), 1);  // 3e9 steps do not fit
  io::close(unit);
  EXPECT_EQ(stops(with_line(5, " Nombre de fenetres : 1.5\n")), 2);
}

class SiteList : public SectionTest {};

TEST_F(SiteList, AtomSitesThenResidueSites) {
  st.nom3 = rest_data("mol1");
  st.nom3.resize(1024, ' ');
  st.nalch = 2;  // left by a previous structure: emptied first
  // Slot 4 will hold the residue site, which has no atom name, so the stale name must have turned
  // to blanks by then.
  st.chalch(2, 4) = "XX  ";
  alc_list(st, st);
  const auto& p = st;
  ASSERT_EQ(p.nalch, 4);
  EXPECT_EQ(p.malch(1, 1), 12);
  EXPECT_EQ(p.malch(3, 1), 45);
  EXPECT_EQ(p.malch(5, 1), 0);
  EXPECT_EQ(p.chalch(2, 1), "    ");
  // Site 2 has its line complete. The four numbers after the name go to cpalch(5) to cpalch(8) in
  // the order of the line: mass, two charges, polarizability.
  EXPECT_EQ(p.malch(1, 2), 3);
  EXPECT_EQ(p.malch(3, 2), 10);
  EXPECT_EQ(p.malch(5, 2), 2);
  EXPECT_EQ(p.chalch(2, 2), "OT  ");
  EXPECT_DOUBLE_EQ(p.cpalch(5, 2), 15.999);
  EXPECT_DOUBLE_EQ(p.cpalch(6, 2), -0.834);
  EXPECT_DOUBLE_EQ(p.cpalch(7, 2), 1.5);
  EXPECT_DOUBLE_EQ(p.cpalch(8, 2), 2.0);
  EXPECT_EQ(p.malch(1, 3), 5);
  EXPECT_EQ(p.chalch(2, 3), "HT2X");
  EXPECT_DOUBLE_EQ(p.cpalch(5, 3), 1.008);
  EXPECT_DOUBLE_EQ(p.cpalch(6, 3), 0.0);
  // the residue line comes first in the file and last in the table
  EXPECT_EQ(p.malch(1, 4), -7);
  // For a residue site the number is stored negated in malch(1), which tells it from an atom site,
  // and the target goes to malch(2) instead of malch(3).
  EXPECT_EQ(p.malch(2, 4), 2);
  EXPECT_EQ(p.chalch(2, 4), "    ");
  // The list is read on unit 1, which has to be free again for the second call below.
  EXPECT_FALSE(io::is_open(1));
  // a second structure's list replaces the first one's
  alc_list(st, st);
  EXPECT_EQ(p.nalch, 4);
}

TEST_F(SiteList, LinesOfNeitherKindLeaveTheTableEmpty) {
  st.nom3 = write_file("empty.alc", " titre\nrien ici\n  x\n");
  // alc_list appends ".alc" itself, so the four characters of the extension are taken off the
  // path.
  st.nom3.resize(st.nom3.size() - 4);
  alc_list(st, st);
  EXPECT_EQ(st.nalch, 0);
}

TEST_F(SiteList, TwoArrowsOnOneLine) {
  // Each arrow makes a site of its own. The text is 34 characters long, and 990 blanks bring it to
  // the full line of 1024.
  alc_ato(st, "   12 -> 45 1 OT 1. 2. 3. 4. -> 46" + std::string(990, ' '));
  ASSERT_EQ(st.nalch, 2);
  EXPECT_EQ(st.malch(1, 2), 12);  // the atom number is read again from column 1
  EXPECT_EQ(st.malch(3, 2), 46);
  EXPECT_DOUBLE_EQ(st.cpalch(8, 1), 4.0);
  // alc_ato and alc_res add after the sites already there, hence slot 3; emptying the table is
  // left to alc_list.
  alc_res(st, "res 9 -> 3" + std::string(1014, ' '));
  EXPECT_EQ(st.malch(1, 3), -9);
  EXPECT_EQ(st.malch(2, 3), 3);
}

TEST_F(SiteList, CapacityAndFormat) {
  std::string lines = " titre\n";
  // One line more than the 100 sites the table holds. The stop comes at the 101st, with the first
  // 100 already stored.
  for (int i = 1; i <= 101; ++i) lines += "   " + std::to_string(i) + " -> 5\n";
  st.nom3 = write_file("big.alc", lines);
  st.nom3.resize(st.nom3.size() - 4);
  EXPECT_EQ(status_of([&] { alc_list(st, st); }), 1);
  EXPECT_EQ(out.str(), "\n\n foptal : depassement MAXALCH, must stop \n\n\n");
  EXPECT_EQ(st.nalch, 100);
  EXPECT_EQ(st.malch(1, 100), 100);
  io::reset_units();
  io::set_listing(&out);
  st.nom3 = write_file("noname.alc", " titre\n   4 -> 5 6\n");
  st.nom3.resize(st.nom3.size() - 4);
  EXPECT_EQ(status_of([&] { alc_list(st, st); }), 2);  // M without NAME
  io::reset_units();
  io::set_listing(&out);
  st.nom3 = write_file("notint.alc", " titre\n   4 -> x\n");
  st.nom3.resize(st.nom3.size() - 4);
  EXPECT_EQ(status_of([&] { alc_list(st, st); }), 2);
}

// End-2 values no atom can have are refused with the file and the line: a mass not
// above 0 or beyond 1e6 amu, a charge beyond 100 e, a negative polarizability or one
// beyond 1000 A^3. The bounds themselves are taken.
TEST_F(SiteList, UnphysicalEndTwoValuesAreRefusedWithTheirLine) {
  const struct {
    const char* values;
    const char* fault;  // "" : accepted
  } cases[] = {
      {"22.99 0.5 0.5 -100000", "polarizability -1.0000E+05 outside 0..1000 A^3"},
      {"1e9 0.5 0.5 0.24", "mass 1.0000E+09 outside 0 (excluded)..1.0000E+06 amu"},
      {"0 0.5 0.5 0.24", "mass 0.0000E+00 outside 0 (excluded)..1.0000E+06 amu"},
      {"-1 0.5 0.5 0.24", "mass -1.0000E+00 outside 0 (excluded)..1.0000E+06 amu"},
      {"22.99 101 0.5 0.24", "charge 1.0100E+02 outside -100..100 e"},
      {"22.99 0.5 -250 0.24", "charge -2.5000E+02 outside -100..100 e"},
      {"1e6 100 -100 1000", ""},
      {"22.99 0 0 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    io::reset_units();
    io::set_listing(&out);
    out.str("");
    st.nom3 = write_file("site.alc", std::string(" titre\n   7 -> 30 11 NA 1.0 0.2 0.2 0.1\n   1 -> 30 11 NA ") +
                                         c.values + "\n");
    st.nom3.resize(st.nom3.size() - 4);
    const std::string file = st.nom3 + ".alc";
    if (*c.fault) {
      EXPECT_EQ(status_of([&] { alc_list(st, st); }), 1);
      EXPECT_EQ(out.str(), "\n\n Error in alc_list : " + file + " line 3 : end-2 " + c.fault + ", must stop\n\n\n");
    } else {
      EXPECT_EQ(status_of([&] { alc_list(st, st); }), -1) << out.str();
      EXPECT_EQ(st.nalch, 2);
    }
  }
}

TEST_F(SiteList, MissingOrShortFile) {
  st.nom3 = (dir / "absent").string();
  EXPECT_EQ(status_of([&] { alc_list(st, st); }), 1);
  std::string name = (dir / "absent.alc").string();
  // The message prints the file name blank-padded to 120 characters.
  name.resize(120, ' ');
  EXPECT_EQ(out.str(), "\n\n Erreur : fichier inexistant " + name + "\n\n\n");
  io::reset_units();
  io::set_listing(&out);
  out.str("");
  // A title with no line after it is reported as an empty file, whereas the list above with a
  // title and unusable lines is read through and just gives no site.
  st.nom3 = write_file("short.alc", " titre seul\n");
  st.nom3.resize(st.nom3.size() - 4);
  EXPECT_EQ(status_of([&] { alc_list(st, st); }), 1);
  EXPECT_NE(out.str().find(" Erreur : fichier vide "), std::string::npos);
}

}  // namespace
}  // namespace quendar::testing
