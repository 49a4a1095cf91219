// The atom search's candidate runs: skipping the runs beyond the radius and packing the
// others keeps exactly the candidates, in order and with their separations, that the
// test of every candidate keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lists/candidate_runs.hpp"

namespace quendar {
namespace {

struct Hit {
  int32_t j, s;
  float d;
  int32_t v;
  bool operator==(const Hit&) const = default;
};

// Candidates in runs of a block of 5 x 5 x 5 cells (runs of any length, empty cells
// skipped as the search skips them), their types, images and partners.
struct Candidates {
  std::vector<float> x, y, z;
  std::vector<int32_t> nb, sim, typ;
  CandidateRuns runs;
  int32_t n = 0;
  CandidateArrays arrays() const { return {x.data(), y.data(), z.data(), nb.data(), sim.data(), typ.data()}; }
};

// Half the cells (with translated) are one image of a cell elsewhere: their candidates
// are the cell's points plus a translation, as the search forms them, and their run's
// box the cell's box translated.
Candidates make(std::mt19937& rng, int32_t ncell, float edge, bool with_nan, bool translated) {
  Candidates c;
  std::uniform_int_distribution<int32_t> count(0, 19), image(38, 42), partner(1, 400), type(0, 3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f), shift(-40.37f, 40.37f);
  for (int32_t cell = 0; cell < ncell; ++cell) {
    const int32_t m = count(rng);
    const int32_t first = c.n;
    const bool image_of_cell = translated && cell % 2 == 1;
    const float t[3] = {shift(rng), shift(rng), shift(rng)};
    const int32_t s = image(rng);
    std::vector<float> px, py, pz;
    for (int32_t l = 0; l < m; ++l) {
      const float cx = edge * (static_cast<float>(cell % 5) + u(rng)), cy = edge * (static_cast<float>(cell / 5 % 5) + u(rng)),
                  cz = edge * (static_cast<float>(cell / 25) + u(rng));
      const bool bad = with_nan && !image_of_cell && u(rng) < 0.1f;
      if (image_of_cell) {
        px.push_back(cx - t[0]), py.push_back(cy - t[1]), pz.push_back(cz - t[2]);
        c.x.push_back(px.back() + t[0]), c.y.push_back(py.back() + t[1]), c.z.push_back(pz.back() + t[2]);
      } else {
        c.x.push_back(bad ? std::numeric_limits<float>::quiet_NaN() : cx);
        c.y.push_back(cy);
        c.z.push_back(cz);
      }
      c.nb.push_back(partner(rng));
      c.sim.push_back(image_of_cell ? s : image(rng));
      c.typ.push_back(type(rng));
      ++c.n;
    }
    if (m == 0) continue;
    if (image_of_cell) {
      const CellBox b = cell_box(px.data(), py.data(), pz.data(), c.nb.data() + first, m);
      c.runs.add_box(first, c.n, CellBox{b.x0 + t[0], b.x1 + t[0], b.y0 + t[1], b.y1 + t[1], b.z0 + t[2], b.z1 + t[2], b.jmax}, s);
    } else {
      c.runs.add(first, c.n, c.x.data() + first, c.y.data() + first, c.z.data() + first, c.nb.data() + first,
                 c.sim.data() + first);
    }
  }
  c.runs.pad();
  for (int32_t k = 0; k < 8; ++k) {  // the room past the last candidate
    c.x.push_back(0.0f), c.y.push_back(0.0f), c.z.push_back(0.0f);
    c.nb.push_back(0), c.sim.push_back(0), c.typ.push_back(0);
  }
  return c;
}

// Every candidate tested alone, as the search defines it.
std::vector<Hit> every(const Candidates& c, const float* rvi, float xi, float yi, float zi, float rl2, int32_t half,
                       int32_t nbsym) {
  std::vector<Hit> h;
  for (int32_t k = 0; k < c.n; ++k) {
    const float dx = xi - c.x[k], dy = yi - c.y[k], dz = zi - c.z[k];
    const float d = (dx * dx + dy * dy) + dz * dz;
    const int32_t v = rvi ? (d < rvi[c.typ[k]]) : 0;
    const bool once = half <= 0 || c.sim[k] < nbsym || (c.sim[k] == nbsym && c.nb[k] > half);
    if ((d < rl2 || v) && once) h.push_back({c.nb[k], c.sim[k], d, rvi ? v : 0});
  }
  return h;
}

std::vector<Hit> culled(const Candidates& c, const float* rvi, float lim, float xi, float yi, float zi, float rl2,
                        int32_t half, int32_t nbsym) {
  std::vector<int32_t> range(2 * static_cast<size_t>(c.runs.n) + 2);
  const int32_t nr = near_ranges(c.runs, xi, yi, zi, lim, half, nbsym, range.data());
  for (int32_t q = 1; q < nr; ++q) EXPECT_LT(range[2 * q - 1], range[2 * q]) << "ranges merged where they meet";
  const size_t room = static_cast<size_t>(c.n) + 16;
  std::vector<int32_t> hj(room), hs(room), hv(room);
  std::vector<float> hd(room);
  const int32_t m = pack_ranges(range.data(), nr, c.arrays(), rvi, xi, yi, zi, rl2, half, nbsym, hj.data(), hs.data(),
                                hd.data(), hv.data());
  std::vector<Hit> h;
  for (int32_t k = 0; k < m; ++k) h.push_back({hj[k], hs[k], hd[k], rvi ? hv[k] : 0});
  return h;
}

bool same_bits(const std::vector<Hit>& a, const std::vector<Hit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].j != b[k].j || a[k].s != b[k].s || a[k].v != b[k].v ||
        std::memcmp(&a[k].d, &b[k].d, sizeof(float)) != 0)
      return false;
  return true;
}

// Radii from a few cells to beyond the whole block, atoms inside and outside the
// cells' extent, with and without per-type radii (one of them beyond the list radius),
// with and without the half rule, candidates whose coordinate is not a number, runs
// whose box is a translated cell's: the same hits, to the bit.
TEST(CandidateRuns, SkippedRunsHoldNoCandidateInsideTheRadius) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<float> u(-2.0f, 27.0f);
  const float rvi[4] = {4.0f, 30.25f, 0.0f, 200.0f};
  int32_t skipped_some = 0;
  for (int32_t trial = 0; trial < 300; ++trial) {
    const bool with_nan = trial % 3 == 0, per_type = trial % 2 == 0;
    const Candidates c = make(rng, 125, 5.0f, with_nan, trial % 5 < 3);
    const float xi = u(rng), yi = u(rng), zi = u(rng);
    const float radius = 2.0f + static_cast<float>(trial % 7) * 3.0f;
    const float rl2 = radius * radius;
    const float* rv = per_type ? rvi : nullptr;
    const float lim = per_type ? std::max(rl2, 200.0f) : rl2;
    const int32_t half = trial % 4 == 1 ? 0 : 200, nbsym = 40;
    const std::vector<Hit> want = every(c, rv, xi, yi, zi, rl2, half, nbsym), got = culled(c, rv, lim, xi, yi, zi, rl2, half, nbsym);
    ASSERT_TRUE(same_bits(want, got)) << "trial " << trial << ": " << want.size() << " hits against " << got.size();
    std::vector<int32_t> range(2 * static_cast<size_t>(c.runs.n) + 2);
    if (near_ranges(c.runs, xi, yi, zi, lim, half, nbsym, range.data()) < c.runs.n) ++skipped_some;
  }
  EXPECT_GT(skipped_some, 100) << "the radii leave runs out";
}

// A candidate exactly at the radius is outside it (the strict test), and its run's box
// may touch the radius: the run is kept whenever its nearest face is inside, and a run
// whose face is at the radius itself holds nothing inside.
TEST(CandidateRuns, CandidatesOnTheRadiusAndRunsTouchingIt) {
  Candidates c;
  // Run 0: one candidate at (3, 0, 0); run 1: two at x = 5 and 6; run 2: one at x = 4
  // (after run 1 in the candidates, not adjacent to run 0).
  const float xs[4] = {3.0f, 5.0f, 6.0f, 4.0f};
  for (float x : xs) {
    c.x.push_back(x), c.y.push_back(0.0f), c.z.push_back(0.0f);
    c.nb.push_back(static_cast<int32_t>(c.nb.size()) + 10), c.sim.push_back(41), c.typ.push_back(0);
  }
  c.n = 4;
  c.runs.add(0, 1, &c.x[0], &c.y[0], &c.z[0], &c.nb[0], &c.sim[0]);
  c.runs.add(1, 3, &c.x[1], &c.y[1], &c.z[1], &c.nb[1], &c.sim[1]);
  c.runs.add(3, 4, &c.x[3], &c.y[3], &c.z[3], &c.nb[3], &c.sim[3]);
  c.runs.pad();
  for (int32_t k = 0; k < 8; ++k) {
    c.x.push_back(0.0f), c.y.push_back(0.0f), c.z.push_back(0.0f);
    c.nb.push_back(0), c.sim.push_back(0), c.typ.push_back(0);
  }
  struct Case {
    float rl2;
    std::vector<int32_t> partners;  // kept, in order
    int32_t ranges;
  };
  const Case cases[] = {
      {9.0f, {}, 0},            // the nearest candidate at the radius: nothing inside, no run near
      {9.0001f, {10}, 1},       // only run 0
      {16.0f, {10}, 1},         // run 2's face at the radius
      {25.0f, {10, 13}, 2},     // runs 0 and 2 (run 1's face at the radius)
      {36.0001f, {10, 11, 12, 13}, 1},  // all three runs, merged into one range
  };
  for (const Case& k : cases) {
    std::vector<int32_t> range(8);
    EXPECT_EQ(near_ranges(c.runs, 0.0f, 0.0f, 0.0f, k.rl2, 1, 41, range.data()), k.ranges) << k.rl2;
    std::vector<int32_t> got;
    for (const Hit& h : culled(c, nullptr, k.rl2, 0.0f, 0.0f, 0.0f, k.rl2, 1, 41)) got.push_back(h.j);
    EXPECT_EQ(got, k.partners) << k.rl2;
  }
}

// Runs near the atom that hold no partner of the half rule are left out: every image
// above the box's own, or the own image with no partner after the atom; a run with one
// partner of the rule is kept, and only that partner listed. Without the rule (half 0)
// every run is kept.
TEST(CandidateRuns, RunsWithoutAPartnerOfTheHalfRuleAreLeftOut) {
  Candidates c;
  struct Entry {
    int32_t run, j, s;
  };
  const Entry entries[] = {{0, 7, 42}, {0, 8, 42},  // images above the own (41)
                           {1, 3, 41}, {1, 5, 41},  // the own image, no partner after atom 5
                           {2, 4, 41}, {2, 6, 41},  // one partner after atom 5
                           {3, 9, 40}, {3, 2, 42}}; // one image below the own
  for (const Entry& e : entries) {
    c.x.push_back(1.0f), c.y.push_back(0.0f), c.z.push_back(0.0f);
    c.nb.push_back(e.j), c.sim.push_back(e.s), c.typ.push_back(0);
  }
  c.n = 8;
  for (int32_t r = 0; r < 4; ++r) c.runs.add(2 * r, 2 * r + 2, &c.x[2 * r], &c.y[2 * r], &c.z[2 * r], &c.nb[2 * r], &c.sim[2 * r]);
  c.runs.pad();
  for (int32_t k = 0; k < 8; ++k) {
    c.x.push_back(0.0f), c.y.push_back(0.0f), c.z.push_back(0.0f);
    c.nb.push_back(0), c.sim.push_back(0), c.typ.push_back(0);
  }
  std::vector<int32_t> range(10);
  ASSERT_EQ(near_ranges(c.runs, 0.0f, 0.0f, 0.0f, 4.0f, 5, 41, range.data()), 1);
  EXPECT_EQ(range[0], 4);
  EXPECT_EQ(range[1], 8);
  std::vector<int32_t> got;
  for (const Hit& h : culled(c, nullptr, 4.0f, 0.0f, 0.0f, 0.0f, 4.0f, 5, 41)) got.push_back(h.j);
  EXPECT_EQ(got, (std::vector<int32_t>{6, 9}));
  ASSERT_EQ(near_ranges(c.runs, 0.0f, 0.0f, 0.0f, 4.0f, 0, 41, range.data()), 1);
  EXPECT_EQ(range[1], 8);
  EXPECT_EQ(culled(c, nullptr, 4.0f, 0.0f, 0.0f, 0.0f, 4.0f, 0, 41).size(), 8u);
}

}  // namespace
}  // namespace quendar
