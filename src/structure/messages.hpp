// Framed error stops of the structure readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quendar {

// A bad value on a line of an input file: names the routine, the file and the line.
[[noreturn]] void file_error(std::string_view routine, const std::string& path, int64_t line,
                             std::string_view what);
// More centres than the arrays can hold.
[[noreturn]] void capacity_error(int64_t count, int64_t capacity);
// An atom number of an option list that names no atom of the structure.
[[noreturn]] void atom_number_error(std::string_view list, int64_t number, int64_t count);

// Name without its trailing blanks.
std::string trimmed(std::string_view s);

}  // namespace quendar
