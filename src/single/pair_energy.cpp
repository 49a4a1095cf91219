// Residue-pair decomposition of the interaction between sub-elements A and B.
//
// Per residue pair (i of A, j of B): the charge-charge energy and the fields of the
// other residue's charges (qe) and induced dipoles at each atom by direct sums, the
// Born-Mayer repulsion (with the repulsion term's switch) and the damping of the
// fields over the first shells of the pair lists, the polarization energy of the two residues' dipoles in those fields,
// and the hydrogen-bond and charge-transfer terms as the difference of three masked
// evaluations (both residues, B's only, A's only). Fields in e/Å² without the
// Coulomb factor, which multiplies the charge and polarization energies once.
#include "single/pair_energy.hpp"

#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/switching.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/hbond_carbonyl.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/hbond_strong.hpp"
#include "single/decomposition_report.hpp"
#include "single/ncorps.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec at(const Array<double, 1>& v, int32_t k) { return {v(3 * k - 2), v(3 * k - 1), v(3 * k)}; }

// Atoms 1..nato of sub-element g, each once.
std::vector<int32_t> element_atoms(const FileOptions& fopt, const StructureState& st, int32_t g) {
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= st.nato; ++n)
    if (in_element(fopt, st, g, n)) v.push_back(n);
  return v;
}

// Groups the atom list by residue number, residues in the order of their first
// atom; off(r) is the end of residue r in the grouped list (off(0) = 0). Residue
// numbers of any sign form residues.
int32_t group_residues(const StructureArrays& arr, std::vector<int32_t>& atoms, std::vector<int64_t>& off) {
  std::unordered_map<int32_t, int32_t> slot;
  std::vector<std::vector<int32_t>> res;
  for (int32_t n : atoms) {
    const auto [it, fresh] = slot.try_emplace(arr.resid(n), static_cast<int32_t>(res.size()));
    if (fresh) res.emplace_back();
    res[static_cast<size_t>(it->second)].push_back(n);
  }
  atoms.clear();
  off.assign(1, 0);
  for (const auto& r : res) {
    atoms.insert(atoms.end(), r.begin(), r.end());
    off.push_back(static_cast<int64_t>(atoms.size()));
  }
  return static_cast<int32_t>(res.size());
}

// The atom's number in the structure file.
int32_t file_number(const StructureArrays& arr, int32_t n) {
  return arr.neq2.allocated() && n >= arr.neq2.lbound() && n <= arr.neq2.ubound() ? arr.neq2(n) : n;
}

// First call of a structure: atom lists and residues of A and B, a zeroed table.
// False when the analysis cannot run (and is then switched off).
bool first_frame(const FileOptions& fopt, const RunState& run, const StructureState& st, TrajectoryOptions& topt,
                 ResiduePairState& rp) {
  rp = ResiduePairState{};
  rp.npair_a = element_atoms(fopt, st, 1);
  rp.npair_b = fopt.ngroup >= 2 ? element_atoms(fopt, st, 2) : std::vector<int32_t>{};
  // An atom in both elements would meet itself at zero distance.
  std::vector<uint8_t> in_a(static_cast<size_t>(st.nato) + 1, 0);
  for (int32_t n : rp.npair_a) in_a[static_cast<size_t>(n)] = 1;
  for (int32_t n : rp.npair_b)
    if (in_a[static_cast<size_t>(n)])
      fatal("(/,' pair energy analysis : atom ',i0,' (',a4,' of residue ',i0,', segment ',a4,')',"
            "' belongs to both elements, must stop',/)",
            file_number(st, n), st.apdb(n), st.resid(n), st.segn(n));
  for (const char* side : {" A ", " B "}) {
    const bool a = side[1] == 'A';
    if ((a ? rp.npair_a : rp.npair_b).empty()) {
      if (parallel.pmaster_file(parallel.nrampi))
        io::put(run.stdout_mult_file,
                "(/,' pair energy analysis : no residu found for element',a3,', option disabled ',/)",
                std::string(side));
      topt.cana_pair = false;
      return false;
    }
    if (a)
      rp.nsize_res_a = group_residues(st, rp.npair_a, rp.msize_res_a);
    else
      rp.nsize_res_b = group_residues(st, rp.npair_b, rp.msize_res_b);
  }
  rp.ene_pair.allocate(Range(6), Range(static_cast<int64_t>(rp.nsize_res_a) * rp.nsize_res_b));
  return true;
}

// The themes the hydrogen-bond terms only read, and working copies of those they
// write: the energy scale of every atom is the mask of the evaluation, gradients
// are not wanted.
struct HbondView {
  const EnergyOptions& eopt;
  const AlchemyOptions& aopt;
  const ForceFieldState& ff;
  const GroupState& grp;
  const ListState& ls;
  StructureState st;
  RunState run;
  EnergyState en;
  ManyBodyState mb;
  std::vector<double> grad;  // one column per thread, discarded
  HbondView(const EnergyOptions& eopt, const AlchemyOptions& aopt, const ForceFieldState& ff, const GroupState& grp,
            const ListState& ls, const StructureState& st0, const RunState& run0, const EnergyState& en0,
            const ManyBodyState& mb0)
      : eopt(eopt), aopt(aopt), ff(ff), grp(grp), ls(ls), st(st0), run(run0), en(en0), mb(mb0),
        grad(static_cast<size_t>(std::max(team(), 1)) * static_cast<size_t>(std::max(st0.length_optimal, 1)), 0.0) {
    run.cnograd = false;
    for (int32_t n = 1; n <= std::min<int64_t>(st0.nato, st.ecor.ubound()); ++n) st.ecor(n) = 0.0;
  }
  void scale(const std::vector<int32_t>& atoms, int64_t first, int64_t last, double v) {
    for (int64_t k = first; k < last; ++k) st.ecor(atoms[static_cast<size_t>(k)]) = v;
  }
  // L (hydrogen bonds with their contact-pair correction), S (strong hydrogen
  // bonds), T (charge transfer) of the atoms switched on.
  std::array<double, 3> terms(const Array<double, 1>& x) {
    const double* xc = x.base() + 1;
    double virt = 0.0, eloc = 0.0;
    en.ereplh = 0.0;
    enerlh1(eopt, aopt, run, ff, st, grp, ls, en, xc, eloc, grad.data());
    enerlh2(eopt, aopt, run, ff, st, grp, ls, en, mb, xc, eloc, virt, grad.data());
    const double l = eloc + en.ereplh;
    eloc = 0.0;
    enerslh(aopt, run, ff, st, grp, ls, en, mb, xc, eloc, virt, grad.data());
    const double s = eloc;
    eloc = 0.0;
    enertc(aopt, run, ff, st, grp, ls, en, xc, eloc, virt, grad.data());
    return {l, s, eloc};
  }
};

void frame(Partage& p, Array<double, 1>& x, Array<double, 1>& p1) {
  Themes t(p);
  ResiduePairState& rp = t.dec;
  ++rp.nstep;
  const int32_t na = rp.nsize_res_a, nb = rp.nsize_res_b;
  std::unique_ptr<HbondView> hb;
  if (!t.eopt.cffm_classic) hb = std::make_unique<HbondView>(t.eopt, t.aopt, t.ff, t.grp, t.ls, t.st, t.run, t.en,
      t.mb);
  for (int32_t i = 1; i <= na; ++i)
    for (int32_t j = 1; j <= nb; ++j) {
      const auto d = residue_pair_direct(t.eopt, t.chk, t.st, t.ff, t.ls, rp, i, j, x, p1);
      double elh = 0.0;
      if (hb) {
        const int64_t a0 = rp.msize_res_a[static_cast<size_t>(i - 1)], a1 = rp.msize_res_a[static_cast<size_t>(i)];
        const int64_t b0 = rp.msize_res_b[static_cast<size_t>(j - 1)], b1 = rp.msize_res_b[static_cast<size_t>(j)];
        hb->scale(rp.npair_a, a0, a1, 1.0);
        hb->scale(rp.npair_b, b0, b1, 1.0);
        const auto ab = hb->terms(x);
        hb->scale(rp.npair_a, a0, a1, 0.0);
        const auto b = hb->terms(x);
        hb->scale(rp.npair_a, a0, a1, 1.0);
        hb->scale(rp.npair_b, b0, b1, 0.0);
        const auto a = hb->terms(x);
        hb->scale(rp.npair_a, a0, a1, 0.0);
        for (size_t k = 0; k < 3; ++k) elh += ab[k] - b[k] - a[k];
      }
      const int64_t c = i + static_cast<int64_t>(j - 1) * na;
      rp.ene_pair(1, c) += d[0] + d[1] + d[2] + d[3] + elh;
      rp.ene_pair(2, c) += d[0];
      rp.ene_pair(3, c) += d[1];
      rp.ene_pair(4, c) += d[2];
      rp.ene_pair(5, c) += d[3];
      rp.ene_pair(6, c) += elh;
    }
}

void report(const RunState& run, ResiduePairState& rp) {
  std::string nompin;
  namefic(1024, run.nom3, ".pin", nompin);
  int32_t num = 0;
  nficout(10, num);
  if (io::open(num, trim(nompin), io::Status::unknown) != 0)
    fatal("(//,' Error : the residue-pair file ',a,' cannot be written, must stop',//)", trim(nompin));
  const double dstep = rp.nstep > 0 ? 1.0 / rp.nstep : 0.0;
  for (double& v : rp.ene_pair) v *= dstep;
  const int32_t na = rp.nsize_res_a, nb = rp.nsize_res_b;
  pin_lines(num, rp.ene_pair, na, nb);
  io::close(num);
  std::array<double, 6> sums{};
  for (int64_t c = 1; c <= static_cast<int64_t>(na) * nb; ++c)
    for (int r = 1; r <= 6; ++r) sums[static_cast<size_t>(r - 1)] += rp.ene_pair(r, c);
  pin_totals(run.stdout_mult_file, sums, run.dashed80);
}

}  // namespace

std::array<double, 4> residue_pair_direct(const EnergyOptions& eopt, const CheckedSettings& chk,
                                          const StructureState& st, const PairTables& pt, const ListState& ls,
                                          const ResiduePairState& rp, int32_t ra, int32_t rb,
                                          const Array<double, 1>& x, const Array<double, 1>& p1) {
  const int64_t a0 = rp.msize_res_a[static_cast<size_t>(ra - 1)], a1 = rp.msize_res_a[static_cast<size_t>(ra)];
  const int64_t b0 = rp.msize_res_b[static_cast<size_t>(rb - 1)], b1 = rp.msize_res_b[static_cast<size_t>(rb)];
  const size_t nA = static_cast<size_t>(a1 - a0), nB = static_cast<size_t>(b1 - b0);
  const int32_t* A = rp.npair_a.data() + a0;
  const int32_t* B = rp.npair_b.data() + b0;
  const bool dipoles = p1.allocated();
  auto dip = [&](int32_t k) { return dipoles ? at(p1, k) : Vec{0.0, 0.0, 0.0}; };

  // Fields of the charges (E) and of the dipoles (F) of the other residue, per atom
  // of A_i then B_j.
  std::vector<Vec> E(nA + nB, Vec{0.0, 0.0, 0.0}), F(nA + nB, Vec{0.0, 0.0, 0.0});
  // Place of an atom in the other residue, for the list walks.
  std::unordered_map<int32_t, size_t> place_a, place_b;
  for (size_t s = 0; s < nA; ++s) place_a.emplace(A[s], s);
  for (size_t s = 0; s < nB; ++s) place_b.emplace(B[s], nA + s);

  double erep = 0.0, eqq = 0.0, epol = 0.0, edis = 0.0;
  for (size_t s = 0; s < nA; ++s) {
    const int32_t k = A[s];
    const Vec xk = at(x, k), pk = dip(k);
    for (size_t t = 0; t < nB; ++t) {
      const int32_t l = B[t];
      const Vec xl = at(x, l), pl = dip(l);
      const Vec d{xk[0] - xl[0], xk[1] - xl[1], xk[2] - xl[2]};
      const double r2 = dot(d, d), r = std::sqrt(r2), rr3 = 1.0 / (r2 * r);
      const double pld = dot(pl, d), pkd = dot(pk, d);
      eqq += st.qq(k) * st.qq(l) / r;
      for (int c = 0; c < 3; ++c) {
        E[s][c] += st.qe(l) * d[c] * rr3;
        E[nA + t][c] -= st.qe(k) * d[c] * rr3;
        F[s][c] += (3.0 * pld * d[c] / r2 - pl[c]) * rr3;
        F[nA + t][c] += (3.0 * pkd * d[c] / r2 - pk[c]) * rr3;
      }
      edis += pt.ceps(200 * st.ntype(k) + st.ntype(l)) * rr3 * rr3;
    }
  }

  // First-shell corrections of atom k (at place sk) against the other residue: the
  // repulsion and dipole-field damping of its repulsion list, the damping of the
  // charge fields of its field list. Both lists hold each pair once, in the row of
  // either atom, and every atom of both residues has its rows walked: each pair is
  // met once, in whichever row holds it, and adds to both ends (a field pair to the
  // ends its sides name). Periodic images of the entries are left out: distances are
  // taken between the coordinates as they stand.
  auto corrections = [&](auto rows, int32_t k, size_t sk, const std::unordered_map<int32_t, size_t>& other) {
    using Rows = decltype(rows);
    const int32_t* ev = ls.nbvdw.base() + ls.nlimitv_index(k);
    const int32_t* ef = field_rows(ls).base() + ls.nlimite_index(k);
    const Vec xk = at(x, k), pk = dip(k);
    const int32_t tk = st.ntype(k);
    const int32_t nrep = ls.nlimitv(1, k);
    for (int32_t m = 0; m < nrep; ++m) {
      const int32_t l = Rows::partner(ev, m);
      const auto it = other.find(l);
      if (it == other.end()) continue;
      const size_t sl = it->second;
      const Vec xl = at(x, l), pl = dip(l);
      const Vec d{xk[0] - xl[0], xk[1] - xl[1], xk[2] - xl[2]};
      const double r2 = dot(d, d), r = std::sqrt(r2);
      const int64_t ij = 200 * tk + st.ntype(l);
      // The repulsion term's own switch at the end of the first shell, so that the
      // residue pairs add up to the repulsion of the force field.
      erep += pt.rvw(ij) * std::exp(-pt.coxp(ij) * r) * smooth5_clamped((r - chk.rmin3) * eopt.dlims);
      const double u = pt.adamp(ij) * r2 * r, g = std::exp(-u) / (r2 * r);
      const double pld = dot(pl, d), pkd = dot(pk, d);
      for (int c = 0; c < 3; ++c) {
        F[sk][c] += g * (pl[c] - 3.0 * (1.0 + u) * pld * d[c] / r2);
        F[sl][c] += g * (pk[c] - 3.0 * (1.0 + u) * pkd * d[c] / r2);
      }
    }
    const int32_t nfield = ls.nlimite(1, k);
    for (int32_t m = 0; m < nfield; ++m) {
      const int32_t w = Rows::flags(ef, m);
      const int32_t l = Rows::partner(ef, m);
      const auto it = other.find(l);
      if (it == other.end()) continue;
      const size_t sl = it->second;
      const int32_t tl = st.ntype(l);
      const Vec xl = at(x, l);
      const Vec d{xk[0] - xl[0], xk[1] - xl[1], xk[2] - xl[2]};
      const double r2 = dot(d, d), r = std::sqrt(r2);
      // The field at k from l's charge along d, at l from k's charge along -d, each
      // damped with the exponent of its own end's type pair.
      if (field_owner_side(w)) {
        const double damp = std::exp(-pt.adamp(max_types * tk + tl) * r2 * r);
        for (int c = 0; c < 3; ++c) E[sk][c] -= st.qe(l) * damp * d[c] / (r2 * r);
      }
      if (field_partner_side(w)) {
        const double damp = std::exp(-pt.adamp(max_types * tl + tk) * r2 * r);
        for (int c = 0; c < 3; ++c) E[sl][c] += st.qe(k) * damp * d[c] / (r2 * r);
      }
    }
  };
  with_atom_rows(ls, [&](auto rows) {
    for (size_t s = 0; s < nA; ++s) corrections(rows, A[s], s, place_b);
    for (size_t t = 0; t < nB; ++t) corrections(rows, B[t], nA + t, place_a);
  });

  for (size_t s = 0; s < nA + nB; ++s) {
    const int32_t k = s < nA ? A[s] : B[s - nA];
    const Vec pk = dip(k);
    const Vec ef{E[s][0] + F[s][0], E[s][1] + F[s][1], E[s][2] + F[s][2]};
    epol += 0.5 * (st.agroup(k) * dot(ef, pk) - 2.0 * dot(E[s], pk) - dot(F[s], pk));
  }
  return {erep, constants::coulomb * eqq, constants::coulomb * epol, edis};
}

void pair(Partage& p, bool cflag, Array<double, 1>& x, Array<double, 1>& p1, Array<double, 1>&) {
  Themes t(p);
  if (cflag) {
    report(t.run, t.dec);
    return;
  }
  if (t.fopt.ngroup > 2) {
    t.topt.cana_pair = false;
    if (parallel.pmaster_file(parallel.nrampi))
      io::put(t.run.stdout_mult_file, "(//,' pair energy analysis : more than two elements, option disabled ',//)");
    return;
  }
  if (t.run.cfirst_pair) {
    t.run.cfirst_pair = false;
    if (!first_frame(t.fopt, t.run, t.st, t.topt, t.dec)) return;
  }
  frame(p, x, p1);
}

}  // namespace quendar
