// Geometry optimisation and its line minimisation. The line search brackets the
// minimum of f(alpha) = E(x + alpha*d) (or the gradient measure there) by walking
// along d, then replaces the middle point by the vertex of the parabola through the
// bracketing triple, halving the walk between cycles.
#include "single/optimise.hpp"

#include <omp.h>

#include <cmath>
#include <string>

#include "geometry/rmsd_reference.hpp"
#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "energy/engine.hpp"
#include "energy/report.hpp"
#include "freeenergy/palchem.hpp"
#include "io/format.hpp"
#include "io/units.hpp"
#include "dynamics/dyn_output.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Below this gradient measure (kcal/mol/Å per particle) the line search minimises
// the gradient measure in place of the energy.
constexpr double cgrad = 0.1;

// Work vector of the same index range as x, holding a copy of x.
Array<double, 1> shaped_like(const Array<double, 1>& x) {
  Array<double, 1> v(Range(x.lbound(), x.ubound()));
  std::copy(x.begin(), x.end(), v.begin());
  return v;
}

}  // namespace

double find_difmax(const Array<double, 1>& gr, int32_t nsize) {
  const double* g = gr.base();
  double difmax = 0.0;
#pragma omp parallel for schedule(static) reduction(max : difmax) num_threads(team())
  for (int32_t k = 1; k <= nsize; ++k) difmax = std::max(difmax, std::fabs(g[k]));
  return difmax;
}

bool linmin(int32_t nopt, Array<double, 1>& x, const Array<double, 1>& gr, double difmax, int32_t nsize,
            Array<double, 1>& xtemp, Array<double, 1>& gtemp, const LineSearch& ls) {
  // A zero direction has no line to search.
  if (!(difmax > 0.0)) return true;
  // Tolerance on positions and on function differences (a single-precision constant).
  const double epas = static_cast<double>(1.0e-8f);
  const double pas = epas / difmax;
  const double* xs = x.base();
  const double* d = gr.base();
  auto f = [&](double alpha) {
    double* xt = xtemp.base();
    for (int32_t k = 1; k <= nsize; ++k) xt[k] = xs[k] + alpha * d[k];
    double v = ls.energy(true, xtemp, gtemp);
    if (nopt == 1) v = ls.measure(gtemp, "linmin");
    return v;
  };

  // The first trial moves the largest component by 0.05 Å for a steep direction.
  double bx = difmax > 1.0 ? 0.05 / difmax : 0.01;
  double ax = 0.0;
  double fa = f(ax);
  double fb = f(bx);
  double cx = 0.0, fc = 0.0, dx = 0.0;
  double cmul = 1.0;
  bool bounded = true;

  for (int32_t cycle = 1;; ++cycle) {
    if (cycle > ls.max_cycles) {
      bounded = false;
      warning("(/,' Warning : line search stopped after ',i0,' parabolic cycles',/)", ls.max_cycles);
      break;
    }
    // Walk downhill from a to b until the triple brackets a minimum.
    if (fb > fa) {
      std::swap(ax, bx);
      std::swap(fa, fb);
    }
    cx = bx + cmul * (bx - ax);
    fc = f(cx);
    bool done = false;
    int32_t walk = 0;
    while (fb > fc) {
      ax = bx;
      fa = fb;
      bx = cx;
      fb = fc;
      cx = bx + cmul * (bx - ax);
      fc = f(cx);
      if (fa >= fb && fc >= fb) break;
      if (std::fabs(ax - cx) <= pas) {
        done = true;
        break;
      }
      if (++walk >= ls.max_walk) {
        bounded = false;
        done = true;
        warning("(/,' Warning : line search stopped after a walk of ',i0,' steps',/)", ls.max_walk);
        break;
      }
    }
    if (done || std::fabs(ax - cx) <= pas) break;

    // Vertex of the parabola through the three points becomes the middle point.
    const double alpha = fa * (bx - cx) + fb * (cx - ax) + fc * (ax - bx);
    if (alpha == 0.0) break;
    const double beta = fa * (cx * cx - bx * bx) + fb * (ax * ax - cx * cx) + fc * (bx * bx - ax * ax);
    const double xmin1 = -beta / (2.0 * alpha);
    // The vertex replaces the end point on its side of b, whatever its value; the
    // second test works on what the first left.
    auto replace = [&](bool keep_c) {
      if (keep_c) {
        dx = ax;
        ax = bx;
        fa = fb;
      } else {
        dx = cx;
        cx = bx;
        fc = fb;
      }
      bx = xmin1;
      fb = f(xmin1);
    };
    if (ax >= bx) replace(xmin1 <= bx);
    if (bx >= ax) replace(xmin1 >= bx);
    if (std::fabs(fa - fc) <= pas || std::fabs(ax - cx) <= pas || std::fabs(bx - dx) <= pas ||
        std::fabs(bx - cx) <= pas || std::fabs(ax - bx) <= pas)
      break;
    if (fa > fb && fb > fc) {
      ax = bx;
      fa = fb;
      bx = cx;
      fb = fc;
    }
    cmul = 0.5;
  }

  double* xm = x.base();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t k = 1; k <= nsize; ++k) xm[k] += bx * d[k];
  return bounded;
}

void minimise(OptimisationOptions& oopt, DynaOutput& dyn, int32_t nsize, Array<double, 1>& x,
              Array<double, 1>& gr, double& etot, const OptimiserHooks& h) {
  Array<double, 1> xtemp = shaped_like(x), gtemp = shaped_like(gr);
  const double crigrad = std::pow(10.0, -static_cast<double>(oopt.ncong));
  double* g = gr.base();

  double e = h.line.energy(true, x, gr);
  dyn.grad = h.line.measure(gr, "congra");
  Array<double, 1> grp1(Range(gr.lbound(), gr.ubound())), grp2(Range(gr.lbound(), gr.ubound()));
  grp1.fill(0.0);
  grp2.fill(0.0);
  dyn.ecins = e;
  dyn.nitdyn = 0;
  h.report(x, gr, 0.0);

  dyn.caopt = "steepest descent  ";
  etot = e;
  for (int32_t k = 1; k <= nsize; ++k) g[k] = -g[k];
  double tstart = walltime();
  int32_t mcon = 0;

  // One step's evaluation at the new point; a report step also reports it.
  auto step_end = [&](bool report, int32_t nits) {
    e = h.line.energy(true, x, gr);
    if (!report) return;
    const double tfin = walltime();
    dyn.nitdyn = nits;
    dyn.ecins = e;
    dyn.etots = etot;
    h.report(x, gr, tfin - tstart);
    mcon = 0;
    tstart = tfin;
  };
  auto line_step = [&] {
    if (dyn.grad <= cgrad) oopt.nopt = 1;
    const double difmax = find_difmax(gr, nsize);
    linmin(oopt.nopt, x, gr, difmax, nsize, xtemp, gtemp, h.line);
  };

  bool finished = false;
  for (int32_t its = 1; its <= oopt.nsteep; ++its) {
    ++mcon;
    line_step();
    step_end(mcon == oopt.naffi || its == oopt.nsteep, its);
    etot = e;
    for (int32_t k = 1; k <= nsize; ++k) g[k] = -g[k];
    if (dyn.grad < crigrad) {
      finished = true;
      break;
    }
  }
  if (finished) return;

  // Conjugate gradients from g = h = -grad E of the current point.
  double* g1 = grp1.base();
  double* h2 = grp2.base();
  for (int32_t k = 1; k <= nsize; ++k) g1[k] = h2[k] = g[k];
  tstart = walltime();
  dyn.caopt = "conjugate gradient";
  mcon = 0;
  for (int32_t its = 1; its <= oopt.nconj; ++its) {
    ++mcon;
    line_step();
    step_end(mcon == oopt.naffi || its == oopt.nconj, oopt.nsteep + its);
    if (dyn.grad < crigrad) break;
    etot = e;
    // Polak–Ribière: gam = (gradE_new - gradE_old).gradE_new / |gradE_old|^2, used
    // as it comes (no clamping, no restart).
    double gg = 0.0, dgg = 0.0;
    for (int32_t k = 1; k <= nsize; ++k) {
      gg += g1[k] * g1[k];
      dgg += (g[k] + g1[k]) * g[k];
    }
    if (gg == 0.0) break;
    const double gam = dgg / gg;
    for (int32_t k = 1; k <= nsize; ++k) {
      g1[k] = -g[k];
      h2[k] = g1[k] + gam * h2[k];
      g[k] = h2[k];
    }
  }
}

void open_trajectory(const std::string& nom3, const std::string& corig, int32_t& numout) {
  std::string name;
  if (corig == "pdb") {
    std::string stem;
    namefic(1024, nom3, "_dyn", stem);
    namefic(1024, stem, ".pdb", name);
  } else {
    namefic(1024, nom3, ".cro", name);
  }
  const int unit = io::unit_of(trim(name));
  if (unit >= 0) {
    numout = unit;
  } else {
    nficout(2, numout);
    if (io::open(numout, trim(name), io::Status::unknown) != 0)
      fatal("(//,' Erreur : fichier inexistant ',a120,//)", name);
  }
}

void congra(Partage& p, Array<double, 1>& x, Array<double, 1>& gr, double& etot) {
  Themes t(p);
  const int32_t out = p.stdout_mult_file;
  const bool writes = parallel.pmaster_file(parallel.nrampi);
  if (p.crest_alc) {
    // The minimisation runs with the end-2 parameters.
    palchem(alchemy_records(t), x);
    talchem(alchemy_records(t), 0.0, 1.0, x);
  }
  if (writes) {
    io::put(out, "(/,a80)", p.dashed80);
    io::put(out, "(30x,'Optimization')");
    io::put(out, "(a80,/)", p.dashed80);
  }
  p.vrmsd = 0.0;

  if (p.noutput != 0) open_trajectory(p.nom3, p.corig, p.numout);

  // Every level of the structure at each point; rebuild: afresh, with new lists.
  EnergyEngine engine{p};
  EnergyResult res;
  OptimiserHooks h;
  h.line.energy = [&](bool rebuild, Array<double, 1>& xx, Array<double, 1>& g) {
    EnergyRequest rq;
    rq.fresh = rebuild;
    evaluate(engine, EnergyFrame{xx}, rq, res, g);
    return res.etot;
  };
  h.line.measure = [&t](const Array<double, 1>& g, std::string_view label) {
    double grad = 0.0;
    graval(t.st, t.dyn, g, grad, label);
    return grad;
  };
  h.report = [&p, &t](Array<double, 1>& xx, Array<double, 1>& g, double deltat) {
    // The monitor measures the structure where it is: the coordinates being
    // optimised are not moved into the reference frame.
    if (p.canrm) p.vrmsd = rmsdyn(t.cnt, t.arr, t.ls, t.geo, true, false, xx, t.en.xave);
    // The group geometry of the current point, for the report's monitor table.
    monitor(t.topt, t.st, xx, p.out_gm);
    dynout(DynoutView(t, true), nullptr, 0, xx, g, deltat);
  };
  minimise(t.oopt, t.dyn, 3 * p.ntot_part, x, gr, etot, h);

  if (writes && t.oopt.nsteep <= 0 && t.oopt.nconj <= 0)
    io::put(out, "(/,' No optimisation iteration made (no steepest-descent or conjugate-gradient step asked,',"
                 "' or no optimisation section): the structure and energy below are the start ones')");
  if (writes) {
    io::put(out, "(/,a80)", p.dashed80);
    io::put(out, "(24x,'Optimized structure')");
    io::put(out, "(a80,/)", p.dashed80);
  }
  if (p.noutput != 0 && io::is_open(p.numout)) io::close(p.numout);
}

}  // namespace quendar
