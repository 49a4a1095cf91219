// Internal energy of the flexible water molecules: two O-H stretches with a
// stretch-stretch cross term, an optional anharmonic stretch series, the harmonic
// bend and a quartic bend acting only when the angle closes below its reference.
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/bonded/bend.hpp"
#include "forcefield/water_models.hpp"

namespace quendar {

void reset_water_reference(EnergyState& en) { en.have_water_reference = false; }

void eintw(const EnergyOptions& eopt, const StructureArrays& arr, HbondParameters& hp,
           const GroupState& grp, EnergyState& en, const double* x, double& eint, double* gr) {
  if (!en.have_water_reference) {
    en.rw0 = en.thw0 = 0.0;
    parwat(eopt, hp, en.rw0, en.thw0);
    en.have_water_reference = true;
  }
  if (grp.nwf < grp.nwi) return;
  const double r0 = en.rw0, th0 = en.thw0;
  const double st2 = hp.st2, st3 = hp.st3, st5 = hp.st5, st8 = hp.st8;
  const double sb = hp.sb, sb1 = hp.sb1, sb2 = hp.sb2;
  const bool canh = eopt.canh;
  const int32_t* molh = grp.molh.base();
  const int32_t* alc = grp.molh_alc.allocated() ? grp.molh_alc.base() : nullptr;
  const double* ecor = arr.ecor.base();
  // One energy per group, summed in group order afterwards: the total does not
  // depend on the thread count or on the guided schedule. The group's r dE/dr under
  // a uniform strain, u.h1 + v.h2, is kept the same way. Every group's entry is
  // written below (zero for a group left out), so the arrays are kept from call to
  // call without being cleared.
  const size_t ngroup = static_cast<size_t>(grp.nwf - grp.nwi + 1);
  if (en.water_energy.size() < ngroup) {
    en.water_energy.resize(ngroup);
    en.water_virial.resize(ngroup);
  }
  double* eg = en.water_energy.data();
  double* vg = en.water_virial.data();
  const int32_t nt = team();
  // Each group writes its own atoms' gradient: no thread waits for the others before
  // the region's end.
#pragma omp parallel num_threads(nt)
  {
#pragma omp for schedule(guided, 1) nowait
    for (int32_t g = grp.nwi; g <= grp.nwf; ++g) {
      if (alc && alc[g] != 0) {
        eg[g - grp.nwi] = vg[g - grp.nwi] = 0.0;
        continue;
      }
      const int32_t io = molh[8 * g - 7], i1 = molh[8 * g - 6], i2 = molh[8 * g - 5];
      const double* xo = x + 3 * (io - 1);
      const double* x1 = x + 3 * (i1 - 1);
      const double* x2 = x + 3 * (i2 - 1);
      double u[3], v[3];
      for (int k = 0; k < 3; ++k) {
        u[k] = x1[k] - xo[k];
        v[k] = x2[k] - xo[k];
      }
      const double r1 = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const double r2 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const Bend b = bend((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (r1 * r2));
      const double cs = b.c, th = b.theta;
      const double d1 = r1 - r0, d2 = r2 - r0, dt = th - th0;
      const double dm = dt <= 0.0 ? dt : 0.0;
      double s, ds1, ds2;
      if (canh) {
        auto f = [&](double d) { return 1.0 + st3 * d + st5 * d * d * d + st8 * std::pow(d, 6); };
        auto fp = [&](double d) { return st3 + 3.0 * st5 * d * d + 6.0 * st8 * std::pow(d, 5); };
        s = d1 * d1 * f(d1) + d2 * d2 * f(d2);
        ds1 = 2.0 * d1 * f(d1) + d1 * d1 * fp(d1);
        ds2 = 2.0 * d2 * f(d2) + d2 * d2 * fp(d2);
      } else {
        s = d1 * d1 + d2 * d2;
        ds1 = 2.0 * d1;
        ds2 = 2.0 * d2;
      }
      const double so = ecor[io];
      eg[g - grp.nwi] = (sb * d1 * d2 + st2 * s + sb1 * dt * dt + sb2 * dm * dm * dm * dm) * so;
      const double de1 = (sb * d2 + st2 * ds1) * so;
      const double de2 = (sb * d1 + st2 * ds2) * so;
      // dE/dtheta = (2 sb1 + 4 sb2 dm^2) dt.
      const double dec = b.straight ? -straight_over_sine(b, 2.0 * sb1 + 4.0 * sb2 * dm * dm, th0) * so
                                    : -(2.0 * sb1 * dt + 4.0 * sb2 * dm * dm * dm) / b.sn * so;
      const double rr = 1.0 / (r1 * r2);
      double* go = gr + 3 * (io - 1);
      double* g1 = gr + 3 * (i1 - 1);
      double* g2 = gr + 3 * (i2 - 1);
      double vir = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double h1 = de1 / r1 * u[k] + dec * (v[k] * rr - cs * u[k] / (r1 * r1));
        const double h2 = de2 / r2 * v[k] + dec * (u[k] * rr - cs * v[k] / (r2 * r2));
        g1[k] += h1;
        g2[k] += h2;
        go[k] -= h1 + h2;
        vir += u[k] * h1 + v[k] * h2;
      }
      vg[g - grp.nwi] = vir;
    }
  }
  double etot = 0.0, vtot = 0.0;
  for (size_t k = 0; k < ngroup; ++k) etot += eg[k];
  for (size_t k = 0; k < ngroup; ++k) vtot += vg[k];
  eint += etot;
  en.pstres(1, 1) += vtot;
}

}  // namespace quendar
