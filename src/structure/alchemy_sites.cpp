#include "structure/alchemy_sites.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "state/partage.hpp"
#include "structure/messages.hpp"

namespace quendar {

namespace {

constexpr double threshold = 9.999999747378752e-05;  // 1e-4 in single precision

// Backbone atom names, in the order of the mutation rules.
constexpr const char* cback[9] = {" CB ", " C  ", " O  ", " CA ", " N  ", " H  ", " H1A", " H1B", " H2B"};

}  // namespace

void alchemy_polarity(bool internal, int32_t nrec) {
  auto& s = partage;
  for (int32_t k = 1; k <= s.nalch; ++k) {
    const int32_t a = s.malch(1, k);
    if (a <= 0) break;
    if (a > nrec) atom_number_error("alchemical list", a, nrec);
    const int32_t i = internal ? s.neq(a) : a;
    // Only atoms are transformed: a centre that is not an atom has no entry.
    if (internal && i > s.nato) atom_number_error("alchemical list (not an atom)", a, nrec);
    s.npere(i) = s.npere(i) || std::fabs(s.cpalch(7, k)) > threshold;
    s.npera(i) = s.npera(i) || s.cpalch(8, k) > threshold;
  }
}

void alchemy_complete() {
  auto& s = partage;
  for (int32_t i = 0; i <= s.nato; ++i) s.neq_alc(i) = 0;
  int32_t kk = 0;
  for (int32_t k = 1; k <= s.nalch; ++k) {
    if (s.malch(1, k) <= 0) break;
    s.malch(1, k) = s.neq(s.malch(1, k));
    s.neq_alc(s.malch(1, k)) = k;
    kk = k;
  }
  if (kk == s.nalch) return;
  std::vector<std::pair<int32_t, int32_t>> residues;
  for (int32_t k = kk + 1; k <= s.nalch; ++k) residues.emplace_back(s.malch(1, k), s.malch(2, k));
  s.nalch = kk;

  for (const auto& [first, code] : residues) {
    const int32_t r = -first;
    for (int32_t i = 1; i <= s.nato; ++i) {
      if (s.resid(i) != r) continue;
      const std::string& name = s.apdb(i);
      bool bb = false;
      for (const char* b : cback) bb = bb || name == b;
      const bool pro = s.resn(i) == " PRO";
      const bool side = !bb || (pro && (name == " CA " || name == " N  "));
      const std::string mid = name.substr(1, 2);
      enum { none, gamma, chain, beta } kind = none;
      if (mid == "CG" || mid == "OG")
        kind = gamma;
      else if (side)
        kind = chain;
      else if (name == " CB ")
        kind = beta;
      if (kind == none) continue;
      if (++s.nalch > 100) fatal("(//,' rxyzf : depassement MAXALCH, must stop ',//)");
      const int32_t k = s.nalch;
      s.malch(1, k) = i;
      s.neq_alc(i) = k;
      auto set = [&](int32_t type, int32_t z, const char* tname, double m, double q, double qe, double a) {
        s.malch(3, k) = type;
        s.malch(5, k) = z;
        s.chalch(2, k) = tname;
        s.cpalch(5, k) = m;
        s.cpalch(6, k) = q;
        s.cpalch(7, k) = qe;
        s.cpalch(8, k) = a;
      };
      if (kind == gamma)
        set(20, 1, "HA  ", 2.0079, 0.07, 0.0, 0.0);
      else if (kind == beta)
        set(s.ntype(i), s.matom(i), "CT3 ", s.cmatom(i), -0.21, s.qe(i), s.agroup(i));
      else if (pro && name == " CD ")
        set(24, 1, " H  ", 2.0079, 0.25, 0.25, 0.0);
      else if (pro && name == " N  ")
        set(34, s.matom(i), " NH1", s.cmatom(i), -0.54, -0.54, 1.5);
      else if (pro && name == " CA ")
        set(4, s.matom(i), " CT1", s.cmatom(i), 0.22, 0.29, 2.1);
      else {
        if (code < 1 || code > 200)
          fatal(
              "(//,' Error in rxyzf : type number ',i0,' of the alchemical list outside 1..200, must "
              "stop',//)",
              code);
        set(code, s.matom(i), "AA  ", s.cmatom(i), 0.0, 0.0, 0.0);
      }
    }
  }
}

}  // namespace quendar
