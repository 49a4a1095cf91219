// Pair lists against a brute-force enumeration over the 27 images, and worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/errors.hpp"
#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "support/held_thread.hpp"
#include "io/units.hpp"
#include "lists/atom_lists.hpp"
#include "box_setup.hpp"
#include "lists/box.hpp"
#include "lists/cells.hpp"
#include "lists/group_lists.hpp"
#include "lists/list_driver.hpp"
#include "lists/shells.hpp"
#include "lists/update_test.hpp"
#include "lists/wrapping.hpp"
#include "state/partage.hpp"
#include "support/record.hpp"
#include "support/list_arrays.hpp"

using namespace quendar;
using quendar::test::test_record;

namespace {

// Water-like molecules (O, H, H) at random positions and orientations in a cube of
// edge L centred at the origin; O polarizable, every atom charged.
void water_system(int32_t nmol, double L, bool periodic, uint32_t seed) {
  auto& s = test_record();
  s = Partage{};
  malloc_mod = MallocMod{};
  const int32_t n = 3 * nmol;
  s.nato = s.natc = s.ntot_part = n;
  s.ntot_partc = s.nvarc = 3 * n;
  s.cbox = periodic;
  s.dlx = s.dly = s.dlz = L;
  test::water_molecules(s, nmol, L, 0.98, seed, 50);
  s.nagroua = nmol;
  s.nagrouc = nmol;
  s.rpol1 = 3.5;
  s.rpol3 = 3.0;
  s.rlimg2 = 4.0;
  s.rdamp = 2.5;
  s.rclh = 0.5;
  s.rdom = 2.0;
  s.modlong = LongRange::all_pairs;
  s.clim1 = true;
  s.celectric = true;
  s.cwork = "dyE";
  s.work = WorkType::dyE;
}

// Every atom of the water system polarizable (the dipole-dipole pairs are then the
// van der Waals pairs: both lists exclude the molecule's own atoms).
void all_polarizable(Partage& s) {
  for (int32_t i = 1; i <= s.nato; ++i) s.nmpol(i) = s.npera(i) = 1;
  s.nagroua = s.nagrouc = s.nato;
}

void setup_threads(int32_t t) {
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nrampi = 0;
  parallel.nthreads = t;
  parallel.cthreads = t > 1;
}

using Entry = std::tuple<int32_t, int32_t, int32_t>;

// Layout of the atom lists (one packed word per pair).
using AtomRows = PackedPairs;
// The field list read with its sides: the "image" of a pair is 4(k-1) + sides, the
// image index with the owner's side (1) and the partner's side (2).
struct FieldRows {
  static constexpr int32_t words = 1;
  static int32_t partner(const int32_t* e, int64_t m) { return pair_partner(e[m]); }
  static int32_t image(const int32_t* e, int64_t m) {
    return static_cast<int32_t>(static_cast<uint32_t>(e[m]) >> pair_partner_bits);
  }
};
// The FieldRows code of a pair of image offset o with its sides.
int32_t field_code(int32_t o, bool owner, bool partner) { return 4 * (o / 3) + owner + 2 * partner; }

// Partner and image offset of pair k (1-based) of the row starting at word start.
template <class Rows>
std::pair<int32_t, int32_t> pair_at(Rows, const Array<int32_t>& list, int64_t start, int32_t k) {
  const int32_t* e = &list(start);
  return {Rows::partner(e, k - 1), Rows::image(e, k - 1)};
}

template <class Rows>
std::vector<Entry> listed(Rows rows, const Partage& s, const Array<int32_t>& list, Array<int32_t, 2>& cnt,
                          Array<int64_t>& idx) {
  std::vector<Entry> v;
  for (int32_t i = 1; i <= s.nato; ++i)
    for (int32_t k = 1; k <= cnt(4, i); ++k) {
      const auto [j, o] = pair_at(rows, list, idx(i), k);
      v.emplace_back(i, j, o);
    }
  std::sort(v.begin(), v.end());
  return v;
}

struct Expected {
  std::vector<Entry> vdw, field, pol;
};

bool excluded(const Array<int32_t, 2>& ex, const Array<int32_t>& nex, int32_t i, int32_t j) {
  for (int32_t k = 1; k <= nex(i); ++k)
    if (ex(k, i) == j) return true;
  return false;
}

// Search cell of every atom (6 numbers: cell and whole box edges removed per axis):
// on a periodic box the cell of the atom folded into the box, else its clamped cell.
std::vector<int32_t> search_cells(const std::vector<float>& x) {
  auto& s = test_record();
  const ListState& ls = s;
  const int32_t ncel[3] = {s.numcel_x, s.numcel_y, s.numcel_z};
  const float half[3] = {static_cast<float>(s.dlx / 2.0), static_cast<float>(s.dly / 2.0),
                         static_cast<float>(s.dlz / 2.0)};
  std::vector<int32_t> c(6 * static_cast<size_t>(s.nato) + 6, 0);
  for (int32_t i = 1; i <= s.nato; ++i)
    for (int32_t a = 0; a < 3; ++a) {
      if (!s.cbox) {
        c[6 * i + a] = s.mcel(3 * i - 2 + a);
        continue;
      }
      const auto m = static_cast<int32_t>(std::floor((x[3 * i - 2 + a] + half[a]) * ls.dicel(a + 1)));
      const int32_t q = m >= 0 ? m / ncel[a] : -((-m + ncel[a] - 1) / ncel[a]);
      c[6 * i + a] = m - q * ncel[a];
      c[6 * i + 3 + a] = q;
    }
  return c;
}

// Every ordered pair and image, in single precision on the wrapped coordinates, with
// the builder's rules: list radius, partners in the same search cell and image
// without test, half rule.
Expected brute_force(float rl) {
  auto& s = test_record();
  Expected e;
  const int32_t n = s.nato;
  std::vector<float> x(3 * n + 1);
  for (int32_t k = 1; k <= 3 * n; ++k) x[k] = static_cast<float>(s.g_x(k));
  const std::vector<int32_t> cell = search_cells(x);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) {
      if (i == j) continue;
      const bool home = std::equal(&cell[6 * i], &cell[6 * i] + 6, &cell[6 * j]);
      for (int32_t k = 1; k <= 27; ++k) {
        const int32_t o = 3 * (k - 1);
        if (!s.cbox && k != 14) continue;
        float d2 = 0;
        for (int32_t a = 0; a < 3; ++a) {
          const float d = x[3 * i - 2 + a] - (x[3 * j - 2 + a] + s.dsymp_sp(o + 1 + a));
          d2 += d * d;
        }
        const bool in = d2 < rl * rl || (k == 14 && home);
        if (!in) continue;
        const bool half = k == 14 ? i < j : k < 14;
        if (!half) continue;
        // A field pair carries each side whose atom is polarizable and sees the other
        // end's field charge (not excluded by it).
        const bool owner = s.nmpol(i) == 1 && s.nepol(j) == 1 && !excluded(s.naexce_abs, s.nmexce, i, j);
        const bool partner = s.nmpol(j) == 1 && s.nepol(i) == 1 && !excluded(s.naexce_abs, s.nmexce, j, i);
        if (owner || partner) e.field.emplace_back(i, j, field_code(o, owner, partner));
        if (!excluded(s.naexcv, s.nmexcv, i, j)) e.vdw.emplace_back(i, j, o);
        if (s.nmpol(i) == 1 && s.nmpol(j) == 1 && !excluded(s.naexca, s.nmexca, i, j)) e.pol.emplace_back(i, j, o);
      }
    }
  for (auto* v : {&e.vdw, &e.field, &e.pol}) std::sort(v->begin(), v->end());
  return e;
}

// Shell rows: pairs 1..row(s) are exactly those of 1..row(s+1) strictly inside R_s.
template <class Rows>
void check_shells(Rows rows, Array<int32_t>& list, Array<int32_t, 2>& cnt, Array<int64_t>& idx, const float r[4]) {
  auto& s = test_record();
  for (int32_t i = 1; i <= s.nato; ++i) {
    for (int32_t sh = 3; sh >= 1; --sh) {
      ASSERT_LE(cnt(sh, i), cnt(sh + 1, i));
      for (int32_t k = 1; k <= cnt(sh + 1, i); ++k) {
        const auto [j, o] = pair_at(rows, list, idx(i), k);
        float d[3];
        for (int32_t a = 0; a < 3; ++a)
          d[a] = static_cast<float>(s.g_x(3 * i - 2 + a)) -
                 (static_cast<float>(s.g_x(3 * j - 2 + a)) + s.dsymp_sp(o + 1 + a));
        const float d2 = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        EXPECT_EQ(k <= cnt(sh, i), d2 < r[sh] * r[sh]) << "owner " << i << " shell " << sh;
      }
    }
  }
}

void build_and_compare(int32_t threads) {
  setup_threads(threads);
  auto& s = test_record();
  s.cstnew = true;
  s.cfirst = true;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  const Expected e = brute_force(s.rmax_qq);
  EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), e.vdw);
  EXPECT_EQ(listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index), e.field);
  EXPECT_EQ(listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index), e.pol);
  const float rlim1 = static_cast<float>(std::max(s.rlimg2, s.rpol1) + s.rclh);
  const float rlim1g = static_cast<float>(s.rclh + s.rpol1), rlim0 = static_cast<float>(s.rclh + s.rpol3),
              rlimd = static_cast<float>(s.rclh + s.rdamp);
  const float rv[4] = {0, rlim0, rlim1g, rlim1}, re[4] = {0, rlimd, rlim1g, rlim1};
  check_shells(AtomRows{}, s.nbvdw, s.nlimitv, s.nlimitv_index, rv);
  check_shells(AtomRows{}, field_rows(s), s.nlimite, s.nlimite_index, re);
  check_shells(AtomRows{}, dipole_rows(s), s.nlimita, s.nlimita_index, rv);
}

// Moves every atom by up to 0.1 Å, as between two rebuilds of a dynamics run, and
// rebuilds the lists in place (no counting pass): they fit the regions placed from the
// last counts (no message) and hold the brute force's pairs.
void move_and_rebuild(const std::string& what) {
  auto& s = test_record();
  std::mt19937 rng(9u);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (int32_t k = 1; k <= 3 * s.nato; ++k) s.g_x(k) += u(rng);
  std::ostringstream out;
  io::set_listing(&out);
  rordre(s, true, s.g_x);
  io::set_listing(nullptr);
  EXPECT_EQ(out.str(), "") << what;
  const Expected e = brute_force(s.rmax_qq);
  EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), e.vdw) << what;
  EXPECT_EQ(listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index), e.field) << what;
  EXPECT_EQ(listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index), e.pol) << what;
}

}  // namespace

class ListsVsBruteForce : public ::testing::TestWithParam<std::tuple<bool, double, int32_t>> {};

TEST_P(ListsVsBruteForce, SameMultisetAndShells) {
  const auto [periodic, edge, threads] = GetParam();
  // Water-like density, about 0.1 atoms per cubic Å.
  const int32_t nmol = std::max<int32_t>(4, static_cast<int32_t>(edge * edge * edge * 0.033));
  water_system(nmol, edge, periodic, 7u + static_cast<uint32_t>(threads));
  build_and_compare(threads);
}

// The sides of a field pair come from each end's own site and exclusions: a
// polarizable oxygen without a field charge (molecule 1), an oxygen that no longer
// excludes a polarizable hydrogen of its molecule while the hydrogen still excludes it
// (molecule 2: one side only), and a charged polarizable hydrogen (molecule 3); the
// other hydrogens are charged and not polarizable, so their rows hold only the
// partner's side.
TEST(ListDriver, FieldSidesFollowEachEndsSitesAndExclusions) {
  for (const bool periodic : {false, true})
    for (const int32_t threads : {1, 3}) {
      water_system(200, 19.0, periodic, 21u);
      auto& s = test_record();
      s.nepol(1) = 0;
      s.nmpol(5) = s.npera(5) = 1;
      s.nmexce(4) = 1;
      s.naexce_abs(1, 4) = 6;
      s.nmpol(8) = s.npera(8) = 1;
      build_and_compare(threads);
      // The one-sided pair is there, with the oxygen's side only.
      bool seen = false;
      for (int32_t k = 0; k < s.nlimite(4, 4); ++k) {
        const int32_t w = field_rows(s)(s.nlimite_index(4) + k);
        if (pair_partner(w) == 5 && pair_image(w) == 39)
          seen = field_owner_side(w) == 1 && field_partner_side(w) == 0;
      }
      EXPECT_TRUE(seen) << periodic << " " << threads;
    }
}

// List radius: max(rpol3, rlimg2) + rdom = 6 Å on a periodic box, 5 Å isolated; the
// 12.01 Å box is just above twice the periodic radius.
INSTANTIATE_TEST_SUITE_P(Boxes, ListsVsBruteForce,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(12.01, 19.0),
                                            ::testing::Values(1, 2, 4, 7)));

// Molecules wrapped by their centres leave atoms outside a periodic box: here three
// molecules at the faces x, y and z are stretched so that a hydrogen sticks out by
// 5.5 Å, more than one cell of 3.17 Å, and its partners across the face lie up to
// four cells away from the face cell. The lists must still be every pair within the
// list radius.
class ListsOutOfBox : public ::testing::TestWithParam<int32_t> {};

TEST_P(ListsOutOfBox, AtomsBeyondTheFacesKeepTheirPartners) {
  const int32_t threads = GetParam();
  const double edge = 19.0;
  water_system(static_cast<int32_t>(edge * edge * edge * 0.033), edge, true, 11u);
  auto& s = test_record();
  for (int32_t a = 0; a < 3; ++a) {
    const int32_t o = 9 * (10 * a) + 1;  // oxygen of molecule 10a
    for (int32_t j = 0; j < 3; ++j) s.g_x(o + j) = j == a ? 0.5 * edge - 0.5 : 0.3 * (j + 1);
    for (int32_t h = 1; h <= 2; ++h)
      for (int32_t j = 0; j < 3; ++j)
        s.g_x(o + 3 * h + j) = s.g_x(o + j) + (j == a ? (h == 1 ? 6.0 : -6.0) : 0.1 * h);
  }
  build_and_compare(threads);
  // The stretched hydrogens are still outside the box after the wrap.
  for (int32_t a = 0; a < 3; ++a) EXPECT_GT(s.g_x(9 * (10 * a) + 4 + a), 0.5 * edge + 5.0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ListsOutOfBox, ::testing::Values(1, 3));

namespace {

// Hydrogen-bond group lists of the cell path against every group pair and image.
// Every molecule is a water group (O, H, H); the oxygens of the last `nspecial`
// molecules are retyped 30 and become single-atom special groups after the water
// groups. Type pair (30, 10) has the parameter set 1 only in the order (special,
// water), with its special-partner distance partc(7, 1) = 3 Å. Radii: hydrogen-bond
// groups rpolh + rclh + max_molh_dist = 5 + 0.5 + 1.5 = 7 Å, special groups rclh +
// rltc = 4 Å.
void group_system(int32_t nmol, double L, bool periodic, bool cmodtp, uint32_t seed, int32_t nspecial = 3) {
  water_system(nmol, L, periodic, seed);
  auto& s = test_record();
  s.nwi = 1, s.nwf = nmol - nspecial, s.nfinlh = s.nwf;
  s.nnpi = s.nfinlh + 1, s.nnpf = s.nioxy = nmol;
  s.call_molh_pol = false;
  s.cmodtp = cmodtp;
  s.rpolh = 5.0, s.max_molh_dist = 1.5, s.rltc = 3.5;
  s.molh.allocate(Range(8 * nmol));
  s.nbfinlt.allocate(Range(nmol));
  s.nbfinlh.allocate(Range(nmol));
  s.nbfinmet.allocate(Range(nmol));
  for (int32_t g = 1; g <= nmol; ++g) {
    const int32_t o = 3 * g - 2;
    s.molh(8 * g - 7) = o;
    if (g <= s.nfinlh) {
      s.molh(8 * g - 6) = o + 1;
      s.molh(8 * g - 5) = o + 2;
    } else {
      s.ntype(o) = 30;
    }
  }
  s.numpar(30, 10) = 1;
  s.partc(7, 1) = 3.0;
}

// (group, partner group, image offset, hydrogen-bond part) of every listed pair.
using GroupEntry = std::tuple<int32_t, int32_t, int32_t, bool>;

std::vector<GroupEntry> group_listed(const Partage& s) {
  std::vector<GroupEntry> v;
  for (int32_t g = 1; g <= s.nioxy; ++g)
    for (int32_t k = 1; k <= s.nbfinmet(g); ++k)
      v.emplace_back(g, s.nblh(s.nbfinlt(g) + 2 * k - 1), s.nblh(s.nbfinlt(g) + 2 * k), k <= s.nbfinlh(g));
  std::sort(v.begin(), v.end());
  return v;
}

// The partner rules written out for water groups and single-atom special groups:
// whether group i lists group j in image offset o (3 (m - 1), m = 1..27), computed in
// single precision on the wrapped coordinates, and in which part.
enum class GroupPart { none, hbond, special };

GroupPart group_rule(int32_t i, int32_t j, int32_t o) {
  auto& s = test_record();
  const float r1 = 7.0f, r2 = 4.0f, cut = 3.0f;
  const int32_t a = s.molh(8 * i - 7), b = s.molh(8 * j - 7);
  float d2 = 0;
  for (int32_t c = 0; c < 3; ++c) {
    const float d = static_cast<float>(s.g_x(3 * a - 2 + c)) -
                    (static_cast<float>(s.g_x(3 * b - 2 + c)) + s.dsymp_sp(o + 1 + c));
    d2 += d * d;
  }
  const bool wi = i <= s.nfinlh, wj = j <= s.nfinlh;
  if (wi && !wj) return d2 < cut * cut ? GroupPart::special : GroupPart::none;  // a water seeing a special group
  if (!wi && !wj) return GroupPart::none;  // no set between two special groups
  if (wi && s.cmodtp) {                    // two model waters: the pair once
    if (o > 39 || (o == 39 && !(a < b))) return GroupPart::none;
  } else if (o == 39 && i == j) {
    return GroupPart::none;
  }
  return d2 < (wi ? r1 * r1 : r2 * r2) ? GroupPart::hbond : GroupPart::none;
}

// The rules over the 27 images. With the box edge above the 7 Å radius no pair is
// within reach beyond the 27 images.
std::vector<GroupEntry> group_brute_force() {
  auto& s = test_record();
  std::vector<GroupEntry> v;
  for (int32_t i = 1; i <= s.nioxy; ++i)
    for (int32_t j = 1; j <= s.nioxy; ++j)
      for (int32_t m = 1; m <= 27; ++m) {
        const int32_t o = 3 * (m - 1);
        if (!s.cbox && o != 39) continue;
        const GroupPart part = group_rule(i, j, o);
        if (part != GroupPart::none) v.emplace_back(i, j, o, part == GroupPart::hbond);
      }
  std::sort(v.begin(), v.end());
  return v;
}

// The cell of the group grid that group g's centre lies in, as the grid places
// points: (x + half edge) / cell edge truncated, clamped into the grid.
std::array<int32_t, 3> group_cell(const Partage& s, int32_t g) {
  const ListState& ls = s;
  const float dinv[3] = {ls.dicel(1), ls.dicel(2), ls.dicel(3)};
  const int32_t n[3] = {s.numcel_x, s.numcel_y, s.numcel_z};
  const double h[3] = {s.dlx / 2, s.dly / 2, s.dlz / 2};
  std::array<int32_t, 3> m{};
  for (int32_t c = 0; c < 3; ++c) {
    const float t = (static_cast<float>(s.g_x(3 * s.molh(8 * g - 7) - 2 + c)) + static_cast<float>(h[c])) * dinv[c];
    m[static_cast<size_t>(c)] = std::clamp(static_cast<int32_t>(t), 0, n[c] - 1);
  }
  return m;
}

// Each group's words in the order the lists hold them: its hydrogen-bond partners,
// then its special partners, each part in the order of the neighbour-cell offsets
// around the centre's cell (x outermost, z innermost, -n..n on each axis with n =
// cells the 7 Å radius spans, plus one, at most the cells of the axis), folded into
// the grid, and within a cell in group order; only the central image in an isolated
// box.
struct GroupWords {
  std::vector<int32_t> words;  // partner, image offset, partner, ...
  int32_t hbond = 0;           // the partners of the hydrogen-bond part
};

std::vector<GroupWords> group_words_in_order() {
  auto& s = test_record();
  const ListState& ls = s;
  const int32_t ncell[3] = {s.numcel_x, s.numcel_y, s.numcel_z};
  int32_t reach[3];
  for (int32_t c = 0; c < 3; ++c) reach[c] = std::min(static_cast<int32_t>(ls.dicel(c + 1) * 7.0f) + 1, ncell[c]);
  std::vector<std::array<int32_t, 3>> cell(static_cast<size_t>(s.nioxy) + 1);
  for (int32_t g = 1; g <= s.nioxy; ++g) cell[static_cast<size_t>(g)] = group_cell(s, g);
  std::vector<GroupWords> words(static_cast<size_t>(s.nioxy) + 1);
  for (int32_t i = 1; i <= s.nioxy; ++i) {
    std::vector<int32_t> hb, special;
    for (int32_t dx = -reach[0]; dx <= reach[0]; ++dx)
      for (int32_t dy = -reach[1]; dy <= reach[1]; ++dy)
        for (int32_t dz = -reach[2]; dz <= reach[2]; ++dz) {
          const int32_t d[3] = {dx, dy, dz};
          int32_t at[3], step[3];
          for (int32_t c = 0; c < 3; ++c) {
            at[c] = cell[static_cast<size_t>(i)][static_cast<size_t>(c)] + d[c];
            step[c] = at[c] < 0 ? 0 : at[c] >= ncell[c] ? 2 : 1;
            at[c] += step[c] == 0 ? ncell[c] : step[c] == 2 ? -ncell[c] : 0;
          }
          const int32_t o = 27 * step[0] + 9 * step[1] + 3 * step[2];
          if (!s.cbox && o != 39) continue;
          for (int32_t j = 1; j <= s.nioxy; ++j) {
            const auto& cj = cell[static_cast<size_t>(j)];
            if (cj[0] != at[0] || cj[1] != at[1] || cj[2] != at[2]) continue;
            const GroupPart part = group_rule(i, j, o);
            if (part == GroupPart::none) continue;
            auto& into = part == GroupPart::hbond ? hb : special;
            into.push_back(j);
            into.push_back(o);
          }
        }
    GroupWords& w = words[static_cast<size_t>(i)];
    w.hbond = static_cast<int32_t>(hb.size() / 2);
    w.words = std::move(hb);
    w.words.insert(w.words.end(), special.begin(), special.end());
  }
  return words;
}

}  // namespace

class GroupListsVsBruteForce : public ::testing::TestWithParam<std::tuple<bool, double, bool, int32_t, int32_t>> {};

// The lists, and the cell capacity of the group grid: one more than the fullest
// cell, the cells counted here from the heavy atoms' coordinates.
TEST_P(GroupListsVsBruteForce, SamePairsAndCellCapacity) {
  const auto [periodic, edge, cmodtp, threads, nspecial] = GetParam();
  const int32_t nmol = std::max<int32_t>(8, static_cast<int32_t>(edge * edge * edge * 0.033));
  group_system(nmol, edge, periodic, cmodtp, 5u + static_cast<uint32_t>(threads), nspecial);
  setup_threads(threads);
  auto& s = test_record();
  s.cstnew = true;
  s.cfirst = true;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  const std::vector<GroupEntry> want = group_brute_force();
  EXPECT_EQ(group_listed(s), want);
  // The cases reach what they are meant to: special partners, and images across faces.
  EXPECT_EQ(std::any_of(want.begin(), want.end(), [](const GroupEntry& e) { return !std::get<3>(e); }),
            nspecial > 0);
  EXPECT_EQ(std::any_of(want.begin(), want.end(), [](const GroupEntry& e) { return std::get<2>(e) != 39; }),
            periodic);
  std::map<std::array<int32_t, 3>, int32_t> occupancy;
  int32_t fullest = 0;
  for (int32_t g = 1; g <= s.nioxy; ++g) fullest = std::max(fullest, ++occupancy[group_cell(s, g)]);
  EXPECT_EQ(s.ncmax, fullest + 1);
  // And each group's words in their order: hydrogen-bond part, then special part,
  // each in the order the neighbour cells are visited and within a cell in group
  // order. The lists' consumers sum over them in that order.
  const std::vector<GroupWords> in_order = group_words_in_order();
  int32_t differ = 0;
  for (int32_t g = 1; g <= s.nioxy; ++g) {
    const GroupWords& w = in_order[static_cast<size_t>(g)];
    std::vector<int32_t> listed;
    for (int32_t k = 1; k <= 2 * s.nbfinmet(g); ++k) listed.push_back(s.nblh(s.nbfinlt(g) + k));
    if ((listed != w.words || s.nbfinlh(g) != w.hbond) && differ++ < 3)
      ADD_FAILURE() << "group " << g << ": its words are not in the order of the cells";
  }
  EXPECT_EQ(differ, 0);
}

// Edges 9 and 12.01 Å lie between the 7 Å radius and twice it (the reach is capped
// at the three or four cells of an axis and cells are visited in several images);
// 19 Å is above twice it; 16 Å isolated; at 30 Å many cells of the reach's cube lie
// wholly beyond the radius (passed over by the search of the other groups, and of
// the water groups too when there is no special group for them to find by its own
// cut-off).
INSTANTIATE_TEST_SUITE_P(
    Boxes, GroupListsVsBruteForce,
    ::testing::Values(std::tuple{true, 9.0, false, 1, 3}, std::tuple{true, 9.0, true, 3, 3},
                      std::tuple{true, 12.01, false, 3, 3}, std::tuple{true, 12.01, true, 1, 3},
                      std::tuple{true, 19.0, true, 4, 3}, std::tuple{false, 16.0, false, 2, 3},
                      std::tuple{true, 30.0, false, 3, 3}, std::tuple{false, 30.0, true, 2, 3},
                      std::tuple{true, 30.0, false, 3, 0}, std::tuple{true, 12.01, true, 2, 0},
                      std::tuple{false, 30.0, true, 1, 0}));

// With every group centre polarizable the group lists take a centre's charge
// partners from the field list: its own row and the rows that list it (each pair is
// listed once). They must be the lists made from rows that hold every partner of
// every polarizable atom, the pair in both rows with its owner's side only. The list
// update reads the field rows only out to the innermost shell past the groups'
// radius where no special group can be a partner at its own cut-off: a 3.5 Å radius
// (rpolh 1.5 Å) within the 4 Å shell of the periodic box; with special groups, or the
// 7 Å radius past every shell, it reads the whole rows.
TEST(GroupLists, FieldPathFindsThePartnersListedInOtherRows) {
  for (const auto& [nspecial, rpolh] : {std::pair{3, 5.0}, std::pair{0, 5.0}, std::pair{0, 1.5}})
    for (const bool periodic : {false, true})
      for (const int32_t threads : {1, 3}) {
        group_system(250, 19.0, periodic, false, 9u, nspecial);
        auto& s = test_record();
        Themes t(s);
        s.call_molh_pol = true;
        s.rpolh = rpolh;
        if (periodic && rpolh < 2.0) {
          int32_t nlast = 0;
          const RowCuts field = atom_cuts(t.eopt, t.chk, t.ff, shell_radii(t.eopt, t.chk, t.ff, nlast), false).field;
          const float reach = static_cast<float>(s.rpolh + s.rclh + s.max_molh_dist);
          ASSERT_TRUE(field.on && field.cut[1] && 1.001f * reach * reach < field.r[1] && !(reach * reach < field.r[2]));
        }
        // Each atom in the group of its molecule.
        s.list_lh_gs.allocate(Range(0, 1), Range(s.nato));
        for (int32_t a = 1; a <= s.nato; ++a) s.list_lh_gs(0, a) = 1, s.list_lh_gs(1, a) = (a + 2) / 3;
        setup_threads(threads);
        s.cstnew = true;
        s.cfirst = true;
        test::set_up_box(s);
        rordre(s, true, s.g_x);
        const std::vector<GroupEntry> got = group_listed(s);
        ASSERT_GT(got.size(), 100u);
        std::vector<std::vector<int32_t>> rows(static_cast<size_t>(s.nato) + 1);
        for (int32_t i = 1; i <= s.nato; ++i)
          for (int32_t k = 0; k < s.nlimite(s.maxdom, i); ++k) {
            const int32_t w = field_rows(s)(s.nlimite_index(i) + k);
            const int32_t j = pair_partner(w), o = pair_image(w);
            if (field_owner_side(w)) rows[static_cast<size_t>(i)].push_back(field_word(j, o, true, false));
            if (field_partner_side(w))
              rows[static_cast<size_t>(j)].push_back(field_word(i, mirror_image(o), true, false));
          }
        int64_t words = 0;
        for (const auto& r : rows) words += static_cast<int64_t>(r.size());
        Array<int32_t> both((Range(words + 1)));
        int64_t at = 1;
        for (int32_t i = 1; i <= s.nato; ++i) {
          s.nlimite_index(i) = at;
          for (const int32_t w : rows[static_cast<size_t>(i)]) both(at++) = w;
          for (int32_t r = 1; r <= s.maxdom; ++r)
            s.nlimite(r, i) = static_cast<int32_t>(rows[static_cast<size_t>(i)].size());
        }
        s.nbvdwe = std::move(both);
        s.field_in_vdw = false;
        Array<float> xsp(Range(3 * s.ntot_part));
        for (int32_t k = 1; k <= 3 * s.ntot_part; ++k) xsp(k) = static_cast<float>(s.g_x(k));
        nmlh(t.eopt, t.aopt, t.st, t.top, t.ff, t.grp, t.ls, xsp, RowCuts{});
        EXPECT_EQ(group_listed(s), got) << nspecial << " " << rpolh << " " << periodic << " " << threads;
      }
}

// The groups' list is sized from a bound on the partners (the density over the
// groups' reach, per thread), far above what a water box's groups fill: only the pages
// of the words written may be resident, not the whole huge page they start (2 MiB,
// where the host's pages come in that size on advice: the list's room must be kept on
// small pages). The box is one whose bound is mapped room of its own (4 MiB or more,
// checked), at three threads; the allowance is the pages the words span and one more.
TEST(GroupLists, OnlyThePagesOfTheWordsWrittenAreResident) {
  group_system(2100, 40.0, true, false, 7u);
  setup_threads(3);
  auto& s = test_record();
  s.cstnew = true;
  s.cfirst = true;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.cfirst = false;
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "after a rebuild" : "first build");
    if (rebuild) {
      s.cstnew = false;
      rordre(s, true, s.g_x);
    }
    int64_t last = 0;
    for (int32_t g = 1; g <= s.nioxy; ++g) last = std::max<int64_t>(last, s.nbfinlt(g) + 2 * s.nbfinmet(g));
    const size_t bytes = static_cast<size_t>(s.nblh.size()) * sizeof(int32_t);
    ASSERT_GE(bytes, size_t{4} << 20) << "the bound is not room of its own";
    ASSERT_LT(4 * last, static_cast<int64_t>(bytes / 4)) << "the words fill the room";
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(s.nblh.data());
    ASSERT_EQ(start % page, 0u);
    std::vector<unsigned char> in((bytes + page - 1) / page);
    ASSERT_EQ(mincore(s.nblh.data(), bytes, in.data()), 0);
    int64_t resident = 0;
    for (const unsigned char c : in) resident += c & 1;
    const int64_t spanned = static_cast<int64_t>((sizeof(int32_t) * static_cast<size_t>(last + 1) + page - 1) / page);
    EXPECT_LE(resident, spanned + 1) << last << " words";
    EXPECT_GE(resident, 1);
  }
  setup_threads(1);
}

TEST(ListDriver, ForcedSmallFactorRebuildsCompleteLists) {
  water_system(60, 16.0, false, 3u);
  setup_threads(2);
  auto& s = test_record();
  s.db_list_factor = 1;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.cfirst = false;
  // Compress the cluster: many more pairs per atom than the regions were placed for.
  for (int32_t k = 1; k <= 3 * s.nato; ++k) s.g_x(k) *= 0.45;
  std::ostringstream out;
  io::set_listing(&out);
  rordre(s, true, s.g_x);
  io::set_listing(nullptr);
  EXPECT_NE(out.str().find(" Incresing db_list_factor to "), std::string::npos);
  EXPECT_NE(out.str().find(" Error tordre1 "), std::string::npos);
  EXPECT_GT(s.db_list_factor, 1);
  const Expected e = brute_force(s.rmax_qq);
  EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), e.vdw);
  EXPECT_EQ(listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index), e.field);
  EXPECT_EQ(listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index), e.pol);
}

// A small periodic box (81 atoms) rebuilt after small moves, thirty times, at one to
// four threads: the filling pass's regions must hold the new rows as the one region
// of a single thread does, without an overflow, a rebuild and a larger list factor.
TEST(ListDriver, SmallBoxRebuildsFitAtSeveralThreads) {
  for (const int32_t threads : {1, 2, 4}) {
    water_system(27, 9.3, true, 5u);
    setup_threads(threads);
    auto& s = test_record();
    test::set_up_box(s);
    rordre(s, true, s.g_x);
    s.cfirst = false;
    const int32_t factor = s.db_list_factor;
    std::mt19937 rng(17u);
    std::uniform_real_distribution<double> move(-0.25, 0.25);
    std::ostringstream out;
    io::set_listing(&out);
    for (int32_t build = 0; build < 30; ++build) {
      for (int32_t k = 1; k <= 3 * s.nato; ++k) s.g_x(k) += move(rng);
      rordre(s, true, s.g_x);
    }
    io::set_listing(nullptr);
    EXPECT_EQ(out.str().find(" Error tordre1 "), std::string::npos) << threads << " threads";
    EXPECT_EQ(s.db_list_factor, factor) << threads << " threads";
    const Expected e = brute_force(s.rmax_qq);
    EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), e.vdw) << threads << " threads";
  }
}

// Segments of the rows kept in one array (one list, or the van der Waals and dipole
// rows together): disjoint except a row that two lists share (same start and
// length, counted once), inside the capacity, and the capacity no larger than the
// listed words plus the headroom (a sixteenth per factor unit above 1, one word per
// thread region for rounding, and the end marks).
using RowTables = std::vector<std::pair<const Array<int32_t, 2>*, const Array<int64_t>*>>;
void check_room(const Partage& s, const Array<int32_t>& list, int32_t words_per_pair, const RowTables& rows,
                int64_t capacity, int32_t threads) {
  std::vector<std::pair<int64_t, int64_t>> seg;
  for (const auto& [cnt, idx] : rows)
    for (int32_t i = 1; i <= s.nato; ++i) {
      const int64_t w = words_per_pair * static_cast<int64_t>((*cnt)(4, i));
      if (w > 0) seg.emplace_back((*idx)(i), (*idx)(i) + w);
    }
  std::sort(seg.begin(), seg.end());
  seg.erase(std::unique(seg.begin(), seg.end()), seg.end());
  int64_t words = 0;
  for (size_t k = 0; k < seg.size(); ++k) {
    ASSERT_GE(seg[k].first, 1);
    ASSERT_LE(seg[k].second, list.size() + 1);
    if (k > 0) {
      ASSERT_LE(seg[k - 1].second, seg[k].first) << "overlapping segments";
    }
    words += seg[k].second - seg[k].first;
  }
  EXPECT_GE(capacity, words);
  const int64_t counted = words + 2;  // two end marks
  EXPECT_LE(capacity, counted + (counted * (s.db_list_factor - 1) + 15) / 16 + threads + 2);
}

// Each atom of the water system also excludes its `extra` nearest atoms of other
// molecules (in the nearest image), in all three of its exclusion lists.
void exclude_neighbours(Partage& s, int32_t extra) {
  const int32_t n = s.nato;
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<std::pair<double, int32_t>> near;
    for (int32_t j = 1; j <= n; ++j) {
      if ((j - 1) / 3 == (i - 1) / 3) continue;
      double d2 = 0.0;
      for (int32_t a = 0; a < 3; ++a) {
        double d = s.g_x(3 * i - 2 + a) - s.g_x(3 * j - 2 + a);
        if (s.cbox) d -= s.dlx * std::round(d / s.dlx);
        d2 += d * d;
      }
      near.emplace_back(d2, j);
    }
    std::partial_sort(near.begin(), near.begin() + extra, near.end());
    for (int32_t k = 0; k < extra; ++k) {
      const int32_t m = s.nmexcv(i) + 1;
      s.naexcv(m, i) = s.naexca(m, i) = s.naexce_abs(m, i) = near[static_cast<size_t>(k)].second;
      s.nmexcv(i) = s.nmexca(i) = s.nmexce(i) = m;
    }
  }
}

// The builder's exclusion tests: a small molecule's few exclusions are compared with
// the partners, a larger count reads the marks; the polarizable and charged marks are
// compared only where every atom carries them. Cases around the count where one gives
// way to the other (7 and 8 exclusions), with some, every or no atom polarizable and
// with an uncharged hydrogen; the lists must be the brute force's at 1 and 3 threads.
TEST(ListDriver, ExclusionsOfEveryCountAndMarkLeaveTheBruteForcePairs) {
  struct Case {
    int32_t extra;
    const char* polarizable;  // "oxygens", "all", "none"
    bool uncharged_hydrogen;
  };
  const Case cases[] = {{0, "oxygens", false}, {5, "oxygens", false}, {6, "oxygens", false}, {5, "all", false},
                        {6, "all", false},     {10, "all", true},     {5, "all", true},     {5, "none", false}};
  for (const Case& c : cases)
    for (const int32_t threads : {1, 3}) {
      water_system(300, 20.0, true, 11u);
      auto& s = test_record();
      if (std::string(c.polarizable) == "all") all_polarizable(s);
      if (std::string(c.polarizable) == "none")
        for (int32_t i = 1; i <= s.nato; ++i) s.nmpol(i) = s.npera(i) = 0;
      if (c.uncharged_hydrogen) s.nepol(2) = s.npere(2) = 0;
      exclude_neighbours(s, c.extra);
      SCOPED_TRACE(std::to_string(c.extra) + " extra, " + c.polarizable +
                   (c.uncharged_hydrogen ? ", uncharged H" : "") + ", " + std::to_string(threads) + " threads");
      build_and_compare(threads);
    }
}

// The re-ordering between two builds cuts each row again at the new positions by the
// exchange partition (the first pair outside trades places with the last inside, the
// second with the second last, ...), outermost shell first, each cut over the pairs
// the one before it kept: written out here over the rows a build left, on positions
// moved by up to 0.05 Å; the rows (every word in its place) and the shell counts must
// be the same. The rows are not shared between lists here (oxygens alone are
// polarizable), so each is cut on its own.
TEST(ListDriver, ReorderingIsTheExchangePartitionOfEachRow) {
  for (const int32_t threads : {1, 3}) {
    water_system(400, 22.0, true, 5u);
    auto& s = test_record();
    build_and_compare(threads);
    s.cfirst = false;
    std::mt19937 rng(17u);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    for (int32_t k = 1; k <= 3 * s.nato; ++k) s.g_x(k) += u(rng);
    std::vector<float> x(3 * static_cast<size_t>(s.nato) + 1);
    for (int32_t k = 1; k <= 3 * s.nato; ++k) x[static_cast<size_t>(k)] = static_cast<float>(s.g_x(k));
    // The squared shell radii (single precision), as the driver forms them.
    auto sq = [](double r) { return static_cast<float>(r) * static_cast<float>(r); };
    const float rlim1 = sq(std::max(s.rlimg2, s.rpol1) + s.rclh), rlim1g = sq(s.rclh + s.rpol1),
                rlim0 = sq(s.rclh + s.rpol3), rlimd = sq(s.rclh + s.rdamp);
    struct Rows {
      Array<int32_t>* list;
      Array<int32_t, 2>* cnt;
      Array<int64_t>* idx;
      float r[3];  // squared, outermost first
    };
    const Rows kinds[] = {{&s.nbvdw, &s.nlimitv, &s.nlimitv_index, {rlim1, rlim1g, rlim0}},
                          {&field_rows(s), &s.nlimite, &s.nlimite_index, {rlim1, rlim1g, rlimd}},
                          {&dipole_rows(s), &s.nlimita, &s.nlimita_index, {rlim1, rlim1g, rlim0}}};
    // The expected rows and counts, from the rows as the build left them.
    std::vector<std::vector<int32_t>> rows, counts;
    int64_t long_rows = 0;
    for (const Rows& k : kinds)
      for (int32_t i = 1; i <= s.nato; ++i) {
        ASSERT_FALSE(s.pol_shared(i) != 0 || s.field_shared(i) != 0) << "atom " << i;
        const int32_t nb = (*k.cnt)(4, i);
        std::vector<int32_t> w(static_cast<size_t>(nb));
        for (int32_t p = 0; p < nb; ++p) w[static_cast<size_t>(p)] = (&(*k.list)((*k.idx)(i)))[p];
        std::vector<int32_t> c = {nb, nb, nb, nb};
        auto d2 = [&](int32_t word) {
          const int32_t j = PackedPairs::partner(&word, 0), o = PackedPairs::image(&word, 0);
          float d[3];
          for (int32_t a = 0; a < 3; ++a) {
            const size_t ai = static_cast<size_t>(3 * i - 2 + a), aj = static_cast<size_t>(3 * j - 2 + a);
            d[a] = x[ai] - (x[aj] + s.dsymp_sp(o + 1 + a));
          }
          return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
        };
        float last = 0.0f;
        bool made = false;
        for (int32_t q = 0; q < 3; ++q) {
          if (made && k.r[q] == last) continue;
          const int32_t m = c[static_cast<size_t>(3 - q)];
          made = m >= 1;
          last = k.r[q];
          int32_t in = 0;
          for (int32_t p = 0; p < m; ++p) in += d2(w[static_cast<size_t>(p)]) < last;
          for (int32_t lo = 0, hi = m - 1;; ++lo, --hi) {
            while (lo < in && d2(w[static_cast<size_t>(lo)]) < last) ++lo;
            while (hi >= in && !(d2(w[static_cast<size_t>(hi)]) < last)) --hi;
            if (lo >= in || hi < in) break;
            std::swap(w[static_cast<size_t>(lo)], w[static_cast<size_t>(hi)]);
          }
          for (int32_t r = 0; r < 3 - q; ++r) c[static_cast<size_t>(r)] = in;
        }
        long_rows += k.list == &s.nbvdw && k.idx == &s.nlimitv_index && nb >= 32;
        rows.push_back(std::move(w));
        counts.push_back(std::move(c));
      }
    EXPECT_GT(2 * long_rows, s.nato) << "van der Waals rows long enough for the vector passes";
    rordre(s, false, s.g_x);
    size_t at = 0;
    for (const Rows& k : kinds)
      for (int32_t i = 1; i <= s.nato; ++i, ++at) {
        const int32_t nb = (*k.cnt)(4, i);
        ASSERT_EQ(nb, static_cast<int32_t>(rows[at].size()));
        const int32_t* w = &(*k.list)((*k.idx)(i));
        EXPECT_TRUE(std::equal(w, w + nb, rows[at].begin())) << "atom " << i << ", " << threads << " threads";
        for (int32_t r = 1; r <= 3; ++r)
          EXPECT_EQ((*k.cnt)(r, i), counts[at][static_cast<size_t>(r - 1)]) << "atom " << i << " shell " << r;
      }
  }
}

TEST(ListDriver, ListsSizedFromTheirCountsAndRebuiltInPlace) {
  // Every atom polarizable: the dipole rows share the van der Waals rows.
  for (const bool all_pol : {false, true})
  for (const int32_t threads : {1, 3}) {
    water_system(400, 22.0, true, 5u);
    auto& s = test_record();
    if (all_pol) all_polarizable(s);
    build_and_compare(threads);
    s.cfirst = false;
    ASSERT_TRUE(s.pol_in_vdw && s.field_in_vdw);
    EXPECT_FALSE(s.nbvdwe.allocated());
    check_room(s, s.nbvdw, AtomRows::words,
               {{&s.nlimitv, &s.nlimitv_index}, {&s.nlimita, &s.nlimita_index}, {&s.nlimite, &s.nlimite_index}},
               s.maxnb_qq_aa, threads);
    EXPECT_EQ(s.maxnb_pol_aa, s.maxnb_qq_aa);
    // Moves of up to 0.1 Å, as between two rebuilds of a dynamics run: the regions
    // placed from the last counts hold the new lists without a counting pass.
    move_and_rebuild(std::to_string(threads) + " threads");
  }
}

// Lists that do not fit in the memory budget: the sizing table of every list, then
// the allocation stop.
TEST(ListDriver, ListsBeyondTheMemoryBudgetStopWithTheSizingTable) {
  water_system(60, 16.0, false, 3u);
  setup_threads(1);
  auto& s = test_record();
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.cfirst = false;
  s.mem_avail = 1;  // bytes
  std::ostringstream out;
  io::set_listing(&out);
  try {
    rordre(s, true, s.g_x);
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& r) {
    EXPECT_EQ(r.status, 1);
  }
  io::set_listing(nullptr);
  const std::string o = out.str();
  // 60 polarizable sites and no extra centre, 180 particles.
  EXPECT_EQ(o.rfind("    00       60 60 180\n", 0), 0u) << o;
  EXPECT_NE(o.find("\n 0 maxnb_qq    " + std::to_string(s.maxnb_qq) + " "), std::string::npos) << o;
  EXPECT_NE(o.find("\n 0 maxnb_meta  "), std::string::npos);
  // The label " mulong  " and one blank before the number.
  EXPECT_NE(o.find("\n mulong   " + std::to_string(s.ndsize1) + "\n"), std::string::npos) << o;
  EXPECT_NE(o.find("\n decomp "), std::string::npos);
  EXPECT_NE(o.find("Memory allocation error #-1234"), std::string::npos) << o;
}

// One word per pair: the partner and the image survive the packing at both ends of
// their ranges (an image code of 16 or more sets the word's sign bit).
TEST(PairWords, PartnerAndImageRoundTrip) {
  const int32_t jmax = static_cast<int32_t>(pair_partner_limit - 1);
  const std::pair<int32_t, int32_t> cases[] = {{1, 0}, {1, 78}, {jmax, 0}, {jmax, 78}, {12345, 39}, {2, 45}, {7, 42}};
  for (const auto& [j, o] : cases) {
    const int32_t w = pair_word(j, o);
    EXPECT_EQ(pair_partner(w), j) << j << " " << o;
    EXPECT_EQ(pair_image(w), o) << j << " " << o;
  }
  for (int32_t k = 1; k <= 27; ++k) EXPECT_EQ(pair_image(pair_word(jmax, 3 * (k - 1))), 3 * (k - 1));
  // A field word keeps its partner and image whatever its sides, and the sides apart.
  for (const auto& [j, o] : cases)
    for (const int32_t sides : {0, 1, 2, 3}) {
      const int32_t w = field_word(j, o, sides & 1, sides & 2);
      EXPECT_EQ(pair_partner(w), j);
      EXPECT_EQ(pair_image(w), o);
      EXPECT_EQ(field_owner_side(w), sides & 1);
      EXPECT_EQ(field_partner_side(w), sides >> 1);
      EXPECT_EQ(mirror_image(mirror_image(o)), o);
    }
  EXPECT_EQ(mirror_image(39), 39);
}

// A structure with more particles than a packed word can name takes the wide form of
// the lists (two words per pair), which the domain-decomposed lists of a run of several
// processes do not write: such a run stops before any list is built, with its message
// and status 1.
TEST(ListDriver, TooManyParticlesForTheListsOfSeveralProcessesStop) {
  auto& s = test_record();
  s = Partage{};
  s.natc = s.ntot_part = static_cast<int32_t>(pair_partner_limit);
  const int32_t nlproc = parallel.nlproc;
  parallel.nlproc = 2;
  std::ostringstream out;
  io::set_listing(&out);
  Array<double> x(Range(3));
  try {
    rordre(s, true, x);
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& r) {
    EXPECT_EQ(r.status, 1);
  }
  io::set_listing(nullptr);
  parallel.nlproc = nlproc;
  EXPECT_NE(out.str().find(" Error rordre : 33554432 particles, the pair lists of a run of several processes hold at "
                           "most 33554431, must stop"),
            std::string::npos)
      << out.str();
  EXPECT_FALSE(s.nbvdwe.allocated());
}

TEST(Cells, FoldAndCoordinates) {
  int32_t mx = 3, f = -1;
  celvec(4, 3, mx, f);
  EXPECT_EQ(mx, 3); EXPECT_EQ(f, 1);
  mx = 4; celvec(4, 3, mx, f);
  EXPECT_EQ(mx, 0); EXPECT_EQ(f, 2);
  mx = -1; celvec(4, 3, mx, f);
  EXPECT_EQ(mx, 3); EXPECT_EQ(f, 0);
  mx = -1; celvec(1, 0, mx, f);
  EXPECT_EQ(mx, 0); EXPECT_EQ(f, 0);
  mx = 1; celvec(1, 0, mx, f);
  EXPECT_EQ(mx, 0); EXPECT_EQ(f, 2);
  // Box of 10 Å in 4 cells: +L/2 in the last cell, -L/2 in cell 0, far below clamped.
  EXPECT_EQ(cell_coord(5.0f, 5.0f, 0.4f, 3), 3);
  EXPECT_EQ(cell_coord(-5.0f, 5.0f, 0.4f, 3), 0);
  EXPECT_EQ(cell_coord(-9.0f, 5.0f, 0.4f, 3), 0);
  Array<int32_t> nvc(Range(81));
  int32_t ns1 = 0;
  procel(1, ns1, nvc);
  EXPECT_EQ(ns1, 27);
  EXPECT_EQ(nvc(1), -1); EXPECT_EQ(nvc(2), -1); EXPECT_EQ(nvc(3), -1);
  EXPECT_EQ(nvc(40), 0); EXPECT_EQ(nvc(41), 0); EXPECT_EQ(nvc(42), 0);
  EXPECT_EQ(nvc(79), 1); EXPECT_EQ(nvc(80), 1); EXPECT_EQ(nvc(81), 1);
}

TEST(Box, IsolatedBubbleWallAndGrids) {
  water_system(1, 10.0, false, 1u);
  auto& s = test_record();
  s.g_x.fill(0.0);
  s.g_x(1) = 12.0;  // farthest centre at 12 Å
  s.g_x(5) = -3.0;
  s.rmurl = 3.0;
  test::set_up_box(s);
  EXPECT_DOUBLE_EQ(s.rmurl, 5.0);
  EXPECT_DOUBLE_EQ(s.rbulle, 17.0);
  EXPECT_DOUBLE_EQ(s.dlx, 24.0);
  EXPECT_DOUBLE_EQ(s.dlz, 24.0);
  EXPECT_EQ(s.nbsym, 40);
  for (int32_t k = 40; k <= 42; ++k) EXPECT_EQ(s.dsymp(k), 0.0);
  s.rmurl = 8.0;
  test::set_up_box(s);
  EXPECT_DOUBLE_EQ(s.rmurl, 8.0);
  // All centres at one point: a finite box and grid.
  s.g_x.fill(0.0);
  test::set_up_box(s);
  EXPECT_GT(s.dlx, 0.0);
  EXPECT_EQ(s.numcel_x, 1);
  EXPECT_EQ(s.numtest_x, 0);
}

TEST(Box, TopLevelGrid) {
  water_system(1, 30.0, true, 1u);
  auto& s = test_record();
  s.natc = s.nato + 1;
  s.npart_level = 1;
  for (int32_t k = -2; k <= 3; ++k) s.dbox_level(k) = 30.0;
  s.csize_part(1) = 1.0;
  s.rpart(2, 1) = 5.0;
  test::set_up_box(s);
  EXPECT_EQ(s.numcel_level_x, 8);
  EXPECT_FLOAT_EQ(s.dcell_level(1), 3.75f);
}

TEST(Wrapping, WholeMoleculesNearestBox) {
  water_system(4, 10.0, true, 1u);
  auto& s = test_record();
  Themes t(s);
  // Four molecules of equal size: no reference molecule, folding only.
  const double cx[4] = {6.0, 4.0, 5.0, 12.0};
  for (int32_t m = 0; m < 4; ++m)
    for (int32_t a = 0; a < 3; ++a) {
      s.g_x(9 * m + 3 * a + 1) = cx[m] + (a - 1) * 0.5;
      s.g_x(9 * m + 3 * a + 2) = 0.0;
      s.g_x(9 * m + 3 * a + 3) = 0.0;
    }
  s.cfirst = true;
  pcor(t.eopt, t.copt, t.run, t.st, t.top, t.rt, t.ls, t.dom, s.g_x);
  EXPECT_DOUBLE_EQ(s.g_x(1) + 0.5, -4.0);   // 0.6 L moves by -L
  EXPECT_DOUBLE_EQ(s.g_x(10) + 0.5, 4.0);   // 0.4 L stays
  EXPECT_DOUBLE_EQ(s.g_x(19) + 0.5, -5.0);  // 0.5 L goes to -0.5 L
  EXPECT_DOUBLE_EQ(s.g_x(28) + 0.5, 2.0);   // 1.2 L ends inside the box
  EXPECT_DOUBLE_EQ(s.g_x(4) - s.g_x(1), 0.5);  // the molecule moved as a whole
}

// A periodic box with a reference molecule (the one largest) and two base-level
// pseudo-particles: the particles move with the re-centred atoms, so that the
// solute-solvent geometry is what it was, and are folded into the box.
TEST(Wrapping, PseudoParticlesFollowTheRecentredAtoms) {
  auto& s = test_record();
  s = Partage{};
  malloc_mod = MallocMod{};
  const int32_t nato = 4, n = 6;
  test::allocate_list_arrays(s, n, 2);
  s.nato = nato;
  s.natc = s.ntot_part = n;
  s.cbox = true;
  s.dlx = s.dly = s.dlz = 10.0;
  // Molecule 1: atoms 1..3, molecule 2: atom 4; the particles 5 and 6 belong to none.
  s.molecule_tot_num = 2;
  s.nmolec(0) = 0;
  s.nmolec(1) = 3;
  s.nmolec(2) = 4;
  s.g_x.allocate(Range(3 * n));
  const double start[6][3] = {{2.0, 1.0, 0.0}, {3.0, 1.0, 0.0}, {2.5, 2.0, 0.0},
                              {-3.0, 0.0, 0.0}, {-1.0, 4.0, -4.0}, {4.5, -2.0, 1.0}};
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t a = 0; a < 3; ++a) s.g_x(3 * i - 3 + a + 1) = start[i - 1][a];
  s.cfirst = true;
  Themes t(s);
  pcor(t.eopt, t.copt, t.run, t.st, t.top, t.rt, t.ls, t.dom, s.g_x);
  // The reference molecule's centre (2.5, 4/3, 0) goes to the origin.
  const double G[3] = {2.5, 4.0 / 3.0, 0.0};
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(s.g_x(3 * i - 3 + a + 1), start[i - 1][a] - G[a], 1e-12) << i;
  // Particle 5 at (-3.5, 8/3, -4) stays inside; particle 6 at (2, -10/3, 1) too; the
  // second molecule at -5.5 folds by +L.
  for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(s.g_x(12 + a + 1), start[4][a] - G[a], 1e-12);
  for (int32_t a = 0; a < 3; ++a) EXPECT_NEAR(s.g_x(15 + a + 1), start[5][a] - G[a], 1e-12);
  EXPECT_NEAR(s.g_x(10), -3.0 - 2.5 + 10.0, 1e-12);
  // A particle that has left the box comes back by whole edges.
  s.g_x(13) = 17.0;
  pcor(t.eopt, t.copt, t.run, t.st, t.top, t.rt, t.ls, t.dom, s.g_x);
  EXPECT_NEAR(s.g_x(13), 7.0 - 10.0, 1e-12);
}

TEST(Shells, PartitionWorkedValues) {
  auto& s = test_record();
  s = Partage{};
  for (int32_t k = 1; k <= 81; ++k) s.dsymp_sp(k) = 0.0f;
  Array<float> x(Range(18));
  // Owner 1 at the origin, partners 2..6 at distances 5, 1, 5, 1, 5 on x.
  const float dist[5] = {5, 1, 5, 1, 5};
  for (int32_t j = 0; j < 5; ++j) x(3 * (j + 2) - 2) = dist[j];
  Array<int32_t> list(Range(10));
  for (int32_t k = 0; k < 5; ++k) {
    list(2 * k + 1) = k + 2;
    list(2 * k + 2) = 39;
  }
  Array<int64_t, 2> cnt8(Range(5), Range(1));
  Array<int64_t> idx(Range(1));
  idx(1) = 1;
  for (int32_t r = 1; r <= 4; ++r) cnt8(r, 1) = 5;
  std::vector<int32_t> tmp(10);
  pordre(s, 1, x, 0, 0, 0, 1, 4.0f, 0, list, cnt8, idx, 0, tmp.data(), 0);
  // Inside pairs 2 and 4 first, then the others in reverse: 2, 4, 5, 3, 1.
  const int32_t want[5] = {3, 5, 6, 4, 2};
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(list(2 * k + 1), want[k]);
  EXPECT_EQ(cnt8(1, 1), 2);

  Array<int32_t> seg(Range(20));
  Array<int32_t, 2> cnt(Range(5), Range(1));
  std::vector<float> d = {1, 9, 1, 1, 9, 1, 4, 9, 1, 1};  // 6 strictly below 4, one exactly at 4
  for (int32_t k = 0; k < 10; ++k) seg(2 * k + 1) = k + 1;
  for (int32_t r = 1; r <= 4; ++r) cnt(r, 1) = 10;
  pordre_new(1, 3, 4.0f, 0, seg, cnt, idx, 0, d.data(), 0, 2);
  EXPECT_EQ(cnt(1, 1), 6); EXPECT_EQ(cnt(2, 1), 6); EXPECT_EQ(cnt(3, 1), 6); EXPECT_EQ(cnt(4, 1), 10);
  for (int32_t k = 0; k < 6; ++k) EXPECT_LT(d[k], 4.0f);
  for (int32_t k = 6; k < 10; ++k) EXPECT_GE(d[k], 4.0f);
}

// The exchange partition written out as two scans: the first outside pair from the
// front trades places with the last inside pair from the back until they meet.
int32_t exchange_partition(std::vector<int32_t>& seg, std::vector<float>& d, const std::vector<float>& r,
                           int32_t words) {
  int32_t f = 0, b = static_cast<int32_t>(d.size()) - 1;
  for (;;) {
    while (f <= b && d[f] < r[f]) ++f;
    while (b >= f && !(d[b] < r[b])) --b;
    if (f >= b) return f;
    for (int32_t w = 0; w < words; ++w) std::swap(seg[words * f + w], seg[words * b + w]);
    std::swap(d[f], d[b]);
    ++f, --b;
  }
}

// Words of pair k (0-based) with partner k + 1 and image offset 3 (k mod 27), in one
// packed word or as partner and offset.
void put_pair(int32_t* seg, int32_t k, int32_t words) {
  if (words == 1) {
    seg[k] = pair_word(k + 1, 3 * (k % 27));
  } else {
    seg[2 * k] = k + 1;
    seg[2 * k + 1] = 3 * (k % 27);
  }
}

// The shell cut keeps the exchange partition's order (the order in which the energy
// terms then sum the pairs), with one radius or one radius per position, for rows of
// one packed word or two words per pair.
TEST(Shells, CutKeepsTheExchangeOrder) {
  std::mt19937 rng(4u);
  std::uniform_real_distribution<float> u(0.0f, 8.0f);
  struct Case {
    const char* name;
    std::vector<float> d;
  };
  std::vector<Case> cases = {{"one pair inside", {1}},  {"one pair outside", {9}},
                             {"all inside", {1, 2, 3, 0}}, {"all outside", {5, 6, 7}},
                             {"ties at the radius", {4, 4, 1, 4, 3, 4}}, {"alternating", {9, 1, 9, 1, 9, 1, 9}},
                             {"inside at the back", {9, 9, 9, 1, 1, 1}},
                             // rows longer than the vector walks: already in their shells,
                             // and one pair crossing each way, the inside one near the end
                             {"in its shells", {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2,
                                                9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9}},
                             {"one crossing each way", {1, 2, 3, 1, 9, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2,
                                                        9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 8, 7, 9, 1, 7, 9}},
                             // a separation that is not a number lies outside every shell
                             {"not a number", {9, std::numeric_limits<float>::quiet_NaN(), 1}}};
  std::vector<float> many(301);
  for (float& v : many) v = u(rng);
  cases.push_back({"301 random", many});
  for (const int32_t words : {1, 2})
  for (const bool per_position : {false, true}) {
    for (const Case& c : cases) {
      const int32_t n = static_cast<int32_t>(c.d.size());
      std::vector<float> r(c.d.size(), 4.0f);
      if (per_position)
        for (float& v : r) v = u(rng);
      std::vector<int32_t> want(static_cast<size_t>(words) * c.d.size());
      for (int32_t k = 0; k < n; ++k) put_pair(want.data(), k, words);
      std::vector<float> dwant = c.d;
      const int32_t nin = exchange_partition(want, dwant, r, words);

      Array<int32_t> seg(Range(words * n));
      Array<int32_t, 2> cnt(Range(5), Range(1));
      Array<int64_t> idx(Range(1));
      idx(1) = 1;
      for (int32_t k = 0; k < n; ++k) put_pair(seg.data(), k, words);
      for (int32_t row = 1; row <= 4; ++row) cnt(row, 1) = n;
      std::vector<float> d = c.d;
      if (per_position) pordre_new_1(1, 2, r.data(), 0, seg, cnt, idx, 0, d.data(), 0, words);
      else pordre_new(1, 2, 4.0f, 0, seg, cnt, idx, 0, d.data(), 0, words);
      EXPECT_EQ(cnt(1, 1), nin) << c.name << ", " << words << " words";
      EXPECT_EQ(cnt(2, 1), nin) << c.name << ", " << words << " words";
      EXPECT_EQ(cnt(3, 1), n) << c.name << ", " << words << " words";
      for (int32_t k = 0; k < words * n; ++k)
        ASSERT_EQ(seg(k + 1), want[k]) << c.name << ", " << words << " words, word " << k;
      for (int32_t k = 0; k < n; ++k)
        EXPECT_TRUE(d[k] == dwant[k] || (std::isnan(d[k]) && std::isnan(dwant[k]))) << c.name << " pair " << k;
    }
  }
}

// Rows as a re-cut meets them: cut a few steps ago, so that nearly every pair is on
// its side of the radius and a few have crossed it, in rows of one to a few hundred
// pairs (the inside part and the crossings placed at and around whole vector blocks
// and long runs without a crossing), or with nothing crossing, or every pair
// crossing. Then the three nested cuts of a row, the inner two at one radius as the
// van der Waals shells of a water box are, against the exchange partition applied
// cut after cut. Order, counts and separations as the reference gives them.
TEST(Shells, RowsNearTheirShellsAndNestedCutsKeepTheExchangeOrder) {
  std::mt19937 rng(23u);
  std::uniform_real_distribution<float> inner(0.0f, 3.99f), outer(4.0f, 9.0f), any(0.0f, 9.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int32_t cases = 0;
  for (const int32_t words : {1, 2})
    for (const int32_t n : {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 331})
      for (const int32_t cross : {0, 1, 2, 5, -1}) {
        for (int32_t rep = 0; rep < 4; ++rep) {
          // The inside part ends at a block edge, just past one, or anywhere.
          const int32_t cut = rep == 0 ? (n / 8) * 8 : rep == 1 ? std::min(n, (n / 8) * 8 + 1)
                                                                : static_cast<int32_t>(rng() % (n + 1));
          std::vector<float> d0(static_cast<size_t>(n));
          for (int32_t k = 0; k < n; ++k) d0[static_cast<size_t>(k)] = k < cut ? inner(rng) : outer(rng);
          if (cross < 0) {
            for (float& v : d0) v = v < 4.0f ? outer(rng) : inner(rng);
          } else {
            for (int32_t c = 0; c < cross; ++c) {
              const size_t k = rng() % static_cast<size_t>(n);
              d0[k] = d0[k] < 4.0f ? (c == 1 ? nan : outer(rng)) : inner(rng);
            }
            if (cross > 0 && rep == 3) d0.back() = inner(rng);  // an inside pair at the very end
          }
          const std::vector<float> r(d0.size(), 4.0f);
          std::vector<int32_t> want(static_cast<size_t>(words) * d0.size());
          for (int32_t k = 0; k < n; ++k) put_pair(want.data(), k, words);
          std::vector<float> dwant = d0;
          const int32_t nin = exchange_partition(want, dwant, r, words);

          std::vector<int32_t> seg(want.size()), scratch(d0.size() + 16);
          for (int32_t k = 0; k < n; ++k) put_pair(seg.data(), k, words);
          std::vector<float> d = d0;
          int32_t cnt[4] = {n, n, n, n};
          cut_row(seg.data(), cnt, d.data(), RowCuts{true, {true, false, false}, {4.0f, 0, 0}}, scratch.data(), words);
          const std::string what = std::to_string(n) + " pairs, inside to " + std::to_string(cut) + ", " +
                                   std::to_string(cross) + " crossing, " + std::to_string(words) + " words";
          ASSERT_EQ(cnt[0], nin) << what;
          EXPECT_EQ(cnt[2], nin) << what;
          EXPECT_EQ(cnt[3], n) << what;
          ASSERT_EQ(seg, want) << what;
          for (int32_t k = 0; k < n; ++k)
            ASSERT_TRUE(d[k] == dwant[k] || (std::isnan(d[k]) && std::isnan(dwant[k]))) << what << ", pair " << k;
          ++cases;
        }
      }
  EXPECT_EQ(cases, 2 * 12 * 5 * 4);

  // Nested cuts, the inner two at one radius, and the same with every radius apart.
  for (const int32_t words : {1, 2})
    for (const bool same_inner : {true, false})
      for (const int32_t n : {5, 64, 301}) {
        std::vector<float> d0(static_cast<size_t>(n));
        for (float& v : d0) v = any(rng);
        if (n > 10) d0[3] = nan, d0[7] = 2.25f;  // a tie at the inner radius
        const float radii[3] = {6.0f, 2.25f, same_inner ? 2.25f : 1.0f};
        std::vector<int32_t> want(static_cast<size_t>(words) * d0.size());
        for (int32_t k = 0; k < n; ++k) put_pair(want.data(), k, words);
        std::vector<float> dwant = d0;
        int32_t cwant[4] = {n, n, n, n};
        // Cut k partitions the first cwant[3 - k] pairs and sets rows 1..3 - k.
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t m = cwant[3 - k];
          std::vector<int32_t> part(want.begin(), want.begin() + words * m);
          std::vector<float> dpart(dwant.begin(), dwant.begin() + m);
          const int32_t nin = exchange_partition(part, dpart, std::vector<float>(static_cast<size_t>(m), radii[k]), words);
          std::copy(part.begin(), part.end(), want.begin());
          std::copy(dpart.begin(), dpart.end(), dwant.begin());
          for (int32_t q = 0; q < 3 - k; ++q) cwant[q] = nin;
        }
        std::vector<int32_t> seg(want.size()), scratch(d0.size() + 16);
        for (int32_t k = 0; k < n; ++k) put_pair(seg.data(), k, words);
        std::vector<float> d = d0;
        int32_t cnt[4] = {n, n, n, n};
        cut_row(seg.data(), cnt, d.data(), RowCuts{true, {true, true, true}, {radii[0], radii[1], radii[2]}},
                scratch.data(), words);
        const std::string what = std::to_string(n) + " pairs, " + (same_inner ? "inner two alike" : "three radii");
        for (int32_t q = 0; q < 4; ++q) EXPECT_EQ(cnt[q], cwant[q]) << what << ", row " << q + 1;
        EXPECT_EQ(seg, want) << what;
        for (int32_t k = 0; k < n; ++k)
          EXPECT_TRUE(d[k] == dwant[k] || (std::isnan(d[k]) && std::isnan(dwant[k]))) << what << ", pair " << k;
      }
}

// A row shared by two lists, cut at the radii of both: each count column is what
// cutting a copy of the row for that list alone gives, the row keeps the same pairs
// with their separations, and every shell of either list is a prefix holding
// exactly the pairs inside its radius. Nested, equal, interleaved and switched-off
// cuts, ties and a separation that is not a number; a radius that is not a number
// refuses the sharing and leaves the row as it was.
TEST(Shells, SharedRowHoldsTheShellsOfBothLists) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    RowCuts a, b;
    bool ok;
  };
  const Case cases[] = {
      {"same cuts", {true, {true, true, true}, {36, 25, 16}}, {true, {true, true, true}, {36, 25, 16}}, true},
      {"innermost differs", {true, {true, true, true}, {36, 36, 36}}, {true, {true, true, true}, {36, 36, 25}}, true},
      {"interleaved", {true, {true, true, true}, {49, 25, 9}}, {true, {true, true, true}, {36, 16, 4}}, true},
      {"a cut switched off", {true, {false, true, true}, {64, 25, 16}}, {true, {true, false, true}, {36, 25, 4}},
       true},
      {"inner radius above outer", {true, {true, true, true}, {16, 25, 36}}, {true, {true, false, true}, {25, 9, 49}},
       true},
      {"no cuts", {true, {false, false, false}, {0, 0, 0}}, {true, {false, false, false}, {0, 0, 0}}, true},
      {"radius not a number", {true, {true, true, true}, {36, nan, 16}}, {true, {true, true, true}, {36, 25, 16}},
       false},
  };
  std::mt19937 rng(12u);
  std::uniform_real_distribution<float> u(0.0f, 60.0f);
  std::vector<float> d0(203);
  for (float& v : d0) v = u(rng);
  for (const int32_t k : {5, 17, 40}) d0[static_cast<size_t>(k)] = 25.0f;  // ties at a radius
  d0[90] = nan;
  const int32_t n = static_cast<int32_t>(d0.size());
  int32_t words = 1;
  auto fresh = [&](std::vector<int32_t>& seg, std::vector<float>& d) {
    seg.resize(static_cast<size_t>(words) * d0.size());
    for (int32_t k = 0; k < n; ++k) put_pair(seg.data(), k, words);
    d = d0;
  };
  auto inside = [](float d, float r) { return d < r; };
  for (const int32_t w : {1, 2})
  for (const Case& c : cases) {
    words = w;
    std::vector<int32_t> scratch(d0.size() + 16);
    // Each list alone.
    int32_t want[2][4];
    for (int32_t l = 0; l < 2; ++l) {
      std::vector<int32_t> seg;
      std::vector<float> d;
      fresh(seg, d);
      for (int32_t& v : want[l]) v = n;
      cut_row(seg.data(), want[l], d.data(), l == 0 ? c.a : c.b, scratch.data(), words);
    }
    std::vector<int32_t> seg;
    std::vector<float> d;
    fresh(seg, d);
    int32_t ca[4] = {n, n, n, n}, cb[4] = {n, n, n, n};
    ASSERT_EQ(cut_shared_row(seg.data(), ca, cb, d.data(), c.a, c.b, scratch.data(), words), c.ok) << c.name;
    if (!c.ok) {
      std::vector<int32_t> seg0;
      std::vector<float> dd;
      fresh(seg0, dd);
      EXPECT_EQ(seg, seg0) << c.name;
      continue;
    }
    for (int32_t m = 0; m < 4; ++m) {
      EXPECT_EQ(ca[m], want[0][m]) << c.name << ", row " << m + 1 << " of the first list";
      EXPECT_EQ(cb[m], want[1][m]) << c.name << ", row " << m + 1 << " of the second list";
    }
    // The same pairs, each with its own separation.
    std::vector<int32_t> seen(static_cast<size_t>(n) + 1, 0);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t j = words == 1 ? pair_partner(seg[k]) : seg[2 * k];
      ASSERT_TRUE(j >= 1 && j <= n) << c.name;
      ++seen[static_cast<size_t>(j)];
      EXPECT_EQ(words == 1 ? pair_image(seg[k]) : seg[2 * k + 1], 3 * ((j - 1) % 27)) << c.name;
      const float dj = d0[static_cast<size_t>(j - 1)];
      EXPECT_TRUE(d[k] == dj || (std::isnan(d[k]) && std::isnan(dj))) << c.name;
    }
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), n) << c.name;
    // Shells as prefixes: row m of a list holds the pairs inside every radius cut at
    // a row at or above m.
    for (int32_t l = 0; l < 2; ++l) {
      const RowCuts& rc = l == 0 ? c.a : c.b;
      const int32_t* cnt = l == 0 ? ca : cb;
      for (int32_t m = 1; m <= 3; ++m)
        for (int32_t k = 0; k < n; ++k) {
          bool in = true;
          for (int32_t q = 0; q <= 3 - m; ++q)
            if (rc.cut[q]) in = in && inside(d[k], rc.r[q]);
          EXPECT_EQ(k < cnt[m - 1], in) << c.name << ", list " << l << ", row " << m << ", pair " << k;
        }
    }
  }
}

namespace {

// Each owner's rows in their order: shell counts 1..4, then the words.
template <class Rows>
std::vector<std::vector<int32_t>> rows_of(Rows, const Partage& s, const Array<int32_t>& list,
                                          const Array<int32_t, 2>& cnt, const Array<int64_t>& idx) {
  std::vector<std::vector<int32_t>> v(static_cast<size_t>(s.nato) + 1);
  for (int32_t i = 1; i <= s.nato; ++i) {
    for (int32_t r = 1; r <= 4; ++r) v[i].push_back(cnt(r, i));
    for (int32_t k = 0; k < Rows::words * cnt(4, i); ++k) v[i].push_back(list(idx(i) + k));
  }
  return v;
}

using Rows = std::array<std::vector<std::vector<int32_t>>, 3>;
Rows all_rows(const Partage& s) {
  return {rows_of(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index),
          rows_of(AtomRows{}, s, field_rows(s), s.nlimite, s.nlimite_index),
          rows_of(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index)};
}

}  // namespace

// The builder writes each row already cut into its shells, from the separations of
// its search: the rows, in their order, are those that the re-ordering pass makes of
// the rows written uncut, and they do not depend on the thread count. Periodic and
// isolated, with and without the outer shell of the field list, and the long-range
// mode whose van der Waals shells use per-pair radii (left to the re-ordering pass);
// with every atom polarizable the dipole rows share the van der Waals rows (cut at
// the radii of both, or kept apart with per-pair radii), and under the Ewald sum
// (whose field and dipole rows are cut alike) the field rows share the dipole rows,
// whether those share the van der Waals rows or not.
TEST(ListDriver, RowsCutByTheBuilderAreThoseOfTheReorderingPass) {
  struct Case {
    bool periodic, outer;
    int32_t modlong, n_lj_exp;
    bool all_pol;
  };
  const Case cases[] = {{true, true, 1, 12, false}, {true, false, 1, 12, false}, {false, true, 1, 12, false},
                        {false, false, 1, 12, false}, {true, true, 3, 12, false}, {true, true, 3, 0, false},
                        {true, true, 3, 12, true}, {false, true, 1, 12, true}, {true, true, 3, 0, true}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.periodic ? "periodic" : "isolated") + (c.outer ? ", outer shell" : "") +
                             ", mode " + std::to_string(c.modlong) + ", exponent " + std::to_string(c.n_lj_exp) +
                             (c.all_pol ? ", all polarizable" : "");
    Rows first;
    for (const int32_t threads : {1, 3}) {
      water_system(400, 22.0, c.periodic, 5u);
      auto& s = test_record();
      Themes t(s);
      s.celectric = c.outer;
      s.modlong = static_cast<LongRange>(c.modlong);
      s.n_lj_exp = c.n_lj_exp;
      if (c.all_pol) all_polarizable(s);
      // Per-pair van der Waals radius rdom - ceps = 6.5 Å, beyond the 6 Å list radius,
      // so that every dipole pair is a van der Waals pair too.
      for (const int32_t ti : {1, 10})
        for (const int32_t tj : {1, 10}) s.ceps(200 * ti + tj) = -4.5;
      if (c.outer && c.modlong == 1) {
        build_and_compare(threads);  // the pairs against the brute force as well
      } else {
        setup_threads(threads);
        s.cstnew = true;
        s.cfirst = true;
        test::set_up_box(s);
        rordre(s, true, s.g_x);
      }
      if (c.all_pol) {
        // Rows shared exactly where both lists are cut on distance alone, and each
        // list's shells exactly the pairs inside its own radii.
        const bool share = c.n_lj_exp != 0;
        int32_t nshared = 0;
        for (int32_t i = 1; i <= s.nato; ++i) {
          if (s.nlimita(4, i) == 0) continue;
          EXPECT_EQ(s.pol_shared(i) != 0, share) << name << ", atom " << i;
          EXPECT_EQ(s.nlimita_index(i) == s.nlimitv_index(i), share) << name << ", atom " << i;
          nshared += s.pol_shared(i);
        }
        if (share) {
          EXPECT_GT(nshared, 0) << name;
        }
        // Every field row of these waters lists its dipole row's pairs: shared (one
        // start, the same counts) exactly where both are cut alike; every list holds
        // the brute force's pairs, the van der Waals and dipole words read past the
        // field row's side bits.
        const bool fshare = c.modlong == 3;
        int32_t nfshared = 0;
        for (int32_t i = 1; i <= s.nato; ++i) {
          if (s.nlimita(4, i) == 0) continue;
          EXPECT_EQ(s.field_shared(i) != 0, fshare) << name << ", atom " << i;
          EXPECT_EQ(s.nlimite_index(i) == s.nlimita_index(i), fshare) << name << ", atom " << i;
          if (fshare) {
            for (int32_t r = 1; r <= 4; ++r) EXPECT_EQ(s.nlimite(r, i), s.nlimita(r, i)) << name << ", atom " << i;
          }
          nfshared += s.field_shared(i);
        }
        if (fshare) {
          EXPECT_GT(nfshared, 0) << name;
          const Expected e = brute_force(s.rmax_qq);
          EXPECT_EQ(listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index), e.field) << name;
          EXPECT_EQ(listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index), e.pol) << name;
          // (With per-pair radii the van der Waals rows reach beyond the list radius.)
          if (share) {
            EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), e.vdw) << name;
          }
        }
        const float rlim1 = static_cast<float>(std::max(s.rlimg2, s.rpol1) + s.rclh);
        const float rlim1g = static_cast<float>(s.rclh + s.rpol1), rlim0 = static_cast<float>(s.rclh + s.rpol3),
                    rlimd = static_cast<float>(s.rclh + s.rdamp);
        const float rv[4] = {0, rlim0, rlim1g, rlim1}, rd[4] = {0, rlimd, rlim1g, rlim1};
        if (c.n_lj_exp != 0) check_shells(AtomRows{}, s.nbvdw, s.nlimitv, s.nlimitv_index, rv);
        check_shells(AtomRows{}, dipole_rows(s), s.nlimita, s.nlimita_index, c.modlong == 3 ? rd : rv);
        if (c.modlong == 3) check_shells(AtomRows{}, field_rows(s), s.nlimite, s.nlimite_index, rd);
      }
      const Rows built = all_rows(s);
      if (threads == 1) first = built;
      else EXPECT_EQ(built, first) << name;

      // The same search writing its rows uncut, then the re-ordering pass.
      Array<float> xsp(Range(3 * s.ntot_part));
      convert_xsp(s, s.g_x, xsp);
      float rlim = 0.0f;
      int32_t nlast = 0;
      const ShellRadii rs = shell_radii(t.eopt, t.chk, t.ff, nlast);
      const AtomCuts cuts[2] = {atom_cuts(t.eopt, t.chk, t.ff, rs, false), atom_cuts(t.eopt, t.chk, t.ff, rs, true)};
      tordre1(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, false, 1, s.nato, rlim, xsp, cuts, false);
      ASSERT_FALSE(s.ctordre);
      shell_order(t.eopt, t.st, t.chk, t.ff, t.ls, rs, xsp, 6, false);
      EXPECT_EQ(all_rows(s), built) << name << ", " << threads << " threads";
    }
  }
}

namespace {

// Row starts of the three atom lists.
std::array<std::vector<int64_t>, 3> row_starts(const Partage& s) {
  std::array<std::vector<int64_t>, 3> v;
  for (int32_t i = 1; i <= s.nato; ++i) {
    v[0].push_back(s.nlimitv_index(i));
    v[1].push_back(s.nlimite_index(i));
    v[2].push_back(s.nlimita_index(i));
  }
  return v;
}

std::vector<uint8_t> shared_rows(const Partage& s) {
  return {s.pol_shared.data(), s.pol_shared.data() + s.nato};
}

}  // namespace

// The filling pass is cut into units dealt to the threads as they come free. Whichever
// thread runs a unit, every row holds the pairs of the one-thread build (a single
// unit, the plain loop) in the same order, with the same shells and the same shared
// dipole rows, and the pairs are those of the brute force; at one thread count the
// rows start at the same words whether or not a thread is held back before it takes
// its units (the layout follows the units, not the threads). The first build places
// its units from a counting pass, the rebuild after moves of up to 0.1 Å from the
// rows of the build before it.
TEST(ListDriver, UnitsGiveTheSameRowsWhicheverThreadRunsThem) {
  struct Run {
    int32_t threads, held;  // held: the thread held back 30 ms (-1: none)
  };
  const Run runs[] = {{1, -1}, {3, -1}, {4, -1}, {4, 0}, {3, 2}};
  for (const bool periodic : {true, false})
    for (const bool all_pol : {false, true}) {
      const std::string name = std::string(periodic ? "periodic" : "isolated") + (all_pol ? ", all polarizable" : "");
      std::array<Rows, 2> first;
      std::array<std::vector<uint8_t>, 2> first_shared;
      std::array<std::array<std::vector<int64_t>, 3>, 2> starts4;
      for (const Run& r : runs) {
        const std::string what = name + ", " + std::to_string(r.threads) + " threads, held " + std::to_string(r.held);
        water_system(400, 22.0, periodic, 5u);
        auto& s = test_record();
        if (all_pol) all_polarizable(s);
        const test::HoldThread late(r.held, 30000);
        for (int32_t pass = 0; pass < 2; ++pass) {
          if (pass == 0) {
            build_and_compare(r.threads);
          } else {
            s.cfirst = false;
            move_and_rebuild(what);
          }
          if (r.threads == 1) {
            first[pass] = all_rows(s);
            first_shared[pass] = shared_rows(s);
          } else {
            EXPECT_EQ(all_rows(s), first[pass]) << what << ", pass " << pass;
            EXPECT_EQ(shared_rows(s), first_shared[pass]) << what << ", pass " << pass;
          }
          if (r.threads == 4 && r.held < 0) starts4[pass] = row_starts(s);
          if (r.threads == 4 && r.held >= 0) {
            EXPECT_EQ(row_starts(s), starts4[pass]) << what << ", pass " << pass;
          }
        }
      }
    }
}

// The first build's counting pass keeps the rows it finds for the filling pass after
// it, within a budget: whether it keeps every row, some (a budget of a few atoms' rows
// per thread, the rest searched again) or none, the lists hold the brute force's pairs
// in the same rows and shells as with every row kept, and the kept rows are given back.
TEST(ListDriver, FirstBuildPlacesTheRowsItKeptAndSearchesTheRest) {
  for (const bool periodic : {true, false})
    for (const bool all_pol : {false, true}) {
      Rows all_kept;
      bool first = true;
      for (const size_t budget : {size_t{1} << 22, size_t{3000}, size_t{0}})
        for (const int32_t threads : {1, 3}) {
          const std::string what = std::string(periodic ? "periodic" : "isolated") +
                                   (all_pol ? ", all polarizable" : "") + ", budget " + std::to_string(budget) +
                                   ", " + std::to_string(threads) + " threads";
          water_system(400, 22.0, periodic, 5u);
          auto& s = test_record();
          if (all_pol) all_polarizable(s);
          s.kept_rows.budget_words = budget;
          build_and_compare(threads);
          if (first) all_kept = all_rows(s), first = false;
          else EXPECT_EQ(all_rows(s), all_kept) << what;
          EXPECT_FALSE(s.kept_rows.on) << what;
          EXPECT_TRUE(s.kept_rows.words.empty() && s.kept_rows.thread.empty()) << what;
        }
    }
}

// A counting pass over lists already built (a re-set-up, or a region that overflowed)
// gives the old rows' pages back before it keeps rows of its own: whether it keeps
// every row, some or none, the rows it lists after the atoms moved are the brute
// force's, at one thread and at three.
TEST(ListDriver, CountingPassOverBuiltListsListsTheBruteForcePairs) {
  for (const size_t budget : {size_t{1} << 22, size_t{3000}, size_t{0}})
    for (const int32_t threads : {1, 3}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", " + std::to_string(threads) + " threads");
      water_system(400, 22.0, true, 5u);
      auto& s = test_record();
      s.kept_rows.budget_words = budget;
      build_and_compare(threads);
      std::mt19937 rng(11u);
      std::uniform_real_distribution<double> u(-0.3, 0.3);
      for (int32_t k = 1; k <= 3 * s.nato; ++k) s.g_x(k) += u(rng);
      build_and_compare(threads);
      EXPECT_FALSE(s.kept_rows.on);
    }
  setup_threads(1);
}

// The rows kept by a counting pass go back block by block as the filling pass places
// them, in whatever order: no word of a row not yet placed is lost (each item of a
// thread's buffer is a run of its own number), and once every item is placed only the
// pages that straddle the ends of the blocks may stay resident. Items cross block ends
// and are placed in a shuffled order, from the buffers of two threads.
TEST(ListDriver, KeptRowsGoBackOnceEveryRowOfABlockIsPlaced) {
  constexpr size_t B = KeptRows::block_words;
  const std::vector<size_t> lengths = {1, B - 1, 3, B + 7, 2 * B, 5, B / 2, B / 2 + 1, 0, 4 * B / 3};
  KeptRows kept;
  const size_t items = 2 * lengths.size();
  kept.words.assign(2, {});
  kept.thread.assign(items, -1);
  kept.first.assign(items, 0);
  kept.length.assign(items, 0);
  kept.left.assign(2, {});
  size_t total[2] = {0, 0};
  for (const size_t n : lengths) total[0] += n, total[1] += n;
  for (int32_t t = 0; t < 2; ++t) kept.words[static_cast<size_t>(t)].reserve(total[t]);
  for (size_t k = 0; k < items; ++k) {
    const int32_t t = static_cast<int32_t>(k % 2);
    std::vector<int32_t>& b = kept.words[static_cast<size_t>(t)];
    kept.thread[k] = t;
    kept.first[k] = static_cast<int64_t>(b.size());
    kept.count(k, t, b.size(), lengths[k / 2]);
    b.insert(b.end(), lengths[k / 2], static_cast<int32_t>(k + 1));
  }
  std::vector<size_t> order(items);
  for (size_t k = 0; k < items; ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937(3u));
  std::vector<bool> placed(items, false);
  for (const size_t k : order) {
    kept.placed(k);
    placed[k] = true;
    for (size_t q = 0; q < items; ++q) {
      if (placed[q]) continue;
      const int32_t* w = kept.of(q);
      for (size_t m = 0; m < static_cast<size_t>(kept.length[q]); ++m)
        ASSERT_EQ(w[m], static_cast<int32_t>(q + 1)) << "item " << q << " lost word " << m << " once item " << k << " was placed";
    }
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (int32_t t = 0; t < 2; ++t) {
    const std::vector<int32_t>& b = kept.words[static_cast<size_t>(t)];
    const uintptr_t lo = reinterpret_cast<uintptr_t>(b.data()) / page * page;
    const uintptr_t hi = reinterpret_cast<uintptr_t>(b.data() + b.size());
    std::vector<unsigned char> in((hi - lo + page - 1) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, in.data()), 0);
    int64_t resident = 0;
    for (const unsigned char c : in) resident += c & 1;
    const int64_t blocks = static_cast<int64_t>((b.size() + B - 1) / B);
    EXPECT_LE(resident, blocks + 1) << "thread " << t << ", " << in.size() << " pages";
    EXPECT_GT(in.size(), static_cast<size_t>(4 * (blocks + 1))) << "a buffer of a few pages tells nothing";
  }
  kept.release();
  EXPECT_TRUE(kept.words.empty() && kept.left.empty() && kept.length.empty());
}

// A rebuild with more threads than the build before it, without a counting pass in
// between: its units are placed for the new team (nothing written past the unit
// tables) and it lists the same rows.
TEST(ListDriver, RebuildWithMoreThreadsPlacesItsUnits) {
  water_system(400, 22.0, true, 5u);
  auto& s = test_record();
  build_and_compare(1);
  const Rows one = all_rows(s);
  s.cfirst = false;
  for (const int32_t threads : {4, 2, 4}) {
    setup_threads(threads);
    std::ostringstream out;
    io::set_listing(&out);
    rordre(s, true, s.g_x);
    io::set_listing(nullptr);
    EXPECT_EQ(out.str(), "") << threads << " threads";
    EXPECT_EQ(all_rows(s), one) << threads << " threads";
  }
}

TEST(UpdateTest, ThresholdsAndRebuilds) {
  water_system(20, 12.0, false, 5u);
  setup_threads(2);
  auto& s = test_record();
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.cfirst = false;
  // dt < 1 fs: threshold (0.75 rclh)^2; an equal displacement does not update.
  s.cfirst_euris = true;
  s.distance_max = 0.375 * 0.375;
  euris(s, s.g_x, 0.5);
  EXPECT_DOUBLE_EQ(s.drclh, 0.375 * 0.375);
  EXPECT_DOUBLE_EQ(s.distance_max, 0.375 * 0.375);
  EXPECT_EQ(s.neurap, 0);
  // An update after which no pair can have closed in by more than rdom - rclh since
  // the build cuts the shells again from the rows; a larger move builds them anew.
  s.distance_max = 0.2;
  euris(s, s.g_x, 0.5);
  EXPECT_EQ(s.navec, 0);
  EXPECT_EQ(s.naveg, 2);
  EXPECT_DOUBLE_EQ(s.distance_max, 0.0);
  s.g_x(1) += 1.01 * (s.rdom - s.rclh);
  euris(s, s.g_x, 0.5);
  EXPECT_EQ(s.navec, 1);
  s.g_x(1) -= 1.01 * (s.rdom - s.rclh);
  euris(s, s.g_x, 0.5);
  EXPECT_EQ(s.navec, 2);
  // 4 fs and beyond: zero threshold, an update at every call.
  for (double dt : {4.0, 6.0}) {
    s.cfirst_euris = true;
    s.distance_max = 1e-6;
    euris(s, s.g_x, dt);
    EXPECT_DOUBLE_EQ(s.drclh, 0.0);
    EXPECT_DOUBLE_EQ(s.distance_max, 0.0);
  }
  // A large displacement during dynamics is reported and the update goes on.
  std::ostringstream out;
  io::set_listing(&out);
  s.cfirst_euris = true;
  s.distance_max = 100.0;
  euris(s, s.g_x, 0.5);
  io::set_listing(nullptr);
  EXPECT_NE(out.str().find(" Atomic displacement too large "), std::string::npos);
}

// How far a pair may have closed in: the two largest particle moves since the
// positions kept at the cut (or the build), plus the change of the box's edge vector.
TEST(UpdateTest, ClosingIsTheTwoLargestMovesAndTheEdgeChange) {
  water_system(20, 12.0, false, 5u);
  auto& s = test_record();
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.cfirst = false;
  const ListClosing none = list_closing(s, s, s.g_x);
  EXPECT_EQ(none.since_cut, 0.0);
  EXPECT_EQ(none.since_build, 0.0);
  Array<double> x = s.g_x;
  x(4) += 0.3;   // atom 2 along x
  x(9) -= 0.4;   // atom 3 along z
  x(13) += 0.1;  // atom 5 along x
  x(14) += 0.1;  // and along y
  ListClosing c = list_closing(s, s, x);
  EXPECT_NEAR(c.since_cut, 0.7, 1e-12);
  EXPECT_NEAR(c.since_build, 0.7, 1e-12);
  // A cut at x: the moves since the build stay, those since the cut start again.
  keep_list_positions(s, x, false, s);
  x(4) += 0.05;
  c = list_closing(s, s, x);
  EXPECT_NEAR(c.since_cut, 0.05, 1e-12);
  EXPECT_NEAR(c.since_build, 0.75, 1e-12);
  // Edges grown by (0.3, 0, 0.4): every image may have moved by 0.5 more.
  const double edges[3] = {s.dlx, s.dly, s.dlz};
  s.dlx += 0.3;
  s.dlz += 0.4;
  c = list_closing(s, s, x);
  EXPECT_NEAR(c.since_cut, 0.55, 1e-12);
  EXPECT_NEAR(c.since_build, 1.25, 1e-12);
  s.dlx = edges[0];
  s.dlz = edges[2];
  // Nothing kept for this structure: a full build.
  ListState fresh;
  EXPECT_TRUE(std::isinf(list_closing(s, fresh, x).since_build));
}

// On more particles than one unit of the pass holds, with the three largest moves in
// different units, the closing is the sum of the square roots of the two
// largest squared moves taken one particle at a time, to the bit, on one thread and
// on teams that split the particles differently.
TEST(UpdateTest, ClosingOverManyParticlesIsTheSameOnEveryTeam) {
  const auto record = std::make_unique<Partage>();
  Partage& s = *record;
  const int32_t n = 10007;
  s.ntot_part = n;
  s.dlx = s.dly = s.dlz = 40.0;
  std::mt19937 rng(11u);
  std::uniform_real_distribution<double> u(-20.0, 20.0), step(-0.05, 0.05);
  Array<double> x(Range(3 * n));
  s.x_cut.allocate(Range(3 * n));
  s.x_build.allocate(Range(3 * n));
  for (int32_t k = 1; k <= 3 * n; ++k) {
    s.x_build(k) = u(rng);
    s.x_cut(k) = s.x_build(k) + step(rng);
    x(k) = s.x_cut(k) + step(rng);
  }
  for (int32_t a = 0; a < 3; ++a) s.box_cut[a] = s.box_build[a] = 40.0;
  struct Far {
    int32_t particle;
    double move;
  };
  // Largest moves since the cut: one in the first unit, two close ones further on.
  for (const Far f : {Far{17, 0.9}, Far{9990, 0.7}, Far{5000, 0.7}})
    x(3 * f.particle - 2) = s.x_cut(3 * f.particle - 2) + f.move;
  auto by_particle = [&](const Array<double>& ref) {
    double first = 0.0, second = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      double m2 = 0.0;
      for (int32_t a = 1; a <= 3; ++a) m2 += (x(3 * i + a) - ref(3 * i + a)) * (x(3 * i + a) - ref(3 * i + a));
      const double m = std::sqrt(m2);
      if (m > first) second = first, first = m;
      else if (m > second) second = m;
    }
    return first + second;
  };
  const double want_cut = by_particle(s.x_cut), want_build = by_particle(s.x_build);
  EXPECT_NEAR(want_cut, 0.9 + 0.7, 0.1);
  for (const int32_t team_size : {1, 2, 3, 8}) {
    setup_threads(team_size);
    const ListClosing c = list_closing(s, s, x);
    EXPECT_EQ(c.since_cut, want_cut) << team_size << " threads";
    EXPECT_EQ(c.since_build, want_build) << team_size << " threads";
  }
  // The positions kept at an update (copied in blocks, the last one short) are the
  // positions to the bit, and nothing has moved from them.
  setup_threads(3);
  keep_list_positions(s, x, true, s);
  for (int32_t k = 1; k <= 3 * n; ++k) {
    ASSERT_EQ(s.x_cut(k), x(k)) << k;
    ASSERT_EQ(s.x_build(k), x(k)) << k;
  }
  const ListClosing kept = list_closing(s, s, x);
  EXPECT_EQ(kept.since_cut, 0.0);
  EXPECT_EQ(kept.since_build, 0.0);
  setup_threads(1);
}

// A trajectory: every atom drifts at its own constant velocity, the integrator's
// displacement measure is kept as the dynamics keeps it (largest squared move from
// the reference positions), and the update test runs after every step. At every
// step each pair closer than a cut-off must stand inside that cut-off's shell
// (cut-off + rclh) of its list, under one of its two atoms. With a few fast atoms
// (ten times the others' speed) the two largest moves are theirs: the pairs of the
// slow atoms must stay complete as well, between updates that the fast ones set.
TEST(UpdateTest, ListsStayCompleteAlongATrajectory) {
  const struct {
    double dt;
    int32_t fast;  // atoms 1, 1 + 19, 1 + 2 * 19 ... ten times as fast
  } cases[] = {{0.5, 0}, {2.0, 0}, {3.0, 0}, {1.0, 3}, {2.0, 6}};
  for (const auto& c : cases) {
    const double dt = c.dt;
    water_system(40, 13.0, true, 17u);
    setup_threads(2);
    auto& s = test_record();
    Themes t(s);
    test::set_up_box(s);
    rordre(s, true, s.g_x);
    s.cfirst = false;
    s.cfirst_euris = true;
    const int32_t n = s.nato;
    std::mt19937 gen(3u);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> v(3 * n + 1), xref(3 * n + 1);
    for (int32_t k = 1; k <= 3 * n; ++k) {
      v[k] = 0.02 * g(gen);  // Å per step: several rebuilds over the run
      xref[k] = s.g_x(k);
    }
    // The fast atoms lie among the 120 of the box, O and H alike.
    constexpr int32_t fast_stride = 19;
    ASSERT_LE(1 + fast_stride * (c.fast - 1), n);
    for (int32_t f = 0; f < c.fast; ++f)
      for (int32_t a = 0; a < 3; ++a) v.at(3 * (1 + fast_stride * f) - 2 + a) *= 10.0;
    const float cut_vdw = static_cast<float>(s.rpol3), cut_field = static_cast<float>(s.rdamp);
    int32_t rebuilds = 0;
    for (int32_t step = 1; step <= 60; ++step) {
      double dmax = 0.0;
      for (int32_t i = 1; i <= n; ++i) {
        double d2 = 0.0;
        for (int32_t a = 0; a < 3; ++a) {
          const int32_t k = 3 * i - 2 + a;
          s.g_x(k) += v[k];
          d2 += (s.g_x(k) - xref[k]) * (s.g_x(k) - xref[k]);
        }
        dmax = std::max(dmax, d2);
      }
      s.distance_max = dmax;
      const int32_t before = s.navec;
      euris(s, s.g_x, dt);
      rebuilds += s.navec - before;
      if (s.distance_max == 0.0)
        for (int32_t k = 1; k <= 3 * n; ++k) xref[k] = s.g_x(k);

      // Pairs inside the first shell of a list, as (owner, partner, image offset).
      auto inner = [&](auto rows, const Array<int32_t>& list, const Array<int32_t, 2>& cnt,
                       const Array<int64_t>& idx) {
        std::set<Entry> e;
        for (int32_t i = 1; i <= n; ++i)
          for (int32_t k = 1; k <= cnt(1, i); ++k) {
            const auto [j, o] = pair_at(rows, list, idx(i), k);
            e.emplace(i, j, o);
          }
        return e;
      };
      const std::set<Entry> vdw = inner(AtomRows{}, s.nbvdw, s.nlimitv, s.nlimitv_index);
      // The field pairs seen from the atom whose field they make: (site, charge, image).
      std::set<Entry> field;
      for (int32_t i = 1; i <= n; ++i)
        for (int32_t k = 1; k <= s.nlimite(1, i); ++k) {
          const int32_t w = field_rows(s)(s.nlimite_index(i) + k - 1);
          const int32_t j = pair_partner(w), o = pair_image(w);
          if (field_owner_side(w)) field.emplace(i, j, o);
          if (field_partner_side(w)) field.emplace(j, i, mirror_image(o));
        }
      // Calls f(i, j, o, squared separation) for every pair of atoms of two molecules
      // in every image.
      auto each_pair = [&](auto f) {
        for (int32_t i = 1; i <= n; ++i)
          for (int32_t j = 1; j <= n; ++j) {
            if (i == j || s.molec(i) == s.molec(j) || (i - 1) / 3 == (j - 1) / 3) continue;
            for (int32_t k = 1; k <= 27; ++k) {
              const int32_t o = 3 * (k - 1);
              float d2 = 0;
              for (int32_t a = 0; a < 3; ++a) {
                const float d = static_cast<float>(s.g_x(3 * i - 2 + a)) -
                                (static_cast<float>(s.g_x(3 * j - 2 + a)) + s.dsymp_sp(o + 1 + a));
                d2 += d * d;
              }
              f(i, j, o, d2);
            }
          }
      };
      int32_t missing = 0;
      each_pair([&](int32_t i, int32_t j, int32_t o, float d2) {
        if (i < j && d2 < cut_vdw * cut_vdw && !vdw.count({i, j, o}) && !vdw.count({j, i, 78 - o})) ++missing;
        if (s.nmpol(i) == 1 && d2 < cut_field * cut_field && !field.count({i, j, o})) ++missing;
      });
      ASSERT_EQ(missing, 0) << "dt " << dt << " fast " << c.fast << " step " << step;

      // Every shell the update keeps, not the first alone: a pair within the radius of
      // a cut less the margin is among the pairs of the innermost row that cut sets
      // (the van der Waals pair in either atom's row, the field pair on its site's side).
      int32_t nlast = 0;
      const AtomCuts cuts = atom_cuts(t.eopt, t.chk, t.ff, shell_radii(t.eopt, t.chk, t.ff, nlast), true);
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t row = 3 - k;
        auto reach = [&](const RowCuts& rc) {
          return rc.on && rc.cut[k] ? static_cast<float>(std::sqrt(static_cast<double>(rc.r[k])) - s.rclh) : 0.0f;
        };
        const float rv = reach(cuts.vdw), rf = reach(cuts.field);
        std::set<Entry> in_vdw, in_field;
        for (int32_t i = 1; i <= n; ++i) {
          for (int32_t m = 1; m <= s.nlimitv(row, i); ++m) {
            const auto [j, o] = pair_at(AtomRows{}, s.nbvdw, s.nlimitv_index(i), m);
            in_vdw.emplace(i, j, o);
          }
          for (int32_t m = 1; m <= s.nlimite(row, i); ++m) {
            const int32_t w = field_rows(s)(s.nlimite_index(i) + m - 1);
            const int32_t j = pair_partner(w), o = pair_image(w);
            if (field_owner_side(w)) in_field.emplace(i, j, o);
            if (field_partner_side(w)) in_field.emplace(j, i, mirror_image(o));
          }
        }
        int32_t lost = 0, checked = 0;
        each_pair([&](int32_t i, int32_t j, int32_t o, float d2) {
          if (i < j && d2 < rv * rv) {
            ++checked;
            lost += !in_vdw.count({i, j, o}) && !in_vdw.count({j, i, 78 - o});
          }
          if (s.nmpol(i) == 1 && d2 < rf * rf) {
            ++checked;
            lost += !in_field.count({i, j, o});
          }
        });
        if (rv > 0.0f || rf > 0.0f) {
          EXPECT_GT(checked, 0) << "row " << row;
        }
        ASSERT_EQ(lost, 0) << "dt " << dt << " fast " << c.fast << " step " << step << " row " << row;
      }
    }
    EXPECT_GT(rebuilds, 1) << "dt " << dt;
  }
}

// A compact isolated cluster with one molecule 9000 Å away: the box spans the
// extent, so a fine grid would put the whole cluster in one of millions of cells and
// its cell table (slots of the fullest cell times the cell count) would take
// gigabytes. The grid is coarsened until the table stays within 2^22 slots, and the
// lists are still those of the brute-force enumeration.
TEST(SparseIsolatedGrid, FarMoleculeKeepsTheCellTableSmall) {
  water_system(40, 12.0, false, 11u);
  auto& s = test_record();
  for (int32_t k = 1; k <= 3; ++k) s.g_x(3 * k - 2) += 9000.0;
  build_and_compare(1);
  EXPECT_GT(s.dlx, 17900.0);  // twice the largest |x|, about 2 x (9000 - 6)
  EXPECT_LE(int64_t{s.ncmax} * (int64_t{s.numcel3} + 1), int64_t{1} << 22);
}

// A few waters scattered over a region thousands of Å wide (each molecule hundreds
// of Å from the others): every list build walks every cell of the grid, so
// the count of cells is bounded by the atom count as well (at most 8 per atom, 64 at
// least), not by the extent; the lists are still those of the brute-force sum.
TEST(SparseIsolatedGrid, ScatteredClusterKeepsFewCells) {
  water_system(12, 6.0, false, 13u);
  auto& s = test_record();
  for (int32_t m = 0; m < 12; ++m) {
    const double shift[3] = {800.0 * (m % 3), 700.0 * ((m / 3) % 2), 900.0 * (m / 6)};
    for (int32_t a = 1; a <= 3; ++a)
      for (int32_t c = 0; c < 3; ++c) s.g_x(3 * (3 * m + a) - 2 + c) += shift[c];
  }
  build_and_compare(1);
  EXPECT_GT(s.dlx, 1500.0);
  EXPECT_LE(int64_t{s.numcel3}, std::max<int64_t>(64, 8 * int64_t{s.natc}));
}
