// Stand-in declaration until the driver's file helpers exist.
#pragma once

#include <cstdint>
#include <string>

namespace quendar {

// Opens the existing file nomfic(1:nlength) of at least two lines on unit numfic,
// rewound; otherwise prints its message and stops.
void fopen(int32_t nlength, const std::string& nomfic, int32_t numfic);

}  // namespace quendar
