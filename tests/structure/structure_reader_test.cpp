#include "structure/structure_reader.hpp"

#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <vector>

#include "fixture.hpp"
#include "structure/allocate_arrays.hpp"

namespace quendar::test {

using Reader = StructureTest;

TEST_F(Reader, WaterCountsChargesAndWaterGroup) {
  name("water");
  read(false, false);
  const auto& s = st;
  EXPECT_EQ(s.nato, 3);
  EXPECT_EQ(s.natc, 3);
  EXPECT_EQ(s.natr, 3);
  EXPECT_EQ(s.ntot_part, 3);
  EXPECT_EQ(s.ntot_partc, 9);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.neq(i), i);
    EXPECT_EQ(s.neq2(i), i);
  }
  EXPECT_EQ(s.corig, "xyz");
  EXPECT_FALSE(s.cbox);
  EXPECT_DOUBLE_EQ(s.sdenx, 4.0);  // 20 Å over 4 + 1 cells
  EXPECT_DOUBLE_EQ(s.vbox, 8000.0);
  EXPECT_EQ(s.apdb(1), " O  ");
  EXPECT_EQ(s.apdb(2), " H1 ");
  EXPECT_EQ(s.resn(1), " WAT");
  EXPECT_EQ(s.chtype(1), "OT  ");
  EXPECT_EQ(s.ntype(1), 10);
  EXPECT_EQ(s.matom(2), 1);
  EXPECT_DOUBLE_EQ(s.qq(1), -0.834);
  EXPECT_DOUBLE_EQ(s.g_x(4), 0.9572);
  EXPECT_DOUBLE_EQ(s.g_x(8), 0.9266);
  EXPECT_TRUE(s.npera(1));
  EXPECT_FALSE(s.npera(2));
  EXPECT_TRUE(s.npere(3));
  EXPECT_DOUBLE_EQ(s.cmastot, 15.999 + 2 * 1.008);
  EXPECT_DOUBLE_EQ(s.dmatom(2), 1.0 / 1.008);
  // Both O-H bonds make the water group; nothing is left in the bond list.
  EXPECT_EQ(s.nwf, 1);
  EXPECT_EQ(s.molh(1), 1);
  EXPECT_EQ(s.molh(2), 2);
  EXPECT_EQ(s.molh(3), 3);
  EXPECT_TRUE(s.call_water);
  EXPECT_EQ(s.nbond, 0);
  EXPECT_EQ(s.maxbon, 0);
  EXPECT_EQ(s.maxexc, 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(s.list_stretch(0, i), 0);
  // The bond table has a row per bond of the most bonded atom: the count row only.
  EXPECT_EQ(s.list_stretch.ubound(1), 0);
  EXPECT_TRUE(s.cion);
  EXPECT_EQ(s.ndfc, 3);
  EXPECT_EQ(s.ndfr, 3);
  EXPECT_DOUBLE_EQ(s.ecor(3), 1.0);
  // Capacity 2*3+1... with no levels 3+1 = 4 centres; two threads of 4-blocks:
  // 12 - 12 mod 8 + 16 = 24.
  EXPECT_EQ(s.maxat, 4);
  EXPECT_EQ(s.length_optimal, 24);
  EXPECT_EQ(s.g_x.ubound(), 24);
  EXPECT_EQ(s.maxmol, 20);
  EXPECT_EQ(out.str(), "");
}

// The bond count found after the label's colon when it is not in columns 21-28: the
// two O-H bonds still make the water group.
TEST_F(Reader, BondCountAfterTheLabel) {
  name("water_bondlabel");
  read(false, false);
  EXPECT_EQ(st.nwf, 1);
  EXPECT_EQ(st.molh(2), 2);
  EXPECT_EQ(st.molh(3), 3);
  EXPECT_TRUE(st.call_water);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Reader, TypeSwitchesOfGeneralFfm) {
  name("water");
  read(false, false);
  const auto& s = st;
  EXPECT_EQ(s.ntype_dummy, 98);
  ASSERT_EQ(s.nlist, 3);
  EXPECT_EQ(s.nmetal(1), 30);
  EXPECT_EQ(s.nmetal(2), 40);
  EXPECT_EQ(s.nmetal(3), 250);  // the switch holds, the dipole table is not touched
  ASSERT_EQ(s.nmono, 2);
  EXPECT_EQ(s.mono(2), 250);
  EXPECT_DOUBLE_EQ(s.dmumax(10), 1.85 / 4.8);
  EXPECT_DOUBLE_EQ(s.dmumax(40), 2.4 / 4.8);  // "2400" has three implied decimals
}

TEST_F(Reader, PolarizableAtomsFirst) {
  name("reorder");
  read(false, false);
  const auto& s = st;
  // File order H, C, O, H; C and O are polarizable.
  const int neq[] = {3, 1, 2, 4}, neq2[] = {2, 3, 1, 4};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(s.neq(i), neq[i - 1]) << i;
    EXPECT_EQ(s.neq2(i), neq2[i - 1]) << i;
  }
  EXPECT_EQ(s.apdb(1), " C  ");
  EXPECT_EQ(s.apdb(3), " H1 ");
  EXPECT_EQ(s.apdb(4), " HO ");
  EXPECT_EQ(s.resn(3), " MET");
  EXPECT_EQ(s.resn(4), "    ");  // eleven words after a record of twelve
  EXPECT_DOUBLE_EQ(s.g_x(7), -1.0);
  EXPECT_DOUBLE_EQ(s.g_x(4), 1.43);
  EXPECT_DOUBLE_EQ(s.cmatom(2), 15.999);
  // Bonds in internal numbering, in the order of the file pairs.
  ASSERT_EQ(s.nbond, 3);
  EXPECT_EQ(s.maxbon, 3);
  EXPECT_EQ(s.maxang, 6);
  EXPECT_EQ(s.maxtor, 18);
  const int a[] = {3, 1, 2}, b[] = {1, 2, 4};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(s.mbond(1, k), a[k - 1]);
    EXPECT_EQ(s.mbond(2, k), b[k - 1]);
  }
  EXPECT_EQ(s.list_stretch.ubound(1), 2);
  EXPECT_EQ(s.list_stretch(0, 1), 2);
  EXPECT_EQ(s.list_stretch(1, 1), 1);
  EXPECT_EQ(s.list_stretch(2, 1), 2);
  EXPECT_EQ(s.list_stretch(0, 3), 1);
  EXPECT_EQ(s.list_stretch(1, 4), 3);
  EXPECT_FALSE(s.call_water);
  EXPECT_EQ(s.maxexc, 50);
}

TEST_F(Reader, CentreThatIsNotAnAtomComesLast) {
  name("mixed");
  read(false, false);
  const auto& s = st;
  // O, H, H, Na+, pseudo-particle: the file order already follows the rule.
  EXPECT_EQ(s.nato, 4);
  EXPECT_EQ(s.natc, 5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(s.neq(i), i);
  EXPECT_EQ(s.nmeti, 1);  // type 30 is a monovalent metal type
  EXPECT_EQ(s.nmet(1), 4);
  EXPECT_EQ(s.nextc_part, 55);
  EXPECT_TRUE(s.cnopol_part);
  EXPECT_EQ(s.qs.ubound(), 8);  // next multiple of 4 above 4 atoms
}

TEST_F(Reader, CounterIonTakesThePlaceOfTheFirstCentre) {
  name("mixed");
  st.cancio = true;
  read(false, false);
  const auto& s = st;
  // The structure carries +1: the pseudo-particle after the four atoms becomes a
  // chloride, at its position, and the ion counts as an atom.
  EXPECT_EQ(s.nato, 5);
  EXPECT_EQ(s.natc, 5);
  EXPECT_EQ(s.matom(5), 17);
  EXPECT_EQ(s.ntype(5), 46);
  EXPECT_DOUBLE_EQ(s.qq(5), -1.0);
  EXPECT_DOUBLE_EQ(s.qe(5), -1.0);
  EXPECT_DOUBLE_EQ(s.cmatom(5), 35.453);
  EXPECT_DOUBLE_EQ(s.agroup(5), 0.0);
  EXPECT_EQ(s.apdb(5), " CL ");
  EXPECT_EQ(s.chtype(5), " Cl ");
  EXPECT_EQ(s.resn(5), " ION");
  EXPECT_EQ(s.segn(5), "CION");
  EXPECT_TRUE(s.npere(5));
  EXPECT_FALSE(s.npera(5));
  EXPECT_DOUBLE_EQ(s.g_x(13), 6.0);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.neq(k), k);
  EXPECT_EQ(s.nmeti, 2);
  EXPECT_EQ(s.nmet(2), 5);
  EXPECT_DOUBLE_EQ(s.qtot, 1.0);  // the records' charge, not changed by the ion
  EXPECT_FALSE(s.cion);
  // No centre is left, so the pseudo-particle solvent is off.
  EXPECT_EQ(s.nextc_part, 0);
}

TEST_F(Reader, CoordinatesFromTheCopFileAndEarlyReturn) {
  name("water_cop");
  read(true, false);
  const auto& s = st;
  EXPECT_DOUBLE_EQ(s.g_x(1), 1.0);
  EXPECT_DOUBLE_EQ(s.g_x(6), 3.0);
  EXPECT_EQ(s.nwf, 1);         // the bond block is read
  EXPECT_EQ(s.ntot_part, 0);   // the counts after it are not
}

TEST_F(Reader, HeaderCapacity) {
  EXPECT_EQ(header_capacity(1000, 2), 3301);  // 3001 x 1.1 in single precision
  EXPECT_EQ(header_capacity(1000, 1), 2001);
  EXPECT_EQ(header_capacity(1000, 0), 1001);
}

struct BadFile {
  const char* file;
  int line;  // line named by the message, 0 when the message names none
  const char* text;
};

class Malformed : public StructureTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(Malformed, StopsWithItsFramedMessage) {
  const BadFile& c = GetParam();
  name(std::string("bad/") + c.file);
  const std::string path = data_dir + "/bad/" + c.file;
  EXPECT_EQ(stop_status([&] { read(false, false); }), 1);
  std::string want = c.text;
  // "@" stands for the structure's path without its extension.
  for (size_t at = want.find('@'); at != std::string::npos; at = want.find('@', at + path.size()))
    want.replace(at, 1, path);
  if (c.line > 0)
    want = framed(" Error in " + want.substr(0, want.find(':')) + ": " + path + ".sle line " +
                  std::to_string(c.line) + " :" + want.substr(want.find(':') + 1) + ", must stop");
  EXPECT_EQ(out.str(), want);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    ::testing::Values(
        BadFile{"short_record", 0, "\n\n Error while reading sle at atom :        2\n\n\n"},
        BadFile{"bad_word", 0, "\n\n Error while reading sle at atom :        2\n\n\n"},
        BadFile{"bad_xyz", 0, "\n\n Error while reading xyz at atom :        2\n\n\n"},
        BadFile{"bad_type", 8, "rxyzf : type number 250 outside 1..200"},
        BadFile{"bond_zero", 13, "rconec : bond to atom 0, not an atom of the file"},
        BadFile{"bond_count", 11, "rconec : no bond count \"Number of bonds :  N\" on this line"},
        BadFile{"bond_beyond", 13, "rconec : bond to atom 4, not an atom of the file"},
        BadFile{"header_short", 2, "rxyzf : header needs the origin, box type, box edges and grid counts"},
        // A file shorter than the count: the message names the count and both files.
        BadFile{"xyz_short", 0,
                "\n\n Error while reading the xyz file      2       3\n The atom count of @.sle (line 4) is 3 but "
                "@.xyz has 2 coordinate lines: correct the count or the file\n\n"},
        BadFile{"sle_short", 0,
                "\n\n Error while reading the sle file      2       3\n The atom count of @.sle (line 4) is 3 but "
                "the file has 2 atom lines after its header: correct the count or the file\n\n"},
        BadFile{"periodisol", 0, "\n\n Erreur : en tete fichier .sle incomplet \n\n\n"},
        BadFile{"seven_bonds", 0, "\n\n Error in rconec: nmax_bond too small, must stop      8       1\n\n\n"}),
    [](const auto& info) { return std::string(info.param.file); });

TEST_F(Reader, MissingCoordinateFile) {
  name("bad/missing_xyz");
  EXPECT_EQ(stop_status([&] { read(false, false); }), 1);
  EXPECT_EQ(out.str(), framed(" Erreur : fichier inexistant " + pad(data_dir + "/bad/missing_xyz.xyz", 120)));
}

// Water records in file order, as the reader leaves them before the repartitioning.
void water_records(Partage& s, double f) {
  int32_t size = 4;
  allocate_arrays(reader_view(Themes(s)), size);
  s.cmass_hydrogen = f;
  const int z[] = {8, 1, 1}, t[] = {10, 21, 21};
  const double m[] = {15.999, 1.008, 1.008};
  for (int i = 1; i <= 3; ++i) s.matom(i) = z[i - 1], s.ntype(i) = t[i - 1], s.cmatom(i) = m[i - 1];
  s.cmastot = 18.015;
}

TEST_F(Reader, HydrogenMassRepartitioning) {
  water_records(st, 3.0);
  modify_mass(st, st, 3);
  // dm = 2.016 x (3 - 1) / 1 = 4.032 taken from the oxygen; the total is kept.
  EXPECT_NEAR(st.cmatom(1), 11.967, 1e-12);  // a few ulps of the sums
  EXPECT_NEAR(st.cmatom(2), 3.024, 1e-12);
  EXPECT_NEAR(st.cmastot, 18.015, 1e-12);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Reader, RepartitioningLeavesLightHeavyAtomsAlone) {
  // f = 8: f·MH = 16.128 < 18.015, but the oxygen would drop to
  // 15.999 - 14.112 = 1.887 amu, below 8, so nothing changes.
  water_records(st, 8.0);
  modify_mass(st, st, 3);
  EXPECT_DOUBLE_EQ(st.cmatom(1), 15.999);
  EXPECT_DOUBLE_EQ(st.cmatom(2), 1.008);
  water_records(st, 0.0);
  modify_mass(st, st, 3);
  EXPECT_DOUBLE_EQ(st.cmatom(2), 1.008);
}

}  // namespace quendar::test

namespace quendar::test {

TEST_F(Reader, RecordEdgeCases) {
  name("edges");
  read(false, false);
  const auto& s = st;
  // Polarizable: only the records of 1.0001e-4, 0.878 and 1.0d0 (file 3, 4, 5).
  const int neq2[] = {3, 4, 5, 1, 2};
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(s.neq2(k), neq2[k - 1]) << k;
  EXPECT_DOUBLE_EQ(s.cmatom(4), 2.220446049250313e-16);  // mass 0 kept just above 0
  EXPECT_DOUBLE_EQ(s.cmastot, 2 * 1.008 + 2 * 12.011);   // which adds nothing
  EXPECT_DOUBLE_EQ(s.agroup(4), 0.0);                    // not polarizable
  EXPECT_DOUBLE_EQ(s.agroup(3), 1.0);
  EXPECT_EQ(s.apdb(4), " O  ");
  EXPECT_EQ(s.apdb(5), "HOH1");
  EXPECT_EQ(s.apdb(1), " HW2");
  EXPECT_EQ(s.apdb(3), " CA ");
  EXPECT_EQ(s.resn(5), " WAT");  // WATER cut to three letters
  EXPECT_EQ(s.resn(1), "    ");  // a one-letter word is not a residue name
  EXPECT_EQ(s.resn(2), " ME ");
  // "periodique" with grid counts 0 0 0: the spacings are the box edges.
  EXPECT_TRUE(s.cbox);
  EXPECT_DOUBLE_EQ(s.sdenx, 12.0);
  EXPECT_EQ(s.ndfc, 15 - 6 + 3);
  EXPECT_TRUE(s.marec.allocated());
  // Nothing reads the reciprocal dipole field of the sweeps back: it is not stored.
  EXPECT_FALSE(s.prec.allocated());
}

struct Molecule {
  const char* file;
  int nato, nwf, nbond;
  double mass;
  bool water, periodic;
};

class Molecules : public StructureTest, public ::testing::WithParamInterface<Molecule> {};

TEST_P(Molecules, CountsMassesAndWaterGroups) {
  const Molecule& m = GetParam();
  name(m.file);
  read(false, false);
  const auto& s = st;
  EXPECT_EQ(s.nato, m.nato);
  EXPECT_EQ(s.natc, m.nato);
  EXPECT_EQ(s.nwf, m.nwf);
  EXPECT_EQ(s.nbond, m.nbond);
  EXPECT_NEAR(s.cmastot, m.mass, 1e-9);  // sums of a few masses of 3 decimals
  EXPECT_EQ(s.call_water, m.water);
  EXPECT_EQ(s.cbox, m.periodic);
  EXPECT_EQ(s.ndfc, 3 * m.nato - 6 + (m.periodic ? 3 : 0));
  for (int k = 1; k <= s.nato; ++k) EXPECT_EQ(s.neq(s.neq2(k)), k);
  // Every water group is an oxygen and two hydrogens.
  for (int w = s.nwi; w <= s.nwf; ++w) {
    EXPECT_EQ(s.ntype(s.molh(8 * w - 7)), 10);
    EXPECT_EQ(s.ntype(s.molh(8 * w - 6)), 21);
    EXPECT_EQ(s.ntype(s.molh(8 * w - 5)), 21);
  }
  EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Molecules,
                         ::testing::Values(Molecule{"water_dimer", 6, 2, 0, 36.03, true, false},
                                           Molecule{"sodium_water", 19, 6, 0, 22.9898 + 6 * 18.015, false, false},
                                           Molecule{"water_box", 24, 8, 0, 8 * 18.015, true, true},
                                           Molecule{"nma", 12, 0, 11, 73.095, false, false}),
                         [](const auto& info) { return std::string(info.param.file); });

TEST_F(Reader, SodiumAmongWaters) {
  name("sodium_water");
  read(false, false);
  const auto& s = st;
  // Sodium and the six oxygens are polarizable: internal 1..7; hydrogens follow.
  EXPECT_EQ(s.neq(1), 1);
  EXPECT_EQ(s.neq(5), 3);
  EXPECT_EQ(s.neq(3), 8);
  EXPECT_EQ(s.neq2(2), 2);
  EXPECT_EQ(s.molh(1), 2);
  EXPECT_EQ(s.molh(2), 8);
  EXPECT_EQ(s.molh(3), 9);
  EXPECT_EQ(s.maxbon, 1);  // 12 bonds less twice the six water oxygens, at least 1
  EXPECT_EQ(s.nmeti, 1);
  EXPECT_EQ(s.nmet(1), 1);
  EXPECT_FALSE(s.cion);
  EXPECT_DOUBLE_EQ(s.qic, -1.0);
}

TEST_F(Reader, MethylacetamideBonds) {
  name("nma");
  read(false, false);
  const auto& s = st;
  // Polarizable CL, C, O, N, CR take 1..5.
  EXPECT_EQ(s.neq(9), 5);
  EXPECT_EQ(s.neq(2), 6);
  EXPECT_EQ(s.maxang, 22);
  EXPECT_EQ(s.list_stretch(0, 1), 4);
  EXPECT_EQ(s.list_stretch(0, 4), 3);  // N: C, H, CR
  EXPECT_EQ(s.list_stretch.ubound(1), 4);  // the carbons' four bonds
  EXPECT_EQ(s.mbond(1, 7), 4);
  EXPECT_EQ(s.mbond(2, 7), s.neq(8));
}

}  // namespace quendar::test

namespace fs = std::filesystem;

namespace quendar::test {

// A written box of n waters (3n records; the oxygens polarizable, so that the
// internal order moves every hydrogen) in a scratch directory, with faults put into
// chosen records, read at several threads.
class ManyRecords : public StructureTest {
 protected:
  fs::path dir;
  void SetUp() override {
    StructureTest::SetUp();
    dir = fs::temp_directory_path() / ("quendar_records_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override {
    omp_set_num_threads(omp_get_num_procs());
    StructureTest::TearDown();
    fs::remove_all(dir);
  }
  // Record k (from 1) of either file, or its replacement from `bad`; `xyz_lines`
  // cuts the coordinate file after that many records.
  void write(int waters, const std::map<int, std::string>& bad_sle, const std::map<int, std::string>& bad_xyz,
             int xyz_lines = -1) {
    const int n = 3 * waters;
    std::ofstream sle(dir / "box.sle"), xyz(dir / "box.xyz");
    sle << "waters\nxyz  -  nonperiodique  40.0  40.0  40.0  4  4  4\n---\nNumber of atoms : " << std::setw(8) << n
        << "\n---\n";
    xyz << n << "\n";
    for (int k = 1; k <= n; ++k) {
      const int w = (k + 2) / 3, site = (k - 1) % 3;
      std::ostringstream rec, pos;
      if (site == 0)
        rec << "8 OT 10 15.999 -0.834 -0.834 1.4 O WAT " << k << " " << w << " WAT";
      else
        rec << "1 HT 21 1.008 0.417 0.417 0.0 H" << site << " WAT " << k << " " << w << " WAT";
      pos << std::fixed << std::setprecision(6) << (site == 0 ? "O " : "H ") << 0.5 * w + 0.25 * site << " " << -0.125 * k << " " << 0.001 * k;
      sle << (bad_sle.count(k) ? bad_sle.at(k) : rec.str()) << "\n";
      if (xyz_lines < 0 || k <= xyz_lines) xyz << (bad_xyz.count(k) ? bad_xyz.at(k) : pos.str()) << "\n";
    }
    sle << "bond block\n---\nNumber of bonds : " << std::setw(10) << 2 * waters << "\n---\n";
    for (int w = 1; w <= waters; ++w) {
      sle << std::setw(8) << 3 * w - 2 << std::setw(8) << 3 * w - 1 << std::setw(8) << 3 * w - 2 << std::setw(8)
          << 3 * w;
      if (w % 2 == 0 || w == waters) sle << "\n";
    }
    st.nom3 = pad((dir / "box").string());
  }
  std::string stop_message(int threads) {
    omp_set_num_threads(threads);
    out.str("");
    const int status = stop_status([&] { read(false, false); });
    return status == 1 ? out.str() : "status " + std::to_string(status);
  }
};

// The first faulty record in file order stops the run, whichever thread meets it and
// whatever faults follow; within a record the coordinate line comes first.
TEST_F(ManyRecords, FirstFaultyRecordStopsTheRun) {
  struct Case {
    std::map<int, std::string> sle, xyz;
    int xyz_lines;
    std::string message;
  };
  const std::string sle_at = "\n\n Error while reading sle at atom :", xyz_at = "\n\n Error while reading xyz at atom :";
  const std::string charge_line = " Error in rxyzf : " + (dir / "box").string() +
                                  ".sle line 45 : charge 1.0000E+03 outside -100..100 e, must stop";
  const std::string xyz_short = "\n\n Error while reading the xyz file    120     300\n The atom count of " +
                                (dir / "box").string() + ".sle (line 4) is 300 but " + (dir / "box").string() +
                                ".xyz has 120 coordinate lines: correct the count or the file\n\n";
  const std::vector<Case> cases = {
      {{{40, "8 OT"}}, {{250, "O 1.0 x 2.0"}}, -1, sle_at + "       40\n\n\n"},
      {{{40, "8 OT"}}, {{40, "O 1.0"}}, -1, xyz_at + "       40\n\n\n"},
      {{{280, "8 OT 250 15.999 0 0 0 O WAT 1 1 WAT"}}, {{100, "O 1 2 3e5"}}, -1,
       "\n\n Error in rxyzf : " + (dir / "box").string() + ".xyz line 101 : coordinate 3.0000E+05 beyond 1.0000E+04 A, must stop\n\n\n"},
      {{{40, "8 OT 10 15.999 1000 0 0 O WAT 1 1 WAT"}, {41, "8 OT"}}, {}, -1, framed(charge_line)},
      {{{200, "8 OT"}}, {}, 120, xyz_short},
      {{{121, "8 OT"}}, {}, 120, xyz_short},
      {{{120, "8 OT"}}, {}, 120, sle_at + "      120\n\n\n"},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    write(100, cases[c].sle, cases[c].xyz, cases[c].xyz_lines);
    for (const int threads : {1, 4}) EXPECT_EQ(stop_message(threads), cases[c].message) << c << " at " << threads;
  }
}

// Records parsed in parallel are stored as one thread stores them, and the totals are
// the sums in file order.
TEST_F(ManyRecords, ParallelReadStoresWhatASerialReadStores) {
  write(100, {}, {});
  omp_set_num_threads(1);
  read(false, false);
  const Partage one = st;
  omp_set_num_threads(4);
  io::reset_units();
  st = Partage{};
  st.nomff = pad(data_dir + "/ff");
  st.cmodlh = "mpol3";
  st.nom3 = pad((dir / "box").string());
  read(false, false);
  ASSERT_EQ(st.natc, 300);
  for (int32_t i = 1; i <= 300; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(st.g_x(3 * i - 2 + c), one.g_x(3 * i - 2 + c)) << i;
    EXPECT_EQ(st.qq(i), one.qq(i));
    EXPECT_EQ(st.cmatom(i), one.cmatom(i));
    EXPECT_EQ(st.apdb(i), one.apdb(i));
    EXPECT_EQ(st.neq2(i), one.neq2(i));
  }
  // Oxygens first in file order, then the hydrogens.
  EXPECT_EQ(st.neq2(100), 298);
  EXPECT_EQ(st.neq2(101), 2);
  EXPECT_EQ(st.apdb(101), " H1 ");
  EXPECT_DOUBLE_EQ(st.g_x(3 * 101 - 1), -0.125 * 2);
  // The totals in file order, exactly (no reassociation).
  double mass = 0, charge = 0;
  for (int k = 1; k <= 300; ++k) {
    mass += k % 3 == 1 ? 15.999 : 1.008;
    charge += k % 3 == 1 ? -0.834 : 0.417;
  }
  EXPECT_EQ(st.cmastot, mass);
  EXPECT_EQ(st.qtot, charge);
  EXPECT_EQ(one.cmastot, mass);
}

}  // namespace quendar::test
