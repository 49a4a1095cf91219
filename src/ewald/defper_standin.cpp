#include "ewald/defper_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defper(bool cwrite) {
  (void)cwrite;
}

}  // namespace quendar
