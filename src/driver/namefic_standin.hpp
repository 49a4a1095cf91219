#pragma once
#include <cstdint>
#include <string>
#include <string_view>
namespace quendar {
// nom2 = nom1 without trailing blanks, followed by ext, in nlength characters.
void namefic(int32_t nlength, const std::string& nom1, std::string_view ext, std::string& nom2);
}  // namespace quendar
