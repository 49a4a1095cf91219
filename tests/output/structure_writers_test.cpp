#include "output/structure_writers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/files.hpp"
#include "base/stop.hpp"
#include "io/units.hpp"
#include "output/fixture.hpp"
#include "output/records.hpp"
#include "output/trajectory_frames.hpp"

namespace quendar {
namespace {

namespace fs = std::filesystem;
using test::data_file;
using test::read_file;

class StructureWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    io::reset_units();
    test::small_structure(st, x);
    dir = test::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base = dir + "/water_ion";
  }
  void TearDown() override { io::reset_units(); }
  StructureState st;
  Array<double> x;
  std::string dir, base;
};

TEST(ElementSymbols, TableAndBlanks) {
  const std::pair<int32_t, const char*> cases[] = {{-1, " W"}, {1, " H"}, {6, " C"}, {8, " O"}, {11, "Na"},
                                                   {17, "Cl"}, {53, "I "}, {92, "U "}, {96, "Cm"}, {0, "  "},
                                                   {5, "  "},  {10, "  "}, {18, "  "}, {97, "  "}};
  for (const auto& [z, sym] : cases) EXPECT_EQ(cvtype(z), sym) << z;
}

TEST_F(StructureWriters, PdbFileOfItsOwnIsByteExact) {
  wpdb(true, 4, base, x, 0, st, pdb_records(st, false, 0));
  EXPECT_EQ(read_file(base + ".pdb"), data_file("output/water_ion.pdb"));
  EXPECT_FALSE(io::is_open(4));
}

TEST_F(StructureWriters, PdbTrajectoryModelsAreByteExact) {
  ASSERT_EQ(io::open(30, base + "_dyn.pdb", io::Status::replace), 0);
  wpdb(false, 30, base, x, 100, st, st.nato);
  wpdb(false, 30, base, x, 200, st, st.nato);
  ASSERT_TRUE(io::is_open(30));
  io::close(30);
  EXPECT_EQ(read_file(base + "_dyn.pdb"), data_file("output/water_ion_dyn.pdb"));
}

TEST_F(StructureWriters, EmptyStructureWritesOnlyTheFrameRecords) {
  wpdb(true, 4, base, x, 0, st, 0);
  EXPECT_EQ(read_file(base + ".pdb"),
            "CRYST1   20.000   21.500   22.250  90.00  90.00  90.00 P             1\nEND\n");
  ASSERT_EQ(io::open(30, base + "_dyn.pdb", io::Status::replace), 0);
  wpdb(false, 30, base, x, 7, st, 0);
  io::close(30);
  EXPECT_EQ(read_file(base + "_dyn.pdb"),
            "CRYST1   20.000   21.500   22.250  90.00  90.00  90.00 P             1\nMODEL        7\nTER\nENDMDL\n");
}

TEST_F(StructureWriters, SolventSwitchCountsEveryLevel) {
  st.npart_tot(-1) = 4;
  st.npart_tot(0) = 6;
  st.npart_tot(1) = 9;
  st.npart_tot(2) = 12;
  EXPECT_EQ(pdb_records(st, false, 2), 4);
  EXPECT_EQ(pdb_records(st, true, 0), 6);   // atoms and the base level
  EXPECT_EQ(pdb_records(st, true, 2), 12);  // every level
}

// 100001 records: the serial number stops at 99999 for the last two.
TEST_F(StructureWriters, SerialNumberIsCappedAt99999) {
  const int32_t n = 100001;
  StructureState big;
  big.nato = n;
  for (auto* a : {&big.apdb, &big.resn, &big.segn}) {
    a->allocate(Range(0, n));
    a->fill("  X ");
  }
  big.resid.allocate(Range(0, n));
  big.neq.allocate(Range(0, n + 1));
  for (int32_t i = 1; i <= n; ++i) big.neq(i) = i;
  Array<double> xb(3 * n);
  wpdb(true, 4, base, xb, 0, big, n);
  const std::string text = read_file(base + ".pdb");
  auto serial_of_line = [&](int64_t line) {  // line 0 is CRYST1
    size_t at = 0;
    for (int64_t l = 0; l < line; ++l) at = text.find('\n', at) + 1;
    return text.substr(at + 6, 5);
  };
  EXPECT_EQ(serial_of_line(99998), "99998");
  EXPECT_EQ(serial_of_line(99999), "99999");
  EXPECT_EQ(serial_of_line(100000), "99999");
  EXPECT_EQ(serial_of_line(100001), "99999");
}

TEST_F(StructureWriters, MolFrameIsByteExactInBothProjections) {
  std::string name;
  wmol(true, 4, name, x, -1234.567, st, false, base);
  EXPECT_EQ(fs::path(trim(name)), fs::path(base + ".mol"));
  EXPECT_EQ(read_file(base + ".mol"), data_file("output/water_ion.mol"));
  // Projected: the stored coordinates, laboratory frame ignored.
  wmol(true, 4, name, x, 0.0, st, true, base);
  const std::string text = read_file(base + ".mol");
  EXPECT_NE(text.find("\nNa     5.000000    -1.500000     0.250000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n O     0.000000     0.000000     0.000000\n"), std::string::npos) << text;
}

// What a fixed field cannot hold: in the free-form .mol and XYZ frames the energy
// and the positions take the exponent form, which their readers take; a PDB
// position beyond its 8.3 columns is refused, naming the atom and the file.
TEST_F(StructureWriters, ValuesBeyondTheirFieldsAreNeverAsterisks) {
  std::string name;
  Array<double> far = x;
  far(1) = 2.5e5;
  wmol(true, 4, name, far, -3.25e8, st, true, base);
  const std::string text = read_file(base + ".mol");
  EXPECT_NE(text.find("scf done:  -3.25000000E+08\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  2.50000000000E+05"), std::string::npos) << text;
  EXPECT_EQ(text.find('*'), std::string::npos) << text;
  ASSERT_EQ(io::open(32, base + ".cro", io::Status::replace), 0);
  xyz_frame(32, x, st, 4.0e13);
  io::close(32);
  EXPECT_NE(read_file(base + ".cro").find("scf done:   4.00000000E+13\n"), std::string::npos) << read_file(base + ".cro");
  for (const double c : {1.0e5, -1.0e5, 1.0e6}) {
    SCOPED_TRACE(c);
    Array<double> out = x;
    out(2) = c;
    std::ostringstream listing;
    io::set_listing(&listing);
    EXPECT_THROW(wpdb(true, 4, base, out, 0, st, pdb_records(st, false, 0)), run_stopped);
    io::set_listing(nullptr);
    EXPECT_NE(listing.str().find(" of the PDB file " + base + ".pdb lies at "), std::string::npos) << listing.str();
    EXPECT_NE(listing.str().find("beyond the -999.999 to 9999.999 A of its coordinate columns, must stop"),
              std::string::npos);
    io::reset_units();
  }
}

TEST_F(StructureWriters, MultiFrameXyzAppendsFrames) {
  ASSERT_EQ(io::open(31, base + ".mol", io::Status::replace), 0);
  std::string name;
  wmol(false, 31, name, x, -1234.567, st, false, base);
  wmol(false, 31, name, x, -1234.567, st, false, base);
  io::close(31);
  const std::string one = data_file("output/water_ion.mol");
  EXPECT_EQ(read_file(base + ".mol"), one + one);
}

// Writes a binary particle frame of the layout the frame writer uses: record 1 the
// header flags and the count, record 2 the count and (Z, X, Y, Z) per particle.
void write_frame_bin(const std::string& name, int32_t count, const std::vector<std::array<double, 3>>& xyz) {
  ASSERT_EQ(io::open(40, name, io::Status::replace, io::Form::unformatted), 0);
  RecordOut r1;
  r1.put<int32_t>(0).put<int32_t>(1).put<int32_t>(count);
  io::write_record(40, r1.bytes.data(), r1.bytes.size());
  RecordOut r2;
  r2.put<int32_t>(count);
  for (const auto& c : xyz) r2.put<int32_t>(6).put(c[0]).put(c[1]).put(c[2]);
  io::write_record(40, r2.bytes.data(), r2.bytes.size());
  io::close(40);
}

TEST_F(StructureWriters, BinConversionTakesTheFrameFileCoordinates) {
  // Laboratory coordinates of the file, in file order: the same as the structure's.
  write_frame_bin(base + ".xpt.bin", 4, {{1.0, 2.0, 3.0}, {1.0, 2.9572, 3.0}, {0.0734, 1.76, 3.0}, {2.5, 7.0, 3.25}});
  Array<double> zero(3 * st.ntot_part);  // memory coordinates are not used
  wpdb(true, 4, base, zero, 0, st, st.nato, true);
  EXPECT_EQ(read_file(base + ".pdb"), data_file("output/water_ion.pdb"));
}

TEST_F(StructureWriters, BinConversionCountAbove99999CapsEverySerial) {
  write_frame_bin(base + ".xpt.bin", 100000, {{1.0, 2.0, 3.0}, {1.0, 2.9572, 3.0}, {0.0734, 1.76, 3.0}, {2.5, 7.0, 3.25}});
  Array<double> zero(3 * st.ntot_part);
  // The count of record 2 announces more items than it holds: only the four read are used.
  EXPECT_THROW(wpdb(true, 4, base, zero, 0, st, 5, true), run_stopped);
  wpdb(true, 4, base, zero, 0, st, 4, true);
  const std::string text = read_file(base + ".pdb");
  EXPECT_EQ(text.substr(text.find("ATOM") + 6, 5), "99999");
  EXPECT_EQ(text.find("    1  OH2"), std::string::npos);
}

TEST_F(StructureWriters, BinConversionWithoutFrameFileStops) {
  EXPECT_THROW(wpdb(true, 4, base, x, 0, st, st.nato, true), run_stopped);
}

// The files load in a standard PDB reader with the atoms, names, residues, cell and
// models written (coordinates to the 3 decimals of the format).
TEST_F(StructureWriters, PdbFilesLoadInStandardReader) {
  if (std::system("/usr/bin/python3 -c 'import gemmi' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-gemmi is not installed (scripts/test installs it)";
  wpdb(true, 4, base, x, 0, st, st.nato);
  ASSERT_EQ(io::open(30, base + "_dyn.pdb", io::Status::replace), 0);
  wpdb(false, 30, base, x, 100, st, st.nato);
  wpdb(false, 30, base, x, 200, st, st.nato);
  io::close(30);
  const std::string script = std::string(QUENDAR_SOURCE_DIR) + "/tests/output/read_pdb.py";
  const std::string atoms =
      "1 OH2 TIP 1 1.000 2.000 3.000\n"
      "2 H1 TIP 1 1.000 2.957 3.000\n"
      "3 H2 TIP 1 0.073 1.760 3.000\n"
      "4 NA SOD 2 2.500 7.000 3.250\n";
  const std::string cell = "cell 20.000 21.500 22.250 90.00 90.00 90.00\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + base + ".pdb > " + base + ".one").c_str()), 0);
  EXPECT_EQ(read_file(base + ".one"), cell + "models 1\nmodel 1 atoms 4\n" + atoms);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + base + "_dyn.pdb > " + base + ".two").c_str()), 0);
  EXPECT_EQ(read_file(base + ".two"), cell + "models 2\nmodel 100 atoms 4\n" + atoms + "model 200 atoms 4\n" + atoms);
}

// The multi-frame XYZ outputs (the .mol file and the XYZ frames of the dynamics
// trajectory) load in a standard reader of the format: frame count, atom count,
// element names and coordinates (to the 5 decimals the reader writes back).
TEST_F(StructureWriters, MultiFrameXyzLoadsInStandardReader) {
  if (std::system("command -v obabel >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "openbabel is not installed (scripts/test installs it)";
  std::string name = base;
  ASSERT_EQ(io::open(31, base + ".mol", io::Status::replace), 0);
  wmol(false, 31, name, x, -1234.567, st, false, base);
  wmol(false, 31, name, x, -1234.567, st, false, base);
  io::close(31);
  ASSERT_EQ(io::open(32, base + ".cro", io::Status::replace), 0);
  xyz_frame(32, x, st, -1234.567);
  xyz_frame(32, x, st, -1234.567);
  io::close(32);
  const std::string frame =
      "4\n"
      "scf done:   -1234.57\n"
      "O          1.00000        2.00000        3.00000\n"
      "H          1.00000        2.95720        3.00000\n"
      "H          0.07340        1.76000        3.00000\n"
      "Na         2.50000        7.00000        3.25000\n";
  for (const char* ext : {".mol", ".cro"}) {
    SCOPED_TRACE(ext);
    const std::string in = base + ext, out = base + ext + ".read", err = base + ext + ".err";
    ASSERT_EQ(std::system(("obabel -ixyz " + in + " -oxyz -O " + out + " 2> " + err).c_str()), 0);
    EXPECT_NE(read_file(err).find("2 molecules converted"), std::string::npos) << read_file(err);
    std::string got = read_file(out);
    // The reader copies the title line as it stands; the frames differ only there.
    if (std::string(ext) == ".cro") {
      for (size_t at = got.find("scf done: "); at != std::string::npos; at = got.find("scf done: ", at + 1)) {
        const size_t eol = got.find('\n', at);
        got.replace(at, eol - at, "scf done:   -1234.57");
      }
    }
    EXPECT_EQ(got, frame + frame);
  }
}

// The same trajectories in a second standard reader (MDAnalysis): the frames of the
// PDB trajectory with their cell, names and residues, and the frames of the
// multi-frame XYZ file with their element names (coordinates to the 3 decimals
// printed, far coarser than the files' own).
TEST_F(StructureWriters, TrajectoriesLoadInMdanalysis) {
  if (std::system("/usr/bin/python3 -c 'import MDAnalysis' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-mdanalysis is not installed (scripts/test installs it)";
  ASSERT_EQ(io::open(30, base + "_dyn.pdb", io::Status::replace), 0);
  wpdb(false, 30, base, x, 100, st, st.nato);
  wpdb(false, 30, base, x, 200, st, st.nato);
  io::close(30);
  ASSERT_EQ(io::open(32, base + ".cro", io::Status::replace), 0);
  xyz_frame(32, x, st, -1234.567);
  xyz_frame(32, x, st, -1234.567);
  io::close(32);
  const std::string pdb_frame =
      "box 20.000 21.500 22.250 90.00 90.00 90.00\n"
      "OH2 TIP 1 1.000 2.000 3.000\n"
      "H1 TIP 1 1.000 2.957 3.000\n"
      "H2 TIP 1 0.073 1.760 3.000\n"
      "NA SOD 2 2.500 7.000 3.250\n";
  const std::string xyz_frame_text =
      "O - 1 1.000 2.000 3.000\n"
      "H - 1 1.000 2.957 3.000\n"
      "H - 1 0.073 1.760 3.000\n"
      "Na - 1 2.500 7.000 3.250\n";
  struct Case {
    const char* file;
    const char* format;
    std::string expected;
  };
  const Case cases[] = {
      {"_dyn.pdb", "PDB", "frames 2 atoms 4\n" + pdb_frame + pdb_frame},
      {".cro", "XYZ", "frames 2 atoms 4\n" + xyz_frame_text + xyz_frame_text},
  };
  const std::string script = std::string(QUENDAR_SOURCE_DIR) + "/tests/output/read_frames.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string in = base + c.file, out = in + ".mda", err = in + ".err";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + in + " " + c.format + " > " + out + " 2> " + err).c_str()),
              0)
        << read_file(err);
    EXPECT_EQ(read_file(out), c.expected);
  }
}

}  // namespace
}  // namespace quendar
