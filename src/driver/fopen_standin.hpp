#pragma once
#include <cstdint>
#include <string>
namespace quendar {
// Opens the existing text file nomfic for reading on unit numfic; a missing file or
// one of fewer than two lines stops the run.
void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic);
}  // namespace quendar
