#include "output/trajectory_frames.hpp"

#include <cmath>

#include "io/format.hpp"
#include "output/lab_frame.hpp"
#include "output/structure_writers.hpp"

namespace quendar {

void xyz_frame(int32_t unit, const Array<double>& x, const StructureState& st, double epot) {
  io::put(unit, "(i0)", st.ntot_part);
  // An energy the fixed field cannot hold goes in the exponent form, which the
  // readers of the format take as well (positions of the stored frames fit f16.6).
  if (std::abs(epot) < 1.0e12)
    io::put(unit, "('scf done: ',f16.2)", epot);
  else
    io::put(unit, "('scf done: ',es16.8)", epot);
  for (int32_t i = 1; i <= st.ntot_part; ++i) {
    const int32_t k = st.neq(i);
    const auto c = lab_position(st, &x(3 * k - 2));
    io::put(unit, "(a2,3f16.6)", cvtype(st.matom(k)), c[0], c[1], c[2]);
  }
}

void coordinate_lines(int32_t unit, const Array<double>& x, const StructureState& st) {
  for (int32_t i = 1; i <= st.ntot_part; ++i) {
    const auto c = lab_position(st, &x(3 * st.neq(i) - 2));
    io::put(unit, "(i5,2x,3(f15.10,2x))", i, c[0], c[1], c[2]);
  }
}

void dchelatd(char chali, int32_t numfile) { io::put(numfile, "(a1)", chali); }

}  // namespace quendar
