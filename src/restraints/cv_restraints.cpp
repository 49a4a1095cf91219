// Collective-variable restraint energy. The angle and torsion terms differentiate
// E through cos q: dE/dx = F dcos/dx with F = dE/dcos q = -2k (q - q0)/sin q.
#include "restraints/cv_restraints.hpp"

#include <algorithm>
#include <cmath>

#include "restraints/restraint_geometry.hpp"

namespace quendar {

namespace {

// Added to the squared normals of a torsion so that they are never zero as divisors.
constexpr double eps = 2.220446049250313e-16;




// dE/dcos q for E = k (q - q0)^2. Where sin q vanishes (q at 0 or pi) the limit
// for a reference at the same end, -2k sign(cos q), is taken; a reference
// elsewhere has a cusp there and its cos-gradient vanishes anyway.
double dE_dcos(double k, double q, double q0) {
  // q comes from acos and lies in 0..pi, so s needs no absolute value. With k = 10, q = pi/2 and
  // q0 = pi/3 the result is -20 * 0.5236 / 1 = -10.47: negative, because a larger cosine closes an
  // angle that is too wide.
  const double s = std::sin(q);
  if (s > 1e-8) return -2.0 * k * (q - q0) / s;
  return std::cos(q) > 0.0 ? -2.0 * k : 2.0 * k;
}

// Plain average of the listed atoms.
void centre(const double* x, const int32_t* atoms, int32_t n, double* c) {
  // Every atom weighs the same, whatever its mass. n must be at least 1, and atoms points at the
  // first index, not at the count stored in row 0 of the segment list.
  c[0] = c[1] = c[2] = 0.0;
  for (int32_t m = 0; m < n; ++m)
    for (int d = 0; d < 3; ++d) c[d] += particle(x, atoms[m])[d];
  for (int d = 0; d < 3; ++d) c[d] /= n;
}

}  // namespace

void ephi_setup(const ConstraintOptions& copt, const RestraintTables& rt, RestraintRun& rr, const StructureState& st,
                const Topology& top, const FileOptions& fopt) {
  // The droplet entries keep their full k until a call with run.cftor_shift set; the first such
  // call drops the factor to 1/n.
  rr.ngrad_step = 0;
  rr.grad_step = 1.0;
  // The molecules of the droplet entries exist only after the structure set-up.
  droplet_molecules(copt, rt, rr, st, top, fopt);
}

void ephi(const ConstraintOptions& copt, const RestraintTables& rt, RestraintRun& rr,
          const RunState& run, const StructureState& st, const Topology& top,
          const DynamicsOptions& dyopt, const GlobalVars& dom,
          const double* x, double& epp, double* gr, double& vir) {
  // The ramp moves on once per call with this flag, not once per time step. With nstept * ntherm =
  // 4 the factor runs 0.25, 0.5, 0.75, 1 and then stays at 1; the lower bound of 1 on n avoids a
  // division by zero.
  if (run.cftor_shift) {
    const int32_t n = std::max(1, dyopt.nstept * dyopt.ntherm);
    rr.ngrad_step = std::min(rr.ngrad_step + 1, n);
    rr.grad_step = static_cast<double>(rr.ngrad_step) / n;
  }
  // Sum of r dE/dr, fed by the entries of kind 2 only.
  double w_sum = 0.0;
  bool recorded = false;
  double last = 0.0;
  const bool periodic = st.cbox || st.cboxs;

  for (int32_t i = 1; i <= copt.mctorf; ++i) {
    const double r0 = rt.ocmeg(1, i), k = rt.ocmeg(2, i);
    switch (rt.nctor(0, i)) {
      case 2: {
        double d[3];
        const int32_t a = rt.nctor(1, i), b = rt.nctor(2, i);
        // In segment mode the atoms a and b of the entry are ignored: each entry of kind 2 acts on
        // segments 1 and 2, whose sizes stand in row 0.
        const int32_t n1 = copt.cftor_on_atoms ? 0 : top.nlist_seg_ftor(0, 1);
        const int32_t n2 = copt.cftor_on_atoms ? 0 : top.nlist_seg_ftor(0, 2);
        if (copt.cftor_on_atoms) {
          for (int c = 0; c < 3; ++c) d[c] = particle(x, a)[c] - particle(x, b)[c];
        } else {
          double c1[3], c2[3];
          centre(x, &top.nlist_seg_ftor(1, 1), n1, c1);
          centre(x, &top.nlist_seg_ftor(1, 2), n2, c2);
          for (int c = 0; c < 3; ++c) d[c] = c1[c] - c2[c];
        }
        const double r = std::sqrt(dot3(d, d));
        epp += k * (r - r0) * (r - r0);
        // This is (dE/dr)/r, so that f * d is the gradient. For k = 10, r = 5 and r0 = 4, f = 4
        // and the gradient has length 4 * 5 = 20 = 2k (r - r0).
        const double f = 2.0 * k * (r - r0) / r;
        if (copt.cftor_on_atoms) {
          for (int c = 0; c < 3; ++c) {
            particle(gr, a)[c] += f * d[c];
            particle(gr, b)[c] -= f * d[c];
          }
        } else {
          // A centre moves by 1/n of an atom's shift, so each atom takes that share; the two
          // segments receive opposite totals.
          for (int32_t m = 1; m <= n1; ++m)
            for (int c = 0; c < 3; ++c) particle(gr, top.nlist_seg_ftor(m, 1))[c] += f * d[c] / n1;
          for (int32_t m = 1; m <= n2; ++m)
            for (int c = 0; c < 3; ++c) particle(gr, top.nlist_seg_ftor(m, 2))[c] -= f * d[c] / n2;
        }
        w_sum += r * 2.0 * k * (r - r0);
        last = r;
        recorded = true;
        break;
      }
      case 1: {
        // The ramped constant must serve both energy and gradient, or the two would no longer
        // match.
        const double kk = k * rr.grad_step;
        const int32_t a = rt.nctor(1, i);
        const int32_t m1 = rr.ncom_droplet(1, i), m2 = rr.ncom_droplet(2, i);
        // Leaves the switch only; the loop goes on with the next entry.
        if (a == 0 && (m1 < 1 || m2 < 1)) break;  // the molecule pair is not known
        // The restrained point: one atom, or the centre of two molecules.
        double p[3] = {0, 0, 0};
        int32_t np = 0;
        if (a != 0) {
          for (int c = 0; c < 3; ++c) p[c] = particle(x, a)[c];
        } else {
          // nmolec holds the last place of each molecule in molec: with nmolec(1) = 3 and
          // nmolec(2) = 7, molecule 2 owns places 4 to 7. np counts the atoms of both molecules.
          for (int32_t m : {m1, m2})
            for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q, ++np)
              for (int c = 0; c < 3; ++c) p[c] += particle(x, top.molec(q))[c];
          for (int c = 0; c < 3; ++c) p[c] /= np;
        }
        double d[3], g[3];
        // Transpose of the averaging above: the gradient of the point goes whole to atom a, or in
        // equal parts to the np atoms.
        const auto to_point = [&](const double* gv3) {
          if (a != 0) {
            for (int c = 0; c < 3; ++c) particle(gr, a)[c] += gv3[c];
          } else {
            for (int32_t m : {m1, m2})
              for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q)
                for (int c = 0; c < 3; ++c) particle(gr, top.molec(q))[c] += gv3[c] / np;
          }
        };
        double r = 0.0;
        if (periodic) {
          // Droplet centre at the origin; the balancing force is spread over all
          // centres by mass so that the restraint exerts no net force.
          for (int c = 0; c < 3; ++c) d[c] = rr.axe_cons(c + 1, i) * p[c];
          r = std::sqrt(dot3(d, d));
          const double f = 2.0 * kk * (r - r0) / r;
          // The axis factor enters a second time by the chain rule, since d already contains it.
          // Factors (0, 0, 1) give r = |z| and a gradient along z alone.
          for (int c = 0; c < 3; ++c) g[c] = f * rr.axe_cons(c + 1, i) * d[c];
          to_point(g);
          for (int32_t j = 1; j <= dom.dom_natc; ++j)
            for (int c = 0; c < 3; ++c) particle(gr, j)[c] -= g[c] * st.cmatom(j) * st.dmastot;
        } else {
          // The droplet: every molecule but the restrained one.
          double cd[3] = {0, 0, 0};
          int32_t nd = 0;
          for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
            if (m == m1) continue;
            for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q, ++nd)
              for (int c = 0; c < 3; ++c) cd[c] += particle(x, top.molec(q))[c];
          }
          // Avoids dividing by zero; the entry then adds no energy and leaves the recorded
          // distance alone.
          if (nd == 0) break;  // nothing around the restrained point
          for (int c = 0; c < 3; ++c) d[c] = p[c] - cd[c] / nd;
          r = std::sqrt(dot3(d, d));
          const double f = 2.0 * kk * (r - r0) / r;
          for (int c = 0; c < 3; ++c) g[c] = f * d[c];
          to_point(g);
          // The loop must skip the same molecule as the sum for cd, so that the nd shares add up
          // to -g.
          for (int32_t m = 1; m <= top.molecule_tot_num; ++m) {
            if (m == m1) continue;
            for (int32_t q = top.nmolec(m - 1) + 1; q <= top.nmolec(m); ++q)
              for (int c = 0; c < 3; ++c) particle(gr, top.molec(q))[c] -= g[c] / nd;
          }
        }
        epp += kk * (r - r0) * (r - r0);
        last = r;
        recorded = true;
        break;
      }
      case 3: {
        if (rt.nctor(1, i) == 0) break;  // water-centre angle: analysis only
        const int32_t a = rt.nctor(1, i), b = rt.nctor(2, i), c3 = rt.nctor(3, i);
        double u[3], v[3];
        for (int c = 0; c < 3; ++c) {
          u[c] = particle(x, a)[c] - particle(x, b)[c];
          v[c] = particle(x, c3)[c] - particle(x, b)[c];
        }
        const double uu = dot3(u, u), vv = dot3(v, v), s = std::sqrt(uu * vv);
        // Rounding can carry the cosine of a straight angle just past 1 in size, where acos
        // returns NaN.
        const double ct = std::clamp(dot3(u, v) / s, -1.0, 1.0);
        const double th = std::acos(ct);
        epp += k * (th - r0) * (th - r0);
        const double f = dE_dcos(k, th, r0);
        for (int c = 0; c < 3; ++c) {
          // Derivative of the cosine with respect to atom a. For u = (1, 0, 0) and v = (0, 2, 0),
          // s = 2 and ct = 0, so ga = f (0, 1, 0) and gc = f (0.5, 0, 0). Atom b takes minus the
          // sum, which leaves no net force.
          const double ga = f * (v[c] / s - ct * u[c] / uu);
          const double gc = f * (u[c] / s - ct * v[c] / vv);
          particle(gr, a)[c] += ga;
          particle(gr, c3)[c] += gc;
          particle(gr, b)[c] -= ga + gc;
        }
        break;
      }
      case 4: {
        const int32_t ia = rt.nctor(1, i), ib = rt.nctor(2, i), ic = rt.nctor(3, i),
                      id = rt.nctor(4, i);
        double u[3], v[3], w[3], A[3], B[3];
        for (int c = 0; c < 3; ++c) {
          u[c] = particle(x, ia)[c] - particle(x, ib)[c];
          v[c] = particle(x, ic)[c] - particle(x, ib)[c];
          w[c] = particle(x, id)[c] - particle(x, ic)[c];
        }
        // A and B are normal to the planes a-b-c and b-c-d. Both products end in v, so eclipsed
        // outer atoms give parallel normals and phi = 0, and opposite ones give pi.
        cross3(u, v, A);
        cross3(w, v, B);
        const double na = dot3(A, A) + eps, nb = dot3(B, B) + eps;
        const double q = 1.0 / std::sqrt(na * nb);
        double cp = dot3(A, B) * q;
        // The negated test is also true for NaN, which a plain cp > 1.0 would let through.
        if (!(cp <= 1.0)) cp = 1.0;  // NaN too
        if (cp < -1.0) cp = -1.0;
        const double phi = std::acos(cp);
        epp += k * (phi - r0) * (phi - r0);
        const double f = dE_dcos(k, phi, r0);
        double P[3], Q[3], vP[3], vQ[3], uvP[3], wQ[3], umv[3];
        for (int c = 0; c < 3; ++c) {
          // P and Q are the derivatives of the cosine with respect to A and B; the cross products
          // below carry them on to u, v and w.
          P[c] = q * B[c] - cp * A[c] / na;
          Q[c] = q * A[c] - cp * B[c] / nb;
          umv[c] = u[c] - v[c];
        }
        cross3(v, P, vP);
        cross3(v, Q, vQ);
        cross3(umv, P, uvP);
        cross3(w, Q, wQ);
        for (int c = 0; c < 3; ++c) {
          // Atom b enters u and v, hence umv, and its part through B comes from w and Q. Atom c
          // gets minus the sum of the other three.
          const double ga = f * vP[c], gd = f * vQ[c], gb = f * (uvP[c] + wQ[c]);
          particle(gr, ia)[c] += ga;
          particle(gr, id)[c] += gd;
          particle(gr, ib)[c] += gb;
          particle(gr, ic)[c] -= ga + gb + gd;
        }
        break;
      }
      default:
        break;
    }
  }
  // Without a counted distance entry the value of an earlier call stays; with several, the last in
  // table order wins.
  if (recorded) rr.rg_seg_ftor = last;
  vir += w_sum;
}

}  // namespace quendar
