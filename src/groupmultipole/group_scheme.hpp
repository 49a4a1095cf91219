// Pieces shared by the group-multipole operations: the inverse distance, the
// quintic switch, the member table of the taken groups and the charge expansion of a
// group about the plain mean of its members.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "base/parallel.hpp"
#include "base/work_units.hpp"
#include "state/constants.hpp"
#include "state/group_multipole.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar::gmp {

using constants::coulomb;  // kcal·Å/(mol·e²)

// Every inverse distance of the scheme: the pair kernels' own (double-precision root
// and quotient).
inline double rsqrt(double v) { return frsqrt(v); }

// Quintic switch S(t), 1 before t = 0, 0 after t = 1 and for a NaN; dS/dt in ds.
inline double quintic(double t, double& ds) {
  ds = dsmooth5_clamped(t);
  return smooth5_clamped(t);
}

// Members of the taken groups in flat form: group j (1..G) holds atoms
// atom[8(j-1) + l], l = 0..last(j), with weighted charge q and weight w per slot.
struct Members {
  int32_t G = 0, Gn = 0;
  std::vector<int32_t> atom, last, last_charged;
  const double* q = nullptr;
  const double* w = nullptr;

  explicit Members(const GroupMultipoleArrays& gm) {
    if (!gm.molh_fmm.allocated()) return;
    G = gm.molh_fmm(-1);
    Gn = gm.molh_fmm(0);
    last.assign(static_cast<size_t>(G) + 1, -1);
    last_charged.assign(static_cast<size_t>(G) + 1, -1);
    for (int32_t j = 1; j <= G; ++j) {
      last[j] = gm.length_molh_fmm(2, j);
      last_charged[j] = gm.length_molh_fmm(1, j);
    }
    if (G > 0) atom.assign(gm.member_fmm.data(), gm.member_fmm.data() + 8 * static_cast<size_t>(G));
    if (G > 0) {
      q = gm.qq_fmm.data();
      w = gm.weight_fmm.data();
    }
  }
  int32_t at(int32_t j, int32_t l) const { return atom[8 * (j - 1) + l]; }
  double qw(int32_t j, int32_t l) const { return q[8 * (j - 1) + l]; }
  double wt(int32_t j, int32_t l) const { return w[8 * (j - 1) + l]; }
};

// The near groups of the current group and the member entries gathered from them
// (atom, coordinates, weighted charge, soft-core term, weight, dipole, and the term the
// current member sends back). Capacity: every member entry of the tables, which no
// group's near list can exceed, since each near group is gathered once.
struct NearAtoms {
  std::vector<int32_t> groups, atom;
  std::vector<double> x, y, z, q, rv, w, mu, out;
  explicit NearAtoms(const Members& m) {
    size_t n = 0;
    for (int32_t j = 1; j <= m.G; ++j) n += static_cast<size_t>(m.last[j] + 1);
    groups.reserve(static_cast<size_t>(m.G));
    atom.reserve(n);
    for (auto* v : {&x, &y, &z, &q, &rv, &w}) v->reserve(n);
    mu.reserve(3 * n);
    out.reserve(3 * n);
  }
  void clear() {
    atom.clear();
    for (auto* v : {&x, &y, &z, &q, &rv, &w, &mu, &out}) v->clear();
  }
};

// What every group-multipole pass starts from: the members of the groups, the
// distance rmax (rlimg2) within which two groups are summed atom by atom, the atoms'
// charges, radii and site numbers, the ions, the team and its gradient column length.
struct Pass {
  const GroupMultipoleArrays& gm;
  Members mem;
  double rmax;
  const double* qe;
  const double* rv;
  const int32_t* inv;
  int32_t nion;
  const int32_t* ion;
  int64_t lopt;
  int32_t nt;
  Pass(const EnergyOptions& eopt, const StructureState& st)
      : gm(st), mem(gm), rmax(eopt.rlimg2), qe(st.qe.base()), rv(st.rvwalc1.base()), inv(st.natpol_inv.base()),
        nion(gm.list_ion_fmm.allocated() ? gm.list_ion_fmm(0) : 0), ion(nion > 0 ? gm.list_ion_fmm.base() : nullptr),
        lopt(st.length_optimal), nt(team()) {}
  // Per-thread near-atom lists, sized before the region for every member entry of the
  // tables (the most any group can gather), so that no store inside it reallocates.
  std::vector<NearAtoms> near_lists() const {
    std::vector<NearAtoms> near;
    near.reserve(static_cast<size_t>(nt));
    for (int32_t t = 0; t < nt; ++t) near.emplace_back(mem);
    return near;
  }
};

// Centre, charge dipole and second moments of every group (index 1..G).
struct Expansions {
  std::vector<double> cx, cy, cz, px, py, pz, qxx, qxy, qxz, qyy, qyz, qzz, r2;
  std::vector<uint8_t> used;  // a group with no member in the range taken has no centre
  explicit Expansions(int32_t G) {
    const size_t n = static_cast<size_t>(G) + 1;
    for (auto* v : {&cx, &cy, &cz, &px, &py, &pz, &qxx, &qxy, &qxz, &qyy, &qyz, &qzz, &r2}) v->assign(n, 0.0);
    used.assign(n, 0);
  }

  // Members 0..L of group j: centre as the plain mean of their positions; dipole
  // Σ w a and second moments Σ (w/2) a_a a_b of the weighted charges, a the offset
  // from the centre; r2 = -Σ (w/2)|a|².
  void charges(const Members& m, int32_t j, int32_t L, const double* x) {
    used[j] = L >= 0;
    if (L < 0) return;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (int32_t l = 0; l <= L; ++l) {
      const int32_t a = m.at(j, l);
      sx += x[3 * a - 3];
      sy += x[3 * a - 2];
      sz += x[3 * a - 1];
    }
    const double inv = 1.0 / (L + 1);
    cx[j] = sx * inv;
    cy[j] = sy * inv;
    cz[j] = sz * inv;
    double dx = 0, dy = 0, dz = 0, xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0, tr = 0;
    for (int32_t l = 0; l <= L; ++l) {
      const int32_t a = m.at(j, l);
      const double w = m.qw(j, l), h = 0.5 * w;
      const double ax = x[3 * a - 3] - cx[j], ay = x[3 * a - 2] - cy[j], az = x[3 * a - 1] - cz[j];
      dx += w * ax;
      dy += w * ay;
      dz += w * az;
      xx += h * ax * ax;
      yy += h * ay * ay;
      zz += h * az * az;
      xy += h * ax * ay;
      xz += h * ax * az;
      yz += h * ay * az;
      tr -= h * (ax * ax + ay * ay + az * az);
    }
    px[j] = dx, py[j] = dy, pz[j] = dz;
    qxx[j] = xx, qxy[j] = xy, qxz[j] = xz, qyy[j] = yy, qyz[j] = yz, qzz[j] = zz, r2[j] = tr;
  }
};

// One row of the centre-distance table: d = c_j - c_l, t1 = p_l·d + r2_l, t2 = d·Q_l·d
// (off-diagonal moments counted twice), s = 1/r, r, s² (all 1 below 1 Å or for NaN).
struct CentrePair {
  double dx, dy, dz, t1, t2, s, r, s2;
};

inline CentrePair centre_pair(const Expansions& e, int32_t j, int32_t l) {
  CentrePair c;
  c.dx = e.cx[j] - e.cx[l];
  c.dy = e.cy[j] - e.cy[l];
  c.dz = e.cz[j] - e.cz[l];
  c.t1 = e.px[l] * c.dx + e.py[l] * c.dy + e.pz[l] * c.dz + e.r2[l];
  c.t2 = e.qxx[l] * c.dx * c.dx + e.qyy[l] * c.dy * c.dy + e.qzz[l] * c.dz * c.dz +
         2.0 * (e.qxy[l] * c.dx * c.dy + e.qxz[l] * c.dx * c.dz + e.qyz[l] * c.dy * c.dz);
  const double rr = c.dx * c.dx + c.dy * c.dy + c.dz * c.dz;
  if (rr < 1.0 || std::isnan(rr)) {
    c.s = c.r = c.s2 = 1.0;
  } else {
    c.s = rsqrt(rr);
    c.r = rr * c.s;
    c.s2 = c.s * c.s;
  }
  return c;
}

// Potential of group l's expansion at c_j (charge Q) and its gradient.
inline double far_potential(const Expansions& e, int32_t l, double Q, const CentrePair& c, double g[3]) {
  const double s = c.s, s3 = s * c.s2, s5 = s3 * c.s2, s7 = s5 * c.s2;
  const double qdx = e.qxx[l] * c.dx + e.qxy[l] * c.dy + e.qxz[l] * c.dz;
  const double qdy = e.qxy[l] * c.dx + e.qyy[l] * c.dy + e.qyz[l] * c.dz;
  const double qdz = e.qxz[l] * c.dx + e.qyz[l] * c.dy + e.qzz[l] * c.dz;
  const double rad = Q * s3 + 3.0 * c.t1 * s5 + 15.0 * c.t2 * s7;
  g[0] = e.px[l] * s3 + 6.0 * qdx * s5 - c.dx * rad;
  g[1] = e.py[l] * s3 + 6.0 * qdy * s5 - c.dy * rad;
  g[2] = e.pz[l] * s3 + 6.0 * qdz * s5 - c.dz * rad;
  return Q * s + c.t1 * s3 + 3.0 * c.t2 * s5;
}

// Far-field sums of one current group: gradient F, second derivatives H (row-major
// 3×3) and the charge-only third derivatives (ten sums R of -15 Q d_a d_b d_c s⁷, and
// v = Σ 6 Q d s⁵, w = Σ -3 Q d s⁵), for the Taylor step g = F + H e + ½ D:ee.
struct FarSums {
  double F[3] = {0, 0, 0};
  double H[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double R[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // xxx xxy xxz xyy xyz xzz yyy yyz yzz zzz
  double v[3] = {0, 0, 0}, w[3] = {0, 0, 0};

  // Charge Q at displacement d: second and third derivatives of Q/r.
  void charge(double Q, const CentrePair& c) {
    const double d[3] = {c.dx, c.dy, c.dz};
    const double s3 = c.s * c.s2, s5 = s3 * c.s2, s7 = s5 * c.s2;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) H[3 * a + b] += Q * (3.0 * d[a] * d[b] * s5 - (a == b ? s3 : 0.0));
    const double f = -15.0 * Q * s7;
    int n = 0;
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b)
        for (int k = b; k < 3; ++k) R[n++] += f * d[a] * d[b] * d[k];
    for (int a = 0; a < 3; ++a) {
      v[a] += 6.0 * Q * d[a] * s5;
      w[a] += -3.0 * Q * d[a] * s5;
    }
  }
  // Second derivatives of the potential of a point dipole P at displacement d.
  void dipole(const double P[3], const CentrePair& c) {
    const double d[3] = {c.dx, c.dy, c.dz};
    const double s3 = c.s * c.s2, s5 = s3 * c.s2, s7 = s5 * c.s2;
    const double pd = P[0] * d[0] + P[1] * d[1] + P[2] * d[2];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        H[3 * a + b] += 15.0 * pd * d[a] * d[b] * s7 - 3.0 * s5 * (P[a] * d[b] + P[b] * d[a] + (a == b ? pd : 0.0));
  }
  // g = F + H e + ½ D:ee at offset e from the centre.
  void taylor(const double e[3], double g[3]) const {
    static constexpr int idx[3][3][3] = {{{0, 1, 2}, {1, 3, 4}, {2, 4, 5}},
                                         {{1, 3, 4}, {3, 6, 7}, {4, 7, 8}},
                                         {{2, 4, 5}, {4, 7, 8}, {5, 8, 9}}};
    const double ve = v[0] * e[0] + v[1] * e[1] + v[2] * e[2];
    const double ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    for (int a = 0; a < 3; ++a) {
      double t = 0.0;
      for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 3; ++k) t += R[idx[a][b][k]] * e[b] * e[k];
      g[a] = F[a] + H[3 * a] * e[0] + H[3 * a + 1] * e[1] + H[3 * a + 2] * e[2] + 0.5 * t + 0.5 * ve * e[a] -
             0.5 * ee * w[a];
    }
  }
};

// The loops of a group pass that add into the gradient (the group pairs, the single
// atoms' pairs, the pair-list terms, the site corrections), cut into units set by the
// work alone and dealt as threads come free: each unit adds into a column of its own
// and keeps its own sums, and the columns go into the team's first column in unit
// order, so that the pass gives the same bits on any team, one thread included.
struct PassUnits {
  using Sums = std::array<double, 3>;
  // Before the region: loops of the given item counts (items 1..n of each), for a team
  // of nt threads, columns of ld rows.
  PassUnits(std::vector<int64_t> sizes, int32_t nt, int64_t ld)
      : n(std::move(sizes)), lopt(ld), columns(pass_columns()) {
    first.push_back(0);
    for (const int64_t k : n) first.push_back(first.back() + (k > 0 ? unit_count(k, nt, units_per_thread) : 0));
    sums.assign(static_cast<size_t>(first.back()), Sums{0.0, 0.0, 0.0});
    columns.shape(first.back(), ld, nt);
    dealer.reset(first.back());
  }
  // By every thread of the region: body(loop, i, g, s) for item i of each loop, g the
  // unit's column (gr itself for a pass of one unit on one thread), s its sums; then
  // the columns into gr.
  template <class Body>
  void run(double* gr, Body&& body) {
    for (int32_t u = dealer.take(); u >= 0; u = dealer.take()) {
      int32_t loop = 0;
      while (u >= first[static_cast<size_t>(loop) + 1]) ++loop;
      const int32_t nu = first[static_cast<size_t>(loop) + 1] - first[static_cast<size_t>(loop)];
      const Run r = even_run(n[static_cast<size_t>(loop)], nu, u - first[static_cast<size_t>(loop)]);
      double* g = columns.open(u, 0, lopt, gr);
      Sums& s = sums[static_cast<size_t>(u)];
      for (int32_t i = r.i0; i <= r.i1; ++i) body(loop, i, g, s);
      columns.close(u);
    }
    columns.add_into(gr, 0, lopt);
  }
  // After the region: the units' sums k, in unit order.
  double sum(int k) const {
    double t = 0.0;
    for (const Sums& s : sums) t += s[static_cast<size_t>(k)];
    return t;
  }

  std::vector<int64_t> n;
  std::vector<int32_t> first;  // first unit of each loop, then the count of all
  std::vector<Sums> sums;
  int64_t lopt;
  UnitColumns& columns;
  UnitDealer dealer;
};

}  // namespace quendar::gmp
