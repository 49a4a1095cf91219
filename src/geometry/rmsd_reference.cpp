// Superposition of a structure on the RMSD reference: both in their principal inertia
// frames, the best of the 48 signed axis orders, then alternating gradient and line
// minimisation of the weighted squared deviations over three angles and a translation.
#include "geometry/rmsd_reference.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "geometry/inertia.hpp"
#include "geometry/rmsd_fit.hpp"
#include "geometry/rotations.hpp"

namespace quendar {

namespace {

// The 48 candidates: 6 axis orders times 8 sign choices, signs (+,+,+) first and the
// z sign innermost.
constexpr int ncandidates = 48;
struct Candidate {
  int32_t n[3];
  double sign[3];
};
Candidate candidate(int k) {
  Candidate c{{1, 2, 3}, {1.0, 1.0, 1.0}};
  permut(k / 8 + 1, c.n[0], c.n[1], c.n[2]);
  const int s = k % 8;
  c.sign[0] = (s & 4) ? -1.0 : 1.0;
  c.sign[1] = (s & 2) ? -1.0 : 1.0;
  c.sign[2] = (s & 1) ? -1.0 : 1.0;
  return c;
}

void apply(const Candidate& c, double* p) {
  const double old[3] = {p[0], p[1], p[2]};
  for (int k = 0; k < 3; ++k) p[k] = c.sign[k] * old[c.n[k] - 1];
}

// Improvement per refinement round below which the fit is taken as converged, Å.
constexpr double rms_tolerance = 0.001;
constexpr int max_rounds = 100;
// Re-evaluation noise allowed between the line search and the refit, Å.
constexpr double refit_noise = 2.220446049250313e-15;

}  // namespace

double optref(int32_t ninit, int32_t nfin, const Array<double, 1>& weight, const Array<double, 1>& x1,
              Array<double, 1>& x2, bool move, int32_t natc, Array<double, 1>& xd) {
  Candidate cand[ncandidates];
  for (int k = 0; k < ncandidates; ++k) cand[k] = candidate(k);
  // All candidates in one pass over the atoms: per-thread sums, added in thread order.
  const int32_t nt = team();
  std::vector<double> part(size_t(nt) * ncandidates, 0.0);
  const double* w = weight.base();
  const double* r = x1.data() - (x1.lbound() - 1);
  double* p = x2.data() - (x2.lbound() - 1);
#pragma omp parallel num_threads(nt)
  {
    double* acc = part.data() + size_t(ncandidates) * size_t(omp_get_thread_num());
#pragma omp for schedule(static)
    for (int32_t i = ninit; i <= nfin; ++i) {
      const double* ri = r + 3 * i - 3;
      const double* pi = p + 3 * i - 3;
      for (int k = 0; k < ncandidates; ++k) {
        const Candidate& c = cand[k];
        const double dx = ri[0] - c.sign[0] * pi[c.n[0] - 1];
        const double dy = ri[1] - c.sign[1] * pi[c.n[1] - 1];
        const double dz = ri[2] - c.sign[2] * pi[c.n[2] - 1];
        acc[k] += w[i] * (dx * dx + dy * dy + dz * dz);
      }
    }
  }
  double rmsmin = std::numeric_limits<double>::max();
  int best = 0;
  for (int k = 0; k < ncandidates; ++k) {
    double sum = 0.0;
    for (int32_t t = 0; t < nt; ++t) sum += part[size_t(t) * ncandidates + size_t(k)];
    if (sum < rmsmin) rmsmin = sum, best = k;
  }
  const Candidate& c = cand[best];
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int32_t i = ninit; i <= nfin; ++i) apply(c, p + 3 * i - 3);
  if (move && natc > 0) {
    double* q = xd.data() - (xd.lbound() - 1);
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t i = 1; i <= natc; ++i) apply(c, q + 3 * i - 3);
  }
  const int32_t n = nfin - ninit + 1;
  return n > 0 ? std::sqrt(rmsmin / n) : 0.0;
}

double rmsdyn(const StructureCounts& cnt, const StructureArrays& arr, const ListState& ls, const GeometryState& geo,
              bool cflag, bool move, Array<double, 1>& xd, Array<double>& xave) {
  const int32_t natrms = arr.natrms;
  // The selected atoms, packed in atom order.
  Array<double, 1> xr{Range(std::max(3 * natrms, 3))};
  std::vector<int32_t> atom;
  atom.reserve(size_t(std::max(natrms, 0)));
  for (int32_t k = 1; k <= cnt.nato; ++k) {
    if (!arr.carms(k)) continue;
    atom.push_back(k);
    if (int32_t(atom.size()) <= natrms)
      for (int c = 0; c < 3; ++c) xr(3 * int32_t(atom.size()) - 2 + c) = xd(3 * k - 2 + c);
  }
  if (int32_t(atom.size()) != natrms) fatal("(/,' Erreur dans fonction rmsdyn ',/)");
  // Fewer than three points have no principal frame to superpose in.
  if (natrms < 3)
    fatal("(/,' Erreur dans fonction rmsdyn : ',i0,' atoms selected for the fit, at least 3 are needed',/)",
          natrms);

  // The principal frame of the selection; the shared frame records stay as they were.
  GeometryState local = geo;
  InertiaFrame f;
  inertia_axes(local, true, 1, natrms, ls.cmass_rms, xr, f);
  const int32_t natc = cnt.natc;
  if (move) {
    double* q = xd.data() - (xd.lbound() - 1);
#pragma omp parallel for schedule(static) num_threads(team())
    for (int32_t i = 1; i <= natc; ++i) {
      double* r = q + 3 * i - 3;
      const double px = r[0] - f.xg[0], py = r[1] - f.xg[1], pz = r[2] - f.xg[2];
      r[0] = f.u[0] * px + f.u[1] * py + f.u[2] * pz;
      r[1] = f.v[0] * px + f.v[1] * py + f.v[2] * pz;
      r[2] = f.w[0] * px + f.w[1] * py + f.w[2] * pz;
    }
  }

  Array<double, 1> weight{Range(natrms)};
  weight.fill(1.0);
  RmsdParams theta{}, gr{};
  Array<double, 1> none;
  optref(1, natrms, weight, ls.xirms, xr, move, natc, xd);
  double sum = 0.0;
  frmsd(theta, sum, gr, 1, natrms, weight, ls.xirms, xr, false, 0, none);
  const double dn = 1.0 / natrms;
  double vrmsd = std::sqrt(sum * dn);
  // A sum this small is a fit to rounding: no refinement, the value in Å as any other.
  if (sum > rms_tolerance) {
    double rmsprec = vrmsd;
    for (int round = 0; round < max_rounds; ++round) {
      rmsprec = std::sqrt(dn * linrms(theta, gr, 1, natrms, weight, ls.xirms, xr));
      if (std::abs(rmsprec - vrmsd) <= rms_tolerance) break;
      optref(1, natrms, weight, ls.xirms, xr, move, natc, xd);
      frmsd(theta, sum, gr, 1, natrms, weight, ls.xirms, xr, false, 0, none);
      vrmsd = std::sqrt(dn * sum);
      if (rmsprec > vrmsd + refit_noise) fatal("(/,' Erreur optimisation rmsdyn ',/)");
    }
    if (move) frmsd(theta, sum, gr, 1, natrms, weight, ls.xirms, xr, true, natc, xd);
    vrmsd = rmsprec;
  }

  if (cflag) {
    for (size_t m = 0; m < atom.size(); ++m)
      for (int c = 0; c < 3; ++c) {
        const int64_t j = 3 * int64_t(atom[m]) - 2 + c;
        const double v = xr(3 * int64_t(m) + 1 + c);
        xave(2 * j - 1) += v;
        xave(2 * j) += v * v;
      }
  }
  return vrmsd;
}

}  // namespace quendar
