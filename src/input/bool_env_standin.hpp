// Stand-in until its subsystem is built. A yes/no switch from an environment
// variable.
#pragma once

#include <string_view>

namespace quendar {

void bool_env(std::string_view env, bool& flag);

}  // namespace quendar
