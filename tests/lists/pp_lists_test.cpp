// Pseudo-particle lists against brute force: every (partner, image) within the cut-off
// is listed once, nothing else is, at 1, 2 and 4 threads; reservations that do not fit
// are refused and the build is repeated with room; the solver block and the dipole
// history follow the pseudo-particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "base/memory.hpp"
#include "base/parallel.hpp"
#include "base/stop.hpp"
#include "support/held_thread.hpp"
#include "box_setup.hpp"
#include "lists/box.hpp"
#include "lists/decomposed_pp_lists.hpp"
#include "lists/atom_lists.hpp"
#include "lists/dipole_order.hpp"
#include "io/units.hpp"
#include "lists/pp_lists.hpp"
#include "lists/shells.hpp"
#include "state/partage.hpp"
#include "support/list_arrays.hpp"

using namespace quendar;

namespace {

using Pair = std::pair<int32_t, int32_t>;  // partner, image offset
using Lists = std::vector<std::vector<Pair>>;

void threads(int32_t n) {
  parallel = Parallel{};
  parallel.nlproc = 1;
  parallel.nthreads = n;
  parallel.cthreads = n > 1;
}

// nat atoms and npp base-level pseudo-particles uniform in a box of edge L, then nlev
// pseudo-particles of level 1 in their own box of edge Ll.
std::unique_ptr<Partage> system(bool periodic, int32_t nat, int32_t npp, int32_t nlev, double L, double Ll,
                                uint32_t seed) {
  malloc_mod = MallocMod{};
  auto p = std::make_unique<Partage>();
  Partage& s = *p;
  const int32_t n = nat + npp + nlev;
  test::allocate_list_arrays(s, n, 1);
  s.nato = nat;
  s.natc = nat + npp;
  s.ntot_part = n;
  s.npart_tot(-1) = nat;
  s.npart_tot(0) = s.natc;
  s.npart_tot(1) = n;
  s.npart_level = nlev > 0 ? 1 : 0;
  s.csize_part(1) = 1.0;
  s.cbox = periodic;
  s.dlx = s.dly = s.dlz = L;
  for (int a = 1; a <= 3; ++a) {
    s.dbox_level(a - 3) = L;
    s.dbox_level(a) = Ll;
    s.dbox_level_sp(a) = static_cast<float>(Ll);
  }
  s.rlsolv = 6.0;
  s.rlsat = 5.0;
  s.rdom = 1.0;
  s.rpol1 = 5.0;
  s.rpart(2, 1) = 5.5;
  s.nextc_part = 2 * s.nimag + 1;
  s.cmloc = true;
  s.nagroua = s.nagrouc = nat / 2;
  s.g_x.allocate(Range(3 * n));
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (int32_t i = 1; i <= n; ++i)
    for (int a = 0; a < 3; ++a) s.g_x(3 * i - 2 + a) = u(gen) * (i > s.natc ? Ll : L);
  for (int32_t i = 1; i <= n; ++i) {
    s.pnrep(i) = 40;
    s.ntype(i) = i <= nat ? 10 : 100;
    s.matom(i) = i <= nat ? (i % 3 == 0 ? 1 : 8) : 0;
    s.nmpol(i) = i <= nat / 2 ? 1 : 0;
  }
  for (auto* a : {&s.nlimite_pp, &s.nlimitv_pp, &s.nlimita_pp}) a->allocate(Range(s.mxdom), Range(n));
  for (auto* a : {&s.nlimite_pp_index, &s.nlimitv_pp_index, &s.nlimita_pp_index}) a->allocate(Range(n));
  if (nlev > 0) {
    s.nlimit_level.allocate(Range(s.mxdom), Range(n), Range(1));
    s.nlimit_level_index.allocate(Range(n), Range(1));
  }
  test::set_up_box(s);
  return p;
}

Array<float> single(const Partage& s) {
  Array<float> x(Range(s.g_x.size()));
  for (int64_t k = 1; k <= s.g_x.size(); ++k) x(k) = static_cast<float>(s.g_x(k));
  return x;
}

Lists listed(const Partage& s, const Array<int32_t>& list, const Array<int32_t, 2>& cnt, const Array<int64_t>& idx,
             int32_t first, int32_t last) {
  Lists v(static_cast<size_t>(last + 1));
  for (int32_t i = first; i <= last; ++i)
    for (int32_t k = 1; k <= cnt(s.maxdom, i); ++k)
      v[i].emplace_back(list(idx(i) + 2 * k - 2), list(idx(i) + 2 * k - 1));
  return v;
}

Lists level_listed(const Partage& s) {
  Lists v(static_cast<size_t>(s.ntot_part + 1));
  for (int32_t i = s.natc + 1; i <= s.ntot_part; ++i)
    for (int32_t k = 1; k <= s.nlimit_level(s.maxdom, i, 1); ++k) {
      const int64_t w = s.nlimit_level_index(i, 1) + 2 * k - 2;
      v[i].emplace_back(s.nb_level(w), s.nb_level(w + 1));
    }
  return v;
}

// Every (partner, image) of the set within rc of particle i, in the lists' own single-
// precision arithmetic; an isolated system has only the central image. The own cell is
// taken whole, so a grid whose cell diagonal is below rc lists exactly this set.
std::set<Pair> brute(const Partage& s, const Array<float>& x, int32_t i, int32_t first, int32_t last, float rc,
                     const float box[3]) {
  std::set<Pair> out;
  for (int32_t j = first; j <= last; ++j)
    for (int32_t k = 1; k <= 27; ++k) {
      const int32_t o = 3 * (k - 1);
      if (!s.cbox && o != 39) continue;
      if (j == i && o == 39) continue;
      float d2 = 0.0f;
      for (int a = 0; a < 3; ++a) {
        const float shift = box ? s.ssymp_sp(o + 1 + a) * box[a] : s.dsymp_sp(o + 1 + a);
        const float d = x(3 * i - 2 + a) - (box ? shift + x(3 * j - 2 + a) : x(3 * j - 2 + a) + shift);
        d2 += d * d;
      }
      if (d2 < rc * rc) out.emplace(j, o);
    }
  return out;
}

std::set<Pair> as_set(const std::vector<Pair>& v) { return {v.begin(), v.end()}; }

}  // namespace

TEST(PseudoParticleLists, EqualBruteForceAtEveryThreadCount) {
  // Periodic 18 Å box and 12 Å level box; cut-offs 7 Å (charges), 6 Å (pseudo-particles)
  // and 6.5 Å (level): cells of 3.6 Å (3 Å for the level), diagonals below every cut-off.
  struct Case {
    bool periodic;
    double L;
  };
  for (const Case c : {Case{true, 18.0}, Case{false, 18.0}}) {
    Lists ref_e, ref_v, ref_l;
    for (int32_t nt : {1, 2, 4}) {
      threads(nt);
      auto p = system(c.periodic, 60, 240, 150, c.L, 12.0, 7u);
      Partage& s = *p;
      Themes t(s);
      const Array<float> x = single(s);
      build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
      ASSERT_FALSE(s.ctordre);
      const Lists le = listed(s, s.nbvdwe_pp, s.nlimite_pp, s.nlimite_pp_index, s.nato + 1, s.natc);
      const Lists lv = listed(s, s.nbvdw_pp, s.nlimitv_pp, s.nlimitv_pp_index, s.nato + 1, s.natc);
      const Lists ll = level_listed(s);
      size_t ne = 0, nv = 0, nl = 0;
      const float lbox[3] = {12.0f, 12.0f, 12.0f};
      for (int32_t i = s.nato + 1; i <= s.natc; ++i) {
        EXPECT_EQ(as_set(le[i]), brute(s, x, i, 1, s.nato, 7.0f, nullptr)) << "charge list of " << i;
        EXPECT_EQ(as_set(lv[i]), brute(s, x, i, s.nato + 1, s.natc, 6.0f, nullptr)) << "pp list of " << i;
        EXPECT_EQ(le[i].size(), as_set(le[i]).size());
        EXPECT_EQ(lv[i].size(), as_set(lv[i]).size());
        int32_t na = 0;
        for (const Pair& q : le[i]) na += s.nmpol(q.first);
        EXPECT_EQ(s.nlimita_pp(s.maxdom, i), na);
        ne += le[i].size();
        nv += lv[i].size();
      }
      for (int32_t i = s.natc + 1; i <= s.ntot_part; ++i) {
        EXPECT_EQ(as_set(ll[i]), brute(s, x, i, s.natc + 1, s.ntot_part, 6.5f, lbox)) << "level list of " << i;
        nl += ll[i].size();
      }
      ASSERT_GT(ne, 500u);
      ASSERT_GT(nv, 1000u);
      ASSERT_GT(nl, 500u);
      // The same lists, pair for pair, whatever the thread count.
      if (nt == 1) {
        ref_e = le;
        ref_v = lv;
        ref_l = ll;
      } else {
        EXPECT_EQ(le, ref_e);
        EXPECT_EQ(lv, ref_v);
        EXPECT_EQ(ll, ref_l);
      }
    }
  }
  threads(1);
}

TEST(PseudoParticleLists, SegmentsThatDoNotFitAreRefusedAndRebuilt) {
  threads(3);
  auto p = system(true, 60, 240, 150, 18.0, 12.0, 11u);
  Partage& s = *p;
  Themes t(s);
  Array<float> x = single(s);
  s.db_list_factor = 1;
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  ASSERT_FALSE(s.ctordre);
  // Crowd every particle into a quarter of the box: the old segments are too small.
  for (int64_t k = 1; k <= x.size(); ++k) x(k) *= 0.25f;
  float rmax = 0.0f;
  tordre2(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, false, 7.0f, 6.0f, rmax, s.nato + 1, s.natc, x);
  EXPECT_TRUE(s.ctordre);
  s.ctordre = false;
  tordre3(t.eopt, t.ff, t.st, t.ls, t.sv, false, 1, s.natc + 1, s.ntot_part, x);
  EXPECT_TRUE(s.ctordre);
  // The driver counts again and sizes the lists: they are right for the new positions.
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  ASSERT_FALSE(s.ctordre);
  const Lists lv = listed(s, s.nbvdw_pp, s.nlimitv_pp, s.nlimitv_pp_index, s.nato + 1, s.natc);
  for (int32_t i = s.nato + 1; i <= s.natc; i += 7)
    EXPECT_EQ(as_set(lv[i]), brute(s, x, i, s.nato + 1, s.natc, 6.0f, nullptr));
  threads(1);
}

TEST(PseudoParticleLists, SolverBlockHoldsThePseudoParticlesWithAtomPartners) {
  threads(2);
  // Atoms only in one corner: far pseudo-particles have no charge-field partner.
  auto p = system(false, 30, 200, 0, 30.0, 12.0, 3u);
  Partage& s = *p;
  Themes t(s);
  for (int32_t i = 1; i <= s.nato; ++i)
    for (int a = 0; a < 3; ++a) s.g_x(3 * i - 2 + a) = -12.0 + 0.1 * ((i * (a + 3)) % 17);
  test::set_up_box(s);
  const Array<float> x = single(s);
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  std::vector<int32_t> want;
  for (int32_t i = s.nato + 1; i <= s.natc; ++i)
    if (s.nlimite_pp(s.maxdom, i) > 0) want.push_back(i);
  ASSERT_GT(want.size(), 0u);
  ASSERT_LT(want.size(), 200u);
  ASSERT_EQ(s.nagrou2, s.nagroua + static_cast<int32_t>(want.size()));
  EXPECT_EQ(s.nagrou1, s.nagrou2);
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(s.natpol(s.nagroua + 1 + static_cast<int32_t>(k)), want[k]);
    EXPECT_EQ(s.natpol_inv(want[k]), s.nagroua + 1 + static_cast<int32_t>(k));
  }
  threads(1);
}

TEST(PseudoParticleLists, NoPseudoParticleBuildsNothing) {
  threads(1);
  auto p = system(true, 60, 0, 0, 18.0, 12.0, 5u);
  Partage& s = *p;
  Themes t(s);
  const Array<float> x = single(s);
  float rmax = 2.5f;
  tordre2(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, true, 7.0f, 6.0f, rmax, s.nato + 1, s.natc, x);
  EXPECT_EQ(rmax, 2.5f);
  EXPECT_EQ(s.mtmax_qq_pp, 0);
}

TEST(PseudoParticleLists, TopLevelTableHoldsEveryHeavyAtomOnce) {
  threads(2);
  auto p = system(true, 90, 100, 50, 18.0, 12.0, 9u);
  Partage& s = *p;
  Themes t(s);
  const Array<float> x = single(s);
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  const int32_t K = s.natoms_in_level_cell(0);
  ASSERT_GT(K, 1);
  std::multiset<int32_t> seen;
  for (int32_t j = 1; j <= K; ++j) {
    EXPECT_GT(s.natoms_in_level_cell(j), 0);
    for (int32_t k = 1; k <= s.natoms_in_level_cell(j); ++k) seen.insert(s.natoms_list_cell(k, j));
  }
  std::multiset<int32_t> heavy;
  for (int32_t i = 1; i <= s.nato; ++i)
    if (s.matom(i) != 1) heavy.insert(i);
  EXPECT_EQ(seen, heavy);
  threads(1);
}

TEST(DipoleOrder, VectorsFollowTheirParticlesAcrossARebuild) {
  threads(2);
  auto p = system(false, 30, 200, 0, 30.0, 12.0, 3u);
  Partage& s = *p;
  Themes t(s);
  s.cdyn = true;
  s.clim1 = true;
  s.dom_nato = s.nato;
  s.dom_natc = s.natc;
  for (int32_t i = 1; i <= s.nato; ++i)
    for (int a = 0; a < 3; ++a) s.g_x(3 * i - 2 + a) = -12.0 + 0.1 * ((i * (a + 3)) % 17);
  test::set_up_box(s);
  Array<float> x = single(s);
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  const int32_t n3 = 3 * s.natc;
  s.p2.allocate(Range(n3));
  s.p2c.allocate(Range(n3));
  // Each slot's vectors carry their particle's number.
  auto tag = [](int32_t i, int c) { return 1000.0 * i + c; };
  for (int32_t k = s.nagroua + 1; k <= s.nagrou2; ++k)
    for (int c = 0; c < 3; ++c) {
      s.p2(3 * k - 2 + c) = tag(s.natpol(k), c);
      s.p2c(3 * k - 2 + c) = -tag(s.natpol(k), c);
    }
  std::set<int32_t> before;
  for (int32_t k = s.nagroua + 1; k <= s.nagrou2; ++k) before.insert(s.natpol(k));
  // Move the atoms: other pseudo-particles gain and lose partners.
  for (int32_t i = 1; i <= s.nato; ++i) s.g_x(3 * i - 2) += 9.0;
  x = single(s);
  pm_absolute_order(t.eopt, t.ff, t.dom, t.st, t.pol, t.sv, true, s.nagrou1, s.nagrou2);
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  pm_absolute_order(t.eopt, t.ff, t.dom, t.st, t.pol, t.sv, false, s.nagrou1, s.nagrou2);
  int32_t kept = 0, fresh = 0;
  for (int32_t k = s.nagroua + 1; k <= s.nagrou2; ++k) {
    const int32_t i = s.natpol(k);
    const bool had = before.count(i) > 0;
    kept += had;
    fresh += !had;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(s.p2(3 * k - 2 + c), had ? tag(i, c) : 0.0);
      EXPECT_EQ(s.p2c(3 * k - 2 + c), had ? -tag(i, c) : 0.0);
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(fresh, 0);
  threads(1);
}

TEST(DecomposedPseudoParticleLists, SameListsAsTheOrdinaryBuilder) {
  // One domain in the identity order of an isolated system: the decomposed builder
  // (no fold, images as domain entries) must list the same pairs as the ordinary one.
  // Cells of 3.75 Å (diagonal 6.5 Å, below the 7 Å charge cut-off), so that testing
  // the own cell's atoms, as the decomposed filling pass does, drops none.
  for (int32_t nt : {1, 2, 4}) {
    threads(nt);
    auto p = system(false, 80, 300, 0, 30.0, 12.0, 13u);
    Partage& s = *p;
    Themes t(s);
    s.tmp_dlx_min = -0.5 * s.dlx;
    s.tmp_dly_min = -0.5 * s.dly;
    s.tmp_dlz_min = -0.5 * s.dlz;
    ASSERT_LT(std::sqrt(3.0) * s.dcell_part(1, 0), 7.0);
    const Array<float> x = single(s);
    build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
    const Lists le = listed(s, s.nbvdwe_pp, s.nlimite_pp, s.nlimite_pp_index, s.nato + 1, s.natc);
    const Lists lv = listed(s, s.nbvdw_pp, s.nlimitv_pp, s.nlimitv_pp_index, s.nato + 1, s.natc);
    const std::vector<int32_t> block(&s.natpol(s.nagroua + 1), &s.natpol(s.nagrou2) + 1);
    s.coef_ntmax = 1.0;
    build_decomposed_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
    ASSERT_FALSE(s.ctordre);
    const Lists de = listed(s, s.nbvdwe_pp, s.nlimite_pp, s.nlimite_pp_index, s.nato + 1, s.natc);
    const Lists dv = listed(s, s.nbvdw_pp, s.nlimitv_pp, s.nlimitv_pp_index, s.nato + 1, s.natc);
    size_t ne = 0;
    for (int32_t i = s.nato + 1; i <= s.natc; ++i) {
      EXPECT_EQ(as_set(de[i]), as_set(le[i])) << i;
      EXPECT_EQ(as_set(dv[i]), as_set(lv[i])) << i;
      EXPECT_EQ(de[i].size(), le[i].size());
      EXPECT_EQ(dv[i].size(), lv[i].size());
      ne += de[i].size();
    }
    ASSERT_GT(ne, 500u);
    // The same polarizable pseudo-particles, in the same order.
    const std::vector<int32_t> dblock(&s.natpol(s.nagroua + 1), &s.natpol(s.nagrou2) + 1);
    EXPECT_EQ(dblock, block);
  }
  threads(1);
}

namespace {

// Squared separation of a listed pair as the shell ordering forms it (single
// precision; with box, the unit shift times the level's box).
float sep2(const Partage& s, const Array<float>& x, int32_t i, int32_t j, int32_t o, const float* box) {
  float d[3];
  for (int a = 0; a < 3; ++a) {
    const float t = box ? s.ssymp_sp(o + 1 + a) * box[a] : s.dsymp_sp(o + 1 + a);
    d[a] = x(3 * i - 2 + a) - (x(3 * j - 2 + a) + t);
  }
  return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

// The shells of one owner's segment: rows nested, row 4 the whole segment, and each
// shell s with a radius exactly the pairs of shell s + 1 strictly inside it (the pair
// set of shell 4 is the builder's); a shell without a radius equals the next outer.
void expect_shells(const Partage& s, const Array<float>& x, int32_t i, const std::vector<Pair>& seg,
                   const int32_t* rows, const std::set<Pair>& all, const float* r2, const float* box,
                   const std::string& what) {
  ASSERT_EQ(rows[3], static_cast<int32_t>(seg.size())) << what << i;
  EXPECT_EQ(as_set(seg), all) << what << i;
  for (int32_t sh = 3; sh >= 1; --sh) {
    ASSERT_LE(rows[sh - 1], rows[sh]) << what << i << " shell " << sh;
    if (r2[sh - 1] <= 0.0f) {
      EXPECT_EQ(rows[sh - 1], rows[sh]) << what << i << " shell " << sh;
      continue;
    }
    for (int32_t k = 0; k < rows[sh]; ++k) {
      const float d2 = sep2(s, x, i, seg[k].first, seg[k].second, box);
      EXPECT_EQ(k < rows[sh - 1], d2 < r2[sh - 1]) << what << i << " shell " << sh << " pair " << k;
    }
  }
}

}  // namespace

// After the shell ordering every pseudo-particle list holds the builder's pairs,
// partitioned into nested shells at their radii; the polarization list holds the
// polarizable partners of the charge-field list shell by shell in its order, the
// metal list the metal partners inside shell nlast. The same at 1, 2 and 4 threads.
TEST(PseudoParticleShells, NestedShellsAndDerivedListsEqualBruteForce) {
  // Build radii 7 Å (charges), 6 Å (pseudo-particles), 6.5 Å (level); shell radii
  // below them, so that every shell cuts through the lists.
  struct Case {
    bool periodic, clim1;
    int32_t nlast;
  };
  for (const Case c : {Case{true, true, 1}, Case{true, false, 3}, Case{false, true, 2}}) {
    std::vector<Lists> ref;
    for (int32_t nt : {1, 2, 4}) {
      threads(nt);
      auto p = system(c.periodic, 60, 240, 150, 18.0, 12.0, 5u);
      Partage& s = *p;
      Themes t(s);
      s.rclh = 0.5;
      s.clim1 = c.clim1;
      s.nlast = c.nlast;
      s.dqmet.allocate(Range(s.nato));
      for (int32_t i = 1; i <= s.nato; ++i) s.dqmet(i) = i % 3 == 1 ? 1 : 0;
      const Array<float> x = single(s);
      build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
      ASSERT_FALSE(s.ctordre);
      const Lists le0 = listed(s, s.nbvdwe_pp, s.nlimite_pp, s.nlimite_pp_index, s.nato + 1, s.natc);
      s.ntmax_size = 8;  // scratch grows to the longest segment
      s.maxnb_vdw = 4 * 60 * 240;
      s.maxnb_thread_vdw = s.maxnb_vdw / nt;
      s.nbpho.allocate(Range(s.maxnb_vdw));
      s.mtmax_vdw = s.ntmax_vdw = 0;  // cleared by the driver before the ordering
      ShellRadii r2{};
      r2.rlim1a = 6.5f * 6.5f;
      r2.rlim0a = 5.0f * 5.0f;
      r2.rlimd = 3.5f * 3.5f;
      r2.rlim1s = 5.5f * 5.5f;
      r2.rlim0s = 4.0f * 4.0f;
      r2.rlim0s_coop = 4.5f * 4.5f;
      shell_order(t.eopt, t.st, t.chk, t.ff, t.ls, r2, x, 6);
      const Lists le = listed(s, s.nbvdwe_pp, s.nlimite_pp, s.nlimite_pp_index, s.nato + 1, s.natc);
      const Lists lv = listed(s, s.nbvdw_pp, s.nlimitv_pp, s.nlimitv_pp_index, s.nato + 1, s.natc);
      const Lists la = listed(s, s.nbalpha_pp, s.nlimita_pp, s.nlimita_pp_index, s.nato + 1, s.natc);
      const Lists lp = listed(s, s.nbpho, s.nlimitp, s.nlimitp_index, s.nato + 1, s.natc);
      const Lists ll = level_listed(s);
      const float re[3] = {r2.rlimd, c.clim1 ? r2.rlim0a : 0.0f, r2.rlim1a};
      const float rv[3] = {0.0f, c.clim1 ? r2.rlim0s : r2.rlim0s_coop, r2.rlim1s};
      const float rl[3] = {0.0f, 0.0f, (5.5f + 0.5f) * (5.5f + 0.5f)};
      const float lbox[3] = {12.0f, 12.0f, 12.0f};
      int64_t words = 0, top = 0, pol = 0, inner = 0;
      for (int32_t i = s.nato + 1; i <= s.natc; ++i) {
        expect_shells(s, x, i, le[i], &s.nlimite_pp(1, i), as_set(le0[i]), re, nullptr, "charge list of ");
        expect_shells(s, x, i, lv[i], &s.nlimitv_pp(1, i), brute(s, x, i, s.nato + 1, s.natc, 6.0f, nullptr), rv,
                      nullptr, "pp list of ");
        for (const Pair& q : le[i]) {
          EXPECT_GE(q.first, 1);
          EXPECT_LE(q.first, s.nato);
        }
        // Polarizable partners, shell by shell.
        std::vector<Pair> want;
        for (int32_t sh = 1; sh <= 4; ++sh) {
          for (int32_t k = sh == 1 ? 0 : s.nlimite_pp(sh - 1, i); k < s.nlimite_pp(sh, i); ++k)
            if (s.nmpol(le[i][k].first) > 0) want.push_back(le[i][k]);
          EXPECT_EQ(s.nlimita_pp(sh, i), static_cast<int32_t>(want.size())) << "polarization row " << sh << " of " << i;
        }
        EXPECT_EQ(la[i], want) << "polarization list of " << i;
        pol += static_cast<int64_t>(want.size());
        // Metal partners inside shell nlast.
        std::vector<Pair> metal;
        for (int32_t k = 0; k < s.nlimite_pp(c.nlast, i); ++k)
          if (s.dqmet(le[i][k].first) == 1) metal.push_back(le[i][k]);
        EXPECT_EQ(lp[i], metal) << "metal list of " << i;
        for (int32_t r = 1; r <= 3; ++r) EXPECT_EQ(s.nlimitp(r, i), static_cast<int32_t>(metal.size()));
        words += 2 * static_cast<int64_t>(metal.size());
        top = std::max<int64_t>(top, static_cast<int64_t>(metal.size()));
        inner += s.nlimite_pp(1, i);
      }
      EXPECT_EQ(s.mtmax_vdw, words);
      EXPECT_EQ(s.ntmax_vdw, top);
      for (int32_t i = s.natc + 1; i <= s.ntot_part; ++i)
        expect_shells(s, x, i, ll[i], &s.nlimit_level(1, i, 1), brute(s, x, i, s.natc + 1, s.ntot_part, 6.5f, lbox),
                      rl, lbox, "level list of ");
      // Every shell cuts: some pairs inside the innermost, fewer than all.
      ASSERT_GT(pol, 100);
      ASSERT_GT(words, 20);
      ASSERT_GT(inner, 100);
      if (nt == 1) {
        ref = {le, lv, la, lp, ll};
      } else {
        // The same segments pair for pair (each owner is ordered on its own); the
        // metal list's owners keep their pairs, its regions move with the threads.
        EXPECT_EQ(le, ref[0]);
        EXPECT_EQ(lv, ref[1]);
        EXPECT_EQ(la, ref[2]);
        EXPECT_EQ(lp, ref[3]);
        EXPECT_EQ(ll, ref[4]);
      }
    }
  }
  threads(1);
}

// A thread whose region of the metal list cannot take an owner's pairs writes no word
// past it and stops the run with the warning line and the framed message.
TEST(PseudoParticleShells, FullMetalRegionStopsTheRun) {
  threads(2);
  auto p = system(true, 60, 240, 0, 18.0, 12.0, 5u);
  Partage& s = *p;
  Themes t(s);
  s.nlast = 3;
  s.dqmet.allocate(Range(s.nato));
  s.dqmet.fill(1);
  const Array<float> x = single(s);
  build_pp_lists(t.eopt, t.ff, t.st, t.dom, t.ls, t.sv, x);
  s.ntmax_size = 8;
  s.maxnb_vdw = 64;
  s.maxnb_thread_vdw = 32;
  s.nbpho.allocate(Range(s.maxnb_vdw + 8));
  s.nbpho.fill(-7);
  ShellRadii r2{};
  r2.rlim1a = r2.rlim0a = r2.rlimd = 49.0f;
  r2.rlim1s = r2.rlim0s = r2.rlim0s_coop = 36.0f;
  std::ostringstream out;
  io::set_listing(&out);
  try {
    shell_order(t.eopt, t.st, t.chk, t.ff, t.ls, r2, x, 6);
    ADD_FAILURE() << "no stop";
  } catch (const run_stopped& r) {
    EXPECT_EQ(r.status, 1);
  }
  io::set_listing(nullptr);
  const std::string o = out.str();
  EXPECT_NE(o.find("WARNING: System likely too small for task/thread decomposition."), std::string::npos) << o;
  EXPECT_NE(o.find("\n\n Error rordre, index out of range for nbpho, must stop\n"), std::string::npos) << o;
  for (int64_t w = s.maxnb_vdw + 1; w <= s.nbpho.size(); ++w) EXPECT_EQ(s.nbpho(w), -7) << "word " << w;
  threads(1);
}

// The metal rows of the atoms (partners: the pseudo-particles inside rdom + rmet of a
// metal atom), built by the atom builder's filling pass in the units' regions: the
// pairs of the brute force, and the same rows in the same order at 1, 3 and 4 threads
// and with a thread held back before it takes its units.
TEST(PseudoParticleLists, AtomMetalRowsEqualBruteForceWhicheverThreadRunsAUnit) {
  struct Run {
    int32_t threads, held;  // held: the thread held back 30 ms (-1: none)
  };
  for (const bool periodic : {true, false}) {
    Lists ref;
    for (const Run r : {Run{1, -1}, Run{3, -1}, Run{4, -1}, Run{4, 0}}) {
      threads(r.threads);
      auto p = system(periodic, 60, 240, 0, 18.0, 12.0, 5u);
      Partage& s = *p;
      Themes t(s);
      // Every atom of type 10 a metal site, partners within rdom + rmet = 3.5 Å (the
      // largest metal range widens the search).
      s.rmet(10) = s.rmet_max = 2.5;
      const Array<float> x = single(s);
      // A counting pass, lists of its size with a little room, and the filling pass.
      float rlim = 0.0f;
      tordre1(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, true, 1, s.nato, rlim, x);
      s.nbvdw.allocate(Range(s.mtmax_qq + s.mtmax_pol + s.mtmax_qe + 64));
      s.nbvmet.allocate(Range(s.mtmax_met + 64));
      {
        const test::HoldThread late(r.held, 30000);
        tordre1(t.eopt, t.st, t.top, t.ff, t.grp, t.ls, false, 1, s.nato, rlim, x);
      }
      ASSERT_FALSE(s.ctordre);
      Lists lm(static_cast<size_t>(s.nato) + 1);
      size_t nm = 0;
      for (int32_t i = 1; i <= s.nato; ++i) {
        for (int64_t k = 0; k < s.nbmet(s.maxdom, i); ++k)
          lm[i].emplace_back(s.nbvmet(s.nbmet_index(i) + 2 * k), s.nbvmet(s.nbmet_index(i) + 2 * k + 1));
        const float ri = static_cast<float>(s.rdom) + static_cast<float>(s.rmet(s.ntype(i)));
        EXPECT_EQ(as_set(lm[i]), brute(s, x, i, s.nato + 1, s.natc, ri, nullptr)) << "metal row of " << i;
        EXPECT_EQ(lm[i].size(), as_set(lm[i]).size());
        nm += lm[i].size();
      }
      ASSERT_GT(nm, 100u);
      if (r.threads == 1) ref = lm;
      else EXPECT_EQ(lm, ref) << r.threads << " threads, held " << r.held;
    }
  }
  threads(1);
}
