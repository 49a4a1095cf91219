// Pairs whose direct electrostatics is excluded but contained in the Ewald sum of a
// periodic system: water-internal, 1-2 and 1-3 pairs, two entries per pair.
#include "base/padding.hpp"
#include "structure/topology_builders.hpp"

namespace quendar {

void defadj(const RunState& run, const ConnectivityState& con, const GroupState& grp, Topology& top) {
  int32_t nwat = 0;
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g)
    if (grp.molh_alc(g) == 0) ++nwat;
  const int32_t v = run.n_vec_length;
  const int32_t total = 6 * nwat + 2 * (con.nbond + top.nang);
  // Padded to whole vector blocks so that the correction loops need no remainder.
  top.nadj.allocate(Range(1, pad_length(total, v)));
  int32_t m = 0;
  for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
    if (grp.molh_alc(g) != 0) continue;
    const int32_t o = grp.molh(8 * g - 7), h1 = grp.molh(8 * g - 6), h2 = grp.molh(8 * g - 5);
    for (int32_t a : {o, h1, o, h2, h1, h2}) top.nadj(++m) = a;
  }
  for (int32_t b = 1; b <= con.nbond; ++b) {
    top.nadj(++m) = con.mbond(1, b);
    top.nadj(++m) = con.mbond(2, b);
  }
  for (int32_t a = 1; a <= top.nang; ++a) {
    top.nadj(++m) = top.mangle(1, a);
    top.nadj(++m) = top.mangle(3, a);
  }
  top.madj = m;
}

}  // namespace quendar
