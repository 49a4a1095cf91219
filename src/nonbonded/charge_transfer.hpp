// Charge-transfer term: switched exponential energy between the centre of each
// charge-transfer group and the heavy atoms of its partners, scaled by a
// cooperativity polynomial in a smooth count of those partners.
#pragma once

#include <cstdint>

#include "nonbonded/manybody_common.hpp"

namespace quendar {

// Energy into etcd (set to e3tc plus the pair sum when the range is not empty),
// virial into virt_tot, gradient into the calling thread's column of gr_local.
void enertc(const AlchemyOptions& aopt, const RunState& run, const ForceFieldState& ff,
            const StructureState& st, const GroupState& grp, const ListState& ls,
            const EnergyState& en, const double* x, double& etcd, double& virt_tot, double* gr_local);

// Cooperativity count of the group in localh (cgrad true: fills ntot, molt, valgt
// with four reals per partner, and ftot), or its gradient scaled by localh.coefde
// (cgrad false). nti is the centre type; capacity the room of molt (and valgt/4).
void fcooptc(const mb::View& v, bool cgrad, int32_t nti, int32_t& ntot, int32_t* molt,
             double* valgt, double& ftot, double& virt, double* gr, int32_t capacity);

// Fermi switch pval = 1/(1 + alpha exp((2 rij - rmax) drm)) and d(pval)/d(rij).
void fermi(double alpha, double rij, double rmax, double drm, double& pval, double& gpval);

// Three-body charge-transfer energy of one group over pairs of its partners (the
// three-body set table num3tc of the view must be set).
// mold: atom, image offset and type code per partner; vald: 20 reals per partner,
// of which r, 1/r, v = p S and v' = p S'/rc are read.
void vecpartc(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald, double* gr,
              double& ertc, double& virt);

}  // namespace quendar
