// The alchemical end-point set-up. End 1 is the structure as read; end 2 is what the
// site list asks for. Each site atom keeps its end-1 values in the site table and takes
// a hybrid type (72..79, one per distinct pair of end types) whose pair-table entries
// the parameter switch fills; each bonded term touching a site takes a parameter entry
// of its own, with its end-1 entry and the end-2 entry found by the end-2 type names.
#include "freeenergy/palchem.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "forcefield/bonded_lookup.hpp"
#include "forcefield/scaled_charges.hpp"
#include "forcefield/mtor_rep.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

constexpr int32_t first_hybrid = 72, last_hybrid = 79;
const double small = static_cast<double>(1.0e-4f);

// Widens a two-dimensional table to `last` columns, keeping its contents.
void grow_columns(Array<int32_t, 2>& a, int32_t last) {
  if (a.allocated() && a.ubound(2) >= last) return;
  Array<int32_t, 2> b;
  const int32_t r0 = a.allocated() ? static_cast<int32_t>(a.lbound(1)) : 1;
  const int32_t r1 = a.allocated() ? static_cast<int32_t>(a.ubound(1)) : 4;
  const int32_t c0 = a.allocated() ? static_cast<int32_t>(a.lbound(2)) : 0;
  b.allocate(Range(r0, r1), Range(c0, last));
  if (a.allocated())
    for (int32_t c = c0; c <= a.ubound(2); ++c)
      for (int32_t r = r0; r <= r1; ++r) b(r, c) = a(r, c);
  a = std::move(b);
}

// The end-1 values of the sites, with the checks that keep the later indexing sound.
void record_end1(const AlchemyRecords& r) {
  AlchemyOptions& a = r.aopt;
  StructureState& st = r.st;
  std::vector<int32_t> seen(static_cast<size_t>(st.nato) + 1, 0);
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k);
    if (i < 1 || i > st.nato)
      fatal("(//,' Error palchem : alchemical site ',i0,' is not an atom of the structure, must stop',//)", k);
    if (seen[static_cast<size_t>(i)] != 0)
      fatal("(//,' Error palchem : atom ',i0,' is listed twice in the alchemical sites (',i0,' and ',i0,'), must "
            "stop',//)",
            st.neq2(i), seen[static_cast<size_t>(i)], k);
    seen[static_cast<size_t>(i)] = k;
    if (a.malch(3, k) < 1 || a.malch(3, k) > max_types)
      fatal("(//,' Error palchem : end-2 type ',i0,' of atom ',i0,' outside 1..200, must stop',//)", a.malch(3, k),
            st.neq2(i));
    // The mass divides the forces at every coupling value.
    if (!(a.cpalch(5, k) > 0.0))
      fatal("(//,' Error palchem : end-2 mass of atom ',i0,' is not positive (',g12.5,'), must stop',//)",
            st.neq2(i), a.cpalch(5, k));
  }
  for (int32_t i = 1; i <= st.natc; ++i)
    if (st.ntype(i) >= first_hybrid && st.ntype(i) <= last_hybrid)
      fatal("(//,' Error palchem : atom ',i0,' has type ',i0,', which an alchemical run keeps for its sites, must "
            "stop',//)",
            st.neq2(i), st.ntype(i));
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k);
    a.malch(2, k) = st.ntype(i);
    st.ntype(i) = 0;
    a.malch(4, k) = st.matom(i);
    a.chalch(1, k) = st.chtype(i);
    st.chtype(i) = a.chalch(2, k);
    a.cpalch(1, k) = st.cmatom(i);
    a.cpalch(2, k) = st.qq(i);
    a.cpalch(3, k) = st.qe(i);
    a.cpalch(4, k) = st.agroup(i);
    if (st.qs.allocated()) a.cpalch(10, k) = st.qs(i);
    a.cpalch(11, k) = st.qelec.allocated() ? st.qelec(i) : 0.0;
  }
}

// One hybrid type per distinct (end-1, end-2) pair, in order of first appearance.
void hybrid_types(const AlchemyRecords& r) {
  AlchemyOptions& a = r.aopt;
  std::vector<std::array<int32_t, 3>> pairs;
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k);
    int32_t h = 0;
    for (const auto& p : pairs)
      if (p[0] == a.malch(2, k) && p[1] == a.malch(3, k)) h = p[2];
    if (h == 0) {
      h = first_hybrid + static_cast<int32_t>(pairs.size());
      if (h > last_hybrid) fatal("(//,' Error palchem : calch nombre de type trop eleve ',//)");
      pairs.push_back({a.malch(2, k), a.malch(3, k), h});
    }
    r.st.ntype(i) = h;
  }
}

// A term is left alone when one of its atoms is a dummy at either end.
template <size_t N>
bool dummy_term(const AlchemyRecords& r, const std::array<int32_t, N>& atoms) {
  const int32_t d = r.st.ntype_dummy;
  if (d == 0) return false;
  for (const int32_t j : atoms) {
    if (r.st.ntype(j) == d) return true;
    const int32_t k = r.st.neq_alc(j);
    if (k != 0 && (r.aopt.malch(2, k) == d || r.aopt.malch(3, k) == d)) return true;
  }
  return false;
}

template <size_t N>
bool has_atom(const std::array<int32_t, N>& atoms, int32_t i) {
  return std::find(atoms.begin(), atoms.end(), i) != atoms.end();
}

std::string names(const AlchemyRecords& r, std::initializer_list<int32_t> atoms) {
  std::string s;
  for (const int32_t j : atoms) s += (s.empty() ? "" : "-") + trim(r.st.chtype(j));
  return s;
}

// Bonds and angles: the perturbed items of `n` items with `rows` atoms each. The
// header column n+1 holds the first and last new entry; column n+1+m the end-1 and
// end-2 entries of the m-th perturbed item, which takes entry `nmax` + m.
template <size_t N, class Find>
void perturb_items(const AlchemyRecords& r, Array<int32_t, 2>& items, int32_t n, Array<int32_t>& entry,
                   int32_t nmax, int32_t capacity, const char* what, Find find) {
  std::vector<char> done(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> chosen;
  for (int32_t k = 1; k <= r.aopt.nalch; ++k) {
    const int32_t i = r.aopt.malch(1, k);
    for (int32_t b = 1; b <= n; ++b) {
      if (done[static_cast<size_t>(b)]) continue;
      std::array<int32_t, N> atoms;
      for (size_t q = 0; q < N; ++q) atoms[q] = items(static_cast<int32_t>(q) + 1, b);
      if (!has_atom(atoms, i) || dummy_term(r, atoms)) continue;
      done[static_cast<size_t>(b)] = 1;
      chosen.push_back(b);
    }
  }
  const int32_t m_all = static_cast<int32_t>(chosen.size());
  if (nmax + m_all > capacity)
    fatal("(//,' Error palchem : ',i0,' perturbed ',a,' exceed the room of ',i0,' parameter entries, must stop',//)",
          m_all, what, capacity - nmax);
  grow_columns(items, n + 1 + m_all);
  items(1, n + 1) = nmax + 1;
  items(2, n + 1) = nmax + m_all;
  for (int32_t m = 1; m <= m_all; ++m) {
    const int32_t b = chosen[static_cast<size_t>(m - 1)];
    std::array<int32_t, N> atoms;
    for (size_t q = 0; q < N; ++q) atoms[q] = items(static_cast<int32_t>(q) + 1, b);
    const int32_t e2 = find(atoms);
    if (e2 == 0) {
      std::string s;
      for (const int32_t j : atoms) s += (s.empty() ? "" : "-") + trim(r.st.chtype(j));
      warning("(' Warning palchem : no end-2 parameters for the ',a,' ',a,', its end-1 parameters are kept')",
              what, s);
    }
    items(1, n + 1 + m) = entry(b);
    items(2, n + 1 + m) = e2;
    entry(b) = nmax + m;
  }
}

// Torsions: each perturbed torsion takes a pair of columns (c, c+1) after the headers:
// row 1 the torsion, rows 2-4 its end-1 (c) and end-2 (c+1) entries.
void perturb_torsions(const AlchemyRecords& r) {
  StructureState& st = r.st;
  BondedParameters& bp = r.ff;
  const int32_t np = r.top.ntor(1), nl = r.top.ntor(2);
  const int32_t mx = std::max({r.top.ntor(1), r.top.ntor(2), r.top.ntor(3), r.top.ntor(4)});
  std::array<std::vector<int32_t>, 2> chosen;
  for (int cls = 0; cls < 2; ++cls) {
    std::vector<char> done(static_cast<size_t>(nl) + 1, 0);
    const int32_t first = cls == 0 ? 1 : np + 1, last = cls == 0 ? np : nl;
    for (int32_t k = 1; k <= r.aopt.nalch; ++k) {
      const int32_t i = r.aopt.malch(1, k);
      for (int32_t t = first; t <= last; ++t) {
        if (done[static_cast<size_t>(t)]) continue;
        const std::array<int32_t, 4> atoms{st.mtor(1, t), st.mtor(2, t), st.mtor(3, t), st.mtor(4, t)};
        if (!has_atom(atoms, i) || dummy_term(r, atoms)) continue;
        done[static_cast<size_t>(t)] = 1;
        chosen[static_cast<size_t>(cls)].push_back(t);
      }
    }
  }
  const int32_t mt = static_cast<int32_t>(chosen[0].size() + chosen[1].size());
  if (bp.ntvmax + 3 * mt > bp.vtor.ubound(2))
    fatal("(//,' Error palchem : outpassed nttor 1, must stop ',//)");
  grow_columns(st.mtor, mx + 4 + 2 * mt);
  st.maxtor = std::max<int32_t>(st.maxtor, static_cast<int32_t>(st.mtor.ubound(2)));
  int32_t c = mx + 2, next = bp.ntvmax;
  st.mtor(1, mx + 1) = mx + 4;
  for (int cls = 0; cls < 2; ++cls) {
    if (cls == 1) {
      st.mtor(2, mx + 1) = c;
      st.mtor(1, mx + 2) = c + 2;
    }
    for (const int32_t t : chosen[static_cast<size_t>(cls)]) {
      c += 2;
      const std::array<std::string, 4> key{st.chtype(st.mtor(1, t)), st.chtype(st.mtor(2, t)),
                                           st.chtype(st.mtor(3, t)), st.chtype(st.mtor(4, t))};
      const TorsionTerms tt = cls == 0 ? dihedral_terms(bp.names, bp.vtor, key) : improper_terms(bp.names, bp.vtor, key);
      const std::string who = names(r, {st.mtor(1, t), st.mtor(2, t), st.mtor(3, t), st.mtor(4, t)});
      if (tt.fault == TorsionTerms::Fault::too_many)
        fatal("(//,' Error palchem : too many end-2 parameters for the torsion ',a,', must stop',//)", who);
      if (tt.fault == TorsionTerms::Fault::repeated)
        fatal("(//,' Error palchem : end-2 torsion ',a,' given again with the same multiplicity (line ',i0,'), must "
              "stop',//)",
              who, tt.repeat_line);
      // The end-2 terms pass the phase test of the end-1 terms: only 0 and 180 degrees
      // keep the torsion energy even in the angle.
      if (cls == 0 && std::abs(phase_sines(bp.vtor, tt.e)) > small)
        fatal("(//,' Error palchem : invalid end-2 torsional phase : ',a,', must stop',//)", who);
      if (tt.e[0] == 0 && tt.e[1] == 0 && tt.e[2] == 0)
        warning("(' Warning palchem : no end-2 parameters for the ',a,' ',a)", cls == 0 ? "torsion" : "improper",
                who);
      st.mtor(1, c) = st.mtor(1, c + 1) = t;
      for (int32_t j = 1; j <= 3; ++j) {
        st.mtor(j + 1, c) = bp.nttor(3 * (t - 1) + j);
        bp.nttor(3 * (t - 1) + j) = ++next;
        st.mtor(j + 1, c + 1) = tt.e[static_cast<size_t>(j - 1)];
      }
    }
  }
  if (chosen[1].empty()) {
    if (chosen[0].empty()) {
      st.mtor(2, mx + 1) = mx + 2;
      st.mtor(1, mx + 2) = mx + 4;
    }
    st.mtor(2, mx + 2) = st.mtor(1, mx + 2) - 2;
  } else {
    st.mtor(2, mx + 2) = c;
  }
}

void perturbed_terms(const AlchemyRecords& r) {
  StructureState& st = r.st;
  BondedParameters& bp = r.ff;
  const BondedEntryNames& nm = bp.names;
  perturb_items<2>(r, st.mbond, st.nbond, bp.ntbond, bp.ntbmax, static_cast<int32_t>(bp.ckbond.ubound(1)), "bond",
                   [&](const std::array<int32_t, 2>& a) { return bond_entry(nm, st.chtype(a[0]), st.chtype(a[1])); });
  perturb_items<3>(r, r.top.mangle, r.top.nang, bp.ntangle, bp.ntamax, static_cast<int32_t>(bp.ckang.ubound(1)),
                   "angle", [&](const std::array<int32_t, 3>& a) {
                     return angle_entry(nm, st.chtype(a[0]), st.chtype(a[1]), st.chtype(a[2]));
                   });
  perturb_torsions(r);
}

// Metal flags of the sites facing the pseudo-particle solvent.
void metal_flags(const AlchemyRecords& r) {
  StructureState& st = r.st;
  const AlchemyOptions& a = r.aopt;
  if (st.nato >= st.natc || a.nalch <= 0 || !st.cqmet.allocated()) return;
  const int32_t ts = st.ntype(st.natc);
  bool metsol = r.ff.cmetsol;
  for (int32_t k = 1; k <= a.nalch; ++k) {
    const int32_t i = a.malch(1, k), t1 = a.malch(2, k), t2 = a.malch(3, k);
    const bool met = std::abs(r.ff.coxp_sol(200 * ts + t1)) > 100.0 || std::abs(r.ff.coxp_sol(200 * ts + t2)) > 100.0;
    st.cqmet(i) = met;
    if (r.ff.dqmet.allocated()) r.ff.dqmet(i) = met ? 1 : 0;
    if (!r.ff.cmetsol) metsol = metsol || r.ff.erepmet(1, t1) > 0.0 || r.ff.erepmet(1, t2) > 0.0;
  }
  r.ff.cmetsol = metsol;
}

// The list-driven set-up of a mutation.
void mutation(const AlchemyRecords& r, Array<double>& x) {
  AlchemyOptions& a = r.aopt;
  StructureState& st = r.st;
  record_end1(r);
  hybrid_types(r);
  perturbed_terms(r);
  metal_flags(r);
  int32_t dummies = 0;
  for (int32_t k = 1; k <= a.nalch; ++k)
    dummies += (a.malch(2, k) == st.ntype_dummy ? 1 : 0) + (a.malch(3, k) == st.ntype_dummy ? 1 : 0);
  r.al.dmax_bond_ghost = a.nalch > 0 ? 2.0 * dummies : 0.0;
  r.al.alc_ready = true;
  r.al.types_built = false;
  if (st.nato < st.natc) {
    // The solvent-model charges of end 2 come from the charge set-up run on the end-2
    // charges; the end-1 ones are then set up again.
    for (int32_t k = 1; k <= a.nalch; ++k) st.qq(a.malch(1, k)) = a.cpalch(6, k);
    talchem(r, 0.0, 1.0, x);
    defqs(r.eopt, a, st, st, r.ff, r.grp, r.top, -1);
    for (int32_t k = 1; k <= a.nalch; ++k) {
      const int32_t i = a.malch(1, k);
      if (st.qs.allocated()) a.cpalch(12, k) = st.qs(i);
      if (st.qelec.allocated()) a.cpalch(13, k) = st.qelec(i);
      st.qq(i) = a.cpalch(2, k);
    }
    talchem(r, 1.0, 0.0, x);
    defqs(r.eopt, a, st, st, r.ff, r.grp, r.top, 1);
  } else {
    talchem(r, 1.0, 0.0, x);
  }
}

// The whole solute decoupled from the pseudo-particle solvent: every atom is a site of
// its own, with end-2 type 71; the atoms keep their types and their names.
void hydration(const AlchemyRecords& r, Array<double>& x) {
  AlchemyOptions& a = r.aopt;
  StructureState& st = r.st;
  const ForceFieldState& ff = r.ff;
  // The site table holds one column per atom.
  if (st.nato > maxalch)
    fatal("(//,' Error palchem : the hydration transformation takes at most ',i0,' atoms, the structure has ',i0,"
          "', must stop',//)",
          maxalch, st.nato);
  a.nalch = st.nato;
  for (int32_t k = 1; k <= st.nato; ++k) {
    const int32_t t = st.ntype(k), p = 200 * t + 100;
    a.malch(1, k) = k;
    a.malch(2, k) = t;
    a.malch(3, k) = 71;
    st.neq_alc(k) = k;
    a.chalch(1, k) = a.chalch(2, k) = st.chtype(k);
    a.cpalch(4, k) = ff.edens_atom2(t);
    a.cpalch(5, k) = st.cmatom(k);
    const bool met = st.cqmet.allocated() && st.cqmet(k);
    a.cpalch(6, k) = met ? ff.coxp_sol(p) : ff.coxp(p);
    a.cpalch(7, k) = met ? ff.rvw_sol(p) : ff.rvw(p);
    a.cpalch(9, k) = ff.erepmet(1, t);
    a.cpalch(12, k) = ff.erepmet(2, t);
    if (st.qs.allocated()) a.cpalch(10, k) = st.qs(k);
    if (st.qelec.allocated()) a.cpalch(11, k) = st.qelec(k);
  }
  a.cpalch(8, 1) = st.agroup(st.natc);
  r.al.alc_ready = true;
  talchem(r, 1.0, 0.0, x);
}

}  // namespace

AlchemyRecords alchemy_records(Themes& t) {
  return {t.eopt, t.aopt, t.copt, t.run, t.st, t.top, t.ff, t.grp, t.cs, t.en, t.al, t.ls, t.sopt, t.ds};
}

double fckfix(double ckfix0, double diter1) { return ckfix0 * std::exp(-20.0 * (diter1 - 0.5) * (diter1 - 0.5)); }

void alchemy_setup(Themes& t, Array<double>& x) {
  t.al = AlchemyState{};
  t.run.cfirst_champe = t.run.cfirst_alc = true;
  palchem(alchemy_records(t), x);
}

void palchem(const AlchemyRecords& r, Array<double>& x) {
  // The end points are recorded once per structure: a later call (the minimiser's)
  // would take values at some coupling weights for end 1.
  if (r.aopt.calch && r.al.alc_ready) return;
  // The 1-4 pairs are those of the plain run for every kind of transformation, the
  // sites included: the correction of a site pair is interpolated with the pair
  // parameters, so that each end keeps the 1-4 terms a plain run of it has.
  build_mtor_rep(r.en, r.run, r.st, r.top);
  if (!r.aopt.calch) return;
  switch (r.aopt.n_alchem) {
    case 4:
      // The box deformation needs no end points.
      r.al.alc_ready = true;
      return;
    case 2:
      r.al.alc_ready = true;
      talchem(r, 1.0, 0.0, x);
      return;
    case 3:
      r.aopt.cpalch(1, 1) = r.copt.ckfix0;
      r.aopt.cpalch(2, 1) = r.copt.ckfix_init;
      r.al.alc_ready = true;
      talchem(r, 1.0, 0.0, x);
      return;
    case 1:
      hydration(r, x);
      return;
    default:
      mutation(r, x);
  }
}

}  // namespace quendar
