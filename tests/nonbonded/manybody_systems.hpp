// The clusters of the many-body tests with their parameter sets.
#pragma once

#include "manybody_fixture.hpp"

namespace quendar::test {

// Writes only the listed entries of column n; the others keep what the record already holds.
inline void set_parlh(Partage& p, int n, std::initializer_list<std::pair<int, double>> v) {
  for (auto [k, x] : v) p.parlh(k, n) = x;
}
// The key depends on the order of the types: 10 and 11 give 2011, the reverse gives 2210. Only the
// order passed in is filled.
inline void set_pair(Partage& p, int a, int b, double amp, double ex) {
  p.rvw(200 * a + b) = amp;
  p.coxp(200 * a + b) = ex;
}

// Water-water hydrogen-bond set 1 (types 10 O, 11 H).
inline void water_parameters(Partage& p) {
  p.numh(10) = 2;
  p.numpar(10, 10) = 1;
  set_parlh(p, 1, {{1, -5.0}, {2, 1.85}, {3, -1.8}, {4, 0.55}, {5, -4.0}, {6, -0.8}, {7, -0.6},
                {8, 0.35}, {9, 0.25}, {10, -1.2}, {11, 1.6}, {12, 0.7}, {13, -0.9}, {14, 0.15},
                {15, 0.12}, {16, 0.06}, {17, 0.02}, {18, 3.6}, {20, -0.7}});
  set_pair(p, 10, 11, 300.0, 3.2);
}

// Six waters in a puckered ring, each donating one hydrogen to the next.
inline Cluster hexamer(double radius = 2.8) {
  // Neighbouring oxygens are one radius apart in the plane and 0.6 Å in height, so 2.8 gives
  // sqrt(7.84 + 0.36) = 2.86 Å.
  Cluster c;
  for (int i = 0; i < 6; ++i) {
    const double a = M_PI / 3 * i, b = M_PI / 3 * (i + 1);
    const Vec o = {radius * std::cos(a), radius * std::sin(a), i % 2 ? 0.3 : -0.3};
    // The next oxygen must match what the next pass computes for itself, so its height takes the
    // opposite sign. After i = 5 the angle is a full turn and leads back to the first water.
    const Vec on = {radius * std::cos(b), radius * std::sin(b), i % 2 ? -0.3 : 0.3};
    // The offset grows with i, so the six waters are not exact copies of one another under the
    // ring's symmetry.
    const Vec dir = add(add(on, o, -1.0), Vec{0.05 * i, -0.04, 0.08});
    const int oi = add_water(c, o, dir, Vec{std::cos(a), std::sin(a), i % 2 ? 0.6 : -0.6});
    // Eight slots per group, heavy atom first, with 1-based atom numbers and zeros in the unused
    // ones.
    c.groups.push_back({oi, oi + 1, oi + 2, 0, 0, 0, 0, 0});
    c.molecule.push_back(i + 1);
  }
  return c;
}

inline void load_hexamer(Partage& p, double radius = 2.8) {
  const Cluster c = hexamer(radius);
  load_cluster(p, c);
  // These bounds are positions in the cluster's group list, here all six waters. Reordering the
  // groups means changing them too.
  p.nwi = 1, p.nwf = 6, p.npf = 6, p.nfinlh = 6;
  water_parameters(p);
  make_lists(p, c, 7.0);
}

// Na+ surrounded by six waters, oxygens towards the ion: the ion part of the water
// acceptors and the charge-transfer term of the ion.
inline Cluster sodium_hexahydrate() {
  Cluster c;
  const Vec axes[6] = {{1, 0, 0}, {-1, 0.1, 0}, {0, 1, 0.1}, {0.1, -1, 0}, {0, 0.1, 1}, {0, 0, -1}};
  const double r[6] = {2.25, 2.35, 2.45, 2.5, 2.3, 2.4};
  for (int i = 0; i < 6; ++i) {
    const Vec u = unit(axes[i]);
    const Vec o = {r[i] * u[0], r[i] * u[1], r[i] * u[2]};
    // The components of u shifted by one place, plus offsets, give a vector that is not parallel
    // to u. For u = (1, 0, 0) it is (0.3, -0.2, 1.1), and u + 0.8 side still points away from the
    // ion.
    const Vec side = {u[1] + 0.3, u[2] - 0.2, u[0] + 0.1};
    const int oi = add_water(c, o, add(u, side, 0.8), side);
    c.groups.push_back({oi, oi + 1, oi + 2, 0, 0, 0, 0, 0});
    c.molecule.push_back(i + 1);
  }
  // The ion sits slightly off the centre, so the distances differ a little from r: the first
  // oxygen is 2.20 Å away, not 2.25. It comes after the waters, which keeps them as groups 1 to 6.
  c.atoms.push_back({{0.05, -0.03, 0.02}, 20, 11});
  c.groups.push_back({static_cast<int>(c.atoms.size()), 0, 0, 0, 0, 0, 0, 0});
  c.molecule.push_back(7);
  return c;
}

inline void load_sodium(Partage& p) {
  const Cluster c = sodium_hexahydrate();
  load_cluster(p, c);
  p.nwi = 1, p.nwf = 6, p.npf = 6, p.nfinlh = 6;
  // A first index above the last makes this range empty; the ion is group 7, just past the waters.
  p.nlh_si = 7, p.nlh_sf = 6, p.nioxy = 7;
  water_parameters(p);
  // Sets 2 and 3 are columns of partc, filled below, whereas the water set 1 is a column of parlh.
  p.numpar(20, 10) = 2;
  p.numpar(20, 20) = 3;
  auto tc = [&](int s, std::initializer_list<std::pair<int, double>> v) {
    for (auto [k, x] : v) p.partc(k, s) = x;
  };
  tc(2, {{1, -8.0}, {2, -2.2}, {3, 5.0}, {8, 4.0}, {5, 2.2}, {6, 3.0}, {7, 4.5}, {10, 2.3},
         {11, -2.5}, {12, -0.6}});
  tc(3, {{4, 0.08}, {9, -0.01}, {13, 0.002}, {14, -0.0001}, {5, 2.0}, {6, 3.0}});
  make_lists(p, c, 7.0);
  p.maxlhf = 6;
}

// Carbonyl acceptor set 3 (O type 30 with water donors) and its own set 4.
inline void carbonyl_parameters(Partage& p) {
  // Set 3 belongs to the acceptor-donor type pair and set 4 to the acceptor type with itself. Both
  // hold a parameter 2, with different values (1.9 and 3.2), so the two columns cannot be merged.
  p.numpar(30, 10) = 3;
  p.numpar(30, 30) = 4;
  set_parlh(p, 3, {{1, -3.5}, {2, 1.9}, {3, -1.5}, {4, 1.0}, {5, -2.0}, {6, -1.2}, {7, -0.8}, {13, -0.7}});
  set_parlh(p, 4, {{2, 3.2}, {8, 0.3}, {9, 0.2}, {10, -0.9}, {11, 1.5}, {12, 0.6}});
  set_pair(p, 30, 11, 250.0, 3.0);
}

// Formaldehyde O=C(H)H (the carbon of type 24 cooperates) with two waters donating
// to its oxygen.
inline void load_formaldehyde(Partage& p) {
  Cluster c;
  // Both water oxygens lie about 2.88 Å from the carbonyl oxygen at the origin, and their first
  // direction points almost straight at it.
  const int o1 = add_water(c, {1.3, 2.55, 0.35}, {-1.25, -2.4, -0.3}, {1.0, 0.2, 0.5});
  const int o2 = add_water(c, {-1.6, 2.35, -0.45}, {1.5, -2.2, 0.5}, {-1.0, 0.1, -0.4});
  // Taken after the two waters, so n0 is 6 and the carbonyl oxygen, pushed next, is atom 7.
  const int n0 = static_cast<int>(c.atoms.size());
  c.atoms.push_back({{0.0, 0.0, 0.0}, 30, 8});
  c.atoms.push_back({{0.02, -1.21, 0.01}, 24, 6});
  c.atoms.push_back({{0.94, -1.8, 0.05}, 31, 1});
  c.atoms.push_back({{-0.93, -1.79, -0.04}, 31, 1});
  c.groups = {{o1, o1 + 1, o1 + 2, 0, 0, 0, 0, 0},
              {o2, o2 + 1, o2 + 2, 0, 0, 0, 0, 0},
              {n0 + 1, n0 + 2, n0 + 3, n0 + 4, 0, 0, 0, 0}};
  c.molecule = {1, 2, 3};
  load_cluster(p, c);
  p.nwi = 1, p.nwf = 2, p.npf = 2, p.noi = 3, p.nof = 3, p.nfinlh = 3;
  water_parameters(p);
  carbonyl_parameters(p);
  make_lists(p, c, 7.0);
}

// N-methylacetamide with one water on its carbonyl oxygen and one on its N-H.
inline void load_nma_water(Partage& p) {
  Cluster c;
  const Mol m = nma();
  // C1 50, C2 24, O3 30, N4 40, H5 41, C6 50, methyl hydrogens 51.
  const int types[12] = {50, 24, 30, 40, 41, 50, 51, 51, 51, 51, 51, 51};
  const int z[12] = {6, 6, 8, 7, 1, 6, 1, 1, 1, 1, 1, 1};
  const int o1 = add_water(c, {2.95, 3.75, 0.55}, {-0.8, -2.6, -0.4}, {1.0, 0.3, 0.2});
  const int o2 = add_water(c, {0.78, -3.62, 0.42}, {-0.9, -0.3, 0.8}, {0.2, -0.9, -0.3});
  const int n0 = static_cast<int>(c.atoms.size());
  // Types and atomic numbers are matched to the coordinates by position, so both tables must
  // follow the atom order of nma().
  for (int i = 0; i < 12; ++i) c.atoms.push_back({m.x[static_cast<size_t>(i)], types[i], z[i]});
  c.groups = {{o1, o1 + 1, o1 + 2, 0, 0, 0, 0, 0},
              {o2, o2 + 1, o2 + 2, 0, 0, 0, 0, 0},
              {n0 + 3, n0 + 2, n0 + 1, n0 + 4, 0, 0, 0, 0},
              {n0 + 4, n0 + 5, 0, 0, 0, 0, 0, 0}};
  // The carbonyl and N-H groups share molecule 3, and the nitrogen is listed in both: as a
  // neighbour of the carbonyl carbon and as the donor.
  c.molecule = {1, 2, 3, 3};
  load_cluster(p, c);
  p.nwi = 1, p.nwf = 2, p.npf = 2, p.noi = 3, p.nof = 3, p.nfinlh = 4;
  water_parameters(p);
  carbonyl_parameters(p);
  p.numh(40) = 1;
  // Set 5 is entered under both type orders, while the repulsion pair below is set only for water
  // oxygen with amide hydrogen.
  p.numpar(10, 40) = 5;
  p.numpar(40, 10) = 5;
  set_parlh(p, 5, {{1, -4.0}, {2, 1.9}, {3, -1.6}, {4, 0.5}, {5, -3.5}, {6, -0.7}, {7, -0.5},
                {13, -0.8}, {14, 0.1}, {15, 0.1}, {16, 0.05}, {17, 0.02}, {18, 2.8}});
  set_pair(p, 10, 41, 280.0, 3.1);
  make_lists(p, c, 7.0);
}

// A carboxylate's two oxygens as strong hydrogen-bond sites, with an ammonium and a
// water donating to them.
inline void load_ammonium_carboxylate(Partage& p) {
  Cluster c;
  const int ow = add_water(c, {-0.6, 3.3, -0.5}, {-0.5, -2.6, 0.5}, {1.0, 0.0, 0.3});
  const Vec n = {1.9, 3.3, 0.2}, o1 = {1.1, 0.7, 0.0};
  const int n0 = static_cast<int>(c.atoms.size());
  c.atoms.push_back({{0.0, 0.0, 0.0}, 60, 6});
  c.atoms.push_back({o1, 61, 8});
  c.atoms.push_back({{-1.1, 0.72, 0.03}, 61, 8});
  c.atoms.push_back({{0.0, -1.5, 0.0}, 50, 6});
  // The nitrogen's own number, taken before it is pushed, hence the + 1; its four hydrogens follow
  // it directly.
  const int nn = static_cast<int>(c.atoms.size()) + 1;
  c.atoms.push_back({n, 70, 7});
  // The first N-H points straight at o1: with N and O 2.73 Å apart and a 1.03 Å bond, the hydrogen
  // ends 1.70 Å from the oxygen.
  const Vec dirs[4] = {add(o1, n, -1.0), {0.9, 0.3, 0.4}, {-0.4, 0.8, 0.5}, {0.1, 0.4, -1.0}};
  for (const Vec& d : dirs) c.atoms.push_back({add(n, unit(d), 1.03), 71, 1});
  // Group order differs from atom order: the ammonium is group 2 although its atoms come last, so
  // that the carboxylate oxygens form the closing range 3 to 4.
  c.groups = {{ow, ow + 1, ow + 2, 0, 0, 0, 0, 0},
              {nn, nn + 1, nn + 2, nn + 3, nn + 4, 0, 0, 0},
              {n0 + 2, 0, 0, 0, 0, 0, 0, 0},
              {n0 + 3, 0, 0, 0, 0, 0, 0, 0}};
  c.molecule = {1, 2, 3, 3};
  load_cluster(p, c);
  p.nwi = 1, p.nwf = 1, p.npf = 1, p.nfinlh = 2, p.nlh_si = 3, p.nlh_sf = 4, p.nioxy = 4;
  // Set here because water_parameters is not called for this system.
  p.numh(10) = 2;
  p.numh(70) = 4;
  p.numpar(61, 70) = 6;
  p.numpar(61, 10) = 7;
  p.numpar(70, 10) = p.numpar(10, 70) = 8;
  // Parameter 12 must stay nonzero in sets 6 and 7: the gradient test zeroes it and expects the
  // energy to change.
  set_parlh(p, 6, {{1, -8.0}, {2, 1.7}, {3, -1.2}, {7, -0.4}, {8, 0.2}, {9, 0.3}, {10, -1.0},
                {12, 1.5}, {13, 0.8}, {21, 2.0}});
  set_parlh(p, 7, {{1, -5.0}, {2, 1.8}, {3, -1.4}, {7, -0.5}, {8, 0.15}, {9, 0.25}, {10, -0.8},
                {12, 1.2}, {13, 0.9}, {21, 2.1}});
  set_parlh(p, 8, {{2, 2.5}});
  set_pair(p, 61, 71, 200.0, 3.0);
  set_pair(p, 61, 11, 200.0, 3.0);
  make_lists(p, c, 7.0);
}

}  // namespace quendar::test
