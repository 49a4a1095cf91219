// Packing and unpacking of unformatted records: values laid end to end without
// padding, in the machine's (little-endian) byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace quendar {

struct RecordOut {
  std::vector<char> bytes;
  template <class T>
  RecordOut& put(T v) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &v, sizeof(T));
    return *this;
  }
};

// Reads values in order; `ok` turns false, and every later value reads 0, once the
// record has fewer bytes than asked for.
struct RecordIn {
  const std::vector<char>& bytes;
  size_t at = 0;
  bool ok = true;
  explicit RecordIn(const std::vector<char>& b) : bytes(b) {}
  template <class T>
  T get() {
    T v{};
    if (!ok || at + sizeof(T) > bytes.size()) {
      ok = false;
      return v;
    }
    std::memcpy(&v, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
};

}  // namespace quendar
