/*
 * Sizes the site lists from the particle count, at least one element each, then flags polarizable
 * atoms in nmpol and packs charged ones into natet in ascending order.
 */
#include "forcefield/ralpha_standin.hpp"

#include "state/global_vars.hpp"
#include "state/partage.hpp"

namespace quendar {

void ralpha() {
  auto& s = partage;
  const int32_t n = s.natc;
  s.nmpol.allocate(Range(1, n > 0 ? n : 1));
  s.natet.allocate(Range(1, n > 0 ? n : 1));
  s.nnate = 0;
  s.nagroua = 0;
  for (int32_t i = 1; i <= s.nato; ++i) {
    const bool pol = s.npera.allocated() && s.npera(i);
    s.nmpol(i) = pol ? 1 : 0;
    if (pol) ++s.nagroua;
    if (s.npere.allocated() && s.npere(i)) s.natet(++s.nnate) = i;
  }
}

}  // namespace quendar
