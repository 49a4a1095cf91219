// The unit on which error stops, assertions, warnings and input conversion errors
// print: the listing of the structure being run (the driver sets it when it opens
// that listing; unit 6 before).
#pragma once

#include <cstdint>

namespace quendar {

int32_t message_unit();
void set_message_unit(int32_t unit);

}  // namespace quendar
