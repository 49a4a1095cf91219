// Strong hydrogen-bond term of the special hydrogen-bonding sites (groups
// nlh_si .. nlh_sf): switched attraction and Born-Mayer repulsion modulated by the
// crowding of the site, and a three-body repulsion between donors of one site.
#pragma once

#include <cstdint>

#include "nonbonded/manybody_common.hpp"
#include "state/manybody_state.hpp"

namespace quendar {

// Energy into elhd, virial into virt_tot (both accumulated), gradient into the
// calling thread's column of gr. The cut-off of the term is kept in mb.
void enerslh(const AlchemyOptions& aopt, const RunState& run, const ForceFieldState& ff,
             const StructureState& st, const GroupState& grp, const ListState& ls,
             const EnergyState& en, ManyBodyState& mb, const double* x, double& elhd,
             double& virt_tot, double* gr);

// Gradient of the site's cooperativity pairs (5 reals each in valgt: separation,
// p8 c'/r, -p9 c'/r) scaled by localh.coefde and localh.coefre, when gradients are
// wanted and ntot > 0 (cgrad false). The counting itself is done by the term.
void fcoop_slh(const mb::View& v, int32_t nti, bool cgrad, int32_t ntot, const int32_t* molt,
               const double* valgt, double& cde, double& cre, double& virt, double* gr);

// Three-body repulsion of the ntot contact records (mold: D, H, image; vald: 5
// reals each); adds energy to ertc, gradient to gr and localh, virial to virt.
void vecparslh(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald, double* gr,
               double& ertc, double& virt);

}  // namespace quendar
