// Time-correlation functions of the gradient levels over frames read ahead from a
// data file, returning the file to where it stood so that every time origin can be
// taken in turn.
#include "analysis/correlation.hpp"

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"

namespace quendar {

void correlt(int32_t nlength, int32_t ni, const double* pti, const double* pt, Array<double>& ct) {
  double s = 0.0;
  for (int32_t j = 0; j < 3 * nlength; ++j) s += pti[j] * pt[j];
  // No vector gives no mean: the quotient is not a number, as 0/0 is.
  ct(ni) += s / double(nlength);
}

void correl(const SolventAnalysisOptions& sopt, const StructureState& st, int32_t numxvg, Array<double>& pt,
            Array<double>& ct0, Array<double>& ct1, Array<double>& ct2) {
  const int32_t natc = st.natc, nvarc = 3 * natc;
  for (int32_t i = 1; i <= natc; ++i)
    for (int32_t k = 3 * i - 2; k <= 3 * i; ++k) pt(k) /= st.cmatom(i);
  const double *g0 = st.gr0.data(), *g1 = st.gr1.data(), *g2 = st.gr2.data();
  correlt(natc, 1, g0, g0, ct0);
  correlt(natc, 1, g1, g1, ct1);
  correlt(natc, 1, g2, g2, ct2);
  if (sopt.nlcor <= 1) return;

  const int64_t start = io::line_of(numxvg);
  std::vector<double> gt[3];
  for (auto& g : gt) g.assign(size_t(nvarc), 0.0);
  std::string line;
  // The fields of a record: columns 4-12, 14-25, 28-37 (not used), then the three
  // gradient components at 40-51, 54-65, 68-79.
  static constexpr size_t at[6] = {3, 13, 27, 39, 53, 67}, width[6] = {9, 12, 10, 12, 12, 12};
  for (int32_t lag = 2; lag <= sopt.nlcor; ++lag) {
    for (int32_t j = 0; j < nvarc; ++j) {
      const io::ReadResult r = io::read_line(numxvg, line);
      if (r == io::ReadResult::eof) return;
      bool ok = r == io::ReadResult::ok;
      double v[6] = {};
      for (int f = 0; f < 6 && ok; ++f) ok = real_field(line, at[f], width[f], v[f]);
      if (!ok) {
        if (parallel.pmaster_file(parallel.nrampi)) io::put(message_unit(), "(4x,i10)", lag - 1);
        fatal("(//,' Error : correlation data file ',a,' does not read at its line ',i0,', must stop',//)",
              io::name_of(numxvg), io::line_of(numxvg));
      }
      for (int c = 0; c < 3; ++c) gt[c][size_t(j)] = v[3 + c];
    }
    // The separator of the frame: a record whose first four columns are blank comes
    // with one more record, any other is the separator alone. (A data record also
    // starts with blanks: a frame without a separator cannot be told apart.)
    bool at_end = io::read_line(numxvg, line, 4) != io::ReadResult::ok;
    if (!at_end && line == "    ") at_end = io::read_line(numxvg, line, 4) != io::ReadResult::ok;
    correlt(natc, lag, g0, gt[0].data(), ct0);
    correlt(natc, lag, g1, gt[1].data(), ct1);
    correlt(natc, lag, g2, gt[2].data(), ct2);
    // A complete frame at the end of the file: its lag counts, the file stays at its end.
    if (at_end) return;
  }
  // Back to the record of the start: read again from the top of the file.
  io::rewind(numxvg);
  for (int64_t k = 0; k < start; ++k) io::read_line(numxvg, line, 4);
}

void anacov() {}

}  // namespace quendar
