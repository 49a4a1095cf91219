#include "tree/domain_simple_decomposition_standin.hpp"

namespace quendar {

void domain_simple_decomposition() {
  // The term is not built yet: it adds nothing.
}

}  // namespace quendar
