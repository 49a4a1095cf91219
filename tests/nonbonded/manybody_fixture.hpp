// Small hydrogen-bonded clusters laid directly into a test's simulation record: atoms
// with types and atomic numbers, the group table, and partner lists built by brute
// force in the central image, with hand-chosen parameter sets.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "energy/molecules.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/hbond_carbonyl.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/hbond_strong.hpp"
#include "state/partage.hpp"

namespace quendar::test {

struct Atom {
  Vec x;
  int type, z;
};

struct Cluster {
  std::vector<Atom> atoms;
  std::vector<std::array<int, 8>> groups;  // slots (0 = empty)
  std::vector<int> molecule;               // per group: groups of one molecule never pair
};

// Unit vector and helpers for building geometries.
inline Vec unit(Vec a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}
inline Vec add(Vec a, Vec b, double s = 1.0) { return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]}; }

// Appends a water O, H1, H2 with H1 pointing along dir and H2 at 104.5 degrees
// from it, in the plane of dir and side; returns the oxygen's number.
inline int add_water(Cluster& c, Vec o, Vec dir, Vec side, int to = 10, int th = 11) {
  const Vec u = unit(dir);
  const double sd = side[0] * u[0] + side[1] * u[1] + side[2] * u[2];
  const Vec p = unit(add(side, u, -sd));
  const double a = 104.5 * M_PI / 180.0;
  const Vec h2 = add(o, add(Vec{std::cos(a) * u[0], std::cos(a) * u[1], std::cos(a) * u[2]},
                            Vec{std::sin(a) * p[0], std::sin(a) * p[1], std::sin(a) * p[2]}),
                     0.9572);
  const int n = static_cast<int>(c.atoms.size());
  c.atoms.push_back({o, to, 8});
  c.atoms.push_back({add(o, u, 0.9572), th, 1});
  c.atoms.push_back({h2, th, 1});
  return n + 1;
}

// Loads the cluster into p; ranges and parameters are set by the caller afterwards,
// then make_lists builds the partner lists.
inline void load_cluster(Partage& p, const Cluster& c) {
  Mol m;
  for (const auto& a : c.atoms) m.x.push_back(a.x);
  load(p, m);
  const int n = static_cast<int>(c.atoms.size());
  for (int i = 1; i <= n; ++i) {
    p.ntype(i) = c.atoms[static_cast<size_t>(i - 1)].type;
    p.matom(i) = c.atoms[static_cast<size_t>(i - 1)].z;
  }
  p.rvwalc1.allocate(Range(0, n));
  p.neq_alc.allocate(Range(0, n));
  const int ng = static_cast<int>(c.groups.size());
  p.molh.allocate(Range(8 * ng));
  p.molh_alc.allocate(Range(ng));
  p.local_molh.allocate(Range(ng));
  for (int g = 1; g <= ng; ++g) {
    p.local_molh(g) = g;
    for (int s = 1; s <= 8; ++s) p.molh(8 * g - 8 + s) = c.groups[static_cast<size_t>(g - 1)][static_cast<size_t>(s - 1)];
  }
  p.nbfinlt.allocate(Range(ng));
  p.nbfinlh.allocate(Range(ng));
  p.nbfinmet.allocate(Range(ng));
  p.numpar.fill(0);
  p.parlh.fill(0.0);
  p.partc.fill(0.0);
  p.rvw.fill(0.0);
  p.coxp.fill(0.0);
  p.numh.fill(0);
  p.cmodtp = false;
  p.rpolh = 6.25;
  p.rpolh2 = 6.25 * 6.25;
  p.rpolhm = 5.75;
  p.dlims = 2.0;
  p.cnew_rordre = true;
}

// Partner lists of every group: other groups whose heavy atoms lie within rcut,
// hydrogen-bond partners (groups up to nfinlh) first, then, for hydrogen-bond
// groups, the later groups as ion partners. With cmodtp a water pair is listed once.
inline void make_lists(Partage& p, const Cluster& c, double rcut) {
  const int ng = static_cast<int>(c.groups.size());
  std::vector<int> words;
  int64_t pos = 0;
  int32_t longest = 0;
  auto is_water = [&](int g) { return g >= p.nwi && g <= p.nwf; };
  for (int g = 1; g <= ng; ++g) {
    p.nbfinlt(g) = pos;
    int nh = 0, nm = 0;
    std::vector<int> ions;
    const int a = p.molh(8 * g - 7);
    for (int j = 1; j <= ng; ++j) {
      if (j == g || c.molecule[static_cast<size_t>(j - 1)] == c.molecule[static_cast<size_t>(g - 1)]) continue;
      const int b = p.molh(8 * j - 7);
      double r2 = 0;
      for (int k = 1; k <= 3; ++k) r2 += std::pow(p.g_x(3 * a - 3 + k) - p.g_x(3 * b - 3 + k), 2);
      if (r2 >= rcut * rcut) continue;
      if (j <= p.nfinlh || g > p.nfinlh) {
        if (p.cmodtp && is_water(g) && is_water(j) && !(a < b)) continue;
        words.push_back(j);
        words.push_back(39);
        ++nh;
      } else {
        ions.push_back(j);
      }
    }
    for (int j : ions) {
      words.push_back(j);
      words.push_back(39);
      ++nm;
    }
    p.nbfinlh(g) = nh;
    p.nbfinmet(g) = nh + nm;
    pos += 2 * (nh + nm);
    longest = std::max(longest, nh);
  }
  p.nblh.allocate(Range(std::max<int64_t>(pos, 1)));
  for (size_t k = 0; k < words.size(); ++k) p.nblh(static_cast<int64_t>(k) + 1) = words[k];
  p.maxlhf = longest;
  p.maxha = 4;
}

// The many-body terms on a whole record, each theme handed where the term takes it.
inline void enerlh1_on(Partage& p, const double* x, double& elhd, double* gr) {
  Themes t(p);
  enerlh1(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, x, elhd, gr);
}
inline void enerlh2_on(Partage& p, const double* x, double& elhd, double& virt, double* gr) {
  Themes t(p);
  enerlh2(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, t.mb, x, elhd, virt, gr);
}
inline void enerslh_on(Partage& p, const double* x, double& elhd, double& virt, double* gr) {
  Themes t(p);
  enerslh(t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, t.mb, x, elhd, virt, gr);
}
inline void enertc_on(Partage& p, const double* x, double& etcd, double& virt, double* gr) {
  Themes t(p);
  enertc(t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, x, etcd, virt, gr);
}

enum class Term { lh1, lh2, slh, tc };

// One call of a term on the coordinates in g_x: its energy (all the components it
// writes) and the gradient summed over the thread columns.
inline double run_term(Partage& p, Term t, std::vector<double>* grad = nullptr, double* virial = nullptr) {
  const int nt = std::max(1, parallel.nthreads);
  const int64_t lopt = p.length_optimal;
  std::vector<double> buf(static_cast<size_t>(lopt * nt), 0.0);
  p.elh = p.ereplh = p.erep = p.ephob1 = p.eslh = p.etcm = p.e3tc = 0.0;
  p.pstres.fill(0.0);
  double e = 0.0, vir = 0.0;
  const double* x = p.g_x.data();
  switch (t) {
    case Term::lh1:
      enerlh1_on(p, x, p.elh, buf.data());
      e = p.elh + p.ereplh + p.erep + p.ephob1;
      vir = p.pstres(1, 1);
      break;
    case Term::lh2:
      enerlh2_on(p, x, p.elh, vir, buf.data());
      e = p.elh + p.ereplh;
      break;
    case Term::slh:
      enerslh_on(p, x, p.eslh, vir, buf.data());
      e = p.eslh;
      break;
    case Term::tc:
      enertc_on(p, x, p.etcm, vir, buf.data());
      e = p.etcm;
      break;
  }
  if (grad) {
    grad->assign(static_cast<size_t>(3 * p.nato), 0.0);
    for (int c = 0; c < nt; ++c)
      for (int i = 0; i < 3 * p.nato; ++i) (*grad)[static_cast<size_t>(i)] += buf[static_cast<size_t>(c * lopt + i)];
  }
  if (virial) *virial = vir;
  return e;
}

}  // namespace quendar::test
