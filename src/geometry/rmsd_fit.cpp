// Rigid-body fit by rotation angles: sum of weighted squared deviations (Å^2 times
// the weights), its gradient in the six parameters, and the parabolic line search.
#include "geometry/rmsd_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <omp.h>

#include "geometry/rotations.hpp"
#include "base/errors.hpp"
#include "base/parallel.hpp"

namespace quendar {

namespace {

struct Turn {
  double c[3], s[3];
  explicit Turn(const RmsdParams& theta) {
    for (int k = 0; k < 3; ++k) c[k] = std::cos(theta[size_t(k)]), s[k] = std::sin(theta[size_t(k)]);
  }
  // Rotations about x, then y, then z from axis `from` on; with `derive` the rotation
  // about that first axis is replaced by its derivative in its angle.
  void apply(double* v, int from, bool derive) const {
    for (int a = from; a <= 3; ++a) {
      if (derive && a == from) {
        rotxyz(a, v[0], v[1], v[2], -s[a - 1], c[a - 1]);
        v[a - 1] = 0.0;  // the derivative has no component along its own axis
      } else {
        rotxyz(a, v[0], v[1], v[2], c[a - 1], s[a - 1]);
      }
    }
  }
};

}  // namespace

void frmsd(const RmsdParams& theta, double& rmsd, RmsdParams& gr, int32_t ndebut, int32_t nfinal,
           const Array<double, 1>& weight, const Array<double, 1>& x1, const Array<double, 1>& x2, bool move,
           int32_t natc, Array<double, 1>& xd) {
  const Turn turn(theta);
  const double t[3] = {theta[3], theta[4], theta[5]};
  // The rotation and its three angle derivatives are linear maps: their columns are the
  // images of the unit vectors, formed once (m[0] the rotation, m[k] its derivative in
  // theta(k)), so that a point costs four matrix products.
  double m[4][3][3];
  for (int j = 0; j < 3; ++j) {
    double e[4][3] = {};
    for (auto& v : e) v[j] = 1.0;
    turn.apply(e[0], 1, false);
    turn.apply(e[1], 1, true);
    rotxyz(1, e[2][0], e[2][1], e[2][2], turn.c[0], turn.s[0]);
    turn.apply(e[2], 2, true);
    rotxyz(1, e[3][0], e[3][1], e[3][2], turn.c[0], turn.s[0]);
    rotxyz(2, e[3][0], e[3][1], e[3][2], turn.c[1], turn.s[1]);
    turn.apply(e[3], 3, true);
    for (int k = 0; k < 4; ++k)
      for (int r = 0; r < 3; ++r) m[k][r][j] = e[k][r];
  }
  auto times = [&](int k, const double* p, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[k][r][0] * p[0] + m[k][r][1] * p[1] + m[k][r][2] * p[2];
  };
  const int32_t nt = team();
  constexpr int slots = 7;  // sum and six gradient components per thread
  std::vector<double> part(size_t(nt) * slots, 0.0);
  const bool any = nfinal >= ndebut;
  const double* w = any ? weight.base() : nullptr;
  const double* ref = any ? x1.data() - (x1.lbound() - 1) : nullptr;  // ref[3i-3] is point i
  const double* pts = any ? x2.data() - (x2.lbound() - 1) : nullptr;
  double* moved = move && natc > 0 ? xd.data() - (xd.lbound() - 1) : nullptr;
#pragma omp parallel num_threads(nt)
  {
    double* acc = part.data() + slots * omp_get_thread_num();
#pragma omp for schedule(static)
    for (int32_t i = ndebut; i <= nfinal; ++i) {
      const double* p = pts + 3 * i - 3;
      const double* r = ref + 3 * i - 3;
      double v[3], g[3][3];
      times(0, p, v);
      for (int k = 0; k < 3; ++k) times(k + 1, p, g[k]);
      const double d[3] = {r[0] - (v[0] + t[0]), r[1] - (v[1] + t[1]), r[2] - (v[2] + t[2])};
      const double wi = w[i];
      acc[0] += wi * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int k = 0; k < 3; ++k) acc[1 + k] += -2.0 * wi * (g[k][0] * d[0] + g[k][1] * d[1] + g[k][2] * d[2]);
      for (int k = 0; k < 3; ++k) acc[4 + k] += -2.0 * wi * d[k];
    }
    if (moved) {
#pragma omp for schedule(static)
      for (int32_t i = 1; i <= natc; ++i) {
        double* q = moved + 3 * i - 3;
        double v[3];
        times(0, q, v);
        for (int k = 0; k < 3; ++k) q[k] = v[k] + t[k];
      }
    }
  }
  rmsd = 0.0;
  gr.fill(0.0);
  for (int32_t th = 0; th < nt; ++th) {
    const double* acc = part.data() + slots * th;
    rmsd += acc[0];
    for (int k = 0; k < 6; ++k) gr[size_t(k)] += acc[1 + k];
  }
}

double linrms(RmsdParams& theta, const RmsdParams& gr, int32_t ndebut, int32_t nfinal,
              const Array<double, 1>& weight, const Array<double, 1>& x1, const Array<double, 1>& x2) {
  // Finish tolerance on the line parameter, in single precision as the search has it.
  const double tol = static_cast<double>(1.0e-6f);
  // A well-posed search ends within a few dozen cycles; the cap only ends the ill-posed
  // ones (a sum that rounding makes flat, a direction along which nothing changes).
  constexpr int max_cycles = 500;
  constexpr int max_evaluations = 20000;
  // Relative spread of three sums below which they differ by rounding only.
  constexpr double flat = 64.0 * std::numeric_limits<double>::epsilon();
  Array<double, 1> none;
  RmsdParams trial{}, gtemp{};
  int evaluations = 0;
  auto f = [&](double s) {
    if (++evaluations > max_evaluations)
      fatal("(//,' Error linrms : the line search of the rms fit does not settle after ',i0,' evaluations, must "
            "stop',//)",
            max_evaluations);
    for (size_t k = 0; k < 6; ++k) trial[k] = theta[k] + s * gr[k];
    double v = 0.0;
    frmsd(trial, v, gtemp, ndebut, nfinal, weight, x1, x2, false, 0, none);
    return v;
  };
  double gmax = 0.0;
  bool finite = true;
  for (double g : gr) {
    gmax = std::max(gmax, std::abs(g));
    finite = finite && std::isfinite(g);
  }
  const double f0 = f(0.0);
  if (!finite || !std::isfinite(f0))
    fatal("(//,' Error linrms : search direction or coordinates of the rms fit not finite, must stop',//)");
  if (f0 == 0.0 || gmax == 0.0) return f0;  // exact fit, or a stationary point

  double s_end = 0.0, f_end = f0;
  auto finish = [&](double s, double fs) {
    s_end = s;
    f_end = fs;
  };
  const double pas = 1.0 / gmax * 0.05;
  double ax = 0.0, fa = f0;
  double bx = pas, fb = f(pas);
  double cx = 0.0, fc = 0.0, dx = 0.0;
  const double fbinit = fa;
  bool done = fb == 0.0;
  if (done) finish(bx, 0.0);
  for (int cycle = 0; !done; ++cycle) {
    if (cycle == max_cycles)
      fatal("(//,' Error linrms : the line search of the rms fit does not settle in ',i0,' cycles, must stop',//)",
            max_cycles);
    if (fb > fa) std::swap(ax, bx), std::swap(fa, fb);
    cx = 2.0 * bx - ax;
    fc = f(cx);
    if (fc == 0.0) {
      finish(cx, 0.0);
      break;
    }
    // Walk downhill by the last spacing until the sum rises again.
    bool walked_to_end = false;
    while (fb > fc) {
      ax = bx, fa = fb;
      bx = cx, fb = fc;
      cx = 2.0 * bx - ax;
      fc = f(cx);
      if (fc >= fb) break;
      if (std::abs(ax - cx) <= tol) {
        walked_to_end = true;
        break;
      }
    }
    if (walked_to_end) {
      finish(bx, fb);
      break;
    }
    const double alpha = fa * (bx - cx) + fb * (cx - ax) + fc * (ax - bx);
    const double beta = fa * (cx - bx) * (cx + bx) + fb * (ax - cx) * (ax + cx) + fc * (bx - ax) * (bx + ax);
    // Three values on a line, or equal to rounding (a search that starts at the
    // minimum): no vertex to go to; the lowest point of the three is the answer.
    const double top = std::max({fa, fb, fc}), low = std::min({fa, fb, fc});
    if (alpha == 0.0 || !std::isfinite(alpha) || !std::isfinite(beta) || top - low <= flat * top) {
      double sb = ax, fbest = fa;
      if (fb < fbest) sb = bx, fbest = fb;
      if (fc < fbest) sb = cx, fbest = fc;
      finish(sb, fbest);
      break;
    }
    const double val = -beta / (2.0 * alpha);
    // The vertex replaces the middle point; the outer point on the vertex's side of
    // it stays, the other one is dropped (kept in dx for the finish tests).
    auto to_vertex = [&](bool drop_a) {
      if (drop_a) {
        dx = ax;
        ax = bx, fa = fb;
      } else {
        dx = cx;
        cx = bx, fc = fb;
      }
      bx = val;
      fb = f(val);
    };
    dx = bx;
    if (ax >= bx) to_vertex(val <= bx);  // points ordered downwards
    if (ax <= bx) to_vertex(val >= bx);  // points ordered upwards, on the values left above
    if (fb == 0.0) {
      finish(bx, 0.0);
      break;
    }
    if (fb <= fbinit && (std::abs(ax - cx) <= tol || std::abs(bx - dx) <= tol || std::abs(bx - cx) <= tol ||
                         std::abs(ax - bx) <= tol)) {
      finish(bx, fb);
      break;
    }
    if (fa > fb && fb > fc) {
      ax = bx, fa = fb;
      bx = cx, fb = fc;
    }
  }
  for (size_t k = 0; k < 6; ++k) theta[k] += s_end * gr[k];
  return f_end;
}

}  // namespace quendar
