/*
 * Estimates the long-range dispersion energy and its virial from atom counts per type, so the cost
 * of the sum grows with the types present, not with atom pairs.
 */
#include "nonbonded/tail_correction.hpp"

#include <vector>

#include "base/errors.hpp"
#include "state/constants.hpp"

namespace quendar {

void enelrc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
            double& elrc, double& viriel) {
  std::vector<int64_t> count(201, 0);
  for (int32_t i = 1; i <= st.nato; ++i) {
    const int32_t t = st.ntype(i);
    // The type indexes count and, below, the pair tables, so the range must hold before the
    // increment.
    if (t < 1 || t > 200)
      fatal("(/,' Dispersion tail correction: atom ',i0,' has type ',i0,', outside 1..200, "
            "must stop',/)",
            i, t);
    ++count[static_cast<size_t>(t)];
  }
  std::vector<int32_t> present;
  for (int32_t t = 1; t <= 200; ++t)
    if (count[static_cast<size_t>(t)] > 0) present.push_back(t);
  // With no atoms, elrc and viriel keep the caller's values.
  if (present.empty()) return;
  const double rci = 1.0 / eopt.rlimg2, rc3 = rci * rci * rci;
  double eloc = 0.0;
  for (int32_t a : present)
    for (int32_t b : present) {
      const double nn = static_cast<double>(count[static_cast<size_t>(a)]) *
                        static_cast<double>(count[static_cast<size_t>(b)]);
      // Unique for b in 1..200: (1,200) gives 400, (2,1) gives 401.
      const int64_t ab = 200 * a + b;
      if (!eopt.cffm_classic) {
        eloc += nn * pt.ceps(ab) * rc3;
      } else {
        const double s = pt.rvw(ab), s3 = s * s * s, s6 = s3 * s3 * rc3;
        eloc += nn * pt.coxp(ab) * (s6 * s6 * rc3 * (1.0 / 3.0) - s6);
      }
    }
  // The loops visit both (a,b) and (b,a), hence 2π rather than 4π.
  elrc = eloc * (constants::pi + constants::pi) * (1.0 / 3.0) / st.vbox;
  // At a fixed cutoff elrc varies as 1/vbox, so scaling all lengths gives -3 times it.
  viriel = -3.0 * elrc;
}

}  // namespace quendar
