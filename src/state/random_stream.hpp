// State of one WELL44497a random-number stream: 1391 words of 32 bits and the
// position in them. The generator itself is in the dynamics folder.
#pragma once

#include <array>
#include <cstdint>

namespace quendar {

struct WellStream {
  std::array<uint32_t, 1391> state{};
  int32_t state_i = 0;
  int32_t next_case = 0;  // 0: never seeded, the step writes no output
};

}  // namespace quendar
