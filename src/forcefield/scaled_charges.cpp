/*
 * Splits the solute charges into a scaled part, qs, and an unscaled part, qelec, then balances
 * both over each molecule. The scaling comes first, the ionic sites are moved from qs to qelec
 * next, and the molecule loop spreads what is left over on the carbons of the charged groups. A
 * final sum per molecule stops the run when the two parts no longer add up to the charge in qq.
 */
#include "forcefield/scaled_charges.hpp"

#include <cmath>
#include <vector>

#include "base/errors.hpp"

namespace quendar {

namespace {

bool carbon_type(int32_t t) {
  for (const int32_t c : {1, 4, 5, 7, 8, 9, 63, 64, 65})
    if (t == c) return true;
  return false;
}

}  // namespace

void defqs(const EnergyOptions& eopt, const AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr,
           const PairTables& pt, const GroupState& grp, const Topology& top, int32_t nsign) {
  // With no centres beyond the atoms there is nothing to scale, and qs keeps its contents.
  if (cnt.natc == cnt.nato) return;
  if (!pt.cmloc) {
    for (int32_t i = 1; i <= cnt.nato; ++i) arr.qs(i) = arr.qq(i);
    return;
  }
  if (aopt.calch)
    for (int32_t k = 1; k <= aopt.nalch; ++k)
      if (aopt.malch(1, k) > cnt.nato)
        fatal("(//,' Error : can not handle pseudo-particle for free energy computations, must stop ',//)");
  for (int32_t i = 1; i <= cnt.nato; ++i) arr.qs(i) = pt.factlp * arr.qq(i);

  // The charged groups: oxo-anion to type-62 kinds, then the cationic nitrogens.
  auto takes_part = [&](int32_t g) { return nsign * grp.molh_alc(g) >= 0; };
  auto each_group = [&](auto&& f) {
    for (int32_t g = grp.nooi; g <= grp.nforf; ++g)
      if (takes_part(g)) f(g);
    for (int32_t g = grp.nch3i; g <= grp.nch3f; ++g)
      if (takes_part(g)) f(g);
  };

  std::vector<char> carbon(static_cast<size_t>(cnt.nato) + 1, 0);
  if (eopt.cmod_part && grp.ncharge_tot > 0) {
    if (!arr.qelec.allocated()) arr.qelec.allocate(Range(0, cnt.nato));
    for (int32_t i = 1; i <= cnt.nato; ++i) arr.qelec(i) = 0.0;
    // The listed metals carry their full charge in qelec, so their scaled charge is cleared to
    // avoid counting it twice.
    for (int32_t k = 1; k <= cnt.nmeti; ++k) {
      const int32_t a = arr.nmet(k);
      arr.qelec(a) = arr.qq(a);
      arr.qs(a) = 0.0;
    }
    each_group([&](int32_t g) {
      // Each group owns eight slots, the centre first: group 2 has slots 9 to 16. All its atoms
      // get their charge in qelec, but only those flagged in npere lose their qs.
      for (int32_t s = 8 * g - 7; s <= 8 * g; ++s) arr.qelec(grp.molh(s)) = arr.qq(grp.molh(s));
      for (int32_t s = 8 * g - 7; s <= 8 * g; ++s)
        if (arr.npere(grp.molh(s))) arr.qs(grp.molh(s)) = 0.0;
    });
    for (int32_t a = 1; a <= cnt.nato; ++a) {
      bool c = carbon_type(arr.ntype(a));
      // An atom under transformation also counts as carbon when either of its two types in malch
      // is one.
      if (aopt.calch && arr.neq_alc(a) > 0)
        c = c || carbon_type(aopt.malch(2, arr.neq_alc(a))) || carbon_type(aopt.malch(3, arr.neq_alc(a)));
      carbon[static_cast<size_t>(a)] = c;
    }
  } else if (!arr.qelec.allocated()) {
    return;
  }
  // Entry 0 (empty slots) is never charged nor carbon.
  arr.qelec(0) = 0.0;

  // Which groups have their centre on each atom, in group order.
  std::vector<std::vector<int32_t>> centred(static_cast<size_t>(cnt.nato) + 1);
  each_group([&](int32_t g) {
    const int32_t c = grp.molh(8 * g - 7);
    if (c >= 1 && c <= cnt.nato) centred[static_cast<size_t>(c)].push_back(g);
  });

  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    const int32_t first = top.nmolec(m - 1) + 1, last = top.nmolec(m);
    // A single-atom molecule has no carbon to take a residue, so it is neither balanced nor
    // checked.
    if (last - first + 1 < 2) continue;
    double q = 0.0, s = 0.0, e = 0.0;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = top.molec(k);
      q += arr.qq(i), s += arr.qs(i), e += arr.qelec(i);
    }
    // The residues go to the first carbon of each charged group of the molecule.
    std::vector<int32_t> carbons;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = top.molec(k);
      // Oxo-anion range groups come before the cationic nitrogens: both lists are in
      // group order, so one walk over the atom's groups keeps that order.
      for (const int32_t g : centred[static_cast<size_t>(i)])
        for (int32_t sl = 8 * g - 7; sl <= 8 * g; ++sl)
          if (carbon[static_cast<size_t>(grp.molh(sl))]) {
            // Only the first carbon of a group is taken. An atom found through two groups is
            // listed twice and gets two shares, which keeps the divisor n right.
            carbons.push_back(grp.molh(sl));
            break;
          }
    }
    if (!carbons.empty()) {
      const double n = static_cast<double>(carbons.size());
      for (const int32_t c : carbons) {
        // This brings the sum of qs to 0 and that of qelec to q. With q = -1, s = 0.6, e = -0.8
        // and two carbons, each loses 0.3 in qs and gains -0.1 in qelec.
        arr.qs(c) -= s / n;
        arr.qelec(c) += (q - e) / n;
      }
    }
    q = s = e = 0.0;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = top.molec(k);
      q += arr.qq(i), s += arr.qs(i), e += arr.qelec(i);
    }
    // Without a carbon in the list nothing was shifted, so the sums must already agree here.
    if (std::abs(s + e - q) > static_cast<double>(1.0e-4f))
      fatal("(//,' Error defqs : total charges are not integers ',2(f8.2,1x),' must stop ',//)", s,
            e);
  }
}

}  // namespace quendar
