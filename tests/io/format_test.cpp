#include "io/format.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "io/units.hpp"

namespace io = quendar::io;
using io::items;

namespace {

struct Case {
  const char* fmt;
  io::Items values;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(io::format(c.fmt, c.values.v), c.want) << c.fmt;
}

}  // namespace

TEST(Format, ListingLines) {
  check({
      {"(/,' Quendar is using ',i0,'/',i0,' processor and ',i0,'/',i0,' threads.')",
       items(1, 4, 2, 8), "\n Quendar is using 1/4 processor and 2/8 threads.\n"},
      {"(//,' Erreur : fichier inexistant ',a120,//)", items(std::string("abc.prm")),
       "\n\n Erreur : fichier inexistant " + std::string(113, ' ') + "abc.prm\n\n\n"},
      {"(/,14x,'Process began at ',i2.2,' h ',i2.2,' min ',i2.2,' s (',i0,'/',i0,'/',i0,')')",
       items(7, 5, 0, 15, 12, 2026),
       "\n              Process began at 07 h 05 min 00 s (15/12/2026)\n"},
      {"('    - Atoms  : ',5i4)", items(1, 22, 333, 4444, 55555),
       "    - Atoms  :    1  22 3334444****\n"},
      {"('  - Number of constrains 'a11,'        : ',i6)", items("bonds", 12),
       "  - Number of constrains       bonds        :     12\n"},
      {"('    - Bond  coupled   : ',2(a4,1x))", items("C1", "O22"),
       "    - Bond  coupled   :   C1  O22\n"},
      {"('   Total allocated               ',a,x,'(',i0,' bytes).')", items("1.5 Mb", 1572864),
       "   Total allocated               1.5 Mb (1572864 bytes).\n"},
      {"('WARNING : non zero total force',es23.16,' > ', es10.3,' iter ',i6, ' label ', a10)",
       items(-0.1, 1.0e-6, 3, "dyn"),
       "WARNING : non zero total force-1.0000000000000001E-01 >  1.000E-06 iter      3 label "
       "       dyn\n"},
      {"(\" it''s \",i3)", items(5), " it''s   5\n"},
      {"(' it''s ',i3)", items(5), " it's   5\n"},
  });
}

TEST(Format, FixedPoint) {
  check({
      {"(f5.3)", items(0.5), "0.500\n"},
      {"(f4.3)", items(0.5), ".500\n"},
      {"(f5.3)", items(-0.5), "-.500\n"},
      {"(f6.3)", items(-0.5), "-0.500\n"},
      {"(f6.3)", items(-0.0001), "-0.000\n"},
      {"(f6.3)", items(-0.0), "-0.000\n"},
      {"(f0.3)", items(0.5), ".500\n"},
      {"(f0.3)", items(-0.5), "-.500\n"},
      {"(f0.3)", items(12.5), "12.500\n"},
      {"(f0.0)", items(0.4), "0.\n"},
      {"(f5.0)", items(0.4), "   0.\n"},
      {"(f1.0)", items(0.4), "*\n"},
      {"(f2.1)", items(0.04), ".0\n"},
      {"(f2.1)", items(-0.04), "**\n"},
      {"(f3.1)", items(-0.04), "-.0\n"},
      // Ties on exactly representable values round to even, as the exact value lies
      // on the tie; 0.35 is stored below the tie.
      {"(f4.1)", items(0.25), " 0.2\n"},
      {"(f4.1)", items(0.35), " 0.3\n"},
      {"(f4.0)", items(2.5), "  2.\n"},
      {"(f4.0)", items(3.5), "  4.\n"},
      {"(f7.2)", items(0.005), "   0.01\n"},
      {"(f7.2)", items(0.015), "   0.01\n"},
      {"(f7.2)", items(-0.125), "  -0.12\n"},
      {"(f8.3)", items(1e300), "********\n"},
      {"(f10.3)", items(1e10), "**********\n"},
      {"(3f10.4)", items(1.0, -2.5, 123456.0), "    1.0000   -2.5000**********\n"},
      {"(f10.4)", items(3), "    3.0000\n"},  // an integer on a real descriptor
  });
}

TEST(Format, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check({
      {"(f10.3)", items(nan), "       NaN\n"},
      {"(f10.3)", items(inf), "  Infinity\n"},
      {"(f10.3)", items(-inf), " -Infinity\n"},
      {"(f3.3)", items(inf), "Inf\n"},
      {"(f4.3)", items(-inf), "-Inf\n"},
      {"(e12.4)", items(nan), "         NaN\n"},
  });
}

TEST(Format, Exponential) {
  check({
      {"(e10.3)", items(123.45), " 0.123E+03\n"},
      {"(e9.3)", items(123.45), "0.123E+03\n"},
      {"(e8.3)", items(123.45), ".123E+03\n"},
      {"(e9.3)", items(-123.45), "-.123E+03\n"},
      {"(e8.3)", items(-1e-5), "********\n"},
      {"(e10.3)", items(0.0), " 0.000E+00\n"},
      {"(e10.3)", items(-0.0), "-0.000E+00\n"},
      {"(e10.3)", items(1e100), " 0.100+101\n"},
      {"(e10.3)", items(1e-100), " 0.100E-99\n"},
      {"(e12.4)", items(1e-300), "  0.1000-299\n"},
      {"(e12.4)", items(9.99995), "  0.1000E+02\n"},
      {"(e22.15)", items(0.1), " 0.100000000000000E+00\n"},
      {"(e12.3e3)", items(123.45), "  0.123E+003\n"},
      {"(e12.4e1)", items(1e-5), "   0.1000E-4\n"},
      {"(e12.4e1)", items(1e-10), "   0.1000E-9\n"},
      {"(e12.4e1)", items(1e-11), "************\n"},
      {"(es10.3)", items(123.45), " 1.235E+02\n"},
      {"(es10.3)", items(1e-100), " 1.000-100\n"},
      {"(es9.3)", items(-1e-5), "*********\n"},
      {"(es10.0)", items(123.45), "    1.E+02\n"},
      {"(d12.3)", items(123.45), "   0.123D+03\n"},
      {"(en12.3)", items(9999.5), "  10.000E+03\n"},
      {"(en12.3)", items(0.99995), " 999.950E-03\n"},
      {"(en12.3)", items(1234.5678), "   1.235E+03\n"},
      {"(en12.3)", items(-0.001234), "  -1.234E-03\n"},
      {"(en12.3)", items(0.0), "   0.000E+00\n"},
      {"(d12.3)", items(1e200), "   0.100+201\n"},
  });
}

TEST(Format, General) {
  check({
      {"(g12.4)", items(0.0), "   0.000    \n"},
      {"(g12.4)", items(1.0), "   1.000    \n"},
      {"(g12.4)", items(0.09999), "  0.9999E-01\n"},
      {"(g12.4)", items(9999.4), "   9999.    \n"},
      {"(g12.4)", items(9999.5), "  0.1000E+05\n"},
      {"(g12.4)", items(12345.0), "  0.1234E+05\n"},
      {"(g10.3)", items(0.09996), " 0.100    \n"},
      {"(g10.3)", items(-0.09996), "-0.100    \n"},
      {"(g10.3)", items(99.96), "  100.    \n"},
      {"(g10.3)", items(999.6), " 0.100E+04\n"},
      {"(g8.3)", items(-999.4), "********\n"},
      {"(g9.3)", items(-999.4), "-999.    \n"},
      {"(g5.3)", items(0.5), "*****\n"},
      {"(g12.4e3)", items(1e200), " 0.1000E+201\n"},
      // A value on a rounding boundary computed in double arithmetic goes up.
      {"(g12.4)", items(9.9995), "   10.00    \n"},
      {"(g12.4e3)", items(9.9995), "  10.00     \n"},
      {"(g3.1)", items(1.0), "***\n"},
      {"(g12.4)", items(5), "           5\n"},
      {"(g12.4)", items(true), "           T\n"},
      {"(g12.4)", items("abc"), "         abc\n"},
  });
}

TEST(Format, IntegersLogicalsTexts) {
  check({
      {"(i0)", items(-42), "-42\n"},
      {"(i0)", items(0), "0\n"},
      {"(i0.4)", items(-42), "-0042\n"},
      {"(i3)", items(-420), "***\n"},
      {"(i2)", items(-1), "-1\n"},
      {"(i1)", items(-1), "*\n"},
      {"(i2.2)", items(7), "07\n"},
      {"(i2.2)", items(123), "**\n"},
      {"('[',i5.0,']')", items(0), "[     ]\n"},
      {"(i0)", items(int64_t(-9223372036854775807LL - 1)), "-9223372036854775808\n"},
      {"(i6)", items(2.6), "     3\n"},  // a real on an integer descriptor: its nearest integer
      {"(i4)", items(1e30), "****\n"},
      {"(l5)", items(true), "    T\n"},
      {"(l1)", items(false), "F\n"},
      {"(a3)", items("abcdef"), "abc\n"},
      {"(a8)", items("abcdef"), "  abcdef\n"},
      {"('[',a,']')", items("xy  "), "[xy  ]\n"},
      {"(a,i3)", items('c', 7), "c  7\n"},
      {"(a)", items(12), "12\n"},
  });
}

TEST(Format, PositioningAndRecords) {
  check({
      {"(a,5x)", items("ab"), "ab\n"},
      {"(a,10x,i2)", items("abc"), "abc\n"},
      {"(1x,i2,10x)", items(5), "  5\n"},
      {"(a,tr4,a)", items("ab", "c"), "ab    c\n"},
      {"(a,t10,a,t3,a)", items("abcdef", "X", "YY"), "abYYef   X\n"},
      {"(a,tl2,a)", items("abcdef", "X"), "abcdXf\n"},
      {"(1x,a5,t3)", items("abc"), "   abc\n"},
      {"(/,a)", items("z"), "\nz\n"},
      {"(a,/)", items("z"), "z\n\n"},
      {"(a,//)", items("w"), "w\n\n\n"},
      {"(a)", items(), "\n"},
      {"(1x,a5,t30,:,a)", items("abc"), "   abc\n"},
      {"(3/)", items(), "\n\n\n\n"},
  });
}

TEST(Format, ReversionAndEndOfValues) {
  check({
      {"(4(1x,a5,2f9.3))",
       items("a", 1.0, 2.0, "b", 3.0, 4.0, "c", 5.0, 6.0, "d", 7.0, 8.0, "e", 9.0, 10.0, "f",
             11.0, 12.0),
       "     a    1.000    2.000     b    3.000    4.000     c    5.000    6.000     d    7.000"
       "    8.000\n     e    9.000   10.000     f   11.000   12.000\n"},
      {"(i3,2(i2,1x),i4)", items(1, 2, 3, 4, 5, 6, 7, 8, 9),
       "  1 2  3    4\n 5  6    7\n 8  9\n"},
      {"(3(i2))", items(1, 2, 3, 4, 5, 6, 7), " 1 2 3\n 4 5 6\n 7\n"},
      {"(2x,3(i2,1x,2(i1)))", items(1, 2, 3, 4, 5, 6, 7), "   1 23 4 56 7\n"},
      {"(i3,(i2,i3))", items(1, 2, 3, 4, 5), "  1 2  3\n 4  5\n"},
      {"(' q ',i3,' r ',i4,' s')", items(1), " q   1 r \n"},
      {"(' q ',i3,' r ')", items(1), " q   1 r \n"},
      {"(' a ',i5,' b')", items(), " a \n"},
      {"(/,' index ',1000(i5,1x))", items(1, 2, 3), "\n index     1     2     3\n"},
      {"(i2)", items(std::vector<int>{1, 2}), " 1\n 2\n"},
      {"(' no values')", items(1, 2), " no values\n"},
      {"(i2,(' x'))", items(1, 2), " 1 x\n"},
  });
}

TEST(Format, ArraysPrintElementByElement) {
  quendar::Array<double, 2> a(2, 2);
  a(1, 1) = 1;
  a(2, 1) = 2;
  a(1, 2) = 3;
  a(2, 2) = 4;
  EXPECT_EQ(io::fmt("(4f4.1)", a), " 1.0 2.0 3.0 4.0\n");
  std::vector<int> v{7, 8};
  EXPECT_EQ(io::fmt("(a,2i2)", "v", std::span<const int>(v)), "v 7 8\n");
  EXPECT_EQ(io::fmt("(3l2)", std::array<bool, 3>{true, false, true}), " T F T\n");
  auto t = quendar::Table<int, 0, 2>::filled(5);
  t(2) = 6;
  EXPECT_EQ(io::fmt("(3i2)", t), " 5 5 6\n");
}

TEST(Format, SpacesCaseAndAdjacentTexts) {
  EXPECT_EQ(io::fmt("( 1X , I3 , F6.2 , 'x'A2 )", 5, 1.5, "ab"), "   5  1.50xab\n");
  EXPECT_EQ(io::fmt("(i10'=')", 3), "         3=\n");
  EXPECT_EQ(io::fmt("(2x,a)", "k"), "  k\n");
}

TEST(Format, MalformedFormatThrows) {
  EXPECT_THROW(io::fmt("i3", 1), std::invalid_argument);
  EXPECT_THROW(io::fmt("(i3", 1), std::invalid_argument);
  EXPECT_THROW(io::fmt("(q3)", 1), std::invalid_argument);
  EXPECT_THROW(io::fmt("('abc)"), std::invalid_argument);
}

TEST(Format, CacheIsSafeAcrossThreads) {
  std::vector<std::thread> th;
  std::vector<std::string> out(8);
  for (int t = 0; t < 8; ++t)
    th.emplace_back([t, &out] {
      for (int k = 0; k < 200; ++k)
        out[t] = io::fmt("(' thread ',i0,' step ',i" + std::to_string(k % 7 + 1) + ")", t, k % 7);
    });
  for (auto& x : th) x.join();
  // The last step is k = 199: i4 of 3.
  for (int t = 0; t < 8; ++t) EXPECT_EQ(out[t], " thread " + std::to_string(t) + " step    3\n");
}

TEST(Format, PutWritesOnTheListing) {
  std::ostringstream os;
  io::reset_units();
  io::set_listing(&os);
  io::put(6, "(' x = ',f6.2)", 1.25);
  io::put(6, "(a)", "done");
  io::set_listing(nullptr);
  EXPECT_EQ(os.str(), " x =   1.25\ndone\n");
}
