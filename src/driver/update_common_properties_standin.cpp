/*
 * Defines update_common_properties with an empty body, so calling it changes nothing.
 */
#include "driver/update_common_properties_standin.hpp"

#include "state/partage.hpp"

namespace quendar {

void update_common_properties() {
}

}  // namespace quendar
