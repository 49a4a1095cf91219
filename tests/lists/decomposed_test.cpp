// The domain-decomposed atom builder against the ordinary builder: with one domain in
// the identity order both must list the same pairs (as sets, since the decomposed
// builder deals the atoms to the threads by workload) at 1, 2 and 4 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "box_setup.hpp"
#include "lists/box.hpp"
#include "lists/decomposed_lists.hpp"
#include "lists/list_driver.hpp"
#include "lists/order_compaction.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"

using namespace quendar;

namespace {

using Entry = std::tuple<int32_t, int32_t, int32_t>;

// Layout of the atom lists (one packed word per pair).
using AtomRows = PackedPairs;
// The field list compared with its sides: the "image" of a pair is its whole high bits.
struct FieldRows {
  static constexpr int32_t words = 1;
  static int32_t partner(const int32_t* e, int64_t m) { return pair_partner(e[m]); }
  static int32_t image(const int32_t* e, int64_t m) {
    return static_cast<int32_t>(static_cast<uint32_t>(e[m]) >> pair_partner_bits);
  }
};

template <class Rows>
std::vector<Entry> listed(Rows, const Partage& s, const Array<int32_t>& list, const Array<int32_t, 2>& cnt,
                          const Array<int64_t>& idx) {
  std::vector<Entry> v;
  for (int32_t i = 1; i <= s.nato; ++i)
    for (int32_t k = 1; k <= cnt(s.maxdom, i); ++k) {
      const int32_t* e = &list(idx(i));
      v.emplace_back(i, Rows::partner(e, k - 1), Rows::image(e, k - 1));
    }
  std::sort(v.begin(), v.end());
  return v;
}

// Isolated water-like system; both builders reach rpol1 + rdom = 5.5 Å.
std::unique_ptr<Partage> water(int32_t nmol, double edge, uint32_t seed, int32_t threads) {
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nrampi = 0;
  parallel.nthreads = threads;
  parallel.cthreads = threads > 1;
  malloc_mod = MallocMod{};
  auto p = std::make_unique<Partage>();
  Partage& s = *p;
  const int32_t n = 3 * nmol;
  s.nato = s.natc = s.ntot_part = n;
  s.ntot_partc = s.nvarc = 3 * n;
  s.dlx = s.dly = s.dlz = edge;
  test::water_molecules(s, nmol, edge, 0.98, seed, 50);
  s.nagroua = s.nagrouc = nmol;
  s.rpol1 = 3.5;
  s.rpol3 = 3.0;
  s.rlimg2 = 3.0;
  s.rdamp = 2.5;
  s.rclh = 0.5;
  s.rdom = 2.0;
  s.modlong = LongRange::all_pairs;
  s.clim1 = true;
  s.celectric = true;
  s.cwork = "dyE";
  s.work = WorkType::dyE;
  return p;
}

}  // namespace

TEST(DecomposedLists, SamePairsAsTheOrdinaryBuilder) {
  for (int32_t threads : {1, 2, 4}) {
    auto p = water(300, 20.0, 5u, threads);
    Partage& s = *p;
    Themes t(s);
    s.cstnew = true;
    s.cfirst = true;
    test::set_up_box(s);
    rordre(s, true, s.g_x);
    const auto vdw = listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index);
    const auto field = listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index);
    const auto pol = listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index);
    ASSERT_GT(vdw.size(), 1000u);

    // The decomposed builder bins from the lower corner of the box, the ordinary
    // one from its centre: the same cells.
    s.tmp_dlx_min = -s.dlx / 2.0;
    s.tmp_dly_min = -s.dly / 2.0;
    s.tmp_dlz_min = -s.dlz / 2.0;
    Array<float> xsp(Range(3 * s.ntot_part));
    for (int32_t k = 1; k <= 3 * s.ntot_part; ++k) xsp(k) = static_cast<float>(s.g_x(k));
    float rlim2 = 0.0f;
    build_decomposed_atom_lists(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, rlim2, xsp);
    EXPECT_FLOAT_EQ(rlim2, s.rmax_qq);
    EXPECT_FALSE(s.ctordre);
    EXPECT_EQ(listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index), vdw) << threads;
    EXPECT_EQ(listed(FieldRows{}, s, field_rows(s), s.nlimite, s.nlimite_index), field) << threads;
    EXPECT_EQ(listed(AtomRows{}, s, dipole_rows(s), s.nlimita, s.nlimita_index), pol) << threads;
    // Every atom was dealt to exactly one thread.
    std::set<int32_t> dealt;
    for (int32_t t = 0; t < threads; ++t)
      for (int32_t m = 1; m <= s.atom_list_end(t); ++m) EXPECT_TRUE(dealt.insert(s.atom_pp_list(m, t)).second);
    EXPECT_EQ(static_cast<int32_t>(dealt.size()), s.nato);
    // Segments of consecutive threads do not overlap.
    for (int32_t t = 0; t + 1 < threads; ++t)
      for (int32_t k = 1; k <= 3; ++k)
        EXPECT_LE(s.tordre_thread_pp(k, t), static_cast<int64_t>(s.coef_ntmax * s.tordre_thread(k, t + 1)));
  }
}

// Dealing by workload: atoms of equal workload go to the threads in turn.
TEST(DecomposedLists, DealingInTurnPerWorkload) {
  auto p = water(2, 20.0, 1u, 2);
  Partage& s = *p;
  Themes t(s);
  // Two molecules far apart: an atom's only near partners are its own molecule's,
  // all excluded, so every workload is 0.
  for (int32_t i = 1; i <= 6; ++i) {
    s.g_x(3 * i - 2) = (i <= 3 ? -8.0 : 8.0) + 0.4 * ((i - 1) % 3);
    s.g_x(3 * i - 1) = s.g_x(3 * i) = 0.0;
  }
  s.cstnew = true;
  s.cfirst = true;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  s.tmp_dlx_min = -s.dlx / 2.0;
  s.tmp_dly_min = -s.dly / 2.0;
  s.tmp_dlz_min = -s.dlz / 2.0;
  Array<float> xsp(Range(18));
  for (int32_t k = 1; k <= 18; ++k) xsp(k) = static_cast<float>(s.g_x(k));
  float rlim2 = 0.0f;
  build_decomposed_atom_lists(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, rlim2, xsp);
  ASSERT_EQ(s.atom_list_end(0), 3);
  ASSERT_EQ(s.atom_list_end(1), 3);
  for (int32_t m = 1; m <= 3; ++m) {
    EXPECT_EQ(s.atom_pp_list(m, 0), 2 * m - 1);
    EXPECT_EQ(s.atom_pp_list(m, 1), 2 * m);
  }
  for (int32_t i = 1; i <= 6; ++i) EXPECT_EQ(s.nlimitv(s.maxdom, i), 0);
}

// Compaction of the processing order: no flag changes nothing; a dropped own atom
// shifts every later position down by one and lowers every bound by one.
TEST(OrderCompaction, DroppedPositionsAndSiteSlots) {
  for (bool drop : {false, true}) {
    StructureState st;
    ForceFieldState ff;
    ListState ls;
    GlobalVars dom;
    // Positions: own atoms 1-3, other atom 4, own centres 5-6, other centre 7.
    const int32_t order[7] = {3, 1, 2, 4, 5, 6, 7};
    st.natvdw.allocate(Range(8));
    st.pnrep.allocate(Range(8));
    for (int32_t n = 1; n <= 7; ++n) {
      st.natvdw(n) = order[n - 1];
      st.pnrep(n) = static_cast<int8_t>(n == 4 ? 1 : 40);
    }
    dom.dom_nato = 3;
    st.nato = 4;
    dom.dom_natc = 6;
    st.natc = 7;
    st.npera.allocate(Range(0, 7));
    for (int32_t i : {1, 3, 4}) st.npera(i) = true;
    st.natpol.allocate(Range(0, 7));
    st.natpol_inv.allocate(Range(0, 7));
    // Old slots: atoms 3, 1, 4, then own centre 5, other centre 7.
    const int32_t slots[5] = {3, 1, 4, 5, 7};
    for (int32_t k = 1; k <= 5; ++k) st.natpol(k) = slots[k - 1];
    ff.nagroua = 3;
    ff.dom_nagroua = 2;
    dom.dom_nagrou2 = 4;
    ls.nagrou2 = 5;
    ls.cfind_pp.allocate(Range(7));
    if (drop) ls.cfind_pp(1) = 1;  // own atom 3 is dropped
    reordre_mpi(st, ff, ls, dom);
    const int32_t sh = drop ? 1 : 0;
    EXPECT_EQ(dom.dom_nato, 3 - sh);
    EXPECT_EQ(st.nato, 4 - sh);
    EXPECT_EQ(dom.dom_natc, 6 - sh);
    EXPECT_EQ(st.natc, 7 - sh);
    for (int32_t n = 1; n <= 7 - sh; ++n) EXPECT_EQ(st.natvdw(n), order[n - 1 + sh]) << n;
    EXPECT_EQ(st.pnrep(4 - sh), 1);  // the image code travels with its position
    std::vector<int32_t> got;
    for (int32_t k = 1; k <= ls.nagrou2; ++k) got.push_back(st.natpol(k));
    const std::vector<int32_t> want = drop ? std::vector<int32_t>{1, 4, 5, 7} : std::vector<int32_t>{3, 1, 4, 5, 7};
    EXPECT_EQ(got, want);
    EXPECT_EQ(ff.dom_nagroua, 2 - sh);
    EXPECT_EQ(ff.nagroua, 3 - sh);
    EXPECT_EQ(dom.dom_nagrou1, 4 - sh);
    EXPECT_EQ(ls.nagrou1, 5 - sh);
    EXPECT_EQ(st.natpol_inv(5), 4 - sh);
    EXPECT_FALSE(ls.cfind_pp.allocated());
  }
}

// With the tree method the list driver rebuilds the domain decomposition before the
// builders: the trees exist, the numbering stays the identity and the lists are
// those of a build without it.
TEST(ListDriverWithTrees, DecompositionBeforeTheBuilders) {
  auto p = water(200, 18.0, 9u, 2);
  Partage& s = *p;
  s.cstnew = true;
  s.cfirst = true;
  test::set_up_box(s);
  rordre(s, true, s.g_x);
  const auto vdw = listed(AtomRows{}, s, s.nbvdw, s.nlimitv, s.nlimitv_index);

  auto q = water(200, 18.0, 9u, 2);
  Partage& t = *q;
  t.cfmm = true;
  t.fmmnbucket = 8;
  t.atom_group_id.allocate(Range(t.ntot_part));
  for (int32_t i = 1; i <= t.ntot_part; ++i) t.atom_group_id(i) = i - (i - 1) % 3;
  t.cstnew = true;
  t.cfirst = true;
  test::set_up_box(t);
  rordre(t, true, t.g_x);
  EXPECT_EQ(listed(AtomRows{}, t, t.nbvdw, t.nlimitv, t.nlimitv_index), vdw);
  EXPECT_EQ(t.domain_leaf, 0);
  EXPECT_GT(t.tdom.ncells, 1);
  EXPECT_GT(t.tatoms.ncells, 1);
  EXPECT_GT(t.tpol.ncells, 1);
  for (int32_t i = 1; i <= t.ntot_part; ++i) {
    EXPECT_EQ(t.pid(i), i);
    EXPECT_EQ(t.natvdw(i), i);
  }
}
