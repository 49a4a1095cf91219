// Periodic dipoles: the field of a simple-cubic lattice of parallel dipoles inside a
// conducting boundary is the Lorentz field 4 pi P/3 (the cubic lattice sum of the
// near dipoles vanishes), P = p/a³, by both reciprocal methods and any alpha. The
// sweeps of a solve that read the pairs' stored coefficients give the field of the
// computing sweep. The excluded pairs' correction adds each atom's terms in pair order.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/parallel.hpp"
#include "ewald/dipole_field.hpp"
#include "ewald/mufull.hpp"
#include "ewald/reciprocal.hpp"
#include "ewald_system.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/polar_gradient.hpp"
#include "support/held_thread.hpp"

namespace quendar {
namespace {

// One solver sweep's real-space, excluded-pair and reciprocal field of the dipoles pm
// (with the stores of a solve, or none), and the dipole-dipole sum epij after it.
std::vector<double> dipole_sweep(test::EwaldSystem& s, const std::vector<double>& pm, SweepStores* keep) {
  std::vector<double> f(pm.size(), 0.0);
  double epij = 0.0;
  mufull_ewald(s.eopt, s.pt, s.st, s.top, s.chk, s.ls, s.en, 1, s.st.nato, s.x.data(), pm.data(), f.data(), nullptr,
               epij, keep);
  f.push_back(epij);
  return f;
}

// Dipoles of the n sites, each component drawn from up.
std::vector<double> random_dipoles(std::mt19937& gen, std::uniform_real_distribution<double>& up, int32_t n) {
  std::vector<double> pm(3 * static_cast<size_t>(n));
  for (double& v : pm) v = up(gen);
  return pm;
}

TEST(EwaldDipoles, CubicLatticeLorentzField) {
  const double a = 3.0, p = 0.1;
  const int32_t n = 4;
  std::vector<double> xyz, q;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      for (int32_t k = 0; k < n; ++k) {
        xyz.insert(xyz.end(), {i * a - 6.0 + 0.3, j * a - 6.0 + 0.3, k * a - 6.0 + 0.3});
        q.push_back(0.0);
      }
  test::EwaldSystem s;
  s.build(xyz, q, n * a, 5.9, 0.5);
  const int32_t ns = s.st.nato;
  std::vector<double> pm(3 * static_cast<size_t>(ns), 0.0);
  for (int32_t i = 0; i < ns; ++i) pm[3 * static_cast<size_t>(i) + 2] = p;
  const double lorentz = 4.0 * M_PI * p / (3.0 * a * a * a);
  for (bool pme : {false, true})
    for (double eps : {1e-8, 1e-10}) {
      s.setup(eps, pme, 8, 0.3);
      if (pme) qreal(s.eopt, s.st, s.x.data(), s.en);
      std::vector<double> f(pm.size(), 0.0);
      double epij = 0.0;
      mufull_ewald(s.eopt, s.pt, s.st, s.top, s.chk, s.ls, s.en, 1, ns, s.x.data(), pm.data(), f.data(), nullptr, epij);
      // The precision bounds erfc(alpha rc)/rc; the dipole kernel's tail at the
      // cut-off is larger by its Gaussian term (about 2 alpha² rc² ~ 30), so the
      // field holds to 1e-7 e/Å² absolute (Lorentz field 0.0155).
      for (int32_t i = 0; i < ns; ++i) {
        EXPECT_NEAR(f[3 * static_cast<size_t>(i)], 0.0, 1e-8);
        EXPECT_NEAR(f[3 * static_cast<size_t>(i) + 1], 0.0, 1e-8);
        EXPECT_NEAR(f[3 * static_cast<size_t>(i) + 2], lorentz, 1e-7) << "pme " << pme << " eps " << eps;
      }
    }
}

// Within a solve the first sweep forms the screened pairs' coefficients and the later
// sweeps read them: with other dipoles every later sweep must give the field of a
// plain computing sweep to the last bit (the same products in the same order), at one
// thread and at three, damped pairs included, and when a team of another size reads a
// store formed by the first; once the solve is closed the field is computed again (a
// store of an older geometry is never read). With the coefficients in single precision
// and in double.
TEST(EwaldDipoles, StoredSweepsGiveTheComputedFieldBitForBit) {
  std::mt19937 gen(11u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::EwaldSystem s;
  test::random_system(s, gen, 60, 7.0, 14.0, 6.0, 1.0);
  // The innermost partners of each row damped (exp(-0.3 r³), switched off from 1 Å).
  for (int32_t i = 1; i <= s.st.nato; ++i) s.ls.nlimita(1, i) = std::min(s.ls.nlimita(3, i), 4);
  s.pt.adamp(201) = 0.3;
  s.chk.rmind = 1.0;
  s.eopt.dlims = 1.0;
  s.setup(1e-6, true, 6, 0.5);
  qreal(s.eopt, s.st, s.x.data(), s.en);
  const int32_t ns = s.st.nato;
  // Three pairs of polarizable sites taken as excluded: their correction is kept by the
  // solve too.
  s.top.madj = 6;
  s.top.nadj.allocate(Range(6));
  for (int32_t k = 1; k <= 6; ++k) s.top.nadj(k) = 3 * k - 2 + (k % 2 == 0 ? -2 : 0);
  s.st.npera.allocate(Range(ns));
  for (int32_t i = 1; i <= ns; ++i) s.st.npera(i) = true;
  auto dipoles = [&] { return random_dipoles(gen, up, ns); };
  auto sweep = [&](const std::vector<double>& pm, SweepStores* keep) { return dipole_sweep(s, pm, keep); };
  for (const bool double_sweeps : {false, true}) {
    SCOPED_TRACE(double_sweeps ? "double" : "single precision");
    s.eopt.double_sweeps = double_sweeps;
    // A team's sweep adds the excluded pairs', reciprocal and self fields and the
    // energy's blocks within the real-space pass's region, chunk by chunk, where one
    // thread adds them in loops after it: the same bits.
    const std::vector<double> pm0 = dipoles();
    test::set_threads(1);
    const std::vector<double> one = sweep(pm0, nullptr);
    for (int32_t nt : {1, 3}) {
      test::set_threads(nt);
      {
        const std::vector<double> got = sweep(pm0, nullptr);
        ASSERT_EQ(got.size(), one.size());
        EXPECT_EQ(std::memcmp(got.data(), one.data(), one.size() * sizeof(double)), 0) << "threads " << nt;
      }
      SweepStores stores;
      stores.reset(true);
      for (int32_t k = 0; k < 4; ++k) {
        const std::vector<double> pm = dipoles();
        const std::vector<double> plain = sweep(pm, nullptr), kept = sweep(pm, &stores);
        ASSERT_EQ(plain.size(), kept.size());
        for (size_t c = 0; c < plain.size(); ++c) ASSERT_EQ(plain[c], kept[c]) << "threads " << nt << " sweep " << k;
        EXPECT_TRUE(stores.store[0].formed);
        // A sweep that reads the store knows each unit's rows ahead, and a thread adds
        // the units' sums as the units writing its rows close: with the last thread
        // stalled within its unit, the same bits.
        if (nt > 1) {
          test::HoldThread hold(nt - 1, 3000, true);
          const std::vector<double> stalled = sweep(pm, &stores);
          for (size_t c = 0; c < plain.size(); ++c) ASSERT_EQ(plain[c], stalled[c]) << "stalled, sweep " << k;
        }
      }
      // Within each unit the rows kept follow one another with no room between them.
      {
        const SweepCoefficients& c = stores.store[0];
        ASSERT_GE(c.runs.size(), 2u);
        for (size_t u = 0; u + 1 < c.runs.size(); ++u)
          for (int32_t i = c.runs[u] + 1; i < c.runs[u + 1]; ++i)
            ASSERT_EQ(c.row.data()[i - c.first], c.row.data()[i - 1 - c.first] + c.count.data()[i - 1 - c.first])
                << "threads " << nt << " row " << i;
      }
      // A team of another size deals the rows into other units: the store is still read,
      // with the units' row bounds followed again rather than taken from the forming
      // sweep's units.
      test::set_threads(nt + 1);
      {
        const std::vector<double> pm = dipoles();
        const std::vector<double> plain = sweep(pm, nullptr), kept = sweep(pm, &stores);
        ASSERT_EQ(plain.size(), kept.size());
        for (size_t c = 0; c < plain.size(); ++c)
          ASSERT_EQ(plain[c], kept[c]) << "threads " << nt + 1 << " after " << nt;
      }
      test::set_threads(nt);
      stores.reset(false);
      EXPECT_FALSE(stores.store[0].formed);
      EXPECT_EQ(stores.slot(screened_pairs_key(1, ns)), nullptr);
    }
  }
  test::set_threads(1);
}

// Where every atom is a site and the charge-field rows list the dipole rows' pairs, the
// charges' field is formed together with the store of the screened dipole pairs: the
// field is the pair-by-pair one to rounding, sides of the pairs included; the solve's
// sweeps that take the store give the computed dipole field to the last bit; a store
// formed at other coordinates is formed again; rows that differ take the pair-by-pair
// field and leave no store. At one thread and at three.
// Sixty random atoms in a periodic box, every one a site, with the charge-field rows
// listing the dipole rows' pairs: shell 1 damped in both (exp(-0.3 r³), switched off
// from 1 Å), the words with both sides, the owner's or the partner's alone.
void shared_rows_system(test::EwaldSystem& s, std::mt19937& gen, int32_t atoms = 60, double half = 7.0) {
  test::random_system(s, gen, atoms, half, 2.0 * half, 6.0, 1.0);
  const int32_t ns = s.st.nato;
  for (int32_t i = 1; i <= ns; ++i) s.ls.nlimita(1, i) = std::min(s.ls.nlimita(3, i), 4);
  s.pt.adamp(201) = 0.3;
  s.chk.rmind = 1.0;
  s.eopt.dlims = 1.0;
  s.setup(1e-6, false);
  s.ls.nbvdwe = s.ls.nbalpha;
  s.ls.nlimite = s.ls.nlimita;
  s.ls.nlimite_index = s.ls.nlimita_index;
  int64_t word = 0;
  for (int32_t i = 1; i <= ns; ++i)
    for (int32_t m = 0; m < s.ls.nlimita(3, i); ++m, ++word) {
      int32_t& w = s.ls.nbvdwe(s.ls.nlimite_index(i) + m);
      w = field_word(pair_partner(w), pair_image(w), word % 3 != 2, word % 3 != 1);
    }
}

// The squared separation of row i's m-th pair of the shared rows' system.
double pair_r2(const test::EwaldSystem& s, int32_t i, int32_t m) {
  const int32_t w = s.ls.nbalpha(s.ls.nlimita_index(i) + m), j = pair_partner(w), o = pair_image(w);
  double r2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = s.x[3 * i - 3 + c] - s.x[3 * j - 3 + c] - s.ls.dsymp(o + 1 + c);
    r2 += d * d;
  }
  return r2;
}

// Where the damping switch of the shared rows' system ends, from the fixture's 2 Å
// (few pairs damped), through the median separation of the pairs of shell 1, to beyond
// every pair (all of shell 1 damped). At the median the damped pairs of some rows
// follow undamped ones in list order (asserted), so that the store's order, damped
// pairs first, is not the lists'.
std::vector<double> damping_ends(const test::EwaldSystem& s) {
  std::vector<std::vector<double>> rows;
  std::vector<double> all;
  for (int32_t i = 1; i <= s.st.nato; ++i) {
    std::vector<double>& row = rows.emplace_back();
    for (int32_t m = 0; m < s.ls.nlimita(1, i); ++m) {
      row.push_back(std::sqrt(pair_r2(s, i, m)));
      all.push_back(row.back());
    }
  }
  std::sort(all.begin(), all.end());
  const double median = all[all.size() / 2];
  bool scattered = false;
  for (const std::vector<double>& row : rows)
    for (size_t m = 1; m < row.size(); ++m) scattered |= row[m] < median && row[m - 1] >= median;
  EXPECT_TRUE(scattered);
  return {2.0, median, 1e3};
}

// The force-field record of the system's sites: its pair tables, every atom a site.
ForceFieldState site_tables(const test::EwaldSystem& s) {
  ForceFieldState ff;
  static_cast<PairTables&>(ff) = s.pt;
  ff.nagroua = s.st.nato;
  return ff;
}

TEST(EwaldDipoles, ChargeFieldFormsTheSolvesStore) {
  std::mt19937 gen(23u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::EwaldSystem s;
  shared_rows_system(s, gen);
  const int32_t ns = s.st.nato;
  ASSERT_TRUE(screened_sites_alike(s.pt, s.st, s.ls, ns));
  for (int32_t i = 1; i <= ns; ++i) ASSERT_TRUE(rows_list_same_pairs(s.ls, i)) << i;
  auto charge_field = [&](SweepStores* stores) {
    std::vector<double> e(3 * static_cast<size_t>(ns), 0.0);
    enepere(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, ns, s.x.data(), e.data(), stores);
    return e;
  };
  auto sweep = [&](const std::vector<double>& pm, SweepStores* keep) { return dipole_sweep(s, pm, keep); };
  auto dipoles = [&] { return random_dipoles(gen, up, ns); };
  auto ahead = [](const SweepStores& st) {
    int32_t n = 0;
    for (const SweepCoefficients& c : st.store) n += c.ahead && c.formed;
    return n;
  };
  // The magnitudes of a site's terms: each pair's screened field per unit charge is at
  // most (1 + 2 a r/sqrt(pi))/r², its damped part at most 1/r².
  std::vector<double> scale(3 * static_cast<size_t>(ns), 0.0);
  for (int32_t i = 1; i <= ns; ++i)
    for (int32_t m = 0; m < s.ls.nlimita(3, i); ++m) {
      const int32_t j = pair_partner(s.ls.nbalpha(s.ls.nlimita_index(i) + m));
      const double r2 = pair_r2(s, i, m), r = std::sqrt(r2), t = (2.0 + 2.0 * s.en.aper * r / std::sqrt(M_PI)) / r2;
      for (int c = 0; c < 3; ++c) {
        scale[3 * i - 3 + c] += std::abs(s.st.qe(j)) * t;
        scale[3 * j - 3 + c] += std::abs(s.st.qe(i)) * t;
      }
    }
  for (const double end : damping_ends(s)) {
    s.chk.rmind = end - 1.0 / s.eopt.dlims;
    for (int32_t nt : {1, 3}) {
      SCOPED_TRACE("threads " + std::to_string(nt) + ", damping off from " + std::to_string(end) + " A");
      test::set_threads(nt);
      SweepStores stores;
      const std::vector<double> plain = charge_field(nullptr), formed = charge_field(&stores);
      // Each pair's factor is the same function of r formed in another order of its
      // products (a few ulp): 1e-13 of the summed magnitudes of a component's terms.
      for (size_t c = 0; c < plain.size(); ++c) EXPECT_NEAR(formed[c], plain[c], 1e-13 * scale[c]) << c;
      EXPECT_EQ(ahead(stores), 1);
      // The solve takes the store at once: its first sweep reads it.
      stores.reset(true);
      for (int32_t k = 0; k < 2; ++k) {
        const std::vector<double> pm = dipoles();
        const std::vector<double> want = sweep(pm, nullptr), got = sweep(pm, &stores);
        for (size_t c = 0; c < want.size(); ++c) ASSERT_EQ(got[c], want[c]) << "sweep " << k << " place " << c;
      }
      stores.reset(false);
      EXPECT_EQ(ahead(stores), 0);
      // Formed, then an atom moves before the solve: the store is formed again.
      charge_field(&stores);
      s.x[4] += 0.01;
      stores.reset(true);
      {
        const std::vector<double> pm = dipoles();
        const std::vector<double> want = sweep(pm, nullptr), got = sweep(pm, &stores);
        for (size_t c = 0; c < want.size(); ++c) ASSERT_EQ(got[c], want[c]) << "moved, place " << c;
      }
      stores.reset(false);
      s.x[4] -= 0.01;
    }
  }
  s.chk.rmind = 1.0;
  // A charge-field row that lists other pairs than its dipole row, found by the pass as
  // it reads the rows: the field is the pair-by-pair one, with no store formed. Shell 1
  // of one row shorter, or two partners of the last row of two or more pairs in the
  // other order (the counts the same), at one thread and at three.
  int32_t late = ns;
  while (late > 1 && s.ls.nlimita(3, late) < 2) --late;
  ASSERT_GT(late, ns / 2);
  int32_t* w = &s.ls.nbvdwe(s.ls.nlimite_index(late));
  // edit(true) makes the change, edit(false) undoes it.
  const struct {
    const char* what;
    std::function<void(bool)> edit;
  } unlike[] = {{"shell 1 shorter", [&](bool on) { s.ls.nlimite(1, 7) += on ? -1 : 1; }},
                {"partners swapped", [&](bool) { std::swap(w[0], w[s.ls.nlimita(3, late) - 1]); }}};
  for (const auto& u : unlike) {
    u.edit(true);
    EXPECT_TRUE(screened_sites_alike(s.pt, s.st, s.ls, ns));
    for (int32_t nt : {1, 3}) {
      SCOPED_TRACE(std::string(u.what) + ", threads " + std::to_string(nt));
      test::set_threads(nt);
      SweepStores stores;
      const std::vector<double> plain = charge_field(nullptr), got = charge_field(&stores);
      for (size_t c = 0; c < plain.size(); ++c) ASSERT_EQ(got[c], plain[c]) << c;
      EXPECT_EQ(ahead(stores), 0);
    }
    u.edit(false);
  }
  test::set_threads(1);
}

// The screened store's units keep their pairs from the start of their rooms; the room
// past them, up to the next unit's, is given back to the system a whole page at a time,
// so that what shorter rows leave unused does not stay resident. After every pass that
// forms the store (the cut-off narrowed, so that most pairs drop out; narrowed again;
// widened; narrowed once more; narrowed after the slot's rooms were written whole under
// another key, as another field's store would) no whole page of a unit's unused room is
// resident, the
// page of its first pair is, and a sweep that reads the store gives the field of one
// without it to the bit (a page given back from within the kept pairs would read as
// zeros). At one thread and at three.
TEST(EwaldDipoles, ChargeFieldGivesBackTheUnitsUnusedRoom) {
  std::mt19937 gen(37u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::EwaldSystem s;
  // Rows of a few hundred pairs: each unit's room spans pages.
  shared_rows_system(s, gen, 600, 6.0);
  const int32_t ns = s.st.nato;
  const double wide = s.eopt.rlimg2, narrow = 3.0;
  const auto page = static_cast<uintptr_t>(page_bytes());
  // Of the whole pages within bytes [lo, hi) from base: how many are resident.
  auto resident_pages = [page](const void* base, int64_t lo, int64_t hi, int64_t& whole) {
    const auto b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t p0 = (b + static_cast<uintptr_t>(lo) + page - 1) / page * page,
                    p1 = (b + static_cast<uintptr_t>(hi)) / page * page;
    whole = p1 > p0 ? static_cast<int64_t>((p1 - p0) / page) : 0;
    if (whole == 0) return int64_t{0};
    std::vector<unsigned char> in(static_cast<size_t>(whole));
    EXPECT_EQ(mincore(reinterpret_cast<void*>(p0), p1 - p0, in.data()), 0);
    int64_t n = 0;
    for (const unsigned char c : in) n += c & 1;
    return n;
  };
  // Whether the page holding byte at of base is resident.
  auto page_resident = [page](const void* base, int64_t at) {
    unsigned char in = 0;
    const uintptr_t p = (reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(at)) / page * page;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(p), page, &in), 0);
    return (in & 1) != 0;
  };
  const int64_t word_bytes = RowForm(s.ls).words * static_cast<int64_t>(sizeof(int32_t));
  for (int32_t nt : {1, 3}) {
    test::set_threads(nt);
    SweepStores stores;
    int64_t gap_pages = 0;
    const SweepKey key = screened_pairs_key(1, ns);
    SweepCoefficients* c = nullptr;
    const double cuts[] = {wide, narrow, narrow, wide, narrow, narrow};
    for (size_t step = 0; step < std::size(cuts); ++step) {
      const double cut = cuts[step];
      SCOPED_TRACE("threads " + std::to_string(nt) + ", step " + std::to_string(step));
      if (step + 1 == std::size(cuts)) {
        c->set_key(screened_pairs_key(1, ns - 1));
        std::fill(c->coef.f32.data(), c->coef.f32.data() + c->coef.f32.size(), 1.0f);
        std::fill(c->pair.data(), c->pair.data() + c->pair.size(), 1);
        c->set_key(key);
      }
      s.eopt.rlimg2 = cut;
      std::vector<double> e(3 * static_cast<size_t>(ns), 0.0);
      enepere(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, ns, s.x.data(), e.data(), &stores);
      c = nullptr;
      for (SweepCoefficients& t : stores.store)
        if (t.formed && t.ahead && t.key() == key) c = &t;
      ASSERT_NE(c, nullptr);
      ASSERT_TRUE(c->coef.single);
      ASSERT_EQ(c->gap_from.size(), c->gap_end.size());
      ASSERT_GT(c->gap_end.size(), 1u);
      const float* coef = c->coef.f32.data();
      const int32_t* pair = c->pair.data();
      int64_t start = 0;
      for (size_t u = 0; u < c->gap_end.size(); ++u) {
        const int64_t from = c->gap_from[u], end = c->gap_end[u];
        ASSERT_LE(start, from);
        ASSERT_LE(from, end);
        int64_t whole = 0;
        EXPECT_EQ(resident_pages(coef, 8 * from, 8 * end, whole), 0) << "coefficients, unit " << u;
        gap_pages += whole;
        EXPECT_EQ(resident_pages(pair, word_bytes * from, word_bytes * end, whole), 0) << "words, unit " << u;
        if (from > start) {
          EXPECT_TRUE(page_resident(coef, 8 * start)) << u;
          EXPECT_TRUE(page_resident(pair, word_bytes * start)) << u;
        }
        start = end;
      }
      // The real-space field of the dipoles from the store and without one.
      const std::vector<double> pm = random_dipoles(gen, up, ns);
      auto field = [&](SweepCoefficients* keep) {
        std::vector<double> f(pm.size(), 0.0);
        EXPECT_TRUE(mudir(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, 1, ns, s.x.data(), pm.data(), f.data(), keep));
        return f;
      };
      const std::vector<double> want = field(nullptr), got = field(c);
      for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k], want[k]) << "place " << k;
    }
    // The narrowed cut-off leaves whole pages unused in the units' rooms.
    EXPECT_GT(gap_pages, 0);
  }
  s.eopt.rlimg2 = wide;
  test::set_threads(1);
}

// The store of the list field of the cheap sweeps, formed beside the charges' field
// for the key the last full-level solve's cheap sweeps used: where the key's shell is
// shell 1 of the rows, a cheap sweep that reads it, after the solve's first full
// sweep checked it, gives the field of a sweep without a store to the last bit, in
// that sweep and the next. Not formed where the key's shell reaches past shell 1; not
// read once an atom moved, whether the full sweep checked it or a cheap sweep takes it
// before any check. At one thread and at three.
TEST(EwaldDipoles, ChargeFieldFormsTheCheapSweepsStore) {
  std::mt19937 gen(31u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::EwaldSystem s;
  shared_rows_system(s, gen);
  // The damping exp(-0.05 r³) switched off over [3, 5] Å and the list field over
  // [5, 7] Å, so that every pair of shell 1 (out to 6.5 Å) adds to the field, some
  // damped and some switched.
  s.pt.adamp(201) = 0.05;
  s.chk.rmind = 3.0;
  s.eopt.dlims = 0.5;
  const int32_t ns = s.st.nato;
  const ForceFieldState ff = site_tables(s);
  s.st.natpol.allocate(Range(0, ns));
  for (int32_t i = 0; i <= ns; ++i) s.st.natpol(i) = i;
  s.st.rvwalc1.allocate(Range(0, ns));
  const double rsw = 2.0, rpol = 7.0;
  PolarizationState pol, plain_pol;
  pol.nvarc_optimal = plain_pol.nvarc_optimal = static_cast<int32_t>(s.st.length_optimal);
  SweepStores& stores = pol.sweep_pairs;
  // A cheap sweep over shell 1 (the solve's stores when given, else none).
  auto cheap = [&](PolarizationState& p, const std::vector<double>& pm) {
    std::vector<double> f(static_cast<size_t>(s.st.length_optimal), 0.0);
    int64_t no_store[1] = {-1};
    mind1(s.eopt, ff, s.st, s.chk, s.ls, s.en, p, 1, 1, 1, ns, 0, s.ls.nlimita, s.ls.nlimita_index,
          dipole_rows(s.ls), rsw, rpol, s.x.data(), 1, no_store, nullptr, pm.data(), f.data());
    return f;
  };
  auto charge_field = [&] {
    std::vector<double> e(3 * static_cast<size_t>(ns), 0.0);
    enepere(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, ns, s.x.data(), e.data(), &stores);
  };
  auto ahead_list = [&] {
    int32_t n = 0;
    for (const SweepCoefficients& c : stores.store) n += c.ahead && c.formed && c.key() == stores.list_ahead;
    return n;
  };
  // The solve: its first full sweep, then two cheap sweeps compared with sweeps
  // without a store; check says whether the full sweep comes first.
  auto solve = [&](const char* what, bool check) {
    SCOPED_TRACE(what);
    stores.reset(true);
    if (check) dipole_sweep(s, random_dipoles(gen, up, ns), &stores);
    for (int32_t k = 0; k < 2; ++k) {
      const std::vector<double> pm = random_dipoles(gen, up, ns);
      const std::vector<double> want = cheap(plain_pol, pm), got = cheap(pol, pm);
      for (size_t c = 0; c < want.size(); ++c) ASSERT_EQ(got[c], want[c]) << "sweep " << k << " place " << c;
    }
    stores.reset(false);
  };
  for (int32_t nt : {1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(nt));
    test::set_threads(nt);
    stores.list_ahead = list_field_key(1, ns, ns, 1, 1, rsw, rpol);
    charge_field();
    ASSERT_EQ(ahead_list(), 1);
    solve("formed ahead", true);
    for (const bool check : {true, false}) {
      charge_field();
      ASSERT_EQ(ahead_list(), 1);
      s.x[0] += 0.01;
      solve(check ? "an atom moved, checked" : "an atom moved, not checked", check);
      s.x[0] -= 0.01;
    }
    // Shell 2 holds every pair of a row, most rows more than shell 1.
    stores.list_ahead = list_field_key(1, ns, ns, 2, 1, rsw, rpol);
    charge_field();
    EXPECT_EQ(ahead_list(), 0);
  }
  test::set_threads(1);
}

// The real-space polarization gradient of the shared rows read from the store that
// the charges' field formed with the derivatives of its coefficients (those of the
// pairs the damping reaches, kept in front of each row; the others' derived from the
// coefficients as the gradient reads them), with the damping switched off at each of
// damping_ends: the gradient, energy and virial of the pair-by-pair rows to rounding
// on the reference path (the store in double), with sites without polarizability
// among them and the sides of the pairs honoured; with the store in single precision,
// to the bit those of a store in double that holds the same rounded values (the reader
// takes them to double exactly); the store still there after the solve's sweeps read
// it, and not taken once an atom moved, once the slot went to another field or after
// a charges' field that formed none. At one thread and at three.
TEST(EwaldDipoles, StoredPairsGiveThePolarizationGradient) {
  std::mt19937 gen(29u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::EwaldSystem s;
  shared_rows_system(s, gen);
  const int32_t ns = s.st.nato;
  const ForceFieldState ff = site_tables(s);
  // Every fifth atom without polarizability (its dipole zero, as the solver leaves it).
  s.st.agroup.allocate(Range(0, ns));
  s.st.rvwalc1.allocate(Range(0, ns));
  for (int32_t i = 1; i <= ns; ++i) s.st.agroup(i) = i % 5 == 0 ? 0.0 : 1.0 + 0.1 * (i % 3);
  s.st.dmumax(1) = 2.0;
  GroupState grp;
  PolarizationState pol;
  TreeState tr;
  FmmState fs;
  SweepStores& stores = pol.sweep_pairs;
  const PolarGradientView w{s.eopt, s.run, ff, s.st, s.top, s.chk, grp, s.ls, pol, s.en, tr, fs};
  std::vector<double> pm = random_dipoles(gen, up, ns);
  for (int32_t i = 5; i <= ns; i += 5)
    for (int32_t c = 0; c < 3; ++c) pm[3 * static_cast<size_t>(i) - 3 + c] = 0.0;
  std::vector<double> e0(pm.size(), 0.0);
  auto charge_field = [&] {
    std::fill(e0.begin(), e0.end(), 0.0);
    enepere(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, ns, s.x.data(), e0.data(), &stores);
  };
  // The gradient (the threads' columns summed), then the energy and the virial.
  auto gradient = [&](const SweepCoefficients* store) {
    const int64_t lopt = s.st.length_optimal;
    std::vector<double> cols(static_cast<size_t>(lopt) * static_cast<size_t>(team()), 0.0), pm2(pm.size(), 0.0);
    double eq = 0.0, ed = 0.0, ep = 0.0, virt = 0.0;
    screened_polar_gradient(
        w, PolarFrame{s.x.data(), e0.data(), pm.data(), pm2.data(), cols.data(), nullptr, 0, eq, ed, ep, virt}, store);
    std::vector<double> g(3 * static_cast<size_t>(ns), 0.0);
    for (size_t t = 0; t < static_cast<size_t>(team()); ++t)
      for (size_t c = 0; c < g.size(); ++c) g[c] += cols[t * static_cast<size_t>(lopt) + c];
    g.push_back(ep);
    g.push_back(virt);
    return g;
  };
  auto stored = [&] { return gradient_store(stores, s.st, s.ls, ns, s.x.data()); };
  // The pairs of shell 1 that the damping reaches (those with stored derivatives) and
  // all kept pairs of shell 1, over the rows.
  auto damped_and_shell1 = [&](const SweepCoefficients& c) {
    int64_t damped = 0, shell1 = 0;
    for (int32_t i = 1; i <= ns; ++i) {
      damped += c.grad_count.data()[i - 1];
      shell1 += std::min(c.count.data()[i - 1], s.ls.nlimita(1, i));
    }
    return std::pair(damped, shell1);
  };
  const std::vector<double> ends = damping_ends(s);
  for (const double end : ends) {
    s.chk.rmind = end - 1.0 / s.eopt.dlims;
    // A store in single precision, then a copy of it whose values are held in double.
    for (int32_t nt : {1, 3}) {
      SCOPED_TRACE("threads " + std::to_string(nt) + ", damping off from " + std::to_string(end) + " A");
      test::set_threads(nt);
      s.eopt.double_sweeps = false;
      charge_field();
      {
        const SweepCoefficients* single = stored();
        ASSERT_NE(single, nullptr);
        // Beyond every pair all of shell 1 keeps its derivatives; at the median about
        // half of it does.
        const auto [damped, shell1] = damped_and_shell1(*single);
        ASSERT_GT(shell1, 0);
        if (end == ends.back()) {
          EXPECT_EQ(damped, shell1);
        } else if (end == ends[1]) {
          EXPECT_TRUE(damped > shell1 / 4 && damped < 3 * shell1 / 4) << damped << " of " << shell1;
        }
        ASSERT_TRUE(single->coef.single);
        SweepCoefficients wide = *single;
        const int64_t nv = 2 * single->row.data()[ns];
        wide.coef.room(nv, false);
        std::copy(single->coef.f32.data(), single->coef.f32.data() + nv, wide.coef.f64.data());
        // (The derivatives are held for the damped pairs alone, in their units' values.)
        for (size_t u = 0; u < single->grad.size(); ++u) {
          const PairValues& from = single->grad[u];
          if (!from.f32.allocated()) continue;
          ASSERT_TRUE(from.single);
          const int64_t ng = from.f32.size();
          wide.grad[u].room(ng, false);
          std::copy(from.f32.data(), from.f32.data() + ng, wide.grad[u].f64.data());
        }
        const std::vector<double> a = gradient(single), b = gradient(&wide);
        for (size_t c = 0; c < a.size(); ++c)
          EXPECT_EQ(std::bit_cast<uint64_t>(a[c]), std::bit_cast<uint64_t>(b[c])) << c;
        // The units' columns are added as the units close: with a thread held before
        // its first unit, or stalled within one while the others add theirs, the same
        // bits.
        for (const bool running : {false, true}) {
          if (nt == 1) break;
          test::HoldThread hold(nt - 1, 3000, running);
          const std::vector<double> held = gradient(single);
          for (size_t c = 0; c < a.size(); ++c)
            ASSERT_EQ(std::bit_cast<uint64_t>(a[c]), std::bit_cast<uint64_t>(held[c])) << (running ? "stalled " : "held ") << c;
        }
      }
      s.eopt.double_sweeps = true;
      charge_field();
      stores.reset(true);
      dipole_sweep(s, pm, &stores);
      stores.reset(false);
      const SweepCoefficients* store = stored();
      ASSERT_NE(store, nullptr);
      const std::vector<double> rows = gradient(nullptr), got = gradient(store);
      // Each pair's terms come from the same functions of r, formed in another order of
      // products and, for the damped pairs, through the derivatives of the summed
      // coefficients: a few ulp of the pair's terms, whose sums here stay within a few
      // times the largest component.
      double big = 0.0;
      for (size_t c = 0; c < rows.size() - 2; ++c) big = std::max(big, std::abs(rows[c]));
      ASSERT_GT(big, 1.0);
      for (size_t c = 0; c < rows.size() - 2; ++c) EXPECT_NEAR(got[c], rows[c], 1e-13 * big) << c;
      for (size_t c = rows.size() - 2; c < rows.size(); ++c)
        EXPECT_NEAR(got[c], rows[c], 1e-13 * std::abs(rows[c])) << "energy, virial";
      // An atom moved: the store no longer stands for the coordinates.
      s.x[4] += 0.01;
      EXPECT_EQ(stored(), nullptr);
      s.x[4] -= 0.01;
      EXPECT_NE(stored(), nullptr);
      // The slot handed to another field of a solve.
      stores.reset(true);
      ASSERT_NE(stores.slot({1, 1, ns, 3, 1, 0.0, 0.0}), nullptr);
      stores.reset(false);
      EXPECT_EQ(stored(), nullptr);
    }
  }
  s.chk.rmind = 1.0;
  // The gradient's runs are kept from one call to the next while the lists stay: with
  // shorter rows at a new generation they are cut anew, as a thread that never cut them
  // cuts them (the bits of its unit sums show the cut).
  {
    test::set_threads(3);
    const std::vector<double> before = gradient(nullptr);
    for (int32_t i = 1; i <= ns / 2; ++i) {
      s.ls.nlimite(3, i) = std::max(s.ls.nlimite(1, i), s.ls.nlimite(3, i) - 6);
      s.ls.nlimita(3, i) = s.ls.nlimite(3, i);
    }
    ++s.ls.list_generation;
    const std::vector<double> kept = gradient(nullptr);
    std::vector<double> fresh;
    std::thread([&] { fresh = gradient(nullptr); }).join();
    ASSERT_EQ(kept.size(), fresh.size());
    EXPECT_NE(kept, before);
    for (size_t c = 0; c < kept.size(); ++c)
      EXPECT_EQ(std::bit_cast<uint64_t>(kept[c]), std::bit_cast<uint64_t>(fresh[c])) << c;
  }
  // A charges' field over rows that are not shared forms no store, and the one of the
  // last field is not kept for the gradient.
  charge_field();
  ASSERT_NE(stored(), nullptr);
  s.ls.nlimite(1, 7) = s.ls.nlimita(1, 7) - 1;
  charge_field();
  EXPECT_EQ(stored(), nullptr);
  test::set_threads(1);
}

// Forty random atoms in a periodic box, every one a site, and random dipoles on them
// (returned): the system of the sweeps' direct sums below.
std::vector<double> direct_sum_system(test::EwaldSystem& s) {
  std::mt19937 gen(17u);
  std::uniform_real_distribution<double> up(-0.4, 0.4);
  test::random_system(s, gen, 40, 5.0, 12.0, 5.5, 1.0);
  s.setup(1e-6, false);
  std::vector<double> pm(3 * static_cast<size_t>(s.st.nato));
  for (double& v : pm) v = up(gen);
  return pm;
}

// The screened dipole field of the listed pair (i, j) at separation d and squared
// distance s2 (soft-core terms included), under the cut-off switch and zero past the
// cut-off, added into want at both ends; the magnitudes of its terms into scale.
void screened_pair_field(const test::EwaldSystem& s, const std::vector<double>& pm, int32_t i, int32_t j,
                         const double d[3], double s2, std::vector<double>& want, std::vector<double>& scale) {
  const double a = s.en.aper, rs = s.eopt.rlimg2 - s.pt.rclh, r = std::sqrt(s2);
  if (r >= s.eopt.rlimg2) return;
  const double t = (r - rs) / s.pt.rclh;
  const double sw = t <= 0.0 ? 1.0 : 1.0 - t * t * t * (10.0 - 15.0 * t + 6.0 * t * t);
  const double ex = std::exp(-a * a * s2);
  const double b0 = (std::erfc(a * r) / r + s.en.gper1 * ex) / s2, c0 = (3.0 * b0 + s.en.gper2 * ex) / s2;
  const double* pi = pm.data() + 3 * i - 3;
  const double* pj = pm.data() + 3 * j - 3;
  const double dpi = d[0] * pi[0] + d[1] * pi[1] + d[2] * pi[2], dpj = d[0] * pj[0] + d[1] * pj[1] + d[2] * pj[2];
  for (int c = 0; c < 3; ++c) {
    want[3 * i - 3 + c] += sw * (-b0 * pj[c] + c0 * dpj * d[c]);
    want[3 * j - 3 + c] += sw * (-b0 * pi[c] + c0 * dpi * d[c]);
    scale[3 * i - 3 + c] += std::abs(b0 * pj[c]) + std::abs(c0 * dpj * d[c]);
    scale[3 * j - 3 + c] += std::abs(b0 * pi[c]) + std::abs(c0 * dpi * d[c]);
  }
}

// Soft-core terms widen each pair's distance to s² = r² + rv_i + rv_j in the
// real-space sweep: its field is the direct sum over the listed pairs of
// -W b0 p + W c0 (d.p) d at both ends, b0 = (erfc(a s)/s + g1 exp(-a² s²))/s² and
// c0 = (3 b0 + g2 exp(-a² s²))/s², W the cut-off switch at s; computed, forming its
// store and reading it, with the coefficients in double and in single precision (where
// each moves its terms by at most single_rounding of them). Without the terms (all
// zero) the field differs by far more than the tolerance, so that the terms are seen
// to be read.
TEST(EwaldDipoles, SoftCoreTermsWidenTheRealSpacePairs) {
  test::EwaldSystem s;
  const std::vector<double> pm = direct_sum_system(s);
  const int32_t ns = s.st.nato;
  s.st.rvwalc1.allocate(Range(0, ns));
  auto sweep = [&](SweepCoefficients* keep) {
    std::vector<double> f(pm.size(), 0.0);
    mudir(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, 1, ns, s.x.data(), pm.data(), f.data(), keep);
    return f;
  };
  const std::vector<double> bare = sweep(nullptr);
  for (int32_t i = 1; i <= ns; ++i) s.st.rvwalc1(i) = i % 3 == 0 ? 0.0 : 0.05 * (1 + i % 4);
  // The direct sum over the listed pairs (each under its listed image).
  std::vector<double> want(pm.size(), 0.0), scale(pm.size(), 0.0);
  for (int32_t i = 1; i <= ns; ++i) {
    for (int32_t m = 0; m < s.ls.nlimita(3, i); ++m) {
      const int32_t w = s.ls.nbalpha(s.ls.nlimita_index(i) + m), j = pair_partner(w), o = pair_image(w);
      double d[3], r2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        d[c] = s.x[3 * i - 3 + c] - s.x[3 * j - 3 + c] - s.ls.dsymp(o + 1 + c);
        r2 += d[c] * d[c];
      }
      screened_pair_field(s, pm, i, j, d, r2 + s.st.rvwalc1(i) + s.st.rvwalc1(j), want, scale);
    }
  }
  for (const bool double_sweeps : {true, false}) {
    s.eopt.double_sweeps = double_sweeps;
    SweepCoefficients keep;
    for (int32_t pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass) + (double_sweeps ? ", double" : ", single precision"));
      // Without a store, then forming the store, then reading it.
      const std::vector<double> f = sweep(pass == 0 ? nullptr : &keep);
      // The polynomial erfc and the vector exp hold to a few ulp, the switch's slope
      // (1.875/rclh) is under 2/Å: 1e-13 of the summed magnitudes of a component's terms.
      const double tol = 1e-13 + (double_sweeps ? 0.0 : PairValues::single_rounding);
      double moved = 0.0;
      for (size_t c = 0; c < f.size(); ++c) {
        EXPECT_NEAR(f[c], want[c], tol * scale[c]) << c;
        moved = std::max(moved, std::abs(f[c] - bare[c]) / std::max(scale[c], 1e-300));
      }
      EXPECT_GT(moved, 1e-4);
    }
  }
}

// The sweep's field of the first nfin sites alone: a pair whose partner lies past nfin
// is left out, where the rows are searched for such partners (nfin short of the last
// atom) and where they are taken whole (nfin the last atom, every partner a site).
// Against the direct sum over the listed pairs with both ends within 1..nfin, at one
// thread and at three.
TEST(EwaldDipoles, SweepOfTheFirstSitesLeavesOutThePartnersPastThem) {
  test::EwaldSystem s;
  const std::vector<double> pm = direct_sum_system(s);
  s.eopt.double_sweeps = true;
  const int32_t ns = s.st.nato;
  for (const int32_t nfin : {ns / 3, ns - 1, ns}) {
    std::vector<double> want(3 * static_cast<size_t>(nfin), 0.0), scale(want.size(), 0.0);
    int32_t past = 0;
    for (int32_t i = 1; i <= nfin; ++i) {
      for (int32_t m = 0; m < s.ls.nlimita(3, i); ++m) {
        const int32_t w = s.ls.nbalpha(s.ls.nlimita_index(i) + m), j = pair_partner(w), o = pair_image(w);
        if (j > nfin) {
          ++past;
          continue;
        }
        double d[3], r2 = 0.0;
        for (int c = 0; c < 3; ++c) {
          d[c] = s.x[3 * i - 3 + c] - s.x[3 * j - 3 + c] - s.ls.dsymp(o + 1 + c);
          r2 += d[c] * d[c];
        }
        screened_pair_field(s, pm, i, j, d, r2, want, scale);
      }
    }
    // Short of the last atom, some listed partners lie past the sites.
    EXPECT_EQ(past > 0, nfin < ns) << "sites 1.." << nfin;
    for (int32_t nt : {1, 3}) {
      SCOPED_TRACE("sites 1.." + std::to_string(nfin) + ", threads " + std::to_string(nt));
      test::set_threads(nt);
      std::vector<double> f(want.size(), 0.0);
      mudir(s.eopt, s.pt, s.st, s.chk, s.ls, s.en, 1, nfin, s.x.data(), pm.data(), f.data());
      // As in the soft-core test: the polynomial erfc and the vector exp hold to a few
      // ulp, the switch's slope is under 2/Å: 1e-13 of the summed magnitudes.
      for (size_t c = 0; c < f.size(); ++c) EXPECT_NEAR(f[c], want[c], 1e-13 * scale[c]) << c;
    }
  }
  test::set_threads(1);
}

// The correction of the excluded pairs, with atoms in several pairs and ends that are
// not polarizable (their charge still acts on the other end, their dipole is not
// read): the same bits as one pass over the pairs in pair order, at one thread and at
// four, with the coefficients formed and then read from the solve's store, for one set
// of pairs and then another. Enough pairs that the team takes the loop (a short one
// runs on one thread).
TEST(EwaldDipoles, ExcludedPairsAddTheirTermsInPairOrder) {
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Molecules of four sites, every pair of a molecule excluded (six pairs), listed
  // from the last site back so that the pairs of an atom are not its first.
  const int32_t nmol = 900, na = 4 * nmol;
  StructureState st;
  st.qe.allocate(Range(na));
  st.npera.allocate(Range(na));
  std::vector<double> x(3 * static_cast<size_t>(na)), pm(x.size());
  for (int32_t i = 1; i <= na; ++i) {
    st.qe(i) = 0.5 * u(gen);
    st.npera(i) = i % 7 != 0;
  }
  for (int32_t m = 0; m < nmol; ++m)
    for (int32_t k = 0; k < 4; ++k)
      for (int32_t c = 0; c < 3; ++c) x[3 * static_cast<size_t>(4 * m + k) + c] = 3.0 * m + (k == c ? 1.0 : 0.3 * u(gen));
  for (double& v : pm) v = 0.2 * u(gen);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t m = 0; m < nmol; ++m)
    for (int32_t a = 3; a >= 1; --a)
      for (int32_t b = a - 1; b >= 0; --b) pairs.push_back({4 * m + a + 1, 4 * m + b + 1});
  EwaldState ew;
  ew.aper = 0.35;
  ew.aper2 = ew.aper * ew.aper;
  ew.gper1 = 2.0 * ew.aper / std::sqrt(M_PI);
  ew.gper2 = 2.0 * ew.aper2 * ew.gper1;
  // One pass over the pairs, each adding its terms at its polarizable ends.
  auto reference = [&] {
    std::vector<double> ref(x.size(), 0.25);
    for (const auto& [i1, i2] : pairs) {
      const double d[3] = {x[3 * i1 - 3] - x[3 * i2 - 3], x[3 * i1 - 2] - x[3 * i2 - 2], x[3 * i1 - 1] - x[3 * i2 - 1]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), y = 1.0 / r;
      const double ex = std::exp(-ew.aper2 * r * r);
      const double b = (ew.gper1 * ex - std::erf(ew.aper * r) * y) * y * y;
      const double c = (ew.gper2 * ex + 3.0 * b) * y * y;
      const bool pol1 = st.npera(i1), pol2 = st.npera(i2);
      const double* p1 = pm.data() + 3 * i1 - 3;
      const double* p2 = pm.data() + 3 * i2 - 3;
      const double dp2 = d[0] * p2[0] + d[1] * p2[1] + d[2] * p2[2];
      const double dp1 = d[0] * p1[0] + d[1] * p1[1] + d[2] * p1[2];
      for (int32_t q = 0; q < 3; ++q) {
        if (pol1) ref[3 * i1 - 3 + q] += -b * (pol2 ? p2[q] : 0.0) + ((pol2 ? c * dp2 : 0.0) + st.qe(i2) * b) * d[q];
        if (pol2) ref[3 * i2 - 3 + q] += -b * (pol1 ? p1[q] : 0.0) + ((pol1 ? c * dp1 : 0.0) - st.qe(i1) * b) * d[q];
      }
    }
    return ref;
  };
  // The pairs, then others (a molecule's pairs gone, a pair across two molecules and
  // the last atom in a pair fewer), so that the atoms' lists of their pairs that the
  // sweeps keep from one call to the next must be made again.
  for (int32_t version = 0; version < 2; ++version) {
    if (version == 1) {
      pairs.erase(pairs.begin() + 6, pairs.begin() + 12);
      pairs.push_back({3, 9});
      pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&](const auto& q) { return q.first == na || q.second == na; }),
                  pairs.end());
    }
    Topology top;
    top.madj = 2 * static_cast<int32_t>(pairs.size());
    top.nadj.allocate(Range(top.madj));
    for (size_t p = 0; p < pairs.size(); ++p) {
      top.nadj(2 * static_cast<int32_t>(p) + 1) = pairs[p].first;
      top.nadj(2 * static_cast<int32_t>(p) + 2) = pairs[p].second;
    }
    const std::vector<double> ref = reference();
    for (int32_t nt : {1, 4}) {
      test::set_threads(nt);
      SweepCoefficients keep;
      for (int32_t pass = 0; pass < 3; ++pass) {
        // Without a store, then forming the store, then reading it.
        std::vector<double> f(x.size(), 0.25);
        muadj(st, top, ew, x.data(), pm.data(), f.data(), pass == 0 ? nullptr : &keep);
        for (size_t c = 0; c < f.size(); ++c)
          ASSERT_EQ(f[c], ref[c]) << "pairs " << version << ", threads " << nt << " pass " << pass << " at " << c;
        EXPECT_EQ(keep.formed, pass > 0);
      }
    }
  }
  test::set_threads(1);
}

}  // namespace
}  // namespace quendar
