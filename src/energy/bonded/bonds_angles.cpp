// Bond stretching, angle bending and the composite improper term of the fast level,
// each thread over its own items, the items that span threads after the region.
#include "energy/bonded/bonded_terms.hpp"

#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "energy/bonded/bend.hpp"
#include "energy/bonded/dihedral.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// One record per block, or one for the serial items; vir collects the bond virial only.
struct Sums {
  double eb = 0, ea = 0, et = 0, vir = 0;
};

// Pointers are shifted so that atoms, items and types keep their table numbers as indices. Tables
// that are not allocated are null, so their item counts must then be zero. The scales multiply the
// energies and the bond virial, while gradients are accumulated without them.
struct BondedView {
  const double* x;
  double* gr;
  const double* sloc;   // bond and improper scale, base()-indexed by atom
  const double* sbend;  // bending scale
  const int32_t* mbond;
  const int32_t* mangle;
  const int32_t* mtor;
  const int32_t* ntbond;
  const int32_t* ntangle;
  const int32_t* nttor;
  const double* ckbond;
  const double* r0;
  const double* ckang;
  const double* theta0;
  const double* vtor;  // vtor(0:3, e) at vtor[4e + row]
};

// Pointer p with p[rows*c + (r - r0)] = a(r, c): column-major walk with the table's
// own column numbers.
template <class T>
const T* column_base(const Array<T, 2>& a, int64_t r0) {
  // For a two-row table with bounds starting at 1 the result is data() - 2, so item 1 is read at
  // p[2] and p[3].
  return a.data() + (r0 - a.lbound(1)) - a.extent(1) * a.lbound(2);
}

// Particle numbers start at 1, so particle 1 maps to offset 0.
inline const double* at(const double* x, int32_t i) { return x + 3 * (i - 1); }
inline double* at(double* x, int32_t i) { return x + 3 * (i - 1); }

void bond(const BondedView& m, int32_t b, Sums& s) {
  const int32_t ia = m.mbond[2 * b], ib = m.mbond[2 * b + 1];
  const int32_t e = m.ntbond[b];
  const double k = m.ckbond[e], rr0 = m.r0[e];
  const double* xa = at(m.x, ia);
  const double* xb = at(m.x, ib);
  const double d[3] = {xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]};
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // The reciprocal length y serves twice: r2 * y is the length, and y * d the unit vector in the
  // gradient.
  const double y = frsqrt(r2);
  const double r = r2 * y;
  const double sc = m.sloc[ia] * m.sloc[ib];
  const double dr = r - rr0;
  s.eb += k * dr * dr * sc;
  const double g = 2.0 * k * dr * y;
  double* ga = at(m.gr, ia);
  double* gb = at(m.gr, ib);
  for (int c = 0; c < 3; ++c) {
    ga[c] += g * d[c];
    gb[c] -= g * d[c];
  }
  // The virial is r dE/dr. With k 300, r0 1.0, r 1.1 and unit scales, the energy is 3, dE/dr is 60
  // and the virial 66.
  s.vir += sc * r * 2.0 * k * dr;
}

void angle(const BondedView& m, int32_t a, Sums& s) {
  const int32_t i = m.mangle[3 * a], j = m.mangle[3 * a + 1], k = m.mangle[3 * a + 2];
  const int32_t e = m.ntangle[a];
  const double kk = m.ckang[e], th0 = m.theta0[e];
  const double* xi = at(m.x, i);
  const double* xj = at(m.x, j);
  const double* xk = at(m.x, k);
  double u[3], v[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = xi[c] - xj[c];
    v[c] = xk[c] - xj[c];
  }
  // A and B are inverse squared lengths, so R is 1/(|u||v|) from a single square root.
  const double A = 1.0 / (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double B = 1.0 / (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double R = std::sqrt(A * B);
  const Bend b = bend((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) * R);
  const double c = b.c, theta = b.theta;
  // G is (dE/dtheta)/sin(theta). The straight case takes the series form, because sn may be zero
  // there.
  const double G = b.straight ? straight_over_sine(b, 2.0 * kk, th0) : 2.0 * kk * (theta - th0) / b.sn;
  const double dth = theta - th0;
  s.ea += kk * dth * dth * m.sbend[i] * m.sbend[j] * m.sbend[k];
  double gi[3], gk[3];
  for (int q = 0; q < 3; ++q) {
    // The chain rule through the cosine: dtheta/dcos = -1/sin(theta) gives the minus sign, and the
    // bracket is dcos/du.
    gi[q] = -G * (R * v[q] - c * A * u[q]);
    gk[q] = -G * (R * u[q] - c * B * v[q]);
  }
  double* pi_ = at(m.gr, i);
  double* pj = at(m.gr, j);
  double* pk = at(m.gr, k);
  for (int q = 0; q < 3; ++q) {
    pi_[q] += gi[q];
    pk[q] += gk[q];
    // The central atom takes the opposite of both end gradients, so the term exerts no net force.
    pj[q] -= gi[q] + gk[q];
  }
  // The bending virial u.gi + v.gk vanishes analytically and is not accumulated.
}

void improper(const BondedView& m, int32_t t, Sums& s) {
  const int32_t* at4 = m.mtor + 4 * t;
  const int32_t a = at4[0], b = at4[1], c = at4[2], d = at4[3];
  Dihedral h;
  dihedral_setup(at(m.x, a), at(m.x, b), at(m.x, c), at(m.x, d), h);
  double co = h.co, phi, sn, D;
  constexpr double pi = constants::pi;
  // Rounding can carry the cosine past the limits, where acos gives NaN. The end values are
  // therefore set directly, with a finite D in place of 1/sin(phi).
  if (co <= -1.0) {
    phi = pi;
    sn = sin_pi;
    co = -1.0;
    D = 1.0 / (1.0 - pi * pi / 6.0);
  } else if (co >= 1.0) {
    phi = 0.0;
    sn = 0.0;
    co = 1.0;
    D = 1.0;
  } else {
    phi = std::acos(co);
    sn = std::sin(phi);
    D = std::fabs(sn) <= tiny_sp ? 1.0 / (1.0 - phi * phi / 6.0) : 1.0 / sn;
  }
  // Item t owns three consecutive type entries, 3t-2 to 3t: a harmonic term, a pair of Gaussians
  // and a power of the sine. Item 2 reads entries 4, 5 and 6.
  const double* v1 = m.vtor + 4 * m.nttor[3 * t - 2];
  const double* v2 = m.vtor + 4 * m.nttor[3 * t - 1];
  const double* v3 = m.vtor + 4 * m.nttor[3 * t];
  const double K = v1[1], phi0 = v1[3];
  const double A = v2[1], w = v2[2], phi1 = v2[3];
  const double C = v3[1], nu = v3[2];
  const int n = static_cast<int>(std::lround(nu));
  double sinn = 1.0;
  // Integer power by repeated multiplication, inverted for a negative exponent: sn 0.5 with nu -2
  // gives 1/0.25 = 4. The derivative below uses nu itself, so nu has to be a whole number.
  for (int q = 0; q < (n > 0 ? n : -n); ++q) sinn *= sn;
  if (n < 0) sinn = 1.0 / sinn;
  // acos yields phi without its sign, and the Gaussians at +phi1 and -phi1 make the term even in
  // phi.
  const double dm = phi - phi1, dp = phi + phi1;
  const double em = std::exp(-w * dm * dm), ep = std::exp(-w * dp * dp);
  const double sc = m.sloc[a] * m.sloc[b] * m.sloc[c] * m.sloc[d];
  s.et += (A * (em + ep) + K * (phi - phi0) * (phi - phi0) + C * sinn) * sc;
  // F is dE/dcos(phi), that is -dE/dphi times D; the sine term carries a second D to lower its
  // power by one.
  const double F =
      D * (2.0 * A * w * (dm * em + dp * ep) - 2.0 * K * (phi - phi0) - nu * co * C * sinn * D);
  double ga[3], gb[3], gd[3];
  dihedral_dcos(h, co, ga, gb, gd);
  dihedral_scatter(m.gr, at4, F, ga, gb, gd);
}

}  // namespace

void enerkb(const ReplicaOptions& repopt, const StructureState& st,
            const Topology& top, const BondedParameters& bp, EnergyState& en, const double* x,
            double& eb, double& eang, double& et, double* gr) {
  // No bonds means no work at all: angles and impropers are skipped too.
  if (st.call_water || st.nbond == 0) return;
  const double* sloc = st.ecor.base();
  const double* sbend = st.ecor.base();
  // In replica exchange the replica's own scales replace the usual ones, except that bending keeps
  // the usual ones when c_rep_bending is set.
  if (repopt.c_rep_exc && repopt.n_segname_hre >= 1 && en.ecor_hre.allocated()) {
    sloc = en.ecor_hre.base();
    sbend = repopt.c_rep_bending ? st.ecor.base() : en.ecor_hre.base();
  }
  const BondedView m{x,
                     gr,
                     sloc,
                     sbend,
                     column_base(st.mbond, 1),
                     top.mangle.allocated() ? column_base(top.mangle, 1) : nullptr,
                     st.mtor.allocated() ? column_base(st.mtor, 1) : nullptr,
                     bp.ntbond.base(),
                     bp.ntangle.allocated() ? bp.ntangle.base() : nullptr,
                     bp.nttor.allocated() ? bp.nttor.base() : nullptr,
                     bp.ckbond.base(),
                     bp.r0.base(),
                     bp.ckang.allocated() ? bp.ckang.base() : nullptr,
                     bp.theta0.allocated() ? bp.theta0.base() : nullptr,
                     bp.vtor.allocated() ? column_base(bp.vtor, 0) : nullptr};
  Sums tot;
  const int32_t nt = team();
  // Blocks of items whose atoms all belong to the block, run by any thread as it
  // comes free (no two blocks write one atom); their sums added in block order, the
  // same on any team, one thread included.
  if (top.nbond_omp.allocated()) {
    const int32_t* lb = top.list_bond_omp.base();
    const int32_t* la = top.list_angle_omp.base();
    const int32_t* lt = top.list_mtor_omp.base();
    // The bounds run from 0 to nblock and are cumulative: 0, 40, 75 gives block 0 the list entries
    // 1 to 40 and block 1 entries 41 to 75.
    const int32_t nblock = static_cast<int32_t>(top.nbond_omp.ubound());
    std::vector<Sums> part(static_cast<size_t>(nblock));
#pragma omp parallel for schedule(dynamic, 1) num_threads(nt) if (nblock > 1)
    for (int32_t b = 0; b < nblock; ++b) {
      Sums s;
      for (int32_t k = top.nbond_omp(b) + 1; k <= top.nbond_omp(b + 1); ++k) bond(m, lb[k], s);
      for (int32_t k = top.nang_omp(b) + 1; k <= top.nang_omp(b + 1); ++k) angle(m, la[k], s);
      for (int32_t k = top.ntor_omp(b) + 1; k <= top.ntor_omp(b + 1); ++k) improper(m, lt[k], s);
      // Each block sums into a local record and stores it once, so threads do not keep writing to
      // neighbouring elements of part.
      part[static_cast<size_t>(b)] = s;
    }
    for (const Sums& s : part) {
      tot.eb += s.eb;
      tot.ea += s.ea;
      tot.et += s.et;
      tot.vir += s.vir;
    }
  }
  // Items that span blocks share atoms with them, so they run serially after the parallel region.
  // Element 0 of each list is its count. The other branch covers every item, so block lists need
  // these lists beside them or items would be added twice.
  if (top.complement_bond_omp.allocated()) {
    const int32_t* cb = top.complement_bond_omp.base();
    const int32_t* ca = top.complement_angle_omp.base();
    const int32_t* ct = top.complement_mtor_omp.base();
    for (int32_t k = 1; k <= cb[0]; ++k) bond(m, cb[k], tot);
    for (int32_t k = 1; k <= ca[0]; ++k) angle(m, ca[k], tot);
    for (int32_t k = 1; k <= ct[0]; ++k) improper(m, ct[k], tot);
  } else {
    for (int32_t k = 1; k <= st.nbond; ++k) bond(m, k, tot);
    for (int32_t k = 1; k <= top.nang; ++k) angle(m, k, tot);
    for (int32_t k = top.ntor(1) + 1; k <= top.ntor(2); ++k) improper(m, k, tot);
  }
  // Added to the caller's values, which must be initialised beforehand.
  eb += tot.eb;
  eang += tot.ea;
  et += tot.et;
  en.pstres(1, 1) += tot.vir;
}

}  // namespace quendar
