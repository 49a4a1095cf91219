// Stretch-torsion coupling: a harmonic deviation of one bond times 1 - cos(2 phi) of
// one dihedral, per coupling entry of the stretch-torsion file.
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/bonded/dihedral.hpp"

namespace quendar {

// Evaluates, for each entry, an energy proportional to del^2 T, where del is a bond's stretch from
// its reference length and T = 1 - cos(2 phi), and adds its gradient. esttor computes the dihedral
// geometry, copies it with the clamped cosine into grad_torsion and calls grator, which rebuilds a
// Dihedral from it and leaves the derivatives of cos(phi) there for esttor to scatter. grator must
// therefore run after those fields are filled and before gax to gdz are read.
void grator() {
  GradTorsion& g = grad_torsion;
  Dihedral h;
  h.u[0] = g.v11, h.u[1] = g.v12, h.u[2] = g.v13;
  h.v[0] = g.v21, h.v[1] = g.v22, h.v[2] = g.v23;
  h.w[0] = g.v31, h.w[1] = g.v32, h.w[2] = g.v33;
  h.n1[0] = g.w11, h.n1[1] = g.w12, h.n1[2] = g.w13;
  h.n2[0] = g.w21, h.n2[1] = g.w22, h.n2[2] = g.w23;
  h.wnor1 = g.wnor1, h.wnor2 = g.wnor2, h.prodw = g.prodw;
  double ga[3], gb[3], gd[3];
  dihedral_dcos(h, g.co, ga, gb, gd);
  g.gax = ga[0], g.gay = ga[1], g.gaz = ga[2];
  g.gbx = gb[0], g.gby = gb[1], g.gbz = gb[2];
  g.gdx = gd[0], g.gdy = gd[1], g.gdz = gd[2];
  g.gcx = -(ga[0] + gb[0] + gd[0]);
  g.gcy = -(ga[1] + gb[1] + gd[1]);
  g.gcz = -(ga[2] + gb[2] + gd[2]);
}

void esttor(const StructureState& st, const BondedParameters& bp, EnergyState& en, const double* x,
            double& est, double* gr) {
  const int32_t n = bp.nsttor;
  if (n < 1) return;
  const int32_t nt = team();
  const int64_t lopt = st.length_optimal;
  const double* ecor = st.ecor.base();
  std::vector<double> esum(static_cast<size_t>(nt), 0.0), vsum(static_cast<size_t>(nt), 0.0);
#pragma omp parallel num_threads(nt)
  {
    const int32_t me = omp_get_thread_num();
    // Each thread adds into its own column of lopt values, so atoms shared between entries need no
    // locking. gr must hold nt columns, and they are not merged here.
    double* g = gr + me * lopt;
    GradTorsion& q = grad_torsion;
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t m = bp.msttor(1, k);
      const int32_t a = st.mtor(1, m), b = st.mtor(2, m), c = st.mtor(3, m), d = st.mtor(4, m);
      Dihedral h;
      dihedral_setup(x + 3 * (a - 1), x + 3 * (b - 1), x + 3 * (c - 1), x + 3 * (d - 1), h);
      q.v11 = h.u[0], q.v12 = h.u[1], q.v13 = h.u[2];
      q.v21 = h.v[0], q.v22 = h.v[1], q.v23 = h.v[2];
      q.v31 = h.w[0], q.v32 = h.w[1], q.v33 = h.w[2];
      q.w11 = h.n1[0], q.w12 = h.n1[1], q.w13 = h.n1[2];
      q.w21 = h.n2[0], q.w22 = h.n2[1], q.w23 = h.n2[2];
      q.wnor1 = h.wnor1, q.wnor2 = h.wnor2, q.prodw = h.prodw;
      // Rounding can push the cosine of a planar dihedral just past 1 in magnitude, where acos
      // would return NaN.
      q.co = std::fabs(h.co) <= 1.0 ? h.co : std::copysign(1.0, h.co);
      const double phi = std::acos(q.co);
      q.so = -std::sin(phi);
      const double T = 1.0 - std::cos(2.0 * phi);
      // D is dT/dcos(phi): at phi = 60 degrees, T = 1.5 and D = -2. At phi = 0 the quotient would
      // be 0/0, so below about 1e-5 rad a form that tends to -4 replaces it.
      const double D = phi >= tiny_sp ? -2.0 * std::sin(2.0 * phi) / std::sin(phi)
                                      : -4.0 * (1.0 + 2.0 / 3.0 * phi * phi) / (1.0 + phi * phi / 6.0);
      grator();
      const int32_t nb = bp.msttor(2, k);
      const int32_t ip = st.mbond(1, nb), iq = st.mbond(2, nb);
      double dv[3];
      for (int j = 0; j < 3; ++j) dv[j] = x[3 * (ip - 1) + j] - x[3 * (iq - 1) + j];
      const double r = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
      const int32_t s = bp.msttor(3, k);
      const double del = r - bp.kst(2, s);
      const double C = bp.ckbond(bp.ntbond(nb)) * bp.kst(1, s);
      const double sc4 = ecor[a] * ecor[b] * ecor[c] * ecor[d];
      esum[static_cast<size_t>(me)] += C * del * del * T * sc4 * ecor[ip] * ecor[iq];
      const double f = D * C * del * del;
      const double gx[4][3] = {{q.gax, q.gay, q.gaz},
                               {q.gbx, q.gby, q.gbz},
                               {q.gcx, q.gcy, q.gcz},
                               {q.gdx, q.gdy, q.gdz}};
      const int32_t atoms[4] = {a, b, c, d};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) g[3 * (atoms[i] - 1) + j] += f * gx[i][j];
      // This is dE/dr already divided by r, so the unnormalised dv, which points from iq to ip,
      // can supply the direction. r must not be zero.
      const double fb = 2.0 * C * del * T * sc4 / r;
      for (int j = 0; j < 3; ++j) {
        g[3 * (ip - 1) + j] += fb * dv[j];
        g[3 * (iq - 1) + j] -= fb * dv[j];
      }
      // Only the stretch enters the virial, since a uniform scaling of the coordinates changes r
      // but leaves phi as it is.
      vsum[static_cast<size_t>(me)] += r * 2.0 * C * del * T * sc4;
    }
  }
  double e = 0.0, v = 0.0;
  for (int32_t t = 0; t < nt; ++t) {
    e += esum[static_cast<size_t>(t)];
    v += vsum[static_cast<size_t>(t)];
  }
  est += e;
  en.pstres(1, 1) += v;
}

}  // namespace quendar
