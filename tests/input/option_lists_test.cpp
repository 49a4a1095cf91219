#include "input/option_lists.hpp"

#include <array>
#include <vector>

#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

using OptionLists = InputTest;

TEST_F(OptionLists, ReadListAtom) {
  std::array<int32_t, 7> t;
  t.fill(-1);
  const std::string line = padded("     Reference atoms : 5 type 7 atom");
  read_list_atom(line, 4, t);
  EXPECT_EQ((std::array<int32_t, 7>{-1, 5, 1, 7, 0, -1, -1}), t);
  t.fill(-1);
  read_list_atom(line, 2, t);
  EXPECT_EQ((std::array<int32_t, 7>{-1, 5, 1, -1, -1, -1, -1}), t);

  // Full value part; longer words that begin with a keyword match too.
  t.fill(-1);
  read_list_atom(padded("x : 12 atom 3 type 4 Gmasse"), 6, t);
  EXPECT_EQ((std::array<int32_t, 7>{-1, 12, 0, 3, 1, 4, 2}), t);
  t.fill(-1);
  read_list_atom(padded("x : 5 types"), 2, t);
  EXPECT_EQ(t[1], 5);
  EXPECT_EQ(t[2], 1);
  // The next search starts right after the four letters: the rest of a longer
  // word is read as the next number.
  EXPECT_EQ(stop_status([&] { read_list_atom(padded("x : 5 atome 3 type"), 4, t); }), 2);

  // Cyli only in the first pair, Elem in the first two.
  t.fill(-1);
  read_list_atom(padded("x : 2 Cyli 3 Elem"), 4, t);
  EXPECT_EQ((std::array<int32_t, 7>{-1, 2, 3, 3, 4, -1, -1}), t);
  t.fill(-1);
  read_list_atom(padded("x : 2 Elem 3 Cyli 9 atom"), 4, t);
  EXPECT_EQ(t[1], 2);
  EXPECT_EQ(t[2], 4);
  EXPECT_EQ(t[4], 0);  // the second pair passes over Cyli; its text is "3 Cyli 9"
  EXPECT_EQ(t[3], 3);
  t.fill(-1);
  read_list_atom(padded("x : 2 atom 3 type 4 Elem"), 6, t);
  EXPECT_EQ(t[5], -1);  // Elem is not a keyword of the third pair
  EXPECT_EQ(t[6], -1);

  // No keyword: nothing is set.
  t.fill(-1);
  read_list_atom(padded("x : 12"), 6, t);
  EXPECT_EQ((std::array<int32_t, 7>{-1, -1, -1, -1, -1, -1, -1}), t);
}

TEST_F(OptionLists, ReadListAtomWithoutColonSearchesFromColumnOne) {
  std::array<int32_t, 3> t{-1, -1, -1};
  read_list_atom(padded("8 Gmas"), 2, t);
  EXPECT_EQ(t[1], 8);
  EXPECT_EQ(t[2], 2);
  // A label holding a keyword is taken as the keyword, and the text before it is
  // not a number.
  EXPECT_EQ(stop_status([&] { read_list_atom(padded("the atoms 8 Gmas"), 2, t); }), 2);
}

TEST_F(OptionLists, ReadListAtomWithoutNumberStops) {
  std::array<int32_t, 3> t{-1, -1, -1};
  EXPECT_EQ(stop_status([&] { read_list_atom(padded("x :  atom"), 2, t); }), 2);
  EXPECT_EQ(stop_status([&] { read_list_atom(padded("x : ab atom"), 2, t); }), 2);
}

TEST_F(OptionLists, Ananum2) {
  std::vector<int32_t> m(11, -1);  // indices 0..10
  int32_t n = -1;
  ananum2(1024, padded("4 - 9 12"), n, 0, 10, m);
  EXPECT_EQ(n, 3);
  EXPECT_EQ((std::vector<int32_t>{-1, 4, 9, 12, -1, -1, -1, -1, -1, -1, -1}), m);
  ananum2(1024, padded("3-7"), n, 0, 10, m);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m[1], 3);
  EXPECT_EQ(m[2], 7);
  ananum2(1024, padded(""), n, 0, 10, m);
  EXPECT_EQ(n, 0);

  std::vector<int32_t> ring(5, 0);  // indices 1..5
  ananum2(1024, padded("1 2 3 4 5"), n, 1, 5, ring);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5}), ring);
  EXPECT_EQ(stop_status([&] { ananum2(1024, padded("1 2 3 4 5 6"), n, 1, 5, ring); }), 1);
  EXPECT_EQ(out.str(), "\n\n Erreur ananum2 : trop de donnees \n\n\n");
  EXPECT_EQ(stop_status([&] { ananum2(1024, padded("1 x 3"), n, 1, 5, ring); }), 2);
}

TEST_F(OptionLists, Ananum) {
  struct Case {
    const char* text;
    int32_t first, last;
  } cases[] = {{"  12 - 40", 12, 40},
               {"12-40", 12, 40},
               {"-3 - 5", -3, 5},
               {"123456789 - 2", 12345678, 2}};
  for (const Case& c : cases) {
    int32_t a = 0, b = 0;
    ananum(1024, padded(c.text), a, b);
    EXPECT_EQ(a, c.first) << c.text;
    EXPECT_EQ(b, c.last) << c.text;
  }
  int32_t a = 0, b = 0;
  for (const char* bad : {"12", "12 -", "", "1x - 4"})
    EXPECT_EQ(stop_status([&] { ananum(1024, padded(bad), a, b); }), 2) << bad;
}

TEST_F(OptionLists, Atorms) {
  st.nresi = 7;
  st.nresf = 9;
  atorms(st, 1024, padded("  all atoms"), padded("1 - 5"));
  EXPECT_EQ(st.rmstype(1), "all ");
  EXPECT_EQ(st.rmstype(2), "    ");
  EXPECT_EQ(st.nresi, 7);
  EXPECT_EQ(st.nresf, 9);

  atorms(st, 1024, padded("CA,CB N"), padded(" 3 - 40"));
  EXPECT_EQ(st.rmstype(1), " CA ");
  EXPECT_EQ(st.rmstype(2), " CB ");
  EXPECT_EQ(st.rmstype(3), " N  ");
  EXPECT_EQ(st.rmstype(4), "    ");
  EXPECT_EQ(st.nresi, 3);
  EXPECT_EQ(st.nresf, 40);

  // Four-character names are stored whole; two blanks end the list.
  atorms(st, 1024, padded("HG11;C/OXT  N"), padded("1-2"));
  EXPECT_EQ(st.rmstype(1), "HG11");
  EXPECT_EQ(st.rmstype(2), " C  ");
  EXPECT_EQ(st.rmstype(3), " OXT");
  EXPECT_EQ(st.rmstype(4), "    ");

  // A blank name text gives no names and still reads the range.
  atorms(st, 1024, padded(""), padded("4 - 6"));
  EXPECT_EQ(st.rmstype(1), "    ");
  EXPECT_EQ(st.nresi, 4);
  EXPECT_EQ(st.nresf, 6);

  EXPECT_EQ(stop_status([&] { atorms(st, 1024, padded("CA,HG111"), padded("1-2")); }), 1);
  EXPECT_EQ(out.str(), "\n\n Erreur atorms : atom name longer than 4 characters \n Names : CA,HG111\n\n\n");
}

}  // namespace
}  // namespace quendar::testing
