/*
 * Accepts the print flag and returns without changing any state.
 */
#include "ewald/defper_standin.hpp"


namespace quendar {

void defper(bool cwrite) {
  (void)cwrite;
}

}  // namespace quendar
