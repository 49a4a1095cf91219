// A polarizable system laid directly into a record for the group-multipole tests:
// water-like groups (O, H, H), optional single ions and a chain of four-atom groups
// whose end atoms, of a shareable type, belong to two neighbouring groups. Every atom
// is charged and polarizable (charged site c = atom c, polarizable site k = atom k),
// unless nsite leaves the last atoms out of the sites; the atoms of one molecule
// exclude each other, one_way adds exclusions held by one end of a pair; the pair lists
// hold every other pair within `rlist`, the charge–field and polarization first shells
// those within `rshell`, each pair once.
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <array>
#include <random>
#include <unordered_map>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "io/units.hpp"
#include "state/partage.hpp"

namespace quendar::test {

constexpr double coulomb_c = 331.9051271;
constexpr int32_t t_o = 10, t_h = 1, t_ion = 45, t_back = 7, t_c = 20;

struct GmSystem {
  Partage p;
  std::ostringstream out;
  std::vector<double> x;             // coordinates, atom i at 3i-3..3i-1
  std::vector<std::vector<int32_t>> groups;  // hydrogen-bond range groups, in order
  std::vector<std::vector<int32_t>> polgroups;  // polarizable range groups
  std::vector<std::vector<int32_t>> molecules;  // exclusion units
  std::vector<std::array<int32_t, 2>> bonds;
  std::vector<int32_t> nonpolar;  // atoms that are not polarizable sites
  // Atoms 1..nsite are the polarizable sites (every atom when negative); the others,
  // numbered last, only carry their charge.
  int32_t nsite = -1;
  // {a, b}: a leaves b's charge out of its field while b keeps a's.
  std::vector<std::array<int32_t, 2>> one_way;
  int32_t n = 0;

  GmSystem() {
    io::reset_units();
    io::set_listing(&out);
    parallel = Parallel{};
    parallel.nthreads = 1;
  }
  ~GmSystem() {
    io::set_listing(nullptr);
    io::reset_units();
    parallel = Parallel{};
  }

  int32_t add_atom(double ax, double ay, double az, int32_t type, double q) {
    x.push_back(ax), x.push_back(ay), x.push_back(az);
    types.push_back(type);
    charges.push_back(q);
    return ++n;
  }

  // A water-like molecule at centre c with a random orientation.
  void water(const double c[3], std::mt19937& gen, bool as_group = true) {
    std::normal_distribution<double> g(0.0, 1.0);
    double u[3] = {g(gen), g(gen), g(gen)}, v[3] = {g(gen), g(gen), g(gen)};
    auto norm = [](double* a) {
      const double r = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      for (int k = 0; k < 3; ++k) a[k] /= r;
    };
    norm(u);
    const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    for (int k = 0; k < 3; ++k) v[k] -= uv * u[k];
    norm(v);
    const double ca = 0.957 * std::cos(0.9119), sa = 0.957 * std::sin(0.9119);
    const int32_t o = add_atom(c[0], c[1], c[2], t_o, -0.82);
    const int32_t h1 = add_atom(c[0] + ca * u[0] + sa * v[0], c[1] + ca * u[1] + sa * v[1],
                                c[2] + ca * u[2] + sa * v[2], t_h, 0.41);
    const int32_t h2 = add_atom(c[0] + ca * u[0] - sa * v[0], c[1] + ca * u[1] - sa * v[1],
                                c[2] + ca * u[2] - sa * v[2], t_h, 0.41);
    if (as_group) groups.push_back({o, h1, h2});
    molecules.push_back({o, h1, h2});
    bonds.push_back({o, h1});
    bonds.push_back({o, h2});
  }

  // nside³ waters on a jittered cubic grid of spacing a, centred at the origin.
  void water_cluster(int32_t nside, double a, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> j(-0.25, 0.25);
    for (int32_t i = 0; i < nside; ++i)
      for (int32_t k = 0; k < nside; ++k)
        for (int32_t l = 0; l < nside; ++l) {
          const double h = 0.5 * (nside - 1);
          const double c[3] = {a * (i - h) + j(gen), a * (k - h) + j(gen), a * (l - h) + j(gen)};
          water(c, gen);
        }
  }

  // A zigzag chain of ng four-atom groups along x starting at s: group g holds the
  // shareable atom B_g, C, O and the shareable atom B_{g+1}, so that every inner B
  // belongs to two groups. Charges add up to zero per group before sharing.
  void chain(int32_t ng, const double s[3]) {
    std::vector<int32_t> back;
    for (int32_t g = 0; g <= ng; ++g)
      back.push_back(add_atom(s[0] + 2.5 * g, s[1] + (g % 2 ? 0.8 : -0.8), s[2], t_back, g % 2 ? 0.25 : -0.15));
    std::vector<int32_t> all(back);
    for (int32_t g = 0; g < ng; ++g) {
      const double mx = s[0] + 2.5 * g + 1.25;
      const int32_t c = add_atom(mx, s[1], s[2] + 1.1, t_c, 0.45);
      const int32_t o = add_atom(mx + 0.3, s[1] + 0.2, s[2] + 2.3, t_o, -0.5);
      groups.push_back({back[g], c, o, back[g + 1]});
      all.push_back(c), all.push_back(o);
      bonds.push_back({back[g], c});
      bonds.push_back({c, o});
      bonds.push_back({c, back[g + 1]});
    }
    molecules.push_back(all);
  }

  int32_t ion(double ax, double ay, double az, double q) {
    const int32_t a = add_atom(ax, ay, az, t_ion, q);
    molecules.push_back({a});
    return a;
  }

  // Lays the atoms, groups, exclusions and pair lists into the record and builds the
  // group tables. rvw: soft-core term per atom.
  void build(double rlimg2, double rlist = 4.0, double rshell = 3.0, double rvw = 0.01) {
    Partage& s = p;
    Themes t(s);
    const int32_t V = s.n_vec_length;
    s.nato = s.natc = n;
    s.ntot_part = n;
    s.ntot_partc = 3 * n;
    s.length_optimal = static_cast<int32_t>(pad_length(3 * n, V));
    s.cfmm_new = true;
    s.modlong = LongRange::groups;
    s.rlimg2 = rlimg2;
    s.rmind = 1.8;
    s.dlims = 2.0;
    s.rmin3 = 1.5;
    for (auto* a : {&s.ntype, &s.natpol_inv, &s.natpol, &s.natvdw}) a->allocate(Range(0, n + 1));
    for (auto* a : {&s.qe, &s.qq, &s.rvwalc1, &s.ecor}) a->allocate(Range(0, n + 1));
    s.chtype.allocate(Range(0, n + 1));
    s.resn.allocate(Range(0, n + 1));
    s.npera.allocate(Range(1, n + 1));
    for (int32_t i = 1; i <= n; ++i) {
      s.ntype(i) = types[i - 1];
      s.qe(i) = charges[i - 1];
      s.qq(i) = 1.08 * charges[i - 1];
      s.rvwalc1(i) = rvw * (1.0 + 0.1 * (i % 3));
      s.ecor(i) = 1.0 + 0.05 * (i % 4);
      s.natpol(i) = i;
      s.natpol_inv(i) = nsite < 0 || i <= nsite ? i : 0;
      s.natvdw(i) = i;
      s.npera(i) = s.natpol_inv(i) > 0;
      s.chtype(i) = "T" + std::to_string(types[i - 1]);
      s.chtype(i).resize(4, ' ');
      s.resn(i) = "RES ";
    }
    for (int32_t a : nonpolar) s.npera(a) = 0;
    s.nnate = n;
    s.nagroua = s.dom_nagroua = nsite < 0 ? n : nsite;
    s.ntype_cback = t_back;
    for (int32_t a : {t_o, t_h, t_ion, t_back, t_c})
      for (int32_t b : {t_o, t_h, t_ion, t_back, t_c}) {
        s.ceps(200 * a + b) = -(20.0 + a + b);
        s.adamp(200 * a + b) = 0.3 + 0.01 * (a + b);
      }
    // Charged-site copies.
    const int64_t L = pad_length(n, V);
    for (auto* a : {&s.xe_full, &s.ye_full, &s.ze_full, &s.qe_full, &s.rvwalc1_full}) a->allocate(Range(1, L));
    for (int32_t i = 1; i <= n; ++i) {
      s.xe_full(i) = x[3 * i - 3], s.ye_full(i) = x[3 * i - 2], s.ze_full(i) = x[3 * i - 1];
      s.qe_full(i) = s.qe(i), s.rvwalc1_full(i) = s.rvwalc1(i);
    }
    // Bonds.
    s.mbond.allocate(Range(1, 2), Range(0, static_cast<int64_t>(bonds.size())));
    s.list_stretch.allocate(Range(0, 6), Range(1, n));
    for (size_t b = 0; b < bonds.size(); ++b) {
      const int32_t k = static_cast<int32_t>(b) + 1;
      s.mbond(1, k) = bonds[b][0], s.mbond(2, k) = bonds[b][1];
      for (int32_t a : bonds[b]) s.list_stretch(++s.list_stretch(0, a), a) = k;
    }
    // Exclusions within each molecule.
    std::vector<int32_t> mol(static_cast<size_t>(n) + 1, 0);
    int32_t maxm = 1;
    for (size_t m = 0; m < molecules.size(); ++m) {
      for (int32_t a : molecules[m]) mol[a] = static_cast<int32_t>(m) + 1;
      maxm = std::max<int32_t>(maxm, static_cast<int32_t>(molecules[m].size()));
    }
    for (auto* a : {&s.naexcv, &s.naexca}) a->allocate(Range(0, maxm), Range(1, n));
    s.naexce.allocate(Range(0, maxm + static_cast<int64_t>(one_way.size())), Range(1, n));
    for (auto* a : {&s.nmexcv, &s.nmexce, &s.nmexca}) a->allocate(Range(1, n));
    for (const auto& m : molecules)
      for (int32_t a : m)
        for (int32_t b : m)
          if (a != b) {
            s.naexcv(++s.nmexcv(a), a) = b;
            s.naexce(++s.nmexce(a), a) = b;
            s.naexca(++s.nmexca(a), a) = b;
          }
    for (const auto& w : one_way) s.naexce(++s.nmexce(w[0]), w[0]) = w[1];
    auto field_excluded = [&](int32_t a, int32_t b) {
      return std::find(one_way.begin(), one_way.end(), std::array<int32_t, 2>{a, b}) != one_way.end();
    };
    // Pair lists of the non-excluded pairs.
    auto dist = [&](int32_t a, int32_t b) {
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += (x[3 * a - 3 + c] - x[3 * b - 3 + c]) * (x[3 * a - 3 + c] - x[3 * b - 3 + c]);
      return std::sqrt(r2);
    };
    std::vector<int32_t> v, e, al;
    for (auto* a : {&s.nlimitv, &s.nlimite, &s.nlimita}) a->allocate(Range(1, 5), Range(1, n));
    for (auto* a : {&s.nlimitv_index, &s.nlimite_index, &s.nlimita_index}) a->allocate(Range(1, n));
    // Candidate partners from a grid of cells of the longest list range.
    const double h = std::max({rlist, rshell, 1.0});
    std::unordered_map<int64_t, std::vector<int32_t>> cells;
    auto key = [&](int64_t i, int64_t j, int64_t k) { return (i * 100003 + j) * 100019 + k; };
    auto cell = [&](int32_t a, int c) { return static_cast<int64_t>(std::floor(x[3 * a - 3 + c] / h)); };
    for (int32_t a = 1; a <= n; ++a) cells[key(cell(a, 0), cell(a, 1), cell(a, 2))].push_back(a);
    std::vector<int32_t> near;
    for (int32_t a = 1; a <= n; ++a) {
      s.nlimitv_index(a) = static_cast<int64_t>(v.size()) + 1;
      s.nlimite_index(a) = static_cast<int64_t>(e.size()) + 1;
      s.nlimita_index(a) = static_cast<int64_t>(al.size()) + 1;
      near.clear();
      for (int64_t i = -1; i <= 1; ++i)
        for (int64_t j = -1; j <= 1; ++j)
          for (int64_t k = -1; k <= 1; ++k) {
            const auto it = cells.find(key(cell(a, 0) + i, cell(a, 1) + j, cell(a, 2) + k));
            if (it != cells.end()) near.insert(near.end(), it->second.begin(), it->second.end());
          }
      std::sort(near.begin(), near.end());
      for (int32_t b : near) {
        if (b == a || (mol[a] != 0 && mol[a] == mol[b])) continue;
        const double r = dist(a, b);
        if (b > a && r < rlist) v.push_back(pair_word(b, 0)), ++s.nlimitv(3, a);
        // Charge-field pairs once, in the lower atom's row, with the ends that take a
        // field: a site and a charged partner it does not exclude.
        const bool owner = s.natpol_inv(a) > 0 && s.qe(b) != 0.0 && !field_excluded(a, b);
        const bool partner = s.natpol_inv(b) > 0 && s.qe(a) != 0.0 && !field_excluded(b, a);
        if (b > a && r < rshell && (owner || partner)) e.push_back(field_word(b, 0, owner, partner)), ++s.nlimite(1, a);
        if (b > a && r < rshell) al.push_back(pair_word(b, 0)), ++s.nlimita(1, a);
      }
    }
    auto store = [](Array<int32_t>& to, const std::vector<int32_t>& from) {
      to.allocate(Range(1, static_cast<int64_t>(from.size()) + 2));
      for (size_t k = 0; k < from.size(); ++k) to(static_cast<int64_t>(k) + 1) = from[k];
    };
    store(s.nbvdw, v), store(s.nbvdwe, e), store(s.nbalpha, al);
    // Groups: the hydrogen-bond range, no special groups, then the polarizable range.
    const int32_t ng = static_cast<int32_t>(groups.size() + polgroups.size());
    s.maxmol = ng + 1;
    s.molh.allocate(Range(1, 8 * s.maxmol));
    int32_t k = 0;
    for (const auto& g : groups) {
      ++k;
      for (size_t l = 0; l < g.size(); ++l) s.molh(8 * k - 7 + static_cast<int32_t>(l)) = g[l];
    }
    s.nfinlh = k;
    s.nooi = k + 1;
    s.nfings = k;
    for (const auto& g : polgroups) {
      ++k;
      for (size_t l = 0; l < g.size(); ++l) s.molh(8 * k - 7 + static_cast<int32_t>(l)) = g[l];
    }
    s.nfin_polarizable = k;
    extract_molh_fmm(io::listing_unit, t.cnt, t.arr, t.con, t.ff, t.run, t.grp, t.gm);
  }

  // Per-thread gradient columns of the current team.
  std::vector<double> columns() const {
    return std::vector<double>(static_cast<size_t>(p.length_optimal) * team(), 0.0);
  }
  // Sum of the columns in thread order, atoms 1..n.
  std::vector<double> summed(const std::vector<double>& c) const {
    std::vector<double> g(3 * static_cast<size_t>(n), 0.0);
    const size_t L = static_cast<size_t>(p.length_optimal);
    for (size_t t = 0; t < c.size() / L; ++t)
      for (size_t k = 0; k < g.size(); ++k) g[k] += c[t * L + k];
    return g;
  }

  std::vector<int32_t> types;
  std::vector<double> charges;
};

}  // namespace quendar::test
