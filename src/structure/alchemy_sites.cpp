/*
 * Prepares the list of sites changed by an alchemical transformation. One routine raises the
 * per-atom charge and polarizability flags for the atom entries at the head of the list. The other
 * renumbers those entries and replaces the residue entries behind them by one entry per selected
 * atom, with neq_alc leading back from atom to entry. Renumbering overwrites malch in place, so
 * neq may be applied to an entry only once.
 */
#include "structure/alchemy_sites.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

constexpr double threshold = 9.999999747378752e-05;  // 1e-4 in single precision

// Backbone atom names, in the order of the mutation rules.
constexpr const char* cback[9] = {" CB ", " C  ", " O  ", " CA ", " N  ", " H  ", " H1A", " H1B", " H2B"};

}  // namespace

void alchemy_polarity(const AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr, bool internal,
                      int32_t nrec) {
  // Atom entries come first, so the first entry that is not positive ends the scan.
  for (int32_t k = 1; k <= aopt.nalch; ++k) {
    const int32_t a = aopt.malch(1, k);
    if (a <= 0) break;
    if (a > nrec) atom_number_error("alchemical list", a, nrec);
    const int32_t i = internal ? arr.neq(a) : a;
    // Only atoms are transformed: a centre that is not an atom has no entry.
    if (internal && i > cnt.nato) atom_number_error("alchemical list (not an atom)", a, nrec);
    // Flags are only raised here, so one that is already set stays set. The charge is compared by
    // magnitude because it may be negative: -0.54 raises the flag, 0.00005 does not.
    arr.npere(i) = arr.npere(i) || std::fabs(aopt.cpalch(7, k)) > threshold;
    arr.npera(i) = arr.npera(i) || aopt.cpalch(8, k) > threshold;
  }
}

void alchemy_complete(AlchemyOptions& aopt, const StructureCounts& cnt, StructureArrays& arr) {
  for (int32_t i = 0; i <= cnt.nato; ++i) arr.neq_alc(i) = 0;
  int32_t kk = 0;
  for (int32_t k = 1; k <= aopt.nalch; ++k) {
    if (aopt.malch(1, k) <= 0) break;
    aopt.malch(1, k) = arr.neq(aopt.malch(1, k));
    arr.neq_alc(aopt.malch(1, k)) = k;
    kk = k;
  }
  if (kk == aopt.nalch) return;
  std::vector<std::pair<int32_t, int32_t>> residues;
  // The residue entries are copied out because appended atoms reuse their slots. With two atom
  // entries and one residue entry, nalch drops from 3 to 2 and the first atom found is written to
  // slot 3.
  for (int32_t k = kk + 1; k <= aopt.nalch; ++k) residues.emplace_back(aopt.malch(1, k), aopt.malch(2, k));
  aopt.nalch = kk;

  for (const auto& [first, code] : residues) {
    // A residue is written as its number negated; formed in 64 bits, the lowest
    // integer names no residue rather than overflowing.
    const int64_t r = -int64_t{first};
    for (int32_t i = 1; i <= cnt.nato; ++i) {
      if (arr.resid(i) != r) continue;
      const std::string& name = arr.apdb(i);
      bool bb = false;
      for (const char* b : cback) bb = bb || name == b;
      const bool pro = arr.resn(i) == " PRO";
      const bool side = !bb || (pro && (name == " CA " || name == " N  "));
      const std::string mid = name.substr(1, 2);
      // The gamma test runs first, since a gamma atom would also pass as a side-chain atom. In a
      // proline, " CG " becomes gamma, " CD ", " CA " and " N  " chain, and " CB " beta; " C  "
      // and " O  " get no entry.
      enum { none, gamma, chain, beta } kind = none;
      if (mid == "CG" || mid == "OG")
        kind = gamma;
      else if (side)
        kind = chain;
      else if (name == " CB ")
        kind = beta;
      if (kind == none) continue;
      if (++aopt.nalch > 100) fatal("(//,' rxyzf : depassement MAXALCH, must stop ',//)");
      const int32_t k = aopt.nalch;
      aopt.malch(1, k) = i;
      arr.neq_alc(i) = k;
      auto set = [&](int32_t type, int32_t z, const char* tname, double m, double q, double qe, double a) {
        aopt.malch(3, k) = type;
        aopt.malch(5, k) = z;
        aopt.chalch(2, k) = tname;
        aopt.cpalch(5, k) = m;
        aopt.cpalch(6, k) = q;
        aopt.cpalch(7, k) = qe;
        aopt.cpalch(8, k) = a;
      };
      if (kind == gamma)
        set(20, 1, "HA  ", 2.0079, 0.07, 0.0, 0.0);
      else if (kind == beta)
        set(arr.ntype(i), arr.matom(i), "CT3 ", arr.cmatom(i), -0.21, arr.qe(i), arr.agroup(i));
      else if (pro && name == " CD ")
        set(24, 1, " H  ", 2.0079, 0.25, 0.25, 0.0);
      else if (pro && name == " N  ")
        set(34, arr.matom(i), " NH1", arr.cmatom(i), -0.54, -0.54, 1.5);
      else if (pro && name == " CA ")
        set(4, arr.matom(i), " CT1", arr.cmatom(i), 0.22, 0.29, 2.1);
      else {
        // Only this branch uses the code of the residue entry, so the range is tested here, once
        // an atom needs it.
        if (code < 1 || code > 200)
          fatal(
              "(//,' Error in rxyzf : type number ',i0,' of the alchemical list outside 1..200, must "
              "stop',//)",
              code);
        set(code, arr.matom(i), "AA  ", arr.cmatom(i), 0.0, 0.0, 0.0);
      }
    }
  }
}

}  // namespace quendar
