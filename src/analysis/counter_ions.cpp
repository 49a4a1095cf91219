// Greedy placement of counter-ions on candidate sites by the electrostatic
// potential (e/Å, no Coulomb factor) and the permutation that puts each ion on the
// position its site had before any move.
#include "analysis/counter_ions.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "base/errors.hpp"
#include "structure/centre_order.hpp"

namespace quendar {

namespace {

constexpr double coincide2 = 1.0e-12;  // Å², sites closer than 1e-6 Å coincide

double dist2(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

}  // namespace

void catsol(const StructureState& st, bool cflag, Array<double, 1>& x, const Array<double, 1>& pm) {
  const int32_t nz = counter_ions_for(st.qtot);
  if (nz == 0 || !cflag) return;
  if (nz > st.nato)
    fatal("(//,' Error catsol : ',i0,' counter-ions for a total charge of ',f10.4,' but only ',i0,"
          "' atoms, must stop',//)",
          nz, st.qtot, st.nato);
  const double apol = st.qtot > 0.0 ? -1.0 : 1.0;
  const int32_t nsolute = st.nato - nz, ndebut = nsolute + 1, nfin = std::max(st.natc, st.nato);
  const double* X = x.base();
  const double* P = pm.base();
  const double* q = st.qq.base();

  // Potential of the solute at each candidate site; a site on a solute atom is
  // blocked (its potential is not finite).
  const size_t ns = static_cast<size_t>(nfin - ndebut + 1);
  std::vector<double> vpotm(ns, 0.0);
  std::vector<char> blocked(ns, 0), taken(ns, 0);
  for (int32_t i = ndebut; i <= nfin; ++i) {
    const size_t s = static_cast<size_t>(i - ndebut);
    const double* xi = X + 3 * i - 2;
    for (int32_t j = 1; j <= nsolute && !blocked[s]; ++j) {
      const double* xj = X + 3 * j - 2;
      const double r2 = dist2(xi, xj);
      if (r2 < coincide2) {
        blocked[s] = 1;
        break;
      }
      const double r[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
      const double pr = P[3 * j - 2] * r[0] + P[3 * j - 1] * r[1] + P[3 * j] * r[2];
      vpotm[s] += (q[j] + pr / r2) / std::sqrt(r2);
    }
  }

  // Greedy choice: the free site of smallest apol * potential (the lowest number on
  // equal values), then every free site takes the potential of the ion placed there.
  std::vector<int32_t> ncion(static_cast<size_t>(nz) + 1, 0);
  for (int32_t k = 1; k <= nz; ++k) {
    int32_t best = 0;
    double vbest = std::numeric_limits<double>::max();
    for (int32_t i = ndebut; i <= nfin; ++i) {
      const size_t s = static_cast<size_t>(i - ndebut);
      if (taken[s] || blocked[s]) continue;
      const double v = apol * vpotm[s];
      if (v < vbest) {
        vbest = v;
        best = i;
      }
    }
    if (best == 0) {
      // No site left that the ion can take: it keeps its own position when that is
      // still free, else the first free site.
      const int32_t own = nsolute + k;
      best = own;
      if (taken[static_cast<size_t>(own - ndebut)])
        for (int32_t i = ndebut; i <= nfin; ++i)
          if (!taken[static_cast<size_t>(i - ndebut)]) {
            best = i;
            break;
          }
      warning("(/,' Warning catsol : no free site away from the solute and the placed ions for counter-ion ',i0,"
              "'; it is put on site ',i0,/)",
              own, best);
    }
    ncion[static_cast<size_t>(k)] = best;
    const size_t sb = static_cast<size_t>(best - ndebut);
    taken[sb] = 1;
    const double* xs = X + 3 * best - 2;
    for (int32_t i = ndebut; i <= nfin; ++i) {
      const size_t s = static_cast<size_t>(i - ndebut);
      if (taken[s] || blocked[s]) continue;
      const double r2 = dist2(X + 3 * i - 2, xs);
      if (r2 < coincide2)
        blocked[s] = 1;
      else
        vpotm[s] += apol / std::sqrt(r2);
    }
  }

  // Moves, from the positions before any of them: ion k goes to the old position of
  // its site; a centre whose site an ion took goes to the old position of that ion,
  // or, when another ion took that position, along the chain to the first old ion
  // position that no ion took.
  std::vector<int32_t> chooser(ns, 0);  // ion (1..nz) that took each site
  for (int32_t k = 1; k <= nz; ++k) chooser[static_cast<size_t>(ncion[static_cast<size_t>(k)] - ndebut)] = k;
  std::vector<double> old(X + 3 * ndebut - 2, X + 3 * nfin + 1);
  auto old_of = [&](int32_t i) { return old.data() + 3 * static_cast<size_t>(i - ndebut); };
  double* W = x.base();
  for (int32_t k = 1; k <= nz; ++k) {
    const int32_t ion = nsolute + k, site = ncion[static_cast<size_t>(k)];
    for (int c = 0; c < 3; ++c) W[3 * ion - 2 + c] = old_of(site)[c];
  }
  for (int32_t k = 1; k <= nz; ++k) {
    const int32_t site = ncion[static_cast<size_t>(k)];
    if (site <= st.nato) continue;  // an ion's position: the ions are all placed above
    int32_t from = nsolute + k;
    for (int32_t guard = 0; guard <= nz && chooser[static_cast<size_t>(from - ndebut)] != 0; ++guard)
      from = nsolute + chooser[static_cast<size_t>(from - ndebut)];
    for (int c = 0; c < 3; ++c) W[3 * site - 2 + c] = old_of(from)[c];
  }
}

}  // namespace quendar
