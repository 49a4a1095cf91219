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

// Counts the samples of an umbrella window into its own column of prob, then hands the table to
// the estimate and its writers. pmf_last_bin checks the bounds and gives the last histogram row.
// wham_window has to store the window's restraint in the negative rows before frames come in,
// because wham_frame reads it back for the force and the estimate reads it for the bias. wham
// drives the rest: with cflag it adds samples from a frame or a series file, without it it runs
// the estimate and writes the results.
constexpr int32_t max_bins = 10000000;

// A coordinate line whose values the analysis cannot take: the message names the
// parameter file and the line it was read from.
[[noreturn]] void coordinate_error(const SolventAnalysisOptions& sopt, int32_t k, const std::string& what) {
  // Callers rely on this function not returning: axis_bins goes on to its next check without a
  // return of its own.
  if (sopt.pmf_line(k) > 0)
    fatal("(//,' Error wham : ',a,', must stop ',/,' In ',a,', line ',i0,' (PMF coordinate ',i0,')',//)", what,
          sopt.pmf_file, sopt.pmf_line(k), k);
  fatal("(//,' Error wham : ',a,' (PMF coordinate ',i0,'), must stop ',//)", what, k);
}

// The last bin of coordinate k, lround((upper - lower) / width).
int32_t axis_bins(const SolventAnalysisOptions& sopt, int32_t k) {
  const double lower = sopt.vftor(k, 1), upper = sopt.vftor(k, 2), s = sopt.vftor(k, 3);
  const double huge = 1e300;
  // The tests are written as negated comparisons so that a NaN bound or width fails them too. The
  // third value s is bins per unit, the inverse of the width.
  if (!(std::abs(lower) < huge && std::abs(upper) < huge && s > 1.0 / huge && s < huge))
    coordinate_error(sopt, k, "the PMF coordinate needs its lower and upper bounds and a positive bin width");
  if (!(upper > lower)) {
    std::string bounds = io::fmt("('PMF upper bound ',g0,' not above the lower bound ',g0)", upper, lower);
    bounds.pop_back();  // the record's line end
    coordinate_error(sopt, k, bounds);
  }
  // Bounds 2 and 12 with s = 10 give n = 100, hence 101 bins numbered 0 to 100. The size is tested
  // while n is still a double, so the cast below cannot overflow.
  const double n = std::round((upper - lower) * s);
  if (!(n < max_bins)) coordinate_error(sopt, k, "more than " + std::to_string(max_bins) + " PMF bins");
  if (!(n >= 1.0)) {
    std::string wide =
        io::fmt("('the PMF bin width ',g0,' is wider than the range ',g0,' to ',g0)", 1.0 / s, lower, upper);
    wide.pop_back();  // the record's line end
    coordinate_error(sopt, k, wide);
  }
  return static_cast<int32_t>(n);
}

// Bin of a value of coordinate k, counted from its lower bound over bins 0..nk; -1
// for a value that is not a number or lies outside the histogram.
int32_t bin_of(const SolventAnalysisOptions& sopt, int32_t k, int32_t nk, double v) {
  // Bins are centred on lower + b * width, so bin 0 also takes values up to half a width below the
  // lower bound. With lower 2 and s = 10, 3.26 gives 12.6 and bin 13, while 1.94 gives -0.6,
  // rounds to -1 and is rejected.
  const double at = (v - sopt.vftor(k, 1)) * sopt.vftor(k, 3);
  // Throws out NaN and far values before lround, whose result is unspecified when it does not fit
  // a long.
  if (!(at > -1.0 && at < nk + 1.0)) return -1;
  const long b = std::lround(at);
  return b >= 0 && b <= nk ? static_cast<int32_t>(b) : -1;
}

// The value of coordinate k at the frame x.
double coordinate_value(const CvRecords& cv, const SolventAnalysisOptions& sopt, int32_t k, const double* x) {
  const int32_t i = sopt.mctorp(k);
  // The sign of the lower bound selects the reference handed to varval for this coordinate.
  const double cref = sopt.vftor(k, 1) < 0.0 ? 0.0 : constants::pi2;
  // If varval leaves v unset it stays NaN, which bin_of turns into -1, so the frame is not
  // counted.
  double v = std::nan("");
  varval(cv, cv.rt.nctor(0, i), i, x, cref, v);
  return v;
}

}  // namespace

int32_t pmf_last_bin(const SolventAnalysisOptions& sopt) {
  const int32_t m = sopt.mctorp(0);
  if (m != 1 && m != 2) fatal("(//,' Error wham : no PMF coordinate line, must stop ',//)");
  const int32_t n1 = axis_bins(sopt, 1);
  if (m == 1) return n1;
  const int32_t n2 = axis_bins(sopt, 2);
  // The product is taken in 64 bits because two axes that each pass their own limit can overflow
  // 32 bits together. Last bins 100 and 50 make 101 * 51 = 5151 points, so the last bin is 5150.
  const int64_t points = int64_t(n1 + 1) * int64_t(n2 + 1);
  if (points > max_bins)
    coordinate_error(sopt, 2, "the two PMF coordinates make " + std::to_string(points) + " grid points, more than " +
                                  std::to_string(max_bins));
  return static_cast<int32_t>(points - 1);
}

PmfAxis pmf_axis(const SolventAnalysisOptions& sopt, const RestraintTables& rt, int32_t k) {
  PmfAxis ax;
  const int32_t kind = rt.nctor(0, sopt.mctorp(k));
  ax.lower = sopt.vftor(k, 1);
  ax.width = 1.0 / sopt.vftor(k, 3);
  // Bounds and width stay in the unit of the options; the estimate multiplies by conv to reach the
  // unit of the restraint. Kinds 3 (angle) and 4 (torsion) need it, other kinds keep 1.
  ax.conv = kind == 3 || kind == 4 ? constants::pir : 1.0;
  ax.torsion = kind == 4;
  return ax;
}

PmfGrid pmf_grid(const SolventAnalysisOptions& sopt, const RestraintTables& rt) {
  PmfGrid g;
  g.axis[0] = pmf_axis(sopt, rt, 1);
  g.axis[1] = pmf_axis(sopt, rt, 2);
  // The same axis_bins as in pmf_last_bin, so the grid agrees with the size given for the
  // histogram.
  g.n1 = axis_bins(sopt, 1);
  g.n2 = axis_bins(sopt, 2);
  return g;
}

void wham_window(const SolventAnalysisOptions& sopt, const ConstraintOptions& copt, const RestraintTables& rt,
                 bool series, int32_t j, Array<double, 2>& prob) {
  const int32_t m = sopt.mctorp(0);
  if (series && m == 2)
    fatal("(//,' Error wham : the restrained-coordinate series holds one coordinate, use the frames for two "
          "coordinates, must stop ',//)");
  for (int32_t k = 1; k <= m; ++k) {
    const int32_t i = sopt.mctorp(k);
    // Comes before the reads of nctor and ocmeg, which use i as an index.
    if (i < 1 || i > copt.mctorf)
      fatal("(//,' Error wham : PMF coordinate ',i0,' is not a harmonic restraint of the structure, must stop ',//)",
            i);
    const int32_t kind = rt.nctor(0, i);
    if (series && (kind == 3 || kind == 4))
      fatal("(//,' Error wham : the restrained-coordinate series holds distances only, use the frames for an "
            "angle or a torsion, must stop ',//)");
    // First of the pair of rows for coordinate k: -2 for a single coordinate, -4 and then -2 for
    // two. The first dimension of prob must reach down that far.
    const int32_t at = -2 * m + 2 * (k - 1);
    prob(at, j) = rt.ocmeg(1, i);
    // An angle measured from the water centre is not restrained: its window has no bias.
    prob(at + 1, j) = kind == 3 && rt.nctor(1, i) == 0 ? 0.0 : rt.ocmeg(2, i);
  }
}

void wham_frame(const CvRecords& cv, const SolventAnalysisOptions& sopt, int32_t j, const double* x,
                int32_t ndim1, Array<double, 2>& prob, Array<double, 2>& gmoy_pmf) {
  if (sopt.mctorp(0) == 2) {
    // Two coordinates: the bin pair of the frame on the grid; no force is summed.
    const PmfGrid g = pmf_grid(sopt, cv.rt);
    const int32_t b1 = bin_of(sopt, 1, g.n1, coordinate_value(cv, sopt, 1, x));
    const int32_t b2 = bin_of(sopt, 2, g.n2, coordinate_value(cv, sopt, 2, x));
    // A frame counts only when both values fall on the grid.
    if (b1 >= 0 && b2 >= 0) prob(g.bin(b1, b2), j) += 1.0;
    return;
  }
  const double v = coordinate_value(cv, sopt, 1, x);
  const int32_t b = bin_of(sopt, 1, ndim1, v);
  if (b < 0) return;
  prob(b, j) += 1.0;
  // Sums the force here; pmf_estimate later divides by the bin's count to get the mean. With K =
  // 5, a reference of 3 and v = 3.2, the frame adds 2 * 5 * 0.2 = 2.
  if (cv.rt.nctor(0, sopt.mctorp(1)) == 2) gmoy_pmf(b, j) += 2.0 * prob(-1, j) * (v - prob(-2, j));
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
    // The size test stands before w[0] and w[1] are read, and the range test protects the cast to
    // int32_t below. Samples counted before a bad record are kept.
    if (rc != io::ReadResult::ok || w.size() < 2 || !io::try_int(w[0], it) || !io::try_real(w[1], v) ||
        !std::isfinite(v) || it < INT32_MIN || it > INT32_MAX) {
      io::put(out, "(' Warning wham : record ',i0,' of ',a,' is not an iteration and a value, the series ends there')",
              io::line_of(unit), name);
      break;
    }
    // Ending at the first later record assumes that iterations rise through the file.
    if (it > topt.nitfin) break;
    last = static_cast<int32_t>(it);
    // Early records are skipped after last is set, so the message for an empty range can show how
    // far the series got.
    if (it < topt.nitini) continue;
    // Counts values outside the histogram as well, so n can exceed the samples added to prob.
    ++n;
    const int32_t b = bin_of(sopt, 1, ndim1, v);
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
  // The result holds references into t, which must outlive it.
  return {t.dyopt, t.run, t.sopt, t.topt, t.mopt, CvRecords{t.copt, t.rt, t.rr, t.st, t.top, t.grp}};
}

void wham(bool cflag, const WhamInputs& t, const double* x, int32_t ndim1, Array<double, 2>& prob,
          Array<double, 2>& gmoy_pmf) {
  if (cflag) {
    // Each call adds the whole series file again, so this branch must be taken once per window or
    // its samples count double.
    if (t.dyopt.cstore_cftor)
      wham_series(t.run.stdout_mult_file, t.sopt, t.topt, t.run.nom3, t.run.inom, ndim1, prob);
    else
      wham_frame(t.cv, t.sopt, t.run.inom, x, ndim1, prob, gmoy_pmf);
    return;
  }
  // The estimate and its files are made only where nrampi is 0.
  if (parallel.nrampi != 0) return;
  int32_t rep = 0;
  nficout(2, rep);
  open_output(rep, "quendar_out.pmf");
  const auto empty = [](const std::vector<int32_t>& windows) {
    for (int32_t j : windows)
      warning("(/,' Warning wham : window ',i0,' has no sample and is left out of the estimate',/)", j);
  };
  const std::string nom3 = trim(t.run.nom3);
  const auto open_files = [&](int32_t& prb, int32_t& pmf) {
    prb = open_named(nom3, ".prb", io::Status::unknown, io::Form::formatted);
    pmf = open_named(nom3, ".pmf", io::Status::unknown, io::Form::formatted);
  };
  int32_t prb = 0, pmf = 0;
  if (t.sopt.mctorp(0) == 2) {
    const PmfGrid g = pmf_grid(t.sopt, t.cv.rt);
    // Normalises the columns of prob in place, so the writer below prints probabilities, not
    // counts.
    const PmfResult2 r = pmf_estimate_2d(g, t.mopt.t, prob);
    empty(r.empty);
    open_files(prb, pmf);
    pmf_write_2d(g, r, prob, nom3, rep, prb, pmf);
  } else {
    const PmfAxis ax = pmf_axis(t.sopt, t.cv.rt);
    // Also divides gmoy_pmf by the raw counts in place, so the estimate must run once on a given
    // set of histograms.
    const PmfResult r = pmf_estimate(ax, t.mopt.t, ndim1, prob, gmoy_pmf);
    empty(r.empty);
    // Opened after the estimate, which stops the run when no window has a sample, so that case
    // leaves existing .prb and .pmf files untouched.
    open_files(prb, pmf);
    pmf_write(ax, r, ndim1, prob, nom3, rep, prb, pmf);
  }
  io::close(pmf);
  io::close(prb);
  io::close(rep);
}

}  // namespace quendar
