// Short-level many-body hydrogen-bond term of the carbonyl-type acceptors (groups
// noi .. nof), with the cooperativity of the group's type-24 atoms and the
// contact-pair correction.
#pragma once

#include <cstdint>

#include "nonbonded/manybody_common.hpp"
#include "state/manybody_state.hpp"
#include "state/opt_energy.hpp"

namespace quendar {

// Energy into elhd, contact-pair correction into ereplh, virial into virt_tot (all
// accumulated), gradient into the calling thread's column of gr. The table of the
// cooperating atoms in mb is rebuilt with the pair lists.
void enerlh2(const EnergyOptions& eopt, const AlchemyOptions& aopt, const RunState& run,
             const ForceFieldState& ff, const StructureState& st, const GroupState& grp, const ListState& ls,
             EnergyState& en, ManyBodyState& mb, const double* x, double& elhd, double& virt_tot, double* gr);

// Cooperativity count of group ni over its nlh_h cooperating atoms nlh_coop
// (cno_grad true: appends pairs to molt/valgt, weights to ftot), or the gradient of
// the stored pairs scaled by localh.coefde (cno_grad false).
void fcoop2(const mb::View& v, int32_t ni, bool cno_grad, int32_t nlh_h, const int32_t* nlh_coop,
            int32_t& ntot, int32_t* molt, double* valgt, double& ftot, double* gr, double& virt);

// Contact-pair correction of the ntot recorded contacts (10 reals per record): sets
// erlh and adds its gradient and virial.
void vecpar2(const mb::View& v, int32_t ntot, const int32_t* mold, const double* vald,
             double coef_xval, double* gr, double& erlh, double& virt);

}  // namespace quendar
