// Torsion angle and droplet-centre molecules of the restraint table.
#include "restraints/restraint_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "base/errors.hpp"

namespace quendar {

// The angle is taken between the two plane normals, both formed with the middle bond v as second
// factor, so a and d on the same side give 0 and on opposite sides pi.
void torsion_angle(const double* a, const double* b, const double* c, const double* d,
                   double& phi, double& sign) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = a[k] - b[k];
    v[k] = c[k] - b[k];
    w[k] = d[k] - c[k];
  }
  double A[3], B[3];
  cross3(u, v, A);
  cross3(w, v, B);
  // Rounding can push the cosine of a flat torsion just past 1, where acos has no value.
  const double cp = std::clamp(dot3(A, B) / std::sqrt(dot3(A, A) * dot3(B, B)), -1.0, 1.0);
  phi = std::acos(cp);
  // u runs from b to a, against the direction in the sign rule of the header, which is why a
  // positive product gives -1.
  const double s = dot3(A, w);
  sign = s >= 0.0 ? -1.0 : 1.0;
}

void droplet_molecules(const ConstraintOptions& copt, const RestraintTables& rt,
                       RestraintRun& rr, const StructureState& st, const Topology& top,
                       const FileOptions& fopt) {
  const bool have_molecules = top.molecule_tot_num > 0 && top.nmolec.allocated() &&
                              top.molec.allocated() && top.list_molec.allocated();
  for (int32_t e = 1; e <= copt.mctor; ++e) {
    if (rt.nctor(0, e) != 1) continue;
    const int32_t a = rt.nctor(1, e);
    if (a == 0) {
      if (fopt.nelem(1) < 2)
        fatal("(//,' Error vphipsi : not enough element to define a center of mass, must stop ',//)");
      if (!have_molecules) continue;
      int32_t found = 0;
      rr.ncom_droplet(1, e) = rr.ncom_droplet(2, e) = 0;
      for (int32_t m = 1; m <= top.molecule_tot_num && found < 2; ++m) {
        // nmolec(m - 1) is the place in molec where the previous molecule ends: if it is 12,
        // molecule m starts at 13.
        const std::string& seg = st.segn(top.molec(top.nmolec(m - 1) + 1));
        for (int32_t k = 1; k <= fopt.nelem(1); ++k)
          if (fopt.elemen(k, 1).substr(0, 4) == seg.substr(0, 4)) {
            rr.ncom_droplet(++found, e) = m;
            break;
          }
      }
      // The restrained point is the centre of two molecules: without both there is
      // no point to restrain.
      if (found < 2)
        fatal("(//,' Error vphipsi : not enough element to define a center of mass, must stop ',//)");
    } else if (have_molecules && a <= top.list_molec.ubound(1)) {
      // A restrained atom needs one molecule, so only place 1 is filled.
      rr.ncom_droplet(1, e) = top.list_molec(a);
    }
  }
}

}  // namespace quendar
