// Collective-variable values of the restraint table, measured as the restraint
// energy measures them, angles returned in degrees.
#include "freeenergy/collective_variables.hpp"

#include <algorithm>
#include <cmath>

#include "restraints/restraint_geometry.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Mean position of the atoms of the two molecules m1 and m2.
bool molecule_centre(const Topology& top, const double* x, int32_t m1, int32_t m2, double* c) {
  c[0] = c[1] = c[2] = 0.0;
  int32_t n = 0;
  for (int32_t m : {m1, m2})
    for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q, ++n)
      for (int d = 0; d < 3; ++d) c[d] += particle(x, top.molec(q))[d];
  if (n == 0) return false;
  for (int d = 0; d < 3; ++d) c[d] /= n;
  return true;
}

// The droplet centre of a non-periodic structure: every molecule but `skip`.
bool droplet_centre(const Topology& top, const double* x, int32_t skip, double* c) {
  c[0] = c[1] = c[2] = 0.0;
  int32_t n = 0;
  for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
    if (m == skip) continue;
    for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q, ++n)
      for (int d = 0; d < 3; ++d) c[d] += particle(x, top.molec(q))[d];
  }
  if (n == 0) return false;
  for (int d = 0; d < 3; ++d) c[d] /= n;
  return true;
}

// The point that replaces the first atom of an angle or a torsion: the mean of the
// water oxygens of an isolated structure; in a periodic one, the mass centre of the
// atoms (the water groups wrap across the box there).
bool group_centre(const CvRecords& cv, const double* x, double* g) {
  g[0] = g[1] = g[2] = 0.0;
  if (cv.st.cbox || cv.st.cboxs) {
    double mass = 0.0;
    for (int32_t a = 1; a <= cv.st.nato; ++a) {
      const double m = cv.st.cmatom(a);
      mass += m;
      for (int d = 0; d < 3; ++d) g[d] += m * particle(x, a)[d];
    }
    if (!(mass > 0.0)) return false;
    for (int d = 0; d < 3; ++d) g[d] /= mass;
    return true;
  }
  const GroupState& grp = cv.grp;
  int32_t n = 0;
  for (int32_t k = grp.nwi; k <= grp.nwf; ++k, ++n) {
    const int32_t group = grp.local_molh.allocated() ? grp.local_molh(k) : k;
    const double* o = particle(x, grp.molh(8 * group - 7));
    for (int d = 0; d < 3; ++d) g[d] += o[d];
  }
  if (n == 0) return false;
  for (int d = 0; d < 3; ++d) g[d] /= n;
  return true;
}

// The first arm of an angle or a torsion, from its vertex b: A - b, the point A being
// the first atom or the group centre (weighted by the entry's axes in a box).
bool first_arm(const CvRecords& cv, int32_t i, const double* x, double* u) {
  const int32_t a1 = cv.rt.nctor(1, i);
  const double* b = particle(x, cv.rt.nctor(2, i));
  if (a1 != 0) {
    for (int d = 0; d < 3; ++d) u[d] = particle(x, a1)[d] - b[d];
    return true;
  }
  double g[3];
  if (!group_centre(cv, x, g)) return false;
  const bool periodic = cv.st.cbox || cv.st.cboxs;
  for (int d = 0; d < 3; ++d) u[d] = (g[d] - b[d]) * (periodic ? cv.rr.axe_cons(d + 1, i) : 1.0);
  return true;
}

double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

}  // namespace

void varval(const CvRecords& cv, int32_t ncas, int32_t i, const double* x, double cref, double& omeg) {
  const RestraintTables& rt = cv.rt;
  switch (ncas) {
    case 1: {
      // The restrained point: an atom, or the centre of the entry's two molecules.
      const int32_t a1 = rt.nctor(1, i);
      const int32_t m1 = cv.rr.ncom_droplet(1, i), m2 = cv.rr.ncom_droplet(2, i);
      double p[3], d[3];
      if (a1 != 0) {
        for (int c = 0; c < 3; ++c) p[c] = particle(x, a1)[c];
      } else if (m1 < 1 || m2 < 1 || !molecule_centre(cv.top, x, m1, m2, p)) {
        return;
      }
      if (cv.st.cbox || cv.st.cboxs) {
        // The droplet centre is the origin of the box coordinates.
        for (int c = 0; c < 3; ++c) d[c] = cv.rr.axe_cons(c + 1, i) * p[c];
      } else {
        double centre[3];
        if (!droplet_centre(cv.top, x, m1, centre)) return;
        for (int c = 0; c < 3; ++c) d[c] = p[c] - centre[c];
      }
      omeg = std::sqrt(dot3(d, d));
      return;
    }
    case 2: {
      double d[3];
      if (cv.copt.cftor_on_atoms) {
        for (int c = 0; c < 3; ++c) d[c] = particle(x, rt.nctor(1, i))[c] - particle(x, rt.nctor(2, i))[c];
      } else {
        const Array<int32_t, 2>& g = cv.top.nlist_seg_ftor;
        double c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
        const int32_t n1 = g(0, 1), n2 = g(0, 2);
        if (n1 < 1 || n2 < 1) return;
        for (int32_t m = 1; m <= n1; ++m)
          for (int c = 0; c < 3; ++c) c1[c] += particle(x, g(m, 1))[c];
        for (int32_t m = 1; m <= n2; ++m)
          for (int c = 0; c < 3; ++c) c2[c] += particle(x, g(m, 2))[c];
        for (int c = 0; c < 3; ++c) d[c] = c1[c] / n1 - c2[c] / n2;
      }
      omeg = std::sqrt(dot3(d, d));
      return;
    }
    case 3: {
      double u[3], w[3];
      if (!first_arm(cv, i, x, u)) return;
      const double* b = particle(x, rt.nctor(2, i));
      for (int c = 0; c < 3; ++c) w[c] = particle(x, rt.nctor(3, i))[c] - b[c];
      omeg = clamped_acos(dot3(u, w) / std::sqrt(dot3(u, u) * dot3(w, w))) * constants::dpir;
      return;
    }
    case 4: {
      double b1[3], b2[3], b3[3], n1[3], n2[3];
      if (!first_arm(cv, i, x, b1)) return;
      const double* p2 = particle(x, rt.nctor(2, i));
      const double* p3 = particle(x, rt.nctor(3, i));
      const double* p4 = particle(x, rt.nctor(4, i));
      for (int c = 0; c < 3; ++c) {
        b2[c] = p3[c] - p2[c];
        b3[c] = p4[c] - p3[c];
      }
      cross3(b1, b2, n1);
      cross3(b3, b2, n2);
      double phi = clamped_acos(dot3(n1, n2) / std::sqrt(dot3(n1, n1) * dot3(n2, n2)));
      // The sign: positive when the far bond turns clockwise seen along b2.
      if (dot3(n1, b3) > 0.0) phi = cref - phi;
      omeg = phi * constants::dpir;
      return;
    }
    default:
      return;
  }
}

double unsigned_torsion(double phi, double* slope) {
  double a = std::fmod(phi, constants::pi2);
  if (a < 0.0) a += constants::pi2;
  const bool rising = a <= constants::pi;
  if (slope) *slope = rising ? 1.0 : -1.0;
  return rising ? a : constants::pi2 - a;
}

}  // namespace quendar
