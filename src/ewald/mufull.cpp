// Full-range field of the induced dipoles by the Ewald method: the assembly of its parts.
#include "ewald/mufull.hpp"

#include <vector>

#include "ewald/dipole_field.hpp"
#include "ewald/reciprocal.hpp"

namespace quendar {

void mufull_ewald(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
                  const Topology& top, const CheckedSettings& chk, const ListState& ls, const EwaldState& ew, int32_t ndebut,
                  int32_t nfin, const double* x, const double* pm1, double* pm2, double* prec,
                  double& epij, SweepStores* keep) {
  if (nfin < ndebut) return;
  const size_t len = 3 * static_cast<size_t>(nfin);
  std::vector<double> f(len);
  mudir(eopt, pt, st, chk, ls, ew, ndebut, nfin, x, pm1, f.data(),
        keep ? keep->slot(0, ndebut, nfin, 3, 1, 0.0, 0.0) : nullptr);
  // Dipoles times their real-space field alone: the dipole-dipole energy.
  epij = 0.0;
  for (size_t c = 0; c < len; ++c) {
    epij += pm1[c] * f[c];
    pm2[c] += f[c];
  }
  muadj(st, top, ew, x, pm1, pm2, keep ? keep->slot(3, 1, top.madj / 2, 0, 0, 0.0, 0.0) : nullptr);
  std::fill(f.begin(), f.end(), 0.0);
  mrec_field(eopt, st, ew, nfin, x, pm1, f.data());
  for (size_t c = 0; c < len; ++c) {
    // The reciprocal sum holds each dipole's own smeared field; the self-field
    // fmg2 p takes it out again, in every sweep.
    pm2[c] += f[c] + ew.fmg2 * pm1[c];
    if (prec) prec[c] = f[c];
  }
}

}  // namespace quendar
