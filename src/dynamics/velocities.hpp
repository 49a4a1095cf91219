// Momenta of the particles: kinetic energy and temperature, rescaling towards a
// target temperature, initial momenta at an exact temperature, removal of the
// overall translation and rotation, and the momentum monitor.
// Momenta in amu Å/fs, three per particle (particle i at 3i-2..3i of the arrays,
// here raw pointers with particle i at 3i-3..3i-1), masses in amu; coef converts
// mass velocity^2 to kcal/mol (4.186e-4 for particles).
#pragma once

#include <cstdint>
#include <string_view>

#include "state/dynamics_state.hpp"
#include "state/geometry_state.hpp"
#include "state/groups.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Kinetic energy (kcal/mol) and temperature (K) of all ntot_part particles, in
// processing order natvdw; ndf enters only the temperature.
void tempc(const StructureState& st, int32_t ndf, double coef, const double* cmatom, const double* pt,
           double& ecin, double& tcin);

// Rescales the momenta of particles 1..ndim: "hard" to tref exactly, "soft" by the
// weak coupling sqrt(1 + thau (tref/T - 1)), "quen" by 1 - ckvit (first four
// characters compared, case-sensitive). At zero temperature "hard" and "soft"
// leave the momenta as they are.
void vscale(const StructureState& st, double ckvit, std::string_view coup, double thau, double coef,
            int32_t ndim, int32_t ndf, const double* cmatom, double* pt, double tref);

// Fresh momenta of particles ndebut..nfin at the temperature tinit for ndf degrees
// of freedom: uniform components drawn in particle order from the calling thread's
// stream (the same momenta at any thread count), then one exact rescale. With cflag, particles whose xd vector is exactly zero get zero momentum.
void vinit(const GroupState& grp, bool cflag, int32_t ndebut, int32_t nfin, int32_t ndf, double coef,
           const double* cmatom, const double* dmatom, double dmastot, double tinit, const double* xd,
           double* pt);

// Rotational kinetic temperature (K) of particles ninit..nfin about the origin from
// the principal moments trot, and its steepest-descent direction g in momentum space.
void mcin(const GroupState& grp, const GeometryState& geo, bool cflag, int32_t ninit, int32_t nfin,
          const double* x, double* v, double* g, double& rmom);

// Removes the overall translation and rotation of particles ninit..nfin, keeping
// their kinetic energy. With cflag, particles of exactly zero momentum stay zero.
void vdebut(int32_t out, const StructureState& st, const GroupState& grp, const GeometryState& geo,
            bool cflag, int32_t ninit, int32_t nfin, const double* cmatom, const double* x, double* pt);

// The same removal for the atoms and extra centres together and for each
// pseudo-particle level separately (or the pseudo-particles held still).
void vdebut_level(int32_t out, const EnergyOptions& eopt, const StructureState& st, const GroupState& grp,
                  const GeometryState& geo, bool cflag, const double* xd, double* pt);

// Centre-of-mass and rotational kinetic energies (K) of all particles; no rotation
// in a periodic box. Under the Langevin kicks (ensemble "lan", the run's integrated
// ensemble) the total momentum is a running mean over the calls.
void consg(WorkType ensemble, const StructureState& st, RunState& run, MomentumMonitor& mm,
           const double* x, const double* pt);

}  // namespace quendar
