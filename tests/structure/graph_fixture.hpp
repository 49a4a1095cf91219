// Small molecular graphs built in memory for the topology tests: the fields the
// structure reader would fill (counts, bonds, per-atom bond index, types, flags).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/parallel.hpp"
#include "state/partage.hpp"

namespace quendar::test {

using Bonds = std::vector<std::pair<int32_t, int32_t>>;

// Resets the record and stores `nato` atoms with the bonds in the given order.
inline void make_graph(Partage& s, int32_t nato, const Bonds& bonds, int32_t nwater_groups = 0) {
  s = Partage{};
  parallel = Parallel{};
  const int32_t n = nato;
  s.nato = s.natc = n;
  s.ntot_part = n;
  s.ntot_partc = 3 * n;
  s.maxat = s.maxent = n;
  s.nbond = static_cast<int32_t>(bonds.size());
  s.mbond.allocate(Range(1, 2), Range(0, std::max<int32_t>(s.nbond, 1)));
  s.list_stretch.allocate(Range(0, 6), Range(1, std::max(n, 1)));
  for (int32_t b = 1; b <= s.nbond; ++b) {
    const auto [p, q] = bonds[static_cast<size_t>(b - 1)];
    s.mbond(1, b) = p;
    s.mbond(2, b) = q;
    for (int32_t a : {p, q}) s.list_stretch(++s.list_stretch(0, a), a) = b;
  }
  s.mtor.allocate(Range(1, 4), Range(0, 4));
  s.maxtor = 4;
  s.chtype.allocate(Range(0, n));
  s.apdb.allocate(Range(1, std::max(n, 1)));
  s.segn.allocate(Range(1, std::max(n, 1)));
  s.ntype.allocate(Range(0, n));
  s.matom.allocate(Range(0, n));
  s.neq.allocate(Range(0, n + 1));
  s.neq2.allocate(Range(0, n + 1));
  s.npera.allocate(Range(1, std::max(n, 1)));
  s.npere.allocate(Range(0, n));
  s.cmatom.allocate(Range(1, std::max(n, 1)));
  for (int32_t a = 0; a <= n; ++a) {
    s.chtype(a) = "C   ";
    s.ntype(a) = 1;
    s.matom(a) = 6;
    s.neq(a) = s.neq2(a) = a;
  }
  for (int32_t a = 1; a <= n; ++a) {
    s.apdb(a) = " C  ";
    s.segn(a) = "SEG1";
    s.cmatom(a) = 12.011;
  }
  s.maxmol = std::max(nwater_groups, 1) + 8;
  s.molh.allocate(Range(1, 8 * s.maxmol));
  s.molh_alc.allocate(Range(1, s.maxmol));
  s.nwi = 1;
  s.nwf = nwater_groups;
}

// Appends water group g (oxygen o, hydrogens o+1, o+2) to the group table.
inline void water_group(Partage& s, int32_t g, int32_t o) {
  s.molh(8 * g - 7) = o;
  s.molh(8 * g - 6) = o + 1;
  s.molh(8 * g - 5) = o + 2;
  s.chtype(o) = "OT  ";
  s.chtype(o + 1) = s.chtype(o + 2) = "HT  ";
}

// A random molecular graph: several trees of atoms with at most four neighbours,
// with a few ring-closing bonds added, in shuffled bond order.
inline Bonds random_graph(int32_t nato, uint32_t seed, int nrings) {
  std::mt19937 rng(seed);
  std::vector<int> deg(static_cast<size_t>(nato) + 1, 0);
  std::set<std::pair<int32_t, int32_t>> have;
  Bonds b;
  auto link = [&](int32_t p, int32_t q) {
    if (p == q || deg[static_cast<size_t>(p)] >= 4 || deg[static_cast<size_t>(q)] >= 4) return;
    if (!have.insert({std::min(p, q), std::max(p, q)}).second) return;
    ++deg[static_cast<size_t>(p)];
    ++deg[static_cast<size_t>(q)];
    b.emplace_back(p, q);
  };
  for (int32_t a = 2; a <= nato; ++a) {
    if (rng() % 7 == 0) continue;  // a new molecule starts here
    const int32_t lo = std::max(1, a - 6);
    link(static_cast<int32_t>(lo + rng() % static_cast<uint32_t>(a - lo)), a);
  }
  for (int r = 0; r < nrings; ++r)
    link(static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(nato)),
         static_cast<int32_t>(1 + rng() % static_cast<uint32_t>(nato)));
  std::shuffle(b.begin(), b.end(), rng);
  for (auto& [p, q] : b)
    if (rng() % 2) std::swap(p, q);
  return b;
}

// A test that owns its record and builds graphs in it.
class GraphTest : public ::testing::Test {
 protected:
  Partage st;
  Themes t{st};
};

}  // namespace quendar::test
