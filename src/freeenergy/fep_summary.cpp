#include "freeenergy/fep_summary.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/polint.hpp"
#include "io/format.hpp"
#include "io/units.hpp"

namespace quendar {

namespace {

constexpr int32_t max_int_alc = 3;  // order of the end-point extrapolation
const char* const name_ener[10] = {" Etot ", " Erep ", " Eqq  ", " Epol ", " Edis ",
                                   " Elh  ", " Eslh ", " Etc  ", " Ecou ", " Eint "};

// The order of the end-point extrapolation of a table of nw windows: three windows,
// or all of them when there are fewer (two windows extrapolate linearly).
int32_t extrapolation_order(int32_t nw) { return std::min(max_int_alc, nw); }

// Value at x of the polynomial through the `order` windows from w0 on of (row 0, f).
template <class F>
double extrapolate(const Array<double, 2>& val, int32_t order, int32_t w0, double x, F f) {
  double xa[max_int_alc], ya[max_int_alc];
  for (int i = 0; i < order; ++i) xa[i] = val(0, w0 + i), ya[i] = f(w0 + i);
  double y = 0.0, dy = 0.0;
  polint(order, xa, ya, x, y, dy);
  return y;
}

}  // namespace

FepPath fep_path(const FepSummarySetting& s, const Array<double, 2>& val, Array<double, 2>& cum) {
  FepPath p;
  const int32_t nw = int32_t(val.ubound(2));
  cum.allocate(Range(10), Range(std::max(nw, 1)));
  cum.fill(0.0);
  if (s.n_alchem == 4 || nw < 1 || (s.nmethal != 0 && s.nmethal != 1)) return p;
  // The end segments to lambda = 1 and 0 are part of the path: left out, a run of
  // two windows would lose 2 x of it.
  const int32_t order = extrapolation_order(nw);
  const bool ends = order >= 2;
  for (int k = 1; k <= 10; ++k) {
    if (s.nmethal == 1) {
      // Trapezoids of the derivative with respect to 1 - lambda between windows.
      for (int32_t w = 2; w <= nw; ++w)
        cum(k, w) = cum(k, w - 1) + (val(k, w - 1) + val(k, w)) * 0.5 * (val(0, w - 1) - val(0, w));
      if (ends) {
        p.val_init[k - 1] = extrapolate(val, order, 1, std::round(val(0, 1)), [&](int32_t w) { return val(k, w); });
        p.val_fin[k - 1] =
            extrapolate(val, order, nw - order + 1, std::round(val(0, nw)), [&](int32_t w) { return val(k, w); });
      }
      // The end segments by trapezoids with the extrapolated end derivatives.
      p.dg[k - 1] = cum(k, nw);
      if (ends)
        p.dg[k - 1] += 0.5 * (1.0 - val(0, 1)) * (p.val_init[k - 1] + val(k, 1)) +
                       0.5 * val(0, nw) * (val(k, nw) + p.val_fin[k - 1]);
    } else {
      // Each window holds F(lambda - h) - F(lambda + h) (one-sided at the end windows,
      // which cover half a width): together they cover [x_fep, 1 - x_fep]. The end
      // segments of length x_fep take the free-energy slope extrapolated to the end
      // points from the slopes of the three nearest windows.
      for (int32_t w = 1; w <= nw; ++w) cum(k, w) = (w > 1 ? cum(k, w - 1) : 0.0) + val(10 + k, w);
      auto slope = [&](int32_t w) {
        const double width = (w == 1 || w == nw) ? 0.5 * s.cl_alc : s.cl_alc;
        return width > 0.0 ? val(10 + k, w) / width : 0.0;
      };
      if (ends) {
        p.val_init[k - 1] = s.x_fep * extrapolate(val, order, 1, std::round(val(0, 1)), slope);
        p.val_fin[k - 1] = s.x_fep * extrapolate(val, order, nw - order + 1, std::round(val(0, nw)), slope);
      }
      p.dg[k - 1] = cum(k, nw) + p.val_init[k - 1] + p.val_fin[k - 1];
    }
  }
  return p;
}

void write_fep_summary(const std::string& name, const FepSummarySetting& s, const Array<double, 2>& val) {
  const bool second = s.n_alchem == 1 && s.icav == 2;
  int32_t u = 0;
  nficout(40, u);
  const int st = second ? io::open(u, name, io::Status::unknown, io::Form::formatted, io::Position::append)
                        : io::open(u, name, io::Status::replace);
  refuse_over_input(st, name);
  if (st != 0) fatal("(//,' Error : the free-energy summary ',a,' cannot be opened, must stop',//)", name);
  const char* const code[3] = {"FEP", " TI", "JAR"};
  if (second) {
    io::put(u, "('# Hydration free energy : non-polar decoupling ')");
  } else {
    io::put(u, "('# Thermodynamic integration : approach',a3)", code[std::clamp(s.nmethal, 0, 2)]);
    // The names of the columns over them, for the rows of the total energy (the other
    // energy types' rows stop after the spread): per window lambda, the width of a
    // window (TI) or 1 - lambda (FEP), the free energy from the first window to this
    // one, the window's own value (TI: mean of dF/d(1 - lambda); FEP: F(lambda - h) -
    // F(lambda + h)) and its spread (TI: standard deviation of the samples; FEP: the
    // relative spreads of the two exponential means added), the mean potential
    // energy, its fluctuation, the mean volume. A Jarzynski sweep takes two lines:
    // the free energy of the works of the sweeps so far and its standard error, the
    // works of the sweep per energy type, the mean potential energy and volume.
    // The test-area window: the mean exponential of the backward trials, the surface
    // tension (kcal/mol/Å^2) and the relative spreads of the two means added.
    if (s.n_alchem == 4) {
      io::put(u, "('# window        lambda     1-lambda   <e^-dU/kT>        gamma   rel.spread         Umoy',"
                 "'        DUmoy         Vmoy')");
    } else if (s.nmethal == 2) {
      io::put(u, "('#  sweep             F         sd F       W Etot       W Erep        W Eqq       W Epol       W Edis',"
                 "'        W Elh')");
      io::put(u, "('#     W Eslh        W Etc       W Ecou       W Eint         Umoy         Vmoy')");
    } else if (s.nmethal == 1) {
      io::put(u, "('# window        lambda        width     F(cumul)  dF/d(1-lam) sd dF/d(1-l)         Umoy        DUmoy',"
                 "'         Vmoy')");
    } else {
      io::put(u, "('# window        lambda     1-lambda     F(cumul)       deltaF   rel.spread         Umoy        DUmoy',"
                 "'         Vmoy')");
    }
    if (s.n_alchem == 1 && s.ncavfin == 2) io::put(u, "('# Hydration free energy : electrostatic decoupling')");
  }
  const int32_t nw = int32_t(val.ubound(2));
  Array<double, 2> cum;
  const FepPath path = fep_path(s, val, cum);
  const int ntypes = (s.n_alchem == 1 || s.n_alchem == 4 || s.n_alchem == 5) ? 1 : 10;
  const bool integrated = (s.nmethal == 0 || s.nmethal == 1) && s.n_alchem != 4;
  const char* row = "(i8,2x,8(f12.3,1x))";
  for (int k = 1; k <= ntypes; ++k) {
    if (k > 1) io::put(u, "('#')");
    io::put(u, "('#-----------------------')");
    io::put(u, "('# Energy type : ',a6)", name_ener[k - 1]);
    io::put(u, "('#-----------------------')");
    // Jarzynski: the free energy of the exponential average of the works of the
    // sweeps 1..w, and its standard error from the spread of exp(-W/kT).
    double esum = 0.0, esum2 = 0.0;
    for (int32_t w = 1; w <= nw; ++w) {
      const double lam = val(0, w);
      const double fcum = integrated ? cum(k, w) : val(k, w);
      if (s.nmethal == 2) {
        const double work = val(10 + k, w), ex = std::exp(-work / s.ert);
        esum += ex, esum2 += ex * ex;
        const double mean = esum / w, var = std::max(esum2 / w - mean * mean, 0.0);
        const double f = mean > 0.0 ? -s.ert * std::log(mean) : 0.0;
        const double sig = mean > 0.0 ? s.ert * std::sqrt(var / w) / mean : 0.0;
        io::Items it = io::items(w, f, sig);
        for (int j = 1; j <= 10; ++j) it.add(val(10 + j, w));
        if (k == 1) it.add(val(31, w)), it.add(val(33, w));
        io::write_unit(u, io::format(row, it.v));
      } else {
        const double second_col = s.nmethal == 1 ? s.cl_alc : std::max(0.0, 1.0 - lam);
        if (k == 1)
          io::put(u, row, w, lam, second_col, fcum, val(10 + k, w), val(20 + k, w), val(31, w), val(32, w),
                  val(33, w));
        else
          io::put(u, row, w, lam, second_col, fcum, val(10 + k, w), val(20 + k, w));
      }
    }
    if (integrated) {
      io::put(u, "('# Extrapolated values at order :',i3)", extrapolation_order(nw));
      io::put(u, "('#   Extrapolated values in ',i1,' :',10(1x,f12.3),' kcal/mol')", 1, path.val_init[k - 1]);
      io::put(u, "('#   Extrapolated values in ',i1,' :',10(1x,f12.3),' kcal/mol')", 0, path.val_fin[k - 1]);
      io::put(u, "('#   EXtrapolated DG values : ',10(1x,f12.3),'kcal/mol')", path.dg[k - 1]);
    }
  }
  io::put(u, "('#')");
  io::close(u);
}

}  // namespace quendar
