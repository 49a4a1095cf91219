#include "output/fix_output.hpp"

#include <cmath>
#include <functional>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/records.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

int32_t open_fix(const std::string& nom3, std::string_view ext, io::Form form) {
  return open_named(nom3, ext, io::Status::replace, form);
}

// Mean and spread of entry e; an entry without samples shows zeros.
std::pair<double, double> stats(const RestraintRun& rr, int32_t e) {
  const double n = rr.efix_detail(1, e);
  if (n <= 0.0) return {0.0, 0.0};
  const double m = rr.efix_detail(2, e) / n;
  const double r = rr.efix_detail(3, e) / n - m * m;
  return {m, r > 0.0 ? std::sqrt(r) : 0.0};
}

// Walks the groups and their classes: group() when the group's bound is not 0, then
// cls(b, i) for each class i of the group. The restraint energy keeps one statistics
// column per atom, the classes one after the other, so class i's atoms have the
// columns b + 1 .. b + nca(i) with b the atom count of the classes before it.
void walk(const Table<int32_t, 0, 4>& mnatoh, const Table<int32_t, 1, 10>& nca, const std::function<void()>& group,
          const std::function<void(int32_t, int32_t)>& cls) {
  int32_t b = 0;
  for (int32_t g = 0; g <= 4; ++g) {
    const int32_t first = g == 0 ? 0 : mnatoh(g - 1);
    if (mnatoh(g) != 0) group();
    for (int32_t i = first + 1; i <= mnatoh(g); ++i) {
      cls(b, i);
      b += nca(i);
    }
  }
}

}  // namespace

void wfix(const std::string& nom3, const Table<int32_t, 0, 4>& mnatoh, const Table<int32_t, 1, 10>& nca,
          const StructureState& st, const RestraintRun& rr) {
  const int32_t unit = open_fix(nom3, ".fix", io::Form::formatted);
  walk(
      mnatoh, nca, [&] { io::put(unit, "('# Constraint fluctutation')"); },
      [&](int32_t b, int32_t i) {
        if (nca(i) == 0) return;
        io::put(unit, "('#-------------------')");
        io::put(unit, "('#  Atom    dist   dist2')");
        if (!rr.efix_detail.allocated()) return;
        for (int32_t j = 1; j <= nca(i); ++j) {
          const int32_t a = st.nalpha(j, i);
          const auto [m, s] = stats(rr, b + j);
          io::put(unit, "(i9,2x,i9,2(4x,f18.6))", st.neq2(a), st.resid(a), m, s);
        }
      });
  io::close(unit);
}

void wfixbin(const std::string& nom3, const Table<int32_t, 0, 4>& mnatoh, const Table<int32_t, 1, 10>& nca,
             const StructureState& st, const RestraintRun& rr) {
  const int32_t unit = open_fix(nom3, ".fix.bin", io::Form::unformatted);
  if (rr.efix_detail.allocated())
    walk(
        mnatoh, nca, [] {},
        [&](int32_t b, int32_t i) {
          RecordOut count;
          count.put(nca(i));
          io::write_record(unit, count.bytes.data(), count.bytes.size());
          RecordOut items;
          for (int32_t j = 1; j <= nca(i); ++j) {
            const int32_t a = st.nalpha(j, i);
            const auto [m, s] = stats(rr, b + j);
            items.put(st.neq2(a)).put(st.resid(a)).put(m).put(s);
          }
          io::write_record(unit, items.bytes.data(), items.bytes.size());
        });
  io::close(unit);
}

}  // namespace quendar
