// Output formatter: prints values through the column formats of the listings.
//
// A format is the parenthesised text of an output format, as it stands in
// the code that prints: "(/,' Quendar is using ',i0,'/',i0,' threads.')".
// It is parsed on first use and cached. The edit descriptors are a, aN, iN, iN.M,
// i0, fW.D, eW.D, esW.D, gW.D, dW.D, lN, nX, tN, /, quoted texts, repeat counts,
// nested groups and format reversion; a number that does not fit its field prints
// as asterisks. Output stops at the first value descriptor that has no value left.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "state/array.hpp"

namespace quendar::io {

// One value of an output list.
struct Item {
  enum Kind { Int, Real, Logical, Text } kind = Int;
  int64_t i = 0;
  double r = 0.0;
  bool l = false;
  std::string s;
};

class Items {
 public:
  std::vector<Item> v;

  void add(bool x) { v.push_back(Item{Item::Logical, 0, 0.0, x, {}}); }
  void add(char c) { v.push_back(Item{Item::Text, 0, 0.0, false, std::string(1, c)}); }
  void add(const std::string& x) { v.push_back(Item{Item::Text, 0, 0.0, false, x}); }
  void add(std::string_view x) { v.push_back(Item{Item::Text, 0, 0.0, false, std::string(x)}); }
  void add(const char* x) { v.push_back(Item{Item::Text, 0, 0.0, false, std::string(x)}); }
  template <class T>
    requires std::is_integral_v<T>
  void add(T x) {
    v.push_back(Item{Item::Int, static_cast<int64_t>(x), 0.0, false, {}});
  }
  template <class T>
    requires std::is_floating_point_v<T>
  void add(T x) {
    v.push_back(Item{Item::Real, 0, static_cast<double>(x), false, {}});
  }
  // Whole arrays and spans print element by element, as an implied loop does.
  template <class T>
  void add(std::span<T> s) {
    for (const auto& x : s) add(x);
  }
  template <class T>
  void add(const std::vector<T>& s) {
    for (const auto& x : s) add(x);
  }
  template <class T, size_t N>
  void add(const std::array<T, N>& s) {
    for (const auto& x : s) add(x);
  }
  template <class T, int R>
  void add(const Array<T, R>& a) {
    for (const auto& x : a) add(x);
  }
  template <class T, int64_t Lo, int64_t Hi>
  void add(const Table<T, Lo, Hi>& t) {
    for (const auto& x : t.v) add(x);
  }
};

template <class... A>
Items items(const A&... a) {
  Items it;
  (it.add(a), ...);
  return it;
}

// Formats the values by the format; every record ends with '\n'.
std::string format(std::string_view fmt, const std::vector<Item>& values);

// A NUL byte of a text (an input line quoted in a message) shown as ^@: raw, it would
// end the text for every reader that takes it as a C string. The formatter applies
// it to every record.
void show_nul(std::string& text);

template <class... A>
std::string fmt(std::string_view f, const A&... a) {
  return format(f, items(a...).v);
}

// Writes formatted records on an open unit (6 is the listing).
void write_unit(int unit, const std::string& text);

template <class... A>
void put(int unit, std::string_view f, const A&... a) {
  write_unit(unit, format(f, items(a...).v));
}

}  // namespace quendar::io
