// Stand-in until its subsystem is built. An integer from an environment variable;
// flag tells whether one was read.
#pragma once

#include <cstdint>
#include <string_view>

namespace quendar {

void int_env(std::string_view env, int32_t& val, bool& flag);

}  // namespace quendar
