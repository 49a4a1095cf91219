// The force field at a pair of coupling weights: every value the transformation
// touches is recomputed from its two recorded end values, end 1 weighted by diter1
// and end 2 by diter2, so that a call replaces whatever an earlier call set.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "dynamics/box_scaling.hpp"
#include "freeenergy/palchem.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The weight pairs: the linear pair, and the powers of diter1 that switch dispersion
// and the density of a site with a dummy end.
struct Weights {
  double ds1, ds2, ds1_ghost, ds2_ghost, ds1_6, ds2_6;
  Weights(bool classic, double d1, double d2) : ds1(d1), ds2(d2) {
    if (classic) {
      ds1_ghost = ds1_6 = d1;
      ds2_ghost = ds2_6 = d2;
      return;
    }
    const double d1_2 = d1 * d1, d1_4 = d1_2 * d1_2;
    ds1_ghost = d1_4;
    ds2_ghost = 1.0 - d1_4;
    ds1_6 = d1_4 * d1_2;
    ds2_6 = 1.0 - ds1_6;
  }
  double linear(double a, double b) const { return ds1 * a + ds2 * b; }
};

// The larger of two values, the second when the first is not a number.
double larger(double a, double b) { return std::isnan(a) || b > a ? b : a; }

// A missing value (0) at one end: the other end's value, unweighted.
double max_if_missing(const Weights& w, double a, double b) { return a * b == 0.0 ? larger(a, b) : w.linear(a, b); }
double max_if_both(const Weights& w, double a, double b) { return a * b == 0.0 ? w.linear(a, b) : larger(a, b); }

void bonded(const AlchemyRecords& r, const Weights& w) {
  const StructureState& st = r.st;
  BondedParameters& bp = r.ff;
  // Bonds and angles: an entry without an end-2 force constant keeps its end-1 entry.
  auto items = [&](const Array<int32_t, 2>& it, int32_t n, Array<double>& k, Array<double>& v0) {
    if (it.ubound(2) < n + 1) return;
    const int32_t first = it(1, n + 1), last = it(2, n + 1);
    for (int32_t e = first; e <= last; ++e) {
      const int32_t col = n + 2 + (e - first);
      const int32_t m1 = it(1, col), m2 = it(2, col);
      if (k(m2) == 0.0) {
        v0(e) = v0(m1);
        k(e) = k(m1);
      } else {
        v0(e) = w.linear(v0(m1), v0(m2));
        k(e) = w.linear(k(m1), k(m2));
      }
    }
  };
  items(st.mbond, st.nbond, bp.ckbond, bp.r0);
  items(r.top.mangle, r.top.nang, bp.ckang, bp.theta0);

  const int32_t mx = std::max({r.top.ntor(1), r.top.ntor(2), r.top.ntor(3), r.top.ntor(4)});
  if (st.mtor.ubound(2) < mx + 2) return;
  // Proper torsions: the end-1 terms scaled by diter1; the torsion energy adds the end-2
  // terms weighted by diter2.
  for (int32_t c = st.mtor(1, mx + 1); c <= st.mtor(2, mx + 1); c += 2) {
    const int32_t t = st.mtor(1, c);
    for (int32_t j = 1; j <= 3; ++j) {
      const int32_t e = st.mtor(j + 1, c), n = bp.nttor(3 * (t - 1) + j);
      bp.vtor(1, n) = w.ds1 * bp.vtor(1, e);
      bp.vtor(2, n) = bp.vtor(2, e);
      bp.vtor(3, n) = bp.vtor(3, e);
    }
    r.en.calch_tor = true;
  }
  // Impropers: interpolated when end 2 has the term, the third term's multiplicity
  // being the larger of the two.
  for (int32_t c = st.mtor(1, mx + 2); c <= st.mtor(2, mx + 2); c += 2) {
    const int32_t t = st.mtor(1, c);
    for (int32_t j = 1; j <= 3; ++j) {
      const int32_t e1 = st.mtor(j + 1, c), e2 = st.mtor(j + 1, c + 1), n = bp.nttor(3 * (t - 1) + j);
      if (bp.vtor(1, e2) == 0.0) {
        for (int q = 1; q <= 3; ++q) bp.vtor(q, n) = bp.vtor(q, e1);
        continue;
      }
      for (int q = 1; q <= 3; ++q) bp.vtor(q, n) = w.linear(bp.vtor(q, e1), bp.vtor(q, e2));
      if (j == 3) bp.vtor(2, n) = larger(bp.vtor(2, e1), bp.vtor(2, e2));
    }
  }
}

void present_types(const AlchemyRecords& r) {
  AlchemyState& al = r.al;
  Table<bool, 1, 200> here{};
  for (int32_t i = 1; i <= r.st.nato; ++i)
    if (r.st.ntype(i) >= 1 && r.st.ntype(i) <= max_types) here(r.st.ntype(i)) = true;
  al.ntype_local.clear();
  for (int32_t t = 1; t <= max_types; ++t)
    if (here(t)) al.ntype_local.push_back(t);
  al.ntype_orig.fill(0);
  for (int32_t k = 1; k <= r.aopt.nalch; ++k) al.ntype_orig(r.st.ntype(r.aopt.malch(1, k))) = k;
  al.types_built = true;
}

void sites(const AlchemyRecords& r, const Weights& w, double diter1, double diter2) {
  const AlchemyOptions& a = r.aopt;
  StructureState& st = r.st;
  ForceFieldState& ff = r.ff;
  const AlchemyState& al = r.al;
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k), t1 = a.malch(2, k), t2 = a.malch(3, k), ti = st.ntype(i);
    // A dummy end switches dispersion by the sixth power and widens the soft core.
    double w1 = w.ds1, w2 = w.ds2;
    if (t1 == st.ntype_dummy || t2 == st.ntype_dummy) {
      const double d = t1 == st.ntype_dummy ? diter1 : diter2;
      if (st.rvwalc1.allocated()) st.rvwalc1(i) = 4.0 * d;
      if (st.rvwalc2.allocated()) st.rvwalc2(i) = 4.0 * d;
      if (st.rvwalcs.allocated()) st.rvwalcs(i) = d * al.dmax_bond_ghost;
      w1 = w.ds1_6;
      w2 = w.ds2_6;
    }
    const double mass = w.linear(a.cpalch(1, k), a.cpalch(5, k));
    st.cmastot += mass - st.cmatom(i);
    st.cmatom(i) = mass;
    if (st.dmatom.allocated()) st.dmatom(i) = 1.0 / mass;
    st.qq(i) = w.linear(a.cpalch(2, k), a.cpalch(6, k));
    st.qe(i) = w.linear(a.cpalch(3, k), a.cpalch(7, k));
    st.agroup(i) = w.linear(a.cpalch(4, k), a.cpalch(8, k));
    st.dmumax(ti) = w.linear(st.dmumax(t1), st.dmumax(t2));
    if (st.npera.allocated()) st.npera(i) = st.agroup(i) != 0.0;
    if (st.nmpol.allocated()) st.nmpol(i) = st.agroup(i) != 0.0 ? 1 : 0;

    // Pair entries of the hybrid type with every type present; a partner that is a
    // site's hybrid type is taken at that site's end types.
    for (const int32_t tj : al.ntype_local) {
      const int32_t kk = al.ntype_orig(tj);
      const int32_t tj1 = kk != 0 ? a.malch(2, kk) : tj, tj2 = kk != 0 ? a.malch(3, kk) : tj;
      const int32_t p1 = 200 * t1 + tj1, p2 = 200 * t2 + tj2;
      const double rvw = w.linear(ff.rvw(p1), ff.rvw(p2)), coxp = w.linear(ff.coxp(p1), ff.coxp(p2));
      const double ceps = w1 * ff.ceps(p1) + w2 * ff.ceps(p2);
      const double adamp = max_if_missing(w, ff.adamp(p1), ff.adamp(p2));
      // The 1-4 correction is interpolated like the pair it corrects: at either end
      // the pair has exactly that end's correction.
      const double cr1 = w.linear(ff.crtor(1, p1), ff.crtor(1, p2)), cr2 = w.linear(ff.crtor(2, p1), ff.crtor(2, p2));
      for (const int32_t p : {200 * ti + tj, 200 * tj + ti}) {
        ff.rvw(p) = rvw;
        ff.coxp(p) = coxp;
        ff.ceps(p) = ceps;
        ff.adamp(p) = adamp;
        ff.crtor(1, p) = cr1;
        ff.crtor(2, p) = cr2;
      }
    }
    if (st.qs.allocated()) st.qs(i) = w.linear(a.cpalch(10, k), a.cpalch(12, k));
    if (st.qelec.allocated()) st.qelec(i) = w.linear(a.cpalch(11, k), a.cpalch(13, k));
    const double ed1 = ff.edens_atom2(t1), ed2 = ff.edens_atom2(t2);
    ff.edens_atom2(ti) = ed1 * ed2 == 0.0 ? w.ds1_ghost * ed1 + w.ds2_ghost * ed2 : w.linear(ed1, ed2);
    for (int32_t q = 1; q <= 2; ++q) ff.erepmet(q, ti) = w.linear(ff.erepmet(q, t1), ff.erepmet(q, t2));
    ff.rmet(ti) = max_if_missing(w, ff.rmet(t1), ff.rmet(t2));

    // Pairs with the solvent pseudo-particle type.
    const int32_t s1 = 200 * t1 + 100, s2 = 200 * t2 + 100;
    const double coxp_sol = w.linear(ff.coxp_sol(s1), ff.coxp_sol(s2));
    const double rvw_sol = max_if_both(w, ff.rvw_sol(s1), ff.rvw_sol(s2));
    const double coxp = w.linear(ff.coxp(s1), ff.coxp(s2)), rvw = w.linear(ff.rvw(s1), ff.rvw(s2));
    const double adamp = max_if_missing(w, ff.adamp(s1), ff.adamp(s2));
    for (const int32_t p : {200 * ti + 100, 20000 + ti}) {
      ff.coxp_sol(p) = coxp_sol;
      ff.rvw_sol(p) = rvw_sol;
      ff.coxp(p) = coxp;
      ff.rvw(p) = rvw;
      ff.adamp(p) = adamp;
    }
  }
}

// Masses of the rigid constraint groups.
void group_masses(const AlchemyRecords& r) {
  const ConstraintState& cs = r.cs;
  StructureState& st = r.st;
  if (!cs.ngrat.allocated() || !st.cmassg.allocated()) return;
  const int32_t nmany = cs.ngrat(1, -1), nall = cs.ngrat(1, 0);
  int32_t pos = 1;
  for (int32_t g = 1; g <= nmany; ++g) {
    double m = 0.0;
    for (int32_t q = 0; q < cs.ngrat(1, g); ++q) m += st.cmatom(cs.mgrat(pos + q));
    r.cs.ngrat(2, g) = pos;
    st.cmassg(g) = m;
    pos += cs.ngrat(1, g);
  }
  for (int32_t g = nmany + 1; g <= nall; ++g) {
    r.cs.ngrat(2, g) = pos;
    st.cmassg(g) = st.cmatom(cs.mgrat(pos));
    ++pos;
  }
}

// Derived quantities every kind renews.
void tail(const AlchemyRecords& r) {
  StructureState& st = r.st;
  if (st.cbox) {
    double q2 = 0.0;
    for (int32_t i = 1; i <= st.nato; ++i) q2 += st.qq(i) * st.qq(i);
    r.en.eself0 = -constants::coulomb * r.en.aper * (1.0 / std::sqrt(constants::pi)) * q2;
  }
  st.dmastot = 1.0 / st.cmastot;
  if (st.q_met_damp.allocated() && st.qs.allocated())
    for (int32_t i = 1; i <= st.nato; ++i) st.q_met_damp(i) = st.qs(i);
  if (st.qelec.allocated() && st.q_met.allocated())
    for (int32_t l = 1; l <= r.grp.ncharge_tot; ++l) {
      const int32_t j = st.nmet(l);
      st.q_met(l) = st.qelec(j);
      if (st.q_met_damp.allocated()) st.q_met_damp(j) += st.qelec(j);
    }
}

// Hydration: stage 1 switches the solute's solvent-model charges and the solvent's
// polarizability off with diter1; stage 2 the solute-solvent repulsion and the soft core.
void hydration(const AlchemyRecords& r, const Weights& w, double diter1, double diter2) {
  const AlchemyOptions& a = r.aopt;
  StructureState& st = r.st;
  ForceFieldState& ff = r.ff;
  if (st.nato >= st.natc) return;
  auto metal = [&](int32_t i) { return st.cqmet.allocated() && st.cqmet(i); };
  auto electrostatics = [&](double scale) {
    for (int32_t i = st.nato + 1; i <= st.natc; ++i) st.agroup(i) = scale * a.cpalch(8, 1);
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.qs.allocated()) st.qs(i) = scale * a.cpalch(10, i);
      if (st.qelec.allocated()) st.qelec(i) = scale * a.cpalch(11, i);
    }
    for (int32_t k = 1; k <= a.nalch; ++k)
      if (metal(a.malch(1, k))) ff.edens_atom2(st.ntype(a.malch(1, k))) = scale * a.cpalch(4, k);
  };
  if (r.ds.icav != 2) {
    electrostatics(diter1);
    return;
  }
  // Stage 2 starts from the electrostatics switched off, whatever stage 1 left: the
  // clearing is the same at every call.
  electrostatics(0.0);
  st.cnopol_part = false;
  if (st.rvwalc2.allocated())
    for (int32_t i = 1; i <= st.nato; ++i) st.rvwalc2(i) = diter1 == 0.0 ? 4.0 : 4.0 * diter2;
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k), t = st.ntype(i);
    for (const int32_t p : {200 * t + 100, 20000 + t}) {
      if (metal(i)) {
        ff.coxp_sol(p) = diter1 * a.cpalch(6, k);
        ff.rvw_sol(p) = diter1 * a.cpalch(7, k) + 10.0 * diter2;
      } else {
        ff.coxp(p) = diter1 * a.cpalch(6, k);
        ff.rvw(p) = diter1 * a.cpalch(7, k);
      }
    }
    ff.erepmet(1, t) = w.ds1_ghost * a.cpalch(9, k);
    ff.erepmet(2, t) = w.ds1_ghost * a.cpalch(12, k);
  }
}

// Test area: the box deformed at constant volume, the interface area growing by the
// factor 1 + diter1 dsurface_ta; molecules move rigidly with their centres of mass,
// pseudo-particles with the box.
void test_area(const AlchemyRecords& r, double diter1, Array<double>& x) {
  StructureState& st = r.st;
  const std::string& axis = r.sopt.axial_dens;
  const char c0 = axis.empty() ? ' ' : axis[0];
  if (c0 != 'X' && c0 != 'Y' && c0 != 'Z')
    fatal("(//,' Error talchem : the test-area normal must be X, Y or Z, not ',a,', must stop',//)", axis);
  const double old[3] = {st.dlx, st.dly, st.dlz};
  const int ax = c0 - 'X', la = ax == 0 ? 1 : 0, lb = ax == 2 ? 1 : 2;
  const double s = std::sqrt(1.0 + diter1 * r.aopt.dsurface_ta);
  double len[3];
  len[la] = s * old[la];
  len[lb] = s * old[lb];
  len[ax] = old[ax] * old[la] * old[lb] / (len[la] * len[lb]);
  st.dlx = len[0];
  st.dly = len[1];
  st.dlz = len[2];
  const double ratio[3] = {len[0] / old[0], len[1] / old[1], len[2] / old[2]};
  r.en.vbox2 = 2.0 / (len[0] * len[1] * len[2]);
  const Topology& top = r.top;
#pragma omp parallel for schedule(guided, 1) num_threads(team())
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    double centre[3] = {0.0, 0.0, 0.0}, mass = 0.0;
    for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q) {
      const int32_t i = top.molec(q);
      for (int c = 0; c < 3; ++c) centre[c] += st.cmatom(i) * x(3 * i - 2 + c);
      mass += st.cmatom(i);
    }
    if (mass <= 0.0) continue;
    for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q) {
      const int32_t i = top.molec(q);
      for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) += (ratio[c] - 1.0) * centre[c] / mass;
    }
  }
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = st.nato + 1; i <= st.ntot_part; ++i)
    for (int c = 0; c < 3; ++c) x(3 * i - 2 + c) *= ratio[c];
  rescale_dsymp(st, r.ls);
  newsym(r.eopt, st, r.en, 1.0 / (ratio[0] * ratio[1] * ratio[2]));
}

}  // namespace

void talchem(const AlchemyRecords& r, double diter1, double diter2, Array<double>& x) {
  // Without recorded end points there is nothing to weight: a restart that asks for
  // coupling weights in a run without alchemy would otherwise decouple at random.
  if (!r.al.alc_ready)
    fatal("(//,' Error talchem : no alchemical end points are set up (is the alchemy section on?), must stop',//)");
  StructureState& st = r.st;
  st.cnopol_part = st.nato < st.natc;
  const Weights w(r.eopt.cffm_classic, diter1, diter2);
  r.en.diter1_alc = diter1;
  r.en.diter2_alc = diter2;
  switch (r.aopt.n_alchem) {
    case 2:
      r.copt.ckfix(1) = fckfix(r.copt.ckfix0, diter1);
      // The reference positions move between the two sets when the restraint set-up
      // has kept both.
      if (st.xa.allocated() && st.xa_init.allocated() && st.xa_last.allocated())
        for (int32_t j = 1; j <= 3 * r.top.nca(1); ++j) st.xa(j) = diter1 * st.xa_init(j) + diter2 * st.xa_last(j);
      return;
    case 3:
      r.copt.ckfix0 = diter1 * r.aopt.cpalch(1, 1);
      r.copt.ckfix_init = diter1 * r.aopt.cpalch(2, 1);
      return;
    case 1:
      hydration(r, w, diter1, diter2);
      break;
    case 4:
      test_area(r, diter1, x);
      return;
    default:
      if (r.aopt.n_alchem < 0 || r.aopt.n_alchem > 4) break;
      bonded(r, w);
      if (!r.al.types_built) present_types(r);
      sites(r, w, diter1, diter2);
      group_masses(r);
      if (st.qe_full.allocated())
        for (int32_t l = 1; l <= r.ff.nnate; ++l) st.qe_full(l) = st.qe(st.natet(l));
  }
  tail(r);
}

}  // namespace quendar
