#pragma once
#include <cstdint>
#include <string>
#include <string_view>
namespace quendar {
// nom2 = nom1 up to its first blank followed by ext up to its first blank, padded
// to nlength characters.
void namefic2(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2);
}  // namespace quendar
