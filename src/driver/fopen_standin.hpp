#pragma once
#include <cstdint>
#include <string>
namespace quendar {
// Opens the existing, non-empty file nomfic(1:nlength) on unit numfic at its start;
// a missing file or one of fewer than two lines stops the run.
void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic);
}  // namespace quendar
