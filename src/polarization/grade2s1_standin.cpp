#include "polarization/grade2s1_standin.hpp"

namespace quendar {

void grade2s1(int32_t, int32_t, double, const double*, int64_t, double*, double*, double*, double*, double&) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
