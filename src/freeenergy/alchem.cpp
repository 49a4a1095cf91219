#include "freeenergy/alchem.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/errors.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

constexpr double eps = 2.220446049250313e-16;
constexpr double dpas_alc = 0.01;  // relative lambda step

// The largest double below 1e13: a free energy beyond it is stored as it.
const double f_cap = std::nextafter(1e13, 0.0);

const char* const ti_labels[10] = {" Etot ", " Erep ", " Eqq  ", " Epol ", " Edis ",
                                   " Elh  ", " Eslh ", " Etc  ", " Ecou ", " Eint "};
const char* const ti_labels_box[10] = {" Etot ", " Erep ", " Edir ", " Ereac", " Edis ",
                                       " Elh  ", " Eslh ", " Etc  ", " Ecou ", " Eint "};

void clear(Table<double, 1, 10>& a) {
  for (double& v : a.v) v = 0.0;
}

// Sample of the derivative with respect to 1 - lambda at the current configuration.
// Inside [0, 1] a central difference; at the two ends of a Jarzynski sweep a
// one-sided difference over the spacing h, divided by 2h so that it carries the
// trapezoid's half weight of the end points of the sweep.
Components derivative(const SamplerSetting& s, const FepProgress& fp, const SamplerHooks& h) {
  const double lam = fp.diter1_alc, dh = fp.dh_alc;
  Components d{};
  if (s.nmethal == 1 || (lam - dh) * (1.0 - lam - dh) > 0.0) {
    const Components em = h.energy(lam - dh, 1.0 - lam + dh);
    const Components ep = h.energy(lam + dh, 1.0 - lam - dh);
    for (int k = 0; k < 10; ++k) d[k] = (em[k] - ep[k]) * 0.5 / dh;
    if (s.nmethal == 1 && s.print_samples) {
      const char* const* lab = s.cbox ? ti_labels_box : ti_labels;
      io::put(s.unit, "(a6,3(1x,f12.4))", "--TI--");
      for (int k = 0; k < 10; ++k)
        io::put(s.unit, "(a6,3(1x,f12.4))", lab[k], em[k], ep[k], 2.0 * dh * ((em[k] - ep[k]) * 0.5 / dh));
      io::put(s.unit, "(a6,3(1x,f12.4))", "------");
    }
    return d;
  }
  if (lam - dh < 0.0) {  // end of the sweep, lambda at 0
    const Components e1 = h.energy(0.0, 1.0);
    const Components e2 = h.energy(lam + dh, 1.0 - lam - dh);
    for (int k = 0; k < 10; ++k) d[k] = (e1[k] - e2[k]) / (2.0 * dh);
  } else if (1.0 - lam - dh < 0.0) {  // start of the sweep, lambda at 1
    const Components e1 = h.energy(lam - dh, 1.0 - lam + dh);
    const Components e2 = h.energy(1.0, 0.0);
    for (int k = 0; k < 10; ++k) d[k] = (e1[k] - e2[k]) / (2.0 * dh);
  }
  return d;
}

void sample(const SamplerSetting& s, FepProgress& fp, const SamplerHooks& h) {
  const double lam = fp.diter1_alc;
  h.store();
  Components smp{};
  if (s.nmethal == 1 || s.nmethal == 2) {
    smp = derivative(s, fp, h);
  } else if (s.nmethal == 0) {
    // The reference comes from the same evaluation as its neighbours, so that the
    // exponentials compare energies of one Hamiltonian. The test-area trials deform
    // the box by lambda +- 1 whatever lambda: no bound.
    const double dh = s.test_area ? 1.0 : fp.dh_alc, drt = 1.0 / s.ert;
    const Components eref = h.energy(lam, 1.0 - lam);
    if (s.test_area || lam + dh <= 1.0) {
      const Components ef = h.energy(lam + dh, 1.0 - lam - dh);
      for (int k = 0; k < 10; ++k) {
        const double v = std::exp((eref[k] - ef[k]) * drt);
        fp.deltaff(k + 1) += v;
        fp.deltaff2(k + 1) += v * v;
      }
    }
    if (s.test_area || lam - dh >= 0.0) {
      const Components eb = h.energy(lam - dh, 1.0 - lam + dh);
      for (int k = 0; k < 10; ++k) smp[k] = std::exp((eref[k] - eb[k]) * drt);
    }
  }
  for (int k = 0; k < 10; ++k) {
    fp.deltaf(k + 1) += smp[k];
    fp.deltaf2(k + 1) += smp[k] * smp[k];
  }
  ++fp.nsample_alc;
  if (s.nmethal == 2) {
    // The sweep goes on from the next lambda, never past 0; the rounding left by
    // the last step of a sweep (1 - n cl with n cl = 1) is taken as the end point.
    fp.diter1_alc = jar_next(lam, fp.cl_alc);
    fp.diter2_alc = fp.diter1_alc == 0.0 ? 1.0 : std::min(1.0 - lam + fp.cl_alc, 1.0);
  }
  h.restore(fp.diter1_alc, fp.diter2_alc);
}

// Mean and relative spread of one FEP accumulator over n samples; a zero mean (no
// samples in that direction) leaves its term out.
void fep_mean(double& sum, double& sum2, int32_t n) {
  const double a = sum / n, q = sum2 / n;
  sum = a;
  if (a == 0.0) {
    sum2 = 0.0;
    return;
  }
  double v = q - a * a;
  if (!(v > 0.0)) v = 0.0;
  sum2 = std::sqrt(v) / std::max(std::abs(a), eps);
}

// The restraint constant a window's count of steps gives: the fraction of its
// equilibration done, 1 in the sampling.
void ramp(const SamplerSetting& s, const FepProgress& fp, const SamplerHooks& h) {
  if (!h.restraint) return;
  h.restraint(equilibration_fraction(fp.niter_ref_alc, s.ndalch1));
}

// The test-area window: its results from the sums of every sample so far, which stay
// as they are (the next call closes the window again with one sample more); the
// surface tension -F / (4 ds A) of the two interfaces, F = F(A - dA) - F(A + dA).
void close_test_area(const SamplerSetting& s, FepProgress& fp, Array<double, 2>& valeur, const WindowMeans& m) {
  ++fp.miter;
  fp.niter_alc = 1;
  const int32_t n = std::max(fp.nsample_alc, 1);
  valeur(0, 1) = fp.diter1_alc;
  Components f{};
  for (int k = 1; k <= 10; ++k) {
    double b = fp.deltaf(k), b2 = fp.deltaf2(k), a = fp.deltaff(k), a2 = fp.deltaff2(k);
    fep_mean(b, b2, n);
    fep_mean(a, a2, n);
    double fk = 0.0;
    if (b != 0.0) fk -= s.ert * std::log(b);
    if (a != 0.0) fk += s.ert * std::log(a);
    if (std::abs(fk) > f_cap) fk = std::copysign(f_cap, fk);
    f[k - 1] = s.area > 0.0 && s.dsurface_ta != 0.0 && fk != 0.0 ? -fk / (4.0 * s.dsurface_ta * s.area) : 0.0;
    valeur(k, 1) = b;
    valeur(10 + k, 1) = f[k - 1];
    valeur(20 + k, 1) = b2 + a2;
  }
  valeur(31, 1) = m.empot;
  const double var = m.depot - m.empot * m.empot;
  valeur(32, 1) = var > 0.0 ? std::sqrt(var) : 0.0;
  valeur(33, 1) = m.vmoy;
  if (s.dashes) io::put(s.unit, "(a80)", s.dashed80);
  // A tension past its fixed fields (a short run's noise over a small step) prints in
  // the exponent form.
  const bool fits = std::abs(f[0]) < 999.9999995 && std::abs(695.0 * f[0]) < 99999.99995;
  io::put(s.unit,
          fits ? "(/,' Surface tension : ',f10.6, ' kcal/mol/angs**2 (',f10.4,' mdyn)')"
               : "(/,' Surface tension : ',es12.4, ' kcal/mol/angs**2 (',es12.4,' mdyn)')",
          f[0], 695.0 * f[0]);
}

void close_window(const SamplerSetting& s, FepProgress& fp, Array<double, 2>& valeur, const WindowMeans& m,
                  const SamplerHooks& h, int32_t& ndyna) {
  if (s.test_area) {
    close_test_area(s, fp, valeur, m);
    return;
  }
  if (fp.niter_alc + 1 > valeur.ubound(2))
    fatal("(//,' Error alchem : window ',i0,' is beyond the ',i0,' windows of the free-energy table, must stop',//)",
          fp.niter_alc + 1, valeur.ubound(2));
  ++fp.miter;
  ++fp.niter_alc;
  const int32_t w = fp.niter_alc;
  const int32_t n = std::max(fp.nsample_alc, 1);
  Components f{};
  valeur(0, w) = fp.diter1_alc;
  if (s.nmethal == 1) {
    for (int k = 1; k <= 10; ++k) {
      const double mean = fp.deltaf(k) / n, v = fp.deltaf2(k) / n - mean * mean;
      fp.deltaf(k) = mean;
      fp.deltaf2(k) = v > 0.0 ? std::sqrt(v) : 0.0;
      f[k - 1] = mean;
    }
  } else if (s.nmethal == 2) {
    for (int k = 1; k <= 10; ++k) {
      fp.deltaf2(k) = 0.0;
      f[k - 1] = fp.deltaf(k) * fp.cl_alc;
    }
  } else if (s.nmethal == 0) {
    for (int k = 1; k <= 10; ++k) {
      fep_mean(fp.deltaf(k), fp.deltaf2(k), n);
      fep_mean(fp.deltaff(k), fp.deltaff2(k), n);
      double fk = 0.0;
      if (fp.deltaf(k) != 0.0) fk -= s.ert * std::log(fp.deltaf(k));
      if (fp.deltaff(k) != 0.0) fk += s.ert * std::log(fp.deltaff(k));
      if (std::abs(fk) > f_cap) fk = std::copysign(f_cap, fk);
      f[k - 1] = fk;
      fp.deltaf2(k) += fp.deltaff2(k);
    }
  }
  for (int k = 1; k <= 10; ++k) {
    valeur(k, w) = fp.deltaf(k);
    valeur(10 + k, w) = f[k - 1];
    valeur(20 + k, w) = fp.deltaf2(k);
  }
  valeur(31, w) = m.empot;
  const double var = m.depot - m.empot * m.empot;
  valeur(32, w) = var > 0.0 ? std::sqrt(var) : 0.0;
  valeur(33, w) = m.vmoy;
  // The window's line: TI gives the mean derivative dF/d(1 - lambda) at the window,
  // FEP the free energy across it, F(lambda - h) - F(lambda + h), and a Jarzynski
  // sweep its work.
  if (s.dashes) io::put(s.unit, "(a80)", s.dashed80);
  if (s.nmethal == 1)
    io::put(s.unit, "(/,' Iteration : ',i4,'   dF/d(1-lambda) : ',f10.2,' kcal/mol ')", fp.miter, f[0]);
  else if (s.nmethal == 2)
    io::put(s.unit, "(/,' Iteration : ',i4,'   Travail W : ',f10.2,' kcal/mol ')", fp.miter, f[0]);
  else
    io::put(s.unit, "(/,' Iteration : ',i4,'   Energie libre deltaF : ',f10.2,' kcal/mol ')", fp.miter, f[0]);

  clear(fp.deltaf), clear(fp.deltaf2), clear(fp.deltaff), clear(fp.deltaff2);
  fp.nsample_alc = 0;
  ndyna = 0;
  fp.niter_ref_alc = s.nalcm;
  // Another window of this stage follows: lambda moves on and the dynamics starts
  // again there; after the last one lambda stays where it was.
  if (w < s.nitalch + 1) {
    if (s.nmethal == 2) {
      fp.diter1_alc = 1.0, fp.diter2_alc = 0.0;
      h.jar_restart();
    } else {
      fp.diter1_alc = std::max(fp.diter1_alc - fp.cl_alc, 0.0);
      fp.diter2_alc = std::min(fp.diter2_alc + fp.cl_alc, 1.0);
    }
    h.next_window(fp.diter1_alc, fp.diter2_alc);
    // The closing call is the first call of the new window: without equilibration
    // it is also its first sample (a Jarzynski sweep then starts from its start
    // coordinates), so that every window adds ndalch2 / nalcm samples.
    ramp(s, fp, h);
    if (fp.niter_ref_alc > s.ndalch1) sample(s, fp, h);
  }
}

[[noreturn]] void refuse_windows(const char* what, int32_t v) {
  fatal("(//,' Error alchemy : ',a,' (',i0,'), must stop',//)", what, v);
}

}  // namespace

double jar_next(double lambda, double cl_alc) {
  const double next = lambda - cl_alc;
  return next > 1e-9 * cl_alc ? next : 0.0;
}

void check_alchemy_windows(int32_t nmethal, int32_t n_alchem, int32_t nitalch, int32_t nalcm, int32_t ndalch1,
                           int32_t ndalch2) {
  if (nalcm < 1) refuse_windows("the sampling interval must be at least one step", nalcm);
  if (n_alchem != 4 && nitalch < 1) refuse_windows("an alchemical run needs at least one coupling step", nitalch);
  if (nmethal < 0 || nmethal > 2) refuse_windows("the estimator must be FEP, TI or JAR", nmethal);
  if (ndalch1 < 0 || ndalch1 % nalcm != 0)
    refuse_windows("the equilibration steps of a window must be a multiple of the sampling interval", ndalch1);
  if (ndalch2 < nalcm || ndalch2 % nalcm != 0)
    refuse_windows("the sampling steps of a window must be a positive multiple of the sampling interval", ndalch2);
  if (nmethal == 2 && ndalch2 < 2 * int64_t{nalcm})
    refuse_windows("a Jarzynski sweep needs two samples at least: sampling steps of a window", ndalch2);
  // The production's step count (every window's equilibration and sampling) is a
  // step counter of the run: it must fit 4 bytes.
  const int64_t steps = (int64_t{ndalch1} + ndalch2) * (int64_t{nitalch} + 1);
  if (steps > std::numeric_limits<int32_t>::max())
    fatal("(//,' Error alchemy : ',i0,' windows of ',i0,' + ',i0,' steps make ',i0,' steps, more than ',i0,"
          "', must stop',//)",
          int64_t{nitalch} + 1, ndalch1, ndalch2, steps, std::numeric_limits<int32_t>::max());
}

WindowLayout window_layout(int32_t nmethal, int32_t nitalch, int32_t nalcm, int32_t ndalch2) {
  WindowLayout l;
  const double cl = 1.0 / std::max(nitalch, 1);
  if (nmethal == 1) {
    l.x_fep = 4.0 * dpas_alc * cl;
    l.cl_alc = (1.0 - 2.0 * l.x_fep) * cl;
    l.dh_alc = l.cl_alc * dpas_alc;
  } else if (nmethal == 2) {
    l.cl_alc = double(nalcm) / double(ndalch2 - nalcm);
    l.x_fep = 0.0;
    l.dh_alc = l.cl_alc * dpas_alc;
  } else {
    l.x_fep = dpas_alc * cl;
    l.cl_alc = (1.0 - 2.0 * l.x_fep) * cl;
    l.dh_alc = 0.5 * l.cl_alc;
  }
  return l;
}

SampleStep alchem(const SamplerSetting& s, FepProgress& fp, Array<double, 2>& valeur, const WindowMeans& m,
                  const SamplerHooks& h, int32_t& ndyna) {
  fp.niter_ref_alc += s.nalcm;
  fp.miter = std::max(fp.miter, fp.niter_alc);
  if (fp.niter_ref_alc > s.ndalch1 + s.ndalch2) {
    close_window(s, fp, valeur, m, h, ndyna);
    return SampleStep::window_closed;
  }
  ramp(s, fp, h);
  if (fp.niter_ref_alc <= s.ndalch1) return SampleStep::equilibration;
  sample(s, fp, h);
  return SampleStep::sample;
}

double equilibration_fraction(int32_t niter_ref_alc, int32_t ndalch1) {
  return ndalch1 > 0 ? std::min(1.0, double(niter_ref_alc) / ndalch1) : 1.0;
}

double face_area(const std::string& axis, double dlx, double dly, double dlz) {
  const char c = axis.empty() ? ' ' : axis[0];
  return c == 'X' ? dly * dlz : c == 'Y' ? dlx * dlz : c == 'Z' ? dlx * dly : 0.0;
}

}  // namespace quendar
