// Opens an existing, non-empty file on a unit; stops the run otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic);

}  // namespace quendar
