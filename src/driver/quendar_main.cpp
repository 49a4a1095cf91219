#include "driver/quendar_main.hpp"

#include <cstdio>

namespace quendar {

int quendar_main(int, char**) {
  std::puts("quendar: driver not built yet");
  return 0;
}

}  // namespace quendar
