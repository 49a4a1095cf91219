/*
 * Does nothing: both arguments are ignored and x stays unchanged.
 */
#include "lists/defmur_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void defmur(bool cflag, Array<double>& x) {
  (void)cflag; (void)x;
}

}  // namespace quendar
