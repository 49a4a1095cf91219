// Listing lines of the dynamics run driver.
#pragma once

#include <cstdint>
#include <string>


namespace quendar {

// Title block of a fresh run: "NVT molecular dynamics" when a thermostat acts (dyT),
// "NVE molecular dynamics" otherwise (dyE), between two dashed lines.
void report_dynamics_title(int32_t out, const std::string& dashed80, bool thermostat);
void report_thermalization_step(int32_t out, int32_t stage);
void report_thermalization_achieved(int32_t out);
// Banner of a restarted run with the step of the block it continues from.
void report_restart(int32_t out, const std::string& dashed80, int32_t nresti);

}  // namespace quendar
