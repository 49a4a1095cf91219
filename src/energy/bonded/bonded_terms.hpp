// Stiff bonded terms of the fast level: bonds, angles, impropers; flexible water;
// proper torsions; stretch-torsion coupling.
//
// Coordinates and gradients are flat arrays of three values per particle; the
// pointers address element 1 (x of particle 1).
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_accel.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_replica.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Bond stretching k(r - r0)^2, bending K(theta - theta0)^2 and the composite improper
// term, added to eb, eang, et; gradient added to gr, bond virial to pstres(1,1).
void enerkb(const ReplicaOptions& repopt, const StructureState& st,
            const Topology& top, const BondedParameters& bp, EnergyState& en, const double* x,
            double& eb, double& eang, double& et, double* gr);

// Internal energy of the water groups nwi..nwf, added to eint.
void eintw(const EnergyOptions& eopt, const StructureArrays& arr, HbondParameters& hp,
           const GroupState& grp, EnergyState& en, const double* x, double& eint, double* gr);
// Resets the water-model reference geometry so that the next eintw call takes it
// from the current model (done for every structure).
void reset_water_reference(EnergyState& en);

// Proper torsions K(1 + cos(n phi - delta)) with the torsional boost and the
// alchemical torsions; thread t adds into gr + t*length_optimal.
void enervt(const AccelOptions& amdopt, const AlchemyOptions& aopt, const Topology& top, const StructureState& st,
            const BondedParameters& bp, EnergyState& en, const double* x, double& et, double* gr);

// Stretch-torsion coupling; thread t adds into gr + t*length_optimal.
void esttor(const StructureState& st, const BondedParameters& bp, EnergyState& en,
            const double* x, double& est, double* gr);

// Thread-private record of the dihedral derivative.
struct GradTorsion {
  double v11 = 0, v12 = 0, v13 = 0, v21 = 0, v22 = 0, v23 = 0, v31 = 0, v32 = 0, v33 = 0;
  double w11 = 0, w12 = 0, w13 = 0, w21 = 0, w22 = 0, w23 = 0;
  double wnor1 = 0, wnor2 = 0, prodw = 0, co = 0, so = 0;
  double gax = 0, gay = 0, gaz = 0, gbx = 0, gby = 0, gbz = 0;
  double gcx = 0, gcy = 0, gcz = 0, gdx = 0, gdy = 0, gdz = 0;
};
inline thread_local GradTorsion grad_torsion;

// d cos(phi) / d(a, b, c, d) from the vectors of the calling thread's grad_torsion.
void grator();

}  // namespace quendar
