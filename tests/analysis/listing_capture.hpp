// The listing unit written into a string for the length of a test.
#pragma once

#include <sstream>
#include <string>

#include "io/units.hpp"

namespace quendar::test {

struct Listing {
  std::ostringstream s;
  Listing() { io::set_listing(&s); }
  ~Listing() { io::set_listing(nullptr); }
  std::string text() {
    io::flush(6);
    return s.str();
  }
};

}  // namespace quendar::test
