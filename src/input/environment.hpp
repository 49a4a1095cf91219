// Settings given or overridden through environment variables.
//
// A value counts as absent when the variable is not set, is empty, holds only
// blanks, or is longer than 1024 characters.
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

// var = the value followed by blanks, when present and no longer than var.
void subst_env(const char* env, std::string& var);
// true for 1, on, oui, true, y, yes (first four characters, any case).
void bool_env(const char* env, bool& flag);
// val = the number the value begins with, flag = whether there was one.
void int_env(const char* env, int32_t& val, bool& flag);
void dp_env(const char* env, double& val, bool& flag);
// Case conversion of the letters up to the last non-blank character, in place.
void toupper(std::string& s);
void tolower(std::string& s);

}  // namespace quendar
