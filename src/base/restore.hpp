// A value changed for the length of a scope: the saved one is put back on every
// way out, an error stop included.
#pragma once

#include <utility>

namespace quendar {

template <class T>
class Restore {
 public:
  explicit Restore(T& ref) : ref_(ref), saved_(ref) {}
  Restore(T& ref, T value) : ref_(ref), saved_(ref) { ref_ = std::move(value); }
  ~Restore() { ref_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;
  const T& saved() const { return saved_; }

 private:
  T& ref_;
  T saved_;
};

}  // namespace quendar
