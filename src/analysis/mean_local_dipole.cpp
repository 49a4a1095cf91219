// Mean induced dipole of the type-1 atoms: |p| and |p|² summed per frame in double
// precision (long replays keep their digits), reported in Debye (4.8 D per e Å).
#include "analysis/mean_local_dipole.hpp"

#include <cmath>

#include "io/format.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The selected force-field type.
constexpr int32_t ntype_ref = 1;

double spread(double mean, double mean2) {
  const double d = mean2 - mean * mean;
  return d > 0.0 ? std::sqrt(d) : 0.0;
}

}  // namespace

void local_dipole_select(const StructureState& st, const SiteCounts& sc, LocalDipoleSums& s) {
  s = LocalDipoleSums{};
  for (int32_t k = 1; k <= sc.nagroua; ++k) {
    const int32_t i = st.natpol(k);
    if (i >= 1 && i <= st.nato && st.natpol_inv(i) != 0 && st.ntype(i) == ntype_ref) s.ncenter.push_back(i);
  }
  s.mean_pm.assign(s.ncenter.size(), {0.0, 0.0, 0.0});
  s.selected = true;
}

void mean_local_dipole(bool cflag, const FileOptions& fopt, const StructureState& st, const SiteCounts& sc,
                       const Array<double, 1>& xd, const Array<double, 1>& pm, LocalDipoleSums& s, int32_t out) {
  if (!s.selected) local_dipole_select(st, sc, s);
  if (!cflag) {
    ++s.ncount;
    // Mass centre of the reference segment; without its atoms the distances are 0.
    const std::string& ref = fopt.elemen(1, 1);
    double g[3] = {0.0, 0.0, 0.0}, mass = 0.0;
    for (int32_t i = 1; i <= st.nato; ++i) {
      if (st.segn(i) != ref) continue;
      const double m = st.cmatom(i);
      for (int c = 0; c < 3; ++c) g[c] += m * xd(3 * i - 2 + c);
      mass += m;
    }
    const bool has_ref = mass > 0.0;
    if (has_ref)
      for (double& c : g) c /= mass;
    for (size_t k = 0; k < s.ncenter.size(); ++k) {
      const int32_t i = s.ncenter[k];
      const double px = pm(3 * i - 2), py = pm(3 * i - 1), pz = pm(3 * i);
      const double p2 = px * px + py * py + pz * pz;
      double dist = 0.0;
      if (has_ref) {
        const double dx = xd(3 * i - 2) - g[0], dy = xd(3 * i - 1) - g[1], dz = xd(3 * i) - g[2];
        dist = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
      s.mean_pm[k][0] += std::sqrt(p2);
      s.mean_pm[k][1] += p2;
      s.mean_pm[k][2] += dist;
    }
    return;
  }

  io::put(out, "(/,'    Mean dipole for atom type ',i4,' in Debye ',/)", ntype_ref);
  const double d = constants::debye;
  double sum_a = 0.0, sum_b = 0.0;
  if (s.ncount > 0 && !s.ncenter.empty()) {
    for (size_t k = 0; k < s.ncenter.size(); ++k) {
      const double a = d * s.mean_pm[k][0] / s.ncount;
      const double b = d * d * s.mean_pm[k][1] / s.ncount;
      const double r = s.mean_pm[k][2] / s.ncount;
      io::put(out, "(  '         Atom : ',i10,2x,f7.3,' +/- ',f7.3,' - ',f10.3)", st.neq2(s.ncenter[k]), a,
              spread(a, b), r);
      sum_a += a, sum_b += b;
    }
    const double n = double(s.ncenter.size());
    io::put(out, "(/,'   Mean value : ',2x,f7.3,' +/- ',f7.3)", sum_a / n, spread(sum_a / n, sum_b / n));
  } else {
    // No atom of the type (or no frame): nothing to average.
    io::put(out, "(/,'   Mean value : ',2x,'no polarizable atom of this type')");
  }
  io::put(out, "(a)", " ");
  s = LocalDipoleSums{};
}

}  // namespace quendar
