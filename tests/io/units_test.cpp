#include "io/units.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "io/line_block.hpp"

namespace io = quendar::io;
namespace fs = std::filesystem;
using io::ReadResult;
using io::Status;

namespace {

class Units : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    io::reset_units();
    dir = fs::temp_directory_path() /
          ("quendar_units_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    io::reset_units();
    fs::remove_all(dir);
  }
  std::string file(const char* n) const { return (dir / n).string(); }
  static void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace

TEST_F(Units, OpenStatuses) {
  const std::string f = file("a.txt");
  EXPECT_NE(io::open(10, f, Status::old), 0);  // absent
  EXPECT_FALSE(io::is_open(10));
  EXPECT_EQ(io::open(10, f, Status::fresh), 0);
  io::put(10, "(a)", "one");
  io::close(10);
  EXPECT_NE(io::open(10, f, Status::fresh), 0);  // present now
  EXPECT_EQ(io::open(10, f, Status::old), 0);
  io::close(10);
  EXPECT_EQ(io::open(10, f, Status::replace), 0);
  io::close(10);
  EXPECT_EQ(slurp(f), "");
  EXPECT_EQ(io::open(11, file("no/such/dir/x"), Status::unknown), 3);
  EXPECT_EQ(io::open(12, "", Status::unknown), 3);
}

TEST_F(Units, ScratchFileHasNoName) {
  ASSERT_EQ(io::open(80, "ignored", Status::scratch), 0);
  EXPECT_EQ(io::name_of(80), "");
  EXPECT_FALSE(io::exists("ignored"));
  io::put(80, "(3i2)", 1, 2, 3);
  io::rewind(80);
  std::string line;
  ASSERT_EQ(io::read_line(80, line, 6), ReadResult::ok);
  EXPECT_EQ(line, " 1 2 3");
  io::close(80);
  EXPECT_FALSE(io::is_open(80));
}

TEST_F(Units, InquireByNameAndUnit) {
  const std::string f = file("b.txt");
  EXPECT_FALSE(io::exists(f));
  // File names arrive blank-padded to their width; the blanks are not part of the name.
  ASSERT_EQ(io::open(20, f + std::string(30, ' ')), 0);
  EXPECT_TRUE(io::exists(f + "   "));
  EXPECT_TRUE(io::is_open(20));
  EXPECT_EQ(io::unit_of(f), 20);
  EXPECT_EQ(io::unit_of((dir / "." / "b.txt").string()), 20);
  EXPECT_EQ(io::name_of(20), f);
  EXPECT_EQ(io::unit_of(file("c.txt")), -1);
  io::close(20, true);
  EXPECT_FALSE(io::is_open(20));
  EXPECT_FALSE(io::exists(f));
  EXPECT_EQ(io::name_of(20), "");
  EXPECT_TRUE(io::is_open(5));
  EXPECT_TRUE(io::is_open(6));
}

TEST_F(Units, LinesArePaddedOrCutAndLineEndsStripped) {
  const std::string f = file("lines.txt");
  const std::string longline(130, 'x');
  write_file(f, "short\r\n" + longline + "\n\nlast without newline");
  ASSERT_EQ(io::open(30, f, Status::old), 0);
  std::string line;
  ASSERT_EQ(io::read_line(30, line), ReadResult::ok);
  EXPECT_EQ(line, "short" + std::string(115, ' '));
  ASSERT_EQ(io::read_line(30, line), ReadResult::ok);
  EXPECT_EQ(line, std::string(120, 'x'));
  ASSERT_EQ(io::read_line(30, line), ReadResult::ok);
  EXPECT_EQ(line, std::string(120, ' '));
  ASSERT_EQ(io::read_line(30, line, 8), ReadResult::ok);
  EXPECT_EQ(line, "last wit");
  EXPECT_EQ(io::read_line(30, line), ReadResult::eof);
  EXPECT_EQ(io::read_line(30, line), ReadResult::eof);
}

// A block read gives the lines that as many single reads give (cut, line ends
// stripped, each closed by one blank), leaves the unit after them, and stops at the
// end of the file with the lines before it.
TEST_F(Units, BlockReadMatchesLineReads) {
  const std::string f = file("block.txt");
  const std::string longline(130, 'x');
  write_file(f, "short\r\n" + longline + "\n\n a  b \nfifth\nlast without newline");
  ASSERT_EQ(io::open(30, f, Status::old), 0);
  ASSERT_EQ(io::open(31, f, Status::old), 0);
  io::LineBlock block;
  ASSERT_EQ(io::read_lines(30, 4, block), ReadResult::ok);
  ASSERT_EQ(block.size(), 4u);
  std::string line;
  for (size_t k = 0; k < 4; ++k) {
    ASSERT_EQ(io::read_line(31, line), ReadResult::ok);
    std::string cut(block.line(k));
    cut.resize(120, ' ');
    EXPECT_EQ(cut, line) << k;
    EXPECT_EQ(block.padded(k), std::string(block.line(k)) + " ") << k;
  }
  EXPECT_EQ(block.line(1), std::string(120, 'x'));
  EXPECT_EQ(block.line(2), "");
  // The unit goes on after the block; a block past the end stops with what it read.
  ASSERT_EQ(io::read_line(30, line, 5), ReadResult::ok);
  EXPECT_EQ(line, "fifth");
  EXPECT_EQ(io::read_lines(30, 3, block, 8), ReadResult::eof);
  ASSERT_EQ(block.size(), 1u);
  EXPECT_EQ(block.line(0), "last wit");
  EXPECT_EQ(io::read_lines(30, 1, block), ReadResult::eof);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_EQ(io::read_lines(40, 1, block), ReadResult::error);  // not connected
}

TEST_F(Units, BackspaceAndRewind) {
  const std::string f = file("bk.txt");
  write_file(f, "l1\nl2\nl3\n");
  ASSERT_EQ(io::open(31, f, Status::old), 0);
  std::string line;
  auto next = [&] {
    EXPECT_EQ(io::read_line(31, line, 2), ReadResult::ok);
    return line;
  };
  io::backspace(31);  // at the start: nothing to give back
  EXPECT_EQ(next(), "l1");
  EXPECT_EQ(next(), "l2");
  io::backspace(31);
  EXPECT_EQ(next(), "l2");
  io::backspace(31);
  io::backspace(31);
  EXPECT_EQ(next(), "l1");
  EXPECT_EQ(next(), "l2");
  EXPECT_EQ(next(), "l3");
  EXPECT_EQ(io::read_line(31, line), ReadResult::eof);
  // Backspace after the end goes back before the end: the end comes again, then l3.
  io::backspace(31);
  EXPECT_EQ(io::read_line(31, line), ReadResult::eof);
  io::backspace(31);
  io::backspace(31);
  EXPECT_EQ(next(), "l3");
  io::rewind(31);
  EXPECT_EQ(next(), "l1");
}

TEST_F(Units, ReadErrorsAreNotEndOfFile) {
  std::string line;
  EXPECT_EQ(io::read_line(40, line), ReadResult::error);  // not connected
  ASSERT_EQ(io::open(41, file("u.bin"), Status::replace, io::Form::unformatted), 0);
  EXPECT_EQ(io::read_line(41, line), ReadResult::error);  // wrong form
  ASSERT_EQ(io::open(42, file("dir.txt"), Status::replace), 0);
  io::close(42);
  fs::remove(file("dir.txt"));
  fs::create_directory(file("dir.txt"));
  if (io::open(42, file("dir.txt"), Status::old) == 0) {
    EXPECT_EQ(io::read_line(42, line), ReadResult::error);  // a directory cannot be read
  }
}

TEST_F(Units, WritingOverAnOldFileEndsItAfterTheLastWrite) {
  const std::string f = file("over.txt");
  write_file(f, "aaaa\nbbbb\ncccc\n");
  ASSERT_EQ(io::open(32, f, Status::unknown), 0);
  io::put(32, "(a)", "new");
  io::close(32);
  EXPECT_EQ(slurp(f), "new\n");
  ASSERT_EQ(io::open(32, f, Status::old, io::Form::formatted, io::Position::append), 0);
  io::put(32, "(i3)", 7);
  io::close(32);
  EXPECT_EQ(slurp(f), "new\n  7\n");
}

TEST_F(Units, WriteThenReadBackOnOneUnit) {
  const std::string f = file("rw.txt");
  ASSERT_EQ(io::open(33, f, Status::replace), 0);
  io::put(33, "(a/a)", "first", "second");
  io::rewind(33);
  std::string line;
  ASSERT_EQ(io::read_line(33, line, 6), ReadResult::ok);
  EXPECT_EQ(line, "first ");
  ASSERT_EQ(io::read_line(33, line, 6), ReadResult::ok);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(io::read_line(33, line), ReadResult::eof);
  io::rewind(33);
  io::put(33, "(a)", "third");  // the file now ends after this line
  io::close(33);
  EXPECT_EQ(slurp(f), "third\n");
}

TEST_F(Units, ListingGoesToTheSinkOrToAFile) {
  std::ostringstream os;
  io::set_listing(&os);
  io::put(6, "(' before')");
  const std::string f = file("run.out");
  ASSERT_EQ(io::open(6, f, Status::replace), 0);
  EXPECT_EQ(io::name_of(6), f);
  io::put(6, "(' in the file ',i0)", 3);
  io::flush(6);
  EXPECT_EQ(slurp(f), " in the file 3\n");
  io::close(6);
  io::put(6, "(' after')");
  EXPECT_EQ(os.str(), " before\n after\n");
}

TEST_F(Units, CloseAllClosesFilesAndGivesBackTheListing) {
  std::ostringstream os;
  io::set_listing(&os);
  ASSERT_EQ(io::open(6, file("s.out"), Status::replace), 0);
  ASSERT_EQ(io::open(50, file("x.txt"), Status::replace), 0);
  io::put(50, "(a)", "kept");
  io::put(6, "(a)", "listing");
  io::close_all();
  EXPECT_FALSE(io::is_open(50));
  EXPECT_TRUE(io::is_open(5));
  EXPECT_EQ(slurp(file("x.txt")), "kept\n");
  EXPECT_EQ(slurp(file("s.out")), "listing\n");
  io::put(6, "(a)", "late");
  EXPECT_EQ(os.str(), "late\n");
  io::reset_units();  // the listing is standard output again
  EXPECT_EQ(io::name_of(6), "");
}

TEST_F(Units, Unit5CanReadAFileAndComesBackToStandardInput) {
  const std::string f = file("in.txt");
  write_file(f, "first line\n");
  ASSERT_EQ(io::open(5, f, Status::old), 0);
  std::string line;
  ASSERT_EQ(io::read_line(5, line, 10), ReadResult::ok);
  EXPECT_EQ(line, "first line");
  io::close(5);
  EXPECT_EQ(io::name_of(5), "");
  EXPECT_TRUE(io::is_open(5));
  io::close(5);  // standard input itself stays
  EXPECT_TRUE(io::is_open(5));
}

TEST_F(Units, WritingOnAnUnconnectedUnitConnectsFortN) {
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  io::put(77, "(a)", "orphan");
  io::close(77);
  fs::current_path(here);
  EXPECT_EQ(slurp(file("fort.77")), "orphan\n");
}

TEST_F(Units, UnformattedRoundTrip) {
  const std::string f = file("rec.bin");
  ASSERT_EQ(io::open(60, f, Status::replace, io::Form::unformatted), 0);
  const double xyz[3] = {1.5, -2.25, 3.0};
  const int32_t n = 42;
  io::write_record(60, xyz, sizeof xyz);
  io::write_record(60, &n, sizeof n);
  io::write_record(60, nullptr, 0);
  io::close(60);

  // 32-bit little-endian lengths before and after each record.
  const std::string raw = slurp(f);
  ASSERT_EQ(raw.size(), size_t(8 + 24 + 8 + 4 + 8));
  EXPECT_EQ(raw.substr(0, 4), std::string("\x18\0\0\0", 4));
  EXPECT_EQ(raw.substr(28, 4), std::string("\x18\0\0\0", 4));

  ASSERT_EQ(io::open(60, f, Status::old, io::Form::unformatted), 0);
  std::vector<char> rec;
  ASSERT_EQ(io::read_record(60, rec), ReadResult::ok);
  ASSERT_EQ(rec.size(), sizeof xyz);
  double back[3];
  std::memcpy(back, rec.data(), sizeof back);
  EXPECT_EQ(back[1], -2.25);
  ASSERT_EQ(io::read_record(60, rec), ReadResult::ok);
  int32_t m;
  std::memcpy(&m, rec.data(), 4);
  EXPECT_EQ(m, 42);
  io::backspace(60);
  ASSERT_EQ(io::read_record(60, rec), ReadResult::ok);
  EXPECT_EQ(rec.size(), 4u);
  ASSERT_EQ(io::read_record(60, rec), ReadResult::ok);
  EXPECT_TRUE(rec.empty());
  EXPECT_EQ(io::read_record(60, rec), ReadResult::eof);
  io::rewind(60);
  ASSERT_EQ(io::read_record(60, rec), ReadResult::ok);
  EXPECT_EQ(rec.size(), 24u);
}

TEST_F(Units, CorruptedRecordsAreErrors) {
  const std::string f = file("bad.bin");
  const int32_t v[2] = {1, 2};
  auto make = [&] {
    io::open(61, f, Status::replace, io::Form::unformatted);
    io::write_record(61, v, sizeof v);
    io::close(61);
    return slurp(f);
  };
  std::vector<char> rec;
  auto read = [&] {
    io::open(61, f, Status::old, io::Form::unformatted);
    const ReadResult r = io::read_record(61, rec);
    io::close(61);
    return r;
  };
  std::string raw = make();
  raw[12] = 9;  // trailing length differs from the leading one
  write_file(f, raw);
  EXPECT_EQ(read(), ReadResult::error);
  EXPECT_TRUE(rec.empty());

  raw = make();
  write_file(f, raw.substr(0, raw.size() - 2));  // truncated trailer
  EXPECT_EQ(read(), ReadResult::error);

  raw = make();
  write_file(f, raw.substr(0, 2));  // truncated leading length
  EXPECT_EQ(read(), ReadResult::error);

  raw = make();
  raw[3] = 0x70;  // a length far past the end of the file
  write_file(f, raw);
  EXPECT_EQ(read(), ReadResult::error);
}

TEST_F(Units, TableQueriesFromSeveralThreads) {
  std::vector<std::thread> th;
  for (int t = 0; t < 4; ++t)
    th.emplace_back([this, t] {
      const std::string f = file(("t" + std::to_string(t)).c_str());
      for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(io::open(100 + t, f, Status::replace), 0);
        EXPECT_EQ(io::unit_of(f), 100 + t);
        EXPECT_TRUE(io::is_open(100 + t));
        io::put(100 + t, "(i0)", k);
        io::close(100 + t);
      }
    });
  for (auto& x : th) x.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(slurp(file(("t" + std::to_string(t)).c_str())), "99\n");
}

TEST_F(Units, AWriteThatFailsStopsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(io::open(70, "/dev/full", Status::old), 0);
  const std::string big(1 << 16, 'x');
  try {
    io::write_unit(70, big);
    ADD_FAILURE() << "the write did not fail";
  } catch (const quendar::run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_THROW(io::write_unit(5, "x\n"), quendar::run_stopped);  // standard input
}

// Every output is opened without following a link at its name: with each writing
// status the link is replaced by a new file and its target keeps its text; a
// second (hard) name of an output replaced anew keeps the old text too.
TEST_F(Units, OutputsReplaceLinksNeverFollowThem) {
  const std::string target = file("precious.txt");
  for (const Status status : {Status::replace, Status::unknown}) {
    write_file(target, "keep me\n");
    const std::string out = file("out.txt");
    fs::remove(out);
    fs::create_symlink(target, out);
    ASSERT_EQ(io::open(40, out, status), 0);
    io::put(40, "(a)", "written");
    io::close(40);
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(slurp(out), "written\n");
    EXPECT_EQ(slurp(target), "keep me\n");
  }
  // A dangling link (pointing where a file could be created) is replaced too.
  const std::string dangling = file("dangling.txt");
  fs::create_symlink(file("nowhere/x.txt"), dangling);
  ASSERT_EQ(io::open(41, dangling, Status::replace, io::Form::unformatted), 0);
  io::write_record(41, "ab", 2);
  io::close(41);
  EXPECT_FALSE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(file("nowhere")));
  // A hard link: the new output is a new file, the other name keeps the old text.
  write_file(target, "keep me\n");
  const std::string hard = file("hard.txt");
  fs::create_hard_link(target, hard);
  ASSERT_EQ(io::open(42, hard, Status::replace), 0);
  io::put(42, "(a)", "new");
  io::close(42);
  EXPECT_EQ(slurp(hard), "new\n");
  EXPECT_EQ(slurp(target), "keep me\n");
}

// A file the run has read is never written over by one of its outputs (status 4);
// a file the run wrote itself may be read and written again, and a file read by an
// earlier run (the table reset) is no input of this one.
TEST_F(Units, NoOutputOverAFileTheRunRead) {
  const std::string in = file("s.pdb");
  write_file(in, "ATOM\n");
  ASSERT_EQ(io::open(43, in, Status::old), 0);
  std::string line;
  ASSERT_EQ(io::read_line(43, line), ReadResult::ok);
  io::close(43);
  EXPECT_EQ(io::open(44, in, Status::replace), 4);
  EXPECT_EQ(io::open(44, in, Status::unknown), 4);
  EXPECT_FALSE(io::is_open(44));
  EXPECT_EQ(slurp(in), "ATOM\n");
  // Through a link the name is the link's: replaced, the input kept.
  const std::string link = file("s_dyn.pdb");
  fs::create_symlink(in, link);
  ASSERT_EQ(io::open(44, link, Status::replace), 0);
  io::close(44);
  EXPECT_EQ(slurp(in), "ATOM\n");
  // An output of the run, read back and written again.
  const std::string mine = file("s.xpt");
  ASSERT_EQ(io::open(45, mine, Status::replace), 0);
  io::put(45, "(a)", "one");
  io::close(45);
  ASSERT_EQ(io::open(45, mine, Status::old), 0);
  ASSERT_EQ(io::read_line(45, line), ReadResult::ok);
  io::close(45);
  ASSERT_EQ(io::open(45, mine, Status::replace), 0);
  io::put(45, "(a)", "two");
  io::close(45);
  EXPECT_EQ(slurp(mine), "two\n");
  io::reset_units();
  EXPECT_EQ(io::open(46, in, Status::replace), 0);
  io::close(46);
}

// The listing is its named file from the first line on: what was flushed can be
// read while the unit is open, and no temporary file stands beside it.
TEST_F(Units, ListingIsTheNamedFileFromItsStart) {
  const std::string f = file("run.out");
  write_file(file("old.txt"), "old\n");
  fs::create_symlink(file("old.txt"), f);
  ASSERT_EQ(io::open_listing(6, f), 0);
  io::put(6, "(a)", "first report");
  io::flush(6);
  EXPECT_FALSE(fs::is_symlink(f));
  EXPECT_EQ(slurp(f), "first report\n");
  int others = 0;
  for (const auto& e : fs::directory_iterator(dir)) others += e.path().filename() != "run.out" && e.path().filename() != "old.txt";
  EXPECT_EQ(others, 0);
  io::close(6);
  EXPECT_EQ(slurp(f), "first report\n");
  EXPECT_EQ(slurp(file("old.txt")), "old\n");
}

// A line longer than any record (64 KiB; a file without line ends, such as a
// device of zeros) stops the run after a bounded read, naming the file and line;
// a line just within the bound is read (and cut to the width asked for).
TEST_F(Units, OverlongLinesStopAfterABoundedRead) {
  std::ostringstream os;
  io::set_listing(&os);
  const std::string f = file("long.xyz");
  write_file(f, "title\n" + std::string(65536, 'x') + "\n" + std::string(65537, 'y') + "\nlast\n");
  ASSERT_EQ(io::open(47, f, Status::old), 0);
  std::string line;
  ASSERT_EQ(io::read_line(47, line), ReadResult::ok);
  ASSERT_EQ(io::read_line(47, line, 10), ReadResult::ok);
  EXPECT_EQ(line, std::string(10, 'x'));
  EXPECT_THROW(io::read_line(47, line), quendar::run_stopped);
  EXPECT_NE(os.str().find(" Error : line 3 of file " + f + " is longer than 65536 characters, must stop"),
            std::string::npos)
      << os.str();
  io::rewind(47);
  io::LineBlock block;
  EXPECT_THROW(io::read_lines(47, 3, block), quendar::run_stopped);
  if (fs::exists("/dev/zero")) {
    ASSERT_EQ(io::open(48, "/dev/zero", Status::old), 0);
    EXPECT_THROW(io::read_line(48, line), quendar::run_stopped);
  }
  io::set_listing(nullptr);
}

// An output that would replace a file the run did not make is written only after that
// file is kept under its numbered back-up name "#name.N#" (the first free N), and the
// listing says so; nothing is kept of a file the run made itself, of one it appends to
// or of one it continues (a restart file), and keep_earlier does the same for a file a
// run replaces by renaming another over it.
TEST_F(Units, EarlierOutputsAreKeptUnderNumberedBackupNames) {
  std::ostringstream listing;
  io::set_listing(&listing);
  const std::string f = file("s.out");
  const std::string b1 = file("#s.out.1#"), b2 = file("#s.out.2#");
  write_file(f, "first run\n");
  for (const Status status : {Status::replace, Status::unknown}) {
    SCOPED_TRACE(static_cast<int>(status));
    ASSERT_EQ(io::open(50, f, status), 0);
    io::put(50, "(a)", status == Status::replace ? "second run" : "third run");
    io::close(50);
    // The same run opens its own output again: replaced, not kept.
    ASSERT_EQ(io::open(50, f, status), 0);
    io::put(50, "(a)", status == Status::replace ? "second run" : "third run");
    io::close(50);
    io::reset_units();  // the next run
    io::set_listing(&listing);
  }
  EXPECT_EQ(slurp(b1), "first run\n");
  EXPECT_EQ(slurp(b2), "second run\n");
  EXPECT_EQ(slurp(f), "third run\n");
  EXPECT_EQ(listing.str(), " Earlier file " + f + " kept as " + b1 + "\n Earlier file " + f + " kept as " + b2 + "\n");
  // Appended to, or continued: kept in place.
  listing.str("");
  ASSERT_EQ(io::open(51, f, Status::unknown, io::Form::formatted, io::Position::append), 0);
  io::put(51, "(a)", "appended");
  io::close(51);
  io::reset_units();
  io::set_listing(&listing);
  const std::string xvg = file("s.xvg");
  write_file(xvg, "block 1\n");
  io::continue_output(xvg);
  ASSERT_EQ(io::open(52, xvg, Status::unknown), 0);
  io::close(52);
  EXPECT_EQ(slurp(f), "third run\nappended\n");
  EXPECT_EQ(slurp(xvg), "block 1\n");
  EXPECT_EQ(listing.str(), "");
  EXPECT_FALSE(fs::exists(file("#s.out.3#")));
  EXPECT_FALSE(fs::exists(file("#s.xvg.1#")));
  // A file about to be replaced by a rename: kept first (a file the run read back is
  // the run's own continued data and is not).
  const std::string cx2 = file("s.cx2");
  write_file(cx2, "earlier sums\n");
  io::keep_earlier(cx2);
  EXPECT_FALSE(fs::exists(cx2));
  EXPECT_EQ(slurp(file("#s.cx2.1#")), "earlier sums\n");
  write_file(cx2, "sums read back\n");
  ASSERT_EQ(io::open(53, cx2, Status::old), 0);
  std::string line;
  ASSERT_EQ(io::read_line(53, line), ReadResult::ok);
  io::close(53);
  io::keep_earlier(cx2);
  EXPECT_EQ(slurp(cx2), "sums read back\n");
  EXPECT_FALSE(fs::exists(file("#s.cx2.2#")));
  // The listing's own earlier file is told by the driver, once the new listing is open.
  listing.str("");
  const std::string out = file("t.out");
  write_file(out, "earlier listing\n");
  ASSERT_EQ(io::open_listing(6, out), 0);
  io::close(6);
  const std::vector<std::string> notes = io::take_backup_notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], " Earlier file " + out + " kept as " + file("#t.out.1#"));
  EXPECT_EQ(slurp(file("#t.out.1#")), "earlier listing\n");
  io::set_listing(nullptr);
}
