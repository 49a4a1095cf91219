// Lindemann index: pair sums of the distance and its square per frame, then the mean
// relative root-mean-square fluctuation over the pairs.
#include "analysis/lindemann.hpp"

#include <cmath>

#include "io/format.hpp"

namespace quendar {

LindemannSums lindemann_setup(const StructureState& st) {
  LindemannSums s;
  for (int32_t i = 1; i <= st.natc; ++i)
    if (st.matom(i) > 1) s.centre.push_back(i);
  const size_t n = s.centre.size();
  const size_t npair = n < 2 ? 0 : n * (n - 1) / 2;
  s.rm.assign(npair, 0.0);
  s.rm2.assign(npair, 0.0);
  return s;
}

void lindet(const Array<double, 1>& x, LindemannSums& s) {
  const double* xp = x.data();
  const size_t n = s.centre.size();
  for (size_t a = 0; a + 1 < n; ++a) {
    const double* ri = xp + 3 * (s.centre[a] - 1);
    size_t k = s.slot(a, a + 1);
    for (size_t b = a + 1; b < n; ++b, ++k) {
      const double* rj = xp + 3 * (s.centre[b] - 1);
      const double dx = ri[0] - rj[0], dy = ri[1] - rj[1], dz = ri[2] - rj[2];
      const double r2 = dx * dx + dy * dy + dz * dz;
      s.rm[k] += std::sqrt(r2);
      s.rm2[k] += r2;
    }
  }
}

bool lindemann_index(int32_t nit, const LindemannSums& s, double& index) {
  index = 0.0;
  if (s.rm.empty() || nit <= 0) return false;
  double dlin = 0.0;
  for (size_t k = 0; k < s.rm.size(); ++k) {
    const double rmij = s.rm[k] / nit;
    if (rmij <= 0.001) continue;
    // A distance that does not change leaves a rounding remainder of either sign.
    const double var = s.rm2[k] / nit - rmij * rmij;
    if (var > 0.0) dlin += std::sqrt(var) / rmij;
  }
  index = dlin / double(s.rm.size());
  return true;
}

void lindem(int32_t out, int32_t nit, const LindemannSums& s) {
  double index = 0.0;
  if (lindemann_index(nit, s, index))
    io::put(out, "(/,'    Critere de Lindemann     : ',2x,f6.3)", index);
  else
    io::put(out, "(/,'    Critere de Lindemann     : ',2x,'no pair of centres heavier than hydrogen')");
}

}  // namespace quendar
