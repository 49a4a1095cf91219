// Potential and field at the particles: Ewald real space (erfc kernels B0..B2,
// switched over the last rclh before the cut-off, every periodic image within it),
// the reciprocal sum over the plain vector list, the plain cell-and-images sum and
// the damping correction exp(a r) of close pairs. Serial sums in a fixed order, so
// that a result never depends on the thread count.
#include "analysis/site_potential.hpp"

#include <cmath>
#include <complex>
#include <vector>

#include "base/errors.hpp"
#include "base/switching.hpp"
#include "ewald/defper.hpp"
#include "forcefield/ffm_file.hpp"
#include "io/input.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Two particles closer than this have no potential at each other.
constexpr double coincide2 = 1.0e-12;  // Å², (1e-6 Å)²

// Dielectric constants above this stand for an infinite one (no surface term).
constexpr double infinite_dielec = 900.0;

[[noreturn]] void coinciding(int32_t i, int32_t j, double r2) {
  fatal("(//,' Error poten : particles ',i0,' and ',i0,' are ',es10.3,' A apart; the potential at one of them ',"
        "'due to the other is not defined, must stop',//)",
        i, j, std::sqrt(r2));
}

int32_t particles(const StructureState& st) { return st.ntot_part; }

// The processing order: natvdw when it holds a permutation of the particles, else
// index order.
std::vector<int32_t> order(const StructureState& st) {
  const int32_t n = particles(st);
  std::vector<int32_t> o(static_cast<size_t>(n));
  bool ok = st.natvdw.allocated() && st.natvdw.lbound() <= 1 && st.natvdw.ubound() >= n;
  std::vector<char> seen(static_cast<size_t>(n) + 1, 0);
  for (int32_t k = 1; ok && k <= n; ++k) {
    const int32_t i = st.natvdw(k);
    ok = i >= 1 && i <= n && !seen[static_cast<size_t>(i)];
    if (ok) seen[static_cast<size_t>(i)] = 1;
    o[static_cast<size_t>(k - 1)] = i;
  }
  if (!ok)
    for (int32_t k = 1; k <= n; ++k) o[static_cast<size_t>(k - 1)] = k;
  return o;
}

void check_length(const Array<double, 1>& a, int64_t n, const char* what) {
  if (!a.allocated() || a.lbound() > 1 || a.ubound() < n)
    fatal("(//,' Error poten : the ',a,' array holds fewer than ',i0,' values, must stop',//)", std::string(what), n);
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Real-space Ewald kernels of one pair: potential and field at both ends, switched.
struct RealSpace {
  double alpha, alpha2, g1, g2, rc2, rs, wsw;
  bool switched;

  // d = xi - xj (image included), r2 = |d|²; adds to phi_i, e_i (the owner's
  // accumulators) and to pot_j, e_j; both_ends false for a particle and its own image
  // (the image set holds t and -t, so that each end is met once).
  void pair(const double* d, double r2, double qi, const double* pi, double qj, const double* pj, double& phi_i,
            double* e_i, double* pot_j, double* e_j, bool both_ends) const {
    const double r = std::sqrt(r2), ir2 = 1.0 / r2;
    const double b0 = std::erfc(alpha * r) / r;
    const double ex = std::exp(-alpha2 * r2);
    const double b1 = (b0 + g1 * ex) * ir2;
    const double b2 = (3.0 * b1 + g2 * ex) * ir2;
    double s = 1.0, ds = 0.0;
    if (switched && r > rs) switch_(r, rs, wsw, s, ds);
    const double dpj = dot(d, pj);
    const double phij = qj * b0 + dpj * b1;
    phi_i += s * phij;
    const double ci = s * (qj * b1 + dpj * b2) - phij * ds / r;
    for (int c = 0; c < 3; ++c) e_i[c] += d[c] * ci - s * b1 * pj[c];
    if (!both_ends) return;
    const double dpi = dot(d, pi);
    const double phji = qi * b0 - dpi * b1;
    *pot_j += s * phji;
    const double cj = s * (dpi * b2 - qi * b1) + phji * ds / r;
    for (int c = 0; c < 3; ++c) e_j[c] += d[c] * cj - s * b1 * pi[c];
  }
};

// Image shifts n (box edges) of one axis that bring the separation dx - n l within
// the cut-off rc.
void shifts(double dx, double l, double rc, int32_t& lo, int32_t& hi) {
  lo = static_cast<int32_t>(std::ceil((dx - rc) / l));
  hi = static_cast<int32_t>(std::floor((dx + rc) / l));
}

// Plain Coulomb potential of a charge q and dipole p at separation d (field point
// minus source) and its field.
void coulomb(const double* d, double r2, double q, const double* p, double& phi, double* e) {
  const double ir2 = 1.0 / r2, ir = std::sqrt(ir2), ir3 = ir * ir2, ir5 = ir3 * ir2;
  const double dp = dot(d, p);
  phi += q * ir + dp * ir3;
  const double c = q * ir3 + 3.0 * dp * ir5;
  for (int k = 0; k < 3; ++k) e[k] += d[k] * c - p[k] * ir3;
}

}  // namespace

Array<double, 1> particle_dipoles(const StructureState& st, const Array<double, 1>& p1) {
  const int32_t n = particles(st);
  Array<double, 1> pm(3 * static_cast<int64_t>(std::max(n, 1)));
  pm.fill(0.0);
  if (!st.natpol_inv.allocated() || !p1.allocated()) return pm;
  for (int32_t i = 1; i <= n && i <= st.natpol_inv.ubound(); ++i) {
    const int32_t k = st.natpol_inv(i);
    if (k < 1 || 3 * static_cast<int64_t>(k) > p1.ubound()) continue;
    for (int c = 0; c < 3; ++c) pm(3 * i - 2 + c) = p1(3 * k - 2 + c);
  }
  return pm;
}

void phidir(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot,
            Array<double, 1>& eelec) {
  const StructureState& st = in.st;
  const EwaldState& ew = in.ew;
  const int32_t n = particles(st);
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();
  double* phi = pot.base();
  double* E = eelec.base();
  const double rc = in.eopt.rlimg2, w = in.pt.rclh, vbox = st.vbox;
  const RealSpace rs{ew.aper, ew.aper2, ew.gper1, ew.gper2, rc * rc, rc - w, w > 0.0 ? 1.0 / w : 0.0, w > 0.0};
  const double eps = in.eopt.cdielec;
  const bool surface = eps <= infinite_dielec;
  const double csurf = surface ? -2.0 * constants::pi / ((2.0 * eps + 1.0) * vbox) : 0.0;

  // Surface field of the cell's total moment M = sum q x + p.
  if (surface) {
    double m[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 1; i <= n; ++i)
      for (int c = 0; c < 3; ++c) m[c] += q[i] * X[3 * i - 2 + c] + P[3 * i - 2 + c];
    const double f = 4.0 * constants::pi / ((2.0 * eps + 1.0) * vbox);
    for (int32_t i = 1; i <= n; ++i)
      for (int c = 0; c < 3; ++c) E[3 * i - 2 + c] -= f * m[c];
  }

  const double box[3] = {st.dlx, st.dly, st.dlz};
  const std::vector<int32_t> o = order(st);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t i = o[static_cast<size_t>(k - 1)];
    const double* xi = X + 3 * i - 2;
    const double* pi = P + 3 * i - 2;
    double phi_i = 0.0, e_i[3] = {0.0, 0.0, 0.0};
    // Own periodic images: the charge and dipole of i seen through every shift within
    // the cut-off.
    {
      int32_t lo[3], hi[3];
      for (int c = 0; c < 3; ++c) shifts(0.0, box[c], rc, lo[c], hi[c]);
      for (int32_t a = lo[0]; a <= hi[0]; ++a)
        for (int32_t b = lo[1]; b <= hi[1]; ++b)
          for (int32_t cz = lo[2]; cz <= hi[2]; ++cz) {
            if (a == 0 && b == 0 && cz == 0) continue;
            const double d[3] = {-a * box[0], -b * box[1], -cz * box[2]};
            const double r2 = dot(d, d);
            if (r2 < rs.rc2) rs.pair(d, r2, q[i], pi, q[i], pi, phi_i, e_i, nullptr, nullptr, false);
          }
    }
    for (int32_t l = k + 1; l <= n; ++l) {
      const int32_t j = o[static_cast<size_t>(l - 1)];
      const double* xj = X + 3 * j - 2;
      const double* pj = P + 3 * j - 2;
      const double d0[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d0, d0);
      if (r2 < coincide2) coinciding(i, j, r2);
      // Central cell: the real-space term within the cut-off, the surface term for
      // every pair (written pairwise, so that a uniform shift of x leaves it).
      if (r2 < rs.rc2) rs.pair(d0, r2, q[i], pi, q[j], pj, phi_i, e_i, phi + j, E + 3 * j - 2, true);
      phi_i += csurf * (q[j] * r2 - 2.0 * dot(d0, pj));
      phi[j] += csurf * (q[i] * r2 + 2.0 * dot(d0, pi));
      // Every other image of j within the cut-off.
      int32_t lo[3], hi[3];
      for (int c = 0; c < 3; ++c) shifts(d0[c], box[c], rc, lo[c], hi[c]);
      for (int32_t a = lo[0]; a <= hi[0]; ++a)
        for (int32_t b = lo[1]; b <= hi[1]; ++b)
          for (int32_t cz = lo[2]; cz <= hi[2]; ++cz) {
            if (a == 0 && b == 0 && cz == 0) continue;
            const double d[3] = {d0[0] - a * box[0], d0[1] - b * box[1], d0[2] - cz * box[2]};
            const double s2 = dot(d, d);
            if (s2 >= rs.rc2) continue;
            if (s2 < coincide2) coinciding(i, j, s2);
            rs.pair(d, s2, q[i], pi, q[j], pj, phi_i, e_i, phi + j, E + 3 * j - 2, true);
          }
    }
    // Self terms: the charge's own smeared potential and the dipole's own smeared
    // field (both carried by the reciprocal sum), and the neutralising background of
    // a net charge.
    for (int c = 0; c < 3; ++c) E[3 * i - 2 + c] += e_i[c] + ew.fmg2 * pi[c];
    phi[i] += phi_i - ew.gper1 * q[i] - constants::pi * st.qtot / (ew.aper2 * vbox);
  }
}

void phirec(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm1, Array<double, 1>& pot,
            Array<double, 1>& eelec) {
  const StructureState& st = in.st;
  // With the mesh method the set-up keeps no vector list: the plain one is made here
  // for the box and splitting of the run.
  EwaldState plain;
  const EwaldState* ew = &in.ew;
  if (in.eopt.cpme || in.ew.nveck == 0) {
    plain.aper = in.ew.aper;
    plain.pi2per = in.ew.pi2per != 0.0 ? in.ew.pi2per : constants::pi * constants::pi / (in.ew.aper * in.ew.aper);
    reciprocal_vectors(in.eopt, st, plain);
    ew = &plain;
  }
  const int32_t n = particles(st), nv = ew->nveck;
  const double* X = x.base();
  const double* P = pm1.base();
  const double* q = st.qq.base();
  const double* m = ew->dveck.data();
  const double* g = ew->gfexp.data();
  const double pi2 = 2.0 * constants::pi;
  std::vector<std::complex<double>> sf(static_cast<size_t>(nv), {0.0, 0.0});
  for (int32_t j = 1; j <= n; ++j) {
    const double* xj = X + 3 * j - 2;
    const double* pj = P + 3 * j - 2;
    for (int32_t v = 0; v < nv; ++v) {
      const double* mv = m + 3 * v;
      const double th = pi2 * dot(mv, xj);
      const std::complex<double> amp(q[j], pi2 * dot(mv, pj));
      sf[static_cast<size_t>(v)] += amp * std::complex<double>(std::cos(th), std::sin(th));
    }
  }
  const double cpot = 1.0 / (constants::pi * st.vbox), cfield = 2.0 / st.vbox;
  for (int32_t i = 1; i <= n; ++i) {
    const double* xi = X + 3 * i - 2;
    double phi = 0.0, e[3] = {0.0, 0.0, 0.0};
    for (int32_t v = 0; v < nv; ++v) {
      const double* mv = m + 3 * v;
      const double th = pi2 * dot(mv, xi);
      const std::complex<double> z = sf[static_cast<size_t>(v)] * std::complex<double>(std::cos(th), -std::sin(th));
      phi += g[v] * z.real();
      for (int c = 0; c < 3; ++c) e[c] += g[v] * mv[c] * z.imag();
    }
    pot(i) += cpot * phi;
    for (int c = 0; c < 3; ++c) eelec(3 * i - 2 + c) -= cfield * e[c];
  }
}

void phivdw(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot,
            Array<double, 1>& eelec) {
  const StructureState& st = in.st;
  const int32_t n = particles(st);
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();
  const bool images = st.cbox && st.nimag > 0;
  for (int32_t i = 1; i <= n; ++i) {
    const double* xi = X + 3 * i - 2;
    double phi = 0.0, e[3] = {0.0, 0.0, 0.0};
    for (int32_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double* xj = X + 3 * j - 2;
      const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d, d);
      if (r2 < coincide2) coinciding(i, j, r2);
      coulomb(d, r2, q[j], P + 3 * j - 2, phi, e);
    }
    if (images) {
      for (int32_t k = 1; k <= std::min(st.nimag, 27); ++k) {
        if (3 * k - 2 == in.img.nbsym) continue;
        const double t[3] = {in.img.dsymp(3 * k - 2), in.img.dsymp(3 * k - 1), in.img.dsymp(3 * k)};
        for (int32_t j = 1; j <= n; ++j) {
          const double* xj = X + 3 * j - 2;
          const double d[3] = {xi[0] - t[0] - xj[0], xi[1] - t[1] - xj[1], xi[2] - t[2] - xj[2]};
          const double r2 = dot(d, d);
          if (r2 < coincide2) coinciding(i, j, r2);
          coulomb(d, r2, q[j], P + 3 * j - 2, phi, e);
        }
      }
    }
    for (int c = 0; c < 3; ++c) eelec(3 * i - 2 + c) += e[c];
    pot(i) += phi;
  }
}

void read_espf(int32_t out, const std::string& nomff, DampingTable& damp) {
  constexpr int32_t nt = DampingTable::max_types;
  damp.damp.assign(static_cast<size_t>(nt) * nt, 0.0);
  damp.damp_dir.clear();
  ff::FfmFile f(nomff, "ESPF.FFM");
  std::string line;
  for (int k = 1; k <= 6; ++k)
    if (f.read(line) != io::ReadResult::ok) {
      damp.damp_dir = nomff;
      return;
    }
  const double small = static_cast<double>(1.0e-4f);
  while (f.read(line) == io::ReadResult::ok) {
    // The three fields checked before they are converted, so that a bad one is
    // reported with the line it stands on.
    std::string buf;
    auto field = [&](size_t from, size_t len) {
      buf.clear();
      for (size_t c = from; c < from + len && c < line.size(); ++c)
        if (line[c] != ' ' && line[c] != '\t') buf += line[c];
      return buf;
    };
    int64_t t1 = 0, t2 = 0;
    double v = 0.0;
    const std::string w1 = field(0, 3);
    bool ok = w1.empty() || io::try_int(w1, t1);
    const std::string w2 = field(4, 3);
    ok = ok && (w2.empty() || io::try_int(w2, t2));
    const std::string w3 = field(9, 12);
    ok = ok && (w3.empty() || io::try_real(w3, v));
    if (!ok) {
      if (parallel.pmaster_file(parallel.nrampi))
        io::put(message_unit(), "(/,' ERREUR ESPF.FFM :',i3,'-',i3,' : ',a120,/)", t1, t2, line);
      throw run_stopped(2, "input conversion error");
    }
    const std::vector<io::Item> it = io::read_formatted("(i3,1x,i3,2x,f12.3)", line);
    t1 = it.size() > 0 ? it[0].i : 0;
    t2 = it.size() > 1 ? it[1].i : 0;
    v = it.size() > 2 ? it[2].r : 0.0;
    if (t1 < 1 || t1 > nt || t2 < 1 || t2 > nt)
      f.error("the atom types of a pair line must lie in 1..200 (read " + std::to_string(t1) + " and " +
              std::to_string(t2) + ")");
    damp.damp[static_cast<size_t>(t1 - 1) * nt + static_cast<size_t>(t2 - 1)] = -v;
    damp.damp[static_cast<size_t>(t2 - 1) * nt + static_cast<size_t>(t1 - 1)] = -v;
    if (std::abs(v) > small && parallel.pmaster_file(parallel.nrampi))
      io::put(out, "(a,2(1x,i0),1x,es24.16)", " EE ", t1, t2, v);
  }
  damp.damp_dir = nomff;
}

void phishort(int32_t out, const PotentialInputs& in, DampingTable& damp, const Array<double, 1>& x,
              const Array<double, 1>& pm, Array<double, 1>& pot, Array<double, 1>& eelec) {
  if (damp.damp.empty() || damp.damp_dir != in.fopt.nomff) read_espf(out, in.fopt.nomff, damp);
  const StructureState& st = in.st;
  const Topology& top = in.top;
  const int32_t n = particles(st);
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();
  double* phi = pot.base();
  double* E = eelec.base();
  const double rdamp = in.pt.rdamp, rdamp2 = rdamp * rdamp, rmind = in.chk.rmind, dlims = in.eopt.dlims;
  const double small = 1.0e-4;
  const bool echo = parallel.pmaster_file(parallel.nrampi);
  auto type = [&](int32_t i) { return st.ntype.allocated() && i <= st.ntype.ubound() ? st.ntype(i) : 0; };
  auto nexcl = [&](int32_t i) {
    return top.nmexcv.allocated() && i >= top.nmexcv.lbound() && i <= top.nmexcv.ubound() ? top.nmexcv(i) : 0;
  };
  auto excluded = [&](int32_t i, int32_t j) {
    for (int32_t l = 1; l <= nexcl(i); ++l)
      if (top.naexcv(l, i) == j) return true;
    return false;
  };

  // The damped pair term: a = damp(ti, tj) < 0, d = xi - xj, r = |d| <= rdamp.
  auto pair = [&](int32_t i, int32_t j, double a, const double* d, double r, double& phi_i, double* e_i) {
    const double f = -std::exp(a * r);
    double s = 1.0, ds = 0.0;
    if (r >= rmind) {
      const double t = (r - rmind) * dlims;
      s = smooth5_clamped(t);
      ds = dsmooth5_clamped(t) * dlims;
    }
    const double* pi = P + 3 * i - 2;
    const double* pj = P + 3 * j - 2;
    const double r2 = r * r, ir = 1.0 / r, ir3 = ir / r2, ir5 = ir3 / r2;
    const double dpj = dot(d, pj), dpi = dot(d, pi);
    const double phij = q[j] * ir + dpj * ir3;
    const double phji = q[i] * ir - dpi * ir3;
    const double sf = s * f, dd = (ds + s * a) * f;
    phi_i += sf * phij;
    phi[j] += sf * phji;
    for (int c = 0; c < 3; ++c) {
      e_i[c] += sf * (d[c] * (q[j] * ir3 + 3.0 * dpj * ir5) - pj[c] * ir3) - phij * dd * d[c] * ir;
      E[3 * j - 2 + c] += sf * (d[c] * (3.0 * dpi * ir5 - q[i] * ir3) - pi[c] * ir3) + phji * dd * d[c] * ir;
    }
  };

  const std::vector<int32_t> o = order(st);
  std::vector<int32_t> pos(static_cast<size_t>(n) + 1, 0);  // place of each particle in the order
  for (int32_t k = 1; k <= n; ++k) pos[static_cast<size_t>(o[static_cast<size_t>(k - 1)])] = k;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t i = o[static_cast<size_t>(k - 1)];
    const int32_t ti = type(i);
    const double* xi = X + 3 * i - 2;
    double phi_i = 0.0, e_i[3] = {0.0, 0.0, 0.0};
    // Near partners not excluded, each pair met once, from the particle that comes
    // first in the order.
    for (int32_t l = k + 1; l <= n; ++l) {
      const int32_t j = o[static_cast<size_t>(l - 1)];
      const int32_t tj = type(j);
      const double a = damp.at(ti, tj);
      if (!(std::abs(a) > small)) continue;
      const double* xj = X + 3 * j - 2;
      const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d, d);
      if (r2 > rdamp2 || excluded(i, j) || excluded(j, i)) continue;
      if (r2 < coincide2) coinciding(i, j, r2);
      const double r = std::sqrt(r2);
      if (echo) io::put(out, "(a,2(1x,i0),3(1x,es24.16))", " FF ", ti, tj, r, a * r, -std::exp(a * r));
      pair(i, j, a, d, r, phi_i, e_i);
    }
    // Excluded partners: each excluded pair once, from the end met first in the order
    // (the lists name a pair at both of its ends).
    for (int32_t l = 1; l <= nexcl(i); ++l) {
      const int32_t j = top.naexcv(l, i);
      if (j < 1 || j > n || j == i) continue;
      if (pos[static_cast<size_t>(j)] < k && excluded(j, i)) continue;
      bool repeated = false;  // a partner listed twice is still one pair
      for (int32_t m = 1; m < l && !repeated; ++m) repeated = top.naexcv(m, i) == j;
      if (repeated) continue;
      const double a = damp.at(ti, type(j));
      if (!(std::abs(a) > small)) continue;
      const double* xj = X + 3 * j - 2;
      const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d, d);
      if (r2 > rdamp2) continue;
      if (r2 < coincide2) coinciding(i, j, r2);
      pair(i, j, a, d, std::sqrt(r2), phi_i, e_i);
    }
    phi[i] += phi_i;
    for (int c = 0; c < 3; ++c) E[3 * i - 2 + c] += e_i[c];
  }
}

void phiadj(const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm, Array<double, 1>& pot) {
  const StructureState& st = in.st;
  const Topology& top = in.top;
  const double alpha = in.ew.aper, g1 = in.ew.gper1;
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();
  const int32_t n = particles(st);
  for (int32_t m = 1; m + 1 <= top.madj && m + 1 <= top.nadj.ubound(); m += 2) {
    const int32_t i = top.nadj(m), j = top.nadj(m + 1);
    if (i < 1 || i > n || j < 1 || j > n || i == j) continue;
    const double d[3] = {X[3 * i - 2] - X[3 * j - 2], X[3 * i - 1] - X[3 * j - 1], X[3 * i] - X[3 * j]};
    const double r2 = dot(d, d);
    if (r2 < coincide2) coinciding(i, j, r2);
    const double r = std::sqrt(r2);
    const double a = std::erf(alpha * r) / r;
    const double g = (g1 * std::exp(-alpha * alpha * r2) - a) / r2;
    pot(i) += g * dot(d, P + 3 * j - 2) - q[j] * a;
    pot(j) += -q[i] * a - g * dot(d, P + 3 * i - 2);
  }
}

void phisol(int32_t out, const PotentialInputs& in, const Array<double, 1>& x, const Array<double, 1>& pm,
            Array<double, 1>& eelec, Array<double, 1>& vpotm) {
  const StructureState& st = in.st;
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();
  const bool echo = parallel.pmaster_file(parallel.nrampi);
  for (int32_t i = st.nato + 1; i <= st.natc; ++i) {
    const double* xi = X + 3 * i - 2;
    double phi = 0.0, e[3] = {0.0, 0.0, 0.0};
    for (int32_t j = i + 1; j <= st.natc; ++j) {
      const double* xj = X + 3 * j - 2;
      const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d, d);
      if (r2 < coincide2) coinciding(i, j, r2);
      const double r = std::sqrt(r2), ir3 = 1.0 / (r2 * r);
      vpotm(j) += q[i] / r;
      phi += q[j] / r;
      for (int c = 0; c < 3; ++c) {
        e[c] += q[j] * d[c] * ir3;
        eelec(3 * j - 2 + c) -= q[i] * d[c] * ir3;
      }
      if (r < 2.0 && echo) io::put(out, "(a,1x,es24.16)", " EE ", r);
    }
    // The dipoles of the polarizable atoms: potential at the centre, and at each atom
    // the field of the centre's charge.
    for (int32_t l = 1; l <= st.nagroup && l <= st.natpol.ubound(); ++l) {
      const int32_t j = st.natpol(l);
      if (j < 1 || j > st.nato) continue;
      const double* xj = X + 3 * j - 2;
      const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double r2 = dot(d, d);
      if (r2 < coincide2) coinciding(i, j, r2);
      const double ir3 = 1.0 / (r2 * std::sqrt(r2));
      phi += dot(P + 3 * j - 2, d) * ir3;
      for (int c = 0; c < 3; ++c) eelec(3 * j - 2 + c) -= q[i] * d[c] * ir3;
    }
    for (int c = 0; c < 3; ++c) eelec(3 * i - 2 + c) += e[c];
    vpotm(i) += phi;
  }
}

void poten(int32_t out, const PotentialInputs& in, DampingTable& damp, Array<double, 1>& x, Array<double, 1>& pm,
           Array<double, 1>& vpot, Array<double, 1>& eelec) {
  const StructureState& st = in.st;
  const int64_t n = particles(st);
  check_length(vpot, n, "potential");
  check_length(eelec, 3 * n, "field");
  for (int64_t i = 1; i <= n; ++i) vpot(i) = 0.0;
  for (int64_t i = 1; i <= 3 * n; ++i) eelec(i) = 0.0;
  if (in.topt.canexq || n == 0) return;
  check_length(x, 3 * n, "coordinate");
  check_length(pm, 3 * n, "dipole");
  for (int64_t c = 1; c <= 3 * n; ++c)
    if (!std::isfinite(x(c)) || !std::isfinite(pm(c)))
      fatal("(//,' Error poten : the ',a,' of particle ',i0,' is not a finite number, must stop',//)",
            std::string(std::isfinite(x(c)) ? "induced dipole" : "position"), (c + 2) / 3);
  if (st.cbox && !(st.dlx > 0.0 && st.dly > 0.0 && st.dlz > 0.0))
    fatal("(//,' Error poten : a periodic box needs three edges above zero (',3(1x,es10.3),' A), must stop',//)",
          st.dlx, st.dly, st.dlz);
  if (st.cbox) {
    switch (in.topt.ntpot) {
      case 0: return;
      case 1:
        if (!(in.ew.aper > 0.0))
          fatal("(//,' Error poten : the Ewald potential (potential type 1) needs the Ewald set-up of a periodic "
                "box, which this structure does not have; use the image sum (potential type 2), must stop',//)");
        phidir(in, x, pm, vpot, eelec);
        phirec(in, x, pm, vpot, eelec);
        break;
      case 2: phivdw(in, x, pm, vpot, eelec); break;
      default: break;
    }
  } else {
    phivdw(in, x, pm, vpot, eelec);
  }
  if (in.topt.n1pot == 1) phishort(out, in, damp, x, pm, vpot, eelec);
}

}  // namespace quendar
