/*
 * Exercises the helpers that pick unit numbers, build and split blank-padded file names, and open
 * or position files. Names mostly go in as 1024-character fields, and results are compared with
 * their padding included. Failures that stop the run are caught as run_stopped, after which the
 * status and the captured listing text are checked.
 */
#include "base/files.hpp"

#include <cerrno>

#include "base/errors.hpp"
#include "fixture.hpp"
#include "io/format.hpp"

namespace quendar::test {

using FilesTest = ServiceTest;

TEST_F(FilesTest, NficoutSkipsConnectedUnits) {
  // With 1, 2 and 4 connected, the search from 1 passes over 1 and 2 and gives 3.
  for (int u : {1, 2, 4}) ASSERT_EQ(io::open(u, (tmp / ("f" + std::to_string(u))).string()), 0);
  int32_t n = 0;
  nficout(1, n);
  EXPECT_EQ(n, 3);
  // 5 and 6 are standard input and the listing.
  nficout(5, n);
  EXPECT_EQ(n, 7);
  // The largest int32_t comes back as it is; stepping past it would overflow.
  nficout(2147483647, n);
  EXPECT_EQ(n, 2147483647);
}

TEST_F(FilesTest, Namefic) {
  struct Case {
    std::string name, ext, want;
  } cases[] = {
      {"w/str", ".out", "w/str.out"},
      {"w/str", "_cat", "w/str_cat"},
      {"w/str     ", ".out", "w/str.out"},
      {"w/a b  ", ".pdb", "w/a b.pdb"},
      {"run/x", ".xpt.bin", "run/x.xpt.bin"},
  };
  // Trailing blanks of the name are dropped before the extension is joined, but inner ones stay,
  // as in "w/a b.pdb".
  for (const auto& c : cases) {
    std::string r;
    namefic(1024, padded(c.name), c.ext, r);
    EXPECT_EQ(r, padded(c.want)) << c.name << c.ext;
  }
  // The result may be the name itself, and is cut at nlength characters.
  std::string same = padded("base");
  namefic(1024, same, ".out", same);
  EXPECT_EQ(same, padded("base.out"));
  std::string cut = padded("abcdef");
  // The six characters of the name already fill nlength, so nothing of the extension fits.
  namefic(6, cut, ".out", cut);
  EXPECT_EQ(cut.substr(0, 6), "abcdef");
  std::string untouched = "keep";
  // A length of zero leaves the result as it was, without even padding it.
  namefic(0, padded("a"), ".b", untouched);
  EXPECT_EQ(untouched, "keep");
}

TEST_F(FilesTest, Namefic2CutsAtTheFirstBlank) {
  std::string r;
  // Both parts end at their first blank: "ff dir" gives "ff", and an extension that starts with a
  // blank adds nothing.
  namefic2(1024, padded("ff dir"), "/GENERAL.FFM", r);
  EXPECT_EQ(r, padded("ff/GENERAL.FFM"));
  namefic2(1024, padded("ff"), "/CHARMM.FFM rest", r);
  EXPECT_EQ(r, padded("ff/CHARMM.FFM"));
  namefic2(1024, padded("ff"), " /GENERAL.FFM", r);
  EXPECT_EQ(r, padded("ff"));
  // The joined "ffdir/GENERAL.FFM" is cut to its first 8 characters.
  namefic2(8, padded("ffdir"), "/GENERAL.FFM", r);
  EXPECT_EQ(r.substr(0, 8), "ffdir/GE");
}

TEST_F(FilesTest, Nomfic) {
  // The name is both input and result. The slash is put in even when the directory or the name is
  // blank.
  std::string n = padded("mol1   ");
  nomfic(1024, padded("run  "), n);
  EXPECT_EQ(n, padded("run/mol1"));
  n = padded("mol1");
  nomfic(1024, padded(""), n);
  EXPECT_EQ(n, padded("/mol1"));
  n = padded("");
  nomfic(1024, padded("run"), n);
  EXPECT_EQ(n, padded("run/"));
}

TEST_F(FilesTest, Splitpath) {
  struct Case {
    std::string path, dir, name;
  } cases[] = {
      {"run/sub/mol1", "run/sub", "mol1"},
      {"ab/", "ab", ""},
      {"w/x", "", "x"},
      {"x", "", "x"},
      {"/a/b", "/a", "b"},
  };
  for (const auto& c : cases) {
    // The old contents show that both results are overwritten, with blanks when a part is empty.
    std::string dir = "old", name = "old";
    splitpath(1024, padded(c.path), dir, name);
    EXPECT_EQ(dir, padded(c.dir)) << c.path;
    EXPECT_EQ(name, padded(c.name)) << c.path;
  }
}

TEST_F(FilesTest, LenChar) {
  int32_t ni = -1, nf = -1;
  // Positions count from 1 and only the first 7 characters are looked at: "a" is third and "c" is
  // sixth, the inner blank being passed over. An all-blank string gives 0 for both.
  len_char(7, "  ab c  ", ni, nf);
  EXPECT_EQ(ni, 3);
  EXPECT_EQ(nf, 6);
  len_char(1024, padded(""), ni, nf);
  EXPECT_EQ(ni, 0);
  EXPECT_EQ(nf, 0);
}

TEST_F(FilesTest, FopenMissingFileStops) {
  const std::string name = (tmp / "nothere").string();
  try {
    fopen(1024, padded(name), 1);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  // The listing shows the name as a field of exactly 120 characters, cut or padded.
  EXPECT_EQ(out.str(), "\n\n Erreur : fichier inexistant " + padded(name, 120) + "\n\n\n");
}

// An output that cannot be made (a directory stands at its name) stops the run with
// its name, rather than letting the writes go to a file of the unit's number.
TEST_F(FilesTest, OutputThatCannotBeOpenedStops) {
  const fs::path name = tmp / "taken.agr";
  fs::create_directories(name);
  try {
    open_output(40, name.string());
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out.str(), "\n\n Error : the output file " + name.string() + " cannot be opened, must stop\n\n\n");
  // The failed open must leave the unit unconnected, so that the same number can be used for the
  // next file.
  EXPECT_FALSE(io::is_open(40));
  open_output(40, (tmp / "free.agr").string());
  EXPECT_TRUE(io::is_open(40));
  io::close(40);
}

TEST_F(FilesTest, FopenSingleLineIsEmpty) {
  const std::string name = (tmp / "one").string();
  // One line is not enough: the file counts as empty, and the unit is closed again before the
  // stop.
  write_file(name, "only line\n");
  try {
    fopen(1024, padded(name), 1);
    FAIL() << "no stop";
  } catch (const run_stopped& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(out.str(), "\n\n Erreur : fichier vide " + padded(name, 120) + "\n\n\n");
  EXPECT_FALSE(io::is_open(1));
}

TEST_F(FilesTest, FopenTwoEmptyLinesRewinds) {
  const std::string name = (tmp / "two").string();
  write_file(name, "\n\n");
  fopen(1024, padded(name), 3);
  std::string line;
  // Two lines pass even when blank. Reading must still succeed here, which it would not if the
  // unit had been left after the last line.
  ASSERT_EQ(io::read_line(3, line), io::ReadResult::ok);
  EXPECT_EQ(line, std::string(120, ' '));
  EXPECT_EQ(out.str(), "");
}

TEST_F(FilesTest, FileSeekAppendsAtTheEnd) {
  const std::string name = (tmp / "log").string();
  write_file(name, "first\n");
  ASSERT_EQ(io::open(7, name, io::Status::old), 0);
  int32_t stat = -1;
  // Offset 0 with origin 2 means the end of the file, so the next record follows "first" instead
  // of replacing it.
  file_seek(7, 0, 2, stat, io::Form::formatted);
  EXPECT_EQ(stat, 0);
  io::put(7, "(a)", "second");
  io::close(7);
  EXPECT_EQ(read_file(name), "first\nsecond\n");
  // On a closed unit the failure is reported through stat and the run goes on.
  file_seek(7, 0, 2, stat);
  EXPECT_EQ(stat, EBADF);
}

}  // namespace quendar::test
