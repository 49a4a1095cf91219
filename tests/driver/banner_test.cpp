/*
 * Compares the listing text of the start-up, thread, timing and date writers, mostly as exact
 * strings, so a changed space or column fails a test. Except for help, which takes a stream of its
 * own, the writers are called with unit 6 and their text is read back from the fixture's out. Each
 * test first fills the parts of parallel or of a local record that its writer reports. The text
 * gathers in out, so tests with several cases empty it before each call.
 */
#include "driver/banner.hpp"

#include <cctype>
#include <string>

#include "fixture.hpp"

namespace quendar::test {

class BannerTest : public DriverTest {
 protected:
  // The base set-up runs first, so the zero put in nrampi stands whatever that set-up leaves
  // there.
  void SetUp() override {
    DriverTest::SetUp();
    parallel.nrampi = 0;
  }
};

// True when `s` has the shape of `mask`: 'd' a digit, 'U' an upper-case letter,
// 'l' a lower-case letter, any other character itself.
bool has_shape(const std::string& s, const std::string& mask) {
  // Equal lengths keep mask[i] in range below and stop a mere prefix from matching.
  if (s.size() != mask.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The <cctype> functions are undefined for negative values other than EOF, which a plain char
    // can hold.
    const auto c = static_cast<unsigned char>(s[i]);
    const bool ok = mask[i] == 'd'   ? std::isdigit(c) != 0
                    : mask[i] == 'U' ? std::isupper(c) != 0
                    : mask[i] == 'l' ? std::islower(c) != 0
                                     : s[i] == mask[i];
    if (!ok) return false;
  }
  return true;
}

TEST_F(BannerTest, BuildStamp) {
  // The stamp changes from build to build, so only its shape can be checked.
  EXPECT_TRUE(has_shape(build_stamp(), "dddd-Ull-dd dd:dd:dd")) << build_stamp();
  // Shows that the helper can reject: the 'd' of "dec" meets the mask's 'U' at index 5.
  EXPECT_FALSE(has_shape("2026-dec-16 03:02:40", "dddd-Ull-dd dd:dd:dd"));
}

TEST_F(BannerTest, HelpText) {
  std::ostringstream h;
  help(h);
  EXPECT_EQ(h.str(),
            "QUENDAR(MD) v1.2.0.1 " + build_stamp() + "\n"
            "Usage: quendar [parameter file]\n"
            "\n"
            "If a parameter file is not given, the file \"donnee\" will be read.\n"
            "\n"
            "Optional environment variables\n"
            "--------------------------------\n"
            "\n"
            "   QUENDAR_FF              The path of the force field. Overrides the path given in the parameter file.\n"
            "   QUENDAR_WORK            The location of the input structures. Overrides the path given in the parameter file.\n"
            "   QUENDAR_DONNEE          The default input file to read when no parameter file is given on the command line.\n"
            "   QUENDAR_NO_SOLVENT      Yes, true, on, oui, y or 1 switches the pseudo-particle solvent off.\n"
            "   QUENDAR_NUM_NUMATHREADS The size of the thread groups for memory placement.\n"
            "   QUENDAR_FMM_THETA       The acceptance parameter of the tree method, when the energy options ask for it.\n"
            "   OMP_NUM_THREADS         The most threads to use; by default the cores this process may run on.\n"
            "   OMP_DYNAMIC             false: exactly OMP_NUM_THREADS threads, however small the structure.\n"
            "\n");
}

TEST_F(BannerTest, FeatureLines) {
  // An empty hide acts like false. Only code 0 with hide true prints nothing; code 2 is printed
  // even then, and 7, outside 0 to 3, reads N/A like 0.
  struct Case {
    int on;
    std::optional<bool> hide;
    const char* want;
  } cases[] = {
      {0, {}, " lbl N/A\n"},     {1, {}, " lbl Available\n"}, {2, {}, " lbl Disabled\n"},
      {3, {}, " lbl Enabled\n"}, {7, {}, " lbl N/A\n"},       {0, true, ""},
      {2, true, " lbl Disabled\n"}, {0, false, " lbl N/A\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    write_feature(6, "lbl ", c.on, c.hide);
    EXPECT_EQ(out.str(), c.want) << c.on;
  }
}

TEST_F(BannerTest, BannerAndFeatures) {
  write_startup_banner(6);
  const std::string d80(80, '-');
  const std::string s = out.str();
  // One newline, 80 dashes and one newline make the 82 characters.
  EXPECT_EQ(s.substr(0, 82), "\n" + d80 + "\n");
  EXPECT_NE(s.find("\n   QUENDAR(MD) v1.2.0.1 \"Varnelith\"\n"), std::string::npos);
  // The end of the listing is matched as one block, so the order of the feature lines counts as
  // well as their states.
  const std::string tail =
      "\n" + d80 + "\n\n"
      " Compiled for DEVELOPMENT.\n"
      "   Build time.............. " + build_stamp() + "\n"
      "   Maximum Memory.......... 274877906944\n"
      "   MPI..................... N/A\n"
      "   OpenMP.................. Available\n"
      "   FFTW3................... Available\n"
      "   Particle Mesh Ewald..... Available\n"
      "   Fast Multipole Method... Available\n"
      "   Performance reporting... Disabled\n"
      "   Fast math............... Available\n"
      "   IEEE.................... Available\n"
      "   OpenMP SIMD DO.......... N/A\n"
      "   Single precision........ N/A\n"
      " X FMM dispersion.......... Disabled\n"
      " X RVT extensions.......... Disabled\n"
      " X GH extensions........... Disabled\n";
  // Must stop the test here: the sizes are unsigned, so with a shorter s the subtraction below
  // would wrap and substr would throw.
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

TEST_F(BannerTest, DataTypeSizes) {
  report_data_types(6);
  // The sizes are literals rather than sizeof expressions, so a type that changes width fails
  // here.
  EXPECT_EQ(out.str(),
            "\n"
            " Data type sizes in bytes :\n"
            "   short:4  long:8  ilong:4  isize:8\n"
            "   i8:1  i16:2  i32:4  i64:8  sp:4  dp:8\n"
            "   integer(4,8,*):4,8,4  real(4,8,*):4,8,4\n");
}

TEST_F(BannerTest, ElapsedTimeInItsFourForms) {
  RunState run;
  run.dashed80 = std::string(80, '-');
  const std::string d80(80, '-');
  // One case per form: 3725.5 s is 3600 + 120 + 5.5, 130.25 s is 2 x 60 + 10.25, 59.9 s stays in
  // seconds and 86400 s is exactly one day. The indent shrinks by two for each larger unit.
  struct Case {
    double t;
    std::string line;
  } cases[] = {
      {3725.5, std::string(24, ' ') + "Quendar ridden in  1 h  2 min  5.500 s"},
      {59.9, std::string(28, ' ') + "Quendar ridden in 59.900 s"},
      {86400.0, std::string(22, ' ') + "Quendar ridden in   1 j  0 h  0 m  0.000 s"},
      {130.25, std::string(26, ' ') + "Quendar ridden in  2 min 10.250 s"},
  };
  for (const auto& c : cases) {
    out.str("");
    // The start is not zero, so the line must come from the difference of the two times.
    temps(6, run, 1000.0, 1000.0 + c.t);
    EXPECT_EQ(out.str(), "\n" + d80 + "\n" + c.line + "\n" + d80 + "\n\n") << c.t;
  }
  out.str("");
  // With this flag false temps writes nothing, not even the dashed rules. Nothing in the test sets
  // it back, so the cases that expect text come before.
  parallel.pmaster_file(0) = false;
  temps(6, run, 0.0, 5.0);
  EXPECT_EQ(out.str(), "");
}

TEST_F(BannerTest, RunHeader) {
  parallel.nlproc = 1;
  parallel.nsimpi = 1;
  parallel.nthreads = 4;
  parallel.nmaxthreads = 8;
  parallel.fit = fit_to_host({8, 0.0}, 4, true);
  // Slots 1 to 3 hold year, month and day, 5 to 7 hour, minute and second; the 60 and 250 of slots
  // 4 and 8 appear nowhere in the expected text.
  const int d[] = {2026, 3, 7, 60, 9, 5, 3, 250};
  RunState run;
  FileOptions fopt;
  for (int k = 0; k < 8; ++k) run.date(k + 1) = d[k];
  fopt.nomff = padded("/data/ff");
  // The 17-letter user name is cut to its first 10 letters, and the padding of the other fields is
  // not printed.
  write_run_header(6, run, fopt, padded("averyverylongname"), 4321, padded("node7"), padded("run/donnee"));
  EXPECT_EQ(out.str(),
            "\n Quendar is using 1/1 processor and 4/8 threads.\n"
            " Threads     : 4, the bound OMP_NUM_THREADS sets (8 cores this process may use)\n"
            "\n" + std::string(14, ' ') + "Process began at 09 h 05 min 03 s (7/3/2026)\n"
            " User        : averyveryl  |  process id : 4321  |  host : node7\n"
            " Input file  : run/donnee\n"
            " Force-field : /data/ff\n"
            "\n Main computation parameters : \n\n");
}

// Why the run takes its threads: what bounds the host's team, and the structure's
// own count when it is too small for them all.
TEST_F(BannerTest, ThreadFitLines) {
  // The pair given to fit_to_host is the mask's cores and the quota, 0.0 meaning none. The smaller
  // bound wins and is named: 16.0 does not limit 15 cores, 4.5 gives 4, a request of 6 leaves the
  // 4 and one of 3 lowers it. With false as last argument the 8 asked for stand even on 2 cores.
  const struct {
    ThreadFit fit;
    const char* line;
  } cases[] = {
      {fit_to_host({15, 0.0}, 0, true), " Threads     : 15, the cores of the affinity mask\n"},
      {fit_to_host({15, 16.0}, 0, true), " Threads     : 15, the cores of the affinity mask\n"},
      {fit_to_host({15, 4.5}, 0, true),
       " Threads     : 4, the whole cores of the CPU quota of the control group (4.50 cores; 15 in the affinity "
       "mask)\n"},
      {fit_to_host({15, 4.0}, 6, true),
       " Threads     : 4, the whole cores of the CPU quota of the control group (4.00 cores; 15 in the affinity "
       "mask)\n"},
      {fit_to_host({15, 4.0}, 3, true), " Threads     : 3, the bound OMP_NUM_THREADS sets (4 cores this process may use)\n"},
      {fit_to_host({2, 0.0}, 8, false),
       " Threads     : 8, as OMP_NUM_THREADS asks, OMP_DYNAMIC being false (2 cores this process may use)\n"},
  };
  for (const auto& c : cases) {
    out.str("");
    write_host_fit(6, c.fit);
    EXPECT_EQ(out.str(), c.line);
  }
  out.str("");
  write_work_fit(6, fit_to_work(fit_to_host({15, 0.0}, 0, true), 19));
  EXPECT_EQ(out.str(), " Threads     : 1 of 15 for the 19 particles of the structure (one per " +
                           std::to_string(atoms_per_thread) + ")\n\n");
  out.str("");
  // The fits are chained, each taking the result of the one before: 15 cores less 9 busy ones
  // leave 6, and 6591 particles are enough not to lower that.
  write_work_fit(6, fit_to_load(fit_to_work(fit_to_host({15, 0.0}, 0, true), 6591), 9));
  EXPECT_EQ(out.str(), " Threads     : 6 of 15, the cores 9 running tasks of other programs leave free (6591 particles"
                       " of the structure, one thread per " +
                           std::to_string(atoms_per_thread) + ")\n\n");
}

TEST_F(BannerTest, BeganAndEndedLines) {
  Table<int32_t, 1, 12> d{};
  d(1) = 2026;
  d(2) = 12;
  d(3) = 15;
  d(5) = 23;
  d(6) = 59;
  d(7) = 0;
  // Day 15 cannot be a month, which pins the day/month order, and the zero second must print as
  // 00.
  write_ended_line(6, d);
  EXPECT_EQ(out.str(), "\n" + std::string(14, ' ') + "Process ended at 23 h 59 min 00 s (15/12/2026)\n\n");
}

}  // namespace quendar::test
