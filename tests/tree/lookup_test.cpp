/*
 * Runs the simple decomposition for one process on a six-particle record and checks the numbering,
 * site lists and counts it leaves. The arrays are sized and the flags set first; `Themes` then
 * passes parts of the record to the call, whose results are read back from the record.
 */
#include <gtest/gtest.h>

#include "base/parallel.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "tree/lookup_tables.hpp"

using namespace quendar;

// One process: identity numbering, site lists in ascending order, extra centres after
// the polarizable atoms, every filled image code central and an end marker.
TEST(Lookup, SingleDomainIdentity) {
  auto& s = quendar::test::test_record();
  // The record is obtained by reference, so it is reset before use.
  s = Partage{};
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nthreads = 2;
  const int32_t n = 6, nato = 5;
  s.nato = nato;
  s.natc = n;
  s.ntot_part = n;
  s.nmpol.allocate(Range(0, n)); s.npera.allocate(Range(0, n)); s.npere.allocate(Range(0, n));
  s.pid.allocate(Range(n)); s.lcl_pid.allocate(Range(n)); s.pid_rank.allocate(Range(n));
  // The extra elements hold the end markers checked below, at position n + 1.
  s.pflags.allocate(Range(n)); s.natvdw.allocate(Range(n + 1)); s.pnrep.allocate(Range(n + 2));
  s.natet.allocate(Range(n)); s.natpol.allocate(Range(n));
  const int pol[5] = {1, 0, 1, 0, 0}, chg[5] = {1, 1, 0, 0, 1};
  for (int32_t i = 1; i <= nato; ++i) {
    s.nmpol(i) = pol[i - 1];
    s.npera(i) = pol[i - 1];
    s.npere(i) = chg[i - 1];
  }
  const Themes t(s);
  domain_simple_decomposition(t.eopt, t.run, t.st, t.ff, t.ls, t.tr, t.dom);
  EXPECT_EQ(s.nato, 5);
  EXPECT_EQ(s.natc, 6);
  EXPECT_EQ(s.ntot_part, 6);
  EXPECT_EQ(s.nagroua, 2);
  EXPECT_EQ(s.nagrouc, 3);
  EXPECT_EQ(s.nnate, 3);
  for (int32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(s.natvdw(i), i);
    EXPECT_EQ(s.pid(i), i);
    EXPECT_EQ(s.pnrep(i), 40);
    EXPECT_EQ(s.pflags(i) & 1, 1);
  }
  EXPECT_EQ(s.natvdw(n + 1), n + 1);
  EXPECT_EQ(s.pnrep(n + 1), 0);
  // Atoms 1 and 3 are flagged polarizable, and centre 6, beyond the five atoms, follows them.
  EXPECT_EQ(s.natpol(1), 1); EXPECT_EQ(s.natpol(2), 3); EXPECT_EQ(s.natpol(3), 6);
  EXPECT_EQ(s.natet(1), 1); EXPECT_EQ(s.natet(2), 2); EXPECT_EQ(s.natet(3), 5);
  EXPECT_EQ(s.tdom.ghosts(1, 0), 0);
  EXPECT_EQ(s.dom_ntot_part, n);
}
