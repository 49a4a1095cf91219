#include "ewald/mrecm_standin.hpp"

namespace quendar {

void mrecm(bool, const double*, int32_t, const int32_t*, const double*, const double*,
           const double*) {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
