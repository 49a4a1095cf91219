#include "forcefield/scaled_charges.hpp"

#include <cmath>
#include <vector>

#include "base/errors.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

bool carbon_type(int32_t t) {
  for (const int32_t c : {1, 4, 5, 7, 8, 9, 63, 64, 65})
    if (t == c) return true;
  return false;
}

}  // namespace

void defqs(int32_t nsign) {
  auto& p = partage;
  if (p.natc == p.nato) return;
  if (!p.cmloc) {
    for (int32_t i = 1; i <= p.nato; ++i) p.qs(i) = p.qq(i);
    return;
  }
  if (p.calch)
    for (int32_t k = 1; k <= p.nalch; ++k)
      if (p.malch(1, k) > p.nato)
        fatal("(//,' Error : can not handle pseudo-particle for free energy computations, must stop ',//)");
  for (int32_t i = 1; i <= p.nato; ++i) p.qs(i) = p.factlp * p.qq(i);

  // The charged groups: oxo-anion to type-62 kinds, then the cationic nitrogens.
  auto takes_part = [&](int32_t g) { return nsign * p.molh_alc(g) >= 0; };
  auto each_group = [&](auto&& f) {
    for (int32_t g = p.nooi; g <= p.nforf; ++g)
      if (takes_part(g)) f(g);
    for (int32_t g = p.nch3i; g <= p.nch3f; ++g)
      if (takes_part(g)) f(g);
  };

  std::vector<char> carbon(static_cast<size_t>(p.nato) + 1, 0);
  if (p.cmod_part && p.ncharge_tot > 0) {
    if (!p.qelec.allocated()) p.qelec.allocate(Range(0, p.nato));
    for (int32_t i = 1; i <= p.nato; ++i) p.qelec(i) = 0.0;
    for (int32_t k = 1; k <= p.nmeti; ++k) {
      const int32_t a = p.nmet(k);
      p.qelec(a) = p.qq(a);
      p.qs(a) = 0.0;
    }
    each_group([&](int32_t g) {
      for (int32_t s = 8 * g - 7; s <= 8 * g; ++s) p.qelec(p.molh(s)) = p.qq(p.molh(s));
      for (int32_t s = 8 * g - 7; s <= 8 * g; ++s)
        if (p.npere(p.molh(s))) p.qs(p.molh(s)) = 0.0;
    });
    for (int32_t a = 1; a <= p.nato; ++a) {
      bool c = carbon_type(p.ntype(a));
      if (p.calch && p.neq_alc(a) > 0)
        c = c || carbon_type(p.malch(2, p.neq_alc(a))) || carbon_type(p.malch(3, p.neq_alc(a)));
      carbon[static_cast<size_t>(a)] = c;
    }
  } else if (!p.qelec.allocated()) {
    return;
  }
  // Entry 0 (empty slots) is never charged nor carbon.
  p.qelec(0) = 0.0;

  // Which groups have their centre on each atom, in group order.
  std::vector<std::vector<int32_t>> centred(static_cast<size_t>(p.nato) + 1);
  each_group([&](int32_t g) {
    const int32_t c = p.molh(8 * g - 7);
    if (c >= 1 && c <= p.nato) centred[static_cast<size_t>(c)].push_back(g);
  });

  for (int32_t m = 1; m <= p.molecule_tot_num; ++m) {
    const int32_t first = p.nmolec(m - 1) + 1, last = p.nmolec(m);
    if (last - first + 1 < 2) continue;
    double q = 0.0, s = 0.0, e = 0.0;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = p.molec(k);
      q += p.qq(i), s += p.qs(i), e += p.qelec(i);
    }
    // The residues go to the first carbon of each charged group of the molecule.
    std::vector<int32_t> carbons;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = p.molec(k);
      // Oxo-anion range groups come before the cationic nitrogens: both lists are in
      // group order, so one walk over the atom's groups keeps that order.
      for (const int32_t g : centred[static_cast<size_t>(i)])
        for (int32_t sl = 8 * g - 7; sl <= 8 * g; ++sl)
          if (carbon[static_cast<size_t>(p.molh(sl))]) {
            carbons.push_back(p.molh(sl));
            break;
          }
    }
    if (!carbons.empty()) {
      const double n = static_cast<double>(carbons.size());
      for (const int32_t c : carbons) {
        p.qs(c) -= s / n;
        p.qelec(c) += (q - e) / n;
      }
    }
    q = s = e = 0.0;
    for (int32_t k = first; k <= last; ++k) {
      const int32_t i = p.molec(k);
      q += p.qq(i), s += p.qs(i), e += p.qelec(i);
    }
    if (std::abs(s + e - q) > static_cast<double>(1.0e-4f))
      fatal("(//,' Error defqs : total charges are not integers ',2(f8.2,1x),' must stop ',//)", s,
            e);
  }
}

}  // namespace quendar
