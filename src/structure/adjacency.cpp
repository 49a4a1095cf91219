// Pairs whose direct electrostatics is excluded but contained in the Ewald sum of a
// periodic system: water-internal, 1-2 and 1-3 pairs, two entries per pair.
#include "base/padding.hpp"
#include "state/partage.hpp"
#include "structure/topology.hpp"

namespace quendar {

void defadj() {
  auto& s = partage;
  int32_t nwat = 0;
  for (int32_t g = s.nwi; g <= s.nwf; ++g)
    if (s.molh_alc(g) == 0) ++nwat;
  const int32_t v = s.n_vec_length;
  const int32_t total = 6 * nwat + 2 * (s.nbond + s.nang);
  // Padded to whole vector blocks so that the correction loops need no remainder.
  s.nadj.allocate(Range(1, pad_length(total, v)));
  int32_t m = 0;
  for (int32_t g = s.nwi; g <= s.nwf; ++g) {
    if (s.molh_alc(g) != 0) continue;
    const int32_t o = s.molh(8 * g - 7), h1 = s.molh(8 * g - 6), h2 = s.molh(8 * g - 5);
    for (int32_t a : {o, h1, o, h2, h1, h2}) s.nadj(++m) = a;
  }
  for (int32_t b = 1; b <= s.nbond; ++b) {
    s.nadj(++m) = s.mbond(1, b);
    s.nadj(++m) = s.mbond(2, b);
  }
  for (int32_t a = 1; a <= s.nang; ++a) {
    s.nadj(++m) = s.mangle(1, a);
    s.nadj(++m) = s.mangle(3, a);
  }
  s.madj = m;
}

}  // namespace quendar
