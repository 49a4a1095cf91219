// Teams of the size a test asks for (omp_set_num_threads) whatever the size of its
// structures: the program fits its team to a small structure unless OMP_DYNAMIC is
// false.
#pragma once

#include <cstdlib>
#include <string>

namespace quendar::test {

// OMP_DYNAMIC=false while the guard lives; what it was is put back after.
class FixedTeam {
 public:
  FixedTeam() {
    const char* old = std::getenv("OMP_DYNAMIC");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("OMP_DYNAMIC", "false", 1);
  }
  ~FixedTeam() {
    if (had_)
      setenv("OMP_DYNAMIC", old_.c_str(), 1);
    else
      unsetenv("OMP_DYNAMIC");
  }
  FixedTeam(const FixedTeam&) = delete;
  FixedTeam& operator=(const FixedTeam&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace quendar::test
