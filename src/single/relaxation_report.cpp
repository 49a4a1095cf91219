// Listing lines of the relaxation and the quenched dynamics, and the relaxed
// structure file.
#include "single/relaxation_report.hpp"

#include <cmath>
#include <string_view>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "output/lab_frame.hpp"

namespace quendar {

namespace {

// A title between two dashed lines, a blank line before and after.
void framed(int32_t out, const std::string& dashed80, std::string_view title) {
  io::put(out, "(/,a80)", dashed80);
  io::put(out, title);
  io::put(out, "(a80,/)", dashed80);
}

}  // namespace

void relax_title(int32_t out, const std::string& dashed80) {
  framed(out, dashed80, "(20x,'Relaxation at constant temperature ')");
}

void quench_title(int32_t out, const std::string& dashed80) {
  framed(out, dashed80, "(20x,'Quenching last structure')");
}

void final_data_title(int32_t out, const std::string& dashed80) {
  framed(out, dashed80, "(20x,'Analysis final data')");
}

void geometric_data_title(int32_t out, const std::string& dashed80) {
  framed(out, dashed80, "(20x,'Geometric data')");
}

void constrained_stage_line(int32_t out) { io::put(out, "(' Constraining atom positions : ',/)"); }

void free_stage_line(int32_t out) { io::put(out, "(/,' No contrain applied  ',/)"); }

namespace {

// Whether v prints in a field fW.D: below 10^(W-D-1) when positive, one digit fewer
// for the sign when negative (a NaN does not fit).
bool fits(double v, int w, int d) {
  const double top = std::pow(10.0, w - d - 1) - 0.5 * std::pow(10.0, -d);
  return v < top && v > -top / 10.0;
}

}  // namespace

// An energy or temperature beyond its fixed field (a quench started from a frame with
// a close contact) prints in the exponent form, not as asterisks.
void quench_header(int32_t out, int32_t miter, double emin, double tinit) {
  if (fits(emin, 12, 2) && fits(tinit, 12, 2))
    io::put(out, "(//,' Iteration ',i8,2f12.2,/)", miter, emin, tinit);
  else
    io::put(out, "(//,' Iteration ',i8,2es12.4,/)", miter, emin, tinit);
}

void quench_relax_header(int32_t out) { io::put(out, "(/,' Elimination de l energie cinetique par quenching ',/)"); }

void quench_progress(int32_t out, int32_t ni, double etot, double ecin, double tcin, double esum) {
  if (fits(etot, 12, 4) && fits(ecin, 12, 4) && fits(tcin, 8, 2) && fits(esum, 12, 4))
    io::put(out, "(i6,f12.4,4x,f12.4,4x,f8.2,4x,f12.4)", ni, etot, ecin, tcin, esum);
  else
    io::put(out, "(i6,es12.4,4x,es12.4,4x,es10.3,4x,es12.4)", ni, etot, ecin, tcin, esum);
}

void quench_cap_warning(int32_t steps, double tcin, double ecin) {
  if (fits(tcin, 12, 4) && fits(ecin, 12, 4))
    warning("(/,' Warning : the quench reached its cap of ',i0,' steps before cooling down (T = ',f12.4,"
            "' K, Ekin = ',f12.4,' kcal/mol)',/)",
            steps, tcin, ecin);
  else
    warning("(/,' Warning : the quench reached its cap of ',i0,' steps before cooling down (T = ',es12.4,"
            "' K, Ekin = ',es12.4,' kcal/mol)',/)",
            steps, tcin, ecin);
}

void write_rel_xyz(int32_t unit, const StructureState& st, const Array<double>& x, double etot) {
  io::put(unit, "(' Relaxed energy ',f10.2,' kcal/mol')", etot);
  const double* c = x.data();
  for (int32_t i = 1; i <= st.natc; ++i) {
    const int32_t n = st.neq(i);
    const auto r = lab_position(st, c + 3 * (n - 1));
    io::put(unit, "(i4,2x,3f12.4)", st.matom(n), r[0], r[1], r[2]);
  }
}

}  // namespace quendar
