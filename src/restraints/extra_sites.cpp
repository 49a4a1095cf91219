// Extra sites: O2 centre C = (O1 + O2)/2 and quadrupole sites X1 = (1-d) O1 + d O2,
// X2 = d O1 + (1-d) O2; N2 centre; four-site water M = O + D b/|b| with
// b = (H1 + H2)/2 - O.
#include "restraints/extra_sites.hpp"

#include <cmath>

#include "base/parallel.hpp"

namespace quendar {

namespace {

// Slot s of group k.
inline int32_t slot(const GroupState& grp, int32_t k, int32_t s) { return grp.molh(8 * k - 8 + s); }
inline int64_t at(int32_t i) { return 3 * static_cast<int64_t>(i) - 3; }

// Bisector b = (H1 + H2)/2 - O of four-site water k; returns 1/|b|^2.
double bisector(const GroupState& grp, int32_t k, const double* x, double b[3]) {
  const double* o = x + at(slot(grp, k, 1));
  const double* h1 = x + at(slot(grp, k, 2));
  const double* h2 = x + at(slot(grp, k, 3));
  for (int a = 0; a < 3; ++a) b[a] = 0.5 * (h1[a] + h2[a]) - o[a];
  return 1.0 / (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
}

// Whether the structure has any extra site: without one the team is not woken.
bool any_sites(const GroupState& grp) {
  return (grp.co2_quadrupole && grp.no2f >= grp.no2i) || grp.nn2f >= grp.nn2i || grp.ntip4pf >= grp.ntip4pi;
}

}  // namespace

void diatomic_pos(const GroupState& grp, double* x) {
  if (!any_sites(grp)) return;
  const double d = grp.dist_o2_xx, prod = 1.0 - d, dm = grp.dist_tip4p_m;
#pragma omp parallel num_threads(team())
  {
    if (grp.co2_quadrupole) {
#pragma omp for schedule(static)
      for (int32_t k = grp.no2i; k <= grp.no2f; ++k) {
        const double* o1 = x + at(slot(grp, k, 1));
        const double* o2 = x + at(slot(grp, k, 2));
        double* c = x + at(slot(grp, k, 3));
        double* x1 = x + at(slot(grp, k, 4));
        double* x2 = x + at(slot(grp, k, 5));
        for (int a = 0; a < 3; ++a) {
          c[a] = 0.5 * (o1[a] + o2[a]);
          x1[a] = prod * o1[a] + d * o2[a];
          x2[a] = d * o1[a] + prod * o2[a];
        }
      }
    }
#pragma omp for schedule(static)
    for (int32_t k = grp.nn2i; k <= grp.nn2f; ++k) {
      const double* n1 = x + at(slot(grp, k, 1));
      const double* n2 = x + at(slot(grp, k, 2));
      double* c = x + at(slot(grp, k, 3));
      for (int a = 0; a < 3; ++a) c[a] = 0.5 * (n1[a] + n2[a]);
    }
#pragma omp for schedule(static)
    for (int32_t k = grp.ntip4pi; k <= grp.ntip4pf; ++k) {
      const double* o = x + at(slot(grp, k, 1));
      double* m = x + at(slot(grp, k, 4));
      double b[3];
      const double s = dm * std::sqrt(bisector(grp, k, x, b));
      for (int a = 0; a < 3; ++a) m[a] = o[a] + s * b[a];
    }
  }
}

void diatomic_force(const GroupState& grp, const double* x, double* gr) {
  if (!any_sites(grp)) return;
  const double d = grp.dist_o2_xx, prod = 1.0 - d, dm = grp.dist_tip4p_m;
#pragma omp parallel num_threads(team())
  {
    if (grp.co2_quadrupole) {
#pragma omp for schedule(static)
      for (int32_t k = grp.no2i; k <= grp.no2f; ++k) {
        double* g1 = gr + at(slot(grp, k, 1));
        double* g2 = gr + at(slot(grp, k, 2));
        double* gc = gr + at(slot(grp, k, 3));
        double* gx1 = gr + at(slot(grp, k, 4));
        double* gx2 = gr + at(slot(grp, k, 5));
        for (int a = 0; a < 3; ++a) {
          g1[a] += 0.5 * gc[a] + prod * gx1[a] + d * gx2[a];
          g2[a] += 0.5 * gc[a] + d * gx1[a] + prod * gx2[a];
          gc[a] = gx1[a] = gx2[a] = 0.0;
        }
      }
    }
#pragma omp for schedule(static)
    for (int32_t k = grp.nn2i; k <= grp.nn2f; ++k) {
      double* g1 = gr + at(slot(grp, k, 1));
      double* g2 = gr + at(slot(grp, k, 2));
      double* gc = gr + at(slot(grp, k, 3));
      for (int a = 0; a < 3; ++a) {
        g1[a] += 0.5 * gc[a];
        g2[a] += 0.5 * gc[a];
        gc[a] = 0.0;
      }
    }
    // dM/dO = I - J, dM/dH1 = dM/dH2 = J/2 with the symmetric J = (D/|b|)(I - b b^T/|b|^2):
    // the full Jacobian, so that the force on M reaches the atoms with its torque.
#pragma omp for schedule(static)
    for (int32_t k = grp.ntip4pi; k <= grp.ntip4pf; ++k) {
      double* go = gr + at(slot(grp, k, 1));
      double* gh1 = gr + at(slot(grp, k, 2));
      double* gh2 = gr + at(slot(grp, k, 3));
      double* gm = gr + at(slot(grp, k, 4));
      double b[3];
      const double w = bisector(grp, k, x, b);
      const double s = dm * std::sqrt(w);
      const double bg = (b[0] * gm[0] + b[1] * gm[1] + b[2] * gm[2]) * w;
      for (int a = 0; a < 3; ++a) {
        const double jg = s * (gm[a] - bg * b[a]);  // J g(M)
        go[a] += gm[a] - jg;
        gh1[a] += 0.5 * jg;
        gh2[a] += 0.5 * jg;
        gm[a] = 0.0;
      }
    }
  }
}

bool moves_extra_site_momenta(const GroupState& grp) {
  return (grp.co2_quadrupole && grp.no2i <= grp.no2f) || grp.nn2i <= grp.nn2f || grp.ntip4pi <= grp.ntip4pf;
}

void diatomic_vit(const GroupState& grp, double* pt) {
  const auto zero = [&](int32_t i) {
    double* v = pt + at(i);
    v[0] = v[1] = v[2] = 0.0;
  };
  if (grp.co2_quadrupole)
    for (int32_t k = grp.no2i; k <= grp.no2f; ++k)
      for (int32_t s : {3, 4, 5}) zero(slot(grp, k, s));
  for (int32_t k = grp.nn2i; k <= grp.nn2f; ++k) zero(slot(grp, k, 3));
  for (int32_t k = grp.ntip4pi; k <= grp.ntip4pf; ++k) zero(slot(grp, k, 4));
}

}  // namespace quendar
