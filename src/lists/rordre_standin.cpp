#include "lists/rordre_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void rordre(bool rebuild, const Array<double>&) {
  // No pair lists are built yet; the lists count as rebuilt when asked.
  partage.cnew_rordre = rebuild;
}

}  // namespace quendar
