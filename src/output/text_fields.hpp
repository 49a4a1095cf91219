// Helpers of the output writers and restart readers: blank-separated words of a line,
// fixed-column numeric fields (blanks ignored, a blank field reads 0) that report a
// malformed value instead of stopping, and the opening of a file named after a base
// name on the first free unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/units.hpp"

namespace quendar {

std::vector<std::string> line_words(const std::string& line);
bool real_field(const std::string& line, size_t at, size_t width, double& v);
bool int_field(const std::string& line, size_t at, size_t width, int64_t& v);
// Opens <base><ext> on the first free unit >= 1; a file that cannot be opened stops
// the run with a framed message naming it.
int32_t open_named(const std::string& base, std::string_view ext, io::Status status, io::Form form,
                   io::Position pos = io::Position::rewind);

}  // namespace quendar
