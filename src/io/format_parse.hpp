// The parsed form of a format, shared by the output formatter and fixed-column input.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quendar::io {

struct FmtNode {
  // Value descriptors come from A on.
  enum Op { Text, Skip, Tab, TabL, Slash, Colon, A, I, F, E, ES, EN, D, G, L, Group };
  Op op = Text;
  int rep = 1;   // repeat count of a value descriptor, a group or a slash
  int w = -1;    // field width (-1: a without width); count of nX, column of tN
  int d = -1;    // decimals, or minimum digits m of iw.m (-1: absent)
  int e = -1;    // exponent digits of ew.dEe (-1: absent)
  std::string text;
  std::vector<FmtNode> kids;
};

struct ParsedFormat {
  std::vector<FmtNode> top;
  size_t revert = 0;  // where reversion restarts: the last outer group
  bool revert_takes_values = false;
};

// The parsed format, from the cache (parsed once per distinct text; thread-safe).
// A malformed format throws std::invalid_argument.
std::shared_ptr<const ParsedFormat> parsed_format(std::string_view fmt);

}  // namespace quendar::io
