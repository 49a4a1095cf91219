#include "nonbonded/repulsion.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/switching.hpp"
#include "energy/gradient_buffers.hpp"
#include "nonbonded/pair_math.hpp"

namespace quendar {

using pairs::Counts;

namespace {

// Wall positions and the inverse widths that the serial terms divide by, fixed on
// the first evaluation of a structure; the widths are checked there.
void setup_first(const ConstraintOptions& copt, const PairTables& pt, const StructureCounts& cnt,
                 const CheckedSettings& chk, NonbondedState& nb) {
  if (chk.cbound) {
    nb.clx = nb.cly = nb.clz = DBL_MAX;
    nb.cntot = 1.0;
  } else {
    nb.cntot = -1.0 / cnt.natc;
  }
  const bool centres = pt.ncenter_atom_pp.allocated() && pt.ncenter_atom_pp(0) > 0;
  if (centres && !(pt.rmax_3body_pp > pt.rmin_3body_pp))
    fatal("(/,' Three-body repulsion: rmax_3body_pp (',f10.4,') must exceed rmin_3body_pp (',"
          "f10.4,'), must stop',/)",
          pt.rmax_3body_pp, pt.rmin_3body_pp);
  nb.dlim_wat = centres ? 1.0 / (pt.rmax_3body_pp - pt.rmin_3body_pp) : 0.0;
  if (copt.constrain_coordination) {
    const int32_t a = copt.n_atom_coordination;
    if (a < 1 || a > cnt.nato)
      fatal("(/,' Contraintes sphere de coordination : atom ',i0,' is not an atom of the "
            "structure (1..',i0,'), must stop',/)",
            a, cnt.nato);
    if (!(pt.rpol3 > copt.r0_coordination))
      fatal("(/,' Contraintes sphere de coordination : r0 (',f10.4,') must be below the "
            "repulsion cut-off (',f10.4,'), must stop',/)",
            copt.r0_coordination, pt.rpol3);
  }
}

struct Accum {
  double e = 0.0, vir = 0.0, gx = 0.0, gy = 0.0, gz = 0.0;
  bool wall = false;
};

}  // namespace

void erepd(const Options& opt, const RunState& run, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom, EnergyState& en,
           NonbondedState& nb, const double* x, double& er, double& ecoup, double& virt,
           double* gr, Array<double>& gr1) {
  if (opt.cffm_classic) return;
  const int32_t nt = team();
  nb.ecoup_3a = 0.0;
  if (run.cfirst) setup_first(opt, pt, st, chk, nb);
  if (!chk.cbound) {
    nb.clx = st.dlx / 2.0 - pt.dist_3body_rep;
    nb.cly = st.dly / 2.0 - pt.dist_3body_rep;
    nb.clz = st.dlz / 2.0 - pt.dist_3body_rep;
  }

  const int32_t nat = st.nato;
  const bool lists = ls.nbvdw.allocated() && nat > 0;
  const int32_t* nv = st.natvdw.base();
  const int64_t lopt = st.length_optimal;
  const double* rvw = pt.rvw.base();
  const double* coxp = pt.coxp.base();
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* rv = soft.b;
  const double* ec = st.ecor.base();
  const int32_t* ty = st.ntype.base();
  const double rmin3 = chk.rmin3, dlims = opt.dlims;
  const double kw = pt.const_3body_rep;
  const double wall[3] = {nb.clx, nb.cly, nb.clz};
  const int32_t n14 = run.ntor_rep;
  // Without lists every thread still takes its share of the atoms (walls).
  pairs::Blocks blocks;
  if (lists) {
    blocks = pairs::pair_blocks(Counts<int32_t>(ls.nlimitv), 1, nv, nat, nt);
  } else {
    blocks.first.resize(static_cast<size_t>(nt) + 1);
    for (int32_t t = 0; t <= nt; ++t)
      blocks.first[static_cast<size_t>(t)] = 1 + static_cast<int32_t>(static_cast<int64_t>(nat) * t / nt);
  }
  const int32_t nmax = blocks.longest;
  std::vector<Accum> acc(static_cast<size_t>(nt));
  double gtot[3] = {0.0, 0.0, 0.0};
  bool ctest_bound = false;

#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    double* g = gr + me * lopt;
    Accum a;
    {
      const Counts<int32_t> nl(ls.nlimitv);
      const int64_t* ni = ls.nlimitv_index.base();
      const int32_t* lb = ls.nbvdw.base();
      const double* ds = ls.dsymp.v.data();
      const size_t len = static_cast<size_t>(nmax) + 1;
      std::vector<double> buf(6 * len);
      double* dx = buf.data();
      double* dy = dx + len;
      double* dz = dy + len;
      double* mb = dz + len;   // -b
      double* aa = mb + len;   // A·ecor(i)·ecor(j)
      double* sr = aa + len;   // soft-core terms of the pair

      // Pair repulsion (gather, compute, scatter) and the wall of each atom.
      // The blocks of the cut in turn (one each when the team is complete).
      const int32_t team_size = omp_get_num_threads();
      const int32_t* cut = blocks.first.data();
      for (int32_t blk = me; blk < nt; blk += team_size)
        for (int32_t k = cut[blk]; k < cut[blk + 1]; ++k) {
          const int32_t i = nv[k];
          const int32_t n = lists ? nl(1, i) : 0;
          const int32_t* e = lists ? lb + ni[i] : nullptr;
          const double xi[3] = {x[3 * i - 3], x[3 * i - 2], x[3 * i - 1]};
          const double eci = ec[i], rvi = rv[i];
          const int64_t pi = 200 * static_cast<int64_t>(ty[i]);
          for (int32_t m = 0; m < n; ++m) {
            const int32_t j = e[2 * m], s = e[2 * m + 1];
            dx[m] = xi[0] - (x[3 * j - 3] + ds[s]);
            dy[m] = xi[1] - (x[3 * j - 2] + ds[s + 1]);
            dz[m] = xi[2] - (x[3 * j - 1] + ds[s + 2]);
            const int64_t q = pi + ty[j];
            aa[m] = rvw[q] * eci * ec[j];
            mb[m] = -coxp[q];
            sr[m] = rvi + rv[j];
          }
          double se = 0.0, sv = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
#pragma omp simd reduction(+ : se, sv, fx, fy, fz)
          for (int32_t m = 0; m < n; ++m) {
            const double r2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + sr[m];
            const double r = std::sqrt(r2);
            const double ee = aa[m] * std::exp(mb[m] * r);
            const double t = (r - rmin3) * dlims;
            const double sw = smooth5_clamped(t), dsw = dsmooth5_clamped(t);
            const double gg = (mb[m] * ee * sw + ee * dsw * dlims) / r;
            se += ee * sw;
            sv += r2 * gg;
            dx[m] *= gg;
            dy[m] *= gg;
            dz[m] *= gg;
            fx += dx[m];
            fy += dy[m];
            fz += dz[m];
          }
          pairs::scatter(g, e, n, dx, dy, dz);
          // Harmonic wall dist_3body_rep inside each box face.
          double fw[3] = {0.0, 0.0, 0.0};
          for (int c = 0; c < 3; ++c) {
            if (std::fabs(xi[c]) > wall[c]) {
              const double dl = xi[c] - std::copysign(wall[c], xi[c]);
              const double f = kw * dl * eci;
              se += f * dl;
              fw[c] = 2.0 * f;
              sv += 2.0 * f * xi[c];
              a.wall = true;
            }
          }
          a.gx += fw[0];
          a.gy += fw[1];
          a.gz += fw[2];
          a.e += se;
          a.vir += sv;
          g[3 * i - 3] += fx + fw[0];
          g[3 * i - 2] += fy + fw[1];
          g[3 * i - 1] += fz + fw[2];
        }
    }
    acc[static_cast<size_t>(me)] = a;
#pragma omp barrier
#pragma omp single
    {
      for (const Accum& t : acc) {
        gtot[0] += t.gx;
        gtot[1] += t.gy;
        gtot[2] += t.gz;
        ctest_bound = ctest_bound || t.wall;
      }
    }

    // 1-4 pairs whose repulsion takes the pair-specific parameters.
    int64_t k0, k1;
    thread_block(n14, nt, me, k0, k1);
    double e14 = 0.0, v14 = 0.0;
    for (int64_t k = k0; k <= k1; ++k) {
      const int32_t t = en.mtor_rep(k);
      const int32_t i = st.mtor(1, t), l = st.mtor(4, t);
      const double c = ec[i] * ec[l];
      const double d[3] = {x[3 * i - 3] - x[3 * l - 3], x[3 * i - 2] - x[3 * l - 2],
                           x[3 * i - 1] - x[3 * l - 1]};
      const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[l];
      const double r = std::sqrt(r2);
      const int64_t q = 200 * static_cast<int64_t>(ty[i]) + ty[l];
      const double b1 = pt.crtor(1, q);
      const double e1 = pt.crtor(2, q) * c * std::exp(-b1 * r);
      const double e2 = rvw[q] * c * std::exp(-coxp[q] * r);
      e14 += e1 - e2;
      const double gg = (-b1 * e1 + coxp[q] * e2) / r;
      v14 += r2 * gg;
      for (int cc = 0; cc < 3; ++cc) {
        g[3 * i - 3 + cc] += gg * d[cc];
        g[3 * l - 3 + cc] -= gg * d[cc];
      }
    }
    acc[static_cast<size_t>(me)].e += e14;
    acc[static_cast<size_t>(me)].vir += v14;

    // Every centre takes back its share of the net wall force.
    if (!chk.cbound && ctest_bound) {
      int64_t c0, c1;
      thread_block(dom.dom_natc, nt, me, c0, c1);
      const double s[3] = {nb.cntot * gtot[0], nb.cntot * gtot[1], nb.cntot * gtot[2]};
      for (int64_t n = c0; n <= c1; ++n) {
        double* gi = g + 3 * nv[n] - 3;
        gi[0] += s[0];
        gi[1] += s[1];
        gi[2] += s[2];
      }
    }
  }
  for (const Accum& t : acc) {
    er += t.e;
    virt += t.vir;
  }

  if (opt.constrain_coordination) coordination(opt, pt, st, ls, en, x, gr, virt);
  const double e3 = three_body(pt, st, ls, nb, x, gr, gr1, virt);
  en.ecou_rep = e3 + nb.ecoup_3a;
  ecoup += en.ecou_rep;
}

void coordination(const ConstraintOptions& copt, const PairTables& pt, const StructureState& st,
                  const ListState& ls, EnergyState& en, const double* x, double* gr, double& virt) {
  const int32_t a = copt.n_atom_coordination;
  const double r0 = copt.r0_coordination, sig = copt.sigma_coordination;
  const double dw = 1.0 / (pt.rpol3 - r0);
  // Neighbours of a in both directions: its own first-shell entries, and the entries
  // of other atoms whose partner is a (each pair is stored under one atom only).
  struct Nb {
    int32_t j;
    double d[3];
  };
  std::vector<Nb> nbr;
  if (ls.nbvdw.allocated()) {
    const Counts<int32_t> nl(ls.nlimitv);
    const int64_t* ni = ls.nlimitv_index.base();
    const int32_t* lb = ls.nbvdw.base();
    const double* ds = ls.dsymp.v.data();
    const int32_t* nv = st.natvdw.base();
    for (int32_t k = 1; k <= st.nato; ++k) {
      const int32_t i = nv[k];
      const int32_t* e = lb + ni[i];
      for (int32_t m = 0; m < nl(1, i); ++m) {
        const int32_t j = e[2 * m], s = e[2 * m + 1];
        if (i == a) {
          nbr.push_back({j, {x[3 * a - 3] - (x[3 * j - 3] + ds[s]),
                             x[3 * a - 2] - (x[3 * j - 2] + ds[s + 1]),
                             x[3 * a - 1] - (x[3 * j - 1] + ds[s + 2])}});
        } else if (j == a) {
          nbr.push_back({i, {(x[3 * a - 3] + ds[s]) - x[3 * i - 3],
                             (x[3 * a - 2] + ds[s + 1]) - x[3 * i - 2],
                             (x[3 * a - 1] + ds[s + 2]) - x[3 * i - 1]}});
        }
      }
    }
  }
  auto weight = [&](const Nb& b, double& r, double& ex, double& sw, double& dsw) {
    r = std::sqrt(b.d[0] * b.d[0] + b.d[1] * b.d[1] + b.d[2] * b.d[2]);
    const double u = r - r0;
    ex = std::exp(-sig * u * u);
    sw = smooth5_clamped(u * dw);
    dsw = dsmooth5_clamped(u * dw);
    return u;
  };
  double cn = 0.0;
  for (const Nb& b : nbr) {
    if (st.ntype(b.j) != copt.ntype_coordination) continue;
    double r, ex, sw, dsw;
    weight(b, r, ex, sw, dsw);
    cn += ex * sw;
  }
  const double delta = cn - copt.dn_coordination;
  en.efix += copt.k_coordination * delta * delta;
  double ga[3] = {0.0, 0.0, 0.0};
  for (const Nb& b : nbr) {
    if (st.ntype(b.j) != copt.ntype_coordination) continue;
    double r, ex, sw, dsw;
    const double u = weight(b, r, ex, sw, dsw);
    const double gj =
        2.0 * copt.k_coordination * delta * ex * (-2.0 * sig * u * sw + dsw * dw) / r;
    for (int c = 0; c < 3; ++c) {
      gr[3 * b.j - 3 + c] -= gj * b.d[c];
      ga[c] += gj * b.d[c];
    }
    virt += r * r * gj;
  }
  for (int c = 0; c < 3; ++c) gr[3 * a - 3 + c] += ga[c];
}

double three_body(const PairTables& pt, const StructureState& st, const ListState& ls,
                  const NonbondedState& nb, const double* x, double* gr, Array<double>& gr1,
                  double& virt) {
  if (!pt.ncenter_atom_pp.allocated() || !ls.nbvmet.allocated()) return 0.0;
  const int32_t nc = pt.ncenter_atom_pp(0);
  if (nc <= 0) return 0.0;
  double* g1 = gr1.base() + 1;
  const double* ds = ls.dsymp.v.data();
  const Counts<int64_t> nm(ls.nbmet);
  const double rpp = pt.rmin_3body_pp, dlw = nb.dlim_wat;
  struct Partner {
    int32_t j;
    double d[3], r2, s, ds;  // separation, |d|^2, switch, (dS/dr)/r
  };
  std::vector<Partner> part;
  const pairs::PerAtom soft2(st.rvwalc2, st.natc);
  double e3 = 0.0;
  for (int32_t c = 1; c <= nc; ++c) {
    const int32_t i = pt.ncenter_atom_pp(c);
    const int32_t ti = st.ntype(i);
    const double rm = pt.rmet(ti);
    double rin = pt.rmin_3body_ap;
    if (rm < rin || std::isnan(rin)) rin = rm;
    const double w = rm - rin;
    const double lam = (w < DBL_EPSILON || std::isnan(w)) ? 4503599627370496.0 : 1.0 / w;
    // Strength of the centre; each pair of partners adds their own weights.
    const double p0 = st.ecor(i) * pt.erepmet(1, ti);
    const int64_t n = nm(1, i);
    const int64_t first = ls.nbmet_index(i);
    part.clear();
    for (int64_t k = 0; k < n; ++k) {
      const int32_t j = ls.nbvmet(first + 2 * k), o = ls.nbvmet(first + 2 * k + 1);
      Partner q;
      q.j = j;
      for (int cc = 0; cc < 3; ++cc) q.d[cc] = x[3 * i - 3 + cc] - (x[3 * j - 3 + cc] + ds[o + cc]);
      q.r2 = q.d[0] * q.d[0] + q.d[1] * q.d[1] + q.d[2] * q.d[2];
      const double r = std::sqrt(q.r2 + soft2.b[i]);
      const double t = (r - rin) * lam;
      q.s = smooth5_clamped(t);
      q.ds = dsmooth5_clamped(t) * lam / r;
      part.push_back(q);
    }
    double gc[3] = {0.0, 0.0, 0.0}, ec = 0.0;
    for (size_t k1 = 0; k1 < part.size(); ++k1)
      for (size_t k2 = k1 + 1; k2 < part.size(); ++k2) {
        const Partner& a = part[k1];
        const Partner& b = part[k2];
        const double e[3] = {b.d[0] - a.d[0], b.d[1] - a.d[1], b.d[2] - a.d[2]};
        const double r12s = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        const double r12 = std::sqrt(r12s);
        const double u = (r12 - rpp) * dlw;
        const double tt = smooth5_clamped(u), dt = dsmooth5_clamped(u);
        const double pp = p0 * st.ecor(a.j) * st.ecor(b.j);
        // A partner outside its switch, or a pair beyond rmax_3body_pp, adds nothing.
        if (a.s == 0.0 || b.s == 0.0 || (tt == 0.0 && dt == 0.0)) continue;
        ec += pp * a.s * b.s * tt / r12;
        const double g1f = pp * b.s * tt / r12 * a.ds;
        const double g2f = pp * a.s * tt / r12 * b.ds;
        const double g12 = pp * a.s * b.s * (dt * dlw - tt / r12) / r12s;
        for (int cc = 0; cc < 3; ++cc) {
          gc[cc] += g1f * a.d[cc] + g2f * b.d[cc];
          g1[3 * a.j - 3 + cc] += -g1f * a.d[cc] + g12 * e[cc];
          g1[3 * b.j - 3 + cc] -= g2f * b.d[cc] + g12 * e[cc];
        }
        virt += a.r2 * g1f + b.r2 * g2f + r12s * g12;
      }
    for (int cc = 0; cc < 3; ++cc) gr[3 * i - 3 + cc] += gc[cc];
    e3 += ec;
  }
  return e3;
}

}  // namespace quendar
