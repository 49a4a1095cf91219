#include "energy/graval_standin.hpp"

namespace quendar {

void graval(const Array<double, 1>&, double&, std::string_view) {
  // Without the energy engine there is no gradient to reduce.
}

}  // namespace quendar
