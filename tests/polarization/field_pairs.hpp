// Systems and a direct evaluation for the passes over the charge-field rows, which
// list each pair once with the ends that take a field from it: a small system with a
// charged atom that is not polarizable, a polarizable atom without charge and
// exclusions held by one end of a pair only; a long chain of the same kinds for the
// thread checks; the rows rebuilt with every pair owned by its other end, or with
// the images of a periodic box; and the field at each polarizable site summed over
// every charge it does not exclude.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "polarization/polar_system.hpp"

namespace quendar::test {

// Six atoms within 4.7 Å of one another, the first four polarizable. Atom 2 carries no
// charge; 5 and 6 are charged and not polarizable. Atom 1 leaves atom 3's charge out
// of its field while 3 keeps 1's, and atom 4 leaves 1's out while 1 keeps 4's (both
// pairs inside the damping range); atom 3 leaves out 5, which takes no field. Types
// 1 and 2 alternate so that the damping exponents of a pair differ by end. The pairs
// span the full damping (below 2.5 Å), its switch (2.5 to 3 Å), shell 1 beyond it
// (3.04, 3.14 Å), shell 2 (3.32 Å and more) and the last 0.3 Å of a 4.2 Å cut-off
// (4.11, 4.14 Å).
inline System sided_system() {
  System s;
  s.atoms = {{0.0, 0.0, 0.0, -0.50, 0.9, 1},     {-0.91, -2.46, 1.1, 0.0, 0.7, 2},
             {0.82, -0.23, -2.58, 0.45, 0.6, 2}, {-0.55, 0.8, 1.62, 0.30, 0.8, 1},
             {-0.81, -1.18, -0.53, 0.35, 0.0, 1}, {-2.27, -0.16, -2.02, -0.60, 0.0, 2}};
  s.field_excl = {{1, 3}, {2}, {3, 5}, {4, 1}, {5}, {6}};
  s.pol_excl = {{}, {}, {}, {}, {}, {}};
  s.pmax1 = 0.8;
  s.pmax2 = 0.4;
  return s;
}

// Soft-core terms of the sided system (Å²), different per atom so that both ends'
// terms are seen to enter a pair.
inline void soft_cores(Partage& p) {
  const double rv[] = {0.02, 0.01, 0.03, 0.0, 0.015, 0.025};
  for (int i = 1; i <= 6 && i <= p.nato; ++i) p.rvwalc1(i) = rv[i - 1];
}

// n atoms on a helix of radius 1.2 Å, 100° and 0.6 Å a step (the atoms one to four
// steps on lie 1.9, 2.7, 2.2 and 2.5 Å away): every seventh atom charged and not
// polarizable, every eleventh polarizable without charge, neighbours one and two
// steps apart excluded both ways and, from every fifth atom, the atom three on
// excluded one way; numbered with the polarizable atoms first, as the fixture wants.
inline System sided_chain(int n) {
  struct Made {
    Atom a;
    bool pol;
  };
  std::vector<Made> made;
  for (int i = 0; i < n; ++i) {
    const double t = 100.0 * M_PI / 180.0 * i;
    const bool pol = i % 7 != 3;
    const double q = pol && i % 11 == 5 ? 0.0 : (i % 2 ? 0.35 : -0.35) * (1 + 0.1 * (i % 5));
    made.push_back({{1.2 * std::cos(t) + 0.05 * (i % 3), 1.2 * std::sin(t), 0.6 * i, q, pol ? 0.5 + 0.1 * (i % 3) : 0.0,
                     1 + i % 2},
                    pol});
  }
  std::vector<int> order(static_cast<size_t>(n)), at(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_partition(order.begin(), order.end(), [&](int i) { return made[static_cast<size_t>(i)].pol; });
  for (int k = 0; k < n; ++k) at[static_cast<size_t>(order[static_cast<size_t>(k)])] = k + 1;
  System s;
  for (int k = 0; k < n; ++k) s.atoms.push_back(made[static_cast<size_t>(order[static_cast<size_t>(k)])].a);
  s.field_excl.assign(static_cast<size_t>(n), {});
  s.pol_excl.assign(static_cast<size_t>(n), {});
  auto num = [&](int i) { return at[static_cast<size_t>(i)]; };
  for (int i = 0; i < n; ++i) s.field_excl[static_cast<size_t>(num(i) - 1)].push_back(num(i));
  for (int i = 0; i < n; ++i)
    for (int d : {1, 2}) {
      if (i + d >= n) continue;
      const int a = num(i), b = num(i + d);
      s.field_excl[static_cast<size_t>(a - 1)].push_back(b);
      s.field_excl[static_cast<size_t>(b - 1)].push_back(a);
      s.pol_excl[static_cast<size_t>(a - 1)].push_back(b);
      s.pol_excl[static_cast<size_t>(b - 1)].push_back(a);
    }
  for (int i = 0; i + 3 < n; i += 5) s.field_excl[static_cast<size_t>(num(i) - 1)].push_back(num(i + 3));
  s.pmax1 = 0.9;
  s.pmax2 = 0.5;
  return s;
}

// The charge-field rows rebuilt with every pair in the row of its other end: partner
// and owner exchanged, the image mirrored, the sides swapped, each pair kept in its
// shell. The passes must give the same fields whichever end owns a pair.
inline void flip_field_rows(Partage& p) {
  const int32_t n = p.nato, D = static_cast<int32_t>(p.nlimite.extent(1));
  struct Pair {
    int32_t word, shell;
  };
  std::vector<std::vector<Pair>> rows(static_cast<size_t>(n) + 1);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t len = 0;  // the last shell's count, or the largest where the later ones are unset
    for (int32_t k = 1; k <= D; ++k) len = std::max(len, p.nlimite(k, i));
    for (int32_t m = 0; m < len; ++m) {
      const int32_t w = p.nbvdwe(p.nlimite_index(i) + m);
      int32_t shell = 1;
      while (shell < D && m >= p.nlimite(shell, i)) ++shell;
      rows[static_cast<size_t>(pair_partner(w))].push_back(
          {field_word(i, mirror_image(pair_image(w)), field_partner_side(w), field_owner_side(w)), shell});
    }
  }
  std::vector<int32_t> words;
  for (int32_t j = 1; j <= n; ++j) {
    auto& r = rows[static_cast<size_t>(j)];
    std::stable_sort(r.begin(), r.end(), [](const Pair& a, const Pair& b) { return a.shell < b.shell; });
    p.nlimite_index(j) = static_cast<int64_t>(words.size()) + 1;
    for (int32_t k = 1; k <= D; ++k)
      p.nlimite(k, j) = static_cast<int32_t>(
          std::count_if(r.begin(), r.end(), [k](const Pair& a) { return a.shell <= k; }));
    for (const Pair& a : r) words.push_back(a.word);
  }
  words.push_back(0);
  p.nbvdwe.allocate(Range(static_cast<int64_t>(words.size())));
  std::copy(words.begin(), words.end(), p.nbvdwe.data());
}

// Shift of periodic image k (1..27) of a cube of edge L: unit shifts (a, b, c) in
// -1..1, a outermost; image 14 is the box's own.
inline std::array<double, 3> image_shift(int32_t k, double L) {
  const int32_t u = k - 1;
  return {L * (u / 9 - 1), L * (u / 3 % 3 - 1), L * (u % 3 - 1)};
}

// The charge-field rows of the system in a periodic cube of edge L, with the image
// table: each pair of atoms and each image of the partner within rcut listed once
// (i < j in every image; an atom with its own images in the first 13), with the
// fixture's shells (1 below rdamp + rclh, 2 below r2 + rclh, 3 and 4 all) and sides.
// A site leaves out an excluded charge in the box's own image only.
inline void periodic_rows(Partage& p, const System& s, double L, double rcut) {
  const int32_t n = static_cast<int32_t>(s.atoms.size()), na = npol(s);
  for (int32_t k = 1; k <= 27; ++k) {
    const auto t = image_shift(k, L);
    for (int c = 0; c < 3; ++c) p.dsymp(3 * k - 2 + c) = t[static_cast<size_t>(c)];
  }
  auto excludes = [&](int32_t i, int32_t j) {
    const auto& l = s.field_excl[static_cast<size_t>(i - 1)];
    return std::find(l.begin(), l.end(), j) != l.end();
  };
  auto charged = [&](int32_t i) { return std::abs(p.qe(i)) > 1e-4; };
  const double r1 = p.rdamp + p.rclh, r2 = s.r2 + p.rclh;
  std::vector<int32_t> words;
  for (int32_t i = 1; i <= n; ++i) {
    std::vector<std::pair<double, int32_t>> row;
    for (int32_t j = i; j <= n; ++j)
      for (int32_t k = 1; k <= (j == i ? 13 : 27); ++k) {
        const auto t = image_shift(k, L);
        double r = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double a[3] = {s.atoms[i - 1].x, s.atoms[i - 1].y, s.atoms[i - 1].z};
          const double b[3] = {s.atoms[j - 1].x, s.atoms[j - 1].y, s.atoms[j - 1].z};
          r += (a[c] - b[c] - t[static_cast<size_t>(c)]) * (a[c] - b[c] - t[static_cast<size_t>(c)]);
        }
        r = std::sqrt(r);
        if (r >= rcut) continue;
        const bool own = k == 14;
        const bool owner = i <= na && charged(j) && !(own && excludes(i, j));
        const bool partner = j <= na && charged(i) && !(own && excludes(j, i));
        if (owner || partner) row.push_back({r, field_word(j, 3 * (k - 1), owner, partner)});
      }
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    p.nlimite_index(i) = static_cast<int64_t>(words.size()) + 1;
    p.nlimite(1, i) = p.nlimite(2, i) = 0;
    for (const auto& [r, w] : row) {
      words.push_back(w);
      p.nlimite(1, i) += r < r1;
      p.nlimite(2, i) += r < r2;
    }
    p.nlimite(3, i) = p.nlimite(4, i) = static_cast<int32_t>(row.size());
  }
  words.push_back(0);
  p.nbvdwe.allocate(Range(static_cast<int64_t>(words.size())));
  std::copy(words.begin(), words.end(), p.nbvdwe.data());
}

// The row layouts the passes are checked on: the rows as the fixture lays them and
// with every pair owned by its other end, isolated and in a periodic cube of 4.1 Å
// (where every atom has images, its own among them, within 4.2 Å; the rows then hold
// the pairs within 4.5 Å).
struct RowLayout {
  const char* name;
  double box;  // edge of the periodic cube (Å), 0 for the isolated system
  bool flipped;
};
inline constexpr RowLayout row_layouts[] = {{"pairs owned by the lower atom", 0.0, false},
                                            {"pairs owned by the higher atom", 0.0, true},
                                            {"periodic cube", 4.1, false},
                                            {"periodic cube, pairs flipped", 4.1, true}};

// The system in p, with the soft cores of the sided system and the rows of layout l.
inline void load_sided(Partage& p, const System& s, const RowLayout& l) {
  load(p, s);
  soft_cores(p);
  if (l.box > 0.0) periodic_rows(p, s, l.box, 4.5);
  if (l.flipped) flip_field_rows(p);
}

// Quintic switch S(t): 1 below 0, 0 above 1.
inline double quintic(double t) {
  if (t < 0.0) return 1.0;
  if (t > 1.0) return 0.0;
  return 1.0 - 10.0 * t * t * t + 15.0 * t * t * t * t - 6.0 * t * t * t * t * t;
}

// The field at each polarizable site i (atoms 1..npol, site i = atom i) of every
// charge j != i that i does not exclude: q_j d/s³ times factor(i, j, s), d = x_i - x_j,
// s² = r² + rv_i + rv_j. sum_abs holds the summed magnitudes of the bare terms
// q_j d/s³ per component, the scale of their rounding.
// With a box edge L > 0 the charges are those of the 27 images of the box, the
// exclusions holding in the box's own image.
struct DirectField {
  int32_t n = 0, npol = 0;
  double L = 0.0;
  std::vector<double> x, q, rv;
  std::vector<int32_t> type;
  std::vector<std::vector<int32_t>> excl;  // charges left out of atom i's field, excl[i - 1]
  std::vector<double> sum_abs;

  template <class F>
  std::vector<double> field(F&& factor) {
    std::vector<double> f(3 * static_cast<size_t>(npol), 0.0);
    sum_abs.assign(f.size(), 0.0);
    for (int32_t i = 1; i <= npol; ++i)
      for (int32_t j = 1; j <= n; ++j)
        for (int32_t k = L > 0.0 ? 1 : 14; k <= (L > 0.0 ? 27 : 14); ++k) {
          const auto& ex = excl[static_cast<size_t>(i - 1)];
          const bool own = k == 14;
          if (q[j - 1] == 0.0 || (own && (j == i || std::find(ex.begin(), ex.end(), j) != ex.end()))) continue;
          const auto t = image_shift(k, L);
          double d[3], r2 = 0.0;
          for (int c = 0; c < 3; ++c) {
            d[c] = x[3 * i - 3 + c] - x[3 * j - 3 + c] - t[static_cast<size_t>(c)];
            r2 += d[c] * d[c];
          }
          const double s = std::sqrt(r2 + rv[i - 1] + rv[j - 1]);
          const double bare = q[j - 1] / (s * s * s), w = bare * factor(i, j, s);
          for (int c = 0; c < 3; ++c) {
            f[3 * i - 3 + c] += w * d[c];
            sum_abs[3 * i - 3 + c] += std::abs(bare * d[c]);
          }
        }
    return f;
  }
};

// The direct evaluation of a record loaded from a System, in a periodic cube of edge
// box when box > 0.
inline DirectField direct_field(const Partage& p, const System& s, const std::vector<double>& x, double box = 0.0) {
  DirectField d;
  d.L = box;
  d.n = static_cast<int32_t>(s.atoms.size());
  d.npol = npol(s);
  d.x.assign(x.begin(), x.begin() + 3 * d.n);
  for (int32_t i = 1; i <= d.n; ++i) {
    d.q.push_back(p.qe(i));
    d.rv.push_back(p.rvwalc1(i));
    d.type.push_back(p.ntype(i));
  }
  d.excl = s.field_excl;
  d.excl.resize(static_cast<size_t>(d.n));
  return d;
}

// Fraction of the bare field that the damping takes out of the pair (i, j) at i:
// exp(-a s³) W(s), a the exponent of i's type with j's, W the switch from rmind over
// 1/dlims.
inline double damped(const Partage& p, int32_t ti, int32_t tj, double s) {
  return std::exp(-p.adamp(200 * ti + tj) * s * s * s) * quintic((s - p.rmind) * p.dlims);
}

}  // namespace quendar::test
