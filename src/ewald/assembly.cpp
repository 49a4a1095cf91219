// Long-range assembly of the Ewald terms.
#include "ewald/assembly.hpp"

#include "base/timers.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"

namespace quendar {

void enefulc(const EnergyOptions& eopt, const StructureState& st, const Topology& top,
             int32_t nagroua, bool skip_rec, const double* x, const double* pm1,
             double* gr, double epol, EnergyState& en) {
  // The excluded pairs and the reciprocal sum (plain, or the mesh's force gathering)
  // under the long-range assembly's own timer.
  ScopedTimer tm(Timer::enefulc);
  double virt = 0.0;
  en.eadj = eneadj(st, top, en, x, pm1, virt, gr);
  en.pstres(1, 1) += virt;
  if (!skip_rec) enerec(eopt, st, nagroua, x, pm1, gr, en, en.pstres_full, en.ereac);
  en.edir += epol;
  en.eself = en.eself0 + en.eself1 + en.eadj + en.esurf;
}

}  // namespace quendar
