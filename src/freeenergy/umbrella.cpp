// Umbrella-sampling windows: histogram set-up, samples per frame or from the
// restrained-coordinate series, and the closing estimate with its files.
#include "freeenergy/umbrella.hpp"

#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

constexpr int32_t max_bins = 10000000;

// Bin of a value, counted from the lower bound; -1 for a value that is not a number
// or lies outside the histogram.
int32_t bin_of(const SolventAnalysisOptions& sopt, int32_t ndim1, double v) {
  const double at = (v - sopt.vftor(1, 1)) * sopt.vftor(1, 3);
  if (!(at > -1.0 && at < ndim1 + 1.0)) return -1;
  const long b = std::lround(at);
  return b >= 0 && b <= ndim1 ? static_cast<int32_t>(b) : -1;
}

}  // namespace

int32_t pmf_last_bin(const SolventAnalysisOptions& sopt) {
  const int32_t m = sopt.mctorp(0);
  if (m == 2)
    fatal("(//,' Error wham : the two-coordinate potential of mean force is not available, one coordinate only, "
          "must stop ',//)");
  if (m != 1) fatal("(//,' Error wham : no PMF coordinate line, must stop ',//)");
  // The coordinate line gives the bin width, kept as its inverse s; a value the line
  // does not give is the largest double, whose inverse is not a width either.
  const double lower = sopt.vftor(1, 1), upper = sopt.vftor(1, 2), s = sopt.vftor(1, 3);
  const double huge = 1e300;
  if (!(std::abs(lower) < huge && std::abs(upper) < huge && s > 1.0 / huge && s < huge))
    fatal("(//,' Error wham : the PMF coordinate needs its lower and upper bounds and a positive bin width, "
          "must stop ',//)");
  if (!(upper > lower)) fatal("(//,' Error wham : PMF upper bound ',g0,' not above the lower bound ',g0,', must stop ',//)", upper, lower);
  const double n = std::round((upper - lower) * s);
  if (!(n < max_bins)) fatal("(//,' Error wham : more than ',i0,' PMF bins, must stop ',//)", max_bins);
  if (!(n >= 1.0))
    fatal("(//,' Error wham : the PMF bin width ',g0,' is wider than the range ',g0,' to ',g0,', must stop ',//)",
          1.0 / s, lower, upper);
  return static_cast<int32_t>(n);
}

PmfAxis pmf_axis(const SolventAnalysisOptions& sopt, const RestraintTables& rt) {
  PmfAxis ax;
  const int32_t kind = rt.nctor(0, sopt.mctorp(1));
  ax.lower = sopt.vftor(1, 1);
  ax.width = 1.0 / sopt.vftor(1, 3);
  ax.conv = kind == 3 || kind == 4 ? constants::pir : 1.0;
  ax.torsion = kind == 4;
  return ax;
}

void wham_window(const SolventAnalysisOptions& sopt, const ConstraintOptions& copt, const RestraintTables& rt,
                 bool series, int32_t j, Array<double, 2>& prob) {
  const int32_t i = sopt.mctorp(1);
  if (i < 1 || i > copt.mctorf)
    fatal("(//,' Error wham : PMF coordinate ',i0,' is not a harmonic restraint of the structure, must stop ',//)", i);
  const int32_t kind = rt.nctor(0, i);
  if (series && (kind == 3 || kind == 4))
    fatal("(//,' Error wham : the restrained-coordinate series holds distances only, use the frames for an angle "
          "or a torsion, must stop ',//)");
  prob(-2, j) = rt.ocmeg(1, i);
  // An angle measured from the water centre is not restrained: its window has no bias.
  prob(-1, j) = kind == 3 && rt.nctor(1, i) == 0 ? 0.0 : rt.ocmeg(2, i);
}

void wham_frame(const CvRecords& cv, const SolventAnalysisOptions& sopt, int32_t j, const double* x,
                int32_t ndim1, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf) {
  const int32_t i = sopt.mctorp(1);
  const int32_t kind = cv.rt.nctor(0, i);
  const double cref = sopt.vftor(1, 1) < 0.0 ? 0.0 : constants::pi2;
  double v = std::nan("");
  varval(cv, kind, i, x, cref, v);
  const int32_t b = bin_of(sopt, ndim1, v);
  if (b < 0) return;
  prob(b, j) += 1.0;
  if (kind == 2) gmoy_pmf(b, j) += 2.0 * prob(-1, j) * (v - prob(-2, j));
}

int32_t wham_series(int32_t out, const SolventAnalysisOptions& sopt, const TrajectoryOptions& topt,
                    const std::string& nom3, int32_t j, int32_t ndim1, Array<double, 2>& prob) {
  const std::string name = trim(nom3) + ".seg";
  if (!io::exists(name)) {
    io::put(out, "(' Warning wham : no series file ',a,', window ',i0,' has no sample')", name, j);
    return 0;
  }
  const int32_t unit = open_named(nom3, ".seg", io::Status::old, io::Form::formatted);
  int32_t n = 0, last = 0;
  std::string line;
  for (;;) {
    const io::ReadResult rc = io::read_line(unit, line, 1024);
    if (rc == io::ReadResult::eof) break;
    const auto w = line_words(line);
    int64_t it = 0;
    double v = 0.0;
    if (rc != io::ReadResult::ok || w.size() < 2 || !io::try_int(w[0], it) || !io::try_real(w[1], v) ||
        !std::isfinite(v) || it < INT32_MIN || it > INT32_MAX) {
      io::put(out, "(' Warning wham : record ',i0,' of ',a,' is not an iteration and a value, the series ends there')",
              io::line_of(unit), name);
      break;
    }
    if (it > topt.nitfin) break;
    last = static_cast<int32_t>(it);
    if (it < topt.nitini) continue;
    ++n;
    const int32_t b = bin_of(sopt, ndim1, v);
    if (b >= 0) prob(b, j) += 1.0;
  }
  io::close(unit);
  if (n == 0)
    io::put(out, "(' No data read to analyse in routine wham ',3(1x,i0))", last, topt.nitini, topt.nitfin);
  else
    io::put(out, "(' Number of read data for PMF analysis ',i0)", n);
  return n;
}

WhamInputs wham_inputs(const Themes& t) {
  return {t.dyopt, t.run, t.sopt, t.topt, t.mopt, CvRecords{t.copt, t.rt, t.rr, t.st, t.top, t.grp}};
}

void wham(bool cflag, const WhamInputs& t, const double* x, int32_t ndim1, Array<double, 2>& prob,
          Array<double, 2>& gmoy_pmf) {
  if (cflag) {
    if (t.dyopt.cstore_cftor)
      wham_series(t.run.stdout_mult_file, t.sopt, t.topt, t.run.nom3, t.run.inom, ndim1, prob);
    else
      wham_frame(t.cv, t.sopt, t.run.inom, x, ndim1, prob, gmoy_pmf);
    return;
  }
  if (parallel.nrampi != 0) return;
  int32_t rep = 0;
  nficout(2, rep);
  open_output(rep, "quendar_out.pmf");
  const PmfAxis ax = pmf_axis(t.sopt, t.cv.rt);
  const PmfResult r = pmf_estimate(ax, t.mopt.t, ndim1, prob, gmoy_pmf);
  for (int32_t j : r.empty)
    warning("(/,' Warning wham : window ',i0,' has no sample and is left out of the estimate',/)", j);
  const std::string nom3 = trim(t.run.nom3);
  const int32_t prb = open_named(nom3, ".prb", io::Status::unknown, io::Form::formatted);
  const int32_t pmf = open_named(nom3, ".pmf", io::Status::unknown, io::Form::formatted);
  pmf_write(ax, r, ndim1, prob, nom3, rep, prb, pmf);
  io::close(pmf);
  io::close(prb);
  io::close(rep);
}

}  // namespace quendar
