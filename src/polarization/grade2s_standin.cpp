#include "polarization/grade2s_standin.hpp"

namespace quendar {

void grade2s(int32_t, int32_t, const double*, int64_t, double*, double*, double*, double*, double&) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
