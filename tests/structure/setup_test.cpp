#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "structure/allocate_arrays.hpp"
#include "freeenergy/palchem.hpp"
#include "structure/setup.hpp"

namespace quendar {
namespace {

// The option checks, box, Ewald, restraint and alchemical steps that defpar calls
// read the process-wide record, so the set-up runs on it.
Partage& record() { return test::test_record(); }

// Methanol as the structure reader leaves it: CT(1) with HA(2..4) and OH(5), HO(6),
// with the test force field's type numbers, masses and charges.
Array<double>& methanol(Partage& s) {
  s = Partage{};
  parallel = Parallel{};
  s.nomff = std::string(QUENDAR_TEST_DATA) + "/ff";
  int32_t cap = 6;
  allocate_arrays(reader_view(Themes(s)), cap);
  s.nato = s.natc = s.ntot_part = 6;
  s.ntot_partc = 18;
  const char* types[7] = {"    ", "CT  ", "HA  ", "HA  ", "HA  ", "OH  ", "HO  "};
  const int32_t numbers[7] = {0, 1, 2, 2, 2, 3, 6};
  const double mass[7] = {0, 12.011, 1.008, 1.008, 1.008, 15.999, 1.008};
  const double charge[7] = {0, 0.145, 0.04, 0.04, 0.04, -0.683, 0.418};
  for (int32_t a = 1; a <= 6; ++a) {
    s.chtype(a) = types[a];
    s.ntype(a) = numbers[a];
    s.cmatom(a) = mass[a];
    s.qq(a) = s.qe(a) = charge[a];
    s.npere(a) = 1;
    s.npera(a) = a == 1 || a == 5;
    s.agroup(a) = s.npera(a) ? 0.878 : 0.0;
    s.matom(a) = a == 1 ? 6 : a == 5 ? 8 : 1;
    s.neq(a) = s.neq2(a) = a;
    s.apdb(a) = " C  ";
    s.segn(a) = "MEOH";
  }
  const int32_t bonds[5][2] = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {5, 6}};
  s.nbond = 5;
  s.mbond.allocate(Range(1, 2), Range(0, 5));
  s.list_stretch.allocate(Range(0, 6), Range(1, 6));
  for (int32_t b = 1; b <= 5; ++b) {
    const int32_t p = bonds[b - 1][0], q = bonds[b - 1][1];
    s.mbond(1, b) = p;
    s.mbond(2, b) = q;
    s.list_stretch(++s.list_stretch(0, p), p) = b;
    s.list_stretch(++s.list_stretch(0, q), q) = b;
  }
  s.maxtor = 20;
  s.mtor.allocate(Range(1, 4), Range(0, 20));
  static Array<double> x;
  x = s.g_x;
  for (int32_t a = 1; a <= 6; ++a) x(3 * a - 2) = 1.1 * a;
  s.t = 300.0;
  return x;
}

TEST(Setup, MethanolIsReadyForTheEnergy) {
  auto& s = record();
  Array<double>& x = methanol(s);
  std::ostringstream out;
  io::set_listing(&out);
  int32_t nfic = 0;
  try {
    defpar(s, true, nfic, x, alchemy_setup);
  } catch (const run_stopped& e) {
    io::set_listing(nullptr);
    FAIL() << "stopped: " << out.str();
  }
  io::set_listing(nullptr);
  EXPECT_EQ(s.nang, 7);      // 6 at the carbon, 1 at the oxygen
  EXPECT_EQ(s.ntor(1), 3);   // H-C-O-H
  EXPECT_EQ(s.molecule_tot_num, 1);
  EXPECT_EQ(s.nnate, 6);
  // Charged-site vector padded to whole blocks of 4 above the count.
  EXPECT_EQ(s.rvwalc1_full.extent(), 8);
  EXPECT_FALSE(s.mono.allocated());
  EXPECT_FALSE(s.nadj.allocated());  // not periodic: no adjacency pairs
  EXPECT_NE(out.str().find("  - Total number of atoms                    :         6\n"), std::string::npos);
}

TEST(Setup, PeriodicUncharged) {
  auto& s = record();
  Array<double>& x = methanol(s);
  for (int32_t a = 1; a <= 6; ++a) {
    s.npere(a) = 0;
    s.qq(a) = s.qe(a) = 0.0;
  }
  s.cbox = true;
  s.dlx = s.dly = s.dlz = 30.0;
  std::ostringstream out;
  io::set_listing(&out);
  int32_t nfic = 0;
  try {
    defpar(s, true, nfic, x, alchemy_setup);
  } catch (const run_stopped& e) {
    io::set_listing(nullptr);
    FAIL() << "stopped: " << out.str();
  }
  io::set_listing(nullptr);
  EXPECT_EQ(s.nnate, 0);
  EXPECT_EQ(s.rvwalc1_full.extent(), 4);
  // The adjacency pairs of the periodic box: 5 bonds and 7 angles.
  EXPECT_EQ(s.madj, 24);
  EXPECT_EQ(s.modlong, LongRange::ewald);
}

}  // namespace
}  // namespace quendar
