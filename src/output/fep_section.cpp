/*
 * Saves and restores the progress of a free-energy run as fixed-format text. The writer and the
 * reader go through the same sequence: stage and window lines, the accumulators in a form that
 * depends on the method, the window means, then the table of results. The reader finds most values
 * by character offset, so a change to a format in the writer needs the matching change in the
 * reader. After the values are in, the reader also derives the complementary coupling, the steps
 * left and the restraint constant from them.
 */
#include "output/fep_section.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "io/format.hpp"
#include "io/input.hpp"
#include "io/units.hpp"
#include "output/text_fields.hpp"

namespace quendar {

namespace {

constexpr double log_zero = -9999999.999999;  // ln 0 as written
constexpr int32_t per_line = 10;              // results per table line

// Only an exact zero gets the marker value, which coofep_read turns back into 0.
double logged(double v) { return v == 0.0 ? log_zero : std::log(v); }

// Rounds up: 25 results give (25 + 9) / 10 = 3 lines. An empty table still gives one line per
// window, so the writer and the reader stay in step.
int32_t lines_per_window(const Array<double, 2>& valeur) {
  const int64_t n = valeur.ubound(1);
  return int32_t(std::max<int64_t>(1, (n + per_line - 1) / per_line));
}


}  // namespace

void coofep_write(int32_t unit, char p, const FepProgress& fp, int32_t nitalch, const Array<double, 2>& valeur) {
  if (fp.niter_alc > nitalch + 1) return;
  const double lambda = fp.diter1_alc >= 0.0 ? fp.diter1_alc : 0.0;  // a NaN fails the test too
  io::put(unit, "(a1,' Integration thermodynamique : approche ',i1)", p, fp.nmethal);
  io::put(unit, "(a1,' Etape globale  : ',i1,'/',i1)", p, fp.icav, fp.ncavfin);
  io::put(unit, "(a1,' Etape locale   : ',i3)", p, fp.niter_alc);
  io::put(unit, "(a1,' Iteration      : ',i9)", p, fp.niter_ref_alc);
  // The samples the current window has added: the divisor of its averages.
  io::put(unit, "(a1,' Parametre nmoy : ',i9)", p, fp.nsample_alc);
  io::put(unit, "(a1,' Parametre lambda : ',f15.8)", p, lambda);
  const char* pair = "(a1,' Valeur F intermediaire : ',f20.8,1x,f20.8)";
  const char* jar_pair = "(a1,' Valeur F intermediaire : ',es24.16,1x,es24.16)";
  if (fp.nmethal == 0) {
    io::put(unit, "(a1,' calcul direct ')", p);
    for (int k = 1; k <= 10; ++k) io::put(unit, pair, p, logged(fp.deltaf(k)), logged(fp.deltaf2(k)));
    io::put(unit, "(a1,' calcul inverse ')", p);
    for (int k = 1; k <= 10; ++k) io::put(unit, pair, p, logged(fp.deltaff(k)), logged(fp.deltaff2(k)));
  } else if (fp.nmethal == 1) {
    // Sums leave as scaled values, the second one as a root: with cl_alc 2 and 4 samples d is 0.5,
    // so sums 6 and 9 are written as 3 and 1.5. Without samples the division is left out.
    const double d = fp.nsample_alc > 0 ? fp.cl_alc / fp.nsample_alc : fp.cl_alc;
    for (int k = 1; k <= 10; ++k) {
      const double s = fp.deltaf2(k) >= 0.0 ? std::sqrt(fp.deltaf2(k)) : 0.0;
      io::put(unit, pair, p, fp.deltaf(k) * d, s * d);
    }
  } else if (fp.nmethal == 2) {
    // Jarzynski: the sums of the sweep's derivative samples, then the start
    // coordinates of the sweeps at full precision.
    for (int k = 1; k <= 10; ++k) io::put(unit, jar_pair, p, fp.deltaf(k), fp.deltaf2(k));
    io::put(unit, "(a1,' Depart Jarzynski : ',i9)", p, int32_t(fp.xi_jar.size() / 3));
    for (size_t i = 0; i + 2 < fp.xi_jar.size(); i += 3)
      io::put(unit, "(a1,3(1x,es24.16))", p, fp.xi_jar[i], fp.xi_jar[i + 1], fp.xi_jar[i + 2]);
  }
  // The steps of the window and the sums of its means.
  io::put(unit, "(a1,' Moyennes fenetre : ',i9,3(1x,es24.16))", p, fp.nstep_alc, fp.sum_epot, fp.sum_epot2,
          fp.sum_vol);
  // No window of the table has been reached, so its heading is left out as well; the reader makes
  // the same test before it expects one.
  if (fp.niter_alc < fp.niter_alc_start) return;
  io::put(unit, "(a1,' Iteration/lambda/F ')", p);
  // Every component of every window, ten to a line.
  const int64_t ndim = valeur.ubound(1);
  for (int32_t i = fp.niter_alc_start; i <= fp.niter_alc; ++i)
    for (int32_t l = 0; l < lines_per_window(valeur); ++l) {
      // Each continuation line repeats the window index and valeur(0, i), which keeps the results
      // at the same offsets on every line.
      io::Items it = io::items(p, i, valeur(0, i));
      for (int64_t k = 1 + l * per_line; k <= std::min<int64_t>(ndim, (l + 1) * per_line); ++k) it.add(valeur(k, i));
      io::write_unit(unit, io::format("(a1,i8,1x,f11.4,1x,10(es24.16,1x))", it.v));
    }
}

bool coofep_read(int32_t unit, FepProgress& fp, const AlchemyOptions& aopt, Array<double, 2>& valeur,
                 const FepReadTargets& t) {
  fp.cstart_store_alc = false;
  // The same test as in coofep_write, on the window index the caller brings: past it no section is
  // written, so none is read and this counts as success.
  if (fp.niter_alc > aopt.nitalch + 1) return true;
  std::string line;
  auto next = [&] { return io::read_line(unit, line, 1024) == io::ReadResult::ok; };
  int64_t nmethal, icav, ncavfin, w, nref, n;
  double lambda;
  if (!next() || !int_field(line, 41, 1, nmethal)) return false;
  if (!next() || !int_field(line, 19, 1, icav) || !int_field(line, 21, 1, ncavfin)) return false;
  if (!next() || !int_field(line, 19, 3, w)) return false;
  if (!next() || !int_field(line, 19, 9, nref)) return false;
  if (!next() || !int_field(line, 19, 9, n)) return false;
  if (!next() || !real_field(line, 21, 15, lambda)) return false;
  // The steps done in the window lie within the window's length.
  if (nref < 0 || nref > int64_t{aopt.ndalch1} + aopt.ndalch2) return false;
  fp.nmethal = int32_t(nmethal), fp.icav = int32_t(icav), fp.ncavfin = int32_t(ncavfin);
  fp.niter_ref_alc = int32_t(nref);
  fp.diter1_alc = lambda;
  // Offsets count from 0: the prefix takes 27 characters, the first value 20 and the blank one,
  // which puts the second value at 48.
  auto pairs = [&](Table<double, 1, 10>& a, Table<double, 1, 10>& b) {
    for (int k = 1; k <= 10; ++k)
      if (!next() || !real_field(line, 27, 20, a(k)) || !real_field(line, 48, 20, b(k))) return false;
    return true;
  };
  if (fp.nmethal == 0) {
    // The two bare reads step over the headings of the direct and inverse blocks.
    if (!next() || !pairs(fp.deltaf, fp.deltaf2) || !next() || !pairs(fp.deltaff, fp.deltaff2)) return false;
    // Undoes the logarithms. Truncation recognises the marker of ln 0 whatever its printed
    // decimals, and gives back an exact 0.
    for (auto* a : {&fp.deltaf, &fp.deltaf2, &fp.deltaff, &fp.deltaff2})
      for (double& v : a->v) v = std::trunc(v) == -9999999.0 ? 0.0 : std::exp(v);
    if (aopt.n_alchem == 4) fp.cstart_store_alc = fp.deltaf(1) + fp.deltaff(1) != 0.0;
  } else if (fp.nmethal == 1) {
    if (!pairs(fp.deltaf, fp.deltaf2)) return false;
    // The inverse of the writer's factor: with cl_alc 2 and 4 samples d is 2, so 3 and 1.5 become
    // the sums 6 and 9 again. The section does not hold cl_alc, so the caller must have set it.
    const double d = double(n) / fp.cl_alc;
    for (int k = 1; k <= 10; ++k) {
      fp.deltaf(k) *= d;
      fp.deltaf2(k) = (fp.deltaf2(k) * d) * (fp.deltaf2(k) * d);
    }
  } else if (fp.nmethal == 2) {
    for (int k = 1; k <= 10; ++k) {
      if (!next()) return false;
      // The start is capped at the line length because substr throws when it lies beyond the end;
      // a short line then has too few words and is refused.
      const auto w2 = line_words(line.substr(std::min<size_t>(line.size(), 27)));
      if (w2.size() < 2 || !io::try_real(w2[0], fp.deltaf(k)) || !io::try_real(w2[1], fp.deltaf2(k))) return false;
    }
    int64_t ncentres = 0;
    if (!next() || !int_field(line, 21, 9, ncentres) || ncentres < 0) return false;
    // Grown line by line: a count the file does not hold ends at its end.
    fp.xi_jar.clear();
    for (int64_t i = 0; i < ncentres; ++i) {
      if (!next()) return false;
      const auto w3 = line_words(line.substr(1));
      if (w3.size() < 3) return false;
      for (int c = 0; c < 3; ++c) {
        double v = 0.0;
        if (!io::try_real(w3[size_t(c)], v)) return false;
        fp.xi_jar.push_back(v);
      }
    }
  }
  fp.nsample_alc = int32_t(std::clamp<int64_t>(n, 0, 999999999));
  {
    int64_t nsteps = 0;
    if (!next() || !int_field(line, 21, 9, nsteps)) return false;
    const auto w4 = line_words(line.substr(std::min<size_t>(line.size(), 30)));
    if (w4.size() < 3 || !io::try_real(w4[0], fp.sum_epot) || !io::try_real(w4[1], fp.sum_epot2) ||
        !io::try_real(w4[2], fp.sum_vol))
      return false;
    fp.nstep_alc = int32_t(std::clamp<int64_t>(nsteps, 0, 999999999));
  }
  if (aopt.calch) {
    if (fp.niter_alc_start <= w) {
      if (w > valeur.ubound(2) || fp.niter_alc_start < valeur.lbound(2))
        fatal("(//,' Erreur lastdyn : window ',i0,' of the xvg file is outside the free-energy table (',i0,' .. ',i0,"
              "'), must stop',//)",
              w, valeur.lbound(2), valeur.ubound(2));
      if (!next()) return false;
      const int64_t ndim = valeur.ubound(1);
      for (int64_t i = fp.niter_alc_start; i <= w; ++i)
        for (int32_t l = 0; l < lines_per_window(valeur); ++l) {
          if (!next()) return false;
          // q restarts at 0 on each line while k runs on: result 13 is the third on the second
          // line, q = 2, at offset 22 + 50 = 72.
          for (int64_t k = 1 + l * per_line, q = 0; k <= std::min<int64_t>(ndim, (l + 1) * per_line); ++k, ++q)
            if (!real_field(line, size_t(22 + 25 * q), 24, valeur(k, i))) return false;
        }
    }
    fp.diter2_alc = 1.0 - fp.diter1_alc;
    // Needs the window index the caller came with, so it must run before fp.niter_alc takes the
    // value read. With lengths 100 and 400, window 5 read against 3 and 120 steps done, 500 * 2 +
    // 120 = 1120 steps are taken off.
    if (t.nstepd) {
      // The steps left: those of the windows not begun and the rest of this one, at
      // least none.
      const int64_t done = (int64_t{aopt.ndalch1} + aopt.ndalch2) * (w - fp.niter_alc) + fp.niter_ref_alc;
      *t.nstepd = int32_t(std::clamp<int64_t>(*t.nstepd - done, 0, std::numeric_limits<int32_t>::max()));
    }
  } else {
    fp.diter2_alc = 1.0 - fp.diter1_alc;
    fp.icav = fp.ncavfin = 1;
  }
  // The run goes on at the coupling value it saved.
  fp.niter_alc = int32_t(w);
  if (t.cancla && aopt.n_alchem == 3 && t.ckfix1) {
    fp.ckfix0 = aopt.cpalch(1, 1) * fp.diter1_alc;
    fp.ckfix_init = aopt.cpalch(2, 1) * fp.diter1_alc;
    // During the first ndalch1 steps of a window the constant moves linearly from ckfix_init to
    // ckfix0: after 25 of 100 steps, 1 and 5 give 0.25 * 5 + 0.75 * 1 = 2. Later it stays at
    // ckfix0.
    if (aopt.ndalch1 > 0 && fp.niter_ref_alc <= aopt.ndalch1) {
      const double f = double(fp.niter_ref_alc) / aopt.ndalch1;
      *t.ckfix1 = f * fp.ckfix0 + (1.0 - f) * fp.ckfix_init;
    } else {
      *t.ckfix1 = fp.ckfix0;
    }
  }
  return true;
}

}  // namespace quendar
