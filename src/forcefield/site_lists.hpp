// Index lists of the charged and polarizable sites and the switches that tell
// whether charges and polarization are present.
#pragma once

namespace quendar {

void ralpha();

}  // namespace quendar
