// A dynamics ended by a signal (SIGTERM, SIGINT) through the executable: one framed
// line names the signal, the step and the restart block to go on from, on standard
// error and at the end of the listing; the status is 1; the listing and the restart
// file keep every report made before the signal, and a restart from the block named
// goes on from it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "dynamics/md_fixture.hpp"
#include "support/text_lines.hpp"

namespace quendar::test {

namespace {

size_t reports(const std::string& listing) { return lines_with(listing, "  Iteration :").size(); }

// The last step of a report line "  Iteration :  N" in the text, or -1.
int64_t last_report(const std::string& text, const std::string& prefix) {
  int64_t step = -1;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix + " Iteration :", 0) == 0) step = std::stoll(l.substr(prefix.size() + 12));
  return step;
}

class SignalStopTest : public MdTest {
 protected:
  // Starts the executable on the parameter file of r, in the scratch directory, on one
  // thread; standard output and standard error go to files.
  pid_t start(const MdRun& r) {
    std::ofstream(tmp / "donnee") << parameter_file(r);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(tmp.c_str()) != 0) _exit(127);
      const int out = ::open("exe.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("exe.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1), dup2(err, 2);
      setenv("OMP_NUM_THREADS", "1", 1);
      execl(QUENDAR_EXE, QUENDAR_EXE, "donnee", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  // Waits until the listing holds `n` reports, at most a minute; true when it does.
  bool wait_for(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const std::string s = slurp(tmp / "w" / "hexamer.out");
      if (reports(s) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits until the process catches SIGTERM (its dynamics loop runs), at most a
  // minute; true when it does.
  static bool catching(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
      for (std::string l; std::getline(in, l);)
        if (l.rfind("SigCgt:", 0) == 0 && (std::stoull(l.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1u)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int finish(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }
};

}  // namespace

TEST_F(SignalStopTest, SignalEndsTheRunWithItsStepAndRestartBlock) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    MdRun r;
    r.nstepd = 2000000;  // far longer than the test waits
    r.nout = 10;
    r.noutput = 2;
    const pid_t pid = start(r);
    ASSERT_TRUE(wait_for(3));
    kill(pid, sig);
    EXPECT_EQ(finish(pid), 1);
    const std::string err = slurp(tmp / "exe.err");
    const std::string listing = slurp(tmp / "w" / "hexamer.out");
    const std::regex line(std::string("\n\n Stopped by the signal ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT") +
                          " at step ([0-9]+): the run can be restarted from block ([0-9]+) \\(Reprise : Yes, "
                          "Bloc de reprise : \\2\\)\n\n\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err, m, line)) << err;
    const int64_t step = std::stoll(m[1]), block = std::stoll(m[2]);
    // The block is that of the last report, of the listing and of the restart file.
    EXPECT_EQ(block, last_report(listing, " "));
    EXPECT_EQ(block, last_report(slurp(tmp / "w" / "hexamer.xvg"), "#"));
    EXPECT_GE(step, block);
    EXPECT_LT(step, block + 10);
    EXPECT_GE(reports(listing), 3u);
    EXPECT_EQ(listing.substr(listing.size() - err.size()), err);

    // The restart from the block named goes on from its step.
    MdRun again = r;
    again.restart = true;
    again.nresti = static_cast<int32_t>(block);
    again.nstepd = 20;
    const pid_t pid2 = start(again);
    EXPECT_EQ(finish(pid2), 0) << slurp(tmp / "exe.err");
    const std::string continued = slurp(tmp / "w" / "hexamer.out");
    EXPECT_NE(continued.find("Restart d une dynamique a l iteration :" + std::string(12 - std::to_string(block).size(), ' ') +
                             std::to_string(block)),
              std::string::npos)
        << continued.substr(0, 3000);
    EXPECT_EQ(last_report(continued, " "), block + 20);
    for (const char* ext : {".out", ".xvg", ".cro"}) fs::remove(tmp / "w" / (std::string("hexamer") + ext));
  }
}

// Before the first report the run has no restart block: the line says so.
TEST_F(SignalStopTest, SignalBeforeTheFirstReportSaysThereIsNoBlock) {
  MdRun r;
  r.nstepd = 2000000;
  r.nout = 1000000;
  r.noutput = 2;
  const pid_t pid = start(r);
  ASSERT_TRUE(catching(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(finish(pid), 1);
  const std::string err = slurp(tmp / "exe.err");
  EXPECT_TRUE(std::regex_match(err, std::regex("\n\n Stopped by the signal SIGTERM at step [0-9]+: no restart block was "
                                               "written, the run cannot be restarted\n\n\n")))
      << err;
}

}  // namespace quendar::test
