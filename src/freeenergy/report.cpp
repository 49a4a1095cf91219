// Listing of the parameters the switch set for a mutation: the new bonded entries next
// to their end values, the terms touching a site, the 1-4 corrections, the impropers,
// and every site's pair parameters with the types present and with the solvent.
#include "freeenergy/report.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/parallel.hpp"
#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Halves away from zero.
int32_t nint(double v) { return static_cast<int32_t>(std::lround(v)); }

// Keeps at most three characters, the width of the a3 fields in the rows below; a shorter string
// passes whole.
std::string a3(const std::string& s) { return s.substr(0, std::min<size_t>(3, s.size())); }

}  // namespace

void integrant_alchemy(bool classic, double diter1, double diter2, double& ds1, double& ds2, double& ds1_2,
                       double& ds2_2, double& ds1_ghost, double& ds2_ghost, double& ds1_6, double& ds2_6) {
  ds1 = diter1;
  ds2 = diter2;
  // The classic force field copies diter2 as given; in the other branch every second weight except
  // ds2 is derived from diter1.
  if (classic) {
    ds1_2 = ds1_ghost = ds1_6 = diter1;
    ds2_2 = ds2_ghost = ds2_6 = diter2;
    return;
  }
  ds1_2 = diter1 * diter1;
  // One minus the power, not a power of diter2, so that the pair sums to 1. With both weights 0.5
  // the squared pair is 0.25 and 0.75, the ghost pair 0.0625 and 0.9375, the sixth-power pair
  // 0.015625 and 0.984375.
  ds2_2 = 1.0 - ds1_2;
  ds1_ghost = ds1_2 * ds1_2;
  ds2_ghost = 1.0 - ds1_ghost;
  ds1_6 = ds1_ghost * ds1_2;
  ds2_6 = 1.0 - ds1_6;
}

// For a mutation this reads back tables that talchem has filled, so it must run after talchem and
// with the same weights. The arguments enter only the printed weights and the end-2 torsion
// constants; every other number comes from the stored state.
void talchem_out(int32_t numout, const AlchemyRecords& r, double diter1, double diter2) {
  const AlchemyOptions& a = r.aopt;
  if (a.n_alchem == 2) {
    // Starts from ckfix0 rather than from the current constant, so repeated calls do not
    // accumulate.
    r.copt.ckfix(1) = fckfix(r.copt.ckfix0, diter1);
    return;
  }
  if (a.n_alchem != 0) return;
  const StructureState& st = r.st;
  const Topology& top = r.top;
  const ForceFieldState& ff = r.ff;
  const double d = constants::dpir;
  double ds1, ds2, ds1_2, ds2_2, ds1_ghost, ds2_ghost, ds1_6, ds2_6;
  integrant_alchemy(r.eopt.cffm_classic, diter1, diter2, ds1, ds2, ds1_2, ds2_2, ds1_ghost, ds2_ghost, ds1_6,
                    ds2_6);

  // The terms touching a site, each under the first site that touches it.
  const int32_t nmax = std::max({top.ntor(1), top.ntor(2), top.ntor(3), top.ntor(4)});
  // Walks the sites in order and marks each term taken, so a term shared by two sites appears
  // once. A bond joining sites 1 and 2 is pushed at k = 1 and skipped at k = 2. Marks are indexed
  // by term number, slot 0 staying idle when first is 1.
  auto listed = [&](int32_t first, int32_t last, auto touches) {
    std::vector<int32_t> out;
    std::vector<char> done(static_cast<size_t>(std::max(last, 0)) + 1, 0);
    for (int32_t k = 1; k <= a.nalch; ++k) {
      const int32_t i = a.malch(1, k);
      for (int32_t b = first; b <= last; ++b)
        if (!done[static_cast<size_t>(b)] && touches(b, i)) {
          done[static_cast<size_t>(b)] = 1;
          out.push_back(b);
        }
    }
    return out;
  };
  const std::vector<int32_t> lbonds =
      listed(1, st.nbond, [&](int32_t b, int32_t i) { return st.mbond(1, b) == i || st.mbond(2, b) == i; });
  const std::vector<int32_t> langles = listed(1, top.nang, [&](int32_t b, int32_t i) {
    return top.mangle(1, b) == i || top.mangle(2, b) == i || top.mangle(3, b) == i;
  });
  auto in_torsion = [&](int32_t t, int32_t i) {
    return st.mtor(1, t) == i || st.mtor(2, t) == i || st.mtor(3, t) == i || st.mtor(4, t) == i;
  };
  const std::vector<int32_t> ltors = listed(1, top.ntor(1), in_torsion);
  // Here q numbers the 1-4 list and mtor_rep leads to the torsion. Only its outer atoms form the
  // corrected pair, so a site in the middle does not count.
  const std::vector<int32_t> lreps_idx = listed(1, r.run.ntor_rep, [&](int32_t q, int32_t i) {
    const int32_t t = r.en.mtor_rep(q);
    return st.mtor(1, t) == i || st.mtor(4, t) == i;
  });
  // Impropers are numbered directly after the proper torsions; when ntor(2) equals ntor(1) the
  // range is empty and so is the list.
  const std::vector<int32_t> limps = listed(top.ntor(1) + 1, top.ntor(2), in_torsion);

  io::put(numout, "(/,'Free energy altererd parameters for lambda value : ',f11.4,', mpi process :',i6,/)", diter1,
          parallel.nrampi);
  io::put(numout, "(/,' - Strecthing parameters, distance and harmonic constant :',/)");
  // Column n + 1 of the index table holds the first and last new entry, and the columns from n + 2
  // hold their end-1 and end-2 entries. With n = 100 and new entries 41 to 43, entry 42 finds its
  // ends in column 103. The scale applies to the equilibrium values, not to the force constants.
  auto entries = [&](const Array<int32_t, 2>& it, int32_t n, const Array<double>& v, const Array<double>& k,
                     double scale) {
    // A table without the extra column has no new entries, so only the heading is printed.
    if (it.ubound(2) < n + 1) return;
    const int32_t first = it(1, n + 1);
    for (int32_t e = first; e <= it(2, n + 1); ++e) {
      const int32_t col = n + 2 + (e - first), m1 = it(1, col), m2 = it(2, col);
      io::put(numout, "(6x,i4,3(1x,f10.3),3(1x,f8.2))", e, scale * v(m1), scale * v(m2), scale * v(e), k(m1), k(m2),
              k(e));
    }
  };
  entries(st.mbond, st.nbond, ff.r0, ff.ckbond, 1.0);
  io::put(numout, "(/,6x,'List of stretching bonds altered (if chtype = AA, bond not altered) : ',/)");
  for (const int32_t b : lbonds) {
    const int32_t a1 = st.mbond(1, b), a2 = st.mbond(2, b);
    io::put(numout, "(6x,2(i6,1x),2(5x,a3),4x,i4)", st.neq2(a1), st.neq2(a2), a3(st.chtype(a1)), a3(st.chtype(a2)),
            ff.ntbond(b));
  }
  io::put(numout, "(/,' - Bending parameters, angle and harmonic constant :',/)");
  entries(top.mangle, top.nang, ff.theta0, ff.ckang, d);
  io::put(numout, "(/,6x,'List of bending angles altered (if chtype = AA, angle not altered) : ',/)");
  for (const int32_t g : langles) {
    const int32_t a1 = top.mangle(1, g), a2 = top.mangle(2, g), a3i = top.mangle(3, g);
    io::put(numout, "(6x,3(i6,1x),3(5x,a3),4x,i4)", st.neq2(a1), st.neq2(a2), st.neq2(a3i), a3(st.chtype(a1)),
            a3(st.chtype(a2)), a3(st.chtype(a3i)), ff.ntangle(g));
  }

  // The same bound that the switch tests before it touches torsions. When it fails, the ranges 0
  // to -1 make every loop over them run zero times.
  const bool ranges = st.mtor.ubound(2) >= nmax + 2;
  const int32_t p0 = ranges ? st.mtor(1, nmax + 1) : 0, p1 = ranges ? st.mtor(2, nmax + 1) : -1;
  const int32_t i0 = ranges ? st.mtor(1, nmax + 2) : 0, i1 = ranges ? st.mtor(2, nmax + 2) : -1;
  const char* row6 = "(6x,2(i4,1x),2(f10.3,1x),i3,1x,f8.3)";
  io::put(numout, "(/,' - Torsion parametersi (removed), constant, phase and angle :',/)");
  // Each altered torsion takes two columns: c holds its number and three end-1 entries, c + 1 the
  // three end-2 entries. Hence the step of two.
  for (int32_t c = p0; c <= p1; c += 2) {
    const int32_t t = st.mtor(1, c);
    for (int32_t j = 1; j <= 3; ++j) {
      // The entry in use is found through nttor, three slots per torsion: t = 7 and j = 2 give
      // slot 20. The row sets the end-1 constant beside the one already scaled by diter1.
      const int32_t e1 = st.mtor(j + 1, c), n = ff.nttor(3 * t - 3 + j);
      io::put(numout, row6, t, j - 1, ff.vtor(1, e1), ff.vtor(1, n), nint(ff.vtor(2, n)), d * ff.vtor(3, n));
    }
  }
  io::put(numout, "(/,' - Torsion parametersi (created), constant, phase and angle :',/)");
  for (int32_t c = p0; c <= p1; c += 2) {
    const int32_t t = st.mtor(1, c);
    for (int32_t j = 1; j <= 3; ++j) {
      const int32_t e2 = st.mtor(j + 1, c + 1);
      // The switch writes no entry for the end-2 terms, which the torsion energy weights by
      // itself, so the scaled constant is formed here.
      io::put(numout, row6, t, j - 1, ff.vtor(1, e2), ff.vtor(1, e2) * diter2, nint(ff.vtor(2, e2)),
              d * ff.vtor(3, e2));
    }
  }
  const char* row8 = "(6x,4(i6,1x),4(5x,a3),4x,i8)";
  auto torsion_row = [&](int32_t t) {
    io::put(numout, row8, st.neq2(st.mtor(1, t)), st.neq2(st.mtor(2, t)), st.neq2(st.mtor(3, t)),
            st.neq2(st.mtor(4, t)), a3(st.chtype(st.mtor(1, t))), a3(st.chtype(st.mtor(2, t))),
            a3(st.chtype(st.mtor(3, t))), a3(st.chtype(st.mtor(4, t))), t);
  };
  io::put(numout, "(/,6x,'List of removed torsional angles (if chtype = AA, torsion not altered) : ',/)");
  for (const int32_t t : ltors) torsion_row(t);
  io::put(numout, "(/,6x,'List of created torsional angles : ',/)");
  // Taken from the columns rather than from ltors, so only torsions that received new entries
  // appear.
  for (int32_t c = p0; c <= p1; c += 2) torsion_row(st.mtor(1, c));

  io::put(numout, "(/,' - Correction to 1-4 repulsion :',/)");
  for (const int32_t q : lreps_idx) {
    const int32_t t = r.en.mtor_rep(q), a1 = st.mtor(1, t), a4 = st.mtor(4, t);
    // Pair tables are indexed by 200 times one type plus the other: types 12 and 7 give 2407. The
    // switch writes a hybrid type's entry in both orders, so the order of the outer atoms does not
    // matter.
    const int32_t p = 200 * st.ntype(a1) + st.ntype(a4);
    io::put(numout, "(6x,2(i6,1x),2(i4,1x),2(f10.2,1x))", st.neq2(a1), st.neq2(a4), st.ntype(a1), st.ntype(a4),
            ff.crtor(2, p), ff.crtor(1, p));
  }

  if (!limps.empty()) {
    io::put(numout, "(/,' - Torsion improper parameters :',/)");
    for (int32_t c = i0; c <= i1; c += 2) {
      const int32_t t = st.mtor(1, c);
      // Three rows for each term: end 1, end 2 and the value in use, all as stored. Where end 2
      // has a zero constant, the third row equals the first.
      for (int32_t j = 1; j <= 3; ++j) {
        const int32_t e1 = st.mtor(j + 1, c), e2 = st.mtor(j + 1, c + 1), n = ff.nttor(3 * t - 3 + j);
        io::put(numout, "(1x,a7,3(f10.3,1x))", " orig  ", ff.vtor(1, e1), ff.vtor(2, e1), ff.vtor(3, e1));
        io::put(numout, "(1x,a7,3(f10.3,1x))", " final ", ff.vtor(1, e2), ff.vtor(2, e2), ff.vtor(3, e2));
        io::put(numout, "(1x,a7,3(f10.3,1x))", "       ", ff.vtor(1, n), ff.vtor(2, n), ff.vtor(3, n));
      }
    }
    io::put(numout,
            "(/,'   List of improper torsion altered (if chtype = AA, improper torsion not altered) : ',/)");
    for (const int32_t t : limps) torsion_row(t);
  } else {
    io::put(numout, "(/,' - No improper torsion altered ',/)");
  }

  io::put(numout, "(/,' - Intermolecular paramters :')");
  // The types present among the atoms and the site of each hybrid type, as the switch
  // builds them.
  Table<bool, 1, 200> here{};
  Table<int32_t, 1, 200> orig{};
  for (int32_t i = 1; i <= st.nato; ++i)
    if (st.ntype(i) >= 1 && st.ntype(i) <= max_types) here(st.ntype(i)) = true;
  // Zero in orig marks an ordinary type. If several sites share a hybrid type the last one stays,
  // and a site's type must lie within 1 to 200 to index the table.
  for (int32_t k = 1; k <= a.nalch; ++k) orig(st.ntype(a.malch(1, k))) = k;
  const char* row = "(1x,a16,1x,3(f18.9,1x))";
  const bool pseudo = st.natc != st.nato;
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k), ti = st.ntype(i), t1 = a.malch(2, k), t2 = a.malch(3, k);
    io::put(numout, "(/,' Atom-atom parameters :',4(i6,1x),/)", st.neq2(i), ti, t1, t2);
    auto charges = [&] {
      io::put(numout, row, " charge  qq     ", st.qq(i), a.cpalch(2, k), a.cpalch(6, k));
      io::put(numout, row, " charge  qE     ", st.qe(i), a.cpalch(3, k), a.cpalch(7, k));
      if (st.qs.allocated()) io::put(numout, row, " charge qs      ", st.qs(i), a.cpalch(10, k), a.cpalch(12, k));
    };
    // An array that is not allocated prints as 0.0, which keeps the row at three numbers.
    auto soft = [&] {
      const double w1 = st.rvwalc1.allocated() ? st.rvwalc1(i) : 0.0, w2 = st.rvwalc2.allocated() ? st.rvwalc2(i) : 0.0,
                   ws = st.rvwalcs.allocated() ? st.rvwalcs(i) : 0.0;
      io::put(numout, row, " rvwalc         ", w1, w2, ws);
    };
    for (int32_t tj = 1; tj <= max_types; ++tj) {
      if (!here(tj)) continue;
      const int32_t kk = orig(tj);
      // A partner that is itself a hybrid type is looked up at its own end types. With ti = 151
      // ending in 3 and 8, and tj = 152 ending in 5 and 9, q is 30352, q1 is 605 and q2 is 1609.
      const int32_t tj1 = kk != 0 ? a.malch(2, kk) : tj, tj2 = kk != 0 ? a.malch(3, kk) : tj;
      const int32_t q = 200 * ti + tj, q1 = 200 * t1 + tj1, q2 = 200 * t2 + tj2;
      io::put(numout, "(/,1x,a16,1x,5(i4,1x))", " Type           ", tj);
      io::put(numout, row, " diter part     ", ds1, ds2);
      io::put(numout, row, " diter ghost    ", ds1_ghost, ds2_ghost);
      io::put(numout, row, " coxp           ", ff.coxp(q), ff.coxp(q1), ff.coxp(q2));
      io::put(numout, row, " rvw            ", ff.rvw(q), ff.rvw(q1), ff.rvw(q2));
      // For a site with a dummy end the first column follows the sixth-power weights, not the
      // linear pair printed above.
      io::put(numout, row, " ceps           ", ff.ceps(q), ff.ceps(q1), ff.ceps(q2));
      charges();
      io::put(numout, row, " polarizability ", st.agroup(i), a.cpalch(4, k), a.cpalch(8, k));
      // A zero at one end means a missing value: the first column then shows the other end's value
      // unweighted.
      io::put(numout, row, " damping        ", ff.adamp(q), ff.adamp(q1), ff.adamp(q2));
      soft();
    }
    if (!pseudo) continue;
    // The solvent is type 100, so 20000 + ti is the pair in solvent-first order, while the ends
    // are read solvent-last, where the switch reads them. The hybrid entry is stored in both
    // orders.
    const int32_t s = 20000 + ti, s1 = 200 * t1 + 100, s2 = 200 * t2 + 100;
    io::put(numout, "(/,' Atom-pseudo particule parameters :',/)");
    io::put(numout, "(/,1x,a16,1x,3(i4,1x),L5)", " Atom           ", ti, t1, t2,
            st.cqmet.allocated() && static_cast<bool>(st.cqmet(i)));
    io::put(numout, row, " diter          ", diter1, diter2);
    io::put(numout, row, " diter part     ", ds1, ds2);
    io::put(numout, row, " diter ghost    ", ds1_ghost, ds2_ghost);
    io::put(numout, row, " coxp           ", ff.coxp(s), ff.coxp(s1), ff.coxp(s2));
    io::put(numout, row, " rvw            ", ff.rvw(s), ff.rvw(s1), ff.rvw(s2));
    io::put(numout, row, " coxp_sol       ", ff.coxp_sol(s), ff.coxp_sol(s1), ff.coxp_sol(s2));
    // When both ends are nonzero the larger is used at every weight: 1.8 and 2.1 give 2.1
    // throughout.
    io::put(numout, row, " rvw_sol        ", ff.rvw_sol(s), ff.rvw_sol(s1), ff.rvw_sol(s2));
    // Follows the ghost weights when either end is zero, the linear pair otherwise.
    io::put(numout, row, " edens_atom2    ", ff.edens_atom2(ti), ff.edens_atom2(t1), ff.edens_atom2(t2));
    io::put(numout, row, " erepmet 1      ", ff.erepmet(1, ti), ff.erepmet(1, t1), ff.erepmet(1, t2));
    io::put(numout, row, " erepmet 2      ", ff.erepmet(2, ti), ff.erepmet(2, t1), ff.erepmet(2, t2));
    io::put(numout, row, " rmet           ", ff.rmet(ti), ff.rmet(t1), ff.rmet(t2));
    charges();
    if (st.qelec.allocated())
      io::put(numout, row, " charge qelec   ", st.qelec(i), a.cpalch(11, k), a.cpalch(13, k));
    io::put(numout, row, " polarizability ", st.agroup(i), a.cpalch(4, k), a.cpalch(8, k));
    io::put(numout, row, " damping        ", ff.adamp(s), ff.adamp(s1), ff.adamp(s2));
    soft();
    io::put(numout, "(/,' ---------------------------------',/)");
  }
}

}  // namespace quendar
