// Time-correlation functions on a data file the test writes: gradients that turn as
// a cosine give back the cosine, lag by lag; the file is left where it stood; a
// short file keeps the lags read; an unreadable record stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "analysis/correlation.hpp"
#include "base/stop.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t unit = 31;
constexpr double omega_dt = 0.3;  // phase advance per frame, rad

// Two centres; the gradients of the origin g, 2g and -g for the three levels.
struct Origin {
  SolventAnalysisOptions sopt;
  StructureState st;
  Array<double> pt, ct0, ct1, ct2;
  const double g[6] = {1.5, -0.5, 2.0, 0.25, 1.0, -1.25};
  explicit Origin(int32_t nlcor) {
    sopt.nlcor = nlcor;
    st.natc = 2;
    st.cmatom.allocate(Range(0, 2));
    st.cmatom(1) = 2.0, st.cmatom(2) = 4.0;
    for (auto* a : {&st.gr0, &st.gr1, &st.gr2}) a->allocate(Range(6));
    for (int j = 1; j <= 6; ++j) st.gr0(j) = g[j - 1], st.gr1(j) = 2.0 * g[j - 1], st.gr2(j) = -g[j - 1];
    pt.allocate(Range(6));
    pt.fill(8.0);
    for (auto* a : {&ct0, &ct1, &ct2}) a->allocate(Range(std::max(nlcor, 1)));
  }
  double mean_square() const {
    double s = 0.0;
    for (double v : g) s += v * v;
    return s / 2.0;
  }
};

// Frames 1..nframes after the origin: record j holds the levels' components
// g cos(w L), 2 g cos(w L), -g cos(w L), then a title, or a blank record and a title.
std::string data_file(const double* g, int32_t nframes, bool blank_separators) {
  std::string s = "origin title\nline two\nline three\n";
  for (int32_t f = 1; f <= nframes; ++f) {
    const double c = std::cos(omega_dt * f);
    for (int j = 0; j < 6; ++j)
      s += io::fmt("(3x,f9.4,1x,f12.9,2x,f10.5,3(2x,f12.6))", 0.0, 0.0, 0.0, g[j] * c, 2.0 * g[j] * c, -g[j] * c);
    s += blank_separators ? "\n frame title\n" : "Frame title\n";
  }
  return s;
}

class Correlation : public ::testing::Test {
 protected:
  fs::path file;
  std::string line;
  void SetUp() override {
    io::reset_units();
    file = fs::temp_directory_path() / ("quendar_correl_" + std::to_string(getpid()) + ".txt");
  }
  void TearDown() override {
    io::reset_units();
    fs::remove(file);
  }
  // Opens the file and reads its three head lines: the origin stands after them.
  void open(const std::string& text) {
    io::reset_units();
    std::ofstream(file) << text;
    ASSERT_EQ(io::open(unit, file.string(), io::Status::old), 0);
    for (int k = 0; k < 3; ++k) io::read_line(unit, line);
  }
};

TEST_F(Correlation, CosineSeriesAndFilePosition) {
  for (const bool blank : {false, true}) {
    SCOPED_TRACE(blank);
    Origin o(8);
    open(data_file(o.g, 9, blank));
    correl(o.sopt, o.st, unit, o.pt, o.ct0, o.ct1, o.ct2);
    const double m2 = o.mean_square();
    for (int32_t lag = 1; lag <= 8; ++lag) {
      // The file holds six decimals: each product is then good to about 1e-6 of
      // the largest component, times the six components over two centres.
      const double c = std::cos(omega_dt * (lag - 1));
      EXPECT_NEAR(o.ct0(lag), m2 * c, 2e-5) << lag;
      EXPECT_NEAR(o.ct1(lag), 4.0 * m2 * c, 8e-5) << lag;
      EXPECT_NEAR(o.ct2(lag), m2 * c, 2e-5) << lag;
    }
    // Velocities from the momenta of the origin.
    EXPECT_EQ(o.pt(1), 4.0);
    EXPECT_EQ(o.pt(4), 2.0);
    // The next line read is the one after the head, as before the call.
    ASSERT_EQ(io::read_line(unit, line), io::ReadResult::ok);
    EXPECT_EQ(line.substr(0, 13), io::fmt("(3x,f9.4)", 0.0).substr(0, 12) + " ");
    EXPECT_EQ(io::line_of(unit), 4);
  }
}

TEST_F(Correlation, ShortFileNoLagAndBadRecord) {
  // One lag: the origin alone, nothing read.
  {
    Origin o(1);
    open(data_file(o.g, 2, false));
    correl(o.sopt, o.st, unit, o.pt, o.ct0, o.ct1, o.ct2);
    EXPECT_NEAR(o.ct0(1), o.mean_square(), 1e-12);
    EXPECT_EQ(io::line_of(unit), 3);
  }
  // Three frames for seven lags: lags 2-4 read, the others untouched, the file at its end.
  {
    Origin o(8);
    open(data_file(o.g, 3, true));
    correl(o.sopt, o.st, unit, o.pt, o.ct0, o.ct1, o.ct2);
    EXPECT_NEAR(o.ct0(4), o.mean_square() * std::cos(3 * omega_dt), 2e-5);
    for (int32_t lag = 5; lag <= 8; ++lag) EXPECT_EQ(o.ct0(lag), 0.0);
    EXPECT_EQ(io::read_line(unit, line), io::ReadResult::eof);
  }
  // A record that does not read: the frames read completely, then the stop.
  {
    Origin o(4);
    std::string text = data_file(o.g, 3, false);
    const size_t at = text.find('\n', text.find('\n', text.find("line three") + 11) + 1) + 40;
    text.replace(at, 6, "xx.yyy");
    open(text);
    std::ostringstream os;
    io::set_listing(&os);
    EXPECT_THROW(correl(o.sopt, o.st, unit, o.pt, o.ct0, o.ct1, o.ct2), run_stopped);
    io::set_listing(nullptr);
    EXPECT_EQ(os.str().substr(0, 15), "             1\n") << os.str();
    EXPECT_NE(os.str().find("does not read"), std::string::npos) << os.str();
  }
}

// The kernel: the mean squared length of identical vectors; no vector, no number.
TEST(Correlt, MeanOfScalarProducts) {
  const double a[6] = {1.0, 2.0, 2.0, 0.0, 3.0, 4.0};
  Array<double> ct{Range(2)};
  correlt(2, 1, a, a, ct);
  EXPECT_EQ(ct(1), (9.0 + 25.0) / 2.0);
  correlt(0, 2, a, a, ct);
  EXPECT_TRUE(std::isnan(ct(2)));
  anacov();
}

}  // namespace
}  // namespace quendar::test
