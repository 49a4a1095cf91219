// Lines of a formatted unit read in one call, for readers that parse many records
// at once (in parallel) rather than line by line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/units.hpp"

namespace quendar::io {

// Line k (from 0) is cut to the width of the read and followed by one blank, so that
// its last word ends in a blank as in a padded line.
struct LineBlock {
  std::string text;
  std::vector<size_t> start{0};  // line k is text[start[k], start[k + 1] - 1)
  size_t size() const { return start.size() - 1; }
  std::string_view line(size_t k) const {
    return std::string_view(text).substr(start[k], start[k + 1] - 1 - start[k]);
  }
  // The line with its closing blank.
  std::string_view padded(size_t k) const { return std::string_view(text).substr(start[k], start[k + 1] - start[k]); }
};

// Reads up to `count` lines as `count` calls of read_line would; the result is that
// of the read that stopped it (ok when all were read), and `block` holds the lines
// read before it.
ReadResult read_lines(int unit, size_t count, LineBlock& block, size_t width = 120);

}  // namespace quendar::io
