/*
 * Provides a wpdb overload that ignores its arguments and only calls note.
 */
#include "output/wpdb_standin.hpp"

#include "base/errors.hpp"

namespace quendar {

void wpdb(bool, int32_t, int32_t, const std::string&, Array<double, 1>&, int32_t) {
  note("PDB structure writer (wpdb)");
}

}  // namespace quendar
