// Stand-in until its subsystem is built. Replaces `var` by the value of the
// environment variable `env` when it is set, not blank and fits.
#pragma once

#include <string>
#include <string_view>

namespace quendar {

void subst_env(std::string_view env, std::string& var);

}  // namespace quendar
