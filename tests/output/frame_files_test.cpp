#include "output/frame_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/stop.hpp"
#include "output/fixture.hpp"
#include "output/structure_writers.hpp"

namespace quendar {
namespace {

using test::read_file;

class FrameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    test::small_structure(st, x);
    st.nalpha.allocate(Range(0, st.nato), Range(0, 10));
    st.nalpha(1, 0) = 2;  // file atom 1
    st.nalpha(2, 0) = 1;  // file atom 4
    dir = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base = dir + "/water_ion";
    std::ofstream(base + ".xyz") << "   4  1 water and ion\n";
  }
  void TearDown() override {
    io::set_listing(nullptr);
    io::reset_units();
  }
  StructureState st;
  Array<double> x;
  FrameFileState fs;
  std::string dir, base;
};

const char* const lab_lines =
    "   8       1.00000     2.00000     3.00000\n"
    "   1       1.00000     2.95720     3.00000\n"
    "   1       0.07340     1.76000     3.00000\n"
    "  11       2.50000     7.00000     3.25000\n";

TEST_F(FrameFiles, ParticleFrameTakesItsHeaderFromTheCoordinateFile) {
  cxyzf(1, base, x, st, FrameMode{}, fs);
  EXPECT_EQ(read_file(base + ".xpt"), std::string("   4\n") + lab_lines);
  // A later structure keeps the header of the first one; every write replaces the file.
  std::ofstream(base + ".xyz") << "  99 other\n";
  cxyzf(1, base, x, st, FrameMode{}, fs);
  EXPECT_EQ(read_file(base + ".xpt"), std::string("   4\n") + lab_lines);
  // Alchemical run: fixed header, the coordinate file is not needed.
  std::filesystem::remove(base + ".xyz");
  FrameFileState fresh;
  cxyzf(1, base, x, st, FrameMode{false, 0, true, false}, fresh);
  EXPECT_EQ(read_file(base + ".xpt"), std::string(" 0 1\n") + lab_lines);
}

TEST_F(FrameFiles, MissingCoordinateFileStops) {
  std::filesystem::remove(base + ".xyz");
  std::ostringstream listing;
  io::set_listing(&listing);
  EXPECT_THROW(cxyzf(1, base, x, st, FrameMode{}, fs), run_stopped);
  EXPECT_NE(listing.str().find("cannot be opened, must stop"), std::string::npos);
}

TEST_F(FrameFiles, MorphologyFrameHeaderAndProjection) {
  cxyzf(2, base, x, st, FrameMode{false, 0, false, true}, fs);
  const std::string text = read_file(base + ".xla");
  // 67 characters of text, then the file numbers of the frame atoms as 2(i6,1x); the
  // line ends after its last value.
  const std::string head = "# Fichier vecteur morpholgie, atomes definissant le repere local : ";
  ASSERT_EQ(head.size(), 67u);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), head + "     1      4\n");
  // Projected: the stored coordinates of file atom 1 (internal 2) open the list.
  EXPECT_NE(text.find("\n   8       0.00000     0.00000     0.00000\n"), std::string::npos) << text;
  cxyzf(3, base, x, st, FrameMode{}, fs);
  EXPECT_EQ(read_file(base + ".xla"), lab_lines);
}

TEST_F(FrameFiles, DynamicsModesChooseWhatIsWritten) {
  const FrameMode lines{true, 1, false, false};
  cxyzf(1, base, x, st, lines, fs);
  EXPECT_FALSE(std::filesystem::exists(base + ".xpt"));
  cxyzf(2, base, x, st, lines, fs);  // the morphology frame is still written
  EXPECT_TRUE(std::filesystem::exists(base + ".xla"));
  cxyzf(1, base, x, st, FrameMode{true, 0, false, false}, fs);
  EXPECT_FALSE(std::filesystem::exists(base + ".xpt"));
  cxyzf(1, base, x, st, FrameMode{true, 2, false, false}, fs);
  EXPECT_TRUE(std::filesystem::exists(base + ".xpt"));
}

int32_t i32(const std::string& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
double f64(const std::string& b, size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Binary particle frame: record 1 (12 bytes) and record 2 (4 + 28 N bytes), each
// framed by its length; laboratory coordinates even when the projection is asked for.
TEST_F(FrameFiles, BinaryParticleFrameLayoutIsByteExact) {
  cxyzf(1, base, x, st, FrameMode{true, 8, false, true}, fs);
  EXPECT_FALSE(std::filesystem::exists(base + ".xpt"));
  const std::string b = read_file(base + ".xpt.bin");
  const int32_t n = 4;
  ASSERT_EQ(b.size(), size_t(4 + 12 + 4 + 4 + 4 + 28 * n + 4));
  EXPECT_EQ(i32(b, 0), 12);
  EXPECT_EQ(i32(b, 4), 4);  // the two integers of the coordinate file's first line
  EXPECT_EQ(i32(b, 8), 1);
  EXPECT_EQ(i32(b, 12), n);
  EXPECT_EQ(i32(b, 16), 12);
  EXPECT_EQ(i32(b, 20), 4 + 28 * n);
  EXPECT_EQ(i32(b, 24), n);
  const double want[4][3] = {{1.0, 2.0, 3.0}, {1.0, 2.0 + 0.9572, 3.0}, {1.0 - 0.9266, 2.0 - 0.24, 3.0}, {2.5, 7.0, 3.25}};
  const int32_t z[4] = {8, 1, 1, 11};
  for (int i = 0; i < n; ++i) {
    const size_t at = 28 + 28 * size_t(i);
    EXPECT_EQ(i32(b, at), z[i]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(f64(b, at + 4 + 8 * c), want[i][c]) << i << c;
  }
  EXPECT_EQ(i32(b, 28 + 28 * n), 4 + 28 * n);
  // The listing of the binary file shows the text layout.
  std::ostringstream listing;
  io::set_listing(&listing);
  pxyzfbin(6, base + ".xpt.bin");
  EXPECT_EQ(listing.str(), std::string(" 4 1\n") + lab_lines);
}

// A coordinate file whose first line is a title, not two integers, gives the header
// 0 1 of the runs without one instead of stopping the run.
TEST_F(FrameFiles, BinaryParticleFrameHeaderOfATitleLine) {
  std::ofstream(base + ".xyz") << "cyclic water and ion\n";
  cxyzf(1, base, x, st, FrameMode{true, 8, false, false}, fs);
  const std::string b = read_file(base + ".xpt.bin");
  ASSERT_GE(b.size(), size_t(16));
  EXPECT_EQ(i32(b, 4), 0);
  EXPECT_EQ(i32(b, 8), 1);
  EXPECT_EQ(i32(b, 12), 4);
}

TEST_F(FrameFiles, BinaryMorphologyFrameRecords) {
  cxyzf(2, base, x, st, FrameMode{true, 8, false, false}, fs);
  std::string b = read_file(base + ".xla.bin");
  ASSERT_EQ(b.size(), size_t(20 + 8 + 4 + 28 * 4));
  EXPECT_EQ(i32(b, 4), 1);
  EXPECT_EQ(i32(b, 8), 4);
  cxyzf(3, base, x, st, FrameMode{true, 8, false, false}, fs);
  b = read_file(base + ".xla.bin");
  ASSERT_EQ(b.size(), size_t(8 + 4 + 28 * 4));  // no record 1
}

TEST_F(FrameFiles, TruncatedBinaryFrameStops) {
  cxyzf(1, base, x, st, FrameMode{true, 8, false, false}, fs);
  std::string b = read_file(base + ".xpt.bin");
  b.resize(b.size() - 10);
  std::ofstream(base + ".xpt.bin", std::ios::binary) << b;
  std::ostringstream listing;
  io::set_listing(&listing);
  EXPECT_THROW(pxyzfbin(6, base + ".xpt.bin"), run_stopped);
}

// The binary particle frame converts back to the same PDB file as the coordinates in
// memory (the frame holds 64-bit laboratory coordinates).
TEST_F(FrameFiles, BinConversionRoundTrips) {
  cxyzf(1, base, x, st, FrameMode{true, 8, false, false}, fs);
  wpdb(true, 4, base, x, 0, st, st.nato);
  const std::string direct = read_file(base + ".pdb");
  Array<double> zero(3 * st.ntot_part);
  wpdb(true, 4, base, zero, 0, st, st.nato, true);
  EXPECT_EQ(read_file(base + ".pdb"), direct);
}

}  // namespace
}  // namespace quendar
