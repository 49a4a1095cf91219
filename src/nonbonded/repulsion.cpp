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
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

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
  double eq = 0.0, ed = 0.0, vcd = 0.0;  // Coulomb, dispersion and their R·dE/dR
};

// What the row kernel reads: the pair list, coordinates and the per-atom and per-type
// tables of the repulsion and, in the fused pass, of the Coulomb + dispersion.
struct Rows {
  const int32_t* nv;
  const int64_t* ni;
  const int32_t* lb;
  const double* ds;
  const double* x;
  const double *rvw, *coxp, *rv, *ec, *qq, *ceps;
  const int32_t* ty;
  double rmin3, dlims, drsw, drsw2, kw;
  double wall[3];
  bool lists;
};

// Scratch of one thread, columns of len entries.
struct Scratch {
  std::vector<double> buf;
  double *dx, *dy, *dz, *mb, *aa, *sr, *cx, *cy, *cz, *qj, *rvj, *cj;
  explicit Scratch(size_t len) : buf(12 * len) {
    double* c[12];
    for (size_t k = 0; k < 12; ++k) c[k] = buf.data() + k * len;
    dx = c[0], dy = c[1], dz = c[2], mb = c[3], aa = c[4], sr = c[5];
    cx = c[6], cy = c[7], cz = c[8], qj = c[9], rvj = c[10], cj = c[11];
  }
};

// Atom positions k0..k1-1: each row gathered once into contiguous scratch, the
// repulsion over its first n1 = nl(1,i) entries and (Cd) the Coulomb + dispersion over
// its first n2 = nl(2,i), each in the separation and distance order of its own
// kernel, the summed pair forces scattered once; then the wall of each atom. Without
// Energy the pair energies are not summed (the virials are).
template <bool Cd, bool Energy>
void rows(const Rows& d, const Counts<int32_t>& nl, int32_t k0, int32_t k1, Scratch& w, double* g,
          Accum& a) {
  double seq = 0.0, sed = 0.0, svc = 0.0;
  double* dx = w.dx;
  double* dy = w.dy;
  double* dz = w.dz;
  double* mb = w.mb;  // -b
  double* aa = w.aa;  // A·ecor(i)·ecor(j)
  double* sr = w.sr;  // soft-core terms of the pair
  double* cx = w.cx;
  double* cy = w.cy;
  double* cz = w.cz;
  double* qj = w.qj;
  double* rvj = w.rvj;
  double* cj = w.cj;
  const double* x = d.x;
  const double* ds = d.ds;
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t i = d.nv[k];
    const int32_t n1 = d.lists ? nl(1, i) : 0;
    const int32_t n2 = Cd && d.lists ? nl(2, i) : 0;
    const int32_t nn = n1 > n2 ? n1 : n2, nboth = n1 < n2 ? n1 : n2;
    const int32_t* e = d.lists ? d.lb + d.ni[i] : nullptr;
    const double xi[3] = {x[3 * i - 3], x[3 * i - 2], x[3 * i - 1]};
    const double eci = d.ec[i], rvi = d.rv[i];
    const int64_t pi = 200 * static_cast<int64_t>(d.ty[i]);
    const double qi = Cd ? constants::coulomb * d.qq[i] : 0.0;
    for (int32_t m = 0; m < nn; ++m) {
      const int32_t j = e[2 * m], s = e[2 * m + 1];
      dx[m] = xi[0] - (x[3 * j - 3] + ds[s]);
      dy[m] = xi[1] - (x[3 * j - 2] + ds[s + 1]);
      dz[m] = xi[2] - (x[3 * j - 1] + ds[s + 2]);
      const int64_t q = pi + d.ty[j];
      aa[m] = d.rvw[q] * eci * d.ec[j];
      mb[m] = -d.coxp[q];
      sr[m] = rvi + d.rv[j];
      if constexpr (Cd) {
        cx[m] = xi[0] - x[3 * j - 3] - ds[s];
        cy[m] = xi[1] - x[3 * j - 2] - ds[s + 1];
        cz[m] = xi[2] - x[3 * j - 1] - ds[s + 2];
        qj[m] = d.qq[j];
        rvj[m] = d.rv[j];
        cj[m] = d.ceps[q] * eci * d.ec[j];
      }
    }
    double se = 0.0, sv = 0.0, fx = 0.0, fy = 0.0, fz = 0.0;
    // Pairs of both terms (all of them without Cd: nboth = 0 there, n1 = nn).
    if constexpr (Cd) {
#pragma omp simd reduction(+ : se, sv, seq, sed, svc, fx, fy, fz)
      for (int32_t m = 0; m < nboth; ++m) {
        const double r2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + sr[m];
        const pairs::Repulsion rp = pairs::repulsion(r2, aa[m], mb[m], d.rmin3, d.dlims);
        const double r2c = cx[m] * cx[m] + cy[m] * cy[m] + cz[m] * cz[m] + rvi + rvj[m];
        const pairs::CoulombDispersion c = pairs::coulomb_dispersion(r2c, qi, qj[m], cj[m], d.drsw, d.drsw2);
        if constexpr (Energy) {
          se += rp.e;
          seq += c.eq;
          sed += c.ed;
        }
        sv += rp.vir;
        svc += c.vir;
        dx[m] = dx[m] * rp.gg + cx[m] * c.f;
        dy[m] = dy[m] * rp.gg + cy[m] * c.f;
        dz[m] = dz[m] * rp.gg + cz[m] * c.f;
        fx += dx[m];
        fy += dy[m];
        fz += dz[m];
      }
      // Coulomb + dispersion alone, past the repulsion shell.
#pragma omp simd reduction(+ : seq, sed, svc, fx, fy, fz)
      for (int32_t m = nboth; m < n2; ++m) {
        const double r2c = cx[m] * cx[m] + cy[m] * cy[m] + cz[m] * cz[m] + rvi + rvj[m];
        const pairs::CoulombDispersion c = pairs::coulomb_dispersion(r2c, qi, qj[m], cj[m], d.drsw, d.drsw2);
        if constexpr (Energy) {
          seq += c.eq;
          sed += c.ed;
        }
        svc += c.vir;
        dx[m] = cx[m] * c.f;
        dy[m] = cy[m] * c.f;
        dz[m] = cz[m] * c.f;
        fx += dx[m];
        fy += dy[m];
        fz += dz[m];
      }
    }
    // Repulsion alone.
#pragma omp simd reduction(+ : se, sv, fx, fy, fz)
    for (int32_t m = nboth; m < n1; ++m) {
      const double r2 = dx[m] * dx[m] + dy[m] * dy[m] + dz[m] * dz[m] + sr[m];
      const pairs::Repulsion rp = pairs::repulsion(r2, aa[m], mb[m], d.rmin3, d.dlims);
      if constexpr (Energy) se += rp.e;
      sv += rp.vir;
      dx[m] *= rp.gg;
      dy[m] *= rp.gg;
      dz[m] *= rp.gg;
      fx += dx[m];
      fy += dy[m];
      fz += dz[m];
    }
    pairs::scatter(g, e, nn, dx, dy, dz);
    // Harmonic wall dist_3body_rep inside each box face.
    double fw[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < 3; ++c) {
      if (std::fabs(xi[c]) > d.wall[c]) {
        const double dl = xi[c] - std::copysign(d.wall[c], xi[c]);
        const double f = d.kw * dl * eci;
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
  a.eq += seq;
  a.ed += sed;
  a.vcd += svc;
}

// The repulsion of erepd and, with cd, the Coulomb + dispersion of enevdwc in the same
// pass over the list rows.
void pass(const Options& opt, const RunState& run, const PairTables& pt, const StructureState& st,
          const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom, EnergyState& en,
          NonbondedState& nb, const double* x, bool cd, bool energy, double& er, double& ecoup,
          double& vrep, double& eqc, double& ephob, double& vcd, double* gr, Array<double>& gr1) {
  const int32_t nt = team();
  nb.ecoup_3a = 0.0;
  if (run.cfirst) setup_first(opt, pt, st, chk, nb);
  if (!chk.cbound) {
    nb.clx = st.dlx / 2.0 - pt.dist_3body_rep;
    nb.cly = st.dly / 2.0 - pt.dist_3body_rep;
    nb.clz = st.dlz / 2.0 - pt.dist_3body_rep;
  }

  const int32_t nat = st.nato;
  const int32_t* nv = st.natvdw.base();
  const int64_t lopt = st.length_optimal;
  const pairs::PerAtom soft(st.rvwalc1, st.nato);
  const double* ec = st.ecor.base();
  Rows d{nv, nullptr, nullptr, ls.dsymp.v.data(), x, pt.rvw.base(), pt.coxp.base(), soft.b, ec,
         st.qq.allocated() ? st.qq.base() : nullptr, pt.ceps.base(), st.ntype.base(), chk.rmin3, opt.dlims,
         1.0 / opt.rswap, 0.0, pt.const_3body_rep, {nb.clx, nb.cly, nb.clz}, ls.nbvdw.allocated() && nat > 0};
  d.drsw2 = d.drsw * d.drsw;
  if (d.lists) {
    d.ni = ls.nlimitv_index.base();
    d.lb = ls.nbvdw.base();
  }
  const int32_t n14 = run.ntor_rep;
  const Counts<int32_t> nl(ls.nlimitv);
  // Without lists every thread still takes its share of the atoms (walls). In the
  // fused pass a repulsion pair costs about twice a Coulomb one (its exponential).
  pairs::Blocks blocks;
  if (d.lists) {
    auto cost = [&](int32_t i) -> int64_t {
      return cd ? 2 * static_cast<int64_t>(nl(1, i)) + nl(2, i) : nl(1, i);
    };
    auto len = [&](int32_t i) -> int32_t { return cd ? std::max(nl(1, i), nl(2, i)) : nl(1, i); };
    blocks = pairs::work_blocks(cost, len, nv, nat, nt);
  } else {
    blocks.first.resize(static_cast<size_t>(nt) + 1);
    for (int32_t t = 0; t <= nt; ++t)
      blocks.first[static_cast<size_t>(t)] = 1 + static_cast<int32_t>(static_cast<int64_t>(nat) * t / nt);
  }
  const int32_t nmax = blocks.longest;
  std::vector<Accum> acc(static_cast<size_t>(nt));
  double gtot[3] = {0.0, 0.0, 0.0};
  bool ctest_bound = false;
  const double* rv = soft.b;
  const int32_t* ty = d.ty;
  const double* rvw = d.rvw;
  const double* coxp = d.coxp;

#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    double* g = gr + me * lopt;
    Accum a;
    {
      Scratch w(static_cast<size_t>(nmax) + 1);
      // The blocks of the cut in turn (one each when the team is complete).
      const int32_t team_size = omp_get_num_threads();
      const int32_t* cut = blocks.first.data();
      for (int32_t blk = me; blk < nt; blk += team_size) {
        const int32_t k0 = cut[blk], k1 = cut[blk + 1];
        if (cd && energy)
          rows<true, true>(d, nl, k0, k1, w, g, a);
        else if (cd)
          rows<true, false>(d, nl, k0, k1, w, g, a);
        else
          rows<false, true>(d, nl, k0, k1, w, g, a);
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
      const double dd[3] = {x[3 * i - 3] - x[3 * l - 3], x[3 * i - 2] - x[3 * l - 2],
                            x[3 * i - 1] - x[3 * l - 1]};
      const double r2 = dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2] + rv[i] + rv[l];
      const double r = std::sqrt(r2);
      const int64_t q = 200 * static_cast<int64_t>(ty[i]) + ty[l];
      const double b1 = pt.crtor(1, q);
      const double e1 = pt.crtor(2, q) * c * std::exp(-b1 * r);
      const double e2 = rvw[q] * c * std::exp(-coxp[q] * r);
      e14 += e1 - e2;
      const double gg = (-b1 * e1 + coxp[q] * e2) / r;
      v14 += r2 * gg;
      for (int cc = 0; cc < 3; ++cc) {
        g[3 * i - 3 + cc] += gg * dd[cc];
        g[3 * l - 3 + cc] -= gg * dd[cc];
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
  // Thread sums in thread order: the result does not depend on timing.
  for (const Accum& t : acc) {
    er += t.e;
    vrep += t.vir;
    eqc += t.eq;
    ephob += t.ed;
    vcd += t.vcd;
  }

  if (opt.constrain_coordination) coordination(opt, pt, st, ls, en, x, gr, vrep);
  const double e3 = three_body(pt, st, ls, nb, x, gr, gr1, vrep);
  en.ecou_rep = e3 + nb.ecoup_3a;
  ecoup += en.ecou_rep;
}

}  // namespace

void erepd(const Options& opt, const RunState& run, const PairTables& pt, const StructureState& st,
           const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom, EnergyState& en,
           NonbondedState& nb, const double* x, double& er, double& ecoup, double& virt,
           double* gr, Array<double>& gr1) {
  if (opt.cffm_classic) return;
  double eqc = 0.0, ephob = 0.0, vcd = 0.0;
  pass(opt, run, pt, st, chk, ls, dom, en, nb, x, false, true, er, ecoup, virt, eqc, ephob, vcd, gr, gr1);
}

void erep_vdwc(const Options& opt, const RunState& run, const PairTables& pt, const StructureState& st,
               const Topology& top, const CheckedSettings& chk, const ListState& ls, const GlobalVars& dom, EnergyState& en,
               NonbondedState& nb, const double* x, bool energy, double& er, double& ecoup, double& vrep,
               double& eqc, double& ephob, double& vcd, double* gr, Array<double>& gr1) {
  if (opt.cffm_classic || dom.dom_nato != st.nato || !ls.nbvdw.allocated() || st.nato <= 0) {
    // The separate passes: the classic form, or lists over another set of atoms.
    enevdwc(opt, pt, st, top, ls, dom, x, eqc, ephob, vcd, gr);
    erepd(opt, run, pt, st, chk, ls, dom, en, nb, x, er, ecoup, vrep, gr, gr1);
    return;
  }
  pass(opt, run, pt, st, chk, ls, dom, en, nb, x, true, energy, er, ecoup, vrep, eqc, ephob, vcd, gr, gr1);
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
