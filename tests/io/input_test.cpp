/*
 * Checks how text is turned into numbers, logicals and strings, both item by item in free form and
 * by column under a format. Good input is compared with exact values. Bad input goes through
 * conversion_stop, which resets the unit table, catches the stop, checks for status 2 and returns
 * the message, so each such call starts with no file or last-read line left over from an earlier
 * one. The try forms report failure by returning false instead.
 */
#include "io/input.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "io/units.hpp"

namespace io = quendar::io;
using quendar::run_stopped;

namespace {

// Runs f, expects the input conversion stop, returns the listing it printed.
template <class F>
std::string conversion_stop(F f) {
  std::ostringstream os;
  io::reset_units();
  // Set after reset_units, because the reset gives the listing back to standard output.
  io::set_listing(&os);
  // Stays -1 if f returns without stopping, so a conversion that wrongly succeeds fails the check
  // below.
  int status = -1;
  try {
    f();
  } catch (const run_stopped& e) {
    status = e.status;
  }
  // The listing holds a pointer to the local os, so it must be detached before os goes out of
  // scope.
  io::set_listing(nullptr);
  EXPECT_EQ(status, 2);
  return os.str();
}

}  // namespace

TEST(ListDirected, Reals) {
  // A comma or slash ends the value, a repeat count is dropped (3*2 gives 2), and a sign after the
  // digits starts an exponent without a letter: 1.0+3 is 1.0e3.
  const std::vector<std::pair<const char*, double>> cases = {
      {"300.", 300.0},   {"1e-3", 1e-3},     {"1.d-3", 1e-3}, {"1.D-3", 1e-3},
      {"+5", 5.0},       {"-.5", -0.5},      {"5,3", 5.0},    {"  12  ", 12.0},
      {"1.0+3", 1000.0}, {"2.5e+2/x", 250.0}, {"3*2", 2.0},   {"0.1", 0.1},
  };
  for (const auto& [w, v] : cases) {
    const auto r = io::list_real(w);
    ASSERT_TRUE(r.has_value()) << w;
    // Exact equality is meant: the conversion must give the same double as the compiler does for
    // the literal.
    EXPECT_EQ(*r, v) << w;
  }
}

// No field holds a non-finite value: the words and a value past the double range
// are conversion errors, and the non-stopping form refuses them too.
TEST(ListDirected, NonFiniteRealsStopWithStatus2) {
  for (const char* w : {"inf", "-Infinity", "NaN", "nan", "1e400", "-1.d999", "1.0+400"}) {
    EXPECT_EQ(conversion_stop([w] { io::list_real(w); }),
              "\n\n Input conversion error: bad real number '" + std::string(w) + "', must stop\n\n\n");
    double x = 0;
    EXPECT_FALSE(io::try_real(w, x)) << w;
  }
  EXPECT_EQ(*io::list_real("1e308"), 1e308);  // large but finite
}

TEST(ListDirected, Integers) {
  const std::vector<std::pair<const char*, int32_t>> cases = {
      {"+5", 5}, {"-42", -42}, {"5,3", 5}, {"7/", 7}, {" 12 ", 12}, {"2*9", 9},
  };
  for (const auto& [w, v] : cases) {
    const auto r = io::list_int(w);
    ASSERT_TRUE(r.has_value()) << w;
    EXPECT_EQ(*r, v) << w;
  }
  // 99999999999 is above 2147483647, so it needs the 64-bit form; list_int stops on the same text.
  EXPECT_EQ(*io::list_int64("99999999999"), 99999999999LL);
}

TEST(ListDirected, NoValue) {
  // A separator, or the end of the text, before any value gives an empty optional, not a stop. In
  // ",5" the 5 is not reached, and "3*" repeats nothing.
  for (const char* w : {",5", "/", "", "    ", "3*", ",", "/7"}) {
    EXPECT_FALSE(io::list_int(w).has_value()) << w;
    EXPECT_FALSE(io::list_real(w).has_value()) << w;
  }
}

TEST(ListDirected, NotANumberStopsWithStatus2) {
  EXPECT_EQ(conversion_stop([] { io::list_real("abc"); }),
            "\n\n Input conversion error: bad real number 'abc', must stop\n\n\n");
  EXPECT_EQ(conversion_stop([] { io::list_int("1.5"); }),
            "\n\n Input conversion error: bad integer '1.5', must stop\n\n\n");
  // A real is refused even when it is whole, as in "300." or "1e3"; nothing is rounded or cut to
  // fit an integer.
  for (const char* w : {"300.", "1e3", "12abc", "+", "-.5", "inf"})
    conversion_stop([w] { io::list_int(w); });
  for (const char* w : {"12abc", "1.5x", ".", "1e", "5+", "1.5e", "e5", "--1"})
    conversion_stop([w] { io::list_real(w); });
  conversion_stop([] { io::list_int("99999999999"); });  // past a 4-byte integer
}

// A field of a fixed-column file that does not convert names the file, the line and
// the text read (the last line read from a file), and nothing once the file is
// closed; a reader's own place, with the option, comes before it.
TEST(FixedColumns, ConversionStopNamesTheLineRead) {
  const std::string path = ::testing::TempDir() + "quendar_columns_" + std::to_string(::getpid()) + ".txt";
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the unit opens the file.
  std::ofstream(path) << "first line\n   1        12x  polarizability\n";
  const std::string message = conversion_stop([&] {
    // Opened inside the lambda because conversion_stop resets the units before calling it.
    ASSERT_EQ(io::open(20, path, io::Status::old), 0);
    std::string line;
    io::read_line(20, line);
    io::read_line(20, line);
    // 4x and 8x skip columns 1 to 12, so i3 reads columns 13 to 15, which hold "12x".
    io::read_formatted("(4x,8x,i3)", line);
  });
  EXPECT_EQ(message, "\n\n Input conversion error: bad integer '12x', must stop\n In " + path +
                         ", line 2, the line read is \"   1        12x  polarizability\"\n\n\n");
  EXPECT_EQ(conversion_stop([&] {
              ASSERT_EQ(io::open(20, path, io::Status::old), 0);
              std::string line;
              io::read_line(20, line);
              io::close(20);
              io::list_int("1.5");
            }),
            "\n\n Input conversion error: bad integer '1.5', must stop\n\n\n");
  const io::ConversionPlace place{"donnee", 12, " Temperature : hot", "the option Temperature of the section macro"};
  EXPECT_EQ(conversion_stop([&] {
              // Must be a named object: an unnamed temporary would be gone before list_real runs.
              const io::ConversionScope at(place);
              io::list_real("hot");
            }),
            "\n\n Input conversion error: bad real number 'hot' read for the option Temperature of the section macro,"
            " must stop\n In donnee, line 12, the line read is \" Temperature : hot\"\n\n\n");
  std::remove(path.c_str());
}

TEST(ListDirected, TryDoesNotStop) {
  int64_t i = -1;
  double x = -1;
  EXPECT_TRUE(io::try_int("17", i));
  EXPECT_EQ(i, 17);
  EXPECT_FALSE(io::try_int("1.5", i));
  // False covers a missing value as well as bad text, so a caller cannot tell the two apart by the
  // result.
  EXPECT_FALSE(io::try_int(",5", i));
  EXPECT_TRUE(io::try_real("1.d-3", x));
  EXPECT_EQ(x, 1e-3);
  EXPECT_FALSE(io::try_real("abc", x));
}

TEST(ListDirected, ListRead) {
  using K = io::Item::Kind;
  // The doubled quote stands for one, and 2*4 fills two integer items. The slash then leaves the
  // seventh item unread, so 9 never appears.
  auto v = io::list_read("  3, 1.5d0  T 'it''s' 2*4 / 9",
                         {K::Int, K::Real, K::Logical, K::Text, K::Int, K::Int, K::Int});
  ASSERT_EQ(v.size(), 6u);  // the slash ends the list
  EXPECT_EQ(v[0].i, 3);
  EXPECT_EQ(v[1].r, 1.5);
  EXPECT_TRUE(v[2].l);
  EXPECT_EQ(v[3].s, "it's");
  EXPECT_EQ(v[4].i, 4);
  EXPECT_EQ(v[5].i, 4);

  v = io::list_read("1 2", {K::Real, K::Real, K::Real});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].r, 2.0);
  // An empty place between separators ends the result there: ",5" gives no items and "1,,5" only
  // the first. Blanks around a single comma, as in "1 , 5", do not make an empty place.
  EXPECT_EQ(io::list_read(",5", {K::Int, K::Int}).size(), 0u);
  EXPECT_EQ(io::list_read("1,,5", {K::Int, K::Int}).size(), 1u);
  v = io::list_read("1 , 5", {K::Int, K::Int});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].i, 5);
  v = io::list_read(".true. .f fxyz", {K::Logical, K::Logical, K::Logical});
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[0].l);
  EXPECT_FALSE(v[1].l);
  EXPECT_FALSE(v[2].l);
  conversion_stop([] { io::list_read("1 x", {K::Int, K::Int}); });
  conversion_stop([] { io::list_read("yes", {K::Logical}); });
}

TEST(FixedColumn, Fields) {
  using K = io::Item::Kind;
  // Without a point in the field, the last three digits are decimals: 12345 becomes 12.345. The
  // line may be shorter than the field.
  auto v = io::read_formatted("(f6.3)", "12345");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].kind, K::Real);
  EXPECT_EQ(v[0].r, 12.345);
  // A written point overrides the format's decimals; otherwise they apply before the exponent, so
  // "12345E2" under f7.3 is 12.345 times 100. Blanks between digits are skipped, and a blank field
  // or a lone sign reads as zero.
  const std::vector<std::tuple<const char*, const char*, double>> reals = {
      {"(f6.3)", "  1.5 ", 1.5},      {"(f7.3)", " -1.2-3", -1.2e-3}, {"(f7.3)", "12345E2", 1234.5},
      {"(f6.1)", "1 2 3 ", 12.3},     {"(f6.1)", "      ", 0.0},      {"(f6.1)", "   +  ", 0.0},
      {"(e6.2)", " 1.5d3", 1500.0},   {"(f3.2)", " .5", 0.5},         {"(f3.2)", "-5", -0.05},
      {"(f3.2)", "1e5", 1000.0},      {"(g10.3)", "   2.5E-01", 0.25}, {"(d8.0)", "1.D2", 100.0},
      {"(f10.4)", "", 0.0},           {"(es9.2)", "1.00E+02", 100.0},
  };
  for (const auto& [f, line, want] : reals) {
    v = io::read_formatted(f, line);
    ASSERT_EQ(v.size(), 1u) << f;
    EXPECT_EQ(v[0].r, want) << f << " '" << line << "'";
  }
  v = io::read_formatted("(i5)", " 1 2 ");
  EXPECT_EQ(v[0].i, 12);
  // l5 takes "  .t ", l3 takes the " F" that is left, and l2 starts beyond the text.
  v = io::read_formatted("(l5,l3,l2)", "  .t  F");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_TRUE(v[0].l);
  EXPECT_FALSE(v[1].l);
  EXPECT_FALSE(v[2].l);  // past the end of the line: blank, false
  v = io::read_formatted("(a5,a3,a)", "abcdefghij");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].s, "abcde");
  EXPECT_EQ(v[1].s, "fgh");
  EXPECT_EQ(v[2].s, "ij");
  v = io::read_formatted("(a5)", "ab");
  EXPECT_EQ(v[0].s, "ab   ");
}

TEST(FixedColumn, LayoutRepeatsAndGroups) {
  // A residue line: name, blank column, atom count, three coordinates.
  auto v = io::read_formatted("(a4,1x,i5,3f10.4)", "HOH     12    1.0000   -2.5000      3.25");
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].s, "HOH ");
  EXPECT_EQ(v[1].i, 12);
  EXPECT_EQ(v[2].r, 1.0);
  EXPECT_EQ(v[3].r, -2.5);
  EXPECT_EQ(v[4].r, 3.25);
  // t6 reads "12" in columns 6 and 7, tl4 steps back from column 8 to 4 for "34", and t9 jumps to
  // the x.
  v = io::read_formatted("(t6,i2,tl4,i2,t9,a1,1x,a1)", "abc3412 x y");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].i, 12);
  EXPECT_EQ(v[1].i, 34);
  EXPECT_EQ(v[2].s, "x");
  EXPECT_EQ(v[3].s, "y");
  v = io::read_formatted("(2(i2,1x),/,i3,a2)", "1  2  3");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[1].i, 2);
  EXPECT_EQ(v[2].i, 0);  // after a slash: the next record is not given, blank fields
  EXPECT_EQ(v[3].s, "  ");
}

TEST(FixedColumn, BadFieldsStopWithStatus2) {
  conversion_stop([] { io::read_formatted("(i5)", "  1.5"); });
  // Unlike in a real field, a lone sign in an integer field is an error.
  conversion_stop([] { io::read_formatted("(i5)", "   + "); });
  conversion_stop([] { io::read_formatted("(f6.1)", "1.5e  "); });
  conversion_stop([] { io::read_formatted("(f3.2)", "5+"); });
  conversion_stop([] { io::read_formatted("(l5)", "  x  "); });
}
